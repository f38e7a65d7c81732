// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/SetFields.h"

#include "engine/ArchiveVersions.h"
#include "engine/HistoryVersions.h"
#include "ftp/FTPController.h"
#include "platform/PasswordStore.h"
#include "schedule/BackupSchedule.h"
#include "schedule/DiskUnit.h"
#include "sets/SetBounds.h"
#include "sets/StyleNames.h"
#include "util/PathUtility.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QDateTime>
#include <QMetaProperty>

#include <functional>
#include <limits>

namespace SetFields {

namespace {

// The form a key's value must take. converted() brings a value into it or gives none, and
// kindName() words it for the refusal.
enum class Kind { Bool, Int, Number, Text, List };

// What apply() needs to know of one key. The check is called only with a value converted() has
// already accepted, so it can read it as that kind without testing the type again. An empty check
// means that any value of the kind will do.
struct Field {
    Kind kind;
    // Empty when the value means something for the key.
    std::function<QString(const QVariant&)> check;
};

// Both ends are allowed. The text has no subject because apply() puts the quoted key in front: 24
// for "hour" gives "hour" must be from 0 to 23.
QString range(const QVariant& value, int low, int high)
{
    const int number = value.toInt();
    return number >= low && number <= high ? QString() : QStringLiteral("must be from %1 to %2").arg(low).arg(high);
}

// Only the first character is looked at, so an empty path is refused, while a folder that does not
// exist passes.
QString absolutePath(const QVariant& value)
{
    return value.toString().startsWith(QLatin1Char('/')) ? QString() : QStringLiteral("must be an absolute path");
}

// An empty list passes, which is how the list is cleared. The first path that is not absolute is
// the one named.
QString absolutePaths(const QVariant& value)
{
    for (const QString& path : value.toStringList()) {
        if (!path.startsWith(QLatin1Char('/')))
            return QStringLiteral("must hold absolute paths only (\"%1\" is not)").arg(path);
    }
    return {};
}

// Blanks alone count as empty. The trimming is for this test only: the value is stored with the
// spaces it came with.
QString notEmpty(const QVariant& value)
{
    return value.toString().trimmed().isEmpty() ? QStringLiteral("must not be empty") : QString();
}

QString notNegative(const QVariant& value)
{
    // Asked as "at least 0" rather than "below 0" so that a NaN, which compares false with
    // everything, is refused as well.
    return value.toDouble() >= 0 ? QString() : QStringLiteral("must not be negative");
}

// A size limit the set can hold: stored as a float, never below 0.
QString fileSizeLimit(const QVariant& value)
{
    // A negative number gets its own short answer before the wider limit is tried.
    if (const QString why = notNegative(value); !why.isEmpty())
        return why;
    return BackupSet::isFileSizeLimit(value.toDouble())
        ? QString()
        : QStringLiteral("must be a number of kilobytes from 0 to %1").arg(double(std::numeric_limits<float>::max()));
}

// The one list of keys that can be changed: apply() refuses a key that is not here, and
// editableKeys() lists exactly these. describe() shows further keys that are read only. A new
// field needs an entry here, and one under "FTPInfo." also a place in the list of account
// properties in apply().
const QHash<QString, Field>& fields()
{
    // Built once, at the first call, and kept for the life of the program, so references and
    // iterators into it stay valid.
    static const QHash<QString, Field> table{
        {QStringLiteral("name"), {Kind::Text, notEmpty}},
        {QStringLiteral("originalPath"), {Kind::Text, absolutePath}},
        {QStringLiteral("backupPath"), {Kind::Text, absolutePath}},
        {QStringLiteral("backupStyle"), {Kind::Int, [](const QVariant& v) { return range(v, 1, 11); }}},
        {QStringLiteral("makeLog"), {Kind::Int, [](const QVariant& v) { return range(v, 0, 3); }}},
        {QStringLiteral("doPeriodicBackup"), {Kind::Bool, {}}},
        {QStringLiteral("dayOfWeek"), {Kind::Int, [](const QVariant& v) {
             // 99 lies outside the range and is let through first. The range's own text serves
             // only as a yes or no here, since its wording would not mention 99: 7 is refused with
             // the longer sentence.
             return v.toInt() == 99 ? QString() : range(v, 0, 6).isEmpty() ? QString() : QStringLiteral("must be from 0 (Sunday) to 6, or 99 for every day");
         }}},
        {QStringLiteral("hour"), {Kind::Int, [](const QVariant& v) { return range(v, 0, 23); }}},
        {QStringLiteral("minute"), {Kind::Int, [](const QVariant& v) { return range(v, 0, 59); }}},
        // More of the schedule: every N hours (0 once a day), more times of
        // the day, a run after each login, runs only on mains power.
        {QStringLiteral("everyHours"), {Kind::Int, [](const QVariant& v) { return range(v, 0, 12); }}},
        {QStringLiteral("moreTimes"), {Kind::List, [](const QVariant& v) {
             // Two digits are required on both sides: "07:30" and "23:59" pass, "7:30" and "24:00"
             // do not.
             static const QRegularExpression time(QStringLiteral("^([01]\\d|2[0-3]):[0-5]\\d$"));
             for (const QString& each : v.toStringList()) {
                 // Spaces around a time are forgiven in the test but not removed from the value.
                 // An empty list passes and means no further times.
                 if (!time.match(each.trimmed()).hasMatch())
                     return QStringLiteral("must hold times of the day as HH:MM (\"%1\" is not one)").arg(each);
             }
             return QString();
         }}},
        {QStringLiteral("runAtLogin"), {Kind::Bool, {}}},
        {QStringLiteral("onlyOnMainsPower"), {Kind::Bool, {}}},
        // Runs that start by themselves: when the destination's disk is
        // connected, and once changes in the source have settled.
        {QStringLiteral("runWhenDiskConnected"), {Kind::Bool, {}}},
        {QStringLiteral("runOnChange"), {Kind::Bool, {}}},
        {QStringLiteral("changeDelaySeconds"), {Kind::Int, [](const QVariant& v) {
             // The range decides and its text is dropped, so that the answer can name the unit and
             // the limit in hours.
             return range(v, 1, BackupSet::kMaxChangeDelaySeconds).isEmpty()
                 ? QString() : QStringLiteral("must be from 1 to %1 seconds (24 hours)").arg(BackupSet::kMaxChangeDelaySeconds);
         }}},
        {QStringLiteral("copyInvisibleFile"), {Kind::Bool, {}}},
        {QStringLiteral("copyInvisibleFolder"), {Kind::Bool, {}}},
        {QStringLiteral("copySubFolder"), {Kind::Bool, {}}},
        {QStringLiteral("exceptAlias"), {Kind::Bool, {}}},
        {QStringLiteral("minFileSize"), {Kind::Number, fileSizeLimit}},
        {QStringLiteral("maxFileSize"), {Kind::Number, fileSizeLimit}},
        {QStringLiteral("exceptExtensions"), {Kind::List, {}}},
        {QStringLiteral("exceptCompleteExtensions"), {Kind::List, {}}},
        {QStringLiteral("exceptNames"), {Kind::List, {}}},
        {QStringLiteral("exceptCompleteNames"), {Kind::List, {}}},
        {QStringLiteral("exceptionPathArray"), {Kind::List, absolutePaths}},
        {QStringLiteral("forceCopyPathArray"), {Kind::List, absolutePaths}},
        {QStringLiteral("exceptionTagArray"), {Kind::List, {}}},
        {QStringLiteral("forceCopyTagArray"), {Kind::List, {}}},
        {QStringLiteral("label0"), {Kind::Bool, {}}},
        {QStringLiteral("label1"), {Kind::Bool, {}}},
        {QStringLiteral("label2"), {Kind::Bool, {}}},
        {QStringLiteral("label3"), {Kind::Bool, {}}},
        {QStringLiteral("label4"), {Kind::Bool, {}}},
        {QStringLiteral("label5"), {Kind::Bool, {}}},
        {QStringLiteral("label6"), {Kind::Bool, {}}},
        {QStringLiteral("label7"), {Kind::Bool, {}}},
        {QStringLiteral("makeHistory"), {Kind::Bool, {}}},
        {QStringLiteral("numberOfGenerations"), {Kind::Int, [](const QVariant& v) { return range(v, 0, 1000); }}},
        {QStringLiteral("historyFolder"), {Kind::Text, [](const QVariant& v) {
             // Empty is a value of its own here and has to be let through before the path test,
             // which would refuse it.
             return v.toString().isEmpty() ? QString() : absolutePath(v);
         }}},
        // Thinning by age after the count: days every generation is kept,
        // then one a day, then one a week (older: one a month).
        {QStringLiteral("thinHistoryByAge"), {Kind::Bool, {}}},
        {QStringLiteral("historyKeepAllDays"), {Kind::Int, [](const QVariant& v) { return range(v, 0, 36500); }}},
        {QStringLiteral("historyDailyDays"), {Kind::Int, [](const QVariant& v) { return range(v, 0, 36500); }}},
        {QStringLiteral("historyWeeklyDays"), {Kind::Int, [](const QVariant& v) { return range(v, 0, 36500); }}},
        {QStringLiteral("checkOnlyLabel"), {Kind::Bool, {}}},
        {QStringLiteral("launchScript"), {Kind::Text, {}}},
        {QStringLiteral("finishScript"), {Kind::Text, {}}},
        {QStringLiteral("labelColorTag"), {Kind::Int, [](const QVariant& v) { return range(v, 0, 10); }}},
        {QStringLiteral("FTPInfo.hostName"), {Kind::Text, {}}},
        {QStringLiteral("FTPInfo.userName"), {Kind::Text, {}}},
        {QStringLiteral("FTPInfo.directory"), {Kind::Text, {}}},
        {QStringLiteral("FTPInfo.password"), {Kind::Text, {}}},
        {QStringLiteral("FTPInfo.useTLS"), {Kind::Bool, {}}},
        {QStringLiteral("FTPInfo.protocol"), {Kind::Text, [](const QVariant& v) {
             return FTPController::protocolFromKeyword(v.toString()) ? QString()
                                                                     : QStringLiteral("must be ftp, ftps or sftp");
         }}},
        {QStringLiteral("FTPInfo.keyFile"), {Kind::Text, [](const QVariant& v) {
             const QString path = v.toString();
             // Empty is let through so that a key file can be taken away again.
             return path.isEmpty() || path.startsWith(QLatin1Char('/')) ? QString()
                                                                       : QStringLiteral("must be an absolute path or empty");
         }}},
        {QStringLiteral("FTPInfo.acceptedCertificate"), {Kind::Text, [](const QVariant& v) {
             // 31 pairs of hex digits with a colon and a last pair without one make 32 bytes, 95
             // characters in all. Capital and small letters are both taken.
             static const QRegularExpression fingerprint(QStringLiteral("^([0-9A-Fa-f]{2}:){31}[0-9A-Fa-f]{2}$"));
             const QString text = v.toString();
             // Empty passes, so an accepted certificate can be withdrawn.
             return text.isEmpty() || fingerprint.match(text).hasMatch()
                 ? QString()
                 : QStringLiteral("must be a SHA-256 fingerprint (AB:CD:…, 32 bytes) or empty");
         }}},
    };
    return table;
}

// The value in the key's kind, or none when it is not of that kind.
std::optional<QVariant> converted(const QVariant& value, Kind kind)
{
    // A value that comes as text is parsed for the kind; one that comes typed must already have a
    // fitting type.
    const bool text = value.metaType().id() == QMetaType::QString;
    // Trimmed for parsing only. Texts and lists below are taken from the value itself.
    const QString written = value.toString().trimmed();
    switch (kind) {
    case Kind::Bool:
        // A typed number is not taken for a switch: the text "1" is accepted, the number 1 is not.
        // The words must be in small letters, so "True" is refused.
        if (value.metaType().id() == QMetaType::Bool)
            return value;
        if (text && (written == u"true" || written == u"yes" || written == u"1"))
            return QVariant(true);
        if (text && (written == u"false" || written == u"no" || written == u"0"))
            return QVariant(false);
        return std::nullopt;
    case Kind::Int: {
        bool ok = false;
        const qlonglong number = text ? written.toLongLong(&ok) : value.toLongLong(&ok);
        // The conversion above also succeeds for a bool and rounds a fraction, so the type is
        // asked for separately: without this 2.5 or true would pass as a whole number.
        const bool integral = text || value.metaType().id() == QMetaType::Int || value.metaType().id() == QMetaType::LongLong
            || value.metaType().id() == QMetaType::UInt || value.metaType().id() == QMetaType::ULongLong
            || value.metaType().id() == QMetaType::Short || value.metaType().id() == QMetaType::UChar;
        // Read as 64 bits first so that a number too large for an int is refused instead of
        // wrapped: 3000000000 parses well but lies above INT_MAX.
        if (!ok || !integral || number < INT_MIN || number > INT_MAX)
            return std::nullopt;
        return QVariant(int(number));
    }
    case Kind::Number: {
        bool ok = false;
        const double number = text ? written.toDouble(&ok) : value.toDouble(&ok);
        // QVariant turns true into 1.0 without complaint, so a bool has to be refused by name.
        if (!ok || value.metaType().id() == QMetaType::Bool)
            return std::nullopt;
        return QVariant(number);
    }
    case Kind::Text:
        // Handed on untrimmed, since spaces may belong to a path, a script or a password. A number
        // is not turned into text.
        return text ? std::optional<QVariant>(value) : std::nullopt;
    case Kind::List:
        // A ready list is taken as it is, so this is the way to give an item that contains a
        // comma.
        if (value.metaType().id() == QMetaType::QStringList)
            return value;
        if (text) {
            QStringList items;
            // "tmp, bak,,old" becomes "tmp", "bak" and "old". An empty text gives an empty list,
            // which clears the field.
            for (const QString& item : value.toString().split(QLatin1Char(','), Qt::SkipEmptyParts))
                items.append(item.trimmed());
            return QVariant(items);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// Worded to follow "must be" in the answer apply() gives.
QString kindName(Kind kind)
{
    switch (kind) {
    case Kind::Bool: return QStringLiteral("true or false");
    case Kind::Int: return QStringLiteral("a whole number");
    case Kind::Number: return QStringLiteral("a number");
    case Kind::Text: return QStringLiteral("a text");
    case Kind::List: return QStringLiteral("a list of texts");
    }
    // Each kind returns above; this only gives the function an end for a value outside the enum.
    return {};
}

// A value as D-Bus carries it.
QVariant plain(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::QDateTime:
        // As text, because a QDateTime is not a basic D-Bus type. Milliseconds are kept.
        return value.toDateTime().toString(Qt::ISODateWithMs);
    case QMetaType::Float:
        // D-Bus has a double but no single precision type, so a float has to be widened.
        return value.toDouble();
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::QString:
    case QMetaType::QStringList:
        return value;
    default:
        // Whatever else a key may hold goes out as text. An invalid value becomes an empty text,
        // since D-Bus has no way to carry "no value".
        return value.toString();
    }
}

// A folder not chosen yet is empty here (the window shows a text for it).
QString chosenPath(const QString& path)
{
    // Compared with the very text the set uses for a missing choice. describe(), summary() and
    // historyPlace() all go through here, so none of them hands that text on as if it were a path.
    return path == BackupSet::notSelectedPathText() ? QString() : path;
}

} // namespace

QStringList editableKeys()
{
    // A QHash has no fixed order and may give another one in the next run; sorting makes the
    // answer the same each time.
    QStringList keys = fields().keys();
    keys.sort();
    return keys;
}

// Gathers everything that can be told of a set into one flat map. The stored keys come first and
// the inserts after them replace an entry of the same name, so the order matters: moved above the
// loop, the cleaned paths could be overwritten by the raw ones.
QVariantMap describe(const BackupSet& set)
{
    QVariantMap values;
    for (const QString& key : BackupSet::archiveKeys()) {
        // These are not passed on as they are. The account is spread over single "FTPInfo." keys
        // further down, named as apply() takes them.
        if (key == u"children" || key == u"FTPInfo" || key == u"labelColorData")
            continue;
        values.insert(key, plain(set.valueForKey(key)));
    }
    values.insert(QStringLiteral("originalPath"), chosenPath(set.originalPath()));
    values.insert(QStringLiteral("backupPath"), chosenPath(set.backupPath()));
    // A set without an account has none of these keys, rather than empty ones. The password can be
    // changed through apply() but is left out here, so it is never read back.
    if (const FTPController* account = set.FTPInfo()) {
        values.insert(QStringLiteral("FTPInfo.hostName"), account->hostName());
        values.insert(QStringLiteral("FTPInfo.userName"), account->userName());
        values.insert(QStringLiteral("FTPInfo.directory"), account->directory());
        values.insert(QStringLiteral("FTPInfo.useTLS"), account->useTLS());
        values.insert(QStringLiteral("FTPInfo.protocol"), account->protocol());
        values.insert(QStringLiteral("FTPInfo.keyFile"), account->keyFile());
        values.insert(QStringLiteral("FTPInfo.acceptedCertificate"), account->acceptedCertificate());
    }
    // The words beside the numbers (read only: the numbers are the fields).
    values.insert(QStringLiteral("backupStyleName"), StyleNames::styleKeyword(set.backupStyle()));
    values.insert(QStringLiteral("makeLogName"), StyleNames::logLevelKeyword(set.makeLog()));
    // Stored together as one rule; shown and changed one by one.
    values.insert(QStringLiteral("thinHistoryByAge"), set.thinHistoryByAge());
    values.insert(QStringLiteral("historyKeepAllDays"), set.historyKeepAllDays());
    values.insert(QStringLiteral("historyDailyDays"), set.historyDailyDays());
    values.insert(QStringLiteral("historyWeeklyDays"), set.historyWeeklyDays());
    values.insert(QStringLiteral("everyHours"), set.everyHours());
    values.insert(QStringLiteral("moreTimes"), set.moreTimes());
    values.insert(QStringLiteral("runAtLogin"), set.runAtLogin());
    values.insert(QStringLiteral("onlyOnMainsPower"), set.onlyOnMainsPower());
    values.insert(QStringLiteral("runWhenDiskConnected"), set.runWhenDiskConnected());
    values.insert(QStringLiteral("runOnChange"), set.runOnChange());
    values.insert(QStringLiteral("changeDelaySeconds"), set.changeDelaySeconds());
    values.insert(QStringLiteral("watchingSource"), set.watchingSource());
    // Why a source that runs on change is not watched ("" when it is, or is being walked).
    values.insert(QStringLiteral("watchProblem"), set.watchProblem());
    // When its timer starts it next (local time with its offset; "" none).
    const QDateTime next = BackupSchedule::nextRun(BackupSchedule::scheduledSetOf(set), QDateTime::currentDateTime());
    // A local time written as ISO text carries no offset. Fixing it to its own offset first adds
    // one: 07:30 two hours ahead of UTC ends in "07:30:00+02:00".
    values.insert(QStringLiteral("nextRun"), next.isValid() ? next.toOffsetFromUtc(next.offsetFromUtc()).toString(Qt::ISODate) : QString());
    values.insert(QStringLiteral("readyToBackup"), set.readyToBackup());
    values.insert(QStringLiteral("runningBackup"), set.runningBackup());
    values.insert(QStringLiteral("statusMessage"), set.statusMessage());
    return values;
}

QVariantMap summary(const BackupSet& set)
{
    // The distant past stands for no backup yet, so it is shown as an empty text below, just like
    // an invalid date.
    const QDateTime last = set.lastBackupDate();
    return {{QStringLiteral("id"), set.backupSetID()},
            {QStringLiteral("name"), set.name()},
            {QStringLiteral("folder"), set.isFolder()},
            {QStringLiteral("style"), set.backupStyle()},
            {QStringLiteral("source"), chosenPath(set.originalPath())},
            {QStringLiteral("destination"), chosenPath(set.backupPath())},
            {QStringLiteral("ready"), set.readyToBackup()},
            {QStringLiteral("running"), set.runningBackup()},
            {QStringLiteral("lastBackup"),
             last.isValid() && last != BackupSet::distantPast() ? last.toString(Qt::ISODate) : QString()},
            {QStringLiteral("seconds"), set.backupTime()}};
}

// Returns an empty text when the changes were applied, otherwise the first reason against them.
// Each value is tested alone, then the values that depend on one another, then the password is
// stored, and only then is the set touched. A new test belongs before the password step, or a
// refusal would come after the password was already replaced.
QString apply(BackupSet& set, const QVariantMap& changes)
{
    // Everything is checked first: a change is applied whole or not at all.
    QVariantMap checked;
    // The map is walked in the order of its keys, so with several wrong values the first by name
    // is reported.
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        const auto field = fields().constFind(it.key());
        if (field == fields().cend())
            return QStringLiteral("\"%1\" is not a field that can be changed").arg(it.key());
        if (set.isFolder() && it.key() != u"name")
            return QStringLiteral("\"%1\": a set folder has only a name").arg(it.key());
        // Styles and log levels also by their words ("synchronize", "everything").
        QVariant given = it.value();
        // Only these two keys have words, and only a text can be one. A typed number goes straight
        // on to the conversion.
        if (given.metaType().id() == QMetaType::QString && (it.key() == u"backupStyle" || it.key() == u"makeLog")) {
            const bool style = it.key() == u"backupStyle";
            const std::optional<int> number = style ? StyleNames::styleNumber(given.toString())
                                                    : StyleNames::logLevelNumber(given.toString());
            bool isNumber = false;
            given.toString().trimmed().toInt(&isNumber);
            // "3" is not a word but is a number, so it stays a text here and is parsed and held to
            // its range below. Only what is neither gets the list of words as its answer.
            if (!number && !isNumber)
                return QStringLiteral("\"%1\" must be one of %2, or its number")
                    .arg(it.key(), (style ? StyleNames::styleKeywords() : StyleNames::logLevelKeywords()).join(QStringLiteral(", ")));
            // From here on a word is no different from a number that was given directly.
            if (number)
                given = *number;
        }
        // Has to come before both tests below, which are given the value in its final kind.
        const std::optional<QVariant> value = converted(given, field->kind);
        if (!value)
            return QStringLiteral("\"%1\" must be %2").arg(it.key(), kindName(field->kind));
        // Size is judged before meaning, so the field's own check does not run on a value that is
        // too large.
        if (const QString why = SetBounds::whyTooLarge(it.key(), *value); !why.isEmpty())
            return QStringLiteral("\"%1\" %2").arg(it.key(), why);
        if (field->check) {
            if (const QString why = field->check(*value); !why.isEmpty())
                return QStringLiteral("\"%1\" %2").arg(it.key(), why);
        }
        // The converted value is kept, not the given one: the steps below read from here and the
        // set receives the right type.
        checked.insert(it.key(), *value);
    }
    // The periods follow one another: one a day after every one, one a
    // week after one a day.
    const auto days = [&](const char* key, int present) {
        // The new value if the change has one, else what the set holds now, so that a period
        // changed alone is still compared with the other two.
        return checked.value(QLatin1String(key), present).toInt();
    };
    const int keepAll = days("historyKeepAllDays", set.historyKeepAllDays());
    const int daily = days("historyDailyDays", set.historyDailyDays());
    const int weekly = days("historyWeeklyDays", set.historyWeeklyDays());
    // Asked only when a period is part of the change; otherwise periods the set already holds
    // could block a change that has nothing to do with them.
    const bool periodsChanged = checked.contains(QStringLiteral("historyKeepAllDays"))
        || checked.contains(QStringLiteral("historyDailyDays")) || checked.contains(QStringLiteral("historyWeeklyDays"));
    // Equal values are allowed and leave the later period empty. With 7, 30 and 180 in the set,
    // raising only the first to 60 is refused because 30 is less than 60.
    if (periodsChanged && (daily < keepAll || weekly < daily))
        return QStringLiteral("\"historyKeepAllDays\" (%1), \"historyDailyDays\" (%2) and \"historyWeeklyDays\" (%3) must not "
                              "decrease: each period begins where the one before ends")
            .arg(keepAll).arg(daily).arg(weekly);
    // A run when the disk is connected needs a destination on a disk that comes and goes.
    const bool onDiskConnection = checked.value(QStringLiteral("runWhenDiskConnected"), set.runWhenDiskConnected()).toBool();
    // Tested when the switch, the destination or the style is part of the change. Other changes
    // pass even if the disk cannot be found at the moment, and switching it off is not tested at
    // all.
    if (onDiskConnection
        && (checked.contains(QStringLiteral("runWhenDiskConnected")) || checked.contains(QStringLiteral("backupPath"))
            || checked.contains(QStringLiteral("backupStyle")))) {
        // The style and path as they would be after the change, so switching this on together with
        // a new destination is judged by the new one.
        const int style = checked.value(QStringLiteral("backupStyle"), set.backupStyle()).toInt();
        if (style == 6 || style == 11)
            return QStringLiteral("\"runWhenDiskConnected\": an FTP set's destination is a server, not a disk");
        QString why;
        // No mount point means that there is no disk to wait for, and the reason is filled in by
        // the call.
        if (DiskUnit::mountPointFor(checked.value(QStringLiteral("backupPath"), set.backupPath()).toString(),
                                    MountTable::mountedVolumes(), &why).isEmpty())
            return QStringLiteral("\"runWhenDiskConnected\": %1").arg(why);
    }
    if (checked.contains(QStringLiteral("FTPInfo.password"))) {
        const FTPController* account = set.FTPInfo();
        // Taken from the change first, then from the account. A set without an account can
        // therefore get host, user and password in one change.
        const QString host = checked.value(QStringLiteral("FTPInfo.hostName"), account ? account->hostName() : QString()).toString();
        const QString user = checked.value(QStringLiteral("FTPInfo.userName"), account ? account->userName() : QString()).toString();
        if (host.isEmpty() || user.isEmpty())
            return QStringLiteral("\"FTPInfo.password\" needs the account's host and user first");
        // Stored before anything is applied: a password that cannot be kept
        // leaves the whole change unapplied.
        const QString protocol = checked.value(QStringLiteral("FTPInfo.protocol"), account ? account->protocol() : QString()).toString();
        // The password is filed under one of two names: SFTP has its own, while FTP and FTPS share
        // "ftp".
        const bool sftp = FTPController::protocolFromKeyword(protocol) == RemoteProtocol::SFTP;
        if (!PasswordStore::storeInternetPassword(FTPController::normalizedHostName(host), user,
                                                  checked.value(QStringLiteral("FTPInfo.password")).toString(),
                                                  sftp ? QStringLiteral("sftp") : QStringLiteral("ftp")))
            return QStringLiteral("the password could not be stored in the password store; nothing was changed");
    }
    // From here nothing is refused any more. Account keys are held back because they belong to the
    // account object, not to the set's own values.
    for (auto it = checked.cbegin(); it != checked.cend(); ++it) {
        if (!it.key().startsWith(QLatin1String("FTPInfo.")))
            set.setValueForKey(it.key(), it.value());
    }
    if (std::any_of(checked.keyBegin(), checked.keyEnd(), [](const QString& key) { return key.startsWith(QLatin1String("FTPInfo.")); })) {
        // An account is made only when the change has something for it. The set owns it, so the
        // pointer is fetched afterwards.
        if (!set.FTPInfo())
            set.setFTPInfo(std::make_unique<FTPController>());
        FTPController* account = set.FTPInfo();
        // The protocol first: "useTLS" given with it has the last word.
        for (const char* key : {"protocol", "hostName", "userName", "directory", "useTLS", "acceptedCertificate", "keyFile"}) {
            // Each name is both the end of the key and the property of the account. The password
            // is missing from the list on purpose: it went to the password store above.
            const QString full = QStringLiteral("FTPInfo.") + QLatin1String(key);
            // Properties the change does not mention keep their value.
            if (checked.contains(full))
                account->setProperty(key, checked.value(full));
        }
        // A new password, server or user: the password in memory is the
        // old account's; the next connection reads the password store.
        if (checked.contains(QStringLiteral("FTPInfo.password")) || checked.contains(QStringLiteral("FTPInfo.hostName"))
            || checked.contains(QStringLiteral("FTPInfo.userName")) || checked.contains(QStringLiteral("FTPInfo.protocol")))
            account->setPassword(QString());
        // Called once, after the last property and the password, so the set sees the finished
        // account and not one half changed.
        set.updateFTPInfo();
    }
    return {};
}

// Copies out what the history functions below need. They work from this copy alone and do not
// touch the set.
HistoryPlace historyPlace(const BackupSet& set)
{
    HistoryPlace place;
    place.destination = chosenPath(set.backupPath());
    place.historyFolder = set.historyFolder();
    place.setID = set.backupSetID();
    // The name is filled for this style only. The functions below take an empty name to mean a
    // backup of separate files and any other to mean whole archives.
    if (set.backupStyle() == 3)
        place.archiveName = PathUtility::lastComponent(set.compressedArchivePath());
    place.ftp = set.isFTPBackup();
    place.folder = set.isFolder();
    return place;
}

namespace {

QString localized(const char* text)
{
    // Without a translation the text comes back as it was given, so the English wording is also
    // the fallback.
    return QCoreApplication::translate("Vantory3", text);
}

QString isoText(const QDateTime& date)
{
    // In UTC, so the text ends in "Z" and does not depend on the time zone: 09:30 two hours ahead
    // of UTC gives "07:30:00Z". No date gives an empty text.
    return date.isValid() ? date.toUTC().toString(Qt::ISODate) : QString();
}

// Why nothing of the place can be listed, or empty.
QString unlisted(const HistoryPlace& place, const QString& path)
{
    // The order decides which reason is given: a set folder is told that it is one, not that it
    // lacks a destination.
    if (place.folder)
        return localized("a set folder has no backup of its own");
    if (place.ftp)
        return localized("an FTP set keeps no earlier versions");
    if (place.destination.isEmpty())
        return localized("the set has no destination");
    // All three functions below ask this before they open the history, so a path with a way out of
    // the backup is refused before anything is looked up with it.
    if (!PathUtility::staysInside(path))
        return localized("the path leads out of the backup");
    return {};
}

} // namespace

// Answers with the kept versions of the path, the deleted items below it, and a reason. The reason
// is filled only when both lists are empty.
ScriptTarget::ItemVersions versions(const HistoryPlace& place, const QString& path)
{
    ScriptTarget::ItemVersions answer;
    answer.why = unlisted(place, path);
    if (!answer.why.isEmpty())
        return answer;
    const HistoryVersions history(place.destination, place.historyFolder, place.setID);
    // An archive set keeps whole archives: the member's versions are those
    // of the archives that hold it.
    const std::optional<ArchiveVersions> archives =
        place.archiveName.isEmpty() ? std::nullopt : std::optional<ArchiveVersions>(std::in_place, history, place.archiveName);
    // Archives and folders give the same kind of record, so one loop serves both.
    for (const HistoryVersions::Version& version : archives ? archives->versionsOf(path) : history.versionsOf(path)) {
        answer.versions.append(QVariantMap{{QStringLiteral("version"), version.version},
                                           {QStringLiteral("generation"), version.generation},
                                           {QStringLiteral("date"), isoText(version.generationDate)},
                                           {QStringLiteral("size"), qlonglong(version.sizeBytes)},
                                           {QStringLiteral("modified"), isoText(version.modified)},
                                           {QStringLiteral("folder"), version.folder}});
    }
    // The first version decides whether the path counts as a folder. With no version at all it is
    // not one, and the next test covers that case separately.
    const bool folder = !answer.versions.isEmpty() && answer.versions.first().toMap().value(QStringLiteral("folder")).toBool();
    // A file has nothing below it, so the search is spared. A path without versions is still
    // searched, since deleted items may be kept under it.
    if (folder || answer.versions.isEmpty()) {
        for (const HistoryVersions::DeletedItem& deleted : archives ? archives->deletedMembers(path) : history.deletedItems(path)) {
            answer.deleted.append(QVariantMap{{QStringLiteral("name"), deleted.name},
                                              {QStringLiteral("folder"), deleted.folder},
                                              {QStringLiteral("generation"), deleted.generation},
                                              {QStringLiteral("date"), isoText(deleted.generationDate)}});
        }
    }
    // The backup's root has an empty path, which is written as "/" so that the sentence still
    // names something.
    if (answer.versions.isEmpty() && answer.deleted.isEmpty())
        answer.why = localized("no version of %1 is kept").arg(path.isEmpty() ? QStringLiteral("/") : path);
    return answer;
}

// An empty answer means that the version can be asked for; otherwise it is the reason, ready to be
// shown.
QString missingVersion(const HistoryPlace& place, const QString& path, const QString& version)
{
    if (const QString why = unlisted(place, path); !why.isEmpty())
        return why;
    const HistoryVersions history(place.destination, place.historyFolder, place.setID);
    QString why;
    // Whether an archive holds the member, its restore says: no archive is read here.
    if (!place.archiveName.isEmpty())
        return ArchiveVersions(history, place.archiveName).hasVersion(version, &why) ? QString() : why;
    // Finding the folder that holds the version is the whole test; the folder itself is not needed
    // here.
    if (!history.rootFor(path, version, &why))
        return why;
    return {};
}

// Names the generation that holds the newest version of an item the backup itself no longer has.
// Empty when the backup still has it, when nothing is kept, for the root, and for an archive set.
QString latestKeptVersion(const HistoryPlace& place, const QString& path)
{
    if (path.isEmpty() || !place.archiveName.isEmpty() || !unlisted(place, path).isEmpty())
        return {};
    const HistoryVersions history(place.destination, place.historyFolder, place.setID);
    QString why;
    const std::optional<QString> root = history.rootFor(path, QStringLiteral("latest"), &why);
    // Slashes at the end are taken off both sides, as "/disk/backup/" and "/disk/backup" are the
    // same folder but not the same text. If the newest version lies in the destination, there is
    // no generation to name.
    if (!root || PathUtility::withoutTrailingSlashes(*root) == PathUtility::withoutTrailingSlashes(place.destination))
        return {};
    // The generation's name is the last part of its folder: a root of "/disk/history/A/" gives
    // "A".
    return PathUtility::lastComponent(PathUtility::withoutTrailingSlashes(*root));
}

} // namespace SetFields
