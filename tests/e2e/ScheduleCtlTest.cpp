// SPDX-License-Identifier: GPL-3.0-or-later
// vantory3ctl schedule against the real application on the suite's
// private session bus, with a stand-in for systemctl.
#include "e2e/ActivatedApplication.h"
#include "platform/UserDefaults.h"
#include "support/TestEnvironment.h"

#include <QFile>

#include <gtest/gtest.h>

// Schedules one set in several forms through vantory3ctl and checks the systemd unit files and the
// fields that show prints. While the file "refuse" exists the schedule must fail and leave its
// reason with the set; once it is removed, the same set takes each form in turn. The steps share
// that set, so their order matters.
class ScheduleCtlTest : public ActivatedApplicationTest {};

TEST_F(ScheduleCtlTest, ATimerThatCannotBeMadeActiveIsAFailureWithItsReason)
{
    const Result made = ctl({"new", "Photos"}); // the bus starts the application
    ASSERT_EQ(made.code, 0) << made.err.toStdString();

    writeFile("refuse", "");
    const Result refused = ctl({"schedule", "Photos", "daily", "03:30"});
    EXPECT_EQ(refused.code, 2) << "a schedule whose timer is not active is not done";
    EXPECT_TRUE(refused.err.contains("Access denied")) << refused.err.toStdString();
    EXPECT_TRUE(ctl({"show", "Photos"}).out.contains("scheduleProblem = The schedule of \"Photos\" is not active"));

    QFile::remove(path("refuse"));
    // In systemd's calendar syntax 02/4:30:00 means 02:30 and every four hours after it that day:
    // 06:30, 10:30, up to 22:30. Of the three Saturday times only the 13:00 line is looked for.
    const struct {
        QStringList words;
        const char* unit;
        const char* line;
    } forms[] = {
        {{"every", "4h", "from", "02:30"}, ".timer", "OnCalendar=*-*-* 02/4:30:00"},
        {{"at", "09:00,13:00,18:00", "on", "sat"}, ".timer", "OnCalendar=Sat *-*-* 13:00:00"},
        {{"login"}, ".timer", "OnStartupSec=180s"},
        {{"mains-only"}, ".service", "ConditionACPower=true"},
    };
    for (const auto& form : forms) {
        const Result scheduled = ctl(QStringList{"schedule", "Photos"} + form.words);
        EXPECT_EQ(scheduled.code, 0) << form.words.join(' ').toStdString() << ": " << scheduled.err.toStdString();
        const QString shown = ctl({"show", "Photos"}).out;
        // Takes the rest of the line after the label; the ID is part of the unit files' names.
        const QString id = shown.section("backupSetID = ", 1).section('\n', 0, 0);
        const QString unit = path("home/.config/systemd/user/org.vantory.Vantory." + id + "_RegularSchedule");
        EXPECT_TRUE(TestSupport::readFile(unit + form.unit).contains(form.line))
            << form.words.join(' ').toStdString() << "\n" << TestSupport::readFile(unit + form.unit).toStdString();
        // In the first pass this also shows that a schedule that succeeds clears the problem the
        // refused one left.
        EXPECT_TRUE(shown.contains("scheduleProblem = \n")) << shown.toStdString();
        EXPECT_FALSE(shown.contains("nextRun = \n")) << "the next run is shown";
    }
    EXPECT_TRUE(ctl({"show", "Photos"}).out.contains("onlyOnMainsPower = true"));

    const Result wrong = ctl({"schedule", "Photos", "every", "24h"});
    EXPECT_EQ(wrong.code, 2);
    EXPECT_TRUE(wrong.err.contains("\"24h\": a schedule repeats every 1h to 12h")) << wrong.err.toStdString();
}
