// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

#include <cstdint>
#include <functional>

struct sftp_session_struct;
struct sftp_dir_struct;

// Reads the entries of a folder opened with libssh, asking the server for
// them itself (SFTP version 3): libssh hands names over as C strings, so a
// name with a NUL inside would reach us cut at the NUL, the name of another
// item. Here every name comes whole, with its length. Blocking, on the
// session's thread, with nothing else of the session under way.
class SFTPFolderReader {
public:
    struct Item {
        QByteArray name; // as the server sent it, NUL bytes included
        int type = 0;    // FTPListing's kinds: file, folder, link, 0 for others
        bool hasSize = false;
        uint64_t size = 0;
        bool hasDate = false;
        uint32_t mtime = 0;
        int mode = -1; // the permission bits, when sent
    };
    enum class Outcome { Done, Failed };

    SFTPFolderReader(sftp_session_struct* sftp, sftp_dir_struct* folder);
    // Whether the session speaks the version this reader reads.
    bool usable() const;
    // Calls `item` for each entry until the end, a failure, or `item` answers false.
    Outcome read(const std::function<bool(const Item&)>& item);
    // The server's status code when it refused (0 otherwise).
    uint32_t status() const { return m_status; }

private:
    bool send(const QByteArray& packet);
    bool receive(QByteArray* packet);

    sftp_session_struct* m_sftp;
    sftp_dir_struct* m_folder;
    uint32_t m_status = 0;
};
