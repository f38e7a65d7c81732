// SPDX-License-Identifier: GPL-3.0-or-later
// Links in the destination of the local styles: a link where the source has
// a folder is replaced by a real folder, and nothing is ever written or
// removed through a link of the backup (it may point anywhere).
#include "engine/BackupBasicUnit.h"

#include "engine/RestoreTarget.h"
#include "engine/finder/FolderLookup.h"

#include <QFileInfo>

bool BackupBasicUnit::folderReplacesLink(const QString& relative, const QString& to, const WalkIndex* destinationWalked,
                                         FolderLookup& destinationItems)
{
    std::optional<ItemInfo> present;
    if (destinationWalked) {
        if (const WalkedItem* copy = destinationWalked->find(relative); copy && copy->facts.own)
            present = copy->facts.own;
    } else {
        present = destinationItems.itemInfo(to);
    }
    if (!present || present->kind != ItemInfo::Kind::SymbolicLink)
        return false;
    // Its contents are compared with nothing: the folder is made new.
    m_folderReplacingLink = relative;
    return true;
}

bool BackupBasicUnit::isBelowReplacedLink(const QString& relative)
{
    if (m_folderReplacingLink.isEmpty())
        return false;
    if (relative.size() > m_folderReplacingLink.size() && relative.startsWith(m_folderReplacingLink)
        && relative.at(m_folderReplacingLink.size()) == QLatin1Char('/'))
        return true;
    m_folderReplacingLink.clear(); // the walk has left the folder
    return false;
}

FileResult BackupBasicUnit::takeAwayLinkAt(const QueueEntry& entry)
{
    const QString to = entry.destinationPath();
    const std::optional<ItemInfo> present = files().itemInfo(to);
    if (!present || !present->isSymbolicLink() || m_dryRun)
        return FileResult::success();
    return takeAway(entry.copyItem, to); // the link itself, never what it points to
}

bool BackupBasicUnit::leadsThroughLink(const QString& destination, const QString& relative)
{
    return !RestoreTarget::linkOnTheWay(files(), destination, destination + QLatin1Char('/') + relative).isEmpty();
}

void BackupBasicUnit::compareBelowReplacedLinkWithNothing(const QString& relative, FileQuestion* question)
{
    if (!isBelowReplacedLink(relative))
        return;
    question->destinationRead = true;
    question->destinationInfo = nullptr;
    question->knownDates = nullptr;
}

bool BackupBasicUnit::writesThroughLink(const QString& to)
{
    const QString folder = QFileInfo(to).path();
    if (m_foldersOffLinks.contains(folder))
        return false;
    // The side of the run the item is written into (switch back writes into both).
    const QString root = isBelowDestination(to) ? destinationPath() : isBelowSource(to) ? sourcePath() : QString();
    if (!root.isEmpty() && !RestoreTarget::linkOnTheWay(files(), root, to).isEmpty())
        return true;
    m_foldersOffLinks.insert(folder);
    return false;
}
