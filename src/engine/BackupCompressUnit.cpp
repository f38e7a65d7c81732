#include "engine/BackupCompressUnit.h"

#include "engine/finder/ArchiveWriter.h"
#include "engine/finder/FileManagerUtility.h"
#include "platform/ExtendedAttributes.h"
#include "util/PathUtility.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace {

using PathUtility::lastComponent;

QString localized(const char* text)
{
    return QCoreApplication::translate("Vantory3", text);
}

constexpr auto kArchiveExtension = ".tar.gz";
// Marks an archive that lacks items it should hold (on the archive file).
constexpr auto kIncompleteAttribute = "user.vantory.incomplete";

// Where an incomplete archive goes when a complete one holds its name:
// Docs.tar.gz → Docs.incomplete.tar.gz.
QString incompleteArchivePath(const QString& archive)
{
    return archive.left(archive.size() - qsizetype(std::strlen(kArchiveExtension))) + QStringLiteral(".incomplete")
        + QLatin1String(kArchiveExtension);
}

bool isMarkedIncomplete(const QString& archive)
{
    return ExtendedAttributes::get(archive, kIncompleteAttribute).has_value();
}

} // namespace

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
    return operation == Operation::FolderCompress || operation == Operation::CompressEach;
}

void BackupCompressUnit::run(Operation operation)
{
    // The filters read the file system the unit was given.
    auto filters = std::make_unique<CopyFilters>(m_filters->settings(), files());
    filters->freeSpace = m_filters->freeSpace;
    m_filters = std::move(filters);
    // Archives are made in the destination folder itself: what killed runs
    // left there goes first.
    if (supports(operation))
        cleanLeftoversOfKilledRuns(destinationPath(), false);
    if (operation == Operation::FolderCompress)
        doFolderCompressBackup();
    else if (operation == Operation::CompressEach)
        doCompressBackup();
    else
        BackupUnit::run(operation);
}

bool BackupCompressUnit::isAlreadyCompressed(const QString& name)
{
    const QString last = lastComponent(name);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return false;
    const QStringView extension = QStringView(last).mid(dot + 1);
    return extension == u"gz" || extension == u"zip" || extension == u"sit" || extension == u"lzh";
}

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
    QStringList names = files().contentsOfDirectory(sourcePath(), &listed);
    if (!listed) // a source that cannot be read is not an empty one
        handleBackupProgress({{QStringLiteral("LogStatus"), Failed},
                              {QStringLiteral("StatusMessage"),
                               localized("The folder %1 could not be read").arg(sourcePath() + QStringLiteral(" (")
                                                                                 + listed.message() + QLatin1Char(')'))}});
    std::sort(names.begin(), names.end()); // the same archive names run after run
    for (const QString& name : std::as_const(names)) {
        if (stopWork())
            break;
        if (!FileSystem::isPartialName(name))
            addToCompressQueue(sourcePath() + QLatin1Char('/') + name, backupSet().backupPath());
    }
    m_willHandleFileNum = m_compressQueue.size();
    startCompressBackup();
    return true;
}

std::optional<QString> BackupCompressUnit::whyLeftOut(const QString& originalPath, const QString& backupPath)
{
    const QString name = lastComponent(originalPath);
    if (FileManagerUtility::fileIsDirectory(originalPath))
        return m_filters->needToCopyFolder(PathUtility::parentPath(originalPath), PathUtility::parentPath(backupPath), name);
    FileQuestion question;
    question.compareDates = true;
    question.checkParent = true;
    return m_filters->needToCopyFile(PathUtility::parentPath(originalPath), backupPath, name, question);
}

void BackupCompressUnit::addToCompressQueue(const QString& originalPath, const QString& backupPath)
{
    if (const auto reason = whyLeftOut(originalPath, backupPath)) {
        handleBackupProgress({{QStringLiteral("LogStatus"), LeftOut},
                              {QStringLiteral("StatusMessage"), originalPath + *reason}});
        return;
    }
    // The set's source given as a link is measured where it points.
    const quint64 size = FileManagerUtility::calcSizeOfDirectory(
        originalPath == sourcePath() && isLinkedRoot(originalPath) ? QFileInfo(originalPath).canonicalFilePath() : originalPath);
    m_totalFileSize += size;
    m_compressQueue.append({originalPath, backupPath, size});
}

void BackupCompressUnit::prepareHistory()
{
    if (!m_keepHistory || !historyPath().isEmpty())
        return;
    if (!makeHistoryFolder(backupSet().backupPath()).isEmpty() || m_historyReported)
        return;
    m_historyReported = true;
    QString unused;
    handleBackupProgress({{QStringLiteral("LogStatus"), Failed},
                          {QStringLiteral("StatusMessage"),
                           localized("The history folder could not be made (%1): previous copies are kept in place, "
                                     "not replaced or removed.")
                               .arg(historyEntryFor(QString(), &unused).message())}});
}

void BackupCompressUnit::startCompressBackup()
{
    prepareHistory();
    m_handledFileSize = 1;
    m_startTime = QDateTime::currentDateTime();
    m_sinceProgress.start();
    for (;;) {
        reportProgress(0, true);
        if (stopWork())
            m_compressQueue.clear();
        if (m_compressQueue.isEmpty())
            break;
        pauseIfNeeded();
        const QueueEntry entry = m_compressQueue.takeFirst();
        m_handledFileSize += entry.folderSize;
        handle(entry);
    }
    compressBackupHasFinished();
}

void BackupCompressUnit::reportProgress(qint64 extraBytes, bool withMessage)
{
    // The share of the bytes handled, and from it the time left.
    const double handled = double(m_handledFileSize) + double(extraBytes);
    const float ratio = m_totalFileSize == 0 ? 1.0F : static_cast<float>(std::min(1.0, handled / double(m_totalFileSize)));
    const double elapsed = double(m_startTime.msecsTo(QDateTime::currentDateTime())) / 1000.0;
    const double secondsToEnd = ratio > 0 ? elapsed / double(ratio) - elapsed + 1 : 0;
    QVariantMap report{{QStringLiteral("TotalFileNum"), 100},
                       {QStringLiteral("HandledFileNum"), double(ratio) * 100.0},
                       {QStringLiteral("SecondsToEnd"), secondsToEnd},
                       {QStringLiteral("EstimateTimeToEnd"), m_startTime.addMSecs(qint64((elapsed + secondsToEnd) * 1000))},
                       {QStringLiteral("LogStatus"), withMessage ? m_logStatus : int(ProgressOnly)},
                       {QStringLiteral("HandledBytes"), qint64(std::min(handled, double(m_totalFileSize)))},
                       {QStringLiteral("TotalBytes"), qint64(m_totalFileSize)}};
    if (withMessage && !m_message.isEmpty())
        report.insert(QStringLiteral("StatusMessage"), std::exchange(m_message, {}));
    m_sinceProgress.restart();
    handleBackupProgress(report);
}

void BackupCompressUnit::handle(const QueueEntry& entry)
{
    const QString name = lastComponent(entry.originalPath);
    // The item may have changed since it was queued: asked again.
    if (const auto reason = whyLeftOut(entry.originalPath, entry.backupPath)) {
        m_message = name + *reason;
        m_logStatus = LeftOut;
        return;
    }
    if (isAlreadyCompressed(name))
        copyCompressed(entry);
    else
        compress(entry);
}

QString BackupCompressUnit::freeArchivePath(const QString& item, const QString& folder)
{
    // Items that differ only in their extension would share one archive:
    // the later ones are named by their whole name.
    const QString name = lastComponent(item);
    QString candidate = BackupSet::archivePathFor(item, folder);
    if (m_takenNames.contains(candidate))
        candidate = folder + QLatin1Char('/') + name + QLatin1String(kArchiveExtension);
    for (int number = 2; m_takenNames.contains(candidate); ++number)
        candidate = folder + QLatin1Char('/') + name + QLatin1Char('_') + QString::number(number)
            + QLatin1String(kArchiveExtension);
    m_takenNames.insert(candidate);
    m_takenNames.insert(incompleteArchivePath(candidate)); // where it goes when incomplete
    return candidate;
}

FileResult BackupCompressUnit::putInPlace(const QString& building, const QString& target)
{
    const auto present = files().itemInfo(target);
    if (present && m_keepHistory)
        return placeKeepingHistory(lastComponent(target), building, target, *present);
    const auto built = files().itemInfo(building);
    if (present && present->isFolder() && !(built && built->isFolder()))
        return FileResult::failure(EISDIR, QStringLiteral("replace"), target); // never a folder for a file
    if (present && present->isFolder()) {
        // Swapped in one step; the previous one goes after.
        FileResult swapped = files().exchangeItems(building, target);
        if (swapped)
            files().removeItem(building);
        return swapped;
    }
    return files().moveItem(building, target);
}

FileResult BackupCompressUnit::putArchiveInPlace(const QString& building, const QString& archive, bool complete,
                                                 QString* placedAt)
{
    // The archive's own name holds the last complete archive: one that lacks
    // items never replaces it, and goes beside it under a name that says so.
    // With no complete one there, it takes the name, marked incomplete.
    *placedAt = archive;
    if (!complete) {
        ExtendedAttributes::set(building, kIncompleteAttribute, QByteArrayLiteral("1"));
        const auto present = files().itemInfo(archive);
        if (present && !(present->kind == ItemInfo::Kind::File && isMarkedIncomplete(archive)))
            *placedAt = incompleteArchivePath(archive);
        return putInPlace(building, *placedAt);
    }
    FileResult placed = putInPlace(building, archive);
    // An incomplete archive beside it is outdated now.
    const QString outdated = incompleteArchivePath(archive);
    if (placed && files().itemInfo(outdated) && isMarkedIncomplete(outdated)) {
        QString kept;
        if (!m_keepHistory)
            files().removeItem(outdated);
        else if (historyEntryFor(lastComponent(outdated), &kept))
            files().moveItem(outdated, kept);
    }
    return placed;
}

void BackupCompressUnit::compress(const QueueEntry& entry)
{
    const QString name = lastComponent(entry.originalPath);
    const QString archive = freeArchivePath(entry.originalPath, entry.backupPath);
    const bool renamed = archive != BackupSet::archivePathFor(entry.originalPath, entry.backupPath);
    const quint64 before = m_handledFileSize - entry.folderSize;
    QString placedAt;
    ArchiveWriter::Options options;
    options.shouldStop = [this] {
        pauseIfNeeded();
        return stopWork();
    };
    options.progress = [this, before](qint64 bytes) {
        if (m_sinceProgress.elapsed() >= 250)
            reportProgress(qint64(before) - qint64(m_handledFileSize) + bytes, false);
    };
    options.putInPlace = [this, &placedAt](const QString& partial, const QString& target, bool complete) {
        return putArchiveInPlace(partial, target, complete, &placedAt);
    };
    options.files = &files();
    // The set's source itself may be a link to the folder it names.
    options.followLinkedItem = entry.originalPath == sourcePath();
    const ArchiveWriter::Result result = ArchiveWriter::compress(entry.originalPath, archive, options);
    for (const QString& skipped : result.skipped)
        handleBackupProgress({{QStringLiteral("LogStatus"), Failed},
                              {QStringLiteral("StatusMessage"),
                               skipped + localized(": could not be read and is not in the archive")}});
    for (const QString& leftOut : result.leftOut)
        handleBackupProgress({{QStringLiteral("LogStatus"), Failed},
                              {QStringLiteral("StatusMessage"),
                               leftOut + localized(": could not be read and is not in the archive")}});
    if (result.stopped)
        return;
    if (!result.ok) {
        m_message = name + message(QStringLiteral(" cannot be Copied")) + QStringLiteral(" (") + result.error + QLatin1Char(')');
        m_logStatus = Failed;
        return;
    }
    m_message = name + message(QStringLiteral(" is Copied"));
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
    if (renamed)
        m_message += localized(" (into %1, as another item has the name %2)")
                         .arg(lastComponent(archive), lastComponent(BackupSet::archivePathFor(entry.originalPath, entry.backupPath)));
    m_logStatus = Copied;
}

void BackupCompressUnit::copyCompressed(const QueueEntry& entry)
{
    const QString name = lastComponent(entry.originalPath);
    const QString target = entry.backupPath + QLatin1Char('/') + name;
    m_takenNames.insert(target);
    QString building;
    FileResult result;
    const auto source = files().itemInfo(entry.originalPath);
    if (source && source->kind == ItemInfo::Kind::File) {
        result = files().copyFileBeside(entry.originalPath, target, &building);
    } else {
        building = FileSystem::partialNameBeside(target);
        result = files().copyItem(entry.originalPath, building);
    }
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

bool BackupCompressUnit::runRestoreCompressedFile()
{
    const QString source = PathUtility::withoutTrailingSlashes(sourcePath());
    const QString target = PathUtility::parentPath(source);
    const QString archive = BackupSet::archivePathFor(source, destinationPath());
    const QStringList paths = std::exchange(m_restoreList, {});
    m_willHandleFileNum = paths.size();
    for (const QString& member : paths) {
        if (stopWork())
            break;
        handleBackupProgress({{QStringLiteral("TotalFileNum"), m_willHandleFileNum.load()},
                              {QStringLiteral("HandledFileNum"), m_didHandledFileNum.load()},
                              {QStringLiteral("StatusMessage"), member}});
        // Members name their place below the source's parent; none may lead
        // out of it.
        if (!member.isEmpty() && !PathUtility::staysInside(member)) {
            reportRestoreFailure(member, localized("the path leads out of the backup"));
            continue;
        }
        if (!files().exists(archive)) {
            reportRestoreFailure(member, localized("the archive %1 is not found").arg(archive));
            continue;
        }
        // The user's present item is moved aside, never overwritten.
        const QString present = member.isEmpty() ? source : target + QLatin1Char('/') + member;
        const QString aside = files().exists(present) ? oldItemPath(present) : QString();
        if (!aside.isEmpty()) {
            if (const FileResult moved = files().moveItem(present, aside); !moved) {
                reportRestoreFailure(member, localized("the present item could not be moved aside (%1)").arg(moved.message()));
                continue;
            }
        }
        makeDirectriesToPath(target);
        const FileManagerUtility::Extraction extraction = FileManagerUtility::unarchiveMembers(archive, target, member);
        if (extraction.extracted == 0 && !aside.isEmpty() && !files().exists(present))
            files().moveItem(aside, present); // nothing came back: the present item returns
        if (extraction.extracted == 0 && extraction.refused.isEmpty()) {
            reportRestoreFailure(member, localized("it is not in the archive"));
            continue;
        }
        if (!extraction.refused.isEmpty()) {
            reportRestoreFailure(member, localized("not unpacked: %1").arg(extraction.refused.join(QStringLiteral(", "))));
            continue;
        }
        ++m_didHandledFileNum;
        handleBackupProgress({{QStringLiteral("TotalFileNum"), m_willHandleFileNum.load()},
                              {QStringLiteral("HandledFileNum"), m_didHandledFileNum.load()},
                              {QStringLiteral("LogStatus"), Copied},
                              {QStringLiteral("StatusMessage"),
                               (member.isEmpty() ? lastComponent(source) : member) + message(QStringLiteral(" is Copied"))}});
    }
    QMetaObject::invokeMethod(
        &backupSet(), [set = &backupSet()] { set->setRestoreFilePath(QStringList()); }, Qt::QueuedConnection);
    // A restore ends as done, also after a stop: what was restored stays.
    QMetaObject::invokeMethod(this, [this] { emit syncBackupWorkHasDone(); }, Qt::QueuedConnection);
    return true;
}
