// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/finder/SparseCopy.h"

#include "util/FileName.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace SparseCopy {

qint64 allocatedBytes(const QString& path, qint64 sizeBytes)
{
    struct stat info {};
    if (::lstat(FileName::encoded(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return sizeBytes;
    return std::min(sizeBytes, qint64(info.st_blocks) * 512);
}

bool copyRange(int fromFd, int toFd, qint64 offset, qint64 length)
{
    loff_t in = offset;
    loff_t out = offset;
    qint64 remaining = length;
    while (remaining > 0) {
        const ssize_t copied = ::copy_file_range(fromFd, &in, toFd, &out, static_cast<size_t>(remaining), 0);
        if (copied > 0) {
            remaining -= copied;
            continue;
        }
        if (copied == 0) {
            errno = EAGAIN; // the file became shorter than it was
            return false;
        }
        if (errno == EINTR)
            continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF)
            return false;
        break; // the file systems cannot copy in the kernel: a plain loop from where it stopped
    }
    std::vector<char> buffer(remaining > 0 ? std::size_t(1) << 16 : 0);
    while (remaining > 0) {
        const ssize_t got = ::pread(fromFd, buffer.data(), std::min<std::size_t>(buffer.size(), std::size_t(remaining)), in);
        if (got == 0) {
            errno = EAGAIN;
            return false;
        }
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        for (ssize_t written = 0; written < got;) {
            const ssize_t put = ::pwrite(toFd, buffer.data() + written, static_cast<size_t>(got - written), out);
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            written += put;
            out += put;
        }
        in += got;
        remaining -= got;
    }
    return true;
}

Outcome copy(int fromFd, int toFd, qint64 sizeBytes, const CopyRange& copyPart)
{
    off_t offset = 0;
    while (offset < sizeBytes) {
        const off_t data = ::lseek(fromFd, offset, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO)
                break; // nothing but a hole from here to the end
            if (offset == 0 && (errno == EINVAL || errno == EOPNOTSUPP || errno == ENOSYS))
                return Outcome::Unsupported;
            return Outcome::Failed;
        }
        if (data >= sizeBytes)
            break;
        off_t hole = ::lseek(fromFd, data, SEEK_HOLE);
        if (hole < 0)
            return Outcome::Failed;
        hole = std::min<off_t>(hole, sizeBytes);
        if (!copyPart(fromFd, toFd, data, hole - data))
            return Outcome::Failed;
        offset = hole;
    }
    // The holes between the parts are there already; the last one comes with the size.
    if (::ftruncate(toFd, sizeBytes) != 0)
        return Outcome::Failed;
    // A file that changed size during the copy is not a faithful copy.
    struct stat after {};
    if (::fstat(fromFd, &after) != 0)
        return Outcome::Failed;
    if (after.st_size != sizeBytes) {
        errno = EAGAIN;
        return Outcome::Failed;
    }
    return Outcome::Copied;
}

} // namespace SparseCopy
