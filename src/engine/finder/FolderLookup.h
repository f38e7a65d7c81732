// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/finder/FileSystem.h"
#include "util/Descriptor.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <optional>

// Facts of items named by full paths, each read relative to its folder's
// open descriptor: a pass asks about many items of the same few folders, and
// a lookup then walks one name instead of the whole path.
//
// Belongs to a pass that reads: a folder that is renamed or replaced while a
// lookup holds it would still be asked at its old place.
class FolderLookup {
public:
    // lstat(2): the item itself, links not followed.
    std::optional<ItemInfo> itemInfo(const QString& path);
    bool exists(const QString& path) { return itemInfo(path).has_value(); }
    // stat(2): whether the item, links followed, is a folder; nothing when it
    // cannot be reached.
    std::optional<bool> existsAsFolder(const QString& path);

private:
    // The descriptor of a folder (AT_FDCWD with the whole path when it cannot
    // be held), and the name within it; -1 with errno set when the folder
    // is not there.
    int folderOf(const QByteArray& path, QByteArray* name);
    int folderOf(const QString& path, QByteArray* name); // -1 also for an empty path

    struct Held {
        QByteArray folder;
        Descriptor fd;
        int missing = 0; // the folder is not there (ENOENT, ENOTDIR): nor is anything in it
    };
    std::array<Held, 8> m_held;
    std::size_t m_next = 0;
};
