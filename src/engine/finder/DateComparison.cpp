// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/finder/DateComparison.h"

#include "util/FileName.h"

#include <QCoreApplication>
#include <QDir>

#include <sys/vfs.h>

namespace {

constexpr qint64 kSecondNs = 1'000'000'000;
constexpr qint64 kMillisecondNs = 1'000'000;

// statfs(2) f_type values of the file systems that keep times rounded.
struct Rounding {
    unsigned long type;
    const char* name;
};
constexpr Rounding kRoundingFileSystems[] = {
    {0x4d44, "FAT"},         // msdos, vfat
    {0x2011BAB0, "exFAT"},
    {0x517B, "SMB"},         // smbfs
    {0xFF534D42, "SMB"},     // cifs
    {0xFE534D42, "SMB"},     // smb2, smb3
    {0x65735546, "FUSE"},    // sshfs, ntfs-3g, rclone, …
    {0x9660, "ISO 9660"},
    {0x15013346, "UDF"},
    {0x4244, "HFS"},
};

// The step a copy's time was kept to: the largest power of ten (up to a
// second) that divides it.
qint64 keptStep(qint64 timeNs)
{
    qint64 step = 1;
    while (step < kSecondNs && timeNs % (step * 10) == 0)
        step *= 10;
    return step;
}

} // namespace

std::optional<QString> DateComparison::roundingFileSystemOf(const QString& path)
{
    // The nearest folder that is there (a destination not made yet lies below it).
    QString existing = QDir::cleanPath(path);
    struct statfs info {};
    while (::statfs(FileName::encoded(existing).constData(), &info) != 0) {
        const QString parent = QDir::cleanPath(existing + QStringLiteral("/.."));
        if (parent == existing)
            return std::nullopt;
        existing = parent;
    }
    for (const Rounding& rounding : kRoundingFileSystems) {
        if (static_cast<unsigned long>(info.f_type) == rounding.type)
            return QString::fromLatin1(rounding.name);
    }
    return std::nullopt;
}

DateComparison DateComparison::forFolders(const QString& source, const QString& destination)
{
    DateComparison comparison;
    for (const QString& path : {destination, source}) {
        if (!path.startsWith(QLatin1Char('/')))
            return comparison; // not a local folder: the tolerance stays
        if (const std::optional<QString> rounding = roundingFileSystemOf(path)) {
            comparison.roundingFileSystem = *rounding;
            return comparison;
        }
    }
    comparison.toleranceNs = 0;
    return comparison;
}

bool DateComparison::isChanged(const ItemInfo& item, const ItemInfo& copy) const
{
    if (!exact())
        return item.modifiedNs - copy.modifiedNs >= toleranceNs;
    if (item.modifiedNs > copy.modifiedNs)
        return item.modifiedNs - copy.modifiedNs >= keptStep(copy.modifiedNs);
    if (item.modifiedNs == copy.modifiedNs || !setBackIsChange)
        return false;
    // Older than its copy: changed when it was changed after the copy was made.
    return item.changedNs > copy.changedNs;
}

bool DateComparison::isChangedSinceRecorded(qint64 itemModifiedNs, qint64 recordedNs) const
{
    if (!exact())
        return itemModifiedNs - recordedNs >= toleranceNs;
    // The recorded date keeps milliseconds: any other time is another version.
    if (!setBackIsChange && itemModifiedNs < recordedNs)
        return false;
    const auto floorMs = [](qint64 ns) { return ns >= 0 ? ns / kMillisecondNs : -((-ns + kMillisecondNs - 1) / kMillisecondNs); };
    return floorMs(itemModifiedNs) != floorMs(recordedNs);
}

QString DateComparison::toleranceLogLine() const
{
    if (exact() || roundingFileSystem.isEmpty())
        return {};
    return QCoreApplication::translate("Vantory3",
                                       "Modification times are compared with a tolerance of %1 seconds: %2 keeps them rounded. "
                                       "A file is copied when it is that much newer than its copy.")
        .arg(toleranceNs / kSecondNs)
        .arg(roundingFileSystem);
}
