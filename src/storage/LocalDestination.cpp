// SPDX-License-Identifier: GPL-3.0-or-later
#include "storage/LocalDestination.h"

#include "storage/DestinationPath.h"

#include "engine/finder/FileSystem.h"
#include "util/FileName.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

using Kind = DestinationResult::Kind;

// Carries out a destination's operations on a mounted file system. absolute() puts the root before
// a relative path, entryAt() describes the one item there, and the operations that depend on what
// is at a path ask it before they hand the work to m_files. Failures arrive as errno or as a
// FileResult and leave through DestinationResult::from(). Nothing learnt about an item is kept
// between calls, so each one looks at the disk again.
constexpr qint64 kSecondNs = 1'000'000'000;
constexpr long kExFATMagic = 0x2011BAB0;

// Without a default label a compiler can warn here when ItemInfo::Kind gains a value.
DestinationEntry::Kind kindOf(ItemInfo::Kind kind)
{
    switch (kind) {
    case ItemInfo::Kind::File:
        return DestinationEntry::Kind::File;
    case ItemInfo::Kind::Folder:
        return DestinationEntry::Kind::Folder;
    case ItemInfo::Kind::SymbolicLink:
        return DestinationEntry::Kind::SymbolicLink;
    case ItemInfo::Kind::Other:
        break;
    }
    return DestinationEntry::Kind::Other;
}

// What the file system under a folder holds. The FAT family keeps no links,
// modes or extended attributes, and dates in steps of 2 s (FAT) or 10 ms
// (exFAT); the others of Linux keep all of them, in nanoseconds.
DestinationCapabilities capabilitiesAt(const QString& folder)
{
    DestinationCapabilities can;
    can.atomicReplace = true;
    can.keepsDates = true;
    can.timePrecisionNs = 1;
    const QByteArray path = FileName::encoded(folder);
    struct statfs facts {};
    if (::statfs(path.constData(), &facts) == 0 && (facts.f_type == MSDOS_SUPER_MAGIC || facts.f_type == kExFATMagic)) {
        // On FAT the step is 2 * 1'000'000'000 ns, so a date with an odd second cannot come back
        // as it was given. The early return leaves links, modes, owners and extended attributes at
        // false.
        can.timePrecisionNs = facts.f_type == MSDOS_SUPER_MAGIC ? 2 * kSecondNs : 10'000'000;
        return can;
    }
    can.symbolicLinks = true;
    can.hardLinks = true;
    can.modes = true;
    // Giving a file to another user normally takes root on Linux, so the effective user decides.
    can.owners = ::geteuid() == 0;
    // A name nobody sets: "no such attribute" means attributes are kept.
    can.extendedAttributes = ::getxattr(path.constData(), "user.vantory.probe", nullptr, 0) >= 0 || errno == ENODATA;
    return can;
}

} // namespace

LocalDestination::LocalDestination(const Location& location)
    : LocalDestination(location, FileSystem::standard())
{
}

LocalDestination::LocalDestination(const Location& location, FileSystem& files)
    : Destination(location)
    , m_files(files)
{
}

DestinationCapabilities LocalDestination::capabilities()
{
    // Asked anew on every call, so the answer follows whatever is mounted at the folder at that
    // moment.
    return capabilitiesAt(location().path);
}

QString LocalDestination::absolute(const QString& path) const
{
    if (path.isEmpty())
        return location().path;
    // The root "/" already ends in a slash: "a" becomes "/a" there, and "/mnt/x/a" under "/mnt/x".
    return location().path == QLatin1String("/") ? QLatin1Char('/') + path : location().path + QLatin1Char('/') + path;
}

DestinationResult LocalDestination::entryAt(const QString& path, DestinationEntry* entry) const
{
    const QString full = absolute(path);
    const std::optional<ItemInfo> info = m_files.itemInfo(full);
    // errno must be read before anything else can change it, so no other call belongs between
    // itemInfo() and this failure.
    if (!info)
        return DestinationResult::from(FileResult::failure(errno, QStringLiteral("stat"), full));
    *entry = DestinationEntry{};
    entry->name = DestinationPath::nameOf(path);
    entry->kind = kindOf(info->kind);
    entry->sizeBytes = info->sizeBytes;
    entry->hasModified = true;
    entry->modifiedNs = info->modifiedNs;
    // Drops the file type and keeps the permission bits with set-user-ID, set-group-ID and sticky:
    // 0100644 becomes 0644.
    entry->mode = info->mode & 07777;
    if (info->isSymbolicLink()) {
        QByteArray target(4096, Qt::Uninitialized);
        const ssize_t length = ::readlink(FileName::encoded(full).constData(), target.data(), size_t(target.size()));
        // readlink() writes no closing zero, so its return value is the only bound of the text.
        // When it fails, linkTarget stays empty and the entry still counts as found.
        if (length >= 0)
            entry->linkTarget = FileName::decoded(QByteArrayView(target.constData(), length));
    }
    return DestinationResult::success();
}

DestinationResult LocalDestination::statItem(const QString& path, DestinationEntry* entry)
{
    return entryAt(path, entry);
}

DestinationResult LocalDestination::listFolder(const QString& folder, QList<DestinationEntry>* entries)
{
    entries->clear();
    FileResult listed;
    const QList<FileSystem::DirectoryEntry> names = m_files.entriesOfDirectory(absolute(folder), &listed);
    if (!listed)
        return DestinationResult::from(listed);
    // The root gets no prefix, so its items are looked up as "a" and not as "/a".
    const QString prefix = folder.isEmpty() ? QString() : folder + QLatin1Char('/');
    for (const FileSystem::DirectoryEntry& name : names) {
        DestinationEntry entry;
        if (entryAt(prefix + name.name, &entry))
            entries->append(entry); // an item gone since the folder was read is not listed
    }
    return DestinationResult::success();
}

DestinationResult LocalDestination::makeOneFolder(const QString& path)
{
    if (FileResult made = m_files.createDirectory(absolute(path)); !made)
        return DestinationResult::from(made);
    // A success of createDirectory() does not settle the matter: what is at the path now decides,
    // and a file or a symbolic link there ends as Exists.
    DestinationEntry there;
    if (DestinationResult found = entryAt(path, &there); !found)
        return found;
    if (!there.isFolder())
        return DestinationResult::failure(Kind::Exists, "An item that is not a folder is in the way", path);
    return DestinationResult::success();
}

DestinationResult LocalDestination::putFile(const QString& localFile, const QString& path, const Progress& sent)
{
    DestinationEntry there;
    // A failed look is no error here, since a new item has nothing at its path yet; the result of
    // copyFile() then decides.
    if (entryAt(path, &there) && there.isFolder())
        return DestinationResult::failure(Kind::Exists, "A folder is in the way", path);
    if (FileResult copied = m_files.copyFile(localFile, absolute(path)); !copied)
        return DestinationResult::from(copied);
    // Progress is told once, after the copy is complete, with the size found at the target. If
    // that look fails the callback is not called, yet the put is still a success.
    if (sent) {
        if (const std::optional<ItemInfo> info = m_files.itemInfo(absolute(path)))
            sent(info->sizeBytes);
    }
    return DestinationResult::success();
}

DestinationResult LocalDestination::getFile(const QString& path, const QString& localFile)
{
    DestinationEntry there;
    if (DestinationResult found = entryAt(path, &there); !found)
        return found;
    // A link shows up as SymbolicLink, not as the file it points to, so it is turned away before
    // copyFile() could read through it.
    if (DestinationResult file = DestinationResult::fileOnly(there.kind == DestinationEntry::Kind::File, path); !file)
        return file;
    return DestinationResult::from(m_files.copyFile(absolute(path), localFile));
}

DestinationResult LocalDestination::removeItem(const QString& path)
{
    DestinationEntry there;
    if (DestinationResult found = entryAt(path, &there); !found)
        return found;
    // Only a real folder goes this way. A link to a folder has its own kind and is removed below
    // as a single item.
    if (there.isFolder())
        return DestinationResult::from(m_files.removeEmptyDirectory(absolute(path)));
    return DestinationResult::from(m_files.removeItem(absolute(path)));
}

DestinationResult LocalDestination::renameItem(const QString& from, const QString& to)
{
    DestinationEntry item;
    // The source is looked at first, so a missing one is told as NotFound even when a folder lies
    // at the target.
    if (DestinationResult found = entryAt(from, &item); !found)
        return found;
    DestinationEntry there;
    if (entryAt(to, &there) && there.isFolder())
        return DestinationResult::failure(Kind::Exists, "A folder is in the way", to);
    return DestinationResult::from(m_files.moveItem(absolute(from), absolute(to)));
}

DestinationResult LocalDestination::setItemTimes(const QString& path, qint64 modifiedNs)
{
    // Rounds down to whole seconds, before 1970 too, because the nanoseconds handed over must lie
    // between 0 and 999'999'999. For -1 this gives -((1 + 999'999'999) / 1'000'000'000) = -1
    // second and 999'999'999 ns; plain division would give 0 seconds and -1 ns, which utimensat()
    // rejects.
    const qint64 seconds = modifiedNs >= 0 ? modifiedNs / kSecondNs : -((-modifiedNs + kSecondNs - 1) / kSecondNs);
    // The first time is that of the last access, which UTIME_OMIT leaves alone; the second is the
    // modification time.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(seconds), long(modifiedNs - seconds * kSecondNs)}};
    // AT_SYMLINK_NOFOLLOW dates the link itself. Without it the date would land on the link's
    // target, which may lie outside the destination.
    if (::utimensat(AT_FDCWD, FileName::encoded(absolute(path)).constData(), times, AT_SYMLINK_NOFOLLOW) != 0)
        return DestinationResult::from(FileResult::failure(errno, QStringLiteral("set the date of"), absolute(path)));
    return DestinationResult::success();
}

DestinationResult LocalDestination::setItemMode(const QString& path, mode_t mode)
{
    DestinationEntry there;
    if (DestinationResult found = entryAt(path, &there); !found)
        return found;
    // chmod(2) would follow the link out of the destination.
    if (there.kind == DestinationEntry::Kind::SymbolicLink)
        return DestinationResult::failure(Kind::Unsupported, "A symbolic link has no mode of its own", path);
    return DestinationResult::from(m_files.setMode(absolute(path), mode));
}
