// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/BoundedFile.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace BoundedFile {

namespace {

// Reads a whole file into memory after checking its type and size on the open descriptor, not on
// the path, so a file swapped in at that path later changes neither the verdict nor the bytes.
// read() opens, judges, then copies in counted blocks. Its failures leave through one lambda that
// fills `why` and returns nullopt, and Descriptor closes the file on each way out.
QString localized(const char* text)
{
    return QCoreApplication::translate("Vantory3", text);
}

struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

std::optional<QByteArray> read(const QString& path, qint64 maxBytes, QString* why, bool* missing)
{
    auto fail = [why](const QString& reason) -> std::optional<QByteArray> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    // Cleared first, so only the ENOENT branch leaves it true; a link whose target is gone ends
    // there too.
    if (missing)
        *missing = false;
    // Opened without waiting (a pipe would wait for a writer), then judged by what was opened.
    Descriptor file;
    file.fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (file.fd < 0) {
        if (errno == ENOENT) {
            if (missing)
                *missing = true;
            return fail(localized("the file does not exist"));
        }
        return fail(localized("it cannot be read: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    }
    struct stat info {};
    if (::fstat(file.fd, &info) != 0)
        return fail(localized("it cannot be read: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    if (S_ISDIR(info.st_mode))
        return fail(localized("it is a folder, not a file"));
    if (!S_ISREG(info.st_mode))
        return fail(localized("it is not a plain file"));
    const QString tooLarge = localized("it is larger than %1 MB").arg(maxBytes >> 20);
    if (info.st_size > maxBytes)
        return fail(tooLarge);
    // Waiting was unwanted only for the open; the reads below go back to blocking mode.
    const int flags = ::fcntl(file.fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK);
    QByteArray bytes;
    // Reserved only after the size check, so an oversized file never causes a large allocation.
    bytes.reserve(static_cast<qsizetype>(info.st_size));
    // With the bound too: a file that grows while it is read.
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return fail(localized("it cannot be read: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        }
        if (got == 0)
            break;
        // Checked before appending, so `bytes` never exceeds the bound. With maxBytes 100000 and
        // 65536 bytes held, a block of 34464 still fits and one of 34465 is refused.
        if (bytes.size() + got > maxBytes)
            return fail(tooLarge);
        bytes.append(buffer, got);
    }
    return bytes;
}

} // namespace BoundedFile
