// SPDX-License-Identifier: GPL-3.0-or-later
// The question before a first synchronize, as the window asks it.

#include "app/Vantory3Controller.h"
#include "platform/UserDefaults.h"
#include "support/PowerRecording.h"
#include "support/OneSetWindowTest.h"
#include "support/TestEnvironment.h"
#include "support/WindowTests.h"
#include "ui/DialogQuestions.h"
#include "ui/MainWindow.h"
#include "ui/PreviewWindow.h"
#include "ui/SetEditor.h"
#include "ui/SetTreeView.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QTableView>
#include <QTimer>

#include <gtest/gtest.h>

using TestSupport::waitUntil;

using TestSupport::click;
using TestSupport::whenOpen;

// Starts each test with a set that has run once in the add style and whose destination holds two
// files that the run left alone. Synchronizing would remove these two, which is what the question
// has to say.
class FirstSynchronizeQuestionTest : public OneSetWindowTest {
protected:
    void SetUp() override
    {
        // Calls the SetUp() of VantoryTest and not that of OneSetWindowTest, then makes the window
        // itself, because this test needs real dialogs.
        VantoryTest::SetUp();
        makeWindow(Asking::WithDialogs);
        writeFile("backup/a.txt", "a");
        writeFile("backup/kept by add 1.txt", "old");
        writeFile("backup/kept by add 2.txt", "old");
        set->setMakeHistory(true);
        // An add set that has run.
        controller->runBackup(set);
        // Waits for the set and for the controller's count, so that nothing of the first run is
        // still going when the test starts the next.
        EXPECT_TRUE(waitUntil([this] { return !set->runningBackup() && controller->numberOfRunningBackup() == 0; }));
        EXPECT_TRUE(QFile::exists(path("backup/kept by add 1.txt")));
    }
};

TEST_F(FirstSynchronizeQuestionTest, ChangingAddToSynchronizeAsksWithTheRemovalsTheHistoryAndAPreview)
{
    QComboBox* style = window->editor()->styleBox();
    style->setCurrentIndex(style->findData(2));
    // Changing the index from code does not emit activated(), so the user's choice is completed by
    // hand.
    emit style->activated(style->currentIndex());
    ASSERT_EQ(set->backupStyle(), 2);

    QString question;
    QStringList previewed;
    // The handlers are nested in the order the dialogs open, and each is set up before the step
    // that opens its dialog: question, preview, then the question again.
    whenOpen<QMessageBox>([&](QMessageBox* box) {
        // The number of removals arrives while the question is already open, so the text is waited
        // for before it is read.
        EXPECT_TRUE(waitUntil([box] { return box->informativeText().contains("It would remove 2 items."); }))
            << box->informativeText().toStdString();
        question = box->text() + '\n' + box->informativeText();
        whenOpen<PreviewWindow>([&](PreviewWindow* preview) {
            EXPECT_TRUE(waitUntil([preview] { return preview->ready(); }));
            const QAbstractItemModel* items = preview->table()->model();
            for (int row = 0; row < items->rowCount(); ++row)
                previewed.append(items->index(row, 0).data().toString() + ' ' + items->index(row, 2).data().toString());
            // Closed: the question comes again, and this time it is cancelled.
            whenOpen<QMessageBox>([](QMessageBox* again) { click(again, QStringLiteral("Cancel")); });
            preview->reject();
        });
        click(box, QStringLiteral("Preview…"));
    });
    window->action(MainWindow::Command::Backup)->trigger();

    EXPECT_TRUE(question.contains("not synchronized in this style")) << question.toStdString();
    EXPECT_TRUE(question.contains(path("backup"))) << question.toStdString();
    EXPECT_TRUE(question.contains("History is on")) << question.toStdString();
    EXPECT_EQ(previewed.filter("kept by add").size(), 2) << previewed.join(", ").toStdString();
    // The run that was asked about never began, so both files must still be there.
    EXPECT_FALSE(set->runningBackup()) << "cancelled";
    EXPECT_TRUE(QFile::exists(path("backup/kept by add 1.txt")));
    EXPECT_TRUE(QFile::exists(path("backup/kept by add 2.txt")));
}
