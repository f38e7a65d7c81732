#pragma once

#include <QString>

#include <functional>

// Writes gzip-compressed tar archives (pax format: nanosecond times, extended
// attributes, long and non-UTF-8 names survive; links stay links) that GNU tar
// and gzip read. Members are named relative to the item's parent folder, so
// they all begin with the item's own name.
namespace ArchiveWriter {

struct Result {
    bool ok = false;
    bool stopped = false;
    QString error; // why it failed
    qint64 members = 0;
};

// Packs the item into an archive at archivePath. The archive is written under
// a hidden partial name beside it and put in place only when complete: a stop
// (shouldStop answers true) or a failure leaves the previous archive as it was
// and no partial file. `progress` hears the bytes packed so far.
Result compress(const QString& item, const QString& archivePath, const std::function<bool()>& shouldStop = {},
                const std::function<void(qint64 bytes)>& progress = {});

} // namespace ArchiveWriter
