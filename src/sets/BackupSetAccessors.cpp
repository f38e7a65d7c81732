// SPDX-License-Identifier: GPL-3.0-or-later
// Plain setters of the set's fields: store, then tell observers.
#include "sets/BackupSet.h"

#include "sets/SetIdentifiers.h"
#include "util/PathUtility.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>

// Stores the fields of a backup set. A setter compares first and returns silently on an equal
// value, otherwise it writes the field and then emits, so an observer reads the new value from
// within the signal. That comparison also ends the loops that arise when a signal leads to
// changeStatus and from there back into a setter. Some setters first bring the value into a
// permitted form, and some share one signal for a group of fields. Changing a folder that was
// already set, or importing a set, also discards what is remembered of earlier runs.
void BackupSet::setBackupSetID(qint64 value)
{
    if (m_backupSetID == value)
        return;
    // Equal IDs have returned above, so this pair concerns two different IDs. The new one is held
    // before the old one is released, while m_backupSetID still contains the old value.
    SetIdentifiers::hold(value);
    SetIdentifiers::release(m_backupSetID);
    m_backupSetID = value;
    emit backupSetIDChanged();
}

void BackupSet::setName(const QString& value)
{
    if (m_name == value)
        return;
    m_name = value;
    emit nameChanged();
}

void BackupSet::setLogFilePath(const QString& value)
{
    if (m_logFilePath == value)
        return;
    m_logFilePath = value;
    emit logFilePathChanged();
}

// The path is normalised before it is compared, so "/data/" given to a set that has "/data" counts
// as no change and keeps the run history. evaluateReadiness also comes here when a volume path
// resolves to another one.
void BackupSet::setOriginalPath(const QString& given)
{
    // A local folder is kept without "/" at its end (an FTP address as it is).
    const QString value = given.startsWith(QLatin1Char('/')) ? PathUtility::withoutTrailingSlashes(given) : given;
    if (m_originalPath == value)
        return;
    // Read before the field is overwritten. Filling in a path for the first time is not a move, so
    // a date the set already has survives it.
    const bool moved = !m_originalPath.isEmpty();
    m_originalPath = value;
    // Once registerMyNotifications has run, this signal leads to changeStatus, which evaluates the
    // set with the new path but still with the old last backup date.
    emit originalPathChanged();
    if (moved)
        forgetLastDirection();
}

// Works as setOriginalPath does, for the other end of the pair: changing either folder makes a new
// pair, so both setters end in forgetLastDirection.
void BackupSet::setBackupPath(const QString& given)
{
    // A local folder is kept without "/" at its end (an FTP address as it is).
    const QString value = given.startsWith(QLatin1Char('/')) ? PathUtility::withoutTrailingSlashes(given) : given;
    if (m_backupPath == value)
        return;
    const bool moved = !m_backupPath.isEmpty();
    m_backupPath = value;
    emit backupPathChanged();
    if (moved)
        forgetLastDirection();
}

void BackupSet::forgetLastDirection()
{
    // Nothing has been copied between the new pair of folders yet, whoever
    // changed it (the window, a script, vantory3ctl): the next synchronize is
    // a first one, which asks, and the dates known of the old pair no longer
    // say what the destination holds.
    setLastBackupDate(distantPast());
    if (!m_cacheDict.isEmpty())
        setCacheDict({});
    // The file is removed whether or not the map in memory held anything. QFile::remove returns
    // false when there is no such file, and that result is not needed here.
    QFile::remove(cacheFilePath());
}

// Goes further than forgetLastDirection: the cancel date, the duration, the failure count and the
// last outcome go as well, but the cache stays.
void BackupSet::forgetRunHistory()
{
    setLastBackupDate(distantPast());
    setCanceledDate(distantPast());
    setBackupTime(0);
    // Minus one stands apart from a run that ended with 0 failures. lastRunNeedsAttention asks for
    // more than 0, so it does not turn the status red.
    setLastBackupFailures(-1);
    // What a synchronize last completed in: none here, so the first one asks.
    setLastSynchronize(std::nullopt);
    // These three fields describe one run and are written directly, so observers get a single
    // lastRunChanged after all of them are cleared, and none if there was nothing to clear.
    if (!m_lastRunOutcome.isEmpty() || m_lastRunDate.isValid() || !m_lastRunProblem.isEmpty()) {
        m_lastRunOutcome.clear();
        m_lastRunDate = QDateTime();
        m_lastRunProblem.clear();
        emit lastRunChanged();
    }
    // setLastBackupDate does not touch the text made from the date, so it is rebuilt here, after
    // the date has changed.
    changeDateString();
}

// Switches off the four settings by which the set would start on its own. The times, the extra
// times and the change delay stay as imported, so the user only has to switch the schedule on
// again.
void BackupSet::prepareAsImported()
{
    setDoPeriodicBackup(false);
    setRunAtLogin(false);
    setRunOnChange(false);
    setRunWhenDiskConnected(false);
    // The FTP details may be null. A certificate accepted earlier is not carried over into the
    // imported set.
    if (m_FTPInfo)
        m_FTPInfo->setAcceptedCertificate(QString());
    forgetRunHistory();
}

// registerMyNotifications does not connect this signal to changeStatus. After a call, the colour
// and the date text follow only when changeStatus, changeOwnStatus or one of their steps runs.
void BackupSet::setLastBackupDate(const QDateTime& value)
{
    if (m_lastBackupDate == value)
        return;
    m_lastBackupDate = value;
    emit lastBackupDateChanged();
}

void BackupSet::setCanceledDate(const QDateTime& value)
{
    if (m_canceledDate == value)
        return;
    m_canceledDate = value;
    emit canceledDateChanged();
}

void BackupSet::setBackupTime(qint64 value)
{
    if (m_backupTime == value)
        return;
    m_backupTime = value;
    emit backupTimeChanged();
}

void BackupSet::setMakeLog(int value)
{
    if (m_makeLog == value)
        return;
    m_makeLog = value;
    emit makeLogChanged();
}

void BackupSet::setDoPeriodicBackup(bool value)
{
    if (m_doPeriodicBackup == value)
        return;
    m_doPeriodicBackup = value;
    emit doPeriodicBackupChanged();
}

void BackupSet::setDayOfWeek(int value)
{
    if (m_dayOfWeek == value)
        return;
    m_dayOfWeek = value;
    emit dayOfWeekChanged();
}

void BackupSet::setHour(int value)
{
    if (m_hour == value)
        return;
    m_hour = value;
    emit hourChanged();
}

void BackupSet::setMinute(int value)
{
    if (m_minute == value)
        return;
    m_minute = value;
    emit minuteChanged();
}

void BackupSet::setShutdown(int value)
{
    if (m_shutdown == value)
        return;
    m_shutdown = value;
    emit shutdownChanged();
}

void BackupSet::setCopyInvisibleFile(bool value)
{
    if (m_copyInvisibleFile == value)
        return;
    m_copyInvisibleFile = value;
    emit copyInvisibleFileChanged();
}

void BackupSet::setCopyInvisibleFolder(bool value)
{
    if (m_copyInvisibleFolder == value)
        return;
    m_copyInvisibleFolder = value;
    emit copyInvisibleFolderChanged();
}

void BackupSet::setCopySubFolder(bool value)
{
    if (m_copySubFolder == value)
        return;
    m_copySubFolder = value;
    emit copySubFolderChanged();
}

void BackupSet::setExceptAlias(bool value)
{
    if (m_exceptAlias == value)
        return;
    m_exceptAlias = value;
    emit exceptAliasChanged();
}

void BackupSet::setExceptExtensions(const QStringList& value)
{
    if (m_exceptExtensions == value)
        return;
    m_exceptExtensions = value;
    emit exceptExtensionsChanged();
}

void BackupSet::setExceptCompleteExtensions(const QStringList& value)
{
    if (m_exceptCompleteExtensions == value)
        return;
    m_exceptCompleteExtensions = value;
    emit exceptCompleteExtensionsChanged();
}

void BackupSet::setExceptNames(const QStringList& value)
{
    if (m_exceptNames == value)
        return;
    m_exceptNames = value;
    emit exceptNamesChanged();
}

void BackupSet::setExceptCompleteNames(const QStringList& value)
{
    if (m_exceptCompleteNames == value)
        return;
    m_exceptCompleteNames = value;
    emit exceptCompleteNamesChanged();
}

void BackupSet::setExceptionPathArray(const QStringList& value)
{
    if (m_exceptionPathArray == value)
        return;
    m_exceptionPathArray = value;
    emit exceptionPathArrayChanged();
}

void BackupSet::setForceCopyPathArray(const QStringList& value)
{
    if (m_forceCopyPathArray == value)
        return;
    m_forceCopyPathArray = value;
    emit forceCopyPathArrayChanged();
}

void BackupSet::setExceptionTagArray(const QVariantList& value)
{
    if (m_exceptionTagArray == value)
        return;
    m_exceptionTagArray = value;
    emit exceptionTagArrayChanged();
}

void BackupSet::setForceCopyTagArray(const QVariantList& value)
{
    if (m_forceCopyTagArray == value)
        return;
    m_forceCopyTagArray = value;
    emit forceCopyTagArrayChanged();
}

// The eight label setters change only their own flag. m_labelStatus and m_needToCheckLabel are
// made from the flags by checkLabel, which runBackup calls before it makes the controller.
void BackupSet::setLabel0(bool value)
{
    if (m_label0 == value)
        return;
    m_label0 = value;
    emit label0Changed();
}

void BackupSet::setLabel1(bool value)
{
    if (m_label1 == value)
        return;
    m_label1 = value;
    emit label1Changed();
}

void BackupSet::setLabel2(bool value)
{
    if (m_label2 == value)
        return;
    m_label2 = value;
    emit label2Changed();
}

void BackupSet::setLabel3(bool value)
{
    if (m_label3 == value)
        return;
    m_label3 = value;
    emit label3Changed();
}

void BackupSet::setLabel4(bool value)
{
    if (m_label4 == value)
        return;
    m_label4 = value;
    emit label4Changed();
}

void BackupSet::setLabel5(bool value)
{
    if (m_label5 == value)
        return;
    m_label5 = value;
    emit label5Changed();
}

void BackupSet::setLabel6(bool value)
{
    if (m_label6 == value)
        return;
    m_label6 = value;
    emit label6Changed();
}

void BackupSet::setLabel7(bool value)
{
    if (m_label7 == value)
        return;
    m_label7 = value;
    emit label7Changed();
}

// The signal is connected to changeStatus, because with history on the history folder takes part
// in readiness: one inside the source folder, for example, makes the set not ready.
void BackupSet::setMakeHistory(bool value)
{
    if (m_makeHistory == value)
        return;
    m_makeHistory = value;
    emit makeHistoryChanged();
}

void BackupSet::setNumberOfGenerations(int value)
{
    if (m_numberOfGenerations == value)
        return;
    m_numberOfGenerations = value;
    emit numberOfGenerationsChanged();
}

// This switch and the three day counts below share historyThinningChanged, so an observer has to
// read all four again. Changing several of them emits once per changed field.
void BackupSet::setThinHistoryByAge(bool value)
{
    if (m_thinHistoryByAge == value)
        return;
    m_thinHistoryByAge = value;
    emit historyThinningChanged();
}

void BackupSet::setHistoryKeepAllDays(int value)
{
    if (m_historyKeepAllDays == value)
        return;
    m_historyKeepAllDays = value;
    emit historyThinningChanged();
}

void BackupSet::setHistoryDailyDays(int value)
{
    if (m_historyDailyDays == value)
        return;
    m_historyDailyDays = value;
    emit historyThinningChanged();
}

void BackupSet::setHistoryWeeklyDays(int value)
{
    if (m_historyWeeklyDays == value)
        return;
    m_historyWeeklyDays = value;
    emit historyThinningChanged();
}

void BackupSet::setEveryHours(int value)
{
    // Anything outside 0 to 12 becomes 0 instead of the nearest limit: 12 stays 12, while 13 and
    // -1 both give 0. The comparison uses the result, so 13 on a set that has 0 emits nothing.
    const int hours = value >= 0 && value <= 12 ? value : 0;
    if (m_everyHours == hours)
        return;
    m_everyHours = hours;
    emit scheduleOptionsChanged();
}

void BackupSet::setMoreTimes(const QStringList& value)
{
    // Two digits are required on both sides, from 00:00 to 23:59, so "9:30" and "24:00" do not
    // match. Being static, the pattern is built only once.
    static const QRegularExpression time(QStringLiteral("^([01]\\d|2[0-3]):[0-5]\\d$"));
    QStringList times;
    for (const QString& each : value) {
        // Entries are trimmed before the match and the duplicate check, and the order of first
        // appearance is kept. For example " 09:30", "9:30", "09:30", "24:00" leaves just "09:30";
        // the others are dropped without a message.
        if (time.match(each.trimmed()).hasMatch() && !times.contains(each.trimmed()))
            times.append(each.trimmed());
    }
    if (m_moreTimes == times)
        return;
    m_moreTimes = times;
    emit scheduleOptionsChanged();
}

void BackupSet::setRunAtLogin(bool value)
{
    if (m_runAtLogin == value)
        return;
    m_runAtLogin = value;
    emit scheduleOptionsChanged();
}

void BackupSet::setOnlyOnMainsPower(bool value)
{
    if (m_onlyOnMainsPower == value)
        return;
    m_onlyOnMainsPower = value;
    emit scheduleOptionsChanged();
}

void BackupSet::setRunWhenDiskConnected(bool value)
{
    if (m_runWhenDiskConnected == value)
        return;
    m_runWhenDiskConnected = value;
    emit triggersChanged();
}

void BackupSet::setRunOnChange(bool value)
{
    if (m_runOnChange == value)
        return;
    m_runOnChange = value;
    emit triggersChanged();
}

void BackupSet::setChangeDelaySeconds(int value)
{
    // Unlike setEveryHours, this takes the nearest limit: 0 and -5 become 1, and too large a value
    // becomes kMaxChangeDelaySeconds. The clamped value is what gets compared and stored.
    const int seconds = std::clamp(value, 1, kMaxChangeDelaySeconds);
    if (m_changeDelaySeconds == seconds)
        return;
    m_changeDelaySeconds = seconds;
    emit triggersChanged();
}

// Both values are compared and stored together, so observers never see a new state with the old
// problem.
void BackupSet::setWatchState(bool watching, const QString& problem)
{
    if (m_watchingSource == watching && m_watchProblem == problem)
        return;
    m_watchingSource = watching;
    m_watchProblem = problem;
    emit watchStateChanged();
    // Called directly, and after both fields are stored, because evaluateReadiness shows the
    // problem as the status message when it has nothing else to say.
    changeStatus();
}

// An empty value means the default place beside the backup folder. The signal leads to
// changeStatus, which checks the folder only while history is on.
void BackupSet::setHistoryFolder(const QString& value)
{
    if (m_historyFolder == value)
        return;
    m_historyFolder = value;
    emit historyFolderChanged();
}

void BackupSet::setCheckOnlyLabel(bool value)
{
    if (m_checkOnlyLabel == value)
        return;
    m_checkOnlyLabel = value;
    emit checkOnlyLabelChanged();
}

// The script's text counts for readiness: if it contains "mount volume" or "mount_smbfs", missing
// folders do not keep the set from running, since the script may bring them.
void BackupSet::setLaunchScript(const QString& value)
{
    if (m_launchScript == value)
        return;
    m_launchScript = value;
    emit launchScriptChanged();
}

void BackupSet::setFinishScript(const QString& value)
{
    if (m_finishScript == value)
        return;
    m_finishScript = value;
    emit finishScriptChanged();
}

// Decides which branch evaluateReadiness takes: a folder is judged by its children, a set by its
// own paths. The signal is not one of those connected to changeStatus.
void BackupSet::setIsFolder(bool value)
{
    if (m_isFolder == value)
        return;
    m_isFolder = value;
    emit isFolderChanged();
}

void BackupSet::setLabelColorTag(int value)
{
    if (m_labelColorTag == value)
        return;
    m_labelColorTag = value;
    emit labelColorTagChanged();
}

void BackupSet::setUseCache(bool value)
{
    if (m_useCache == value)
        return;
    m_useCache = value;
    emit useCacheChanged();
}

void BackupSet::setLastBackupDateString(const QString& value)
{
    if (m_lastBackupDateString == value)
        return;
    m_lastBackupDateString = value;
    emit lastBackupDateStringChanged();
}

// evaluateReadiness calls this only on a change and then emits syncBackupStatusHasChanged too. A
// value set from elsewhere lasts only until the next evaluation.
void BackupSet::setReadyToBackup(bool value)
{
    if (m_readyToBackup == value)
        return;
    m_readyToBackup = value;
    emit readyToBackupChanged();
}

// recordRunEnd writes the field itself and emits even for an equal count, so this setter is not
// the only source of the signal.
void BackupSet::setLastBackupFailures(qint64 value)
{
    if (m_lastBackupFailures == value)
        return;
    m_lastBackupFailures = value;
    emit lastBackupFailuresChanged();
}

// evaluateReadiness clears the message before it works out a new one, so observers can receive an
// empty text just before the final one.
void BackupSet::setStatusMessage(const QString& value)
{
    if (m_statusMessage == value)
        return;
    m_statusMessage = value;
    emit statusMessageChanged();
}

void BackupSet::setShowAttributePanel(bool value)
{
    if (m_showAttributePanel == value)
        return;
    m_showAttributePanel = value;
    emit showAttributePanelChanged();
}

// Both changes of this flag lead to changeStatus through the signal, and a running set counts as
// not ready, which keeps runBackup from starting it twice.
void BackupSet::setRunningBackup(bool value)
{
    if (m_runningBackup == value)
        return;
    m_runningBackup = value;
    emit runningBackupChanged();
}

void BackupSet::setNeedToCheckLabel(bool value)
{
    if (m_needToCheckLabel == value)
        return;
    m_needToCheckLabel = value;
    emit needToCheckLabelChanged();
}

// registerMyNotifications derives this from backup styles 6 and 11. While it is true, readiness
// looks at the source folder only, as the destination is no local path.
void BackupSet::setIsFTPBackup(bool value)
{
    if (m_isFTPBackup == value)
        return;
    m_isFTPBackup = value;
    emit isFTPBackupChanged();
}

void BackupSet::setLabelStatus(const QVariantList& value)
{
    if (m_labelStatus == value)
        return;
    m_labelStatus = value;
    emit labelStatusChanged();
}

void BackupSet::setStatusColor(const RGBAColor& value)
{
    if (m_statusColor == value)
        return;
    m_statusColor = value;
    emit statusColorChanged();
}

// The version, the target folder and the file path of a restore share restoreFilePathChanged, so
// an observer of the path is also told when one of the other two changes.
void BackupSet::setRestoreVersion(const QString& value)
{
    if (m_restoreVersion == value)
        return;
    m_restoreVersion = value;
    emit restoreFilePathChanged();
}

void BackupSet::setRestoreTargetFolder(const QString& value)
{
    if (m_restoreTargetFolder == value)
        return;
    m_restoreTargetFolder = value;
    emit restoreFilePathChanged();
}

void BackupSet::setRestoreFilePath(const QVariant& value)
{
    if (m_restoreFilePath == value)
        return;
    m_restoreFilePath = value;
    emit restoreFilePathChanged();
}

void BackupSet::setCacheDict(const QVariantMap& value)
{
    if (m_cacheDict == value)
        return;
    m_cacheDict = value;
    emit cacheDictChanged();
}

void BackupSet::setCompressedFileContentsData(const QByteArray& value)
{
    if (m_compressedFileContentsData == value)
        return;
    m_compressedFileContentsData = value;
    emit compressedFileContentsDataChanged();
}

void BackupSet::setCompressedDirectry(const QVariantMap& value)
{
    if (m_compressedDirectry == value)
        return;
    m_compressedDirectry = value;
    emit compressedDirectryChanged();
}

void BackupSet::setMinFileSize(float value)
{
    if (m_minFileSize == value)
        return;
    m_minFileSize = value;
    emit minFileSizeChanged();
}

void BackupSet::setMaxFileSize(float value)
{
    if (m_maxFileSize == value)
        return;
    m_maxFileSize = value;
    emit maxFileSizeChanged();
}

// Takes a double so that a number too large for the float fields can still be recognised: 1e39 is
// finite here but above the float maximum of about 3.4e38. 0 is accepted; -1, infinity and NaN are
// refused.
bool BackupSet::isFileSizeLimit(double kilobytes)
{
    return std::isfinite(kilobytes) && kilobytes >= 0 && kilobytes <= std::numeric_limits<float>::max();
}

// Goes through the setter, so a limit that is already 0 emits nothing.
void BackupSet::resetMinFileSize()
{
    setMinFileSize(0);
}

void BackupSet::resetMaxFileSize()
{
    setMaxFileSize(0);
}
