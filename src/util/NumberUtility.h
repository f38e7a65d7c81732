// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QString>
#include <QVariantList>

// Durations, byte sizes, date texts and a small arithmetic evaluator. Texts
// shown to the user go through the "NumberUtility" translation table.
namespace NumberUtility {

// A short duration in one unit: "2 Hours", "1.5 Minutes", "5 Seconds".
QString timeStringFromSecond(double seconds);
// Every unit: "1 Days01 Hours01 Minutes01.00 Seconds".
QString detailedTimeStringFromSecond(double seconds);
// Byte size in the user's number format: "1024B", "1.5KB", "3.2GB".
QString fileSizeString(double bytes);

double add(double value, double other);
double subtract(double value, double other);
double multiply(double value, double other);
double divide(double value, double other);
double increment(double value);
double decrement(double value);
bool hasAnyKey(double value, const QVariantList& numbers);

// The date and time in the user's short (long) date and time styles.
QString shortTimeDateFormatString(const QDateTime& date);
QString longTimeDateFormatString(const QDateTime& date);

// Evaluates a statement such as "(1+2)*3" left to right with * and / binding
// tighter than + and -. An empty statement or an unmatched bracket gives 0.
double numberWithCalcurationStatement(const QString& statement);
QString expandBracketOfStatement(const QString& text, QChar open, QChar close);

QString localizedText(const char* key);

} // namespace NumberUtility
