// SPDX-License-Identifier: GPL-3.0-or-later
#include "ftp/SFTPFolderReader.h"

#include "ftp/FTPListing.h"

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <sys/stat.h>

namespace {

// Lists an opened folder by writing SFTP requests straight to libssh's channel and decoding the
// answers here. The read loop sends one length-prefixed request, waits for its answer, and passes
// the entries to the caller's callback one by one before asking for more. Decoding goes through a
// bounds-checked reader whose failure flag sticks, so a malformed packet ends the listing as
// failed. The request counter, end flag and error number belong to libssh's own structures and are
// updated in place.
constexpr uint8_t kReadDir = 12;  // SSH_FXP_READDIR
constexpr uint8_t kStatus = 101;  // SSH_FXP_STATUS
constexpr uint8_t kName = 104;    // SSH_FXP_NAME
constexpr uint32_t kEndOfFile = 1;
// No answer of a listing is larger (OpenSSH sends at most 256 KiB in one).
constexpr uint32_t kMaxPacket = 1024 * 1024;

// Big-endian, as SFTP sends its integers: 258 becomes the bytes 0, 0, 1, 2.
void putU32(QByteArray& into, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        into.append(char((value >> shift) & 0xff));
}

// Reads the parts of a packet in order; any read past its end marks it broken.
class PacketReader {
public:
    explicit PacketReader(const QByteArray& data)
        : m_data(data)
    {
    }
    // Once set it stays set, and later reads give 0 or empty, so a caller may read several fields
    // and check once.
    bool broken() const { return m_broken; }
    uint8_t u8()
    {
        if (!has(1))
            return 0;
        return uint8_t(m_data.at(m_pos++));
    }
    uint32_t u32()
    {
        if (!has(4))
            return 0;
        uint32_t value = 0;
        // Without the uint8_t cast a signed char of 0xff would extend to all ones and overwrite
        // the bytes already gathered.
        for (int i = 0; i < 4; ++i)
            value = (value << 8) | uint8_t(m_data.at(m_pos++));
        return value;
    }
    uint64_t u64()
    {
        // Read in its own statement: the operands of | have no fixed order, so two calls in one
        // expression could swap the halves.
        const uint64_t high = u32();
        return (high << 32) | u32();
    }
    QByteArray string()
    {
        const uint32_t length = u32();
        if (!has(qsizetype(length)))
            return {};
        const QByteArray value = m_data.mid(m_pos, qsizetype(length));
        m_pos += qsizetype(length);
        return value;
    }

private:
    bool has(qsizetype bytes)
    {
        // Compares with what is left instead of adding to m_pos, so a huge length cannot overflow
        // the sum.
        if (m_broken || bytes < 0 || m_data.size() - m_pos < bytes) {
            m_broken = true;
            return false;
        }
        return true;
    }
    // A reference, not a copy: the packet must outlive the reader.
    const QByteArray& m_data;
    qsizetype m_pos = 0;
    bool m_broken = false;
};

int kindOf(uint32_t permissions)
{
    switch (permissions & S_IFMT) {
    case S_IFREG:
        return FTPListing::kFileType;
    case S_IFDIR:
        return FTPListing::kFolderType;
    case S_IFLNK:
        return FTPListing::kLinkType;
    default:
        return 0;
    }
}

} // namespace

SFTPFolderReader::SFTPFolderReader(sftp_session_struct* sftp, sftp_dir_struct* folder)
    : m_sftp(sftp)
    , m_folder(folder)
{
}

bool SFTPFolderReader::usable() const
{
    return m_sftp && m_folder && m_folder->handle && m_sftp->channel && m_sftp->version == 3;
}

bool SFTPFolderReader::send(const QByteArray& packet)
{
    QByteArray framed;
    // The prefix does not count itself: a 4-byte handle makes a 13-byte request and a 17-byte
    // frame.
    putU32(framed, uint32_t(packet.size()));
    framed += packet;
    return ssh_channel_write(m_sftp->channel, framed.constData(), uint32_t(framed.size())) == framed.size();
}

bool SFTPFolderReader::receive(QByteArray* packet)
{
    // A channel read may return fewer bytes than asked, so it repeats until all are there; 0 bytes
    // fails only at the channel's end.
    const auto readExactly = [this](char* into, uint32_t bytes) {
        uint32_t done = 0;
        while (done < bytes) {
            const int got = ssh_channel_read(m_sftp->channel, into + done, bytes - done, 0);
            if (got < 0 || (got == 0 && ssh_channel_is_eof(m_sftp->channel)))
                return false;
            done += uint32_t(got);
        }
        return true;
    };
    char head[4];
    if (!readExactly(head, 4))
        return false;
    const uint32_t length = (uint32_t(uint8_t(head[0])) << 24) | (uint32_t(uint8_t(head[1])) << 16)
        | (uint32_t(uint8_t(head[2])) << 8) | uint32_t(uint8_t(head[3]));
    // Checked before the resize, so a corrupt length cannot ask for gigabytes.
    if (length == 0 || length > kMaxPacket)
        return false;
    packet->resize(qsizetype(length));
    return readExactly(packet->data(), length);
}

SFTPFolderReader::Outcome SFTPFolderReader::read(const std::function<bool(const Item&)>& item)
{
    const QByteArray handle(static_cast<const char*>(ssh_string_data(m_folder->handle)),
                            qsizetype(ssh_string_len(m_folder->handle)));
    for (;;) {
        // The session's own numbering, so that libssh's next request follows on.
        const uint32_t id = ++m_sftp->id_counter;
        QByteArray request;
        request.append(char(kReadDir));
        putU32(request, id);
        putU32(request, uint32_t(handle.size()));
        request += handle;
        QByteArray answer;
        if (!send(request) || !receive(&answer))
            return Outcome::Failed;
        PacketReader reader(answer);
        const uint8_t type = reader.u8();
        // With one request under way, an answer with another id means the stream is out of step.
        if (reader.u32() != id || reader.broken())
            return Outcome::Failed;
        if (type == kStatus) {
            m_status = reader.u32();
            if (m_status == kEndOfFile) {
                m_folder->eof = 1;
                return Outcome::Done;
            }
            m_sftp->errnum = int(m_status); // what sftp_get_error tells
            return Outcome::Failed;
        }
        if (type != kName)
            return Outcome::Failed;
        const uint32_t count = reader.u32();
        // A count larger than the entries present fails at the first missing one; the callback has
        // by then seen those before it.
        for (uint32_t i = 0; i < count; ++i) {
            Item entry;
            entry.name = reader.string();
            reader.string(); // the long name, ls -l's line: not read
            // The flags tell which fields follow, in this fixed order. A field that is present
            // must be consumed even if unused, or the next read starts at the wrong byte.
            const uint32_t flags = reader.u32();
            if (flags & SSH_FILEXFER_ATTR_SIZE) {
                entry.hasSize = true;
                entry.size = reader.u64();
            }
            if (flags & SSH_FILEXFER_ATTR_UIDGID) {
                reader.u32();
                reader.u32();
            }
            uint32_t permissions = 0;
            if (flags & SSH_FILEXFER_ATTR_PERMISSIONS) {
                permissions = reader.u32();
                // For 0100644 the mode is 0644; the file-type bits above it go to kindOf.
                entry.mode = int(permissions & 07777);
            }
            if (flags & SSH_FILEXFER_ATTR_ACMODTIME) {
                reader.u32(); // access time
                entry.mtime = reader.u32();
                entry.hasDate = true;
            }
            if (flags & SSH_FILEXFER_ATTR_EXTENDED) {
                const uint32_t pairs = reader.u32();
                // The broken check keeps a false count from looping up to four billion times.
                for (uint32_t pair = 0; pair < pairs && !reader.broken(); ++pair) {
                    reader.string();
                    reader.string();
                }
            }
            if (reader.broken())
                return Outcome::Failed;
            entry.type = kindOf(permissions);
            // A callback that stops early also gives Done, but the folder's eof stays unset.
            if (!item(entry))
                return Outcome::Done;
        }
    }
}
