// SPDX-License-Identifier: GPL-3.0-or-later
#include "schedule/DiskUnit.h"

#include "platform/UserDefaults.h"
#include "schedule/LaunchdSetting.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// The defaults describe a program that could not be started. Tests use ran to see whether a
// systemd tool is installed.
struct ToolRun {
    bool ran = false;
    int exitCode = -1;
    QString output;
    QString errors;
};

// Runs a program to its end and collects what it printed. Only the standard output is trimmed, so
// that it can be compared directly with a single expected name.
ToolRun run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    ToolRun result;
    // A missing program ends here with ran still false, which callers take as a reason to skip and
    // not as a failure.
    if (!process.waitForStarted())
        return result;
    process.waitForFinished(30000);
    result.ran = true;
    result.exitCode = process.exitCode();
    result.output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    result.errors = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// Returns the rest of each line that begins with the prefix, in order. Comparing the result with a
// one-element list therefore checks the value and also that the directive occurs exactly once.
QStringList linesStartingWith(const QString& text, const QString& prefix)
{
    QStringList found;
    for (const QString& line : text.split('\n')) {
        if (line.startsWith(prefix))
            found.append(line.mid(prefix.size()));
    }
    return found;
}

class DiskUnitTest : public VantoryTest {
protected:
    void SetUp() override
    {
        VantoryTest::SetUp();
        recorder = useRecordingSystemctl();
    }
    // One entry for each line the recorder wrote, with its arguments as text. Empty parts are
    // dropped, so no calls gives an empty list.
    QStringList calls() const
    {
        return QString::fromUtf8(TestSupport::readFile(recorder + ".calls")).split('\n', Qt::SkipEmptyParts);
    }
    QString recorder;
};

} // namespace

TEST_F(DiskUnitTest, MountUnitNamesAreSystemdsOwn)
{
    // Slashes between parts become dashes, so a real dash has to be escaped: back-up turns into
    // back\x2dup. A dot is escaped only at the very start of the path, and other characters byte
    // by byte in UTF-8, which makes two escapes of the one letter in Fotos\xc3\xa4. Repeated and
    // trailing slashes vanish.
    const struct {
        const char* path;
        const char* unit;
    } cases[] = {
        {"/", "-.mount"},
        {"/media/bob/Backup", "media-bob-Backup.mount"},
        {"/media/bob/My Disk", "media-bob-My\\x20Disk.mount"},
        {"/run/media/bob/back-up", "run-media-bob-back\\x2dup.mount"},
        {"/mnt//usb/", "mnt-usb.mount"},
        {"/media/bob/.hidden", "media-bob-.hidden.mount"},
        {"/.dotted/x", "\\x2edotted-x.mount"},
        {"/media/bob/Fotos\u00e4", "media-bob-Fotos\\xc3\\xa4.mount"},
        {"/media/bob/a\\b:c_d.e", "media-bob-a\\x5cb:c_d.e.mount"},
        {"/media/bob/$(x);'\"", "media-bob-\\x24\\x28x\\x29\\x3b\\x27\\x22.mount"},
    };
    const bool systemd = run("systemd-escape", {"--version"}).ran;
    for (const auto& c : cases) {
        EXPECT_EQ(DiskUnit::mountUnitFor(QString::fromUtf8(c.path)), QString::fromUtf8(c.unit)) << c.path;
        if (systemd) {
            // Where the tool is installed, its answer is compared as well, so the table cannot
            // drift away from what systemd does.
            const ToolRun escaped = run("systemd-escape", {"--path", "--suffix=mount", QString::fromUtf8(c.path)});
            EXPECT_EQ(escaped.output, DiskUnit::mountUnitFor(QString::fromUtf8(c.path))) << "systemd-escape on " << c.path;
        }
    }
    // Paths systemd refuses give no name.
    for (const char* refused : {"relative/path", "/media/../etc", "/media/./bob", ""})
        EXPECT_EQ(DiskUnit::mountUnitFor(QString::fromUtf8(refused)), "") << refused;
    // The skip comes last, after the table has been checked; skipping earlier would lose those
    // checks on machines without systemd.
    if (!systemd)
        GTEST_SKIP() << "systemd-escape is not installed (the systemd package has it): names checked by the table only";
}

TEST_F(DiskUnitTest, TheDestinationsVolumeOrWhyThereIsNone)
{
    const QList<MountTable::Volume> mounted{{"/", "/dev/sda1", "", ""},
                                            {"/mnt/usb", "/dev/sdb1", "usb", ""},
                                            {"/media/bob/Backup", "/dev/sdc1", "Backup", ""}};
    QString why;
    EXPECT_EQ(DiskUnit::mountPointFor("/mnt/usb/sets/docs", mounted, &why), "/mnt/usb");
    EXPECT_EQ(DiskUnit::mountPointFor("/media/bob/Backup/docs", mounted, &why), "/media/bob/Backup");
    // A removable disk that is not connected now is still known by where it mounts.
    EXPECT_EQ(DiskUnit::mountPointFor("/media/bob/Travel/docs", mounted, &why), "/media/bob/Travel");
    // Only the volume at / holds this path, and that one is there whenever the system runs, so no
    // mount point is given and the reason says so.
    EXPECT_EQ(DiskUnit::mountPointFor("/home/bob/backup", mounted, &why), "");
    EXPECT_TRUE(why.contains("root file system")) << why.toStdString();
    // Cleared so that the text checked next can only come from the following call.
    why.clear();
    EXPECT_EQ(DiskUnit::mountPointFor("Folder is not selected", mounted, &why), "");
    EXPECT_FALSE(why.isEmpty());
}

TEST_F(DiskUnitTest, UnitsAreBoundToTheMountAndValidForSystemd)
{
    const DiskUnit::DiskTrigger plain{12, "Photos", "/media/bob/Backup", 0, false};
    // A name with a percent sign, quotes and a line break, all of which mean something in a unit
    // file, together with a mount point that needs escaping.
    const DiskUnit::DiskTrigger awkward{13, "50% \"off\"\nExecStart=/bin/evil", "/mnt/my disk", 3, true};
    const struct {
        DiskUnit::DiskTrigger trigger;
        QString mount;
        QString exec;
        bool mains;
    } cases[] = {
        {plain, "media-bob-Backup.mount", "\"/opt/v/vantory3runner\" \"-id\" \"12\"", false},
        {awkward, "mnt-my\\x20disk.mount", "\"/opt/v/vantory3runner\" \"-shutdown\" \"-id\" \"13\"", true},
    };
    const bool analyzer = run("systemd-analyze", {"--version"}).ran;
    for (const auto& c : cases) {
        const QString text = DiskUnit::unitText(c.trigger, "/opt/v/vantory3runner");
        EXPECT_EQ(linesStartingWith(text, "WantedBy="), QStringList{c.mount}) << text.toStdString();
        EXPECT_EQ(linesStartingWith(text, "After="), QStringList{c.mount});
        EXPECT_EQ(linesStartingWith(text, "BindsTo="), QStringList{c.mount});
        EXPECT_EQ(linesStartingWith(text, "ExecStart="), QStringList{c.exec});
        EXPECT_EQ(linesStartingWith(text, "ConditionACPower="), c.mains ? QStringList{"true"} : QStringList{});
        // If the line break in the name reached the file as it is, its second half would be a line
        // of its own and be found here.
        EXPECT_EQ(linesStartingWith(text, "ExecStart=/bin/evil"), QStringList{}) << "a name adds no directive";
        // Stands aside while the application runs, and within the schedule's interval.
        EXPECT_EQ(linesStartingWith(text, "ExecCondition=").size(), 2);
        if (!analyzer)
            continue;
        const QString file = path("units/" + DiskUnit::unitNameFor(c.trigger.backupSetID) + ".service");
        writeFile("units/" + DiskUnit::unitNameFor(c.trigger.backupSetID) + ".service", text.toUtf8());
        // The volume's mount unit beside it, as systemd makes one for a mounted disk.
        const QString mountUnit = writeFile("units/" + c.mount, QStringLiteral("[Mount]\nWhat=tmpfs\nWhere=%1\nType=tmpfs\n")
                                                                  .arg(c.trigger.mountPoint).toUtf8());
        const ToolRun verified = run("systemd-analyze", {"verify", file, mountUnit});
        // Each remaining line of complaint is a failure of its own, so one run shows them all.
        for (const QString& line : verified.errors.split('\n', Qt::SkipEmptyParts)) {
            if (line.contains("vantory3runner") && (line.contains("not executable") || line.contains("No such file")))
                continue; // the runner's path is made up here
            ADD_FAILURE() << line.toStdString();
        }
    }
    if (!analyzer)
        GTEST_SKIP() << "systemd-analyze is not installed (the systemd package has it): units not verified";
}

TEST_F(DiskUnitTest, UnitsAreWrittenEnabledAndRemovedAsTheSetsChange)
{
    const DiskUnit::DiskTrigger trigger{12, "Photos", "/media/bob/Backup", 0, false};
    EXPECT_TRUE(DiskUnit::updateDiskUnits({trigger}).isEmpty());
    const QString unit = DiskUnit::unitPathFor(12);
    EXPECT_TRUE(QFile::exists(unit));
    EXPECT_TRUE(calls().contains("--user enable org.vantory.Vantory.12_DiskConnected.service")) << calls().join('\n').toStdString();

    // Nothing changed: systemctl is not called.
    const qsizetype made = calls().size();
    // The same trigger again must find its unit up to date; otherwise each update would add calls
    // to the record.
    EXPECT_TRUE(DiskUnit::updateDiskUnits({trigger}).isEmpty());
    EXPECT_EQ(calls().size(), made);

    // Nothing else in the folder is touched; the set's unit goes when it no longer wants one.
    const QString other = LaunchdSetting::agentsFolder() + "/org.vantory.Vantory.12_RegularSchedule.service";
    writeFile(QDir(root()).relativeFilePath(other), "[Service]\n");
    // An empty list means that no set wants a disk unit any more, so the one written above has to
    // be disabled and deleted.
    EXPECT_TRUE(DiskUnit::updateDiskUnits({}).isEmpty());
    EXPECT_FALSE(QFile::exists(unit));
    EXPECT_TRUE(QFile::exists(other));
    EXPECT_TRUE(calls().contains("--user disable org.vantory.Vantory.12_DiskConnected.service"));
}
