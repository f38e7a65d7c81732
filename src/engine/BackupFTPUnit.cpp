// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/BackupFTPUnit.h"

#include "util/PartialName.h"
#include "engine/HistoryVersions.h"

#include "engine/finder/FileManagerUtility.h"
#include "engine/finder/FileSystem.h"
#include "engine/finder/FinderInfo.h"
#include "ftp/FTPController.h"
#include "util/PathUtility.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <QFile>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

using PathUtility::lastComponent;

// The first argument is the translation context; it has to match the one in the translation files,
// or Qt hands the text back untranslated.
QString localized(const char* text)
{
    return QCoreApplication::translate("Vantory3", text);
}

} // namespace

// The style gives the synchronize flag only a starting value: run() sets it again from the
// operation, while a direct call of ftpBackup() goes by the value held here.
BackupFTPUnit::BackupFTPUnit(BackupSet& set, BackupProgressWindowController* controller)
    : BackupUnit(set, controller)
    , m_filters(std::make_unique<CopyFilters>(FilterSettings::fromSet(set), files()))
    , m_synchronize(set.backupStyle() == 11)
    , m_copySubFolder(set.copySubFolder())
{
    m_filters->freeSpace = {}; // the server's free space is not known
    // The account is read here, on the set's thread; the run works on a copy.
    if (FTPController* account = set.FTPInfo()) {
        m_myFTP = account->copy();
        // The password in memory goes with it; one kept only in the password
        // store is looked up by the copy on the run's thread (the store may
        // wait to be unlocked, and the set's thread answers the windows and the bus).
        m_myFTP->setPassword(account->password());
        // An object without a thread receives no events, and Qt lets any thread pull it in. Left
        // on the set's thread, it could only be pushed away from there.
        m_myFTP->moveToThread(nullptr); // taken up by the run's thread
    }
    // The dates of the last uploads; kept on disk when the set says so.
    m_knownDates = set.useCache() ? set.loadedCacheDict() : set.cacheDict();
}

// Defined here, where FTPController is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete it.
BackupFTPUnit::~BackupFTPUnit() = default;

bool BackupFTPUnit::supports(Operation operation) const
{
    return operation == Operation::FTP || operation == Operation::FTPSynchronize;
}

void BackupFTPUnit::run(Operation operation)
{
    if (!supports(operation)) {
        BackupUnit::run(operation);
        return;
    }
    auto filters = std::make_unique<CopyFilters>(m_filters->settings(), files());
    filters->freeSpace = {}; // the local disk says nothing of the server's
    m_filters = std::move(filters);
    m_synchronize = operation == Operation::FTPSynchronize;
    ftpBackup();
}

// Has to run first, on the thread that will call wait(): that thread's event loop delivers the
// account's signals.
void BackupFTPUnit::openAccount()
{
    // Without an account in the set a default-made controller stands in, so the code after this
    // call can use the pointer without a null test.
    if (!m_myFTP)
        m_myFTP = std::make_unique<FTPController>();
    if (m_myFTP->thread() != QThread::currentThread())
        m_myFTP->moveToThread(QThread::currentThread());
    // The address is passed rather than the value, so a stop asked for later can still be seen
    // through it.
    m_myFTP->setStopFlag(&stopFlag());
    // The controller is its own context object here, as in the other connections of this class;
    // one disconnect in closeAccount() therefore drops them together.
    QObject::connect(m_myFTP.get(), &FTPController::ftpConnectionIsFailed, m_myFTP.get(),
                     [this] { m_failedToConnect = true; });
}

void BackupFTPUnit::wait(const std::function<bool()>& done)
{
    // Events of the account run here. The wait ends as soon as an end the
    // account tells has made `done` hold (checked after the handlers that
    // note it, which were connected first); a short timer lets a stop be
    // seen while an operation is on its way.
    QEventLoop loop;
    const auto check = [&] {
        if (done() || stopWork() || m_failedToConnect)
            loop.quit();
    };
    if (m_myFTP) {
        FTPController* ftp = m_myFTP.get();
        QObject::connect(ftp, &FTPController::ftpTimeDifferenceCheckIsReady, &loop, check, Qt::QueuedConnection);
        QObject::connect(ftp, &FTPController::ftpFinishedCompleteListing, &loop, check, Qt::QueuedConnection);
        QObject::connect(ftp, &FTPController::ftpReceive0ByteLog, &loop, check, Qt::QueuedConnection);
        QObject::connect(ftp, &FTPController::ftpConnectionIsFailed, &loop, check, Qt::QueuedConnection);
    }
    QTimer timer;
    timer.setInterval(50);
    QObject::connect(&timer, &QTimer::timeout, &loop, check);
    timer.start();
    if (!(done() || stopWork() || m_failedToConnect))
        loop.exec();
}

// The result is true on every path, also after a failure or a stop; how the run went is told
// through the progress reports and not by the return value.
bool BackupFTPUnit::ftpBackup()
{
    m_ftpBackupEnded = false;
    // No total exists before the comparison has summed up the queue, so the bar starts as
    // indeterminate; ftpBackupSource() switches it to percent.
    handleBackupProgress({{QStringLiteral("TotalFileNum"), 1},
                          {QStringLiteral("HandledFileNum"), 0},
                          {QStringLiteral("LogStatus"), ProgressOnly},
                          {QStringLiteral("StatusMessage"), localized("Checking FTP directory...")},
                          {QStringLiteral("setIndeterminate"), true}});
    openAccount();
    FTPController& ftp = *m_myFTP;
    // Stays false when the run ends before the comparison. The stored dates are then kept, where
    // an empty map would otherwise replace them.
    bool compared = false;
    if (ftp.hostName().isEmpty()) {
        // Nothing to connect to: the run ends as failed, and says why.
        reportWorkNotDone(localized("The set has no FTP server: choose one as its destination."));
        // Nothing was opened yet, so the account is dropped directly instead of through
        // closeAccount().
        m_myFTP.reset();
        sendFinishingNotification();
        return true;
    }

    // Connecting, and the clock difference: a probe file is put and listed.
    QObject::connect(&ftp, &FTPController::ftpTimeDifferenceCheckIsReady, &ftp, [this] { m_ftpBackupEnded = true; });
    // The three requests are issued back to back; only the end of the clock check is waited for.
    ftp.openConnection();
    ftp.makeAccountDirectory();
    ftp.checkTimeDifferenceForAppName(QStringLiteral("Vantory"));
    wait([this] { return m_ftpBackupEnded; });

    if (!m_failedToConnect && !stopWork()) {
        // The remote tree.
        m_ftpBackupEnded = false;
        QObject::connect(&ftp, &FTPController::ftpUpdatedDirectoryListing, &ftp, [this](qsizetype entries) {
            handleBackupProgress({{QStringLiteral("TotalFileNum"), qint64(entries)},
                                  {QStringLiteral("HandledFileNum"), 0},
                                  {QStringLiteral("LogStatus"), ProgressOnly}});
        });
        // The flag had to be lowered before this request: still raised from the clock check, it
        // would end the next wait at once and the comparison would see an unfinished listing.
        QObject::connect(&ftp, &FTPController::ftpFinishedCompleteListing, &ftp, [this] { m_ftpBackupEnded = true; });
        ftp.buildCompleteListForDirectory(ftp.directory());
        wait([this] { return m_ftpBackupEnded; });
        // A problem while listing is reported but does not end the run; whether a synchronize may
        // still remove anything is decided later from listingCutShort().
        for (const QString& problem : ftp.takeOperationErrors())
            handleBackupProgress({{QStringLiteral("LogStatus"), Failed}, {QStringLiteral("StatusMessage"), problem}});
    }

    if (!m_failedToConnect && !stopWork()) {
        // The clock difference from the probe's date on the server.
        const QString probeKey = ftp.directory().isEmpty()
            ? QLatin1String(FTPController::kProbeFileName)
            : ftp.directory() + QLatin1Char('/') + QLatin1String(FTPController::kProbeFileName);
        // value() gives a default-made entry when the probe is not in the listing, and the
        // difference then keeps its earlier value unless both dates are there.
        const FTPListing::Entry probe = ftp.FTPFileInfoList().value(probeKey);
        const QDateTime local = ftp.baseDateForCheckTimeDifference();
        // Local time minus server time, in seconds, to be added to a server date. A probe listed
        // at 10:00:00 with a local base date of 10:02:30 gives 150.0.
        if (probe.hasDate && local.isValid())
            m_timeDifference = double(probe.modified().msecsTo(local)) / 1000.0;

        // The remote root is kept with a leading slash: "backups/mac" becomes "/backups/mac", and
        // an empty directory becomes "/".
        QString root = ftp.directory();
        if (!root.startsWith(QLatin1Char('/')))
            root.prepend(QLatin1Char('/'));
        // Lowered before the queue can start: while it is raised,
        // FTPBackupBackupProcessNextQueue() returns at once and no entry would be worked.
        m_ftpBackupEnded = false;
        m_FTPCopyQueue.clear();
        m_FTPCopyFileQueue.clear();
        ftpBackupSource(sourcePath(), root);
        compared = true;
        ftp.FTPFileInfoList().remove(probeKey);
        // The end of the probe's removal starts the queue.
        QObject::connect(&ftp, &FTPController::ftpReceive0ByteLog, &ftp, [this] { FTPBackupBackupProcessNextQueue(); });
        // Asked for only after the handler is connected and the queue is filled; an end marker
        // that came earlier would be missed, or would find an empty queue and end the run.
        ftp.cleanCheckTimeDifferenceFile();
        wait([this] { return m_ftpBackupEnded; });
    } else {
        // The probe is cleared away here too, but no handler is connected and nothing is waited
        // for, so this does not start a queue.
        ftp.cleanCheckTimeDifferenceFile();
    }

    if (m_failedToConnect)
        failureEnd();
    if (compared && !dryRun()) {
        // The dates of what is on the server now: unchanged files and the uploads that completed.
        changeSet([cache = m_newCacheDict](BackupSet& set) {
            if (set.useCache())
                set.storeCacheDict(cache);
            else
                set.setCacheDict(cache);
        });
    }
    // A stop can leave entries behind. They go before the session is closed, so that a marker
    // arriving meanwhile finds nothing to start.
    m_FTPCopyQueue.clear();
    m_FTPCopyFileQueue.clear();
    closeAccount();
    sendFinishingNotification();
    return true;
}

// Needs a live m_myFTP and leaves it null. Whatever is still wanted from the controller, such as
// the reason for a failure, has to be read before this call.
void BackupFTPUnit::closeAccount()
{
    m_myFTP->closeConnection();
    // The handlers capture this unit; dropped here, they cannot be called by the events that the
    // drain below still runs.
    QObject::disconnect(m_myFTP.get(), nullptr, m_myFTP.get(), nullptr);
    m_myFTP->clearDirectoryInfo();
    // Let the session say goodbye before the account goes.
    QEventLoop drain;
    // One pass over the events that are pending now; it does not wait for new ones, so a silent
    // server cannot hold up the end of the run.
    drain.processEvents(QEventLoop::ExcludeUserInputEvents);
    m_myFTP.reset();
}

void BackupFTPUnit::failureEnd()
{
    const QString why = m_myFTP ? m_myFTP->connectionFailure() : QString();
    // Not one item that failed: the run as a whole could not be done.
    const bool sftp = m_myFTP && m_myFTP->protocol() == u"sftp";
    reportWorkNotDone((sftp ? localized("Because of SFTP connection failure, backup cannot be completed.")
                            : localized("Because of FTP connection failure, backup cannot be completed."))
                      + (why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(why)));
}

bool BackupFTPUnit::ftpBackupSource(const QString& source, const QString& destination)
{
    RemoteListing& remote = m_myFTP->FTPFileInfoList();
    m_sourceRoot = source;
    m_remoteRoot = destination;
    queueLeftoverUploads(remote);
    qsizetype serverItems = 0;
    remote.forEach([&serverItems](const QString& key, const FTPListing::Entry&) {
        if (!key.endsWith(QLatin1String(FTPController::kProbeFileName)))
            ++serverItems;
    });
    const QStringList items = subpathsAtPath(QString(), source);
    // What could not be read is told, and its copy on the server is kept.
    QStringList unreadFolders;
    if (!FileManagerUtility::fileIsDirectory(source) || (!m_copySubFolder && !QFileInfo(source).isReadable()))
        unreadFolders.append(QString());
    for (const QString& problem : takeWalkProblems()) {
        const QString folder = problem.section(QStringLiteral(" ("), 0, 0);
        unreadFolders.append(folder);
        handleBackupProgress({{QStringLiteral("LogStatus"), Failed},
                              {QStringLiteral("StatusMessage"),
                               localized("The folder %1 could not be read").arg(folder.isEmpty() ? source + problem : problem)}});
    }
    if (unreadFolders.contains(QString()) && !FileManagerUtility::fileIsDirectory(source))
        handleBackupProgress({{QStringLiteral("LogStatus"), Failed},
                              {QStringLiteral("StatusMessage"), localized("The source folder %1 is not there").arg(source)}});
    QSet<QString> reasons;
    m_FTPCopyFileQueue.reserve(m_FTPCopyFileQueue.size() + items.size());
    for (const QString& p : items) {
        if (stopWork() || m_failedToConnect)
            break;
        pauseIfNeeded();
        const QString local = PathUtility::joined(source, p);
        const QString remotePath = FTPController::remotePath(destination, p);
        const QString key = FTPController::infoDictKeyForPath(remotePath);
        const FTPListing::Entry entry = remote.value(key);
        const std::optional<ItemInfo> facts = files().itemInfo(local);
        if (!facts)
            continue; // gone since the walk
        QueueEntry q;
        const bool isPackage = facts->isFolder() && FinderInfo::isFilePackageAtPath(local);
        if (facts->isFolder() && !isPackage) {
            std::optional<QString> reason;
            int status = LeftOut;
            if (!m_copySubFolder) {
                reason = message(QStringLiteral(" is Sub Folder"));
            } else if ((reason = m_filters->needToCopyFolder(source, destination, p))) {
                status = *reason == message(QStringLiteral(" is Contents of Package")) ? ProgressOnly : LeftOut;
            }
            if (reason) {
                q.LogStatus = status;
                q.item = p;
                q.reason = *reason;
                m_exceptionFolderPath = local;
            } else if (!entry.isValid()) {
                q.FTPFileType = MakeFolder;
                q.item = p;
                q.reason = message(QStringLiteral(" is Copied"));
                q.LogStatus = FolderMade;
                q.originalFileSize = 1024;
                m_totalFileSize += 1024;
            } else {
                q.LogStatus = ProgressOnly;
                q.item = p;
                q.reason = message(QStringLiteral(" is not Edited"));
                m_exceptionFolderPath.clear();
            }
        } else {
            const QVariantMap entryMap = entry.isValid() ? entry.toMap() : QVariantMap();
            FileQuestion question;
            question.compareDates = true;
            question.checkParent = true;
            // The date of the last upload counts only while the server still
            // lists the item: a copy removed there (or a new remote folder) is sent again.
            question.knownDates = entry.isValid() ? &m_knownDates : nullptr;
            question.recordedDates = &m_newCacheDict;
            question.remoteEntry = &entryMap;
            question.remoteTimeOffsetSeconds = m_timeDifference;
            question.sourceInfo = &*facts;
            if (entry.isValid() && entry.isFolder() && !isPackage) {
                // A folder on the server where the source now has a file: it
                // may hold the only copies of what left the source, and the
                // file has no place beside it.
                q.LogStatus = Failed;
                q.item = p;
                q.reason = localized(" cannot be Copied (the server holds a folder of that name)");
            } else if (const auto reason = m_filters->needToCopyFile(source, destination, p, question)) {
                q.LogStatus = *reason == message(QStringLiteral(" is not Edited"))           ? NotModified
                    : *reason == message(QStringLiteral(" is Contents of Package")) ? ProgressOnly
                    : *reason == message(QStringLiteral("Not enough free space for ")) ? NoFreeSpace
                    : *reason == message(QStringLiteral(" is Socket"))                 ? NotCopyable
                                                                                     : LeftOut;
                q.item = p;
                q.reason = *reason;
                // An unchanged file whose mode the server tells (SFTP) and
                // keeps otherwise: the mode alone is given, as an upload gives it.
                const int wanted = int((facts->mode & 0777) | 0600);
                if (q.LogStatus == NotModified && entry.mode >= 0 && facts->kind == ItemInfo::Kind::File
                    && entry.type == FTPListing::kFileType && (entry.mode & 07777) != wanted) {
                    q.FTPFileType = SetMode;
                    q.mode = wanted;
                    q.LogStatus = AttributesUpdated;
                    q.reason = localized(": attributes updated (mode)");
                }
            } else if (!serverHolds(*facts, p, &q)) {
                // told once at the end of the walk, or with a line of its own
            } else {
                q.FTPFileType = isPackage ? UploadPackage : UploadFile;
                q.item = p;
                q.reason = message(QStringLiteral(" is Copied"));
                q.LogStatus = Copied;
                q.originalFileSize = isPackage ? FileManagerUtility::calcSizeOfDirectory(local) : quint64(facts->sizeBytes);
                m_totalFileSize += q.originalFileSize;
                q.modifiedMs = facts->modifiedNs / 1'000'000;
                if (facts->hasFurtherNames())
                    tellLinksNotKept();
                // Its date enters the cache only once the upload has completed.
            }
        }
        // One copy of each reason for the whole queue: a few texts serve every item.
        q.reason = *reasons.insert(q.reason);
        m_FTPCopyFileQueue.append(q);
        const bool contents = q.reason == message(QStringLiteral(" is Contents of Package"))
            || q.reason == message(QStringLiteral(" is Contents of Excepted Name Folder"))
            || q.reason == message(QStringLiteral(" is Contents of Excepted Label Folder"));
        // A copy that could not be sent keeps the one on the server.
        if (!contents && ((q.LogStatus != LeftOut && q.LogStatus <= TimedProgress) || q.LogStatus == NoFreeSpace
                          || q.LogStatus == NotCopyable || q.FTPFileType == SetMode)) {
            remote.remove(key); // the server's copy is accounted for
        }
    }
    reportLinksNotKept();
    if (m_synchronize && m_myFTP->listingCutShort()) {
        // What the server holds is not known as a whole: nothing is removed.
        handleBackupProgress({{QStringLiteral("LogStatus"), Failed},
                              {QStringLiteral("StatusMessage"),
                               localized("The server's listing is incomplete: nothing is removed from the server.")}});
    } else if (m_synchronize && !stopWork() && !m_failedToConnect) {
        queueRemovals(source, unreadFolders, items.isEmpty(), serverItems);
    }

    m_didHandledFileNum = 0;
    m_FTPCopyQueue = std::exchange(m_FTPCopyFileQueue, {});
    m_willHandleFileNum = m_FTPCopyQueue.size();
    m_myFTP->openConnectionIfNeeded();
    m_startTime = QDateTime::currentDateTime();
    handleBackupProgress({{QStringLiteral("setIndeterminate"), false},
                          {QStringLiteral("TotalFileNum"), 100},
                          {QStringLiteral("HandledFileNum"), 0},
                          {QStringLiteral("LogStatus"), ProgressOnly}});
    return true;
}

void BackupFTPUnit::queueRemovals(const QString& source, const QStringList& unreadFolders, bool sourceIsEmpty,
                                  qsizetype serverItems)
{
    if (unreadFolders.contains(QString()))
        return; // the source itself could not be read: the server keeps everything
    const RemoteListing& remote = m_myFTP->FTPFileInfoList();
    const QString directory = m_myFTP->directory();
    QList<QueueEntry> removals;
    remote.forEach([&](const QString& key, const FTPListing::Entry& entry) {
        if (key.split(QLatin1Char('/')).contains(QLatin1String(FTPController::kProbeFileName)))
            return;
        const QString relative = directory.isEmpty() ? key : key.mid(directory.size() + 1);
        if (isInsideAny(relative, unreadFolders))
            return;
        // Inside a local package that is kept as it is on the server: left alone.
        const QStringList parts = relative.split(QLatin1Char('/'));
        bool insideKeptPackage = false;
        QString prefix;
        for (qsizetype i = 0; i + 1 < parts.size() && !insideKeptPackage; ++i) {
            prefix = prefix.isEmpty() ? parts.at(i) : prefix + QLatin1Char('/') + parts.at(i);
            const QString local = PathUtility::joined(source, prefix);
            if (FinderInfo::isFilePackageAtPath(local)) {
                const QString packageKey = directory.isEmpty() ? prefix : directory + QLatin1Char('/') + prefix;
                insideKeptPackage = !remote.contains(packageKey);
            }
        }
        if (insideKeptPackage)
            return;
        QueueEntry q;
        q.FTPFileType = entry.type == FTPListing::kFileType ? RemoveFile : RemoveFolder;
        q.LogStatus = LeftOut;
        q.item = key;
        q.reason = message(QStringLiteral(" is Removed"));
        q.depth = int(key.split(QLatin1Char('/')).size());
        q.originalFileSize = 1024;
        m_totalFileSize += 1024;
        removals.append(q);
    });
    std::stable_sort(removals.begin(), removals.end(), &BackupFTPUnit::sortFilesToRemoveWithDepth);
    // As for a local synchronize: taking most of the server's copy away is asked first.
    const QString server = m_myFTP->hostName() + QLatin1Char('/') + directory;
    if (!removals.isEmpty() && !mayRemove(removals.size(), std::max(serverItems, removals.size()), sourceIsEmpty, server)) {
        for (const QueueEntry& removal : std::as_const(removals))
            m_totalFileSize -= removal.originalFileSize;
        return;
    }
    m_FTPCopyFileQueue.append(removals);
}

void BackupFTPUnit::queueLeftoverUploads(RemoteListing& remote)
{
    // Uploads of killed runs go under our temporary names: never items. Those
    // nothing has written to for ten minutes (by the server's clock, set
    // right by the measured difference) are removed before anything else.
    constexpr qint64 kStaleMs = 10LL * 60 * 1000;
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    struct Aside {
        QString key;
        QString name; // of the file it is the old copy of
        FTPListing::Entry entry;
    };
    QList<Aside> asides;
    remote.removeIf([&](const QString& key, const FTPListing::Entry& entry) {
        if (!FileSystem::isPartialName(entry.name))
            return false;
        if (std::optional<QString> name = PartialName::asideOf(entry.name); name && entry.type == FTPListing::kFileType) {
            asides.append({key, *std::move(name), entry});
            return true;
        }
        const qint64 writtenMs = entry.modifiedMs + qint64(m_timeDifference * 1000);
        if (entry.type == FTPListing::kFileType && entry.hasDate && nowMs - writtenMs > kStaleMs) {
            QueueEntry q;
            q.FTPFileType = RemoveFile;
            q.LogStatus = ProgressOnly;
            q.item = key;
            m_FTPCopyFileQueue.append(q);
        }
        return true;
    });
    for (Aside& aside : asides) {
        const QString target = RemoteListing::keyFor(RemoteListing::folderOf(aside.key), aside.name);
        QueueEntry q;
        q.item = aside.key;
        if (remote.contains(target)) {
            // The new copy took its place: the old one is no longer needed.
            q.FTPFileType = RemoveFile;
            q.LogStatus = ProgressOnly;
        } else {
            // A run ended between taking the old copy aside and putting the
            // new one in its place: the old copy is the server's copy again.
            q.FTPFileType = PutBackFile;
            q.LogStatus = Copied;
            q.item = target;
            q.aside = aside.entry.name;
            q.reason = localized(" is put back: a run that ended while it replaced the file had left the old copy aside");
            aside.entry.name = aside.name;
            remote.insert(target, aside.entry);
        }
        m_FTPCopyFileQueue.append(q);
    }
}

bool BackupFTPUnit::isInsideRemoteRoot(const QString& key) const
{
    // Cleaning the path resolves its dots before the test: under the root "/backups/mac", the key
    // "backups/mac/../../etc/x" becomes "/etc/x" and is refused.
    const QString target = QDir::cleanPath(QLatin1Char('/') + key);
    const QString root = QDir::cleanPath(m_remoteRoot.isEmpty() ? QStringLiteral("/") : m_remoteRoot);
    if (FTPListing::hasControlCharacters(target) || target == root)
        return false;
    // The added slash keeps "/backups/mac2/x" out of "/backups/mac". The root "/" needs its own
    // case, since "//" would match no cleaned path.
    return root == u"/" ? target.size() > 1 : target.startsWith(root + QLatin1Char('/'));
}

bool BackupFTPUnit::sortFilesToRemoveWithDepth(const QueueEntry& a, const QueueEntry& b)
{
    // Has to stay a strict comparison: std::stable_sort requires false for two equal depths.
    return a.depth > b.depth;
}

void BackupFTPUnit::reportEstimate()
{
    // With nothing to count, the work is complete by definition, and a division by zero is
    // avoided.
    const double ratio = m_totalFileSize == 0 ? 1.0 : std::min(1.0, double(m_handledFileSize) / double(m_totalFileSize));
    const double elapsed = double(m_startTime.msecsTo(QDateTime::currentDateTime())) / 1000.0;
    // Projects the time so far onto the rest: 256 of 1024 bytes after 30 s is a ratio of 0.25, so
    // 30 / 0.25 - 30 + 1 gives 91 s. At ratio 0 no estimate is possible and 0 is reported.
    const double secondsToEnd = ratio > 0 ? elapsed / ratio - elapsed + 1 : 0;
    m_progressInfoDict.insert(QStringLiteral("TotalFileNum"), 100);
    m_progressInfoDict.insert(QStringLiteral("HandledFileNum"), ratio * 100.0);
    m_progressInfoDict.insert(QStringLiteral("SecondsToEnd"), secondsToEnd);
    m_progressInfoDict.insert(QStringLiteral("EstimateTimeToEnd"),
                              m_startTime.addMSecs(qint64((elapsed + secondsToEnd) * 1000)));
    m_progressInfoDict.insert(QStringLiteral("HandledBytes"), qint64(std::min(m_handledFileSize, m_totalFileSize)));
    m_progressInfoDict.insert(QStringLiteral("TotalBytes"), qint64(m_totalFileSize));
    handleBackupProgress(m_progressInfoDict);
}

void BackupFTPUnit::tellLinksNotKept()
{
    if (std::exchange(m_linksNotKeptTold, true))
        return;
    addLog(localized("The server cannot hold hard links: each name of a file with several names is copied on its own.")
               + QLatin1Char('\n'),
           RunLog::Color::Black);
}

void BackupFTPUnit::settleFinishedEntry()
{
    const QueueEntry q = *std::exchange(m_working, std::nullopt);
    const QStringList errors = m_myFTP->takeOperationErrors();
    for (const QString& notice : m_myFTP->takeNotices())
        addLog(notice + QLatin1Char('\n'));
    m_handledFileSize += q.originalFileSize;
    m_progressInfoDict.insert(QStringLiteral("FTPCopyingStatus"), true);
    if (m_myFTP->takeOperationStopped() && errors.isEmpty()) {
        // Cut by the stop: neither done nor failed, and told by the run's end.
        m_progressInfoDict.insert(QStringLiteral("LogStatus"), ProgressOnly);
        m_progressInfoDict.insert(QStringLiteral("StatusMessage"), QString());
    } else if (errors.isEmpty()) {
        if (q.FTPFileType == UploadFile || q.FTPFileType == UploadPackage)
            m_newCacheDict.insert(q.item, QDateTime::fromMSecsSinceEpoch(q.modifiedMs, Qt::UTC));
        if (q.isRemoval() && q.LogStatus != ProgressOnly)
            ++(q.FTPFileType == RemoveFolder ? m_removedFolders : m_removedFiles);
        m_progressInfoDict.insert(QStringLiteral("LogStatus"), q.LogStatus);
        m_progressInfoDict.insert(QStringLiteral("StatusMessage"), q.message());
    } else {
        const QString why = errors.join(QStringLiteral("; "));
        m_progressInfoDict.insert(QStringLiteral("LogStatus"), Failed);
        m_progressInfoDict.insert(QStringLiteral("StatusMessage"),
                                  q.FTPFileType == PutBackFile
                                      ? q.item + localized(" could not be put back from %1 (%2)").arg(q.aside, why)
                                  : q.isRemoval() ? q.item + localized(" could not be removed (%1)").arg(why)
                                  : q.FTPFileType == SetMode
                                      ? q.item + localized(": its attributes could not be updated (%1)").arg(why)
                                      : q.item + message(QStringLiteral(" cannot be Copied")) + QStringLiteral(" (") + why + QLatin1Char(')'));
    }
    reportEstimate();
}

void BackupFTPUnit::FTPBackupBackupProcessNextQueue()
{
    if (m_ftpBackupEnded)
        return; // a late end marker
    if (m_working && m_myFTP->connectionIsOpen() && m_myFTP->scriptsRunning() > 0)
        return; // a package is put with many scripts: the last one's end counts
    // Entries with nothing to do are worked here at once; an operation ends
    // this call, and its end marker calls again.
    for (;;) {
        pauseIfNeeded();
        if (m_working)
            settleFinishedEntry();
        if (m_FTPCopyQueue.isEmpty() || m_failedToConnect || stopWork()) {
            m_ftpBackupEnded = true;
            return;
        }
        QueueEntry q = m_FTPCopyQueue.takeFirst();
        ++m_didHandledFileNum;
        if (q.isCopy()) {
            handleBackupProgress({{QStringLiteral("LogStatus"), TimedProgress},
                                  {QStringLiteral("StatusMessage"), message(QStringLiteral("copying ")) + q.item},
                                  {QStringLiteral("FTPCopyingStatus"), true}});
        }
        FTPController& ftp = *m_myFTP;
        switch (q.FTPFileType) {
        case MakeFolder:
            m_working = q;
            ftp.makeDirectory({lastComponent(q.item)}, PathUtility::parentPath(FTPController::remotePath(m_remoteRoot, q.item)));
            return;
        case UploadFile:
            m_working = q;
            ftp.uploadFile(PathUtility::joined(m_sourceRoot, q.item),
                           PathUtility::parentPath(FTPController::remotePath(m_remoteRoot, q.item)));
            return;
        case UploadPackage:
            m_working = q;
            ftp.putFolder(PathUtility::joined(m_sourceRoot, q.item),
                          PathUtility::parentPath(FTPController::remotePath(m_remoteRoot, q.item)));
            return;
        case SetMode:
            m_working = q;
            ftp.setFileMode(lastComponent(q.item), PathUtility::parentPath(FTPController::remotePath(m_remoteRoot, q.item)),
                            q.mode);
            return;
        case PutBackFile:
            if (!isInsideRemoteRoot(q.item))
                continue; // never: the key comes from a listing of the set's folder
            m_working = q;
            ftp.renameFile(q.aside, lastComponent(q.item), QLatin1Char('/') + PathUtility::parentPath(q.item));
            return;
        case RemoveFile:
        case RemoveFolder:
            if (!isInsideRemoteRoot(q.item)) {
                // Whatever the listing said, nothing outside the set's folder is removed.
                m_handledFileSize += q.originalFileSize;
                handleBackupProgress({{QStringLiteral("LogStatus"), Failed},
                                      {QStringLiteral("StatusMessage"),
                                       q.item + localized(" lies outside the backup folder on the server and is not removed")}});
                continue;
            }
            m_working = q;
            if (q.FTPFileType == RemoveFolder) {
                ftp.removeDirectories({lastComponent(q.item)}, QLatin1Char('/') + PathUtility::parentPath(q.item));
                return;
            }
            ftp.removeFiles({lastComponent(q.item)}, QLatin1Char('/') + PathUtility::parentPath(q.item));
            return;
        default:
            m_handledFileSize += q.originalFileSize;
            m_progressInfoDict.insert(QStringLiteral("FTPCopyingStatus"), false);
            handleBackupProgress({{QStringLiteral("LogStatus"), q.LogStatus},
                                  {QStringLiteral("StatusMessage"), q.message()},
                                  {QStringLiteral("TotalFileNum"), 100},
                                  {QStringLiteral("HandledFileNum"),
                                   m_totalFileSize ? double(m_handledFileSize) * 100.0 / double(m_totalFileSize) : 0.0}});
            break;
        }
    }
}

void BackupFTPUnit::giveCachedDates(const QString& entry, const QString& local)
{
    // The dates of the last backup, where it recorded them: the same as the
    // server's where it keeps them, the source's where it cannot.
    for (auto it = m_knownDates.cbegin(); it != m_knownDates.cend(); ++it) {
        const QString& key = it.key();
        QString file;
        if (entry.isEmpty())
            file = PathUtility::joined(local, key);
        else if (key == entry || key.startsWith(entry + QLatin1Char('/')))
            file = local + key.mid(entry.size());
        else
            continue;
        const QDateTime date = it.value().toDateTime();
        const std::optional<ItemInfo> info = files().itemInfo(file);
        if (!date.isValid() || !info || info->kind != ItemInfo::Kind::File)
            continue;
        const qint64 ms = date.toMSecsSinceEpoch();
        const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(ms / 1000), long(ms % 1000) * 1000000}};
        ::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, AT_SYMLINK_NOFOLLOW);
    }
}

bool BackupFTPUnit::runRestoreFTPFile()
{
    // The server holds the backup as it is now, and nothing of its past.
    if (restoresKeptVersion() && m_restoreVersion != QLatin1String(HistoryVersions::kLatest)) {
        for (const QString& entry : std::as_const(m_restoreList))
            reportRestoreFailure(entry.isEmpty() ? QStringLiteral("/") : entry,
                                 localized("an FTP set keeps no earlier versions"));
        endRestore();
        return true;
    }
    if (refusesRestoreTarget()) {
        endRestore();
        return true;
    }
    if (!m_restoreTarget.isEmpty())
        makeDirectriesToPath(m_restoreTarget);
    openAccount();
    FTPController& ftp = *m_myFTP;
    m_restoreLeft = m_restoreList;
    m_willHandleFileNum = m_restoreLeft.size();

    // Which remote paths are folders: the listing of the remote tree.
    m_ftpBackupEnded = false;
    QObject::connect(&ftp, &FTPController::ftpFinishedCompleteListing, &ftp, [this] { m_ftpBackupEnded = true; });
    ftp.buildCompleteListForDirectory(ftp.directory());
    wait([this] { return m_ftpBackupEnded; });
    for (const QString& problem : ftp.takeOperationErrors())
        handleBackupProgress({{QStringLiteral("LogStatus"), Failed}, {QStringLiteral("StatusMessage"), problem}});
    QObject::connect(&ftp, &FTPController::ftpReceive0ByteLog, &ftp, [this] { m_restoreEnded = true; });
    ftp.openConnection();

    while (!m_restoreLeft.isEmpty() && !stopWork() && !m_failedToConnect) {
        const QString entry = m_restoreLeft.takeFirst();
        handleBackupProgress({{QStringLiteral("TotalFileNum"), m_willHandleFileNum.load()},
                              {QStringLiteral("HandledFileNum"), m_willHandleFileNum.load() - m_restoreLeft.size() - 1},
                              {QStringLiteral("StatusMessage"), entry}});
        // Paths come from lists and scripts: none may lead out of the source.
        if (!entry.isEmpty() && !PathUtility::staysInside(entry)) {
            reportRestoreFailure(entry, localized("the path leads out of the backup"));
            continue;
        }
        const QString local = !m_restoreTarget.isEmpty() ? restoreTargetFor(entry)
            : entry.isEmpty()                          ? sourcePath()
                                                       : PathUtility::joined(sourcePath(), entry);
        const QString remoteKey = ftp.directory().isEmpty() ? entry : FTPController::remotePath(ftp.directory(), entry);
        if (!entry.isEmpty() && !ftp.FTPFileInfoList().contains(remoteKey)) {
            reportRestoreFailure(entry, localized("it is not on the server"));
            continue;
        }
        if (const QString problem = restorePlaceProblem(local); !problem.isEmpty()) {
            reportRestoreFailure(entry.isEmpty() ? QStringLiteral("/") : entry, problem);
            continue;
        }
        const QString aside = oldItemPath(local);
        const bool existed = QFileInfo::exists(local) || QFileInfo(local).isSymLink();
        if (const FileResult moved = renameFile(local); !moved) {
            reportRestoreFailure(entry, localized("the present item could not be moved aside (%1)").arg(moved.message()));
            continue;
        }
        makeDirectriesToPath(QFileInfo(local).path());
        m_restoreEnded = false;
        if (m_restoreTarget.isEmpty() || entry.isEmpty()) {
            ftp.downloadFiles({entry}, QString(), m_restoreTarget.isEmpty() ? sourcePath() : local);
        } else {
            // The item alone, by its name, into the chosen folder.
            const QString parent = PathUtility::parentPath(entry);
            ftp.downloadFiles({PathUtility::lastComponent(entry)},
                              parent.isEmpty() ? QString() : FTPController::remotePath(ftp.directory(), parent),
                              PathUtility::withoutTrailingSlashes(m_restoreTarget));
        }
        wait([this] { return m_restoreEnded; });
        QStringList errors = ftp.takeOperationErrors();
        // A connection that could not be had again ends the script without a
        // failed command: what it was to bring did not come either.
        if (m_failedToConnect && errors.isEmpty())
            errors.append(ftp.connectionFailure().isEmpty() ? localized("the connection to the server was lost")
                                                            : ftp.connectionFailure());
        ++m_didHandledFileNum;
        if (errors.isEmpty() && !stopWork()) {
            if (existed)
                noteKeptAside(local, aside);
            giveCachedDates(entry, local);
            handleBackupProgress({{QStringLiteral("HandledFileNum"), m_didHandledFileNum.load()},
                                  {QStringLiteral("TotalFileNum"), m_willHandleFileNum.load()},
                                  {QStringLiteral("StatusMessage"), (entry.isEmpty() ? QStringLiteral("/") : entry)
                                                                        + message(QStringLiteral(" is Copied"))},
                                  {QStringLiteral("LogStatus"), Copied}});
            continue;
        }
        --m_didHandledFileNum;
        reportRestoreFailure(entry.isEmpty() ? QStringLiteral("/") : entry, errors.join(QStringLiteral("; ")));
        // Nothing came: the present item returns.
        if (existed && !QFileInfo::exists(local) && QFileInfo::exists(aside))
            files().moveItem(aside, local);
    }
    if (m_failedToConnect)
        failureEnd();
    closeAccount();
    endRestore();
    return true;
}
