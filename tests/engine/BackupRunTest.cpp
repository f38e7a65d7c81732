// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/BackupProgressWindowController.h"

#include "engine/finder/FileSystem.h"
#include "platform/UserDefaults.h"
#include "support/TestEnvironment.h"
#include "util/SystemLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

namespace {

// A unit whose add copy reports a few items; it can wait to be stopped and
// can leave reports queued for the main thread just before it ends.
class ScriptedUnit : public BackupUnit {
public:
    using BackupUnit::BackupUnit;
    // Only the add copy is played, so the tests that expect run() to be entered leave the set's
    // style as it was created.
    bool supports(Operation operation) const override { return operation == Operation::AddCopy; }
    void run(Operation) override
    {
        // Raised before the first report, so a test that waits for it knows that the worker has
        // entered run(). It is atomic because run() is on the worker's thread while the test reads
        // it from its own.
        started = true;
        // One item of each outcome: the summaries must come to 1 copied and 1 failed, and the
        // unmodified b.txt belongs in neither number.
        report("a.txt is Copied", Copied);
        report("b.txt is not Edited", NotModified);
        report("c.txt cannot be Copied", Failed);
        if (waitForStop) {
            // Nothing but a stop ends this loop. A test that sets waitForStop has to call
            // stopBackupWork() or let go of the set, or the worker never finishes.
            while (!stopWork())
                QThread::msleep(5);
        }
        for (int i = 0; i < queuedReports; ++i) {
            const QVariantMap late{{"StatusMessage", QStringLiteral("late %1").arg(i)}, {"LogStatus", Copied}};
            // Queued, the calls may still be waiting when the finishing notification goes out,
            // which is the order the footer test needs. The lambda holds its own copy of the map,
            // because the loop's map is gone by the time the call is delivered.
            QMetaObject::invokeMethod(this, [this, late] { handleBackupProgress(late); }, Qt::QueuedConnection);
        }
        sendFinishingNotification();
    }
    void report(const QString& line, int kind)
    {
        handleBackupProgress({{"HandledFileNum", ++handled}, {"TotalFileNum", 3}, {"StatusMessage", line},
                              {"LogStatus", kind}});
    }

    std::atomic<bool> started{false};
    bool waitForStop = false;
    int queuedReports = 0;
    int handled = 0;
};

// The real file system, except that nothing can be moved.
class NothingMoves : public FileSystem {
public:
    FileResult moveItem(const QString&, const QString& to) override
    {
        // Only the move is replaced; copying still works. So if a restore went on after the failed
        // move, it would really overwrite the file, and the test would see it.
        return FileResult::failure(EBUSY, QStringLiteral("move"), to);
    }
};

} // namespace

// Gives each test a set with an empty source and backup below the test's own root. The set owns
// the controller, so the raw pointers that start() returns and leaves in `unit` are valid only
// while the run lasts.
class BackupRunTest : public VantoryTest {
protected:
    void SetUp() override
    {
        VantoryTest::SetUp();
        // The cascade is static and outlives a test, so it is put back here to keep one test's
        // windows from shifting the next one's.
        BackupProgressWindowController::resetCascade();
        set = BackupSet::backupSet();
        set->setName("Docs");
        set->setOriginalPath(path("source"));
        set->setBackupPath(path("backup"));
        QDir().mkpath(path("source"));
        QDir().mkpath(path("backup"));
    }

    // Starts a run the way the set does and returns its controller.
    BackupProgressWindowController* start(std::function<void(ScriptedUnit&)> configure = {})
    {
        // The lambda copies `configure` but reaches `unit` and `files` through the fixture.
        // `files` is read when the unit is made, so a test that wants another file system must set
        // it before start().
        auto factory = [this, configure](BackupSet& backupSet, BackupProgressWindowController* controller) {
            auto made = std::make_unique<ScriptedUnit>(backupSet, controller);
            unit = made.get();
            unit->setFileSystem(files);
            if (configure)
                configure(*made);
            return std::unique_ptr<BackupUnit>(std::move(made));
        };
        set->setBackupController(std::make_unique<BackupProgressWindowController>(*set, factory));
        // The run's end has to clear this flag; it is raised here so that the tests can see it
        // fall.
        set->setRunningBackup(true);
        return BackupProgressWindowController::of(*set);
    }

    bool waitForTheEnd()
    {
        // The set letting go of its controller counts as the end of the run. After this returns
        // true, neither the controller nor `unit` may be used, so anything a test wants from them
        // is read beforehand.
        return TestSupport::waitUntil([&] { return set->backupController() == nullptr; });
    }

    BackupSetPtr set;
    ScriptedUnit* unit = nullptr;
    FileSystem* files = &FileSystem::standard();
};

TEST_F(BackupRunTest, ACompletedRunWritesTheLogAndRecordsTheStart)
{
    // The single quotes keep the path one word for the shell. The file's content, "finished" and
    // echo's line break, proves that the script ran.
    set->setFinishScript(QStringLiteral("echo finished > '%1'").arg(path("finish-ran")));
    QSignalSpy done(set.get(), &BackupSet::syncBackupHasDone);
    BackupProgressWindowController* controller = start();
    const QDateTime before = QDateTime::currentDateTime();
    controller->runSync();
    // Read now, because the controller is gone once the run has ended.
    const QDateTime startDate = controller->startDate();
    ASSERT_TRUE(waitForTheEnd());

    EXPECT_EQ(done.count(), 1);
    EXPECT_FALSE(set->runningBackup());
    EXPECT_EQ(set->lastBackupDate(), startDate) << "the start of the run, not its end";
    // The second of slack keeps this true if the stored date has lost its milliseconds.
    EXPECT_GE(set->lastBackupDate(), before.addSecs(-1));
    EXPECT_GE(set->backupTime(), 0);
    // The finish script runs on its own after the run; how it ended follows the footer.
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        return TestSupport::readFile(set->logFilePath()).contains("The finish script ended with status 0.");
    }));
    EXPECT_EQ(TestSupport::readFile(path("finish-ran")), "finished\n");

    const QList<RunLog::Run> runs = RunLog::runsFromHtml(QString::fromUtf8(TestSupport::readFile(set->logFilePath())));
    ASSERT_GE(runs.size(), 4);
    QString text;
    for (const auto& run : runs)
        text += run.text;
    const QStringList lines = text.split('\n');
    EXPECT_TRUE(lines.at(0).endsWith("Back up Start")) << text.toStdString();
    EXPECT_EQ(lines.at(2), "1 item could not be backed up") << "summaries right after the header, failures first";
    EXPECT_EQ(lines.at(4), "1File has been backuped");
    EXPECT_EQ(lines.at(6), "No File has been removed");
    EXPECT_TRUE(text.contains("a.txt is Copied\nb.txt is not Edited\nc.txt cannot be Copied\n"));
    EXPECT_TRUE(text.contains("Back up Has Completed with 1 error!")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("The finish script ended with status 0.\n")) << text.toStdString();
    EXPECT_TRUE(std::any_of(runs.begin(), runs.end(), [](const RunLog::Run& run) {
        return run.color == RunLog::Color::Red && run.text.endsWith("Back up Has Completed with 1 error!");
    })) << "the footer is red: an item failed";
    EXPECT_TRUE(std::any_of(runs.begin(), runs.end(), [](const RunLog::Run& run) {
        return run.color == RunLog::Color::Red && run.text.contains("c.txt cannot be Copied");
    }));
}

TEST_F(BackupRunTest, EveryReportComesBeforeTheFooter)
{
    BackupProgressWindowController* controller = start([](ScriptedUnit& u) { u.queuedReports = 50; });
    controller->runSync();
    ASSERT_TRUE(waitForTheEnd());
    const QString text = QString::fromUtf8(TestSupport::readFile(set->logFilePath()));
    // The late reports are numbered from 0, so with 50 of them "late 49" is the last. If it
    // precedes the footer, none was left in the queue when the log was closed.
    const qsizetype lastReport = text.indexOf("late 49");
    const qsizetype footer = text.indexOf("Back up Has Completed");
    ASSERT_GE(lastReport, 0);
    EXPECT_LT(lastReport, footer);
    // 1 for a.txt and 50 late ones make 51; b.txt was not modified and c.txt failed, so they add
    // nothing.
    EXPECT_TRUE(text.contains("51Files have been backuped")) << "the summary counts the late reports too";
}

TEST_F(BackupRunTest, ACancelledRunLeavesTheDatesAlone)
{
    set->setLastBackupDate(BackupSet::distantPast());
    BackupProgressWindowController* controller = start([](ScriptedUnit& u) { u.waitForStop = true; });
    controller->runSync();
    // The stop must reach a unit that is already at work. ScriptedUnit looks for a stop only after
    // its three reports, so the counts below are the same however early the stop arrives.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return unit->started.load(); }));
    controller->stopBackupWork();
    ASSERT_TRUE(waitForTheEnd());
    EXPECT_EQ(set->lastBackupDate(), BackupSet::distantPast());
    EXPECT_EQ(set->backupTime(), 0);
    const QString text = QString::fromUtf8(TestSupport::readFile(set->logFilePath()));
    EXPECT_TRUE(text.contains("Back up Has Canceled!"));
    // What it did before the stop is counted, as in any run.
    EXPECT_TRUE(text.contains("1File has been backuped\n\nNo File has been removed\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("\n1 item could not be backed up\n")) << text.toStdString();
    EXPECT_EQ(set->lastRunOutcome(), "cancelled");
    EXPECT_FALSE(set->lastRunNeedsAttention()) << "the user stopped it: nothing to look at";
}

TEST_F(BackupRunTest, ShiftPausesInsteadOfStopping)
{
    BackupProgressWindowController* controller = start([](ScriptedUnit& u) { u.waitForStop = true; });
    // Connected before the first toggle, so that both changes are caught: true for the pause,
    // false for going on.
    QSignalSpy paused(controller, &BackupProgressWindowController::pauseStateChanged);
    controller->runSync();
    controller->stopBackupWork(true);
    EXPECT_TRUE(controller->isPaused());
    // A pause must not look like a stop to the unit, or its loop would end. waitForStop also keeps
    // the run alive here, and with it the `unit` pointer.
    EXPECT_FALSE(unit->stopWork());
    controller->stopBackupWork(true);
    EXPECT_FALSE(controller->isPaused());
    ASSERT_EQ(paused.count(), 2);
    EXPECT_TRUE(paused.at(0).at(0).toBool());
    // Without the argument the call is a real stop; the unit's loop waits for it, and the test
    // could not end without it.
    controller->stopBackupWork();
    ASSERT_TRUE(waitForTheEnd());
}

TEST_F(BackupRunTest, AnFTPSetWithoutServerDoesNotPretend)
{
    set->setBackupStyle(6); // no host in its account
    // No factory is passed, so the controller makes its unit itself and ScriptedUnit has no part
    // in this run.
    set->setBackupController(std::make_unique<BackupProgressWindowController>(*set));
    set->setRunningBackup(true);
    set->backupController()->runSync();
    ASSERT_TRUE(waitForTheEnd());
    EXPECT_EQ(set->lastBackupDate(), BackupSet::distantPast());
    const QList<RunLog::Run> runs = RunLog::runsFromHtml(QString::fromUtf8(TestSupport::readFile(set->logFilePath())));
    ASSERT_GE(runs.size(), 2);
    // The header is stretch 0; the cause must follow it directly in red, and the last stretch is
    // the footer.
    EXPECT_EQ(runs.at(1).color, RunLog::Color::Red);
    EXPECT_TRUE(runs.at(1).text.contains("no FTP server")) << runs.at(1).text.toStdString();
    EXPECT_TRUE(runs.last().text.contains("Back up Has Failed!")) << runs.last().text.toStdString();
}

// The styles run from 1 to 11, so 12 and 0 test the values just past both ends.
TEST_F(BackupRunTest, AStyleOutsideTheTableEndsAtOnceAsFailed)
{
    // An imported 99 or -1 must not leave the set "running" for ever.
    for (const int style : {12, 99, -1, 0}) {
        set->setBackupStyle(style);
        QSignalSpy done(set.get(), &BackupSet::syncBackupHasDone);
        start()->runSync();
        // Read before the events are processed in waitForTheEnd(), while the unit still exists.
        // False means that the style was refused without run() being entered.
        EXPECT_FALSE(unit->started.load()); // the unit goes with the run's end
        ASSERT_TRUE(waitForTheEnd()) << style;
        EXPECT_FALSE(set->runningBackup()) << style;
        const QString log = QString::fromUtf8(TestSupport::readFile(set->logFilePath()));
        // The number in the message ties the log to this round, so one left by the style before
        // cannot pass for it.
        EXPECT_TRUE(log.contains(QStringLiteral("Backup style %1 does not exist").arg(style))) << log.toStdString();
        EXPECT_TRUE(log.contains("Back up Has Failed!")) << "it could not do its work";
        EXPECT_EQ(set->lastBackupDate(), BackupSet::distantPast());
    }
}

TEST_F(BackupRunTest, ARestoreMovesThePresentItemAsideAndWritesNoLog)
{
    writeFile("backup/report.txt", "backed up");
    writeFile("backup/Photos/2024/a.jpg", "jpeg");
    writeFile("source/report.txt", "edited since");
    set->setLastBackupDate(BackupSet::distantPast());
    // Entries are relative to the backup folder. report.txt is also in the source and has to make
    // way; Photos is not, and one entry for the folder brings back everything below it.
    set->setRestoreFilePath(QStringList{"report.txt", "Photos"});
    BackupProgressWindowController* controller = start();
    controller->syncRestoreFile();
    ASSERT_TRUE(waitForTheEnd());

    EXPECT_EQ(TestSupport::readFile(path("source/report.txt")), "backed up");
    EXPECT_EQ(TestSupport::readFile(path("source/report_Old.txt")), "edited since");
    EXPECT_EQ(TestSupport::readFile(path("source/Photos/2024/a.jpg")), "jpeg");
    EXPECT_FALSE(QFile::exists(set->logFilePath())) << "restores never write the log";
    EXPECT_EQ(set->lastBackupDate(), BackupSet::distantPast());
    // The end of the restore empties the list, so a later restore does not repeat it.
    EXPECT_EQ(set->restoreFilePath().toStringList(), QStringList{});
}

TEST_F(BackupRunTest, ARestoreWithoutAListEndsAtOnce)
{
    QSignalSpy done(set.get(), &BackupSet::syncBackupHasDone);
    BackupProgressWindowController* controller = start();
    controller->syncRestoreFile();
    ASSERT_TRUE(waitForTheEnd());
    // Even a restore with nothing to do must announce its end exactly once, as whoever waits for
    // the set relies on the signal.
    EXPECT_EQ(done.count(), 1);
    EXPECT_FALSE(QFile::exists(set->logFilePath()));
}

TEST_F(BackupRunTest, AnItemThatCannotBeMovedAsideIsNotRestoredAndTheLineSaysWhy)
{
    writeFile("backup/Docs/a.txt", "backed up a");
    writeFile("source/Docs/a.txt", "current a");
    writeFile("source/Docs/only-here.txt", "keep me");
    NothingMoves stuck;
    // Set before start(), which hands it to the unit. `stuck` is a local, so the test must wait
    // for the run's end before leaving.
    files = &stuck;
    QStringList lines;
    const SystemLog::Observer observer([&](const QString& line) { lines.append(line); });
    set->setRestoreFilePath(QStringList{"Docs"});
    BackupProgressWindowController* controller = start();
    controller->syncRestoreFile();
    ASSERT_TRUE(waitForTheEnd());
    EXPECT_EQ(TestSupport::readFile(path("source/Docs/a.txt")), "current a") << "the user's file is never overwritten";
    EXPECT_EQ(TestSupport::readFile(path("source/Docs/only-here.txt")), "keep me");
    // One line for the entry "Docs", not one for each file in it: the folder is moved aside as a
    // whole or left as a whole.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().contains("\"Docs\"") && lines.first().contains("could not be moved aside"))
        << lines.first().toStdString();
}

TEST_F(BackupRunTest, ARestoreNeverWritesOutsideTheSource)
{
    writeFile("backup/a.txt", "backed up");
    // It lies beside both source and backup, so "../outside.txt" names this very file from either
    // folder. In "sub/../../outside.txt" the first ".." only undoes "sub" and the second one
    // climbs out.
    writeFile("outside.txt", "the user's other file");
    QStringList lines;
    const SystemLog::Observer observer([&](const QString& line) { lines.append(line); });
    // From a script or a listing: outside input.
    set->setRestoreFilePath(QStringList{"../outside.txt", "/etc/passwd", "sub/../../outside.txt", "a.txt"});
    BackupProgressWindowController* controller = start();
    controller->syncRestoreFile();
    ASSERT_TRUE(waitForTheEnd());
    EXPECT_EQ(TestSupport::readFile(path("outside.txt")), "the user's other file");
    EXPECT_FALSE(QFile::exists(path("outside_Old.txt")));
    // Four entries less the good one: each refused entry gives one line, and a.txt gives none.
    EXPECT_EQ(lines.size(), 3) << lines.join('\n').toStdString();
    EXPECT_EQ(TestSupport::readFile(path("source/a.txt")), "backed up") << "the good entry is restored";
}

TEST_F(BackupRunTest, StateTheWindowsShow)
{
    UserDefaults::standardUserDefaults().setObject("alwaysShowsSmallProgressView", true);
    BackupProgressWindowController* controller = start();
    EXPECT_FALSE(controller->windowVisible());
    EXPECT_TRUE(controller->smallViewVisible());
    EXPECT_FALSE(controller->display().statusVisible());
    controller->disclose();
    EXPECT_TRUE(controller->display().statusVisible());
    EXPECT_TRUE(UserDefaults::standardUserDefaults().boolForKey("StatusWindowShowsDetailView"));
    controller->stopBackupWork();
    // No run was started in this test. A restore without a list ends at once, which makes the set
    // let go of its controller.
    controller->syncRestoreFile();
    ASSERT_TRUE(waitForTheEnd());
}

TEST(BackupRunCascade, WindowsStepDownAndStartOver)
{
    BackupProgressWindowController::resetCascade();
    const QRect screen(0, 0, 1000, 800);
    const QRect frame(100, 100, 400, 300);
    EXPECT_EQ(BackupProgressWindowController::nextCascadeOffset(frame, screen), QPoint(0, 0));
    EXPECT_EQ(BackupProgressWindowController::nextCascadeOffset(frame, screen), QPoint(22, 22));
    EXPECT_EQ(BackupProgressWindowController::nextCascadeOffset(frame, screen), QPoint(44, 44));
    EXPECT_EQ(BackupProgressWindowController::nextCascadeOffset(frame, screen), QPoint(66, 66)) << "the fourth";
    const QRect large(100, 100, 400, 690);
    // The next step would be 88: 100 + 88 + 690 = 878, below the screen's 800. At offset 0 the
    // window ends at 790 and fits.
    EXPECT_EQ(BackupProgressWindowController::nextCascadeOffset(large, screen), QPoint(0, 0)) << "would leave the screen";
    // Starting over does not use up a step: the large window got 0, the next one gets 0 again, and
    // only the one after it moves to 22.
    EXPECT_EQ(BackupProgressWindowController::nextCascadeOffset(frame, screen), QPoint(0, 0)) << "starts over";
    EXPECT_EQ(BackupProgressWindowController::nextCascadeOffset(frame, screen), QPoint(22, 22));
}

TEST_F(BackupRunTest, ASetLetGoWhileItRunsStopsAndJoinsItsRun)
{
    // Nothing holds a set but its owners: its run controller refers to it,
    // and goes with it, its worker stopped and joined.
    std::atomic<bool> workerEnded{false};
    BackupProgressWindowController* controller = start([&](ScriptedUnit& made) {
        made.waitForStop = true;
        // The signal comes from QObject's destructor, when the unit's own parts are already gone.
        // The flag is declared before the set is let go and outlives the unit, so the reference
        // stays valid.
        QObject::connect(&made, &QObject::destroyed, [&] { workerEnded = true; });
    });
    controller->runSync();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return unit->started.load(); }));
    const std::weak_ptr<BackupSet> watcher = set;
    // The fixture holds the only owning pointer, so this line destroys the set, its controller and
    // the unit. The unit is still in its waiting loop: without a stop first, joining the worker
    // would hang here. The checks below follow without an event loop in between, so all of it must
    // have happened before reset() returns.
    set.reset();
    EXPECT_TRUE(watcher.expired()) << "no cycle keeps the set alive";
    EXPECT_TRUE(workerEnded.load()) << "the unit went with it, after its worker";
    TestSupport::processEventsFor(std::chrono::milliseconds(50)); // late reports find nobody, harmlessly
}
