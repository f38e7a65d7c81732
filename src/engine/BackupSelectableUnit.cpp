// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/BackupSelectableUnit.h"

#include "engine/finder/FileManagerUtility.h"
#include "engine/finder/FinderInfo.h"
#include "util/PathUtility.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSet>

namespace {

using PathUtility::joined;

// Sorts the items of two folders into lists of entries and later works through the entries still
// ticked. A choosing phase walks one side, asks the filters about each item and files the answer
// in a list, then signals that the lists can be shown. The copy phase folds the update and reverse
// lists into the copy list, so one loop handles both directions, and the removal phase works from
// a list of its own. The phases share these lists, the byte totals and the folders waiting for
// their attributes, so choosing must come before copying, and folder attributes are set after the
// contents.
const QString kCopy = QStringLiteral("Copy");
const QString kOriginalPath = QStringLiteral("originalPath");
const QString kDestinationPath = QStringLiteral("destinationPath");
const QString kCopyItem = QStringLiteral("copyItem");
const QString kReverse = QStringLiteral("Reverse");
const QString kOriginalFileSize = QStringLiteral("originalFileSize");
const QString kMessage = QStringLiteral("Message");
const QString kLogStatus = QStringLiteral("LogStatus");
const QString kRemove = QStringLiteral("Remove");
// An update entry whose copy has the data: only its attributes are given.
const QString kAttributesOnly = QStringLiteral("AttributesOnly");

} // namespace

BackupSelectableUnit::BackupSelectableUnit(BackupSet& set, BackupProgressWindowController* controller)
    : BackupBasicUnit(set, controller)
    , m_isSynchronize(set.backupStyle() == 9)
{
}

BackupSelectableUnit::~BackupSelectableUnit() = default;

// Only the opening phases are operations. The copy and removal phases are public methods of their
// own, called once the user has answered.
bool BackupSelectableUnit::supports(Operation operation) const
{
    return operation == Operation::SelectionalCopy || operation == Operation::SelectionalSwitchback;
}

void BackupSelectableUnit::run(Operation operation)
{
    // The watch starts before the cleaning, which is the first step that may change the
    // destination.
    m_destinationWatch.begin(destinationPath());
    // What killed runs left where this run writes goes first.
    if (operation == Operation::SelectionalCopy || operation == Operation::SelectionalSwitchback)
        cleanLeftoversOfKilledRuns(destinationPath());
    if (operation == Operation::SelectionalCopy)
        selectionalBackup();
    else if (operation == Operation::SelectionalSwitchback)
        selectionalSwitchbackBackup();
    else
        BackupBasicUnit::run(operation);
}

// Uses the same choosing methods as a real run, then turns their lists into preview items, so the
// two cannot drift apart. Nothing is emitted here to show a window or finish a run.
QList<PreviewItem> BackupSelectableUnit::preview()
{
    m_preview.clear();
    chooseFilesToCopy(sourcePath(), destinationPath(), false);
    if (backupStyle() == 10)
        chooseFilesToCopy(destinationPath(), sourcePath(), true);
    if (m_isSynchronize)
        chooseFilesToRemove(sourcePath(), destinationPath());
    // In the order the run carries them out: new, updates, reverse copies, removals.
    for (const QVariantMap& entry : std::as_const(m_doNotNeedToCopy)) {
        const int kind = entry.value(kLogStatus).toInt();
        // Unchanged items are passed over here; only what was excluded or would not fit is worth a
        // line in the preview.
        if (kind == LeftOut || kind == NoFreeSpace) {
            const QString item = entry.value(kCopyItem).toString();
            const QString line = entry.value(kMessage).toString();
            // The line holds the item's name at its start or its end, and only the rest is passed
            // on as the reason. For item "a/b.txt" (7 characters), "a/b.txt is excluded" gives "
            // is excluded", and "Not enough free space for a/b.txt" (33 characters) keeps its
            // first 26.
            noteLeftOut(item, line.startsWith(item) ? line.mid(item.size()) : line.left(line.size() - item.size()));
        }
    }
    const auto note = [this](const QVariantMap& entry, PreviewItem::Action action) {
        m_preview.append({action, entry.value(kCopyItem).toString(), entry.value(kReverse).toInt() == 1, QString()});
    };
    for (const QVariantMap& entry : std::as_const(m_needToCopy))
        note(entry, PreviewItem::Action::Copy);
    for (const QVariantMap& entry : std::as_const(m_needToUpdate))
        note(entry, PreviewItem::Action::Update);
    for (const QVariantMap& entry : std::as_const(m_needToReverseCopy))
        note(entry, PreviewItem::Action::Copy);
    // Removing a folder takes its contents along, so only the topmost item is shown. With "a",
    // "a/b" and "a/b/c" only "a" is noted: "a/b" is skipped but still inserted, which is how
    // "a/b/c" finds its parent. This needs a folder to be listed before what it holds.
    QSet<QString> going;
    for (const QVariantMap& entry : std::as_const(m_needToRemove)) {
        const QString item = entry.value(kCopyItem).toString();
        going.insert(item);
        if (!going.contains(QFileInfo(item).path()))
            note(entry, PreviewItem::Action::Remove);
    }
    return m_preview;
}

// Hands out the list itself, not a copy: a tick changed through the reference is what the next
// phase reads.
QList<QVariantMap>& BackupSelectableUnit::list(List which)
{
    switch (which) {
    case List::NeedToCopy: return m_needToCopy;
    case List::NeedToReverseCopy: return m_needToReverseCopy;
    case List::NeedToUpdate: return m_needToUpdate;
    case List::DoNotNeedToCopy: return m_doNotNeedToCopy;
    case List::NeedToRemove: break;
    }
    return m_needToRemove;
}

const QList<QVariantMap>& BackupSelectableUnit::list(List which) const
{
    // The other overload only picks a member and changes nothing, so casting const away here
    // merely shares its switch.
    return const_cast<BackupSelectableUnit*>(this)->list(which);
}

bool BackupSelectableUnit::selectionalBackup()
{
    chooseFilesToCopy(sourcePath(), destinationPath(), false);
    // Either the run finishes here or the window is asked for; without one of the two, whoever
    // started the phase would wait with no answer.
    if (stopWork())
        sendFinishingNotification();
    else
        emit selectionalCopyBackupShowCopySelectionWindow();
    return true;
}

bool BackupSelectableUnit::selectionalSwitchbackBackup()
{
    // The forward pass goes first because it names the two sides. The reverse pass then adds to
    // the same update and not-copied lists, and is not begun once the run is stopped.
    chooseFilesToCopy(sourcePath(), destinationPath(), false);
    if (!stopWork())
        chooseFilesToCopy(destinationPath(), sourcePath(), true);
    if (stopWork())
        sendFinishingNotification();
    else
        emit selectionalSwitchBackBackupShowCopySelectionWindow();
    return true;
}

// Gives the window a short name for each side. "/data/A/Docs" and "/home/me/Docs" lose the common
// "Docs" and become "A" and "me". A side that runs out of components keeps its full path:
// "/data/Docs" and "/Docs" become "data" and "/Docs".
void BackupSelectableUnit::nameTheSides(const QString& from, const QString& to)
{
    // The last pair of path components that differ names the two sides.
    QStringList fromParts = from.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QStringList toParts = to.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    while (!fromParts.isEmpty() && !toParts.isEmpty() && fromParts.last() == toParts.last()) {
        fromParts.removeLast();
        toParts.removeLast();
    }
    m_switchbackSourceFolderName = fromParts.isEmpty() ? from : fromParts.last();
    m_switchbackDestFolderName = toParts.isEmpty() ? to : toParts.last();
}

// Asks the filters about each walked item and files it as new, reverse, update or not copied. The
// lists and m_totalFileSize are added to, not reset, so the two passes of a two-way copy sum up;
// only the reverse list is cleared, when its own pass starts.
bool BackupSelectableUnit::chooseFilesToCopy(const QString& from, const QString& to, bool reverse)
{
    if (!reverse)
        nameTheSides(from, to);
    else
        m_needToReverseCopy.clear();
    const bool fromExists = files().exists(from);
    // One record per item, its facts read once by the walk.
    Walk walk = fromExists && FileManagerUtility::fileIsDirectory(from) ? walkAtPath(from) : Walk();
    if (!reverse)
        reportWalkProblems();
    // Taken before the loop, which empties the walk as it goes; the size would otherwise shrink
    // while serving as the total.
    const auto total = static_cast<qint64>(walk.size());
    m_progress.insert(QStringLiteral("TotalFileNum"), total);
    // With either side missing there is nothing to compare, so the lists gain no entries. The
    // callers here ignore the result and still show their window.
    if (!fromExists || !files().exists(to))
        return false;
    if (!FileManagerUtility::fileIsDirectory(from))
        return copyOneFileSource(from, to, false);

    // The filters answer with a text, so its cases are told apart by comparing it with these
    // messages. Both sides must use the same keys, or items would land in the wrong list.
    const QString superFolderText = message(QStringLiteral("Super folder does not exist."));
    const QString notEditedText = message(QStringLiteral(" is not Edited"));
    // The other side's items, each read relative to its folder.
    FolderLookup toItems;
    qsizetype position = 0;
    while (!walk.empty()) {
        if (stopWork())
            break;
        pauseIfNeeded();
        // Each record is let go of once decided: the lists hold what remains.
        const WalkedItem walked = std::move(walk.front());
        walk.pop_front();
        const QString& relative = walked.relative;
        const QString f = joined(from, relative);
        const QString t = joined(to, relative);
        const SourceItem& item = walked.facts;
        // Folders are not listed: they are made when their files are copied;
        // one both sides have gets its source's attributes at the end (not
        // in a two-way copy, where both sides change).
        const bool plainFolder = item.exists && item.isFolder && !isPackageName(f);
        if (plainFolder && !reverse && backupStyle() != 10 && item.own && item.own->isFolder() && toItems.exists(t))
            m_foldersToFinish.append(FolderToFinish{f, t, false});
        // Items whose facts could not be read get no entry, and neither do plain folders, but both
        // still count as handled below. A package is a folder that passes as one item.
        if (item.exists && !plainFolder) {
            AttributeComparison::Differences attributes;
            // No reason means the item is to be copied. The question also carries a pointer to
            // "attributes", which is looked at only after the call: differences there turn the
            // entry into an attributes-only update, even if a reason came back.
            const std::optional<QString> reason =
                m_filters->needToCopyFile(from, to, relative, copyPassQuestion(item, &toItems, &attributes));
            QVariantMap entry{{kOriginalPath, f}, {kDestinationPath, t}, {kCopyItem, relative}};
            if (attributes.any())
                entry.insert(kAttributesOnly, true); // an update of the copy there
            // A missing parent folder is no obstacle, since makeFoldersAbove creates it during the
            // copy; such items go on as ones to copy.
            if (reason && *reason != superFolderText && !attributes.any()) {
                // Without subfolders every refusal counts as left out. Otherwise an unedited item
                // is told apart from the rest, because the log levels treat the two differently.
                const int kind = !m_copySubFolder ? int(LeftOut) : *reason == notEditedText ? int(NotModified) : kindOfReason(*reason);
                entry.insert(kCopy, false);
                entry.insert(kReverse, reverse ? 1 : 0); // which side "originalPath" is on
                entry.insert(kMessage, reasonLine(kind, relative, *reason));
                entry.insert(kLogStatus, kind);
                m_doNotNeedToCopy.append(entry);
            } else {
                // This size drives the progress estimate, not the copy. An attributes-only update
                // moves no data and counts 0, a package counts all it contains.
                const qint64 size = attributes.any() ? 0
                    : item.isFolder                  ? qint64(FileManagerUtility::calcSizeOfDirectory(f))
                                                     : item.own->sizeBytes;
                m_totalFileSize += size;
                entry.insert(kCopy, true);
                entry.insert(kReverse, reverse ? 1 : 0);
                entry.insert(kOriginalFileSize, size);
                if (!toItems.exists(t)) {
                    (reverse ? m_needToReverseCopy : m_needToCopy).append(entry);
                } else {
                    // Every update entry names the source side first.
                    if (reverse) {
                        // In the reverse pass "f" lies on the destination side. For "/b/x"
                        // compared with "/a/x", the entry becomes original "/a/x", destination
                        // "/b/x", with "Reverse" still 1; integrateUpdateArrayToCopyArray swaps
                        // the paths back if that direction still holds after the user's choice.
                        entry.insert(kOriginalPath, t);
                        entry.insert(kDestinationPath, f);
                    }
                    m_needToUpdate.append(entry);
                }
            }
        }
        m_progress.insert(QStringLiteral("HandledFileNum"), ++position);
        // A report the display would pass over is not made.
        if (reportWouldShow(position, total, ProgressOnly, false))
            report(QString(), ProgressOnly);
        ++m_didHandledFileNum;
    }
    return true;
}

// Logs what is left out, copies, then sets the attributes of folders, which must come after their
// contents since adding a file changes a folder's modification date. A stopped run stores no cache
// and skips the removal phase, but still finishes its folders and sends its ending.
bool BackupSelectableUnit::copySelectedFiles()
{
    recordUncopiedFilesToLog();
    copySelectedFilesToDestination(destinationPath());
    if (!stopWork())
        storeNewCache();
    finishFolders();
    if (m_isSynchronize && !stopWork())
        emit selectionalSyncCopyBackupStartRemovalPhase();
    else
        sendFinishingNotification();
    return true;
}

void BackupSelectableUnit::recordUncopiedFilesToLog()
{
    for (const QVariantMap& entry : std::as_const(m_doNotNeedToCopy)) {
        if (stopWork())
            break;
        const QString line = entry.value(kMessage).toString();
        if (!line.isEmpty())
            handleBackupProgress({{QStringLiteral("StatusMessage"), line}, {kLogStatus, entry.value(kLogStatus)}});
    }
}

void BackupSelectableUnit::integrateUpdateArrayToCopyArray()
{
    // Each entry is taken by value because its paths may be swapped. "Reverse" is 0 for source to
    // destination, 1 for the other way and negative for neither; it stays in the entry, as the
    // copy loop uses it to tell the sides apart.
    for (QVariantMap entry : std::as_const(m_needToUpdate)) {
        const int direction = entry.value(kReverse).toInt();
        if (direction < 0)
            continue; // neither way: dropped, and not logged
        if (direction == 1) {
            const QVariant original = entry.value(kOriginalPath);
            entry.insert(kOriginalPath, entry.value(kDestinationPath));
            entry.insert(kDestinationPath, original);
        }
        m_needToCopy.append(entry);
    }
    m_needToUpdate.clear();
}

// Works from the top down: for "a/b/c.txt" it makes "a", then "a/b". An item at the top has the
// parent "." and needs nothing.
void BackupSelectableUnit::makeFoldersAbove(const QString& copyItem, const QString& from, const QString& into)
{
    const QString parent = QFileInfo(copyItem).path();
    if (parent == u"." || files().exists(joined(into, parent)))
        return;
    QString relative;
    for (const QString& component : parent.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        relative = relative.isEmpty() ? component : relative + QLatin1Char('/') + component;
        const QString made = joined(into, relative);
        if (files().exists(made))
            continue;
        prepareDestinationFolder(QFileInfo(made).path());
        const FileResult created = files().createDirectory(made);
        if (created) {
            // Its attributes come when its contents are in.
            m_foldersToFinish.append(FolderToFinish{joined(from, relative), made, true});
            m_preparedFolders.insert(made);
            report(relative + message(QStringLiteral(" is Copied")), FolderMade);
        } else {
            // A failure does not end the loop, so each deeper folder is still tried and gets its
            // own line.
            report(relative + message(QStringLiteral(" cannot be Copied")) + QStringLiteral(" (") + created.message()
                       + QLatin1Char(')'),
                   Failed);
        }
    }
}

bool BackupSelectableUnit::copySelectedFilesToDestination(const QString& destination)
{
    // In this phase the handled number is a percentage, so the total is 100 rather than a count of
    // files.
    m_progress.insert(QStringLiteral("TotalFileNum"), 100);
    m_progress.insert(QStringLiteral("HandledFileNum"), 0);
    report(QString(), ProgressOnly);
    m_startTime = QDateTime::currentDateTimeUtc();
    m_copyClock.start();
    // Updates come first and reverse copies after them, behind the new files already in the list.
    // The reverse entries need no swap, because their original path is already on the destination
    // side.
    integrateUpdateArrayToCopyArray();
    m_needToCopy.append(m_needToReverseCopy);
    m_needToReverseCopy.clear();
    prepareHistory(destination);
    for (const QVariantMap& entry : std::as_const(m_needToCopy)) {
        if (stopWork() || destinationGone())
            break;
        pauseIfNeeded();
        const QString item = entry.value(kCopyItem).toString();
        if (!entry.value(kCopy).toBool()) {
            report(item + message(QStringLiteral(" has been designated to not be copied.")), LeftOut);
            continue;
        }
        const bool reverse = entry.value(kReverse).toInt() == 1;
        // The two sides trade places for a reverse entry, so missing folders are made in the
        // source from those in the destination.
        const QString into = reverse ? sourcePath() : destinationPath();
        const QString from = reverse ? destinationPath() : sourcePath();
        makeFoldersAbove(item, from, into);
        const QString target = entry.value(kDestinationPath).toString();
        prepareDestinationFolder(QFileInfo(target).path());
        // Counted before the copy, so the fraction already includes this item.
        m_handledFileSize += entry.value(kOriginalFileSize).toLongLong();
        const float fraction =
            m_totalFileSize > 0 ? static_cast<float>(m_handledFileSize) / static_cast<float>(m_totalFileSize) : 1.0F;
        const double elapsed = static_cast<double>(m_copyClock.elapsed()) / 1000.0;
        // Time used so far is scaled to the bytes left, plus one second. With 250 of 1000 bytes
        // counted after 10 seconds, the fraction is 0.25 and the estimate 10 * (4 - 1) + 1 = 31
        // seconds. If only attributes change, the total is 0, the fraction is 1 and the estimate
        // is 1 second.
        const double secondsToEnd = fraction > 0 ? elapsed * (1.0 / fraction - 1.0) + 1.0 : 0.0;
        m_progress.insert(QStringLiteral("SecondsToEnd"), secondsToEnd);
        m_progress.insert(QStringLiteral("EstimateTimeToEnd"), m_startTime.addMSecs(static_cast<qint64>(secondsToEnd * 1000)));
        m_progress.insert(QStringLiteral("HandledFileNum"), static_cast<double>(fraction) * 100.0);
        m_progress.insert(QStringLiteral("HandledBytes"), m_handledFileSize);
        m_progress.insert(QStringLiteral("TotalBytes"), m_totalFileSize);
        if (entry.value(kAttributesOnly).toBool())
            updateAttributesOf(item, entry.value(kOriginalPath).toString(), target);
        else
            copyFile(item, entry.value(kOriginalPath).toString(), target, recordedDates());
        // The item's line and status are read back from m_progress after the work. The second
        // report carries no line and only moves the bar.
        report(m_progress.value(QStringLiteral("StatusMessage")).toString(), m_progress.value(kLogStatus).toInt());
        report(QString(), ProgressOnly);
    }
    // The display takes a report with "EstimateTimeToEnd" for a percentage. Left in place, these
    // keys would make the removal phase's plain counts show as percentages.
    m_progress.remove(QStringLiteral("EstimateTimeToEnd"));
    m_progress.remove(QStringLiteral("SecondsToEnd"));
    m_progress.remove(QStringLiteral("HandledFileNum"));
    m_progress.remove(QStringLiteral("HandledBytes"));
    m_progress.remove(QStringLiteral("TotalBytes"));
    return true;
}

bool BackupSelectableUnit::selectionalBackupRemoveFiles()
{
    chooseFilesToRemove(sourcePath(), destinationPath());
    emit selectionalSyncCopyBackupShowRemoveSelectionWindow();
    return true;
}

bool BackupSelectableUnit::chooseFilesToRemove(const QString& source, const QString& destination)
{
    m_needToRemove.clear();
    // If the source is not a readable folder, no destination items are offered for removal, so a
    // source that is absent does not empty the backup.
    const QStringList subpaths = FileManagerUtility::fileIsDirectory(source) ? subpathsAtPath(QString(), destination)
                                                                             : QStringList();
    m_progress.insert(QStringLiteral("TotalFileNum"), m_willHandleFileNum.load());
    prepareHistory(destination);
    // What is gone from the source, or excluded now; never what lies below
    // a source folder that could not be read.
    for (const Removal& removal : itemsToRemove(subpaths)) {
        // Counted as handled but not listed, so the user is not asked about it.
        if (QFileInfo(removal.relative).fileName() == u".DS_Store") {
            reportHandledItem(QString(), ProgressOnly);
            continue;
        }
        m_needToRemove.append({{kRemove, true},
                               {kOriginalPath, joined(source, removal.relative)},
                               {kDestinationPath, joined(destination, removal.relative)},
                               {kCopyItem, removal.relative}});
        reportHandledItem(QString(), ProgressOnly);
    }
    return true;
}

bool BackupSelectableUnit::removeSelectedFiles()
{
    if (!stopWork())
        removeSelectedFilesFromDestination(destinationPath());
    // Runs again after the removals, and also when the run was stopped, because taking items out
    // changes the dates of the folders that held them.
    finishFolders();
    sendFinishingNotification();
    return true;
}

bool BackupSelectableUnit::removeSelectedFilesFromDestination(const QString& destination)
{
    // From here progress is a count of entries, and unticked or vanished ones count too, so the
    // bar still reaches its end.
    m_progress.insert(QStringLiteral("TotalFileNum"), m_needToRemove.size());
    m_progress.insert(QStringLiteral("HandledFileNum"), 0);
    prepareHistory(destination);
    qsizetype position = 0;
    for (const QVariantMap& entry : std::as_const(m_needToRemove)) {
        if (stopWork() || destinationGone())
            break;
        pauseIfNeeded();
        m_progress.insert(QStringLiteral("HandledFileNum"), ++position);
        const QString item = entry.value(kCopyItem).toString();
        const QString target = entry.value(kDestinationPath).toString();
        if (!entry.value(kRemove).toBool()) {
            report(item + message(QStringLiteral(" has been designated to not be copied.")), LeftOut);
            continue;
        }
        // Read before the item is taken away: the line written afterwards needs to know whether it
        // was a folder.
        const std::optional<ItemInfo> present = files().itemInfo(target);
        if (!present || leadsThroughLink(destination, item)) {
            report(QString(), ProgressOnly); // went with a folder above it, or not the backup's
            continue;
        }
        if (present->locked) {
            report(item + message(QStringLiteral(" has not been removed because it's locked.")), Failed);
            continue;
        }
        prepareDestinationFolder(QFileInfo(target).path());
        const FileResult removed = takeAway(item, target);
        if (removed) {
            report(takenAwayLine(item, present->isFolder()), Removed);
        } else {
            report(item + message(QStringLiteral(" has not been removed.")) + QStringLiteral(" (") + removed.message()
                       + QLatin1Char(')'),
                   Failed);
        }
    }
    return true;
}
