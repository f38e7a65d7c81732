// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QList>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>

struct stat;

// File services of the engine beyond plain copying.
namespace FileManagerUtility {

// A folder (links followed); a package counts as a file, except "iPhoto Library".
bool fileIsDirectory(const QString& path);
// 0 when a is missing, 1 when b is missing, else a's modification time against b's (-1, 0, 1).
int compareModificationDate(const QString& a, const QString& b);
// Creates the destination folder (and missing parents) with the source folder's
// attributes and Finder information.
bool copyFolderFrom(const QString& source, const QString& destination);
// Creates every missing folder along the path when nothing exists there.
void makeFoldersToPath(const QString& path);
// Unpacks a tar.gz archive into a folder, with the checks of unpackItem.
// False when either path is missing or the archive cannot be read whole
// (members refused are named in the system log).
bool unarchiveFile(const QString& archive, const QString& folder);

// A restore out of an archive writes at most this much before it answers
// for its size: beyond it, the bytes written may be at most kExpansionRatio
// times the archive bytes read so far. Ordinary data, text included, stays
// far below that ratio; only long runs of one byte (a gzip "bomb", or a file
// of zeros larger than the floor) pass it, as gzip's own limit is about 1032.
// An archive the set made itself (UnpackLimits::madeBySet) is not held to it.
inline constexpr qint64 kExpansionFloor = qint64(64) << 20;
inline constexpr qint64 kExpansionRatio = 500;

// What an archive's member may do on the way out.
struct UnpackLimits {
    // Free bytes of the volume holding a path; nothing when not known. The
    // copy styles' rule applies: a member is written only where the free
    // space holds what is left of it.
    std::function<std::optional<qint64>(const QString&)> freeSpace;
    // Asked between blocks (a pause waits inside); true stops the unpacking.
    std::function<bool()> shouldStop;
    // Whether the archive opened (its file's facts) is one the set made
    // itself; none: it is not. Only such an archive brings back, as root,
    // owners, set-user-ID and set-group-ID bits, attributes outside "user."
    // (file capabilities among them), and, into a folder the user chose,
    // devices and FIFOs; as another user, set-ID bits of the user's own items.
    std::function<bool(const struct stat&)> madeBySet;
    // The restore goes into a folder the user chose, not into the source.
    bool intoChosenFolder = false;
};

// What a restore could not give back as the archive holds it, item by item
// counted, each with why; said once per restore.
struct Withheld {
    enum What { Owners, SetIdBits, SystemAttributes, AccessLists, Other, Count };
    std::array<qint64, Count> items{};
    std::array<QString, Count> why{};
    void add(What what, const QString& because);
    void add(const Withheld& other);
    bool any() const;
    // One line naming each; empty when nothing was withheld.
    QString line() const;
};

// What unpacking did.
struct Extraction {
    enum class End {
        Whole,           // read to the end, every check of the archive passed
        Unreadable,      // the archive could not be opened or read at all
        Damaged,         // cut short, or its checks failed
        NoFreeSpace,     // a member would not fit (`member` names it)
        OutOfProportion, // more written than the archive can hold (`member` names it)
        Stopped,         // shouldStop answered true
        WriteFailed,     // a member could not be written (`member` names it)
    };
    End end = End::Unreadable;
    QString why;            // what went wrong, for the end
    QString member;         // the member the unpacking ended in
    bool readable = false;  // End::Whole
    qint64 extracted = 0;   // members written
    struct Refusal {
        QString member;
        QString why;
    };
    QList<Refusal> refused; // members not written
    QStringList notes;      // members written as they are, with what to know about them
    Withheld withheld;      // what members came back without
};

// Unpacks the member `member` of an archive with everything below it as
// `into`: the member itself becomes `into`, a member below it `into`/rest
// (`member` "": every member below `into`, an existing folder). `into` is
// normally a hidden name beside the item's place, renamed there by the
// caller only for an End::Whole.
// Members that are absolute, climb with "..", lead through a symbolic link,
// or are sockets are refused; devices and FIFOs too, but as root from an
// archive the set made into a folder the user chose. A hard link to a member
// not unpacked with it gets that member's data (the archive is read again).
// Modes, ACLs and "user." attributes come back; what else the archive holds
// (owners, set-ID bits of files, other attributes) only as
// UnpackLimits::madeBySet allows, and `withheld` counts what did not.
// With `othersRefused`, members outside `member` are refused too (they are
// passed over otherwise).
Extraction unpackItem(const QString& archive, const QString& member, const QString& into, bool othersRefused,
                      const UnpackLimits& limits = {});
// The same with the limits of a restore; `withheld` gains what the items
// came back without, `refused` the members not unpacked.
bool unarchiveFile(const QString& archive, const QString& folder, const UnpackLimits& limits, Withheld* withheld,
                   QList<Extraction::Refusal>* refused);
// A file's size; for a folder the sizes of everything below it.
quint64 calcSizeOfDirectory(const QString& path);

} // namespace FileManagerUtility
