// SPDX-License-Identifier: GPL-3.0-or-later
#include "schedule/BackupSchedule.h"

#include "platform/UserDefaults.h"
#include "schedule/LaunchdSetting.h"
#include "sets/BackupSetTreeController.h"
#include "util/StringUtility.h"
#include "util/SystemLog.h"

#include <QCoreApplication>
#include <QLocale>
#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTime>

#include <algorithm>

namespace BackupSchedule {

// Carries a set's schedule between its forms: the words a user types, the stored fields, the texts
// shown, and the calendar lines of the timer that starts vantory3runner. Agents are filled by
// configure and then saved, either for all the sets given by updateCrontab, which clears the old
// ones first, or just where files differ by updateChangedAgents. The name from agentNameFor links
// writing an agent, asking for its state and finding leftovers. calendarFor and minutesOfTheDay
// apply the same everyHours rule separately, so they have to be changed together.
QString vantory3runnerPath()
{
    // Schedules outlive a build tree: the installed runner when there is one,
    // else the one beside this program.
    const QString installed = QStringLiteral(VANTORY_INSTALL_BINDIR "/vantory3runner");
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/vantory3runner");
    // Both may be one file, for example through a symbolic link, and then the path beside this
    // program is used. The test for an executable comes first because canonicalFilePath is empty
    // for a missing file, and two missing files would otherwise compare equal.
    if (QFileInfo(beside).isExecutable() && QFileInfo(beside).canonicalFilePath() == QFileInfo(installed).canonicalFilePath())
        return beside;
    if (QFileInfo(installed).isExecutable())
        return installed;
    // The path is still returned when nothing is there, so the schedule gets written and the log
    // tells why its runs will not start.
    if (!QFileInfo(beside).isExecutable())
        SystemLog::write(QStringLiteral("Vantory3 schedules name %1, which does not exist: install Vantory3 "
                                        "(./vantory install) for scheduled backups to run")
                             .arg(beside));
    return beside;
}

// Both parts are required: the program a timer starts, and the D-Bus service file with which the
// session bus can start the application. The service file is searched for in the user's data
// folder and the system ones.
bool runnerInstalled()
{
    const bool runner = QFileInfo(QStringLiteral(VANTORY_INSTALL_BINDIR "/vantory3runner")).isExecutable();
    const bool service = !QStandardPaths::locate(QStandardPaths::GenericDataLocation,
                                                 QStringLiteral("dbus-1/services/org.vantory.Vantory3.service"))
                              .isEmpty();
    return runner && service;
}

bool runsFromBuildTree()
{
    // CMake writes this cache file at the top of a build tree, so finding it one folder above the
    // program marks a program that was not installed.
    return QFileInfo::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/../CMakeCache.txt"));
}

// Builds the sentence in layers, each wrapping the one before. With everyHours 4, 02:30, day 1 and
// 18:00 in moreTimes it goes from "Every 4 hours from 02:30" through "…, Mondays only" to "…, and
// at 18:00". A set without a periodic backup gives an empty text, even if it runs at login.
QString scheduleSentence(const ScheduledSet& set)
{
    if (!set.doPeriodicBackup)
        return {};
    const auto tr = [](const char* text) { return QCoreApplication::translate("Vantory3", text); };
    // QT_TRANSLATE_NOOP just marks the names for the translation tools; the lookup happens in tr
    // at the time of use, so the table may be static.
    static const char* const days[] = {QT_TRANSLATE_NOOP("Vantory3", "Sundays"), QT_TRANSLATE_NOOP("Vantory3", "Mondays"),
                                       QT_TRANSLATE_NOOP("Vantory3", "Tuesdays"), QT_TRANSLATE_NOOP("Vantory3", "Wednesdays"),
                                       QT_TRANSLATE_NOOP("Vantory3", "Thursdays"), QT_TRANSLATE_NOOP("Vantory3", "Fridays"),
                                       QT_TRANSLATE_NOOP("Vantory3", "Saturdays")};
    const bool everyDay = set.dayOfWeek < 0 || set.dayOfWeek > 6;
    const QString day = everyDay ? QString() : tr(days[set.dayOfWeek]);
    const QString time = QTime(set.hour, set.minute).toString(QStringLiteral("HH:mm"));
    QString sentence;
    if (set.everyHours > 0) {
        sentence = set.everyHours == 1 ? tr("Every hour from %1").arg(time)
                                       : tr("Every %1 hours from %2").arg(QString::number(set.everyHours), time);
        if (!everyDay)
            sentence = tr("%1, %2 only").arg(sentence, day);
    } else {
        sentence = everyDay ? tr("Every day at %1").arg(time) : tr("%1 at %2").arg(day, time);
    }
    if (!set.moreTimes.isEmpty())
        sentence = tr("%1, and at %2").arg(sentence, set.moreTimes.join(QStringLiteral(", ")));
    return sentence;
}

// Asks systemctl about all timers in one call and pairs the answers with the sets by position.
// Sets without an agent are not asked about. When systemctl fails, takes longer than 60000 ms or
// gives an unexpected number of lines, the result is empty, so a missing identifier means "not
// known" and not "inactive".
QHash<qint64, bool> activeTimers(const QList<ScheduledSet>& sets)
{
    QList<qint64> ids;
    QStringList units{QStringLiteral("--user"), QStringLiteral("is-active")};
    for (const ScheduledSet& set : sets) {
        if (!hasAgent(set))
            continue;
        // ids and units have to grow together, since the answer lines carry no unit name.
        ids.append(set.backupSetID);
        units.append(QStringLiteral("%1.%2.timer").arg(QLatin1String(kAgentDomain), agentNameFor(set.backupSetID)));
    }
    QHash<qint64, bool> active;
    if (ids.isEmpty())
        return active;
    QProcess systemctl;
    systemctl.start(LaunchdFiles::systemctlProgram(), units);
    // The exit code is left out of the test on purpose of the result: systemctl is-active ends
    // with a non-zero code for inactive units too, and its lines are still wanted then.
    if (!systemctl.waitForStarted() || !systemctl.waitForFinished(60000))
        return active;
    // One line per unit, in order ("active", "inactive", "failed", …).
    const QStringList lines = QString::fromUtf8(systemctl.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // With a line too many or too few, the pairing by position would give sets the state of
    // others.
    if (lines.size() != ids.size())
        return active;
    for (qsizetype i = 0; i < ids.size(); ++i)
        active.insert(ids.at(i), lines.at(i).trimmed() == u"active");
    return active;
}

// The flags returned have to be ones that ScheduledRunner::scriptForArguments knows. Any other
// number gives an empty text, and configure then adds no flag.
QString finishFlag(int shutdown)
{
    switch (shutdown) {
    case 1:
        return QStringLiteral("-quit");
    case 2:
        return QStringLiteral("-sleep");
    case 3:
        return QStringLiteral("-shutdown");
    default:
        return {};
    }
}

ScheduledSet scheduledSetOf(const BackupSet& set)
{
    // The values are given by position, and several neighbours are plain numbers, so a swapped
    // pair could compile unnoticed.
    return {set.backupSetID(), set.name(), set.doPeriodicBackup(), set.dayOfWeek(), set.hour(), set.minute(),
            set.shutdown(), set.everyHours(), set.moreTimes(), set.runAtLogin(), set.onlyOnMainsPower()};
}

QList<ScheduledSet> scheduledSetsOf(const QList<BackupSetPtr>& tree)
{
    QList<ScheduledSet> sets;
    for (const BackupSetPtr& node : BackupSetTreeController::arrayOfBackupSetsInArray(tree))
        sets.append(scheduledSetOf(*node));
    return sets;
}

// An agent serves the clock, the login or both, so a set that just runs at login has one with no
// calendar lines.
bool hasAgent(const ScheduledSet& set)
{
    return set.doPeriodicBackup || set.runAtLogin;
}

const QStringList& scheduleKeys()
{
    // These are the fields scheduledSetOf copies besides the identifier and the name; a field
    // added there belongs here as well.
    static const QStringList keys{"doPeriodicBackup", "dayOfWeek", "hour", "minute", "shutdown",
                                  "everyHours", "moreTimes", "runAtLogin", "onlyOnMainsPower"};
    return keys;
}

// For set 12 this gives "12_RegularSchedule". updateChangedAgents finds leftover agents by that
// ending, so agents written under another one would no longer be cleaned up.
QString agentNameFor(qint64 backupSetID)
{
    return QStringLiteral("%1_RegularSchedule").arg(backupSetID);
}

// Gives the timer's calendar expressions in systemd's form. Day 1 at 9:05 with no repeat becomes
// "Mon *-*-* 09:05:00"; a day outside 0 to 7 leaves the weekday out, which means every day. Hour
// and minute are clamped, so stored values out of range still make a valid line.
QStringList calendarFor(const ScheduledSet& set)
{
    if (!set.doPeriodicBackup)
        return {};
    // Sunday stands at both ends, so that 0 and 7 both name it.
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    const QString day = set.dayOfWeek >= 0 && set.dayOfWeek <= 7 ? QLatin1String(days[set.dayOfWeek]) + QLatin1Char(' ') : QString();
    const auto two = [](int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
    const int hour = std::clamp(set.hour, 0, 23);
    const int minute = std::clamp(set.minute, 0, 59);
    QStringList calendar;
    // The remainder finds the earliest start of the day on the same rhythm: hour 14 with a repeat
    // of 4 starts at 14 % 4 = 2. A repeat outside 1 to 12 counts as none, and the set runs once at
    // its own time.
    if (set.everyHours >= 1 && set.everyHours <= 12) {
        // From the set's hour, every N hours of each day: 02/4 is 2, 6, 10, 14, 18 and 22 o'clock.
        const QString hours = set.everyHours == 1 ? QStringLiteral("*")
                                                  : QStringLiteral("%1/%2").arg(two(hour % set.everyHours)).arg(set.everyHours);
        calendar.append(QStringLiteral("%1*-*-* %2:%3:00").arg(day, hours, two(minute)));
    } else {
        calendar.append(QStringLiteral("%1*-*-* %2:%3:00").arg(day, two(hour), two(minute)));
    }
    // More times of the day, each on its own line, in the order of the day.
    QStringList more;
    static const QRegularExpression clock(QStringLiteral("^([01]\\d|2[0-3]):([0-5]\\d)$"));
    // A time that is not HH:MM with two digits for the hour is passed over, and a line that is
    // already there is not added again.
    for (const QString& time : set.moreTimes) {
        const QRegularExpressionMatch match = clock.match(time);
        if (!match.hasMatch())
            continue;
        const int h = match.captured(1).toInt();
        const int m = match.captured(2).toInt();
        const QString line = QStringLiteral("%1*-*-* %2:%3:00").arg(day, two(h), two(m));
        if (!calendar.contains(line) && !more.contains(line))
            more.append(line);
    }
    // Sorting the text sorts by time, because the lines share the same day prefix and their
    // numbers are padded to two digits.
    std::sort(more.begin(), more.end());
    return calendar + more;
}

namespace {

const QRegularExpression& clockPattern()
{
    static const QRegularExpression clock(QStringLiteral("^([01]?\\d|2[0-3]):([0-5]\\d)$"));
    return clock;
}

} // namespace

// Gives the starts of one day as minutes after midnight, sorted and without duplicates. With hour
// 14, minute 30 and a repeat of 6 the first hour is 14 % 6 = 2, so the list is 150, 510, 870 and
// 1230. The day of the week plays no part here; nextRun tests it.
QList<int> minutesOfTheDay(const ScheduledSet& set)
{
    QList<int> minutes;
    const int hour = std::clamp(set.hour, 0, 23);
    const int minute = std::clamp(set.minute, 0, 59);
    if (set.everyHours >= 1 && set.everyHours <= 12) {
        for (int h = hour % set.everyHours; h < 24; h += set.everyHours)
            minutes.append(h * 60 + minute);
    } else {
        minutes.append(hour * 60 + minute);
    }
    for (const QString& time : set.moreTimes) {
        const QRegularExpressionMatch match = clockPattern().match(time);
        if (match.hasMatch())
            minutes.append(match.captured(1).toInt() * 60 + match.captured(2).toInt());
    }
    std::sort(minutes.begin(), minutes.end());
    // unique just drops equal neighbours, so the sort has to come before it.
    minutes.erase(std::unique(minutes.begin(), minutes.end()), minutes.end());
    return minutes;
}

// Walks through the days from today and returns the first start later than now, relying on the
// sorted minutes. The result is invalid without a periodic backup; a run at login has no time that
// could be foretold.
QDateTime nextRun(const ScheduledSet& set, const QDateTime& now)
{
    if (!set.doPeriodicBackup)
        return {};
    const QDateTime local = now.toLocalTime();
    const QList<int> minutes = minutesOfTheDay(set);
    // Eight days are tried and not seven: for a set that runs on Sundays at 14:00, at 15:00 on a
    // Sunday the next start lies at offset 7.
    for (int offset = 0; offset <= 7; ++offset) {
        const QDate day = local.date().addDays(offset);
        // Qt counts Monday 1 … Sunday 7; the set Sunday 0 (or 7) … Saturday 6.
        if (set.dayOfWeek >= 0 && set.dayOfWeek <= 7 && day.dayOfWeek() % 7 != set.dayOfWeek % 7)
            continue;
        for (const int minute : minutes) {
            const QDateTime start(day, QTime(minute / 60, minute % 60));
            // A start at this very moment counts as past, so the next one is returned.
            if (start > local)
                return start;
        }
    }
    return {};
}

QString nextRunText(const QDateTime& next, const QDateTime& now)
{
    if (!next.isValid())
        return {};
    const QDateTime local = next.toLocalTime();
    // Counts changes of date and not spans of 24 hours: from 23:00 to 01:00 is one day, shown as
    // "tomorrow".
    const qint64 days = now.toLocalTime().date().daysTo(local.date());
    const QString time = local.time().toString(QStringLiteral("HH:mm"));
    if (days == 0)
        return QCoreApplication::translate("Vantory3", "today %1").arg(time);
    if (days == 1)
        return QCoreApplication::translate("Vantory3", "tomorrow %1").arg(time);
    // The weekday's name is used for two to six days ahead. At seven it would be the name of
    // today, so the date is written from there on.
    if (days > 1 && days < 7)
        return QStringLiteral("%1 %2").arg(QLocale().dayName(local.date().dayOfWeek(), QLocale::ShortFormat), time);
    return QStringLiteral("%1 %2").arg(QLocale().toString(local.date(), QLocale::ShortFormat), time);
}

// Turns the words of a schedule into the set fields to change, leaving out fields the words do not
// touch. On failure the map is empty and the reason goes into why, which must not be null; on
// success why stays as it was. Words are compared trimmed and in lower case, while some messages
// quote them as given.
QVariantMap fieldsForScheduleWords(const QStringList& given, QString* why)
{
    static const QStringList days{"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};
    QStringList words;
    for (const QString& word : given)
        words.append(word.trimmed().toLower());
    const auto fail = [why](const QString& reason) {
        *why = reason;
        return QVariantMap();
    };
    // Takes the beginning of a day's name from three letters on, which is enough to tell the seven
    // apart: "tue" and "tuesday" both give 2. Anything else gives -1.
    const auto dayNumber = [&](const QString& word) -> int {
        const auto match = std::find_if(days.begin(), days.end(), [&](const QString& name) {
            return word.size() >= 3 && name.startsWith(word);
        });
        return match == days.end() ? -1 : int(match - days.begin());
    };
    QVariantMap fields;
    // Stores hour and minute as a side effect, and just when the text is a time, so a test that
    // calls it also fills the fields.
    const auto at = [&](const QString& text) {
        const QRegularExpressionMatch match = clockPattern().match(text);
        if (!match.hasMatch())
            return false;
        fields.insert(QStringLiteral("hour"), match.captured(1).toInt());
        fields.insert(QStringLiteral("minute"), match.captured(2).toInt());
        return true;
    };
    // What follows the times: "on DAY" (every day without it).
    const auto onDay = [&](QStringList rest) {
        // 99 lies outside 0 to 7, which calendarFor and nextRun read as every day.
        fields.insert(QStringLiteral("dayOfWeek"), 99);
        if (rest.isEmpty())
            return true;
        if (rest.size() != 2 || rest.first() != u"on" || dayNumber(rest.last()) < 0)
            return false;
        fields.insert(QStringLiteral("dayOfWeek"), dayNumber(rest.last()));
        return true;
    };
    const QString usage = QStringLiteral("the schedule must be %1").arg(QLatin1String(kScheduleWordsUsage));
    if (words.isEmpty())
        return fail(usage);
    const QString first = words.first();
    // These words change one switch each and return before the clock fields are set, so an
    // existing schedule by the clock stays. The word alone means "on".
    if ((first == u"login" || first == u"mains-only") && words.size() <= 2) {
        if (words.size() == 2 && words.at(1) != u"off" && words.at(1) != u"on")
            return fail(usage);
        return {{first == u"login" ? QStringLiteral("runAtLogin") : QStringLiteral("onlyOnMainsPower"),
                 words.size() == 1 || words.at(1) == u"on"}};
    }
    if (first == u"disk" && words.size() <= 2) {
        if (words.size() == 2 && words.at(1) != u"off" && words.at(1) != u"on")
            return fail(usage);
        return {{QStringLiteral("runWhenDiskConnected"), words.size() == 1 || words.at(1) == u"on"}};
    }
    if (first == u"change" && words.size() <= 2) {
        if (words.size() == 2 && words.at(1) == u"off")
            return {{QStringLiteral("runOnChange"), false}};
        // "change 30s" and "change 30" both store 30 as the delay; "change" alone switches the
        // runs on and leaves the stored delay alone.
        QVariantMap change{{QStringLiteral("runOnChange"), true}};
        if (words.size() == 2) {
            static const QRegularExpression seconds(QStringLiteral("^(\\d+)s?$"));
            const QRegularExpressionMatch match = seconds.match(words.at(1));
            if (!match.hasMatch())
                return fail(QStringLiteral("\"%1\": the changes settle for a number of seconds (change 30s)").arg(given.at(1)));
            change.insert(QStringLiteral("changeDelaySeconds"), match.captured(1).toLongLong());
        }
        return change;
    }
    // Clears both conditions hasAgent tests, so the set no longer needs an agent.
    if (first == u"off" && words.size() == 1)
        return {{QStringLiteral("doPeriodicBackup"), false}, {QStringLiteral("runAtLogin"), false}};
    // A schedule by the clock replaces the one before.
    fields.insert(QStringLiteral("doPeriodicBackup"), true);
    // The repeat and the further times are reset here, since otherwise those of the former
    // schedule would go on beside the new one.
    fields.insert(QStringLiteral("everyHours"), 0);
    fields.insert(QStringLiteral("moreTimes"), QStringList());
    // When the time does not match, the test fails and control falls through to the usage message
    // at the end.
    if (first == u"daily" && words.size() == 2 && at(words.at(1))) {
        fields.insert(QStringLiteral("dayOfWeek"), 99);
        return fields;
    }
    if (first == u"weekly" && words.size() == 3 && at(words.at(2))) {
        if (dayNumber(words.at(1)) < 0)
            return fail(QStringLiteral("\"%1\" is not a day of the week").arg(given.at(1)));
        fields.insert(QStringLiteral("dayOfWeek"), dayNumber(words.at(1)));
        return fields;
    }
    if (first == u"every" && words.size() >= 2) {
        static const QRegularExpression hours(QStringLiteral("^(\\d+)h$"));
        const QRegularExpressionMatch match = hours.match(words.at(1));
        // A number too large for int converts to 0 and is refused by the range test below, like a
        // missing one.
        const int every = match.hasMatch() ? match.captured(1).toInt() : 0;
        if (every < 1 || every > 12)
            return fail(QStringLiteral("\"%1\": a schedule repeats every 1h to 12h").arg(given.at(1)));
        fields.insert(QStringLiteral("everyHours"), every);
        QStringList rest = words.mid(2);
        // Midnight is the start unless "from" follows: "every 4h from 02:30 on mon" gives
        // everyHours 4, hour 2, minute 30 and dayOfWeek 1.
        fields.insert(QStringLiteral("hour"), 0);
        fields.insert(QStringLiteral("minute"), 0);
        if (rest.size() >= 2 && rest.first() == u"from") {
            if (!at(rest.at(1)))
                return fail(QStringLiteral("\"%1\" is not a time of the day (HH:MM)").arg(rest.at(1)));
            rest = rest.mid(2);
        }
        // onDay has to run before fields is copied into the result, as it adds the day; the
        // condition is evaluated first, which ensures that.
        return onDay(rest) ? fields : fail(usage);
    }
    if (first == u"at" && words.size() >= 2) {
        const QStringList times = words.at(1).split(QLatin1Char(','), Qt::SkipEmptyParts);
        QStringList more;
        for (const QString& time : times) {
            const QRegularExpressionMatch match = clockPattern().match(time);
            if (!match.hasMatch())
                return fail(QStringLiteral("\"%1\" is not a time of the day (HH:MM)").arg(time));
            // The hour is padded to two digits because calendarFor skips a further time such as
            // "8:00".
            more.append(QStringLiteral("%1:%2").arg(match.captured(1).toInt(), 2, 10, QLatin1Char('0')).arg(match.captured(2)));
        }
        // The first time becomes the set's own hour and minute, the rest go into moreTimes: "at
        // 8:00,12:30 on fri" gives hour 8, minute 0, moreTimes "12:30" and dayOfWeek 5.
        if (more.isEmpty() || !at(more.takeFirst()))
            return fail(usage);
        fields.insert(QStringLiteral("moreTimes"), more);
        return onDay(words.mid(2)) ? fields : fail(usage);
    }
    return fail(usage);
}

namespace {

// The agent a set needs, filled but not written.
void configure(LaunchdSetting& setting, const ScheduledSet& set)
{
    // The disabled state and the texts are set for a set without an agent too; the rest is needed
    // just for one that will be started.
    setting.setDisabled(!hasAgent(set));
    setting.setProperty("label", QStringLiteral("%1_ID%2").arg(set.name, QString::number(set.backupSetID)));
    setting.setProperty("serviceDescription",
                        QCoreApplication::translate("Vantory3", "Scheduled back up for \"%1\"").arg(set.name));
    if (!hasAgent(set))
        return;
    setting.clear();
    setting.setProperty("calendarTexts", calendarFor(set));
    setting.setProperty("startupDelay", qint64(set.runAtLogin ? kLoginDelaySeconds : -1));
    setting.setProperty("onlyOnACPower", set.onlyOnMainsPower);
    // The command has the form ScheduledRunner reads: set 12 with shutdown 2 gives the runner's
    // path, "-sleep", "-id", "12". Using the identifier keeps the agent's command valid when the
    // set is renamed.
    QStringList arguments{vantory3runnerPath()};
    const QString flag = finishFlag(set.shutdown);
    if (!flag.isEmpty())
        arguments.append(flag);
    arguments << QStringLiteral("-id") << QString::number(set.backupSetID);
    setting.setProperty("programArguments", arguments);
}

QString failureFor(const ScheduledSet& set, const QString& why)
{
    // An empty reason means success and stays empty, so callers can test the returned text alone.
    return why.isEmpty() ? QString()
                         : QCoreApplication::translate("Vantory3", "The schedule of \"%1\" is not active: %2").arg(set.name, why);
}

QString fileText(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file reads as empty, which differs from a unit text with content, so
    // updateChangedAgents writes that agent anew.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

QString setBackupScheduleWithLaunchd(const BackupSet& set)
{
    return setBackupScheduleWithLaunchd(scheduledSetOf(set));
}

// Saves the agent of one set, also when it needs none: configure then marks it disabled before
// save. Returns an empty text on success, else a message that names the set.
QString setBackupScheduleWithLaunchd(const ScheduledSet& set)
{
    LaunchdSetting setting(QString::fromLatin1(kAgentDomain), agentNameFor(set.backupSetID));
    configure(setting, set);
    setting.save();
    return failureFor(set, setting.saveError());
}

QString updateCrontab(const QList<BackupSetPtr>& tree)
{
    return updateCrontab(scheduledSetsOf(tree));
}

// Rebuilds all agents from nothing, so sets missing from the list lose theirs. A failure does not
// stop the loop; the messages are returned one per line, and an empty text means that all were
// saved.
QString updateCrontab(const QList<ScheduledSet>& sets)
{
    CrontabHandler crontab;
    crontab.removeAllEntry();
    LaunchdFiles::clearLaunchdFiles(QString::fromLatin1(kAgentDomain));
    QStringList failures;
    for (const ScheduledSet& set : sets) {
        if (const QString failure = setBackupScheduleWithLaunchd(set); !failure.isEmpty())
            failures.append(failure);
    }
    crontab.saveEditedCrontab();
    return failures.join(QLatin1Char('\n'));
}

// Saves just the agents whose files differ from what the set needs now, and removes leftovers. The
// result holds messages for the sets that failed and has no entry for the others. Sets in retry
// are saved even with equal files, since equal files do not show that the timer is active.
QHash<qint64, QString> updateChangedAgents(const QList<ScheduledSet>& sets, const QSet<qint64>& retry)
{
    QHash<qint64, QString> failures;
    QSet<QString> kept;
    const QString domain = QString::fromLatin1(kAgentDomain);
    for (const ScheduledSet& set : sets) {
        if (!hasAgent(set))
            continue;
        LaunchdSetting setting(domain, agentNameFor(set.backupSetID));
        configure(setting, set);
        // Noted before the comparison, so that agents left unchanged and agents that fail to save
        // both escape the cleanup below.
        kept.insert(QFileInfo(setting.filePath()).fileName());
        if (!retry.contains(set.backupSetID) && fileText(setting.filePath()) == setting.serviceText()
            && fileText(setting.timerFilePath()) == setting.timerText())
            continue;
        setting.save();
        if (!setting.saveError().isEmpty())
            failures.insert(set.backupSetID, failureFor(set, setting.saveError()));
    }
    // Agents of sets that are gone or no longer scheduled.
    const QDir folder(LaunchdSetting::agentsFolder());
    // The pattern is limited to this domain and the ending from agentNameFor, so other units in
    // the folder are left alone.
    for (const QString& entry : folder.entryList({domain + QStringLiteral(".*_RegularSchedule.service")}, QDir::Files)) {
        if (!kept.contains(entry))
            LaunchdFiles::clearLaunchdFilesWithName(entry);
    }
    return failures;
}

bool runBackupWithTimer()
{
    return false;
}

QString CrontabHandler::crontabProgram()
{
    // A CrontabProgram value in the defaults replaces the system's program for both reading and
    // writing.
    const QString configured = UserDefaults::standardUserDefaults().stringForKey(QStringLiteral("CrontabProgram"));
    return configured.isEmpty() ? QStringLiteral("/usr/bin/crontab") : configured;
}

CrontabHandler::CrontabHandler()
{
    // Held while the table is being read, so that saveEditedCrontab would refuse to write a table
    // known just in part.
    m_writingTempFile = true;
    QProcess crontab;
    crontab.setWorkingDirectory(QDir::tempPath());
    crontab.start(crontabProgram(), {QStringLiteral("-l")});
    if (crontab.waitForStarted() && crontab.waitForFinished(60000)) {
        const QString output = QString::fromUtf8(crontab.readAllStandardOutput());
        // A few characters are a message ("no crontab"), not a table.
        m_tabContents = output.size() <= 9 ? QString() : output;
    }
    // The state as read, against which saveEditedCrontab looks for edits. When crontab could not
    // be started both texts are empty, so removing entries changes nothing and the user's table is
    // not overwritten.
    m_readContents = m_tabContents;
    m_writingTempFile = false;
}

void CrontabHandler::removeAllEntry(const QString& bundleName)
{
    QStringList matching;
    for (const QString& raw : m_tabContents.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        // All three parts have to be on the line, so the user's own entries that merely mention
        // the bundle name stay.
        if (line.contains(QLatin1String("/usr/bin/open")) && line.contains(bundleName)
            && line.contains(QLatin1String("-a")))
            matching.append(raw + QLatin1Char('\n'));
    }
    for (const QString& line : matching)
        m_tabContents = StringUtility::removeString(m_tabContents, line);
}

bool CrontabHandler::saveEditedCrontab()
{
    if (m_writingTempFile) {
        m_waitingSaveRequest = true;
        return false;
    }
    // Without edits crontab is not started at all, and that counts as success.
    if (m_tabContents == m_readContents)
        return true;
    // A private file (mkstemp), handed to crontab as one argument.
    QTemporaryFile table(QDir::tempPath() + QStringLiteral("/vantory3-crontab-XXXXXX"));
    if (!table.open()) {
        SystemLog::write(QStringLiteral("Vantory3 could not write a temporary crontab: %1").arg(table.errorString()));
        return false;
    }
    table.write(m_tabContents.toUtf8());
    // crontab opens the file by its name in another process, so the buffered text has to be
    // written out first.
    table.flush();
    QProcess crontab;
    crontab.start(crontabProgram(), {table.fileName()});
    // The temporary file is deleted when table goes out of scope, so crontab has to be finished
    // before this method returns.
    const bool done = crontab.waitForStarted() && crontab.waitForFinished(60000);
    m_waitingSaveRequest = false;
    return done && crontab.exitCode() == 0;
}

} // namespace BackupSchedule
