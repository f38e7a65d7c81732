// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/SetTriggers.h"

#include "app/SetFields.h"
#include "app/Vantory3Controller.h"

#include "platform/SourceWatch.h"
#include "schedule/LaunchdSetting.h"
#include "platform/UserDefaults.h"
#include "sets/BackupSetTreeController.h"
#include "support/PowerRecording.h"
#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Checks what starts a backup set by itself: a change in its source once it has settled, and the
// connection of the disk that holds its backup. The fixture keeps a tree with one set and a start
// callback that only notes identifiers, so a test sees the request for a run without a backup
// being made; the tests that build the whole controller run real ones. Watching begins and ends in
// the background, so a test sets the options, creates SetTriggers, waits for the state it needs
// and only then touches files. Others run the conditions of the systemd unit used while the
// application is away.
class SetTriggersTest : public VantoryTest {
protected:
    void SetUp() override
    {
        VantoryTest::SetUp();
        QDir().mkpath(path("source/docs"));
        QDir().mkpath(path("backup"));
        writeFile("source/docs/a.txt", "a");
        useRecordingSystemctl(); // systemctl never reached for real
    }

    BackupSetPtr addSet(const QString& destination)
    {
        BackupSetPtr set = BackupSet::backupSet();
        set->setName("Docs");
        set->setBackupStyle(1);
        set->setOriginalPath(path("source"));
        set->setBackupPath(destination);
        // Replaces whatever the tree held, so the set is always row 0, which the status checks
        // read with index(0, 1).
        tree.setBackupSets({set});
        return set;
    }

    // The counter gives every write a different content, so no touch leaves a file as it was.
    void touch(const QString& relative) { writeFile(relative, QByteArray::number(++writes)); }

    BackupSetTreeController tree;
    QList<qint64> starts;
    // Noting the identifier is all a start does here; no run follows, and the set's last backup
    // date stays as the test left it.
    SetTriggers::Start record = [this](const BackupSetPtr& set) { starts.append(set->backupSetID()); };
    int writes = 0;
};

// False means that mount could not be started or failed, for instance without the rights to do so;
// callers then skip their test. Every call mounts a new, empty file system, so nothing from an
// earlier mount comes back.
bool mountTmpfs(const QString& folder)
{
    QDir().mkpath(folder);
    return QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=1m", "tmpfs", folder}) == 0;
}

// The exit code is not looked at; an unmount that failed would show only in the checks that follow
// it.
void unmount(const QString& folder)
{
    QProcess::execute("umount", {folder});
}

// Day 99 means every day, any smaller day used here one day of the week: with one time, 99 gives
// an interval of 86400 seconds and 3 gives seven times that.
BackupSchedule::ScheduledSet schedule(bool on, int dayOfWeek, int hour, int minute, int everyHours = 0, QStringList more = {})
{
    BackupSchedule::ScheduledSet set;
    set.doPeriodicBackup = on;
    set.dayOfWeek = dayOfWeek;
    set.hour = hour;
    set.minute = minute;
    set.everyHours = everyHours;
    set.moreTimes = more;
    return set;
}

} // namespace

TEST_F(SetTriggersTest, ScheduleIntervalsAndWhetherAConnectionRuns)
{
    // With several times the shortest gap counts, also across midnight. 09:00, 13:00 and 18:00 lie
    // 4, 5 and 15 hours apart, which gives 4 hours; 22:00 and 01:00 lie 3 and 21 apart, which
    // gives 3. An interval of 0 means that there is no schedule to wait for.
    const struct {
        BackupSchedule::ScheduledSet set;
        qint64 interval;
    } intervals[] = {
        {schedule(false, 99, 9, 0), 0},                              // no schedule: each connection runs
        {schedule(true, 99, 9, 0), 86400},                           // once a day
        {schedule(true, 3, 9, 0), 7 * 86400},                        // once a week
        {schedule(true, 99, 2, 30, 4), 4 * 3600},                    // every 4 hours
        {schedule(true, 99, 9, 0, 0, {"13:00", "18:00"}), 4 * 3600}, // 09, 13, 18: the shortest gap
        {schedule(true, 99, 22, 0, 0, {"01:00"}), 3 * 3600},         // across midnight
        {schedule(true, 5, 9, 0, 0, {"09:30"}), 1800},
    };
    for (const auto& c : intervals)
        EXPECT_EQ(SetTriggers::scheduleIntervalSeconds(c.set), c.interval) << c.set.hour << " every " << c.set.everyHours;

    // A fixed time is passed in as now, so the results do not depend on the machine's clock.
    const QDateTime now(QDate(2026, 12, 14), QTime(12, 0), Qt::UTC);
    // A connection runs the set once a full interval has passed since the last backup, the limit
    // included: with 2 hours, 3600 seconds is too early and 7200 is enough. No date, the distant
    // past and a date in the future all let it run.
    const struct {
        BackupSchedule::ScheduledSet set;
        QDateTime last;
        bool runs;
    } connections[] = {
        {schedule(true, 99, 9, 0), now.addSecs(-3600), false},    // backed up an hour ago, daily
        {schedule(true, 99, 9, 0), now.addSecs(-90000), true},    // more than a day ago
        {schedule(true, 99, 9, 0), BackupSet::distantPast(), true}, // never
        {schedule(true, 99, 9, 0), QDateTime(), true},
        {schedule(false, 99, 9, 0), now.addSecs(-60), true},      // no schedule: each connection
        {schedule(true, 99, 0, 0, 2), now.addSecs(-3600), false},
        {schedule(true, 99, 0, 0, 2), now.addSecs(-7200), true},
        {schedule(true, 99, 9, 0), now.addSecs(3600), true},      // a date ahead of the clock counts for nothing
    };
    for (const auto& c : connections)
        EXPECT_EQ(SetTriggers::connectionRuns(c.set, c.last, now), c.runs) << c.last.toString().toStdString();
}

TEST_F(SetTriggersTest, AChangeRunsTheSetOnceItHasSettled)
{
    // Two seconds: room for a burst's spacing on a busy machine.
    const BackupSetPtr set = addSet(path("backup"));
    set->setChangeDelaySeconds(2);
    set->setRunOnChange(true);
    SetTriggers triggers(tree, record);
    // A change made before the watch stands would go unseen, so every change in this test comes
    // after this wait.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return set->watchingSource(); })) << set->watchProblem().toStdString();
    EXPECT_EQ(tree.data(tree.index(0, 1), Qt::DisplayRole).toString(), "Not yet · watching");

    // One touched file: the run follows after the delay, not before.
    QElapsedTimer clock;
    // Started before the file is touched, so the measured time cannot come out shorter than the
    // delay itself.
    clock.start();
    touch("source/docs/a.txt");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !starts.isEmpty(); }));
    // 50 ms below the delay of two seconds, which leaves room for a timer that fires slightly
    // early.
    EXPECT_GE(clock.elapsed(), 1950);
    EXPECT_EQ(starts, QList<qint64>{set->backupSetID()});

    // A burst of changes, each within the delay of the one before: one run.
    starts.clear();
    for (int i = 0; i < 5; ++i) {
        touch(QStringLiteral("source/burst%1.txt").arg(i));
        // Makes sure that the first change has been noticed. In later rounds the flag is already
        // up, so the 300 ms below do the spacing, well within the delay of two seconds.
        TestSupport::waitUntil([&] { return triggers.changePending(set->backupSetID()); });
        TestSupport::processEventsFor(std::chrono::milliseconds(300));
    }
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !starts.isEmpty(); }));
    // The pending mark has to go with the run it led to, or the same change could start another.
    EXPECT_FALSE(triggers.changePending(set->backupSetID()));
    // Longer than the delay, so a second run caused by the same burst would have shown up by now.
    TestSupport::processEventsFor(std::chrono::milliseconds(2500));
    EXPECT_EQ(starts.size(), 1) << "a burst gives one run";

    // A folder made after the watch began is watched too, and so is one made inside it at once.
    starts.clear();
    // Both folders appear at once, so the inner one may exist before the outer one is watched and
    // has to be found by looking inside.
    QDir().mkpath(path("source/new/deeper"));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !starts.isEmpty(); }));
    // The run so far came from making the folders; the next one must come from the file in the
    // inner folder.
    starts.clear();
    touch("source/new/deeper/b.txt");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !starts.isEmpty(); })) << "a change in a new folder runs the set";

    // Off: no more watching, and no run.
    starts.clear();
    set->setRunOnChange(false);
    // Turning the option off takes effect a little later, so the file is touched only once the
    // watch has ended.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !set->watchingSource(); }));
    touch("source/docs/a.txt");
    TestSupport::processEventsFor(std::chrono::milliseconds(2500));
    EXPECT_TRUE(starts.isEmpty());
    EXPECT_EQ(tree.data(tree.index(0, 1), Qt::DisplayRole).toString(), "Not yet");
}

TEST_F(SetTriggersTest, ChangesDuringARunThatWritesTheSourceAreItsOwn)
{
    // A switch-back set writes into its source: what it writes while it runs starts nothing.
    const BackupSetPtr set = addSet(path("backup"));
    set->setBackupStyle(4);
    set->setChangeDelaySeconds(1);
    set->setRunOnChange(true);
    SetTriggers triggers(tree, record);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return set->watchingSource(); }));
    // The flag alone stands for a run here, and the touched file plays the part of what such a run
    // writes into its source.
    set->setRunningBackup(true);
    touch("source/docs/from-backup.txt");
    // Half a second longer than the delay, so a change counted by mistake would have become a
    // start.
    TestSupport::processEventsFor(std::chrono::milliseconds(1500));
    // Checked while the run is still on: a change left pending here would start the set again
    // after its own run, and so on without end.
    EXPECT_FALSE(triggers.changePending(set->backupSetID()));
    set->setRunningBackup(false);
    EXPECT_TRUE(starts.isEmpty());
}

TEST_F(SetTriggersTest, ASourceTooLargeToWatchSaysSoAndTheWatchSkipsWhatItMustNot)
{
    // Five folders and the tree itself need six watches, twice the limit of 3 given below.
    for (int i = 0; i < 5; ++i)
        QDir().mkpath(path(QStringLiteral("tree/f%1").arg(i)));
    SourceWatch limited(path("tree"), {}, 3);
    // Created before start so that the signal cannot come too early to be counted.
    QSignalSpy lost(&limited, &SourceWatch::watchLost);
    // True says only that the walk has begun. That the tree is too large comes out later, through
    // watchLost and problem.
    EXPECT_TRUE(limited.start()) << "the tree is walked on a thread of its own";
    ASSERT_TRUE(TestSupport::waitUntil([&] { return lost.count() == 1; }));
    EXPECT_FALSE(limited.watching());
    EXPECT_FALSE(limited.isReady());
    EXPECT_TRUE(limited.problem().contains("max_user_watches")) << limited.problem().toStdString();

    // Links are not followed out of the tree; excluded folders are not watched.
    QDir().mkpath(path("outside/far"));
    QDir().mkpath(path("tree/kept"));
    // Links to a folder outside the tree, so following it would add watches for folders that are
    // not part of the source.
    ASSERT_EQ(::symlink(path("outside").toLocal8Bit().constData(), path("tree/link").toLocal8Bit().constData()), 0);
    SourceWatch watch(path("tree"), {path("tree/kept")});
    ASSERT_TRUE(watch.start()) << watch.problem().toStdString();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return watch.isReady(); })) << watch.problem().toStdString();
    // Watches are counted per folder: the tree and its five numbered folders make six, while the
    // excluded folder and the link add none.
    EXPECT_EQ(watch.watchCount(), 6); // the tree and f0 … f4
    EXPECT_FALSE(watch.isWatched(path("tree/kept")));
    EXPECT_FALSE(watch.isWatched(path("tree/link")));
    EXPECT_FALSE(watch.isWatched(path("outside/far")));
    // A removed folder's watch is dropped.
    QDir(path("tree/f4")).removeRecursively();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !watch.isWatched(path("tree/f4")); }));
    // The count falls with the folder, so the places of removed folders are free again under the
    // limit.
    EXPECT_EQ(watch.watchCount(), 5);

    // A set whose source is too large: says so in its status, is not
    // "watching", and still runs (by hand, on its schedule).
    for (int i = 0; i < 4; ++i)
        QDir().mkpath(path(QStringLiteral("source/more%1").arg(i)));
    const BackupSetPtr set = addSet(path("backup"));
    set->setRunOnChange(true);
    // The third argument limits the watches to 3, and the source now has six folders: itself, docs
    // and the four just made.
    SetTriggers triggers(tree, record, 3);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !set->watchProblem().isEmpty(); }));
    EXPECT_EQ(set->statusMessage(), set->watchProblem());
    EXPECT_TRUE(set->statusMessage().contains("fs.inotify.max_user_watches is 3")) << set->statusMessage().toStdString();
    EXPECT_FALSE(set->watchingSource());
    // The lost watch is reported but does not make the set unfit to run.
    EXPECT_TRUE(set->readyToBackup());
    EXPECT_EQ(tree.data(tree.index(0, 1), Qt::DisplayRole).toString(), "Not yet");
    // Turned off: the message goes.
    set->setRunOnChange(false);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return set->statusMessage().isEmpty(); }));
}

TEST_F(SetTriggersTest, AConnectedDiskRunsTheSetOncePerConnection)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a file system for the test needs root";
    const QString disk = path("disk");
    if (!mountTmpfs(disk))
        GTEST_SKIP() << "tmpfs cannot be mounted here (no CAP_SYS_ADMIN)";
    // Made on the mounted file system, so it vanishes with the unmount below. Later mounts are
    // empty, which shows that the connection is recognised without the backup folder being there.
    QDir().mkpath(disk + "/backup");
    const BackupSetPtr set = addSet(disk + "/backup");
    set->setRunWhenDiskConnected(true);
    unmount(disk);
    // Created while the disk is away, so the next mount of it is a connection. What is mounted at
    // this point is only the state to compare with.
    SetTriggers triggers(tree, record);
    TestSupport::processEventsFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(starts.isEmpty()) << "what is mounted at the start is no connection";

    // Connected: one run. Another mount elsewhere is not this disk's connection.
    ASSERT_TRUE(mountTmpfs(disk));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !starts.isEmpty(); }));
    ASSERT_TRUE(mountTmpfs(path("other")));
    // Gives a wrong start time to appear: neither the mount nor the unmount elsewhere may add to
    // the one run.
    TestSupport::processEventsFor(std::chrono::milliseconds(300));
    unmount(path("other"));
    TestSupport::processEventsFor(std::chrono::milliseconds(300));
    EXPECT_EQ(starts, QList<qint64>{set->backupSetID()});

    // Disconnected and connected again: a new connection, a new run.
    unmount(disk);
    // Lets the watcher see the disk gone. The step after this one leaves that out on purpose.
    TestSupport::processEventsFor(std::chrono::milliseconds(200));
    ASSERT_TRUE(mountTmpfs(disk));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return starts.size() == 2; }));
    // Out and in again before the watcher looked: still a new connection.
    unmount(disk);
    ASSERT_TRUE(mountTmpfs(disk));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return starts.size() == 3; }));

    // Backed up within its daily schedule: a connection runs nothing.
    unmount(disk);
    set->setDoPeriodicBackup(true);
    set->setDayOfWeek(99);
    // Ten minutes ago lies well within the daily interval of 86400 seconds, so the schedule holds
    // the connection back.
    set->setLastBackupDate(QDateTime::currentDateTimeUtc().addSecs(-600));
    TestSupport::processEventsFor(std::chrono::milliseconds(200));
    ASSERT_TRUE(mountTmpfs(disk));
    TestSupport::processEventsFor(std::chrono::milliseconds(500));
    EXPECT_EQ(starts.size(), 3);

    // The option chosen while the disk is connected: other mounts are no connection of it.
    set->setDoPeriodicBackup(false);
    set->setRunWhenDiskConnected(false);
    // Mounted while the option is off and unmounted after it is on, so the mounts change once
    // while the disk itself stays connected.
    ASSERT_TRUE(mountTmpfs(path("other")));
    TestSupport::processEventsFor(std::chrono::milliseconds(300));
    set->setRunWhenDiskConnected(true);
    unmount(path("other"));
    TestSupport::processEventsFor(std::chrono::milliseconds(500));
    EXPECT_EQ(starts.size(), 3);
    // A file system left mounted would remain in the test's folder after the test.
    unmount(disk);
}

TEST_F(SetTriggersTest, TheTriggerFieldsAreStoredOnlyWhenChosenAndChecked)
{
    // Stored sets read as before: nothing new is written while nothing is chosen.
    const BackupSetPtr plain = addSet(path("backup"));
    EXPECT_FALSE(plain->toArchive().contains("schedule"));
    // The default holds although nothing is stored for it, so a set without these fields reads
    // back with 30 seconds.
    EXPECT_EQ(plain->changeDelaySeconds(), 30);

    plain->setRunOnChange(true);
    plain->setChangeDelaySeconds(5);
    QJsonObject archive = plain->toArchive();
    // Only fields that were chosen are written: the disk option is still off and has no entry.
    EXPECT_EQ(archive.value("schedule").toObject(), (QJsonObject{{"onChange", true}, {"changeDelaySeconds", 5}}));
    const BackupSetPtr read = BackupSet::fromArchive(archive);
    EXPECT_TRUE(read->runOnChange());
    EXPECT_FALSE(read->runWhenDiskConnected());
    EXPECT_EQ(read->changeDelaySeconds(), 5);
    EXPECT_EQ(plain->copy()->changeDelaySeconds(), 5);

    // The delay is bounded, from a file as from a setter.
    archive["schedule"] = QJsonObject{{"changeDelaySeconds", 0}};
    // A value from a file is moved to the nearest bound instead of being refused: 0 becomes 1, and
    // 1000000 becomes 86400 below.
    EXPECT_EQ(BackupSet::fromArchive(archive)->changeDelaySeconds(), 1);
    archive["schedule"] = QJsonObject{{"changeDelaySeconds", 1000000}};
    EXPECT_EQ(BackupSet::fromArchive(archive)->changeDelaySeconds(), 86400);

    // By name, as vantory3ctl set gives them.
    EXPECT_EQ(SetFields::apply(*plain, {{"changeDelaySeconds", "0"}}), "\"changeDelaySeconds\" must be from 1 to 86400 seconds (24 hours)");
    // An empty text means success. The same 0 that a file may hold is refused when it is given by
    // name, so the caller learns of it.
    EXPECT_EQ(SetFields::apply(*plain, {{"changeDelaySeconds", "90"}, {"runOnChange", "false"}}), "");
    EXPECT_EQ(plain->changeDelaySeconds(), 90);
    EXPECT_FALSE(plain->runOnChange());
    EXPECT_EQ(SetFields::describe(*plain).value("changeDelaySeconds").toInt(), 90);

    // A destination on the root file system cannot run when its disk is connected: said why.
    const auto holding = MountTable::volumeHolding("/opt/vantory-backup", MountTable::mountedVolumes());
    // The refusal below applies only to a folder on the root file system, so the test has to know
    // that /opt is there.
    if (!holding || holding->mountPoint != "/")
        GTEST_SKIP() << "/opt is not on the root file system here";
    EXPECT_EQ(SetFields::apply(*plain, {{"backupPath", "/opt/vantory-backup"}, {"runWhenDiskConnected", "true"}}),
              "\"runWhenDiskConnected\": The backup folder is on the root file system, which is always there: a run "
              "when its disk is connected needs a backup folder on another disk.");
    EXPECT_FALSE(plain->runWhenDiskConnected());
    // The two fields were given together, and the path alone would have been acceptable. Both stay
    // as they were, so a refused request never leaves a set half changed.
    EXPECT_EQ(plain->backupPath(), path("backup")) << "nothing of a refused change is applied";
    // Accepted although this test mounts nothing there: the disk may be away when the option is
    // chosen.
    EXPECT_EQ(SetFields::apply(*plain, {{"backupPath", "/media/bob/Backup/docs"}, {"runWhenDiskConnected", "true"}}), "");
    EXPECT_TRUE(plain->runWhenDiskConnected());
}

TEST_F(SetTriggersTest, TheDiskUnitStandsAsideWhileTheApplicationIsOnTheBus)
{
    // The unit's condition, run as systemd runs it: go ahead only while no application holds its name.
    const QString text = DiskUnit::unitText({12, "Photos", "/media/bob/Backup", 0, false}, "/usr/bin/vantory3runner");
    QStringList condition;
    for (const QString& line : text.split('\n')) {
        // Takes only the first condition; the second, about the schedule, has its own test.
        // Splitting undoes the quoting, so the program gets its arguments as it would from
        // systemd.
        if (line.startsWith("ExecCondition=") && condition.isEmpty())
            condition = LaunchdSetting::splitCommandLine(line.mid(QStringLiteral("ExecCondition=").size()));
    }
    ASSERT_GE(condition.size(), 2) << text.toStdString();
    if (QStandardPaths::findExecutable("busctl").isEmpty())
        GTEST_SKIP() << "busctl is not installed (the systemd package has it)";
    // Exit code 0 lets the unit go on. With ExecCondition a code from 1 to 254 skips the start
    // without counting the unit as failed.
    const auto goesAhead = [&] {
        QProcess process;
        process.start(condition.first(), condition.mid(1));
        process.waitForFinished(30000);
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    };
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    EXPECT_TRUE(goesAhead()) << "the application is not running: the unit starts the runner";
    // Holding the name is all the condition looks at, so the test can take the application's part
    // without starting it.
    ASSERT_TRUE(bus.registerService("org.vantory.Vantory3"));
    EXPECT_FALSE(goesAhead()) << "the application runs: its own watcher starts the set";
    // Released again to show that the condition follows the present owner of the name.
    bus.unregisterService("org.vantory.Vantory3");
    EXPECT_TRUE(goesAhead());
}

TEST_F(SetTriggersTest, TheApplicationRunsAChangedSetAndKeepsTheDiskUnitsWhenItQuits)
{
    PowerRecording power; // before the controller, which it outlives
    // /bin/true does nothing and reports success, so setting it as the crontab program keeps the
    // user's own crontab out of the test.
    UserDefaults::standardUserDefaults().setObject("CrontabProgram", "/bin/true");
    auto controller = std::make_unique<Vantory3Controller>();
    controller->startUp(false);
    ASSERT_NE(controller->triggers(), nullptr);

    // A change in the source: the set runs for real after its delay.
    const BackupSetPtr changed = BackupSet::backupSet();
    changed->setName("Changed");
    changed->setBackupStyle(1);
    changed->setOriginalPath(path("source"));
    changed->setBackupPath(path("backup"));
    changed->setChangeDelaySeconds(1);
    changed->setRunOnChange(true);
    // A set on a removable disk that is not connected: its unit must outlive the application.
    const BackupSetPtr disk = BackupSet::backupSet();
    disk->setName("Travel");
    disk->setBackupStyle(1);
    disk->setOriginalPath(path("source"));
    disk->setBackupPath("/media/bob/Travel/docs");
    disk->setRunWhenDiskConnected(true);
    // The sets go into the tree with their options already chosen, so both triggers start from
    // here.
    controller->treeController().setBackupSets({changed, disk});
    ASSERT_TRUE(TestSupport::waitUntil([&] { return changed->watchingSource(); })) << changed->watchProblem().toStdString();
    touch("source/docs/new.txt");
    // Here a real backup has to copy the file, so the wait covers the delay of one second and the
    // run itself.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return QFile::exists(path("backup/docs/new.txt")); }, std::chrono::seconds(20)));
    // The file can be there before the run has ended, so the date below is read only afterwards.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !changed->runningBackup(); }));
    EXPECT_NE(changed->lastBackupDate(), BackupSet::distantPast());

    // The application's end rewrites every agent; the disk unit is there afterwards.
    controller->triggers()->waitForDiskUnits();
    ASSERT_TRUE(QFile::exists(DiskUnit::unitPathFor(disk->backupSetID())));
    controller->applicationWillTerminate();
    EXPECT_TRUE(QFile::exists(DiskUnit::unitPathFor(disk->backupSetID())))
        << "the disk unit starts the runner while the application is away";
    const QString unit = QString::fromUtf8(TestSupport::readFile(DiskUnit::unitPathFor(disk->backupSetID())));
    // systemd names a mount unit after its mount point, with dashes for the slashes and no leading
    // one. The docs folder of the backup path is not part of it, so the unit starts with the disk
    // and not with the folder.
    EXPECT_TRUE(unit.contains("WantedBy=media-bob-Travel.mount")) << unit.toStdString();
    controller.reset();
}

TEST_F(SetTriggersTest, WhileTheApplicationIsAwayTheDiskUnitWaitsOutTheSchedulesInterval)
{
    // The unit's second condition, run as systemd runs it, against the stamp the application keeps.
    const QString text = DiskUnit::unitText({12, "Photos", "/media/bob/Backup", 0, false}, "/usr/bin/vantory3runner");
    // Kept in the order of the unit's text, because the second one is the condition tested here.
    QList<QStringList> conditions;
    for (const QString& line : text.split('\n')) {
        if (line.startsWith("ExecCondition="))
            conditions.append(LaunchdSetting::splitCommandLine(line.mid(QStringLiteral("ExecCondition=").size())));
    }
    ASSERT_EQ(conditions.size(), 2) << text.toStdString();
    const QStringList waited = conditions.at(1);
    EXPECT_EQ(waited.last(), DiskUnit::stampPathFor(12)) << "the stamp's path is an argument, not script text";
    const auto goesAhead = [&] {
        QProcess process;
        process.start(waited.first(), waited.mid(1));
        process.waitForFinished(30000);
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    };

    const BackupSetPtr set = addSet("/media/bob/Backup/docs");
    // Must be the 12 used for the unit's text, since the path of the stamp is made from the
    // identifier.
    set->setBackupSetID(12);
    set->setRunWhenDiskConnected(true);
    // Keeps the stamp in step with the set's schedule and last backup; the changes below reach the
    // condition only through it.
    SetTriggers triggers(tree, record);
    EXPECT_TRUE(goesAhead()) << "never backed up";
    set->setDoPeriodicBackup(true);
    set->setDayOfWeek(99);
    set->setLastBackupDate(QDateTime::currentDateTimeUtc().addSecs(-600));
    // Follows the change of date without a wait, so the stamp has to be up to date as soon as the
    // date is set. 600 seconds have passed of 86400.
    EXPECT_FALSE(goesAhead()) << "backed up ten minutes ago, daily";
    set->setLastBackupDate(QDateTime::currentDateTimeUtc().addSecs(-90000));
    EXPECT_TRUE(goesAhead()) << "more than a day ago";
    set->setLastBackupDate(QDateTime::currentDateTimeUtc().addSecs(-600));
    set->setDoPeriodicBackup(false);
    // Unlike the dates above, a change of the schedule may reach the stamp a little later, so the
    // condition is asked until it agrees. The date is still ten minutes old, so only the missing
    // schedule can let it pass.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return goesAhead(); })) << "no schedule: each connection";
    set->setDoPeriodicBackup(true);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !goesAhead(); }));
    set->setRunWhenDiskConnected(false);
    // Without the option there is no unit to hold back, and the stamp goes too.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !QFile::exists(DiskUnit::stampPathFor(12)); }));
}

TEST_F(SetTriggersTest, ASourceReplacedIsWatchedAgainAndSaysSoWhileItIsAway)
{
    const BackupSetPtr set = addSet(path("backup"));
    set->setChangeDelaySeconds(1);
    set->setRunOnChange(true);
    SetTriggers triggers(tree, record);
    // The two ways differ in what the watcher can see: in the first it notices the loss before the
    // source returns, in the second a filled folder takes the place at once.
    const struct {
        const char* how;
        std::function<void()> replace;
    } replacements[] = {
        {"removed and made again",
         [&] {
             ASSERT_TRUE(QDir(path("source")).removeRecursively());
             // The folder is made again only after its loss was noticed, so that this is a true
             // absence and not a quick exchange.
             ASSERT_TRUE(TestSupport::waitUntil([&] { return !set->watchingSource(); }));
             EXPECT_TRUE(set->watchProblem().contains("not there")) << set->watchProblem().toStdString();
             EXPECT_FALSE(tree.data(tree.index(0, 1), Qt::DisplayRole).toString().contains("watching"));
             ASSERT_TRUE(QDir().mkpath(path("source")));
             writeFile("source/refilled.txt", "refilled");
         }},
        {"a new folder moved into its place",
         [&] {
             QDir().mkpath(path("source.new/docs"));
             writeFile("source.new/docs/a.txt", "new a");
             ASSERT_TRUE(QDir(path("source")).removeRecursively());
             // The rename brings in a different folder under the same path, with its files already
             // in it, so a watch kept on the old folder would report nothing more.
             ASSERT_EQ(::rename(path("source.new").toLocal8Bit().constData(), path("source").toLocal8Bit().constData()), 0);
         }},
    };
    for (const auto& r : replacements) {
        SCOPED_TRACE(r.how);
        ASSERT_TRUE(TestSupport::waitUntil([&] { return set->watchingSource(); })) << set->watchProblem().toStdString();
        // The round before may have left starts behind that would pass for this replacement's.
        starts.clear();
        r.replace();
        // A failed ASSERT in the lambda ends only the lambda, so the test itself has to ask
        // whether to go on.
        ASSERT_FALSE(HasFatalFailure());
        // Its return is a change; the new tree is watched, and so is every later change.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return !starts.isEmpty() && set->watchingSource(); }))
            << set->watchProblem().toStdString();
        EXPECT_TRUE(set->watchProblem().isEmpty());
        // One file lies directly in the source and one in a subfolder, so the new tree has to be
        // watched at both levels.
        for (const char* later : {"source/later.txt", "source/docs/later.txt"}) {
            // The first replacement leaves the source without docs, so the folder is made here
            // before a file can be written into it.
            QDir().mkpath(QFileInfo(path(later)).path());
            // A change still waiting would start the set after the list is cleared and be taken
            // for the one made below.
            ASSERT_TRUE(TestSupport::waitUntil([&] { return !triggers.changePending(set->backupSetID()); }));
            starts.clear();
            touch(later);
            EXPECT_TRUE(TestSupport::waitUntil([&] { return !starts.isEmpty(); })) << later << " changed later";
        }
    }
}

TEST_F(SetTriggersTest, ASingleFileSourceSavedByRenameIsWatchedAgain)
{
    // Editors save by writing a new file and renaming it over the old one.
    const BackupSetPtr set = addSet(path("backup"));
    // The source is a single file here, so there is no folder tree of its own to watch.
    set->setOriginalPath(path("source/docs/a.txt"));
    set->setChangeDelaySeconds(1);
    set->setRunOnChange(true);
    SetTriggers triggers(tree, record);
    // The second save is the real proof: it is noticed only if the watch was set up again on the
    // file the first rename brought in.
    for (int save = 0; save < 2; ++save) {
        SCOPED_TRACE(save);
        // Both parts are needed: a watch that stands again, and no change of the round before
        // still waiting to start the set.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return set->watchingSource() && !triggers.changePending(set->backupSetID()); }))
            << set->watchProblem().toStdString();
        starts.clear();
        writeFile("source/docs/.a.txt.swp", QByteArray::number(save));
        // Puts a new file under the old name. The file watched so far is gone, although its path
        // exists at every moment.
        ASSERT_EQ(::rename(path("source/docs/.a.txt.swp").toLocal8Bit().constData(), path("source/docs/a.txt").toLocal8Bit().constData()), 0);
        EXPECT_TRUE(TestSupport::waitUntil([&] { return !starts.isEmpty(); }));
    }
}

TEST_F(SetTriggersTest, AFileSystemMountedOverTheSourceIsWatched)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a file system for the test needs root";
    const BackupSetPtr set = addSet(path("backup"));
    set->setChangeDelaySeconds(1);
    set->setRunOnChange(true);
    SetTriggers triggers(tree, record);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return set->watchingSource(); })) << set->watchProblem().toStdString();
    starts.clear();
    if (!mountTmpfs(path("source")))
        GTEST_SKIP() << "tmpfs cannot be mounted here (no CAP_SYS_ADMIN)";
    // What the source holds changed with the mount; then what changes on the mounted file system counts.
    const qint64 id = set->backupSetID();
    // Three things must have settled before the list is cleared: the run for the mount, the new
    // watch and any later change.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !starts.isEmpty() && set->watchingSource() && !triggers.changePending(id); }));
    starts.clear();
    touch("source/on-the-mount.txt");
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !starts.isEmpty() && !triggers.changePending(id); }))
        << "a change on the mounted file system";
    // Cleared before the unmount, which is itself a change of what the source holds and must give
    // a run of its own.
    starts.clear();
    unmount(path("source"));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !starts.isEmpty() && set->watchingSource() && !triggers.changePending(id); }));
    starts.clear();
    touch("source/docs/a.txt");
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !starts.isEmpty(); })) << "the folder under the mount, once it is back";
}

TEST_F(SetTriggersTest, TwoSavesOfTheSameSizeWithinASecondBothReachTheBackup)
{
    PowerRecording power;
    UserDefaults::standardUserDefaults().setObject("CrontabProgram", "/bin/true");
    auto controller = std::make_unique<Vantory3Controller>();
    controller->startUp(false);
    const BackupSetPtr set = BackupSet::backupSet();
    set->setName("Edited");
    set->setBackupStyle(1);
    set->setOriginalPath(path("source"));
    set->setBackupPath(path("backup"));
    set->setChangeDelaySeconds(1);
    set->setRunOnChange(true);
    controller->treeController().setBackupSets({set});
    ASSERT_TRUE(TestSupport::waitUntil([&] { return set->watchingSource(); })) << set->watchProblem().toStdString();

    // Both texts are ten characters long, so the size cannot tell the second save from the first.
    const QString note = writeFile("source/note.txt", "first save");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return TestSupport::readFile(path("backup/note.txt")) == "first save"; },
                                       std::chrono::seconds(20)));
    // The first run has to be over, so that the second save needs another run and is not picked up
    // by this one.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !set->runningBackup(); }));
    // Saved again half a second after the first save, at the same size.
    struct stat first {};
    // Keeps the time of the first save, which the next write replaces.
    ASSERT_EQ(::stat(note.toLocal8Bit().constData(), &first), 0);
    writeFile("source/note.txt", "later save");
    timespec later = first.st_mtim;
    // The nanoseconds must stay below one second, so an overflow is carried: 700,000,000 becomes
    // 1,200,000,000, and after the carry 200,000,000 with one second more.
    later.tv_nsec += 500'000'000;
    if (later.tv_nsec >= 1'000'000'000) {
        later.tv_nsec -= 1'000'000'000;
        ++later.tv_sec;
    }
    // Access time and modification time, in the order utimensat expects them.
    const timespec times[2] = {later, later};
    ASSERT_EQ(::utimensat(AT_FDCWD, note.toLocal8Bit().constData(), times, 0), 0);
    // When both saves fall in the same second, only the fraction of the modification time tells
    // them apart; a comparison in whole seconds would leave the first text in the backup.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return TestSupport::readFile(path("backup/note.txt")) == "later save"; },
                                       std::chrono::seconds(20)))
        << "the backup ends with the second save";
    // Lets the run finish before the controller is destroyed.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !set->runningBackup(); }));
    controller.reset();
}

TEST_F(SetTriggersTest, ASourceThatIsNotThereYetIsWatchedOnceItComes)
{
    // Removed before the triggers exist, so the watch fails from the start instead of being lost
    // later.
    ASSERT_TRUE(QDir(path("source")).removeRecursively());
    const BackupSetPtr set = addSet(path("backup"));
    set->setChangeDelaySeconds(1);
    set->setRunOnChange(true);
    SetTriggers triggers(tree, record);
    // The reason has to be readable while the source is away, and the set must not claim to be
    // watching.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return set->watchProblem().contains("not there"); }))
        << set->watchProblem().toStdString();
    EXPECT_FALSE(set->watchingSource());
    QDir().mkpath(path("source/docs"));
    writeFile("source/docs/first.txt", "first");
    // The arrival of the source counts as a change of its own: a run and a standing watch are both
    // expected without any option being set again.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !starts.isEmpty() && set->watchingSource(); }))
        << set->watchProblem().toStdString();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !triggers.changePending(set->backupSetID()); }));
    starts.clear();
    // The run above could have come from the arrival alone; this one shows that the new watch
    // reports changes.
    touch("source/docs/first.txt");
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !starts.isEmpty(); }));
}
