// SPDX-License-Identifier: GPL-3.0-or-later
#include "sets/SetBounds.h"

#include "ftp/FTPController.h"
#include "sets/BackupSet.h"

#include <QCoreApplication>
#include <QJsonArray>

namespace SetBounds {

namespace {

// Measures a set's texts and lists against the bounds of the header and words what exceeds them.
// Single values come in through whyTooLarge, whole JSON archives through whyArchiveTooLarge, which
// walks a set's keys and then its children; cutToBounds instead shortens a set already in memory.
// The helpers return a phrase without a subject, such as "is longer than 4096 characters", and an
// empty string means the value fits. The first phrase found ends the walk and is handed up to
// whyArchiveTooLarge, which puts the field and the set's name before it.
QString localized(const char* text)
{
    return QCoreApplication::translate("Vantory3", text);
}

QString tooLongText(qsizetype bound)
{
    return localized("is longer than %1 characters").arg(bound);
}

QString textReason(const QString& key, qsizetype length)
{
    // The bound itself still fits: a name of 4096 characters passes, one of 4097 does not. Sizes
    // are QString sizes, so UTF-16 units.
    const qsizetype bound = maxChars(key);
    return length > bound ? tooLongText(bound) : QString();
}

QString listReason(qsizetype entries)
{
    return entries > kMaxListEntries ? localized("has more than %1 entries").arg(kMaxListEntries) : QString();
}

QString listCharsReason(qsizetype characters)
{
    return characters > kMaxListChars ? localized("has more than %1 characters in all").arg(kMaxListChars) : QString();
}

// The part of a set's archive that holds texts: its own keys, its account's.
QString jsonReason(const QString& key, const QJsonValue& value)
{
    if (value.isString())
        return textReason(key, value.toString().size());
    // Nested keys are joined with a dot, so an account's host name is measured as
    // "FTPInfo.hostName". "children" is left out because whyArchiveTooLarge goes into the child
    // nodes itself and names the child in the reason.
    if (value.isObject() && key != u"children") {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (const QString why = jsonReason(key + QLatin1Char('.') + it.key(), it.value()); !why.isEmpty())
                return why;
        }
        return {};
    }
    if (value.isArray() && key != u"children") {
        const QJsonArray array = value.toArray();
        if (const QString why = listReason(array.size()); !why.isEmpty())
            return why;
        qsizetype characters = 0;
        for (const QJsonValue& entry : array) {
            if (const QString why = jsonReason(key, entry); !why.isEmpty())
                return why;
            // An object counts towards the sum with its "tag" text alone, though the call above
            // has already measured its other texts one by one. Numbers add 0.
            characters += entry.isString() ? entry.toString().size()
                                           : entry.toObject().value(QStringLiteral("tag")).toString().size();
        }
        if (const QString why = listCharsReason(characters); !why.isEmpty())
            return why;
    }
    return {};
}

QString shortName(const QString& name)
{
    // A name of 40 characters is shown whole; one of 41 becomes its first 40 and the ellipsis.
    constexpr qsizetype kShown = 40;
    return name.size() > kShown ? name.left(kShown) + QStringLiteral("…") : name;
}

} // namespace

bool isScriptKey(const QString& key)
{
    return key == u"launchScript" || key == u"finishScript";
}

qsizetype maxChars(const QString& key)
{
    // The suffix test is case-sensitive and also works on the dotted keys of jsonReason, while a
    // script key must match as a whole.
    return isScriptKey(key) || key.endsWith(QLatin1String("String")) ? kMaxScriptChars : kMaxTextChars;
}

namespace {

// Tests the number of entries first, then each entry, then their sum, since a list can pass the
// first two and still be too large: 256 entries of 4096 characters make exactly 1048576 and fit, a
// 257th full one does not.
QString entriesReason(const QStringList& entries)
{
    if (const QString why = listReason(entries.size()); !why.isEmpty())
        return why;
    qsizetype characters = 0;
    for (const QString& entry : entries) {
        if (entry.size() > kMaxTextChars)
            return localized("holds an entry longer than %1 characters").arg(kMaxTextChars);
        characters += entry.size();
    }
    return listCharsReason(characters);
}

} // namespace

QString whyTooLarge(const QString& key, const QVariant& value)
{
    // Chosen by the type the value has now, without conversion; numbers, dates and an invalid
    // value have no bound and give an empty reason.
    switch (value.typeId()) {
    case QMetaType::QString:
        return textReason(key, value.toString().size());
    case QMetaType::QStringList:
        return entriesReason(value.toStringList());
    case QMetaType::QVariantList: {
        // Tags: {"tag": text}.
        QStringList texts;
        for (const QVariant& item : value.toList())
            texts.append(item.typeId() == QMetaType::QVariantMap ? item.toMap().value(QStringLiteral("tag")).toString()
                                                                 : item.toString());
        return entriesReason(texts);
    }
    default:
        return {};
    }
}

QString whyArchiveTooLarge(const QJsonObject& archive)
{
    const QString name = archive.value(QStringLiteral("name")).toString();
    for (auto it = archive.begin(); it != archive.end(); ++it) {
        if (const QString why = jsonReason(it.key(), it.value()); !why.isEmpty()) {
            // A name that is itself too long is not quoted. For an account the field is the top
            // key, "FTPInfo", whichever of its texts was too long.
            const QString field = it.key() == u"name" ? it.key() : QStringLiteral("%1 of the set \"%2\"").arg(it.key(), shortName(name));
            return localized("the %1 %2").arg(field, why);
        }
    }
    // A node's own fields come before its children, so the outermost fault of a branch is the one
    // reported; entries that are not objects are passed over.
    const QJsonArray children = archive.value(QStringLiteral("children")).toArray();
    for (const QJsonValue& child : children) {
        if (!child.isObject())
            continue;
        if (const QString why = whyArchiveTooLarge(child.toObject()); !why.isEmpty())
            return why;
    }
    return {};
}

QStringList cutToBounds(BackupSet& set)
{
    QStringList cut;
    for (const QString& key : BackupSet::archiveKeys()) {
        // The account's texts are handled after the loop, through its properties; children are
        // separate sets that need a call of their own.
        if (key == u"children" || key == u"FTPInfo" || key == u"labelColorData")
            continue;
        const QVariant value = set.valueForKey(key);
        if (whyTooLarge(key, value).isEmpty())
            continue;
        QVariant within;
        if (value.typeId() == QMetaType::QString) {
            within = isScriptKey(key) ? QString() : value.toString().left(kMaxTextChars);
        } else if (value.typeId() == QMetaType::QStringList) {
            QStringList kept;
            qsizetype characters = 0;
            for (const QString& item : value.toStringList()) {
                // An entry that does not fit is skipped, not the end of the list: after one of
                // 5000 characters is dropped, a short one behind it is still kept, in the same
                // order.
                if (item.size() <= kMaxTextChars && kept.size() < kMaxListEntries && characters + item.size() <= kMaxListChars) {
                    kept.append(item);
                    characters += item.size();
                }
            }
            within = kept;
        } else {
            // Only a QVariantList gets here, since whyTooLarge finds fault with no other type.
            // Each item is tried by measuring the kept list with it added, so the result passes
            // the same test that failed before.
            QVariantList kept;
            for (const QVariant& item : value.toList()) {
                if (kept.size() < kMaxListEntries && whyTooLarge(key, QVariantList(kept) << item).isEmpty())
                    kept.append(item);
            }
            within = kept;
        }
        set.setValueForKey(key, within);
        cut.append(key);
    }
    if (FTPController* account = set.FTPInfo()) {
        for (const char* key : {"hostName", "userName", "directory", "keyFile", "acceptedCertificate"}) {
            const QString text = account->property(key).toString();
            if (text.size() <= kMaxTextChars)
                continue;
            // Account texts are cut, never emptied, and reported with the prefix, as in
            // "FTPInfo.userName".
            account->setProperty(key, text.left(kMaxTextChars));
            cut.append(QStringLiteral("FTPInfo.") + QLatin1String(key));
        }
    }
    return cut;
}

} // namespace SetBounds
