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
    DestinationResult stat(const QString& path, DestinationEntry* entry) override;
    DestinationResult list(const QString& folder, QList<DestinationEntry>* entries) override;
    DestinationResult makeFolder(const QString& path) override;
    DestinationResult put(const QString& localFile, const QString& path, const Progress& sent = {}) override;
    DestinationResult get(const QString& path, const QString& localFile) override;
    DestinationResult remove(const QString& path) override;
    DestinationResult rename(const QString& from, const QString& to) override;
    DestinationResult setTimes(const QString& path, qint64 modifiedNs) override;
    DestinationResult setMode(const QString& path, mode_t mode) override;

private:
    QString absolute(const QString& path) const;
    // Refuses a path that passes through a symbolic link inside the root.
    DestinationResult checkWay(const QString& path) const;
    // check() or checkNewItem(), then checkWay().
    DestinationResult checked(const QString& path, bool newItem = false, bool rootAllowed = false) const;
    DestinationResult entryAt(const QString& path, DestinationEntry* entry) const;

    FileSystem& m_files;
};
