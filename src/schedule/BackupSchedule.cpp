#include "schedule/BackupSchedule.h"

#include "platform/UserDefaults.h"
#include "schedule/LaunchdSetting.h"
#include "sets/BackupSetTreeController.h"
#include "util/StringUtility.h"
#include "util/SystemLog.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QDir>
#include <QProcess>
#include <QTemporaryFile>

namespace BackupSchedule {

QString vantory3runnerPath()
{
    // Schedules outlive a build tree: the installed runner when there is one,
    // else the one beside this program.
    const QString installed = QStringLiteral(VANTORY_INSTALL_BINDIR "/vantory3runner");
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/vantory3runner");
    if (QFileInfo(beside).isExecutable() && QFileInfo(beside).canonicalFilePath() == QFileInfo(installed).canonicalFilePath())
        return beside;
    if (QFileInfo(installed).isExecutable())
        return installed;
    if (!QFileInfo(beside).isExecutable())
        SystemLog::write(QStringLiteral("Vantory3 schedules name %1, which does not exist: install Vantory3 "
                                        "(./vantory install) for scheduled backups to run")
                             .arg(beside));
    return beside;
}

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

QList<ScheduledSet> scheduledSetsOf(const QList<BackupSetPtr>& tree)
{
    QList<ScheduledSet> sets;
    for (const BackupSetPtr& node : BackupSetTreeController::arrayOfBackupSetsInArray(tree))
        sets.append({node->backupSetID(), node->name(), node->doPeriodicBackup(), node->dayOfWeek(), node->hour(),
                     node->minute(), node->shutdown()});
    return sets;
}

void setBackupScheduleWithLaunchd(const BackupSet& set)
{
    setBackupScheduleWithLaunchd(ScheduledSet{set.backupSetID(), set.name(), set.doPeriodicBackup(), set.dayOfWeek(),
                                              set.hour(), set.minute(), set.shutdown()});
}

void setBackupScheduleWithLaunchd(const ScheduledSet& set)
{
    LaunchdSetting setting(QString::fromLatin1(kAgentDomain),
                           QStringLiteral("%1_RegularSchedule").arg(set.backupSetID));
    setting.setDisabled(!set.doPeriodicBackup);
    setting.setProperty("label", QStringLiteral("%1_ID%2").arg(set.name, QString::number(set.backupSetID)));
    setting.setProperty("serviceDescription",
                        QCoreApplication::translate("Vantory3", "Scheduled back up for \"%1\"").arg(set.name));
    if (set.doPeriodicBackup) {
        setting.clearSchedule();
        setting.setWeekday(set.dayOfWeek == 99 ? -1 : set.dayOfWeek);
        setting.setHour(set.hour);
        setting.setMinute(set.minute);
        setting.setProperty("startInterval", qint64(-1));
        setting.setProperty("runAtLoad", false);
        QStringList arguments{vantory3runnerPath()};
        const QString flag = finishFlag(set.shutdown);
        if (!flag.isEmpty())
            arguments.append(flag);
        arguments << QStringLiteral("-id") << QString::number(set.backupSetID);
        setting.setProperty("programArguments", arguments);
    }
    setting.save();
}

void updateCrontab(const QList<BackupSetPtr>& tree)
{
    updateCrontab(scheduledSetsOf(tree));
}

void updateCrontab(const QList<ScheduledSet>& sets)
{
    CrontabHandler crontab;
    crontab.removeAllEntry();
    LaunchdFiles::clearLaunchdFiles(QString::fromLatin1(kAgentDomain));
    for (const ScheduledSet& set : sets)
        setBackupScheduleWithLaunchd(set);
    crontab.saveEditedCrontab();
}

bool runBackupWithTimer()
{
    return false;
}

QString CrontabHandler::crontabProgram()
{
    const QString configured = UserDefaults::standardUserDefaults().stringForKey(QStringLiteral("CrontabProgram"));
    return configured.isEmpty() ? QStringLiteral("/usr/bin/crontab") : configured;
}

CrontabHandler::CrontabHandler()
{
    m_writingTempFile = true;
    QProcess crontab;
    crontab.setWorkingDirectory(QDir::tempPath());
    crontab.start(crontabProgram(), {QStringLiteral("-l")});
    if (crontab.waitForStarted() && crontab.waitForFinished(60000)) {
        const QString output = QString::fromUtf8(crontab.readAllStandardOutput());
        // A few characters are a message ("no crontab"), not a table.
        m_tabContents = output.size() <= 9 ? QString() : output;
    }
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
    if (m_tabContents == m_readContents)
        return true;
    // A private file (mkstemp), handed to crontab as one argument.
    QTemporaryFile table(QDir::tempPath() + QStringLiteral("/vantory3-crontab-XXXXXX"));
    if (!table.open()) {
        SystemLog::write(QStringLiteral("Vantory3 could not write a temporary crontab: %1").arg(table.errorString()));
        return false;
    }
    table.write(m_tabContents.toUtf8());
    table.flush();
    QProcess crontab;
    crontab.start(crontabProgram(), {table.fileName()});
    const bool done = crontab.waitForStarted() && crontab.waitForFinished(60000);
    m_waitingSaveRequest = false;
    return done && crontab.exitCode() == 0;
}

} // namespace BackupSchedule
