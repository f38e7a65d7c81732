// SPDX-License-Identifier: GPL-3.0-or-later
#include "schedule/BackupSchedule.h"
#include "schedule/LaunchdSetting.h"

#include "platform/UserDefaults.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// A file that cannot be opened gives a placeholder text, which keeps it apart from an empty file
// in a failed comparison. A caller that splits the result gets one entry then, not an empty list.
QString readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("<missing>");
}

// Gives the rest of each matching line, so the prefix "OnCalendar=" yields just the values in file
// order. The prefix has to stand at the very start of the line, and a shorter one such as
// "ExecStart" also catches "ExecStartPre=".
QStringList linesStartingWith(const QString& text, const QString& prefix)
{
    QStringList found;
    for (const QString& line : text.split('\n')) {
        if (line.startsWith(prefix))
            found.append(line.mid(prefix.size()));
    }
    return found;
}

} // namespace

// Runs the schedule code against a shell script in place of systemctl and crontab, and then reads
// the unit files and the script's records. The script appends its arguments to a .calls file,
// prints a .table file for -l, and copies a file given by absolute path to .installed. Tests
// prepare the table or stale units first, call the code, and compare what is left on disk.
class ScheduleTest : public VantoryTest {
protected:
    void SetUp() override
    {
        VantoryTest::SetUp();
        // A stand-in for systemctl and crontab that records its arguments.
        recorder = writeFile("bin/recorder",
                             "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$0.calls\"\n"
                             "if [ \"$1\" = \"-l\" ]; then cat \"$0.table\" 2>/dev/null; exit 0; fi\n"
                             "case \"$1\" in /*) cp \"$1\" \"$0.installed\";; esac\n");
        // The script is started as a program, so it needs the execute bit.
        QFile::setPermissions(recorder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Both settings name the same script, so calls to either program end up in one list in the
        // order they were made.
        UserDefaults::standardUserDefaults().setObject("SystemctlProgram", recorder);
        UserDefaults::standardUserDefaults().setObject("CrontabProgram", recorder);
    }
    // One entry per call, with the arguments joined by spaces. An argument that itself contains a
    // space cannot be told apart here.
    QStringList calls() const { return readAll(recorder + ".calls").split('\n', Qt::SkipEmptyParts); }
    QString unitFolder() const { return path("home/.config/systemd/user"); }

    QString recorder;
};

TEST_F(ScheduleTest, CheckingSetters)
{
    LaunchdSetting setting;
    // Hours and minutes beyond their range wrap round (25 - 24 = 1, 61 - 60 = 1), while a weekday,
    // month or day out of range becomes -1, the value for not set. Weekday accepts both 0 and 7,
    // and a negative hour or minute becomes -1 as well.
    const struct {
        const char* field;
        qint64 given;
        qint64 stored;
    } cases[] = {{"weekday", -1, -1}, {"weekday", 8, -1}, {"weekday", 7, 7},  {"weekday", 0, 0},
                 {"hour", 25, 1},     {"hour", -3, -1},   {"hour", 23, 23},   {"minute", 61, 1},
                 {"minute", -1, -1},  {"month", 13, -1},  {"month", 12, 12},  {"day", 0, -1},
                 {"day", 31, 31}};
    for (const auto& c : cases) {
        setting.setProperty(c.field, c.given);
        EXPECT_EQ(setting.property(c.field).toLongLong(), c.stored) << c.field << " " << c.given;
    }
}

TEST_F(ScheduleTest, UnitFiles)
{
    LaunchdSetting none("org.example", "none");
    none.setProperty("programArguments", QStringList{"/bin/true"});
    // Without an hour, a minute or added entries there is no calendar at all, and saving still
    // succeeds.
    EXPECT_TRUE(none.calendarDict().isEmpty());
    ASSERT_TRUE(none.save());
    EXPECT_TRUE(linesStartingWith(readAll(none.timerFilePath()), "OnCalendar=").isEmpty());

    LaunchdSetting noon("org.example", "noon");
    noon.setProperty("label", "");
    noon.setMinute(30);
    noon.setHour(12);
    noon.setProperty("programArguments", QStringList{"/bin/true"});
    ASSERT_TRUE(noon.save());
    EXPECT_EQ(noon.filePath(), unitFolder() + "/org.example.noon.service");
    EXPECT_EQ(linesStartingWith(readAll(noon.timerFilePath()), "OnCalendar="), QStringList{"*-*-* 12:30:00"});
    EXPECT_EQ(linesStartingWith(readAll(noon.filePath()), "X-Vantory-Label="), QStringList{"org.example.noon"})
        << "an empty label falls back to the name";
    EXPECT_TRUE(readAll(noon.timerFilePath()).contains("Persistent=true"));

    // A second object with the same two names stands for the same files. Saving it disabled
    // removes what the first object wrote, so the files are found by name and not by which object
    // made them.
    LaunchdSetting gone("org.example", "noon");
    gone.setDisabled(true);
    ASSERT_TRUE(gone.save());
    EXPECT_FALSE(QFile::exists(noon.filePath()));
    EXPECT_FALSE(QFile::exists(noon.timerFilePath()));
}

TEST_F(ScheduleTest, ReadingBackKeepsTheEntries)
{
    LaunchdSetting setting("org.example", "three");
    setting.setProperty("programArguments", QStringList{"/usr/bin/runner", "-id", "7"});
    // Fields left out of an entry become a star in the calendar text: minute 15, hour 2, day 3 and
    // month 4 without a weekday give "*-04-03 02:15:00".
    setting.addScheduleDictionarys({QVariantMap{{"minute", 0}, {"hour", 1}, {"weekday", 1}},
                                    QVariantMap{{"minute", 15}, {"hour", 2}, {"day", 3}, {"month", 4}},
                                    QVariantMap{{"minute", 45}, {"hour", 23}}});
    ASSERT_TRUE(setting.save());
    const QStringList written = linesStartingWith(readAll(setting.timerFilePath()), "OnCalendar=");
    EXPECT_EQ(written, (QStringList{"Mon *-*-* 01:00:00", "*-04-03 02:15:00", "*-*-* 23:45:00"}));

    LaunchdSetting read("org.example", "three");
    // Of the three lines read back, the last one fills the object's own hour and minute, and the
    // two before it stay in the array. A count of 2 therefore means that nothing was lost.
    EXPECT_EQ(read.scheduleArray().size(), 2);
    EXPECT_EQ(read.hour(), 23);
    EXPECT_EQ(read.minute(), 45);
    EXPECT_EQ(read.property("programArguments").toStringList(), (QStringList{"/usr/bin/runner", "-id", "7"}));
    // Saving the object just read has to give the same three lines in the same order, so reading
    // and writing again does not change a schedule.
    ASSERT_TRUE(read.save());
    EXPECT_EQ(linesStartingWith(readAll(setting.timerFilePath()), "OnCalendar="), written);

    QProcess analyze;
    analyze.start("systemd-analyze", QStringList{"calendar"} + written);
    // waitForStarted() gives false when the program is not installed, and the check by systemd is
    // then left out without failing the test.
    if (analyze.waitForStarted()) {
        analyze.waitForFinished(10000);
        EXPECT_EQ(analyze.exitCode(), 0) << analyze.readAllStandardError().toStdString();
    }
}

TEST_F(ScheduleTest, NamesCannotAddLinesOrDirectives)
{
    // Each argument brings something that means more in a unit file than in plain text: a space,
    // double quotes, the percent and dollar signs, a line break, and a backslash.
    const QStringList arguments{"/opt/Vantory 3/runner", "say \"hi\"", "100% $HOME", "two\nlines", "back\\slash"};
    const QString line = QStringLiteral("ExecStart=");
    QStringList quoted;
    for (const QString& argument : arguments)
        quoted.append(LaunchdSetting::quotedArgument(argument));
    // Quoting and splitting have to undo each other exactly, since the arguments are later read
    // back from the ExecStart line.
    EXPECT_EQ(LaunchdSetting::splitCommandLine(quoted.join(' ')), arguments);

    LaunchdSetting setting("org.example", "evil");
    setting.setProperty("label", "x\nExecStart=/bin/rm -rf ~");
    setting.setProperty("serviceDescription", "Backup %h\n[Service]\nExecStartPre=/bin/false\\");
    setting.setProperty("programArguments", arguments);
    ASSERT_TRUE(setting.save());
    const QString service = readAll(setting.filePath());
    // The prefix has no equals sign on purpose: an injected ExecStartPre or a second ExecStart
    // would raise the count above one.
    EXPECT_EQ(linesStartingWith(service, "ExecStart").size(), 1) << service.toStdString();
    EXPECT_EQ(linesStartingWith(service, "[Service]").size(), 1);
    EXPECT_TRUE(linesStartingWith(service, "ExecStartPre").isEmpty()) << "a name stays on its own line";
    EXPECT_TRUE(service.contains("%%h")) << "no specifier is expanded";
    // A fresh object takes the arguments from the saved file, which tests the whole way through
    // the file and not just the two helper functions.
    EXPECT_EQ(LaunchdSetting("org.example", "evil").property("programArguments").toStringList(), arguments);

    QProcess verify;
    verify.start("systemd-analyze", {"verify", "--user", setting.filePath()});
    if (verify.waitForStarted()) {
        verify.waitForFinished(20000);
        const QString errors = QString::fromUtf8(verify.readAllStandardError());
        // The exit code is not looked at, because verify also complains about a program that is
        // not there. An unknown key would mean that text from a name had become a directive.
        EXPECT_FALSE(errors.contains("Unknown key")) << errors.toStdString();
    }
}

TEST_F(ScheduleTest, AScheduledStartWaitsForItsRunWithinABound)
{
    // A oneshot service has no start timeout of its own: the runner's wait
    // for its run gets one, below a day so that a daily schedule comes again.
    const BackupSetPtr photos = BackupSet::backupSet();
    // The name contains %1, which is also a place marker for QString::arg(). If the name were put
    // in before another arg() call, the number would replace part of it; the label below shows
    // that the name comes through whole.
    photos->setName("Photos 50%1 off");
    photos->setBackupSetID(21);
    photos->setDoPeriodicBackup(true);
    // 99 stands for no particular weekday: the calendar text then has no day name.
    photos->setDayOfWeek(99);
    BackupSchedule::setBackupScheduleWithLaunchd(*photos);
    const QString service = readAll(unitFolder() + "/org.vantory.Vantory.21_RegularSchedule.service");
    EXPECT_EQ(linesStartingWith(service, "Type="), QStringList{"oneshot"});
    EXPECT_EQ(linesStartingWith(service, "TimeoutStartSec="), QStringList{"20h"}) << service.toStdString();
    EXPECT_EQ(linesStartingWith(service, "X-Vantory-Label="), QStringList{"org.vantory.Vantory.Photos 50%%1 off_ID21"})
        << "the name as it is (a unit file writes % as %%)";
    QProcess verify;
    verify.start("systemd-analyze", {"verify", "--user", unitFolder() + "/org.vantory.Vantory.21_RegularSchedule.service"});
    if (verify.waitForStarted()) {
        verify.waitForFinished(20000);
        const QString errors = QString::fromUtf8(verify.readAllStandardError());
        // Just complaints about the timeout count here; what verify says about other parts of the
        // unit does not matter to this test.
        EXPECT_FALSE(errors.contains("TimeoutStartSec")) << errors.toStdString();
    }
}

TEST_F(ScheduleTest, SetAgents)
{
    const BackupSetPtr photos = BackupSet::backupSet();
    photos->setName("Photos");
    photos->setBackupSetID(12);
    photos->setDoPeriodicBackup(true);
    // Day 6 is Saturday. Hour and minute are left as a new set has them, which gives the 00:00:00
    // expected in the timer.
    photos->setDayOfWeek(6);
    BackupSchedule::setBackupScheduleWithLaunchd(*photos);
    const QString service = unitFolder() + "/org.vantory.Vantory.12_RegularSchedule.service";
    const QString timer = unitFolder() + "/org.vantory.Vantory.12_RegularSchedule.timer";
    ASSERT_TRUE(QFile::exists(service));
    EXPECT_EQ(linesStartingWith(readAll(service), "X-Vantory-Label="), QStringList{"org.vantory.Vantory.Photos_ID12"});
    EXPECT_EQ(linesStartingWith(readAll(service), "Description="), QStringList{"Scheduled back up for \"Photos\""});
    // The command line is split again before it is compared, so the check does not depend on how
    // the runner's path was quoted.
    EXPECT_EQ(LaunchdSetting::splitCommandLine(linesStartingWith(readAll(service), "ExecStart=").value(0)),
              (QStringList{BackupSchedule::vantory3runnerPath(), "-id", "12"}));
    EXPECT_EQ(linesStartingWith(readAll(timer), "OnCalendar="), QStringList{"Sat *-*-* 00:00:00"});
    // The order matters: the timer is stopped first, then systemd reads the unit files again, and
    // then the timer is enabled from the new text. Enabling before the reload could start it with
    // the old definition.
    EXPECT_EQ(calls(), (QStringList{"--user disable --now org.vantory.Vantory.12_RegularSchedule.timer",
                                    "--user daemon-reload",
                                    "--user enable --now org.vantory.Vantory.12_RegularSchedule.timer"}));

    const BackupSetPtr nightly = BackupSet::backupSet();
    // The same name as the first set, but another ID, so that the labels can be the same only if
    // the ID is left out of them.
    nightly->setName("Photos");
    nightly->setBackupSetID(13);
    nightly->setDoPeriodicBackup(true);
    nightly->setDayOfWeek(99);
    nightly->setHour(23);
    nightly->setMinute(45);
    nightly->setShutdown(3);
    const BackupSetPtr off = BackupSet::backupSet();
    // This set has no schedule. The two stale files written below carry its ID and have to be gone
    // after the update.
    off->setBackupSetID(14);
    writeFile("home/.config/systemd/user/org.vantory.Vantory.14_RegularSchedule.service", "stale");
    writeFile("home/.config/systemd/user/org.vantory.Vantory.14_RegularSchedule.timer", "stale");
    // A unit with a foreign name in the same folder, which the update has to leave in place.
    writeFile("home/.config/systemd/user/other.unit.service", "not ours");

    // Works on the whole list at once: sets with a schedule get their units written, and the one
    // without loses its units.
    BackupSchedule::updateCrontab({photos, nightly, off});
    const QString nightlyService = unitFolder() + "/org.vantory.Vantory.13_RegularSchedule.service";
    EXPECT_EQ(LaunchdSetting::splitCommandLine(linesStartingWith(readAll(nightlyService), "ExecStart=").value(0)),
              (QStringList{BackupSchedule::vantory3runnerPath(), "-shutdown", "-id", "13"}));
    EXPECT_EQ(linesStartingWith(readAll(unitFolder() + "/org.vantory.Vantory.13_RegularSchedule.timer"), "OnCalendar="),
              QStringList{"*-*-* 23:45:00"});
    EXPECT_NE(linesStartingWith(readAll(nightlyService), "X-Vantory-Label="),
              linesStartingWith(readAll(service), "X-Vantory-Label="))
        << "two sets of one name, two labels";
    EXPECT_FALSE(QFile::exists(unitFolder() + "/org.vantory.Vantory.14_RegularSchedule.service"));
    EXPECT_FALSE(QFile::exists(unitFolder() + "/org.vantory.Vantory.14_RegularSchedule.timer"));
    EXPECT_TRUE(QFile::exists(unitFolder() + "/other.unit.service"));
}

TEST_F(ScheduleTest, TurningAScheduleOffNamesOnlyUnitsThatExist)
{
    // Like systemctl: a unit it does not know fails the whole call.
    const QString strict = writeFile("bin/strict-systemctl",
                                     "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$0.calls\"\n"
                                     "for unit in \"$@\"; do case \"$unit\" in *.timer|*.path)\n"
                                     "  [ -f \"$UNITS/$unit\" ] || { echo \"Unit $unit does not exist.\" >&2; exit 1; };;\n"
                                     "esac; done\n"
                                     "echo ok >> \"$0.succeeded\"\n");
    QFile::setPermissions(strict, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The script inherits this variable and looks for the units there, so it has to be set before
    // the first call. It is removed again afterwards so that later tests in this process do not
    // inherit it.
    qputenv("UNITS", unitFolder().toUtf8());
    // Takes the place of the recorder chosen in SetUp(), so the calls of this test are found
    // beside the strict script.
    UserDefaults::standardUserDefaults().setObject("SystemctlProgram", strict);
    const BackupSetPtr photos = BackupSet::backupSet();
    photos->setBackupSetID(21);
    photos->setDoPeriodicBackup(true);
    BackupSchedule::setBackupScheduleWithLaunchd(*photos);
    photos->setDoPeriodicBackup(false);
    BackupSchedule::setBackupScheduleWithLaunchd(*photos);
    qunsetenv("UNITS");
    const QStringList calls = readAll(strict + ".calls").split('\n', Qt::SkipEmptyParts);
    // One disable call over both steps, and it names the timer alone. A .path unit that was never
    // written must not be listed with it.
    EXPECT_EQ(calls.filter("disable"), QStringList{"--user disable --now org.vantory.Vantory.21_RegularSchedule.timer"});
    // The script notes a call before it checks the units and writes ok after the check has passed.
    // Equal counts therefore mean that no call failed, even if the code under test ignored the
    // exit code.
    EXPECT_EQ(readAll(strict + ".succeeded").count("ok"), calls.size()) << calls.join('\n').toStdString();
    EXPECT_FALSE(QFile::exists(unitFolder() + "/org.vantory.Vantory.21_RegularSchedule.timer"));
}

TEST_F(ScheduleTest, CrontabCleanUp)
{
    // This is what the recorder prints for -l. The first entry separates its fields with tabs and
    // opens Vantory3.app, so it has to go; the other two entries and the comment line have to come
    // back unchanged.
    writeFile("bin/recorder.table",
              "# m h dom mon dow command\n"
              "0\t9\t*\t*\t1\t/usr/bin/open\t-a /Applications/Vantory3.app\n"
              "30 2 * * * /usr/bin/open -a /Applications/Other.app\n"
              "15 4 * * * /home/me/bin/cleanup.sh\n");
    BackupSchedule::CrontabHandler crontab;
    crontab.removeAllEntry();
    EXPECT_TRUE(crontab.saveEditedCrontab());
    // The recorder copied the table while it was being installed. The temporary file itself is
    // gone by now, so this copy is the one place to see its contents.
    EXPECT_EQ(readAll(recorder + ".installed"),
              "# m h dom mon dow command\n"
              "30 2 * * * /usr/bin/open -a /Applications/Other.app\n"
              "15 4 * * * /home/me/bin/cleanup.sh\n");
    const QStringList made = calls();
    // One call to read the table and one to install it; the second has the path of the temporary
    // file as its argument.
    ASSERT_EQ(made.size(), 2);
    EXPECT_EQ(made.at(0), "-l");
    EXPECT_TRUE(made.at(1).contains("vantory3-crontab-")) << "a private temporary file";
    EXPECT_FALSE(QFile::exists(made.at(1))) << "removed afterwards";

    // Nothing to remove, or nothing read: the table is not touched.
    QFile::remove(recorder + ".installed");
    // Without its table the recorder prints nothing for -l and still exits with 0, so the handler
    // sees an empty text and no error.
    QFile::remove(recorder + ".table");
    BackupSchedule::CrontabHandler empty;
    EXPECT_EQ(empty.tabContents(), "");
    empty.removeAllEntry();
    // Saving reports success although nothing was installed, since there was nothing to change.
    EXPECT_TRUE(empty.saveEditedCrontab());
    EXPECT_FALSE(QFile::exists(recorder + ".installed")) << "an unreadable table is never replaced by an empty one";
    EXPECT_FALSE(BackupSchedule::runBackupWithTimer());
}

namespace {

// systemd's own reading of a unit or a calendar text; empty output when systemd-analyze is missing.
struct Analysis {
    // Tells a missing systemd-analyze from one that ran and found errors. Callers look at it
    // before the exit code, which stays at -1 if the program never started.
    bool ran = false;
    int exitCode = -1;
    QString output;
    QString errors;
};

// Waits for the program to end before it reads both outputs, so the texts are complete when it
// finishes within the 30 seconds.
Analysis analyze(const QStringList& arguments)
{
    QProcess process;
    process.start("systemd-analyze", arguments);
    Analysis analysis;
    if (!process.waitForStarted())
        return analysis;
    process.waitForFinished(30000);
    analysis.ran = true;
    analysis.exitCode = process.exitCode();
    analysis.output = QString::fromUtf8(process.readAllStandardOutput());
    analysis.errors = QString::fromUtf8(process.readAllStandardError());
    return analysis;
}

// Fills in a set that is switched on, with a fixed ID and name. An everyHours of 0 means one run
// at the given time, and a dayOfWeek of 99 means any day. Tests that save several sets have to
// change the ID, or the sets would share their unit files.
BackupSchedule::ScheduledSet scheduled(int dayOfWeek, int hour, int minute, int everyHours = 0, QStringList moreTimes = {})
{
    BackupSchedule::ScheduledSet set;
    set.backupSetID = 40;
    set.name = "Photos";
    set.doPeriodicBackup = true;
    set.dayOfWeek = dayOfWeek;
    set.hour = hour;
    set.minute = minute;
    set.everyHours = everyHours;
    set.moreTimes = moreTimes;
    return set;
}

} // namespace

TEST_F(ScheduleTest, CalendarTextsFollowTheSetsFields)
{
    BackupSchedule::ScheduledSet off = scheduled(99, 9, 0);
    off.doPeriodicBackup = false;
    // With an interval, the hour is reduced to the first one of the day: 14:30 every 4 hours gives
    // 14 % 4 = 2, so "02/4:30:00", and 13 % 12 gives 01. An interval of 1 becomes a star. Added
    // times come out sorted, one equal to the main time is dropped, and so are "7:5" and "25:00",
    // which are not valid HH:MM times. Days 0 and 7 are both Sunday.
    const struct {
        BackupSchedule::ScheduledSet set;
        QStringList calendar;
    } cases[] = {
        {scheduled(6, 0, 0), {"Sat *-*-* 00:00:00"}}, // as stored sets always had it
        {scheduled(99, 23, 45), {"*-*-* 23:45:00"}},
        {scheduled(0, 7, 5), {"Sun *-*-* 07:05:00"}},
        {scheduled(7, 7, 5), {"Sun *-*-* 07:05:00"}},
        {scheduled(99, 2, 30, 4), {"*-*-* 02/4:30:00"}}, // 02:30, 06:30, … 22:30
        {scheduled(99, 14, 30, 4), {"*-*-* 02/4:30:00"}}, // the same hours of the day
        {scheduled(1, 9, 15, 1), {"Mon *-*-* *:15:00"}},
        {scheduled(99, 13, 5, 12), {"*-*-* 01/12:05:00"}},
        {scheduled(99, 9, 0, 0, {"18:00", "13:00", "09:00"}), {"*-*-* 09:00:00", "*-*-* 13:00:00", "*-*-* 18:00:00"}},
        {scheduled(5, 9, 0, 0, {"12:30"}), {"Fri *-*-* 09:00:00", "Fri *-*-* 12:30:00"}},
        {scheduled(99, 0, 0, 6, {"23:59", "7:5", "25:00"}), {"*-*-* 00/6:00:00", "*-*-* 23:59:00"}},
        {off, {}},
    };
    QStringList all;
    for (const auto& c : cases) {
        EXPECT_EQ(BackupSchedule::calendarFor(c.set), c.calendar)
            << c.set.dayOfWeek << " " << c.set.hour << ":" << c.set.minute << " every " << c.set.everyHours;
        all += c.calendar;
    }
    // Two pairs of cases share a text. Asking about each text once keeps the list the same length
    // as the list of answers it is compared with.
    all.removeDuplicates();
    const Analysis analysis = analyze(QStringList{"calendar"} + all);
    // The comparisons above have already run by now; skipping leaves out just the check by systemd
    // itself.
    if (!analysis.ran)
        GTEST_SKIP() << "systemd-analyze is not installed (the systemd package has it)";
    EXPECT_EQ(analysis.exitCode, 0) << analysis.errors.toStdString();
    // systemd reads each text as written: its normalized form is the text.
    EXPECT_EQ(linesStartingWith(analysis.output, "Normalized form: "), all);
}

TEST_F(ScheduleTest, GeneratedUnitsAreValidForSystemd)
{
    BackupSchedule::ScheduledSet every = scheduled(99, 2, 30, 4, {"13:15"});
    // Separate IDs give the three sets separate unit files, which still have to be there for the
    // comparison at the end.
    every.backupSetID = 41;
    every.shutdown = 2;
    every.onlyOnMainsPower = true;
    BackupSchedule::ScheduledSet login = scheduled(99, 0, 0);
    login.backupSetID = 42;
    login.doPeriodicBackup = false; // only at login
    login.runAtLogin = true;
    BackupSchedule::ScheduledSet both = scheduled(3, 22, 0);
    both.backupSetID = 43;
    both.runAtLogin = true;
    const struct {
        BackupSchedule::ScheduledSet set;
        QStringList calendar;
        QStringList startup;
        bool mains;
    } cases[] = {{every, {"*-*-* 02/4:30:00", "*-*-* 13:15:00"}, {}, true},
                 {login, {}, {"180s"}, false},
                 {both, {"Wed *-*-* 22:00:00"}, {"180s"}, false}};
    // A harmless call that tells whether systemd-analyze is there at all, so the loop need not try
    // it for each set.
    const Analysis probe = analyze({"--version"});
    for (const auto& c : cases) {
        // The result is an error text, so an empty one means that the units were written and
        // enabled.
        EXPECT_EQ(BackupSchedule::setBackupScheduleWithLaunchd(c.set), "");
        // The path without its ending; the timer and the service differ only in what follows.
        const QString unit = unitFolder() + "/org.vantory.Vantory." + BackupSchedule::agentNameFor(c.set.backupSetID);
        const QString timer = readAll(unit + ".timer");
        const QString service = readAll(unit + ".service");
        EXPECT_EQ(linesStartingWith(timer, "OnCalendar="), c.calendar) << timer.toStdString();
        EXPECT_EQ(linesStartingWith(timer, "OnStartupSec="), c.startup) << "once per login";
        EXPECT_EQ(linesStartingWith(timer, "Persistent="), QStringList{"true"}) << "missed runs are kept";
        EXPECT_EQ(linesStartingWith(service, "ConditionACPower="), c.mains ? QStringList{"true"} : QStringList{});
        if (!probe.ran)
            continue;
        // The unit syntax is the same for the system and the user manager;
        // the system one needs no running user manager to check it.
        const Analysis verified = analyze({"verify", unit + ".timer", unit + ".service"});
        // The messages are judged line by line instead of by the exit code, because a runner that
        // was not built is reported here too and says nothing about the units.
        for (const QString& line : verified.errors.split('\n', Qt::SkipEmptyParts)) {
            if (line.contains("is not executable") || line.contains("No such file"))
                continue; // the runner of a build that did not make it
            ADD_FAILURE() << line.toStdString();
        }
    }
    // Units that are as the sets need them are left alone.
    const qsizetype made = calls().size();
    // The three sets are the same as those saved above. The result has to be empty and the number
    // of systemctl calls unchanged, so a timer is not restarted without need.
    EXPECT_TRUE(BackupSchedule::updateChangedAgents({every, login, both}).isEmpty());
    EXPECT_EQ(calls().size(), made) << calls().join('\n').toStdString();
    if (!probe.ran)
        GTEST_SKIP() << "systemd-analyze is not installed (the systemd package has it): units not verified";
}

TEST_F(ScheduleTest, StoredSetsKeepTheirScheduleAndOlderFilesReadTheSame)
{
    // A set stored before these options: its archive has no "schedule" and it runs once at its time.
    const BackupSetPtr plain = BackupSet::backupSet();
    // Just the two old fields are set. The new options keep their defaults, which is the condition
    // for the archive to leave out the "schedule" key.
    plain->setDoPeriodicBackup(true);
    plain->setHour(3);
    const QJsonObject archive = plain->toArchive();
    EXPECT_FALSE(archive.contains("schedule")) << "written as before while nothing new is chosen";
    // Reading an archive without that key has to give the defaults again and, in the end, the same
    // calendar text.
    const BackupSetPtr older = BackupSet::fromArchive(archive);
    ASSERT_TRUE(older);
    EXPECT_EQ(older->everyHours(), 0);
    EXPECT_TRUE(older->moreTimes().isEmpty());
    EXPECT_FALSE(older->runAtLogin());
    EXPECT_FALSE(older->onlyOnMainsPower());
    EXPECT_EQ(BackupSchedule::calendarFor(BackupSchedule::scheduledSetOf(*older)),
              BackupSchedule::calendarFor(BackupSchedule::scheduledSetOf(*plain)));

    const BackupSetPtr more = BackupSet::backupSet();
    more->setEveryHours(4);
    // The invalid text and the second 13:00 are dropped, but the order given is kept. Sorting is
    // left to the calendar text, so 13:00 stays before 08:30 here.
    more->setMoreTimes({"13:00", "nonsense", "08:30", "13:00"});
    more->setRunAtLogin(true);
    more->setOnlyOnMainsPower(true);
    EXPECT_EQ(more->moreTimes(), (QStringList{"13:00", "08:30"}));
    // A value out of range does not leave the old 4 in place: it sets the interval to 0. That is
    // why 4 is set again before the set is stored.
    more->setEveryHours(13);
    EXPECT_EQ(more->everyHours(), 0) << "1 to 12 hours, else once a day";
    more->setEveryHours(4);
    const QJsonObject stored = more->toArchive();
    // The keys in the archive are not the names of the properties: "atLogin" and "onlyOnMains"
    // belong to runAtLogin and onlyOnMainsPower. Stored files depend on these spellings.
    EXPECT_EQ(stored.value("schedule").toObject(),
              (QJsonObject{{"everyHours", 4}, {"moreTimes", QJsonArray{"13:00", "08:30"}}, {"atLogin", true}, {"onlyOnMains", true}}));
    // A new field can get lost on either way, so both the stored form and a direct copy are read
    // with the same checks.
    for (const BackupSetPtr& read : {BackupSet::fromArchive(stored), more->copy()}) {
        ASSERT_TRUE(read);
        EXPECT_EQ(read->everyHours(), 4);
        EXPECT_EQ(read->moreTimes(), (QStringList{"13:00", "08:30"}));
        EXPECT_TRUE(read->runAtLogin());
        EXPECT_TRUE(read->onlyOnMainsPower());
    }
}

TEST_F(ScheduleTest, TheNextRunComesFromTheSameFields)
{
    // Monday 14 December 2026, 13:20 local time.
    const QDateTime now(QDate(2026, 12, 14), QTime(13, 20));
    // Without a time of the day there is no next run that could be worked out: the result is an
    // invalid QDateTime, and its text is empty.
    BackupSchedule::ScheduledSet loginOnly = scheduled(99, 9, 0);
    loginOnly.doPeriodicBackup = false;
    loginOnly.runAtLogin = true;
    // The next run is strictly later than now: Monday 13:20 asked at that very minute gives the
    // Monday after. Every 5 hours from 23:00 starts at 23 % 5 = 3, so after 13:00 comes 18:00.
    // With an added time the earlier one wins, as 06:00 does over 22:00 on Sunday. Cases further
    // off than tomorrow have no text, since their day name depends on the locale.
    const struct {
        BackupSchedule::ScheduledSet set;
        QDateTime next;
        const char* text;
    } cases[] = {
        {scheduled(99, 14, 0), QDateTime(QDate(2026, 12, 14), QTime(14, 0)), "today 14:00"},
        {scheduled(99, 9, 0), QDateTime(QDate(2026, 12, 15), QTime(9, 0)), "tomorrow 09:00"},
        {scheduled(1, 13, 20), QDateTime(QDate(2026, 12, 21), QTime(13, 20)), nullptr}, // a week on: not now again
        {scheduled(6, 2, 30), QDateTime(QDate(2026, 12, 19), QTime(2, 30)), nullptr},
        {scheduled(99, 2, 30, 4), QDateTime(QDate(2026, 12, 14), QTime(14, 30)), "today 14:30"},
        {scheduled(99, 23, 0, 5), QDateTime(QDate(2026, 12, 14), QTime(18, 0)), "today 18:00"}, // 03, 08, 13, 18, 23
        {scheduled(99, 8, 0, 0, {"13:00", "18:00"}), QDateTime(QDate(2026, 12, 14), QTime(18, 0)), "today 18:00"},
        {scheduled(0, 22, 0, 0, {"06:00"}), QDateTime(QDate(2026, 12, 20), QTime(6, 0)), nullptr},
        {loginOnly, QDateTime(), ""},
    };
    for (const auto& c : cases) {
        const QDateTime next = BackupSchedule::nextRun(c.set, now);
        EXPECT_EQ(next, c.next) << c.set.dayOfWeek << " " << c.set.hour << ":" << c.set.minute << " every " << c.set.everyHours;
        if (c.text) {
            EXPECT_EQ(BackupSchedule::nextRunText(next, now), c.text);
        }
    }
    // For a later day the text starts with the short day name, taken from the same locale here so
    // that the test passes in any language.
    EXPECT_EQ(BackupSchedule::nextRunText(QDateTime(QDate(2026, 12, 19), QTime(2, 30)), now),
              QLocale().dayName(6, QLocale::ShortFormat) + " 02:30");
}

TEST_F(ScheduleTest, SchedulesInWords)
{
    using Map = QVariantMap;
    // Words that set a time also give the interval and the added times, even when they are 0 and
    // empty. Applied to a set that ran every 4 hours, "daily 09:30" thus ends the repetition.
    const Map clock{{"doPeriodicBackup", true}, {"everyHours", 0}, {"moreTimes", QStringList()}};
    // Lays the given fields over the common ones; insert() replaces a value with the same key, so
    // an everyHours of 4 takes the place of the 0.
    const auto with = [&](Map more) {
        Map fields = clock;
        for (auto it = more.cbegin(); it != more.cend(); ++it)
            fields.insert(it.key(), it.value());
        return fields;
    };
    // After "at", the first time becomes hour and minute and the others go into moreTimes. Words
    // about login, mains, disk or changes return just their own fields, so a clock schedule beside
    // them stays; "off" clears both the clock schedule and the login run. Words that cannot be
    // read give no fields at all and a reason.
    const struct {
        QStringList words;
        QVariantMap fields;
        const char* why;
    } cases[] = {
        {{"daily", "09:30"}, with({{"dayOfWeek", 99}, {"hour", 9}, {"minute", 30}}), nullptr},
        {{"weekly", "Sat", "7:05"}, with({{"dayOfWeek", 6}, {"hour", 7}, {"minute", 5}}), nullptr},
        {{"every", "4h"}, with({{"everyHours", 4}, {"dayOfWeek", 99}, {"hour", 0}, {"minute", 0}}), nullptr},
        {{"every", "2h", "from", "08:15", "on", "monday"},
         with({{"everyHours", 2}, {"dayOfWeek", 1}, {"hour", 8}, {"minute", 15}}), nullptr},
        {{"at", "09:00,13:00,18:00"},
         with({{"dayOfWeek", 99}, {"hour", 9}, {"minute", 0}, {"moreTimes", QStringList{"13:00", "18:00"}}}), nullptr},
        {{"at", "9:00,17:45", "on", "fri"},
         with({{"dayOfWeek", 5}, {"hour", 9}, {"minute", 0}, {"moreTimes", QStringList{"17:45"}}}), nullptr},
        {{"login"}, {{"runAtLogin", true}}, nullptr},
        {{"login", "off"}, {{"runAtLogin", false}}, nullptr},
        {{"mains-only"}, {{"onlyOnMainsPower", true}}, nullptr},
        {{"off"}, {{"doPeriodicBackup", false}, {"runAtLogin", false}}, nullptr},
        {{"disk"}, {{"runWhenDiskConnected", true}}, nullptr},
        {{"disk", "off"}, {{"runWhenDiskConnected", false}}, nullptr},
        {{"change"}, {{"runOnChange", true}}, nullptr},
        {{"change", "120s"}, {{"runOnChange", true}, {"changeDelaySeconds", 120}}, nullptr},
        {{"change", "off"}, {{"runOnChange", false}}, nullptr},
        {{"change", "soon"}, {}, "\"soon\": the changes settle for a number of seconds"},
        {{"every", "13h"}, {}, "\"13h\": a schedule repeats every 1h to 12h"},
        {{"every", "0h"}, {}, "\"0h\": a schedule repeats every 1h to 12h"},
        {{"at", "09:00,25:00"}, {}, "\"25:00\" is not a time of the day (HH:MM)"},
        {{"weekly", "someday", "09:00"}, {}, "\"someday\" is not a day of the week"},
        {{"hourly"}, {}, "the schedule must be "},
        {{"daily", "9"}, {}, "the schedule must be "},
        {{}, {}, "the schedule must be "},
    };
    for (const auto& c : cases) {
        QString why;
        EXPECT_EQ(BackupSchedule::fieldsForScheduleWords(c.words, &why), c.fields) << c.words.join(' ').toStdString();
        // A case without a reason expects the text to stay empty. The others compare just the
        // beginning, because the message for an unknown form goes on after the words given here.
        if (c.why)
            EXPECT_TRUE(why.startsWith(c.why)) << why.toStdString();
        else
            EXPECT_EQ(why, "");
    }
}
