// SPDX-License-Identifier: GPL-3.0-or-later
// The end of every run as its callers see it: exactly one end signal with
// its outcome on the sets interface, the failure footer for a run that could
// not do its work, and names that keep their "%1" wherever they are shown.
#include "app/SetsDBusInterface.h"

#include "app/Vantory3Controller.h"
#include "engine/RemovalQuestion.h"
#include "ftp/FTPController.h"
#include "platform/UserDefaults.h"
#include "runner/ScheduledRunner.h"
#include "sets/BackupSetTreeController.h"
#include "support/ControllerTest.h"
#include "support/FTPTestServer.h"
#include "support/PowerRecording.h"
#include "support/TestEnvironment.h"
#include "util/PathUtility.h"
#include "util/RunLog.h"
#include "util/SystemLog.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// Joins the texts of the runs found in the set's log, so a check that some words are absent covers
// its earlier runs as well.
QString logText(const BackupSet& set)
{
    QString text;
    for (const RunLog::Run& run : RunLog::runsFromHtml(QString::fromUtf8(TestSupport::readFile(set.logFilePath()))))
        text += run.text;
    return text;
}

} // namespace

// A test adds a set to the controller's tree, adjusts it, attaches its signal spies and then
// starts it through `sets`. The spies have to come before the run, or an end signalled early would
// be missed.
class RunEndsTest : public ControllerTest {
protected:
    // A set of the tree, backing `source` up into `destination`.
    BackupSetPtr addSet(const QString& name, const QString& source, const QString& destination)
    {
        // Both paths lie below the test's folder. Neither folder is created here, and one case
        // relies on its destination being absent.
        const BackupSetPtr set = BackupSet::backupSet();
        set->setName(name);
        set->setOriginalPath(path(source));
        set->setBackupPath(path(destination));
        // Run is given "#" with an id, or a name, so the set has to be in the tree before it can
        // be found.
        controller->treeController().addSetArray({set});
        return set;
    }

    // Runs the set as the sets interface does; waits until the set has let the run go.
    void runToTheEnd(const BackupSetPtr& set, const std::function<void()>& whileRunning = {})
    {
        sets->Run(QStringLiteral("#%1").arg(set->backupSetID()));
        // Called as soon as Run returns and before the wait below, while a launch script that
        // sleeps still holds the run.
        if (whileRunning)
            whileRunning();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return !set->runningBackup() && !set->backupController(); },
                                           std::chrono::seconds(60)));
        // Anything still on its way arrives now.
        TestSupport::processEventsFor(std::chrono::milliseconds(200));
    }
};

TEST_F(RunEndsTest, EveryAcceptedRunEndsOnceWithItsOutcome)
{
    QDir().mkpath(path("source"));
    writeFile("source/report.txt", "figures");
    QDir().mkpath(path("backup"));

    struct Case {
        const char* what;
        // A function and not a ready set, so that a case's set enters the tree when its turn
        // comes.
        std::function<BackupSetPtr()> make;
        std::function<void(BackupSet&)> whileRunning;
        bool completed;
        const char* notDone; // part of the reason; null: no NotDone signal
        const char* footer;
    };
    const Case cases[] = {
        {"a plain run",
         [&] { return addSet("Plain", "source", "backup"); }, {}, true, nullptr, "Back up Has Completed!"},
        {"cancelled in its launch script, before it began",
         [&] {
             const BackupSetPtr set = addSet("Early", "source", "backup");
             // Long enough that the run is still in its script when whileRunning stops it.
             set->setLaunchScript("sleep 30");
             return set;
         },
         [](BackupSet& set) { set.stopBackupWork(); }, false, nullptr, "Back up Has Canceled!"},
        {"a style that does not exist",
         [&] {
             const BackupSetPtr set = addSet("Odd", "source", "backup");
             set->setBackupStyle(42);
             return set;
         },
         {}, false, "Backup style 42 does not exist", "Back up Has Failed!"},
        {"a destination that a mount script did not bring",
         [&] { return addSet("Unmounted", "source", "not-mounted"); }, {}, false, "cannot be reached",
         "Back up Has Failed!"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        const BackupSetPtr set = test.make();
        // Matches the last case alone. The script succeeds and speaks of mounting but mounts
        // nothing, so the destination is still absent after it.
        if (QString(test.what).contains("mount"))
            set->setLaunchScript("true # mount volume");
        // New spies in each round, so the signals of earlier cases are not counted.
        QSignalSpy finished(sets.get(), &SetsDBusInterface::Finished);
        QSignalSpy notDone(sets.get(), &SetsDBusInterface::NotDone);
        runToTheEnd(set, [&] {
            if (test.whileRunning) {
                // A failed ASSERT leaves just the lambda; runToTheEnd still waits for the run to
                // end.
                ASSERT_TRUE(set->runningBackup());
                test.whileRunning(*set);
            }
        });
        ASSERT_EQ(finished.count(), 1);
        // Of the signal's arguments, 0 is the set's id, 1 whether the run completed, and 3 the
        // number of failures.
        EXPECT_EQ(finished.first().at(0).toLongLong(), set->backupSetID());
        EXPECT_EQ(finished.first().at(1).toBool(), test.completed);
        if (test.notDone) {
            ASSERT_EQ(notDone.count(), 1);
            EXPECT_TRUE(notDone.first().at(1).toString().contains(test.notDone)) << notDone.first().at(1).toString().toStdString();
            EXPECT_GE(finished.first().at(3).toLongLong(), 1) << "counted as failed";
            // A run that could not do its work must not move the date of the last backup; for this
            // new set it stays at distantPast.
            EXPECT_EQ(set->lastBackupDate(), BackupSet::distantPast()) << "not a backup";
        } else {
            // A cancelled run ends as not completed but sends no NotDone: being stopped is not the
            // same as being unable to work.
            EXPECT_EQ(notDone.count(), 0);
        }
        const QString log = logText(*set);
        EXPECT_TRUE(log.contains(test.footer)) << log.toStdString();
        EXPECT_FALSE(log.contains("Back up Has Completed with")) << log.toStdString();
    }
    EXPECT_FALSE(QFile::exists(path("not-mounted"))) << "nothing made in place of the missing disk";
}

TEST_F(RunEndsTest, AFailedLoginEndsWithTheFailureFooter)
{
    QDir().mkpath(path("server"));
    FTPTestServer server(path("server"));
    // The server has to be up, so that the failure comes from the login and not from a host that
    // does not answer.
    ASSERT_TRUE(server.started()) << server.errors().toStdString();
    writeFile("source/report.txt", "figures");
    // Without a window the first FTP synchronize runs only when the setting says so.
    UserDefaults::standardUserDefaults().setObject("HeadlessFirstSynchronize", "run");
    // Both styles use the FTP account set below and must end alike.
    for (const int style : {6, 11}) {
        SCOPED_TRACE(style);
        const BackupSetPtr set = addSet(QStringLiteral("Server %1").arg(style), "source", "unused");
        set->setBackupStyle(style);
        FTPController* account = set->FTPInfo();
        account->setHostName(server.host());
        account->setUserName("backup");
        account->setPassword("not the password");
        account->setDirectory("photos");
        set->updateFTPInfo();
        QSignalSpy finished(sets.get(), &SetsDBusInterface::Finished);
        QSignalSpy notDone(sets.get(), &SetsDBusInterface::NotDone);
        runToTheEnd(set);

        ASSERT_EQ(finished.count(), 1);
        EXPECT_FALSE(finished.first().at(1).toBool()) << "not completed";
        ASSERT_EQ(notDone.count(), 1);
        EXPECT_TRUE(notDone.first().at(1).toString().contains("FTP connection failure"));
        const QString log = logText(*set);
        EXPECT_TRUE(log.contains("Because of FTP connection failure, backup cannot be completed.")) << log.toStdString();
        EXPECT_TRUE(log.contains("Back up Has Failed!")) << log.toStdString();
        // The words stop before "!" or "with", which rules out both forms of the completed footer.
        EXPECT_FALSE(log.contains("Back up Has Completed")) << log.toStdString();
        EXPECT_EQ(set->lastBackupDate(), BackupSet::distantPast());
        EXPECT_GE(set->lastBackupFailures(), 1);
    }
}

TEST_F(RunEndsTest, AQueuedRunThatCannotStartEndsToo)
{
    // With one run allowed at a time, the second has to queue behind the first.
    UserDefaults::standardUserDefaults().setObject("BackupLimit", 1);
    writeFile("first/a.txt", "a");
    writeFile("second/b.txt", "b");
    QDir().mkpath(path("first-copy"));
    QDir().mkpath(path("second-copy"));
    const BackupSetPtr first = addSet("First", "first", "first-copy");
    first->setLaunchScript("sleep 30");
    const BackupSetPtr second = addSet("Second", "second", "second-copy");
    QSignalSpy finished(sets.get(), &SetsDBusInterface::Finished);
    QSignalSpy notDone(sets.get(), &SetsDBusInterface::NotDone);
    sets->Run("First");
    sets->Run("Second");
    ASSERT_TRUE(controller->backupQue().contains(second)) << "waits for the first";
    // The second cannot run any more when its turn comes.
    QDir(path("second-copy")).removeRecursively();
    // Stopping the first frees the place, and the second gets its turn with its destination folder
    // gone.
    first->stopBackupWork();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return finished.count() == 2; }, std::chrono::seconds(30)));
    // The wait ends at the second signal. A further 200 ms lets a surplus third one arrive and
    // fail the count below.
    TestSupport::processEventsFor(std::chrono::milliseconds(200));
    ASSERT_EQ(finished.count(), 2);
    EXPECT_EQ(finished.at(0).at(0).toLongLong(), first->backupSetID());
    EXPECT_EQ(finished.at(1).at(0).toLongLong(), second->backupSetID());
    EXPECT_FALSE(finished.at(1).at(1).toBool());
    // The cancelled first run sends no NotDone, so the single one must be the second's.
    ASSERT_EQ(notDone.count(), 1);
    EXPECT_EQ(notDone.first().at(0).toLongLong(), second->backupSetID());

    // Queued runs dropped because the application ends are told as well.
    first->setLaunchScript("sleep 30");
    // Brought back so that the missing folder is no reason this time, and it is the quitting that
    // ends the queued run.
    QDir().mkpath(path("second-copy"));
    finished.clear();
    sets->Run("First");
    sets->Run("Second");
    ASSERT_TRUE(controller->backupQue().contains(second));
    UserDefaults::standardUserDefaults().setObject("QuitStopSeconds", 10);
    controller->stopRunsBeforeQuitting();
    TestSupport::processEventsFor(std::chrono::milliseconds(200));
    ASSERT_EQ(finished.count(), 2);
    // Either run may be told first, so the ids are sorted and compared with the smaller one in
    // front.
    QList<qlonglong> ended{finished.at(0).at(0).toLongLong(), finished.at(1).at(0).toLongLong()};
    std::sort(ended.begin(), ended.end());
    EXPECT_EQ(ended, (QList<qlonglong>{std::min(first->backupSetID(), second->backupSetID()),
                                      std::max(first->backupSetID(), second->backupSetID())}));
}

TEST_F(RunEndsTest, NamesKeepTheirMarkers)
{
    // QString::arg fills the lowest marker it finds, even one that came in with an earlier value.
    // "%1 %2" filled with this name and then, in a second call, with 42 would become "Photos 5042
    // off %2 %2".
    const QString name = "Photos 50%1 off %2";
    // The runner's listing.
    const QString listed = ScheduledRunner::listing(
        {QVariantMap{{"id", 12}, {"name", name}, {"backupTime", 42}, {"isFolder", true}}});
    // The listing's columns are split by tabs: 0 the id, 1 the name, 3 the time.
    EXPECT_EQ(listed.split('\t').value(0), "12");
    EXPECT_EQ(listed.split('\t').value(1), name) << listed.toStdString();
    EXPECT_EQ(listed.split('\t').value(3), "42");
    EXPECT_TRUE(listed.endsWith("\t\tFolder\n")) << listed.toStdString();

    // The tray menu's text of a running set.
    writeFile("50%1 source/report %1.txt", "figures");
    QDir().mkpath(path("50%2 copy"));
    const BackupSetPtr set = addSet(name, "50%1 source", "50%2 copy");
    // Keeps the set running while its menu text is read.
    set->setLaunchScript("sleep 30");
    sets->Run("#" + QString::number(set->backupSetID()));
    ASSERT_TRUE(set->runningBackup());
    const QStringList menu = controller->dockMenuTexts();
    ASSERT_EQ(menu.size(), 1);
    // The count starts at 0 because the run is still in its launch script and has copied nothing.
    EXPECT_TRUE(menu.first().startsWith(name + ": 0/")) << menu.first().toStdString();
    set->stopBackupWork();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !set->runningBackup(); }, std::chrono::seconds(30)));
    // Without this the run to the end would sleep for 30 seconds as well.
    set->setLaunchScript(QString());
    runToTheEnd(set);
    EXPECT_TRUE(logText(*set).contains("report %1.txt")) << logText(*set).toStdString();
    EXPECT_EQ(TestSupport::readFile(path("50%2 copy/report %1.txt")), "figures");

    // The system log's line when a mass removal is refused without a window.
    QStringList lines;
    // A named variable, so the observer lives to the end of the test. `lines` is declared before
    // it and therefore outlives it.
    const SystemLog::Observer observer([&](const QString& line) { lines.append(line); });
    RemovalQuestion::MassRemoval removal;
    removal.setName = name;
    removal.destination = path("50%3 copy");
    removal.removals = 7;
    removal.destinationItems = 9;
    // With an empty handler there is no one to ask, and ask answers no.
    RemovalQuestion::setHandler({});
    EXPECT_FALSE(RemovalQuestion::ask(removal));
    ASSERT_FALSE(lines.isEmpty());
    // arg with two values fills both places in one pass, so the "%3" in the destination and the
    // markers in the name stay as they are. Two chained calls would fill markers inside the first
    // value.
    EXPECT_TRUE(lines.last().contains(QStringLiteral("from %1 for \"%2\": the run would have removed 7 of 9 items")
                                          .arg(removal.destination, name)))
        << lines.last().toStdString();

    // A free name beside a file.
    writeFile("names/50%1 off.txt", "taken");
    // The number goes before the extension, and the "%1" in the name is left alone.
    EXPECT_EQ(PathUtility::uniqueFileName(path("names/50%1 off.txt")), path("names/50%1 off_1.txt"));
}

TEST_F(RunEndsTest, FilesInADataFolderWithMarkersInItsPath)
{
    // A home (or data folder) whose path holds "%2": each set's log and
    // cache are still its own files there.
    const QString data = path("data 50%2 off");
    // Set before the paths below are asked for, since they have to follow it.
    qputenv("XDG_DATA_HOME", QFile::encodeName(data));
    EXPECT_EQ(BackupSet::logFilePathForID(7), data + "/Vantory/7.vantory3Log");
    const BackupSetPtr set = BackupSet::backupSet();
    set->setBackupSetID(8);
    EXPECT_EQ(set->cacheFilePath(), data + "/Vantory/8.cache");
    const BackupSetPtr made = BackupSet::backupSet();
    // arg works on the literal alone and the folder is joined in front of it, so the "%2" in the
    // folder's path is out of its reach.
    EXPECT_EQ(made->logFilePath(), data + QStringLiteral("/Vantory/%1.vantory3Log").arg(made->backupSetID()));
}
