#pragma once

#include "storage/Destination.h"

#include "ftp/RemoteConnection.h"

#include <QSet>

#include <memory>

// A folder on an FTP, FTPS or SFTP server, over one RemoteConnection kept
// open across calls: its upload is the safe write (a temporary name, then
// the rename, with the aside rule for servers that do not rename over a
// file), its download lands beside the local file first. Logs in on the
// first call and again after the connection was lost.
class RemoteDestination final : public Destination {
public:
    RemoteDestination(const Location& location, const DestinationCredentials& credentials,
                      const std::atomic<bool>* stop = nullptr);
    ~RemoteDestination() override;

    // The endpoint a connection to the location needs.
    static FTPEndpoint endpointFor(const Location& location, const DestinationCredentials& credentials);

    DestinationCapabilities capabilities() override;
    DestinationResult stat(const QString& path, DestinationEntry* entry) override;
    DestinationResult list(const QString& folder, QList<DestinationEntry>* entries) override;
    DestinationResult makeFolder(const QString& path) override;
    DestinationResult put(const QString& localFile, const QString& path, const Progress& sent = {}) override;
    DestinationResult get(const QString& path, const QString& localFile) override;
    DestinationResult remove(const QString& path) override;
    DestinationResult rename(const QString& from, const QString& to) override;
    DestinationResult setTimes(const QString& path, qint64 modifiedNs) override;
    DestinationResult setMode(const QString& path, mode_t mode) override;

private:
    // The absolute path on the server.
    QString remotePath(const QString& path) const;
    // The folder of an item on the server, with its trailing "/".
    QString remoteParent(const QString& path) const;
    enum class Check { Item, NewItem, RootAllowed };
    // The layer's path rules (DestinationPath), then checkWay().
    DestinationResult checked(const QString& path, Check rule = Check::Item);
    // Refuses a path that passes through a symbolic link on the server.
    // Folders found plain are remembered, so that a walk lists each once.
    DestinationResult checkWay(const QString& path);
    // Forgets what was learnt of a folder and everything below it.
    void forgetFoldersAt(const QString& path);
    DestinationResult connected();
    // The result of a call; a lost connection is logged in again next time.
    DestinationResult done(const FTPResult& result);
    DestinationResult entries(const QString& folder, QList<DestinationEntry>* entries);
    DestinationResult entryAt(const QString& path, DestinationEntry* entry);
    // Whether a file may take the path: nothing there, or a file (`replacing`);
    // a folder is Exists.
    DestinationResult roomForFile(const QString& path, bool* replacing = nullptr);

    std::unique_ptr<RemoteConnection> m_connection;
    bool m_loggedIn = false;
    QSet<QString> m_plainFolders; // folders on the way known to be no links
};
