// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/BackupUnit.h"

#include "engine/BackupBasicUnit.h"
#include "engine/BackupCompressUnit.h"
#include "engine/BackupFTPUnit.h"
#include "engine/BackupSelectableUnit.h"
#include "engine/MessageTable.h"
#include "engine/ProgressDisplay.h"
#include "engine/RemovalQuestion.h"
#include "engine/finder/FileManagerUtility.h"
#include "engine/finder/FileSystem.h"
#include "engine/finder/FinderInfo.h"
#include "platform/DesktopNotifications.h"
#include "util/FileName.h"
#include "util/PathUtility.h"
#include "util/StringUtility.h"
#include "util/SystemLog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Holds what every kind of backup run shares: a snapshot of the set's settings, the folder walks,
// and the way reports and the ending reach the user. Walks run on a worker, hand each item to a
// sink and collect what could not be read. A report is counted and logged where it is made, while
// its display goes through a one-place buffer to the main thread. The ending is queued there too,
// so that it follows earlier reports. Flags such as stop and pause are checked between steps,
// locks guard what threads share, and a dry run keeps reports and logs quiet.
qint64 nowSeconds()
{
    return QDateTime::currentSecsSinceEpoch();
}

} // namespace

// An empty side gives the other one unchanged, so names directly under a walk's root get no
// leading slash. A trailing slash is not doubled: "/" and "a" give "/a".
QString BackupUnit::joinedPath(const QString& folder, const QString& name)
{
    if (folder.isEmpty())
        return name;
    if (name.isEmpty())
        return folder;
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

std::unique_ptr<BackupUnit> BackupUnit::unitForStyle(int style, BackupSet& set,
                                                     BackupProgressWindowController* controller)
{
    // A style without a unit of its own runs on the basic unit, which ends
    // its run as unavailable.
    if (style == 3 || style == 5)
        return std::make_unique<BackupCompressUnit>(set, controller);
    if (style >= 8 && style <= 10)
        return std::make_unique<BackupSelectableUnit>(set, controller);
    if (style == 6 || style == 11)
        return std::make_unique<BackupFTPUnit>(set, controller);
    return std::make_unique<BackupBasicUnit>(set, controller);
}

BackupUnit::BackupUnit(BackupSet& set, BackupProgressWindowController* /*controller*/)
    : m_set(&set)
    , m_name(set.name())
    , m_backupSetID(set.backupSetID())
    , m_backupStyle(set.backupStyle())
    , m_files(&FileSystem::standard())
{
    // The settings are copied while the unit is made, so edits to the set during a run do not
    // change what that run does.
    m_sourcePath = set.originalPath();
    m_destinationPath = set.backupPath();
    m_historyFolder = set.historyFolder();
    m_numberOfGenerations = set.numberOfGenerations();
    // Whichever came later counts, so a cancelled run also moves this date forward.
    m_lastRunDate = std::max(set.lastBackupDate(), set.canceledDate());
    if (set.thinHistoryByAge())
        m_historyThinning = HistoryThinning{set.historyKeepAllDays(), set.historyDailyDays(), set.historyWeeklyDays()};
    m_copySubFolder = set.copySubFolder();
    m_isFTPBackup = set.isFTPBackup();
    m_makeLog = set.makeLog();
    m_keepHistory = set.makeHistory();
    // Starts the clock for timed progress, so the first such report waits its interval as well.
    m_copyTimer = nowSeconds();
}

// The change runs later on the set's own thread, so a caller cannot count on it being made on
// return. The pointer is tested again when it runs, as the set may be gone by then.
void BackupUnit::changeSet(std::function<void(BackupSet&)> change)
{
    QMetaObject::invokeMethod(
        m_set.data(),
        [set = m_set, change = std::move(change)] {
            if (set)
                change(*set);
        },
        Qt::QueuedConnection);
}

BackupUnit::~BackupUnit()
{
    // The stop flag is raised before the wait, so cleaning that checks it can end early instead of
    // holding up the destructor. The record is flushed only when that background work is over.
    m_stopWork = true;
    if (m_cleaning.valid())
        m_cleaning.wait();
    const QMutexLocker locked(&m_historyRecordLock);
    flushHistoryRecord(); // a run that never reached its end
}

bool BackupUnit::supports(Operation) const
{
    return false;
}

// A unit that handles no operation still ends its run, so whoever started it gets the finishing
// signal.
void BackupUnit::run(Operation)
{
    sendFinishingNotification();
}

QList<PreviewItem> BackupUnit::preview()
{
    return {};
}

QString BackupUnit::message(const QString& key)
{
    return MessageTable::shared().message(key);
}

void BackupUnit::stopBackup()
{
    // Only raises a flag: the loops notice it at their next check, so the item in hand may still
    // be completed.
    m_stopWork = true;
}

void BackupUnit::togglePause()
{
    // The lock makes reading and flipping one step; two toggles at once would otherwise both read
    // the same value and count as one.
    const QMutexLocker locker(&m_pauseLock);
    m_pause = !m_pause.load();
}

void BackupUnit::pauseIfNeeded() const
{
    // Looks once a second, so resuming can take up to a second. A stop ends the pause too,
    // otherwise a paused run could not be cancelled.
    while (m_pause.load() && !m_stopWork.load())
        QThread::sleep(1);
}

namespace {

// The facts of an entry of an open folder, the entry itself: a link is an
// item of its own, whatever it points to (or whether anything is there).
BackupUnit::ItemFacts factsAt(int folderFd, const char* name)
{
    BackupUnit::ItemFacts facts;
    facts.own = FileSystem::itemInfoAt(folderFd, name);
    if (!facts.own) {
        // Taken at once, before another call can overwrite errno. The facts go back with "exists"
        // still false, and the error says why.
        facts.error = errno;
        return facts;
    }
    facts.exists = true;
    facts.isFolder = facts.own->isFolder();
    return facts;
}

// `followLink`: the folder may be a symbolic link to one (a walk's root only).
int openFolder(const QString& path, bool followLink)
{
    // Without following, opening a link fails, so a folder swapped for a link during the walk does
    // not lead it out of the tree.
    return ::open(FileName::encoded(path).constData(),
                  O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
}

// "listedAsFolder" keeps what the listing itself said, for entries whose facts could not be read.
struct ListedEntry {
    QString name;
    BackupUnit::ItemFacts facts;
    bool listedAsFolder = false;
};

// A folder's entries and (with `withFacts`, or where the listing does not
// tell the kind) their facts, read relative to it; its descriptor is closed
// on return, so a deep walk holds none.
FileResult listFolder(const QString& folder, bool withFacts, std::vector<ListedEntry>* entries, bool followLink = false)
{
    const int folderFd = openFolder(folder, followLink);
    DIR* listing = folderFd >= 0 ? ::fdopendir(folderFd) : nullptr;
    // Saved before the close below, which could change errno. A successful fdopendir takes the
    // descriptor over and closedir closes it; only on failure must it be closed here.
    const int openError = errno;
    if (listing == nullptr) {
        if (folderFd >= 0)
            ::close(folderFd);
        return FileResult::failure(openError, QStringLiteral("list"), folder);
    }
    entries->reserve(64);
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // must be zero before the loop.
    errno = 0;
    while (const dirent* entry = ::readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        // Reading an entry's facts may fail and set errno. The value is put back at the end of the
        // round, so that failure is not taken for the end of the listing going wrong.
        const int listingErrno = errno;
        BackupUnit::ItemFacts facts;
        if (withFacts || entry->d_type == DT_UNKNOWN) {
            facts = factsAt(::dirfd(listing), entry->d_name);
        } else if (entry->d_type == DT_DIR) {
            // Only the kind is filled in, which saves a look at every folder. In this mode
            // "exists" stays false and a plain file has no "own" at all, so callers must ask "own"
            // and not the other fields.
            facts.own = ItemInfo{};
            facts.own->kind = ItemInfo::Kind::Folder;
        }
        entries->push_back(ListedEntry{FileName::decoded(entry->d_name), facts, entry->d_type == DT_DIR});
        errno = listingErrno;
    }
    // Built before closedir can touch errno. Entries read before an error stay in the list, so a
    // failed listing can still deliver some.
    const FileResult listed = errno != 0 ? FileResult::failure(errno, QStringLiteral("list"), folder) : FileResult::success();
    ::closedir(listing);
    return listed;
}

} // namespace

// A link counts as a folder only when it is the source or destination itself and leads to a
// folder; any other link is not walked.
bool BackupUnit::isWalkableFolder(const QString& path)
{
    const auto info = m_files->itemInfo(path);
    if (!info)
        return false;
    if (info->isSymbolicLink())
        return isLinkedRoot(path) && FileManagerUtility::fileIsDirectory(path);
    return FileManagerUtility::fileIsDirectory(path);
}

bool BackupUnit::isLinkedRoot(const QString& path)
{
    // Only the set's own folders are followed: a link below them stays a link.
    const QString root = PathUtility::withoutTrailingSlashes(path);
    const bool isSource = root == PathUtility::withoutTrailingSlashes(m_sourcePath);
    if (!isSource && root != PathUtility::withoutTrailingSlashes(m_destinationPath))
        return false;
    const auto info = m_files->itemInfo(root);
    if (!info || !info->isSymbolicLink())
        return false;
    // The canonical path is empty when the target does not exist, so a dangling link is not
    // accepted as a root.
    const QString target = QFileInfo(root).canonicalFilePath();
    if (target.isEmpty())
        return false;
    {
        // Several walks may ask about the same root, but its line is logged once. The set is
        // updated under the lock and the line is written after it is released.
        const QMutexLocker locker(&m_walkProblemsLock);
        if (m_linkedRootsTold.contains(root))
            return true;
        m_linkedRootsTold.insert(root);
    }
    if (!m_dryRun)
        addLog((isSource ? QCoreApplication::translate("Vantory3", "The source %1 is a symbolic link: the folder it points "
                                                                   "to, %2, is backed up.")
                         : QCoreApplication::translate("Vantory3", "The destination %1 is a symbolic link: the folder it "
                                                                   "points to, %2, receives the backup."))
                       .arg(root, target)
                   + QLatin1Char('\n'),
               RunLog::Color::Black);
    return true;
}

// Lists the paths below a folder, each folder ahead of its contents. Without subfolders only the
// root's own names are returned. What cannot be walked gives an empty list, which alone does not
// prove that the folder is empty.
QStringList BackupUnit::subpathsAtPath(const QString& relativePath, const QString& rootPath, const WalkIndex* shared)
{
    QStringList subpaths;
    if (!m_copySubFolder) {
        // The folder's own entries, without copies in the making.
        for (QString& name : m_files->contentsOfDirectory(rootPath)) {
            if (!FileSystem::isPartialName(name))
                subpaths.append(std::move(name));
            else
                tellPartialLeftOut(joinedPath(rootPath, name));
        }
        m_willHandleFileNum += subpaths.size();
        return subpaths;
    }
    const QString start = joinedPath(rootPath, relativePath);
    if (!isWalkableFolder(start))
        return subpaths;
    if (shared)
        subpaths.reserve(shared->size()); // most items are on both sides
    const WalkSink sink = [&](QString&& relative, const ItemFacts&) {
        // A path already known from the other side's walk is taken from there: copies of a QString
        // share their text, so paths on both sides are held once.
        const WalkedItem* known = shared ? shared->find(relative) : nullptr;
        subpaths.append(known ? known->relative : std::move(relative));
    };
    // Only names and kinds are wanted, so facts are not read. A link may be followed only when the
    // start is the root itself.
    walkFolder(start, relativePath, sink, writesBelow(rootPath), false, relativePath.isEmpty());
    return subpaths;
}

// The keys are views into the walk's strings and the values point at its items, so the walk must
// outlive the index and keep its items in place while the index is used.
BackupUnit::WalkIndex::WalkIndex(const Walk& walk)
{
    m_items.reserve(static_cast<qsizetype>(walk.size()));
    for (const WalkedItem& item : walk)
        m_items.insert(QStringView(item.relative), &item);
}

// Decides whether a walk may clean leftovers. The path must be the destination exactly as stored:
// a folder below it gives false, and so does a dry run, which must change nothing.
bool BackupUnit::writesBelow(const QString& rootPath) const
{
    if (m_dryRun)
        return false;
    // Switch back writes into its source too, but the source is the user's:
    // nothing there is ever removed as a leftover, whatever its name.
    return rootPath == m_destinationPath;
}


// Collects the items with their facts, so later steps need not read them again. A root that cannot
// be walked gives an empty walk.
BackupUnit::Walk BackupUnit::walkAtPath(const QString& rootPath, QStringList* problems)
{
    Walk items;
    if (!isWalkableFolder(rootPath))
        return items;
    if (!m_copySubFolder) {
        // The folder's own entries, as they are, without copies in the making.
        std::vector<ListedEntry> entries;
        listFolder(rootPath, true, &entries, true);
        for (ListedEntry& entry : entries) {
            if (!FileSystem::isPartialName(entry.name))
                items.push_back(WalkedItem{std::move(entry.name), entry.facts});
            else
                tellPartialLeftOut(joinedPath(rootPath, entry.name));
        }
        m_willHandleFileNum += static_cast<qint64>(items.size());
        return items;
    }
    const WalkSink sink = [&items](QString&& relative, const ItemFacts& facts) {
        items.push_back(WalkedItem{std::move(relative), facts});
    };
    walkFolder(rootPath, QString(), sink, writesBelow(rootPath), true, true, problems);
    return items;
}

// Hands a folder to the sink before its contents, which lets callers rely on parents coming first.
// The listing is complete before going deeper, so changes made below do not disturb it.
void BackupUnit::walkFolder(const QString& folder, const QString& relativePath, const WalkSink& sink,
                            bool cleansPartials, bool withFacts, bool isRoot, QStringList* problems)
{
    // The folder's entries first, then down into its folders.
    std::vector<ListedEntry> entries;
    const FileResult listed = listFolder(folder, withFacts, &entries, isRoot);
    if (!listed) {
        // A problem goes to the caller's list if there is one, otherwise to the shared list under
        // its lock. Entries listed before the failure are still walked.
        const QString problem = relativePath + QStringLiteral(" (") + listed.message() + QLatin1Char(')');
        if (problems) {
            problems->append(problem);
        } else {
            const QMutexLocker locker(&m_walkProblemsLock);
            m_walkProblems.append(problem);
        }
    }
    for (ListedEntry& entry : entries) {
        // A stop leaves the walk short, so a caller must check for it before taking an item that
        // is absent from the result as gone.
        if (m_stopWork.load())
            break;
        if (FileSystem::isPartialName(entry.name)) {
            // A copy in the making is never an item; a killed run's leftover
            // is cleaned where the run writes, never in a folder it only reads.
            const QString partial = joinedPath(folder, entry.name);
            // Removal is tried only where cleaning is allowed. A partial copy that stays, for
            // either reason, is told about and still kept out of the items.
            if (!cleansPartials || !removeStalePartialCopy(partial))
                tellPartialLeftOut(partial);
            continue;
        }
        QString item = joinedPath(relativePath, entry.name);
        // A folder that could not be looked at is still listed (and its listing's failure told).
        const bool isFolder = entry.facts.own ? entry.facts.own->isFolder() : entry.listedAsFolder;
        // A package is handed over as one item and counts as one, whatever it holds. The one name
        // given here is walked into whatever the package check says.
        const bool descend =
            isFolder && (!FinderInfo::isPackageExtension(entry.name) || entry.name == u"iPhoto Library");
        ++m_willHandleFileNum;
        // Links are never followed and packages are walked as one item.
        if (descend) {
            // Kept because the sink takes the string over, and the path is still needed for the
            // level below.
            const QString below = item;
            sink(std::move(item), entry.facts);
            const QString path = joinedPath(folder, entry.name);
            walkFolder(path, below, sink, cleansPartials, withFacts, false, problems);
        } else {
            sink(std::move(item), entry.facts);
        }
    }
    // Sent once per folder instead of once per item, which keeps the main thread's queue short.
    // The number is captured now, so each update shows the count of its own moment.
    const qint64 found = m_willHandleFileNum.load();
    if (!m_dryRun)
        QMetaObject::invokeMethod(this, [this, found] { updatePreparingFileNumber(found); }, Qt::QueuedConnection);
    pauseIfNeeded();
}

// Goes through the tree with a list of folders still to visit instead of recursion. With "below"
// false only the root's own entries are checked.
void BackupUnit::cleanLeftoversOfKilledRuns(const QString& root, bool below)
{
    if (m_dryRun)
        return;
    isLinkedRoot(root); // followed, and said so
    // Names only, from the folders' listings; only leftovers are looked at.
    std::vector<QString> folders{root};
    bool first = true;
    while (!folders.empty() && !m_stopWork.load()) {
        const QString folder = std::move(folders.back());
        folders.pop_back();
        // True for the first folder only, the one place where a link may be followed.
        const bool isRoot = std::exchange(first, false);
        std::vector<ListedEntry> entries;
        listFolder(folder, false, &entries, isRoot);
        for (const ListedEntry& entry : entries) {
            const QString path = joinedPath(folder, entry.name);
            // Tested before the folder case, so a leftover that is itself a folder is removed as a
            // whole and not searched.
            if (FileSystem::isPartialName(entry.name))
                removeStalePartialCopy(path);
            else if (below && entry.facts.own && entry.facts.own->isFolder())
                folders.push_back(path);
        }
    }
}

QStringList BackupUnit::takeWalkProblems()
{
    const QMutexLocker locker(&m_walkProblemsLock);
    // Hands the problems over and leaves the list empty, so each is taken once.
    return std::exchange(m_walkProblems, {});
}

bool BackupUnit::hasWalkProblems()
{
    const QMutexLocker locker(&m_walkProblemsLock);
    return !m_walkProblems.isEmpty();
}

void BackupUnit::addWalkProblems(const QStringList& problems)
{
    const QMutexLocker locker(&m_walkProblemsLock);
    m_walkProblems.append(problems);
}

bool BackupUnit::isInsideAny(const QString& relative, const QStringList& folders)
{
    return std::any_of(folders.begin(), folders.end(), [&](const QString& folder) {
        // An empty folder stands for the root and holds everything. The slash check keeps "ab/c"
        // out of "a", and since equality is tested first, a path that starts with the folder is
        // longer and has a character at that place.
        return folder.isEmpty() || relative == folder
            || (relative.startsWith(folder) && relative.at(folder.size()) == QLatin1Char('/'));
    });
}

// On false the caller must remove nothing. Small removals pass without a question; otherwise the
// answer is logged either way, with the reason for asking.
bool BackupUnit::mayRemove(qsizetype removals, qsizetype destinationItems, bool sourceIsEmpty, const QString& destination)
{
    if (!RemovalQuestion::needsAsking(removals, destinationItems, sourceIsEmpty))
        return true;
    const RemovalQuestion::MassRemoval question{m_name, destination, removals, destinationItems,
                                                sourceIsEmpty};
    const bool allowed = RemovalQuestion::ask(question);
    const QString why = sourceIsEmpty
        ? QCoreApplication::translate("Vantory3", "The source folder is empty")
        : QCoreApplication::translate("Vantory3", "The source no longer holds %1 of the %2 items in the destination")
              .arg(removals)
              .arg(destinationItems);
    if (allowed) {
        addLog(why + QCoreApplication::translate("Vantory3", ": their removal was confirmed.\n"), RunLog::Color::Black);
        return true;
    }
    addLog(why + QCoreApplication::translate("Vantory3", ": nothing was removed from the destination.\n"),
           RunLog::Color::Red);
    // Counts as one failed item however many removals were refused, so the summary does not
    // present the run as complete.
    countReport(Failed); // the destination was not made to match the source
    return false;
}

bool BackupUnit::isCompressedFile(const QString& path)
{
    // The ending takes 6 characters, and a length of 8 leaves room for a name and a dot:
    // "a.tar.gz" just fits, ".tar.gz" does not.
    return path.size() >= 8 && path.endsWith(QLatin1String("tar.gz"));
}

// Finds a free name beside the item: "a.txt" becomes "a_Old.txt", then "a_Old1.txt", "a_Old2.txt"
// and so on. Only the last extension is set apart, so "x.tar.gz" becomes "x.tar_Old.gz".
QString BackupUnit::oldItemPath(const QString& path) const
{
    const QFileInfo info(path);
    const QString extension = info.suffix();
    const QString stem = extension.isEmpty() ? path : path.left(path.size() - extension.size() - 1);
    const QString dotExtension = extension.isEmpty() ? QString() : QLatin1Char('.') + extension;
    QString candidate = stem + QStringLiteral("_Old") + dotExtension;
    for (int counter = 1; m_files->exists(candidate); ++counter)
        candidate = stem + QStringLiteral("_Old") + QString::number(counter) + dotExtension;
    return candidate;
}

FileResult BackupUnit::renameFile(const QString& path)
{
    if (!m_files->exists(path))
        return {};
    return m_files->moveItem(path, oldItemPath(path));
}



void BackupUnit::makeDirectriesToPath(const QString& path)
{
    // Built from the top, as each folder needs its parent: "/a/b" tries "/a", then "/a/b". A
    // relative path stays relative.
    QString built = path.startsWith(QLatin1Char('/')) ? QStringLiteral("/") : QString();
    for (const QString& component : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        built += component;
        if (!m_files->exists(built))
            m_files->createDirectory(built);
        built += QLatin1Char('/');
    }
}

// Gives the color of a line, or nothing if the level leaves it out. The order of the tests
// matters: failures pass before level 0 silences the rest. Level 2 drops unmodified, left out and
// removed items, while level 3 drops the first two and still logs removals.
std::optional<RunLog::Color> BackupUnit::logColorFor(int logStatus, int makeLog)
{
    // What failed is always in the log, whatever its level.
    if (logStatus == Failed || logStatus == NoFreeSpace)
        return RunLog::Color::Red;
    if (makeLog == 0)
        return std::nullopt;
    if (logStatus == NotCopyable)
        return RunLog::Color::Black;
    if (logStatus == ProgressOnly || logStatus == TimedProgress)
        return std::nullopt;
    if (logStatus == NotModified && makeLog == 2)
        return std::nullopt;
    if ((logStatus == LeftOut || logStatus == Removed) && makeLog == 2)
        return std::nullopt;
    if ((logStatus == NotModified || logStatus == LeftOut) && makeLog == 3)
        return std::nullopt;
    if (logStatus == Copied || logStatus == FolderMade || logStatus == AttributesUpdated)
        return RunLog::Color::Blue;
    // Items the set's filters leave out are the user's choice, not failures.
    if (logStatus == Removed)
        return RunLog::Color::Red;
    return RunLog::Color::Black;
}

// Display, counting and logging are decided separately: a report too frequent for the display is
// still counted and, if its level allows, logged.
void BackupUnit::handleBackupProgress(const QVariantMap& report)
{
    if (m_dryRun)
        return; // no display, no log: nothing reaches the main thread
    const int kind = report.value(QStringLiteral("LogStatus")).toInt();
    // Reports the display would skip are not sent to the main thread at all.
    if (shouldUpdateDisplay(report.value(QStringLiteral("HandledFileNum")).toLongLong(),
                            report.value(QStringLiteral("TotalFileNum")).toLongLong(), kind, m_isFTPBackup,
                            report.value(QStringLiteral("FTPCopyingStatus")).toBool(),
                            nowSeconds() - m_copyTimer.load()))
        queueDisplayUpdate(report);
    countReport(kind);
    const QString line = report.value(QStringLiteral("StatusMessage")).toString();
    if (line.isEmpty())
        return;
    if (const auto color = logColorFor(kind, m_makeLog))
        addLog(line + QLatin1Char('\n'), *color);
}

// These totals feed the summaries at the end. Removals are not counted here.
void BackupUnit::countReport(int logStatus)
{
    if (m_dryRun)
        return;
    if (logStatus == Copied)
        ++m_copiedFiles;
    else if (logStatus == FolderMade)
        ++m_copiedFolders;
    else if (logStatus == AttributesUpdated)
        ++m_attributesUpdated;
    else if (logStatus == Failed || logStatus == NoFreeSpace)
        ++m_failedItems;
}

void BackupUnit::logReportLine(const QString& line, int logStatus)
{
    if (m_dryRun)
        return;
    countReport(logStatus);
    if (line.isEmpty())
        return;
    if (const auto color = logColorFor(logStatus, m_makeLog))
        addLog(line + QLatin1Char('\n'), *color);
}

// Lets a caller avoid building a report that would have no effect. Skipping the report also skips
// its counting, so this is meant for kinds that countReport does not count, such as plain
// progress.
bool BackupUnit::reportWouldShow(qint64 handled, qint64 total, int logStatus, bool hasLine) const
{
    if (m_dryRun)
        return false;
    return shouldUpdateDisplay(handled, total, logStatus, m_isFTPBackup, false, nowSeconds() - m_copyTimer.load())
        || (hasLine && logColorFor(logStatus, m_makeLog).has_value());
}

bool BackupUnit::shouldUpdateDisplay(qint64 handled, qint64 total, int logStatus, bool isFTPBackup,
                                     bool ftpCopyingStatus, qint64 secondsSinceLastUpdate)
{
    // Large runs are thinned to about 500 updates, or 5000 over FTP. With 12000 items every 24th
    // is shown, over FTP every 2nd. The last item passes in any case, so the bar reaches its end.
    if (total >= 500 && logStatus != TimedProgress) {
        const qint64 divisor = isFTPBackup ? std::min<qint64>(total, 5000) : 500;
        const qint64 step = total / divisor;
        if (handled != total && step > 0 && handled % step != 0)
            return false;
    }
    // Timed reports are held to whole seconds, so at least 5 must have passed, unless an FTP copy
    // is under way.
    if (logStatus == TimedProgress && !ftpCopyingStatus && secondsSinceLastUpdate <= 4)
        return false;
    return true;
}

// Keeps only the newest report and at most one pending flush, so a fast worker cannot flood the
// main thread. Older reports are overwritten, which costs only display: counts and log lines do
// not pass through here.
void BackupUnit::queueDisplayUpdate(const QVariantMap& report)
{
    constexpr qint64 kIntervalMs = 50;
    {
        const QMutexLocker locker(&m_displayLock);
        m_latestReport = report;
        m_haveLatestReport = true;
        if (m_flushScheduled)
            return;
        m_flushScheduled = true;
    }
    // Spaces the flushes about 50 ms apart: if the last was 20 ms ago, this one waits 30. The call
    // is queued first because the timer has to start on this object's thread.
    const qint64 wait = std::max<qint64>(0, kIntervalMs - (QDateTime::currentMSecsSinceEpoch() - m_lastFlushMs.load()));
    QMetaObject::invokeMethod(
        this,
        [this, wait] {
            if (wait == 0)
                flushDisplayUpdate();
            else
                QTimer::singleShot(wait, this, &BackupUnit::flushDisplayUpdate);
        },
        Qt::QueuedConnection);
}

void BackupUnit::flushDisplayUpdate()
{
    QVariantMap report;
    {
        const QMutexLocker locker(&m_displayLock);
        // Cleared under the same lock that takes the report, so one arriving just afterwards
        // schedules a new flush instead of being stranded.
        m_flushScheduled = false;
        // Empty when finishOnMainThread has already shown the report this flush was scheduled for.
        if (!m_haveLatestReport)
            return;
        report = std::exchange(m_latestReport, {});
        m_haveLatestReport = false;
    }
    m_lastFlushMs = QDateTime::currentMSecsSinceEpoch();
    updateProgressWindow(report);
}

void BackupUnit::updateProgressWindow(const QVariantMap& report)
{
    const qint64 handled = report.value(QStringLiteral("HandledFileNum")).toLongLong();
    const qint64 total = report.value(QStringLiteral("TotalFileNum")).toLongLong();
    const int kind = report.value(QStringLiteral("LogStatus")).toInt();
    // Tested again because another report may have been shown while this one waited.
    if (!shouldUpdateDisplay(handled, total, kind, m_isFTPBackup, report.value(QStringLiteral("FTPCopyingStatus")).toBool(),
                             nowSeconds() - m_copyTimer.load()))
        return;
    if (m_display) {
        // Only the copy phase sends an estimate, and its handled number is then a percentage:
        // 12.34 sets the bar to 123 of 1000. Other reports give plain counts.
        const bool percentage = report.contains(QStringLiteral("EstimateTimeToEnd"));
        if (report.value(QStringLiteral("setIndeterminate")).toBool())
            m_display->setIndeterminate(true);
        else if (percentage) // the bar shows the percentage, in tenths
            m_display->setDeterminate(1000, qRound64(report.value(QStringLiteral("HandledFileNum")).toDouble() * 10));
        else
            m_display->setDeterminate(total, handled);
        if (percentage) {
            const QString remaining = StringUtility::stringWithTimeLong(
                static_cast<quint64>(std::max(0.0, report.value(QStringLiteral("SecondsToEnd")).toDouble())));
            m_display->setCountText(
                QCoreApplication::translate("Vantory3", "%1% — %2 left")
                    .arg(QString::asprintf("%.1f", report.value(QStringLiteral("HandledFileNum")).toDouble()), remaining));
        } else {
            m_display->setCountText(QStringLiteral("%1/%2").arg(handled).arg(total));
        }
        // Kept while the details are hidden too: they show the latest item when disclosed.
        if (report.contains(QStringLiteral("StatusMessage")))
            m_display->setStatusText(FileName::displayed(report.value(QStringLiteral("StatusMessage")).toString()));
    }
    // Restarts the interval for timed reports, whether or not a display is attached.
    m_copyTimer = nowSeconds();
    emit vantry3ReportBackupProgress(report);
}

void BackupUnit::updatePreparingFileNumber(qint64 number)
{
    if (m_display)
        m_display->setCountText(QStringLiteral("0/%1").arg(number));
}

void BackupUnit::addLog(const QString& text, RunLog::Color color)
{
    // Names that are not UTF-8 are shown with their bytes escaped.
    if (m_log)
        m_log->append(FileName::displayed(text), color);
}

void BackupUnit::insertLog(const QString& text, qsizetype index, RunLog::Color color)
{
    if (m_log)
        m_log->insert(text, index, color);
}

namespace {

QString summaryText(qint64 count, const char* none, const char* one, const char* many)
{
    if (count == 0)
        return QCoreApplication::translate("Vantory3", none);
    const char* format = count == 1 ? one : many;
    // The number is put in after translation, so each translated text has to keep "%d".
    return QCoreApplication::translate("Vantory3", format).replace(QLatin1String("%d"), QString::number(count));
}

} // namespace

// Goes right below the log's first line, so whatever is inserted later appears above it.
void BackupUnit::insertCopiedFilesLog(qint64 count)
{
    if (m_log)
        insertLog(summaryText(count, "\nNo Files has been backuped\n", "\n%dFile has been backuped\n",
                              "\n%dFiles have been backuped\n"),
                  m_log->positionAfterFirstLineBreak(), RunLog::Color::Blue);
}

void BackupUnit::insertRemovedFilesLog(qint64 count)
{
    if (m_log)
        insertLog(summaryText(count, "\nNo File has been removed\n", "\n%dFile has been removed\n",
                              "\n%dFiles have been removed\n"),
                  m_log->positionAfterFirstLineBreak(), RunLog::Color::Blue);
}

void BackupUnit::insertTotalsLog()
{
    if (!m_log)
        return;
    // Each goes right after the header, before the one inserted earlier:
    // inserted from the last to be read to the first.
    const auto insertAfterHeader = [this](const QString& text) {
        insertLog(text, m_log->positionAfterFirstLineBreak(), RunLog::Color::Blue);
    };
    // The singular texts have no place for a number, so only the plural is given one. Folder,
    // attribute and history lines are left out at zero, while the copied and removed lines then
    // say that there were none.
    const auto counted = [](qint64 count, const char* one, const char* many) {
        return count == 1 ? QCoreApplication::translate("Vantory3", one)
                          : QCoreApplication::translate("Vantory3", many).arg(count);
    };
    if (const qint64 moved = m_movedToHistory.load(); moved > 0) {
        insertAfterHeader(moved == 1
                              ? QCoreApplication::translate("Vantory3", "\n1 item moved to the history generation %1\n")
                                    .arg(historyPath())
                              : QCoreApplication::translate("Vantory3", "\n%1 items moved to the history generation %2\n")
                                    .arg(QString::number(moved), historyPath()));
    }
    if (const qint64 folders = m_removedFolders.load(); folders > 0)
        insertAfterHeader(counted(folders, "\n1 folder removed\n", "\n%1 folders removed\n"));
    insertRemovedFilesLog(m_removedFiles.load());
    if (const qint64 updated = m_attributesUpdated.load(); updated > 0)
        insertAfterHeader(counted(updated, "\n1 file had only its attributes updated\n",
                                  "\n%1 files had only their attributes updated\n"));
    if (const qint64 folders = m_copiedFolders.load(); folders > 0)
        insertAfterHeader(counted(folders, "\n1 folder created\n", "\n%1 folders created\n"));
    insertCopiedFilesLog(m_copiedFiles.load());
}

void BackupUnit::insertFailedItemsLog(qint64 count)
{
    // Said only when something failed; the red lines below name the items.
    if (m_log && count > 0)
        insertLog(count == 1 ? QCoreApplication::translate("Vantory3", "\n1 item could not be backed up\n")
                             : QCoreApplication::translate("Vantory3", "\n%1 items could not be backed up\n").arg(count),
                  m_log->positionAfterFirstLineBreak(), RunLog::Color::Red);
}

void BackupUnit::sendFinishingNotification()
{
    if (m_dryRun)
        return; // nothing ran
    // Cleaning and the thinning of the history are finished here, on the calling thread, before
    // the run is declared over.
    if (m_cleaning.valid())
        m_cleaning.wait();
    pruneHistory();
    // Queued behind every report this run has sent to the main thread, so the
    // summaries and the footer come after all of them.
    // A run stopped because it could not go on (its destination went) failed.
    const bool canceled = m_stopWork.load() && !m_stoppedAsFailed.load();
    QMetaObject::invokeMethod(this, [this, canceled] { finishOnMainThread(canceled); }, Qt::QueuedConnection);
}

void BackupUnit::reportWorkNotDone(const QString& why)
{
    {
        const QMutexLocker locker(&m_workNotDoneLock);
        // Every reason is logged, but only the first is kept, since later ones are often its
        // consequences. The flag is raised after the text is stored, so whoever sees it finds a
        // reason.
        if (m_whyWorkNotDone.isEmpty())
            m_whyWorkNotDone = why;
    }
    m_workNotDone = true;
    if (!m_dryRun)
        addLog(why + QLatin1Char('\n'), RunLog::Color::Red);
}

void BackupUnit::stopAsFailed(const QString& why)
{
    reportWorkNotDone(why);
    // Set before the stop flag: a thread that sees the stop first would otherwise take it for a
    // cancel by the user.
    m_stoppedAsFailed = true;
    m_stopWork = true;
}

QString BackupUnit::whyWorkNotDone() const
{
    const QMutexLocker locker(&m_workNotDoneLock);
    return m_whyWorkNotDone;
}

// Shows the last waiting report, writes the summaries and then emits exactly one of the two ending
// signals.
void BackupUnit::finishOnMainThread(bool canceled)
{
    flushDisplayUpdate();
    // A run that could not do its work says why, not that it copied nothing.
    const bool nothingDone = m_workNotDone.load() && m_copiedFiles.load() == 0 && m_removedFiles.load() == 0
        && m_copiedFolders.load() == 0 && m_removedFolders.load() == 0 && m_movedToHistory.load() == 0;
    if (m_reportsTotals && !nothingDone)
        insertTotalsLog();
    // Inserted after the totals and at the same place, so the failure line stands above them.
    insertFailedItemsLog(m_failedItems.load());
    if (canceled) {
        // A cancelled run says what it did before the stop.
        emit syncBackupWorkWasCanceled();
        return;
    }
    // Looked up in the log by its message, because the failure count does not tell a full disk
    // from other failures. It is settled before the signal below.
    const bool noFreeSpace = m_log && m_log->contains(message(QStringLiteral("Not enough free space for ")));
    // Copied so that only locals are used after the signal, whose receivers may let go of this
    // unit.
    const QString name = m_name;
    const qint64 identifier = m_backupSetID;
    emit syncBackupWorkHasDone();
    if (noFreeSpace) {
        DesktopNotifications::deliver(
            {QCoreApplication::translate("Vantory3", "Vantory Error"),
             QCoreApplication::translate("Vantory3", "Backup %1 couldn't copy some files because there isn't enough "
                                                     "free space. Please check backup log.")
                 .arg(name),
             {{QStringLiteral("BackupID"), identifier}}});
    }
}
