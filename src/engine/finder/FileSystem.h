// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "util/FileName.h"

#include "engine/finder/FileResult.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <sys/stat.h>
#include <sys/types.h>

// What the engine needs to know of one item, from one statx (links not followed).
// Small: a walk keeps one per item.
struct ItemInfo {
    enum class Kind : quint8 { File, Folder, SymbolicLink, Other };
    qint64 sizeBytes = 0;
    qint64 modifiedNs = 0; // nanoseconds since the epoch
    qint64 changedNs = 0;  // the inode's change time, likewise
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    Kind kind = Kind::Other;
    bool locked = false; // the immutable flag
    quint16 links = 1;   // names of the inode (hard links), 65535 for more
    bool isFolder() const { return kind == Kind::Folder; }
    bool isSymbolicLink() const { return kind == Kind::SymbolicLink; }
    // A file with further names (hard links): its copies keep them.
    bool hasFurtherNames() const { return kind == Kind::File && links > 1; }
};

// Every file operation of the engine goes through this interface, so that
// tests can make any of them fail. The standard implementation works on the
// real file system.
//
// A file written for real is a transaction: its data go to a hidden temporary
// name beside the target (kTemporaryPrefix), which is renamed over the target
// only when complete and removed on any failure.
class FileSystem {
public:
    static constexpr const char* kTemporaryPrefix = FileName::kPartialPrefix;

    virtual ~FileSystem() = default;

    // The process-wide real file system.
    static FileSystem& standard();

    virtual std::optional<ItemInfo> itemInfo(const QString& path);
    // The same for an entry of an open folder (no path walked); errno tells
    // why when there is none.
    static std::optional<ItemInfo> itemInfoAt(int folderFd, const char* name);
    bool exists(const QString& path) { return itemInfo(path).has_value(); }

    // Entry names of a folder in listing order, without "." and "..".
    QStringList contentsOfDirectory(const QString& path, FileResult* result = nullptr);

    // The same with each entry's kind as the folder tells it (no stat);
    // Kind::Other where the file system does not say.
    struct DirectoryEntry {
        QString name;
        ItemInfo::Kind kind = ItemInfo::Kind::Other;
    };
    virtual QList<DirectoryEntry> entriesOfDirectory(const QString& path, FileResult* result = nullptr);

    virtual FileResult createDirectory(const QString& path);
    // rmdir(2): only an empty folder goes.
    virtual FileResult removeEmptyDirectory(const QString& path);
    // rename(2); across file systems a copy followed by a removal.
    virtual FileResult moveItem(const QString& from, const QString& to);
    // The item and everything below it (folders made writable on the way).
    virtual FileResult removeItem(const QString& path);
    // One more name for an existing file (link(2)), never across file systems.
    virtual FileResult linkItem(const QString& existing, const QString& newPath);
    // Swaps two items in one step (renameat2 with RENAME_EXCHANGE).
    virtual FileResult exchangeItems(const QString& first, const QString& second);
    // Gives the owner the right to write into a folder it owns; false when
    // that could not be done.
    virtual bool makeWritableByOwner(const QString& folder);
    // chmod(2): the permission bits of an item.
    virtual FileResult setMode(const QString& path, mode_t mode);

    // Copies one file's data and attributes to `to` through a temporary name;
    // an existing item at `to` is replaced only when the copy is complete.
    // `attributesCopied` tells whether every attribute could be set.
    virtual FileResult copyFile(const QString& from, const QString& to, bool* attributesCopied = nullptr);
    // The first half of copyFile: the complete copy under a new hidden name
    // beside `to` (answered in `building`), which the caller then puts in place
    // or removes. Nothing is left behind on failure.
    // `attributesUnsupported` tells that the destination's file system could
    // not hold some attribute (no extended attributes, no modes): the copy
    // counts as complete then.
    virtual FileResult copyFileBeside(const QString& from, const QString& to, QString* building,
                                      bool* attributesCopied = nullptr, bool* attributesUnsupported = nullptr);
    // A hidden name beside `path` for an item being built (PartialName).
    static QString partialNameBeside(const QString& path);
    // Whether the name is one that partialNameBeside (or an upload) made; a
    // name that only begins with kTemporaryPrefix is an ordinary item.
    static bool isPartialName(const QString& name);
    // Copies a file, a symbolic link (as a link) or a folder with everything
    // below it, attributes kept. Nothing may exist at `to` for a folder.
    virtual FileResult copyItem(const QString& from, const QString& to);
    // The same, the names of one file (hard links) kept as names of one
    // copy, also across calls that share `links`.
    FileResult copyItemLinked(const QString& from, const QString& to, class HardLinkMap& links);

    // Mode, owner and group (where permitted), times in nanoseconds and
    // extended attributes of `from` given to `to`.
    virtual FileResult copyAttributes(const QString& from, const QString& to);
    // The mode, the owner and group (`owners`: where permitted) and the
    // extended attributes of the file `from` given to the file `to` in place,
    // its data and times left alone; attributes `to` has and `from` has not
    // go. `unsupported` tells that the file system of `to` could not hold
    // some of them. A `to` with more names than `from` is left alone (EMLINK).
    virtual FileResult updateAttributes(const QString& from, const QString& to, bool owners, bool* unsupported = nullptr);

    // read(2) of part of an open file (the archive writer reads through it):
    // the bytes read, 0 at its end, -1 with errno set.
    virtual ssize_t readData(int fd, void* buffer, size_t length);

protected:
    // Copies the bytes of one open file to another; false with errno set.
    virtual bool copyData(int fromFd, int toFd, qint64 sizeBytes);
    // The same for a whole file as fstat(2) tells it, holes kept.
    bool copyDataOf(int fromFd, int toFd, const struct stat& info);
};
