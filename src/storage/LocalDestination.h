// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "storage/Destination.h"

class FileSystem;

// A folder of a local file system (or one mounted: NFS, SMB, FUSE), through
// the engine's FileSystem: its copy through a hidden name beside the target
// is the safe write, rename(2) the one step that puts it in place.
class LocalDestination final : public Destination {
public:
    explicit LocalDestination(const Location& location);
    // Through another FileSystem (one that fails on purpose in tests).
    LocalDestination(const Location& location, FileSystem& files);

    DestinationCapabilities capabilities() override;

protected:
    DestinationResult statItem(const QString& path, DestinationEntry* entry) override;
    DestinationResult listFolder(const QString& folder, QList<DestinationEntry>* entries) override;
    DestinationResult makeOneFolder(const QString& path) override;
    DestinationResult putFile(const QString& localFile, const QString& path, const Progress& sent) override;
    DestinationResult getFile(const QString& path, const QString& localFile) override;
    DestinationResult removeItem(const QString& path) override;
    DestinationResult renameItem(const QString& from, const QString& to) override;
    DestinationResult setItemTimes(const QString& path, qint64 modifiedNs) override;
    DestinationResult setItemMode(const QString& path, mode_t mode) override;

private:
    QString absolute(const QString& path) const;
    DestinationResult entryAt(const QString& path, DestinationEntry* entry) const;

    FileSystem& m_files;
};
