// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "storage/DestinationResult.h"
#include "storage/Location.h"

#include <QList>
#include <QSet>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <sys/types.h>

// What a destination can hold and keep. Callers decide from these, never
// from the kind of destination.
struct DestinationCapabilities {
    bool atomicReplace = false;      // a rename over an existing file replaces it in one step
    bool symbolicLinks = false;      // symbolic links can be made and are listed as such
    bool hardLinks = false;          // one file can have more names
    bool modes = false;              // permission bits can be set (setMode)
    bool owners = false;             // owner and group can be given
    bool extendedAttributes = false; // a put keeps the file's extended attributes
    // The finest step of a kept date, in nanoseconds: 1 on file systems with
    // nanoseconds, 1'000'000'000 for servers that set dates in seconds
    // (MFMT, MDTM, SFTP), 0 when dates cannot be set at all.
    qint64 timePrecisionNs = 0;
    bool keepsDates = false;         // a put gives the copy the local file's modification time
};

// One item of a destination, as stat() and list() tell it.
struct DestinationEntry {
    enum class Kind { File, Folder, SymbolicLink, Other };
    QString name; // the last name of its path
    Kind kind = Kind::Other;
    qint64 sizeBytes = 0;
    bool hasModified = false;
    qint64 modifiedNs = 0; // nanoseconds since the epoch (UTC), when hasModified
    mode_t mode = 0;       // permission bits, where the destination keeps them
    QString linkTarget;    // what a symbolic link points to, where the destination tells it

    bool isFolder() const { return kind == Kind::Folder; }
};

// What a remote destination needs besides its Location: kept in memory only,
// never in a Location, an address or a log.
struct DestinationCredentials {
    QString password;            // FTP's password; SFTP's password or key passphrase
    QString keyFile;             // SFTP: the private key (empty: the agent and ~/.ssh's keys)
    QString knownHostsFile;      // SFTP: the hosts trusted (empty: ~/.ssh/known_hosts)
    QString acceptedCertificate; // FTPS: the SHA-256 fingerprint the user trusts
    int watchdogSeconds = 30;    // silence after which an operation is given up
};

// One place backups go to: a local folder or a folder on a server, behind
// one interface, so that a copy works the same over every kind.
//
// Every path is relative to the destination's root ("a/b", "" the root) and
// checked here, by the layer (DestinationPath), before a backend sees it and
// so before anything is sent or touched:
// a path that is absolute, holds "." or "..", control characters or a name
// past 255 bytes is Refused, and so is a path whose folders on the way are
// symbolic links, so that nothing outside the root is reached through one.
// A new item (put, makeFolder, the target of rename) may not take a name
// the layer makes for its items being written (PartialName).
//
// Calls block and belong on a worker thread, never the main thread. Every
// wait on a server is bounded (its silence by the credentials' watchdog),
// and a stop (the flag given to open()) ends a remote call with Cancelled;
// local calls wait on nobody.
// One destination is used by one thread at a time.
class Destination {
public:
    virtual ~Destination() = default;
    Destination(const Destination&) = delete;
    Destination& operator=(const Destination&) = delete;

    // The backend the location's kind needs. Nothing is connected yet: a
    // remote destination logs in on its first call (and again after its
    // connection was lost).
    static std::unique_ptr<Destination> open(const Location& location, const DestinationCredentials& credentials = {},
                                             const std::atomic<bool>* stop = nullptr);

    const Location& location() const { return m_location; }

    // What this destination can do. A server's answer to its first login
    // decides some of them (whether it sets dates), so this may connect.
    virtual DestinationCapabilities capabilities() = 0;

    // The item at the path, links not followed; NotFound when there is none.
    // The root ("") is a folder.
    DestinationResult stat(const QString& path, DestinationEntry* entry);
    // Every entry of a folder (the root: ""), without "." and "..", in no
    // particular order. Items being written by the layer are listed too
    // (FileSystem::isPartialName tells their names).
    DestinationResult list(const QString& folder, QList<DestinationEntry>* entries);
    // Makes one folder whose parent exists. A folder already there is no
    // error; another item there is Exists.
    DestinationResult makeFolder(const QString& path);

    // The safe write: the local file's data go under a temporary name in the
    // target's folder (PartialName) and take the path in one rename once the
    // destination holds them whole. On any failure the temporary item is
    // gone and an old copy at the path is whole and in its place (a server
    // that cannot rename over a file moves it aside for the step and back on
    // failure). The copy keeps the file's date where keepsDates says so, and
    // on a local destination its mode, owner and extended attributes as far
    // as allowed. A folder at the path is Exists.
    using Progress = std::function<void(qint64 bytesSent)>;
    DestinationResult put(const QString& localFile, const QString& path, const Progress& sent = {});
    // The same the other way: the item's data go beside `localFile` under a
    // temporary name and replace it in one rename once whole; nothing is
    // left behind on failure. Only files are fetched (not links or folders).
    DestinationResult get(const QString& path, const QString& localFile);

    // Removes a file, a symbolic link (never what it points to) or an empty
    // folder. A folder that still holds items is NotEmpty, and nothing in it
    // is touched.
    DestinationResult remove(const QString& path);
    // Gives an item another path in the same destination. An existing file at
    // `to` is replaced: in one step where atomicReplace says so, else moved
    // aside first and put back when the rename fails, so it is never lost.
    // A folder at `to` is Exists; NotFound when `from` is not there.
    DestinationResult rename(const QString& from, const QString& to);
    // The modification time of the item itself, to the precision the
    // capabilities tell; Unsupported when it is 0. A link gets its own date
    // where the destination keeps one (locally), else Unsupported: never is
    // the date of what it points to set.
    DestinationResult setTimes(const QString& path, qint64 modifiedNs);
    // The permission bits of a file or folder; Unsupported without modes,
    // and for a link (chmod would change what it points to).
    DestinationResult setMode(const QString& path, mode_t mode);

protected:
    // Whether folders on the way found to be no links are remembered for the
    // destination's life, so that a walk looks at each once (a server, where
    // each look is a listing), or looked at again on every call (a local
    // file system, where a look is one lstat).
    enum class FolderMemory { LookEveryTime, Remember };
    explicit Destination(Location location, FolderMemory memory = FolderMemory::LookEveryTime)
        : m_location(std::move(location))
        , m_memory(memory)
    {
    }

    // What each backend does, called only with paths the layer has checked
    // (DestinationPath): the contracts are those of the calls above.
    virtual DestinationResult statItem(const QString& path, DestinationEntry* entry) = 0;
    virtual DestinationResult listFolder(const QString& folder, QList<DestinationEntry>* entries) = 0;
    virtual DestinationResult makeOneFolder(const QString& path) = 0;
    virtual DestinationResult putFile(const QString& localFile, const QString& path, const Progress& sent) = 0;
    virtual DestinationResult getFile(const QString& path, const QString& localFile) = 0;
    virtual DestinationResult removeItem(const QString& path) = 0;
    virtual DestinationResult renameItem(const QString& from, const QString& to) = 0;
    virtual DestinationResult setItemTimes(const QString& path, qint64 modifiedNs) = 0;
    virtual DestinationResult setItemMode(const QString& path, mode_t mode) = 0;

private:
    // Refuses a path whose folders on the way (below the root: the root may
    // be a link, the user's choice) are symbolic links, through statItem().
    DestinationResult checkWay(const QString& path);
    // The layer's rules (DestinationPath), then checkWay().
    DestinationResult checked(const QString& path, bool newItem, bool rootAllowed = false);
    // Forgets what was learnt of a folder and everything below it.
    void forgetFoldersAt(const QString& path);

    Location m_location;
    FolderMemory m_memory;
    QSet<QString> m_plainFolders;
};
