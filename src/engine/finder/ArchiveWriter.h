// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/finder/FileResult.h"

class FileSystem;

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// Writes gzip-compressed tar archives (pax format: nanosecond times, extended
// attributes, long and non-UTF-8 names survive; links stay links) that GNU tar
// and gzip read. Members are named relative to the item's parent folder, so
// they all begin with the item's own name. The gzip layer compresses on every
// core.
namespace ArchiveWriter {

struct Result {
    bool ok = false;
    bool stopped = false;
    QString error;       // why it failed
    // Items that could not be read, or not read whole, each with why: none of
    // them is in the archive, which is then incomplete.
    QStringList skipped;
    // Items of a kind the format cannot hold (a socket), each with why.
    QStringList leftOut;
    // Copies in the making met inside the item (full paths): never members.
    QStringList partials;
    // The files packed that have further names (device, inode), for a caller
    // that packs several items to tell which share a file.
    QList<QPair<quint64, quint64>> filesWithFurtherNames;
    qint64 members = 0;
    bool complete() const { return skipped.isEmpty(); }
};

// Gives the finished archive (under its hidden partial name) its place;
// `complete` tells whether every item is in it.
using PutInPlace = std::function<FileResult(const QString& partial, const QString& archivePath, bool complete)>;

struct Options {
    std::function<bool()> shouldStop;
    std::function<void(qint64 bytes)> progress; // the bytes packed so far
    PutInPlace putInPlace;                      // none: renamed over what is there
    FileSystem* files = nullptr;                // file data are read through it; none: the standard one
    // An item that is a symbolic link to a folder is packed as that folder,
    // under the item's own name (links below it stay links).
    bool followLinkedItem = false;
    // About how many bytes the item holds (0: not known): a small item is
    // compressed in smaller blocks, so that every core has a part of it.
    qint64 expectedBytes = 0;
};

// Packs the item into an archive at archivePath. The archive is written under
// a hidden partial name beside it and put in place only when complete: a stop
// (shouldStop answers true) or a failure leaves the previous archive as it was
// and no partial file. An item that cannot be read is left out and named in
// `skipped`; the archive holds the rest. A file is stored only when every byte
// its header declares was read: when a read fails part-way (or the file
// shrinks), the archive made so far is dropped and packed again without that
// file, so no member is ever stored padded as if it were whole.
Result compress(const QString& item, const QString& archivePath, const Options& options);

class PackedArchive;

// The same in two steps, so that the next item can be read while the last
// blocks of this one are compressed: pack() reads the item and writes every
// member to the stream; the archive it answers (none when packing failed or
// was stopped: then `result` says why) is put in place by complete(). An
// archive dropped without complete() leaves the previous one and no partial
// file.
struct Packing {
    Result result;
    std::unique_ptr<PackedArchive> packed;
};
Packing pack(const QString& item, const QString& archivePath, const Options& options);

class PackedArchive {
public:
    struct Parts; // the stream, the file and where it goes
    explicit PackedArchive(std::unique_ptr<Parts> parts);
    ~PackedArchive();
    PackedArchive(const PackedArchive&) = delete;
    PackedArchive& operator=(const PackedArchive&) = delete;
    // Waits for the stream's last blocks, closes the file and puts it in
    // place; the result of the whole compress.
    Result complete();

private:
    std::unique_ptr<Parts> m_parts;
};
Result compress(const QString& item, const QString& archivePath, const std::function<bool()>& shouldStop = {},
                const std::function<void(qint64 bytes)>& progress = {});

} // namespace ArchiveWriter
