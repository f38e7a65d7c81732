// SPDX-License-Identifier: GPL-3.0-or-later
// The selectional styles on real trees: what is listed, what the user
// unticks or turns around, and what the run then does.
#include "CopyStylesFixture.h"

#include "engine/SelectionalBackupWindowController.h"
#include "platform/UserDefaults.h"

using List = BackupSelectableUnit::List;

// Runs styles 8, 9 and 10 with the selection window replaced by a callback, so that a test can
// answer it in code. SetUp installs a presenter that counts the windows in `shown` and hands the
// window's controller to `choose`. There a test compares the lists, changes ticks or directions,
// and closes the window with sheetOK or sheetCancel. A test sets `choose` before it calls run, and
// then checks the files in S and D and the log text that run returned. The presenter is static and
// shared by the whole process, so TearDown takes it out again.
class SelectionalStylesTest : public CopyStylesTest {
protected:
    void SetUp() override
    {
        CopyStylesTest::SetUp();
        // The lambda holds `this`, so it is valid only as long as this fixture object lives.
        BackupProgressWindowController::setSelectionWindowPresenter(
            [this](BackupProgressWindowController&, SelectionalBackupWindowController& selection) {
                ++shown;
                // An empty `choose` leaves the window open and unanswered, which the stop test
                // relies on. Calling an empty std::function would throw.
                if (choose)
                    choose(selection);
            });
    }
    void TearDown() override
    {
        // An empty presenter replaces the lambda, so that a later test in the same process can't
        // call into a fixture that is gone.
        BackupProgressWindowController::setSelectionWindowPresenter({});
        CopyStylesTest::TearDown();
    }
    // The names are sorted, so a test doesn't depend on the order of the list. Duplicates stay in,
    // so an entry listed twice fails the comparison.
    static QStringList items(const SelectionalBackupWindowController& selection, List list)
    {
        QStringList names;
        for (const QVariantMap& entry : selection.entries(list))
            names.append(entry.value("copyItem").toString());
        names.sort();
        return names;
    }
    // Gives the row in the list's own order, which setTicked, direction and switchBackupArrow
    // take; a position in the sorted items() would not do. A missing item is a failure that
    // doesn't stop the test, and the caller goes on with -1.
    static qsizetype rowOf(const SelectionalBackupWindowController& selection, List list, const QString& item)
    {
        const auto& entries = selection.entries(list);
        for (qsizetype row = 0; row < entries.size(); ++row) {
            if (entries.at(row).value("copyItem").toString() == item)
                return row;
        }
        ADD_FAILURE() << "no entry " << item.toStdString();
        return -1;
    }

    std::function<void(SelectionalBackupWindowController&)> choose;
    int shown = 0;
};

// Puts one file in each situation the window tells apart: missing in D, newer in S by 100 seconds,
// the same on both sides, missing inside a subfolder, and excluded by its extension.
TEST_F(SelectionalStylesTest, SelectionalCopyCopiesOnlyWhatIsTicked)
{
    put("S/new.txt", "new");
    put("S/changed.txt", "changed", kBase + 100);
    put("D/changed.txt", "old", kBase);
    put("S/same.txt", "same");
    put("D/same.txt", "same");
    put("S/sub/deep.txt", "deep");
    put("S/skip.tmp", "excluded");
    set->setExceptExtensions({"tmp"});
    choose = [&](SelectionalBackupWindowController& selection) {
        EXPECT_EQ(selection.prepareWindow(), SelectionalBackupWindowController::View::CopyFileList);
        EXPECT_EQ(items(selection, List::NeedToCopy), QStringList({"new.txt", "sub/deep.txt"}));
        EXPECT_EQ(items(selection, List::NeedToUpdate), QStringList({"changed.txt"}));
        EXPECT_EQ(items(selection, List::DoNotNeedToCopy), QStringList({"same.txt", "skip.tmp"}));
        // Both kinds share the list of what needs no copy, and LogStatus tells them apart: 1 for
        // the unchanged file, 3 for the excluded one.
        for (const QVariantMap& entry : selection.entries(List::DoNotNeedToCopy))
            EXPECT_EQ(entry.value("LogStatus").toInt(), entry.value("copyItem") == "same.txt" ? 1 : 3);
        selection.setTicked(List::NeedToCopy, rowOf(selection, List::NeedToCopy, "new.txt"), false);
        // The list began with two ticked rows; without new.txt only sub/deep.txt is left.
        EXPECT_EQ(selection.ticked(List::NeedToCopy), 1);
        // The sum covers updates as well as new files: "deep" has 4 bytes and "changed" 7, which
        // makes 11. The 3 bytes of the unticked "new" no longer count.
        EXPECT_EQ(selection.bytesToCopy(), 4 + 7);
        selection.sheetOK();
    };
    const QString log = run(8);
    EXPECT_EQ(shown, 1);
    EXPECT_FALSE(QFile::exists(path("D/new.txt")));
    EXPECT_EQ(TestSupport::readFile(path("D/sub/deep.txt")), "deep");
    EXPECT_EQ(TestSupport::readFile(path("D/changed.txt")), "changed");
    EXPECT_FALSE(QFile::exists(path("D/skip.tmp")));
    // The line breaks around the text make it match a whole log line, not the end of a longer
    // path.
    EXPECT_TRUE(log.contains("\nnew.txt has been designated to not be copied.\n")) << log.toStdString();
    EXPECT_FALSE(redLines().contains("new.txt has been designated to not be copied.")) << "the user's choice, not a failure";
    EXPECT_TRUE(log.contains("\nsub is Copied\n")) << "the folder made on the way is logged\n" << log.toStdString();
    EXPECT_TRUE(log.contains("sub/deep.txt is Copied"));
    EXPECT_TRUE(log.contains("same.txt is not Edited"));
}

// Style 9 opens two windows in one run, first for the copies and then for the removals, and the
// same callback answers both.
TEST_F(SelectionalStylesTest, SelectionalSynchronizeOffersOnlyWhatTheSourceLacksAndRemovesWhatIsTicked)
{
    put("S/a.txt", "a");
    put("D/a.txt", "a");
    put("D/extra.txt", "extra");
    put("D/old/x.txt", "x");
    put("D/.DS_Store", "finder");
    // With the history on, what is removed from D moves into a generation folder, where the test
    // can find it again.
    set->setMakeHistory(true);
    set->setNumberOfGenerations(2);
    int phase = 0;
    choose = [&](SelectionalBackupWindowController& selection) {
        ++phase;
        // phaseRemove is what tells the second window from the first.
        if (!selection.phaseRemove()) {
            // a.txt is the same on both sides, so there is nothing to copy. The window still comes
            // up and needs its OK before the removal phase follows.
            EXPECT_EQ(selection.prepareWindow(), SelectionalBackupWindowController::View::NoCopyFile);
            selection.sheetOK();
            return;
        }
        // A folder and the file in it are separate rows, each with its own tick.
        EXPECT_EQ(items(selection, List::NeedToRemove), QStringList({"extra.txt", "old", "old/x.txt"}))
            << "only what is not in the source, never .DS_Store";
        // Only extra.txt loses its tick; old and old/x.txt stay ticked and are removed.
        selection.setTicked(List::NeedToRemove, rowOf(selection, List::NeedToRemove, "extra.txt"), false);
        selection.sheetOK();
    };
    const QString log = run(9);
    EXPECT_EQ(phase, 2);
    EXPECT_EQ(TestSupport::readFile(path("D/extra.txt")), "extra") << "unticked: kept";
    EXPECT_FALSE(QFile::exists(path("D/old")));
    // The path below D is kept inside the generation, so D/old/x.txt becomes old/x.txt there.
    EXPECT_EQ(TestSupport::readFile(historyGeneration() + "/old/x.txt"), "x") << "removed items go to the history";
    EXPECT_TRUE(QFile::exists(path("D/.DS_Store")));
    EXPECT_TRUE(log.contains("old was moved to the history generation " + QFileInfo(historyGeneration()).fileName()))
        << log.toStdString();
    // An item kept back from removal is logged with the same words as one kept back from copying.
    EXPECT_TRUE(log.contains("extra.txt has been designated to not be copied."));
    EXPECT_TRUE(log.contains("Back up Has Completed!"));
}

// Style 10 copies in both directions. Files on one side only go to the other, and a file on both
// sides with different dates has a direction that the user can turn.
TEST_F(SelectionalStylesTest, SelectionalSwitchBackListsBothWaysAndCarriesEachUpdateTheChosenWay)
{
    put("S/only-source.txt", "from the source");
    put("D/only-destination.txt", "from the destination");
    put("S/newer-at-destination.txt", "old", kBase);
    put("D/newer-at-destination.txt", "newer at the destination", kBase + 100);
    put("S/newer-at-source.txt", "newer at the source", kBase + 100);
    put("D/newer-at-source.txt", "old", kBase);
    put("S/turned.txt", "source side", kBase + 100);
    put("D/turned.txt", "destination side", kBase);
    choose = [&](SelectionalBackupWindowController& selection) {
        EXPECT_EQ(selection.prepareWindow(), SelectionalBackupWindowController::View::SwitchbackCopyFileList);
        EXPECT_EQ(selection.copyRouteName(), "S -> D");
        EXPECT_EQ(items(selection, List::NeedToCopy), QStringList({"only-source.txt"}));
        EXPECT_EQ(items(selection, List::NeedToReverseCopy), QStringList({"only-destination.txt"}));
        // Updates of both directions share this one list, so the direction has to be asked for
        // each row.
        EXPECT_EQ(items(selection, List::NeedToUpdate),
                  QStringList({"newer-at-destination.txt", "newer-at-source.txt", "turned.txt"}));
        const qsizetype back = rowOf(selection, List::NeedToUpdate, "newer-at-destination.txt");
        // The copy in D is 100 seconds newer, so this row starts out at 1, from the destination
        // back to the source.
        EXPECT_EQ(selection.direction(back), 1);
        EXPECT_TRUE(selection.entries(List::NeedToUpdate).at(back).value("originalPath").toString().endsWith("/S/newer-at-destination.txt"))
            << "update entries name the source side first";
        // Turned around once: back to the source. Twice more: neither, then forward again.
        const qsizetype turned = rowOf(selection, List::NeedToUpdate, "turned.txt");
        // The source is newer here, so the row starts forward and a single switch brings it to 1,
        // against the dates.
        selection.switchBackupArrow(turned);
        EXPECT_EQ(selection.direction(turned), 1);
        // This row also starts forward: the first switch gives 1, the second -1, which means that
        // neither side is written.
        const qsizetype forward = rowOf(selection, List::NeedToUpdate, "newer-at-source.txt");
        selection.switchBackupArrow(forward);
        selection.switchBackupArrow(forward);
        EXPECT_EQ(selection.direction(forward), -1);
        selection.sheetOK();
    };
    const QString log = run(10);
    EXPECT_EQ(TestSupport::readFile(path("D/only-source.txt")), "from the source");
    EXPECT_EQ(TestSupport::readFile(path("S/only-destination.txt")), "from the destination");
    EXPECT_EQ(TestSupport::readFile(path("S/newer-at-destination.txt")), "newer at the destination");
    EXPECT_EQ(TestSupport::readFile(path("D/newer-at-source.txt")), "old") << "neither way: untouched";
    EXPECT_EQ(TestSupport::readFile(path("D/turned.txt")), "destination side");
    // The older text from D has replaced the newer one in S: the chosen direction wins over the
    // dates.
    EXPECT_EQ(TestSupport::readFile(path("S/turned.txt")), "destination side") << "carried the chosen way";
    EXPECT_FALSE(log.contains("newer-at-source.txt is Copied")) << log.toStdString();
}

// `choose` stays empty, so nobody answers the window and the run waits until it is stopped from
// outside.
TEST_F(SelectionalStylesTest, AStopWhileTheWindowIsOpenCopiesNothing)
{
    put("S/a.txt", "a");
    whileRunning = [](BackupProgressWindowController* controller) {
        // Returns false as long as there is no selection window, so the stop comes only once the
        // window exists.
        if (!controller->selectionalBackupWindowController())
            return false;
        controller->stopBackupWork(false);
        return true;
    };
    const QString log = run(8);
    // Shows that the run did reach the window; otherwise the missing copy would prove nothing.
    EXPECT_EQ(shown, 1);
    EXPECT_FALSE(QFile::exists(path("D/a.txt")));
    EXPECT_TRUE(log.contains("Back up Has Canceled!")) << log.toStdString();
}

// The copies are done before the removal window opens, so cancelling there doesn't take them back,
// although the run as a whole counts as cancelled.
TEST_F(SelectionalStylesTest, CancellingTheRemovalKeepsTheCopiesAndEndsCancelled)
{
    put("S/a.txt", "a");
    put("D/extra.txt", "extra");
    choose = [](SelectionalBackupWindowController& selection) {
        if (selection.phaseRemove())
            selection.sheetCancel();
        else
            selection.sheetOK();
    };
    const QString log = run(9);
    EXPECT_EQ(TestSupport::readFile(path("D/a.txt")), "a");
    EXPECT_TRUE(QFile::exists(path("D/extra.txt")));
    EXPECT_TRUE(log.contains("Back up Has Canceled!")) << log.toStdString();
}

// With no presenter the HeadlessSelection setting decides. Unset, the run is cancelled and the log
// names the setting; with "all", both the copies and the removals go ahead.
TEST_F(SelectionalStylesTest, WithoutAWindowTheSettingAnswers)
{
    BackupProgressWindowController::setSelectionWindowPresenter({});
    put("S/a.txt", "a");
    put("D/extra.txt", "extra");
    // This run has to come before the setting is made. It changes neither side, so the second run
    // starts from the same trees.
    QString log = run(9);
    EXPECT_FALSE(QFile::exists(path("D/a.txt")));
    EXPECT_TRUE(log.contains("HeadlessSelection")) << log.toStdString();
    EXPECT_TRUE(log.contains("Back up Has Canceled!"));

    UserDefaults::standardUserDefaults().setObject("HeadlessSelection", "all");
    log = run(9);
    EXPECT_EQ(TestSupport::readFile(path("D/a.txt")), "a");
    EXPECT_FALSE(QFile::exists(path("D/extra.txt")));
    EXPECT_TRUE(log.contains("Back up Has Completed!")) << log.toStdString();
}

// The source path is itself a symbolic link. The list and the copy hold the contents of the folder
// behind it, with names relative to that folder.
TEST_F(SelectionalStylesTest, ASourceThatIsALinkToAFolderIsListedWhereItPoints)
{
    put("realS/a.txt", "a");
    put("realS/sub/b.txt", "b");
    ASSERT_EQ(::symlink(QFile::encodeName(path("realS")).constData(), QFile::encodeName(path("L")).constData()), 0);
    // Replaces the source that the fixture had set with the link.
    set->setOriginalPath(path("L"));
    choose = [&](SelectionalBackupWindowController& selection) {
        EXPECT_EQ(items(selection, List::NeedToCopy), QStringList({"a.txt", "sub/b.txt"}));
        selection.sheetOK();
    };
    const QString log = run(8);
    EXPECT_EQ(shown, 1);
    // D receives the real files and the folder sub, not a link to realS.
    EXPECT_EQ(tree(path("D")), QStringList({"a.txt", "sub", "sub/b.txt"})) << log.toStdString();
    EXPECT_TRUE(log.contains("The source " + path("L") + " is a symbolic link")) << log.toStdString();
}
