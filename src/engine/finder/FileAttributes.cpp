// SPDX-License-Identifier: GPL-3.0-or-later
// FileSystem::updateAttributes: a copy whose data is its source's takes the
// source's mode, owner and extended attributes in place.
#include "engine/finder/FileSystem.h"

#include "platform/ExtendedAttributes.h"
#include "util/Descriptor.h"
#include "util/FileName.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

bool isUnsupported(int error)
{
    return error == ENOTSUP || error == EOPNOTSUPP;
}

// The target, open for its attributes. A copy its owner may not read (mode
// 000) is still its owner's to change: through a path-only descriptor, whose
// attributes are reached by its /proc name.
class Target {
public:
    explicit Target(const QString& path)
    {
        const QByteArray name = FileName::encoded(path);
        m_fd.reset(::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (!m_fd.valid() && errno == EACCES) {
            m_fd.reset(::open(name.constData(), O_PATH | O_CLOEXEC | O_NOFOLLOW));
            m_byName = QByteArray("/proc/self/fd/") + QByteArray::number(m_fd.get());
        }
    }
    bool valid() const { return m_fd.valid(); }
    bool stat(struct stat* info) const { return ::fstat(m_fd.get(), info) == 0; }
    bool chown(uid_t uid, gid_t gid) const
    {
        return (m_byName.isEmpty() ? ::fchown(m_fd.get(), uid, gid) : ::chown(m_byName.constData(), uid, gid)) == 0;
    }
    bool chmod(mode_t mode) const
    {
        return (m_byName.isEmpty() ? ::fchmod(m_fd.get(), mode) : ::chmod(m_byName.constData(), mode)) == 0;
    }
    QStringList names() const
    {
        if (m_byName.isEmpty())
            return ExtendedAttributes::names(m_fd.get());
        QStringList result;
        const std::optional<QByteArray> list =
            read([this](char* buffer, size_t size) { return ::listxattr(m_byName.constData(), buffer, size); });
        for (const QByteArray& name : list.value_or(QByteArray()).split('\0')) {
            if (!name.isEmpty())
                result.append(QString::fromUtf8(name));
        }
        return result;
    }
    std::optional<QByteArray> get(const char* name) const
    {
        if (m_byName.isEmpty())
            return ExtendedAttributes::get(m_fd.get(), name);
        return read([&](char* buffer, size_t size) { return ::getxattr(m_byName.constData(), name, buffer, size); });
    }
    bool set(const char* name, const QByteArray& value) const
    {
        const auto size = static_cast<size_t>(value.size());
        return (m_byName.isEmpty() ? ::fsetxattr(m_fd.get(), name, value.constData(), size, 0)
                                   : ::setxattr(m_byName.constData(), name, value.constData(), size, 0))
            == 0;
    }
    bool remove(const char* name) const
    {
        return (m_byName.isEmpty() ? ::fremovexattr(m_fd.get(), name) : ::removexattr(m_byName.constData(), name)) == 0
            || errno == ENODATA;
    }

private:
    // A value read by its /proc name: its size first, then the value.
    template <typename Read>
    static std::optional<QByteArray> read(Read readInto)
    {
        const ssize_t size = readInto(nullptr, 0);
        if (size < 0)
            return std::nullopt;
        QByteArray value(static_cast<qsizetype>(size), Qt::Uninitialized);
        const ssize_t got = readInto(value.data(), static_cast<size_t>(value.size()));
        if (got < 0)
            return std::nullopt;
        value.resize(static_cast<qsizetype>(got));
        return value;
    }

    Descriptor m_fd;
    QByteArray m_byName;
};

} // namespace

FileResult FileSystem::updateAttributes(const QString& from, const QString& to, bool owners, bool* unsupported)
{
    bool notHeld = false;
    const auto failed = [](const char* operation, const QString& path) {
        return FileResult::failure(errno, QString::fromLatin1(operation), path);
    };
    // A source its reader may not open still tells its mode and owner; its
    // extended attributes are then left as they are.
    const QByteArray sourceName = FileName::encoded(from);
    const Descriptor source(::open(sourceName.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat info {};
    if (source.valid() ? ::fstat(source.get(), &info) != 0 : (errno != EACCES || ::lstat(sourceName.constData(), &info) != 0))
        return failed("read attributes of", from);
    const Target target(to);
    struct stat present {};
    if (!target.valid() || !target.stat(&present))
        return failed("set attributes of", to);
    if (!S_ISREG(info.st_mode) || !S_ISREG(present.st_mode))
        return FileResult::failure(EINVAL, QStringLiteral("set attributes of"), to);
    // A copy with more names than its source is not changed in place: what
    // shares its inode outside the backup is no copy of this file.
    if (present.st_nlink > info.st_nlink)
        return FileResult::failure(EMLINK, QStringLiteral("set attributes in place of (it has other names)"), to);
    // A locked (or append-only) copy keeps what it has: its owner is told,
    // not the file system blamed.
    struct statx flags {};
    if (::statx(AT_FDCWD, FileName::encoded(to).constData(), AT_SYMLINK_NOFOLLOW, 0, &flags) == 0
        && (flags.stx_attributes & flags.stx_attributes_mask & (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND)))
        return FileResult::failure(EPERM, QStringLiteral("set attributes of (it is locked)"), to);

    // The owner first: a change of owner clears the set-id bits the mode then gives back.
    const bool newOwner = owners && (present.st_uid != info.st_uid || present.st_gid != info.st_gid);
    if (newOwner && !target.chown(info.st_uid, info.st_gid))
        return failed("set the owner of", to);
    // The mode last: a run cut short in the middle finds the mode still to
    // give, and gives everything again.
    const auto giveMode = [&]() -> FileResult {
        if ((present.st_mode & 07777) == (info.st_mode & 07777) && !newOwner)
            return FileResult::success();
        if (!target.chmod(info.st_mode & 07777)) {
            if (errno != EPERM || present.st_uid != ::geteuid())
                return failed("set the mode of", to);
            notHeld = true; // the file system refuses modes even to the owner
        }
        struct stat after {};
        if (target.stat(&after) && (after.st_mode & 07777) != (info.st_mode & 07777))
            notHeld = true; // taken without a word, and not kept
        return FileResult::success();
    };
    if (!source.valid()) {
        const FileResult given = giveMode();
        if (unsupported)
            *unsupported = notHeld;
        return given;
    }
    const QStringList wanted = ExtendedAttributes::names(source.get());
    for (const QString& name : wanted) {
        const QByteArray key = name.toUtf8();
        const std::optional<QByteArray> value = ExtendedAttributes::get(source.get(), key.constData());
        if (!value || target.get(key.constData()) == value)
            continue;
        if (!target.set(key.constData(), *value)) {
            if (!isUnsupported(errno))
                return failed("set the extended attributes of", to);
            notHeld = true;
        }
    }
    for (const QString& name : target.names()) {
        if (wanted.contains(name))
            continue;
        if (!target.remove(name.toUtf8().constData())) {
            if (!isUnsupported(errno))
                return failed("remove an extended attribute of", to);
            notHeld = true;
        }
    }
    const FileResult given = giveMode();
    if (unsupported)
        *unsupported = notHeld;
    return given;
}
