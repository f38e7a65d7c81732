#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

// What a connection needs of an account. The password stays in memory: it
// goes to libcurl through its user and password options, never into an
// address or a log.
struct FTPEndpoint {
    QString host; // "host" or "host:port"
    QString user;
    QString password;
    bool useTLS = false;              // explicit FTPS (AUTH TLS) for control and data
    QString acceptedCertificate;      // SHA-256 fingerprint the user trusts ("AB:CD:…")
    int watchdogSeconds = 30;         // silence after which an operation is given up
    // Bounds of one folder's listing, however the server sends it (dripping
    // or without end): its whole time and its size.
    int listingSeconds = 600;
    qint64 listingMaxBytes = 64LL * 1024 * 1024;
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

    static FTPResult failure(const QString& message);
    explicit operator bool() const { return ok; }
    // "message (server: reply)" for a log line.
    QString describe() const;
};

// One control connection to a server, kept open across operations (libcurl
// reuses it while the handle lives). Remote paths are absolute ("/backup/a");
// names are file names as kept inside (FileName). Blocking: it runs on the
// FTP thread. Passive mode; the proxy comes from the standard environment
// variables (ftp_proxy, all_proxy, no_proxy).
class FTPConnection {
public:
    explicit FTPConnection(FTPEndpoint endpoint, const std::atomic<bool>* stop = nullptr);
    ~FTPConnection();
    FTPConnection(const FTPConnection&) = delete;
    FTPConnection& operator=(const FTPConnection&) = delete;

    const FTPEndpoint& endpoint() const { return m_endpoint; }

    // Connects and logs in; learns whether the server lists with MLSD.
    FTPResult login();
    bool offersMachineListing() const { return m_machineListing; }

    // The raw listing of a folder and whether it is MLSD's form.
    FTPResult list(const QString& folder, QByteArray* text, bool* machineReadable);
    // Uploads a local file as folder/name: under a temporary name in the same
    // folder first, renamed into place when the server took it whole and holds
    // it at its size; after any failure the temporary file is removed and the
    // copy in place is untouched. `sent` hears the bytes sent so far.
    FTPResult upload(const QString& localPath, const QString& folder, const QString& name,
                     const std::function<void(qint64)>& sent = {});
    // Downloads folder/name into a local file (written beside it, then renamed).
    FTPResult download(const QString& folder, const QString& name, const QString& localPath);
    // Plain commands ("MKD", "DELE", "RMD", "RNFR"…) with an absolute path each.
    FTPResult command(const QByteArray& verb, const QString& path);
    FTPResult rename(const QString& from, const QString& to);

    // Whether a path can be sent to a server at all (no control characters:
    // a tab or a line break would end or split the command that carries it).
    static bool isSendable(const QString& path);
    // The address libcurl gets for a remote path (no user, no password).
    QByteArray urlFor(const QString& path, bool isFolder) const;
    static QString temporaryNameFor(const QString& name);

private:
    struct Transfer;
    FTPResult perform(Transfer& transfer);
    // Runs the prepared transfer to its end; libcurl's result code.
    int run(void* easy);
    FTPResult quote(const QList<QByteArray>& commands);
    // Whether the server holds the file at the size sent (servers without SIZE are taken at their word).
    FTPResult checkSize(const QString& path, qint64 expectedBytes);
    // An uploaded temporary file takes its real name; the old copy is never lost on the way.
    FTPResult putInPlace(const QString& building, const QString& target, const QString& parent);
    void reset();

    FTPEndpoint m_endpoint;
    const std::atomic<bool>* m_stop;
    void* m_curl = nullptr;
    void* m_multi = nullptr; // keeps the connection between transfers
    bool m_machineListing = false;
    bool m_loggedIn = false;
    QByteArray m_lastReply;
    QString m_seenFingerprint;
    friend struct FTPConnectionAccess;
};
