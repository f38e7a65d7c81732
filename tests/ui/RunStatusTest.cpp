// SPDX-License-Identifier: GPL-3.0-or-later
// What a run in progress says of itself: paused or going, in the set's
// status, the run window and the tray; its details while they are hidden.
#include "app/Vantory3Controller.h"
#include "engine/BackupProgressWindowController.h"
#include "platform/UserDefaults.h"
#include "support/PowerRecording.h"
#include "support/TestEnvironment.h"
#include "support/WindowTests.h"
#include "ui/RunProgressView.h"
#include "ui/TrayIcon.h"

#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <gtest/gtest.h>

using TestSupport::NoQuestions;
using TestSupport::waitUntil;

// Holds a real backup run still and checks what the set, the tray, the dock menu and the progress
// display say of it. The fixture registers one set with the controller; each test starts it with
// runBackup and looks up its run with BackupProgressWindowController::of. A launch script that
// loops until the file "go" exists keeps the run from moving on while the test looks at it.
// Writing that file lets the run go, and the test then waits for runningBackup to turn false.
class RunStatusTest : public VantoryTest {
protected:
    void SetUp() override
    {
        VantoryTest::SetUp();
        // /bin/true ignores its arguments and exits with 0, so a command run through these
        // settings succeeds and changes nothing. Both are set before the controller is made, so
        // they are in place from its first call on.
        UserDefaults::standardUserDefaults().setObject("SystemctlProgram", "/bin/true");
        UserDefaults::standardUserDefaults().setObject("CrontabProgram", "/bin/true");
        controller = std::make_unique<Vantory3Controller>(std::make_unique<NoQuestions>());
        controller->startUp(false);
        writeFile("source/a.txt", "alpha");
        writeFile("source/sub/b.txt", "beta");
        QDir().mkpath(path("backup"));
        set = BackupSet::backupSet();
        set->setName("Docs");
        set->setOriginalPath(path("source"));
        set->setBackupPath(path("backup"));
        set->setBackupStyle(1);
        controller->treeController().setBackupSets({set});
    }
    void TearDown() override
    {
        // Without this the controller would live until the fixture's destructor, after the base
        // fixture has already torn down.
        controller.reset();
        VantoryTest::TearDown();
    }

    // Built with the fixture, so before SetUp makes the controller, and destroyed after TearDown
    // has let the controller go.
    PowerRecording power;
    std::unique_ptr<Vantory3Controller> controller;
    BackupSetPtr set;
};

TEST_F(RunStatusTest, APausedRunSaysSoEverywhere)
{
    QWidget mainWindow;
    TrayIcon tray(*controller, mainWindow);
    // The launch script holds the run until the test lets it go.
    set->setLaunchScript(QStringLiteral("while [ ! -e '%1' ]; do sleep 0.02; done").arg(path("go")));
    controller->runBackup(set);
    // Looked up without waiting: the run must be there as soon as runBackup returns. The QPointer
    // turns null should the run's object be deleted.
    QPointer<BackupProgressWindowController> run = BackupProgressWindowController::of(*set);
    ASSERT_NE(run, nullptr);
    RunProgressView view(*run, RunProgressView::Size::Full);
    // The fraction is given by hand, so the text is 3% however far the held run has come, and the
    // same 3% must return after the pause.
    tray.drawProgress(0.03);
    EXPECT_EQ(tray.statusText(), "Vantory3: 3% backed up");
    EXPECT_EQ(set->statusMessage(), "Backup \"Docs\" is running.");

    // The one button pauses and resumes. Nothing waits between the click and the checks, so the
    // set, the tray and the view must all have changed by the time click() returns.
    view.pauseButton()->click();
    ASSERT_TRUE(run->isPaused());
    EXPECT_TRUE(set->runPaused());
    EXPECT_EQ(set->statusMessage(), "Backup \"Docs\" is paused.");
    EXPECT_EQ(tray.statusText(), "Vantory3: paused at 3% backed up") << "the tray hears of the pause by itself";
    // Asserted, not expected, because first() needs a list that is not empty.
    ASSERT_EQ(controller->dockMenuTexts().size(), 1);
    EXPECT_TRUE(controller->dockMenuTexts().first().startsWith("Docs: paused at ")) << "and its menu";
    EXPECT_TRUE(view.countLabel()->text().startsWith("Paused")) << view.countLabel()->text().toStdString();
    EXPECT_FALSE(view.statusLabel()->text().isEmpty()) << "the details are never an empty box";

    view.pauseButton()->click();
    EXPECT_FALSE(set->runPaused());
    EXPECT_EQ(set->statusMessage(), "Backup \"Docs\" is running.");
    EXPECT_EQ(tray.statusText(), "Vantory3: 3% backed up");
    EXPECT_FALSE(view.countLabel()->text().startsWith("Paused"));
    EXPECT_FALSE(controller->dockMenuTexts().first().contains("paused"));

    // Paused once more, then let go and resumed: it ends as any run.
    view.pauseButton()->click();
    // Written while the run is paused, so the resume that follows has to carry it through to the
    // end.
    writeFile("go", "");
    view.pauseButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !set->runningBackup(); }, std::chrono::seconds(30)));
    EXPECT_FALSE(set->runPaused());
    EXPECT_EQ(set->statusMessage(), "");
}

TEST_F(RunStatusTest, HiddenDetailsStillFollowTheRun)
{
    set->setLaunchScript(QStringLiteral("while [ ! -e '%1' ]; do sleep 0.02; done").arg(path("go")));
    controller->runBackup(set);
    QPointer<BackupProgressWindowController> run = BackupProgressWindowController::of(*set);
    ASSERT_NE(run, nullptr);
    if (run->display().statusVisible())
        run->disclose(); // hidden by the user
    ASSERT_FALSE(run->display().statusVisible());
    bool namedAnItem = false;
    // Connected before "go" is written, while the script still holds the run. The flag is only
    // ever set, so one item named along the way counts even if the text is empty again at the end.
    QObject::connect(&run->display(), &ProgressDisplay::changed, &run->display(), [&] {
        if (run && !run->display().statusVisible() && !run->display().statusText().isEmpty())
            namedAnItem = true;
    });
    writeFile("go", "");
    ASSERT_TRUE(waitUntil([&] { return !set->runningBackup(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(namedAnItem) << "disclosed at any time, the details show where the run is";
}
