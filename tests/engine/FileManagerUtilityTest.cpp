// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/finder/FileManagerUtility.h"

#include "platform/VolumePaths.h"

#include "support/TestEnvironment.h"
#include "util/SystemLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using namespace FileManagerUtility;

namespace {

// Runs folder tests, date comparison, folder copying, size sums and archive unpacking against real
// files, then volume remapping and mount table parsing against tables written by hand. The fixture
// tests build their items below path(), call one function and read the disk back to judge it.
// setModified gives an item one fixed time for both access and modification, so the date checks
// don't depend on when the items were made. It has to come after the last change to an item, since
// a later write would move the date again.
void setModified(const QString& path, qint64 seconds, long nanoseconds = 0)
{
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

} // namespace

class FileManagerUtilityTest : public VantoryTest {};

TEST_F(FileManagerUtilityTest, FoldersAndPackages)
{
    QDir().mkpath(path("Plain"));
    // A package is a folder on disk, yet fileIsDirectory must answer false for it; the name's
    // extension makes the difference, and "iPhoto Library" has none.
    QDir().mkpath(path("Tool.app/Contents"));
    QDir().mkpath(path("iPhoto Library"));
    writeFile("file.txt", "x");
    // The link is followed: it counts as a folder because its target is one.
    QFile::link(path("Plain"), path("link-to-folder"));
    const struct {
        QString path;
        bool expected;
    } cases[] = {{path("Plain"), true},           {path("Tool.app"), false},      {path("iPhoto Library"), true},
                 {path("file.txt"), false},       {path("missing"), false},       {QString(), false},
                 {path("link-to-folder"), true}};
    for (const auto& c : cases)
        EXPECT_EQ(fileIsDirectory(c.path), c.expected) << c.path.toStdString();
}

TEST_F(FileManagerUtilityTest, ModificationDates)
{
    const QString older = writeFile("older", "x");
    const QString newer = writeFile("newer", "x");
    const QString sameSecond = writeFile("same-second", "x");
    setModified(older, 1'700'000'000);
    setModified(newer, 1'700'000'100);
    // Half a second after older within the same whole second, so a comparison of seconds alone
    // would give 0 instead of 1.
    setModified(sameSecond, 1'700'000'000, 500'000'000);
    EXPECT_EQ(compareModificationDate(newer, older), 1);
    EXPECT_EQ(compareModificationDate(older, newer), -1);
    EXPECT_EQ(compareModificationDate(older, older), 0);
    EXPECT_EQ(compareModificationDate(sameSecond, older), 1) << "nanoseconds count";
    // The missing cases are not symmetrical: an existing first file counts as newer than a missing
    // second one (1), but a missing or empty first path gives 0, not -1.
    EXPECT_EQ(compareModificationDate(older, path("missing")), 1);
    EXPECT_EQ(compareModificationDate(path("missing"), older), 0);
    EXPECT_EQ(compareModificationDate(QString(), older), 0);
}

TEST_F(FileManagerUtilityTest, MakeFoldersAndCopyFolder)
{
    makeFoldersToPath(path("a/b/c"));
    EXPECT_TRUE(QFileInfo(path("a/b/c")).isDir());
    writeFile("file", "x");
    // The path is already taken by a plain file; the call must neither replace it nor turn it into
    // a folder.
    makeFoldersToPath(path("file"));
    EXPECT_TRUE(QFileInfo(path("file")).isFile()) << "an existing item is left alone";

    QDir().mkpath(path("src"));
    // Owner-only rights (0700) differ from what a new folder gets under a common umask, so the
    // mode check below shows that the rights were copied and not just defaulted.
    QFile::setPermissions(path("src"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    setModified(path("src"), 1'600'000'000);
    // Neither dst nor dst/deep exists yet, so the copy has to make the folders above its target as
    // well.
    ASSERT_TRUE(copyFolderFrom(path("src"), path("dst/deep/src")));
    const QFileInfo copy(path("dst/deep/src"));
    EXPECT_TRUE(copy.isDir());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path("dst/deep/src")).constData(), &info), 0);
    // The mask drops the file type bits of st_mode and keeps the permission bits with setuid,
    // setgid and sticky.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(copy.lastModified().toSecsSinceEpoch(), 1'600'000'000);
}

TEST_F(FileManagerUtilityTest, SizesWithoutChangingTheCurrentFolder)
{
    writeFile("tree/a", QByteArray(1000, 'a'));
    writeFile("tree/sub/b", QByteArray(234, 'b'));
    // The link stores the relative text "a", so its own size is one byte, while following it would
    // count the 1000 bytes of tree/a twice.
    QFile::link("a", path("tree/link"));
    const QString before = QDir::currentPath();
    // A folder's own size depends on the file system, so it is read here instead of being written
    // down as a constant.
    const quint64 folderEntries = QFileInfo(path("tree/sub")).size();
    const quint64 linkSize = QFileInfo(path("tree/link")).symLinkTarget().isEmpty() ? 0 : 1; // "a" is one byte
    // The sum holds both files, the entry of the subfolder and the link itself, but not the entry
    // of the top folder. With a subfolder entry of 4096 bytes that is 1000 + 234 + 4096 + 1 =
    // 5331.
    EXPECT_EQ(calcSizeOfDirectory(path("tree")), 1000 + 234 + folderEntries + linkSize);
    EXPECT_EQ(calcSizeOfDirectory(path("tree/a")), 1000u);
    EXPECT_EQ(calcSizeOfDirectory(path("missing")), 0u);
    // The current folder belongs to the whole process, so a walk that changed it would disturb
    // relative paths everywhere else.
    EXPECT_EQ(QDir::currentPath(), before);
}

TEST_F(FileManagerUtilityTest, UnpacksRealArchives)
{
    writeFile("made/Docs/report.txt", "report");
    writeFile("made/Docs/sub/notes.txt", "notes");
    QProcess tar;
    // With -C the member names start at "Docs/", which is why the files turn up below restore/Docs
    // later.
    tar.start("tar", {"-czf", path("Docs.tar.gz"), "-C", path("made"), "Docs"});
    ASSERT_TRUE(tar.waitForFinished(30000));
    ASSERT_EQ(tar.exitCode(), 0);

    QDir().mkpath(path("restore"));
    EXPECT_TRUE(unarchiveFile(path("Docs.tar.gz"), path("restore")));
    EXPECT_EQ(TestSupport::readFile(path("restore/Docs/report.txt")), "report");
    EXPECT_EQ(TestSupport::readFile(path("restore/Docs/sub/notes.txt")), "notes");

    EXPECT_FALSE(unarchiveFile(path("missing.tar.gz"), path("restore")));
    // The target folder must exist beforehand; unpacking does not create it.
    EXPECT_FALSE(unarchiveFile(path("Docs.tar.gz"), path("missing")));
    writeFile("broken.tar.gz", "this is no archive");
    EXPECT_FALSE(unarchiveFile(path("broken.tar.gz"), path("restore")));
}

TEST_F(FileManagerUtilityTest, AnArchiveCutShortLeavesNothingHalfMade)
{
    // Random data, so that the cut falls inside the file's member.
    QByteArray data(1 << 20, Qt::Uninitialized);
    // Random bytes hardly compress, so the archive stays near 1 MiB and half of it ends about 512
    // KiB into big.bin. Repeated bytes would shrink to almost nothing and the cut could fall
    // elsewhere.
    for (char& byte : data)
        byte = char(QRandomGenerator::global()->generate());
    writeFile("made/Docs/big.bin", data);
    QProcess tar;
    tar.start("tar", {"-czf", path("Docs.tar.gz"), "-C", path("made"), "Docs"});
    ASSERT_TRUE(tar.waitForFinished(30000));
    ASSERT_EQ(tar.exitCode(), 0);
    const QByteArray archive = TestSupport::readFile(path("Docs.tar.gz"));
    writeFile("cut.tar.gz", archive.left(archive.size() / 2));

    QDir().mkpath(path("restore"));
    EXPECT_FALSE(unarchiveFile(path("cut.tar.gz"), path("restore")));
    // Hidden entries are listed too, and the list must be empty: not even the Docs folder may stay
    // behind after the failure.
    EXPECT_EQ(QDir(path("restore")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList())
        << "no file of full length with a zeroed end, and no hidden leftover";
}

TEST_F(FileManagerUtilityTest, MembersThatEscapeTheFolderAreRefused)
{
    // An archive made by hand with members that try to leave the folder.
    const QString script = QStringLiteral(R"(
import io, sys, tarfile
with tarfile.open(sys.argv[1], "w:gz") as tar:
    def add(name, data=b"x", kind=tarfile.REGTYPE, link=""):
        info = tarfile.TarInfo(name)
        info.type = kind
        info.linkname = link
        info.size = len(data) if kind == tarfile.REGTYPE else 0
        tar.addfile(info, io.BytesIO(data) if kind == tarfile.REGTYPE else None)
    add("ok.txt", b"fine")
    add("../escaped.txt")
    add("/tmp/absolute-%1.txt")
    add("inner/../../climb.txt")
    add("jump", kind=tarfile.SYMTYPE, link="..")
    add("jump/through-link.txt")
)").arg(QCoreApplication::applicationPid());
    QProcess python;
    // With -c, Python puts the first argument after the script into sys.argv[1], which is where
    // the script takes the archive's path from.
    python.start("python3", {"-c", script, path("evil.tar.gz")});
    ASSERT_TRUE(python.waitForFinished(30000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();

    // The target lies one level below box, so a member that climbs one step lands in box, where
    // the checks can look for it, and still inside the test's own folder.
    QDir().mkpath(path("box/inside"));
    QStringList log;
    // The observer's lambda appends to log by reference, so log is declared first and outlives it.
    const SystemLog::Observer observer([&](const QString& line) { log.append(line); });
    // Refused members do not fail the whole archive: the call still succeeds and ok.txt is
    // unpacked.
    EXPECT_TRUE(unarchiveFile(path("evil.tar.gz"), path("box/inside")));
    EXPECT_EQ(TestSupport::readFile(path("box/inside/ok.txt")), "fine");
    EXPECT_FALSE(QFileInfo::exists(path("box/escaped.txt")));
    // From box/inside, "inner/../../climb.txt" goes down one level and up two, which ends in box.
    // A check for a leading ".." alone would not notice it.
    EXPECT_FALSE(QFileInfo::exists(path("box/climb.txt")));
    // The name "jump/through-link.txt" has no ".." in it; it would leave the folder only because
    // the member before it makes jump a link to "..".
    EXPECT_FALSE(QFileInfo::exists(path("box/through-link.txt")));
    // /tmp is shared, so the process id in the name keeps a file of another run from deciding this
    // check.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/absolute-%1.txt").arg(QCoreApplication::applicationPid())));
    // Four members aim outside: escaped, absolute, climb and through-link. At least one line for
    // each is expected, and more are allowed.
    EXPECT_GE(log.size(), 4) << log.join('\n').toStdString();
}

TEST(FileManagerUtility, RemountedVolumesAreRecognisedByIdentityOnly)
{
    using MountTable::Volume;
    const QList<Volume> mounted{
        {"/", "/dev/vda1", "root", "ROOT-UUID"},
        {"/media/alice/Backup", "/dev/sdb1", "Backup", "AAAA-1111"},
        {"/media/u/USB", "/dev/sdc1", "USB", "BBBB-2222"},
        {"/run/media/bob/Photos 3", "/dev/sdd1", "Photos", "CCCC-3333"},
        {"/Volumes/Archive-4", "/dev/sdf1", "Archive", ""},
    };
    // What was seen mounted where, earlier.
    const QHash<QString, QString> seen{
        {"/media/alice/Backup1", "AAAA-1111"},   // the same disk, mounted second that day
        {"/media/u/USB2", "DDDD-4444"},          // another disk that happens to be called USB2
        {"/run/media/bob/Photos 1", "CCCC-3333"},
        {"/Volumes/Archive-2", ""},
    };
    // A stored path is changed only if its volume was seen earlier under an identity that is
    // mounted now. Backup1 was AAAA-1111, which is now at /media/alice/Backup, so that part is
    // swapped and "/Docs" is kept. USB2 was DDDD-4444, which is not mounted, so the path stays
    // although a volume called USB is there.
    const struct {
        const char* stored;
        const char* expected;
    } cases[] = {
        {"/media/alice/Backup1/Docs", "/media/alice/Backup/Docs"},
        {"/media/alice/Backup1", "/media/alice/Backup"},
        {"/media/u/USB2/Mirror", "/media/u/USB2/Mirror"}, // never mapped onto another disk
        {"/media/u/USB3/Mirror", "/media/u/USB3/Mirror"}, // never seen: left alone
        {"/run/media/bob/Photos 1/2024", "/run/media/bob/Photos 3/2024"},
        {"/Volumes/Archive-2/y", "/Volumes/Archive-2/y"},
        {"/media/alice/Backup/Docs", "/media/alice/Backup/Docs"},
        {"/home/alice/Backup1/Docs", "/home/alice/Backup1/Docs"},
        {"/media", "/media"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VolumePaths::solveDuplicatedVolumePath(c.stored, mounted, seen), c.expected) << c.stored;

    EXPECT_EQ(MountTable::volumeHolding("/media/u/USB/Mirror/a", mounted)->mountPoint, "/media/u/USB");
    // USBX begins with the text of /media/u/USB but is not below it, so the match must end at a
    // slash and the root volume holds the path.
    EXPECT_EQ(MountTable::volumeHolding("/media/u/USBX", mounted)->mountPoint, "/");
}

TEST(FileManagerUtility, MountTableParsing)
{
    QTemporaryDir folder;
    QFile table(folder.filePath("mountinfo"));
    ASSERT_TRUE(table.open(QIODevice::WriteOnly));
    // The mount point is the fifth field, and type and device follow the lone "-". The third line
    // has no "shared" field before the dash, so the device can't be found by counting from the
    // left. The file holds \040, the octal escape for a space; the second backslash is only for
    // C++.
    table.write("22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/vda1 rw\n"
                "95 22 8:17 / /media/alice/My\\040Disk rw,nosuid shared:50 - vfat /dev/sdb1 rw\n"
                "96 22 8:18 / /run/media/bob/Stick rw - exfat /dev/sdc1 rw\n");
    // Closing writes out the buffered text; the parser opens the file by name and could otherwise
    // find it empty.
    table.close();
    const auto volumes = MountTable::mountedVolumes(table.fileName());
    ASSERT_EQ(volumes.size(), 3);
    EXPECT_EQ(volumes.at(1).mountPoint, "/media/alice/My Disk");
    EXPECT_EQ(volumes.at(1).device, "/dev/sdb1");
    const auto local = MountTable::mountedLocalVolumes(volumes);
    // Two of the three volumes count as local, and Stick moves from index 2 to index 1.
    ASSERT_EQ(local.size(), 2);
    EXPECT_EQ(local.at(1).mountPoint, "/run/media/bob/Stick");
}
