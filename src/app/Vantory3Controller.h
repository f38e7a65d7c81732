// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/Questions.h"
#include "schedule/MainsPower.h"
#include "schedule/ScheduleWriter.h"
#include "schedule/ScriptingCommands.h"
#include "sets/BackupSetSaver.h"
#include "sets/BackupSetTreeController.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QRecursiveMutex>
#include <QSet>
#include <QThreadPool>

class BackupSetImport;
class QTimer;
class SetTriggers;

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

// The application's controller without its windows: start-up, running sets
// with a limit of simultaneous runs and a queue, keeping the computer awake,
// the finish action after the last run, quitting, and files opened through
// the application. Windows show its state; scripts reach it through the
// scripting commands.
//
// States: idle (nothing runs, empty queue) → batch (runs go on, more wait in
// the queue) → end of batch (finish action) → idle; terminating.
class Vantory3Controller : public QObject, public ScriptTarget {
    Q_OBJECT

public:
    explicit Vantory3Controller(std::unique_ptr<Questions> questions = std::make_unique<SettingsQuestions>());
    ~Vantory3Controller() override;

    // Loads and repairs the tree, starts the relauncher. A first start
    // begins with no set (the window says how to make one), not with an
    // empty set that could not run.
    void startUp(bool startRelauncher = true);
    // Saving, schedules and goodbye to the relauncher.
    void applicationWillTerminate();
    // True to quit now; false when the quit is refused or comes later.
    bool applicationShouldTerminate();

    // Every way of ending the application comes here. A user's quit (Ctrl+C,
    // the last window closed, the tray) is asked about when runs go on; the
    // session or the service manager ending the application (SIGTERM,
    // SIGHUP) stops the runs, lets each write its cancel footer and log, and
    // then quits, waiting at most "QuitStopSeconds" (default 10) for them.
    enum class QuitReason { UserRequest, SessionEnd };
    void requestQuit(QuitReason reason);
    // Stops every run and waits (handling events) until they have ended or
    // the time is up; a run still going then is abandoned with a system-log line.
    void stopRunsBeforeQuitting();
    bool isTerminating() const { return m_terminating; }

    // The window layer answers the questions with dialogs.
    void setQuestions(std::unique_ptr<Questions> questions) { m_questions = std::move(questions); }

    BackupSetTreeController& treeController() override { return m_tree; }
    ScriptingCommands& scripting() { return m_scripting; }
    void runBackup(const BackupSetPtr& node) override;
    void backup(); // the selected nodes
    int quitMenuStatus() const override;
    void setQuitMenuStatus(int code) override;
    void selectQuitMenu(int tag);
    bool quitMenuItemIsOn(int tag) const { return m_quitMenu.value(tag, false); }
    void runInstantBackupForPath(const QString& path, const BackupSetPtr& set) override;
    bool previewBackup(const BackupSetPtr& set, QString* answer) override;
    // Files opened through the application; a refused import is told
    // through importRefused (and the system log).
    bool openFiles(const QStringList& paths);
    // Brings the main window to the front (a second start of the
    // application asks for it). False when there is no window to show.
    bool showWindow();
    // Adds the sets of an export file at the top level, without holding the
    // main thread (BackupSetImport); `done` is called once with the number
    // of nodes added, or none and why the file was refused (also when the
    // application ends first).
    void importSetsFromFile(const QString& path, ImportDone done) override;
    // The versions a set's history keeps of an item, read on the thread
    // pool (SetFields::versions).
    void readVersions(const BackupSetPtr& set, const QString& path, VersionsDone done) override;
    QString missingVersion(const BackupSetPtr& set, const QString& path, const QString& version) override;
    QString latestKeptVersion(const BackupSetPtr& set, const QString& path) override;
    // Imports still reading or making their sets.
    qsizetype importsInProgress() const { return static_cast<qsizetype>(m_imports.size()); }

    // The tree or a set changed: it is saved within a second (and the
    // schedules brought up to date, off the main thread, when one changed),
    // so that nothing edited is lost when the application does not end
    // normally. The controller follows the tree and every field the sets
    // store by itself, whoever changes them (a window, a script, the bus,
    // an import); a window calls this for what it changes otherwise.
    void setsEdited(bool scheduleChanged = false);
    // Switches a set's source and destination once the user has agreed
    // (set by key, like an edit). The set has not run in the new direction
    // yet: its next synchronize asks first, as a first one does. False when
    // nothing was switched.
    bool switchDirectory(BackupSet& set, const QString& newSource, const QString& newDestination);
    // The FTP account of a set was saved: its connection is checked off the
    // main thread, and a failure is told (a server's certificate may be
    // trusted from there, as can an SFTP server's host key).
    void FTPInfoHasBeenUpdated(BackupSet* set);
    // An SFTP set's host is trusted when its key still has the fingerprint
    // the user saw (written to known_hosts off the main thread); the
    // connection is then checked again.
    void trustHostKey(BackupSet* set, const QString& fingerprint);
    // Saves the tree: its sets are read now, the files written on the
    // saver's thread (the schedules follow on their own).
    void saveEdits();
    // The same, returning once the files are written (tests, and the end).
    void saveEditsNow();
    // Waits until the schedules are written (tests, and the end).
    void waitForSchedules();
    // Writes the agents whenever a schedule changed (saveEdits starts it).
    ScheduleWriter& scheduleWriter() { return m_schedules; }
    // Runs started by a disk connection or a change of the source (after startUp).
    SetTriggers* triggers() const { return m_triggers.get(); }

    int numberOfRunningBackup() const;
    QList<BackupSetPtr> runningBackupArray() const;
    const QList<BackupSetPtr>& backupQue() const { return m_backupQue; }
    // A request came while the set ran: one more run follows its end.
    bool runsAgain(qint64 backupSetID) const { return m_runAgain.contains(backupSetID); }
    int workWhenBackupDone() const { return m_workWhenBackupDone; }
    bool keepsAwake() const { return m_keepingAwake; }
    // The overall progress of the batch, 0 to 1.
    double overallProgress() const;
    // The tray menu's texts: one per running set, one per queued set.
    QStringList dockMenuTexts() const;

signals:
    // The application should quit (a finish action, or the end of a quit that waited).
    void quitRequested();
    // The main window should come to the front.
    void showWindowRequested();
    // The user's attention for a moment (no finish action after the last run).
    void attentionRequested();
    void overallProgressChanged(double progress);
    // The latest connection check of a set's FTP account has answered.
    void FTPConnectionChecked(BackupSet* set, bool succeeded);
    // A set that waited in the queue will not run after all: why (empty when
    // the application is ending or the user stopped the batch).
    void queuedRunDropped(qlonglong id, const QString& why);
    // An opened file (the window's import, the command line, a file manager)
    // could not be imported: why, for the user.
    void importRefused(const QString& path, const QString& why);

private slots:
    void storedFieldChanged();
    void scheduleFieldChanged();
    // The changed schedules to their timers (on the writer's thread).
    void writeSchedules();

private:
    // Follows the stored fields of every node (and FTP account) of the tree.
    void observeForSaving();
    void observeForSaving(BackupSet& node);
    bool makeAttentionIfNeeded(BackupSet& set);
    void backupFinished(BackupSet* set);
    // Starts queued sets while there is room; a set that cannot run is skipped.
    void startQueuedSets();
    void reportSkippedSet(const BackupSet& set);
    void drawProgress(BackupUnit* unit, const QVariantMap& report);
    void watch(const BackupSetPtr& set);
    // Scripts that are held back are added to `held` (stored once per import).
    void holdBackImportedWork(const BackupSetPtr& node, QVariantList& held);
    void importEnded(BackupSetImport* import, const QList<BackupSetPtr>& sets, const QVariantList& held, const QString& why,
                     const ImportDone& done);
    void cancelImports();
    // Empties the queue (and the runs to follow runs); each set taken out is told as dropped.
    void dropQueue();
    // The run asked for while the set ran, now that its run has ended.
    void runAgainIfAsked(const BackupSet& set);
    // The run of the set was asked to stop: the run that was to follow it is dropped.
    void dropRunAgain(BackupSet* set);
    static std::chrono::milliseconds quitStopBound();

    std::unique_ptr<Questions> m_questions;
    BackupSetTreeController m_tree;
    ScriptingCommands m_scripting;
    QList<BackupSetPtr> m_backupQue;
    // Sets asked to run while they ran: each runs once more when its run has ended.
    QSet<qint64> m_runAgain;
    QMutex m_quelock;
    QRecursiveMutex m_lock;
    QHash<int, bool> m_quitMenu{{30, false}, {31, false}, {32, false}, {33, false}, {99, false}};
    int m_workWhenBackupDone = 30;
    bool m_keepingAwake = false;
    bool m_quitWhenDone = false;
    bool m_askingToQuit = false; // the question about quitting while runs go on is open
    QSet<qint64> m_askingFirstSynchronize; // the sets whose first-synchronize question is open
    bool m_terminating = false;
    QHash<qint64, double> m_progressDictionary;
    QTimer* m_saveTimer;
    // A changed schedule reaches its timer within a second, not with the
    // next save: a few changes in a row (typing a time) are written once.
    QTimer* m_scheduleTimer;
    bool m_scheduleChanged = false;
    // systemctl runs there, one update after another; an update that a
    // newer one follows is skipped.
    ScheduleWriter m_schedules;
    BackupSetSaver m_saver;
    // Connection checks wait on servers here; stopped when the controller goes.
    QThreadPool m_networkPool;
    std::shared_ptr<std::atomic<bool>> m_stopNetwork = std::make_shared<std::atomic<bool>>(false);
    QHash<qint64, quint64> m_connectionChecks; // set → its latest check
    std::vector<std::unique_ptr<BackupSetImport>> m_imports;
    // Disk connections and source changes start runs as a schedule does.
    // On battery, triggered runs of sets that run only on mains power wait here.
    MainsPower m_mainsPower;
    std::unique_ptr<SetTriggers> m_triggers;
    // Marks the nodes and accounts this controller follows (observeForSaving).
    const quint64 m_observerMark = [] {
        static std::atomic<quint64> controllers{0};
        return ++controllers;
    }();
};
