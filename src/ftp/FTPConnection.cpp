// SPDX-License-Identifier: GPL-3.0-or-later
#include "ftp/FTPConnection.h"

#include "ftp/FTPListing.h"
#include "ftp/FTPReplies.h"

#include "util/Descriptor.h"
#include "util/FileName.h"
#include "util/SafeOpen.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QCryptographicHash>
#include <QDateTime>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Looks the text up by itself as the key; without a translation the same text comes back.
QString localized(const char* text)
{
    return QCoreApplication::translate("Vantory3", text);
}

CURL* handle(void* curl)
{
    return static_cast<CURL*>(curl);
}

// There is no matching cleanup: libcurl stays initialized until the process ends.
struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

void initializeCurlOnce()
{
    // A static local is constructed once, even when several threads make their first connection
    // together.
    static CurlGlobal global;
    (void)global;
}


// Local paths and paths sent to the server go through this same encoding.
QByteArray pathBytes(const QString& path)
{
    return FileName::encoded(path);
}

// SHA-256 as upper-case hex pairs with colons: 32 bytes give 95 characters. Without a certificate,
// or when the digest fails, the result is empty. verify() compares this form with the accepted
// fingerprint, so the colons count there.
QString fingerprintOf(X509* certificate)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!certificate || X509_digest(certificate, EVP_sha256(), digest, &length) != 1)
        return {};
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex(':').toUpper());
}

} // namespace

// The parts of one libcurl run: what it reads, what it writes, the replies.
struct FTPConnection::Transfer {
    QByteArray url;
    QList<QByteArray> before;  // commands before the transfer
    bool noBody = false;
    bool upload = false;
    QByteArray customRequest;
    int readFd = -1;
    qint64 uploadSize = 0;
    int writeFd = -1;
    QByteArray* writeInto = nullptr;
    qint64 writeLimit = 0;      // bytes writeInto may hold (0: no bound)
    qint64 fileLimit = 0;       // bytes written to writeFd may reach (0: no bound)
    qint64 fileWritten = 0;
    bool overLimit = false;
    long timeoutSeconds = 0;    // the whole transfer's time (0: only the watchdog)
    std::function<void(qint64)> sent;
    QList<QByteArray> replies;
    int writeError = 0;
    int readError = 0;
    bool askFileTime = false;   // the server's date of the file fetched (MDTM)
    qint64 fileTime = -1;       // seconds since the epoch, when the server told it
    int code = 0;               // libcurl's result
};

struct FTPConnectionAccess {
    // OpenSSL calls this for the certificates of the chain, from the issuer's end down to the
    // server's own at depth 0. Returning 0 ends the handshake. With an accepted fingerprint the
    // issuers are let through, and the comparison at depth 0 decides alone; without one OpenSSL's
    // verdict stands.
    static int verify(int preverified, X509_STORE_CTX* store)
    {
        // The store leads to the SSL object, that to its context, and the context to the
        // connection that sslContext() put there.
        SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        auto* self = ssl ? static_cast<FTPConnection*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl))) : nullptr;
        if (!self)
            return preverified;
        const int depth = X509_STORE_CTX_get_error_depth(store);
        if (depth > 0)
            return self->m_endpoint.acceptedCertificate.isEmpty() ? preverified : 1; // the server's own decides
        const QString fingerprint = fingerprintOf(X509_STORE_CTX_get_current_cert(store));
        // Noted before the verdict, so that perform() can show the fingerprint of a certificate
        // that is then refused.
        self->m_seenFingerprint = fingerprint;
        const QString& accepted = self->m_endpoint.acceptedCertificate;
        if (!accepted.isEmpty()) {
            // The user trusts exactly this certificate, and no other.
            if (fingerprint.compare(accepted.trimmed(), Qt::CaseInsensitive) != 0)
                return 0;
            // libcurl asks for the verification result again after the handshake; an error left
            // here would still refuse a self-signed certificate the user accepted.
            X509_STORE_CTX_set_error(store, X509_V_OK);
            return 1;
        }
        return preverified;
    }

    // libcurl calls this once its own TLS options are applied, so the verify callback set here is
    // the one in force for the handshake.
    static CURLcode sslContext(CURL*, void* context, void* self)
    {
        auto* ssl = static_cast<SSL_CTX*>(context);
        SSL_CTX_set_app_data(ssl, self);
        SSL_CTX_set_verify(ssl, SSL_VERIFY_PEER, &FTPConnectionAccess::verify);
        return CURLE_OK;
    }

    // An active data connection is taken only from the server's own address:
    // anyone else who reaches the port first could feed a listing or a file.
    static int socketOptions(void* self, curl_socket_t socket, curlsocktype purpose)
    {
        if (purpose != CURLSOCKTYPE_ACCEPT)
            return CURL_SOCKOPT_OK;
        auto* connection = static_cast<FTPConnection*>(self);
        sockaddr_storage peer {};
        socklen_t length = sizeof peer;
        char text[INET6_ADDRSTRLEN] = {};
        if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
            if (peer.ss_family == AF_INET)
                ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr, text, sizeof text);
            else if (peer.ss_family == AF_INET6)
                ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr, text, sizeof text);
        }
        char* server = nullptr;
        curl_easy_getinfo(handle(connection->m_curl), CURLINFO_PRIMARY_IP, &server);
        if (text[0] && server && std::strcmp(text, server) == 0)
            return CURL_SOCKOPT_OK;
        connection->m_foreignDataPeer = QString::fromLatin1(text[0] ? text : "?");
        return CURL_SOCKOPT_ERROR;
    }

    static int closeSocket(void* self, curl_socket_t socket)
    {
        static_cast<FTPConnection*>(self)->readReplyBeforeClose(int(socket));
        return ::close(socket);
    }

    // For FTP, libcurl delivers the server's control replies as header lines. The data has no
    // terminating zero, hence the explicit length. Returning another count than the one received
    // would end the transfer.
    static size_t header(char* data, size_t size, size_t count, void* user)
    {
        auto* transfer = static_cast<FTPConnection::Transfer*>(user);
        QByteArray line(data, qsizetype(size * count));
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        transfer->replies.append(line);
        return size * count;
    }

    static size_t write(char* data, size_t size, size_t count, void* user)
    {
        auto* transfer = static_cast<FTPConnection::Transfer*>(user);
        const size_t bytes = size * count;
        if (transfer->writeInto) {
            if (transfer->writeLimit > 0 && transfer->writeInto->size() + qint64(bytes) > transfer->writeLimit) {
                transfer->overLimit = true;
                return 0; // libcurl ends the transfer
            }
            transfer->writeInto->append(data, qsizetype(bytes));
            return bytes;
        }
        if (transfer->fileLimit > 0 && transfer->fileWritten + qint64(bytes) > transfer->fileLimit) {
            transfer->overLimit = true;
            return 0;
        }
        transfer->fileWritten += qint64(bytes);
        size_t done = 0;
        while (done < bytes) {
            const ssize_t written = ::write(transfer->writeFd, data + done, bytes - done);
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                transfer->writeError = errno;
                return 0;
            }
            done += size_t(written);
        }
        return bytes;
    }

    // Returning 0 at the end of the file tells libcurl that the upload is complete. A read broken
    // off by a signal is tried again.
    static size_t read(char* buffer, size_t size, size_t count, void* user)
    {
        auto* transfer = static_cast<FTPConnection::Transfer*>(user);
        for (;;) {
            const ssize_t got = ::read(transfer->readFd, buffer, size * count);
            if (got >= 0)
                return size_t(got);
            if (errno != EINTR) {
                transfer->readError = errno;
                // This ends the run with the same code as a stop by the user; perform() tells the
                // two apart by m_stop and takes its message from readError.
                return CURL_READFUNC_ABORT;
            }
        }
    }

    // libcurl calls this regularly during a run, also while no data moves, so a stop takes effect
    // in the middle of a transfer. A value other than 0 ends the run.
    static int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded)
    {
        auto* pair = static_cast<std::pair<FTPConnection*, FTPConnection::Transfer*>*>(user);
        if (pair->first->m_stop && pair->first->m_stop->load())
            return 1;
        // The figure is the total so far, not the step since the last call, and the same total can
        // be reported more than once.
        if (pair->second->sent && uploaded > 0)
            pair->second->sent(qint64(uploaded));
        return 0;
    }
};

// The global setup must come before the first handle. A missing easy handle is reported by
// perform(); without a multi handle run() falls back to curl_easy_perform().
FTPConnection::FTPConnection(FTPEndpoint endpoint, const std::atomic<bool>* stop)
    : RemoteConnection(std::move(endpoint), stop)
{
    initializeCurlOnce();
    m_curl = curl_easy_init();
    m_multi = curl_multi_init();
}

FTPConnection::~FTPConnection()
{
    // The multi handle holds the open connection: it goes last.
    if (m_curl)
        curl_easy_cleanup(handle(m_curl));
    if (m_multi)
        curl_multi_cleanup(static_cast<CURLM*>(m_multi));
}

QByteArray FTPConnection::urlFor(const QString& path, bool isFolder) const
{
    // "%2F" makes the path absolute on the server, whatever the login folder.
    QByteArray relative = pathBytes(path);
    while (relative.startsWith('/'))
        relative.remove(0, 1);
    while (relative.endsWith('/'))
        relative.chop(1);
    QByteArray url = "ftp://" + m_endpoint.host.toUtf8() + "/%2F" + relative.toPercentEncoding("/");
    if (isFolder && !relative.isEmpty())
        url.append('/');
    return url;
}

void FTPConnection::reset()
{
    CURL* curl = handle(m_curl);
    curl_easy_reset(curl); // options only: the open connection stays
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
    if (!m_endpoint.user.isEmpty()) {
        const QByteArray user = m_endpoint.user.toUtf8();
        const QByteArray password = m_endpoint.password.toUtf8();
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData()); // libcurl copies both
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
    }
    const long watchdog = std::max(1, m_endpoint.watchdogSeconds);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, watchdog);
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, watchdog);
    curl_easy_setopt(curl, CURLOPT_ACCEPTTIMEOUT_MS, watchdog * 1000);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, watchdog);
    if (m_boundMs > 0) {
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, m_boundMs);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, m_boundMs);
    }
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
    curl_easy_setopt(curl, CURLOPT_FTP_SKIP_PASV_IP, 1L);
    if (m_activeMode)
        curl_easy_setopt(curl, CURLOPT_FTPPORT, "-"); // the control connection's address, a free port
    curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, &FTPConnectionAccess::socketOptions);
    curl_easy_setopt(curl, CURLOPT_SOCKOPTDATA, this);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, &FTPConnectionAccess::closeSocket);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, this);
    if (m_endpoint.useTLS) {
        curl_easy_setopt(curl, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
        curl_easy_setopt(curl, CURLOPT_FTPSSLAUTH, long(CURLFTPAUTH_TLS));
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &FTPConnectionAccess::sslContext);
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, this);
        // Every data connection resumes the control connection's session:
        // servers that check that the data come from the client that logged
        // in want it (vsftpd's require_ssl_reuse, proftpd's default).
        // TLS 1.3 gives single-use tickets that an upload's data connection
        // never renews (its new ticket is never read), so that the next data
        // connection is refused ("522 session reuse required"); TLS 1.2's
        // sessions serve them all. A server that has no TLS 1.2 gets 1.3.
        if (!m_anyTLSVersion)
            curl_easy_setopt(curl, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2) | long(CURL_SSLVERSION_MAX_TLSv1_2));
        // A certificate the user accepted by its fingerprint stands for the host.
        if (!m_endpoint.acceptedCertificate.isEmpty())
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    }
}

FTPResult FTPConnection::perform(Transfer& transfer)
{
    FTPResult result = performOnce(transfer);
    if (transfer.code == CURLE_FTP_WEIRD_PASV_REPLY && !m_activeMode && result.replyCode >= 400) {
        // The server refuses passive mode (EPSV and PASV): active mode, as
        // other clients fall back to, for this and every later transfer.
        m_activeMode = true;
        transfer.replies.clear();
        if (transfer.readFd >= 0)
            ::lseek(transfer.readFd, 0, SEEK_SET);
        result = performOnce(transfer);
    }
    if (transfer.code == CURLE_SSL_CONNECT_ERROR && m_endpoint.useTLS && !m_anyTLSVersion && !m_loggedIn
        && m_seenFingerprint.isEmpty()) {
        // A server without TLS 1.2 (the handshake ended before any
        // certificate was shown): its own version then.
        m_anyTLSVersion = true;
        transfer.replies.clear();
        result = performOnce(transfer);
    }
    return result;
}

FTPResult FTPConnection::performOnce(Transfer& transfer)
{
    if (!m_curl)
        return FTPResult::failure(localized("The FTP library could not be started."));
    reset();
    m_replyAtClose.clear();
    m_foreignDataPeer.clear();
    m_uploading = transfer.upload;
    CURL* curl = handle(m_curl);
    curl_easy_setopt(curl, CURLOPT_URL, transfer.url.constData());
    std::pair<FTPConnection*, Transfer*> progressData{this, &transfer};
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &FTPConnectionAccess::progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &progressData);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &FTPConnectionAccess::header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &FTPConnectionAccess::write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_slist* before = nullptr;
    for (const QByteArray& command : std::as_const(transfer.before))
        before = curl_slist_append(before, command.constData());
    if (before)
        curl_easy_setopt(curl, CURLOPT_QUOTE, before);
    if (transfer.noBody)
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    if (transfer.timeoutSeconds > 0)
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, transfer.timeoutSeconds);
    if (!transfer.customRequest.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, transfer.customRequest.constData());
    if (transfer.upload) {
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, &FTPConnectionAccess::read);
        curl_easy_setopt(curl, CURLOPT_READDATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(transfer.uploadSize));
    }
    if (transfer.askFileTime)
        curl_easy_setopt(curl, CURLOPT_FILETIME, 1L);
    // A file the server announces larger is refused before a byte comes.
    if (transfer.fileLimit > 0)
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(transfer.fileLimit));
    m_seenFingerprint.clear();
    const auto code = static_cast<CURLcode>(run(curl));
    m_uploading = false;
    transfer.code = code;
    curl_slist_free_all(before);
    if (transfer.askFileTime && code == CURLE_OK) {
        curl_off_t seconds = -1;
        if (curl_easy_getinfo(curl, CURLINFO_FILETIME_T, &seconds) == CURLE_OK)
            transfer.fileTime = qint64(seconds);
    }

    FTPResult result;
    long reply = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply);
    result.replyCode = reply;
    // The last whole reply, with the lines before its last (where servers often give the reason).
    result.reply = QString::fromUtf8(FTPReplies::lastReply(transfer.replies.join('\n'))).trimmed();
    if (code == CURLE_OK)
        return result;
    result.ok = false;
    if (code == CURLE_FILESIZE_EXCEEDED)
        transfer.overLimit = true;
    const QString detail = errorText[0] ? QString::fromUtf8(errorText) : QString::fromUtf8(curl_easy_strerror(code));
    switch (code) {
    case CURLE_ABORTED_BY_CALLBACK:
        result.canceled = m_stop && m_stop->load();
        result.message = result.canceled ? localized("Stopped") : detail;
        break;
    case CURLE_LOGIN_DENIED:
        result.loginRefused = true;
        result.message = QStringLiteral("Login incorrect");
        break;
    case CURLE_USE_SSL_FAILED:
        result.message = localized("The server does not offer FTPS (AUTH TLS)");
        break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
        result.certificateFingerprint = m_seenFingerprint;
        if (!m_seenFingerprint.isEmpty())
            result.message = localized("The server's certificate is not trusted (%1). Its SHA-256 fingerprint is %2; "
                                       "accept it in the account only if it is your server's.")
                                 .arg(detail, m_seenFingerprint);
        else
            result.message = localized("The secure connection failed: %1").arg(detail);
        break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_FTP_ACCEPT_TIMEOUT:
    case CURLE_FTP_CANT_GET_HOST:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_SERVER_REPLY:
    case CURLE_FTP_PORT_FAILED:
        result.connectionLost = true;
        result.message = detail;
        break;
    default:
        result.message = detail;
        break;
    }
    if (!m_foreignDataPeer.isEmpty()) {
        result.connectionLost = false;
        result.message = localized("a data connection came from %1, not from the server: refused").arg(m_foreignDataPeer);
    }
    if (!m_endpoint.useTLS && FTPReplies::asksForTLS(result.replyCode, result.reply)) {
        // Not the login's fault, nor worth another attempt without TLS.
        result.loginRefused = true;
        result.connectionLost = false;
        result.message = localized("the server requires TLS");
    }
    if (const QByteArray told = FTPReplies::lastReply(m_replyAtClose); !told.isEmpty() && told.at(0) >= '4') {
        // The server said why it cut the upload (a full disk, a quota): its
        // words are the reason, and the item fails without a new attempt.
        result.reply = QString::fromUtf8(told).trimmed();
        result.replyCode = told.left(3).toLong();
        result.message = result.reply;
        result.connectionLost = false;
    }
    if (transfer.readError)
        result.message = QString::fromLocal8Bit(std::strerror(transfer.readError));
    if (transfer.writeError)
        result.message = QString::fromLocal8Bit(std::strerror(transfer.writeError));
    if (result.connectionLost || result.loginRefused || result.canceled)
        m_loggedIn = false;
    return result;
}

int FTPConnection::run(void* easy)
{
    // The transfer is driven here rather than by curl_easy_perform, whose
    // wait sometimes sleeps a whole second before it sees the data
    // connection of a passive transfer open: the wait is kept short.
    auto* multi = static_cast<CURLM*>(m_multi);
    if (!multi)
        return curl_easy_perform(static_cast<CURL*>(easy));
    curl_multi_add_handle(multi, easy);
    int running = 1;
    CURLcode code = CURLE_OK;
    while (running > 0) {
        if (curl_multi_perform(multi, &running) != CURLM_OK)
            break;
        if (running == 0)
            break;
        long timeoutMs = -1;
        curl_multi_timeout(multi, &timeoutMs);
        const int waitMs = timeoutMs < 0 || timeoutMs > 5 ? 5 : int(timeoutMs);
        curl_multi_poll(multi, nullptr, 0, waitMs, nullptr);
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
            code = message->data.result;
    }
    // The control connection's socket, while it stays open for the next transfer.
    curl_socket_t control = CURL_SOCKET_BAD;
    if (code == CURLE_OK && curl_easy_getinfo(static_cast<CURL*>(easy), CURLINFO_ACTIVESOCKET, &control) == CURLE_OK)
        m_controlSocket = control == CURL_SOCKET_BAD ? -1 : int(control);
    curl_multi_remove_handle(multi, easy);
    return code;
}

void FTPConnection::readReplyBeforeClose(int socket)
{
    if (socket != m_controlSocket)
        return;
    m_controlSocket = -1;
    // Only a plain control connection can be read here; libcurl has already
    // ended a TLS one. After a stop the reason is not waited for.
    if (!m_uploading || m_endpoint.useTLS || stopped())
        return;
    QElapsedTimer clock;
    clock.start();
    char buffer[1024];
    while (clock.elapsed() < 1500 && m_replyAtClose.size() < 8192) {
        pollfd wanted{socket, POLLIN, 0};
        if (::poll(&wanted, 1, int(1500 - clock.elapsed())) <= 0)
            break;
        const ssize_t got = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got <= 0)
            break;
        m_replyAtClose.append(buffer, qsizetype(got));
        if (m_replyAtClose.endsWith('\n') && !FTPReplies::lastReplyLine(m_replyAtClose).isEmpty())
            break;
    }
}

QByteArray FTPConnection::commandUrl() const
{
    return m_uploadFolderUrl.isEmpty() ? "ftp://" + m_endpoint.host.toUtf8() + "/" : m_uploadFolderUrl;
}

FTPResult FTPConnection::quote(const QList<QByteArray>& commands)
{
    Transfer transfer;
    transfer.url = commandUrl();
    transfer.noBody = true;
    transfer.before = commands;
    FTPResult result = perform(transfer);
    if (commands.size() == 1 && commands.first() == "FEAT") {
        m_machineListing = false;
        m_modificationTimes = false;
        for (const QByteArray& line : std::as_const(transfer.replies)) {
            const QByteArray feature = line.trimmed().toUpper();
            if (feature.startsWith("MLST") && !m_machineListingRefused)
                m_machineListing = true;
            if (feature == "MFMT" || feature.startsWith("MFMT "))
                m_modificationTimes = true;
        }
    }
    return result;
}

// The request makes libcurl connect and log in, and its reply settles which kind of listing list()
// asks for.
FTPResult FTPConnection::login()
{
    FTPResult result = quote({QByteArrayLiteral("FEAT")});
    m_loggedIn = result.ok;
    return result;
}

FTPResult FTPConnection::list(const QString& folder, QByteArray* text, bool* machineReadable)
{
    if (!isSendable(folder))
        return FTPResult::failure(localized("The name cannot be sent to an FTP server"));
    if (!m_loggedIn) {
        if (FTPResult logged = login(); !logged)
            return logged;
    }
    Transfer transfer;
    transfer.url = urlFor(folder, true);
    if (!transfer.url.endsWith('/'))
        transfer.url.append('/');
    text->clear();
    transfer.writeInto = text;
    transfer.writeLimit = std::max<qint64>(1, m_endpoint.listingMaxBytes);
    transfer.timeoutSeconds = std::max(1, m_endpoint.listingSeconds);
    *machineReadable = m_machineListing;
    // LIST with "-a": servers that list only with LIST (vsftpd, proftpd
    // without MLSD) leave out names that begin with a dot otherwise.
    transfer.customRequest = m_machineListing ? QByteArrayLiteral("MLSD")
                             : m_listsHidden  ? QByteArrayLiteral("LIST -a")
                                              : QByteArrayLiteral("LIST");
    QElapsedTimer clock;
    clock.start();
    FTPResult result = perform(transfer);
    const bool commandRefused = transfer.code == CURLE_FTP_COULDNT_RETR_FILE && FTPReplies::refusesCommand(result);
    if (commandRefused && (m_machineListing || m_listsHidden)) {
        // The folder was reached and the command refused: MLSD offered but
        // not allowed, or a LIST that takes no options. The next form serves,
        // for this folder and the later ones.
        if (m_machineListing) {
            m_machineListing = false;
            m_machineListingRefused = true;
        } else {
            m_listsHidden = false;
        }
        return list(folder, text, machineReadable);
    }
    if (result)
        return result;
    if (transfer.overLimit) {
        result.limitReached = true;
        result.connectionLost = false;
        result.message = localized("the listing is longer than %1 MB").arg(transfer.writeLimit / (1024 * 1024));
    } else if (!result.canceled && clock.elapsed() >= qint64(transfer.timeoutSeconds) * 1000 - 250) {
        result.limitReached = true;
        result.connectionLost = false;
        result.message = localized("the listing took longer than %1 seconds").arg(transfer.timeoutSeconds);
    }
    if (result.limitReached)
        text->clear();
    return result;
}

FTPResult FTPConnection::listEntries(const QString& folder, QList<FTPListing::Entry>* entries, QStringList* refused)
{
    QByteArray text;
    bool machineReadable = false;
    FTPResult result = list(folder, &text, &machineReadable);
    // Emptied on failure as well, so entries from an earlier call cannot pass for this folder's.
    entries->clear();
    if (result)
        *entries = FTPListing::parse(text, machineReadable, QDateTime::currentDateTimeUtc(), refused);
    return result;
}

FTPResult FTPConnection::command(const QByteArray& verb, const QString& path)
{
    if (!isSendable(path))
        return FTPResult::failure(localized("The name cannot be sent to an FTP server"));
    FTPResult result = quote({verb + ' ' + pathBytes(path)});
    if (verb == "MKD" && FTPReplies::refusesCommand(result) && folderExists(path)) {
        // The folder is there already, whatever the listing showed (a server
        // that hides some names from it): made, as asked.
        return {};
    }
    if (!result && !result.connectionLost && !result.canceled && !result.loginRefused)
        result.message = QStringLiteral("%1 %2").arg(QString::fromLatin1(verb), localized("failed"));
    return result;
}

FTPResult FTPConnection::rename(const QString& from, const QString& to)
{
    if (!isSendable(from) || !isSendable(to))
        return FTPResult::failure(localized("The name cannot be sent to an FTP server"));
    // Both go in one run because RNTO must directly follow RNFR; if the server refuses the first,
    // the second is not sent.
    return quote({"RNFR " + pathBytes(from), "RNTO " + pathBytes(to)});
}

FTPResult FTPConnection::setModified(const QString& path, qint64 seconds)
{
    if (!isSendable(path))
        return FTPResult::failure(localized("The name cannot be sent to an FTP server"));
    const QByteArray stamp =
        QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1();
    if (m_modificationTimes)
        return quote({"MFMT " + stamp + ' ' + pathBytes(path)});
    if (m_dateByMDTM != Support::No && setsDateByMDTM(path, stamp))
        return {};
    return RemoteConnection::setModified(path, seconds);
}

FTPResult FTPConnection::upload(const QString& localPath, const QString& folder, const QString& name,
                                const std::function<void(qint64)>& sent)
{
    const QString parent = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    const QString target = parent + name;
    if (!isSendable(target))
        return FTPResult::failure(localized("The name cannot be sent to an FTP server"));
    // A FIFO put where the file was must not hold the transfer.
    Descriptor file(SafeOpen::forReading(pathBytes(localPath).constData(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        return FTPResult::failure(QString::fromLocal8Bit(std::strerror(errno)));
    struct stat facts {};
    if (::fstat(file.get(), &facts) != 0)
        return FTPResult::failure(QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISREG(facts.st_mode))
        return FTPResult::failure(QString::fromLocal8Bit(std::strerror(EINVAL)));
    // The file goes under a temporary name; only a copy the server took whole
    // and holds at its full size takes the real name. On any failure the
    // temporary file goes and the copy already in place stays as it was.
    const QString building = parent + temporaryNameFor(name);
    // The commands that check and place the copy (absolute paths all) are
    // sent from the folder the file just went into: the server is not asked
    // to change folders for them, nor again for the next file of the folder.
    // The folder exists, should a new connection have to go there first.
    struct FolderScope {
        QByteArray& url;
        ~FolderScope() { url.clear(); }
    } scope{m_uploadFolderUrl};
    Transfer transfer;
    transfer.url = urlFor(building, false);
    transfer.upload = true;
    transfer.readFd = file.get();
    transfer.uploadSize = facts.st_size;
    transfer.sent = sent;
    FTPResult result = perform(transfer);
    if (result)
        m_uploadFolderUrl = urlFor(parent, true);
    if (result)
        result = checkSize(building, facts.st_size, qint64(facts.st_mtim.tv_sec));
    if (result)
        result = putInPlace(building, target, parent);
    if (result)
        return result;
    // The temporary file goes even after a stop; a stop allows it a moment
    // only, whatever the server does (a silent one keeps it).
    const std::atomic<bool>* stop = std::exchange(m_stop, nullptr);
    const long bound = std::exchange(m_boundMs, result.canceled ? kAfterStopMs : 0L);
    quote({"DELE " + pathBytes(building)});
    m_boundMs = bound;
    m_stop = stop;
    return result;
}

FTPResult FTPConnection::checkSize(const QString& path, qint64 expectedBytes, qint64 modifiedSeconds)
{
    const QByteArray stamp =
        QDateTime::fromSecsSinceEpoch(modifiedSeconds, Qt::UTC).toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1();
    Transfer transfer;
    transfer.url = commandUrl();
    transfer.noBody = true;
    transfer.before = {QByteArrayLiteral("TYPE I")};
    if (m_modificationTimes) {
        // The copy keeps the file's date (in whole seconds, UTC). A server
        // that refuses it still holds the file: "*" lets the exchange go on.
        transfer.before.append("*MFMT " + stamp + ' ' + pathBytes(path));
    } else if (m_dateByMDTM == Support::Yes) {
        transfer.before.append("*MDTM " + stamp + ' ' + pathBytes(path));
    } else if (m_dateByMDTM == Support::Unknown) {
        setsDateByMDTM(path, stamp);
    }
    // SIZE comes last: its reply is the one read below.
    transfer.before.append("SIZE " + pathBytes(path));
    FTPResult result = perform(transfer);
    if (!result) {
        // A server without SIZE cannot tell: its transfer reply stands.
        const bool unknownCommand = result.replyCode == 500 || result.replyCode == 502 || result.replyCode == 504;
        if (unknownCommand && !result.connectionLost && !result.canceled && !result.loginRefused)
            return {};
        return result;
    }
    for (auto it = transfer.replies.crbegin(); it != transfer.replies.crend(); ++it) {
        if (!it->startsWith("213 "))
            continue;
        bool number = false;
        const qint64 held = it->mid(4).trimmed().toLongLong(&number);
        if (number && held != expectedBytes) {
            FTPResult incomplete = FTPResult::failure(
                localized("The server holds %1 of the %2 bytes sent").arg(QString::number(held), QString::number(expectedBytes)));
            incomplete.reply = QString::fromUtf8(*it);
            return incomplete;
        }
        break;
    }
    return result;
}

bool FTPConnection::folderExists(const QString& path)
{
    // libcurl changes into it itself, so that it knows where the connection is.
    Transfer transfer;
    transfer.url = urlFor(path, true);
    if (!transfer.url.endsWith('/'))
        transfer.url.append('/');
    transfer.noBody = true;
    return bool(perform(transfer));
}

bool FTPConnection::setsDateByMDTM(const QString& path, const QByteArray& stamp)
{
    // "MDTM time path" sets the date where the server takes the form
    // (vsftpd's mdtm_write); elsewhere it is refused, or read as a name.
    Transfer transfer;
    transfer.url = commandUrl();
    transfer.noBody = true;
    transfer.before = {"MDTM " + stamp + ' ' + pathBytes(path)};
    const FTPResult result = perform(transfer);
    if (result.canceled || result.connectionLost || result.loginRefused)
        return false; // asked again with the next file
    const bool set = result.ok && std::any_of(transfer.replies.cbegin(), transfer.replies.cend(),
                                              [](const QByteArray& line) { return line.startsWith("213 "); });
    m_dateByMDTM = set ? Support::Yes : Support::No;
    return m_dateByMDTM == Support::Yes;
}

FTPResult FTPConnection::download(const QString& folder, const QString& name, const QString& localPath)
{
    const QString source = folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
    if (!isSendable(source))
        return FTPResult::failure(localized("The name cannot be sent to an FTP server"));
    const qsizetype slash = localPath.lastIndexOf(QLatin1Char('/'));
    const QString building = localPath.left(slash + 1) + temporaryNameFor(name);
    Descriptor file(
        ::open(pathBytes(building).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (file.get() < 0)
        return FTPResult::failure(QString::fromLocal8Bit(std::strerror(errno)));
    if (!m_loggedIn) {
        if (FTPResult logged = login(); !logged) {
            ::unlink(pathBytes(building).constData());
            return logged;
        }
    }
    Transfer transfer;
    transfer.url = urlFor(source, false);
    transfer.writeFd = file.get();
    transfer.askFileTime = true;
    // No more than fits (libcurl itself stops at the size the server tells).
    const std::optional<qint64> free = localFreeSpace(localPath.left(std::max<qsizetype>(slash, 1)));
    transfer.fileLimit = free ? std::max<qint64>(1, *free) : 0;
    FTPResult result = perform(transfer);
    if (!result && transfer.writeError)
        result = localWriteFailure(transfer.writeError, source);
    if (!result && transfer.overLimit) {
        // Not worth another attempt: the file is as large the next time.
        result = FTPResult::failure(localized("Not enough free space for %1 (%2 bytes free)").arg(source).arg(transfer.fileLimit));
    }
    if (result && transfer.fileTime >= 0) {
        // The copy takes the server's date of the file, where it tells one.
        const std::array<timespec, 2> times{timespec{time_t(transfer.fileTime), 0}, timespec{time_t(transfer.fileTime), 0}};
        ::futimens(file.get(), times.data());
    }
    if (result && ::fsync(file.get()) != 0)
        result = FTPResult::failure(QString::fromLocal8Bit(std::strerror(errno)));
    if (::close(file.release()) != 0 && result)
        result = FTPResult::failure(QString::fromLocal8Bit(std::strerror(errno)));
    if (result && ::rename(pathBytes(building).constData(), pathBytes(localPath).constData()) != 0)
        result = FTPResult::failure(QString::fromLocal8Bit(std::strerror(errno)));
    if (!result)
        ::unlink(pathBytes(building).constData());
    return result;
}
