// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/AttributeSheet.h"
#include "ui/FTPAccountSheet.h"

#include <QCheckBox>
#include "ui/PreferencesWindow.h"
#include "app/PreferenceWindowController.h"

#include "platform/PasswordStore.h"
#include "platform/UserDefaults.h"
#include "sets/BackupSetStore.h"
#include "sets/BackupSetTreeController.h"
#include "support/TestEnvironment.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// Sends a drag of local paths over the widget and drops it; true when the drop was taken.
bool dropPaths(QAbstractScrollArea* list, const QStringList& paths)
{
    QWidget* target = list->viewport(); // where a list receives its drags
    // The events hold only a pointer to this, so it has to live until both are delivered;
    // sendEvent() delivers before it returns.
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls.append(QUrl::fromLocalFile(path));
    data.setUrls(urls);
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

// Closes each box it counts, so a box is counted once and a later call sees only alerts shown
// since. Polling for exactly 1 therefore misses two alerts that are up together: they give 2, and
// then 0.
int visibleMessageBoxes()
{
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
            ++count;
            box->done(0);
        }
    }
    return count;
}

} // namespace

// Opens a sheet on a fresh set whose source is the folder "source"; "outside" is its sibling,
// there for paths the set must refuse. The set is the model: tests change it by key and look at
// the sheet, or work the sheet's controls and look at the set.
class AttributeSheetTest : public VantoryTest {
protected:
    void SetUp() override
    {
        VantoryTest::SetUp();
        set = BackupSet::backupSet();
        writeFile("source/inside/file.txt", "x");
        writeFile("outside/file.txt", "y");
        set->setOriginalPath(path("source"));
        sheet = std::make_unique<AttributeSheet>();
        sheet->runAsSheetForWindow(set.get());
    }
    void TearDown() override
    {
        // The sheet was given a raw pointer to the set, so it goes first, while the set is still
        // alive.
        sheet.reset();
        set.reset();
        VantoryTest::TearDown();
    }
    BackupSetPtr set;
    std::unique_ptr<AttributeSheet> sheet;
};

// The cases drop on the same list of the same sheet, so what is taken adds up: the three refused
// cases add nothing, the two taken ones leave one entry each. A drop is all or nothing, since one
// path outside refuses the good path beside it.
TEST_F(AttributeSheetTest, PathListsTakeDropsFromInsideTheSourceOnly)
{
    struct Case {
        const char* what;
        QStringList paths;
        bool taken;
    };
    // "source-other/file" begins with the same characters as "source", so comparing plain prefixes
    // would take it; the comparison has to respect whole path parts.
    const Case cases[] = {
        {"a folder outside the source", {path("outside")}, false},
        {"a file of a folder whose name starts like the source", {path("source-other/file")}, false},
        {"one inside and one outside", {path("source/inside"), path("outside/file.txt")}, false},
        {"a folder inside the source", {path("source/inside")}, true},
        {"a file inside, written with dots", {path("source/./inside/../inside/file.txt")}, true},
    };
    for (const Case& test : cases)
        EXPECT_EQ(dropPaths(sheet->exceptionList(), test.paths), test.taken) << test.what;
    // The second entry was dropped as source/./inside/../inside/file.txt: "." falls away and
    // "inside/.." cancels out, so the set keeps the tidy form.
    EXPECT_EQ(set->exceptionPathArray(), QStringList({path("source/inside"), path("source/inside/file.txt")}));
    EXPECT_EQ(sheet->exceptionList()->count(), 2) << "the list shows the set's key";
    EXPECT_TRUE(set->forceCopyPathArray().isEmpty());
}

// The signal follows the change from off to on, not the call: setting true, true, false, true
// gives the counts 1, 1, 1, 2.
TEST_F(AttributeSheetTest, TurningOnUnlabeledItemsWarnsOncePerChangeToOn)
{
    QSignalSpy attention(&sheet->panel(), &AttrPanelController::ignoreUnlabeledFilesAttention);
    set->setValueForKey("label0", true);
    set->setValueForKey("label0", true);
    EXPECT_EQ(attention.count(), 1);
    ASSERT_TRUE(TestSupport::waitUntil([] { return visibleMessageBoxes() == 1; })) << "the alert is shown";
    set->setValueForKey("label0", false);
    EXPECT_EQ(attention.count(), 1) << "turning it off says nothing";
    set->setValueForKey("label0", true);
    EXPECT_EQ(attention.count(), 2);
}

// The first tag is renamed before the second is added, so the order of adding would show Work, New
// Tag; the expected New Tag, Work is the order by name.
TEST_F(AttributeSheetTest, ANewTagReadsNewTagAndTagsStaySorted)
{
    AttrPanelController& panel = sheet->panel();
    panel.addTag("exceptionTagArray");
    ASSERT_EQ(set->exceptionTagArray().size(), 1);
    EXPECT_EQ(set->exceptionTagArray().first().toMap().value("tag"), "New Tag");
    panel.setTag("exceptionTagArray", 0, "Work");
    panel.addTag("exceptionTagArray");
    QStringList shown;
    for (int row = 0; row < sheet->exceptionTagList()->count(); ++row)
        shown.append(sheet->exceptionTagList()->item(row)->text());
    EXPECT_EQ(shown, QStringList({"New Tag", "Work"}));
}

TEST_F(AttributeSheetTest, ClosingKeepsTheHistoryFolderFieldWhateverTheButton)
{
    // The second pass types nothing, over the path that the first pass left in the set: a cleared
    // field must overwrite the old value rather than count as no change.
    for (const QString& typed : {path("history"), QString()}) {
        sheet->runAsSheetForWindow(set.get());
        sheet->historyFolderField()->setText(typed);
        sheet->reject();
        EXPECT_EQ(set->historyFolder(), typed);
    }
}

TEST_F(AttributeSheetTest, ThinningByAgeIsTheSetsAndItsDaysOnlyCountWhenOn)
{
    QSpinBox* daily = sheet->dailyDaysBox();
    EXPECT_FALSE(sheet->thinByAgeBox()->isChecked());
    EXPECT_FALSE(daily->isEnabled()) << "the days mean nothing while the rule is off";
    EXPECT_EQ(daily->value(), 7) << "the set's default";
    sheet->thinByAgeBox()->click();
    EXPECT_TRUE(set->thinHistoryByAge());
    EXPECT_TRUE(daily->isEnabled());
    daily->setValue(14);
    EXPECT_EQ(set->historyDailyDays(), 14);
    set->setValueForKey("historyDailyDays", 3);
    EXPECT_EQ(daily->value(), 3) << "the sheet shows the set's value";
    set->setValueForKey("thinHistoryByAge", false);
    EXPECT_FALSE(daily->isEnabled()) << "turned off elsewhere (a script, the command line)";
    set->setValueForKey("thinHistoryByAge", true);
    EXPECT_TRUE(daily->isEnabled());
    set->setValueForKey("historyDailyDays", 1);
    EXPECT_EQ(daily->text(), "1 day");
}

TEST_F(AttributeSheetTest, FilterFieldsWriteTheSetsKeys)
{
    auto* extensions = sheet->findChild<QLineEdit*>("exceptExtensionsString");
    ASSERT_NE(extensions, nullptr);
    extensions->setText("tmp, part");
    // setText() does not emit editingFinished(), which comes from Enter or loss of focus, so the
    // test emits it to make the field write. The text is then split at the comma and the blank
    // before "part" is dropped.
    emit extensions->editingFinished();
    EXPECT_EQ(set->exceptExtensions(), QStringList({"tmp", "part"}));
}

class PreferencesTest : public VantoryTest {};

// Backing up a dropped folder does nothing yet: the window does not offer
// its set, while the list it would choose from and the setting stay.
TEST_F(PreferencesTest, TheInstantBackupListHasSetsWithoutFoldersAndTheWindowDoesNotOfferIt)
{
    BackupSetTreeController tree;
    const BackupSetPtr first = BackupSet::backupSet();
    first->setName("First");
    const BackupSetPtr folder = BackupSet::backupSetFolder();
    const BackupSetPtr inner = BackupSet::backupSet();
    inner->setName("Inner");
    // The folder makes the tree two levels deep. The list of choices goes down into it but leaves
    // the folder itself out, so three nodes give two choices, First and Inner.
    folder->setChildren({inner});
    tree.setBackupSets({first, folder});
    UserDefaults::standardUserDefaults().setObject("InstantBackupSetId", inner->backupSetID());

    const QList<PreferenceWindowController::Choice> choices = PreferenceWindowController::setBackupNamesToPpButton(tree);
    ASSERT_EQ(choices.size(), 2);
    EXPECT_EQ(choices.at(0).title, "First");
    EXPECT_EQ(choices.at(1).title, "Inner");
    EXPECT_EQ(PreferenceWindowController::selectedInstantBackupSetId(), inner->backupSetID());

    PreferencesWindow window(tree);
    for (const QComboBox* menu : window.findChildren<QComboBox*>()) {
        for (int item = 0; item < menu->count(); ++item)
            EXPECT_NE(menu->itemText(item), "Inner") << "no menu of sets";
    }
}

class FTPAccountSheetTest : public VantoryTest {
protected:
    void SetUp() override
    {
        VantoryTest::SetUp();
        // Skipping in SetUp() keeps the test body from running, so without the variable no test of
        // this fixture reaches a password store.
        if (!qEnvironmentVariableIsSet("VANTORY_TEST_KEYRING"))
            GTEST_SKIP() << "no test keyring (./vantory test starts one)";
    }
};

TEST_F(FTPAccountSheetTest, SavingKeepsThePasswordInTheStoreAndTheServerInTheSet)
{
    // The process id keeps runs side by side from meeting on the same entry, since the store
    // outlives the test.
    const QString host = QStringLiteral("sheet-%1.example").arg(QCoreApplication::applicationPid());
    const BackupSetPtr set = BackupSet::backupSet();
    set->setBackupStyle(6);
    FTPAccountSheet sheet;
    QSignalSpy saved(&sheet, &FTPAccountSheet::saved);
    sheet.showPanelWithWindow(set.get());
    sheet.hostField()->setText("ftp://" + host + "/");
    set->FTPInfo()->setUserName("bob");
    // ":" and "@" are separators in a URL, so this password would break an address it was put
    // into; backupPath() below names the user but not the password.
    sheet.passwordField()->setText("pa:ss@word");
    sheet.accept();

    EXPECT_EQ(saved.count(), 1);
    EXPECT_EQ(set->FTPInfo()->hostName(), host);
    EXPECT_EQ(set->backupPath(), QStringLiteral("ftp://bob@%1//").arg(host));
    EXPECT_EQ(set->FTPInfo()->password(), "pa:ss@word") << "in memory at once";
    // The store is written off the main thread.
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] { return PasswordStore::findInternetPassword(host, "bob") == std::optional<QString>("pa:ss@word"); }));
    EXPECT_FALSE(BackupSetStore::archive({set}).contains("pa:ss@word")) << "never in the set";
    EXPECT_TRUE(sheet.passwordField()->text().isEmpty()) << "not left in the closed sheet";
    // Takes the saved entry away, so that the check after Cancel finds nothing unless Cancel
    // itself stored something.
    PasswordStore::removeInternetPassword(host, "bob");

    // Cancel stores nothing.
    sheet.showPanelWithWindow(set.get());
    sheet.passwordField()->setText("other");
    sheet.reject();
    EXPECT_EQ(PasswordStore::findInternetPassword(host, "bob"), std::nullopt);

    // FTPS and the trusted certificate: the field is there only with FTPS.
    sheet.showPanelWithWindow(set.get());
    EXPECT_FALSE(sheet.certificateField()->isEnabled());
    sheet.protocolBox()->setCurrentIndex(sheet.protocolBox()->findData("ftps"));
    // setCurrentIndex() emits no activated(), which Qt keeps for a choice by the user, so it is
    // emitted by hand for the certificate field to follow.
    emit sheet.protocolBox()->activated(sheet.protocolBox()->currentIndex());
    EXPECT_TRUE(sheet.certificateField()->isEnabled());
    sheet.certificateField()->setText("AB:CD");
    sheet.accept();
    EXPECT_TRUE(set->FTPInfo()->useTLS());
    EXPECT_EQ(set->FTPInfo()->acceptedCertificate(), "AB:CD");
    // Opening again has to set both the box and the field from the set: nobody chooses in the box
    // this time, so activated() does not come.
    sheet.showPanelWithWindow(set.get());
    EXPECT_EQ(sheet.protocolBox()->currentData().toString(), "ftps");
    EXPECT_TRUE(sheet.certificateField()->isEnabled()) << "an account with FTPS opens with the field on";
    sheet.reject();
}

TEST_F(FTPAccountSheetTest, ThePasswordComesFromTheStoreWithoutHoldingTheWindow)
{
    const QString host = QStringLiteral("lookup-%1.example").arg(QCoreApplication::applicationPid());
    ASSERT_TRUE(PasswordStore::storeInternetPassword(host, "ann", "from the store"));
    const BackupSetPtr set = BackupSet::backupSet();
    set->setBackupStyle(6);
    set->FTPInfo()->setHostName(host);
    set->FTPInfo()->setUserName("ann");
    FTPAccountSheet sheet;

    sheet.showPanelWithWindow(set.get());
    EXPECT_TRUE(sheet.passwordField()->text().isEmpty()) << "asked off the main thread: the answer comes later";
    EXPECT_TRUE(TestSupport::waitUntil([&] { return sheet.passwordField()->text() == u"from the store"; }));
    sheet.reject();

    // What the user typed first is kept.
    sheet.showPanelWithWindow(set.get());
    sheet.passwordField()->setText("typed");
    // Leaves time for a late answer from the store to arrive and be handled; one that replaced the
    // typed text would show in the check below.
    TestSupport::processEventsFor(std::chrono::milliseconds(300));
    EXPECT_EQ(sheet.passwordField()->text(), "typed");
    sheet.reject();
    PasswordStore::removeInternetPassword(host, "ann");
}

// A script may remove the set, or replace its account, while its sheet is
// open: the sheet closes and nothing reaches the account that is gone.
class FTPAccountSheetRemovalTest : public VantoryTest {};

// One sheet goes through both losses: first the account is replaced while the set lives, then the
// set itself is destroyed. Each time the sheet has to close by itself, and accept() on the closed
// sheet must save nothing.
TEST_F(FTPAccountSheetRemovalTest, TheSheetClosesWhenItsSetOrAccountGoes)
{
    FTPAccountSheet sheet;
    QSignalSpy saved(&sheet, &FTPAccountSheet::saved);
    BackupSetPtr set = BackupSet::backupSet();
    set->setBackupStyle(6);
    set->FTPInfo()->setHostName("ftp.example.org");
    set->FTPInfo()->setPassword("in memory"); // no password store needed

    sheet.showPanelWithWindow(set.get());
    ASSERT_TRUE(sheet.isVisible());
    // The set takes over the new account in place of the one the sheet was opened on. The test
    // runs no event loop before the next check, so the sheet must close within this call.
    set->setFTPInfo(std::make_unique<FTPController>());
    ASSERT_FALSE(sheet.isVisible()) << "the account it edited was replaced";
    sheet.hostField()->setText("typed.example.org");
    sheet.accept();
    EXPECT_EQ(saved.count(), 0);
    EXPECT_EQ(set->FTPInfo()->hostName(), "") << "the new account is not written by a closed sheet";

    sheet.showPanelWithWindow(set.get());
    ASSERT_TRUE(sheet.isVisible());
    sheet.hostField()->setText("typed.example.org");
    // No other reference to the set is held here, so this destroys it, and the sheet has to be
    // closed by the time reset() returns.
    set.reset(); // removed over the bus: the last reference goes
    ASSERT_FALSE(sheet.isVisible()) << "its set is gone";
    sheet.passwordField()->setText("typed");
    sheet.accept();
    EXPECT_EQ(saved.count(), 0);
    EXPECT_TRUE(sheet.passwordField()->text().isEmpty());
}

// The words of a Linux desktop: links, not alias files; no field that does
// nothing; labels and tags say what they are and where they are kept.
TEST_F(AttributeSheetTest, TheSheetSpeaksOfLinksTagsAndLabelsAsALinuxDesktopDoes)
{
    QStringList texts;
    for (const QAbstractButton* button : sheet->findChildren<QAbstractButton*>())
        texts.append(button->text());
    for (const QLabel* label : sheet->findChildren<QLabel*>())
        texts.append(label->text());
    // Joined with line breaks, so a phrase is not found across the end of one text and the start
    // of the next.
    const QString all = texts.join('\n');
    EXPECT_TRUE(all.contains("Leave out symbolic links")) << all.toStdString();
    EXPECT_FALSE(all.contains("alias", Qt::CaseInsensitive)) << all.toStdString();
    EXPECT_FALSE(all.contains("not used")) << "a field that does nothing is not offered";
    EXPECT_EQ(sheet->findChild<QLineEdit*>("exceptCompleteExtensionsString"), nullptr);
    EXPECT_TRUE(all.contains("user.xdg.tags")) << "the tags tab says they are the file manager's";
    EXPECT_TRUE(all.contains("user.vantory.finderinfo")) << "the labels tab says where labels are kept";
}
