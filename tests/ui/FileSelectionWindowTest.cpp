// SPDX-License-Identifier: GPL-3.0-or-later
// The file selection window of a selectional run, as the user works it.
#include "ui/FileSelectionWindow.h"

#include "app/Vantory3Controller.h"
#include "engine/BackupProgressWindowController.h"
#include "platform/UserDefaults.h"
#include "support/PowerRecording.h"
#include "support/TestEnvironment.h"
#include "support/WindowTests.h"
#include "ui/ApplicationWindows.h"
#include "ui/MainWindow.h"
#include "ui/NaturalSortProxyModel.h"
#include "ui/PreviewWindow.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTabWidget>
#include <QTableView>
#include <QStandardItemModel>
#include <QTest>

#include <gtest/gtest.h>

using List = BackupSelectableUnit::List;
using TestSupport::waitUntil;

// Works the file selection and preview windows with clicks and keys, then checks the run's entries
// and the files on disk. SetUp builds a source folder S with three files, a destination D with one
// other file, and a set joining them. A test starts a run or preview, waits for its window, works
// it, and waits for runningBackup() to turn false before it looks at the results. Progress depends
// on the event loop, hence the use of waitUntil instead of plain sleeps. The last test needs none
// of this and sorts a small model through the proxy.
class FileSelectionWindowTest : public VantoryTest {
protected:
    void SetUp() override
    {
        // Comes first so that the settings and the controller below already find the redirected
        // HOME and XDG folders.
        VantoryTest::SetUp();
        // /bin/true takes any arguments and succeeds, so scheduling calls have no effect on the
        // machine.
        UserDefaults::standardUserDefaults().setObject("SystemctlProgram", "/bin/true");
        UserDefaults::standardUserDefaults().setObject("CrontabProgram", "/bin/true");
        // Each file holds its own name, so a copy can be checked by its content.
        for (const char* name : {"a.txt", "b.txt", "c.txt"})
            writeFile(QStringLiteral("S/") + name, name);
        writeFile("D/kept.txt", "kept");
        // NoQuestions answers in code, so no dialog waits for a user who is not there.
        controller = std::make_unique<Vantory3Controller>(std::make_unique<TestSupport::NoQuestions>());
        controller->startUp(false);
        set = BackupSet::backupSet();
        set->setName("Chosen");
        set->setOriginalPath(path("S"));
        set->setBackupPath(path("D"));
        set->setBackupStyle(8);
        controller->treeController().setBackupSets({set});
        windows = std::make_unique<ApplicationWindows>(*controller);
        windows->show();
    }
    void TearDown() override
    {
        // A failed ASSERT can leave a test while its run is still going. The stop is only a
        // request, so the end is awaited before the objects are destroyed.
        if (set->runningBackup()) {
            set->stopBackupWork();
            waitUntil([&] { return !set->runningBackup(); });
        }
        windows->mainWindow().allowClose();
        // The windows were built on a reference to the controller and must go before it.
        windows.reset();
        set.reset();
        controller.reset();
        // The environment is restored last, so the destructors above still see the test's folders.
        VantoryTest::TearDown();
    }
    // Gives null after the ten seconds of waitUntil. The EXPECT inside does not end the test, so
    // callers need their own ASSERT on the result.
    FileSelectionWindow* openWindow()
    {
        FileSelectionWindow* found = nullptr;
        EXPECT_TRUE(waitUntil([&] {
            for (QWidget* widget : QApplication::allWidgets()) {
                if (auto* window = qobject_cast<FileSelectionWindow*>(widget); window && window->isVisible())
                    found = window;
            }
            return found != nullptr;
        }));
        return found;
    }
    // Clicks the tick box of the row that shows `item`.
    static void clickTick(QTableView* table, const QString& item)
    {
        // Looks in the table's own model, as filtered and sorted, so the index fits visualRect. At
        // most one hit is asked for. A failed ASSERT leaves this helper, not the calling test.
        const QModelIndexList rows = table->model()->match(table->model()->index(0, 0), Qt::DisplayRole, item, 1, Qt::MatchExactly);
        ASSERT_EQ(rows.size(), 1) << item.toStdString();
        QStyleOptionViewItem option;
        option.initFrom(table);
        option.rect = table->visualRect(rows.first());
        // Without this feature the style reserves no room for a tick box and its rectangle would
        // be of no use.
        option.features |= QStyleOptionViewItem::HasCheckIndicator;
        const QRect box = table->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, table);
        // visualRect counts from the viewport, so the click must go there and not to the table.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, box.center());
    }
    // Reads the entries held by the run, not the table, which proves that a click got through to
    // what will be copied. An unknown item fails the test besides returning false.
    bool ticked(const QString& item) const
    {
        const auto* run = BackupProgressWindowController::of(*set);
        for (const QVariantMap& entry : run->selectionalBackupWindowController()->entries(List::NeedToCopy)) {
            if (entry.value("copyItem") == item)
                return entry.value("Copy").toBool();
        }
        ADD_FAILURE() << "no entry " << item.toStdString();
        return false;
    }

    PowerRecording power;
    std::unique_ptr<Vantory3Controller> controller;
    BackupSetPtr set;
    std::unique_ptr<ApplicationWindows> windows;
};

TEST_F(FileSelectionWindowTest, TickingInTheWindowIsWhatTheRunCarriesOut)
{
    controller->runBackup(set);
    FileSelectionWindow* window = openWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowModality(), Qt::WindowModal) << "a sheet on the run window";
    QTableView* table = window->tableOf(List::NeedToCopy);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->model()->rowCount(), 3);
    EXPECT_TRUE(window->totals()->text().startsWith("3 file(s)")) << window->totals()->text().toStdString();

    clickTick(table, "b.txt");
    EXPECT_FALSE(ticked("b.txt")) << "the unit's entry follows the tick box";
    EXPECT_TRUE(ticked("a.txt"));
    // The total counts ticked files, so it drops from 3 to 2 while the table keeps its rows.
    EXPECT_TRUE(window->totals()->text().startsWith("2 file(s)"));
    clickTick(table, "b.txt");
    EXPECT_TRUE(ticked("b.txt"));

    // All off, then all on again.
    window->tickAllButton()->click();
    // All three were ticked before the click, so the one button first clears them and then sets
    // them again.
    EXPECT_FALSE(ticked("a.txt") || ticked("b.txt") || ticked("c.txt"));
    window->tickAllButton()->click();
    EXPECT_TRUE(ticked("a.txt") && ticked("b.txt") && ticked("c.txt"));

    // The filter narrows what is shown, not what is chosen.
    QTest::keyClicks(window->filterField(), "c.");
    EXPECT_EQ(table->model()->rowCount(), 1);
    window->filterField()->clear();
    EXPECT_EQ(table->model()->rowCount(), 3);

    // Leaves b.txt as the one file not chosen: after the run a.txt and c.txt must be in D and
    // b.txt must not.
    clickTick(table, "b.txt");
    window->okButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !set->runningBackup(); }));
    EXPECT_EQ(TestSupport::readFile(path("D/a.txt")), "a.txt");
    EXPECT_FALSE(QFile::exists(path("D/b.txt")));
    EXPECT_EQ(TestSupport::readFile(path("D/c.txt")), "c.txt");
}

TEST_F(FileSelectionWindowTest, ClosingTheWindowCancelsTheRun)
{
    // With this setting the selection window is not modal, unlike the sheet in the test before.
    UserDefaults::standardUserDefaults().setObject("alwaysShowsSmallProgressView", true);
    controller->runBackup(set);
    FileSelectionWindow* window = openWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowModality(), Qt::NonModal) << "a window of its own";
    window->close();
    ASSERT_TRUE(waitUntil([&] { return !set->runningBackup(); }));
    EXPECT_FALSE(QFile::exists(path("D/a.txt")));
    EXPECT_TRUE(TestSupport::readFile(set->logFilePath()).contains("Backup cancelled."));
}

TEST_F(FileSelectionWindowTest, ThePreviewWindowListsWhatARunWouldDoAndRunsTheSet)
{
    set->setBackupStyle(2);
    set->setLastBackupDate(QDateTime::currentDateTime());
    // Makes left.tmp, written next, the one item the preview must report as left out.
    set->setExceptExtensions({"tmp"});
    writeFile("S/left.tmp", "left out");
    controller->treeController().setSelection({set});
    QAction* preview = windows->mainWindow().action(MainWindow::Command::Preview);
    ASSERT_TRUE(preview->isEnabled());
    preview->trigger();
    PreviewWindow* window = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget* widget : QApplication::allWidgets()) {
            // Waits for ready() and not just for the window, since the summary and rows are read
            // right after.
            if (auto* found = qobject_cast<PreviewWindow*>(widget); found && found->ready())
                window = found;
        }
        return window != nullptr;
    }));
    EXPECT_TRUE(window->summary()->text().contains("copy 3 new items, update 0, remove 1 and leave out 1"))
        << window->summary()->text().toStdString();
    // Three new files, one removal (kept.txt, which S does not have) and one left out make five
    // rows.
    EXPECT_EQ(window->table()->model()->rowCount(), 5);
    EXPECT_FALSE(QFile::exists(path("D/a.txt"))) << "nothing is changed by a preview";
    QTest::keyClicks(window->filterField(), "kept");
    EXPECT_EQ(window->table()->model()->rowCount(), 1);

    window->runButton()->click();
    // The start is awaited first: otherwise the next wait could succeed before the run had begun,
    // and the files would be checked too early.
    ASSERT_TRUE(waitUntil([&] { return set->runningBackup(); }));
    ASSERT_TRUE(waitUntil([&] { return !set->runningBackup(); }));
    // The filter still says "kept", yet a.txt is copied: it narrows the view, not the run.
    EXPECT_EQ(TestSupport::readFile(path("D/a.txt")), "a.txt");
    EXPECT_FALSE(QFile::exists(path("D/kept.txt")));
}

TEST_F(FileSelectionWindowTest, TabTitlesShowFolderNamesAsTheyAre)
{
    // A switch back names its two directions by the folders' names.
    writeFile("50%2 here/a.txt", "a");
    writeFile("50%1 there/b.txt", "b");
    // The names contain place markers on purpose. Filling "%1 -> %2" with one arg() call after
    // another would put the second name into the "%2" of "50%2 here" as well.
    set->setOriginalPath(path("50%2 here"));
    set->setBackupPath(path("50%1 there"));
    set->setBackupStyle(10);
    controller->runBackup(set);
    FileSelectionWindow* window = openWindow();
    ASSERT_NE(window, nullptr);
    const auto* tabs = window->findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    QStringList titles;
    // Tab texts can carry "&" as a shortcut marker, which is removed before comparing.
    for (int index = 0; index < tabs->count(); ++index)
        titles.append(tabs->tabText(index).remove('&'));
    // Each folder has one file the other lacks, so each direction counts 1.
    EXPECT_TRUE(titles.contains("New: 50%2 here -> 50%1 there (1)")) << titles.join(" | ").toStdString();
    EXPECT_TRUE(titles.contains("New: 50%1 there -> 50%2 here (1)")) << titles.join(" | ").toStdString();
    window->close();
    ASSERT_TRUE(waitUntil([&] { return !set->runningBackup(); }));
}

// The selection and preview tables sort names as file managers do.
TEST(NaturalSortProxyModelTest, NamesSortByTheirNumbersAndSizesByValue)
{
    QStandardItemModel model;
    const QList<std::pair<QString, qint64>> rows{
        {"Report 10.txt", 900}, {"report 2.txt", 80}, {"Report 1.txt", 1000}, {"a/b 20", 7}, {"a/b 3", 10}};
    for (const auto& [name, size] : rows) {
        auto* sizeItem = new QStandardItem;
        // Stored as a number, not as text: compared as text, "1000" would come before "7".
        sizeItem->setData(size, Qt::DisplayRole);
        model.appendRow({new QStandardItem(name), sizeItem});
    }
    NaturalSortProxyModel proxy;
    proxy.setSourceModel(&model);
    // Reads through the proxy, so the rows come in sorted order.
    const auto column = [&](int index) {
        QStringList shown;
        for (int row = 0; row < proxy.rowCount(); ++row)
            shown.append(proxy.index(row, index).data().toString());
        return shown;
    };
    proxy.sort(0);
    // Digits compare as numbers, 3 before 20 and 2 before 10, and the small "r" of "report 2.txt"
    // does not move it away from the others.
    EXPECT_EQ(column(0), QStringList({"a/b 3", "a/b 20", "Report 1.txt", "report 2.txt", "Report 10.txt"}));
    proxy.sort(1);
    EXPECT_EQ(column(1), QStringList({"7", "10", "80", "900", "1000"}));
}
