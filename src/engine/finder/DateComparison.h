// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/finder/FileSystem.h"

#include <QString>

#include <optional>

// How the modification check tells a changed file from its copy.
//
// Local file systems that keep nanoseconds (ext4, XFS, Btrfs, tmpfs, …) give
// the copy exactly the time of its source: a file is changed when its time
// differs from its copy's, however little (two saves within a second are two
// versions). A source whose time went back (set back by hand, or an older
// file put in its place) is changed when it was changed after its copy was
// made (its change time). A copy kept to a coarser step than nanoseconds
// (NTFS's 100 ns, whole seconds) is the same time within that step.
//
// Where a side rounds times (FAT and exFAT, SMB and CIFS shares, FUSE
// mounts, FTP servers) a file is changed only when it is newer than its copy
// by the tolerance or more, and the run's log says so (toleranceLogLine).
struct DateComparison {
    static constexpr qint64 kRoundingToleranceNs = 3'000'000'000;

    qint64 toleranceNs = kRoundingToleranceNs;
    // The file system that rounds times (for the log); empty when exact, or
    // when the tolerance comes from a remote destination.
    QString roundingFileSystem;
    // A time that went back counts as a change (not for a two-way copy, where
    // the newer side wins).
    bool setBackIsChange = true;

    bool exact() const { return toleranceNs == 0; }

    // Exact when both folders lie on file systems that keep exact times.
    static DateComparison forFolders(const QString& source, const QString& destination);
    // The name of a file system that rounds times, for the one holding `path`;
    // nothing when it keeps exact times (or cannot be asked).
    static std::optional<QString> roundingFileSystemOf(const QString& path);

    // Whether `item` is changed against its copy `copy` (facts read now).
    bool isChanged(const ItemInfo& item, const ItemInfo& copy) const;
    // Whether `item` is changed against the date recorded at its last copy
    // (kept to the millisecond).
    bool isChangedSinceRecorded(qint64 itemModifiedNs, qint64 recordedNs) const;
    // The line of the run's log that names the tolerance; empty when exact.
    QString toleranceLogLine() const;
};
