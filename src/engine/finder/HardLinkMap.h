#pragma once

#include "engine/finder/FileResult.h"
#include "engine/finder/FileSystem.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QList>

// The names of one source file that a copy keeps as names of one copied
// file (hard links), as `cp -a` and `rsync -H` do. Only files with more than
// one name enter it, so an ordinary tree costs nothing.
//
// The first name of a file copied (or found already copied and unchanged)
// gives the copy the further names link to; a further name whose copy cannot
// be a link (another file system, too many links, a destination without
// links) is copied on its own.
class HardLinkMap {
public:
    // The copy of a name of `source` is at `copy` (a complete one: copied
    // now, or found unchanged). Further names link to the first one noted,
    // or where that cannot be, to the next (a few are kept).
    // `madeNow`: the run made it, so it is not looked at again.
    void notePlaced(const ItemInfo& source, const QString& copy, bool madeNow = false);
    // What linkBeside did.
    enum class Linked {
        No,      // no fit copy to link to: copy the file
        Made,    // `building` is a new name of the earlier copy, beside `to`
        Placed,  // nothing was at `to`: `to` itself is the new name
        Already, // `to` is a name of that copy already: nothing to do
    };
    // One more name of the earlier copy of `source` beside `to` (a hidden
    // one, answered in `building`, that the caller puts in place), or `to`
    // itself when nothing is there; `present` is what is at `to` now. A copy that is no longer what it was noted as
    // (gone, replaced, another size or date) is forgotten.
    Linked linkBeside(FileSystem& files, const ItemInfo& source, const QString& to,
                      const std::optional<ItemInfo>& present, QString* building);
    bool isEmpty() const { return m_copies.isEmpty(); }
    // Whether this is the first time a name of `source` is met here (every
    // file with a single name is).
    bool isFirstName(const ItemInfo& source);

private:
    struct Key {
        quint32 device = 0;
        quint64 inode = 0;
        bool operator==(const Key& other) const { return device == other.device && inode == other.inode; }
    };
    friend size_t qHash(const Key& key, size_t seed) { return qHashMulti(seed, key.device, key.inode); }
    static Key keyOf(const ItemInfo& info) { return Key{info.device, info.inode}; }
    static constexpr qsizetype kMostCopies = 4;
    struct Copy {
        QString path;
        bool madeNow = false;
    };
    QHash<Key, QList<Copy>> m_copies; // the first copy first
    QSet<Key> m_met;
};
