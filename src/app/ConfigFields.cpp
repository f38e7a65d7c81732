// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ConfigFields.h"

#include "platform/UserDefaults.h"

#include <QCoreApplication>

#include <optional>

namespace ConfigFields {

namespace {

// Keeps the table of settings that may be changed, and reads, describes and checks their values by
// it. Each Setting carries its kind, bounds or words, default and meaning, and the functions below
// switch on that kind. A new value goes through change(), which has check() find the setting,
// convert the value and test it against the bounds before anything is stored. Reading goes through
// valueOf(), which falls back to the default when nothing is stored; describe() gathers all of it,
// keyed by setting name.
QString localized(const char* text)
{
    return QCoreApplication::translate("Vantory3", text);
}

// low and high are both allowed values; check() refuses only what lies outside them.
Setting integer(const char* key, qint64 low, qint64 high, qint64 byDefault, const char* meaning)
{
    return Setting{key, Kind::Int, low, high, QVariant(byDefault), {}, meaning};
}

Setting flag(const char* key, bool byDefault, const char* meaning)
{
    return Setting{key, Kind::Bool, 0, 0, QVariant(byDefault), {}, meaning};
}

// The order of the words matters: the first is the default, and check() and valueOf() both treat
// position 0 as "nothing stored". The list must not be empty.
Setting words(const char* key, QStringList choices, const char* meaning)
{
    const QString first = choices.first();
    return Setting{key, Kind::Choice, 0, 0, QVariant(first), std::move(choices), meaning};
}

QString kindName(Kind kind)
{
    switch (kind) {
    case Kind::Bool: return QStringLiteral("bool");
    case Kind::Int: return QStringLiteral("integer");
    case Kind::Choice: return QStringLiteral("choice");
    case Kind::List: return QStringLiteral("list");
    }
    return {};
}

// Tells whole-number types from the others that QVariant would also turn into a number; Bool and
// Double are left out on purpose of the check in converted().
bool isIntegral(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

// The value in the setting's kind, or none when it is not of that kind.
std::optional<QVariant> converted(const Setting& setting, const QVariant& value)
{
    const bool text = value.metaType().id() == QMetaType::QString;
    // Trimmed for Bool and Int, so " yes " and "10\n" are taken; Choice and List go back to the
    // value itself.
    const QString written = value.toString().trimmed();
    switch (setting.kind) {
    case Kind::Bool:
        if (value.metaType().id() == QMetaType::Bool)
            return value;
        // The words are compared exactly, in lower case: "True" is refused.
        if (text && (written == u"true" || written == u"yes" || written == u"on" || written == u"1"))
            return QVariant(true);
        if (text && (written == u"false" || written == u"no" || written == u"off" || written == u"0"))
            return QVariant(false);
        return std::nullopt;
    case Kind::Int: {
        bool ok = false;
        const qlonglong number = text ? written.toLongLong(&ok) : value.toLongLong(&ok);
        // toLongLong() also succeeds on a bool or on a double such as 2.5, so success alone is not
        // enough: a value that is not text must have a whole-number type. The text "2.5" already
        // fails to convert.
        if (!ok || (!text && !isIntegral(value)))
            return std::nullopt;
        return QVariant(number);
    }
    case Kind::Choice:
        // Exactly one of the words, as the application compares them: "run\n" is none of them.
        return text ? std::optional<QVariant>(value) : std::nullopt;
    case Kind::List:
        if (value.metaType().id() == QMetaType::QStringList)
            return value;
        if (text) {
            QStringList items;
            // Empty items between commas are kept, as the position counts: "A,,C" gives three
            // items, and C stays the third.
            for (const QString& item : value.toString().split(QLatin1Char(',')))
                items.append(item.trimmed());
            // Splitting an empty text gives one empty item, not none; this makes it the empty
            // list, which check() stores as no value.
            if (items == QStringList{QString()})
                items.clear();
            return QVariant(items);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

QString kindWords(Kind kind)
{
    switch (kind) {
    case Kind::Bool: return localized("true or false");
    case Kind::Int: return localized("a whole number");
    case Kind::Choice: return localized("a word");
    case Kind::List: return localized("a list of texts");
    }
    return {};
}

} // namespace

const QList<Setting>& table()
{
    // Built on the first call and never changed, so the pointers find() hands out stay valid. For
    // a List, high is the largest number of items. The meanings stay in English here and are
    // translated in describe().
    static const QList<Setting> settings{
        integer("BackupLimit", 0, 64, 0, "how many backups run at once; more wait in the queue (0: no limit)"),
        flag("autoRestart", false, "a backup that was running when Vantory3 ended unexpectedly is run again"),
        flag("autoCheckForUpdate", true, "with a window, a new version is looked for at start"),
        words("HeadlessFirstSynchronize", {QStringLiteral("cancel"), QStringLiteral("run")},
              "without a window, a set's first synchronize (which may remove files in its destination) runs, or does not start"),
        words("HeadlessMassRemoval", {QStringLiteral("keep"), QStringLiteral("remove")},
              "without a window, a synchronize that would remove most of its destination removes them, or keeps everything"),
        words("HeadlessSelection", {QStringLiteral("none"), QStringLiteral("all")},
              "without a window, a selectional run copies and removes all it found, or nothing"),
        words("HeadlessQuitWhileRunning", {QStringLiteral("refuse"), QStringLiteral("stop"), QStringLiteral("quit")},
              "without a window, a quit while backups run is refused, stops them first, or quits at once"),
        words("HeadlessImportedScripts", {QStringLiteral("hold"), QStringLiteral("run")},
              "without a window, the scripts of sets in an opened export file are held back, or run"),
        integer("QuitStopSeconds", 0, 3600, 10, "seconds a quit waits for the stopped backups to end"),
        integer("MassRemovalPercent", 0, 100, 50,
                "a synchronize asks before it removes more than this share (percent) of its destination's items"),
        integer("MassRemovalMinimum", 0, 1'000'000'000, 10, "a synchronize asks only when it would remove at least this many items"),
        integer("ScriptTimeLimitSeconds", 1, 86400, 600, "seconds a set's launch or finish script may run before it is stopped"),
        integer("FTPWatchdogSeconds", 1, 3600, 30, "seconds of silence after which an FTP operation is given up"),
        integer("FTPListingSeconds", 1, 86400, 600, "seconds the listing of one FTP folder may take"),
        integer("FTPListingMaxBytes", 1024, 1LL << 40, 64LL * 1024 * 1024, "bytes the listing of one FTP folder may have"),
        integer("FTPListingMaxEntries", 1, 1'000'000'000, 1'000'000, "items an FTP set's whole listing may have"),
        integer("FTPListingMaxDepth", 1, 4096, 256, "folder levels an FTP set's listing goes down"),
        integer("FTPUnsizedDownloadMaxMB", 1, 1LL << 30, 1024,
                "megabytes a restored file may have when its server does not tell its size"),
        flag("alwaysShowsSmallProgressView", false, "with a window, a run shows its small progress view, not its window"),
        Setting{"LabelNames", Kind::List, 0, 7, QVariant(QStringList()), {},
                "the names of labels 1 to 7 (an empty name keeps the label's own)"},
    };
    return settings;
}

const Setting* find(const QString& key)
{
    for (const Setting& setting : table()) {
        // Compared exactly, case included: "backuplimit" finds nothing.
        if (key == QLatin1String(setting.key))
            return &setting;
    }
    return nullptr;
}

QVariant valueOf(const Setting& setting, UserDefaults& defaults)
{
    const QString key = QLatin1String(setting.key);
    const QVariant stored = defaults.objectForKey(key);
    // An invalid QVariant means nothing is stored, which is also how check() expresses "back to
    // the default".
    if (!stored.isValid())
        return setting.defaultValue;
    switch (setting.kind) {
    case Kind::Bool:
        return defaults.boolForKey(key);
    case Kind::Int:
        return defaults.integerForKey(key);
    case Kind::Choice: {
        // Anything but one of the other words means the first, as the application reads it.
        const QString word = defaults.stringForKey(key);
        // indexOf gives -1 for an unknown word and 0 for the first, so the one test sends both to
        // the first word.
        return setting.choices.indexOf(word) > 0 ? word : setting.choices.first();
    }
    case Kind::List: {
        QStringList items;
        // Turned into a QStringList item by item, the type that text() joins with commas.
        for (const QVariant& item : defaults.arrayForKey(key))
            items.append(item.toString());
        return items;
    }
    }
    return setting.defaultValue;
}

QString text(const QVariant& value)
{
    // Joined without spaces, the form converted() splits again: the items A and B become "A,B".
    if (value.metaType().id() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    if (value.metaType().id() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return value.toString();
}

QString allowed(const Setting& setting)
{
    switch (setting.kind) {
    case Kind::Bool: return localized("true or false");
    // For BackupLimit this reads "0 to 64".
    case Kind::Int: return localized("%1 to %2").arg(setting.low).arg(setting.high);
    case Kind::Choice: return setting.choices.join(QStringLiteral(", "));
    case Kind::List: return localized("up to %1 texts, separated by commas").arg(setting.high);
    }
    return {};
}

QVariantMap describe(UserDefaults& defaults)
{
    QVariantMap all;
    for (const Setting& setting : table()) {
        // QVariantMap sorts by key, so the result does not keep the order of the table.
        all.insert(QLatin1String(setting.key),
                   QVariantMap{{QStringLiteral("value"), valueOf(setting, defaults)},
                               {QStringLiteral("kind"), kindName(setting.kind)},
                               {QStringLiteral("allowed"), allowed(setting)},
                               {QStringLiteral("default"), setting.defaultValue},
                               {QStringLiteral("meaning"), localized(setting.meaning)}});
    }
    return all;
}

// Returns an empty text when the value is accepted, otherwise the reason. *stored is written only
// on acceptance, and an invalid QVariant in it stands for no stored value.
QString check(const QString& key, const QVariant& value, QVariant* stored)
{
    const Setting* setting = find(key);
    if (!setting)
        return localized("\"%1\" is not a setting that can be changed (vantory3ctl config lists them)").arg(key);
    // Tested before the conversion, so the word works for every kind, numbers and flags included.
    // As text it therefore never becomes a one-item list; a QStringList holding it does.
    if (value.metaType().id() == QMetaType::QString && value.toString().trimmed() == u"default") {
        *stored = QVariant();
        return {};
    }
    const std::optional<QVariant> typed = converted(*setting, value);
    if (!typed)
        return localized("\"%1\" must be %2").arg(key, kindWords(setting->kind));
    switch (setting->kind) {
    case Kind::Bool:
        *stored = *typed;
        return {};
    case Kind::Int: {
        const qlonglong number = typed->toLongLong();
        // For BackupLimit 64 passes and 65 is refused. A number equal to the default is still
        // stored as a number, unlike the first word of a Choice.
        if (number < setting->low || number > setting->high)
            return localized("\"%1\" must be from %2 to %3").arg(key).arg(setting->low).arg(setting->high);
        *stored = number;
        return {};
    }
    case Kind::Choice: {
        // An exact match, neither trimmed nor case-folded. For HeadlessSelection "all" is at 1 and
        // stored as itself, "none" at 0 is stored as no value, and "All" gives -1 and is refused.
        const qsizetype index = setting->choices.indexOf(typed->toString());
        if (index < 0)
            return localized("\"%1\" must be one of %2").arg(key, setting->choices.join(QStringLiteral(", ")));
        // The first word is the setting's default, stored as no value.
        *stored = index == 0 ? QVariant() : QVariant(setting->choices.at(index));
        return {};
    }
    case Kind::List: {
        const QStringList items = typed->toStringList();
        // LabelNames takes seven items and refuses eight; empty items count.
        if (items.size() > setting->high)
            return localized("\"%1\" takes at most %2 texts").arg(key).arg(setting->high);
        *stored = items.isEmpty() ? QVariant() : QVariant(items);
        return {};
    }
    }
    return {};
}

QString change(UserDefaults& defaults, const QString& key, const QVariant& value)
{
    QVariant stored;
    // Checked first, so a refused value leaves the settings untouched.
    if (const QString why = check(key, value, &stored); !why.isEmpty())
        return why;
    // A failed write comes back as a reason too, so the caller has one test for success: an empty
    // text.
    if (!defaults.setObject(key, stored))
        return localized("\"%1\" could not be stored: the settings file cannot be written (the system log says why)").arg(key);
    return {};
}

} // namespace ConfigFields
