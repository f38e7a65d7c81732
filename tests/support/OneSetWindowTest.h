// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A fixture of the window tests: the application's controller with one add
// set ("Documents", source/a.txt into backup/) shown and selected in the
// main window.

#include "app/Vantory3Controller.h"
#include "platform/UserDefaults.h"
#include "support/PowerRecording.h"
#include "support/TestEnvironment.h"
#include "support/WindowTests.h"
#include "ui/DialogQuestions.h"
#include "ui/MainWindow.h"
#include "ui/SetTreeView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace TestSupport {

// Once a visible top-level window of this kind is open, `act` gets it.
template <typename Window>
void whenOpen(std::function<void(Window*)> act)
{
    QTimer::singleShot(0, [act] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* window = qobject_cast<Window*>(widget); window && window->isVisible()) {
                act(window);
                return;
            }
        }
        whenOpen<Window>(act);
    });
}

// Clicks the button with this text (without its "&") in the box.
inline void click(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* button : box->buttons()) {
        if (button->text().remove(QLatin1Char('&')) == text) {
            button->click();
            return;
        }
    }
    ADD_FAILURE() << "no button " << text.toStdString();
    box->done(0);
}


} // namespace TestSupport

class OneSetWindowTest : public VantoryTest {
protected:
    enum class Asking { Never, WithDialogs };

    // Questions are answered without asking, or by the window's own dialogs.
    void makeWindow(Asking asking)
    {
        UserDefaults::standardUserDefaults().setObject("SystemctlProgram", "/bin/true");
        UserDefaults::standardUserDefaults().setObject("CrontabProgram", "/bin/true");
        controller = std::make_unique<Vantory3Controller>(std::make_unique<TestSupport::NoQuestions>());
        controller->startUp(false);
        writeFile("source/a.txt", "a");
        QDir().mkpath(path("backup"));
        set = BackupSet::backupSet();
        set->setName("Documents");
        set->setOriginalPath(path("source"));
        set->setBackupPath(path("backup"));
        set->setBackupStyle(1);
        controller->treeController().setBackupSets({set});
        window = std::make_unique<MainWindow>(*controller);
        if (asking == Asking::WithDialogs) {
            auto questions = std::make_unique<DialogQuestions>(nullptr);
            questions->setWindow(window.get());
            controller->setQuestions(std::move(questions));
        }
        window->show();
        window->treeView()->selectNode(set.get());
    }
    void TearDown() override
    {
        if (window)
            window->allowClose();
        window.reset();
        controller.reset();
        VantoryTest::TearDown();
    }

    PowerRecording power;
    std::unique_ptr<Vantory3Controller> controller;
    BackupSetPtr set;
    std::unique_ptr<MainWindow> window;
};
