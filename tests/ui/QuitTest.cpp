// SPDX-License-Identifier: GPL-3.0-or-later
// Quitting from any window while a run goes on, with the question's dialog.

#include "app/Vantory3Controller.h"
#include "engine/BackupProgressWindowController.h"
#include "platform/UserDefaults.h"
#include "support/PowerRecording.h"
#include "support/OneSetWindowTest.h"
#include "support/TestEnvironment.h"
#include "support/WindowTests.h"
#include "ui/DialogQuestions.h"
#include "ui/MainWindow.h"
#include "ui/RunProgressView.h"
#include "ui/RunWindows.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using TestSupport::waitUntil;

namespace {

// Once the next message box is open: its title and text go to `text`, then
// `meanwhile` happens with it open, then the button is clicked.
void whileTheNextMessageBoxIsOpen(const std::function<void()>& meanwhile, const QString& buttonText, QString* text)
{
    TestSupport::whenOpen<QMessageBox>([=](QMessageBox* box) {
        *text = box->windowTitle() + QLatin1Char('\n') + box->text();
        meanwhile();
        TestSupport::click(box, buttonText);
    });
}

} // namespace

class QuitTest : public OneSetWindowTest {
protected:
    void SetUp() override
    {
        VantoryTest::SetUp();
        makeWindow(Asking::WithDialogs);
    }
    void TearDown() override
    {
        writeFile("go", "");
        waitUntil([this] { return !set->runningBackup(); });
        OneSetWindowTest::TearDown();
    }
    // Starts the set, held by its launch script until "go" is written; its window is in front.
    RunWindow* startHeldRun()
    {
        QFile::remove(path("go"));
        set->setLaunchScript(QStringLiteral("while [ ! -e '%1' ]; do sleep 0.02; done").arg(path("go")));
        controller->runBackup(set);
        EXPECT_TRUE(set->runningBackup());
        RunWindow* runWindow = window->runWindows()->windowOf(BackupProgressWindowController::of(*set));
        if (!runWindow)
            return nullptr;
        runWindow->show();
        runWindow->activateWindow();
        QApplication::setActiveWindow(runWindow);
        EXPECT_TRUE(QTest::qWaitForWindowActive(runWindow));
        EXPECT_EQ(QApplication::activeWindow(), runWindow);
        return runWindow;
    }

};

TEST_F(QuitTest, CtrlQInTheRunWindowAsksAndARunThatEndsMeanwhileLetsStopAndQuitQuit)
{
    RunWindow* runWindow = startHeldRun();
    ASSERT_NE(runWindow, nullptr);
    QSignalSpy quit(controller.get(), &Vantory3Controller::quitRequested);

    // Ctrl+Q in the run window asks, as it does in the main window.
    QString asked;
    whileTheNextMessageBoxIsOpen([] {}, QStringLiteral("Cancel"), &asked);
    QTest::keyClick(runWindow, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(asked.startsWith(QStringLiteral("Backups are running"))) << asked.toStdString();
    EXPECT_TRUE(set->runningBackup()) << "cancelled: the run goes on";
    EXPECT_EQ(quit.count(), 0);

    // The run ends while the question is open: "Stop and Quit" quits.
    asked.clear();
    runWindow->activateWindow();
    QApplication::setActiveWindow(runWindow);
    ASSERT_TRUE(QTest::qWaitForWindowActive(runWindow));
    whileTheNextMessageBoxIsOpen(
        [this] {
            writeFile("go", "");
            ASSERT_TRUE(waitUntil([this] { return !set->runningBackup(); }));
        },
        QStringLiteral("Stop and Quit"), &asked);
    QTest::keyClick(runWindow, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(asked.startsWith(QStringLiteral("Backups are running"))) << asked.toStdString();
    EXPECT_TRUE(waitUntil([&] { return quit.count() == 1; })) << "the quit was not lost";
}
