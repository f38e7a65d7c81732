// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ftp/FTPListing.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// How an account reaches its server.
enum class RemoteProtocol { FTP, FTPS, SFTP };

// What a connection needs of an account. The password stays in memory: it
// goes to the transfer library through its own options, never into an
// address, a command line or a log.
struct FTPEndpoint {
    QString host; // "host", "host:port" or "[v6 address]:port"
    QString user;
    QString password;                 // FTP's password; for SFTP the password or the key's passphrase
    RemoteProtocol protocol = RemoteProtocol::FTP;
    bool useTLS = false;              // explicit FTPS (AUTH TLS) for control and data
    QString acceptedCertificate;      // SHA-256 fingerprint the user trusts ("AB:CD:…")
    QString keyFile;                  // SFTP: the private key to log in with (empty: the agent and ~/.ssh's keys)
    QString knownHostsFile;           // SFTP: the hosts the user trusts (empty: ~/.ssh/known_hosts)
    int watchdogSeconds = 30;         // silence after which an operation is given up
    // Bounds of one folder's listing, however the server sends it (dripping
    // or without end): its whole time and its size.
    int listingSeconds = 600;
    qint64 listingMaxBytes = 64LL * 1024 * 1024;
    // The most a download whose size the server does not tell may bring.
    qint64 unsizedDownloadMaxBytes = 1024LL * 1024 * 1024;
};

// How one remote operation ended. Cancellation (a stop) is its own outcome.
struct FTPResult {
    bool ok = true;
    bool canceled = false;
    bool loginRefused = false;
    bool connectionLost = false; // the server could not be reached or went away: worth another attempt
    bool limitReached = false;   // a listing went past its time or size: not worth another attempt
    long replyCode = 0;
    QString reply;   // the server's last reply line
    QString message; // what went wrong, for the log (never the password)
    QString certificateFingerprint; // the server's certificate, when it was not trusted
    QString hostKeyFingerprint;     // SFTP: an unknown host's key ("SHA256:…"), which the user may trust (a login never sets it for a changed key)
    bool hostKeyChanged = false;    // SFTP: the host's key is not the one trusted: never accepted

    static FTPResult failure(const QString& message);
    explicit operator bool() const { return ok; }
    // "message (server: reply)" for a log line.
    QString describe() const;
};

// One connection to a server, kept open across operations. Remote paths are
// absolute ("/backup/a"); names are file names as kept inside (FileName).
// Blocking: it runs on the account's thread.
class RemoteConnection {
public:
    virtual ~RemoteConnection() = default;
    RemoteConnection(const RemoteConnection&) = delete;
    RemoteConnection& operator=(const RemoteConnection&) = delete;

    // The connection the endpoint's protocol speaks.
    static std::unique_ptr<RemoteConnection> open(FTPEndpoint endpoint, const std::atomic<bool>* stop = nullptr);

    const FTPEndpoint& endpoint() const { return m_endpoint; }

    // Connects and logs in.
    virtual FTPResult login() = 0;
    // The entries of a folder. Names that may not name an item are left out;
    // those with control characters are told in `refused`, shown escaped.
    virtual FTPResult listEntries(const QString& folder, QList<FTPListing::Entry>* entries, QStringList* refused) = 0;
    // Uploads a local file as folder/name: under a temporary name in the same
    // folder first, put in place when the server holds it whole; after any
    // failure the temporary file is removed and the copy in place is
    // untouched. `sent` hears the bytes sent so far.
    virtual FTPResult upload(const QString& localPath, const QString& folder, const QString& name,
                             const std::function<void(qint64)>& sent = {}) = 0;
    // Downloads folder/name into a local file (written beside it, then renamed).
    virtual FTPResult download(const QString& folder, const QString& name, const QString& localPath) = 0;
    // "MKD", "DELE" or "RMD" with an absolute path.
    virtual FTPResult command(const QByteArray& verb, const QString& path) = 0;
    virtual FTPResult rename(const QString& from, const QString& to) = 0;
    // Gives an item its modification time (whole seconds, UTC), where the
    // server lets dates be set; refused otherwise.
    virtual FTPResult setModified(const QString& path, qint64 seconds);
    // Gives an item the permission bits `mode` (SFTP; FTP has no such operation).
    virtual FTPResult setMode(const QString& path, int mode);
    // Whether uploaded files keep their dates on the server.
    virtual bool keepsUploadDates() const { return true; }

    // Whether a path can be sent to a server at all (no control characters:
    // a tab or a line break would end or split the command that carries it).
    static bool isSendable(const QString& path);
    static QString temporaryNameFor(const QString& name);
    // Bytes free for this user on the local file system of a folder; nothing when unknown.
    static std::optional<qint64> localFreeSpace(const QString& folder);
    // Refuses a download of `bytes` into `folder` that would not fit.
    static FTPResult checkRoomFor(const QString& name, qint64 bytes, const QString& folder);
    // What a failed local write of a download says (a full disk as the free-space rule says it).
    static FTPResult localWriteFailure(int error, const QString& name);

    // An uploaded temporary file takes its real name; the old copy is never
    // lost on the way (servers that do not rename over a file move it aside
    // first). `parent` is the target's folder with its trailing "/".
    FTPResult putInPlace(const QString& building, const QString& target, const QString& parent);

protected:
    RemoteConnection(FTPEndpoint endpoint, const std::atomic<bool>* stop);
    bool stopped() const { return m_stop && m_stop->load(); }

    FTPEndpoint m_endpoint;
    const std::atomic<bool>* m_stop;
};
