// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/RestoreBrowser.h"

#include "app/Vantory3Controller.h"
#include "engine/HistoryGenerations.h"
#include "engine/finder/ArchiveWriter.h"
#include "support/FTPTestServer.h"
#include "platform/UserDefaults.h"
#include "support/PowerRecording.h"
#include "support/TestEnvironment.h"
#include "support/WindowTests.h"
#include "ui/MainWindow.h"
#include "ui/SetTreeView.h"
#include "util/NumberUtility.h"
#include "util/PartialName.h"

#include <QApplication>
#include <QCheckBox>
#include <QColumnView>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTcpServer>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using TestSupport::readFile;
using TestSupport::answerNextMessageBox;
using TestSupport::NoQuestions;
using TestSupport::waitUntil;

namespace {

// Gives a file a fixed date, so that comparisons and the years shown do not depend on when the
// test runs. For a symbolic link it dates the link itself, not what it points to.
void setModified(const QString& path, qint64 secondsSinceEpoch)
{
    // The first entry is the access time, the second the modification time.
    const struct timespec times[2] = {{secondsSinceEpoch, 0}, {secondsSinceEpoch, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW);
}


} // namespace

// Gives each test a small source and a backup that differs from it, one set joining the two, and a
// window showing that set in its browser tab. Listings and restores run while the event loop
// turns, so the tests wait for a state instead of reading it straight after a call. A test that
// changes the set's style or path afterwards has to call showBrowser again.
class RestoreBrowserTest : public VantoryTest {
protected:
    void SetUp() override
    {
        VantoryTest::SetUp();
        // /bin/true succeeds and does nothing, so what is run through these two settings leaves
        // the machine's own services and crontab alone. They are set before the controller starts
        // up.
        UserDefaults::standardUserDefaults().setObject("SystemctlProgram", "/bin/true");
        UserDefaults::standardUserDefaults().setObject("CrontabProgram", "/bin/true");
        // Each file stands for one case: a.txt and docs/b.txt are on both sides with different
        // text, docs/c.txt is only in the backup, and .hidden must not be listed.
        writeFile("source/a.txt", "current a");
        writeFile("source/docs/b.txt", "current b");
        writeFile("backup/a.txt", "backed-up a");
        writeFile("backup/docs/b.txt", "backed-up b");
        writeFile("backup/docs/c.txt", "only in the backup");
        writeFile("backup/.hidden", "never shown");
        // These are dates in September 2020 and November 2023, which makes the backup's a.txt the
        // older one. A test below looks for both years in the information texts.
        setModified(path("backup/a.txt"), 1'600'000'000);
        setModified(path("source/a.txt"), 1'700'000'000);
        controller = std::make_unique<Vantory3Controller>(std::make_unique<NoQuestions>());
        controller->startUp(false);
        set = BackupSet::backupSet();
        set->setName("Docs");
        set->setOriginalPath(path("source"));
        set->setBackupPath(path("backup"));
        controller->treeController().setBackupSets({set});
        window = std::make_unique<MainWindow>(*controller);
        window->show();
        // Selecting the set and then opening the browser tab is what brings the set into the
        // browser, as a user would do it.
        window->treeView()->selectNode(set.get());
        window->tabs()->setCurrentIndex(MainWindow::BrowserTab);
        browser = window->restoreBrowser();
    }
    void TearDown() override
    {
        // The window was built on a reference to the controller, so it goes first. The browser
        // pointer is dangling from the reset on.
        window->allowClose();
        window.reset();
        set.reset();
        controller.reset();
        VantoryTest::TearDown();
    }
    RestoreBrowserModel& model() { return browser->model(); }
    // Finds an item by its path in the backup and waits until it is listed. Folders are listed
    // only on demand, so each try asks the model to fetch the direct parent: for "docs/b.txt" that
    // is "docs", for "a.txt" the top level. Only that one level is fetched, so a deeper path needs
    // its folder asked for first, as the archive tests do with "source/docs". If the wait runs
    // out, the test is marked as failed and the index returned is invalid.
    QModelIndex item(const QString& relativePath)
    {
        QModelIndex index;
        EXPECT_TRUE(waitUntil([&] {
            index = model().indexOfPath(relativePath);
            if (!index.isValid() && model().canFetchMore(model().indexOfPath(relativePath.section('/', 0, -2))))
                model().fetchMore(model().indexOfPath(relativePath.section('/', 0, -2)));
            return index.isValid();
        })) << relativePath.toStdString();
        return index;
    }
    void select(const QString& relativePath)
    {
        // This changes the selection only. The current item stays where it was, and the folders on
        // the way are not selected as they may be after mouse clicks.
        browser->view()->selectionModel()->select(item(relativePath), QItemSelectionModel::ClearAndSelect);
    }
    // The set backs up to the test server's folder "backup".
    void useServer(const FTPTestServer& server)
    {
        // The style alone is not enough: the server's details must be in place too before
        // showBrowser is called, as a set of this style without a server cannot be browsed.
        set->setValueForKey("backupStyle", 6);
        set->FTPInfo()->setHostName(server.host());
        set->FTPInfo()->setUserName("backup");
        set->FTPInfo()->setPassword("secret");
        set->FTPInfo()->setDirectory("backup");
    }
    // This is true at once when nothing is running, so it belongs directly after the click that
    // starts a restore. It says that the run has ended, not that it succeeded; the files have to
    // be checked for that.
    bool restoreDone() { return waitUntil([&] { return !set->runningBackup(); }); }
    // Clicks an item with the mouse in the column that shows it, as a user does.
    void click(const QString& relativePath, Qt::KeyboardModifiers modifiers = {})
    {
        const QModelIndex index = item(relativePath);
        QAbstractItemView* column = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            // A column view has a separate item view for each column. The right one has the item's
            // parent as its root, and it exists only once that folder has been opened, hence the
            // waiting.
            for (auto* each : browser->view()->findChildren<QAbstractItemView*>()) {
                if (each->rootIndex() == index.parent() && each->isVisible() && each->visualRect(index).isValid())
                    column = each;
            }
            return column != nullptr;
        })) << "no column shows " << relativePath.toStdString();
        // The item is scrolled into view before its rectangle is taken, or the click could land
        // outside the visible part of the column.
        column->scrollTo(index);
        QTest::mouseClick(column->viewport(), Qt::LeftButton, modifiers, column->visualRect(index).center());
    }

    PowerRecording power;
    std::unique_ptr<Vantory3Controller> controller;
    BackupSetPtr set;
    std::unique_ptr<MainWindow> window;
    // Belongs to the window and is valid only as long as the window is.
    RestoreBrowser* browser = nullptr;
};

TEST_F(RestoreBrowserTest, ItemsShowHowTheyCompareWithTheSource)
{
    ASSERT_TRUE(waitUntil([&] { return model().rowCount() == 2; })) << "a.txt and docs; the hidden item is left out";
    using Comparison = RestoreBrowserModel::Comparison;
    struct Case {
        const char* path;
        Comparison comparison;
    };
    // The backup's a.txt is from 2020 and the source's from 2023. The two b.txt were written
    // moments apart but have 11 and 9 bytes. The folder docs counts as the same although its items
    // differ: what is inside does not decide for the folder.
    const Case cases[] = {{"a.txt", Comparison::OlderInBackup}, {"docs", Comparison::Same},
                          {"docs/b.txt", Comparison::Different}, {"docs/c.txt", Comparison::MissingFromSource}};
    for (const Case& test : cases)
        EXPECT_EQ(item(test.path).data(RestoreBrowserModel::ComparisonRole).value<Comparison>(), test.comparison) << test.path;
    // Checked after the loop, when the listing is known to be there; before it, the item would be
    // missing for the wrong reason.
    EXPECT_FALSE(model().indexOfPath(".hidden").isValid());
}

TEST_F(RestoreBrowserTest, AFileIsRestoredAndThePresentOneKeptBesideIt)
{
    // The details of a selected item arrive later than the selection, so the text is waited for
    // before both sides are read.
    select("a.txt");
    ASSERT_TRUE(waitUntil([&] { return !browser->backupInformation()->text().isEmpty(); }));
    // Both sides, date and size (the source's file is newer and shorter).
    const QString backedUp = browser->backupInformation()->text();
    const QString source = browser->sourceInformation()->text();
    // The sizes are the lengths of the texts written in SetUp: "backed-up a" has 11 bytes,
    // "current a" has 9.
    EXPECT_TRUE(backedUp.contains("2020") && backedUp.contains(NumberUtility::fileSizeString(11))) << backedUp.toStdString();
    EXPECT_TRUE(source.contains("2023") && source.contains(NumberUtility::fileSizeString(9))) << source.toStdString();
    ASSERT_TRUE(browser->restoreButton()->isEnabled());
    browser->restoreButton()->click();
    ASSERT_TRUE(restoreDone());
    EXPECT_EQ(readFile(path("source/a.txt")), "backed-up a");
    EXPECT_EQ(readFile(path("source/a_Old.txt")), "current a");
}

// After a restore the tab says what it did and keeps its place: the item
// restored stays selected, deep in its folder; names sort as file managers
// sort them; the keyboard starts in the first column; the column beside a
// chosen file says what it is.
TEST_F(RestoreBrowserTest, ARestoreSaysWhatItDidAndKeepsThePlace)
{
    writeFile("backup/docs/Report 10.txt", "ten");
    writeFile("backup/docs/Report 9.txt", "nine");
    ASSERT_TRUE(waitUntil([&] { return model().rowCount() == 2; }));
    browser->view()->setFocus();
    QTest::keyClick(browser->view(), Qt::Key_Down);
    EXPECT_EQ(browser->selectedPaths(), QStringList{"a.txt"}) << "the first arrow key chooses the first item";

    // Called for its effect: it has docs listed and waits for it, so that the loop below finds its
    // rows.
    item("docs/b.txt");
    const QModelIndex docs = model().indexOfPath("docs");
    QStringList names;
    for (int row = 0; row < model().rowCount(docs); ++row)
        names.append(model().index(row, 0, docs).data().toString());
    // Numbers are compared by value, so 9 comes before 10, where a comparison by characters would
    // put "10" first. Letter case does not count either, or the capital R would come before b and
    // c.
    EXPECT_EQ(names, QStringList({"b.txt", "c.txt", "Report 9.txt", "Report 10.txt"}));

    select("docs/b.txt");
    // A column view shows its preview for the current item, and select() leaves that alone, so it
    // is set here as well.
    browser->view()->setCurrentIndex(item("docs/b.txt"));
    QLabel* preview = qobject_cast<QLabel*>(browser->view()->previewWidget());
    ASSERT_NE(preview, nullptr);
    ASSERT_TRUE(waitUntil([&] { return preview->text().startsWith("b.txt"); })) << preview->text().toStdString();
    EXPECT_TRUE(preview->text().contains("In the backup:")) << preview->text().toStdString();

    browser->restoreButton()->click();
    ASSERT_TRUE(restoreDone());
    EXPECT_EQ(readFile(path("source/docs/b.txt")), "backed-up b");
    // The run's end and the message are two events, so the message is waited for separately.
    ASSERT_TRUE(waitUntil([&] { return browser->restoreOutcome()->isVisible(); }));
    EXPECT_EQ(browser->restoreOutcome()->text(), "Restored 1 item. The present b.txt was kept as b_Old.txt.")
        << "what was in the way is said, and where it is kept";
    EXPECT_TRUE(QFile::exists(path("source/docs/b_Old.txt")));
    ASSERT_TRUE(waitUntil([&] { return browser->selectedPaths() == QStringList{"docs/b.txt"}; }))
        << browser->selectedPaths().join(',').toStdString() << ": the place is kept";

    // An item that cannot come back is counted as such (a file stands where its folder goes).
    writeFile("backup/other/x.txt", "cannot land");
    // The folder "other" cannot be made where a file of that name stands, so x.txt has nowhere to
    // go. The run still ends, and the message has to report the failure.
    writeFile("source/other", "a file where the folder was");
    // The browser is shown anew so that it lists the folder just added to the backup.
    browser->showBrowser(set.get());
    select("other/x.txt");
    browser->restoreButton()->click();
    ASSERT_TRUE(restoreDone());
    ASSERT_TRUE(waitUntil([&] { return browser->restoreOutcome()->text().contains("could not"); }));
    EXPECT_EQ(browser->restoreOutcome()->text(), "Restored 0 items. 1 item could not be restored; the system log says why.");
}

// What the mouse chose is what is restored: a file inside a folder is
// restored alone, the folder and its other items stay as they are.
TEST_F(RestoreBrowserTest, WhatTheMouseSelectsIsRestoredAndNothingMore)
{
    ASSERT_TRUE(waitUntil([&] { return model().rowCount() == 2; }));
    // This click opens the column in which docs/b.txt appears; without it the next click would
    // find no column to click in. It also selects docs, which must no longer count once the file
    // in it is chosen.
    click("docs");
    click("docs/b.txt");
    EXPECT_EQ(browser->selectedPaths(), QStringList{"docs/b.txt"});
    ASSERT_TRUE(browser->restoreButton()->isEnabled());
    browser->restoreButton()->click();
    ASSERT_TRUE(restoreDone());
    EXPECT_EQ(readFile(path("source/docs/b.txt")), "backed-up b");
    EXPECT_EQ(readFile(path("source/docs/b_Old.txt")), "current b");
    EXPECT_FALSE(QFile::exists(path("source/docs_Old"))) << "the folder was not moved aside";
    EXPECT_FALSE(QFile::exists(path("source/docs/c.txt"))) << "nor restored whole";
}

// Tests the rule by itself, without a window. A selected path is dropped when another selected
// path lies below it, so docs, docs/sub and two files in docs/sub come down to the two files. A
// folder with nothing chosen below it stays and stands for all it holds. Duplicates become one,
// and the order is kept.
TEST(RestoreBrowserChoice, FoldersOnTheWayToAChosenItemAreNotChosen)
{
    const struct {
        QStringList selected;
        QStringList chosen;
    } cases[] = {
        {{"docs", "docs/b.txt"}, {"docs/b.txt"}},
        {{"docs", "docs/sub", "docs/sub/x.txt", "docs/sub/y.txt"}, {"docs/sub/x.txt", "docs/sub/y.txt"}},
        {{"docs"}, {"docs"}},
        {{"a.txt", "docs"}, {"a.txt", "docs"}},
        {{"docs", "docs2/b.txt"}, {"docs", "docs2/b.txt"}}, // a name that only begins alike
        {{"docs/b.txt", "docs/b.txt"}, {"docs/b.txt"}},
        {{}, {}},
    };
    for (const auto& test : cases)
        EXPECT_EQ(RestoreBrowserModel::chosenPaths(test.selected), test.chosen) << test.selected.join(", ").toStdString();
}

// A folder is replaced as a unit, not merged: the present docs moves aside to docs_Old with its
// b.txt unchanged inside, and the backup's docs takes its place with both of its files.
TEST_F(RestoreBrowserTest, AFolderIsRestoredWhole)
{
    select("docs");
    browser->restoreButton()->click();
    ASSERT_TRUE(restoreDone());
    EXPECT_EQ(readFile(path("source/docs/b.txt")), "backed-up b");
    EXPECT_EQ(readFile(path("source/docs/c.txt")), "only in the backup");
    EXPECT_EQ(readFile(path("source/docs_Old/b.txt")), "current b");
}

TEST_F(RestoreBrowserTest, EverythingIsRestoredAfterAQuestion)
{
    ASSERT_TRUE(waitUntil([&] { return model().rowCount() == 2; }));
    // The answer is arranged before the click, because the click is what opens the question.
    // Cancelling must start no run and leave the source as it was.
    answerNextMessageBox("Cancel");
    browser->restoreEverythingButton()->click();
    EXPECT_FALSE(set->runningBackup());
    EXPECT_EQ(readFile(path("source/a.txt")), "current a");

    answerNextMessageBox("Restore Everything");
    browser->restoreEverythingButton()->click();
    ASSERT_TRUE(restoreDone());
    EXPECT_EQ(readFile(path("source/docs/c.txt")), "only in the backup");
    // Here the source folder itself is moved aside, so the present a.txt is found in source_Old
    // and not beside the restored one as a_Old.txt.
    EXPECT_EQ(readFile(path("source_Old/a.txt")), "current a");
    EXPECT_EQ(readFile(path("source/a.txt")), "backed-up a");
}

TEST_F(RestoreBrowserTest, BackupsThatCannotBeBrowsedSaySo)
{
    for (const int style : {3, 6}) { // no archive; no server
        set->setValueForKey("backupStyle", style);
        browser->showBrowser(set.get());
        // The reason is read without waiting: a missing archive or server has to be noticed in
        // showBrowser itself and not by a listing that reports later.
        EXPECT_FALSE(model().unavailableReason().isEmpty()) << style;
        EXPECT_EQ(model().rowCount(), 0);
        EXPECT_FALSE(browser->restoreEverythingButton()->isEnabled());
    }
    // The new set is the second one in the tree, so selecting all gives two sets, and the browser
    // has no single one to show.
    window->action(MainWindow::Command::NewSet)->trigger();
    window->tabs()->setCurrentIndex(MainWindow::BrowserTab);
    window->treeView()->selectAll();
    ASSERT_EQ(controller->treeController().selectedSets().size(), 2);
    EXPECT_EQ(model().backupSet(), nullptr) << "several sets: nothing shown";
}

TEST_F(RestoreBrowserTest, AWholeFolderArchiveIsBrowsedAndRestoredFrom)
{
    // The backup as the compress style leaves it: one archive of the source.
    writeFile("source/docs/only-archived.txt", "archived");
    // This date is in July 2017. The archive has to carry it along, as the year is looked for
    // below in the information text.
    setModified(path("source/docs/only-archived.txt"), 1'500'000'000);
    QDir().mkpath(path("archives"));
    // The archive goes where archivePathFor puts it for this source, inside the folder that
    // becomes the set's backup path below.
    const QString archive = BackupSet::archivePathFor(path("source"), path("archives"));
    ASSERT_TRUE(ArchiveWriter::compress(path("source"), archive).ok);
    // The source is changed only after it was archived, so that the archive holds one file the
    // source lacks and an earlier text of another.
    QFile::remove(path("source/docs/only-archived.txt"));
    writeFile("source/docs/b.txt", "changed since");
    set->setBackupPath(path("archives"));
    set->setValueForKey("backupStyle", 3);
    browser->showBrowser(set.get());
    EXPECT_TRUE(model().unavailableReason().isEmpty()) << model().unavailableReason().toStdString();

    // The only item at the top is the folder "source", so paths in the browser begin with
    // "source/". Restoring must take that first part off again: the file lands in source/docs, not
    // in source/source/docs.
    ASSERT_TRUE(waitUntil([&] { return model().rowCount() == 1; })) << "members begin with the source's name";
    EXPECT_FALSE(set->compressedDirectry().isEmpty()) << "the set keeps the listing";
    using Comparison = RestoreBrowserModel::Comparison;
    EXPECT_EQ(item("source/docs").data(RestoreBrowserModel::IsFolderRole).toBool(), true);
    // This file was not touched after archiving, and the date and size kept in the archive must
    // agree with the source's.
    EXPECT_EQ(item("source/a.txt").data(RestoreBrowserModel::ComparisonRole).value<Comparison>(), Comparison::Same);
    EXPECT_EQ(item("source/docs/only-archived.txt").data(RestoreBrowserModel::ComparisonRole).value<Comparison>(),
              Comparison::MissingFromSource);

    select("source/docs/only-archived.txt");
    ASSERT_TRUE(waitUntil([&] { return browser->backupInformation()->text().contains("2017"); }))
        << browser->backupInformation()->text().toStdString();
    browser->restoreButton()->click();
    ASSERT_TRUE(restoreDone());
    EXPECT_EQ(readFile(path("source/docs/only-archived.txt")), "archived");

    select("source/docs");
    browser->restoreButton()->click();
    ASSERT_TRUE(restoreDone());
    // "current b" is what b.txt held when the archive was made; the later text has gone to
    // docs_Old with its folder.
    EXPECT_EQ(readFile(path("source/docs/b.txt")), "current b");
    EXPECT_EQ(readFile(path("source/docs_Old/b.txt")), "changed since");
}

TEST_F(RestoreBrowserTest, TheServersTreeIsBrowsedAndRestoredFrom)
{
    // The test server's root is the folder "server", and the set points to "backup" in it, so
    // these files are the top of the backup.
    writeFile("server/backup/a.txt", "on the server");
    writeFile("server/backup/docs/only-remote.txt", "remote");
    FTPTestServer server(path("server"));
    ASSERT_TRUE(server.started()) << server.errors().toStdString();
    useServer(server);
    browser->showBrowser(set.get());
    EXPECT_TRUE(model().unavailableReason().isEmpty()) << model().unavailableReason().toStdString();
    ASSERT_TRUE(waitUntil([&] { return model().rowCount() == 2; })) << model().unavailableReason().toStdString();
    using Comparison = RestoreBrowserModel::Comparison;
    EXPECT_TRUE(item("docs").data(RestoreBrowserModel::IsFolderRole).toBool());
    EXPECT_EQ(item("docs/only-remote.txt").data(RestoreBrowserModel::ComparisonRole).value<Comparison>(),
              Comparison::MissingFromSource);

    select("docs/only-remote.txt");
    // The text "remote" has 6 bytes, the size expected from the server's listing.
    ASSERT_TRUE(waitUntil([&] { return browser->backupInformation()->text().contains("6"); }))
        << browser->backupInformation()->text().toStdString();
    browser->restoreButton()->click();
    ASSERT_TRUE(restoreDone());
    EXPECT_EQ(readFile(path("source/docs/only-remote.txt")), "remote");

    select("a.txt");
    browser->restoreButton()->click();
    ASSERT_TRUE(restoreDone());
    EXPECT_EQ(readFile(path("source/a.txt")), "on the server");
    EXPECT_EQ(readFile(path("source/a_Old.txt")), "current a");
}

// A server that never answers holds the listing's own thread, not the shared
// pool in which previews and local listings run.
TEST_F(RestoreBrowserTest, AServerThatDoesNotAnswerHoldsNoSharedThread)
{
    QTcpServer silent; // the kernel accepts; nobody ever answers
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    // A short limit, set before the listing starts, keeps the test quick. The last wait allows 20
    // seconds, well over these three, so a slow machine does not fail it.
    UserDefaults::standardUserDefaults().setObject("FTPWatchdogSeconds", 3);
    set->setValueForKey("backupStyle", 6);
    // The system chose a free port when listening began, so it is read from the socket and given
    // as part of the host name.
    set->FTPInfo()->setHostName(QStringLiteral("127.0.0.1:%1").arg(silent.serverPort()));
    set->FTPInfo()->setUserName("backup");
    set->FTPInfo()->setPassword("secret");
    browser->showBrowser(set.get());
    ASSERT_TRUE(waitUntil([&] { return silent.hasPendingConnections(); }));
    // The connection seen above proves that the listing is under way and still waiting for an
    // answer. With no thread of the shared pool busy at that moment, it must be running elsewhere.
    EXPECT_EQ(QThreadPool::globalInstance()->activeThreadCount(), 0);
    // It ends with its reason once the watchdog gives up.
    EXPECT_TRUE(waitUntil([&] { return !model().unavailableReason().isEmpty(); }, std::chrono::seconds(20)));
}

// Copies in the making that killed runs left on a server or in an archive
// written before they were kept out are never items to browse or restore.
TEST_F(RestoreBrowserTest, CopiesInTheMakingOnTheServerAreNotListed)
{
    // The name is made by the program's own function, so it has the form that the listing must
    // recognise. One such file lies at the top and one in docs, since both levels have to leave it
    // out.
    const QString partial = PartialName::make();
    writeFile("server/backup/a.txt", "on the server");
    writeFile("server/backup/" + partial, "half an upload");
    writeFile("server/backup/docs/" + partial, "half an upload");
    writeFile("server/backup/docs/only-remote.txt", "remote");
    FTPTestServer server(path("server"));
    ASSERT_TRUE(server.started()) << server.errors().toStdString();
    useServer(server);
    browser->showBrowser(set.get());
    // Waits for at least two rows, not exactly two: if the unfinished copy were listed there would
    // be three, and the exact count below would say so instead of the wait running out.
    ASSERT_TRUE(waitUntil([&] { return model().rowCount() >= 2; })) << model().unavailableReason().toStdString();
    // This also has docs listed, which the count of its rows below depends on.
    ASSERT_TRUE(item("docs/only-remote.txt").isValid());
    EXPECT_EQ(model().rowCount(), 2);
    EXPECT_EQ(model().rowCount(item("docs")), 1);
    EXPECT_FALSE(model().indexOfPath(partial).isValid());
}

TEST_F(RestoreBrowserTest, CopiesInTheMakingInAnArchiveAreNotListed)
{
    // An archive made by GNU tar of a source that held one.
    const QString partial = PartialName::make();
    writeFile("source/docs/" + partial, "half a copy");
    QDir().mkpath(path("archives"));
    QProcess tar;
    // Running tar directly makes sure the unfinished copy gets into the archive. With -C the
    // members begin with "source/", as they do in an archive made by ArchiveWriter.
    tar.start("tar", {"-czf", BackupSet::archivePathFor(path("source"), path("archives")), "-C", path(""), "source"});
    ASSERT_TRUE(tar.waitForFinished() && tar.exitCode() == 0);
    set->setBackupPath(path("archives"));
    set->setValueForKey("backupStyle", 3);
    browser->showBrowser(set.get());
    ASSERT_TRUE(waitUntil([&] { return model().rowCount() == 1; })) << model().unavailableReason().toStdString();
    // The folder is asked for before the file in it, as item() fetches only the direct parent. The
    // one row left in docs is then b.txt.
    ASSERT_TRUE(item("source/docs").isValid());
    ASSERT_TRUE(item("source/docs/b.txt").isValid());
    EXPECT_EQ(model().rowCount(item("source/docs")), 1);
}

namespace {

// Picks the folder in the next folder dialog that opens, as a user does.
void answerNextFolderDialog(const QString& folder)
{
    // The timer is set before the click that opens the dialog and fires in the event loop that
    // runs while the dialog is open. As long as no visible file dialog is found, it sets itself
    // again for the next turn.
    QTimer::singleShot(0, [folder] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            if (!dialog || !dialog->isVisible())
                continue;
            // The dialog is taken to the parent folder first and the wanted folder is then
            // selected in it, so that accepting returns that folder and not one inside it.
            dialog->setDirectory(QFileInfo(folder).path());
            dialog->selectFile(folder);
            // Its accepting button, as a user clicks it.
            auto* buttons = dialog->findChild<QDialogButtonBox*>();
            ASSERT_TRUE(buttons);
            for (QAbstractButton* button : buttons->buttons()) {
                if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole)
                    button->click();
            }
            // Returning here ends the chain of timers, so a later dialog is not answered by this
            // call.
            return;
        }
        answerNextFolderDialog(folder); // not open yet
    });
}

} // namespace

// A file changed twice and another deleted over three runs: the deleted file
// and the version before last come back through the Restore tab's controls,
// the version before last also into another folder.
TEST_F(RestoreBrowserTest, KeptVersionsAreRestoredFromTheRestoreTab)
{
    set->setValueForKey("backupStyle", 2);
    // With history on, a run puts what it replaces or removes into a generation folder in
    // backup_History, next to the backup. Five generations are allowed and three are made, so none
    // has to give way during the test.
    set->setMakeHistory(true);
    set->setNumberOfGenerations(5);
    // Runs a second apart share a generation: each run's is dated back.
    const auto runAndDateBack = [&](int hoursAgo) {
        controller->runBackup(set);
        ASSERT_TRUE(waitUntil([&] { return !set->runningBackup(); }, std::chrono::seconds(60)));
        // The names hold date and time from the year down to the second, so sorting by name is
        // sorting by age and the last one is the run's own. The earlier ones were already dated
        // back by more hours: after the third run the older two are 3 and 2 hours old, and the
        // newest becomes 1 hour old.
        const QStringList generations = QDir(path("backup_History")).entryList({"backup_*"}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        ASSERT_FALSE(generations.isEmpty());
        const QString name = "backup_" + QDateTime::currentDateTime().addSecs(-3600 * hoursAgo).toString("yyMMdd_HHmmss");
        ASSERT_TRUE(QDir(path("backup_History")).rename(generations.last(), name));
        // Its record goes with it: it stays the set's.
        QFile::rename(HistoryGenerations::recordPath(path("backup_History"), generations.last()),
                      HistoryGenerations::recordPath(path("backup_History"), name));
    };
    writeFile("source/gone.txt", "gone soon");
    runAndDateBack(3);
    writeFile("source/a.txt", "a, second");
    // "a, second" has nine bytes, as many as "current a", so only the later date shows the change
    // without reading the text. The third version is dated another 100 seconds later.
    setModified(path("source/a.txt"), 1'700'000'100);
    runAndDateBack(2);
    writeFile("source/a.txt", "a, third");
    setModified(path("source/a.txt"), 1'700'000'200);
    // The third run finds this file gone and a.txt changed, so its generation holds gone.txt and
    // "a, second". The checks below rest on that.
    QFile::remove(path("source/gone.txt"));
    runAndDateBack(1);

    // Now, then the three generations.
    QComboBox* selector = browser->timePointSelector();
    ASSERT_TRUE(waitUntil([&] { return selector->count() == 4; })) << selector->count();
    EXPECT_EQ(selector->itemText(0), "Now");
    EXPECT_TRUE(selector->isEnabled());
    // Nothing is selected yet, so there is nothing to restore.
    EXPECT_FALSE(browser->restoreButton()->isEnabled());
    EXPECT_FALSE(browser->restoreButton()->toolTip().isEmpty()) << "says why";

    // The deleted file, shown on request, comes back.
    ASSERT_TRUE(waitUntil([&] { return model().rowCount() == 2; }));
    // The backup itself no longer has the file; only a generation does, so it stays out of the
    // list until deleted items are asked for.
    EXPECT_FALSE(model().indexOfPath("gone.txt").isValid());
    browser->showDeletedBox()->click();
    click("gone.txt");
    EXPECT_EQ(item("gone.txt").data(RestoreBrowserModel::ComparisonRole).value<RestoreBrowserModel::Comparison>(),
              RestoreBrowserModel::Comparison::Deleted);
    ASSERT_TRUE(browser->restoreButton()->isEnabled());
    browser->restoreButton()->click();
    ASSERT_TRUE(restoreDone());
    EXPECT_EQ(readFile(path("source/gone.txt")), "gone soon");

    // The version before last of a.txt, chosen in its versions list, in place.
    QTreeWidget* versions = browser->versionsList();
    click("a.txt");
    // Four versions: the present one and one from each run, since each of the three runs replaced
    // a.txt. The list is filled after the click, so its count is waited for.
    ASSERT_TRUE(waitUntil([&] { return versions->topLevelItemCount() == 4; })) << versions->topLevelItemCount();
    EXPECT_EQ(versions->currentItem()->text(0), "Now") << "the point in time shown is chosen first";
    EXPECT_EQ(versions->topLevelItem(1)->text(0), selector->itemText(1));
    // Entry 0 is the present version and entry 1 the newest generation, which holds what the third
    // run replaced: "a, second".
    versions->setCurrentItem(versions->topLevelItem(1));
    browser->restoreButton()->click();
    ASSERT_TRUE(restoreDone());
    EXPECT_EQ(readFile(path("source/a.txt")), "a, second");
    EXPECT_EQ(readFile(path("source/a_Old.txt")), "a, third");

    // The same version into another folder: nothing in the source changes.
    QDir().mkpath(path("elsewhere"));
    click("a.txt");
    ASSERT_TRUE(waitUntil([&] { return versions->topLevelItemCount() == 4; }));
    versions->setCurrentItem(versions->topLevelItem(1));
    ASSERT_TRUE(browser->restoreToButton()->isEnabled());
    // Arranged before the click, since the dialog opens from it.
    answerNextFolderDialog(path("elsewhere"));
    browser->restoreToButton()->click();
    ASSERT_TRUE(restoreDone());
    EXPECT_EQ(readFile(path("elsewhere/a.txt")), "a, second");
    EXPECT_EQ(readFile(path("source/a.txt")), "a, second");
    EXPECT_EQ(readFile(path("source/a_Old.txt")), "a, third");
    // Another restore in place would have had to move a.txt aside once more. That neither file
    // changed and no further copy appeared shows that the source was left alone.
    EXPECT_FALSE(QFile::exists(path("source/a_Old_Old.txt")));

    // A generation chosen: the browser shows what it held.
    selector->setCurrentIndex(1);
    // Deleted items are an addition to the present state only. In a generation, gone.txt is an
    // ordinary item and appears without the box.
    EXPECT_FALSE(browser->showDeletedBox()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return model().rowCount() == 2; })) << model().rowCount();
    EXPECT_TRUE(model().indexOfPath("a.txt").isValid());
    EXPECT_TRUE(model().indexOfPath("gone.txt").isValid());
    EXPECT_FALSE(model().indexOfPath("docs").isValid()) << "the run replaced nothing in it";
}

TEST_F(RestoreBrowserTest, AnFTPSetSaysItsServerKeepsNoHistory)
{
    writeFile("server/backup/a.txt", "on the server");
    FTPTestServer server(path("server"));
    ASSERT_TRUE(server.started()) << server.errors().toStdString();
    useServer(server);
    browser->showBrowser(set.get());
    // These checks need no listing: that a server's backup has no generations follows from the
    // set's style, so the controls must be right as soon as showBrowser returns.
    EXPECT_FALSE(browser->timePointSelector()->isEnabled());
    EXPECT_TRUE(browser->historyNote()->isVisible());
    EXPECT_TRUE(browser->historyNote()->text().contains("no history")) << browser->historyNote()->text().toStdString();
    EXPECT_FALSE(browser->showDeletedBox()->isVisible());
    // The server's listing ends before the server goes: a listing left to its
    // own would try a port that another test's server may have taken since.
    EXPECT_TRUE(item("a.txt").isValid());
}
