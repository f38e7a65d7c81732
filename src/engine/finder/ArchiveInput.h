// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

struct archive;
struct stat;

// The bytes of an archive file as libarchive reads them. A gzip file is
// inflated here, member after member, with the checks the gzip format carries
// (each member's CRC-32 and length), which libarchive's own gzip reader leaves
// unread; any other file is handed over as it is, for libarchive's filters.
//
// A tar reader stops at the tar end marker: finish() reads the rest of the
// file, so that a damaged end is found too.
class ArchiveInput {
public:
    explicit ArchiveInput(const QString& path);
    ~ArchiveInput();
    ArchiveInput(const ArchiveInput&) = delete;
    ArchiveInput& operator=(const ArchiveInput&) = delete;

    // Opens the file and hands it to the reader (archive_read_open); the
    // reader's filters are set up here. False with the reason in error().
    bool openOn(archive* reader);
    // Reads what is left to the file's end, checking it; false when the file
    // is damaged there (error() says how).
    bool finish();
    // Bytes read from the file so far (compressed bytes for a gzip file).
    qint64 fileBytesRead() const;
    bool isGzip() const;
    // The facts of the file opened (fstat of its descriptor): the file read
    // is the one they describe, whatever its name names meanwhile.
    bool facts(struct stat* out) const;
    QString error() const;

    struct State; // the reading itself, shared with libarchive's callback

private:
    std::unique_ptr<State> m_state;
};
