#pragma once

#include "sets/BackupSet.h"

#include <QString>

// Each scheduled set has an agent that starts the scheduled runner at the
// set's time ("vantory3runner [-quit|-sleep|-shutdown] -id <id>"). When the
// application quits, every agent is written anew and crontab lines that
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
};
// Every set of the tree (folders' sets too), in tree order; main thread.
QList<ScheduledSet> scheduledSetsOf(const QList<BackupSetPtr>& tree);

void setBackupScheduleWithLaunchd(const BackupSet& set);
void setBackupScheduleWithLaunchd(const ScheduledSet& set);
void updateCrontab(const QList<BackupSetPtr>& tree);
// The same from the facts alone; any thread, one call at a time.
void updateCrontab(const QList<ScheduledSet>& sets);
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
