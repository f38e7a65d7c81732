// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/finder/FolderLookup.h"

#include "util/FileName.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

// Splits a path into its folder and last name, and keeps the folder's descriptor so that later
// questions about the same folder skip the walk. Eight slots are reused in turn, and a slot may
// also remember that a folder is missing. The descriptor returned belongs to its slot, so it must
// be used before further lookups replace it.
int FolderLookup::folderOf(const QByteArray& path, QByteArray* name)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0) {
        *name = path;
        return AT_FDCWD;
    }
    const QByteArray folder = slash == 0 ? QByteArray("/") : path.left(slash);
    *name = path.mid(slash + 1);
    // "/a/b/", "/a/." and "/a/.." end in no real name within the folder, so the whole path is
    // resolved instead.
    if (name->isEmpty() || *name == "." || *name == "..") {
        *name = path;
        return AT_FDCWD;
    }
    for (const Held& held : m_held) {
        if ((held.fd.valid() || held.missing != 0) && held.folder == folder) {
            if (held.missing != 0) {
                errno = held.missing;
                return -1;
            }
            return held.fd.get();
        }
    }
    // O_PATH: a folder that may be searched but not read is held too.
    const int fd = ::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // Saved at once, because filling the slot below may close an older descriptor and change
    // errno.
    const int error = errno;
    if (fd < 0 && error != ENOENT && error != ENOTDIR) {
        *name = path; // the whole path answers with the same error
        return AT_FDCWD;
    }
    Held& slot = m_held[m_next];
    m_next = (m_next + 1) % m_held.size();
    slot.folder = folder;
    slot.fd.reset(fd);
    slot.missing = fd < 0 ? error : 0;
    errno = error;
    return fd;
}

int FolderLookup::folderOf(const QString& path, QByteArray* name)
{
    return path.isEmpty() ? -1 : folderOf(FileName::encoded(path), name);
}

std::optional<ItemInfo> FolderLookup::itemInfo(const QString& path)
{
    QByteArray name;
    const int folder = folderOf(path, &name);
    // AT_FDCWD is negative too, so only -1 itself means failure.
    if (folder == -1)
        return std::nullopt;
    return FileSystem::itemInfoAt(folder, name.constData());
}

std::optional<bool> FolderLookup::existsAsFolder(const QString& path)
{
    QByteArray name;
    const int folder = folderOf(path, &name);
    if (folder == -1)
        return std::nullopt;
    struct stat info {};
    // Flags 0 follow links, so a dangling link gives nothing rather than false.
    if (::fstatat(folder, name.constData(), &info, 0) != 0)
        return std::nullopt;
    return S_ISDIR(info.st_mode);
}
