// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <cstdint>

// The folder a run writes into, as it was when the run began. A disk
// unplugged during the run leaves the folder gone, or the bare folder under
// its mount point in its place; another disk may be mounted there. Either is
// told, so that the run neither writes to nor removes from what is there now.
class DestinationWatch {
public:
    // Nothing is watched when the folder is not there.
    void begin(const QString& folder);
    // Whether the folder is still the one the run began with (one statx).
    bool stillThere() const;
    const QString& folder() const { return m_folder; }

private:
    // What tells one folder from another: its device and inode, and, where
    // the kernel gives them, the mount it lies on and its birth time (a file
    // system mounted anew may get the device number of the one before, and
    // its root the same inode).
    struct Identity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::uint64_t mount = 0;
        std::int64_t bornSeconds = 0;
        std::uint32_t bornNanoseconds = 0;
        bool operator==(const Identity&) const = default;
    };
    static bool identify(const QString& folder, Identity* identity);

    QString m_folder;
    bool m_watching = false;
    Identity m_identity;
};
