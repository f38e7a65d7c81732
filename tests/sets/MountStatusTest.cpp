// SPDX-License-Identifier: GPL-3.0-or-later
// The sets' status follows the mounts that concern them, and only those.
#include "platform/MountPaths.h"
#include "sets/BackupSet.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Waits for the command to finish. A command that cannot be started or crashes gives a negative
// code, so it counts as failure too.
bool mount(const QStringList& arguments)
{
    return QProcess::execute("mount", arguments) == 0;
}

// The exit code is ignored, so one folder that fails does not keep TearDown from going on to the
// others.
void unmount(const QString& folder)
{
    QProcess::execute("umount", {folder});
}

// Fills in the two fields these comparisons vary, the mount point and the ID, and leaves the
// others at their defaults.
MountTable::Volume volume(const QString& mountPoint, int mountID)
{
    MountTable::Volume mounted;
    mounted.mountPoint = mountPoint;
    mounted.mountID = mountID;
    return mounted;
}

} // namespace

// Remembers each mount so that it is undone even when an ASSERT leaves the test early; otherwise
// it would stay on the machine after the run.
class MountStatusTest : public VantoryTest {
protected:
    void TearDown() override
    {
        // Unmounting comes before the base class tears down its environment. The as_const keeps
        // the loop from detaching the Qt list.
        for (const QString& folder : std::as_const(mounted))
            unmount(folder);
        VantoryTest::TearDown();
    }
    // Mounts what `source` holds at `folder` (a bind mount: it appears all at once).
    bool bind(const QString& source, const QString& folder)
    {
        if (!mount({"--bind", source, folder}))
            return false;
        // Recorded only after a successful mount, so TearDown never unmounts a folder this test
        // did not mount.
        mounted.append(folder);
        return true;
    }
    bool tmpfs(const QString& folder)
    {
        if (!mount({"-t", "tmpfs", "-o", "size=1m", "tmpfs", folder}))
            return false;
        mounted.append(folder);
        return true;
    }
    void release(const QString& folder)
    {
        unmount(folder);
        // Forgetting the folder keeps TearDown from unmounting it a second time.
        mounted.removeAll(folder);
    }
    QStringList mounted;
};

TEST_F(MountStatusTest, WhichPathsAMountConcerns)
{
    // A mount matters when it contains a path or lies inside one, compared by whole folder names.
    // Removable disks are looser: under /media/me, Backup1 and Backup may be the same disk,
    // whereas /mnt/disk2 and /mnt/disk are unrelated.
    const struct {
        QStringList paths;
        QStringList mountPoints;
        bool concerned;
        const char* why;
    } cases[] = {
        {{"/mnt/disk/backup"}, {"/mnt/disk"}, true, "the path is on the mount"},
        {{"/mnt/disk"}, {"/mnt/disk"}, true, "the path is the mount point"},
        {{"/home/me/Docs"}, {"/home/me/Docs/Photos"}, true, "a mount inside the path"},
        {{"/mnt/disk-two/backup"}, {"/mnt/disk"}, false, "a name that only begins alike"},
        {{"/mnt/disk2"}, {"/mnt/disk"}, false, "a folder beside the mount point"},
        {{"/home/me/Docs", "/srv/backup"}, {"/srv"}, true, "any of the set's paths"},
        {{"/home/me/Docs"}, {"/tmp/other", "/run/user/1000/doc"}, false, "mounts elsewhere"},
        {{"/home/me/Docs"}, {"/"}, true, "the root file system itself"},
        {{"/media/me/Backup1/Docs"}, {"/media/me/Backup"}, true, "a removable disk may come back at another point"},
        {{"/home/me/Docs"}, {"/media/me/Backup"}, false, "a removable disk no path is on"},
        {{}, {"/mnt/disk"}, false, "a set without folders (a folder, an FTP server)"},
    };
    for (const auto& test : cases)
        EXPECT_EQ(MountPaths::concerns(test.paths, test.mountPoints), test.concerned) << test.why;
}

TEST_F(MountStatusTest, TheMountPointsThatChanged)
{
    // A mount counts as unchanged only if both its point and its ID match. When /mnt/a goes from
    // 20 to 23, the point is therefore reported, and just once, although one mount left and
    // another came.
    const QList<MountTable::Volume> before{volume("/", 1), volume("/mnt/a", 20), volume("/mnt/b", 21)};
    EXPECT_EQ(MountPaths::changedMountPoints(before, before), QStringList{});
    EXPECT_EQ(MountPaths::changedMountPoints(before, {volume("/", 1), volume("/mnt/a", 20)}), QStringList{"/mnt/b"});
    EXPECT_EQ(MountPaths::changedMountPoints(before, before + QList{volume("/mnt/c", 22)}), QStringList{"/mnt/c"});
    // Unmounted and mounted again between two looks: another mount at the same point.
    EXPECT_EQ(MountPaths::changedMountPoints(before, {volume("/", 1), volume("/mnt/a", 23), volume("/mnt/b", 21)}),
              QStringList{"/mnt/a"});
    // A second mount over the first.
    EXPECT_EQ(MountPaths::changedMountPoints(before, before + QList{volume("/mnt/b", 24)}), QStringList{"/mnt/b"});
}

TEST_F(MountStatusTest, ThePathsOnTheWayFollowLinks)
{
    QDir().mkpath(path("disk/backup"));
    QDir().mkpath(path("home"));
    ASSERT_TRUE(QFile::link(path("disk"), path("home/linked")));
    // The target is relative to the folder holding the link, home, so it means the folder gone
    // beside home, which is never created.
    ASSERT_TRUE(QFile::link("../gone", path("home/dangling")));
    // The path as written comes first, then the one it leads to, so a mount at either place can be
    // matched to the set.
    EXPECT_EQ(MountPaths::pathsOnTheWay(path("home/linked/backup")),
              (QStringList{path("home/linked/backup"), path("disk/backup")}));
    // A link to a disk that is not there leads there all the same.
    EXPECT_EQ(MountPaths::pathsOnTheWay(path("home/dangling/backup")),
              (QStringList{path("home/dangling/backup"), path("gone/backup")}));
    // Doubled slashes and dots are cleaned away, and a missing folder does not cut the path short.
    // Without a link there is only one result.
    EXPECT_EQ(MountPaths::pathsOnTheWay(path("home//./missing/x")), QStringList{path("home/missing/x")});
    // Text that is not an absolute path yields nothing, so no mount can concern it.
    EXPECT_EQ(MountPaths::pathsOnTheWay("Folder is not selected"), QStringList{});
}

TEST_F(MountStatusTest, AMountEvaluatesOnlyTheSetsOnItAndTheirStatusFollowsTheDisk)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a file system for the test needs root";
    // The folder disk itself stays empty, so disk/backup exists only while disk-content is bound
    // over it.
    for (const char* folder : {"disk-content/backup", "disk", "source", "elsewhere/source", "elsewhere/backup", "other",
                               "home"})
        QDir().mkpath(path(folder));
    // A trial mount, since even root may lack the right to mount, for instance in a container. It
    // is released at once so that the sets start with the disk absent.
    if (!bind(path("disk-content"), path("disk")))
        GTEST_SKIP() << "a file system cannot be mounted here (no CAP_SYS_ADMIN)";
    release(path("disk"));
    ASSERT_TRUE(QFile::link(path("disk"), path("home/disk-link")));

    // Many sets whose folders no mount here concerns.
    QList<BackupSetPtr> others;
    // These sets are ready from the start and must stay untouched by the mounts; their number
    // makes evaluating all of them stand out in the count.
    for (int i = 0; i < 3000; ++i) {
        const BackupSetPtr set = BackupSet::backupSet();
        set->setOriginalPath(path("elsewhere/source"));
        set->setBackupPath(path("elsewhere/backup"));
        others.append(set);
    }
    // Two sets backing up to the disk, one of them through a link; one in a folder with another set.
    const BackupSetPtr onDisk = BackupSet::backupSet();
    onDisk->setName("On the disk");
    onDisk->setOriginalPath(path("source"));
    onDisk->setBackupPath(path("disk/backup"));
    const BackupSetPtr throughLink = BackupSet::backupSet();
    throughLink->setOriginalPath(path("source"));
    throughLink->setBackupPath(path("home/disk-link/backup"));
    const BackupSetPtr folder = BackupSet::backupSetFolder();
    // The other child is ready, so the folder's own status depends on onDisk alone.
    folder->setChildren({others.first(), onDisk});
    // Brings the folder's status up to date with its new children before the starting state is
    // asserted.
    folder->changeStatus();
    ASSERT_FALSE(onDisk->readyToBackup());
    ASSERT_FALSE(folder->readyToBackup());
    ASSERT_TRUE(others.last()->readyToBackup());

    // Read after the setup, so the evaluations needed to build 3003 sets do not count.
    const quint64 before = BackupSet::statusEvaluations();
    // Repeated to show that changes are still noticed after the first mount and unmount.
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(bind(path("disk-content"), path("disk")));
        // The news of a mount arrives through the event loop, so the test waits for the status
        // instead of checking it at once. The linked set has to follow as well, though its path
        // never names the disk.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return onDisk->readyToBackup() && throughLink->readyToBackup(); }))
            << "round " << round << ": " << onDisk->statusMessage().toStdString();
        EXPECT_TRUE(TestSupport::waitUntil([&] { return folder->readyToBackup(); })) << "the folder follows its set";
        EXPECT_EQ(onDisk->statusMessage(), "");
        release(path("disk"));
        ASSERT_TRUE(TestSupport::waitUntil([&] { return !onDisk->readyToBackup() && !throughLink->readyToBackup(); }));
        EXPECT_TRUE(TestSupport::waitUntil([&] { return !folder->readyToBackup(); }));
        EXPECT_EQ(onDisk->statusMessage(), QString("The backup folder \"%1\" does not exist.").arg(path("disk/backup")));
        EXPECT_EQ(folder->statusMessage(), "Backup \"On the disk\" cannot be run.");
    }
    // File systems mounted and unmounted elsewhere, over and over.
    for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(tmpfs(path("other")));
        // The pauses let the event loop see the mount and the unmount as two changes instead of
        // none.
        TestSupport::processEventsFor(std::chrono::milliseconds(30));
        release(path("other"));
        TestSupport::processEventsFor(std::chrono::milliseconds(30));
    }
    // Gives late evaluations time to happen, so that they are included in the count.
    TestSupport::processEventsFor(std::chrono::milliseconds(200));
    const quint64 evaluated = BackupSet::statusEvaluations() - before;
    // Three rounds and five rounds of two changes each make 16. Evaluating each set every time
    // would give 16 × 3003 = 48048, while a limit of 200 still leaves about 12 evaluations per
    // change for the two sets on the disk and their folder.
    EXPECT_LT(evaluated, 200u) << "16 mount changes evaluated " << evaluated << " sets of 3003: only those on the disk";
    EXPECT_TRUE(others.last()->readyToBackup());
}
