#include "engine/BackupBasicUnit.h"

#include "engine/finder/FileManagerUtility.h"
#include "engine/finder/FinderInfo.h"
#include "platform/ImmutableFlag.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

QString joined(const QString& root, const QString& relative)
{
    return relative.isEmpty() ? root : root + QLatin1Char('/') + relative;
}

QString parentOf(const QString& path)
{
    return QFileInfo(path).path();
}

// Only an item that is really gone may leave the destination: a source that
// cannot be read (no permission, an I/O error) is not a source without it.
bool isGone(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) == 0)
        return false;
    return errno == ENOENT || errno == ENOTDIR;
}

// Why an item listed by the walk cannot be reached; empty for a dangling link,
// which the walk passes over.
QString whyUnreachable(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0)
        return {};
    if (QFileInfo(path).fileName().contains(QChar::ReplacementCharacter))
        return QCoreApplication::translate("Vantory3", "its name is not valid UTF-8");
    return QString::fromLocal8Bit(std::strerror(errno));
}

// stat(2): links followed.
std::optional<bool> existsAsFolder(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return S_ISDIR(info.st_mode);
}

bool isPackageName(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    return FinderInfo::isPackageExtension(name) && name != u"iPhoto Library";
}

} // namespace

BackupBasicUnit::BackupBasicUnit(BackupSetPtr set, BackupProgressWindowController* controller)
    : BackupUnit(set, controller)
    , m_filters(std::make_unique<CopyFilters>(FilterSettings::fromSet(*set), files()))
    , m_keepHistory(set->makeHistory())
    , m_copySubFolder(set->copySubFolder())
{
    if (set->useCache()) {
        m_knownDates = set->loadedCacheDict();
        m_hasKnownDates = QFileInfo::exists(set->cacheFilePath());
        m_newCacheDict = QVariantMap();
    }
}

BackupBasicUnit::~BackupBasicUnit() = default;

BackupBasicUnit::SourceItem BackupBasicUnit::lookAt(const QString& path)
{
    SourceItem item;
    item.own = files().itemInfo(path);
    if (!item.own)
        return item;
    if (item.own->isSymbolicLink()) {
        const std::optional<bool> target = existsAsFolder(path);
        item.exists = target.has_value();
        item.isFolder = target.value_or(false);
    } else {
        item.exists = true;
        item.isFolder = item.own->isFolder();
    }
    return item;
}

bool BackupBasicUnit::supports(Operation operation) const
{
    return operation == Operation::AddCopy || operation == Operation::SynchronizeCopy
        || operation == Operation::SwitchBackCopy || operation == Operation::UpdateCopy;
}

void BackupBasicUnit::run(Operation operation)
{
    // The filters read the file system the unit was given.
    m_filters = std::make_unique<CopyFilters>(m_filters->settings(), files());
    switch (operation) {
    case Operation::AddCopy:
        addCopyBackup();
        break;
    case Operation::SynchronizeCopy:
        synchronizeCopyBackup();
        break;
    case Operation::SwitchBackCopy:
        switchBackCopyBackup();
        break;
    case Operation::UpdateCopy:
        updateCopyBackup();
        break;
    default:
        sendFinishingNotification();
        break;
    }
}

FileQuestion BackupBasicUnit::copyPassQuestion(const SourceItem& item)
{
    FileQuestion question;
    question.knownDates = m_hasKnownDates ? &m_knownDates : nullptr;
    question.recordedDates = recordedDates();
    question.sourceInfo = &*item.own;
    return question;
}

void BackupBasicUnit::queueFile(const QString& relative, bool switchBack, const QString& source,
                                const QString& destination, const SourceItem& item)
{
    // A package is queued as one item of its whole size.
    const qint64 size = item.isFolder
        ? static_cast<qint64>(FileManagerUtility::calcSizeOfDirectory(joined(source, relative)))
        : item.own->sizeBytes;
    m_totalFileSize += size;
    m_copyFilesArray.append(QueueEntry{relative, switchBack, false, source, destination, size});
}

void BackupBasicUnit::reportHandledItem(const QString& line, int logStatus)
{
    m_progress.insert(QStringLiteral("HandledFileNum"), m_didHandledFileNum.load() + 1);
    report(line, logStatus);
    ++m_didHandledFileNum;
}

void BackupBasicUnit::report(const QString& line, int logStatus)
{
    QVariantMap progress = m_progress;
    progress.insert(QStringLiteral("StatusMessage"), line);
    progress.insert(QStringLiteral("LogStatus"), logStatus);
    handleBackupProgress(progress);
}

int BackupBasicUnit::kindOfReason(const QString& reason) const
{
    if (reason == message(QStringLiteral(" is not Edited")))
        return NotModified;
    if (reason == message(QStringLiteral(" is Contents of Package")))
        return ProgressOnly;
    if (reason == message(QStringLiteral("Not enough free space for ")))
        return NoFreeSpace;
    return LeftOut;
}

void BackupBasicUnit::storeNewCache()
{
    if (!m_newCacheDict)
        return;
    QMetaObject::invokeMethod(
        this, [set = backupSetPointer(), cache = *m_newCacheDict] {
            set->storeCacheDict(cache);
        },
        Qt::QueuedConnection);
}

bool BackupBasicUnit::addCopyBackup()
{
    addCopyBackupSource(sourcePath(), destinationPath(), false, std::nullopt);
    if (!stopWork()) {
        processCopyingFilesWithCacheDict(recordedDates());
        if (!stopWork())
            storeNewCache();
    }
    sendFinishingNotification();
    return true;
}

bool BackupBasicUnit::addCopyBackupSource(const QString& source, const QString& destination, bool switchBack,
                                          const std::optional<QStringList>& subpaths)
{
    if (m_keepHistory && historyPath().isEmpty())
        makeHistoryFolder(destination);
    if (!QFileInfo::exists(source) || !QFileInfo::exists(destination))
        return false;
    if (!FileManagerUtility::fileIsDirectory(source))
        return copyOneFileSource(source, destination, switchBack);

    const QStringList list = subpaths ? *subpaths : subpathsAtPath(QString(), source);
    reportWalkProblems();
    const QString packageText = message(QStringLiteral(" is Contents of Package"));
    for (const QString& relative : list) {
        if (stopWork())
            break;
        pauseIfNeeded();
        m_progress.insert(QStringLiteral("TotalFileNum"), m_willHandleFileNum.load());
        const QString from = joined(source, relative);
        const QString to = joined(destination, relative);
        QString line;
        int kind = ProgressOnly;
        std::optional<QString> reason;
        if (!m_exceptionFolderPath.isEmpty() && FinderInfo::isSubdirectory(m_exceptionFolderPath, from))
            reason = message(QStringLiteral(" is Contents of Excepted Name Folder"));

        const SourceItem item = lookAt(from);
        if (item.exists && item.isFolder && !isPackageName(from)) {
            if (!m_copySubFolder)
                reason = message(QStringLiteral(" is Sub Folder"));
            else if (!reason)
                reason = m_filters->needToCopyFolder(source, destination, relative);
            if (!reason) {
                if (!files().exists(to)) {
                    m_copyFilesArray.append(QueueEntry{relative, switchBack, true, source, destination, 1});
                    m_totalFileSize += 1;
                } else {
                    line = relative + message(QStringLiteral(" is not Edited"));
                }
                m_exceptionFolderPath.clear();
            } else {
                kind = *reason == packageText ? ProgressOnly : LeftOut;
                line = relative + *reason;
                m_exceptionFolderPath = from;
            }
        } else if (item.exists) {
            if (!reason) {
                reason = m_filters->needToCopyFile(source, destination, relative, copyPassQuestion(item));
            }
            if (!reason) {
                queueFile(relative, switchBack, source, destination, item);
            } else {
                kind = kindOfReason(*reason);
                line = relative + *reason;
            }
        } else if (const QString why = whyUnreachable(from); !why.isEmpty()) {
            // Gone since the walk, or a name or path this system cannot address.
            kind = LeftOut;
            line = relative + message(QStringLiteral(" cannot be Copied")) + QStringLiteral(" (") + why
                + QLatin1Char(')');
        }
        reportHandledItem(line, kind);
    }
    return true;
}

void BackupBasicUnit::reportWalkProblems()
{
    // A folder that could not be listed is reported; its contents are not
    // copied, and not removed from the destination either.
    for (const QString& problem : takeWalkProblems()) {
        const QString folder = problem.section(QStringLiteral(" ("), 0, 0);
        m_unlistedFolders.append(folder);
        report(problem.isEmpty() ? problem : QCoreApplication::translate("Vantory3", "The folder %1 could not be read").arg(problem),
               LeftOut);
    }
}

void BackupBasicUnit::logDirection(const QueueEntry& entry)
{
    addLog(QCoreApplication::translate("Vantory3", "Copying from %1 to %2\n").arg(entry.sourceFolder, entry.destinationFolder),
           RunLog::Color::Black);
}

void BackupBasicUnit::processCopyingFilesWithCacheDict(QVariantMap* recorded)
{
    if (m_copyFilesArray.isEmpty())
        return;
    m_progress.insert(QStringLiteral("TotalFileNum"), 100);
    m_progress.insert(QStringLiteral("HandledFileNum"), 0);
    {
        QVariantMap opening = m_progress;
        opening.insert(QStringLiteral("LogStatus"), ProgressOnly);
        handleBackupProgress(opening);
    }
    m_startTime = QDateTime::currentDateTimeUtc();
    m_copyClock.start();
    logDirection(m_copyFilesArray.first());
    bool direction = m_copyFilesArray.first().isSwitch;

    for (const QueueEntry& entry : std::as_const(m_copyFilesArray)) {
        if (stopWork())
            break;
        pauseIfNeeded();
        if (entry.isSwitch != direction) {
            logDirection(entry);
            direction = entry.isSwitch;
        }
        QString line;
        int kind = Copied;
        if (entry.isFolder) {
            const QString to = entry.destinationPath();
            FileManagerUtility::makeFoldersToPath(parentOf(to));
            const FileResult made = files().createDirectory(to);
            if (made) {
                files().copyAttributes(entry.originalPath(), to);
                line = entry.copyItem + message(QStringLiteral(" is Copied"));
            } else {
                kind = LeftOut;
                line = entry.copyItem + message(QStringLiteral(" cannot be Copied")) + QStringLiteral(" (")
                    + made.message() + QLatin1Char(')');
            }
        } else {
            report(QString(), ProgressOnly);
            copyFile(entry.copyItem, entry.originalPath(), entry.destinationPath(), recorded);
            kind = m_progress.value(QStringLiteral("LogStatus")).toInt();
            line = m_progress.value(QStringLiteral("StatusMessage")).toString();
            m_handledFileSize += entry.originalFileSize;
        }
        const float fraction = m_totalFileSize > 0 ? static_cast<float>(m_handledFileSize) / static_cast<float>(m_totalFileSize) : 0.0f;
        const double elapsed = static_cast<double>(m_copyClock.elapsed()) / 1000.0;
        const double secondsToEnd = fraction > 0 ? elapsed * (1.0 / fraction - 1.0) + 1.0 : 0.0;
        m_progress.insert(QStringLiteral("SecondsToEnd"), secondsToEnd);
        m_progress.insert(QStringLiteral("EstimateTimeToEnd"), m_startTime.addMSecs(static_cast<qint64>(secondsToEnd * 1000)));
        m_progress.insert(QStringLiteral("HandledFileNum"), static_cast<double>(fraction) * 100.0);
        report(line, kind);
    }
    m_progress.remove(QStringLiteral("EstimateTimeToEnd"));
    m_progress.remove(QStringLiteral("SecondsToEnd"));
    m_progress.remove(QStringLiteral("HandledFileNum"));
    m_progress.remove(QStringLiteral("StatusMessage"));
    m_progress.remove(QStringLiteral("LogStatus"));
}

FileResult BackupBasicUnit::replaceWithCopy(const QString& from, const QString& to, const ItemInfo& source,
                                            const std::optional<ItemInfo>& present, bool* attributesCopied)
{
    *attributesCopied = true;
    // A file replaces its copy in one rename, once it is complete.
    if (source.kind == ItemInfo::Kind::File) {
        if (present && present->isFolder()) {
            if (FileResult removed = files().removeItem(to); !removed)
                return removed;
        }
        return files().copyFile(from, to, attributesCopied);
    }
    // A package or a link is built beside its copy and then put in its place.
    const QString building = parentOf(to) + QLatin1Char('/') + QLatin1String(FileSystem::kTemporaryPrefix)
        + QFileInfo(to).fileName();
    if (files().exists(building))
        files().removeItem(building);
    if (FileResult copied = files().copyItem(from, building); !copied) {
        if (files().exists(building))
            files().removeItem(building);
        return copied;
    }
    if (present) {
        if (FileResult removed = files().removeItem(to); !removed) {
            files().removeItem(building);
            return removed;
        }
    }
    return files().moveItem(building, to);
}

bool BackupBasicUnit::copyFile(const QString& relativePath, const QString& from, const QString& to,
                               QVariantMap* recorded)
{
    report(message(QStringLiteral("copying ")) + relativePath, TimedProgress);
    const std::optional<ItemInfo> source = files().itemInfo(from);
    const bool locked = source && source->locked;
    if (locked) {
        ImmutableFlag::setLocked(from, false);
        ImmutableFlag::setLocked(to, false);
    }
    std::optional<ItemInfo> present = files().itemInfo(to);
    if (m_keepHistory && present && !historyPath().isEmpty()) {
        const QString kept = joined(historyPath(), relativePath);
        FileManagerUtility::makeFoldersToPath(parentOf(kept));
        if (files().moveItem(to, kept))
            present.reset();
    }

    bool attributesCopied = true;
    const FileResult result = source ? replaceWithCopy(from, to, *source, present, &attributesCopied)
                                     : FileResult::failure(ENOENT, QStringLiteral("copy"), from);
    QString line;
    int kind = Copied;
    if (result) {
        if (source->kind != ItemInfo::Kind::File)
            FinderInfo::copyFinderInfo(from, to);
        if (locked) {
            ImmutableFlag::setLocked(from, true);
            ImmutableFlag::setLocked(to, true);
        }
        if (attributesCopied) {
            line = relativePath + message(QStringLiteral(" is Copied"));
            if (recorded)
                recorded->insert(relativePath, QDateTime::fromMSecsSinceEpoch(source->modifiedNs / 1'000'000, Qt::UTC));
        } else {
            line = relativePath + message(QStringLiteral(" is Copied but Attribute is not Copied"));
            files().copyAttributes(from, to);
        }
    } else {
        kind = LeftOut;
        line = relativePath + message(QStringLiteral(" cannot be Copied")) + QStringLiteral(" (") + result.message()
            + QLatin1Char(')');
        if (locked)
            ImmutableFlag::setLocked(from, true);
    }
    m_progress.insert(QStringLiteral("StatusMessage"), line);
    m_progress.insert(QStringLiteral("LogStatus"), kind);
    return result.ok() && attributesCopied;
}

bool BackupBasicUnit::copyOneFileSource(const QString& sourceFile, const QString& destinationFolder, bool switchBack)
{
    QVariantMap progress{{QStringLiteral("TotalFileNum"), switchBack ? 2 : 1},
                         {QStringLiteral("HandledFileNum"), 0},
                         {QStringLiteral("StatusMessage"), sourceFile}};
    QMetaObject::invokeMethod(this, [this, progress] { emit syncReportDoCopyOneFile(progress); }, Qt::QueuedConnection);

    const QString to = joined(destinationFolder, QFileInfo(sourceFile).fileName());
    QString line;
    int kind = LeftOut;
    bool answer = true;
    if (FileManagerUtility::compareModificationDate(sourceFile, to) != 1) {
        line = sourceFile + message(QStringLiteral(" is not Edited"));
    } else {
        const FileResult copied = files().copyFile(sourceFile, to);
        if (copied) {
            line = sourceFile + message(QStringLiteral(" is Copied"));
            kind = Copied;
        } else {
            line = sourceFile + message(QStringLiteral(" cannot be Copied")) + QStringLiteral(" (") + copied.message()
                + QLatin1Char(')');
            answer = false;
        }
    }
    progress.insert(QStringLiteral("HandledFileNum"), 1);
    progress.insert(QStringLiteral("StatusMessage"), line);
    progress.insert(QStringLiteral("LogStatus"), kind);
    QMetaObject::invokeMethod(this, [this, progress] { handleBackupProgress(progress); }, Qt::QueuedConnection);
    return answer;
}

bool BackupBasicUnit::synchronizeCopyBackup()
{
    const QString source = sourcePath();
    const QString destination = destinationPath();
    const QStringList sourceWalk = subpathsAtPath(QString(), source);
    QStringList removalList;
    if (m_hasKnownDates) {
        removalList = m_knownDates.keys();
        m_willHandleFileNum += removalList.size();
    } else if (!stopWork() && FileManagerUtility::fileIsDirectory(source)) {
        removalList = subpathsAtPath(QString(), destination);
    }
    addCopyBackupSource(source, destination, false, sourceWalk);
    if (!stopWork()) {
        processCopyingFilesWithCacheDict(recordedDates());
        if (!stopWork())
            storeNewCache();
    }
    m_progress.insert(QStringLiteral("TotalFileNum"), m_willHandleFileNum.load());
    if (m_keepHistory && historyPath().isEmpty())
        makeHistoryFolder(destination);
    if (QFileInfo::exists(source))
        removalPhase(removalList);
    sendFinishingNotification();
    return true;
}

void BackupBasicUnit::removalPhase(const QStringList& removalList)
{
    const QString source = sourcePath();
    const QString destination = destinationPath();
    const QString packageText = message(QStringLiteral(" is Contents of Package"));
    const QString freeSpaceText = message(QStringLiteral("Not enough free space for "));
    for (const QString& relative : removalList) {
        if (stopWork())
            break;
        pauseIfNeeded();
        QString line = relative + message(QStringLiteral(" is not Handled"));
        int kind = ProgressOnly;
        const QString from = joined(source, relative);
        const QString to = joined(destination, relative);

        bool goes = false;
        const bool belowUnreadFolder = std::any_of(m_unlistedFolders.begin(), m_unlistedFolders.end(),
                                                   [&](const QString& folder) {
                                                       return folder.isEmpty() || relative == folder
                                                           || relative.startsWith(folder + QLatin1Char('/'));
                                                   });
        const SourceItem item = belowUnreadFolder ? SourceItem{} : lookAt(from);
        if (belowUnreadFolder) {
            goes = false;
        } else if (!item.exists) {
            goes = isGone(from);
        } else {
            FileQuestion question;
            question.compareDates = false;
            question.sourceInfo = &*item.own;
            const std::optional<QString> reason = (item.isFolder && !isPackageName(from))
                ? m_filters->needToCopyFolder(source, destination, relative)
                : m_filters->needToCopyFile(source, destination, relative, question);
            goes = reason && *reason != packageText && *reason != freeSpaceText;
        }
        const std::optional<ItemInfo> present = goes ? files().itemInfo(to) : std::nullopt;
        if (present) {
            if (present->locked) {
                line = relative + message(QStringLiteral(" is not removed because it is locked."));
                kind = Removed;
            } else {
                if (m_keepHistory && QFileInfo(relative).fileName() != u".DS_Store" && !historyPath().isEmpty()) {
                    const QString kept = joined(historyPath(), relative);
                    FileManagerUtility::makeFoldersToPath(parentOf(kept));
                    files().moveItem(to, kept);
                } else {
                    files().removeItem(to);
                }
                line = relative + message(QStringLiteral(" is Removed"));
                kind = Removed;
                ++m_removedFiles;
            }
        }
        reportHandledItem(line, kind);
    }
}

bool BackupBasicUnit::updateCopyBackup()
{
    updateCopyBackupSource(sourcePath(), destinationPath());
    if (!stopWork())
        processCopyingFilesWithCacheDict(recordedDates());
    sendFinishingNotification();
    return true;
}

bool BackupBasicUnit::updateCopyBackupSource(const QString& source, const QString& destination)
{
    if (m_keepHistory && historyPath().isEmpty())
        makeHistoryFolder(destination);
    if (!QFileInfo::exists(source) || !QFileInfo::exists(destination))
        return false;
    if (!FileManagerUtility::fileIsDirectory(source))
        return copyOneFileSource(source, destination, false);
    const QStringList list = subpathsAtPath(QString(), source);
    reportWalkProblems();
    for (const QString& relative : list) {
        if (stopWork())
            break;
        pauseIfNeeded();
        m_progress.insert(QStringLiteral("TotalFileNum"), m_willHandleFileNum.load());
        const QString from = joined(source, relative);
        const QString to = joined(destination, relative);
        QString line;
        int kind = ProgressOnly;
        const SourceItem item = lookAt(from);
        const bool isFileOrPackage = item.exists && (!item.isFolder || isPackageName(from));
        if (isFileOrPackage && files().exists(to)) {
            const std::optional<QString> reason =
                m_filters->needToCopyFile(source, destination, relative, copyPassQuestion(item));
            if (!reason) {
                queueFile(relative, false, source, destination, item);
            } else {
                const int reasonKind = kindOfReason(*reason);
                kind = reasonKind == NoFreeSpace ? LeftOut : reasonKind;
                line = relative + *reason;
            }
        }
        reportHandledItem(line, kind);
    }
    return true;
}

bool BackupBasicUnit::switchBackCopyBackup()
{
    const QString source = sourcePath();
    const QString destination = destinationPath();
    const QStringList sourceWalk = subpathsAtPath(QString(), source);
    const QStringList destinationWalk = subpathsAtPath(QString(), destination);
    addCopyBackupSource(source, destination, true, sourceWalk);
    if (!stopWork()) {
        if (FileManagerUtility::fileIsDirectory(source)) {
            addCopyBackupSource(destination, source, false, destinationWalk);
        } else {
            addCopyBackupSource(joined(destination, QFileInfo(source).fileName()), parentOf(source), false,
                                destinationWalk);
        }
        processCopyingFilesWithCacheDict(recordedDates());
        if (!stopWork())
            storeNewCache();
    }
    sendFinishingNotification();
    return true;
}
