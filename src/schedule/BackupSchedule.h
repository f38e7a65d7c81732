// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "sets/BackupSet.h"

#include <QDateTime>
#include <QHash>
#include <QVariantMap>
#include <QSet>
#include <QString>
#include <QStringList>

// Each scheduled set has an agent that starts the scheduled runner at the
// set's times ("vantory3runner [-quit|-sleep|-shutdown] -id <id>"). A
// schedule changed from anywhere is written at once (ScheduleWriter); when
// the application quits, every agent is written anew and crontab lines that
// opened the application are removed.
namespace BackupSchedule {

inline constexpr const char* kAgentDomain = "org.vantory.Vantory";

// The runner beside the application's own program.
QString vantory3runnerPath();
// "-quit", "-sleep", "-shutdown" for a set's finish action 1, 2, 3.
QString finishFlag(int shutdown);

// What an agent needs of a set, read on the main thread so that the agents
// can be written on another (systemctl and crontab may take their time).
struct ScheduledSet {
    qint64 backupSetID = 0;
    QString name;
    bool doPeriodicBackup = false;
    int dayOfWeek = 0;
    int hour = 0;
    int minute = 0;
    int shutdown = 0;
    int everyHours = 0;
    QStringList moreTimes;
    bool runAtLogin = false;
    bool onlyOnMainsPower = false;
};
ScheduledSet scheduledSetOf(const BackupSet& set);

// How long after a login a set that runs at login starts (seconds).
inline constexpr int kLoginDelaySeconds = 180;

// The set has an agent: a schedule, or a run at login.
bool hasAgent(const ScheduledSet& set);
// The OnCalendar= texts of a set's timer, a pure function of its fields:
// one per time of the day ("Sat *-*-* 09:00:00"; every day without the day
// name), or with every N hours one that repeats from hour:minute
// ("*-*-* 02/4:30:00"); none when the schedule is off.
QStringList calendarFor(const ScheduledSet& set);
// The next start the set's timer makes after `now` (local time); invalid
// when none comes from the calendar (schedule off, or only at login).
QDateTime nextRun(const ScheduledSet& set, const QDateTime& now);
// The minutes of the day at which the set starts, in order, each once.
QList<int> minutesOfTheDay(const ScheduledSet& set);
// "today 14:00", "tomorrow 09:30", "Sat 02:30" (within a week), else a date.
QString nextRunText(const QDateTime& next, const QDateTime& now);
// The fields a schedule written in words gives (vantory3ctl schedule, the
// schedule sentence of scripts): "daily 09:00", "weekly sat 09:00",
// "every 4h [from 02:30] [on mon]", "at 09:00,13:00,18:00 [on fri]",
// "login" or "login off", "mains-only" or "mains-only off", "off". Empty
// with the reason in `why` when the words are not one of these.
QVariantMap fieldsForScheduleWords(const QStringList& words, QString* why);
inline constexpr const char* kScheduleWordsUsage =
    "daily HH:MM | weekly DAY HH:MM | every Nh [from HH:MM] [on DAY] | at HH:MM[,HH:MM...] [on DAY] "
    "| login [off] | mains-only [off] | disk [off] | change [SECONDS|off] | off";
// Scheduled runs need the installed runner and the application's bus
// service file (./vantory install puts both in place).
bool runnerInstalled();
inline constexpr const char* kInstallCommand = "./vantory install";
// Whether this program runs from a build tree (its folder's parent holds
// the build's CMakeCache.txt), where ./vantory install is what installs it.
bool runsFromBuildTree();
// The schedule in one sentence: "Every day at 09:00", "Saturdays at 09:00",
// "Every 12 hours from 02:30, Saturdays only", with "and at 13:00, 18:00"
// for more times; empty when the set has no schedule.
QString scheduleSentence(const ScheduledSet& set);
// Which sets' timers systemd has active (one `systemctl --user is-active`
// for all of them); sets it gave no clear answer for are left out. Waits
// for systemctl: never on the main thread.
QHash<qint64, bool> activeTimers(const QList<ScheduledSet>& sets);
// The archive keys the schedule is made of (a change to any of them
// rewrites the set's agent).
const QStringList& scheduleKeys();
// The agent's unit name ("<domain>.<id>_RegularSchedule").
QString agentNameFor(qint64 backupSetID);
// Every set of the tree (folders' sets too), in tree order; main thread.
QList<ScheduledSet> scheduledSetsOf(const QList<BackupSetPtr>& tree);

// Each answers why the agent could not be written or its timer enabled
// (empty when all went well).
QString setBackupScheduleWithLaunchd(const BackupSet& set);
QString setBackupScheduleWithLaunchd(const ScheduledSet& set);
QString updateCrontab(const QList<BackupSetPtr>& tree);
// The same from the facts alone; any thread, one call at a time.
QString updateCrontab(const QList<ScheduledSet>& sets);
// Brings the agents up to date touching only what changed: agents whose
// units differ from what the set needs (or whose set is in `retry`) are
// written and reloaded, agents of sets that no longer have one removed.
// Answers, by set, why an agent failed. Any thread, one call at a time.
QHash<qint64, QString> updateChangedAgents(const QList<ScheduledSet>& sets, const QSet<qint64>& retry = {});
// Scheduled starts come from the agents only.
bool runBackupWithTimer();

// The user's crontab through the program of the setting "CrontabProgram"
// (/usr/bin/crontab unless set), always with argument lists; an edited
// table is installed from a private temporary file.
class CrontabHandler {
public:
    CrontabHandler();
    virtual ~CrontabHandler() = default;

    QString tabContents() const { return m_tabContents; }
    // Removes the lines that open this application with "/usr/bin/open -a".
    void removeAllEntry(const QString& bundleName = QStringLiteral("Vantory3.app"));
    // Installs the edited table; a table that did not change is left alone
    // (so a table that could not be read is never replaced by an empty one).
    bool saveEditedCrontab();

    static QString crontabProgram();

private:
    QString m_tabContents;
    QString m_readContents;
    bool m_writingTempFile = false;
    bool m_waitingSaveRequest = false;
};

} // namespace BackupSchedule
