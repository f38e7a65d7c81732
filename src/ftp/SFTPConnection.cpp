// SPDX-License-Identifier: GPL-3.0-or-later
#include "ftp/SFTPConnection.h"

#include "ftp/SFTPFolderReader.h"

#include "util/Descriptor.h"
#include "util/FileName.h"
#include "util/LinkText.h"
#include "util/SafeOpen.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace {

// Speaks SFTP through libssh over one blocking session that is opened on demand and used again by
// later calls. A typical operation checks its path, takes a watchdog guard, gets a session from
// ensureLoggedIn, makes the library call and turns a failure into an FTPResult with lastFailure.
// Login checks the host key before any credential goes out. A lost session is just marked by
// lastFailure; the next login frees it, once the handles open on it are closed. File transfers
// build under a temporary name and rename at the end, and the remote leftover of a dropped upload
// waits in m_abandoned for the next login.
QString localized(const char* text)
{
    return QCoreApplication::translate("Vantory3", text);
}

// An empty path becomes "/", since a server may read an empty path as the login folder rather than
// the root.
QByteArray pathBytes(const QString& path)
{
    QByteArray bytes = FileName::encoded(path);
    return bytes.isEmpty() ? QByteArrayLiteral("/") : bytes;
}

QString systemError(int number)
{
    return QString::fromLocal8Bit(std::strerror(number));
}

// Chunks of an upload: well below the 256 KiB an OpenSSH server takes in one
// message. Each write waits for its answer (libssh 0.10 has no pipelined writes).
constexpr size_t kChunkBytes = 128 * 1024;
// Chunks of a download: what every server answers whole (a shorter answer
// means the end of the file), asked for ahead of the one written out.
constexpr size_t kReadBytes = 32 * 1024;
// 32 requests of 32 KiB keep up to 1 MiB under way, so a long round trip does not cost a wait per
// chunk.
constexpr int kReadsAhead = 32;

struct KeyDeleter {
    void operator()(ssh_key key) const { ssh_key_free(key); }
};
using Key = std::unique_ptr<ssh_key_struct, KeyDeleter>;

struct AttributesDeleter {
    void operator()(sftp_attributes attributes) const { sftp_attributes_free(attributes); }
};
using Attributes = std::unique_ptr<sftp_attributes_struct, AttributesDeleter>;

// Closing a handle talks to the server over the session, so a RemoteFile must be gone before
// disconnect frees that session.
struct FileCloser {
    void operator()(sftp_file file) const { sftp_close(file); }
};
using RemoteFile = std::unique_ptr<sftp_file_struct, FileCloser>;

struct FolderCloser {
    void operator()(sftp_dir folder) const { sftp_closedir(folder); }
};
using RemoteFolder = std::unique_ptr<sftp_dir_struct, FolderCloser>;

// "SHA256:…", as ssh prints a key's fingerprint, and the key's kind ("ED25519").
struct HostKey {
    QString fingerprint;
    QString kind;
};

// Gives empty fields when the key or its hash cannot be had; trustHost takes an empty fingerprint
// as nothing to trust.
HostKey hostKeyOf(ssh_session session)
{
    ssh_key raw = nullptr;
    if (ssh_get_server_publickey(session, &raw) != SSH_OK)
        return {};
    // From here the key is freed on each way out.
    const Key key(raw);
    unsigned char* hash = nullptr;
    size_t length = 0;
    if (ssh_get_publickey_hash(key.get(), SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != 0)
        return {};
    HostKey result;
    if (char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length)) {
        result.fingerprint = QString::fromLatin1(text);
        ssh_string_free_char(text);
    }
    ssh_clean_pubkey_hash(&hash);
    QString kind = QString::fromLatin1(ssh_key_type_to_char(ssh_key_type(key.get())));
    // "ssh-ed25519" becomes "ED25519", and "ecdsa-sha2-nistp256" is cut at its first dash to
    // "ECDSA".
    if (kind.startsWith(QLatin1String("ssh-")))
        kind = kind.mid(4);
    result.kind = kind.section(QLatin1Char('-'), 0, 0).toUpper();
    return result;
}

// The words of a status code of the protocol.
QString statusText(int code)
{
    // Both codes for a missing connection share one text, which lastFailure also uses when the
    // session itself broke. Codes not listed, the general failure among them, end in the default.
    switch (code) {
    case SSH_FX_EOF:
        return localized("end of file");
    case SSH_FX_NO_SUCH_FILE:
        return localized("no such file or folder");
    case SSH_FX_PERMISSION_DENIED:
        return localized("permission denied");
    case SSH_FX_BAD_MESSAGE:
        return localized("the server did not understand the request");
    case SSH_FX_NO_CONNECTION:
    case SSH_FX_CONNECTION_LOST:
        return localized("the connection was lost");
    case SSH_FX_OP_UNSUPPORTED:
        return localized("the server does not do this");
    case SSH_FX_FILE_ALREADY_EXISTS:
        return localized("it already exists");
    case SSH_FX_WRITE_PROTECT:
        return localized("the server's disk is write-protected");
    case SSH_FX_NO_MEDIA:
        return localized("the server has no disk there");
    default:
        return localized("the server refused");
    }
}

// The host field of a known-hosts line, hashed as ssh writes it with HashKnownHosts:
// "|1|salt|HMAC-SHA1(salt, host)", both in base64.
QByteArray hashedHostField(const QByteArray& host)
{
    // 20 bytes is the length of a SHA-1 digest, the salt size ssh uses here. The generator fills
    // 20 / 4 = 5 whole words, so no byte stays uninitialized.
    QByteArray salt(20, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(salt.data()), salt.size() / 4);
    // The salt is the key of the HMAC and the host its message; swapped, ssh would not find the
    // host in the file.
    const QByteArray mac = QMessageAuthenticationCode::hash(host, salt, QCryptographicHash::Sha1);
    return "|1|" + salt.toBase64() + '|' + mac.toBase64();
}

} // namespace

// Nothing is connected yet: the first operation logs in through ensureLoggedIn.
SFTPConnection::SFTPConnection(FTPEndpoint endpoint, const std::atomic<bool>* stop)
    : RemoteConnection(std::move(endpoint), stop)
    , m_watchdog(stop)
{
}

// The longest wait for an answer, at least one second: 30 gives 30000 ms, while 0 or a negative
// setting gives 1000 ms.
std::chrono::milliseconds SFTPConnection::silence() const
{
    return std::chrono::seconds(std::max(1, m_endpoint.watchdogSeconds));
}

SFTPConnection::~SFTPConnection()
{
    disconnect();
}

QString SFTPConnection::defaultKnownHostsFile()
{
    return QDir::homePath() + QStringLiteral("/.ssh/known_hosts");
}

std::pair<QString, int> SFTPConnection::hostAndPort(const QString& host)
{
    QString text = host.trimmed();
    if (text.startsWith(QLatin1String("sftp://"), Qt::CaseInsensitive))
        text = text.mid(7);
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    QString name = text;
    QString port;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0)
            return {QString(), 0};
        name = text.mid(1, close - 1);
        // After the bracket there may be nothing or ":port"; "[::1]22" is refused.
        const QString rest = text.mid(close + 1);
        if (rest.startsWith(QLatin1Char(':')))
            port = rest.mid(1);
        else if (!rest.isEmpty())
            return {QString(), 0};
    } else if (text.count(QLatin1Char(':')) == 1) {
        name = text.section(QLatin1Char(':'), 0, 0);
        port = text.section(QLatin1Char(':'), 1);
    }
    int number = 22;
    // An empty port, as in "nas:", keeps 22. Text that is no number fails through `ok`, and 0 or
    // 70000 through the range.
    if (!port.isEmpty()) {
        bool ok = false;
        number = port.toInt(&ok);
        if (!ok || number < 1 || number > 65535)
            return {QString(), 0};
    }
    return {name, number};
}

// May be called at any time, also twice, as the pointers are cleared after freeing. Remote file
// and folder handles must be closed before.
void SFTPConnection::disconnect()
{
    const SocketWatchdog::Guard guard = watched();
    m_loggedIn = false;
    // The SFTP session runs on a channel of the SSH session, so it is freed first.
    if (m_sftp) {
        sftp_free(m_sftp);
        m_sftp = nullptr;
    }
    if (m_ssh) {
        if (ssh_is_connected(m_ssh))
            ssh_disconnect(m_ssh);
        ssh_free(m_ssh);
        m_ssh = nullptr;
    }
    // The socket is closed by now and its number may be given to another file of the process, so
    // the watchdog must not go on holding it.
    m_watchdog.watch(-1);
}

// Opens the SSH session and compares the host's key with the known hosts, without logging in.
// Success leaves the session open for authenticate. A failure closes it, except that
// KeepUnknownHost::Open keeps the session of an unknown host so trustHost can export the very key
// it was shown.
FTPResult SFTPConnection::connectToHost(KeepUnknownHost unknown)
{
    // Frees what an earlier, perhaps broken, session left, so m_ssh is not overwritten while it
    // still owns one.
    disconnect();
    const auto [name, port] = hostAndPort(m_endpoint.host);
    // libssh would read "user@" in a host as the user: a host is a name or an address only.
    if (name.isEmpty() || name.contains(QLatin1Char('@')) || name.contains(QLatin1Char(' '))
        || FTPListing::hasControlCharacters(name))
        return FTPResult::failure(localized("\"%1\" is not a server's name or address").arg(m_endpoint.host));
    m_ssh = ssh_new();
    if (!m_ssh)
        return FTPResult::failure(localized("The SSH library could not be started."));
    const QByteArray host = name.toUtf8();
    const QByteArray user = m_endpoint.user.toUtf8();
    const QByteArray sshFolder = FileName::encoded(QDir::homePath() + QStringLiteral("/.ssh"));
    const QByteArray knownHosts = FileName::encoded(
        m_endpoint.knownHostsFile.isEmpty() ? defaultKnownHostsFile() : m_endpoint.knownHostsFile);
    const unsigned int portNumber = unsigned(port);
    const long timeout = std::max(1, m_endpoint.watchdogSeconds);
    const bool processConfig = false; // libssh reads a bool here
    const int noDelay = 1;
    // Options count only when set before ssh_connect. With the config files left out,
    // ~/.ssh/config cannot send the account to another host, port or user.
    ssh_options_set(m_ssh, SSH_OPTIONS_PROCESS_CONFIG, &processConfig);
    ssh_options_set(m_ssh, SSH_OPTIONS_HOST, host.constData());
    ssh_options_set(m_ssh, SSH_OPTIONS_PORT, &portNumber);
    // Without a user libssh falls back to the local user's name.
    if (!user.isEmpty())
        ssh_options_set(m_ssh, SSH_OPTIONS_USER, user.constData());
    ssh_options_set(m_ssh, SSH_OPTIONS_SSH_DIR, sshFolder.constData());
    ssh_options_set(m_ssh, SSH_OPTIONS_KNOWNHOSTS, knownHosts.constData());
    ssh_options_set(m_ssh, SSH_OPTIONS_TIMEOUT, &timeout);
    ssh_options_set(m_ssh, SSH_OPTIONS_NODELAY, &noDelay);
    if (ssh_connect(m_ssh) != SSH_OK) {
        // The error text belongs to the session, so it is copied into the result before disconnect
        // frees it.
        FTPResult result = FTPResult::failure(
            localized("The server %1 could not be reached: %2").arg(m_endpoint.host, QString::fromUtf8(ssh_get_error(m_ssh))));
        result.connectionLost = true;
        disconnect();
        return result;
    }
    // The socket exists only once connected; until then SSH_OPTIONS_TIMEOUT bounds the wait.
    m_watchdog.watch(ssh_get_fd(m_ssh));
    const HostKey key = hostKeyOf(m_ssh);
    FTPResult result;
    result.hostKeyFingerprint = key.fingerprint;
    switch (ssh_session_is_known_server(m_ssh)) {
    case SSH_KNOWN_HOSTS_OK:
        return result;
    // OTHER means that the host is known by a key of another type. It is handled like a changed
    // key, since the key shown is not one the user has accepted.
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER:
        result = FTPResult::failure(
            localized("The host key of %1 is not the one you trusted (its %2 key's fingerprint is now %3). "
                      "Someone may be listening in, or the server was set up again; nothing was sent to it. "
                      "Only if you know why, remove the old key (ssh-keygen -R %4) and trust the new one.")
                .arg(m_endpoint.host, key.kind, key.fingerprint,
                     port == 22 ? name : QStringLiteral("'[%1]:%2'").arg(name).arg(port)));
        // failure() made a new result, so the fingerprint stored before the switch has to be set
        // again. The message above names the host as known_hosts does: "nas" on port 22, but
        // '[nas]:2222' on another port, quoted because a shell would expand the brackets.
        result.hostKeyFingerprint = key.fingerprint;
        result.hostKeyChanged = true;
        break;
    // NOT_FOUND means there is no known-hosts file yet, which is the same to the user as a host
    // missing from it.
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
        result = FTPResult::failure(localized("The host %1 is not known. Its %2 key's fingerprint is %3; "
                                              "trust it in the account only if it is your server's.")
                                        .arg(m_endpoint.host, key.kind, key.fingerprint));
        result.hostKeyFingerprint = key.fingerprint;
        if (unknown == KeepUnknownHost::Open)
            return result; // for trustHost only, which sends nothing over it
        break;
    // An unreadable or broken known-hosts file ends the connection: without it the key cannot be
    // compared.
    default:
        result = FTPResult::failure(localized("The known hosts could not be read: %1")
                                        .arg(QString::fromUtf8(ssh_get_error(m_ssh))));
        break;
    }
    disconnect();
    return result;
}

// Tries the ways to log in one after another on the connected session, whose host key must have
// been accepted. A step runs only while the outcome is neither success nor SSH_AUTH_ERROR. At the
// end an error becomes a failed login, lost if the session is down; anything else short of success
// is a refusal by the server.
FTPResult SFTPConnection::authenticate()
{
    const QByteArray secret = m_endpoint.password.toUtf8();
    // This first request must come before ssh_userauth_list: the server names the methods it takes
    // in its answer. A server that asks for no credentials lets the user in here.
    int outcome = ssh_userauth_none(m_ssh, nullptr);
    // With a key file named, the agent and the keys of ~/.ssh are not tried, so the login uses the
    // key the account chose.
    if (outcome != SSH_AUTH_SUCCESS && outcome != SSH_AUTH_ERROR && !m_endpoint.keyFile.isEmpty()) {
        // The key the account names, unlocked with the stored passphrase if it has one.
        ssh_key raw = nullptr;
        const QByteArray file = FileName::encoded(m_endpoint.keyFile);
        if (ssh_pki_import_privkey_file(file.constData(), secret.isEmpty() ? nullptr : secret.constData(), nullptr,
                                        nullptr, &raw)
            != SSH_OK) {
            FTPResult result = FTPResult::failure(
                localized("The key file %1 could not be read: it is missing, not a private key, or locked with a "
                          "passphrase that is not the account's password.")
                    .arg(m_endpoint.keyFile));
            // Told as a refused login and not as a lost connection, since the same key file would
            // fail again on another attempt.
            result.loginRefused = true;
            return result;
        }
        const Key key(raw);
        outcome = ssh_userauth_publickey(m_ssh, nullptr, key.get());
    } else if (outcome != SSH_AUTH_SUCCESS && outcome != SSH_AUTH_ERROR
               && (ssh_userauth_list(m_ssh, nullptr) & SSH_AUTH_METHOD_PUBLICKEY)) {
        // The agent, then the keys of ~/.ssh that need no passphrase.
        outcome = ssh_userauth_publickey_auto(m_ssh, nullptr, nullptr);
    }
    // A refused key comes here, and so does SSH_AUTH_PARTIAL, where the server accepted the key
    // and wants a second method. The list is asked again because the methods still open may have
    // changed.
    if (outcome != SSH_AUTH_SUCCESS && outcome != SSH_AUTH_ERROR && !secret.isEmpty()) {
        const int methods = ssh_userauth_list(m_ssh, nullptr);
        // The plain password method goes first; the dialogue of prompts is for servers that offer
        // only that.
        if (methods & SSH_AUTH_METHOD_PASSWORD) {
            outcome = ssh_userauth_password(m_ssh, nullptr, secret.constData());
        } else if (methods & SSH_AUTH_METHOD_INTERACTIVE) {
            // Keyboard-interactive servers that ask for the password once.
            outcome = ssh_userauth_kbdint(m_ssh, nullptr, nullptr);
            // SSH_AUTH_INFO means that the server has sent prompts to answer. A round may hold
            // none and is answered all the same. The limit of four keeps a server that goes on
            // asking from holding the login; INFO left after it counts as refused.
            for (int round = 0; outcome == SSH_AUTH_INFO && round < 4; ++round) {
                const int prompts = ssh_userauth_kbdint_getnprompts(m_ssh);
                for (int i = 0; i < prompts; ++i) {
                    char echo = 0;
                    ssh_userauth_kbdint_getprompt(m_ssh, unsigned(i), &echo);
                    // A prompt whose answer would be shown on screen is not asking for the
                    // password, so it gets an empty answer.
                    ssh_userauth_kbdint_setanswer(m_ssh, unsigned(i), echo ? "" : secret.constData());
                }
                outcome = ssh_userauth_kbdint(m_ssh, nullptr, nullptr);
            }
        }
    }
    if (outcome == SSH_AUTH_SUCCESS)
        return {};
    FTPResult result = FTPResult::failure(QString());
    result.reply = QString::fromUtf8(ssh_get_error(m_ssh));
    if (outcome == SSH_AUTH_ERROR) {
        // An error on a session still up is not a lost connection, so it is not marked as worth
        // another attempt.
        result.connectionLost = !ssh_is_connected(m_ssh);
        result.message = localized("The login failed: %1").arg(result.reply);
    } else {
        result.loginRefused = true;
        result.message = localized("The server refused the login of %1").arg(m_endpoint.user);
    }
    return result;
}

// Builds the session in order: connection and host key, credentials, SFTP channel. m_loggedIn is
// set only when all three are done; a failure at a later step closes what the earlier ones opened.
FTPResult SFTPConnection::login()
{
    if (stopped()) {
        FTPResult result = FTPResult::failure(localized("Stopped"));
        result.canceled = true;
        return result;
    }
    const SocketWatchdog::Guard guard = watched();
    FTPResult result = connectToHost();
    // authenticate runs only after the host key was found among the trusted ones, so no password
    // reaches another host.
    if (result)
        result = authenticate();
    else if (result.hostKeyChanged)
        result.hostKeyFingerprint.clear(); // told in the message; never a key to trust
    if (result) {
        m_sftp = sftp_new(m_ssh);
        if (!m_sftp || sftp_init(m_sftp) != SSH_OK) {
            result = FTPResult::failure(localized("The server offers no SFTP: %1").arg(QString::fromUtf8(ssh_get_error(m_ssh))));
            result.connectionLost = !ssh_is_connected(m_ssh);
            // The later check wins: a watchdog timeout replaces the library's text, and a stop
            // replaces both, since either can show up as a plain broken connection.
            if (m_watchdog.timedOut())
                result.message = localized("The server did not answer for %1 seconds").arg(std::max(1, m_endpoint.watchdogSeconds));
            if (stopped()) {
                result.canceled = true;
                result.message = localized("Stopped");
            }
        }
    }
    if (!result) {
        disconnect();
        return result;
    }
    m_loggedIn = true;
    // Removes the temporary files of uploads whose connection broke. The list is emptied first and
    // the outcomes are not looked at, so each name gets one try and a file already gone does not
    // spoil the login.
    for (const QString& left : std::exchange(m_abandoned, {}))
        sftp_unlink(m_sftp, pathBytes(left).constData());
    return result;
}

// Lets an operation start on the open session or on a new one when the old was lost. Call it
// before opening remote handles: login begins by freeing the old session, and handles on it would
// be left dangling.
FTPResult SFTPConnection::ensureLoggedIn()
{
    if (m_loggedIn && m_ssh && ssh_is_connected(m_ssh))
        return {};
    return login();
}

// Turns the failure just met into a result. Call it straight after the failing call, as it reads
// the last error kept by the sessions. The message is chosen in rising order: status text,
// watchdog timeout, stop. Callers also use it when they notice a stop themselves, to get the
// canceled result.
FTPResult SFTPConnection::lastFailure(const QString& what)
{
    const int code = m_sftp ? sftp_get_error(m_sftp) : SSH_FX_NO_CONNECTION;
    // A fatal SSH error leaves the session unusable even if the socket still looks connected, so
    // it counts as lost too.
    const bool lost = !m_ssh || !ssh_is_connected(m_ssh) || ssh_get_error_code(m_ssh) == SSH_FATAL
        || code == SSH_FX_CONNECTION_LOST || code == SSH_FX_NO_CONNECTION;
    FTPResult result = FTPResult::failure(QStringLiteral("%1: %2").arg(what, lost ? statusText(SSH_FX_CONNECTION_LOST) : statusText(code)));
    if (m_watchdog.timedOut())
        result.message = QStringLiteral("%1: %2").arg(what, localized("the server did not answer for %1 seconds")
                                                              .arg(std::max(1, m_endpoint.watchdogSeconds)));
    result.replyCode = code;
    result.connectionLost = lost;
    // The SSH error text is of use only for a lost connection; otherwise the SFTP status code
    // tells the reason.
    if (m_ssh && lost)
        result.reply = QString::fromUtf8(ssh_get_error(m_ssh));
    if (stopped()) {
        result.canceled = true;
        result.message = localized("Stopped");
    }
    // The session is ended by the next login, once the handles open on it are closed.
    if (lost)
        m_loggedIn = false;
    return result;
}

// Reads a folder through `take`, which is shared by both ways of reading and decides per item
// whether to go on. Any failure hands back an empty list, because a partial one would pass for the
// whole folder. Names already put in `refused` stay there.
FTPResult SFTPConnection::listEntries(const QString& folder, QList<FTPListing::Entry>* entries, QStringList* refused)
{
    entries->clear();
    if (!isSendable(folder))
        return FTPResult::failure(localized("The name cannot be sent to the server"));
    SocketWatchdog::Guard guard = watched();
    if (FTPResult logged = ensureLoggedIn(); !logged)
        return logged;
    const RemoteFolder listing(sftp_opendir(m_sftp, pathBytes(folder).constData()));
    if (!listing)
        return lastFailure(localized("The folder %1 could not be listed").arg(folder));
    QElapsedTimer clock;
    clock.start();
    // Settings of zero or less become 1, so a bound is always in force.
    const qint64 maxBytes = std::max<qint64>(1, m_endpoint.listingMaxBytes);
    const qint64 maxMs = qint64(std::max(1, m_endpoint.listingSeconds)) * 1000;
    qint64 bytes = 0;
    std::optional<FTPResult> ended;
    // Returns false to end the reading, with the reason in `ended`. True means go on, also for an
    // item that is left out.
    const auto take = [&](const SFTPFolderReader::Item& item) {
        guard.touch();
        // The flat 64 bytes stand for the attributes. A 36-byte name counts 100, so the default 64
        // MiB admits 671088 such items. Items left out further down are counted as well, so they
        // cannot stretch the listing.
        bytes += item.name.size() + 64; // about what the server sent for it
        if (bytes > maxBytes || clock.elapsed() > maxMs) {
            FTPResult result = FTPResult::failure(bytes > maxBytes
                                                      ? localized("the listing is longer than %1 MB").arg(maxBytes / (1024 * 1024))
                                                      : localized("the listing took longer than %1 seconds").arg(maxMs / 1000));
            result.limitReached = true;
            ended = result;
            return false;
        }
        if (stopped()) {
            ended = lastFailure(localized("Listing %1").arg(folder));
            return false;
        }
        const QDateTime modified = item.hasDate ? QDateTime::fromSecsSinceEpoch(qint64(item.mtime), Qt::UTC) : QDateTime();
        // The protocol's size is unsigned; one beyond INT64_MAX is capped, as the cast would
        // otherwise turn it negative.
        const qint64 size = item.hasSize ? qint64(std::min<uint64_t>(item.size, INT64_MAX)) : 0;
        // A name with a NUL inside is no name of ours: left out, as in FTP listings.
        FTPListing::Entry entry = FTPListing::makeEntry(item.name, item.type, size, modified);
        entry.mode = item.mode;
        // One name with control characters does not fail the folder: it is reported in readable
        // form and the reading goes on.
        if (entry.refusedName) {
            if (refused)
                refused->append(FTPListing::withControlCharactersShown(entry.name));
            return true;
        }
        if (entry.isValid())
            entries->append(entry);
        return true;
    };
    SFTPFolderReader reader(m_sftp, listing.get());
    bool complete = false;
    if (reader.usable()) {
        complete = reader.read(take) == SFTPFolderReader::Outcome::Done;
    } else {
        // Another version of the protocol: libssh's reading (names end at a NUL).
        while (Attributes item{sftp_readdir(m_sftp, listing.get())}) {
            // Brings libssh's item into the form the other reader gives, so the bounds and name
            // rules in `take` hold here too. A type other than file, folder or link becomes 0.
            SFTPFolderReader::Item read;
            read.name = QByteArray(item->name ? item->name : "");
            read.type = item->type == SSH_FILEXFER_TYPE_REGULAR ? FTPListing::kFileType
                : item->type == SSH_FILEXFER_TYPE_DIRECTORY     ? FTPListing::kFolderType
                : item->type == SSH_FILEXFER_TYPE_SYMLINK       ? FTPListing::kLinkType
                                                                : 0;
            // The flags tell which attributes the server sent; a field without its flag holds
            // nothing to rely on.
            read.hasSize = item->flags & SSH_FILEXFER_ATTR_SIZE;
            read.size = item->size;
            read.hasDate = item->flags & SSH_FILEXFER_ATTR_ACMODTIME;
            read.mtime = item->mtime;
            // Keeps the permission bits and drops the file type: 0100644 becomes 0644.
            if (item->flags & SSH_FILEXFER_ATTR_PERMISSIONS)
                read.mode = int(item->permissions & 07777);
            if (!take(read))
                break;
        }
        // sftp_readdir gives null at the end and on an error alike; only this tells a finished
        // listing from a broken one.
        complete = sftp_dir_eof(listing.get());
    }
    // Looked at before `complete`, which is false as well when `take` stopped the reading;
    // otherwise the limit or stop would be reported as a server failure.
    if (ended) {
        entries->clear();
        return *ended;
    }
    if (!complete) {
        entries->clear();
        return lastFailure(localized("The folder %1 could not be listed").arg(folder));
    }
    return {};
}

// Copies an open local file into a new remote one. It needs a session that is logged in and leaves
// the cleanup to upload. The remote handle closes on return, before upload renames or removes the
// file.
FTPResult SFTPConnection::uploadInto(int localFd, qint64 size, const QString& building, int mode,
                                     const std::function<void(qint64)>& sent)
{
    // O_EXCL makes the open fail if the name is taken, so an existing remote file is not written
    // over.
    const RemoteFile file(sftp_open(m_sftp, pathBytes(building).constData(), O_WRONLY | O_CREAT | O_EXCL, mode_t(mode)));
    if (!file)
        return lastFailure(localized("%1 could not be made").arg(building));
    std::vector<char> buffer(kChunkBytes);
    qint64 done = 0;
    for (;;) {
        if (stopped())
            return lastFailure(building);
        // A file of 300000 bytes goes out as 131072, 131072 and 37856. An empty one ends at the
        // first read, leaving an empty remote file.
        const ssize_t got = ::read(localFd, buffer.data(), buffer.size());
        if (got < 0) {
            // A signal broke the read before any byte came; nothing is lost by asking again.
            if (errno == EINTR)
                continue;
            return FTPResult::failure(systemError(errno));
        }
        if (got == 0)
            break;
        if (sftp_write(file.get(), buffer.data(), size_t(got)) != got)
            return lastFailure(localized("Writing %1").arg(building));
        done += got;
        m_watchdog.touch(silence()); // an answer came
        if (sent)
            sent(done);
    }
    // Every write was answered as done in full; what was read must be the whole file.
    if (done != size)
        return FTPResult::failure(localized("The file changed size while it was sent (%1 of %2 bytes)")
                                      .arg(QString::number(done), QString::number(size)));
    return {};
}

// Sends a link as a link and a regular file as its bytes; folders and devices are refused. The
// local checks come before the login, so a missing file costs no connection.
FTPResult SFTPConnection::upload(const QString& localPath, const QString& folder, const QString& name,
                                 const std::function<void(qint64)>& sent)
{
    // "/backup" becomes "/backup/", while the root "/" stays as it is and does not turn into "//".
    const QString parent = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    const QString target = parent + name;
    if (!isSendable(target))
        return FTPResult::failure(localized("The name cannot be sent to the server"));
    // Must be asked before the file is opened, as opening could follow the link to what it points
    // to.
    if (const std::optional<QByteArray> text = LinkText::of(localPath))
        return uploadLink(*text, parent, name);
    // A FIFO put where the file was must not hold the transfer.
    Descriptor local(SafeOpen::forReading(FileName::encoded(localPath).constData(), O_RDONLY | O_CLOEXEC));
    if (local.get() < 0)
        return FTPResult::failure(systemError(errno));
    struct stat facts {};
    // Asks the open descriptor and not the path, so type, size and dates belong to the file that
    // is sent even if the path is replaced meanwhile.
    if (::fstat(local.get(), &facts) != 0)
        return FTPResult::failure(systemError(errno));
    if (!S_ISREG(facts.st_mode))
        return FTPResult::failure(systemError(EINVAL)); // a FIFO or a device put where the file was
    const SocketWatchdog::Guard guard = watched();
    if (FTPResult logged = ensureLoggedIn(); !logged)
        return logged;
    // The file goes under a temporary name; only a copy the server holds
    // whole takes the real name. On any failure the temporary file goes and
    // the copy in place stays as it was.
    const QString building = parent + temporaryNameFor(name);
    // The owner can read and write the copy whatever the local mode: 0444 becomes 0644. Set-user
    // and sticky bits are not passed on.
    FTPResult result = uploadInto(local.get(), qint64(facts.st_size), building, int((facts.st_mode & 0777) | 0600), sent);
    if (result) {
        // The copy keeps the file's date, where the server lets it be set.
        const std::array<timeval, 2> times{timeval{facts.st_atim.tv_sec, facts.st_atim.tv_nsec / 1000},
                                           timeval{facts.st_mtim.tv_sec, facts.st_mtim.tv_nsec / 1000}};
        // The outcome is not looked at: a server that refuses dates still gets its copy. It
        // happens before the rename, so the copy has its date when it appears under its real name.
        sftp_utimes(m_sftp, pathBytes(building).constData(), times.data());
        result = putInPlace(building, target, parent);
    }
    if (result)
        return result;
    // On a live session the temporary file goes now; otherwise its name is kept until the next
    // login can remove it.
    if (m_loggedIn)
        sftp_unlink(m_sftp, pathBytes(building).constData());
    else
        m_abandoned.append(building); // the connection went with it
    return result;
}

// Fetches into a temporary local file, then checks its length, sets its dates, flushes it and
// renames it. From the moment that file exists, errors are gathered in `result` without returning,
// so the one cleanup at the end runs.
FTPResult SFTPConnection::download(const QString& folder, const QString& name, const QString& localPath)
{
    const QString source = folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
    if (!isSendable(source))
        return FTPResult::failure(localized("The name cannot be sent to the server"));
    const SocketWatchdog::Guard guard = watched();
    if (FTPResult logged = ensureLoggedIn(); !logged)
        return logged;
    // lstat describes the link itself, where a plain stat would follow it. If the server gives no
    // attributes, the open below decides.
    if (const Attributes own{sftp_lstat(m_sftp, pathBytes(source).constData())};
        own && own->type == SSH_FILEXFER_TYPE_SYMLINK)
        return downloadLink(source, name, localPath);
    const RemoteFile file(sftp_open(m_sftp, pathBytes(source).constData(), O_RDONLY, 0));
    if (!file)
        return lastFailure(localized("%1 could not be opened").arg(source));
    const qsizetype slash = localPath.lastIndexOf(QLatin1Char('/'));
    // Beside the target, so the final rename stays within one file system and replaces the old
    // copy in one step.
    const QString building = localPath.left(slash + 1) + temporaryNameFor(name);
    const QByteArray buildingBytes = FileName::encoded(building);
    // O_EXCL and O_NOFOLLOW make sure that the bytes go into a new file and not into one, or
    // through a link, already under that name.
    Descriptor local(::open(buildingBytes.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (local.get() < 0)
        return FTPResult::failure(systemError(errno));
    FTPResult result;
    // Reads are asked for ahead and taken in order: the wait for each is shared.
    const Attributes facts{sftp_fstat(file.get())};
    const bool sized = facts && (facts->flags & SSH_FILEXFER_ATTR_SIZE);
    // The copy may grow to the size the server tells and no further; one
    // whose size it does not tell has a bound of its own. Both must fit.
    const qint64 announced = sized ? qint64(std::min<uint64_t>(facts->size, INT64_MAX)) : -1;
    const qint64 bound = sized ? announced : std::max<qint64>(0, m_endpoint.unsizedDownloadMaxBytes);
    // For "/a.txt" the slash is at 0; taking at least one character gives "/" and not an empty
    // folder. A refusal here skips the reading and falls through to the cleanup.
    if (sized)
        result = checkRoomFor(source, announced, localPath.left(std::max<qsizetype>(slash, 1)));
    // Request numbers in the order asked. Answers are taken from the front, so the bytes reach the
    // local file in order without seeking.
    std::deque<int> asked;
    bool atEnd = false;
    qint64 received = 0;
    std::vector<char> buffer(kReadBytes);
    // Goes on past the end of the file until the requests already sent are answered too.
    while (result && !(atEnd && asked.empty())) {
        while (!atEnd && asked.size() < size_t(kReadsAhead)) {
            const int id = sftp_async_read_begin(file.get(), uint32_t(kReadBytes));
            if (id < 0) {
                result = lastFailure(localized("Reading %1").arg(source));
                break;
            }
            asked.push_back(id);
        }
        if (!result || asked.empty())
            break;
        if (stopped()) {
            result = lastFailure(source);
            break;
        }
        // Waits for the answer to the oldest request; the later ones are meanwhile on their way.
        const int got = sftp_async_read(file.get(), buffer.data(), uint32_t(kReadBytes), uint32_t(asked.front()));
        asked.pop_front();
        m_watchdog.touch(silence()); // an answer came
        if (got < 0) {
            result = lastFailure(localized("Reading %1").arg(source));
            break;
        }
        // A file of 100000 bytes gives three answers of 32768 and one of 1696, which sets atEnd.
        // Requests sent beyond it then bring 0 bytes.
        if (size_t(got) < kReadBytes)
            atEnd = true; // the answers after it say the same
        received += got;
        // Checked before the chunk is written, so the local file does not grow past the bound.
        if (received > bound) {
            result = FTPResult::failure(sized ? localized("%1 is longer than the %2 bytes the server told").arg(source).arg(announced)
                                              : localized("The server told no size for %1, and it is longer than %2 bytes")
                                                    .arg(source)
                                                    .arg(bound));
            break;
        }
        size_t written = 0;
        // write may take less than it was given, so it is repeated from where it stopped.
        while (written < size_t(got)) {
            const ssize_t now = ::write(local.get(), buffer.data() + written, size_t(got) - written);
            if (now < 0 && errno == EINTR)
                continue;
            if (now < 0) {
                result = localWriteFailure(errno, source);
                break;
            }
            written += size_t(now);
        }
    }
    // A server that answered a read short before the end would leave a hole: never a copy.
    if (result && sized && received != qint64(facts->size))
        result = FTPResult::failure(localized("Only %2 of the %3 bytes of %1 arrived")
                                        .arg(source, QString::number(received), QString::number(facts->size)));
    // Skipped on a lost session, where no answer can come; lastFailure has cleared m_loggedIn
    // then.
    if (!result && m_loggedIn) {
        // Answers still on their way are read and dropped, so the channel stays in step.
        for (const int id : asked)
            sftp_async_read(file.get(), buffer.data(), uint32_t(kReadBytes), uint32_t(id));
    }
    // Set after the last write, which would itself move the modification time.
    if (result && facts && (facts->flags & SSH_FILEXFER_ATTR_ACMODTIME)) {
        const std::array<timespec, 2> times{timespec{time_t(facts->atime), 0}, timespec{time_t(facts->mtime), 0}};
        ::futimens(local.get(), times.data());
    }
    // The bytes reach the disk before the rename; otherwise a crash could leave the real name on
    // an incomplete file.
    if (result && ::fsync(local.get()) != 0)
        result = FTPResult::failure(systemError(errno));
    // release gives up the descriptor so it is not closed twice. close stands first in the
    // condition so it runs even after a failure, and its own error counts because a file system
    // may report a failed write only here.
    if (::close(local.release()) != 0 && result)
        result = FTPResult::failure(systemError(errno));
    if (result && ::rename(buildingBytes.constData(), FileName::encoded(localPath).constData()) != 0)
        result = FTPResult::failure(systemError(errno));
    // The temporary file goes; whatever stood at localPath is as it was.
    if (!result)
        ::unlink(buildingBytes.constData());
    return result;
}

// Makes the link under a temporary name and renames it over localPath. symlink does not replace an
// existing name, while rename does, and it replaces a link there without following it.
FTPResult SFTPConnection::downloadLink(const QString& source, const QString& name, const QString& localPath)
{
    // A link comes back as a link with its text, never as what it points to.
    char* text = sftp_readlink(m_sftp, pathBytes(source).constData());
    if (!text)
        return lastFailure(localized("The link %1 could not be read").arg(source));
    // A copy is taken so the library's string can be freed at once, before the ways out below.
    const QByteArray held(text);
    ssh_string_free_char(text);
    const QString building = localPath.left(localPath.lastIndexOf(QLatin1Char('/')) + 1) + temporaryNameFor(name);
    const QByteArray buildingBytes = FileName::encoded(building);
    if (::symlink(held.constData(), buildingBytes.constData()) != 0)
        return FTPResult::failure(systemError(errno));
    if (::rename(buildingBytes.constData(), FileName::encoded(localPath).constData()) != 0) {
        // The error is read before unlink, which could change errno.
        const FTPResult failed = FTPResult::failure(systemError(errno));
        ::unlink(buildingBytes.constData());
        return failed;
    }
    return {};
}

// Sends the link's text as it stands, without looking at what it points to. Called by upload
// before it takes a guard or logs in, so both happen here.
FTPResult SFTPConnection::uploadLink(const QByteArray& text, const QString& parent, const QString& name)
{
    const SocketWatchdog::Guard guard = watched();
    if (FTPResult logged = ensureLoggedIn(); !logged)
        return logged;
    // Made under a temporary name and put in place like a file. (libssh
    // sends the two paths in the order OpenSSH's server reads them.)
    const QString building = parent + temporaryNameFor(name);
    if (sftp_symlink(m_sftp, text.constData(), pathBytes(building).constData()) != 0)
        return lastFailure(localized("Making the link %1").arg(parent + name));
    FTPResult result = putInPlace(building, parent + name, parent);
    // The old item at the real name is left to putInPlace; here only the temporary link is cleared
    // away.
    if (!result && m_loggedIn)
        sftp_unlink(m_sftp, pathBytes(building).constData());
    return result;
}

// Maps the FTP verbs to SFTP calls, so callers need not know which protocol they use. Verbs are
// compared exactly, in capitals; another one is refused without a request for it.
FTPResult SFTPConnection::command(const QByteArray& verb, const QString& path)
{
    if (!isSendable(path))
        return FTPResult::failure(localized("The name cannot be sent to the server"));
    const SocketWatchdog::Guard guard = watched();
    if (FTPResult logged = ensureLoggedIn(); !logged)
        return logged;
    const QByteArray bytes = pathBytes(path);
    int outcome = 0;
    if (verb == "MKD")
        outcome = sftp_mkdir(m_sftp, bytes.constData(), 0755);
    else if (verb == "DELE")
        outcome = sftp_unlink(m_sftp, bytes.constData());
    else if (verb == "RMD")
        outcome = sftp_rmdir(m_sftp, bytes.constData());
    else
        return FTPResult::failure(localized("%1 is not an operation of SFTP").arg(QString::fromLatin1(verb)));
    if (outcome == 0)
        return {};
    return lastFailure(QStringLiteral("%1 %2").arg(QString::fromLatin1(verb), localized("failed")));
}

FTPResult SFTPConnection::setMode(const QString& path, int mode)
{
    if (!isSendable(path))
        return FTPResult::failure(localized("The name cannot be sent to the server"));
    const SocketWatchdog::Guard guard = watched();
    if (FTPResult logged = ensureLoggedIn(); !logged)
        return logged;
    // The mask drops file type bits, so a full mode such as 0100755 may be passed and 0755 is
    // sent.
    if (sftp_chmod(m_sftp, pathBytes(path).constData(), mode_t(mode & 07777)) == 0)
        return {};
    return lastFailure(localized("chmod failed"));
}

FTPResult SFTPConnection::rename(const QString& from, const QString& to)
{
    // Both paths are checked before a session is opened.
    if (!isSendable(from) || !isSendable(to))
        return FTPResult::failure(localized("The name cannot be sent to the server"));
    const SocketWatchdog::Guard guard = watched();
    if (FTPResult logged = ensureLoggedIn(); !logged)
        return logged;
    if (sftp_rename(m_sftp, pathBytes(from).constData(), pathBytes(to).constData()) == 0)
        return {};
    return lastFailure(localized("Renaming %1").arg(from));
}

FTPResult SFTPConnection::setModified(const QString& path, qint64 seconds)
{
    if (!isSendable(path))
        return FTPResult::failure(localized("The name cannot be sent to the server"));
    const SocketWatchdog::Guard guard = watched();
    if (FTPResult logged = ensureLoggedIn(); !logged)
        return logged;
    // The protocol sets access and modification time together, so both get the same value.
    const std::array<timeval, 2> times{timeval{time_t(seconds), 0}, timeval{time_t(seconds), 0}};
    if (sftp_utimes(m_sftp, pathBytes(path).constData(), times.data()) == 0)
        return {};
    return lastFailure(localized("Setting the date of %1").arg(path));
}

// Looks at the host key without sending credentials; the connection closes when the function
// returns. For an unknown or changed key the result carries the fingerprint.
FTPResult SFTPConnection::checkHost(const FTPEndpoint& endpoint)
{
    SFTPConnection connection(endpoint);
    return connection.connectToHost();
}

// Adds the host's key to the known hosts, but only if it still has the fingerprint the user agreed
// to. A host already trusted is a success that writes nothing.
FTPResult SFTPConnection::trustHost(const FTPEndpoint& endpoint, const QString& fingerprint)
{
    // One connection: the key written down is the one whose fingerprint was compared.
    SFTPConnection connection(endpoint);
    // Asks for the session of an unknown host to stay open, because the export below reads the key
    // from it.
    const FTPResult checked = connection.connectToHost(KeepUnknownHost::Open);
    if (checked)
        return {}; // already trusted
    if (checked.hostKeyFingerprint.isEmpty() || checked.hostKeyChanged)
        return checked; // unreachable, or a changed key: never trusted here
    QString wanted = fingerprint.trimmed();
    // The fingerprint may come with or without its prefix; both forms compare alike.
    if (!wanted.startsWith(QLatin1String("SHA256:")))
        wanted.prepend(QLatin1String("SHA256:"));
    if (checked.hostKeyFingerprint != wanted)
        return FTPResult::failure(localized("The host %1 now shows the fingerprint %2, not %3: nothing was trusted.")
                                      .arg(endpoint.host, checked.hostKeyFingerprint, wanted));
    char* line = nullptr;
    if (ssh_session_export_known_hosts_entry(connection.m_ssh, &line) != SSH_OK || !line)
        return FTPResult::failure(QString::fromUtf8(ssh_get_error(connection.m_ssh)));
    QByteArray entry(line);
    ssh_string_free_char(line);
    // The first blank ends the host field. "nas ssh-ed25519 KEY" keeps all from the blank on, and
    // "nas" becomes its hashed form, so the file does not show the host's name.
    const qsizetype blank = entry.indexOf(' ');
    if (blank <= 0)
        return FTPResult::failure(localized("The host's key could not be written down."));
    entry = hashedHostField(entry.left(blank)) + entry.mid(blank);
    if (!entry.endsWith('\n'))
        entry.append('\n');
    const QString file = endpoint.knownHostsFile.isEmpty() ? defaultKnownHostsFile() : endpoint.knownHostsFile;
    const QByteArray fileBytes = FileName::encoded(file);
    const QByteArray folder = FileName::encoded(file.left(file.lastIndexOf(QLatin1Char('/'))));
    // A folder that exists already is fine. Only the last level is made, so its parent must exist.
    if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
        return FTPResult::failure(localized("%1 could not be made: %2").arg(QString::fromUtf8(folder), systemError(errno)));
    // O_APPEND leaves the entries already there in place, and reading is needed to look at the
    // last byte. O_NOFOLLOW refuses a known-hosts file that is itself a link.
    Descriptor known(::open(fileBytes.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (known.get() < 0)
        return FTPResult::failure(localized("%1 could not be written: %2").arg(file, systemError(errno)));
    // A file that does not end its last line gets one first.
    struct stat facts {};
    if (::fstat(known.get(), &facts) == 0 && facts.st_size > 0) {
        // Without this check the new entry would be glued to an unfinished last line and spoil
        // both.
        char last = '\n';
        if (::pread(known.get(), &last, 1, facts.st_size - 1) == 1 && last != '\n')
            entry.prepend('\n');
    }
    // Written in one call; fewer bytes than asked count as a failure, and success is told only
    // after the entry is flushed to disk.
    if (::write(known.get(), entry.constData(), size_t(entry.size())) != entry.size() || ::fsync(known.get()) != 0)
        return FTPResult::failure(localized("%1 could not be written: %2").arg(file, systemError(errno)));
    return {};
}
