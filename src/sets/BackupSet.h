// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ftp/FTPController.h"
#include "sets/RGBAColor.h"
#include "sets/RunController.h"

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QRecursiveMutex>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>

class BackupSet;
class ScriptJob;
using BackupSetPtr = std::shared_ptr<BackupSet>;

// One backup set, or a set folder that groups other nodes of the set tree.
//
// Every field is a Qt property named exactly as the field, so windows,
// scripts, units and the tree read and write it by key (property/setProperty);
// each has a NOTIFY signal "<field>Changed". setValueForKey is the
// set-value-for-key of windows and scripts: setting nothing (an invalid
// value) makes minFileSize and maxFileSize 0 and leaves other fields alone,
// where a plain setProperty would write a default value.
//
// Sets are compared by identifier only (isEqualToSet).
class BackupSet : public QObject, public std::enable_shared_from_this<BackupSet> {
    Q_OBJECT
    Q_PROPERTY(qint64 backupSetID READ backupSetID WRITE setBackupSetID NOTIFY backupSetIDChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString logFilePath READ logFilePath WRITE setLogFilePath NOTIFY logFilePathChanged)
    Q_PROPERTY(QString originalPath READ originalPath WRITE setOriginalPath NOTIFY originalPathChanged)
    Q_PROPERTY(QString backupPath READ backupPath WRITE setBackupPath NOTIFY backupPathChanged)
    Q_PROPERTY(QDateTime lastBackupDate READ lastBackupDate WRITE setLastBackupDate NOTIFY lastBackupDateChanged)
    Q_PROPERTY(QDateTime canceledDate READ canceledDate WRITE setCanceledDate NOTIFY canceledDateChanged)
    Q_PROPERTY(qint64 backupTime READ backupTime WRITE setBackupTime NOTIFY backupTimeChanged)
    Q_PROPERTY(int backupStyle READ backupStyle WRITE setBackupStyle NOTIFY backupStyleChanged)
    Q_PROPERTY(int makeLog READ makeLog WRITE setMakeLog NOTIFY makeLogChanged)
    Q_PROPERTY(bool doPeriodicBackup READ doPeriodicBackup WRITE setDoPeriodicBackup NOTIFY doPeriodicBackupChanged)
    Q_PROPERTY(int dayOfWeek READ dayOfWeek WRITE setDayOfWeek NOTIFY dayOfWeekChanged)
    Q_PROPERTY(int hour READ hour WRITE setHour NOTIFY hourChanged)
    Q_PROPERTY(int minute READ minute WRITE setMinute NOTIFY minuteChanged)
    Q_PROPERTY(int shutdown READ shutdown WRITE setShutdown NOTIFY shutdownChanged)
    Q_PROPERTY(bool copyInvisibleFile READ copyInvisibleFile WRITE setCopyInvisibleFile NOTIFY copyInvisibleFileChanged)
    Q_PROPERTY(bool copyInvisibleFolder READ copyInvisibleFolder WRITE setCopyInvisibleFolder NOTIFY copyInvisibleFolderChanged)
    Q_PROPERTY(bool copySubFolder READ copySubFolder WRITE setCopySubFolder NOTIFY copySubFolderChanged)
    Q_PROPERTY(bool exceptAlias READ exceptAlias WRITE setExceptAlias NOTIFY exceptAliasChanged)
    Q_PROPERTY(float minFileSize READ minFileSize WRITE setMinFileSize RESET resetMinFileSize NOTIFY minFileSizeChanged)
    Q_PROPERTY(float maxFileSize READ maxFileSize WRITE setMaxFileSize RESET resetMaxFileSize NOTIFY maxFileSizeChanged)
    Q_PROPERTY(QStringList exceptExtensions READ exceptExtensions WRITE setExceptExtensions NOTIFY exceptExtensionsChanged)
    Q_PROPERTY(QStringList exceptCompleteExtensions READ exceptCompleteExtensions WRITE setExceptCompleteExtensions NOTIFY exceptCompleteExtensionsChanged)
    Q_PROPERTY(QStringList exceptNames READ exceptNames WRITE setExceptNames NOTIFY exceptNamesChanged)
    Q_PROPERTY(QStringList exceptCompleteNames READ exceptCompleteNames WRITE setExceptCompleteNames NOTIFY exceptCompleteNamesChanged)
    Q_PROPERTY(QStringList exceptionPathArray READ exceptionPathArray WRITE setExceptionPathArray NOTIFY exceptionPathArrayChanged)
    Q_PROPERTY(QStringList forceCopyPathArray READ forceCopyPathArray WRITE setForceCopyPathArray NOTIFY forceCopyPathArrayChanged)
    Q_PROPERTY(QVariantList exceptionTagArray READ exceptionTagArray WRITE setExceptionTagArray NOTIFY exceptionTagArrayChanged)
    Q_PROPERTY(QVariantList forceCopyTagArray READ forceCopyTagArray WRITE setForceCopyTagArray NOTIFY forceCopyTagArrayChanged)
    Q_PROPERTY(bool label0 READ label0 WRITE setLabel0 NOTIFY label0Changed)
    Q_PROPERTY(bool label1 READ label1 WRITE setLabel1 NOTIFY label1Changed)
    Q_PROPERTY(bool label2 READ label2 WRITE setLabel2 NOTIFY label2Changed)
    Q_PROPERTY(bool label3 READ label3 WRITE setLabel3 NOTIFY label3Changed)
    Q_PROPERTY(bool label4 READ label4 WRITE setLabel4 NOTIFY label4Changed)
    Q_PROPERTY(bool label5 READ label5 WRITE setLabel5 NOTIFY label5Changed)
    Q_PROPERTY(bool label6 READ label6 WRITE setLabel6 NOTIFY label6Changed)
    Q_PROPERTY(bool label7 READ label7 WRITE setLabel7 NOTIFY label7Changed)
    Q_PROPERTY(bool makeHistory READ makeHistory WRITE setMakeHistory NOTIFY makeHistoryChanged)
    Q_PROPERTY(int numberOfGenerations READ numberOfGenerations WRITE setNumberOfGenerations NOTIFY numberOfGenerationsChanged)
    Q_PROPERTY(QString historyFolder READ historyFolder WRITE setHistoryFolder NOTIFY historyFolderChanged)
    // Thinning of the history by age, after the count (archived together
    // as "historyThinning", only when on).
    Q_PROPERTY(bool thinHistoryByAge READ thinHistoryByAge WRITE setThinHistoryByAge NOTIFY historyThinningChanged)
    Q_PROPERTY(int historyKeepAllDays READ historyKeepAllDays WRITE setHistoryKeepAllDays NOTIFY historyThinningChanged)
    Q_PROPERTY(int historyDailyDays READ historyDailyDays WRITE setHistoryDailyDays NOTIFY historyThinningChanged)
    Q_PROPERTY(int historyWeeklyDays READ historyWeeklyDays WRITE setHistoryWeeklyDays NOTIFY historyThinningChanged)
    // More of the schedule (archived together as "schedule", only when one
    // differs from its default; without it a set runs once at hour:minute):
    // every so many hours (0: once a day; 1 to 12) from hour:minute, more
    // times of the day ("HH:MM"), a run a few minutes after each login, and
    // scheduled or triggered runs only on mains power.
    Q_PROPERTY(int everyHours READ everyHours WRITE setEveryHours NOTIFY scheduleOptionsChanged)
    Q_PROPERTY(QStringList moreTimes READ moreTimes WRITE setMoreTimes NOTIFY scheduleOptionsChanged)
    Q_PROPERTY(bool runAtLogin READ runAtLogin WRITE setRunAtLogin NOTIFY scheduleOptionsChanged)
    Q_PROPERTY(bool onlyOnMainsPower READ onlyOnMainsPower WRITE setOnlyOnMainsPower NOTIFY scheduleOptionsChanged)
    // Runs that start by themselves (archived in "schedule" too, only when
    // not the default): when the disk that holds the destination is
    // connected, and once changes in the source have settled for
    // changeDelaySeconds (1 s to 24 h, default 30).
    Q_PROPERTY(bool runWhenDiskConnected READ runWhenDiskConnected WRITE setRunWhenDiskConnected NOTIFY triggersChanged)
    Q_PROPERTY(bool runOnChange READ runOnChange WRITE setRunOnChange NOTIFY triggersChanged)
    Q_PROPERTY(int changeDelaySeconds READ changeDelaySeconds WRITE setChangeDelaySeconds NOTIFY triggersChanged)
    // The application watches the source for changes now (not archived);
    // why it cannot, when it cannot (shown as the status message).
    Q_PROPERTY(bool watchingSource READ watchingSource NOTIFY watchStateChanged)
    Q_PROPERTY(QString watchProblem READ watchProblem NOTIFY watchStateChanged)
    Q_PROPERTY(bool checkOnlyLabel READ checkOnlyLabel WRITE setCheckOnlyLabel NOTIFY checkOnlyLabelChanged)
    Q_PROPERTY(QString launchScript READ launchScript WRITE setLaunchScript NOTIFY launchScriptChanged)
    Q_PROPERTY(QString finishScript READ finishScript WRITE setFinishScript NOTIFY finishScriptChanged)
    Q_PROPERTY(bool isFolder READ isFolder WRITE setIsFolder NOTIFY isFolderChanged)
    Q_PROPERTY(int labelColorTag READ labelColorTag WRITE setLabelColorTag NOTIFY labelColorTagChanged)
    Q_PROPERTY(bool useCache READ useCache WRITE setUseCache NOTIFY useCacheChanged)
    Q_PROPERTY(QString lastBackupDateString READ lastBackupDateString WRITE setLastBackupDateString NOTIFY lastBackupDateStringChanged)
    Q_PROPERTY(bool readyToBackup READ readyToBackup WRITE setReadyToBackup NOTIFY readyToBackupChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage WRITE setStatusMessage NOTIFY statusMessageChanged)
    // Items that failed in the last run (-1: no run yet; archived in "lastRun").
    Q_PROPERTY(qint64 lastBackupFailures READ lastBackupFailures WRITE setLastBackupFailures NOTIFY lastBackupFailuresChanged)
    // How the last backup run ended, whatever its outcome (archived together
    // as "lastRun", only once a run has ended): "" no run yet, "completed",
    // "failed" (it could not do its work) or "cancelled"; when it ended; why
    // a failed one could not do its work. Failures are lastBackupFailures.
    Q_PROPERTY(QString lastRunOutcome READ lastRunOutcome NOTIFY lastRunChanged)
    Q_PROPERTY(QDateTime lastRunDate READ lastRunDate NOTIFY lastRunChanged)
    Q_PROPERTY(QString lastRunProblem READ lastRunProblem NOTIFY lastRunChanged)
    // The last run in words for the tree and the editor: "14 Dec 14:02 — 1
    // error", "… — failed", "… — cancelled", the date alone when it went well,
    // "Not yet" without a run.
    Q_PROPERTY(QString lastRunString READ lastRunString NOTIFY lastRunChanged)
    // The last run failed or left items that could not be backed up.
    Q_PROPERTY(bool lastRunNeedsAttention READ lastRunNeedsAttention NOTIFY lastRunChanged)
    // The run in progress waits for the user's resume (not archived).
    Q_PROPERTY(bool runPaused READ runPaused NOTIFY runPausedChanged)
    Q_PROPERTY(bool showAttributePanel READ showAttributePanel WRITE setShowAttributePanel NOTIFY showAttributePanelChanged)
    Q_PROPERTY(bool runningBackup READ runningBackup WRITE setRunningBackup NOTIFY runningBackupChanged)
    Q_PROPERTY(bool needToCheckLabel READ needToCheckLabel WRITE setNeedToCheckLabel NOTIFY needToCheckLabelChanged)
    Q_PROPERTY(bool isFTPBackup READ isFTPBackup WRITE setIsFTPBackup NOTIFY isFTPBackupChanged)
    Q_PROPERTY(QVariantList labelStatus READ labelStatus WRITE setLabelStatus NOTIFY labelStatusChanged)
    Q_PROPERTY(RGBAColor statusColor READ statusColor WRITE setStatusColor NOTIFY statusColorChanged)
    Q_PROPERTY(QVariant restoreFilePath READ restoreFilePath WRITE setRestoreFilePath NOTIFY restoreFilePathChanged)
    // Which kept version the next restore takes ("" or "now", "latest", a
    // generation's name or stamp) and the folder it restores into ("": the
    // source, in place); not archived, cleared when the restore ends.
    Q_PROPERTY(QString restoreVersion READ restoreVersion WRITE setRestoreVersion NOTIFY restoreFilePathChanged)
    Q_PROPERTY(QString restoreTargetFolder READ restoreTargetFolder WRITE setRestoreTargetFolder NOTIFY restoreFilePathChanged)
    Q_PROPERTY(QVariantMap cacheDict READ cacheDict WRITE setCacheDict NOTIFY cacheDictChanged)
    Q_PROPERTY(QByteArray compressedFileContentsData READ compressedFileContentsData WRITE setCompressedFileContentsData NOTIFY compressedFileContentsDataChanged)
    Q_PROPERTY(QVariantMap compressedDirectry READ compressedDirectry WRITE setCompressedDirectry NOTIFY compressedDirectryChanged)
    Q_PROPERTY(RGBAColor labelColor READ labelColor WRITE setLabelColor NOTIFY labelColorChanged)
    Q_PROPERTY(QVariantList labelColorData READ labelColorData WRITE setLabelColorData NOTIFY labelColorChanged)
    Q_PROPERTY(FTPController* FTPInfo READ FTPInfo NOTIFY FTPInfoChanged)
    Q_PROPERTY(QVariantList children READ childrenList NOTIFY childrenChanged)
    Q_PROPERTY(QString exceptExtensionsString READ exceptExtensionsString WRITE setExceptExtensionsString NOTIFY exceptExtensionsChanged)
    Q_PROPERTY(QString exceptCompleteExtensionsString READ exceptCompleteExtensionsString WRITE setExceptCompleteExtensionsString NOTIFY exceptCompleteExtensionsChanged)
    Q_PROPERTY(QString exceptNamesString READ exceptNamesString WRITE setExceptNamesString NOTIFY exceptNamesChanged)
    Q_PROPERTY(QString exceptCompleteNamesString READ exceptCompleteNamesString WRITE setExceptCompleteNamesString NOTIFY exceptCompleteNamesChanged)
    Q_PROPERTY(QString backupTimeString READ backupTimeString NOTIFY backupTimeChanged)

    struct PassKey {
        explicit PassKey() = default;
    };

public:
    // The 48 keys of the archive, in the order they are written and read.
    static const QStringList& archiveKeys();
    static constexpr int kArchiveVersion = 8;

    // A new set with the defaults of a new set, and a new set folder.
    static BackupSetPtr backupSet();
    static BackupSetPtr backupSetFolder();
    // The next identifier: "LastID" + 1, stored back.
    static qint64 newID();
    // `count` identifiers in a row, stored back once: the first of them.
    static qint64 newIDs(qint64 count);
    // A new identifier (and log file) for this node and every node below it:
    // a copy or an imported node never shares its log, schedule or
    // "backup with ID" target with another. With `next`, the identifiers
    // are taken from there (see newIDs) and `next` moves on past them.
    void assignNewIdentifiers();
    void assignNewIdentifiers(qint64& next);

    // Reads one set (with its children) from its archive object. Keys are
    // applied in archive-key order through the setters; unknown keys are
    // ignored and values of the wrong kind are skipped, each noted in
    // `problems` (or, without it, in the system log). Nullptr when the
    // object is no set at all.
    static BackupSetPtr fromArchive(const QJsonObject& archive, QStringList* problems = nullptr);
    // Whether fromArchive makes a set of the object (it holds a set's key).
    static bool isSetArchive(const QJsonObject& archive);
    QJsonObject toArchive() const;

    // A copy made like a new set, then given this set's archived values, a
    // copy of the FTP account and copies of the children.
    BackupSetPtr copy() const;

    BackupSet(PassKey, bool withDefaults);

    QVariant valueForKey(const QString& key) const { return property(key.toUtf8().constData()); }
    bool setValueForKey(const QString& key, const QVariant& value);
    void setNilValueForKey(const QString& key);
    ~BackupSet() override;

    bool isEqualToSet(const BackupSet& other) const { return other.m_backupSetID == m_backupSetID; }
    bool setIsSubSet(const BackupSet& set) const;
    QString description() const;

    // {"id", "name", "lastBackupDate", "backupTime", "isFolder"}
    QVariantMap dictionary() const;

    // Readiness and status. A set re-evaluates itself (changeStatus) when
    // one of originalPath, backupPath, backupStyle, launchScript and
    // runningBackup changes, and when a volume is mounted or unmounted.
    void registerMyNotifications();
    void changeStatus();
    // This node's status from its folders and its children's status as it
    // stands (they are not evaluated again).
    void changeOwnStatus();
    // The paths this set's status depends on a mount for, as of its last
    // evaluation (MountPaths::pathsOnTheWay of its folders).
    QStringList mountPaths() const;
    // How many times any set's readiness was evaluated in this process.
    static quint64 statusEvaluations();
    void checkReadyToBackup();
    // Why a set with these folders cannot run (not full paths, the same
    // folder, one inside the other); empty when they can be used.
    static QString whyPathsCannotBeUsed(const QString& original, const QString& backup);
    void changeStatusColor();
    void changeDateString();
    void checkLabel();
    bool isPathExist(const QString& path) const;
    static bool isPathRelatedToiDisk(const QString& path);
    // An FTP set shows its account's address as its destination.
    void updateFTPInfo();

    // Starts a backup (nothing when one runs or the set is not ready), or a
    // restore of restoreFilePath; both on the main thread.
    void runBackup();
    void syncRestoreFile();
    void stopBackupWork(bool shiftModifier = false);
    void mountiDiskIfNeeded();

    // The run in progress: held from its start until backupHasDone.
    RunController* backupController() const { return m_backupController.get(); }
    void setBackupController(std::unique_ptr<RunController> controller);

    // The end of a run (main thread): not running any more, the finish
    // script, the controller released, syncBackupHasDone, the notification.
    void backupHasDone(RunController* sender);
    // An empty text does nothing; a script for the application itself goes to
    // the relauncher; anything else runs here.
    void runAppleScript(const QString& script);
    // Scripts addressed to this application go to the relauncher.
    static bool isScriptForTheApplication(const QString& script);
    void notifyFinishWithGrowl(bool restore, const QString& outcome, qint64 failures, const QString& why);
    // The title and text of the notification at the end of a run: the
    // set's name once, as plain text, and how the run ended.
    struct FinishNotice {
        QString title;
        QString body;
    };
    FinishNotice finishNotice(bool restore, const QString& outcome, qint64 failures, const QString& why) const;
    // A run of this set was paused or resumed: the status says so.
    void showRunPaused(bool paused);
    bool runPaused() const { return m_runPaused; }
    // Records how a backup run ended (main thread); the status follows.
    void recordRunEnd(const QString& outcome, qint64 failures, const QDateTime& when, const QString& why = QString());
    const QString& lastRunOutcome() const { return m_lastRunOutcome; }
    const QDateTime& lastRunDate() const { return m_lastRunDate; }
    const QString& lastRunProblem() const { return m_lastRunProblem; }
    QString lastRunString() const;
    bool lastRunNeedsAttention() const;
    // The style, source and destination of the last synchronize that
    // completed, or of the first completed run of another style before
    // any (a set read from older files without it counts as having run in
    // the style and folders it was stored with, once it has run); none
    // when the set has not completed a run. A synchronize in another style
    // or between other folders asks first (SynchronizeConfirmation).
    struct SynchronizeRecord {
        int backupStyle = 0;
        QString originalPath;
        QString backupPath;
        bool operator==(const SynchronizeRecord&) const = default;
    };
    const std::optional<SynchronizeRecord>& lastSynchronize() const { return m_lastSynchronize; }
    void setLastSynchronize(const std::optional<SynchronizeRecord>& record) { m_lastSynchronize = record; }
    // Why the history folder cannot be used with these folders (the same
    // as or inside the source, or holding it; the same as the backup folder
    // or holding it); empty when it can, or when it is the default place.
    static QString whyHistoryFolderCannotBeUsed(const QString& history, const QString& original, const QString& backup);

    qint64 backupSetID() const { return m_backupSetID; }
    const QString& name() const { return m_name; }
    const QString& logFilePath() const { return m_logFilePath; }
    const QString& originalPath() const { return m_originalPath; }
    const QString& backupPath() const { return m_backupPath; }
    const QDateTime& lastBackupDate() const { return m_lastBackupDate; }
    const QDateTime& canceledDate() const { return m_canceledDate; }
    qint64 backupTime() const { return m_backupTime; }
    int backupStyle() const { return m_backupStyle; }
    int makeLog() const { return m_makeLog; }
    bool doPeriodicBackup() const { return m_doPeriodicBackup; }
    int dayOfWeek() const { return m_dayOfWeek; }
    int hour() const { return m_hour; }
    int minute() const { return m_minute; }
    int shutdown() const { return m_shutdown; }
    bool copyInvisibleFile() const { return m_copyInvisibleFile; }
    bool copyInvisibleFolder() const { return m_copyInvisibleFolder; }
    bool copySubFolder() const { return m_copySubFolder; }
    bool exceptAlias() const { return m_exceptAlias; }
    float minFileSize() const { return m_minFileSize; }
    float maxFileSize() const { return m_maxFileSize; }
    const QStringList& exceptExtensions() const { return m_exceptExtensions; }
    const QStringList& exceptCompleteExtensions() const { return m_exceptCompleteExtensions; }
    const QStringList& exceptNames() const { return m_exceptNames; }
    const QStringList& exceptCompleteNames() const { return m_exceptCompleteNames; }
    const QStringList& exceptionPathArray() const { return m_exceptionPathArray; }
    const QStringList& forceCopyPathArray() const { return m_forceCopyPathArray; }
    const QVariantList& exceptionTagArray() const { return m_exceptionTagArray; }
    const QVariantList& forceCopyTagArray() const { return m_forceCopyTagArray; }
    bool label0() const { return m_label0; }
    bool label1() const { return m_label1; }
    bool label2() const { return m_label2; }
    bool label3() const { return m_label3; }
    bool label4() const { return m_label4; }
    bool label5() const { return m_label5; }
    bool label6() const { return m_label6; }
    bool label7() const { return m_label7; }
    bool makeHistory() const { return m_makeHistory; }
    int numberOfGenerations() const { return m_numberOfGenerations; }
    const QString& historyFolder() const { return m_historyFolder; }
    bool thinHistoryByAge() const { return m_thinHistoryByAge; }
    int historyKeepAllDays() const { return m_historyKeepAllDays; }
    int historyDailyDays() const { return m_historyDailyDays; }
    int historyWeeklyDays() const { return m_historyWeeklyDays; }
    int everyHours() const { return m_everyHours; }
    const QStringList& moreTimes() const { return m_moreTimes; }
    bool runAtLogin() const { return m_runAtLogin; }
    bool onlyOnMainsPower() const { return m_onlyOnMainsPower; }
    bool runWhenDiskConnected() const { return m_runWhenDiskConnected; }
    bool runOnChange() const { return m_runOnChange; }
    int changeDelaySeconds() const { return m_changeDelaySeconds; }
    bool watchingSource() const { return m_watchingSource; }
    const QString& watchProblem() const { return m_watchProblem; }
    static constexpr int kDefaultChangeDelaySeconds = 30;
    static constexpr int kMaxChangeDelaySeconds = 86400;
    bool checkOnlyLabel() const { return m_checkOnlyLabel; }
    const QString& launchScript() const { return m_launchScript; }
    const QString& finishScript() const { return m_finishScript; }
    bool isFolder() const { return m_isFolder; }
    int labelColorTag() const { return m_labelColorTag; }
    bool useCache() const { return m_useCache; }
    const QString& lastBackupDateString() const { return m_lastBackupDateString; }
    bool readyToBackup() const { return m_readyToBackup; }
    const QString& statusMessage() const { return m_statusMessage; }
    qint64 lastBackupFailures() const { return m_lastBackupFailures; }
    bool showAttributePanel() const { return m_showAttributePanel; }
    bool runningBackup() const { return m_runningBackup; }
    bool needToCheckLabel() const { return m_needToCheckLabel; }
    bool isFTPBackup() const { return m_isFTPBackup; }
    const QVariantList& labelStatus() const { return m_labelStatus; }
    const RGBAColor& statusColor() const { return m_statusColor; }
    const QVariant& restoreFilePath() const { return m_restoreFilePath; }
    const QString& restoreVersion() const { return m_restoreVersion; }
    const QString& restoreTargetFolder() const { return m_restoreTargetFolder; }
    const QVariantMap& cacheDict() const { return m_cacheDict; }
    const QByteArray& compressedFileContentsData() const { return m_compressedFileContentsData; }
    const QVariantMap& compressedDirectry() const { return m_compressedDirectry; }
    // The archive of an item in a folder: the item's name without its last
    // extension, then ".tar.gz".
    static QString archivePathFor(const QString& item, const QString& folder);
    // The archive the compress style writes for this set's source.
    QString compressedArchivePath() const;
    void setBackupSetID(qint64 value);
    void setName(const QString& value);
    void setLogFilePath(const QString& value);
    void setOriginalPath(const QString& value);
    void setBackupPath(const QString& value);
    void setLastBackupDate(const QDateTime& value);
    void setCanceledDate(const QDateTime& value);
    void setBackupTime(qint64 value);
    void setBackupStyle(int value);
    void setMakeLog(int value);
    void setDoPeriodicBackup(bool value);
    void setDayOfWeek(int value);
    void setHour(int value);
    void setMinute(int value);
    void setShutdown(int value);
    void setCopyInvisibleFile(bool value);
    void setCopyInvisibleFolder(bool value);
    void setCopySubFolder(bool value);
    void setExceptAlias(bool value);
    void setMinFileSize(float value);
    void setMaxFileSize(float value);
    void setExceptExtensions(const QStringList& value);
    void setExceptCompleteExtensions(const QStringList& value);
    void setExceptNames(const QStringList& value);
    void setExceptCompleteNames(const QStringList& value);
    void setExceptionPathArray(const QStringList& value);
    void setForceCopyPathArray(const QStringList& value);
    void setExceptionTagArray(const QVariantList& value);
    void setForceCopyTagArray(const QVariantList& value);
    void setLabel0(bool value);
    void setLabel1(bool value);
    void setLabel2(bool value);
    void setLabel3(bool value);
    void setLabel4(bool value);
    void setLabel5(bool value);
    void setLabel6(bool value);
    void setLabel7(bool value);
    void setMakeHistory(bool value);
    void setNumberOfGenerations(int value);
    void setHistoryFolder(const QString& value);
    void setThinHistoryByAge(bool value);
    void setHistoryKeepAllDays(int value);
    void setHistoryDailyDays(int value);
    void setHistoryWeeklyDays(int value);
    // 0 to 12 (other values: 0).
    void setEveryHours(int value);
    // Times that are not "HH:MM" are dropped.
    void setMoreTimes(const QStringList& value);
    void setRunAtLogin(bool value);
    void setOnlyOnMainsPower(bool value);
    void setRunWhenDiskConnected(bool value);
    void setRunOnChange(bool value);
    // Bounded to 1 s … 24 h.
    void setChangeDelaySeconds(int value);
    // The watch of the source (the application's triggers set it).
    void setWatchState(bool watching, const QString& problem);
    void setCheckOnlyLabel(bool value);
    void setLaunchScript(const QString& value);
    void setFinishScript(const QString& value);
    void setIsFolder(bool value);
    void setLabelColorTag(int value);
    void setUseCache(bool value);
    void setLastBackupDateString(const QString& value);
    void setReadyToBackup(bool value);
    void setStatusMessage(const QString& value);
    void setLastBackupFailures(qint64 value);
    void setShowAttributePanel(bool value);
    void setRunningBackup(bool value);
    void setNeedToCheckLabel(bool value);
    void setIsFTPBackup(bool value);
    void setLabelStatus(const QVariantList& value);
    void setStatusColor(const RGBAColor& value);
    void setRestoreFilePath(const QVariant& value);
    void setRestoreVersion(const QString& value);
    void setRestoreTargetFolder(const QString& value);
    void setCacheDict(const QVariantMap& value);
    void setCompressedFileContentsData(const QByteArray& value);
    void setCompressedDirectry(const QVariantMap& value);
    void resetMinFileSize();
    void resetMaxFileSize();
    // What minFileSize and maxFileSize can hold: a finite number of
    // kilobytes from 0 to the largest float.
    static bool isFileSizeLimit(double kilobytes);

    const RGBAColor& labelColor() const { return m_labelColor; }
    void setLabelColor(const RGBAColor& color);
    QVariantList labelColorData() const { return m_labelColor.toList(); }
    void setLabelColorData(const QVariantList& data);
    static int labelColorCode(const RGBAColor& color);
    // What a new set holds as its paths until they are chosen.
    static QString notSelectedPathText();
    // The colour of a colour menu item's tag: code (tag modulo 20) for 0 to 10, else black.
    static RGBAColor colorForTag(int tag);

    FTPController* FTPInfo() const { return m_FTPInfo.get(); }
    void setFTPInfo(std::unique_ptr<FTPController> account);

    const QList<BackupSetPtr>& children() const { return m_children; }
    // The folder's nodes for the tree to edit in place.
    QList<BackupSetPtr>& children() { return m_children; }
    QVariantList childrenList() const;
    void setChildren(QList<BackupSetPtr> children);

    QString exceptExtensionsString() const { return stringFromArray(m_exceptExtensions); }
    void setExceptExtensionsString(const QString& text) { setExceptExtensions(arrayFromString(text)); }
    QString exceptCompleteExtensionsString() const { return stringFromArray(m_exceptCompleteExtensions); }
    void setExceptCompleteExtensionsString(const QString& text) { setExceptCompleteExtensions(arrayFromString(text)); }
    QString exceptNamesString() const { return stringFromArray(m_exceptNames); }
    void setExceptNamesString(const QString& text) { setExceptNames(arrayFromString(text)); }
    QString exceptCompleteNamesString() const { return stringFromArray(m_exceptCompleteNames); }
    void setExceptCompleteNamesString(const QString& text) { setExceptCompleteNames(arrayFromString(text)); }

    static QString stringFromArray(const QStringList& array);
    static QStringList arrayFromString(const QString& text);
    QString backupTimeString() const;

    // "<data folder>/<id>.vantory3Log"
    static QString logFilePathForID(qint64 backupSetID);

    // The modification cache of the previous run: relative path → date of
    // the last copy, kept in "<data folder>/<id>.cache". Empty when the set
    // does not use the cache; read from the file once.
    QString cacheFilePath() const;
    QVariantMap loadedCacheDict();
    // Keeps the dictionary and writes it to the cache file atomically.
    bool storeCacheDict(const QVariantMap& dictionary);
    // The date a set never backed up shows.
    static QDateTime distantPast();
    // A changed source or destination: the set counts as never run between
    // its folders (last backup date and modification cache forgotten).
    void forgetLastDirection();
    // A node that came in from an export file has never run on this
    // machine: its dates, its last run's duration and outcome are dropped, so
    // its first synchronize asks as every first one does.
    void forgetRunHistory();
    // An imported node starts nothing by itself and trusts no server
    // certificate: the schedule and every trigger off, no accepted
    // certificate, no run history. The user turns them on.
    void prepareAsImported();

signals:
    void backupSetIDChanged();
    void nameChanged();
    void logFilePathChanged();
    void originalPathChanged();
    void backupPathChanged();
    void lastBackupDateChanged();
    void canceledDateChanged();
    void backupTimeChanged();
    void backupStyleChanged();
    void makeLogChanged();
    void doPeriodicBackupChanged();
    void dayOfWeekChanged();
    void hourChanged();
    void minuteChanged();
    void shutdownChanged();
    void copyInvisibleFileChanged();
    void copyInvisibleFolderChanged();
    void copySubFolderChanged();
    void exceptAliasChanged();
    void minFileSizeChanged();
    void maxFileSizeChanged();
    void exceptExtensionsChanged();
    void exceptCompleteExtensionsChanged();
    void exceptNamesChanged();
    void exceptCompleteNamesChanged();
    void exceptionPathArrayChanged();
    void forceCopyPathArrayChanged();
    void exceptionTagArrayChanged();
    void forceCopyTagArrayChanged();
    void label0Changed();
    void label1Changed();
    void label2Changed();
    void label3Changed();
    void label4Changed();
    void label5Changed();
    void label6Changed();
    void label7Changed();
    void makeHistoryChanged();
    void numberOfGenerationsChanged();
    void historyFolderChanged();
    void historyThinningChanged();
    void scheduleOptionsChanged();
    void triggersChanged();
    void watchStateChanged();
    void checkOnlyLabelChanged();
    void launchScriptChanged();
    void finishScriptChanged();
    void isFolderChanged();
    void labelColorTagChanged();
    void useCacheChanged();
    void lastBackupDateStringChanged();
    void readyToBackupChanged();
    void statusMessageChanged();
    void lastBackupFailuresChanged();
    void lastRunChanged();
    void runPausedChanged();
    void showAttributePanelChanged();
    void runningBackupChanged();
    void needToCheckLabelChanged();
    void isFTPBackupChanged();
    void labelStatusChanged();
    void statusColorChanged();
    void restoreFilePathChanged();
    void cacheDictChanged();
    void compressedFileContentsDataChanged();
    void compressedDirectryChanged();
    void labelColorChanged();
    void FTPInfoChanged();
    void childrenChanged();
    // The tree redraws this set's row.
    void reloadOutlineData();
    // A run or restore of this set has ended.
    void syncBackupHasDone(BackupSet* set);
    // Someone asked the run going on to stop (stopBackupWork).
    void backupStopRequested(BackupSet* set);
    // The set's readiness changed.
    void syncBackupStatusHasChanged(BackupSet* set);

private:
    // This set's own readiness from its folders and its children's current readiness.
    void evaluateReadiness();
    qint64 m_backupSetID = 0;
    QString m_name;
    QString m_logFilePath;
    QString m_originalPath;
    QString m_backupPath;
    QDateTime m_lastBackupDate;
    QDateTime m_canceledDate;
    qint64 m_backupTime = 0;
    int m_backupStyle = 0;
    int m_makeLog = 0;
    bool m_doPeriodicBackup = false;
    int m_dayOfWeek = 0;
    int m_hour = 0;
    int m_minute = 0;
    int m_shutdown = 0;
    bool m_copyInvisibleFile = false;
    bool m_copyInvisibleFolder = false;
    bool m_copySubFolder = false;
    bool m_exceptAlias = false;
    float m_minFileSize = 0;
    float m_maxFileSize = 0;
    QStringList m_exceptExtensions;
    QStringList m_exceptCompleteExtensions;
    QStringList m_exceptNames;
    QStringList m_exceptCompleteNames;
    QStringList m_exceptionPathArray;
    QStringList m_forceCopyPathArray;
    QVariantList m_exceptionTagArray;
    QVariantList m_forceCopyTagArray;
    bool m_label0 = false;
    bool m_label1 = false;
    bool m_label2 = false;
    bool m_label3 = false;
    bool m_label4 = false;
    bool m_label5 = false;
    bool m_label6 = false;
    bool m_label7 = false;
    bool m_makeHistory = false;
    int m_numberOfGenerations = 0;
    QString m_historyFolder;
    bool m_thinHistoryByAge = false;
    int m_historyKeepAllDays = 1;
    int m_historyDailyDays = 7;
    int m_historyWeeklyDays = 30;
    int m_everyHours = 0;
    QStringList m_moreTimes;
    bool m_runAtLogin = false;
    bool m_onlyOnMainsPower = false;
    bool m_runWhenDiskConnected = false;
    bool m_runOnChange = false;
    int m_changeDelaySeconds = kDefaultChangeDelaySeconds;
    bool m_watchingSource = false;
    QString m_watchProblem;
    bool m_checkOnlyLabel = false;
    QString m_launchScript;
    QString m_finishScript;
    bool m_isFolder = false;
    int m_labelColorTag = 0;
    bool m_useCache = false;
    QString m_lastBackupDateString;
    bool m_readyToBackup = false;
    QString m_statusMessage;
    qint64 m_lastBackupFailures = -1;
    QString m_lastRunOutcome;
    bool m_runPaused = false;
    QDateTime m_lastRunDate;
    QString m_lastRunProblem;
    std::optional<SynchronizeRecord> m_lastSynchronize;
    bool m_showAttributePanel = false;
    bool m_runningBackup = false;
    bool m_needToCheckLabel = false;
    bool m_isFTPBackup = false;
    QVariantList m_labelStatus;
    RGBAColor m_statusColor;
    QVariant m_restoreFilePath;
    QString m_restoreVersion;
    QString m_restoreTargetFolder;
    QVariantMap m_cacheDict;
    QByteArray m_compressedFileContentsData;
    QVariantMap m_compressedDirectry;
    RGBAColor m_labelColor;
    std::unique_ptr<FTPController> m_FTPInfo;
    QList<BackupSetPtr> m_children;
    mutable QRecursiveMutex m_statusLock;
    bool m_notificationsRegistered = false;
    bool m_followsMounts = false; // SetMountStatus knows this set
    QStringList m_mountPaths; // under m_statusLock
    // Released with deleteLater: the controller hands back from its own call.
    struct DeleteLater {
        void operator()(QObject* object) const;
    };
    std::unique_ptr<RunController, DeleteLater> m_backupController;
    std::unique_ptr<ScriptJob> m_launchJob; // while the launch script of a run goes on
    void launchScriptEnded();
    void runFinishScript();
    // A system-log line: this set runs this launch or finish script.
    void logScript(const QString& kind, const QString& script) const;
};
