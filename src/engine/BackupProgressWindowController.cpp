// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/BackupProgressWindowController.h"
#include "sets/SynchronizeConfirmation.h"

#include "engine/BackupCompressUnit.h"
#include "engine/BackupFTPUnit.h"
#include "engine/BackupSelectableUnit.h"
#include "engine/SelectionalBackupWindowController.h"
#include "platform/UserDefaults.h"
#include "util/FileName.h"
#include "util/NumberUtility.h"
#include "util/SystemLog.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <sys/stat.h>

namespace {

// Carries one backup or restore of a set from its start to a single end, and keeps its log,
// progress display and window state in step. A backup writes a log header, checks that the work
// can begin and hands the unit to a worker thread; a restore skips the header and the check. The
// unit reports back by signals, and a selectional backup alternates worker phases with a selection
// that the user or a setting answers. Finishing, failing and cancelling share the flag m_finished,
// so the first of them wins and queues the cleanup that joins the worker and returns the
// controller to its set.
int g_cascadeCounter = 0;

// Built on first use, so it can be set at any moment of the program's start. An empty function
// means that no window layer is installed, and presentSelection then falls back to the setting.
BackupProgressWindowController::SelectionWindowPresenter& selectionWindowPresenter()
{
    static BackupProgressWindowController::SelectionWindowPresenter presenter;
    return presenter;
}

// Without a translation the given text itself comes back, so it has to read as a finished message.
// A %1 in it is filled in afterwards by the caller.
QString localized(const char* text)
{
    return QCoreApplication::translate("Vantory3", text);
}

QString nowText()
{
    return NumberUtility::shortTimeDateFormatString(QDateTime::currentDateTime());
}

} // namespace

// The unit must exist before windowDidLoad, which connects to it. The announcement comes last, so
// its listeners get a wired controller; signals that windowDidLoad sent before it have already
// gone by, and such a listener learns the first state from windowVisible() and smallViewVisible().
BackupProgressWindowController::BackupProgressWindowController(BackupSet& set, UnitFactory unitFactory)
    : m_backupSet(set)
{
    m_backupUnit = unitFactory ? unitFactory(m_backupSet, this)
                               : BackupUnit::unitForStyle(m_backupSet.backupStyle(), m_backupSet, this);
    windowDidLoad();
    emit announcer().created(this);
}

BackupProgressWindowController::~BackupProgressWindowController()
{
    if (m_selection)
        emit m_selection->finished(); // its window closes
    // m_worker stays set after its thread has ended; the wait then returns at once. It is null
    // when the run ended before any work was started.
    if (m_worker) {
        m_backupUnit->stopBackup();
        // A worker that does not end after its stop (a call that never
        // returns) must not hold the program: it is left, with its unit, to
        // the end of the process.
        constexpr int kWorkerStopSeconds = 15;
        if (!m_worker->wait(QDeadlineTimer(std::chrono::seconds(kWorkerStopSeconds)))) {
            SystemLog::write(QStringLiteral("The run of \"%1\" did not end within %2 seconds of its stop: it was abandoned")
                                 .arg(m_backupSet.name())
                                 .arg(kWorkerStopSeconds));
            Q_UNUSED(m_worker.release())
            Q_UNUSED(m_backupUnit.release())
        }
    }
}

void BackupProgressWindowController::setSelectionWindowPresenter(SelectionWindowPresenter presenter)
{
    selectionWindowPresenter() = std::move(presenter);
}

void BackupProgressWindowController::installAsRunController()
{
    RunController::setFactory(
        [](BackupSet& set) -> std::unique_ptr<RunController> { return std::make_unique<BackupProgressWindowController>(set); });
}

// Null when the set has no controller, and also when its controller is of another class.
BackupProgressWindowController* BackupProgressWindowController::of(const BackupSet& set)
{
    return qobject_cast<BackupProgressWindowController*>(set.backupController());
}

RunControllerAnnouncer& BackupProgressWindowController::announcer()
{
    static RunControllerAnnouncer instance;
    return instance;
}

// Lends the unit this controller's log and display, so both write to the same two objects, then
// picks the first view from the user's settings and connects the unit's signals.
void BackupProgressWindowController::windowDidLoad()
{
    m_backupUnit->setLog(&m_logText);
    m_backupUnit->setDisplay(&m_display);
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    m_display.setStatusVisible(defaults.boolForKey(QStringLiteral("StatusWindowShowsDetailView")));
    if (defaults.boolForKey(QStringLiteral("alwaysShowsSmallProgressView")))
        showSmallProgressView();
    else
        m_windowVisible = true;

    connect(this, &BackupProgressWindowController::syncStopBackupWork, m_backupUnit.get(), &BackupUnit::stopBackup);
    connect(m_backupUnit.get(), &BackupUnit::syncReportDoCopyOneFile, this,
            [this] { m_display.setIndeterminate(true); });
    // An end emitted on the worker is queued to the thread this object lives in, so the end
    // handlers run there one after the other and use m_finished without a lock.
    connect(m_backupUnit.get(), &BackupUnit::syncBackupWorkHasDone, this, &BackupProgressWindowController::handleFinishing);
    connect(m_backupUnit.get(), &BackupUnit::syncBackupWorkWasCanceled, this,
            &BackupProgressWindowController::handleCanceled);
    connectSelectionalUnit();
}

// Does nothing for a unit of any other kind. For a selectional one, each signal ends a phase, and
// either opens a selection or, for the removal phase, starts the next worker directly.
void BackupProgressWindowController::connectSelectionalUnit()
{
    auto* unit = qobject_cast<BackupSelectableUnit*>(m_backupUnit.get());
    if (!unit)
        return;
    // The unit's phases end on their workers; the answers start the next one.
    connect(unit, &BackupSelectableUnit::selectionalCopyBackupShowCopySelectionWindow, this,
            [this] { showFileSelectionWindow(false, false); });
    connect(unit, &BackupSelectableUnit::selectionalSwitchBackBackupShowCopySelectionWindow, this,
            [this] { showFileSelectionWindow(true, false); });
    connect(unit, &BackupSelectableUnit::selectionalSyncCopyBackupStartRemovalPhase, this,
            [this, unit] { startOnWorker([unit] { unit->selectionalBackupRemoveFiles(); }); });
    connect(unit, &BackupSelectableUnit::selectionalSyncCopyBackupShowRemoveSelectionWindow, this,
            [this] { showFileSelectionWindow(false, true); });
}

// The copy phase gets a new selection controller; a removal phase reuses the one from the copy
// phase, so its three signals are not connected twice and one answer cannot start two workers. The
// unit cast needs no check, because the calls come from the connections made for a selectional
// unit.
void BackupProgressWindowController::showFileSelectionWindow(bool switchback, bool remove)
{
    auto* unit = qobject_cast<BackupSelectableUnit*>(m_backupUnit.get());
    if (!remove || !m_selection) {
        m_selection = std::make_unique<SelectionalBackupWindowController>(*unit, m_backupSet);
        connect(m_selection.get(), &SelectionalBackupWindowController::runCopySelectedFiles, this, [this, unit] {
            emit selectionWindowChanged();
            startOnWorker([unit] { unit->copySelectedFiles(); });
        });
        connect(m_selection.get(), &SelectionalBackupWindowController::runRemoveSelectedFiles, this, [this, unit] {
            emit selectionWindowChanged();
            startOnWorker([unit] { unit->removeSelectedFiles(); });
        });
        // No worker phase follows a cancelled selection, so the unit is stopped and told to send
        // its end from here.
        connect(m_selection.get(), &SelectionalBackupWindowController::cancelSelectFiles, this, [this, unit] {
            emit selectionWindowChanged();
            unit->stopBackup();
            unit->sendFinishingNotification();
        });
    }
    // Both flags are set on each call because a reused controller still holds those of its former
    // phase. They have to be in place before presentSelection calls beginPhase.
    m_selection->setPhaseSwitchback(switchback);
    m_selection->setPhaseRemove(remove);
    presentSelection();
}

// Gives the selection to the installed window, or answers it at once from the setting. With a
// window it returns right after presenting, and the answer arrives later through the signals
// connected in showFileSelectionWindow.
void BackupProgressWindowController::presentSelection()
{
    SelectionalBackupWindowController& selection = *m_selection;
    selection.beginPhase();
    if (const SelectionWindowPresenter& presenter = selectionWindowPresenter()) {
        emit selectionWindowChanged();
        presenter(*this, selection);
        return;
    }
    const QString answer = UserDefaults::standardUserDefaults().stringForKey(QStringLiteral("HeadlessSelection"));
    // The comparison is exact: "All" or "yes" falls through to the cancel below.
    if (answer == u"all") {
        selection.sheetOK();
        return;
    }
    // Logged before the cancel, since the end of a cancelled run appends the footer and saves the
    // log.
    m_logText.append(localized("No window can show what this selectional backup would copy or remove, and the setting "
                               "HeadlessSelection is not \"all\": nothing was copied or removed.\n"),
                     RunLog::Color::Red);
    selection.sheetCancel();
}

// The step grows with each window: 0, 22, 44. With a frame whose bottom is at 940 on a screen
// ending at 1000, the third window lands at 984 and fits; the fourth would reach 1006, so it gets
// offset 0. Only the bottom and right edges are looked at, as the offset moves in no other
// direction.
QPoint BackupProgressWindowController::nextCascadeOffset(const QRect& windowFrame, const QRect& availableScreen)
{
    const int step = 22 * g_cascadeCounter;
    const QRect moved = windowFrame.translated(step, step);
    QPoint offset(step, step);
    if (moved.bottom() > availableScreen.bottom() || moved.right() > availableScreen.right()) {
        offset = QPoint(0, 0);
        // The increment below turns -1 into 0, so the next window starts over at offset 0 as well.
        g_cascadeCounter = -1;
    }
    ++g_cascadeCounter;
    return offset;
}

void BackupProgressWindowController::resetCascade()
{
    g_cascadeCounter = 0;
}

// May be called again while the small view is already there: the window is hidden each time, but
// addNewProgressView is sent once until the view has been removed.
void BackupProgressWindowController::showSmallProgressView()
{
    m_windowVisible = false;
    emit windowVisibleChanged(false);
    if (m_smallViewVisible)
        return;
    m_smallViewVisible = true;
    emit addNewProgressView(this);
}

void BackupProgressWindowController::showWindow()
{
    // The end has been handled and finishUp is about to hide the views; a window shown now would
    // belong to a run that is over.
    if (m_finished)
        return;
    if (m_smallViewVisible) {
        m_smallViewVisible = false;
        emit removeProgressView(this);
    }
    m_windowVisible = true;
    emit windowVisibleChanged(true);
}

// Refuses the close, because the run goes on: the window is hidden through windowVisibleChanged
// and the small view takes over.
bool BackupProgressWindowController::windowShouldClose()
{
    showSmallProgressView();
    return false;
}

void BackupProgressWindowController::launchScriptStarted()
{
    // Said where the count goes, which both views show.
    m_display.setIndeterminate(true);
    m_display.setCountText(localized("Running the script before the backup…"));
}

// Common start of each backup, also of one that fails or is cancelled before any work. Restores do
// not come here, so their m_startDate stays invalid.
void BackupProgressWindowController::prepareToSync()
{
    m_display.setIndeterminate(true);
    m_display.setCountText(QString());
    // The header replaces the whole log, so the script's report has to be appended after it, or it
    // would be lost.
    writeHeaderOfLog();
    if (!m_launchScriptReport.isEmpty())
        m_logText.append(m_launchScriptReport, RunLog::Color::Black);
    // Taken after the launch script has run, so the backup time recorded at the end leaves the
    // script out.
    m_startDate = QDateTime::currentDateTime();
}

// Writes the header first, so that the saved log has a start line above its cancel footer. No
// worker exists yet, and finishUp has none to wait for.
void BackupProgressWindowController::cancelBeforeStart()
{
    prepareToSync();
    handleCanceled();
}

void BackupProgressWindowController::writeHeaderOfLog()
{
    m_logText.replaceAll(nowText() + QLatin1Char(' ') + localized("Back up Start") + QLatin1Char('\n'),
                         RunLog::Color::Black);
}

// Turns the style number into the unit's operation. All known styles go through startStyle, which
// does the checks, so a new style needs a case here and support in the unit.
void BackupProgressWindowController::runSync()
{
    using Operation = BackupUnit::Operation;
    // As the unit took the set when it was made (a launch script has run since).
    switch (m_backupUnit->backupStyle()) {
    case 1:
        startStyle(Operation::AddCopy);
        break;
    case 2:
        startStyle(Operation::SynchronizeCopy);
        break;
    case 3:
        startStyle(Operation::FolderCompress);
        break;
    case 4:
        startStyle(Operation::SwitchBackCopy);
        break;
    case 5:
        startStyle(Operation::CompressEach);
        break;
    case 6:
        startStyle(Operation::FTP);
        break;
    case 7:
        startStyle(Operation::UpdateCopy);
        break;
    case 8:
    case 9:
        startStyle(Operation::SelectionalCopy);
        break;
    case 10:
        startStyle(Operation::SelectionalSwitchback);
        break;
    case 11:
        startStyle(Operation::FTPSynchronize);
        break;
    // startStyle is not reached from here, so the header is written in this branch before the red
    // line and the failure footer.
    default:
        // No such style (a damaged or hand-made file): the run ends at once.
        prepareToSync();
        const QString why = localized("Backup style %1 does not exist: nothing was backed up.").arg(m_backupUnit->backupStyle());
        m_logText.append(why + QLatin1Char('\n'), RunLog::Color::Red);
        handleFailure(why);
        break;
    }
}

// Returns the text for the log and the ending, or an empty string when the work can begin. The
// source is checked first, so when both are gone only the source is named.
QString BackupProgressWindowController::whyWorkCannotStart() const
{
    // Looked at once more when the run begins: a launch script may have
    // failed to mount a volume, or a disk may have gone since the set was
    // found ready. Links are followed, as the run follows them.
    const auto exists = [](const QString& path, bool folder) {
        // An empty path counts as missing without asking the system. A path that exists but cannot
        // be read passes; that shows only once the unit works on it.
        struct stat info {};
        return !path.isEmpty() && ::stat(FileName::encoded(path).constData(), &info) == 0
            && (!folder || S_ISDIR(info.st_mode));
    };
    const QString source = m_backupUnit->sourcePath();
    // The source may be a single file, so it only has to exist; a local destination must be a
    // folder.
    if (!exists(source, false))
        return localized("The source %1 cannot be reached: nothing was backed up.").arg(source);
    const QString destination = m_backupUnit->destinationPath();
    // The two server styles have no local destination to look at; whether the server answers is
    // left to the unit's own connecting.
    const bool toServer = m_backupUnit->backupStyle() == 6 || m_backupUnit->backupStyle() == 11;
    if (!toServer && !exists(destination, true))
        return localized("The destination %1 cannot be reached: nothing was backed up.").arg(destination);
    return {};
}

// The header comes before the checks, so a run turned away by one of them still leaves a full log.
// Each refusal goes through an end handler and returns; otherwise the end arrives later by the
// unit's signals.
void BackupProgressWindowController::startStyle(BackupUnit::Operation operation)
{
    prepareToSync();
    if (!m_backupUnit->supports(operation)) {
        endAsUnavailable();
        return;
    }
    if (const QString why = whyWorkCannotStart(); !why.isEmpty()) {
        // The log line takes the displayed form of the text, while the ending and its signal get
        // it unchanged.
        m_logText.append(FileName::displayed(why) + QLatin1Char('\n'), RunLog::Color::Red);
        handleFailure(why);
        return;
    }
    // The worker holds a bare pointer to the unit. The unit stays alive for it because the
    // destructor either waits for the worker or releases both.
    BackupUnit* unit = m_backupUnit.get();
    startOnWorker([unit, operation] { unit->run(operation); });
}

void BackupProgressWindowController::endAsUnavailable()
{
    const QString why = QStringLiteral("Backup style %1").arg(m_backupSet.backupStyle())
        + BackupUnit::message(QStringLiteral(" is not available yet: nothing was backed up."));
    m_logText.append(why + QLatin1Char('\n'), RunLog::Color::Red);
    handleFailure(why);
}

// Runs one phase on a new thread. It blocks the caller until the previous thread has returned, so
// it must be called from the controller's thread and not from inside a phase, where it would wait
// for itself.
void BackupProgressWindowController::startOnWorker(std::function<void()> work)
{
    if (m_worker)
        m_worker->wait(); // the previous phase has posted its end; let it return
    // Deletes the previous thread object. Qt does not allow a QThread to be destroyed while it
    // runs, hence the wait above.
    m_worker.reset(QThread::create(std::move(work)));
    m_worker->start();
}

// Clearing m_needToWriteLog first makes isRestore() true, so the end handlers write no footer,
// save no log and leave the set's last run record alone. This has to happen before any path that
// can end the run.
void BackupProgressWindowController::syncRestoreFile()
{
    m_needToWriteLog = false;
    const QVariant list = m_backupSet.restoreFilePath();
    // No list at all ends the run as cancelled, so runHasEnded is still sent. An empty list is a
    // valid value and goes on to the unit.
    if (!list.isValid()) {
        handleCanceled();
        return;
    }
    // Set before the thread starts, so the worker finds the list complete.
    m_backupUnit->setRestoreList(list.toStringList(), m_backupSet.restoreVersion(), m_backupSet.restoreTargetFolder());
    BackupUnit* unit = m_backupUnit.get();
    startOnWorker([unit] { unit->doRestoreFile(); });
}

void BackupProgressWindowController::syncRestoreCompressedFile()
{
    m_needToWriteLog = false;
    const QVariant list = m_backupSet.restoreFilePath();
    auto* unit = qobject_cast<BackupCompressUnit*>(m_backupUnit.get());
    // A unit of another kind cannot do this restore; it ends as cancelled, like a missing list.
    if (!list.isValid() || !unit) {
        handleCanceled();
        return;
    }
    unit->setRestoreList(list.toStringList(), m_backupSet.restoreVersion(), m_backupSet.restoreTargetFolder());
    startOnWorker([unit] { unit->runRestoreCompressedFile(); });
}

void BackupProgressWindowController::syncRestoreFTPFile()
{
    m_needToWriteLog = false;
    const QVariant list = m_backupSet.restoreFilePath();
    auto* unit = qobject_cast<BackupFTPUnit*>(m_backupUnit.get());
    if (!list.isValid() || !unit) {
        handleCanceled();
        return;
    }
    unit->setRestoreList(list.toStringList(), m_backupSet.restoreVersion(), m_backupSet.restoreTargetFolder());
    // The returned bool is dropped: the controller learns of the end from the unit's signals, as
    // in a backup.
    startOnWorker([unit] { unit->runRestoreFTPFile(); });
}

// With shift held the call pauses or resumes instead. A plain stop only asks: the cancelled end
// follows when the unit reports it. During a selection no phase is at work to notice the stop, so
// an unanswered selection is cancelled as well.
void BackupProgressWindowController::stopBackupWork(bool shiftModifier)
{
    if (shiftModifier) {
        pause();
        return;
    }
    emit syncStopBackupWork();
    // A selection window waiting for the user: the run ends, nothing more is done.
    if (m_selection && !m_selection->answered())
        m_selection->sheetCancel();
}

void BackupProgressWindowController::pause()
{
    m_backupUnit->togglePause();
    // Read back from the unit, whose state is the one that counts, so display, set and window all
    // show the same value.
    const bool paused = m_backupUnit->pause();
    m_display.setPaused(paused);
    m_backupSet.showRunPaused(paused);
    emit pauseStateChanged(paused);
}

bool BackupProgressWindowController::isPaused() const
{
    // The unit is null while the factory that builds it is running; the factory already gets this
    // controller.
    return m_backupUnit && m_backupUnit->pause();
}

void BackupProgressWindowController::disclose()
{
    const bool shown = !m_display.statusVisible();
    m_display.setStatusVisible(shown);
    UserDefaults::standardUserDefaults().setObject(QStringLiteral("StatusWindowShowsDetailView"), shown);
}

// An empty path means that the set keeps no log file. A failed save goes to the system log only
// for cancelled and failed runs, whose handlers ask for it.
void BackupProgressWindowController::saveLog(bool reportFailure)
{
    const QString path = m_backupSet.logFilePath();
    if (path.isEmpty())
        return;
    QString error;
    if (!m_logText.saveTo(path, &error) && reportFailure)
        SystemLog::write(QStringLiteral("Failed to save log.") + QStringLiteral(" (%1: %2)").arg(path, error));
}

void BackupProgressWindowController::handleFinishing()
{
    if (m_finished)
        return;
    // Must come before m_finished is set: handleFailure returns at once when the flag is up, and
    // the run would then have no end.
    if (m_backupUnit->workNotDone()) {
        handleFailure(m_backupUnit->whyWorkNotDone());
        return;
    }
    m_finished = true;
    const qint64 failures = m_backupUnit->failedItems();
    if (m_needToWriteLog) {
        if (failures == 0) {
            m_logText.append(QStringLiteral("\n%1 ").arg(nowText()) + localized("Back up Has Completed!"),
                             RunLog::Color::Blue);
        } else {
            // One failed item picks the singular text; with 3 the footer says "3 errors". Either
            // way the run counts as completed.
            const QString footer = failures == 1 ? localized("Back up Has Completed with 1 error!")
                                                 : localized("Back up Has Completed with %1 errors!").arg(failures);
            m_logText.append(QStringLiteral("\n%1 ").arg(nowText()) + footer, RunLog::Color::Red);
        }
        saveLog(false);
    }
    // Set before runHasEnded is sent, so a listener can already read how the run ended.
    setEnding(QStringLiteral("completed"), failures);
    // Valid only after prepareToSync, thus for backups. The set gets the moment the run began, not
    // its end, and a duration in seconds that includes any time spent paused.
    if (m_startDate.isValid()) {
        m_backupSet.setLastBackupDate(m_startDate);
        m_backupSet.setBackupTime(m_startDate.secsTo(QDateTime::currentDateTime()));
    }
    // A restore is no backup: the set's last backup stays as it ended.
    if (!isRestore()) {
        SynchronizeConfirmation::recordCompletedRun(m_backupSet);
        m_backupSet.recordRunEnd(QStringLiteral("completed"), failures, QDateTime::currentDateTimeUtc());
    }
    emit runHasEnded(Outcome::Completed, QString());
    // Queued, because finishUp hands the controller back to the set for release; this handler and
    // the code that called it must have returned first.
    QMetaObject::invokeMethod(this, &BackupProgressWindowController::finishUp, Qt::QueuedConnection);
}

// Reached from the worker's end and also directly from runSync, before any worker exists. The
// footer goes after whatever reason the caller has logged.
void BackupProgressWindowController::handleFailure(const QString& why)
{
    if (m_finished)
        return;
    m_finished = true;
    if (m_needToWriteLog) {
        m_logText.append(QStringLiteral("\n\n%1 ").arg(nowText()) + localized("Back up Has Failed!"), RunLog::Color::Red);
        saveLog(true);
    }
    // Not a backup: the set keeps the date of its last one (a first
    // synchronize that failed stays a first one), and shows the failure.
    const qint64 failures = std::max<qint64>(1, m_backupUnit->failedItems());
    setEnding(QStringLiteral("failed"), failures, why);
    if (!isRestore())
        m_backupSet.recordRunEnd(QStringLiteral("failed"), failures, QDateTime::currentDateTimeUtc(), why);
    emit runHasEnded(Outcome::Failed, why);
    QMetaObject::invokeMethod(this, &BackupProgressWindowController::finishUp, Qt::QueuedConnection);
}

// Also the way out for a restore with nothing to restore and for a run stopped before its start.
// The set keeps the date of its last backup; a backup's cancelled end is recorded with the
// failures counted so far, which may be 0.
void BackupProgressWindowController::handleCanceled()
{
    if (m_finished)
        return;
    m_finished = true;
    if (m_needToWriteLog) {
        m_logText.append(QStringLiteral("\n\n%1 ").arg(nowText()) + localized("Back up Has Canceled!"),
                         RunLog::Color::Red);
        saveLog(true);
    }
    const qint64 failures = m_backupUnit ? m_backupUnit->failedItems() : 0;
    setEnding(QStringLiteral("cancelled"), failures);
    if (!isRestore())
        m_backupSet.recordRunEnd(QStringLiteral("cancelled"), failures, QDateTime::currentDateTimeUtc());
    emit runHasEnded(Outcome::Cancelled, QString());
    QMetaObject::invokeMethod(this, &BackupProgressWindowController::finishUp, Qt::QueuedConnection);
}

// The last step of each ending, run once from the event loop. The views are taken down first, then
// the worker is joined, and only then does the set get the controller back; handing it over
// earlier could release it with the thread still running.
void BackupProgressWindowController::finishUp()
{
    m_display.stopAnimation();
    m_windowVisible = false;
    emit windowVisibleChanged(false);
    if (m_smallViewVisible) {
        m_smallViewVisible = false;
        emit removeProgressView(this);
    }
    if (m_worker)
        m_worker->wait(); // the worker has posted its end; let it return
    // The set releases this controller (later, from the event loop).
    m_backupSet.backupHasDone(this);
}
