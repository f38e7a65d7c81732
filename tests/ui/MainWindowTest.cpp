// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/MainWindow.h"

#include "app/EnglishTexts.h"
#include "app/Vantory3Controller.h"
#include "engine/MessageTable.h"
#include "engine/BackupProgressWindowController.h"
#include "platform/UserDefaults.h"
#include "sets/BackupSetStore.h"
#include "support/PowerRecording.h"
#include "support/TestEnvironment.h"
#include "support/WindowTests.h"
#include "ui/DialogQuestions.h"
#include "ui/Icons.h"
#include "ui/LogView.h"
#include "ui/PathField.h"
#include "ui/RunProgressView.h"
#include "ui/RunWindows.h"
#include "ui/SetEditor.h"
#include "ui/SetTreeView.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QLabel>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

using TestSupport::answerNextMessageBox;
using TestSupport::NoQuestions;
using TestSupport::waitUntil;

// Gives each test a controller with an empty tree and a window already showing, so the tests make
// their sets through the window's commands or directly in the tree and see the window follow.
class MainWindowTest : public VantoryTest {
protected:
    void SetUp() override
    {
        VantoryTest::SetUp();
        // Set before the controller is made. /bin/true exits with success and does nothing, so
        // commands run through these settings leave the machine as it is.
        UserDefaults::standardUserDefaults().setObject("SystemctlProgram", "/bin/true");
        UserDefaults::standardUserDefaults().setObject("CrontabProgram", "/bin/true");
        controller = std::make_unique<Vantory3Controller>(std::make_unique<NoQuestions>());
        controller->startUp(false);
        // Each test makes its own sets.
        controller->treeController().setBackupSets({});
        window = std::make_unique<MainWindow>(*controller);
        window->show();
    }
    void TearDown() override
    {
        // The window refers to the controller and is therefore destroyed before it; the base class
        // cleans up after both.
        window->allowClose();
        window.reset();
        controller.reset();
        VantoryTest::TearDown();
    }
    BackupSetTreeController& tree() { return controller->treeController(); }
    // Types into a field as a user does, ending with Return.
    static void type(QLineEdit* field, const QString& text)
    {
        // The old text is selected first, so the typed text replaces it and is not added to it.
        field->selectAll();
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
    }
    static void choose(QComboBox* box, int code)
    {
        // Finds the row by the code kept as its data. Setting the index does not emit activated(),
        // so the signal that tells the editor of a user's choice is sent by hand.
        box->setCurrentIndex(box->findData(code));
        emit box->activated(box->currentIndex());
    }

    // Declared first, so it exists before the controller is made and is destroyed after it.
    PowerRecording power;
    std::unique_ptr<Vantory3Controller> controller;
    std::unique_ptr<MainWindow> window;
};

TEST_F(MainWindowTest, ANewSetIsMadeRunWatchedAndItsLogShown)
{
    writeFile("source/a.txt", "alpha");
    writeFile("source/sub/b.txt", "beta");
    QDir().mkpath(path("backup"));

    window->action(MainWindow::Command::NewSet)->trigger();
    ASSERT_EQ(tree().backupSets().size(), 1);
    const BackupSetPtr set = tree().backupSets().first();
    ASSERT_EQ(window->editor()->backupSet(), set.get()) << "the new set is selected and edited";

    // The first line edit found in the editor is the name field, as the check of the set's name
    // below confirms.
    type(window->editor()->findChild<QLineEdit*>(), QStringLiteral("Documents"));
    type(window->editor()->sourceField()->lineEdit(), path("source"));
    type(window->editor()->destinationField()->lineEdit(), path("backup"));
    choose(window->editor()->styleBox(), 1);
    EXPECT_EQ(set->name(), "Documents");
    EXPECT_EQ(set->originalPath(), path("source"));
    EXPECT_EQ(set->backupPath(), path("backup"));
    EXPECT_EQ(set->backupStyle(), 1);
    ASSERT_TRUE(set->readyToBackup()) << set->statusMessage().toStdString();
    ASSERT_TRUE(window->action(MainWindow::Command::Backup)->isEnabled());

    // The launch script holds the run until the test lets it go.
    set->setLaunchScript(QStringLiteral("while [ ! -e '%1' ]; do sleep 0.02; done").arg(path("go")));
    window->tabs()->setCurrentIndex(MainWindow::LogTab);
    window->action(MainWindow::Command::Backup)->trigger();
    // The command returns while the run is still going, so the run can be examined here, held by
    // its script.
    ASSERT_TRUE(set->runningBackup());
    BackupProgressWindowController* run = BackupProgressWindowController::of(*set);
    ASSERT_NE(run, nullptr);
    RunWindow* runWindow = window->runWindows()->windowOf(run);
    ASSERT_NE(runWindow, nullptr);
    EXPECT_TRUE(runWindow->isVisible()) << "a run opens its window";
    EXPECT_EQ(run->display().countText(), "Running the script before the backup…") << "the script's time is said as such";
    for (const QToolButton* button : runWindow->view()->findChildren<QToolButton*>()) {
        if (!button->icon().isNull()) {
            EXPECT_FALSE(button->text().isEmpty()) << "the run window's buttons say what they do";
        }
    }
    EXPECT_TRUE(window->action(MainWindow::Command::Stop)->isEnabled());
    EXPECT_FALSE(window->action(MainWindow::Command::Undo)->isEnabled()) << "no undo under a run";

    // Closing the run window hands the run to the small view in the main window.
    runWindow->close();
    EXPECT_FALSE(runWindow->isVisible());
    // A run is shown either in its window or as a small view. Closing the window does not stop it
    // but moves it to the progress area.
    ASSERT_EQ(window->progressArea()->progressViewArray().size(), 1);
    EXPECT_TRUE(window->progressArea()->isVisible());

    // This is the file the script's loop looks for, so the run goes on from here.
    writeFile("go", "");
    ASSERT_TRUE(waitUntil([&] { return !set->runningBackup(); }));
    // The file is at backup/sub/b.txt and not at backup/source/sub/b.txt.
    EXPECT_EQ(TestSupport::readFile(path("backup/sub/b.txt")), "beta") << "add copies the contents of the source folder";
    // The small view may go a little after the set stops counting as running, so its end is waited
    // for separately.
    ASSERT_TRUE(waitUntil([&] { return window->progressArea()->progressViewArray().isEmpty(); }));
    EXPECT_FALSE(window->progressArea()->isVisible());
    ASSERT_TRUE(waitUntil([&] { return window->logView()->toPlainText().contains("Backup completed."); }))
        << window->logView()->toPlainText().toStdString();
    const QString log = window->logView()->toPlainText();
    EXPECT_TRUE(log.contains("a.txt copied")) << log.toStdString();
    // The two files are a.txt and sub/b.txt, the one folder is sub. The line breaks are part of
    // the comparison, as they keep the two counts in separate paragraphs.
    EXPECT_TRUE(log.contains("\n2 files backed up\n\n1 folder created\n")) << "files and folders apart: " << log.toStdString();
    EXPECT_TRUE(log.contains("Backup started"));
}

TEST_F(MainWindowTest, TheSmallViewBringsTheRunWindowBackAndStopEndsTheRun)
{
    writeFile("source/a.txt", "alpha");
    QDir().mkpath(path("backup"));
    window->action(MainWindow::Command::NewSet)->trigger();
    const BackupSetPtr set = tree().backupSets().first();
    set->setOriginalPath(path("source"));
    set->setBackupPath(path("backup"));
    // Must be set before the run starts, since the place where the run is shown is chosen then.
    UserDefaults::standardUserDefaults().setObject("alwaysShowsSmallProgressView", true);
    set->setLaunchScript(QStringLiteral("while [ ! -e '%1' ]; do sleep 0.02; done").arg(path("go")));
    window->action(MainWindow::Command::Backup)->trigger();
    BackupProgressWindowController* run = BackupProgressWindowController::of(*set);
    ASSERT_NE(run, nullptr);
    ASSERT_EQ(window->progressArea()->progressViewArray().size(), 1) << "small view only, as the setting says";
    // The run window exists from the start and is merely hidden, so windowOf() has something to
    // give and asking for the window only needs to show it.
    EXPECT_FALSE(window->runWindows()->windowOf(run)->isVisible());

    RunProgressView* small = window->progressArea()->progressViewArray().first();
    emit small->windowRequested();
    EXPECT_TRUE(window->runWindows()->windowOf(run)->isVisible());
    EXPECT_TRUE(window->progressArea()->progressViewArray().isEmpty());

    // Stop is pressed while the script still holds the run. The script is then let go, and the run
    // has to end as cancelled and not carry on with the copy.
    window->runWindows()->windowOf(run)->view()->stopButton()->click();
    writeFile("go", "");
    ASSERT_TRUE(waitUntil([&] { return !set->runningBackup(); }));
    EXPECT_TRUE(TestSupport::readFile(set->logFilePath()).contains("Backup cancelled."));
}

TEST_F(MainWindowTest, ASetDroppedOnAFolderMovesIntoIt)
{
    window->action(MainWindow::Command::NewSet)->trigger();
    const BackupSetPtr set = tree().backupSets().first();
    set->setName(QStringLiteral("Photos"));
    window->action(MainWindow::Command::NewFolder)->trigger();
    const BackupSetPtr folder = tree().backupSets().last();
    ASSERT_TRUE(folder->isFolder());

    SetTreeView* view = window->treeView();
    // Stands in for a real drag, which would need the mouse. The caller owns this data, and it is
    // deleted only after the last event that points to it.
    QMimeData* dragged = tree().mimeData({tree().indexOf(set.get())});
    // The middle of the row means a drop onto the folder; near the edge of a row a view may take
    // it as a drop between two rows.
    const QPoint at = view->visualRect(tree().indexOf(folder.get())).center();
    // Enter, move and drop are sent in the order a real drag gives them, and to the viewport,
    // because that is the widget on which an item view receives them.
    QDragEnterEvent enter(at, Qt::MoveAction, dragged, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &enter);
    QDragMoveEvent move(at, Qt::MoveAction, dragged, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &move);
    ASSERT_TRUE(move.isAccepted());
    QDropEvent drop(at, Qt::MoveAction, dragged, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &drop);
    delete dragged;

    ASSERT_EQ(tree().backupSets().size(), 1);
    ASSERT_EQ(folder->children().size(), 1);
    // The same object is now in the folder, so the set was moved and not copied. At the top level
    // the count goes from 2 to 1 with the drop, back to 2 with Undo and to 1 again with Redo.
    EXPECT_EQ(folder->children().first(), set);
    // Undone and done again from the menu.
    window->action(MainWindow::Command::Undo)->trigger();
    EXPECT_EQ(tree().backupSets().size(), 2);
    window->action(MainWindow::Command::Redo)->trigger();
    EXPECT_EQ(tree().backupSets().size(), 1);
}

TEST_F(MainWindowTest, TheEditorFollowsTheSelection)
{
    window->action(MainWindow::Command::NewSet)->trigger();
    window->action(MainWindow::Command::NewFolder)->trigger();
    const BackupSetPtr set = tree().backupSets().first();
    const BackupSetPtr folder = tree().backupSets().last();

    window->treeView()->selectNode(folder.get());
    EXPECT_EQ(window->editor()->backupSet(), folder.get());
    EXPECT_FALSE(window->editor()->sourceField()->isVisibleTo(window.get())) << "a folder has a name only";
    EXPECT_FALSE(window->action(MainWindow::Command::Attributes)->isEnabled());

    window->treeView()->selectAll();
    EXPECT_EQ(tree().selectedSets().size(), 2);
    // With two nodes selected the editor has no set at all, so nothing typed could reach one of
    // them by chance.
    EXPECT_EQ(window->editor()->backupSet(), nullptr);
    EXPECT_FALSE(window->editor()->sourceField()->lineEdit()->isEnabled()) << "several nodes are not edited at once";

    // A change made elsewhere (a script) shows in the editor.
    window->treeView()->selectNode(set.get());
    // The change goes to the set by key while it is selected, so the editor has to take it over
    // without a new selection.
    set->setValueForKey(QStringLiteral("originalPath"), path("elsewhere"));
    EXPECT_EQ(window->editor()->sourceField()->lineEdit()->text(), path("elsewhere"));
    set->setValueForKey(QStringLiteral("backupStyle"), 6);
    EXPECT_TRUE(window->editor()->destinationField()->lineEdit()->isReadOnly()) << "a server is set in its sheet";
    // With a server as destination the same button leads to the account sheet: the window passes
    // the request on as a signal, and no folder dialog opens.
    QSignalSpy ftpSheet(window.get(), &MainWindow::ftpAccountRequested);
    emit window->editor()->destinationField()->chooseRequested();
    EXPECT_EQ(ftpSheet.count(), 1);
}

// The count of history generations includes the run's own: the editor says
// in words what a count keeps, and never calls a count "all".
TEST_F(MainWindowTest, TheHistoryCountSaysWhatItKeeps)
{
    window->action(MainWindow::Command::NewSet)->trigger();
    const BackupSetPtr set = tree().backupSets().first();
    QSpinBox* count = window->editor()->generationsBox();
    QLabel* kept = window->editor()->historyKeptLabel();
    EXPECT_EQ(count->value(), 10) << "a new set's count";
    const struct {
        // 0 and 1 give the same sentence, because the files of the latest run are kept in either
        // case. From 2 on the number itself appears in the text.
        int generations;
        bool thinned;
        const char* says;
    } cases[] = {
        {0, false, "Keeps the files replaced or removed by the latest run that replaced or removed any; they go when another run does."},
        {1, false, "Keeps the files replaced or removed by the latest run that replaced or removed any; they go when another run does."},
        {2, false, "Keeps the files replaced or removed by the latest 2 runs that replaced or removed any; older ones are removed."},
        {10, false, "Keeps the files replaced or removed by the latest 10 runs that replaced or removed any; older ones are removed."},
        {10, true, "Keeps the files replaced or removed by the latest 10 runs that replaced or removed any; older ones are removed. "
                   "Of those, older generations are thinned out by age (Filters and History ▸ History)."},
    };
    for (const auto& test : cases) {
        // The values are set by key on the selected set, so both the box and the sentence must
        // follow without a new selection.
        set->setValueForKey("numberOfGenerations", test.generations);
        set->setValueForKey("thinHistoryByAge", test.thinned);
        EXPECT_EQ(count->text(), QString::number(test.generations));
        EXPECT_EQ(kept->text(), QString::fromUtf8(test.says)) << test.generations;
    }
    // The user's count is the set's.
    set->setValueForKey("thinHistoryByAge", false);
    // Now the other way round: the box is changed, and the set as well as the sentence have to
    // follow.
    count->setValue(5);
    EXPECT_EQ(set->numberOfGenerations(), 5);
    EXPECT_EQ(kept->text(), "Keeps the files replaced or removed by the latest 5 runs that replaced or removed any; older ones are removed.");
}

// Switching asks first and says what the next run does; a switched
// synchronize set then asks as before its first run.
TEST_F(MainWindowTest, SwitchingSourceAndDestinationAsksFirst)
{
    // The fixture's controller was made with NoQuestions. This test needs the real message boxes,
    // so the questions are replaced and tied to the window, and the controller becomes their
    // owner.
    auto questions = std::make_unique<DialogQuestions>(nullptr);
    questions->setWindow(window.get());
    controller->setQuestions(std::move(questions));
    window->action(MainWindow::Command::NewSet)->trigger();
    const BackupSetPtr set = tree().backupSets().first();
    QDir().mkpath(path("real source"));
    QDir().mkpath(path("copy"));
    set->setValueForKey("backupStyle", 2);
    set->setValueForKey("originalPath", path("real source"));
    set->setValueForKey("backupPath", path("copy"));
    // Gives the set a run in the past, so that the reset to distantPast() after the switch can be
    // seen at the end.
    set->setLastBackupDate(QDateTime::currentDateTimeUtc());
    window->treeView()->selectNode(set.get());
    QAction* switchAction = window->action(MainWindow::Command::SwitchDirectory);
    ASSERT_TRUE(switchAction->isEnabled());

    QString asked;
    answerNextMessageBox("Cancel", &asked);
    switchAction->trigger();
    EXPECT_TRUE(asked.contains(path("real source")) && asked.contains(path("copy"))) << asked.toStdString();
    // This sentence belongs to the synchronize style chosen above, where the next run would remove
    // things from what used to be the source.
    EXPECT_TRUE(asked.contains("removes from it what is not in")) << asked.toStdString();
    EXPECT_EQ(set->originalPath(), path("real source")) << "nothing switched on Cancel";
    EXPECT_EQ(set->backupPath(), path("copy"));

    answerNextMessageBox("Switch", &asked);
    switchAction->trigger();
    EXPECT_EQ(set->originalPath(), path("copy"));
    EXPECT_EQ(set->backupPath(), path("real source"));
    EXPECT_EQ(window->editor()->sourceField()->lineEdit()->text(), path("copy"));
    EXPECT_EQ(set->lastBackupDate(), BackupSet::distantPast()) << "its next synchronize is a first one";
}

TEST_F(MainWindowTest, RemovingAsksFirst)
{
    window->action(MainWindow::Command::NewSet)->trigger();
    // Cancel is tried first and Remove second on the same set, so the first round shows that the
    // question alone removes nothing.
    answerNextMessageBox(QStringLiteral("Cancel"));
    window->action(MainWindow::Command::Remove)->trigger();
    EXPECT_EQ(tree().backupSets().size(), 1);
    answerNextMessageBox(QStringLiteral("Remove"));
    window->action(MainWindow::Command::Remove)->trigger();
    EXPECT_TRUE(tree().backupSets().isEmpty());
}

TEST_F(MainWindowTest, TheFinishingActionMenuToggles)
{
    struct Step {
        int chosen;
        int status; // the controller's finishing action afterwards
    };
    // The steps build on one another, so their order matters: choosing 31 a second time switches
    // it off and leaves 30, while choosing 32 and then 33 moves straight from one to the other.
    const Step steps[] = {{31, 31}, {31, 30}, {32, 32}, {33, 33}, {30, 30}};
    for (const Step& step : steps) {
        window->finishAction(step.chosen)->trigger();
        EXPECT_EQ(controller->quitMenuStatus(), step.status) << "after choosing " << step.chosen;
        // All four items are looked at after each step, so exactly one of them may be checked.
        for (const int tag : {30, 31, 32, 33})
            EXPECT_EQ(window->finishAction(tag)->isChecked(), tag == step.status) << "item " << tag << " after " << step.chosen;
        // The setting holds the item that was chosen, not the resulting action: after the second
        // 31 the controller's status is 30, but 31 is stored.
        EXPECT_EQ(UserDefaults::standardUserDefaults().integerForKey("finishWork"), step.chosen);
    }
}

TEST_F(MainWindowTest, LabelColoursComeFromTheMenu)
{
    window->action(MainWindow::Command::NewSet)->trigger();
    const BackupSetPtr set = tree().backupSets().first();
    for (const int code : {3, 10, 0}) {
        // An item's place in the menu is also its label code, so the item at 3 sets tag 3. Ending
        // with 0 shows that a label can be changed back as well.
        window->labelColorMenu()->actions().at(code)->trigger();
        EXPECT_EQ(set->labelColorTag(), code);
        EXPECT_EQ(set->labelColor(), BackupSet::colorForTag(code));
        EXPECT_TRUE(window->treeView()->selectionModel()->isSelected(tree().indexOf(set.get())))
            << "the row is drawn again, still selected";
    }
    // A name typed in the editor shows in the tree at once.
    type(window->editor()->findChild<QLineEdit*>(), QStringLiteral("Renamed"));
    EXPECT_EQ(tree().indexOf(set.get()).data().toString(), "Renamed");
    EXPECT_EQ(window->editor()->backupSet(), set.get());
}

TEST_F(MainWindowTest, EditsAreSavedWithoutQuitting)
{
    window->action(MainWindow::Command::NewSet)->trigger();
    type(window->editor()->findChild<QLineEdit*>(), QStringLiteral("Saved"));
    controller->saveEditsNow();
    // Reads the file afresh, past the controller, so the name can only come from what
    // saveEditsNow() wrote while the application was still running.
    const QList<BackupSetPtr> loaded = BackupSetStore::loadBackupSets();
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_EQ(loaded.first()->name(), "Saved");
}

TEST_F(MainWindowTest, ClosingAsksTheApplicationAndClosesOnlyOnceItQuits)
{
    QSignalSpy asked(window.get(), &MainWindow::closeRequested);
    EXPECT_FALSE(window->close()) << "the application decides (runs may go on)";
    EXPECT_EQ(asked.count(), 1);
    EXPECT_TRUE(window->isVisible());
    // The application quits: a quit closes every window, which must then go,
    // or the quit would be refused again and again.
    window->allowClose();
    EXPECT_TRUE(window->close());
    // The count stays at 1: once closing is allowed, the window goes without asking again.
    EXPECT_EQ(asked.count(), 1);
}

TEST(EnglishTexts, EveryFragmentItGivesEnglishForIsInTheMessageTable)
{
    // A fragment whose table text changed would silently lose its English.
    QFile file(":/app/English.json");
    EnglishTexts english; // registers the resource
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject table = QJsonDocument::fromJson(file.readAll()).object();
    QStringList tableTexts;
    for (const QString& key : MessageTable::shared().keys())
        tableTexts.append(MessageTable::shared().message(key));
    QCoreApplication::removeTranslator(&english);
    int fragments = 0;
    for (auto it = table.begin(); it != table.end(); ++it) {
        // Only fragments are checked, recognised by a leading blank or by one of two beginnings.
        // Whole messages are left out.
        if (!it.key().startsWith(' ') && !it.key().startsWith("Folder is") && !it.key().startsWith("Super folder"))
            continue;
        ++fragments;
        // Either side of an entry may match, as the table may hold the text in the one language or
        // in the other.
        EXPECT_TRUE(tableTexts.contains(it.value().toString()) || tableTexts.contains(it.key()))
            << it.key().toStdString();
    }
    // Without a lower bound the test would pass even if the filter above matched nothing and no
    // fragment had been checked.
    EXPECT_GT(fragments, 20);
}

TEST_F(MainWindowTest, ANewSetBesideASelectedOneIsTheOneEdited)
{
    window->action(MainWindow::Command::NewSet)->trigger();
    const BackupSetPtr first = tree().backupSets().first();
    window->treeView()->selectNode(first.get());
    ASSERT_EQ(window->editor()->backupSet(), first.get());
    // By its shortcut: Ctrl is still held when the new row is selected.
    QApplication::setActiveWindow(window.get());
    window->treeView()->setFocus();
    // A view that allows several rows to be selected may add to the selection while Ctrl is held.
    // The new set must still end up as the only one selected, or the editor would have nothing to
    // edit.
    QTest::keyClick(window->treeView(), Qt::Key_N, Qt::ControlModifier);
    ASSERT_EQ(tree().backupSets().size(), 2);
    const BackupSetPtr second = tree().backupSets().last();
    EXPECT_EQ(tree().selectedSets(), QList<BackupSetPtr>{second});
    EXPECT_EQ(window->editor()->backupSet(), second.get());
    EXPECT_TRUE(window->editor()->styleBox()->isEnabled());
}

TEST(Icons, TheApplicationIconIsDrawn)
{
    // Its picture is an SVG: without the SVG plugin the window and the tray
    // would show an empty icon.
    const QPixmap picture = Icons::application().pixmap(64);
    ASSERT_FALSE(picture.isNull());
    // A pixmap can have a size and still be fully transparent, so a pixel in the middle has to
    // show that something was drawn.
    EXPECT_NE(picture.toImage().pixelColor(32, 32).alpha(), 0);
}

TEST_F(MainWindowTest, AnImportThatIsRefusedIsToldInTheWindow)
{
    // Built from the inside out: the set comes first and each round wraps one more folder around
    // it. 600 levels are well past the 100 that the message names.
    QByteArray deep = "{\"name\": \"Leaf\"}";
    for (int level = 0; level < 600; ++level)
        deep = "{\"name\": \"Folder\", \"isFolder\": true, \"children\": [" + deep + "]}";
    writeFile("deep.vantory3backupsets", "{\"format\": \"Vantory3 backup sets\", \"sets\": [" + deep + "]}");
    // A good file to go with the refused one. It is exported by the store itself and opened last,
    // to show that a refusal does not stop later imports.
    const BackupSetPtr exported = BackupSet::backupSet();
    exported->setName("Imported");
    ASSERT_TRUE(BackupSetStore::exportDataArray({exported}, path("good.vantory3backupsets")));

    // The window's import and files opened by the desktop both come through here.
    controller->openFiles({path("deep.vantory3backupsets")});
    QMessageBox* box = nullptr;
    // The box is looked for by its object name and waited for, because openFiles() returns without
    // waiting for the user to close it.
    ASSERT_TRUE(waitUntil([&] { return (box = window->findChild<QMessageBox*>("ImportRefused")) != nullptr; }));
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->text(), "“deep.vantory3backupsets” cannot be imported: it is nested too deeply to be read "
                           "(sets in folders more than 100 levels deep are not taken)");
    box->accept();
    // The file is refused as a whole: not even the outer folders, which are within the limit, are
    // taken into the tree.
    EXPECT_TRUE(tree().backupSets().isEmpty());

    controller->openFiles({path("good.vantory3backupsets")});
    ASSERT_TRUE(waitUntil([&] { return tree().backupSets().size() == 1; }));
    EXPECT_EQ(tree().backupSets().first()->name(), "Imported");
}
