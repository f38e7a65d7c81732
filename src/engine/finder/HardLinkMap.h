// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/finder/FileResult.h"
#include "engine/finder/FileSystem.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// The names of one source file that a copy keeps as names of one copied
// file (hard links), as `cp -a` and `rsync -H` do. Only files with more than
// one name enter it (ItemInfo::hasFurtherNames: their identity is read then),
// so an ordinary tree costs nothing.
//
// The first name of a file copied (or found already copied and unchanged)
// gives the copy the further names link to; a further name whose copy cannot
// be a link (another file system, too many links, a destination without
// links) is copied on its own.
class HardLinkMap {
public:
    // Whether this is the first time a name of the file at `sourcePath` is
    // met here (every file with a single name is).
    bool isFirstName(const ItemInfo& source, const QString& sourcePath);
    // The copy of the name `sourcePath` is at `copy` (a complete one: copied
    // now, or found unchanged). Further names link to the first one noted,
    // or where that cannot be, to the next (a few are kept). `madeNow`: the
    // run made it, so it is not looked at again.
    void notePlaced(const ItemInfo& source, const QString& sourcePath, const QString& copy, bool madeNow = false);
    // What linkBeside did.
    enum class Linked {
        No,      // no fit copy to link to: copy the file
        Made,    // `building` is a new name of the earlier copy, beside `to`
        Placed,  // nothing was at `to`: `to` itself is the new name
        Already, // `to` is a name of that copy already: nothing to do
    };
    // One more name of the earlier copy of the file at `sourcePath` beside
    // `to` (a hidden one, answered in `building`, that the caller puts in
    // place), or `to` itself when nothing is there. A copy that is no longer
    // what it was noted as (gone, replaced, another size or date) is
    // forgotten.
    Linked linkBeside(FileSystem& files, const ItemInfo& source, const QString& sourcePath, const QString& to,
                      QString* building);

private:
    struct Key {
        quint64 device = 0;
        quint64 inode = 0;
        bool operator==(const Key& other) const { return device == other.device && inode == other.inode; }
    };
    friend size_t qHash(const Key& key, size_t seed) { return qHashMulti(seed, key.device, key.inode); }
    // Which file a name is (lstat); nothing when it cannot be read.
    static std::optional<Key> identityOf(const QString& path, struct stat* facts = nullptr);
    struct Copy {
        QString path;
        bool madeNow = false;
    };
    static constexpr qsizetype kMostCopies = 4;
    QHash<Key, QList<Copy>> m_copies; // the first copy first
    QSet<Key> m_met;
};
