// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

// Reading fields by key. A root is a QObject (its Qt properties) or a
// dictionary; a key path joins keys with ".". An absent value reads as false or 0.
namespace KeyValue {

QVariant valueForKey(const QVariant& root, const QString& key);
QVariant valueForKeyPath(const QVariant& root, const QString& keyPath);
QVariant valueForKey(const QObject* object, const QString& key);

bool boolValueForKey(const QObject* object, const QString& key);
int intValueForKey(const QObject* object, const QString& key);
float floatValueForKey(const QObject* object, const QString& key);
long longValueForKey(const QObject* object, const QString& key);
double doubleValueForKey(const QObject* object, const QString& key);

bool boolValueForKeyPath(const QObject* object, const QString& keyPath);
int intValueForKeyPath(const QObject* object, const QString& keyPath);
float floatValueForKeyPath(const QObject* object, const QString& keyPath);
long longValueForKeyPath(const QObject* object, const QString& keyPath);
double doubleValueForKeyPath(const QObject* object, const QString& keyPath);

// The value of the key for each element that has one, in order.
QVariantList mutableArrayForKey(const QVariantList& elements, const QString& key);

// Writes each element's kind and description to the system log, nested lists indented.
void displayDescription(const QVariantList& elements);

} // namespace KeyValue
