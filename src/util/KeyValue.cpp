// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/KeyValue.h"

#include "util/SystemLog.h"

#include <QDebug>

namespace KeyValue {

// Looks up values by name in QObjects, variant maps and variant hashes, and converts them to plain
// number types. Key paths apply valueForKey() step by step, so one path may cross objects and
// maps. A missing key, a null object or a root of another type gives an invalid QVariant, which
// the typed readers turn into false or 0. The list functions at the end collect one key from many
// elements and write lists to the log.
QVariant valueForKey(const QVariant& root, const QString& key)
{
    if (root.canConvert<QObject*>() && root.typeId() != QMetaType::QVariantMap) {
        if (const QObject* object = root.value<QObject*>())
            return object->property(key.toUtf8().constData());
        return {};
    }
    if (root.typeId() == QMetaType::QVariantMap)
        return root.toMap().value(key);
    if (root.typeId() == QMetaType::QVariantHash)
        return root.toHash().value(key);
    return {};
}

QVariant valueForKey(const QObject* object, const QString& key)
{
    if (object == nullptr)
        return {};
    return object->property(key.toUtf8().constData());
}

QVariant valueForKeyPath(const QVariant& root, const QString& keyPath)
{
    QVariant current = root;
    // For "a.b", the value of "a" becomes the root for "b". The dot always separates, so a key
    // that contains one cannot be reached by a path.
    for (const QString& key : keyPath.split(QLatin1Char('.'))) {
        current = valueForKey(current, key);
        if (!current.isValid())
            return {};
    }
    return current;
}

namespace {

QVariant pathValue(const QObject* object, const QString& keyPath)
{
    // The cast is there because valueForKey() looks for a plain QObject* in the variant; the
    // object is only read through it.
    return valueForKeyPath(QVariant::fromValue(const_cast<QObject*>(object)), keyPath);
}

// Integer reads cut a fraction off, as a number's integer value does.
qint64 integerOf(const QVariant& value)
{
    // QVariant's own conversion would round: 2.7 gives 2 here, where toLongLong() gives 3. The
    // cast cuts towards zero, so -2.7 gives -2.
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float)
        return static_cast<qint64>(value.toDouble());
    return value.toLongLong();
}

} // namespace

bool boolValueForKey(const QObject* object, const QString& key) { return valueForKey(object, key).toBool(); }
int intValueForKey(const QObject* object, const QString& key)
{
    return static_cast<int>(integerOf(valueForKey(object, key)));
}
float floatValueForKey(const QObject* object, const QString& key) { return valueForKey(object, key).toFloat(); }
long longValueForKey(const QObject* object, const QString& key)
{
    return static_cast<long>(integerOf(valueForKey(object, key)));
}
double doubleValueForKey(const QObject* object, const QString& key) { return valueForKey(object, key).toDouble(); }

bool boolValueForKeyPath(const QObject* object, const QString& keyPath) { return pathValue(object, keyPath).toBool(); }
int intValueForKeyPath(const QObject* object, const QString& keyPath)
{
    return static_cast<int>(integerOf(pathValue(object, keyPath)));
}
float floatValueForKeyPath(const QObject* object, const QString& keyPath)
{
    return pathValue(object, keyPath).toFloat();
}
long longValueForKeyPath(const QObject* object, const QString& keyPath)
{
    return static_cast<long>(integerOf(pathValue(object, keyPath)));
}
double doubleValueForKeyPath(const QObject* object, const QString& keyPath)
{
    return pathValue(object, keyPath).toDouble();
}

// Elements without the key, or with a null value, are left out, so the result can be shorter than
// `elements` and positions in the two need not match.
QVariantList mutableArrayForKey(const QVariantList& elements, const QString& key)
{
    QVariantList values;
    for (const QVariant& element : elements) {
        const QVariant value = valueForKey(element, key);
        if (value.isValid() && !value.isNull())
            values.append(value);
    }
    return values;
}

namespace {

void describe(const QVariantList& elements, const QString& indent)
{
    for (const QVariant& element : elements) {
        SystemLog::write(indent + QStringLiteral("  ") + QString::fromLatin1(element.typeName()));
        // Only a QVariantList is descended into, four spaces deeper each time; other values, maps
        // included, are written through QDebug.
        if (element.typeId() == QMetaType::QVariantList) {
            describe(element.toList(), indent + QStringLiteral("    "));
            continue;
        }
        QString text;
        // The temporary QDebug ends with this statement, so `text` is complete before it is
        // logged.
        QDebug(&text).noquote() << element;
        SystemLog::write(indent + QStringLiteral("    ") + text);
    }
}

} // namespace

void displayDescription(const QVariantList& elements)
{
    describe(elements, QString());
}

} // namespace KeyValue
