// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ExtendedAttributes.h"

#include "util/FileName.h"

#include <QFile>

#include <cerrno>
#include <sys/xattr.h>

namespace ExtendedAttributes {

namespace {

// Reads, writes, lists and copies extended attributes through the l*xattr calls for paths and the
// f*xattr calls for descriptors. Values and name lists share one reader, which takes two
// callables: one asks for the size, the other fills a buffer. It tries a stack buffer first and
// allocates only when the kernel reports that the result does not fit. Name lists then pass
// through splitNames(), and copyAll() combines names(), get() and set() on two descriptors.
template <typename SizeQuery, typename Read>
std::optional<QByteArray> readAttribute(SizeQuery sizeQuery, Read read)
{
    // Most values are small: one call with a buffer on the stack first.
    char small[512];
    const ssize_t direct = read(small, sizeof small);
    if (direct >= 0)
        return QByteArray(small, static_cast<qsizetype>(direct));
    // Only ERANGE means that the buffer was too small; other errors, such as an absent attribute,
    // end the read.
    if (errno != ERANGE)
        return std::nullopt;
    // The size can change between the query and the read, so both are repeated, at most three
    // times to keep the loop bounded.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const ssize_t size = sizeQuery();
        if (size < 0)
            return std::nullopt;
        QByteArray value(static_cast<qsizetype>(size), Qt::Uninitialized);
        const ssize_t got = read(value.data(), static_cast<size_t>(size));
        if (got >= 0) {
            // The value may have shrunk since the size query; without this the tail would hold
            // uninitialized bytes.
            value.resize(static_cast<qsizetype>(got));
            return value;
        }
        if (errno != ERANGE) // ERANGE: it grew in between; ask again
            return std::nullopt;
    }
    return std::nullopt;
}

// A failed listing and an empty one both give an empty list.
QStringList splitNames(const std::optional<QByteArray>& list)
{
    QStringList result;
    if (!list)
        return result;
    // The kernel ends each name with a zero byte, so "user.a\0user.b\0" splits into two names and
    // an empty last piece, which is dropped.
    for (const QByteArray& name : list->split('\0')) {
        if (!name.isEmpty())
            result.append(QString::fromUtf8(name));
    }
    return result;
}

} // namespace

std::optional<QByteArray> get(const QString& path, const char* name)
{
    const QByteArray file = FileName::encoded(path);
    return readAttribute([&] { return ::lgetxattr(file.constData(), name, nullptr, 0); },
                         [&](char* buffer, size_t size) { return ::lgetxattr(file.constData(), name, buffer, size); });
}

bool set(const QString& path, const char* name, const QByteArray& value)
{
    // Flags of 0 create the attribute or replace an existing one.
    return ::lsetxattr(FileName::encoded(path).constData(), name, value.constData(),
                       static_cast<size_t>(value.size()), 0)
        == 0;
}

bool remove(const QString& path, const char* name)
{
    // An attribute that is already absent counts as removed.
    return ::lremovexattr(FileName::encoded(path).constData(), name) == 0 || errno == ENODATA;
}

QStringList names(const QString& path)
{
    const QByteArray file = FileName::encoded(path);
    return splitNames(readAttribute([&] { return ::llistxattr(file.constData(), nullptr, 0); },
                                    [&](char* buffer, size_t size) { return ::llistxattr(file.constData(), buffer, size); }));
}

std::optional<QByteArray> get(int fd, const char* name)
{
    return readAttribute([&] { return ::fgetxattr(fd, name, nullptr, 0); },
                         [&](char* buffer, size_t size) { return ::fgetxattr(fd, name, buffer, size); });
}

bool set(int fd, const char* name, const QByteArray& value)
{
    return ::fsetxattr(fd, name, value.constData(), static_cast<size_t>(value.size()), 0) == 0;
}

QStringList names(int fd)
{
    return splitNames(readAttribute([&] { return ::flistxattr(fd, nullptr, 0); },
                                    [&](char* buffer, size_t size) { return ::flistxattr(fd, buffer, size); }));
}

// A failed write does not stop the loop, so the remaining attributes are still tried.
bool copyAll(int sourceFd, int targetFd, bool* unsupported)
{
    bool allCopied = true;
    for (const QString& name : names(sourceFd)) {
        const QByteArray key = name.toUtf8();
        const auto value = get(sourceFd, key.constData());
        // An attribute that can no longer be read after the listing is skipped and does not change
        // the result.
        if (value && !set(targetFd, key.constData(), *value)) {
            // Without the out parameter, an unsupported attribute counts as a failure like other
            // write errors.
            if ((errno == ENOTSUP || errno == EOPNOTSUPP) && unsupported)
                *unsupported = true;
            else
                allCopied = false;
        }
    }
    return allCopied;
}

} // namespace ExtendedAttributes
