// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/finder/FileSystem.h"

#include "util/Descriptor.h"
#include "engine/finder/SpecialItems.h"
#include "util/SafeOpen.h"

#include "engine/finder/HardLinkMap.h"
#include "engine/finder/SparseCopy.h"
#include "platform/ExtendedAttributes.h"
#include "util/FileName.h"
#include "util/PartialName.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <cstdio> // renameat2
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray encoded(const QString& path)
{
    return FileName::encoded(path);
}

// Reads errno, so it must come straight after the failed call, before anything else can change it.
// FileResult::failure turns an errno of 0 into -1, so the result is a failure either way.
FileResult lastError(const char* operation, const QString& path)
{
    return FileResult::failure(errno, QString::fromLatin1(operation), path);
}


// A temporary file beside its target, removed unless kept.
class TemporaryFile {
public:
    // Tries up to 16 fresh names and goes on to the next one only when the name was taken
    // (EEXIST). Other errors, such as a missing folder or no permission, would meet the next name
    // too, so they end the loop at once.
    explicit TemporaryFile(const QString& target)
    {
        for (int attempt = 0; attempt < 16 && !m_fd.valid(); ++attempt) {
            m_path = FileSystem::partialNameBeside(target);
            // O_EXCL guarantees that the file is new and that a link placed under that name is not
            // followed. Mode 0600 keeps the unfinished data from other users until the source's
            // mode is given.
            const int fd = ::open(encoded(m_path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd >= 0)
                m_fd.reset(fd);
            else if (errno != EEXIST)
                break;
        }
        // The errno of the last open; after 16 taken names that is EEXIST. Callers check error()
        // before they use fd().
        m_error = m_fd.valid() ? 0 : errno;
    }
    ~TemporaryFile()
    {
        // An error means that this object created nothing, and m_path may then name somebody
        // else's file, which must stay.
        if (!m_kept && !m_path.isEmpty() && m_error == 0)
            ::unlink(encoded(m_path).constData());
    }
    // Two objects with one path would each remove the file, even after the other had kept it.
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return m_fd.get(); }
    int error() const { return m_error; }
    const QString& path() const { return m_path; }

    // Keeps the complete file: the caller takes it over. A failed close
    // (the data did not reach the disk) removes it.
    FileResult keep()
    {
        // The descriptor is released before the close, so that the Descriptor member does not
        // close the same number a second time. Some file systems report a failed write only here.
        if (::close(m_fd.release()) != 0)
            return lastError("write", m_path);
        // Set only after a good close; until then the destructor still removes the file.
        m_kept = true;
        return FileResult::success();
    }

private:
    Descriptor m_fd;
    QString m_path;
    int m_error = 0;
    bool m_kept = false;
};

// Attributes of an open source given to an open target (descriptor based, so
// no path is looked up twice). What the target's file system cannot hold at
// all (extended attributes on FAT, modes where chmod is refused for the
// target's own owner) leaves the copy complete and is told apart.
void copyDescriptorAttributes(int fromFd, int toFd, const struct stat& info, bool* attributesComplete,
                              bool* attributesUnsupported = nullptr)
{
    bool complete = true;
    bool unsupported = false;
    // The owner goes before the mode, since a change of owner clears the set-ID bits of a file. An
    // ordinary user may not give files away, so EPERM does not count as incomplete.
    if (::fchown(toFd, info.st_uid, info.st_gid) != 0 && errno != EPERM)
        complete = false;
    if (::fchmod(toFd, info.st_mode & 07777) != 0) {
        struct stat target {};
        // The owner of a file may normally change its mode. A refusal to the owner is therefore
        // put down to the file system, and only a refusal on somebody else's file makes the copy
        // incomplete.
        if (errno == EPERM && ::fstat(toFd, &target) == 0 && target.st_uid == ::geteuid())
            unsupported = true;
        else
            complete = false;
    }
    bool attributesUnsupportedHere = false;
    if (!ExtendedAttributes::copyAll(fromFd, toFd, &attributesUnsupportedHere))
        complete = false;
    unsupported = unsupported || attributesUnsupportedHere;
    // Access time first, then modification time, as futimens expects them. They are set after the
    // data are written, because each write moves the modification time.
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    if (::futimens(toFd, times) != 0)
        complete = false;
    if (attributesComplete)
        *attributesComplete = complete;
    if (attributesUnsupported)
        *attributesUnsupported = unsupported;
}

} // namespace

FileSystem& FileSystem::standard()
{
    // Made at the first call and shared from then on; the language makes this initialisation safe
    // across threads.
    static FileSystem instance;
    return instance;
}

std::optional<ItemInfo> FileSystem::itemInfo(const QString& path)
{
    if (path.isEmpty())
        return std::nullopt;
    return itemInfoAt(AT_FDCWD, encoded(path).constData());
}

std::optional<ItemInfo> FileSystem::itemInfoAt(int folderFd, const char* name)
{
    struct statx info {};
    // The link itself is described, not its target, and asking does not trigger an automount. On
    // failure errno is left as statx set it.
    if (::statx(folderFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID | STATX_SIZE | STATX_MTIME | STATX_CTIME | STATX_NLINK, &info)
        != 0)
        return std::nullopt;
    // The kind starts as Other and stays so for FIFOs, devices and sockets.
    ItemInfo item;
    if (S_ISREG(info.stx_mode))
        item.kind = ItemInfo::Kind::File;
    else if (S_ISDIR(info.stx_mode))
        item.kind = ItemInfo::Kind::Folder;
    else if (S_ISLNK(info.stx_mode))
        item.kind = ItemInfo::Kind::SymbolicLink;
    item.sizeBytes = static_cast<qint64>(info.stx_size);
    // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005.
    item.modifiedNs = static_cast<qint64>(info.stx_mtime.tv_sec) * 1'000'000'000 + info.stx_mtime.tv_nsec;
    item.changedNs = static_cast<qint64>(info.stx_ctime.tv_sec) * 1'000'000'000 + info.stx_ctime.tv_nsec;
    item.mode = info.stx_mode;
    // Cut to what 16 bits hold: 70000 names are stored as 65535, which still counts as more than
    // one.
    item.links = static_cast<quint16>(std::min<quint32>(info.stx_nlink, 0xffff));
    item.uid = info.stx_uid;
    item.gid = info.stx_gid;
    // The mask says whether the file system reports the flag at all; without that the item counts
    // as not locked.
    item.locked = (info.stx_attributes_mask & STATX_ATTR_IMMUTABLE) && (info.stx_attributes & STATX_ATTR_IMMUTABLE);
    return item;
}

QList<FileSystem::DirectoryEntry> FileSystem::entriesOfDirectory(const QString& path, FileResult* result)
{
    QList<DirectoryEntry> entries;
    DIR* folder = ::opendir(encoded(path).constData());
    if (folder == nullptr) {
        if (result)
            *result = lastError("list", path);
        return entries;
    }
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // is cleared first.
    errno = 0;
    while (const dirent* entry = ::readdir(folder)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        ItemInfo::Kind kind = ItemInfo::Kind::Other;
        switch (entry->d_type) {
        case DT_REG:
            kind = ItemInfo::Kind::File;
            break;
        case DT_DIR:
            kind = ItemInfo::Kind::Folder;
            break;
        case DT_LNK:
            kind = ItemInfo::Kind::SymbolicLink;
            break;
        // DT_UNKNOWN lands here together with FIFOs, devices and sockets, so Other does not prove
        // that an entry is special; itemInfo can tell.
        default:
            break;
        }
        entries.append(DirectoryEntry{FileName::decoded(name), kind});
    }
    // errno is judged before closedir, which may change it. After an error the entries read so far
    // are still returned, so a caller that needs the whole list must check the result.
    if (result)
        *result = errno != 0 ? lastError("list", path) : FileResult::success();
    ::closedir(folder);
    return entries;
}

// Built on the virtual entriesOfDirectory, so a subclass that makes the listing fail makes this
// one fail too.
QStringList FileSystem::contentsOfDirectory(const QString& path, FileResult* result)
{
    QStringList names;
    const QList<DirectoryEntry> entries = entriesOfDirectory(path, result);
    names.reserve(entries.size());
    for (const DirectoryEntry& entry : entries)
        names.append(entry.name);
    return names;
}

FileResult FileSystem::createDirectory(const QString& path)
{
    // The umask narrows the mode 0777. EEXIST counts as success, so making a folder that is
    // already there is no error.
    if (::mkdir(encoded(path).constData(), 0777) != 0 && errno != EEXIST)
        return lastError("create folder", path);
    return FileResult::success();
}

FileResult FileSystem::removeEmptyDirectory(const QString& path)
{
    if (::rmdir(encoded(path).constData()) != 0)
        return lastError("remove folder", path);
    return FileResult::success();
}

FileResult FileSystem::moveItem(const QString& from, const QString& to)
{
    if (::rename(encoded(from).constData(), encoded(to).constData()) == 0)
        return FileResult::success();
    // Only EXDEV, two different file systems, leads to a copy; other errors are final.
    if (errno != EXDEV)
        return lastError("move", from);
    if (FileResult copied = copyItem(from, to); !copied)
        return copied;
    // Reached only after a successful copy, so a failed one leaves the source in place. If the
    // removal fails, the item exists in both places.
    return removeItem(from);
}

// Works depth first, as rmdir takes only empty folders, and stops at the first entry that cannot
// be removed. A symbolic link to a folder is not a folder here: the link goes, its target stays.
FileResult FileSystem::removeItem(const QString& path)
{
    const auto info = itemInfo(path);
    if (!info)
        return FileResult::failure(ENOENT, QStringLiteral("remove"), path);
    if (info->isFolder()) {
        // Entries of a folder that is not writable cannot be removed.
        if (!(info->mode & S_IWUSR))
            makeWritableByOwner(path);
        FileResult listed;
        for (const QString& name : contentsOfDirectory(path, &listed)) {
            if (FileResult removed = removeItem(path + QLatin1Char('/') + name); !removed)
                return removed;
        }
        // Checked after the loop: the entries that could be listed are already gone, and the
        // listing error is reported instead of the rmdir error that would follow from it.
        if (!listed)
            return listed;
        if (::rmdir(encoded(path).constData()) != 0)
            return lastError("remove", path);
        return FileResult::success();
    }
    if (::unlink(encoded(path).constData()) != 0)
        return lastError("remove", path);
    return FileResult::success();
}

ssize_t FileSystem::readData(int fd, void* buffer, size_t length)
{
    // A single read: it may give fewer bytes than asked for, and EINTR is passed on to the caller.
    return ::read(fd, buffer, length);
}

// Lets the kernel copy as long as it can, then falls back to reading and writing. Both ways use
// and advance the descriptors' own positions, so the fallback goes on where the kernel stopped.
// With 10 bytes expected and 4 copied by the kernel, the loop has 6 left to bring.
bool FileSystem::copyData(int fromFd, int toFd, qint64 sizeBytes)
{
    qint64 remaining = sizeBytes;
    bool kernelCopy = true;
    while (remaining > 0 && kernelCopy) {
        const ssize_t copied = ::copy_file_range(fromFd, nullptr, toFd, nullptr, static_cast<size_t>(remaining), 0);
        if (copied > 0) {
            remaining -= copied;
            continue;
        }
        if (copied == 0)
            break; // the file became shorter than it was
        if (errno == EINTR)
            continue;
        // These errors say that the kernel cannot copy between these two files, not that the data
        // are bad. If a descriptor really is unusable, the read or write below fails in turn.
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF)
            return false;
        kernelCopy = false;
    }
    if (!kernelCopy) {
        // The file systems cannot copy in the kernel: a plain loop from where it stopped.
        char buffer[1 << 16];
        // Reads to the real end of the file instead of stopping at the expected size. If 6 bytes
        // are left and 8 come, remaining ends at -2 and the size check below fails.
        for (;;) {
            const ssize_t got = ::read(fromFd, buffer, sizeof buffer);
            if (got == 0)
                break;
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            // write may take only part of the buffer, so the rest is offered again until all of it
            // is out.
            for (ssize_t written = 0; written < got;) {
                const ssize_t put = ::write(toFd, buffer + written, static_cast<size_t>(got - written));
                if (put < 0) {
                    if (errno == EINTR)
                        continue;
                    return false;
                }
                written += put;
            }
            remaining -= got;
        }
    }
    // A file that changed size during the copy is not a faithful copy.
    if (remaining != 0) {
        // EAGAIN is the mark by which copyFileBeside recognises a source that changed, and it
        // gives that case its own message.
        errno = EAGAIN;
        return false;
    }
    return true;
}

bool FileSystem::copyDataOf(int fromFd, int toFd, const struct stat& info)
{
    // Holes stay holes; where the file system cannot tell them, a plain copy.
    if (SparseCopy::mayHaveHoles(info)) {
        switch (SparseCopy::copy(fromFd, toFd, info.st_size, SparseCopy::copyRange)) {
        case SparseCopy::Outcome::Copied:
            return true;
        case SparseCopy::Outcome::Failed:
            return false;
        case SparseCopy::Outcome::Unsupported:
            break;
        }
    }
    return copyData(fromFd, toFd, info.st_size);
}

QString FileSystem::partialNameBeside(const QString& path)
{
    // The same folder means the same file system, so the later rename can replace the target in
    // one step. For "/a/b" the name lies in "/a", for a bare "b" in ".".
    return QFileInfo(path).path() + QLatin1Char('/') + PartialName::make();
}

bool FileSystem::isPartialName(const QString& name)
{
    return PartialName::isOurs(name);
}

FileResult FileSystem::copyFile(const QString& from, const QString& to, bool* attributesCopied)
{
    QString building;
    if (FileResult copied = copyFileBeside(from, to, &building, attributesCopied); !copied)
        return copied;
    // Until this rename an old item at `to` is untouched, and afterwards the complete copy stands
    // there. The error is taken before the unlink, which could overwrite errno. Attributes that
    // could not be set do not make the copy fail; only attributesCopied tells.
    if (::rename(encoded(building).constData(), encoded(to).constData()) != 0) {
        const FileResult failed = lastError("rename", to);
        ::unlink(encoded(building).constData());
        return failed;
    }
    return FileResult::success();
}

// Every early return after the temporary file is made removes it through its destructor. On
// success the name passes to the caller, who must rename or remove it.
FileResult FileSystem::copyFileBeside(const QString& from, const QString& to, QString* building,
                                      bool* attributesCopied, bool* attributesUnsupported)
{
    // A FIFO put where the file was must not hold the run.
    const Descriptor source(SafeOpen::forReading(encoded(from).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!source.valid())
        return lastError("open", from);
    struct stat info {};
    // Asked of the open descriptor, so the size, mode and times belong to the very file being
    // read, even if the path is given to another one meanwhile.
    if (::fstat(source.get(), &info) != 0)
        return lastError("read", from);
    if (!S_ISREG(info.st_mode))
        return FileResult::failure(EINVAL, QStringLiteral("copy"), from);
    TemporaryFile temporary(to);
    if (temporary.error() != 0)
        return FileResult::failure(temporary.error(), QStringLiteral("create"), to);
    if (!copyDataOf(source.get(), temporary.fd(), info)) {
        if (errno == EAGAIN)
            return FileResult::failure(EAGAIN, QStringLiteral("copy (the file changed while it was copied)"), from);
        return lastError("copy", to);
    }
    // After the data, as writing would change the times again and may clear set-ID bits.
    copyDescriptorAttributes(source.get(), temporary.fd(), info, attributesCopied, attributesUnsupported);
    if (FileResult kept = temporary.keep(); !kept)
        return kept;
    *building = temporary.path();
    return FileResult::success();
}

FileResult FileSystem::linkItem(const QString& existing, const QString& newPath)
{
    // link never replaces an item: if newPath exists, this fails with EEXIST.
    if (::link(encoded(existing).constData(), encoded(newPath).constData()) != 0)
        return lastError("link", newPath);
    return FileResult::success();
}

FileResult FileSystem::exchangeItems(const QString& first, const QString& second)
{
    // Both items must exist and lie on one file system. A failure changes neither, and the message
    // names the second.
    if (::renameat2(AT_FDCWD, encoded(first).constData(), AT_FDCWD, encoded(second).constData(), RENAME_EXCHANGE) != 0)
        return lastError("exchange", second);
    return FileResult::success();
}

FileResult FileSystem::setMode(const QString& path, mode_t mode)
{
    // The mask drops the file type, so a whole st_mode can be passed: 0100644 becomes 0644.
    if (::chmod(encoded(path).constData(), mode & 07777) != 0)
        return lastError("set the mode of", path);
    return FileResult::success();
}

bool FileSystem::makeWritableByOwner(const QString& folder)
{
    struct stat info {};
    const QByteArray name = encoded(folder);
    // lstat keeps a link to a folder from counting as one, as the chmod below would follow it and
    // change the target.
    if (::lstat(name.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    if (info.st_mode & S_IWUSR)
        return true;
    // Read and search are added along with write, since listing a folder and reaching its entries
    // need them: 0555 becomes 0755.
    return ::chmod(name.constData(), (info.st_mode & 07777) | S_IRWXU) == 0;
}

FileResult FileSystem::copyAttributes(const QString& from, const QString& to)
{
    struct stat info {};
    if (::lstat(encoded(from).constData(), &info) != 0)
        return lastError("read attributes of", from);
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
        // A link, a FIFO or a device: never opened (a device may act on an open).
        const struct timespec times[2] = {info.st_atim, info.st_mtim};
        ::lchown(encoded(to).constData(), info.st_uid, info.st_gid);
        struct stat target {};
        // Mode and times are set only where `to` is the same kind of item as the source, for
        // instance both FIFOs.
        if (::lstat(encoded(to).constData(), &target) != 0 || (target.st_mode & S_IFMT) != (info.st_mode & S_IFMT))
            return FileResult::failure(EINVAL, QStringLiteral("set attributes of"), to);
        // chmod follows links, so for a symbolic link it would change the target's mode.
        if (!S_ISLNK(info.st_mode) && ::chmod(encoded(to).constData(), info.st_mode & 07777) != 0)
            return lastError("set attributes of", to);
        if (::utimensat(AT_FDCWD, encoded(to).constData(), times, AT_SYMLINK_NOFOLLOW) != 0)
            return lastError("set attributes of", to);
        return FileResult::success();
    }
    // O_NOFOLLOW and O_DIRECTORY are checked at the open itself, so an item swapped for a link, or
    // a folder for something else, since the lstat is refused. Reading rights are enough for the
    // target: changing owner, mode and times does not need a descriptor open for writing.
    const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (S_ISDIR(info.st_mode) ? O_DIRECTORY : 0);
    const Descriptor source(SafeOpen::forReading(encoded(from).constData(), flags));
    const Descriptor target(SafeOpen::forReading(encoded(to).constData(), flags));
    if (!source.valid())
        return lastError("read attributes of", from);
    if (!target.valid())
        return lastError("set attributes of", to);
    bool complete = false;
    copyDescriptorAttributes(source.get(), target.get(), info, &complete);
    // The helper answers only yes or no, so EPERM stands for whichever step failed.
    if (!complete)
        return FileResult::failure(EPERM, QStringLiteral("set attributes of"), to);
    return FileResult::success();
}

FileResult FileSystem::copyItem(const QString& from, const QString& to)
{
    // A fresh map for each call: hard links are kept within this one item and its contents, not
    // across calls.
    HardLinkMap links;
    return copyItemLinked(from, to, links);
}

// Walks the tree depth first and hands the same map down, so names of one file in different
// folders can meet. The first failure ends the walk, and what was copied by then stays at `to`.
FileResult FileSystem::copyItemLinked(const QString& from, const QString& to, HardLinkMap& links)
{
    const auto info = itemInfo(from);
    if (!info)
        return FileResult::failure(ENOENT, QStringLiteral("copy"), from);
    switch (info->kind) {
    case ItemInfo::Kind::File: {
        QString building;
        // A file with a single name has nothing to be linked with, so the map is not asked.
        const HardLinkMap::Linked linked =
            info->hasFurtherNames() ? links.linkBeside(*this, *info, from, to, &building) : HardLinkMap::Linked::No;
        if (linked == HardLinkMap::Linked::Placed)
            return FileResult::success();
        // The link waits under a hidden name and still has to be renamed into place. If that
        // fails, the hidden name is removed and the file is copied in the ordinary way.
        if (linked == HardLinkMap::Linked::Made) {
            if (::rename(encoded(building).constData(), encoded(to).constData()) == 0)
                return FileResult::success();
            ::unlink(encoded(building).constData());
        }
        const FileResult copied = copyFile(from, to);
        // Noted only once the copy stands at `to`, so that no further name is tied to a copy that
        // failed.
        if (copied)
            links.notePlaced(*info, from, to, true);
        return copied;
    }
    case ItemInfo::Kind::SymbolicLink:
        return SpecialItems::makeLike(from, to);
    case ItemInfo::Kind::Folder: {
        // The folder is made with default rights and gets the source's mode only at the end. Given
        // 0555 at this point, it would refuse an ordinary user the entries still to come.
        if (FileResult made = createDirectory(to); !made)
            return made;
        FileResult listed;
        const QStringList names = contentsOfDirectory(from, &listed);
        // An incomplete listing ends the copy before any entry is copied, so a part of the folder
        // is never reported as the whole.
        if (!listed)
            return listed;
        for (const QString& name : names) {
            if (isPartialName(name))
                continue; // a copy in the making is no part of the folder
            if (FileResult copied = copyItemLinked(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name, links);
                !copied)
                return copied;
        }
        // Times last: adding the contents changed them.
        copyAttributes(from, to);
        // Folder attributes that could not be set do not fail the copy.
        return FileResult::success();
    }
    case ItemInfo::Kind::Other:
        // A FIFO or a device is made like its source; a socket cannot be copied.
        return SpecialItems::makeLike(from, to);
    }
    // Each Kind returns above; this answers only a value outside the enumeration.
    return FileResult::failure(ENOTSUP, QStringLiteral("copy"), from);
}
