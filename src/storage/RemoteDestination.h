// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "storage/Destination.h"

#include "ftp/RemoteConnection.h"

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

protected:
    DestinationResult statItem(const QString& path, DestinationEntry* entry) override;
    DestinationResult listFolder(const QString& folder, QList<DestinationEntry>* entries) override;
    DestinationResult makeOneFolder(const QString& path) override;
    DestinationResult putFile(const QString& localFile, const QString& path, const Progress& sent) override;
    DestinationResult getFile(const QString& path, const QString& localFile) override;
    DestinationResult removeItem(const QString& path) override;
    DestinationResult renameItem(const QString& from, const QString& to) override;
    DestinationResult setItemTimes(const QString& path, qint64 modifiedNs) override;
    DestinationResult setItemMode(const QString& path, mode_t mode) override;

private:
    // The absolute path on the server.
    QString remotePath(const QString& path) const;
    // The folder of an item on the server, with its trailing "/".
    QString remoteParent(const QString& path) const;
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
};
