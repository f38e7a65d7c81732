// SPDX-License-Identifier: GPL-3.0-or-later
// A FIFO, a device or a symbolic link whose mode or owner alone changed: its
// copy is made again with them, as cp -a would have made it.
#include "CopyStylesFixture.h"

#include <sys/sysmacros.h>

namespace {

// Checks that a change of mode or owner alone is carried to the copies of special items, for
// styles 1 and 2. Each pass makes a first copy, changes only the attributes in S, runs again and
// compares the copy in D, then runs a third time to see that nothing is left to do. lstatOf reads
// the item itself and does not follow a link. If the item is missing it returns mode 0, so the
// checks of the file type fail instead of reading leftover values.
struct stat lstatOf(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        info.st_mode = 0;
    return info;
}

} // namespace

class SpecialItemAttributesTest : public CopyStylesTest {};

TEST_F(SpecialItemAttributesTest, AModeOrOwnerChangedAloneReachesTheCopyOfAFIFODeviceOrLink)
{
    // Making a device node and giving files to another owner need root, so any other user tests
    // only the mode of the FIFO.
    const bool root = ::geteuid() == 0;
    const QByteArray pipe = QFile::encodeName(path("S/pipe"));
    const QByteArray device = QFile::encodeName(path("S/null"));
    const QByteArray link = QFile::encodeName(path("S/link"));
    ASSERT_EQ(::mkfifo(pipe.constData(), 0644), 0);
    setModified(path("S/pipe"), kBase);
    if (root) {
        ASSERT_EQ(::mknod(device.constData(), S_IFCHR | 0644, makedev(1, 3)), 0);
        setModified(path("S/null"), kBase);
        ASSERT_EQ(::symlink("a.txt", link.constData()), 0);
        setModified(path("S/link"), kBase);
    }
    put("S/a.txt", "alpha");

    for (const int style : {1, 2}) {
        SCOPED_TRACE(style);
        // Each style starts with an empty D, so the second pass doesn't find the copies of the
        // first.
        QDir(path("D")).removeRecursively();
        QDir().mkpath(path("D"));
        // The pass before left mode 0600 and owner 65534 in S. Without this reset the later change
        // would change nothing.
        ASSERT_EQ(::chmod(pipe.constData(), 0644), 0);
        if (root) {
            ASSERT_EQ(::chmod(device.constData(), 0644), 0);
            ASSERT_EQ(::lchown(pipe.constData(), 0, 0), 0);
            ASSERT_EQ(::lchown(link.constData(), 0, 0), 0);
        }
        const QString first = run(style);
        // Stops here if the first copy failed, since the second run needs a good copy to compare
        // with.
        ASSERT_TRUE(redLines().isEmpty()) << first.toStdString();

        // Only the inode changes: the times stay where they were.
        ASSERT_EQ(::chmod(pipe.constData(), 0600), 0);
        if (root) {
            ASSERT_EQ(::chmod(device.constData(), 0600), 0);
            ASSERT_EQ(::lchown(pipe.constData(), 65534, 65534), 0);
            ASSERT_EQ(::lchown(link.constData(), 65534, 65534), 0);
        }
        const QString log = run(style);
        EXPECT_TRUE(redLines().isEmpty()) << log.toStdString();
        const struct stat pipeCopy = lstatOf(path("D/pipe"));
        EXPECT_TRUE(S_ISFIFO(pipeCopy.st_mode)) << log.toStdString();
        // The mask drops the file type bits and leaves the permissions with setuid, setgid and
        // sticky.
        EXPECT_EQ(pipeCopy.st_mode & 07777, 0600u) << log.toStdString();
        EXPECT_EQ(pipeCopy.st_mtim.tv_sec, kBase);
        if (root) {
            EXPECT_EQ(pipeCopy.st_uid, 65534u) << log.toStdString();
            const struct stat deviceCopy = lstatOf(path("D/null"));
            EXPECT_TRUE(S_ISCHR(deviceCopy.st_mode)) << log.toStdString();
            EXPECT_EQ(deviceCopy.st_rdev, makedev(1, 3));
            EXPECT_EQ(deviceCopy.st_mode & 07777, 0600u) << log.toStdString();
            const struct stat linkCopy = lstatOf(path("D/link"));
            EXPECT_TRUE(S_ISLNK(linkCopy.st_mode));
            EXPECT_EQ(linkCopy.st_uid, 65534u) << log.toStdString();
        }
        // Made once: the next run has nothing to do.
        const QString again = run(style);
        // Fails too if the remade copy still differed from its source, because it would then be
        // made again on each run.
        EXPECT_FALSE(again.contains(" is Copied")) << again.toStdString();
    }
}
