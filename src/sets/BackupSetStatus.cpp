// SPDX-License-Identifier: GPL-3.0-or-later
// The set's readiness, status colour and date text, and starting runs.
#include "sets/BackupSet.h"

#include "platform/MountPaths.h"
#include "platform/MountTable.h"
#include "platform/VolumePaths.h"
#include "platform/UserDefaults.h"
#include "schedule/ScriptJob.h"
#include "schedule/SystemActions.h"
#include "sets/SetMountStatus.h"
#include "util/NumberUtility.h"
#include "util/PathUtility.h"
#include "util/SystemLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <atomic>

namespace {

std::atomic<quint64> evaluations{0};

QString localized(const char* text)
{
    return QCoreApplication::translate("Vantory3", text);
}

QString runningMessage(const QString& name)
{
    return localized("Backup \"%1\" is running.").arg(name);
}

// 7 × 86400 seconds, and below it 3 × 365 × 86400, with leap days left out.
constexpr qint64 kWeekSeconds = 604800;
constexpr qint64 kThreeYearsSeconds = 94608000;
// The status dot: black when all is well, grey before a first backup, orange
// when the last backup is more than a week old, red only when the last run
// needs the user (it failed, or items could not be backed up).
const RGBAColor kBlack{0, 0, 0, 1};
const RGBAColor kGrey{0.6f, 0.6f, 0.6f, 1};
const RGBAColor kOrange{1, 0.55f, 0, 1};
const RGBAColor kRed{1, 0, 0, 1};

// How much a colour asks of the user; a folder shows its most pressing child's.
int urgency(const RGBAColor& color)
{
    // changeStatusColor() halves the alpha of a set that is not ready. Compared as it is, such a
    // red would match nothing here and count as 0, so the alpha is set back to 1 first.
    const RGBAColor opaque{color.red, color.green, color.blue, 1};
    if (opaque == kRed)
        return 3;
    if (opaque == kOrange)
        return 2;
    if (opaque == kGrey)
        return 1;
    return 0;
}

// A path field can hold the placeholder text instead of a path, and both that and an empty string
// count as not chosen.
bool isChosen(const QString& path)
{
    return !path.isEmpty() && path != BackupSet::notSelectedPathText();
}

// Why one of the set's folders cannot be found, in words: not chosen yet,
// on a disk that is not connected, or not there.
QString whyFolderIsMissing(const QString& path, bool source)
{
    if (!isChosen(path))
        return source ? localized("Choose the folder to back up.") : localized("Choose where to back up to.");
    const QString mountPoint = VolumePaths::removableMountPoint(path);
    if (!mountPoint.isEmpty()) {
        const QList<MountTable::Volume> mounted = MountTable::mountedVolumes();
        const bool connected = std::any_of(mounted.begin(), mounted.end(), [&](const MountTable::Volume& volume) {
            return volume.mountPoint == mountPoint;
        });
        // For a mount point "/Volumes/Photos" that is not in the mount table, the message names
        // "Photos". When the disk is mounted, or the path is on no removable disk, the folder
        // itself is what is missing and the last messages apply.
        if (!connected) {
            const QString disk = QFileInfo(mountPoint).fileName();
            return source ? localized("The source disk \"%1\" is not connected.").arg(disk)
                          : localized("The backup disk \"%1\" is not connected.").arg(disk);
        }
    }
    return source ? localized("The source folder \"%1\" does not exist.").arg(path)
                  : localized("The backup folder \"%1\" does not exist.").arg(path);
}

} // namespace

void BackupSet::registerMyNotifications()
{
    setIsFTPBackup(m_backupStyle == 6 || m_backupStyle == 11);
    if (!m_notificationsRegistered) {
        m_notificationsRegistered = true;
        for (auto signal : {&BackupSet::originalPathChanged, &BackupSet::backupPathChanged,
                            &BackupSet::backupStyleChanged, &BackupSet::launchScriptChanged,
                            &BackupSet::runningBackupChanged, &BackupSet::historyFolderChanged,
                            &BackupSet::makeHistoryChanged})
            connect(this, signal, this, &BackupSet::changeStatus);
        // Mounts and unmounts: one handler for all sets evaluates those they concern.
        if (QCoreApplication::instance() && thread() == QCoreApplication::instance()->thread()) {
            SetMountStatus::shared().follow(*this);
            m_followsMounts = true;
        }
    }
    changeStatus();
}

// Brings readiness, colour and date text up to date for this node and the whole tree below it.
// Safe order matters more than speed here: the signals connected in registerMyNotifications() and
// the end of a run both lead to this method.
void BackupSet::changeStatus()
{
    // Children first, each once: a folder's status is made of theirs, so a
    // tree of any depth costs one visit per node.
    const QMutexLocker locker(&m_statusLock);
    for (const BackupSetPtr& child : std::as_const(m_children))
        child->changeStatus();
    // Readiness comes before the colour, which is faded by m_readyToBackup; the other way round
    // the dot would show the previous state.
    evaluateReadiness();
    changeStatusColor();
    changeDateString();
}

void BackupSet::changeOwnStatus()
{
    const QMutexLocker locker(&m_statusLock);
    evaluateReadiness();
    changeStatusColor();
    changeDateString();
}

QStringList BackupSet::mountPaths() const
{
    const QMutexLocker locker(&m_statusLock);
    return m_mountPaths;
}

quint64 BackupSet::statusEvaluations()
{
    return evaluations.load();
}

bool BackupSet::isPathRelatedToiDisk(const QString& path)
{
    const QString account = UserDefaults::standardUserDefaults().stringForKey(QStringLiteral("iDiskAccount"));
    if (account.isEmpty())
        return false;
    const QString prefix = QStringLiteral("/Volumes/%1").arg(account);
    // The path has to go on after the account's name: for the account "ann", "/Volumes/ann" itself
    // gives false and "/Volumes/ann/Work" gives true.
    return path.size() > prefix.size() && path.startsWith(prefix);
}

// An iDisk path counts as there even while it is not mounted, since runBackup() has it mounted
// just before the run starts. Code that needs to know whether the folder can be reached now must
// ask QFileInfo, as mountiDiskIfNeeded() does.
bool BackupSet::isPathExist(const QString& path) const
{
    return (!path.isEmpty() && QFileInfo::exists(path)) || isPathRelatedToiDisk(path);
}

// Refreshes readiness alone, without colour or date text. The children go first because a folder
// reads their stored readiness. evaluateReadiness() takes the same lock again on this thread, so
// m_statusLock has to be recursive.
void BackupSet::checkReadyToBackup()
{
    const QMutexLocker locker(&m_statusLock);
    for (const BackupSetPtr& child : std::as_const(m_children))
        child->checkReadyToBackup();
    evaluateReadiness();
}

// Gives the reason as a sentence for the user, or an empty string when the two folders can be used
// together.
QString BackupSet::whyPathsCannotBeUsed(const QString& original, const QString& backup)
{
    // A relative path would be resolved against the working directory of the process, so only full
    // paths pass.
    const auto usable = [](const QString& path) { return !path.isEmpty() && path.startsWith(QLatin1Char('/')); };
    if (!usable(original))
        return localized("The source folder is not set (a full path is needed).");
    if (!usable(backup))
        return localized("The backup folder is not set (a full path is needed).");
    // Compared as the real folders, links resolved, at folder boundaries.
    const auto real = [](const QString& path) {
        // canonicalFilePath() is empty for a path that does not exist, as when a launch script has
        // yet to mount the disk. The cleaned text of the path is compared then.
        const QString canonical = QFileInfo(path).canonicalFilePath();
        return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
    };
    const QString source = real(original);
    const QString destination = real(backup);
    if (source == destination)
        return localized("The source and the backup folder are the same folder.");
    // The folder is the first argument and the path looked for in it the second. With the source
    // "/data/work" and the backup "/data" this call finds the source inside the backup; the next
    // one asks the reverse.
    if (PathUtility::isInsideFolder(destination, source))
        return localized("The source folder is inside the backup folder.");
    if (PathUtility::isInsideFolder(source, destination))
        return localized("The backup folder is inside the source folder.");
    return {};
}

// Gives an empty string when the history folder can be used. evaluateReadiness() calls this only
// after whyPathsCannotBeUsed() has passed, so the source and the backup are full paths here.
QString BackupSet::whyHistoryFolderCannotBeUsed(const QString& history, const QString& original, const QString& backup)
{
    // Empty: the default place beside the backup folder.
    if (history.isEmpty())
        return {};
    if (!history.startsWith(QLatin1Char('/')))
        return localized("The history folder is not a full path.");
    // A folder not made yet is compared by the nearest folder above it that is there.
    const auto real = [](const QString& path) {
        QString rest;
        QString existing = QDir::cleanPath(path);
        // For "/b/old/h" with only "/b" there, the first turn leaves rest "/h" and existing
        // "/b/old", the second rest "/old/h" and existing "/b". The links in "/b" are then
        // resolved and the rest put back. The test for "/" makes sure the loop ends.
        while (!QFileInfo::exists(existing) && existing != QLatin1String("/")) {
            const QFileInfo info(existing);
            rest = QLatin1Char('/') + info.fileName() + rest;
            existing = info.path();
        }
        const QString canonical = QFileInfo(existing).canonicalFilePath();
        // When the walk ends at "/", joining gives "//old/h"; cleanPath() makes one slash of the
        // two so that the comparisons hold.
        return QDir::cleanPath((canonical.isEmpty() ? existing : canonical) + rest);
    };
    const QString kept = real(history);
    const QString source = real(original);
    const QString destination = real(backup);
    // The old items would be backed up again by the next run, or the
    // history's clean-up would remove the source or the backup.
    if (kept == source || PathUtility::isInsideFolder(source, kept))
        return localized("The history folder is inside the source folder.");
    if (PathUtility::isInsideFolder(kept, source))
        return localized("The source folder is inside the history folder.");
    if (kept == destination)
        return localized("The history folder is the backup folder.");
    if (PathUtility::isInsideFolder(kept, destination))
        return localized("The backup folder is inside the history folder.");
    // A synchronize would take it for an item the source no longer has.
    if (PathUtility::isInsideFolder(destination, kept))
        return localized("The history folder is inside the backup folder.");
    return {};
}

void BackupSet::evaluateReadiness()
{
    const QMutexLocker locker(&m_statusLock);
    ++evaluations;
    setStatusMessage(QString());
    const QString original = VolumePaths::solveDuplicatedVolumePath(m_originalPath);
    if (original != m_originalPath)
        setOriginalPath(original);
    const QString backup = VolumePaths::solveDuplicatedVolumePath(m_backupPath);
    if (backup != m_backupPath)
        setBackupPath(backup);
    // The disks the set's folders are on, so that a remount is recognised by
    // identity later, never by a similar name.
    for (const QString& path : {m_originalPath, m_backupPath}) {
        if (!VolumePaths::removableMountPoint(path).isEmpty() && isPathExist(path))
            VolumePaths::rememberVolumeIdentity(path);
    }

    // What a mount can change for this set: its folders, and where links on the way lead.
    QStringList mountPaths;
    if (!m_isFolder) {
        mountPaths = MountPaths::pathsOnTheWay(m_originalPath) + MountPaths::pathsOnTheWay(m_backupPath);
        if (m_makeHistory)
            mountPaths += MountPaths::pathsOnTheWay(m_historyFolder);
    }
    m_mountPaths = mountPaths;

    bool ready = true;
    if (m_isFolder) {
        for (const BackupSetPtr& child : std::as_const(m_children)) {
            if (!child->readyToBackup()) {
                setStatusMessage(child->runningBackup() ? runningMessage(child->name())
                                                        : localized("Backup \"%1\" cannot be run.").arg(child->name()));
                ready = false;
                break;
            }
        }
        setShowAttributePanel(false);
    } else if (m_isFTPBackup) {
        ready = isPathExist(m_originalPath) && !m_runningBackup;
        setShowAttributePanel(true);
    } else {
        const bool sourceThere = isPathExist(m_originalPath);
        const bool backupThere = isPathExist(m_backupPath);
        ready = sourceThere && backupThere;
        if (!ready && (m_launchScript.contains(QLatin1String("mount volume"))
                       || m_launchScript.contains(QLatin1String("mount_smbfs"))))
            ready = true;
        if (!ready) {
            if (!isChosen(m_originalPath) && !isChosen(m_backupPath))
                setStatusMessage(localized("Choose the folder to back up and where to back it up."));
            else if (!backupThere)
                setStatusMessage(whyFolderIsMissing(m_backupPath, false));
            else
                setStatusMessage(whyFolderIsMissing(m_originalPath, true));
            if (m_runningBackup)
                setStatusMessage(runningMessage(m_name));
        }
        // A set whose folders lie inside each other would copy itself into
        // itself, or remove its own source: never ready. Nor one whose
        // history would be backed up or would hold the source.
        if (ready && !isPathRelatedToiDisk(m_originalPath) && !isPathRelatedToiDisk(m_backupPath)) {
            QString why = whyPathsCannotBeUsed(m_originalPath, m_backupPath);
            if (why.isEmpty() && m_makeHistory)
                why = whyHistoryFolderCannotBeUsed(m_historyFolder, m_originalPath, m_backupPath);
            if (!why.isEmpty()) {
                ready = false;
                setStatusMessage(why);
            }
        }
        if (m_runningBackup)
            ready = false;
        // A source too large to watch runs on its schedule: said here.
        if (m_statusMessage.isEmpty() && !m_watchProblem.isEmpty())
            setStatusMessage(m_watchProblem);
        setShowAttributePanel(true);
    }
    if (ready != m_readyToBackup) {
        setReadyToBackup(ready);
        emit syncBackupStatusHasChanged(this);
    }
}

void BackupSet::changeStatusColor()
{
    const QMutexLocker locker(&m_statusLock);
    RGBAColor color = kBlack;
    if (m_isFolder) {
        // The child that asks most of the user; the first of equals.
        for (const BackupSetPtr& child : std::as_const(m_children)) {
            // The colour is taken with its alpha, so a folder fades with the child it shows.
            // Children in grey, half-faded red and full red give the half-faded red, the first
            // with urgency 3. A folder with no children stays black.
            if (urgency(child->statusColor()) > urgency(color))
                color = child->statusColor();
        }
    } else {
        const qint64 age = m_lastBackupDate.isValid() ? m_lastBackupDate.secsTo(QDateTime::currentDateTimeUtc()) : -1;
        // A date more than three years back is treated like no date at all. Eight days are 691200
        // seconds, over the week's 604800, and give orange; six days stay black. A last run that
        // needs attention comes before all of these.
        const bool never = !m_lastBackupDate.isValid() || age > kThreeYearsSeconds;
        if (lastRunNeedsAttention())
            color = kRed;
        else if (never)
            color = kGrey;
        else if (age > kWeekSeconds)
            color = kOrange;
        if (!m_readyToBackup)
            color.alpha = 0.5;
    }
    setStatusColor(color);
}

// The signal follows changes only, but the message is written on each call while the set runs, so
// a call with the same value puts it back if something has replaced it.
void BackupSet::showRunPaused(bool paused)
{
    if (m_runPaused != paused) {
        m_runPaused = paused;
        emit runPausedChanged();
    }
    if (m_runningBackup)
        setStatusMessage(paused ? localized("Backup \"%1\" is paused.").arg(m_name) : runningMessage(m_name));
}

void BackupSet::recordRunEnd(const QString& outcome, qint64 failures, const QDateTime& when, const QString& why)
{
    m_lastRunOutcome = outcome;
    m_lastRunDate = when;
    m_lastRunProblem = outcome == QLatin1String("failed") ? why.trimmed() : QString();
    // A failed run counts at least one failure even if none was counted: "failed" with 0 is stored
    // as 1. Other outcomes keep their number.
    m_lastBackupFailures = outcome == QLatin1String("failed") ? std::max<qint64>(1, failures) : failures;
    emit lastBackupFailuresChanged();
    emit lastRunChanged();
    // Last, because the colour is worked out from the outcome and failures stored above.
    changeStatus();
}

bool BackupSet::lastRunNeedsAttention() const
{
    if (m_lastRunOutcome == QLatin1String("failed"))
        return true;
    // A cancelled run does not turn the dot red, even when it had failures.
    return m_lastRunOutcome == QLatin1String("completed") && m_lastBackupFailures > 0;
}

QString BackupSet::lastRunString() const
{
    // With no run recorded, the text falls back to the date of the last backup that
    // changeDateString() made.
    if (m_lastRunOutcome.isEmpty() || !m_lastRunDate.isValid())
        return m_lastBackupDateString.isEmpty() ? localized("Not yet") : m_lastBackupDateString;
    const QString when = NumberUtility::shortTimeDateFormatString(m_lastRunDate);
    // Tested before the counts: a failed run stores at least one failure and would otherwise read
    // as "1 error".
    if (m_lastRunOutcome == QLatin1String("failed"))
        return localized("%1 — failed").arg(when);
    if (m_lastRunOutcome == QLatin1String("cancelled"))
        return localized("%1 — cancelled").arg(when);
    if (m_lastBackupFailures == 1)
        return localized("%1 — 1 error").arg(when);
    if (m_lastBackupFailures > 1)
        return localized("%1 — %2 errors").arg(when, QString::number(m_lastBackupFailures));
    return when;
}

void BackupSet::changeDateString()
{
    const QMutexLocker locker(&m_statusLock);
    if (m_isFolder) {
        setLastBackupDateString(QString());
        return;
    }
    // The same three-year limit as in changeStatusColor(), so the text "Not yet" and the grey dot
    // go by one rule.
    const bool never = !m_lastBackupDate.isValid()
        || m_lastBackupDate.secsTo(QDateTime::currentDateTimeUtc()) > kThreeYearsSeconds;
    setLastBackupDateString(never ? localized("Not yet") : NumberUtility::shortTimeDateFormatString(m_lastBackupDate));
}

// The list keeps the order of the flags, so entry 3 stands for m_label3, and it has eight entries
// even when none is set.
void BackupSet::checkLabel()
{
    const bool labels[8] = {m_label0, m_label1, m_label2, m_label3, m_label4, m_label5, m_label6, m_label7};
    QVariantList status;
    bool any = false;
    for (const bool flag : labels) {
        status.append(flag);
        any = any || flag;
    }
    setNeedToCheckLabel(any);
    setLabelStatus(status);
}

void BackupSet::updateFTPInfo()
{
    if (m_backupStyle == 6 || m_backupStyle == 11)
        setValueForKey(QStringLiteral("backupPath"), m_FTPInfo->FTPURLStringWithUser());
}

void BackupSet::mountiDiskIfNeeded()
{
    // Asks QFileInfo rather than isPathExist(), which says yes to every iDisk path and would keep
    // the disk from being mounted.
    if ((!QFileInfo::exists(m_originalPath) && isPathRelatedToiDisk(m_originalPath))
        || (!QFileInfo::exists(m_backupPath) && isPathRelatedToiDisk(m_backupPath)))
        SystemActions::mountiDisk();
}

void BackupSet::runBackup()
{
    checkReadyToBackup();
    if (m_backupController || !m_readyToBackup)
        return;
    checkLabel();
    setValueForKey(QStringLiteral("runningBackup"), true);
    setBackupController(RunController::make(*this));
    if (!m_backupController) {
        setValueForKey(QStringLiteral("runningBackup"), false);
        return;
    }
    setStatusMessage(runningMessage(m_name));
    // A shell launch script runs as its own process; the run starts when it
    // has ended, with its output in the run's log. The application stays free.
    if (!m_launchScript.isEmpty())
        logScript(QStringLiteral("launch"), m_launchScript);
    if (!m_launchScript.isEmpty() && !isScriptForTheApplication(m_launchScript)) {
        m_launchJob = std::make_unique<ScriptJob>(m_launchScript, QStringLiteral("launch"));
        connect(m_launchJob.get(), &ScriptJob::finished, this, &BackupSet::launchScriptEnded);
        m_backupController->launchScriptStarted();
        m_launchJob->start();
        return;
    }
    runAppleScript(m_launchScript);
    mountiDiskIfNeeded();
    m_backupController->runSync();
}

void BackupSet::launchScriptEnded()
{
    // Taking the job out empties m_launchJob, so from here on stopBackupWork() addresses the
    // controller.
    const std::unique_ptr<ScriptJob> job = std::move(m_launchJob);
    if (!m_backupController)
        return;
    // Handed over before the two ways part, so a cancelled run gets the script's report as well.
    m_backupController->setLaunchScriptReport(job->report());
    if (job->wasStopped()) {
        m_backupController->cancelBeforeStart();
        return;
    }
    mountiDiskIfNeeded();
    m_backupController->runSync();
}

// Restores the chosen files without asking whether the set is ready; with none chosen it does
// nothing.
void BackupSet::syncRestoreFile()
{
    if (m_restoreFilePath.toStringList().isEmpty())
        return;
    mountiDiskIfNeeded();
    setBackupController(RunController::make(*this));
    RunController* controller = m_backupController.get();
    if (!controller)
        return;
    if (m_backupStyle == 3)
        controller->syncRestoreCompressedFile();
    else if (m_backupStyle == 6 || m_backupStyle == 11)
        controller->syncRestoreFTPFile();
    else
        controller->syncRestoreFile();
    // The restore may have ended within the call and its controller been dropped or replaced.
    // Setting the flag then would show a run that is over, so the controller is compared with the
    // one started.
    if (m_backupController.get() == controller)
        setValueForKey(QStringLiteral("runningBackup"), true);
}

void BackupSet::stopBackupWork(bool shiftModifier)
{
    if (m_backupController)
        emit backupStopRequested(this);
    if (m_launchJob && !shiftModifier) {
        m_launchJob->stop(); // the run then ends cancelled, before it began
        return;
    }
    if (m_backupController)
        m_backupController->stopBackupWork(shiftModifier);
}

void BackupSet::logScript(const QString& kind, const QString& script) const
{
    // Every script a set runs is a command of the user's: the system log
    // says which set ran which.
    SystemLog::write(QStringLiteral("Vantory3 runs the %1 script of the set \"%2\" (ID %3): %4")
                         .arg(kind, m_name, QString::number(m_backupSetID), script));
}
