// The question before a first synchronize, as the window asks it.

#include "app/Vantory3Controller.h"
#include "platform/UserDefaults.h"
#include "support/PowerRecording.h"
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

namespace {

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

void click(QMessageBox* box, const QString& text)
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

} // namespace

class FirstSynchronizeQuestionTest : public VantoryTest {
protected:
    void SetUp() override
    {
        VantoryTest::SetUp();
        UserDefaults::standardUserDefaults().setObject("SystemctlProgram", "/bin/true");
        UserDefaults::standardUserDefaults().setObject("CrontabProgram", "/bin/true");
        controller = std::make_unique<Vantory3Controller>(std::make_unique<TestSupport::NoQuestions>());
        controller->startUp(false);
        writeFile("source/a.txt", "a");
        writeFile("backup/a.txt", "a");
        writeFile("backup/kept by add 1.txt", "old");
        writeFile("backup/kept by add 2.txt", "old");
        set = BackupSet::backupSet();
        set->setName("Documents");
        set->setOriginalPath(path("source"));
        set->setBackupPath(path("backup"));
        set->setBackupStyle(1);
        set->setMakeHistory(true);
        controller->treeController().setBackupSets({set});
        window = std::make_unique<MainWindow>(*controller);
        auto questions = std::make_unique<DialogQuestions>(nullptr);
        questions->setWindow(window.get());
        controller->setQuestions(std::move(questions));
        window->show();
        window->treeView()->selectNode(set.get());
        // An add set that has run.
        controller->runBackup(set);
        EXPECT_TRUE(waitUntil([this] { return !set->runningBackup() && controller->numberOfRunningBackup() == 0; }));
        EXPECT_TRUE(QFile::exists(path("backup/kept by add 1.txt")));
    }
    void TearDown() override
    {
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

TEST_F(FirstSynchronizeQuestionTest, ChangingAddToSynchronizeAsksWithTheRemovalsTheHistoryAndAPreview)
{
    QComboBox* style = window->editor()->styleBox();
    style->setCurrentIndex(style->findData(2));
    emit style->activated(style->currentIndex());
    ASSERT_EQ(set->backupStyle(), 2);

    QString question;
    QStringList previewed;
    whenOpen<QMessageBox>([&](QMessageBox* box) {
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
    EXPECT_FALSE(set->runningBackup()) << "cancelled";
    EXPECT_TRUE(QFile::exists(path("backup/kept by add 1.txt")));
    EXPECT_TRUE(QFile::exists(path("backup/kept by add 2.txt")));
}
