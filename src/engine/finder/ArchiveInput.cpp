// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/finder/ArchiveInput.h"

#include "util/FileName.h"

#include <QFile>

#include <archive.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Feeds an archive file to libarchive block by block, inflating gzip itself and passing other
// files on unchanged. openOn() reads the first block to tell the two apart, then registers
// readBlock(), which libarchive calls for more bytes. Both kinds draw their input through
// State::fill(); for gzip, inflateSome() turns it into output and startNextMember() decides what
// may follow a member. Once the reader has stopped, finish() runs the same inflating steps to the
// end. The first error stays in State, where finish() and error() find it.
constexpr size_t kBlock = 1 << 16;

} // namespace

struct ArchiveInput::State {
    QString path;
    int fd = -1;
    bool gzip = false;
    bool streamOpen = false; // a gzip member is being inflated
    bool atEnd = false;      // the file is read to its end
    // Zeroed, because inflateInit2() reads the allocator fields and the input fields; null
    // allocators select zlib's own.
    z_stream stream{};
    std::array<unsigned char, kBlock> in{};
    std::array<unsigned char, kBlock> out{};
    size_t inStart = 0; // unread input is in[inStart, inEnd)
    size_t inEnd = 0;
    qint64 fileBytes = 0;
    QString error;

    ~State()
    {
        if (streamOpen)
            inflateEnd(&stream);
        if (fd >= 0)
            ::close(fd);
    }

    // More input; false at the file's end or on a read error (error set).
    bool fill()
    {
        // Unread input is never overwritten: the file is read again only when the buffer is used
        // up.
        if (inStart < inEnd)
            return true;
        for (;;) {
            const ssize_t got = ::read(fd, in.data(), in.size());
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                error = QString::fromLocal8Bit(std::strerror(errno));
                return false;
            }
            inStart = 0;
            inEnd = static_cast<size_t>(got);
            fileBytes += got;
            atEnd = got == 0;
            return got > 0;
        }
    }

    // After a gzip member: another member, zeros to the end (the padding some
    // writers add), or the end. Anything else is damage.
    bool startNextMember(bool* more)
    {
        *more = false;
        while (fill()) {
            if (in[inStart] == 0) {
                while (inStart < inEnd && in[inStart] == 0)
                    ++inStart;
                if (inStart < inEnd) {
                    error = QStringLiteral("data after the end of the compressed stream");
                    return false;
                }
                continue;
            }
            // Only the first byte is tested, as it may be the last one in the buffer. It is not
            // consumed, so inflate() checks the whole header of the new member.
            if (in[inStart] != 0x1f) {
                error = QStringLiteral("data after the end of the compressed stream");
                return false;
            }
            inflateReset(&stream);
            *more = true;
            return true;
        }
        // fill() also answers false on a read error; only an empty error means the file ended
        // properly.
        return error.isEmpty();
    }

    // Inflates into `out`; answers the bytes made, 0 at the end of the data,
    // -1 on damage (error set).
    ssize_t inflateSome()
    {
        for (;;) {
            // The stream has not reached its end mark here, so running out of input without a read
            // error means a truncated file.
            if (!fill()) {
                if (!error.isEmpty())
                    return -1;
                error = QStringLiteral("the compressed stream is cut short");
                return -1;
            }
            stream.next_in = in.data() + inStart;
            stream.avail_in = static_cast<uInt>(inEnd - inStart);
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            const int status = inflate(&stream, Z_NO_FLUSH);
            // What inflate() left over stays unread: with inEnd at 65536 and 536 bytes left,
            // inStart becomes 65000.
            inStart = inEnd - stream.avail_in;
            const auto made = static_cast<ssize_t>(out.size() - stream.avail_out);
            if (status == Z_STREAM_END) {
                // The member's CRC-32 and length matched.
                bool more = false;
                // This may refill `in` but does not touch `out`, so the bytes just made remain
                // valid to return.
                if (!startNextMember(&more))
                    return -1;
                // An empty member with another behind it must not return 0, which libarchive would
                // take for the end; the loop goes on with the next member instead.
                if (made > 0 || !more) {
                    if (!more)
                        memberDataEnded = true;
                    return made;
                }
                continue;
            }
            // Z_BUF_ERROR only says that no progress was possible with this input; the next turn
            // brings more.
            if (status != Z_OK && status != Z_BUF_ERROR) {
                error = QStringLiteral("the compressed data is damaged (%1)")
                            .arg(QString::fromLatin1(stream.msg ? stream.msg : "zlib error"));
                return -1;
            }
            if (made > 0)
                return made;
        }
    }
    bool memberDataEnded = false;
};

namespace {

la_ssize_t readBlock(archive* reader, void* client, const void** buffer)
{
    auto* state = static_cast<ArchiveInput::State*>(client);
    if (!state->gzip) {
        if (state->inStart >= state->inEnd && !state->fill()) {
            if (!state->error.isEmpty()) {
                archive_set_error(reader, EIO, "%s", state->error.toLocal8Bit().constData());
                return -1;
            }
            return 0;
        }
        *buffer = state->in.data() + state->inStart;
        const auto size = static_cast<la_ssize_t>(state->inEnd - state->inStart);
        // The whole block counts as used, though libarchive still reads from it: the buffer is
        // refilled only when it asks for the next block.
        state->inStart = state->inEnd;
        return size;
    }
    if (state->memberDataEnded)
        return 0;
    const ssize_t made = state->inflateSome();
    if (made < 0) {
        archive_set_error(reader, EIO, "%s", state->error.toLocal8Bit().constData());
        return -1;
    }
    *buffer = state->out.data();
    return made;
}

} // namespace

ArchiveInput::ArchiveInput(const QString& path)
    : m_state(std::make_unique<State>())
{
    m_state->path = path;
}

ArchiveInput::~ArchiveInput() = default;

bool ArchiveInput::openOn(archive* reader)
{
    State& state = *m_state;
    state.fd = ::open(FileName::encoded(state.path).constData(), O_RDONLY | O_CLOEXEC);
    if (state.fd < 0) {
        state.error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // False without an error is an empty file, which goes on to libarchive as a stream of no
    // bytes.
    if (!state.fill() && !state.error.isEmpty())
        return false;
    // The two bytes are looked at, not consumed: inStart stays at 0, so the reader still gets the
    // file from its start.
    state.gzip = state.inEnd - state.inStart >= 2 && state.in[0] == 0x1f && state.in[1] == 0x8b;
    // Adding 16 to the window size of 15 makes zlib expect a gzip wrapper and verify the checksum
    // and length at its end.
    if (state.gzip) {
        // Only the tar stream reaches libarchive: no second filter inside.
        if (inflateInit2(&state.stream, 15 + 16) != Z_OK) {
            state.error = QStringLiteral("the decompressor could not start");
            return false;
        }
        state.streamOpen = true;
    } else {
        archive_read_support_filter_all(reader);
    }
    // libarchive keeps this pointer to the state, so the ArchiveInput must outlive all reading
    // through `reader`.
    if (archive_read_open(reader, &state, nullptr, readBlock, nullptr) != ARCHIVE_OK) {
        state.error = QString::fromLocal8Bit(archive_error_string(reader));
        return false;
    }
    return true;
}

bool ArchiveInput::finish()
{
    State& state = *m_state;
    if (!state.error.isEmpty())
        return false;
    if (!state.gzip)
        return true;
    // The output is dropped, only the checks matter. The loop ends because inflateSome() answers 0
    // only after setting memberDataEnded.
    while (!state.memberDataEnded) {
        if (state.inflateSome() < 0)
            return false;
    }
    return true;
}

qint64 ArchiveInput::fileBytesRead() const
{
    // Counted per block read, so it can run ahead of what libarchive has taken.
    return m_state->fileBytes;
}

bool ArchiveInput::facts(struct stat* out) const
{
    return m_state->fd >= 0 && ::fstat(m_state->fd, out) == 0;
}

bool ArchiveInput::isGzip() const
{
    return m_state->gzip;
}

QString ArchiveInput::error() const
{
    return m_state->error;
}
