// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ImmutableFlag.h"

#include "util/FileName.h"

#include <QFile>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ImmutableFlag {

// Reads the immutable flag through statx and changes it through the inode flag ioctls on an open
// descriptor. Neither way follows a symbolic link in the last component, and an error gives false.
bool isLocked(const QString& path)
{
    struct statx info {};
    if (::statx(AT_FDCWD, FileName::encoded(path).constData(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &info) != 0)
        return false;
    return (info.stx_attributes_mask & STATX_ATTR_IMMUTABLE) && (info.stx_attributes & STATX_ATTR_IMMUTABLE);
}

bool setLocked(const QString& path, bool locked)
{
    struct stat info {};
    const QByteArray file = FileName::encoded(path);
    if (::lstat(file.constData(), &info) != 0 || S_ISLNK(info.st_mode))
        return false;
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer, and O_NOFOLLOW refuses a
    // link put there after the lstat.
    const int fd = ::open(file.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = false;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        // The set call replaces the whole flag word, so the other flags are carried over.
        const int wanted = locked ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        // If the flag already has the wanted state, nothing is written and the call succeeds.
        done = wanted == flags || ::ioctl(fd, FS_IOC_SETFLAGS, &wanted) == 0;
    }
    ::close(fd);
    return done;
}

} // namespace ImmutableFlag
