// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/finder/FileSystem.h"

#include <QString>

// Whether a file whose data its copy already has must give the copy its
// attributes: the mode, the owner and group, the extended attributes.
//
// Modes and owners are compared from the facts the walk read (one statx per
// item). Extended attributes are read only for a file whose inode changed
// after its copy's did (its change time is later): setting, changing or
// removing one moves the change time, and the copy's change time is that of
// its last copy or attribute update. Every other file costs nothing more.
//
// Owners are compared only where the run can set them (as root); nothing is
// compared on a destination that keeps no such attributes (FAT, exFAT,
// optical media) or that is not a local folder.
struct AttributeComparison {
    bool modes = true;
    bool owners = false;
    bool extendedAttributes = true;
    // Both sides change (switch back): only the side changed last gives
    // its attributes, so the two directions never undo each other.
    bool twoWay = false;

    bool any() const { return modes || owners || extendedAttributes; }

    // What the folders written into can hold (the destination; both for a
    // two-way copy), and what the run may set.
    static AttributeComparison forFolders(const QString& source, const QString& destination, bool twoWay);

    struct Differences {
        bool mode = false;
        bool owner = false;
        bool extendedAttributes = false;
        bool any() const { return mode || owner || extendedAttributes; }
        // "mode, owner, extended attributes", for the log line.
        QString described() const;
    };
    // Between the plain file `source` and its copy `copy`, both plain files.
    Differences differences(const QString& source, const ItemInfo& item, const QString& copy,
                            const ItemInfo& copyInfo) const;
    // Between a FIFO, a device or a symbolic link and its copy of the same
    // kind: whether their modes or owners differ. Such a copy holds no data:
    // it is made again with them rather than changed in place.
    bool specialItemDiffers(const ItemInfo& item, const ItemInfo& copyInfo) const;
    // Whether two items hold the same extended attributes (names and values).
    static bool sameExtendedAttributes(const QString& first, const QString& second);
};
