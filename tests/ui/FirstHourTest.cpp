// SPDX-License-Identifier: GPL-3.0-or-later
// The main window as a newcomer meets it: what the last run did, a status
// bar that speaks of the selection as it is, a first start that says what to
// do, true questions, one colour per label, a window that comes back as it
// was left, and a second start that shows the running window.

#include "ui/MainWindow.h"

#include "app/AttrPanelController.h"
#include "app/UpdateChecker.h"
#include "app/Vantory3Controller.h"
#include "app/Vantory3DBusService.h"
#include "engine/HistoryVersions.h"
#include "platform/ImmutableFlag.h"
#include "platform/UserDefaults.h"
#include "sets/BackupSetStore.h"
#include "support/TestEnvironment.h"
#include "util/NumberUtility.h"
#include "support/WindowTests.h"
#include "ui/ApplicationWindows.h"
#include "ui/AttributeSheet.h"
#include "ui/FileDialogs.h"
#include "ui/PathField.h"
#include "ui/PreferencesWindow.h"
#include "ui/LogView.h"
#include "ui/SetEditor.h"
#include "ui/SetTreeView.h"
#include "Version.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QScrollBar>
#include <QSet>
#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using TestSupport::answerNextMessageBox;
using TestSupport::NoQuestions;
using TestSupport::waitUntil;

namespace {

// The folder the next file dialog opens in; the dialog is closed unanswered.
void readNextFileDialog(QString* folder)
{
    // The look is queued, not done at once: the modal dialog opened after this call blocks its
    // opener, and a zero timer then runs inside the dialog's own event loop. So the call comes
    // before the trigger that opens the dialog, and the string behind the pointer must live until
    // the dialog has been read.
    QTimer::singleShot(0, [folder] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            // The cast gives null for widgets of other kinds, and a dialog that is not visible is
            // passed over, so one left over from an earlier step is not mistaken for the one just
            // opened.
            if (dialog && dialog->isVisible()) {
                *folder = dialog->directory().absolutePath();
                // The folder is read first, then the dialog is ended without a file, which lets
                // the blocked command return to the test.
                dialog->reject();
                return;
            }
        }
        // No dialog is open yet, so the look is queued again for the next turn of the event loop.
        // This goes on until one appears, so each call needs a dialog to follow it.
        readNextFileDialog(folder);
    });
}

QColor centreColour(const QIcon& icon)
{
    const QImage image = icon.pixmap(16, 16).toImage();
    // The middle is taken from the image's own size, because a pixmap asked for at 16 by 16 may
    // come back in another size: a width of 16 gives pixel 8, a width of 32 gives pixel 16.
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

} // namespace

// Gives each test a controller that has started up, but no window. A test puts its sets into the
// tree first and then calls openWindow(), so it also sees what a window makes of sets that are
// already there. To play a restart, a test calls closeWindow(), replaces the controller, starts it
// up and opens a window again.
class FirstHourTest : public VantoryTest {
protected:
    void SetUp() override
    {
        VantoryTest::SetUp();
        // Both settings are in place before the controller is made, so they hold from its start
        // on. /bin/true ignores its arguments and exits with success, so a command run through
        // either setting changes nothing on the machine.
        UserDefaults::standardUserDefaults().setObject("SystemctlProgram", "/bin/true");
        UserDefaults::standardUserDefaults().setObject("CrontabProgram", "/bin/true");
        controller = std::make_unique<Vantory3Controller>(std::make_unique<NoQuestions>());
        controller->startUp(false);
    }
    void TearDown() override
    {
        // The window was built on a reference to the controller, so it has to go first. The base
        // class comes last, the reverse of the order in SetUp().
        closeWindow();
        controller.reset();
        VantoryTest::TearDown();
    }
    void openWindow()
    {
        window = std::make_unique<MainWindow>(*controller);
        window->show();
    }
    void closeWindow()
    {
        // A test may have no window open when it ends, so calling this without one does nothing
        // and TearDown() can call it unconditionally.
        if (!window)
            return;
        // Puts the window into the state it has when the application quits. Without this a window
        // refuses close() and emits closeRequested instead.
        window->allowClose();
        window.reset();
    }
    // Goes through the controller pointer at each call, so after a test has replaced the
    // controller this is the new one's tree. A reference kept from before would point into the
    // destroyed one.
    BackupSetTreeController& tree() { return controller->treeController(); }
    // Makes a set whose two folders really exist, so that it can run: "Mail" gets Mail/source and
    // Mail/backup under the test's folder, and sets of different names share nothing. The set is
    // not in the tree until the test hands it to setBackupSets().
    BackupSetPtr readySet(const QString& name)
    {
        const BackupSetPtr set = BackupSet::backupSet();
        set->setName(name);
        QDir().mkpath(path(name + "/source"));
        QDir().mkpath(path(name + "/backup"));
        set->setOriginalPath(path(name + "/source"));
        set->setBackupPath(path(name + "/backup"));
        return set;
    }
    // Takes the first label found under the status bar, so a window must be open when it is
    // called.
    QString statusBarText() const { return window->statusBar()->findChild<QLabel*>()->text(); }

    // Declared before the window, so that plain member destruction, which runs in reverse order,
    // also takes the window down first.
    std::unique_ptr<Vantory3Controller> controller;
    std::unique_ptr<MainWindow> window;
};

// A run whose items could not be copied is no success: the editor says how
// many failed beside its date, drawn as a failure.
TEST_F(FirstHourTest, TheEditorTellsHowTheLastRunWent)
{
    const BackupSetPtr set = readySet("Documents");
    writeFile("Documents/source/report.txt", "report");
    tree().setBackupSets({set});
    openWindow();
    // The test has selected nothing: a window opened without a remembered selection picks the
    // first set by itself, and the editor shows it.
    ASSERT_EQ(window->editor()->backupSet(), set.get());
    EXPECT_EQ(window->editor()->lastBackupLabel()->text(), "Not yet");

    // A destination nothing can be written into, even by root.
    if (!ImmutableFlag::setLocked(path("Documents/backup"), true))
        GTEST_SKIP() << "this file system has no immutable flag";
    controller->runBackup(set);
    const bool ended = waitUntil([&] { return !set->runningBackup(); });
    // The outcome of the wait is kept in a variable and the lock lifted before it is asserted on.
    // ASSERT_TRUE leaves the test at once on failure, which would leave an immutable folder behind
    // that cannot be cleaned away.
    ImmutableFlag::setLocked(path("Documents/backup"), false);
    ASSERT_TRUE(ended);
    ASSERT_GE(set->lastBackupFailures(), 1);
    const QString shown = window->editor()->lastBackupLabel()->text();
    EXPECT_TRUE(shown.contains("1 error")) << shown.toStdString();
    // The label's text is markup, so the colour and the sign are looked for as they are written in
    // it, not as they are drawn.
    EXPECT_TRUE(shown.contains("#c0392b") && shown.contains("&#9888;")) << "drawn as a failure: " << shown.toStdString();

    // Then a run that copies everything.
    controller->runBackup(set);
    ASSERT_TRUE(waitUntil([&] { return !set->runningBackup(); }));
    EXPECT_EQ(set->lastBackupFailures(), 0);
    // The whole text is compared, not a part of it, so nothing of the failed run's markup may
    // remain once a run has ended without errors.
    EXPECT_EQ(window->editor()->lastBackupLabel()->text(), set->lastRunString() + " — no errors") << "the run as it ended";
}

// Needs neither controller nor window: the texts tested with it come from static functions of
// SetEditor that take nothing but a set.
class SetEditorTexts : public VantoryTest {};

TEST_F(SetEditorTexts, TheLastBackupLineSaysHowTheRunWent)
{
    const BackupSetPtr set = BackupSet::backupSet();
    const QDateTime when = QDateTime::currentDateTimeUtc().addDays(-1);
    const struct {
        bool ran;
        // Goes with ran: a set that has not run has -1 here, while 0 and above count the items
        // that failed. The last row has a count without a completed run.
        qint64 failures;
        const char* says; // %1 the date
    } cases[] = {
        {false, -1, "Not yet"},
        {true, 0, "%1 — no errors"},
        {true, 1, "%1 — 1 error"},
        {true, 12, "%1 — 12 errors"},
        {false, 1, "Not yet: the last run did not complete (1 error)"},
    };
    for (const auto& test : cases) {
        // distantPast() is the date of a set that has no completed run. With it, -1 failures gives
        // plain "Not yet", and 1 failure gives the line about a run that did not complete.
        set->setLastBackupDate(test.ran ? when : BackupSet::distantPast());
        set->setLastBackupFailures(test.failures);
        set->changeStatus();
        QString says = QString::fromUtf8(test.says);
        // Rows without a place for the date are left as they are, since arg() warns when there is
        // no marker to fill. The date comes from the set's own formatting, so the test does not
        // depend on how dates are written.
        if (says.contains("%1"))
            says = says.arg(set->lastBackupDateString());
        EXPECT_EQ(SetEditor::lastBackupText(*set), says) << test.failures;
    }

    // Once a run has ended, the line is that run's, failed or cancelled ones by their own date.
    const QDateTime ended = QDateTime::currentDateTime().addSecs(-60);
    // The last row above left the set with distantPast() as its backup date, so the time expected
    // in the lines below can only have come from recordRunEnd().
    const QString at = NumberUtility::shortTimeDateFormatString(ended);
    const struct {
        const char* outcome;
        qint64 failures;
        QString says;
    } runs[] = {
        {"completed", 0, at + " — no errors"},
        {"completed", 2, at + " — 2 errors"},
        {"failed", 0, at + " — failed"},
        {"cancelled", 0, at + " — cancelled"},
    };
    // One set goes through all the rows, so each row also shows that a run's end replaces the one
    // before: after "2 errors" the next line is "failed", with no count left over.
    for (const auto& run : runs) {
        set->recordRunEnd(run.outcome, run.failures, ended);
        EXPECT_EQ(SetEditor::lastBackupText(*set), run.says) << run.outcome;
    }
}

TEST_F(FirstHourTest, TheEditorShowsWhereTheHistoryIsKept)
{
    const BackupSetPtr set = readySet("Photos");
    tree().setBackupSets({set});
    openWindow();
    QLabel* shown = window->editor()->historyFolderLabel();
    // The first check ties the label to the function that works out the folder, the second pins
    // the result itself: Photos/backup gives Photos/backup_History.
    EXPECT_EQ(shown->text(), HistoryVersions::defaultHistoryFolder(path("Photos/backup")));
    EXPECT_EQ(shown->text(), path("Photos/backup_History")) << "beside the destination";
    EXPECT_FALSE(shown->isEnabled()) << "greyed while the set keeps no history";
    // From here on the set is changed by key, not through the editor's widgets. The label has to
    // follow the set it shows while the selection stays the same.
    set->setValueForKey("makeHistory", true);
    EXPECT_TRUE(shown->isEnabled());
    set->setValueForKey("historyFolder", path("Elsewhere/History"));
    EXPECT_EQ(shown->text(), path("Elsewhere/History"));
    // Without a folder of its own the history goes back to its place beside the destination. The
    // next line takes the destination away too, so there is no path left to show and the label
    // explains itself in words.
    set->setValueForKey("historyFolder", QString());
    set->setValueForKey("backupPath", BackupSet::notSelectedPathText());
    EXPECT_EQ(shown->text(), "Beside the destination, once it is chosen");
    set->setValueForKey("backupStyle", 6);
    EXPECT_EQ(shown->text(), "A server keeps no history: replaced files are overwritten there.");
}

// The status bar speaks of the selection as it is now, never of a set that
// changed since or is gone.
TEST_F(FirstHourTest, TheStatusBarNeverKeepsAMessageAboutASetThatChangedOrWent)
{
    // It has a name but no folders, which is what keeps it from being ready to run.
    const BackupSetPtr notReady = BackupSet::backupSet();
    notReady->setName("Unfinished");
    const BackupSetPtr ready = readySet("Ready");
    tree().setBackupSets({notReady, ready});
    openWindow();
    window->treeView()->selectNode(notReady.get());
    ASSERT_FALSE(notReady->readyToBackup());
    EXPECT_EQ(statusBarText(), notReady->statusMessage());
    EXPECT_FALSE(statusBarText().isEmpty());

    // Both selected: the one that cannot run is named, until it can.
    window->treeView()->selectAll();
    ASSERT_EQ(tree().selectedSets().size(), 2);
    EXPECT_TRUE(statusBarText().contains("Unfinished")) << statusBarText().toStdString();
    // The message contains the set's name, so a rename alone, with selection and readiness
    // unchanged, has to rewrite it.
    notReady->setValueForKey("name", "Renamed");
    EXPECT_TRUE(statusBarText().contains("Renamed")) << statusBarText().toStdString();
    // The folders are made before the paths are set, because a path to a folder that does not
    // exist leaves a set not ready, as "gone" does further down.
    QDir().mkpath(path("Renamed/source"));
    QDir().mkpath(path("Renamed/backup"));
    notReady->setValueForKey("originalPath", path("Renamed/source"));
    notReady->setValueForKey("backupPath", path("Renamed/backup"));
    ASSERT_TRUE(notReady->readyToBackup()) << notReady->statusMessage().toStdString();
    EXPECT_EQ(statusBarText(), "") << "both can run now";

    // The set it spoke of is removed.
    window->treeView()->selectNode(notReady.get());
    // No folder of this name was made, so the set is not ready again and the bar has a message
    // about it. Without that the empty bar after the removal would prove nothing.
    notReady->setValueForKey("originalPath", path("gone"));
    ASSERT_FALSE(notReady->readyToBackup());
    EXPECT_FALSE(statusBarText().isEmpty());
    // The answer is prepared before the command is triggered, because trigger() comes back only
    // when the question has been answered. The checks below can therefore follow at once.
    answerNextMessageBox("Remove");
    window->action(MainWindow::Command::Remove)->trigger();
    ASSERT_EQ(tree().backupSets(), QList<BackupSetPtr>{ready});
    EXPECT_EQ(statusBarText(), "") << "nothing is said of a removed set";
}

// The first start has no set: the window says what a set is and how to make
// one; a set just made is named first.
TEST_F(FirstHourTest, AFirstStartSaysWhatToDoAndANewSetIsNamedFirst)
{
    ASSERT_TRUE(tree().backupSets().isEmpty()) << "no empty set that cannot run";
    openWindow();
    QWidget* empty = window->emptyState();
    // The empty state and the tabs stand in for each other: one of them is shown while the tree is
    // empty, the other as soon as it holds a set.
    EXPECT_TRUE(empty->isVisible());
    EXPECT_FALSE(window->tabs()->isVisible());
    const QString said = empty->findChild<QLabel*>("EmptyStateText")->text();
    EXPECT_TRUE(said.contains("what you choose to back up") && said.contains("where the copy is kept")) << said.toStdString();

    QApplication::setActiveWindow(window.get());
    empty->findChild<QPushButton*>("EmptyStateNewSet")->click();
    ASSERT_EQ(tree().backupSets().size(), 1);
    EXPECT_FALSE(empty->isVisible());
    EXPECT_TRUE(window->tabs()->isVisible());
    EXPECT_EQ(window->editor()->backupSet(), tree().backupSets().first().get());
    QLineEdit* name = window->editor()->nameField();
    EXPECT_EQ(window->focusWidget(), name) << "the keys are in the new set's name";
    EXPECT_EQ(name->selectedText(), name->text()) << "typing replaces the name";
    // Nothing is selected by the test here. The name comes out as exactly "Letters" only because
    // making the set left the whole old name selected.
    QTest::keyClicks(name, "Letters");
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_EQ(tree().backupSets().first()->name(), "Letters");

    // A set the user made is kept at the next start, paths chosen or not.
    controller->saveEditsNow();
    // The edits are already written, so the new controller can read them in startUp(). The window
    // is closed first because it refers to the old controller, which the assignment below
    // destroys.
    closeWindow();
    controller = std::make_unique<Vantory3Controller>(std::make_unique<NoQuestions>());
    controller->startUp(false);
    ASSERT_EQ(tree().backupSets().size(), 1);
    EXPECT_EQ(tree().backupSets().first()->name(), "Letters");
    openWindow();
    // The earlier pointer led into the window that was closed, so it has to be fetched again from
    // the new one.
    empty = window->emptyState();
    EXPECT_FALSE(empty->isVisible());

    // The same from the toolbar's command, and back to the empty state when none is left.
    QApplication::setActiveWindow(window.get());
    window->action(MainWindow::Command::NewFolder)->trigger();
    EXPECT_EQ(window->focusWidget(), window->editor()->nameField());
    // The tree is emptied directly, without the Remove command, so the window has to notice the
    // change in the tree by itself.
    tree().setBackupSets({});
    EXPECT_TRUE(empty->isVisible());
}

TEST_F(FirstHourTest, AnEmptyNameIsRefusedWithAMessage)
{
    tree().setBackupSets({readySet("Music")});
    openWindow();
    const BackupSetPtr set = tree().backupSets().first();
    QLineEdit* name = window->editor()->nameField();
    QLabel* problem = window->editor()->nameProblemLabel();
    EXPECT_FALSE(problem->isVisibleTo(window.get()));
    // Nothing at all and blanks alone both count as no name.
    for (const QString& typed : {QString(), QStringLiteral("   ")}) {
        name->selectAll();
        // The field is emptied by a key press, as a user would do it. In the first case
        // keyClicks() then types nothing, so Return meets an empty field; in the second it meets
        // three blanks.
        QTest::keyClick(name, Qt::Key_Backspace);
        QTest::keyClicks(name, typed);
        QTest::keyClick(name, Qt::Key_Return);
        EXPECT_EQ(set->name(), "Music") << "not saved as an empty name";
        EXPECT_EQ(name->text(), "Music");
        EXPECT_TRUE(problem->isVisibleTo(window.get()));
        EXPECT_EQ(problem->text(), "A set needs a name: it keeps the name “Music”.");
    }
    // An accepted name has to take the message away, which would otherwise go on saying that the
    // set keeps "Music".
    name->selectAll();
    QTest::keyClicks(name, "Songs");
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_EQ(set->name(), "Songs");
    EXPECT_FALSE(problem->isVisibleTo(window.get()));
}

// Removing can be undone, and the question says so.
TEST_F(FirstHourTest, TheRemoveQuestionSaysThatUndoBringsTheSetBack)
{
    tree().setBackupSets({readySet("Mail")});
    openWindow();
    QString asked;
    answerNextMessageBox("Remove", &asked);
    window->action(MainWindow::Command::Remove)->trigger();
    EXPECT_TRUE(tree().backupSets().isEmpty());
    EXPECT_FALSE(asked.contains("Can not undo")) << asked.toStdString();
    EXPECT_TRUE(asked.contains("Remove the set “Mail”?")) << asked.toStdString();
    EXPECT_TRUE(asked.contains("Edit ▸ Undo (Ctrl+Z) brings the set back.")) << asked.toStdString();
    // The question's promise is tried out: the command it names has to bring back the set, name
    // included.
    window->action(MainWindow::Command::Undo)->trigger();
    ASSERT_EQ(tree().backupSets().size(), 1);
    EXPECT_EQ(tree().backupSets().first()->name(), "Mail");
}

// A label's colour is the same in the filters sheet and in the label menu.
TEST_F(FirstHourTest, LabelsHaveOneColourEverywhere)
{
    tree().setBackupSets({readySet("Work")});
    openWindow();
    AttributeSheet sheet(window.get());
    sheet.runAsSheetForWindow(tree().backupSets().first().get());
    const QStringList names = AttrPanelController::labelNames();
    // Keyed by the item's text, because the sheet's check boxes carry the same names. That pairs
    // the two without relying on the order of either.
    QHash<QString, QColor> menuColours;
    for (QAction* item : window->labelColorMenu()->actions()) {
        if (!item->isSeparator() && item->data().isValid())
            menuColours.insert(item->text(), centreColour(item->icon()));
    }
    for (int label = 1; label <= 7; ++label) {
        auto* box = sheet.findChild<QCheckBox*>(QStringLiteral("label%1").arg(label));
        ASSERT_NE(box, nullptr) << label;
        // Asserted before the colours are compared, since value() gives an invalid colour for a
        // missing key and the failure would then speak of colours, not of a missing name.
        ASSERT_TRUE(menuColours.contains(box->text())) << box->text().toStdString();
        EXPECT_EQ(centreColour(box->icon()), menuColours.value(box->text())) << box->text().toStdString();
    }
    // Compared by name(), which has 8 bits a channel. QColor keeps 16, and there the half green
    // differs: 0x8080 when read from a pixel, 0x8000 from fromRgbF(). Both are named #ff8000.
    EXPECT_EQ(centreColour(sheet.findChild<QCheckBox*>("label7")->icon()).name(), QColor::fromRgbF(1, 0.5, 0).name())
        << "orange, not olive";
    sheet.reject();
}

TEST_F(FirstHourTest, ButtonsThatNeedASetAreDisabledWithoutOne)
{
    tree().setBackupSets({readySet("One"), readySet("Two")});
    openWindow();
    SetEditor* editor = window->editor();
    QPushButton* attributes = nullptr;
    for (QPushButton* button : editor->findChildren<QPushButton*>()) {
        // The ampersand that marks the shortcut letter may stand anywhere in the text, so it is
        // removed before comparing.
        if (button->text().remove('&') == "Filters and History Folder…")
            attributes = button;
    }
    ASSERT_NE(attributes, nullptr);
    // A function, not a stored list, so the three states are read afresh after each change of the
    // selection.
    const auto enabled = [&] {
        return QList<bool>{editor->sourceField()->chooseButton()->isEnabled(),
                           editor->destinationField()->chooseButton()->isEnabled(), attributes->isEnabled()};
    };
    // The tree holds two sets, but opening the window has selected just the first.
    EXPECT_EQ(enabled(), (QList<bool>{true, true, true})) << "one set selected";
    window->treeView()->selectAll();
    EXPECT_EQ(enabled(), (QList<bool>{false, false, false})) << "two selected";
    window->treeView()->clearSelection();
    EXPECT_EQ(enabled(), (QList<bool>{false, false, false})) << "none selected";
}

TEST_F(FirstHourTest, TheAboutBoxNamesTheVersionAndPreferencesOfferOnlyWhatExists)
{
    openWindow();
    QAction* about = nullptr;
    for (QAction* item : window->findChildren<QAction*>()) {
        if (item->text().remove('&') == "About Vantory3")
            about = item;
    }
    ASSERT_NE(about, nullptr);
    QString said;
    answerNextMessageBox("OK", &said);
    about->trigger();
    EXPECT_TRUE(said.contains(QStringLiteral("Version %1").arg(BuildInfo::version))) << said.toStdString();

    PreferencesWindow preferences(tree(), window.get());
    QStringList choices;
    for (const QComboBox* box : preferences.findChildren<QComboBox*>()) {
        for (int row = 0; row < box->count(); ++row)
            choices.append(box->itemText(row));
    }
    // The expectation is worked out from the address this build was given, so the check holds for
    // a build with one and for a build without.
    EXPECT_EQ(window->action(MainWindow::Command::CheckUpdate)->isVisible(), !UpdateChecker::buildUpdateServer().isEmpty())
        << "Help offers an update check only where there is an address to ask";
    for (const char* vague : {"Hold back", "Keep them"})
        EXPECT_FALSE(choices.contains(vague)) << "each answer says what it does: " << choices.join(", ").toStdString();
    for (const QCheckBox* box : preferences.findChildren<QCheckBox*>()) {
        if (UpdateChecker::buildUpdateServer().isEmpty()) {
            EXPECT_FALSE(box->text().contains("new version")) << "a build without an update address looks for none";
        }
    }
    for (const QWidget* widget : preferences.findChildren<QWidget*>()) {
        EXPECT_FALSE(widget->toolTip().contains("later version")) << widget->toolTip().toStdString();
        if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            EXPECT_FALSE(label->text().contains("Instant backup")) << label->text().toStdString();
        }
    }
}

// Size, position, splitter and selected set come back at the next start.
TEST_F(FirstHourTest, TheWindowComesBackAsItWasLeft)
{
    const BackupSetPtr first = readySet("First");
    const BackupSetPtr second = readySet("Second");
    tree().setBackupSets({first, second});
    // Writes the sets to their file, from which the second controller will read them.
    controller->saveEditsNow();
    openWindow();
    EXPECT_EQ(tree().selectedSets(), QList<BackupSetPtr>{first}) << "the first set at a first start";
    window->resize(720, 520);
    window->move(30, 40);
    // Lets the waiting resize and layout events run, so the splitter has its width before it is
    // divided.
    QTest::qWait(0);
    window->splitter()->setSizes({260, 440});
    // Read back, not assumed: a splitter spreads the sizes it is given over the room it has, so
    // 260 and 440 may come out as other numbers.
    const QList<int> sizes = window->splitter()->sizes();
    window->treeView()->selectNode(second.get());
    const QRect frame = window->geometry();
    closeWindow(); // the application quits

    // The next start, with the sets read back from their file.
    controller = std::make_unique<Vantory3Controller>(std::make_unique<NoQuestions>());
    controller->startUp(false);
    ASSERT_EQ(tree().backupSets().size(), 2);
    openWindow();
    EXPECT_EQ(window->geometry().size(), frame.size());
    EXPECT_EQ(window->geometry().topLeft(), frame.topLeft());
    EXPECT_EQ(window->splitter()->sizes(), sizes);
    ASSERT_EQ(tree().selectedSets().size(), 1);
    // The sets read from the file are new objects, so the old and the new one are matched by their
    // ID, not by pointer.
    EXPECT_EQ(tree().selectedSets().first()->backupSetID(), second->backupSetID());
    EXPECT_EQ(window->editor()->nameField()->text(), "Second");
}

// File dialogs start in the home folder, then where the user was last,
// never in the program's working directory.
TEST_F(FirstHourTest, FileDialogsStartAtHomeThenWhereTheUserWasLast)
{
    tree().setBackupSets({readySet("Docs")});
    openWindow();
    // If the two folders were the same, the check for the home folder could not tell a right start
    // from a wrong one.
    ASSERT_NE(QDir::currentPath(), QDir::homePath());
    QString opened;
    readNextFileDialog(&opened);
    window->action(MainWindow::Command::Import)->trigger();
    EXPECT_EQ(opened, QDir::homePath());

    QDir().mkpath(path("exports"));
    // What is remembered is the folder of the file. The folder exists, but the file itself is not
    // made.
    FileDialogs::remember(path("exports/sets.vantory3backupsets"));
    // The first dialog is closed without a choice, so the second command also shows that a
    // cancelled dialog leaves the remembered folder as it was.
    for (const MainWindow::Command command : {MainWindow::Command::Import, MainWindow::Command::Export}) {
        opened.clear();
        readNextFileDialog(&opened);
        window->action(command)->trigger();
        EXPECT_EQ(opened, path("exports")) << "the last folder used";
    }
    // A chooser starts at the set's own folder when it has one.
    opened.clear();
    readNextFileDialog(&opened);
    // The signal is sent directly, in place of a click on the field's button, and the line returns
    // once the dialog has closed.
    emit window->editor()->sourceField()->chooseRequested();
    EXPECT_EQ(opened, path("Docs/source"));

    const struct {
        // Comes first, but just as a full path to a folder that exists. "relative/folder", a
        // missing folder and the text for "not selected" are all passed over in favour of the next
        // choice.
        QString preferred;
        // Comes second: a file gives its folder, so exports/a.file gives exports, while
        // Docs/source is itself a folder and is used as it is. When this is missing too, home is
        // what remains.
        QString remembered;
        QString starts;
    } cases[] = {
        {QString(), QString(), QDir::homePath()},
        {path("Docs/backup"), QString(), path("Docs/backup")},
        {"relative/folder", path("exports/a.file"), path("exports")},
        {path("missing"), path("also missing/a.file"), QDir::homePath()},
        {BackupSet::notSelectedPathText(), path("Docs/source"), path("Docs/source")},
    };
    for (const auto& test : cases) {
        // Each row begins with nothing remembered, so a folder kept by the checks above or by the
        // row before cannot pass for this row's result.
        UserDefaults::standardUserDefaults().removeObjectForKey("LastDialogFolder");
        FileDialogs::remember(test.remembered);
        EXPECT_EQ(FileDialogs::startFolder(test.preferred), test.starts) << test.preferred.toStdString();
    }
}

// A second start without files brings the running window to the front over
// the session bus; without a window the answer says so.
TEST_F(FirstHourTest, ASecondStartBringsTheRunningWindowToTheFront)
{
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus (./vantory test runs the suite on one)";
    // The service on a connection of its own: the well-known name stays free.
    QDBusConnection running = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "running-instance");
    Vantory3DBusService service(*controller);
    ASSERT_TRUE(running.registerObject(Vantory3DBusService::kPath, &service, QDBusConnection::ExportAllSlots));
    const auto secondStart = [&] {
        // The call is addressed to the connection's unique name, since no well-known name was
        // registered for it.
        QDBusMessage call = QDBusMessage::createMethodCall(running.baseService(), Vantory3DBusService::kPath,
                                                           "org.vantory.Vantory3", "showWindow");
        // Caller and service live in the same thread, so a blocking call would wait for an answer
        // that this thread has to give. The call is sent asynchronously and waitUntil() keeps
        // events running until the reply is there.
        QDBusPendingCallWatcher answer(QDBusConnection::sessionBus().asyncCall(call));
        EXPECT_TRUE(waitUntil([&] { return answer.isFinished(); }));
        const QDBusMessage reply = answer.reply();
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        // value(0) gives an invalid value when the reply carries no argument, and that reads as
        // false, not as a crash.
        return reply.arguments().value(0).toBool();
    };
    EXPECT_FALSE(secondStart()) << "headless: no window to show";

    {
        // The windows have a scope of their own, so they are gone before the service is taken off
        // the bus.
        ApplicationWindows windows(*controller);
        MainWindow& main = windows.mainWindow();
        windows.show();
        // A second window takes the activation away, so that the main window being active
        // afterwards can only be the work of the call.
        QWidget other;
        other.show();
        QApplication::setActiveWindow(&other);
        main.showMinimized();
        ASSERT_TRUE(waitUntil([&] { return main.isMinimized() && !main.isActiveWindow(); }));

        EXPECT_TRUE(secondStart());
        EXPECT_TRUE(waitUntil([&] { return main.isVisible() && !main.isMinimized() && main.isActiveWindow(); }))
            << "minimized " << main.isMinimized() << " active " << main.isActiveWindow();
        main.allowClose();
    }
    // The path is given up while the service object still exists, as it is a local that goes when
    // the test returns.
    running.unregisterObject(Vantory3DBusService::kPath);
    QDBusConnection::disconnectFromBus("running-instance");
}

TEST_F(FirstHourTest, EachStyleIsExplainedInOneLineUnderItsBox)
{
    tree().setBackupSets({readySet("One")});
    openWindow();
    SetEditor* editor = window->editor();
    QComboBox* styles = editor->styleBox();
    QSet<QString> seen;
    for (int row = 0; row < styles->count(); ++row) {
        styles->setCurrentIndex(row);
        // setCurrentIndex() does not emit activated(), which QComboBox sends for a user's choice,
        // so it is sent by hand for the editor to react.
        emit styles->activated(row);
        // The style's code is the item's data and need not equal its row.
        const int style = styles->itemData(row).toInt();
        const QString said = editor->styleExplanationLabel()->text();
        EXPECT_EQ(said, SetEditor::styleExplanation(style)) << style;
        EXPECT_FALSE(said.isEmpty()) << style;
        EXPECT_TRUE(editor->styleExplanationLabel()->isVisibleTo(window.get()));
        seen.insert(said);
    }
    // A set holds equal texts once, so the sizes match only if no two styles share an explanation.
    EXPECT_EQ(seen.size(), styles->count()) << "each style says something of its own";
}

TEST_F(FirstHourTest, AFolderCanBeShownInFilesOnceItIsChosen)
{
    const BackupSetPtr set = BackupSet::backupSet();
    set->setName("New");
    tree().setBackupSets({set});
    openWindow();
    window->treeView()->selectNode(set.get());
    QAction* source = window->action(MainWindow::Command::RevealSource);
    QAction* destination = window->action(MainWindow::Command::RevealDestination);
    EXPECT_FALSE(source->isEnabled()) << "no source chosen yet";
    EXPECT_FALSE(destination->isEnabled()) << "no destination chosen yet";
    // The test makes no folder here: the command is expected to be available as soon as a path is
    // chosen. The path is set on the set itself, so the action has to follow it without the
    // editor.
    set->setOriginalPath(path("source"));
    EXPECT_TRUE(source->isEnabled());
    EXPECT_FALSE(destination->isEnabled());
    set->setBackupPath(path("backup"));
    EXPECT_TRUE(destination->isEnabled());
}

TEST_F(FirstHourTest, TheLogTabOpensAtTheLogsEnd)
{
    const BackupSetPtr set = readySet("Long");
    QString html = "<html><body>";
    for (int line = 1; line <= 400; ++line)
        html += QStringLiteral("<p>line %1 of the log</p>").arg(line);
    // 400 lines make the log taller than the view, so its end lies out of sight until the view is
    // scrolled. The log is in place before the window opens.
    set->setLogFilePath(writeFile("long.vantory3Log", (html + "<p>the last line</p></body></html>").toUtf8()));
    tree().setBackupSets({set});
    openWindow();
    window->treeView()->selectNode(set.get());
    window->tabs()->setCurrentIndex(MainWindow::LogTab);
    QScrollBar* bar = window->logView()->verticalScrollBar();
    // An empty view has 0 for both value and maximum and would pass at once, so the maximum must
    // be above 0 before the two are compared.
    EXPECT_TRUE(waitUntil([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }))
        << "at " << bar->value() << " of " << bar->maximum();
}

TEST_F(SetEditorTexts, TheStatusLineSaysWhatIsTrueNow)
{
    const BackupSetPtr set = BackupSet::backupSet();
    // The rows give the order of choice: a message of the set's own is shown as it is; without
    // one, a running set says so; after that readiness decides.
    const struct {
        bool ready;
        bool running;
        QString message;
        QString says;
    } cases[] = {
        {true, false, "", "Ready to back up"},
        {false, false, "", "Not ready to back up"},
        {false, false, "The backup folder is inside the source folder", "The backup folder is inside the source folder"},
        {false, true, "", "Running…"},
        {false, true, "Backup \"A\" is running.", "Backup \"A\" is running."},
    };
    for (const auto& c : cases) {
        set->setReadyToBackup(c.ready);
        set->setValueForKey("runningBackup", c.running);
        // The message is set last, so that it is the row's own text that statusText() meets.
        set->setStatusMessage(c.message);
        EXPECT_EQ(SetEditor::statusText(*set), c.says) << c.ready << c.running << c.message.toStdString();
    }
    set->setValueForKey("runningBackup", false);
}
