// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/BackupUnit.h"
#include "engine/ProgressDisplay.h"
#include "util/RunLog.h"
#include "sets/BackupSet.h"
#include "sets/RunController.h"

#include <QDateTime>
#include <QObject>
#include <QPoint>
#include <QRect>

#include <functional>
#include <memory>

class QThread;
class BackupProgressWindowController;
class SelectionalBackupWindowController;

// Tells the windows of each run controller made, so that they can show it.
class RunControllerAnnouncer : public QObject {
    Q_OBJECT
signals:
    void created(BackupProgressWindowController* controller);
};

// The run controller of one backup or restore of one set (the logic of the
// run window; the window shows it and forwards the user's choices).
//
// States: created → started (backup: header written, start date taken;
// restore: no log) → running, paused any number of times → completed,
// cancelled or failed (footer, log saved for backups, dates for completed
// backups) → handed back to the set. Every run controller ends exactly once
// (runHasEnded), also when its run never began.
class BackupProgressWindowController : public RunController {
    Q_OBJECT

public:
    // How a run ended. Failed: it could not do its work (no connection, no
    // destination, a style that cannot run); the log says why.
    enum class Outcome { Completed, Cancelled, Failed };
    Q_ENUM(Outcome)

    using UnitFactory = std::function<std::unique_ptr<BackupUnit>(BackupSet&, BackupProgressWindowController*)>;

    // Creates the unit through the set (or the given factory) and wires it up.
    // The set owns its run controller and so outlives it.
    explicit BackupProgressWindowController(BackupSet& set, UnitFactory unitFactory = {});
    // A run still going is stopped and its worker joined.
    ~BackupProgressWindowController() override;

    // Makes this the run controller of every set's runs (the layer that
    // starts runs calls it once).
    static void installAsRunController();
    // The run controller of a set's run in progress, if any.
    static BackupProgressWindowController* of(const BackupSet& set);
    // Where every new run controller is announced (on the main thread).
    static RunControllerAnnouncer& announcer();

    void runSync() override;
    void launchScriptStarted() override;
    void setLaunchScriptReport(const QString& report) override { m_launchScriptReport = report; }
    void cancelBeforeStart() override;
    void syncRestoreFile() override;
    void syncRestoreCompressedFile() override;
    void syncRestoreFTPFile() override;
    void stopBackupWork(bool shiftModifier = false) override;
    void pause();
    // Shows or hides the status line and remembers the choice.
    void disclose();

    // The run window's hand-over to the small progress view when it is closed.
    bool windowShouldClose();
    // The small view's way back to the run window.
    void showWindow();

    BackupSet& backupSet() const { return m_backupSet; }
    BackupUnit* backupUnit() const override { return m_backupUnit.get(); }
    RunLog& logText() { return m_logText; }
    ProgressDisplay& display() { return m_display; }
    QDateTime startDate() const { return m_startDate; }
    bool needToWriteLog() const { return m_needToWriteLog; }
    // Restores write no log.
    bool isRestore() const override { return !m_needToWriteLog; }
    bool isPaused() const;
    bool windowVisible() const { return m_windowVisible; }
    bool smallViewVisible() const { return m_smallViewVisible; }

    // Run windows open down and to the right of each other, 22 points a step;
    // a window that would leave the screen stays and the next starts over.
    static QPoint nextCascadeOffset(const QRect& windowFrame, const QRect& availableScreen);
    static void resetCascade();

    // Shows the file selection window of a selectional run; the window layer
    // installs it. Without one the setting "HeadlessSelection" answers: "all"
    // carries out every listed entry, anything else cancels the run.
    using SelectionWindowPresenter = std::function<void(BackupProgressWindowController&, SelectionalBackupWindowController&)>;
    static void setSelectionWindowPresenter(SelectionWindowPresenter presenter);
    // The selection window of this run while it waits for the user.
    SelectionalBackupWindowController* selectionalBackupWindowController() const { return m_selection.get(); }

signals:
    // The run has ended (once, on the main thread, before the set is told);
    // `why` says what kept a failed run from its work.
    void runHasEnded(BackupProgressWindowController::Outcome outcome, const QString& why);
    // The unit of this run stops.
    void syncStopBackupWork();
    // For the main window: the small progress view comes and goes.
    void addNewProgressView(BackupProgressWindowController* controller);
    void removeProgressView(BackupProgressWindowController* controller);
    // Pause or stop appearance of the window.
    void pauseStateChanged(bool paused);
    // The run window is to be shown or hidden.
    void windowVisibleChanged(bool visible);
    // A selection window waits for the user (or no longer does).
    void selectionWindowChanged();

private:
    void connectSelectionalUnit();
    void showFileSelectionWindow(bool switchback, bool remove);
    void presentSelection();
    void windowDidLoad();
    void prepareToSync();
    void writeHeaderOfLog();
    void startStyle(BackupUnit::Operation operation);
    // Why the style's work cannot begin (its source or destination cannot be reached); empty when it can.
    QString whyWorkCannotStart() const;
    void startOnWorker(std::function<void()> work);
    void endAsUnavailable();
    void showSmallProgressView();
    void handleFinishing();
    void handleCanceled();
    // Ends a run that could not do its work: failure footer, no backup date.
    void handleFailure(const QString& why);
    void saveLog(bool reportFailure);
    void finishUp();

    BackupSet& m_backupSet;
    std::unique_ptr<BackupUnit> m_backupUnit;
    std::unique_ptr<QThread> m_worker;
    RunLog m_logText;
    ProgressDisplay m_display;
    QDateTime m_startDate;
    bool m_needToWriteLog = true;
    bool m_windowVisible = false;
    bool m_smallViewVisible = false;
    bool m_finished = false;
    QString m_launchScriptReport;
    std::unique_ptr<SelectionalBackupWindowController> m_selection;
};
