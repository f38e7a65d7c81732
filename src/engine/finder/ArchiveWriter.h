#pragma once

#include "engine/finder/FileResult.h"

#include <QString>
#include <QStringList>

#include <functional>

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
    QStringList skipped; // items left out of a complete archive, each with why
    qint64 members = 0;
};

// Packs the item into an archive at archivePath. The archive is written under
// a hidden partial name beside it and put in place only when complete: a stop
// (shouldStop answers true) or a failure leaves the previous archive as it was
// and no partial file. An item that cannot be read is left out and named in
// `skipped`; the archive holds the rest. `progress` hears the bytes packed so
// far. `putInPlace` gives the complete archive its name (the default renames
// it over what is there); when it fails the partial archive is removed.
using PutInPlace = std::function<FileResult(const QString& partial, const QString& archivePath)>;
Result compress(const QString& item, const QString& archivePath, const std::function<bool()>& shouldStop = {},
                const std::function<void(qint64 bytes)>& progress = {}, const PutInPlace& putInPlace = {});

} // namespace ArchiveWriter
