// SPDX-License-Identifier: GPL-3.0-or-later
#include "storage/RemoteDestination.h"

#include "storage/DestinationPath.h"

#include "ftp/FTPConnection.h"

namespace {

using Kind = DestinationResult::Kind;

constexpr qint64 kSecondNs = 1'000'000'000;
constexpr qint64 kMillisecondNs = 1'000'000;

DestinationResult failure(Kind kind, const char* text, const QString& path)
{
    return DestinationResult::failure(kind, text, path);
}

DestinationEntry entryOf(const FTPListing::Entry& listed)
{
    DestinationEntry entry;
    entry.name = listed.name;
    switch (listed.type) {
    case FTPListing::kFileType:
        entry.kind = DestinationEntry::Kind::File;
        break;
    case FTPListing::kFolderType:
        entry.kind = DestinationEntry::Kind::Folder;
        break;
    case FTPListing::kLinkType:
        entry.kind = DestinationEntry::Kind::SymbolicLink;
        break;
    default:
        entry.kind = DestinationEntry::Kind::Other;
        break;
    }
    entry.sizeBytes = listed.size;
    entry.hasModified = listed.hasDate;
    entry.modifiedNs = listed.hasDate ? listed.modifiedMs * kMillisecondNs : 0;
    return entry;
}

RemoteProtocol protocolOf(Location::Kind kind)
{
    switch (kind) {
    case Location::Kind::FTPS:
        return RemoteProtocol::FTPS;
    case Location::Kind::SFTP:
        return RemoteProtocol::SFTP;
    case Location::Kind::FTP:
    case Location::Kind::Local:
        break;
    }
    return RemoteProtocol::FTP;
}

} // namespace

RemoteDestination::RemoteDestination(const Location& location, const DestinationCredentials& credentials,
                                     const std::atomic<bool>* stop)
    : Destination(location, FolderMemory::Remember)
    , m_connection(RemoteConnection::open(endpointFor(location, credentials), stop))
{
}

RemoteDestination::~RemoteDestination() = default;

FTPEndpoint RemoteDestination::endpointFor(const Location& location, const DestinationCredentials& credentials)
{
    FTPEndpoint endpoint;
    endpoint.host = location.endpointHost();
    endpoint.user = location.user;
    endpoint.password = credentials.password;
    endpoint.protocol = protocolOf(location.kind);
    endpoint.useTLS = location.kind == Location::Kind::FTPS;
    endpoint.acceptedCertificate = credentials.acceptedCertificate;
    endpoint.keyFile = credentials.keyFile;
    endpoint.knownHostsFile = credentials.knownHostsFile;
    endpoint.watchdogSeconds = credentials.watchdogSeconds;
    return endpoint;
}

QString RemoteDestination::remotePath(const QString& path) const
{
    const QString root = location().remoteFolder();
    if (path.isEmpty())
        return root;
    return root.endsWith(QLatin1Char('/')) ? root + path : root + QLatin1Char('/') + path;
}

QString RemoteDestination::remoteParent(const QString& path) const
{
    const QString parent = remotePath(DestinationPath::parentOf(path));
    return parent.endsWith(QLatin1Char('/')) ? parent : parent + QLatin1Char('/');
}

DestinationResult RemoteDestination::connected()
{
    if (m_loggedIn)
        return DestinationResult::success();
    const FTPResult login = m_connection->login();
    m_loggedIn = login.ok;
    return DestinationResult::from(login);
}

DestinationResult RemoteDestination::done(const FTPResult& result)
{
    if (result.connectionLost)
        m_loggedIn = false;
    return DestinationResult::from(result);
}

DestinationCapabilities RemoteDestination::capabilities()
{
    DestinationCapabilities can;
    // Whether the server sets dates is known once it has answered a login;
    // an FTP server without MFMT only once it has taken a date by MDTM.
    if (connected()) {
        const auto* ftp = dynamic_cast<const FTPConnection*>(m_connection.get());
        can.keepsDates = ftp ? ftp->setsModificationTimes() || ftp->setsDatesByMDTM() : m_connection->keepsUploadDates();
        can.timePrecisionNs = can.keepsDates ? kSecondNs : 0;
    }
    return can;
}

DestinationResult RemoteDestination::entries(const QString& folder, QList<DestinationEntry>* found)
{
    found->clear();
    if (DestinationResult login = connected(); !login)
        return login;
    QList<FTPListing::Entry> listed;
    QStringList refused;
    if (DestinationResult read = done(m_connection->listEntries(remotePath(folder), &listed, &refused)); !read)
        return read;
    for (const FTPListing::Entry& entry : listed) {
        if (entry.isValid())
            found->append(entryOf(entry));
    }
    return DestinationResult::success();
}

DestinationResult RemoteDestination::entryAt(const QString& path, DestinationEntry* entry)
{
    QList<DestinationEntry> siblings;
    if (path.isEmpty()) {
        // The root is there when it can be listed.
        if (DestinationResult read = entries(path, &siblings); !read)
            return read;
        *entry = DestinationEntry{};
        entry->kind = DestinationEntry::Kind::Folder;
        return DestinationResult::success();
    }
    if (DestinationResult read = entries(DestinationPath::parentOf(path), &siblings); !read) {
        // A server tells a missing folder on the way no differently from a refused listing.
        if (read.kind == Kind::Failed)
            read.kind = Kind::NotFound;
        return read;
    }
    const QString name = DestinationPath::nameOf(path);
    for (const DestinationEntry& sibling : std::as_const(siblings)) {
        if (sibling.name == name) {
            *entry = sibling;
            return DestinationResult::success();
        }
    }
    return failure(Kind::NotFound, "No such item", path);
}

DestinationResult RemoteDestination::roomForFile(const QString& path, bool* replacing)
{
    DestinationEntry there;
    const DestinationResult found = entryAt(path, &there);
    if (found && there.isFolder())
        return failure(Kind::Exists, "A folder is in the way", path);
    if (!found && found.kind != Kind::NotFound)
        return found;
    if (replacing)
        *replacing = found.ok();
    return DestinationResult::success();
}

DestinationResult RemoteDestination::statItem(const QString& path, DestinationEntry* entry)
{
    return entryAt(path, entry);
}

DestinationResult RemoteDestination::listFolder(const QString& folder, QList<DestinationEntry>* found)
{
    found->clear();
    return entries(folder, found);
}

DestinationResult RemoteDestination::makeOneFolder(const QString& path)
{
    DestinationEntry there;
    const DestinationResult found = entryAt(path, &there);
    if (found)
        return there.isFolder() ? DestinationResult::success() : failure(Kind::Exists, "An item that is not a folder is in the way", path);
    if (found.kind != Kind::NotFound)
        return found;
    return done(m_connection->command("MKD", remotePath(path)));
}

DestinationResult RemoteDestination::putFile(const QString& localFile, const QString& path, const Progress& sent)
{
    if (DestinationResult free = roomForFile(path); !free)
        return free;
    return done(m_connection->upload(localFile, remoteParent(path), DestinationPath::nameOf(path), sent));
}

DestinationResult RemoteDestination::getFile(const QString& path, const QString& localFile)
{
    DestinationEntry there;
    if (DestinationResult found = entryAt(path, &there); !found)
        return found;
    if (DestinationResult file = DestinationResult::fileOnly(there.kind == DestinationEntry::Kind::File, path); !file)
        return file;
    return done(m_connection->download(remoteParent(path), DestinationPath::nameOf(path), localFile));
}

DestinationResult RemoteDestination::removeItem(const QString& path)
{
    DestinationEntry there;
    if (DestinationResult found = entryAt(path, &there); !found)
        return found;
    if (!there.isFolder())
        return done(m_connection->command("DELE", remotePath(path)));
    // Some servers remove a folder with all it holds: only an empty one is
    // asked for, and an item whose name no command may carry counts too.
    QList<FTPListing::Entry> inside;
    QStringList refused;
    if (DestinationResult read = done(m_connection->listEntries(remotePath(path), &inside, &refused)); !read)
        return read;
    if (!inside.isEmpty() || !refused.isEmpty())
        return failure(Kind::NotEmpty, "The folder is not empty", path);
    return done(m_connection->command("RMD", remotePath(path)));
}

DestinationResult RemoteDestination::renameItem(const QString& from, const QString& to)
{
    DestinationEntry item;
    if (DestinationResult found = entryAt(from, &item); !found)
        return found;
    bool replacing = false;
    if (DestinationResult free = roomForFile(to, &replacing); !free)
        return free;
    if (!replacing)
        return done(m_connection->rename(remotePath(from), remotePath(to)));
    // A file in the way is replaced, or moved aside and back where the server does not rename over it.
    return done(m_connection->putInPlace(remotePath(from), remotePath(to), remoteParent(to)));
}

DestinationResult RemoteDestination::setItemTimes(const QString& path, qint64 modifiedNs)
{
    // Servers set the date of what a link points to (SFTP's utimes, MFMT):
    // a link is not given one.
    DestinationEntry there;
    if (DestinationResult found = entryAt(path, &there); !found)
        return found;
    if (there.kind == DestinationEntry::Kind::SymbolicLink)
        return failure(Kind::Unsupported, "A symbolic link on a server has no date of its own", path);
    const qint64 seconds = modifiedNs >= 0 ? modifiedNs / kSecondNs : -((-modifiedNs + kSecondNs - 1) / kSecondNs);
    const FTPResult set = m_connection->setModified(remotePath(path), seconds);
    if (!set && !set.connectionLost && !set.canceled && capabilities().timePrecisionNs == 0)
        return failure(Kind::Unsupported, "The server does not let dates be set", path);
    return done(set);
}

DestinationResult RemoteDestination::setItemMode(const QString& path, mode_t mode)
{
    Q_UNUSED(mode)
    return failure(Kind::Unsupported, "The server's items have no modes to set", path);
}
