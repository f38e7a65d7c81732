// SPDX-License-Identifier: GPL-3.0-or-later
// The editor's schedule controls: more than once a day, at login, on mains
// power only, and a line that says when the set runs next and whether its
// timer is active.
#include "ui/SetEditor.h"

#include "app/Vantory3Controller.h"
#include "platform/UserDefaults.h"
#include "schedule/BackupSchedule.h"
#include "sets/BackupSetTreeController.h"
#include "support/TestEnvironment.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

// Checks the schedule's wording and the controls that change it. Two tests feed tables of fixed
// values to the functions that build the text, with no widgets or systemd involved. The third
// works the editor's widgets: a change goes to the set, from there to a timer file and systemctl
// calls, and the result comes back to the editor's state line. The set changes at once, but the
// file and the timer's state follow later, so the test waits for those. A recording systemctl
// stands in for the real one and must be in place before the controller starts.
class ScheduleControlsTest : public VantoryTest {};

TEST_F(ScheduleControlsTest, TheScheduleLineSaysWhatTheTimerDoes)
{
    // A fixed time, 40 minutes before the 14:00 run, so the next run is "today" in each row with a
    // schedule, whatever the real clock says.
    const QDateTime now(QDate(2026, 12, 14), QTime(13, 20));
    const BackupSetPtr set = BackupSet::backupSet();
    // Writes all five values for each row, because the rows share one set and nothing may carry
    // over from the row before.
    const auto daily = [&](bool on, bool login) {
        set->setDoPeriodicBackup(on);
        // 99 means every day, where 0 to 6 name a weekday.
        set->setDayOfWeek(99);
        set->setHour(14);
        set->setMinute(0);
        set->setRunAtLogin(login);
    };
    using Installation = SetEditor::Installation;
    const QString install = "Scheduled runs need Vantory3 installed: run ./vantory install in its source folder.\n";
    const QString package = "Scheduled runs need vantory3runner and Vantory3's session bus service, which are not "
                            "installed: install the vantory3 package again.\n";
    const QString daily14 = "Every day at 14:00\n";
    const struct {
        bool on;
        bool login;
        QString failure;
        // Three answers: true adds "timer active", false adds "timer not active", and nullopt, a
        // state not known, adds nothing. A failure text takes the place of this ending, as the row
        // with "Access denied" shows.
        std::optional<bool> active;
        Installation installation;
        QString says;
    } cases[] = {
        {false, false, {}, std::nullopt, Installation::Installed, ""},
        {true, false, {}, true, Installation::Installed, daily14 + "Next: today 14:00 · timer active"},
        {true, false, {}, false, Installation::Installed, daily14 + "Next: today 14:00 · timer not active"},
        {true, false, {}, std::nullopt, Installation::Installed, daily14 + "Next: today 14:00"},
        {true, true, {}, true, Installation::Installed, daily14 + "Next: today 14:00, and after each login · timer active"},
        {false, true, {}, true, Installation::Installed, "Runs a few minutes after each login · timer active"},
        {true, false, "Failed to enable unit: Access denied", std::nullopt, Installation::Installed,
         daily14 + "Next: today 14:00 — the timer is not active: Failed to enable unit: Access denied"},
        // The build tree's way to install is named only in a build tree.
        {true, false, {}, true, Installation::BuildTree, install + daily14 + "Next: today 14:00 · timer active"},
        {true, false, {}, true, Installation::Incomplete, package + daily14 + "Next: today 14:00 · timer active"},
    };
    for (const auto& c : cases) {
        daily(c.on, c.login);
        EXPECT_EQ(SetEditor::scheduleStateText(*set, c.failure, c.active, c.installation, now), c.says);
    }
}

TEST_F(ScheduleControlsTest, TheScheduleReadsAsOneSentence)
{
    // Days count from Sunday as 0, so 1 is Monday and 6 Saturday; 99 is every day. With everyHours
    // at 0 the day leads the sentence. Otherwise the interval leads and a single day moves to the
    // end: day 6 with 12 hours reads "Every 12 hours from 09:30, Saturdays only".
    const struct {
        int day;
        int everyHours;
        QStringList moreTimes;
        QString says;
    } cases[] = {
        {99, 0, {}, "Every day at 09:30"},
        {6, 0, {}, "Saturdays at 09:30"},
        {0, 0, {}, "Sundays at 09:30"},
        {99, 12, {}, "Every 12 hours from 09:30"},
        {6, 12, {}, "Every 12 hours from 09:30, Saturdays only"},
        {99, 1, {}, "Every hour from 09:30"},
        {1, 0, {"13:00", "18:00"}, "Mondays at 09:30, and at 13:00, 18:00"},
    };
    for (const auto& c : cases) {
        BackupSchedule::ScheduledSet set;
        set.doPeriodicBackup = true;
        set.dayOfWeek = c.day;
        set.hour = 9;
        set.minute = 30;
        set.everyHours = c.everyHours;
        set.moreTimes = c.moreTimes;
        EXPECT_EQ(BackupSchedule::scheduleSentence(set), c.says);
    }
    // Left as constructed, without doPeriodicBackup being set, so it counts as having no schedule.
    BackupSchedule::ScheduledSet off;
    EXPECT_EQ(BackupSchedule::scheduleSentence(off), "") << "no schedule, no sentence";
}

TEST_F(ScheduleControlsTest, ControlsChangeTheSetAndItsTimerAtOnce)
{
    const QString systemctl = useRecordingSystemctl(true);
    Vantory3Controller controller;
    controller.startUp(false);
    const BackupSetPtr set = BackupSet::backupSet();
    set->setName("Laptop");
    controller.treeController().setBackupSets({set});
    SetEditor editor;
    editor.setBackupSet(set.get());
    // The unit's file name carries the set's ID, not its name "Laptop", and lies in the test's own
    // home folder.
    const QString timer =
        path(QStringLiteral("home/.config/systemd/user/org.vantory.Vantory.%1_RegularSchedule.timer").arg(set->backupSetID()));

    QCheckBox* periodic = nullptr;
    QCheckBox* login = nullptr;
    QCheckBox* mains = nullptr;
    // The boxes are told apart by words in their labels, so a change of wording there must be made
    // here too. The assertion after the loop stops the test before a box that was not found is
    // used.
    for (QCheckBox* box : editor.findChildren<QCheckBox*>()) {
        if (box->text().contains("on a schedule"))
            periodic = box;
        else if (box->text().contains("login"))
            login = box;
        else if (box->text().contains("mains"))
            mains = box;
    }
    ASSERT_TRUE(periodic && login && mains);
    EXPECT_FALSE(editor.scheduleStateLabel()->isVisibleTo(&editor)) << "no schedule, no line";
    periodic->setChecked(true);
    QComboBox* repeat = nullptr;
    for (QComboBox* box : editor.findChildren<QComboBox*>()) {
        // The repeat box is known by one of its items, as the editor has other combo boxes to tell
        // it from.
        if (box->findText("Every 4 hours") >= 0)
            repeat = box;
    }
    ASSERT_TRUE(repeat);
    repeat->setCurrentIndex(repeat->findText("Every 4 hours"));
    // Emitted by hand because setCurrentIndex does not send it. The check boxes need no such help,
    // since setChecked sends toggled by itself.
    emit repeat->activated(repeat->currentIndex());
    EXPECT_EQ(set->everyHours(), 4);
    // Comma and semicolon both separate times. "9:30" gains its leading zero, "soon" is no time
    // and is dropped, and the field is rewritten with ", " between the two that remain.
    editor.moreTimesField()->setText("9:30, soon; 18:00");
    emit editor.moreTimesField()->editingFinished();
    EXPECT_EQ(set->moreTimes(), (QStringList{"09:30", "18:00"}));
    EXPECT_EQ(editor.moreTimesField()->text(), "09:30, 18:00") << "shown as taken";
    login->setChecked(true);
    mains->setChecked(true);
    EXPECT_TRUE(set->runAtLogin());
    EXPECT_TRUE(set->onlyOnMainsPower());
    EXPECT_TRUE(editor.scheduleStateLabel()->text().contains("Next: ")) << editor.scheduleStateLabel()->text().toStdString();
    EXPECT_TRUE(editor.scheduleStateLabel()->text().contains("after each login"));

    // Written without a quit, within the save delay (a new set runs on Saturdays).
    ASSERT_TRUE(TestSupport::waitUntil([&] { return TestSupport::readFile(timer).contains("OnStartupSec="); }));
    // 00/4 stands for the hours 0, 4, 8, 12, 16 and 20, here on Saturdays. The extra time 18:00 is
    // not one of them and needs an OnCalendar line of its own.
    EXPECT_TRUE(TestSupport::readFile(timer).contains("OnCalendar=Sat *-*-* 00/4:00:00")) << TestSupport::readFile(timer).toStdString();
    EXPECT_TRUE(TestSupport::readFile(timer).contains("OnCalendar=Sat *-*-* 18:00:00"));

    ASSERT_TRUE(TestSupport::waitUntil([&] { return editor.scheduleStateLabel()->text().endsWith("· timer active"); }))
        << editor.scheduleStateLabel()->text().toStdString();

    // Another editor of an application started again: it asks systemd, changing nothing.
    {
        // Lets the first controller finish its schedule work before the calls are counted, so that
        // a late call of its own is not taken for one by the new editor.
        controller.waitForSchedules();
        const QString before = QString::fromUtf8(TestSupport::readFile(systemctl + ".calls"));
        Vantory3Controller restarted;
        SetEditor again;
        again.setBackupSet(set.get());
        ASSERT_TRUE(TestSupport::waitUntil([&] { return again.scheduleStateLabel()->text().endsWith("· timer active"); }));
        const QString after = QString::fromUtf8(TestSupport::readFile(systemctl + ".calls"));
        EXPECT_EQ(after.count("enable"), before.count("enable"));
        // Exactly one more question to systemd, and no more "enable" than before: showing the
        // state must not install the timer again.
        EXPECT_EQ(after.count("is-active"), before.count("is-active") + 1);
    }

    // A timer that cannot be enabled says so, with systemctl's reason.
    writeFile("refuse", "");
    // Changing the login box makes the timer be set up again, this time with the file "refuse"
    // present, which makes the recording systemctl fail.
    login->setChecked(false);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return editor.scheduleStateLabel()->text().contains("Access denied"); }))
        << editor.scheduleStateLabel()->text().toStdString();
    EXPECT_TRUE(editor.scheduleStateLabel()->text().contains("the timer is not active"));
    // Removed before the next change, so that enabling works again and the old reason has to leave
    // the line.
    QFile::remove(path("refuse"));
    login->setChecked(true);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !editor.scheduleStateLabel()->text().contains("Access denied"); }));
    // Waits until no schedule work is left before the editor, the set and the controller go out of
    // scope.
    controller.waitForSchedules();
}
