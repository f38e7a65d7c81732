#include "engine/finder/FolderLookup.h"

#include "util/FileName.h"

#include <fcntl.h>
#include <sys/stat.h>

int FolderLookup::folderOf(const QByteArray& path, QByteArray* name)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0) {
        *name = path;
        return AT_FDCWD;
    }
    const QByteArray folder = slash == 0 ? QByteArray("/") : path.left(slash);
    *name = path.mid(slash + 1);
    if (name->isEmpty() || *name == "." || *name == "..") {
        *name = path;
        return AT_FDCWD;
    }
    for (const Held& held : m_held) {
        if (held.fd.valid() && held.folder == folder)
            return held.fd.get();
    }
    // O_PATH: a folder that may be searched but not read is held too.
    const int fd = ::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *name = path; // the whole path answers with the same error
        return AT_FDCWD;
    }
    Held& slot = m_held[m_next];
    m_next = (m_next + 1) % m_held.size();
    slot.folder = folder;
    slot.fd.reset(fd);
    return fd;
}

std::optional<ItemInfo> FolderLookup::itemInfo(const QString& path)
{
    if (path.isEmpty())
        return std::nullopt;
    QByteArray name;
    const int folder = folderOf(FileName::encoded(path), &name);
    return FileSystem::itemInfoAt(folder, name.constData());
}

std::optional<bool> FolderLookup::existsAsFolder(const QString& path)
{
    if (path.isEmpty())
        return std::nullopt;
    QByteArray name;
    const int folder = folderOf(FileName::encoded(path), &name);
    struct stat info {};
    if (::fstatat(folder, name.constData(), &info, 0) != 0)
        return std::nullopt;
    return S_ISDIR(info.st_mode);
}
