#pragma once

#include "storage/DestinationResult.h"
#include "storage/Location.h"

#include <QList>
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
// checked by the layer (DestinationPath) before anything is sent or touched:
// a path that is absolute, holds "." or "..", control characters or a name
// past 255 bytes is Refused. A local destination also refuses a path whose
// folders on the way are symbolic links, so that nothing outside its root is
// reached through one.
//
// Calls block and belong on a worker thread, never the main thread. Every
// wait is bounded (a server's silence by the credentials' watchdog), and a
// stop (the flag given to open()) ends a waiting call with Cancelled.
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
    virtual DestinationResult stat(const QString& path, DestinationEntry* entry) = 0;
    // Every entry of a folder (the root: ""), without "." and "..", in no
    // particular order. Items being written by the layer are listed too
    // (FileSystem::isPartialName tells their names).
    virtual DestinationResult list(const QString& folder, QList<DestinationEntry>* entries) = 0;
    // Makes one folder whose parent exists. A folder already there is no
    // error; another item there is Exists.
    virtual DestinationResult makeFolder(const QString& path) = 0;

    // The safe write: the local file's data go under a temporary name in the
    // target's folder (PartialName) and take the path in one rename once the
    // destination holds them whole. On any failure the temporary item is
    // gone and an old copy at the path is whole and in its place (a server
    // that cannot rename over a file moves it aside for the step and back on
    // failure). The copy keeps the file's date where keepsDates says so, and
    // on a local destination its mode, owner and extended attributes as far
    // as allowed. A folder at the path is Exists.
    using Progress = std::function<void(qint64 bytesSent)>;
    virtual DestinationResult put(const QString& localFile, const QString& path, const Progress& sent = {}) = 0;
    // The same the other way: the item's data go beside `localFile` under a
    // temporary name and replace it in one rename once whole; nothing is
    // left behind on failure. Only files are fetched (not links or folders).
    virtual DestinationResult get(const QString& path, const QString& localFile) = 0;

    // Removes a file, a symbolic link (never what it points to) or an empty
    // folder. A folder that still holds items is NotEmpty, and nothing in it
    // is touched.
    virtual DestinationResult remove(const QString& path) = 0;
    // Gives an item another path in the same destination. An existing file at
    // `to` is replaced: in one step where atomicReplace says so, else moved
    // aside first and put back when the rename fails, so it is never lost.
    // A folder at `to` is Exists; NotFound when `from` is not there.
    virtual DestinationResult rename(const QString& from, const QString& to) = 0;
    // The modification time of an item (links not followed), to the
    // precision the capabilities tell; Unsupported when it is 0.
    virtual DestinationResult setTimes(const QString& path, qint64 modifiedNs) = 0;
    // The permission bits of a file or folder; Unsupported without modes.
    virtual DestinationResult setMode(const QString& path, mode_t mode) = 0;

protected:
    explicit Destination(Location location)
        : m_location(std::move(location))
    {
    }

private:
    Location m_location;
};
