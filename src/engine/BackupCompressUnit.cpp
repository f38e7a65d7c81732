// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/BackupCompressUnit.h"
#include "engine/ArchiveRecord.h"
#include "engine/ArchiveVersions.h"
#include "engine/HistoryVersions.h"
#include "engine/RestoreTarget.h"

#include "engine/finder/ArchiveWriter.h"
#include "engine/finder/FileManagerUtility.h"
#include "platform/ExtendedAttributes.h"
#include "util/SystemLog.h"
#include "util/PathUtility.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace {

using PathUtility::lastComponent;

// Looks the text up in the "Vantory3" translation context. Qt hands back the source text itself
// when no translation is installed, so the result can be shown either way.
QString localized(const char* text)
{
    return QCoreApplication::translate("Vantory3", text);
}

// Used for the fallback names freeArchivePath builds by itself; its first choice comes from
// BackupSet::archivePathFor, so both have to agree on the ending.
constexpr auto kArchiveExtension = ".tar.gz";
// Marks an archive that lacks items it should hold (on the archive file).
constexpr auto kIncompleteAttribute = "user.vantory.incomplete";

// Where an incomplete archive goes when a complete one holds its name:
// Docs.tar.gz → Docs.incomplete.tar.gz.
QString incompleteArchivePath(const QString& archive)
{
    // The folder stays the same and just the last component changes, so the incomplete archive
    // lands beside the complete one.
    return PathUtility::parentPath(archive) + QLatin1Char('/') + ArchiveVersions::incompleteName(lastComponent(archive));
}

bool isMarkedIncomplete(const QString& archive)
{
    // The presence of the attribute is the mark; its value is not looked at.
    return ExtendedAttributes::get(archive, kIncompleteAttribute).has_value();
}

} // namespace

// The history choice is read from the set once, here. The filters made here supply the settings
// and the free space source that run() carries over into the fresh ones.
BackupCompressUnit::BackupCompressUnit(BackupSet& set, BackupProgressWindowController* controller)
    : BackupUnit(set, controller)
    , m_filters(std::make_unique<CopyFilters>(FilterSettings::fromSet(set), files()))
    , m_keepHistory(set.makeHistory())
{
    m_reportsTotals = false; // the log of a compress run is its item lines
}

BackupCompressUnit::~BackupCompressUnit() = default;

bool BackupCompressUnit::supports(Operation operation) const
{
    // The two operations run() handles itself; it passes other ones on to BackupUnit::run.
    return operation == Operation::FolderCompress || operation == Operation::CompressEach;
}

void BackupCompressUnit::run(Operation operation)
{
    // The filters read the file system the unit was given.
    auto filters = std::make_unique<CopyFilters>(m_filters->settings(), files());
    // The new filters are built from the settings alone, so the free space source of the old ones
    // is carried over by hand before they are replaced.
    filters->freeSpace = m_filters->freeSpace;
    m_filters = std::move(filters);
    // Archives are made in the destination folder itself: what killed runs
    // left there goes first.
    if (supports(operation)) {
        cleanLeftoversOfKilledRuns(destinationPath(), false);
        ArchiveRecord::compact(backupSetID(), destinationPath());
    }
    // The first operation makes one archive of the whole source, the second one archive for each
    // item directly in it.
    if (operation == Operation::FolderCompress)
        doFolderCompressBackup();
    else if (operation == Operation::CompressEach)
        doCompressBackup();
    else
        BackupUnit::run(operation);
}

// Decides by the name alone, for folders as well as files. An item that passes is copied as it is
// by copyCompressed instead of being packed again.
bool BackupCompressUnit::isAlreadyCompressed(const QString& name)
{
    const QString last = lastComponent(name);
    // Just the text after the last dot counts, and its case matters: "Docs.tar.gz" gives "gz" and
    // is copied, "Docs.ZIP" gives "ZIP" and is packed.
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return false;
    const QStringView extension = QStringView(last).mid(dot + 1);
    return extension == u"gz" || extension == u"zip" || extension == u"sit" || extension == u"lzh";
}

// Queues at most one entry, the source itself. When the filters leave it out, startCompressBackup
// still runs with an empty queue, so the run ends in the usual way. The result is true whatever
// became of the archive; failures are told through the log lines.
bool BackupCompressUnit::doFolderCompressBackup()
{
    isLinkedRoot(sourcePath()); // a link to the folder is followed, and the log says so
    addToCompressQueue(sourcePath(), destinationPath());
    startCompressBackup();
    return true;
}

bool BackupCompressUnit::doCompressBackup()
{
    isLinkedRoot(sourcePath());
    FileResult listed;
    // The listing's outcome is taken separately, because an empty list alone does not tell an
    // empty folder from an unreadable one. After a failure the run goes on with the names it got
    // and still reaches its finish.
    QStringList names = files().contentsOfDirectory(sourcePath(), &listed);
    if (!listed) // a source that cannot be read is not an empty one
        handleBackupProgress({{QStringLiteral("LogStatus"), Failed},
                              {QStringLiteral("StatusMessage"),
                               localized("The folder %1 could not be read").arg(sourcePath() + QStringLiteral(" (")
                                                                                 + listed.message() + QLatin1Char(')'))}});
    // freeArchivePath gives the short name to the first item that asks for it, so the order of the
    // queue decides which of two similar items gets the longer one.
    std::sort(names.begin(), names.end()); // the same archive names run after run
    for (const QString& name : std::as_const(names)) {
        // A stop ends the queueing here; startCompressBackup then empties what was queued and
        // finishes the run.
        if (stopWork())
            break;
        if (!FileSystem::isPartialName(name))
            addToCompressQueue(sourcePath() + QLatin1Char('/') + name, destinationPath());
        else
            tellPartialLeftOut(sourcePath() + QLatin1Char('/') + name);
    }
    // Taken after the filters and the partial names have been sorted out, so items left out while
    // queueing are not counted.
    m_willHandleFileNum = m_compressQueue.size();
    startCompressBackup();
    return true;
}

// Gives the filters' reason for leaving an item out, or nothing when it is to be handled. It is
// asked twice for an item: when it is queued, and again just before it is packed or copied.
std::optional<QString> BackupCompressUnit::whyLeftOut(const QString& originalPath, const QString& backupPath)
{
    const QString name = lastComponent(originalPath);
    // Folders and files have separate rules, so a folder returns here and the file question below
    // is not put for it.
    if (FileManagerUtility::fileIsDirectory(originalPath))
        return m_filters->needToCopyFolder(PathUtility::parentPath(originalPath), PathUtility::parentPath(backupPath), name);
    FileQuestion question;
    question.compareDates = true;
    question.checkParent = true;
    // The reasons come back as finished texts and are recognized below by comparing them with the
    // same message() keys. Changing the wording in one place alone would make the comparison fail
    // without any error.
    std::optional<QString> reason = m_filters->needToCopyFile(PathUtility::parentPath(originalPath), backupPath, name, question);
    // A FIFO, a device or a socket holds no data: the size rules say nothing
    // of it. The archive holds what it can of its kind.
    if (reason && (*reason == message(QStringLiteral(" is Empty")) || *reason == message(QStringLiteral(" is too Small")))) {
        // Of the two size reasons, just those given for an item of kind Other are dropped; an
        // empty regular file stays left out.
        if (const auto item = files().itemInfo(originalPath); item && item->kind == ItemInfo::Kind::Other)
            reason.reset();
    }
    return reason;
}

// Tells the log status from the reason's text, as the filters return no code with it.
int BackupCompressUnit::kindOfLeftOut(const QString& reason) const
{
    // An item that finds no room is a failure, not the set's choice.
    return reason == message(QStringLiteral("Not enough free space for ")) ? NoFreeSpace : LeftOut;
}

// Asks the filters first, so an item left out is logged at once and is neither measured nor
// queued. `backupPath` is the folder the archive goes into, not the archive's own path.
void BackupCompressUnit::addToCompressQueue(const QString& originalPath, const QString& backupPath)
{
    if (const auto reason = whyLeftOut(originalPath, backupPath)) {
        const int kind = kindOfLeftOut(*reason);
        handleBackupProgress({{QStringLiteral("LogStatus"), kind}, {QStringLiteral("StatusMessage"), reasonLine(kind, originalPath, *reason)}});
        return;
    }
    // The set's source given as a link is measured where it points.
    const quint64 size = FileManagerUtility::calcSizeOfDirectory(
        originalPath == sourcePath() && isLinkedRoot(originalPath) ? QFileInfo(originalPath).canonicalFilePath() : originalPath);
    // The sum over the queue is what reportProgress divides by, so it has to be complete before
    // startCompressBackup begins.
    m_totalFileSize += size;
    // The entry keeps its own size: the run loop adds it to the handled bytes, and compress takes
    // it off again to find where the item began.
    m_compressQueue.append({originalPath, backupPath, size});
}

void BackupCompressUnit::prepareHistory()
{
    // Nothing to do without history, or when this run already has its history folder.
    if (!m_keepHistory || !historyPath().isEmpty())
        return;
    // An empty path from makeHistoryFolder means failure. The flag comes last in the condition, so
    // the folder is tried again on a further call while the failure is told once.
    if (!makeHistoryFolder(destinationPath()).isEmpty() || m_historyReported)
        return;
    m_historyReported = true;
    QString unused;
    // historyEntryFor is asked with an empty name merely for the message of its failure; the path
    // it would fill in is not used.
    handleBackupProgress({{QStringLiteral("LogStatus"), Failed},
                          {QStringLiteral("StatusMessage"),
                           localized("The history folder could not be made (%1): previous copies are kept in place, "
                                     "not replaced or removed.")
                               .arg(historyEntryFor(QString(), &unused).message())}});
}

// Empties the queue one entry at a time. An item's outcome is left in m_message and m_logStatus by
// handle() and sent at the top of the next round, while a packed archive may stay pending until
// the next item is packed.
void BackupCompressUnit::startCompressBackup()
{
    prepareHistory();
    // Starting at 1 instead of 0 keeps the ratio above zero, so a time left can be worked out from
    // the first report on. With 1000 bytes in all, the count ends at 1001 and reportProgress caps
    // the share at 1.
    m_handledFileSize = 1;
    m_startTime = QDateTime::currentDateTime();
    m_sinceProgress.start();
    for (;;) {
        // Sends the line the previous round left behind. It comes before the check for an empty
        // queue, so the last item's line goes out too.
        reportProgress(0, true);
        if (stopWork())
            m_compressQueue.clear();
        // Reached both when the work is done and when a stop has just cleared the queue, so both
        // leave the loop the same way.
        if (m_compressQueue.isEmpty())
            break;
        // The pending archive is put in place before the run waits, not after the user resumes it.
        if (pause())
            finishPendingArchive();
        pauseIfNeeded();
        const QueueEntry entry = m_compressQueue.takeFirst();
        // Counted before the item is handled; compress relies on this when it subtracts the
        // entry's size to get the bytes before it.
        m_handledFileSize += entry.folderSize;
        handle(entry);
    }
    // The last packed archive has no successor whose packing would finish it, so it is finished
    // here, before the run is declared ended.
    finishPendingArchive();
    compressBackupHasFinished();
}

// Reports the share done in bytes, on a scale of 0 to 100. `extraBytes` is an offset to
// m_handledFileSize and is negative while an item is being packed, as its whole size has been
// counted already. Without `withMessage`, a waiting line and its status stay for a later report.
void BackupCompressUnit::reportProgress(qint64 extraBytes, bool withMessage)
{
    // The share of the bytes handled, and from it the time left.
    const double handled = double(m_handledFileSize) + double(extraBytes);
    // A total of zero bytes counts as done, which avoids dividing by zero.
    const float ratio = m_totalFileSize == 0 ? 1.0F : static_cast<float>(std::min(1.0, handled / double(m_totalFileSize)));
    const double elapsed = double(m_startTime.msecsTo(QDateTime::currentDateTime())) / 1000.0;
    // Extrapolates from the pace so far, plus one second: 10 seconds for a quarter of the bytes
    // give 10 / 0.25 - 10 + 1 = 31 seconds left.
    const double secondsToEnd = ratio > 0 ? elapsed / double(ratio) - elapsed + 1 : 0;
    QVariantMap report{{QStringLiteral("TotalFileNum"), 100},
                       {QStringLiteral("HandledFileNum"), double(ratio) * 100.0},
                       {QStringLiteral("SecondsToEnd"), secondsToEnd},
                       {QStringLiteral("EstimateTimeToEnd"), m_startTime.addMSecs(qint64((elapsed + secondsToEnd) * 1000))},
                       {QStringLiteral("LogStatus"), withMessage ? m_logStatus : int(ProgressOnly)},
                       {QStringLiteral("HandledBytes"), qint64(std::min(handled, double(m_totalFileSize)))},
                       {QStringLiteral("TotalBytes"), qint64(m_totalFileSize)}};
    // Taking the text out of m_message as it is sent keeps the same line from appearing again with
    // the next report.
    if (withMessage && !m_message.isEmpty())
        report.insert(QStringLiteral("StatusMessage"), std::exchange(m_message, {}));
    if (withMessage)
        m_logStatus = ProgressOnly; // an item's line is counted once
    // The 250 ms pause between reports while packing is measured from the latest report of either
    // sort.
    m_sinceProgress.restart();
    handleBackupProgress(report);
}

// Leaves an item out, copies it as it is, or packs it. The first two finish the pending archive
// beforehand, whereas compress does so itself once its own packing is through.
void BackupCompressUnit::handle(const QueueEntry& entry)
{
    const QString name = lastComponent(entry.originalPath);
    // The item may have changed since it was queued: asked again.
    if (const auto reason = whyLeftOut(entry.originalPath, entry.backupPath)) {
        // Has to come before the two assignments below: finishing the pending archive writes its
        // own line into m_message and sends it, which would replace this item's line.
        finishPendingArchive();
        m_logStatus = kindOfLeftOut(*reason);
        m_message = reasonLine(m_logStatus, name, *reason);
        return;
    }
    if (isAlreadyCompressed(name)) {
        // The copy sets m_message as well, so the line of the archive before it goes out first.
        finishPendingArchive();
        copyCompressed(entry);
    } else {
        compress(entry);
    }
}

// Picks an archive name no earlier item of this run has taken. Files on disk are not looked at: an
// archive of an earlier run under that name is the one to be replaced.
QString BackupCompressUnit::freeArchivePath(const QString& item, const QString& folder)
{
    // Items that differ only in their extension would share one archive:
    // the later ones are named by their whole name.
    const QString name = lastComponent(item);
    QString candidate = BackupSet::archivePathFor(item, folder);
    // Of "Notes.doc" and "Notes.txt" sharing Notes.tar.gz, the second becomes Notes.txt.tar.gz.
    if (m_takenNames.contains(candidate))
        candidate = folder + QLatin1Char('/') + name + QLatin1String(kArchiveExtension);
    // Should the whole name be taken too, numbers follow from 2 on, as in Notes.txt_2.tar.gz,
    // until one is free.
    for (int number = 2; m_takenNames.contains(candidate); ++number)
        candidate = folder + QLatin1Char('/') + name + QLatin1Char('_') + QString::number(number)
            + QLatin1String(kArchiveExtension);
    m_takenNames.insert(candidate);
    // Reserved even if the archive turns out complete, since that is not known yet when names are
    // given out. A later item whose archive would bear this name gets another.
    m_takenNames.insert(incompleteArchivePath(candidate)); // where it goes when incomplete
    return candidate;
}

// Moves a finished item from its building name to its final one. When it fails, the building item
// is not cleaned up here; copyCompressed, for one, removes it itself.
FileResult BackupCompressUnit::putInPlace(const QString& building, const QString& target)
{
    const auto present = files().itemInfo(target);
    // With history on, whatever holds the name goes through the history route, so the direct
    // replacements below apply only without history or with the name free.
    if (present && m_keepHistory)
        return placeKeepingHistory(lastComponent(target), building, target, *present);
    const auto built = files().itemInfo(building);
    if (present && present->isFolder() && !(built && built->isFolder()))
        return FileResult::failure(EISDIR, QStringLiteral("replace"), target); // never a folder for a file
    // A folder is exchanged with the new one instead of being removed first, so the name is not
    // without a folder in between.
    if (present && present->isFolder()) {
        // Swapped in one step; the previous one goes after.
        FileResult swapped = files().exchangeItems(building, target);
        // After the exchange the building name holds the previous folder, so removing it drops the
        // old copy and not the new one.
        if (swapped)
            files().removeItem(building);
        // The result tells whether the new folder is in place; a failed removal of the old one
        // does not change it.
        return swapped;
    }
    return files().moveItem(building, target);
}

// Chooses the name an archive ends up under and reports it through `placedAt`, which reportArchive
// reads later for the record and the log.
FileResult BackupCompressUnit::putArchiveInPlace(const QString& building, const QString& archive, bool complete,
                                                 QString* placedAt)
{
    // The archive's own name holds the last complete archive: one that lacks
    // items never replaces it, and goes beside it under a name that says so.
    // With no complete one there, it takes the name, marked incomplete.
    *placedAt = archive;
    if (!complete) {
        // Marked while it still has its building name, so the mark is there from the moment the
        // archive appears under its final one.
        ExtendedAttributes::set(building, kIncompleteAttribute, QByteArrayLiteral("1"));
        const auto present = files().itemInfo(archive);
        // Three cases: with no item there, or an archive marked incomplete, the new one takes the
        // name; with a complete archive or something that is not a file, it goes beside it.
        if (present && !(present->kind == ItemInfo::Kind::File && isMarkedIncomplete(archive)))
            *placedAt = incompleteArchivePath(archive);
        return putInPlace(building, *placedAt);
    }
    FileResult placed = putInPlace(building, archive);
    // An incomplete archive beside it is outdated now.
    const QString outdated = incompleteArchivePath(archive);
    // Done once the complete archive is in place, so a failed placement leaves the incomplete one
    // alone. The mark is required as well, as a file that merely has this name may be something
    // else.
    if (placed && files().itemInfo(outdated) && isMarkedIncomplete(outdated)) {
        QString kept;
        if (!m_keepHistory)
            files().removeItem(outdated);
        else if (historyEntryFor(lastComponent(outdated), &kept))
            files().moveItem(outdated, kept);
    }
    return placed;
}

// Packs one item and leaves its archive pending, to be finished after the next item is packed,
// before a pause, or at the end of the run. One pending archive is held at a time, so the previous
// one has to be finished before m_pending is set again.
void BackupCompressUnit::compress(const QueueEntry& entry)
{
    // Kept on the heap because the putInPlace callback holds the address of its placedAt: moving
    // the pointer into m_pending leaves that address valid.
    auto pending = std::make_unique<PendingArchive>();
    pending->entry = entry;
    pending->archive = freeArchivePath(entry.originalPath, entry.backupPath);
    // The run loop has added this entry's size already, so this is the count of bytes before its
    // first one.
    const quint64 before = m_handledFileSize - entry.folderSize;
    ArchiveWriter::Options options;
    // Besides answering whether to stop, this is where a pause takes hold in the middle of an
    // item.
    options.shouldStop = [this] {
        if (pause())
            finishPendingArchive(); // what was packed is in place while the run waits
        pauseIfNeeded();
        return stopWork();
    };
    // The offset is worked out against m_handledFileSize as it is at the time of the call. For an
    // item of 400 bytes with 1001 counted, `before` is 601; after 100 bytes the offset is 601 -
    // 1001 + 100 = -300, and the report shows 701.
    options.progress = [this, before](qint64 bytes) {
        if (m_sinceProgress.elapsed() >= 250)
            reportProgress(qint64(before) - qint64(m_handledFileSize) + bytes, false);
    };
    options.putInPlace = [this, placedAt = &pending->placedAt](const QString& partial, const QString& target, bool complete) {
        return putArchiveInPlace(partial, target, complete, placedAt);
    };
    options.files = &files();
    // The set's source itself may be a link to the folder it names.
    options.followLinkedItem = entry.originalPath == sourcePath();
    options.expectedBytes = qint64(entry.folderSize);
    ArchiveWriter::Packing packing = ArchiveWriter::pack(entry.originalPath, pending->archive, options);
    // The archive before this one is whole by now: its lines come first.
    finishPendingArchive();
    // Without a packed archive there is nothing to wait for: the result is final and is reported
    // at once, its line going out in the next round of the run loop.
    if (!packing.packed) {
        reportArchive(*pending, packing.result);
        return;
    }
    // Set after the previous archive was finished, as assigning to m_pending drops what it holds.
    pending->packed = std::move(packing.packed);
    m_pending = std::move(pending);
}

void BackupCompressUnit::finishPendingArchive()
{
    // Callers need not check first: with nothing pending the call has no effect.
    if (!m_pending)
        return;
    // Taken out of m_pending before complete() is called, so a further call made in the meantime
    // finds nothing pending and the archive is not reported twice.
    const std::unique_ptr<PendingArchive> pending = std::move(m_pending);
    reportArchive(*pending, pending->packed->complete());
    // Sends the archive's line right away, before the caller goes on to set the next item's
    // message.
    reportProgress(0, true);
}

// Turns the result of an archive into log lines. The details go out directly, while the item's own
// line is left in m_message and m_logStatus for the next report.
void BackupCompressUnit::reportArchive(const PendingArchive& pending, const ArchiveWriter::Result& result)
{
    const QueueEntry& entry = pending.entry;
    const QString& archive = pending.archive;
    const QString& placedAt = pending.placedAt;
    const QString name = lastComponent(entry.originalPath);
    // Compared with the name the item would have had by itself, so the success line can say where
    // it went when another item was first.
    const bool renamed = archive != BackupSet::archivePathFor(entry.originalPath, entry.backupPath);
    for (const QString& skipped : result.skipped)
        handleBackupProgress({{QStringLiteral("LogStatus"), Failed},
                              {QStringLiteral("StatusMessage"),
                               skipped + localized(": could not be read and is not in the archive")}});
    for (const QString& partial : result.partials)
        tellPartialLeftOut(partial);
    for (const QPair<quint64, quint64>& file : result.filesWithFurtherNames) {
        // The files seen so far are kept across the archives of the run: the first meeting is just
        // noted, a repeated one brings the explanation, and the flag limits that to once.
        if (!m_filesWithFurtherNames.contains(file)) {
            m_filesWithFurtherNames.insert(file);
        } else if (!std::exchange(m_linksAcrossItemsTold, true)) {
            addLog(localized("%1 holds a file that has a name in another item too: each item's archive keeps a copy of "
                             "its own, and a restore gives back separate files (names of one file stay linked only "
                             "within one item)")
                           .arg(name)
                       + QLatin1Char('\n'),
                   RunLog::Color::Black);
        }
    }
    // A socket is made by the program that listens on it: none is kept.
    for (const QString& leftOut : result.leftOut)
        addLog(leftOut + localized(": left out, as an archive cannot hold an item of its kind") + QLatin1Char('\n'),
               RunLog::Color::Black);
    // A stopped item gets no outcome line and no record; what was found out about its contents has
    // been logged above.
    if (result.stopped)
        return;
    // No error text but something left out means that the item itself could not be held by an
    // archive, which is not reported as a failure.
    if (!result.ok && result.error.isEmpty() && !result.leftOut.isEmpty()) {
        m_message.clear(); // the item itself is of such a kind: its line is said
        m_logStatus = ProgressOnly;
        return;
    }
    if (!result.ok) {
        m_message = name + message(QStringLiteral(" cannot be Copied")) + QStringLiteral(" (") + result.error + QLatin1Char(')');
        m_logStatus = Failed;
        return;
    }
    // What the set made itself is what a restore trusts with all it holds.
    ArchiveRecord::record(backupSetID(), placedAt);
    m_message = name + message(QStringLiteral(" is Copied"));
    // Here the archive was made but lacks items. Its line goes straight to the log and m_message
    // is emptied, so the "is Copied" line set above is not sent.
    if (!result.complete()) {
        // Red, after the lines of the items it lacks (which are the ones counted as failed).
        addLog((placedAt == archive
                    ? name + localized(" is in %1 without the items that could not be read").arg(lastComponent(archive))
                    : name + localized(" is in %1 without the items that could not be read; the complete archive %2 of "
                                       "an earlier run is kept")
                                 .arg(lastComponent(placedAt), lastComponent(archive)))
                   + QLatin1Char('\n'),
               RunLog::Color::Red);
        m_message.clear();
        m_logStatus = ProgressOnly;
        return;
    }
    // Added for complete archives that had to give way to another item's name, so the user can
    // find them.
    if (renamed)
        m_message += localized(" (into %1, as another item has the name %2)")
                         .arg(lastComponent(archive), lastComponent(BackupSet::archivePathFor(entry.originalPath, entry.backupPath)));
    m_logStatus = Copied;
}

// Copies the item under a building name first and then puts it in place, so a copy that breaks off
// does not touch the previous one.
void BackupCompressUnit::copyCompressed(const QueueEntry& entry)
{
    const QString name = lastComponent(entry.originalPath);
    const QString target = entry.backupPath + QLatin1Char('/') + name;
    m_takenNames.insert(target);
    QString building;
    FileResult result;
    const auto source = files().itemInfo(entry.originalPath);
    // For a plain file the copy call chooses the building name and hands it back; for a folder or
    // another kind the name is made here.
    if (source && source->kind == ItemInfo::Kind::File) {
        result = files().copyFileBeside(entry.originalPath, target, &building);
    } else {
        building = FileSystem::partialNameBeside(target);
        result = files().copyItem(entry.originalPath, building);
    }
    // On either failure the unfinished copy is removed. An empty `building` means that no name was
    // given out, so there is nothing to remove.
    if (result) {
        result = putInPlace(building, target);
        if (!result)
            files().removeItem(building);
    } else if (!building.isEmpty()) {
        files().removeItem(building);
    }
    if (!result) {
        m_message = name + message(QStringLiteral(" cannot be Copied")) + QStringLiteral(" (") + result.message() + QLatin1Char(')');
        m_logStatus = Failed;
        return;
    }
    m_message = name + message(QStringLiteral(" is Copied"));
    m_logStatus = Copied;
}

void BackupCompressUnit::compressBackupHasFinished()
{
    sendFinishingNotification();
}

// Gives the existing folder a member is to be put into, making what is missing on the way; on
// failure nothing is returned and `why` holds the reason. For the source /home/Docs, the member
// "Docs/a/b.txt" gives /home/Docs/a.
std::optional<QString> BackupCompressUnit::restoreFolderFor(const QString& member, QString* why)
{
    // Into a folder of the user's choice: the item by its name, directly there.
    if (!m_restoreTarget.isEmpty()) {
        const QString target = PathUtility::withoutTrailingSlashes(m_restoreTarget);
        // The chosen folder is checked but not made here; runRestoreCompressedFile has tried to
        // make it before its loop.
        if (const auto present = files().itemInfo(target); !present || !present->isFolder()) {
            *why = localized("%1 is not a folder").arg(target);
            return std::nullopt;
        }
        return target;
    }
    // The source itself may be a link to its folder (the set names it so);
    // below it, a restore never follows one.
    const QString source = PathUtility::withoutTrailingSlashes(sourcePath());
    // The first component is the source's own name, which the source path already ends with, so it
    // is dropped.
    const QStringList below = member.split(QLatin1Char('/')).mid(1);
    // The member is the source itself, so it belongs in the folder above it.
    if (below.isEmpty()) {
        makeDirectriesToPath(PathUtility::parentPath(source));
        return PathUtility::parentPath(source);
    }
    makeDirectriesToPath(source);
    QString folder = source;
    // Stops before the last component, which is the item itself and is put there by the caller.
    // Going one level at a time lets a link or a file on the way be noticed before anything is
    // made below it.
    for (qsizetype i = 0; i + 1 < below.size(); ++i) {
        folder += QLatin1Char('/') + below.at(i);
        const auto present = files().itemInfo(folder);
        if (!present) {
            if (const FileResult made = files().createDirectory(folder); !made) {
                *why = made.message();
                return std::nullopt;
            }
        } else if (present->isSymbolicLink()) {
            *why = RestoreTarget::linkReason(folder);
            return std::nullopt;
        } else if (!present->isFolder()) {
            *why = localized("%1 is not a folder").arg(folder);
            return std::nullopt;
        }
    }
    return folder;
}

void BackupCompressUnit::reportRefusedMember(const QString& line)
{
    // The refusal goes to the run's own report and to the system log.
    handleBackupProgress({{QStringLiteral("LogStatus"), Failed},
                          {QStringLiteral("StatusMessage"), line}});
    SystemLog::write(QStringLiteral("Vantory3 did not restore %1 of \"%2\"").arg(line, name()));
}

bool BackupCompressUnit::runRestoreCompressedFile()
{
    using End = FileManagerUtility::Extraction::End;
    const QString source = PathUtility::withoutTrailingSlashes(sourcePath());
    const QString sourceName = lastComponent(source);
    QString archive = BackupSet::archivePathFor(source, destinationPath());
    if (refusesRestoreTarget()) {
        clearRestoreRequest();
        // Queued, so the signal is sent from the event loop after this method has returned. A
        // refused target ends with the same signal as a finished restore.
        QMetaObject::invokeMethod(this, [this] { emit syncBackupWorkHasDone(); }, Qt::QueuedConnection);
        return true;
    }
    // Takes the list over and leaves it empty, so the same request is not worked through twice.
    const QStringList paths = std::exchange(m_restoreList, {});
    // A kept version is an archive the history keeps (or the incomplete
    // one beside the backup's); the latest, the newest that holds the member.
    QString versionProblem;
    const std::optional<HistoryVersions> history =
        restoresKeptVersion() ? std::optional<HistoryVersions>(std::in_place, destinationPath(), historyFolder(), backupSetID(), files())
                              : std::nullopt;
    // Stays empty when the backup's current archive is wanted; the name computed above is then
    // used for every member.
    const std::optional<ArchiveVersions> kept =
        history ? std::optional<ArchiveVersions>(std::in_place, *history, lastComponent(archive)) : std::nullopt;
    const bool latest = m_restoreVersion == QLatin1String(HistoryVersions::kLatest);
    // A particular version is the same archive for the whole request and is looked up once. If
    // that fails, versionProblem stays set and the loop reports it for each member.
    if (kept && !latest) {
        if (const std::optional<QString> found = kept->archiveFor(QString(), m_restoreVersion, &versionProblem))
            archive = *found;
    }
    if (!m_restoreTarget.isEmpty())
        makeDirectriesToPath(m_restoreTarget);
    m_willHandleFileNum = paths.size();
    FileManagerUtility::UnpackLimits limits;
    limits.freeSpace = m_filters->freeSpace;
    limits.shouldStop = [this] {
        pauseIfNeeded();
        return stopWork();
    };
    // The identifier is copied into the callback, so it does not depend on the unit when it is
    // called.
    limits.madeBySet = [id = backupSetID()](const struct stat& facts) { return ArchiveRecord::madeBySet(id, facts); };
    limits.intoChosenFolder = !m_restoreTarget.isEmpty();
    FileManagerUtility::Withheld withheld;
    for (const QString& path : paths) {
        if (stopWork())
            break;
        // "" is the whole archive: the source folder itself.
        const QString member = path.isEmpty() ? sourceName : PathUtility::withoutTrailingSlashes(path);
        handleBackupProgress({{QStringLiteral("TotalFileNum"), m_willHandleFileNum.load()},
                              {QStringLiteral("HandledFileNum"), m_didHandledFileNum.load()},
                              {QStringLiteral("StatusMessage"), member}});
        // Only the source's own items come back, and only into it: a member
        // beside it in the archive names nothing of this set.
        if (!PathUtility::staysInside(member)) {
            reportRestoreFailure(member, localized("the path leads out of the backup"));
            continue;
        }
        // The slash matters: with the source Docs, "Docs/a.txt" is accepted while "Docs2/a.txt" is
        // not.
        if (member != sourceName && !member.startsWith(sourceName + QLatin1Char('/'))) {
            reportRestoreFailure(member, localized("it is not below %1").arg(sourceName));
            continue;
        }
        // The newest version may differ from member to member, so the archive is looked up anew
        // and the previous member's problem is cleared first.
        if (kept && latest) {
            versionProblem.clear();
            archive = kept->archiveFor(member, m_restoreVersion, &versionProblem).value_or(QString());
        }
        if (!versionProblem.isEmpty()) {
            reportRestoreFailure(member, versionProblem);
            continue;
        }
        if (!files().exists(archive)) {
            reportRestoreFailure(member, localized("the archive %1 is not found").arg(archive));
            continue;
        }
        QString why;
        // Comes after the checks of the path and the archive, so a member refused by them leaves
        // no new folders below the source.
        const std::optional<QString> folder = restoreFolderFor(member, &why);
        if (!folder) {
            reportRestoreFailure(member, localized("its folder cannot be made (%1)").arg(why));
            continue;
        }
        // Built under a hidden name beside its place, and put there only when
        // the archive was read whole and its checks passed.
        const QString present = *folder + QLatin1Char('/') + lastComponent(member);
        if (const QString problem = restorePlaceProblem(present); !problem.isEmpty()) {
            reportRestoreFailure(member, problem);
            continue;
        }
        // Built in the folder it will end up in, so putting it in place is a move within one
        // folder.
        const QString building = FileSystem::partialNameBeside(present);
        const FileManagerUtility::Extraction extraction =
            FileManagerUtility::unpackItem(archive, member, building, member == sourceName, limits);
        if (extraction.end == End::Whole)
            withheld.add(extraction.withheld);
        // Told before the outcome is looked at, so refusals are reported even when the unpacking
        // broke off.
        for (const FileManagerUtility::Extraction::Refusal& refused : extraction.refused)
            reportRefusedMember(refused.member + message(QStringLiteral(" cannot be Copied")) + QStringLiteral(": ")
                                + refused.why);
        if (extraction.end != End::Whole) {
            // Whatever was unpacked so far goes, whichever way the extraction ended. A stop then
            // leaves the loop without a line for the member.
            files().removeItem(building);
            if (extraction.end == End::Stopped)
                break;
            // This is the end of a message and hides the archive versions of the same name up to
            // the end of the block. It is empty when no item is present at the place.
            const QString kept = files().exists(present) ? localized("; the present item is left as it is") : QString();
            if (extraction.end == End::NoFreeSpace) {
                ++m_didHandledFileNum;
                handleBackupProgress({{QStringLiteral("LogStatus"), NoFreeSpace},
                                      {QStringLiteral("StatusMessage"),
                                       message(QStringLiteral("Not enough free space for ")) + extraction.member + kept}});
                break; // nothing further fits either
            }
            if (extraction.end == End::OutOfProportion) {
                reportRestoreFailure(extraction.member,
                                     localized("it expands out of proportion to the archive (%1)").arg(extraction.why) + kept);
                break; // what follows in the archive is not trusted either
            }
            // A failed write concerns this member's place, so the loop goes on with the next one.
            if (extraction.end == End::WriteFailed) {
                reportRestoreFailure(extraction.member, localized("it could not be written (%1)").arg(extraction.why) + kept);
                continue;
            }
            reportRestoreFailure(member, (extraction.end == End::Damaged
                                              ? localized("the archive is damaged (%1)").arg(extraction.why)
                                              : localized("the archive cannot be read (%1)").arg(extraction.why))
                                             + kept);
            continue;
        }
        // The archive was read to its end, yet nothing was built: either the member is not in it,
        // or everything of it was refused.
        if (!files().exists(building)) {
            reportRestoreFailure(member, extraction.refused.isEmpty() ? localized("it is not in the archive")
                                                                      : localized("nothing of it could be unpacked"));
            continue;
        }
        // The user's present item is moved aside, never overwritten.
        const QString aside = files().exists(present) ? oldItemPath(present) : QString();
        if (!aside.isEmpty()) {
            // If this fails the present item is still at its place, so dropping the unpacked one
            // leaves things as they were.
            if (const FileResult moved = files().moveItem(present, aside); !moved) {
                files().removeItem(building);
                reportRestoreFailure(member, localized("the present item could not be moved aside (%1)").arg(moved.message()));
                continue;
            }
        }
        // On failure the item moved aside goes back to its name, so the user is not left with an
        // empty place.
        if (const FileResult placed = files().moveItem(building, present); !placed) {
            files().removeItem(building);
            if (!aside.isEmpty())
                files().moveItem(aside, present);
            reportRestoreFailure(member, placed.message());
            continue;
        }
        // Noted once the restored item is in place; before that the present one might still be
        // moved back.
        if (!aside.isEmpty())
            noteKeptAside(present, aside);
        for (const QString& note : extraction.notes)
            addLog(localized("Restored: %1").arg(note) + QLatin1Char('\n'), RunLog::Color::Black);
        ++m_didHandledFileNum;
        handleBackupProgress({{QStringLiteral("TotalFileNum"), m_willHandleFileNum.load()},
                              {QStringLiteral("HandledFileNum"), m_didHandledFileNum.load()},
                              {QStringLiteral("LogStatus"), Copied},
                              {QStringLiteral("StatusMessage"), member + message(QStringLiteral(" is Copied"))}});
    }
    // Said once, whatever number of items it concerns.
    if (withheld.any())
        addLog(withheld.line() + QLatin1Char('\n'), RunLog::Color::Black);
    // Comes after the loop, because restoreFolderFor and the version lookup read the request for
    // each member.
    clearRestoreRequest();
    // A restore ends as done, also after a stop: what was restored stays.
    QMetaObject::invokeMethod(this, [this] { emit syncBackupWorkHasDone(); }, Qt::QueuedConnection);
    return true;
}
