// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ftp/RemoteConnection.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>

// One control connection to a server, kept open across operations (libcurl
// reuses it while the handle lives). Remote paths are absolute ("/backup/a");
// names are file names as kept inside (FileName). Blocking: it runs on the
// FTP thread. Passive mode, active mode (EPRT/PORT) where the server refuses
// it; the proxy comes from the standard environment variables (ftp_proxy,
// all_proxy, no_proxy). With TLS every data connection resumes the control
// connection's session, as servers that require it (vsftpd, proftpd) want.
class FTPConnection final : public RemoteConnection {
public:
    explicit FTPConnection(FTPEndpoint endpoint, const std::atomic<bool>* stop = nullptr);
    ~FTPConnection() override;

    // Connects and logs in; learns whether the server lists with MLSD and
    // whether it lets a file's date be set (MFMT).
    FTPResult login() override;
    bool offersMachineListing() const { return m_machineListing; }
    bool setsModificationTimes() const { return m_modificationTimes; }
    // Whether the server has been seen to set a date with MDTM's two-argument form.
    bool setsDatesByMDTM() const { return m_dateByMDTM == Support::Yes; }
    // Whether the server refused passive mode, so that data connections are active.
    bool usesActiveMode() const { return m_activeMode; }
    // Whether uploads keep their dates: by MFMT, or by MDTM's two-argument
    // form (vsftpd); false once the server has refused both.
    bool keepsUploadDates() const override { return m_modificationTimes || m_dateByMDTM != Support::No; }

    // The raw listing of a folder and whether it is MLSD's form.
    FTPResult list(const QString& folder, QByteArray* text, bool* machineReadable);
    FTPResult listEntries(const QString& folder, QList<FTPListing::Entry>* entries, QStringList* refused) override;
    FTPResult upload(const QString& localPath, const QString& folder, const QString& name,
                     const std::function<void(qint64)>& sent = {}) override;
    FTPResult download(const QString& folder, const QString& name, const QString& localPath) override;
    // Plain commands ("MKD", "DELE", "RMD", "RNFR"…) with an absolute path each.
    FTPResult command(const QByteArray& verb, const QString& path) override;
    FTPResult rename(const QString& from, const QString& to) override;
    // MFMT, else MDTM's two-argument form where the server takes it.
    FTPResult setModified(const QString& path, qint64 seconds) override;

    // The address libcurl gets for a remote path (no user, no password).
    QByteArray urlFor(const QString& path, bool isFolder) const;

private:
    enum class Support { Unknown, Yes, No };
    struct Transfer;
    // Runs a transfer; once more in active mode when the server refuses passive mode.
    FTPResult perform(Transfer& transfer);
    FTPResult performOnce(Transfer& transfer);
    // Runs the prepared transfer to its end; libcurl's result code.
    int run(void* easy);
    FTPResult quote(const QList<QByteArray>& commands);
    // Where commands without a transfer are sent from: the root, or the
    // folder of the upload on its way.
    QByteArray commandUrl() const;
    // Whether the server holds the file at the size sent (servers without
    // SIZE are taken at their word); gives it the date, where the server
    // lets it be set, in the same exchange.
    FTPResult checkSize(const QString& path, qint64 expectedBytes, qint64 modifiedSeconds);
    // Whether the server holds a folder at the path.
    bool folderExists(const QString& path);
    // Whether a server without MFMT sets a date with "MDTM time path"; asked once.
    bool setsDateByMDTM(const QString& path, const QByteArray& stamp);
    void reset();
    // The server's reply that was waiting when libcurl dropped the connection
    // of a failed upload (a full disk's "451 Failure writing"), where the
    // control connection is plain; read with a short bound. (Behind TLS
    // libcurl reads it itself unless the data connection was reset first.)
    void readReplyBeforeClose(int socket);

    // What a transfer after a stop is allowed, all in all.
    static constexpr long kAfterStopMs = 1000;
    long m_boundMs = 0; // every transfer's whole time (0: only the watchdog)
    void* m_curl = nullptr;
    void* m_multi = nullptr; // keeps the connection between transfers
    bool m_machineListing = false;
    bool m_modificationTimes = false;
    bool m_loggedIn = false;
    bool m_machineListingRefused = false; // offered in FEAT, refused when asked
    bool m_listsHidden = true;   // LIST -a until the server refuses the option
    bool m_activeMode = false;
    Support m_dateByMDTM = Support::Unknown;
    bool m_anyTLSVersion = false; // TLS 1.2 unless the server has no TLS 1.2
    int m_controlSocket = -1;
    bool m_uploading = false;
    QByteArray m_replyAtClose;
    QString m_foreignDataPeer; // an active data connection from another address, refused
    QByteArray m_lastReply;
    QByteArray m_uploadFolderUrl;
    QString m_seenFingerprint;
    friend struct FTPConnectionAccess;
};
