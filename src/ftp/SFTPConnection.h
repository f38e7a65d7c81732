// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ftp/RemoteConnection.h"
#include "ftp/SocketWatchdog.h"

#include <QString>
#include <QStringList>

struct ssh_session_struct;
struct sftp_session_struct;

// One SSH connection to a server and its SFTP channel, kept open across
// operations (libssh). The host's key is checked against the user's
// known_hosts before anything else: an unknown host is refused with its
// fingerprint, a changed key is refused and never accepted, and in both
// cases neither the user name nor a secret is sent. The login tries the key
// file the account names, else the SSH agent and the keys of ~/.ssh, then
// the password (from memory: the password store keeps it between runs).
// ~/.ssh/config is not read: the account says where and who.
class SFTPConnection final : public RemoteConnection {
public:
    explicit SFTPConnection(FTPEndpoint endpoint, const std::atomic<bool>* stop = nullptr);
    ~SFTPConnection() override;

    FTPResult login() override;
    FTPResult listEntries(const QString& folder, QList<FTPListing::Entry>* entries, QStringList* refused) override;
    // The copy takes the local file's permissions (as far as the server's
    // umask lets it) and its modification time.
    FTPResult upload(const QString& localPath, const QString& folder, const QString& name,
                     const std::function<void(qint64)>& sent = {}) override;
    // The copy takes the server's modification time.
    FTPResult download(const QString& folder, const QString& name, const QString& localPath) override;
    FTPResult command(const QByteArray& verb, const QString& path) override;
    // The protocol's rename: OpenSSH's server does not rename over a file,
    // so an upload that replaces one moves the old copy aside first.
    FTPResult rename(const QString& from, const QString& to) override;
    FTPResult setModified(const QString& path, qint64 seconds) override;
    FTPResult setMode(const QString& path, int mode) override;

    // Trusts the host the endpoint names, when the key it shows has the
    // fingerprint the user confirmed ("SHA256:…"), by adding it to the
    // known-hosts file as ssh does (the host name hashed). A host whose key
    // changed is never trusted this way. Logs nothing in.
    static FTPResult trustHost(const FTPEndpoint& endpoint, const QString& fingerprint);
    // Whether the endpoint's host is trusted: ok when its key is known;
    // else hostKeyChanged tells a changed key from an unknown host. The key's
    // fingerprint is in hostKeyFingerprint in every case. Logs nothing in.
    static FTPResult checkHost(const FTPEndpoint& endpoint);

    // "host" and the port of an endpoint's host ("host:port", "[v6]:port"; 22 otherwise).
    static std::pair<QString, int> hostAndPort(const QString& host);
    static QString defaultKnownHostsFile();

private:
    // Connects and checks the host; no login yet. A refused host is
    // disconnected, but for trusting an unknown one its connection stays open.
    enum class KeepUnknownHost { Closed, Open };
    FTPResult connectToHost(KeepUnknownHost unknown = KeepUnknownHost::Closed);
    FTPResult authenticate();
    // A local symbolic link is sent as a link with the same text, never as
    // what it points to.
    FTPResult uploadLink(const QByteArray& text, const QString& parent, const QString& name);
    FTPResult downloadLink(const QString& source, const QString& name, const QString& localPath);
    FTPResult ensureLoggedIn();
    void disconnect();
    // The failure of the last call, from the session's and the channel's errors.
    FTPResult lastFailure(const QString& what);
    FTPResult uploadInto(int localFd, qint64 size, const QString& building, int mode,
                         const std::function<void(qint64)>& sent);

    // Every call waits at most the endpoint's watchdog of silence, and a
    // stop ends it at once: libssh would wait for an answer without end.
    SocketWatchdog::Guard watched() { return SocketWatchdog::Guard(m_watchdog, silence()); }
    std::chrono::milliseconds silence() const;

    SocketWatchdog m_watchdog;
    ssh_session_struct* m_ssh = nullptr;
    sftp_session_struct* m_sftp = nullptr;
    bool m_loggedIn = false;
    // Temporary files of uploads cut off with their connection: removed after the next login.
    QStringList m_abandoned;
};
