// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <optional>

// Text operations shared by the whole application. All are pure: they return a
// new value. "No text" is std::nullopt, which callers test for.
//
// Positions and lengths are UTF-16 code units (QString's own counting). The
// substring… searches ignore case; everything else compares exactly unless
// documented otherwise.
namespace StringUtility {

// A position and a length in UTF-16 units; the empty range is {0, 0}.
struct Range {
    qsizetype location = 0;
    qsizetype length = 0;
    bool operator==(const Range&) const = default;
};

std::optional<QString> substringTo(const QString& text, const QString& key);
std::optional<QString> substringFrom(const QString& text, const QString& key);
std::optional<QString> substringTo(const QString& text, const QString& key, bool backward);
std::optional<QString> substringFrom(const QString& text, const QString& key, bool backward);
std::optional<QString> substringFromTo(const QString& text, const QString& startKey, const QString& endKey);
std::optional<QString> substringFromToInRange(const QString& text, const QString& startKey,
                                              const QString& endKey, Range range);

Range rangeOfStringFromTo(const QString& text, const QString& startKey, const QString& endKey);
Range rangeOfStringFromToInRange(const QString& text, const QString& startKey, const QString& endKey,
                                 Range range);

QString removeString(const QString& text, const QString& key);
QString removeStringFromTo(const QString& text, const QString& startKey, const QString& endKey);
QString removeAllStringStartFromEndTo(const QString& text, const QString& startKey, const QString& endKey);
QString removeAllHTMLTag(const QString& text);
QString arrangeHTMLString(const QString& text);
QString replaceStringFromTo(const QString& text, const QString& oldText, const QString& newText);
QString replaceReturnCode(const QString& text);

// Keys may be texts or numbers (a number is searched as its decimal text).
bool hasAnyKey(const QString& text, const QVariantList& keys, Qt::CaseSensitivity cs);
bool hasAnyKey(const QString& text, const QVariantList& keys);
bool stringHasAnyKey(const QString& text, const QStringList& keys);
bool stringHasAllKeys(const QString& text, const QStringList& keys);

QStringList separateStringKeyToArray(const QString& text);
// The AND of "attribute contains key" for every non-empty key of a search entry.
struct ContainsPredicate {
    QString attribute;
    QStringList keys;
    bool matches(const QString& value) const;
};
ContainsPredicate andPredicateForAttribute(const QString& text, const QString& attribute);
QList<int> separateDateKeyToArray(const QString& text);
qsizetype dividePointUpToLength(const QString& text, qsizetype length);

QString stringWithTimeLong(quint64 seconds);
QString stringWithByteSize(double bytes);

bool isNumberString(const QString& text);
bool isAlphanumericString(const QString& text);
bool isHiraganaKatanakaString(const QString& text);
bool isHiraganaKatanakaAlphabetString(const QString& text);

QString escapeForStringsFile(const QString& text);
QString escapedStringWithPercent(const QString& text);
QString stringByAppendingBackSlashForCharacter(const QString& text, const QString& character);

std::optional<QString> stringWithContentsOfFileByAutoDetectingEncoding(const QString& path);
std::optional<QString> stringWithContentsOfDataByAutoDetectingEncoding(const QByteArray& data);
std::optional<QString> stringFromUTF8DataFilePath(const QString& path);
std::optional<QString> stringFromUTF16DataFilePath(const QString& path);

// -1, 0 or 1: ignores case, width and composition; digit runs compare as numbers.
int naturalCompare(const QString& text, const QString& other);

// The localised texts of the "StringUtility" table, with this system's values
// where no translation is installed.
QString localizedText(const char* key);

} // namespace StringUtility
