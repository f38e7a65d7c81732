// SPDX-License-Identifier: GPL-3.0-or-later
#include "storage/Destination.h"

#include "storage/DestinationPath.h"
#include "storage/LocalDestination.h"
#include "storage/RemoteDestination.h"

// Guards a backup destination, local or remote, by checking paths before the chosen backend
// touches anything. open picks the backend by location; only the remote one receives the
// credentials and the stop flag. Each operation passes its path to checked, which tests its form
// and then has checkWay look at the folders leading to it, and only then calls the backend's own
// method, such as putFile or removeItem. Folders found plain may be remembered in m_plainFolders
// to save looking again, so remove and rename must drop what they make outdated.
std::unique_ptr<Destination> Destination::open(const Location& location, const DestinationCredentials& credentials,
                                               const std::atomic<bool>* stop)
{
    if (location.isRemote())
        return std::make_unique<RemoteDestination>(location, credentials, stop);
    return std::make_unique<LocalDestination>(location);
}

DestinationResult Destination::checked(const QString& path, bool newItem, bool rootAllowed)
{
    // The form is tested first, so checkWay only walks a path that passed. For a new item
    // rootAllowed plays no part.
    const DestinationResult valid = newItem ? DestinationPath::checkNewItem(path) : DestinationPath::check(path, rootAllowed);
    if (!valid)
        return valid;
    return checkWay(path);
}

DestinationResult Destination::checkWay(const QString& path)
{
    for (const QString& folder : DestinationPath::foldersOnTheWay(path)) {
        // A remembered folder costs no further statItem, which matters most where each look is a
        // request to a server.
        if (m_plainFolders.contains(folder))
            continue;
        // A folder on the way that is missing, or that cannot be looked at
        // (where a link would not be seen), ends the call before anything is done.
        DestinationEntry entry;
        // Uses statItem and not stat, which would come back here through checked and never end.
        if (DestinationResult found = statItem(folder, &entry); !found)
            return found;
        if (entry.kind == DestinationEntry::Kind::SymbolicLink)
            return DestinationResult::failure(DestinationResult::Kind::Refused, "The path passes through a symbolic link", folder);
        if (!entry.isFolder())
            return DestinationResult::failure(DestinationResult::Kind::NotFound, "A file is where a folder would be", folder);
        // Without the memory every call looks again, and so notices a folder that has since been
        // replaced by a link.
        if (m_memory == FolderMemory::Remember)
            m_plainFolders.insert(folder);
    }
    return DestinationResult::success();
}

void Destination::forgetFoldersAt(const QString& path)
{
    // The slash keeps neighbours with the same beginning: forgetting "a/b" drops "a/b" and "a/b/c"
    // but not "a/bc".
    const QString below = path + QLatin1Char('/');
    m_plainFolders.removeIf([&](const QString& folder) { return folder == path || folder.startsWith(below); });
}

// Only the folders before the last name must be plain; the item itself may be a link, which the
// entry's kind can then tell.
DestinationResult Destination::stat(const QString& path, DestinationEntry* entry)
{
    if (DestinationResult valid = checked(path, false, true); !valid)
        return valid;
    return statItem(path, entry);
}

DestinationResult Destination::list(const QString& folder, QList<DestinationEntry>* entries)
{
    // Cleared before the checks, so a refused path does not leave the entries of an earlier call.
    entries->clear();
    if (DestinationResult valid = checked(folder, false, true); !valid)
        return valid;
    // The folder itself may not be a link either.
    if (DestinationResult way = folder.isEmpty() ? DestinationResult::success() : checkWay(folder + QStringLiteral("/-")); !way)
        return way;
    return listFolder(folder, entries);
}

// Makes one level only: a missing parent already fails in checkWay, so callers create folders from
// the outside in.
DestinationResult Destination::makeFolder(const QString& path)
{
    if (DestinationResult valid = checked(path, true); !valid)
        return valid;
    return makeOneFolder(path);
}

DestinationResult Destination::put(const QString& localFile, const QString& path, const Progress& sent)
{
    if (DestinationResult valid = checked(path, true); !valid)
        return valid;
    return putFile(localFile, path, sent);
}

DestinationResult Destination::get(const QString& path, const QString& localFile)
{
    if (DestinationResult valid = checked(path, false); !valid)
        return valid;
    return getFile(path, localFile);
}

DestinationResult Destination::remove(const QString& path)
{
    if (DestinationResult valid = checked(path, false); !valid)
        return valid;
    // Forgotten before the attempt, whatever its result; if the removal fails, the folder is
    // merely looked at again.
    forgetFoldersAt(path);
    return removeItem(path);
}

DestinationResult Destination::rename(const QString& from, const QString& to)
{
    if (DestinationResult valid = checked(from, false); !valid)
        return valid;
    // Both ends are checked before anything moves, the target by the rules for a new item.
    if (DestinationResult valid = checked(to, true); !valid)
        return valid;
    forgetFoldersAt(from);
    // The target is forgotten too, since what is remembered at or below it may no longer hold
    // after the move.
    forgetFoldersAt(to);
    return renameItem(from, to);
}

DestinationResult Destination::setTimes(const QString& path, qint64 modifiedNs)
{
    if (DestinationResult valid = checked(path, false, true); !valid)
        return valid;
    return setItemTimes(path, modifiedNs);
}

DestinationResult Destination::setMode(const QString& path, mode_t mode)
{
    if (DestinationResult valid = checked(path, false, true); !valid)
        return valid;
    return setItemMode(path, mode);
}
