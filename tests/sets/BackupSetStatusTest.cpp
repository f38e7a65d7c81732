#include "sets/BackupSet.h"

#include "util/RunLog.h"
#include "platform/UserDefaults.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

class BackupSetStatusTest : public VantoryTest {
protected:
    // The text of the set's saved run log.
    static QString logText(const BackupSet& set)
    {
        QString text;
        for (const RunLog::Run& run : RunLog::runsFromHtml(QString::fromUtf8(TestSupport::readFile(set.logFilePath()))))
            text += run.text;
        return text;
    }
    BackupSetPtr readySet(const QString& name)
    {
        QDir().mkpath(path(name + "/source"));
        QDir().mkpath(path(name + "/backup"));
        const BackupSetPtr set = BackupSet::backupSet();
        set->setName(name);
        set->setOriginalPath(path(name + "/source"));
        set->setBackupPath(path(name + "/backup"));
        return set;
    }
};

TEST_F(BackupSetStatusTest, ANewSetIsNotReady)
{
    const BackupSetPtr set = BackupSet::backupSet();
    EXPECT_FALSE(set->readyToBackup());
    EXPECT_EQ(set->statusMessage(), "Backup folder is not found.");
    EXPECT_EQ(set->lastBackupDateString(), "Not yet");
    EXPECT_EQ(set->statusColor(), (RGBAColor{1, 0, 0, 0.5}));
    EXPECT_TRUE(set->showAttributePanel());
}

TEST_F(BackupSetStatusTest, ReadinessFollowsThePaths)
{
    const BackupSetPtr set = readySet("Docs");
    QSignalSpy changed(set.get(), &BackupSet::syncBackupStatusHasChanged);
    EXPECT_TRUE(set->readyToBackup());
    EXPECT_EQ(set->statusMessage(), "");
    set->setOriginalPath(path("missing"));
    EXPECT_FALSE(set->readyToBackup());
    EXPECT_EQ(set->statusMessage(), "Target folder is not found.");
    EXPECT_EQ(changed.count(), 1);
    set->setLaunchScript("tell application \"Finder\" to mount volume \"smb://nas/share\"");
    EXPECT_TRUE(set->readyToBackup()) << "the launch script mounts what is missing";
    EXPECT_EQ(changed.count(), 2);

    // A running set is never ready, and says so only once runBackup does.
    set->setLaunchScript("");
    set->setOriginalPath(path("Docs/source"));
    set->setRunningBackup(true);
    EXPECT_FALSE(set->readyToBackup());
    EXPECT_EQ(set->statusMessage(), "");
}

TEST_F(BackupSetStatusTest, ColoursAndDates)
{
    const BackupSetPtr set = readySet("Docs");
    set->setLastBackupDate(QDateTime::currentDateTimeUtc().addDays(-8));
    set->changeStatus();
    EXPECT_EQ(set->statusColor(), (RGBAColor{1, 0, 0, 1}));
    set->setLastBackupDate(QDateTime::currentDateTimeUtc().addDays(-1));
    set->changeStatus();
    EXPECT_EQ(set->statusColor(), (RGBAColor{0, 0, 0, 1}));
    EXPECT_NE(set->lastBackupDateString(), "Not yet");
    set->setBackupPath(path("gone"));
    EXPECT_EQ(set->statusColor(), (RGBAColor{0, 0, 0, 0.5}));

    const BackupSetPtr folder = BackupSet::backupSetFolder();
    const BackupSetPtr red = readySet("Red");
    const BackupSetPtr black = readySet("Black");
    black->setLastBackupDate(QDateTime::currentDateTimeUtc());
    const BackupSetPtr last = readySet("Last");
    last->setLastBackupDate(QDateTime::currentDateTimeUtc());
    folder->setChildren({black, red, last});
    folder->changeStatus();
    EXPECT_EQ(folder->statusColor(), (RGBAColor{1, 0, 0, 1})) << "the first colour that is not black";
    EXPECT_EQ(folder->lastBackupDateString(), "");
    EXPECT_TRUE(folder->readyToBackup());
    EXPECT_FALSE(folder->showAttributePanel());

    red->setRunningBackup(true);
    folder->changeStatus();
    EXPECT_FALSE(folder->readyToBackup());
    EXPECT_EQ(folder->statusMessage(), "Backup \"Red\" is running.");
    EXPECT_TRUE(BackupSet::backupSetFolder()->readyToBackup()) << "an empty folder is ready";
}

TEST_F(BackupSetStatusTest, FTPSetsAndTheIDisk)
{
    const BackupSetPtr set = BackupSet::backupSet();
    set->setBackupStyle(6);
    EXPECT_FALSE(set->readyToBackup());
    EXPECT_EQ(set->statusMessage(), "") << "an FTP set without a source says nothing";
    set->FTPInfo()->setHostName("ftp://example/");
    set->FTPInfo()->setUserName("me");
    set->FTPInfo()->setDirectory("/backup/mac/");
    set->updateFTPInfo();
    EXPECT_EQ(set->backupPath(), "ftp://me@example/backup/mac/");

    UserDefaults::standardUserDefaults().setObject("iDiskAccount", "bob");
    EXPECT_TRUE(BackupSet::isPathRelatedToiDisk("/Volumes/bob/Docs"));
    EXPECT_FALSE(BackupSet::isPathRelatedToiDisk("/Volumes/bob"));
    EXPECT_TRUE(BackupSet::isPathRelatedToiDisk("/Volumes/bobby/x"));
    EXPECT_TRUE(set->isPathExist("/Volumes/bob/Docs"));
}

TEST_F(BackupSetStatusTest, LabelCheck)
{
    const BackupSetPtr set = BackupSet::backupSet();
    set->checkLabel();
    EXPECT_FALSE(set->needToCheckLabel());
    set->setLabel2(true);
    set->checkLabel();
    EXPECT_TRUE(set->needToCheckLabel());
    EXPECT_EQ(set->labelStatus(), (QVariantList{false, false, true, false, false, false, false, false}));
}

TEST_F(BackupSetStatusTest, RunBackupStartsOnlyWhenReady)
{
    const BackupSetPtr notReady = BackupSet::backupSet();
    notReady->runBackup();
    EXPECT_EQ(notReady->backupController(), nullptr);

    const BackupSetPtr set = readySet("Docs");
    writeFile("Docs/source/a.txt", "a");
    // The launch script runs before the run; what it prints and its status go to the log.
    set->setLaunchScript(QStringLiteral("test -e '%1' && echo too-late || echo before-the-run; exit 4")
                             .arg(path("Docs/backup/a.txt")));
    set->setFinishScript("echo finishing");
    QSignalSpy done(set.get(), &BackupSet::syncBackupHasDone);
    set->runBackup();
    ASSERT_NE(set->backupController(), nullptr);
    EXPECT_EQ(set->statusMessage(), "Backup \"Docs\" is running.");
    RunController* first = set->backupController();
    set->runBackup();
    EXPECT_EQ(set->backupController(), first) << "one run at a time";
    ASSERT_TRUE(TestSupport::waitUntil([&] { return done.count() == 1; }));
    EXPECT_TRUE(QFile::exists(path("Docs/backup/a.txt")));
    EXPECT_FALSE(set->runningBackup());
    EXPECT_TRUE(set->readyToBackup());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return logText(*set).contains("finish script ended"); }));
    const QString log = logText(*set);
    EXPECT_TRUE(log.contains("before-the-run\nThe launch script ended with status 4.\n")) << log.toStdString();
    EXPECT_TRUE(log.contains("finishing\nThe finish script ended with status 0.")) << log.toStdString();
}

TEST_F(BackupSetStatusTest, ALaunchScriptNeverHoldsTheApplication)
{
    UserDefaults::standardUserDefaults().setObject("ScriptTimeLimitSeconds", 1);
    const BackupSetPtr set = readySet("Docs");
    writeFile("Docs/source/a.txt", "a");
    set->setLaunchScript("echo mounting; sleep 60");
    QSignalSpy done(set.get(), &BackupSet::syncBackupHasDone);
    QElapsedTimer clock;
    clock.start();
    set->runBackup();
    EXPECT_LT(clock.elapsed(), 1000) << "runBackup returns at once";
    ASSERT_TRUE(TestSupport::waitUntil([&] { return done.count() == 1; }, std::chrono::seconds(30)));
    EXPECT_TRUE(logText(*set).contains("mounting\nThe launch script was stopped after 1 seconds."))
        << logText(*set).toStdString();
    EXPECT_TRUE(QFile::exists(path("Docs/backup/a.txt"))) << "the run goes on after the time limit";

    // A cancel while the launch script runs ends the run before it begins.
    UserDefaults::standardUserDefaults().setObject("ScriptTimeLimitSeconds", 600);
    writeFile("Docs/source/b.txt", "b");
    set->runBackup();
    set->stopBackupWork();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return done.count() == 2; }, std::chrono::seconds(30)));
    EXPECT_TRUE(logText(*set).contains("The launch script was stopped.")) << logText(*set).toStdString();
    EXPECT_TRUE(logText(*set).contains("Back up Has Canceled!"));
    EXPECT_FALSE(QFile::exists(path("Docs/backup/b.txt")));
}

TEST_F(BackupSetStatusTest, RestoreThroughTheSet)
{
    const BackupSetPtr set = readySet("Docs");
    writeFile("Docs/backup/a.txt", "backed up");
    set->syncRestoreFile();
    EXPECT_EQ(set->backupController(), nullptr) << "nothing to restore";
    set->setRestoreFilePath(QStringList{"a.txt"});
    QSignalSpy done(set.get(), &BackupSet::syncBackupHasDone);
    set->syncRestoreFile();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return done.count() == 1; }));
    QFile restored(path("Docs/source/a.txt"));
    ASSERT_TRUE(restored.open(QIODevice::ReadOnly));
    EXPECT_EQ(restored.readAll(), "backed up");
}
