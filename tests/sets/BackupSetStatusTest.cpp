// SPDX-License-Identifier: GPL-3.0-or-later
#include "sets/BackupSet.h"

#include "util/RunLog.h"
#include "platform/UserDefaults.h"
#include "sets/BackupSetTreeController.h"
#include "util/NumberUtility.h"
#include "support/TestEnvironment.h"
#include "engine/CopyStylesFixture.h"

#include <QDBusConnection>
#include <QJsonArray>

#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

// Checks how a backup set judges its own state and tells the user about it: readiness, status
// message, colour, dates, run log and finish notification. The first fixture builds sets on
// folders under the test's path, and sets dates and run results by hand or starts runs through the
// set. The second, near the end, makes real runs on the copy fixture and follows one result
// through the set, the tree and a notification service on the session bus. After a date or a run
// result is set by hand, changeStatus is called before the colour is read. Runs started through
// the set go on after the call returns, so tests wait for syncBackupHasDone, and separately for
// what the finish script logs.
class BackupSetStatusTest : public VantoryTest {
protected:
    // The text of the set's saved run log.
    static QString logText(const BackupSet& set)
    {
        QString text;
        // The texts of all runs in the log are joined, so after a second run a match may also come
        // from the first.
        for (const RunLog::Run& run : RunLog::runsFromHtml(QString::fromUtf8(TestSupport::readFile(set.logFilePath()))))
            text += run.text;
        return text;
    }
    // Makes both folders before the set points to them, since a missing folder keeps a set from
    // being ready. The name is also the folder name, so sets of the same name in one test share
    // their folders.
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
    EXPECT_EQ(set->statusMessage(), "Choose the folder to back up and where to back it up.");
    EXPECT_EQ(set->lastBackupDateString(), "Not yet");
    EXPECT_EQ(set->lastRunString(), "Not yet");
    // Alpha 0.5 marks a set that cannot run now; a ready set that was never backed up has the same
    // grey with alpha 1.
    EXPECT_EQ(set->statusColor(), (RGBAColor{0.6f, 0.6f, 0.6f, 0.5})) << "grey: nothing is wrong yet";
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
    EXPECT_EQ(set->statusMessage(), "The source folder \"" + path("missing") + "\" does not exist.");
    // One path was changed while readiness and message were each read twice, and only one signal
    // came: reading must not report a change over and over.
    EXPECT_EQ(changed.count(), 1);
    // The source folder is still missing at this point; only the script is new.
    set->setLaunchScript("tell application \"Finder\" to mount volume \"smb://nas/share\"");
    EXPECT_TRUE(set->readyToBackup()) << "the launch script mounts what is missing";
    EXPECT_EQ(changed.count(), 2);

    // A running set is never ready, and says so only once runBackup does.
    set->setLaunchScript("");
    set->setOriginalPath(path("Docs/source"));
    // The script is gone and the source exists again, so the running flag is the only thing that
    // can make the set not ready.
    set->setRunningBackup(true);
    EXPECT_FALSE(set->readyToBackup());
    EXPECT_EQ(set->statusMessage(), "");
}

TEST_F(BackupSetStatusTest, ColoursAndDates)
{
    const BackupSetPtr set = readySet("Docs");
    // Eight days lie past the limit of a week and one day well within it, so the time the test
    // takes cannot tip the result.
    set->setLastBackupDate(QDateTime::currentDateTimeUtc().addDays(-8));
    set->changeStatus();
    EXPECT_EQ(set->statusColor(), (RGBAColor{1, 0.55f, 0, 1})) << "orange: a week without a backup";
    set->setLastBackupDate(QDateTime::currentDateTimeUtc().addDays(-1));
    set->changeStatus();
    EXPECT_EQ(set->statusColor(), (RGBAColor{0, 0, 0, 1}));
    EXPECT_NE(set->lastBackupDateString(), "Not yet");
    set->setBackupPath(path("gone"));
    // Read without changeStatus, because the path setter brings the colour up to date itself. It
    // stays black for a backup one day old, but alpha falls to 0.5 because the folder is missing.
    EXPECT_EQ(set->statusColor(), (RGBAColor{0, 0, 0, 0.5}));

    const BackupSetPtr folder = BackupSet::backupSetFolder();
    const BackupSetPtr red = readySet("Red");
    const BackupSetPtr black = readySet("Black");
    black->setLastBackupDate(QDateTime::currentDateTimeUtc());
    const BackupSetPtr last = readySet("Last");
    last->setLastBackupDate(QDateTime::currentDateTimeUtc());
    // Only the child in the middle was never backed up. Its grey must win over the black before
    // and after it, so neither the first nor the last child alone decides.
    folder->setChildren({black, red, last});
    folder->changeStatus();
    EXPECT_EQ(folder->statusColor(), (RGBAColor{0.6f, 0.6f, 0.6f, 1})) << "a child never backed up";
    // Red now stands behind the grey child, so the search may not stop at the first child that is
    // not black.
    last->recordRunEnd("failed", 1, QDateTime::currentDateTimeUtc(), "The destination cannot be reached.");
    folder->changeStatus();
    EXPECT_EQ(folder->statusColor(), (RGBAColor{1, 0, 0, 1})) << "the child that needs the user, wherever it is";
    // A folder has no backup of its own, so its date stays empty instead of reading "Not yet" as a
    // new set does.
    EXPECT_EQ(folder->lastBackupDateString(), "");
    EXPECT_TRUE(folder->readyToBackup());
    EXPECT_FALSE(folder->showAttributePanel());

    // One running child is enough to keep the whole folder from being ready, and the message names
    // that child.
    red->setRunningBackup(true);
    folder->changeStatus();
    EXPECT_FALSE(folder->readyToBackup());
    EXPECT_EQ(folder->statusMessage(), "Backup \"Red\" is running.");
    EXPECT_TRUE(BackupSet::backupSetFolder()->readyToBackup()) << "an empty folder is ready";
}

TEST_F(BackupSetStatusTest, FTPSetsAndTheIDisk)
{
    const BackupSetPtr set = BackupSet::backupSet();
    // Style 6 makes this an FTP set. It can be not ready and still have an empty message, so an
    // empty message alone does not prove that a set can run.
    set->setBackupStyle(6);
    EXPECT_FALSE(set->readyToBackup());
    EXPECT_EQ(set->statusMessage(), "") << "an FTP set without a source says nothing";
    set->FTPInfo()->setHostName("ftp://example/");
    set->FTPInfo()->setUserName("me");
    set->FTPInfo()->setDirectory("/backup/mac/");
    // The address is put together from the three parts: the user goes in front of the host as me@,
    // and the slash that ends the host and the one that begins the directory become one.
    set->updateFTPInfo();
    EXPECT_EQ(set->backupPath(), "ftp://me@example/backup/mac/");

    UserDefaults::standardUserDefaults().setObject("iDiskAccount", "bob");
    EXPECT_TRUE(BackupSet::isPathRelatedToiDisk("/Volumes/bob/Docs"));
    EXPECT_FALSE(BackupSet::isPathRelatedToiDisk("/Volumes/bob"));
    EXPECT_TRUE(BackupSet::isPathRelatedToiDisk("/Volumes/bobby/x"));
    // No such folder was made here; a path that belongs to the iDisk account passes as existing.
    EXPECT_TRUE(set->isPathExist("/Volumes/bob/Docs"));
}

TEST_F(BackupSetStatusTest, LabelCheck)
{
    const BackupSetPtr set = BackupSet::backupSet();
    set->checkLabel();
    EXPECT_FALSE(set->needToCheckLabel());
    // Labels count from 0, so label 2 is the third of the eight entries checked below. checkLabel
    // has to be called again before needToCheckLabel reflects the change.
    set->setLabel2(true);
    set->checkLabel();
    EXPECT_TRUE(set->needToCheckLabel());
    EXPECT_EQ(set->labelStatus(), (QVariantList{false, false, true, false, false, false, false, false}));
}

TEST_F(BackupSetStatusTest, RunBackupStartsOnlyWhenReady)
{
    const BackupSetPtr notReady = BackupSet::backupSet();
    // A set that is not ready gets no controller, which is how the tests here see that no run
    // began.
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
    // The controller is there as soon as runBackup returns, although nothing has waited for the
    // launch script yet.
    ASSERT_NE(set->backupController(), nullptr);
    EXPECT_EQ(set->statusMessage(), "Backup \"Docs\" is running.");
    RunController* first = set->backupController();
    set->runBackup();
    EXPECT_EQ(set->backupController(), first) << "one run at a time";
    ASSERT_TRUE(TestSupport::waitUntil([&] { return done.count() == 1; }));
    // The file was copied although the launch script ended with status 4: a failing script is
    // logged but does not stop the run.
    EXPECT_TRUE(QFile::exists(path("Docs/backup/a.txt")));
    EXPECT_FALSE(set->runningBackup());
    EXPECT_TRUE(set->readyToBackup());
    // The end of the run may be signalled while the finish script is still at work, so its log
    // lines need a wait of their own.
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
    // The script would sleep for 60 seconds, twice as long as the wait below allows, so the run
    // can only end in time if the limit of one second is applied.
    set->setLaunchScript("echo mounting; sleep 60");
    QSignalSpy done(set.get(), &BackupSet::syncBackupHasDone);
    QElapsedTimer clock;
    clock.start();
    set->runBackup();
    // With a factor of 1 the bound equals the script's time limit, so a call that waited for the
    // script would not stay under it.
    EXPECT_LT(clock.elapsed(), 1000 * TestSupport::kSlowBuildFactor) << "runBackup returns at once";
    ASSERT_TRUE(TestSupport::waitUntil([&] { return done.count() == 1; }, std::chrono::seconds(30)));
    EXPECT_TRUE(logText(*set).contains("mounting\nThe launch script was stopped after 1 seconds."))
        << logText(*set).toStdString();
    EXPECT_TRUE(QFile::exists(path("Docs/backup/a.txt"))) << "the run goes on after the time limit";

    // A cancel while the launch script runs ends the run before it begins.
    UserDefaults::standardUserDefaults().setObject("ScriptTimeLimitSeconds", 600);
    // The file a.txt is already in the backup, so a new file is needed to show whether the second
    // run copies anything.
    writeFile("Docs/source/b.txt", "b");
    set->runBackup();
    set->stopBackupWork();
    // A cancelled run signals its end as well, which brings the count to 2. The limit is now 600
    // seconds and the script sleeps 60, so only the cancel can explain an end within 30.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return done.count() == 2; }, std::chrono::seconds(30)));
    // The log also holds the first run, but that one says "was stopped after 1 seconds", so the
    // full stop right after "stopped" ties the match to the cancel.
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
    // The path is relative to the backup folder, and the file lands at the same relative place in
    // the source folder.
    set->setRestoreFilePath(QStringList{"a.txt"});
    // A restore reports its end through the same signal as a backup.
    QSignalSpy done(set.get(), &BackupSet::syncBackupHasDone);
    set->syncRestoreFile();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return done.count() == 1; }));
    QFile restored(path("Docs/source/a.txt"));
    ASSERT_TRUE(restored.open(QIODevice::ReadOnly));
    EXPECT_EQ(restored.readAll(), "backed up");
}

TEST_F(BackupSetStatusTest, ReadinessSaysWhichFolderAndWhy)
{
    QDir().mkpath(path("Docs/source/inside"));
    QDir().mkpath(path("Docs/backup"));
    // The path of this sibling begins with the very text of the source path. A comparison of plain
    // text would call it inside the source; the names have to be compared folder by folder.
    QDir().mkpath(path("Docs/source_History"));
    const QString source = path("Docs/source");
    const QString backup = path("Docs/backup");
    const QString none = BackupSet::notSelectedPathText();
    struct Case {
        QString original;
        QString backup;
        bool makeHistory;
        QString history;
        QString message; // empty: ready
    };
    // Missing paths below /media/USER or /run/media/USER are reported as a disk, named by the next
    // part: "/run/media/vantory-test/Camera/DCIM" gives "Camera". Other missing paths are reported
    // as folders. The history folder need not exist to be judged, as the not-made-yet row shows,
    // and with history on, an empty history folder is accepted.
    const QList<Case> cases{
        {source, backup, false, "", ""},
        {none, none, false, "", "Choose the folder to back up and where to back it up."},
        {none, backup, false, "", "Choose the folder to back up."},
        {source, none, false, "", "Choose where to back up to."},
        {path("gone"), backup, false, "", "The source folder \"" + path("gone") + "\" does not exist."},
        {source, path("gone"), false, "", "The backup folder \"" + path("gone") + "\" does not exist."},
        {source, "/media/vantory-test/NoSuchDisk/Backups", false, "",
         "The backup disk \"NoSuchDisk\" is not connected."},
        {"/run/media/vantory-test/Camera/DCIM", backup, false, "", "The source disk \"Camera\" is not connected."},
        {source, source + "/inside", false, "", "The backup folder is inside the source folder."},
        // The history of the set: never backed up again, never holding the source or the backup.
        {source, backup, true, "", ""},
        {source, backup, true, path("Docs/source_History"), ""},
        {source, backup, true, source + "/inside", "The history folder is inside the source folder."},
        {source, backup, true, source + "/not-made-yet/History", "The history folder is inside the source folder."},
        {source, backup, true, source, "The history folder is inside the source folder."},
        {source + "/inside", backup, true, source, "The source folder is inside the history folder."},
        {source, backup, true, backup, "The history folder is the backup folder."},
        {source, backup, true, backup + "/History", "The history folder is inside the backup folder."},
        {source, backup, true, path("Docs"), "The source folder is inside the history folder."},
        {source, backup, true, "relative/History", "The history folder is not a full path."},
        {source, backup, false, source + "/inside", ""}, // no history kept: its folder does not matter
    };
    for (const Case& c : cases) {
        const BackupSetPtr set = BackupSet::backupSet();
        set->setOriginalPath(c.original);
        set->setBackupPath(c.backup);
        set->setHistoryFolder(c.history);
        set->setMakeHistory(c.makeHistory);
        const std::string label = (c.original + " → " + c.backup + " history " + c.history).toStdString();
        // Readiness and message are checked apart, because one does not follow from the other for
        // every kind of set.
        EXPECT_EQ(set->readyToBackup(), c.message.isEmpty()) << label;
        EXPECT_EQ(set->statusMessage(), c.message) << label;
    }

    // A history folder moved into the source later makes the set not ready at once.
    const BackupSetPtr set = readySet("Later");
    set->setMakeHistory(true);
    EXPECT_TRUE(set->readyToBackup());
    set->setHistoryFolder(path("Later/source/History"));
    EXPECT_FALSE(set->readyToBackup());
    // runBackup asks for readiness itself, so a set that stopped being ready since the caller last
    // looked still does not start.
    set->runBackup();
    EXPECT_EQ(set->backupController(), nullptr) << "refused like nested folders";
}

TEST_F(BackupSetStatusTest, RedOnlyForWhatNeedsTheUser)
{
    // Taken once, so that all dates in the table keep their distance from each other and from the
    // run's date.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const RGBAColor black{0, 0, 0, 1};
    const RGBAColor grey{0.6f, 0.6f, 0.6f, 1};
    const RGBAColor orange{1, 0.55f, 0, 1};
    const RGBAColor red{1, 0, 0, 1};
    struct Case {
        QDateTime lastBackup;
        QString outcome; // of the last run; empty: none recorded
        // Rows without a run hold -1, which is never used: recordRunEnd is skipped when the
        // outcome is empty.
        qint64 failures;
        RGBAColor color;
        QString when; // what the tree's date column says, after the run's date
        bool attention;
    };
    // Errors outrank age: a backup one minute old with one error is red, and a failed run is red
    // whether or not there ever was a backup. A cancelled run leaves the colour to the last
    // backup, black after one day and grey if there was none.
    const QList<Case> cases{
        {BackupSet::distantPast(), "", -1, grey, "", false},
        {now.addDays(-1), "", -1, black, "", false},
        {now.addDays(-8), "", -1, orange, "", false},
        {now.addSecs(-60), "completed", 0, black, "", false},
        {now.addSecs(-60), "completed", 1, red, " — 1 error", true},
        {now.addSecs(-60), "completed", 4, red, " — 4 errors", true},
        {now.addDays(-1), "failed", 1, red, " — failed", true},
        {BackupSet::distantPast(), "failed", 1, red, " — failed", true},
        {now.addDays(-1), "cancelled", 0, black, " — cancelled", false},
        {BackupSet::distantPast(), "cancelled", 0, grey, " — cancelled", false},
    };
    for (const Case& c : cases) {
        const BackupSetPtr set = readySet("Colours");
        set->setLastBackupDate(c.lastBackup);
        // Later than any last backup in the table. The text expected below is built from this
        // date, since the column speaks of the run and not of the backup.
        const QDateTime ran = now.addSecs(-30);
        if (!c.outcome.isEmpty())
            set->recordRunEnd(c.outcome, c.failures, ran);
        set->changeStatus();
        const std::string label = (c.outcome + " " + QString::number(c.failures)).toStdString();
        EXPECT_EQ(set->statusColor(), c.color) << label;
        EXPECT_EQ(set->lastRunNeedsAttention(), c.attention) << label;
        if (!c.outcome.isEmpty()) {
            EXPECT_EQ(set->lastRunString(), NumberUtility::shortTimeDateFormatString(ran) + c.when) << label;
        }
    }
}

TEST_F(BackupSetStatusTest, TheLastRunSurvivesARestart)
{
    const BackupSetPtr set = readySet("Docs");
    EXPECT_FALSE(set->toArchive().contains("lastRun")) << "no run, no key: older files stay as they were";
    const QDateTime ran = QDateTime::currentDateTimeUtc().addSecs(-5);
    // The zero and the line end are there on purpose: the failed run is stored with one failure,
    // and the reason comes back without its line end.
    set->recordRunEnd("failed", 0, ran, "The destination /x cannot be reached: nothing was backed up.\n");
    const QJsonObject archive = set->toArchive();
    ASSERT_TRUE(archive.value("lastRun").isObject());
    EXPECT_EQ(archive.value("lastRun").toObject().value("outcome").toString(), "failed");
    EXPECT_EQ(archive.value("lastRun").toObject().value("failures").toInt(), 1) << "a failed run counts at least one";

    QStringList problems;
    const BackupSetPtr again = BackupSet::fromArchive(archive, &problems);
    EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
    EXPECT_EQ(again->lastRunOutcome(), "failed");
    // The archive keeps the date as text, so the two are compared as points in time, to the
    // millisecond.
    EXPECT_EQ(again->lastRunDate().toMSecsSinceEpoch(), ran.toMSecsSinceEpoch());
    EXPECT_EQ(again->lastRunProblem(), "The destination /x cannot be reached: nothing was backed up.");
    EXPECT_EQ(again->lastBackupFailures(), 1);
    EXPECT_TRUE(again->lastRunNeedsAttention());
    // No changeStatus was called on this set: one read from an archive already has its colour.
    EXPECT_EQ(again->statusColor(), (RGBAColor{1, 0, 0, 1}));

    // A damaged entry is skipped and noted; the rest of the set is read.
    for (const QJsonValue& bad : {QJsonValue("failed"), QJsonValue(QJsonObject{{"outcome", "exploded"}, {"date", "2026-12-14T14:02:00.000Z"}}),
                                  QJsonValue(QJsonObject{{"outcome", "failed"}, {"date", "yesterday"}})}) {
        // Each round starts from the good archive, so lastRun is the only damaged part: first of
        // the wrong type, then with an unknown outcome, then with an unreadable date.
        QJsonObject damaged = archive;
        damaged.insert("lastRun", bad);
        problems.clear();
        const BackupSetPtr read = BackupSet::fromArchive(damaged, &problems);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->name(), "Docs");
        EXPECT_EQ(read->lastRunOutcome(), "");
        EXPECT_EQ(problems.size(), 1);
    }
}

TEST_F(BackupSetStatusTest, TheFinishNotificationIsPlainAndNamesTheSetOnce)
{
    const BackupSetPtr set = BackupSet::backupSet();
    set->setName("My Documents");
    struct Case {
        bool restore;
        QString outcome;
        qint64 failures;
        QString why;
        QString body;
    };
    // The singular is for exactly 1. The number of failures appears only for completed runs, so a
    // failed run with 1 does not speak of errors. The reason loses its line end, and without a
    // reason the colon goes too, which leaves "The backup failed."
    const QList<Case> cases{
        {false, "completed", 0, "", "The backup finished."},
        {false, "completed", 1, "", "The backup finished with 1 error."},
        {false, "completed", 3, "", "The backup finished with 3 errors."},
        {false, "failed", 1, "The destination /d cannot be reached: nothing was backed up.\n",
         "The backup failed: The destination /d cannot be reached: nothing was backed up."},
        {false, "failed", 1, "", "The backup failed."},
        {false, "cancelled", 0, "", "The backup was cancelled."},
        {true, "completed", 0, "", "The restore finished."},
        {true, "completed", 2, "", "The restore finished with 2 errors."},
        {true, "failed", 1, "", "The restore failed."},
    };
    for (const Case& c : cases) {
        const BackupSet::FinishNotice notice = set->finishNotice(c.restore, c.outcome, c.failures, c.why);
        EXPECT_EQ(notice.title, "My Documents");
        EXPECT_EQ(notice.body, c.body);
    }
    set->setName("");
    EXPECT_EQ(set->finishNotice(false, "completed", 0, "").title, "Untitled") << "never an empty summary";
}

namespace {

// The desktop's notification service on a connection of its own: keeps
// what it was asked to show about one set.
class NotificationRecorder : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // Filled by a call over the bus, so a test has to wait for the body to appear and clear it
    // before the next run. Only the latest notification is kept.
    QString title;
    QString body;
    QString aboutTitle; // only notifications with this title are kept

public slots:
    // Qt derives the D-Bus signature from these parameter types, so changing or reordering them
    // would keep the desktop notification call from reaching this slot.
    uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& text, const QStringList&,
                const QVariantMap&, int)
    {
        if (summary == aboutTitle) {
            title = summary;
            body = text;
        }
        // Notifications that are not kept also get an id, because the sender expects one and 0 is
        // not a valid id.
        return 1;
    }
};

} // namespace

// Takes over the name of the desktop's notification service for each test, so it needs a session
// bus on which no other program owns that name.
class RunOutcomeTest : public CopyStylesTest {
protected:
    void SetUp() override
    {
        CopyStylesTest::SetUp();
        // The process id makes the title unique, so that notifications from another run on the
        // same bus are not mistaken for this one's.
        set->setName(QStringLiteral("Outcome %1").arg(QCoreApplication::applicationPid()));
        recorder.aboutTitle = set->name();
        server = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("notification-recorder"));
        ASSERT_TRUE(server.isConnected());
        // The object is registered before the service name is taken, so whoever finds the name
        // also finds something that answers.
        ASSERT_TRUE(server.registerObject("/org/freedesktop/Notifications", &recorder, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(server.registerService("org.freedesktop.Notifications"));
    }
    void TearDown() override
    {
        // Undone in reverse: the name goes first, so that no new call is directed here, and the
        // base fixture goes last because it was set up first.
        server.unregisterService("org.freedesktop.Notifications");
        server.unregisterObject("/org/freedesktop/Notifications");
        QDBusConnection::disconnectFromBus(QStringLiteral("notification-recorder"));
        CopyStylesTest::TearDown();
    }
    // What the set tree shows of the set: the date column and its tooltip.
    std::pair<QString, QString> treeRow()
    {
        // A new tree is built for each call, so the row shows the set as it is now and not what an
        // earlier tree may have kept.
        BackupSetTreeController tree;
        tree.setBackupSets({set});
        const QModelIndex date = tree.index(0, 1);
        return {tree.data(date).toString(), tree.data(date, Qt::ToolTipRole).toString()};
    }

    // Declared before the connection, so it is destroyed after it and the connection does not
    // outlive the object registered on it.
    NotificationRecorder recorder;
    QDBusConnection server{QString()};
};

TEST_F(RunOutcomeTest, ARunWithAnErrorIsNoSuccess)
{
    put("S/a.txt", "a");
    put("S/big.bin", QByteArray(4096, 'b'));
    FaultyFileSystem faulty;
    // Only big.bin fails while a.txt is copied normally, so the run reaches its end with exactly
    // one error.
    faulty.failCopyOf = [](const QString& from) { return from.endsWith("big.bin"); };
    files = &faulty;
    run(1);
    EXPECT_EQ(set->lastRunOutcome(), "completed");
    EXPECT_EQ(set->lastBackupFailures(), 1);
    EXPECT_TRUE(set->lastRunNeedsAttention());
    EXPECT_EQ(set->statusColor(), (RGBAColor{1, 0, 0, 1}));
    EXPECT_TRUE(set->lastRunString().endsWith(" — 1 error")) << set->lastRunString().toStdString();
    const auto [date, tip] = treeRow();
    EXPECT_TRUE(date.endsWith(" — 1 error")) << date.toStdString();
    EXPECT_TRUE(tip.startsWith("Last backup: ")) << tip.toStdString();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !recorder.body.isEmpty(); }));
    EXPECT_EQ(recorder.title, set->name());
    EXPECT_EQ(recorder.body, "The backup finished with 1 error.");

    // The next run goes well: the set is well again.
    recorder.body.clear();
    // The first run used an object local to this test; going back to the standard file system lets
    // big.bin be copied this time.
    files = &FileSystem::standard();
    run(1);
    EXPECT_FALSE(set->lastRunNeedsAttention());
    EXPECT_EQ(set->statusColor(), (RGBAColor{0, 0, 0, 1}));
    // After a run without errors the column holds the plain date of the last backup, with nothing
    // added to it.
    EXPECT_EQ(treeRow().first, set->lastBackupDateString());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !recorder.body.isEmpty(); }));
    EXPECT_EQ(recorder.body, "The backup finished.");
}

TEST_F(RunOutcomeTest, ARunThatCouldNotStartIsAFailureAndSaysWhy)
{
    put("S/a.txt", "a");
    // Gives the set an earlier backup, so the check below can show that a failed run leaves this
    // date alone.
    set->setLastBackupDate(QDateTime::currentDateTimeUtc().addDays(-1));
    const QDateTime before = set->lastBackupDate();
    // Removed only after the fixture was set up, so the set still points to a backup folder that
    // no longer exists.
    QDir(path("D")).removeRecursively();
    run(2);
    EXPECT_EQ(set->lastRunOutcome(), "failed");
    EXPECT_EQ(set->lastBackupDate(), before) << "no backup was made";
    EXPECT_TRUE(set->lastRunProblem().contains(path("D"))) << set->lastRunProblem().toStdString();
    EXPECT_EQ(set->statusColor(), (RGBAColor{1, 0, 0, 0.5})) << "red, faded: the set cannot run now";
    // The status message tells what is wrong now, while lastRunProblem tells why the last run
    // failed; the two are kept apart.
    EXPECT_EQ(set->statusMessage(), "The backup folder \"" + path("D") + "\" does not exist.");
    const auto [date, tip] = treeRow();
    EXPECT_TRUE(date.endsWith(" — failed")) << date.toStdString();
    // The column has just the word "failed"; the reason itself is found in the tooltip.
    EXPECT_TRUE(tip.contains(set->lastRunProblem())) << tip.toStdString();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !recorder.body.isEmpty(); }));
    // The notification repeats the stored reason word for word, so the desktop and the set give
    // the same explanation.
    EXPECT_EQ(recorder.body, "The backup failed: " + set->lastRunProblem());
}

#include "BackupSetStatusTest.moc"
