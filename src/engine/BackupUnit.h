// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/HistoryGenerations.h"
#include "engine/HistoryThinning.h"
#include "engine/ProgressDisplay.h"
#include "engine/RunPreview.h"
#include "util/RunLog.h"
#include "engine/finder/FileResult.h"
#include "sets/BackupSet.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <QHash>
#include <QSet>

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <optional>

#include "engine/finder/FileSystem.h"

// The base of every backup job. One unit per run, made by the set for the run
// controller; its style operation or restore runs on a worker thread.
//
// States: created → configured by the controller → running (walking, copying,
// removing; paused any number of times) → finished or cancelled, reported by
// exactly one of syncBackupWorkHasDone / syncBackupWorkWasCanceled, which are
// emitted on the main thread after every progress report of the run has been
// handled there.
class BackupUnit : public QObject {
    Q_OBJECT

public:
    // The style operations a unit may offer.
    enum class Operation {
        AddCopy,
        SynchronizeCopy,
        FolderCompress,
        SwitchBackCopy,
        CompressEach,
        FTP,
        FTPSynchronize,
        UpdateCopy,
        SelectionalCopy,
        SelectionalSwitchback,
    };

    // Kinds of progress lines ("LogStatus").
    // Failed: an item that should have been handled and was not; such lines
    // are logged at every log level and counted in the summary and footer.
    // FolderMade: a folder made in the backup, logged like a copy and
    // counted apart from the files.
    // NotCopyable: an item of a kind the copy cannot hold (a socket, a device
    // without root, a link on an FTP server): logged at every log level, in
    // black, and no failure.
    // AttributesUpdated: a copy that had its source's data took its mode,
    // owner or extended attributes, logged like a copy and counted apart.
    enum LogStatus { ProgressOnly = 0, NotModified = 1, Copied = 2, LeftOut = 3, TimedProgress = 4, Removed = 5,
                     NoFreeSpace = 6, Failed = 7, FolderMade = 8, NotCopyable = 10, AttributesUpdated = 11 };

    // The unit class that the style selects.
    static std::unique_ptr<BackupUnit> unitForStyle(int style, BackupSet& set, class BackupProgressWindowController* controller);

    // The set outlives its unit: it owns the run controller, which owns the unit.
    BackupUnit(BackupSet& set, BackupProgressWindowController* controller);
    ~BackupUnit() override;

    // Set up by the run controller before the run starts.
    void setLog(RunLog* log) { m_log = log; }
    void setDisplay(ProgressDisplay* display) { m_display = display; }
    void setFileSystem(FileSystem* files) { m_files = files; }
    FileSystem& files() const { return *m_files; }

    virtual bool supports(Operation operation) const;
    // A dry run decides like a run and changes nothing: no copy, no removal,
    // no history, no cache, no folder touched; preview() answers what it
    // would have done (worker thread). Units without one answer nothing.
    void setDryRun(bool on) { m_dryRun = on; }
    bool dryRun() const { return m_dryRun; }
    virtual QList<PreviewItem> preview();
    // Runs a style operation on the calling (worker) thread.
    virtual void run(Operation operation);

    // The run's own copy of what it needs of the set, taken when the unit is
    // made (on the set's thread): the worker never reads the live set, which
    // the windows and the bus may change during the run; a change applies to
    // the next run.
    QString name() const { return m_name; }
    qint64 backupSetID() const { return m_backupSetID; }
    int backupStyle() const { return m_backupStyle; }
    QString sourcePath() const { return m_sourcePath; }
    QString destinationPath() const { return m_destinationPath; }
    QString historyPath() const { return m_historyPath; }
    // The set's history folder as the run took it ("" the default place).
    QString historyFolder() const { return m_historyFolder; }

    // Pause and stop; the worker looks at them at its pause and stop points.
    void stopBackup();
    bool stopWork() const { return m_stopWork.load(); }
    // The flag itself, for work that looks at it on its own (a transfer).
    const std::atomic<bool>& stopFlag() const { return m_stopWork; }
    void togglePause();
    bool pause() const { return m_pause.load(); }
    void pauseIfNeeded() const;

    // A new history generation of `folder`; older generations beyond the set's
    // number of generations are removed. Empty when it cannot be made.
    QString makeHistoryFolder(const QString& folder);
    // The end of a run that completed: this run's generation goes when it
    // holds nothing, then the generations beyond the set's count, then
    // those its rule by age thins out. A run that was stopped or could not
    // do its work removes none.
    void pruneHistory();
    // Where the previous copy of an item goes in this run's generation: a
    // name of its own when one is taken already. Fails when there is no
    // generation: then the previous copy must stay where it is.
    FileResult historyEntryFor(const QString& relativePath, QString* entry);
    // The generations among `names` (entries of the history folder) that a new
    // one leaves no room for, newest first kept.
    static QStringList historyGenerationsToRemove(QStringList names, const QString& name, int numberOfGenerations);

    // The previous copy at `to` leaves for the history generation, in the
    // same step as `building` (complete, beside it) takes its place where that
    // can be done; `relativePath` names it in the generation.
    FileResult placeKeepingHistory(const QString& relativePath, const QString& building, const QString& to,
                                   const ItemInfo& present);

    // What a pass needs to know of a walked item: one lstat. A symbolic link
    // below the roots is an item of its own (copied as a link), never followed.
    struct ItemFacts {
        std::optional<ItemInfo> own;
        int error = 0;         // why there is no `own`
        bool exists = false;   // the item itself (a dangling link exists)
        bool isFolder = false; // a real folder, not a link to one
    };
    struct WalkedItem {
        QString relative;
        ItemFacts facts;
    };
    // A deque: a walk of many items is never copied to grow.
    using Walk = std::deque<WalkedItem>;
    // The items of a walk by relative path.
    class WalkIndex {
    public:
        explicit WalkIndex(const Walk& walk);
        const WalkedItem* find(QStringView relative) const { return m_items.value(relative, nullptr); }
        qsizetype size() const { return m_items.size(); }

    private:
        QHash<QStringView, const WalkedItem*> m_items;
    };
    // Items below the root, depth first, each before its contents, with their
    // facts read once, relative to their folder; symbolic links listed, never
    // followed. `problems`: receives the folders it could not list (a walk
    // on a thread of its own), told in its place when the caller hands them
    // over (addWalkProblems); without it they are told at once.
    Walk walkAtPath(const QString& rootPath, QStringList* problems = nullptr);
    // The relative paths only (no facts read). A path that `shared` holds
    // shares its text.
    QStringList subpathsAtPath(const QString& relativePath, const QString& rootPath,
                               const WalkIndex* shared = nullptr);

    // Folders the walks could not list (relative path and why), for the styles to report.
    QStringList takeWalkProblems();
    // Whether a walk found a folder it could not list (not yet taken).
    bool hasWalkProblems();
    void addWalkProblems(const QStringList& problems);
    // Whether a relative path is one of the folders or lies below one ("" is the root).
    static bool isInsideAny(const QString& relative, const QStringList& folders);
    // A synchronize that would take away much of its destination asks first
    // (the window, or a setting without one) and logs the answer.
    bool mayRemove(qsizetype removals, qsizetype destinationItems, bool sourceIsEmpty, const QString& destination);

    static bool isCompressedFile(const QString& path);
    // The free "_Old" name beside an item: report_Old.txt, report_Old1.txt, …
    QString oldItemPath(const QString& path) const;
    // Moves the item aside under its "_Old" name; success when there was none.
    FileResult renameFile(const QString& path);
    void makeDirectriesToPath(const QString& path);

    // The one entry for a progress report (any thread).
    void handleBackupProgress(const QVariantMap& report);
    // Whether a report would reach the display or the log; one that would not
    // is only counted (countReport), and needs no dictionary.
    bool reportWouldShow(qint64 handled, qint64 total, int logStatus, bool hasLine) const;
    void countReport(int logStatus);
    // A report's line for the log (and its count) without a display update.
    void logReportLine(const QString& line, int logStatus);
    // Which colour a line of the kind gets at the log level; none: not logged.
    static std::optional<RunLog::Color> logColorFor(int logStatus, int makeLog);
    // Whether a report redraws the display (thinning and the 5-second limit).
    static bool shouldUpdateDisplay(qint64 handled, qint64 total, int logStatus, bool isFTPBackup,
                                    bool ftpCopyingStatus, qint64 secondsSinceLastUpdate);

    void addLog(const QString& text, RunLog::Color color = RunLog::Color::Black);
    void insertLog(const QString& text, qsizetype index, RunLog::Color color);
    void insertCopiedFilesLog(qint64 count);
    void insertRemovedFilesLog(qint64 count);
    void insertFailedItemsLog(qint64 count);
    // Every count of the run after the header: files copied, folders made,
    // files and folders removed, items moved into the history.
    void insertTotalsLog();

    // Ends the run (worker thread): summaries, then the end signal, on the main
    // thread behind every report already sent.
    void sendFinishingNotification();
    // The run could not do its work (no connection to the server, no
    // destination, ...): a red line says why, and the run ends as failed,
    // never as completed, whatever it counted before (any thread).
    void reportWorkNotDone(const QString& why);
    // The same, and the run stops where it is: it ends as failed, not as
    // cancelled (any thread).
    void stopAsFailed(const QString& why);
    bool workNotDone() const { return m_workNotDone.load(); }
    QString whyWorkNotDone() const;

    // The items to restore, relative to the destination, which of their kept
    // versions (see HistoryVersions; "" the backup's) and the folder they go
    // into ("" the source, each in its place; else each item by its name
    // directly in that folder). Set on the main thread.
    void setRestoreList(const QStringList& items, const QString& version = QString(), const QString& targetFolder = QString())
    {
        m_restoreList = items;
        m_restoreVersion = version;
        m_restoreTarget = targetFolder;
    }
    // The plain restore of the restore list (worker thread).
    bool doRestoreFile();

    // A text of the message table "Backup".
    static QString message(const QString& key);
    // An item's log line from the reason it was left out: the free-space
    // reason reads before the item, every other one after it.
    static QString reasonLine(int kind, const QString& item, const QString& reason)
    {
        return kind == NoFreeSpace ? reason + item : item + reason;
    }

    qint64 copiedFiles() const { return m_copiedFiles.load(); }
    // What a restore moved aside to make room, each (present item, its _Old
    // name); read once the run has ended.
    const QList<std::pair<QString, QString>>& keptAside() const { return m_keptAside; }
    // Everything the run took out of the backup: files and folders deleted
    // and items moved into the history (the log counts them apart).
    qint64 removedFiles() const { return m_removedFiles.load() + m_removedFolders.load() + m_movedToHistory.load(); }
    qint64 copiedFolders() const { return m_copiedFolders.load(); }
    // Copies that only took their source's attributes.
    qint64 attributesUpdated() const { return m_attributesUpdated.load(); }
    qint64 removedFolders() const { return m_removedFolders.load(); }
    qint64 movedToHistory() const { return m_movedToHistory.load(); }
    // Items that failed (or found no free space) in this run.
    qint64 failedItems() const { return m_failedItems.load(); }
    qint64 willHandleFileNum() const { return m_willHandleFileNum.load(); }
    qint64 didHandledFileNum() const { return m_didHandledFileNum.load(); }

signals:
    void syncReportDoCopyOneFile(const QVariantMap& report);
    void syncBackupWorkHasDone();
    void syncBackupWorkWasCanceled();
    void vantry3ReportBackupProgress(const QVariantMap& report);

protected:
    // A restore put the present item aside under this name to make room.
    void noteKeptAside(const QString& present, const QString& aside) { m_keptAside.append({present, aside}); }
    // Main-thread halves.
    void updateProgressWindow(const QVariantMap& report);
    void updatePreparingFileNumber(qint64 number);
    // Display updates reach the main thread at most every 50 ms, the latest
    // report of each window winning; the last one is always drawn.
    void queueDisplayUpdate(const QVariantMap& report);
    void flushDisplayUpdate();
    void finishOnMainThread(bool canceled);
    // The end of a restore (worker thread): the set's restore list emptied,
    // then the end signal, behind every report sent.
    void endRestore();
    // The set's restore request (list, version, folder) emptied, on the main thread.
    void clearRestoreRequest();
    // A red line (and a system-log line) for an item that was not restored.
    void reportRestoreFailure(const QString& entry, const QString& why);
    // Whether the partial copy was stale and is gone.
    bool removeStalePartialCopy(const QString& path);
    // Whether the path is the set's source or destination folder or lies below it.
    bool isBelowSource(const QString& path) const;
    bool isBelowDestination(const QString& path) const;
    // A black line, once per run, for a copy in the making met in the source
    // (one that this system's name check recognises), which is no item.
    void tellPartialLeftOut(const QString& path);
    // Whether a copy in the making (a partial name) was left by a run that no
    // longer writes to it: nothing in it has been written for ten minutes.
    // (A complete copy gets its source's old modification time just before
    // its rename: a run cleans before it makes copies of its own.)
    static bool isStalePartialCopy(const QString& path);
    // Removes what killed runs left while writing below `root` (only in
    // `root` itself unless `below`); copies that are still changing are left
    // alone. For the start of a run, on its destination.
    void cleanLeftoversOfKilledRuns(const QString& root, bool below = true);
    // The same on a thread of its own, beside the run's source walk; the run
    // waits for it (waitForLeftoverCleaning) before it writes its first copy,
    // and before it ends.
    void cleanLeftoversOfKilledRunsAside(const QStringList& roots);
    void waitForLeftoverCleaning();
    // `withFacts` false: only the kind the folder's listing tells.
    using WalkSink = std::function<void(QString&& relative, const ItemFacts& facts)>;
    // `isRoot`: the folder the walk starts in, which may be a symbolic link
    // to a folder (see isWalkableFolder); below it links are never followed.
    void walkFolder(const QString& folder, const QString& relativePath, const WalkSink& sink, bool cleansPartials,
                    bool withFacts, bool isRoot = false, QStringList* problems = nullptr);
    // A folder that a walk may start in: a folder itself, or the set's source
    // or destination given as a symbolic link to a folder.
    bool isWalkableFolder(const QString& path);
    // Whether the path is the set's source or destination given as a
    // symbolic link to a folder; the log says once per run that it is followed.
    bool isLinkedRoot(const QString& path);
    // Whether the run writes below this root (leftovers of killed runs are cleaned there only).
    bool writesBelow(const QString& rootPath) const;

    std::atomic<qint64> m_willHandleFileNum{0};
    std::atomic<qint64> m_didHandledFileNum{0};
    std::atomic<qint64> m_copiedFiles{0};
    std::atomic<qint64> m_removedFiles{0};
    std::atomic<qint64> m_failedItems{0};
    std::atomic<qint64> m_copiedFolders{0};
    std::atomic<qint64> m_removedFolders{0};
    std::atomic<qint64> m_movedToHistory{0};
    std::atomic<qint64> m_attributesUpdated{0};
    // Whether the end of the log says how many items were copied and removed.
    bool m_reportsTotals = true;
    bool m_dryRun = false;
    QList<PreviewItem> m_preview;
    QStringList m_restoreList;
    QString m_restoreVersion;
    QString m_restoreTarget;
    // Whether the restore takes another version than the backup's own.
    bool restoresKeptVersion() const;
    // Where an item restored into the chosen folder goes (the source
    // itself when the item is the whole backup).
    QString restoreTargetFor(const QString& entry) const;
    // The chosen folder must be a place of its own: absolute, not the file
    // system's root, apart from the source (not it, not inside it, not the
    // folder that holds it), and neither in the backup nor in its history (a
    // restore there would change them).
    // When it is not, every item of the list is reported and true answered.
    bool refusesRestoreTarget();
    // Why an item may not be restored at `place`: in a chosen folder it
    // would land on the source, the backup or its history, or a symbolic
    // link lies on the way from the folder restored into down to it. Empty
    // when it may.
    QString restorePlaceProblem(const QString& place);

    // A change to the live set, made on the set's own thread after the
    // events already posted there; the worker never touches the set itself.
    void changeSet(std::function<void(BackupSet&)> change);

private:
    // `name` below `folder` (either may be empty; no doubled "/").
    static QString joinedPath(const QString& folder, const QString& name);

    QPointer<BackupSet> m_set; // for changeSet only
    QString m_name;
    qint64 m_backupSetID = 0;
    int m_backupStyle = 0;
    QList<std::pair<QString, QString>> m_keptAside; // written by the restore's thread, read after its end
    QString m_sourcePath;
    QString m_destinationPath;
    QString m_historyPath;
    QString m_historyFolder;
    FileResult m_historyProblem;
    // What this run's generation records of itself (its further copies
    // grow during the run); no path for a generation made before records.
    QMutex m_historyRecordLock;
    HistoryGenerations::Record m_historyRecord;
    QString m_historyRecordPath;
    bool m_historyRecordDirty = false;
    QElapsedTimer m_historyRecordWritten;
    // Writes the record when it has changed (m_historyRecordLock held).
    void flushHistoryRecord();
    int m_numberOfGenerations = 0;
    QDateTime m_lastRunDate; // the set's last run before this one began, completed or not
    std::optional<HistoryThinning> m_historyThinning;
    bool m_copySubFolder = true;
    bool m_isFTPBackup = false;
    int m_makeLog = 1;
    bool m_keepHistory = false;

    RunLog* m_log = nullptr;
    QPointer<ProgressDisplay> m_display;
    FileSystem* m_files;

    std::atomic<bool> m_stopWork{false};
    std::atomic<bool> m_stoppedAsFailed{false};
    std::atomic<bool> m_pause{false};
    std::atomic<bool> m_workNotDone{false};
    mutable QMutex m_workNotDoneLock;
    QString m_whyWorkNotDone;
    QMutex m_pauseLock;
    std::atomic<qint64> m_copyTimer{0};
    QMutex m_displayLock;
    QVariantMap m_latestReport;
    bool m_haveLatestReport = false;
    bool m_flushScheduled = false;
    std::atomic<qint64> m_lastFlushMs{0};
    QMutex m_walkProblemsLock;
    QStringList m_walkProblems;
    QSet<QString> m_linkedRootsTold; // guarded by m_walkProblemsLock
    QSet<QString> m_partialsTold;    // guarded by m_walkProblemsLock
    std::future<void> m_cleaning;    // cleanLeftoversOfKilledRunsAside; joined at the end
};
