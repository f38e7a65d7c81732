// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/finder/SpecialItems.h"

#include "util/FileName.h"
#include "util/LinkText.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace SpecialItems {

namespace {

// Tells links, FIFOs, devices and sockets apart by their mode bits, compares a copy with its
// source, and recreates such an item from its metadata alone. makeLike reads the source with
// lstat, creates the item by kind, then sets owner, mode and times in that order, unlinking it
// again if the mode or the times fail. lastError reads errno, so it has to run before any call
// that could change it.
FileResult lastError(const char* operation, const QString& path)
{
    return FileResult::failure(errno, QString::fromLatin1(operation), path);
}

} // namespace

Kind kindOf(mode_t mode)
{
    if (S_ISLNK(mode))
        return Kind::SymbolicLink;
    if (S_ISFIFO(mode))
        return Kind::FIFO;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return Kind::Device;
    if (S_ISSOCK(mode))
        return Kind::Socket;
    return Kind::None;
}

bool mayMakeDevices()
{
    return ::geteuid() == 0;
}

std::optional<QByteArray> linkText(const QString& path)
{
    return LinkText::of(path);
}

bool sameKindAndTarget(const QString& source, const ItemInfo& item, const QString& copy, const ItemInfo& copyInfo)
{
    // The raw type bits are compared, not Kind: a character and a block device are both
    // Kind::Device, a file and a folder both Kind::None, yet neither pair matches.
    if ((item.mode & S_IFMT) != (copyInfo.mode & S_IFMT))
        return false;
    if (kindOf(item) == Kind::SymbolicLink) {
        const std::optional<QByteArray> text = linkText(source);
        // Without the first test, two links that cannot be read would compare equal as empty
        // optionals.
        return text && text == linkText(copy);
    }
    if (kindOf(item) == Kind::Device) {
        // A node is known by its device number; a failed lstat on either side counts as different.
        struct stat one {};
        struct stat other {};
        return ::lstat(FileName::encoded(source).constData(), &one) == 0
            && ::lstat(FileName::encoded(copy).constData(), &other) == 0 && one.st_rdev == other.st_rdev;
    }
    return true;
}

FileResult makeLike(const QString& from, const QString& to)
{
    const QByteArray source = FileName::encoded(from);
    const QByteArray target = FileName::encoded(to);
    struct stat info {};
    if (::lstat(source.constData(), &info) != 0)
        return lastError("read", from);
    switch (kindOf(info.st_mode)) {
    case Kind::SymbolicLink: {
        const std::optional<QByteArray> text = linkText(from);
        if (!text)
            return lastError("read link", from);
        if (::symlink(text->constData(), target.constData()) != 0)
            return lastError("create link", to);
        break;
    }
    case Kind::FIFO:
    case Kind::Device:
        // The umask cuts this mode (0666 under 022 gives 0644); the fchmodat below restores it.
        if (::mknod(target.constData(), (info.st_mode & S_IFMT) | (info.st_mode & 07777), info.st_rdev) != 0)
            return lastError(S_ISFIFO(info.st_mode) ? "create FIFO" : "create device", to);
        break;
    case Kind::Socket:
    case Kind::None:
        return FileResult::failure(ENOTSUP, QStringLiteral("copy"), from);
    }
    // The owner where this process may give it, then the mode (which a change
    // of owner may have cleared), then the times: none of them opens the item.
    ::lchown(target.constData(), info.st_uid, info.st_gid);
    // With flags 0 fchmodat follows a link and would change its target's mode, so links are left
    // out.
    if (!S_ISLNK(info.st_mode) && ::fchmodat(AT_FDCWD, target.constData(), info.st_mode & 07777, 0) != 0) {
        // Built before unlink, which may overwrite errno.
        const FileResult failed = lastError("set the mode of", to);
        ::unlink(target.constData());
        return failed;
    }
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    if (::utimensat(AT_FDCWD, target.constData(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        const FileResult failed = lastError("set the times of", to);
        ::unlink(target.constData());
        return failed;
    }
    return FileResult::success();
}

} // namespace SpecialItems
