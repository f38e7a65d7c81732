// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ftp/RemoteConnection.h"
#include "ftp/FTPListing.h"
#include "ftp/RemoteListing.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class FTPCommandSession;
class QThread;

// The FTP account of a backup set: host, user, remote folder and a password
// that lives in memory only (the password store keeps it between runs).
//
// The host name loses "ftp://" and one trailing "/"; the directory loses one
// leading and one trailing "/", so it is always relative ("backup/mac"). A
// host written "host:port" is reached on that port (21 otherwise).
//
// The account also does the transfers: listings of remote folders, uploads,
// and a command session that runs small scripts (see FTPCommandSession).
// These work on the thread the account lives on, one operation after
// another over one connection: each is queued and runs from that thread's
// event loop, and its end is told by the signals below, as the backup run
// and the restore expect. Failures of single operations are kept
// (takeOperationErrors) for the caller to report.
class FTPController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString hostName READ hostName WRITE setHostName NOTIFY hostNameChanged)
    Q_PROPERTY(QString userName READ userName WRITE setUserName NOTIFY userNameChanged)
    Q_PROPERTY(QString directory READ directory WRITE setDirectory NOTIFY directoryChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(bool useTLS READ useTLS WRITE setUseTLS NOTIFY useTLSChanged)
    Q_PROPERTY(QString acceptedCertificate READ acceptedCertificate WRITE setAcceptedCertificate NOTIFY acceptedCertificateChanged)
    Q_PROPERTY(QString protocol READ protocol WRITE setProtocol NOTIFY protocolChanged)
    Q_PROPERTY(QString keyFile READ keyFile WRITE setKeyFile NOTIFY keyFileChanged)

public:
    explicit FTPController(QObject* parent = nullptr);
    FTPController(const QString& hostName, const QString& userName, const QString& password,
                  QObject* parent = nullptr);
    ~FTPController() override;

    static constexpr const char* kProbeFileName = "__DummyFileForCheckingTimeDifference__.txt";

    QString hostName() const;
    void setHostName(const QString& hostName);
    QString userName() const { return m_userName; }
    void setUserName(const QString& userName);
    QString directory() const;
    void setDirectory(const QString& directory);
    QString password() const { return m_password; }
    void setPassword(const QString& password);

    // Explicit FTPS (AUTH TLS), and the one certificate the user trusts
    // when it is not signed by an authority of the system (its SHA-256 fingerprint).
    bool useTLS() const { return m_protocol == RemoteProtocol::FTPS; }
    void setUseTLS(bool on);
    QString acceptedCertificate() const { return m_acceptedCertificate; }
    void setAcceptedCertificate(const QString& fingerprint);

    // How the server is reached: "ftp", "ftps" (the same as useTLS) or
    // "sftp". An unknown word leaves the account as it is.
    QString protocol() const { return protocolKeyword(m_protocol); }
    void setProtocol(const QString& keyword);
    RemoteProtocol remoteProtocol() const { return m_protocol; }
    static QString protocolKeyword(RemoteProtocol protocol);
    static std::optional<RemoteProtocol> protocolFromKeyword(const QString& keyword);
    // SFTP: the private key to log in with; empty for the agent and the keys of ~/.ssh.
    QString keyFile() const { return m_keyFile; }
    void setKeyFile(const QString& path);
    // The password store's protocol for the account's password ("ftp" or "sftp").
    QString passwordProtocol() const;

    // A new account with the account's settings; never the password.
    std::unique_ptr<FTPController> copy() const;
    // What a connection needs, the password looked up when needed.
    FTPEndpoint endpoint();
    // The same without the password (the password store is not asked).
    FTPEndpoint endpointWithoutPassword() const;
    // SFTP: trusts the account's host when its key has this fingerprint
    // ("SHA256:…"). Blocking: never on the main thread.
    FTPResult trustHostKey(const QString& fingerprint) const;

    // The password in memory, looked up in the password store when empty.
    QString passwordOnDemand();
    // Looks the password up in the password store; true when found.
    bool findFTPPasswordFromKeyChain();

    // Addresses of the account ("sftp://…" for SFTP). No part is escaped.
    QString urlScheme() const;
    QString FTPURLStringWithoutDirectory() const;
    QString FTPURLStringWithUser() const;
    // Only for in-process use (never handed to another process or logged).
    QString FTPURLStringWithUserAndPassword() const;
    QString FTPURLStringWithPath(const QString& path) const;
    QString FTPURLStringWithPath(const QString& path, bool isDirectory) const;

    static QString normalizedHostName(const QString& hostName);
    static QString normalizedDirectory(const QString& directory);

    // ---- Transfers (the account's thread) ----

    // Operations give up when this flag is set (a stop of the run).
    void setStopFlag(const std::atomic<bool>* stop) { m_stop = stop; }

    // Uploads one file into a remote folder; ftpReceive0ByteLog when done.
    bool uploadFile(const QString& filePath, const QString& directory);
    // Lists one remote folder: ftpFinishedDirectoryListing or ftpFailedDirectoryListing.
    bool listUpDirectory(const QString& path);
    // Lists root and every folder below it, breadth first; a folder is tried
    // three times. ftpUpdatedDirectoryListing after each, ftpFinishedCompleteListing at the end.
    void buildCompleteListForDirectory(const QString& root);
    static QString infoDictKeyForPath(const QString& path);
    // A name in a remote folder (the name alone in the empty folder of a key).
    static QString remotePath(const QString& folder, const QString& name);
    QList<FTPListing::Entry> fileInfoArrayForFTPPath(const QString& folder);
    double folderSizeForFTPPath(const QString& folder);
    void clearDirectoryInfo();
    // Remote path (key form) → entry; the backup drops the keys it accounts for.
    RemoteListing& FTPFileInfoList() { return m_fileInfoList; }
    // Remote folder (key form) → its entries, grouped from the listing when first asked for.
    const QHash<QString, QList<FTPListing::Entry>>& FTPDirectoryInfoList();
    bool readingDirectoryInfo() const { return m_readingDirectoryInfo; }
    // Whether the last walk stopped at one of its bounds (a listing's time or
    // size, the number of items, the depth): what it holds is not the whole
    // tree. Bounds: the settings FTPListingSeconds, FTPListingMaxBytes,
    // FTPListingMaxEntries and FTPListingMaxDepth, or the defaults below.
    bool listingCutShort() const { return m_listingCutShort; }
    static constexpr qint64 kListingMaxEntries = 1'000'000;
    static constexpr int kListingMaxDepth = 256;

    // The command session: scripts run in order over the account's connection.
    bool openConnectionIfNeeded();
    void openConnection();
    void closeConnection();
    bool connectionIsOpen() const { return m_sessionOpen; }
    // Scripts written and not yet ended.
    int scriptsRunning() const { return m_scriptsPending; }
    void sendFTPCommand(const QString& script);
    void resendFTPCommand();
    void putFiles(const QStringList& paths);
    void putFiles(const QStringList& paths, const QString& directory);
    void putFolder(const QString& folder, const QString& directory);
    void makeDirectory(const QStringList& paths, const QString& directory);
    void removeFiles(const QStringList& paths, const QString& directory);
    // Gives a file of the folder the permission bits `mode` (SFTP only).
    void setFileMode(const QString& path, const QString& directory, int mode);
    // Renames the file `from` of the folder to `to` (both plain names).
    void renameFile(const QString& from, const QString& to, const QString& directory);
    void removeDirectories(const QStringList& paths, const QString& directory);
    void downloadFiles(const QStringList& names, const QString& directory, const QString& localDirectory);
    // Makes the account's directory and the folders above it where they are
    // missing (a first backup into a new folder); what exists stays as it is.
    void makeAccountDirectory();
    void checkTimeDifferenceForAppName(const QString& appName);
    QDateTime baseDateForCheckTimeDifference() const;
    void cleanCheckTimeDifferenceFile();
    // The whole remote tree under the account's directory, listed on the
    // calling thread (blocked meanwhile, so never the main thread); folder
    // keys relative to the directory ("" its root). `account` has no thread
    // yet (moveToThread(nullptr)) and goes with the call.
    struct RemoteTree {
        QHash<QString, QList<FTPListing::Entry>> folders;
        QString problem; // why the tree is missing or incomplete
    };
    static RemoteTree readRemoteTree(std::unique_ptr<FTPController> account);

    // The connection check: false when there is no host; the answer comes as
    // ftpTryConnectionIsSucceeded or ftpConnectionIsFailed (connectionFailure() tells why).
    bool tryConnection();
    // What the session printed, for display; nothing is decided from it.
    QString outputLog() const { return m_outputLog; }
    QString lastFTPCommand() const { return m_lastFTPCommand; }
    // Failures of single operations since the last call, each with the server's reply.
    QStringList takeOperationErrors() { return std::exchange(m_operationErrors, {}); }
    // Whether a stop cut an operation short since the last call: it did not happen.
    bool takeOperationStopped() { return std::exchange(m_operationStopped, false); }
    // What the log should tell once that is no failure (a server that keeps no upload dates).
    QStringList takeNotices() { return std::exchange(m_notices, {}); }
    // Why the last login or connection failed.
    QString connectionFailure() const { return m_connectionFailure; }
    // The last certificate fingerprint that a secure connection did not trust.
    QString refusedCertificate() const { return m_refusedCertificate; }
    // SFTP: the fingerprint of the last unknown host refused ("SHA256:…").
    QString refusedHostKey() const { return m_refusedHostKey; }

signals:
    void hostNameChanged();
    void userNameChanged();
    void directoryChanged();
    void passwordChanged();
    void useTLSChanged();
    void acceptedCertificateChanged();
    void protocolChanged();
    void keyFileChanged();

    void ftpFinishedDirectoryListing();
    void ftpFailedDirectoryListing();
    void ftpUpdatedDirectoryListing(qsizetype entries);
    void ftpFinishedCompleteListing();
    void ftpReceive0ByteLog();
    void ftpConnectionIsFailed();
    void ftpTryConnectionIsSucceeded();
    void ftpTimeDifferenceCheckIsReady();

private:
    void enqueue(std::function<void()> job);
    void runNextJob();
    RemoteConnection& connection();
    void runScript(const QString& script);
    // The end of one script: its end marker (and the probe's readiness).
    void scriptEnded(const QString& script);
    void appendOutput(const QString& chunk);
    void receiveDirectoryList();
    void failedToCatchDirectory(const FTPResult& result);
    void readNextDirectoryInfo();
    void connectionFailed(const FTPResult& result);
    QString remoteFolderOrDirectory(const QString& directory) const;
    // The fetches of a remote folder (key form) and everything below it into a local folder.
    void prepareDownloadDirectory(const QString& remote, const QString& localFolder, QStringList& commands);

    QString m_hostName;
    QString m_userName;
    QString m_password;
    QString m_directory;
    RemoteProtocol m_protocol = RemoteProtocol::FTP;
    QString m_acceptedCertificate;
    QString m_keyFile;

    // Transfer state.
    const std::atomic<bool>* m_stop = nullptr;
    std::unique_ptr<RemoteConnection> m_connection;
    std::unique_ptr<FTPCommandSession> m_session;
    std::deque<std::function<void()>> m_jobs;
    bool m_jobScheduled = false;
    bool m_sessionOpen = false;
    int m_reconnections = 0;
    int m_scriptsPending = 0;
    QList<FTPListing::Entry> m_directoryEntries;
    QString m_currentDirectoryPath;
    int m_retry = 0;
    RemoteListing m_fileInfoList;
    QHash<QString, QList<FTPListing::Entry>> m_directoryInfoList;
    bool m_directoryInfoListBuilt = false;
    QStringList m_directoryListingQueue;
    QString m_listingRoot;
    bool m_walking = false;
    bool m_listingCutShort = false;
    qint64 m_listingMaxEntries = kListingMaxEntries;
    int m_listingMaxDepth = kListingMaxDepth;
    bool m_readingDirectoryInfo = false;
    QString m_outputLog;
    QString m_lastFTPCommand;
    QString m_dummyFileLocalPath;
    QString m_dummyFileRemotePath;
    QString m_probeScript; // the clock probe's script while it runs
    QStringList m_operationErrors;
    bool m_operationStopped = false;
    QStringList m_notices;
    bool m_datesNoticeGiven = false;
    QString m_connectionFailure;
    QString m_refusedCertificate;
    QString m_refusedHostKey;
    std::unique_ptr<QThread> m_checkThread;
};
