// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/BackupBasicUnit.h"

#include "engine/finder/FileManagerUtility.h"
#include "engine/finder/FinderInfo.h"
#include "platform/ImmutableFlag.h"
#include "util/FileName.h"
#include "util/PathUtility.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <future>
#include <utility>
#include <sys/stat.h>

namespace {

using PathUtility::joined;

// A name without a folder gives ".", not an empty string: "a/b.txt" gives "a" and "b.txt" gives
// ".". removalPhase tests for that value.
QString parentOf(const QString& path)
{
    return QFileInfo(path).path();
}

// Only an item that is really gone may leave the destination: a source that
// cannot be read (no permission, an I/O error) is not a source without it.
bool isGone(const QString& path)
{
    struct stat info {};
    if (::lstat(FileName::encoded(path).constData(), &info) == 0)
        return false;
    // ENOTDIR counts as gone because something on the way to the item is no longer a folder. Other
    // errors, such as EACCES or EIO, answer false, and itemsToRemove then leaves the copy alone.
    return errno == ENOENT || errno == ENOTDIR;
}

// stat(2): links followed.
std::optional<bool> existsAsFolder(const QString& path)
{
    struct stat info {};
    // An empty path and one that stat cannot reach both give no value, so a dangling link is
    // missing to pathExists, while isGone, using lstat, sees the link itself.
    if (path.isEmpty() || ::stat(FileName::encoded(path).constData(), &info) != 0)
        return std::nullopt;
    return S_ISDIR(info.st_mode);
}

bool pathExists(const QString& path)
{
    return existsAsFolder(path).has_value();
}

} // namespace

bool BackupBasicUnit::isPackageName(const QString& path)
{
    // Judged by the last name alone, without a look at the disk; callers test for a folder
    // themselves. A folder accepted here is compared, queued and copied as one item instead of
    // being treated as a folder with separate contents.
    const QString name = QFileInfo(path).fileName();
    return FinderInfo::isPackageExtension(name) && name != u"iPhoto Library";
}

BackupBasicUnit::BackupBasicUnit(BackupSet& set, BackupProgressWindowController* controller)
    : BackupUnit(set, controller)
    , m_filters(std::make_unique<CopyFilters>(
          [&set] {
              FilterSettings settings = FilterSettings::fromSet(set);
              settings.dates = DateComparison::forFolders(set.originalPath(), set.backupPath());
              // Must be set before the attributes are prepared, because their last argument is
              // derived from it. In style 4 files are copied both ways, so an older date on one
              // side just means that the other side is newer; counted as a change, it would send
              // the older file over the newer one.
              settings.dates.setBackIsChange = set.backupStyle() != 4 && set.backupStyle() != 10;
              settings.attributes = AttributeComparison::forFolders(set.originalPath(), set.backupPath(),
                                                                    !settings.dates.setBackIsChange);
              return settings;
          }(),
          files()))
    , m_keepHistory(set.makeHistory())
    , m_copySubFolder(set.copySubFolder())
    , m_isSwitchBack(set.backupStyle() == 4)
{
    // Two separate signs come out of this. m_newCacheDict has a value whenever the cache is in
    // use, and storeNewCache tests that. m_hasKnownDates is true only if a cache file exists
    // already, so the first run with a cache still has to look through the destination.
    if (set.useCache()) {
        m_knownDates = set.loadedCacheDict();
        m_hasKnownDates = pathExists(set.cacheFilePath());
        m_newCacheDict = QVariantMap();
    }
}

BackupBasicUnit::~BackupBasicUnit() = default;

void BackupBasicUnit::reportDateTolerance()
{
    // Called from both the add and the update pass, and twice in a switch back; the flag keeps the
    // line to one per unit.
    if (m_dateToleranceReported)
        return;
    m_dateToleranceReported = true;
    if (const QString line = m_filters->settings().dates.toleranceLogLine(); !line.isEmpty())
        addLog(line + QLatin1Char('\n'));
}

namespace {

// Items looked up by their whole paths.
struct WholePaths {
    FileSystem& files;
    std::optional<ItemInfo> itemInfo(const QString& path) { return files.itemInfo(path); }
};

// One body serves both ways of looking: by whole path, or through a FolderLookup. An item that
// could not be read keeps exists false and own empty, so code that dereferences own must test
// exists first.
template <typename Lookup>
BackupUnit::ItemFacts factsThrough(Lookup& lookup, const QString& path)
{
    BackupUnit::ItemFacts item;
    item.own = lookup.itemInfo(path);
    if (!item.own)
        return item;
    item.exists = true; // a link is an item of its own, never followed
    item.isFolder = item.own->isFolder();
    return item;
}

} // namespace

BackupBasicUnit::SourceItem BackupBasicUnit::lookAt(const QString& path)
{
    WholePaths lookup{files()};
    return factsThrough(lookup, path);
}

BackupBasicUnit::SourceItem BackupBasicUnit::lookAt(const QString& path, FolderLookup& lookup)
{
    return factsThrough(lookup, path);
}

bool BackupBasicUnit::supports(Operation operation) const
{
    return operation == Operation::AddCopy || operation == Operation::SynchronizeCopy
        || operation == Operation::SwitchBackCopy || operation == Operation::UpdateCopy;
}

// Goes through the same code as a real run and collects what that code notes down. m_dryRun is not
// set here and must be on already, since it is what keeps the phases below from writing. Styles
// without a case give an empty list.
QList<PreviewItem> BackupBasicUnit::preview()
{
    m_preview.clear();
    switch (backupStyle()) {
    case 1: run(Operation::AddCopy); break;
    case 2: run(Operation::SynchronizeCopy); break;
    case 4: run(Operation::SwitchBackCopy); break;
    case 7: run(Operation::UpdateCopy); break;
    default: break;
    }
    return m_preview;
}

void BackupBasicUnit::noteLeftOut(const QString& relative, const QString& reason)
{
    if (m_dryRun)
        m_preview.append({PreviewItem::Action::LeaveOut, relative, false, reason});
}

void BackupBasicUnit::run(Operation operation)
{
    // The filters read the file system the unit was given.
    auto filters = std::make_unique<CopyFilters>(m_filters->settings(), files());
    // The new filters start from the settings alone, so the free space question has to be carried
    // over by hand.
    filters->freeSpace = m_filters->freeSpace;
    m_filters = std::move(filters);
    // Starts before anything is written. destinationGone() asks this watch before the copies and
    // removals whether the folder is still the one the run began with.
    m_destinationWatch.begin(destinationPath());
    // What killed runs left where the run writes goes first; a walk of the
    // whole destination (synchronize without a cache, switch back) cleans it
    // on its way.
    const bool walksDestination = m_copySubFolder
        && ((operation == Operation::SynchronizeCopy && !m_hasKnownDates) || operation == Operation::SwitchBackCopy);
    // The qualified name asks this class's own list of four operations, whatever a derived class
    // answers. The cleaning started here goes on aside, which is why the copy phase waits for it
    // before its first copy.
    if (!walksDestination && BackupBasicUnit::supports(operation))
        cleanLeftoversOfKilledRunsAside({destinationPath()});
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
        // An operation not handled here still ends with the notification, so that whoever waits
        // for the end of the run gets it.
        sendFinishingNotification();
        break;
    }
}

// Fills the question with pointers, not copies. The item, the lookup and the differences must
// outlive it, and item.own must hold a value. With no cache loaded, knownDates is null, which is
// not the same as an empty list of dates.
FileQuestion BackupBasicUnit::copyPassQuestion(const SourceItem& item, FolderLookup* destination,
                                               AttributeComparison::Differences* attributes)
{
    FileQuestion question;
    question.attributesDiffer = attributes;
    question.destinationLookup = destination;
    question.knownDates = m_hasKnownDates ? &m_knownDates : nullptr;
    question.recordedDates = recordedDates();
    question.sourceInfo = &*item.own;
    return question;
}

const BackupBasicUnit::Pass* BackupBasicUnit::passFor(const QString& source, const QString& destination,
                                                      bool switchBack)
{
    // Only the latest pass is compared, so calls for one pair of folders in a row share one entry.
    // Queue entries keep the returned pointer until they are copied, so m_passes must not move its
    // elements when it grows. The last field is true when neither folder is the other or lies in
    // it: "/a" and "/b" are apart, "/a" and "/a/b" are not. copyAheadFrom depends on it.
    if (m_passes.empty() || m_passes.back().sourceFolder != source || m_passes.back().destinationFolder != destination
        || m_passes.back().isSwitch != switchBack)
        m_passes.push_back(Pass{source, destination, switchBack,
                                source != destination && !FinderInfo::isSubdirectory(source, destination)
                                    && !FinderInfo::isSubdirectory(destination, source)});
    return &m_passes.back();
}

void BackupBasicUnit::queueFile(const QString& relative, const Pass* pass, const SourceItem& item)
{
    // A package is queued as one item of its whole size.
    const qint64 size = item.isFolder
        ? static_cast<qint64>(FileManagerUtility::calcSizeOfDirectory(joined(pass->sourceFolder, relative)))
        : item.own->sizeBytes;
    // The total must grow by the same size the entry carries, because the copy phase adds that
    // size back up to find its progress.
    m_totalFileSize += size;
    // A locked file is left out because copyFile has to lift the lock first, which must happen at
    // the file's turn and not ahead of it.
    const bool plainFile = !item.isFolder && item.own->kind == ItemInfo::Kind::File && !item.own->locked;
    // A further name of a file may become a link to the first one's copy: never copied ahead.
    const bool single = !item.own->hasFurtherNames();
    // At most one of the last two flags is true. A regular unlocked file with one name sets the
    // first, and the copy phase may then use the queued size and date as its facts. A file with
    // further names sets the second if this is the first of them, which allows copying it ahead
    // without trusting the queued facts.
    m_copyFilesArray.push_back(QueueEntry{relative, size, item.own->modifiedNs, pass, false, plainFile && single,
                                          plainFile && !single
                                              && m_hardLinks.isFirstName(*item.own, joined(pass->sourceFolder, relative))});
}

void BackupBasicUnit::reportHandledItem(const QString& line, int logStatus)
{
    const qint64 handled = m_didHandledFileNum.load() + 1;
    const qint64 total = m_progress.value(QStringLiteral("TotalFileNum")).toLongLong();
    // The count shown includes this item, but the counter itself goes up at the end. When the
    // report would not be displayed, it is only counted, which spares copying the progress
    // dictionary for each item of a large folder.
    if (reportWouldShow(handled, total, logStatus, !line.isEmpty())) {
        m_progress.insert(QStringLiteral("HandledFileNum"), handled);
        report(line, logStatus);
    } else {
        countReport(logStatus);
    }
    ++m_didHandledFileNum;
}

void BackupBasicUnit::setTotalFileNum(qint64 total)
{
    // The dictionary is not touched (and so not copied) when nothing changed.
    const auto present = m_progress.constFind(QStringLiteral("TotalFileNum"));
    if (present == m_progress.constEnd() || present->toLongLong() != total)
        m_progress.insert(QStringLiteral("TotalFileNum"), total);
}

void BackupBasicUnit::report(const QString& line, int logStatus)
{
    // Works on a copy so that the message and status of this report do not stay in m_progress and
    // turn up in a later one.
    QVariantMap progress = m_progress;
    progress.insert(QStringLiteral("StatusMessage"), line);
    progress.insert(QStringLiteral("LogStatus"), logStatus);
    handleBackupProgress(progress);
}

// The filters give their reasons as translated text, and this turns the text back into a kind by
// comparing it with the same messages. A reason worded differently there and here falls through to
// LeftOut, which also matters to itemsToRemove, where such an item may be removed.
int BackupBasicUnit::kindOfReason(const QString& reason) const
{
    if (reason == message(QStringLiteral(" is not Edited")))
        return NotModified;
    if (reason == message(QStringLiteral(" is Contents of Package")))
        return ProgressOnly;
    if (reason == message(QStringLiteral("Not enough free space for ")))
        return NoFreeSpace;
    if (reason == message(QStringLiteral(" is Socket")) || reason == message(QStringLiteral(" is Device")))
        return NotCopyable;
    return LeftOut;
}

void BackupBasicUnit::storeNewCache()
{
    // Callers come here only when the run was not stopped. A run cut short thus leaves the
    // previous cache standing, instead of one that lacks the items it never reached.
    if (!m_newCacheDict || m_dryRun)
        return;
    changeSet([cache = *m_newCacheDict](BackupSet& set) { set.storeCacheDict(cache); });
}

bool BackupBasicUnit::addCopyBackup()
{
    // The first phase only decides and fills the queue; the second copies. Folder attributes come
    // last because writing into a folder changes its modification time. The notification is sent
    // for a stopped run too.
    addCopyBackupSource(sourcePath(), destinationPath(), false);
    if (!stopWork()) {
        processCopyingFilesWithCacheDict(recordedDates());
        if (!stopWork())
            storeNewCache();
    }
    finishFolders();
    sendFinishingNotification();
    return true;
}

// Decides for each item of one source folder whether it is queued. With `walked` the list belongs
// to the caller and is only read; without it the folder is walked here and its items are released
// one by one. `destinationWalked` answers questions about the destination from memory; when it is
// null they go to the disk. Switch back calls this twice with the folders exchanged. The result is
// false when either side is missing, or when copying a single file failed.
bool BackupBasicUnit::addCopyBackupSource(const QString& source, const QString& destination, bool switchBack,
                                          const Walk* walked, const WalkIndex* destinationWalked)
{
    prepareHistory(destination);
    reportDateTolerance();
    if (!pathExists(source) || !pathExists(destination))
        return false;
    // A source that is a single file does not pass through the queue: it is compared and copied at
    // once.
    if (!FileManagerUtility::fileIsDirectory(source))
        return copyOneFileSource(source, destination, switchBack);

    Walk own = walked ? Walk() : walkAtPath(source);
    reportWalkProblems();
    const Pass* pass = passFor(source, destination, switchBack);
    const QString packageText = message(QStringLiteral(" is Contents of Package"));
    // The destination's items: as its walk read them, or each read relative to its folder.
    FolderLookup destinationItems;
    const auto destinationHas = [&](const QString& relative, const QString& to) {
        if (isBelowReplacedLink(relative))
            return false; // the folder is made new where a link was
        return destinationWalked ? destinationWalked->find(relative) != nullptr : destinationItems.exists(to);
    };
    // Taken before the loop because `own` shrinks as its items are taken out.
    const std::size_t count = walked ? walked->size() : own.size();
    for (std::size_t next = 0; next < count; ++next) {
        // An item of its own walk is let go of once decided: the queue holds what remains.
        WalkedItem taken;
        if (!walked) {
            taken = std::move(own.front());
            own.pop_front();
        }
        const WalkedItem& walkedItem = walked ? (*walked)[next] : taken;
        const QString& relative = walkedItem.relative;
        if (stopWork())
            break;
        pauseIfNeeded();
        setTotalFileNum(m_willHandleFileNum.load());
        const QString from = joined(source, relative);
        const QString to = joined(destination, relative);
        QString line;
        int kind = ProgressOnly;
        std::optional<QString> reason;
        // Once a folder is left out, its path is remembered here and the items below it get this
        // reason without being asked about. This needs a walk that lists a folder before its
        // contents. With "a" left out, "a/b.txt" is caught here; the next accepted folder clears
        // the path.
        if (!m_exceptionFolderPath.isEmpty() && FinderInfo::isSubdirectory(m_exceptionFolderPath, from))
            reason = message(QStringLiteral(" is Contents of Excepted Name Folder"));

        const SourceItem& item = walkedItem.facts;
        if (item.exists && item.isFolder && !isPackageName(from)) {
            if (!m_copySubFolder)
                reason = message(QStringLiteral(" is Sub Folder"));
            else if (!reason)
                reason = m_filters->needToCopyFolder(source, destination, relative);
            if (!reason) {
                // A new folder counts as one unit of size, so that a run made up of empty folders
                // still moves the progress. The copy phase adds the same unit back.
                if (!destinationHas(relative, to) || folderReplacesLink(relative, to, destinationWalked, destinationItems)) {
                    m_copyFilesArray.push_back(QueueEntry{relative, 1, 0, pass, true, false});
                    m_totalFileSize += 1;
                } else {
                    line = relative + message(QStringLiteral(" is not Edited"));
                    // Both sides change in switch back: only folders it makes get the other side's attributes.
                    if (!m_isSwitchBack)
                        m_foldersToFinish.append(FolderToFinish{from, to, false});
                }
                m_exceptionFolderPath.clear();
            } else {
                kind = *reason == packageText ? ProgressOnly : LeftOut;
                line = relative + *reason;
                m_exceptionFolderPath = from;
                if (kind == LeftOut)
                    noteLeftOut(relative, *reason);
            }
        } else if (item.exists) {
            AttributeComparison::Differences attributes;
            if (!reason) {
                FileQuestion question = copyPassQuestion(item, &destinationItems, &attributes);
                if (destinationWalked) {
                    // An item the walk could not look at is looked up.
                    const WalkedItem* copy = destinationWalked->find(relative);
                    // Three cases: not in the walk means known to be absent, in the walk with
                    // facts means known, and both count as read. In the walk without facts leaves
                    // this false, so the filters look the item up themselves.
                    question.destinationRead = !copy || copy->facts.own;
                    question.destinationInfo = copy && copy->facts.own ? &*copy->facts.own : nullptr;
                }
                compareBelowReplacedLinkWithNothing(relative, &question);
                reason = m_filters->needToCopyFile(source, destination, relative, question);
            }
            if (!reason) {
                queueFile(relative, pass, item);
            } else if (attributes.any()) {
                // The filters gave a reason not to copy the contents but noted differing
                // attributes, so only those are brought over, by an entry of its own kind.
                queueAttributes(relative, pass);
            } else {
                kind = kindOfReason(*reason);
                line = reasonLine(kind, relative, *reason);
                if (kind == LeftOut || kind == NoFreeSpace || kind == NotCopyable)
                    noteLeftOut(relative, *reason);
                else if (kind == NotModified)
                    m_hardLinks.notePlaced(*item.own, from, to); // further new names of it link to this copy
            }
        } else if (!item.own) {
            // Gone while the folder was walked, or a path this system cannot reach
            // (a dangling link is passed over).
            kind = Failed;
            line = relative + message(QStringLiteral(" cannot be Copied")) + QStringLiteral(" (")
                + QString::fromLocal8Bit(std::strerror(item.error)) + QLatin1Char(')');
            // The preview holds the name and the reason apart, so the name is cut off the front of
            // the line.
            noteLeftOut(relative, line.mid(relative.size()));
        }
        // Queued items arrive here with an empty line: they count as handled in this phase and get
        // their line in the log when they are copied.
        reportHandledItem(line, kind);
    }
    return true;
}

void BackupBasicUnit::reportWalkProblems()
{
    // A folder that could not be listed is reported; its contents are not
    // copied, and not removed from the destination either.
    for (const QString& problem : takeWalkProblems()) {
        // The text starts with the folder, followed by the cause in brackets: "Docs/private
        // (Permission denied)" gives "Docs/private". The name goes into m_unlistedFolders, which
        // itemsToRemove checks before it takes anything for gone.
        const QString folder = problem.section(QStringLiteral(" ("), 0, 0);
        m_unlistedFolders.append(folder);
        noteLeftOut(folder, problem.mid(folder.size()));
        report(problem.isEmpty() ? problem : QCoreApplication::translate("Vantory3", "The folder %1 could not be read").arg(problem),
               Failed);
    }
}

void BackupBasicUnit::logDirection(const QueueEntry& entry)
{
    addLog(QCoreApplication::translate("Vantory3", "Copying from %1 to %2\n").arg(entry.pass->sourceFolder, entry.pass->destinationFolder),
           RunLog::Color::Black);
}

// Works through the queue in order on this thread, while CopyAhead may already build copies of
// later files. Those are only put in place at their turn, so the order of the log and of the
// visible changes stays that of the queue. The outcome of each entry is reported with the share of
// bytes done. Stopping leaves the remaining entries undone, and what was prepared for them is
// removed at the end.
void BackupBasicUnit::processCopyingFilesWithCacheDict(QVariantMap* recorded)
{
    waitForLeftoverCleaning(); // before the first copy in the making of this run
    if (m_copyFilesArray.empty())
        return;
    if (m_dryRun) {
        // What the copy phase would do with each entry, in its order.
        FolderLookup destinationItems;
        for (const QueueEntry& entry : std::as_const(m_copyFilesArray)) {
            const bool present = destinationItems.exists(entry.destinationPath());
            // The third value is true for copies that go back into the source: in switch back the
            // pass from source to destination is the one marked as switch.
            m_preview.append({present && !entry.isFolder ? PreviewItem::Action::Update : PreviewItem::Action::Copy,
                              entry.copyItem, m_isSwitchBack && !entry.isSwitch(), QString()});
        }
        return;
    }
    // From here to the end of this method progress counts in percent of the size, not in items.
    m_progress.insert(QStringLiteral("TotalFileNum"), 100);
    m_progress.insert(QStringLiteral("HandledFileNum"), 0);
    {
        QVariantMap opening = m_progress;
        opening.insert(QStringLiteral("LogStatus"), ProgressOnly);
        handleBackupProgress(opening);
    }
    // Two clocks with two jobs: the start time is the base of the estimated end, and the copy
    // clock measures what has passed without being affected by changes of the system time.
    m_startTime = QDateTime::currentDateTimeUtc();
    m_copyClock.start();
    logDirection(m_copyFilesArray.front());
    bool direction = m_copyFilesArray.front().isSwitch();
    // Copies are made ahead on the real file system only: a replacement
    // (a test's) need not be safe on several threads.
    std::optional<CopyAhead> ahead;
    qsizetype aheadFrom = 0; // entries before it were looked at for copying ahead
    FoldersMadeAhead foldersAhead;
    QElapsedTimer displayStep;
    if (&files() == &FileSystem::standard())
        ahead.emplace(files(), std::max(2, QThread::idealThreadCount()));

    for (qsizetype index = 0; index < queueSize(); ++index) {
        const QueueEntry& entry = m_copyFilesArray[static_cast<std::size_t>(index)];
        // Asked before each entry, so a disk that was disconnected or replaced is noticed before
        // the next write and not after a list of failures.
        if (stopWork() || destinationGone())
            break;
        pauseIfNeeded();
        if (entry.isSwitch() != direction) {
            logDirection(entry);
            direction = entry.isSwitch();
        }
        QString line;
        int kind = Copied;
        if (entry.isFolder) {
            const QString to = entry.destinationPath();
            FileResult made;
            // A folder may have been made while looking ahead. Its result, good or bad, is used at
            // its turn, and taking it out of the map leaves there only the folders whose turn
            // never came.
            if (const auto ahead = foldersAhead.find(index); ahead != foldersAhead.end()) {
                made = ahead->second;
                foldersAhead.erase(ahead);
            } else {
                made = makeQueuedFolder(entry);
            }
            if (made) {
                // Its attributes come when its contents are in (a read-only
                // folder could not take them, and they would change its times).
                m_foldersToFinish.append(FolderToFinish{entry.originalPath(), to, true});
                kind = FolderMade;
                line = entry.copyItem + message(QStringLiteral(" is Copied"));
                m_handledFileSize += entry.originalFileSize; // counted in the total too
            } else {
                kind = Failed;
                line = entry.copyItem + message(QStringLiteral(" cannot be Copied")) + QStringLiteral(" (")
                    + made.message() + QLatin1Char(')');
            }
        } else {
            if (index == 0)
                report(QString(), ProgressOnly); // later files: the previous file's report said the same
            // Must come before the copy: the folder may need to be made writable, and leftovers of
            // an earlier run in it are removed before a new hidden copy lies beside them.
            prepareDestinationFolder(entry.pass->destinationFolder + QLatin1Char('/') + parentOf(entry.copyItem));
            std::optional<BuiltCopy> built;
            if (ahead) {
                copyAheadFrom(index, *ahead, &aheadFrom, &foldersAhead);
                built = ahead->take(index);
            }
            std::optional<ItemInfo> known;
            // Plain files skip another look at the source: the facts come from the walk. Only
            // kind, size and date are filled in, which is enough because plainFile already rules
            // out a lock and further names.
            if (entry.plainFile) {
                known.emplace();
                known->kind = ItemInfo::Kind::File;
                known->sizeBytes = entry.originalFileSize;
                known->modifiedNs = entry.modifiedNs;
            }
            if (entry.attributesOnly)
                updateAttributesOf(entry.copyItem, entry.originalPath(), entry.destinationPath());
            else
                copyFile(entry.copyItem, entry.originalPath(), entry.destinationPath(), recorded, std::move(built), known);
            // copyFile and updateAttributesOf hand their outcome back through these two keys, so
            // nothing may report through m_progress in between.
            kind = m_progress.value(QStringLiteral("LogStatus")).toInt();
            line = m_progress.value(QStringLiteral("StatusMessage")).toString();
            m_handledFileSize += entry.originalFileSize;
        }
        // The display draws at most every 50 ms: between, a line only goes to the log.
        constexpr qint64 kDisplayStepMs = 20;
        // The first entry is displayed because the timer has not started, and the last because
        // nothing follows it. A stop also forces a display. Sizes are added up before this test,
        // so skipped entries still count.
        if (index + 1 < queueSize() && !stopWork() && displayStep.isValid() && !displayStep.hasExpired(kDisplayStepMs)) {
            logReportLine(line, kind);
            continue;
        }
        displayStep.start();
        const float fraction = m_totalFileSize > 0 ? static_cast<float>(m_handledFileSize) / static_cast<float>(m_totalFileSize) : 0.0f;
        const double elapsed = static_cast<double>(m_copyClock.elapsed()) / 1000.0;
        // The remaining time assumes the same speed to the end, plus one second: a quarter done
        // after 10 seconds gives 10 * (4 - 1) + 1 = 31. At zero there is no speed yet, and
        // dividing by it is avoided.
        const double secondsToEnd = fraction > 0 ? elapsed * (1.0 / fraction - 1.0) + 1.0 : 0.0;
        m_progress.insert(QStringLiteral("SecondsToEnd"), secondsToEnd);
        m_progress.insert(QStringLiteral("EstimateTimeToEnd"), m_startTime.addMSecs(static_cast<qint64>(secondsToEnd * 1000)));
        m_progress.insert(QStringLiteral("HandledFileNum"), static_cast<double>(fraction) * 100.0);
        m_progress.insert(QStringLiteral("HandledBytes"), m_handledFileSize);
        m_progress.insert(QStringLiteral("TotalBytes"), m_totalFileSize);
        report(line, kind);
    }
    ahead.reset(); // copies never taken are gone
    // Must follow the reset above. Only empty folders are removed here, and an untaken copy still
    // lying in one would keep it.
    removeFoldersNeverReached(foldersAhead);
    // m_progress goes on being used after this phase, for instance by the removals of a
    // synchronize run, whose reports must not carry the figures of the copying.
    m_progress.remove(QStringLiteral("EstimateTimeToEnd"));
    m_progress.remove(QStringLiteral("SecondsToEnd"));
    m_progress.remove(QStringLiteral("HandledFileNum"));
    m_progress.remove(QStringLiteral("HandledBytes"));
    m_progress.remove(QStringLiteral("TotalBytes"));
    m_progress.remove(QStringLiteral("StatusMessage"));
    m_progress.remove(QStringLiteral("LogStatus"));
}

namespace {

// Removes an item being built unless it was put in place.
class PartialItemGuard {
public:
    explicit PartialItemGuard(FileSystem& files) : m_files(files) {}
    ~PartialItemGuard()
    {
        // An empty path means that nothing is watched, or that the item was put in place and
        // released. Otherwise an early return or a failed move ends here and the hidden item goes.
        if (!m_path.isEmpty() && m_files.exists(m_path))
            m_files.removeItem(m_path);
    }
    PartialItemGuard(const PartialItemGuard&) = delete;
    PartialItemGuard& operator=(const PartialItemGuard&) = delete;
    void watch(const QString& path) { m_path = path; }
    void release() { m_path.clear(); }

private:
    FileSystem& m_files;
    QString m_path;
};

} // namespace

// Starts building one batch of the files behind `index` and remembers in `from` how far it looked.
// Entries it passes over are not looked at again and are copied normally at their turn. Folders on
// the way are made at once, because later files need them, and their results go into the map.
void BackupBasicUnit::copyAheadFrom(qsizetype index, CopyAhead& ahead, qsizetype* from, FoldersMadeAhead* folders)
{
    // A copy made ahead must not read what an entry before it writes: only
    // entries of the same pass, whose folders do not hold one another.
    const Pass* pass = m_copyFilesArray[static_cast<std::size_t>(index)].pass;
    if (!pass->foldersApart || !ahead.hasRoom())
        return;
    // Folders count too, so that a run of empty folders is not all made at once.
    constexpr std::size_t kMostEntriesLookedAt = 4 * CopyAhead::kBatchSize;
    std::vector<CopyAhead::File> batch;
    // Starts behind the current entry, or where the last look ended if that is further: at index 5
    // with `from` at 40 it goes on at 40, so that no file is built twice.
    qsizetype next = std::max(*from, index + 1);
    for (std::size_t looked = 0; next < queueSize() && batch.size() < CopyAhead::kBatchSize && looked < kMostEntriesLookedAt;
         ++next, ++looked) {
        const QueueEntry& entry = m_copyFilesArray[static_cast<std::size_t>(next)];
        if (entry.pass != pass)
            break;
        if (entry.isFolder) {
            // Made now, in the queue's order: its line is logged at its turn.
            folders->emplace(next, makeQueuedFolder(entry));
            continue;
        }
        // Locked files, packages, links and further names of a file are left to their turn. So is
        // a destination reached through a link, which copyFile will refuse.
        if ((!entry.plainFile && !entry.firstOfNames) || writesThroughLink(entry.destinationPath()))
            continue;
        // Leftovers of a killed run are cleaned before a new copy lies beside them.
        prepareDestinationFolder(entry.pass->destinationFolder + QLatin1Char('/') + parentOf(entry.copyItem));
        batch.push_back(CopyAhead::File{next, entry.originalPath(), entry.destinationPath()});
    }
    *from = next;
    ahead.start(std::move(batch));
}

FileResult BackupBasicUnit::makeQueuedFolder(const QueueEntry& entry)
{
    const QString to = entry.destinationPath();
    // Never the destination itself made anew, on whatever is there now.
    if (destinationGone())
        return FileResult::failure(ENOENT, QStringLiteral("create"), to);
    // The parent comes first, in this order: it must exist before it can be made writable, and be
    // writable before a link in it can be taken away or the folder made.
    FileManagerUtility::makeFoldersToPath(parentOf(to));
    prepareDestinationFolder(parentOf(to));
    if (const FileResult cleared = takeAwayLinkAt(entry); !cleared)
        return cleared;
    const FileResult made = files().createDirectory(to);
    // finishFolders looks at this set too: a folder in it gets its attributes even when mode and
    // date already agree.
    if (made)
        m_preparedFolders.insert(to); // new: no leftovers to look for
    return made;
}

bool BackupBasicUnit::destinationGone()
{
    if (m_destinationWatch.stillThere())
        return false;
    // Reported once. After the first time the run counts as stopped, and later calls just answer
    // true.
    if (!stopWork())
        stopAsFailed(QCoreApplication::translate("Vantory3", "The backup folder %1 is not there any more (its disk was "
                                                             "disconnected, or another one is mounted in its place): "
                                                             "the run stopped.")
                         .arg(m_destinationWatch.folder()));
    return true;
}

void BackupBasicUnit::removeFoldersNeverReached(const FoldersMadeAhead& folders)
{
    // Deepest first: a folder comes after its parent in the queue.
    for (auto it = folders.crbegin(); it != folders.crend(); ++it) {
        // Only folders that this run managed to make are candidates. Where making one failed,
        // whatever stands at that path was there before.
        if (it->second)
            files().removeEmptyDirectory(m_copyFilesArray[static_cast<std::size_t>(it->first)].destinationPath());
    }
}

// Puts a new copy in the place of `present`, or where nothing was. First the item is built under a
// hidden name, as a link to an earlier copy, from the copy made ahead, or by copying now; then one
// of four ways of placing it is chosen. On failure the previous copy stays at its path and the
// guard removes the hidden one. `attributesCopied` tells the caller whether the attributes still
// have to be brought over.
FileResult BackupBasicUnit::replaceWithCopy(const QString& relativePath, const QString& from, const QString& to,
                                            const ItemInfo& source, const std::optional<ItemInfo>& present,
                                            bool* attributesCopied, std::optional<BuiltCopy> built)
{
    *attributesCopied = true;
    // A folder of the backup may hold the only copies of what left the
    // source: only a style that removes those (or a history that keeps them)
    // lets it give way to an item that is no folder.
    if (present && present->isFolder() && source.kind != ItemInfo::Kind::Folder && !m_keepHistory
        && backupStyle() != 2 && backupStyle() != 9) {
        if (built && built->result)
            files().removeItem(built->building); // the copy made ahead goes too
        return FileResult::failure(EISDIR, QStringLiteral("keep what this style never removes: the backup holds a folder at"),
                                   to);
    }
    // First the new copy, complete, under a hidden name beside the previous
    // one; until it is, nothing of the previous copy is touched.
    PartialItemGuard guard(files());
    QString building;
    if (source.kind == ItemInfo::Kind::File) {
        bool unsupported = false;
        FileResult copied;
        // A name of a file already copied (or found unchanged) becomes a link to that copy.
        const HardLinkMap::Linked linked = m_hardLinks.linkBeside(files(), source, from, to, &building);
        // Emptying `built` while its file is removed matters: the branch below would otherwise
        // take the name of a file that no longer exists.
        if (linked != HardLinkMap::Linked::No && built && built->result)
            files().removeItem(std::exchange(built, std::nullopt)->building); // a copy made ahead is not needed
        // In both cases the destination already has its link, so there is nothing left to place.
        if (linked == HardLinkMap::Linked::Already || linked == HardLinkMap::Linked::Placed)
            return FileResult::success();
        // If linkBeside left a link under the hidden name, neither branch runs, and the link goes
        // on to be placed like a finished copy.
        if (built && built->result) {
            building = built->building;
            *attributesCopied = built->attributesCopied;
            unsupported = built->attributesUnsupported;
        } else if (linked == HardLinkMap::Linked::No) {
            // Made now (also when the copy made ahead failed: this one tells why).
            copied = files().copyFileBeside(from, to, &building, attributesCopied, &unsupported);
        }
        if (!copied)
            return copied;
        guard.watch(building);
        if (unsupported)
            reportAttributesUnsupported();
    } else {
        // Watched before the copying starts, so that a folder or package copied halfway is removed
        // again when copyItem fails.
        building = FileSystem::partialNameBeside(to);
        guard.watch(building);
        if (FileResult copied = files().copyItem(from, building); !copied)
            return copied;
    }

    FileResult placed;
    // The order decides: nothing there means a plain move; with a history the previous copy has to
    // be kept whatever its kind. Only then comes replacing, by rename when neither side is a
    // folder, since rename cannot put a file over a folder or a folder over a file.
    if (!present) {
        placed = files().moveItem(building, to);
    } else if (m_keepHistory) {
        placed = placeKeepingHistory(relativePath, building, to, *present);
    } else if (source.kind != ItemInfo::Kind::Folder && !present->isFolder()) {
        placed = files().moveItem(building, to); // rename(2) replaces in one step
    } else {
        // A folder on either side: swap in one step, then the previous copy goes.
        placed = files().exchangeItems(building, to);
        if (placed) {
            // After the exchange the hidden name holds the previous copy, not the new one. The
            // guard is released and the removal done here. When the exchange fails, the guard
            // stays on and removes the new copy.
            guard.release();
            files().removeItem(building); // a leftover is cleaned by the next run
            return placed;
        }
    }
    if (placed)
        guard.release();
    return placed;
}

void BackupBasicUnit::prepareHistory(const QString& destination)
{
    // Does nothing without a history, in a dry run, or once the folder is known. This lets every
    // pass call it first.
    if (!m_keepHistory || !historyPath().isEmpty() || m_dryRun)
        return;
    // A failure is reported once but does not end the run: later replacements and removals ask for
    // their own history entry and fail one by one, leaving the previous copies in place.
    if (!makeHistoryFolder(destination).isEmpty() || m_historyReported)
        return;
    m_historyReported = true;
    // historyEntryFor is called here for the text of its error only, so the path it would give is
    // dropped.
    QString unused;
    report(QCoreApplication::translate("Vantory3", "The history folder could not be made (%1): previous copies are kept "
                                                   "in place, not replaced or removed.")
               .arg(historyEntryFor(QString(), &unused).message()),
           Failed);
}

void BackupBasicUnit::reportAttributesUnsupported()
{
    if (m_attributesUnsupportedReported)
        return;
    m_attributesUnsupportedReported = true;
    addLog(QCoreApplication::translate("Vantory3", "The destination cannot hold every attribute (extended attributes, "
                                                   "modes or owners): files are copied without them.\n"),
           RunLog::Color::Black);
}

void BackupBasicUnit::prepareDestinationFolder(const QString& folder)
{
    if (m_dryRun)
        return;
    if (m_preparedFolders.contains(folder))
        return;
    // Marked before it is looked at, so a missing folder is settled as well and not asked about
    // again.
    m_preparedFolders.insert(folder);
    const std::optional<ItemInfo> info = files().itemInfo(folder);
    if (!info || !info->isFolder())
        return;
    // The mode is noted down only if the change succeeded, and finishFolders puts it back. 07777
    // keeps the permission bits together with the set-user-ID, set-group-ID and sticky bits, for
    // example 0555 for a read-only folder.
    if (!(info->mode & S_IWUSR) && files().makeWritableByOwner(folder))
        m_madeWritable.append({folder, info->mode & 07777});
    // What a killed run left while writing here: nothing writes to it any
    // more. Never in the source (switch back writes there too): its items
    // are the user's.
    if (!isBelowDestination(folder) || isBelowSource(folder))
        return;
    // Only names in the form of a hidden copy are touched. This has to run before the first new
    // copy is built in the folder, or that copy would look like a leftover.
    for (const FileSystem::DirectoryEntry& entry : files().entriesOfDirectory(folder)) {
        if (FileSystem::isPartialName(entry.name))
            removeStalePartialCopy(folder + QLatin1Char('/') + entry.name);
    }
}

void BackupBasicUnit::finishFolders()
{
    if (m_dryRun) {
        m_foldersToFinish.clear();
        return;
    }
    if (stopWork())
        return; // folders stay writable by their owner for the next run
    // Folders opened for writing get their own mode back (those that mirror a
    // source folder then get that folder's attributes below).
    for (const auto& [folder, mode] : std::as_const(m_madeWritable))
        files().setMode(folder, mode);
    m_madeWritable.clear();
    // Backwards, so that folders inside come before the one that holds them: a parent given a mode
    // without access first would shut the way to its children.
    for (auto it = m_foldersToFinish.crbegin(); it != m_foldersToFinish.crend(); ++it) {
        const std::optional<ItemInfo> source = files().itemInfo(it->from);
        const std::optional<ItemInfo> target = files().itemInfo(it->to);
        if (!source || !target || !target->isFolder())
            continue;
        const bool same = (source->mode & 07777) == (target->mode & 07777) && source->modifiedNs == target->modifiedNs
            && (!m_filters->settings().attributes.owners || (source->uid == target->uid && source->gid == target->gid));
        // `same` covers mode, date and, where compared, owners. Folders made or written to in this
        // run get their attributes in any case, since a match of those few facts says nothing
        // about the rest, such as extended attributes.
        if (it->created || !same || m_preparedFolders.contains(it->to))
            files().copyAttributes(it->from, it->to);
    }
    m_foldersToFinish.clear();
}

// Copies one item and leaves its log line and kind in m_progress for the copy phase to read. True
// means that contents and attributes both arrived; a copy without its attributes is logged as such
// and answers false. `built` is a copy made ahead, which is used or removed here, and `known`
// replaces the look at the source.
bool BackupBasicUnit::copyFile(const QString& relativePath, const QString& from, const QString& to,
                               QVariantMap* recorded, std::optional<BuiltCopy> built,
                               const std::optional<ItemInfo>& known)
{
    if (reportWouldShow(m_progress.value(QStringLiteral("HandledFileNum")).toLongLong(),
                        m_progress.value(QStringLiteral("TotalFileNum")).toLongLong(), TimedProgress, true))
        report(message(QStringLiteral("copying ")) + relativePath, TimedProgress);
    const std::optional<ItemInfo> source = known ? known : files().itemInfo(from);
    const bool locked = source && source->locked;
    if (locked) {
        ImmutableFlag::setLocked(from, false);
        ImmutableFlag::setLocked(to, false);
    }
    const std::optional<ItemInfo> present = files().itemInfo(to);

    bool attributesCopied = true;
    if (built && built->result && (!source || source->kind != ItemInfo::Kind::File || locked || writesThroughLink(to))) {
        files().removeItem(built->building); // the item changed since it was queued
        built.reset();
    }
    // The tests run in this order on purpose: a destination path that leads through a link is
    // refused before anything is written, because the copy would land where the link points. A
    // source that has disappeared is reported as missing.
    const FileResult result = writesThroughLink(to) ? FileResult::failure(ELOOP, QStringLiteral("copy through a link"), to)
        : source ? replaceWithCopy(relativePath, from, to, *source, present, &attributesCopied, std::move(built))
                 : FileResult::failure(ENOENT, QStringLiteral("copy"), from);
    QString line;
    int kind = Copied;
    if (result) {
        // Remembered so that a further name of the same file, later in the queue, can become a
        // link to this copy.
        m_hardLinks.notePlaced(*source, from, to, true);
        if (source->kind != ItemInfo::Kind::File)
            FinderInfo::copyFinderInfo(from, to);
        if (locked) {
            ImmutableFlag::setLocked(from, true);
            ImmutableFlag::setLocked(to, true);
        }
        if (attributesCopied) {
            line = relativePath + message(QStringLiteral(" is Copied"));
            // Recorded only together with the attributes, since the copy's date is then the
            // source's. Nanoseconds are cut to milliseconds: 1700000000123456789 becomes
            // 1700000000123.
            if (recorded)
                recorded->insert(relativePath, QDateTime::fromMSecsSinceEpoch(source->modifiedNs / 1'000'000, Qt::UTC));
        } else {
            line = relativePath + message(QStringLiteral(" is Copied but Attribute is not Copied"));
            files().copyAttributes(from, to);
        }
    } else {
        kind = Failed;
        line = relativePath + message(QStringLiteral(" cannot be Copied")) + QStringLiteral(" (") + result.message()
            + QLatin1Char(')');
        if (locked) {
            ImmutableFlag::setLocked(from, true);
            if (present && present->locked)
                ImmutableFlag::setLocked(to, true);
        }
    }
    m_progress.insert(QStringLiteral("StatusMessage"), line);
    m_progress.insert(QStringLiteral("LogStatus"), kind);
    return result.ok() && attributesCopied;
}

bool BackupBasicUnit::copyOneFileSource(const QString& sourceFile, const QString& destinationFolder, bool switchBack)
{
    waitForLeftoverCleaning();
    const QString to = joined(destinationFolder, QFileInfo(sourceFile).fileName());
    if (m_dryRun) {
        // Asks the same two questions as the real copy below, so that the preview and the run
        // agree: copy when the comparison gives 1, or when the date was set back.
        if (FileManagerUtility::compareModificationDate(sourceFile, to) == 1 || isSetBack(sourceFile, to))
            m_preview.append({files().exists(to) ? PreviewItem::Action::Update : PreviewItem::Action::Copy,
                              QFileInfo(sourceFile).fileName(), m_isSwitchBack && !switchBack, QString()});
        return true;
    }
    QVariantMap progress{{QStringLiteral("TotalFileNum"), switchBack ? 2 : 1},
                         {QStringLiteral("HandledFileNum"), 0},
                         {QStringLiteral("StatusMessage"), sourceFile}};
    // Posted to the thread this object belongs to and run there later. The dictionary is captured
    // by value because it is changed below while this call may still be waiting.
    QMetaObject::invokeMethod(this, [this, progress] { emit syncReportDoCopyOneFile(progress); }, Qt::QueuedConnection);

    QString line;
    int kind = LeftOut;
    bool answer = true;
    if (FileManagerUtility::compareModificationDate(sourceFile, to) != 1 && !isSetBack(sourceFile, to)) {
        line = sourceFile + message(QStringLiteral(" is not Edited"));
    } else {
        const FileResult copied = files().copyFile(sourceFile, to);
        if (copied) {
            line = sourceFile + message(QStringLiteral(" is Copied"));
            kind = Copied;
        } else {
            line = sourceFile + message(QStringLiteral(" cannot be Copied")) + QStringLiteral(" (") + copied.message()
                + QLatin1Char(')');
            kind = Failed;
            answer = false;
        }
    }
    progress.insert(QStringLiteral("HandledFileNum"), 1);
    progress.insert(QStringLiteral("StatusMessage"), line);
    progress.insert(QStringLiteral("LogStatus"), kind);
    QMetaObject::invokeMethod(this, [this, progress] { handleBackupProgress(progress); }, Qt::QueuedConnection);
    return answer;
}

// Copies as the add style does, then removes from the destination what the source no longer has.
// Candidates for removal come from one of three places: the keys of the cache, the walk of the
// destination, or a plain list of its names when sub folders are not copied. Copying comes first;
// the removals are then worked out anew from the source walk and the filters, and still need
// mayRemove's consent.
bool BackupBasicUnit::synchronizeCopyBackup()
{
    const QString source = sourcePath();
    const QString destination = destinationPath();
    // Without a cache the destination is walked whole, with its facts, on a
    // thread of its own beside the source's walk (on the real file system
    // only: a replacement, a test's, need not be safe on several threads).
    const bool walksDestination = !m_hasKnownDates && m_copySubFolder && FileManagerUtility::fileIsDirectory(source);
    std::future<Walk> destinationWalking;
    QStringList destinationProblems; // the thread's own until it is joined
    if (walksDestination) {
        // Followed links are said here, in the order of the walks, not from the thread.
        isLinkedRoot(source);
        isLinkedRoot(destination);
        const auto policy = &files() == &FileSystem::standard() ? std::launch::async : std::launch::deferred;
        destinationWalking = std::async(policy, [this, destination, problems = &destinationProblems] {
            return walkAtPath(destination, problems);
        });
    }
    const Walk sourceWalk = walkAtPath(source);
    // get() joins the thread, or runs the walk now if it was deferred. destinationProblems may be
    // read only after this.
    Walk destinationWalk = walksDestination ? destinationWalking.get() : Walk();
    if (walksDestination) {
        addWalkProblems(destinationProblems); // told after the source's, as the walks go
        // A folder of either side that could not be listed: its items are looked up one by one.
        std::optional<WalkIndex> destinationIndex;
        // An index with gaps would make items look absent that are merely unlisted, so a single
        // problem on either side means doing without it.
        if (!hasWalkProblems())
            destinationIndex.emplace(destinationWalk);
        addCopyBackupSource(source, destination, false, &sourceWalk, destinationIndex ? &*destinationIndex : nullptr);
    }
    // Made once the destination's index is gone: one index at a time.
    const WalkIndex sourceIndex(sourceWalk);
    QStringList removalList;
    if (m_hasKnownDates) {
        // With a cache the destination is not walked: the candidates are the items with recorded
        // dates. Something put into the backup by other means is not among them.
        removalList = m_knownDates.keys();
        m_willHandleFileNum += removalList.size();
    } else if (!walksDestination && !stopWork() && FileManagerUtility::fileIsDirectory(source)) {
        removalList = subpathsAtPath(QString(), destination, &sourceIndex);
    }
    if (!walksDestination) {
        addCopyBackupSource(source, destination, false, &sourceWalk);
    } else {
        // The removal phase needs the names only; a name on both sides shares the source's text.
        removalList.reserve(static_cast<qsizetype>(destinationWalk.size()));
        for (WalkedItem& item : destinationWalk) {
            const WalkedItem* known = sourceIndex.find(item.relative);
            // The move is allowed because the walk is not read again: it is emptied right after
            // this loop.
            removalList.append(known ? known->relative : std::move(item.relative));
        }
        destinationWalk = Walk();
    }
    if (!stopWork()) {
        processCopyingFilesWithCacheDict(recordedDates());
        if (!stopWork())
            storeNewCache();
    }
    // The copy phase left the total at 100 percent; the removals count items again.
    m_progress.insert(QStringLiteral("TotalFileNum"), m_willHandleFileNum.load());
    prepareHistory(destination);
    if (pathExists(source) && !stopWork()) {
        const QList<Removal> removals = itemsToRemove(removalList, &sourceIndex);
        // Handed to mayRemove separately, because a source that suddenly has nothing in it would
        // make the whole backup a candidate.
        const bool sourceIsEmpty = FileManagerUtility::fileIsDirectory(source) && sourceWalk.empty();
        if (m_dryRun) {
            // What lies below a folder that goes goes with it, unsaid.
            QSet<QString> going;
            for (const Removal& removal : removals) {
                going.insert(removal.relative);
                // Works because a folder comes before its contents in the list, so its name is
                // already in the set. For "a" and "a/b" only "a" is shown.
                if (!going.contains(parentOf(removal.relative)))
                    m_preview.append({PreviewItem::Action::Remove, removal.relative, false, QString()});
            }
        } else if (mayRemove(removals.size(), removalList.size(), sourceIsEmpty, destinationPath())) {
            removalPhase(removals);
        } else {
            // Nothing is removed, but the items were counted in the total, so they are counted off
            // to let the progress reach its end.
            for (qsizetype i = 0; i < removals.size(); ++i)
                reportHandledItem(QString(), ProgressOnly);
        }
    }
    finishFolders();
    sendFinishingNotification();
    return true;
}

// Changes nothing; it returns the items to go together with their facts in the destination. An
// item goes if it is gone from the source, or if the filters now leave it out. Candidates that
// stay are counted as handled here, the others in removalPhase, so that each is counted once.
QList<BackupBasicUnit::Removal> BackupBasicUnit::itemsToRemove(const QStringList& removalList,
                                                               const WalkIndex* sourceWalk)
{
    const QString source = sourcePath();
    const QString destination = destinationPath();
    const QString packageText = message(QStringLiteral(" is Contents of Package"));
    const QString freeSpaceText = message(QStringLiteral("Not enough free space for "));
    QList<Removal> removals;
    FolderLookup sourceItems;
    FolderLookup destinationItems;
    for (const QString& relative : removalList) {
        if (stopWork())
            break;
        const QString from = joined(source, relative);
        // Below a folder that could not be listed, absence from the walk proves nothing, so these
        // items stay.
        if (isInsideAny(relative, m_unlistedFolders)) {
            reportHandledItem(QString(), ProgressOnly);
            continue;
        }
        // What the source walk read is not read again.
        const WalkedItem* known = sourceWalk ? sourceWalk->find(relative) : nullptr;
        const SourceItem item = known ? known->facts : lookAt(from, sourceItems);
        bool goes = false;
        if (!item.exists) {
            goes = isGone(from);
        } else {
            FileQuestion question;
            // The question here is whether the item belongs in the backup at all. With dates
            // compared, an unchanged file would come back with a reason not to copy it and be
            // taken for one to remove.
            question.compareDates = false;
            question.sourceInfo = &*item.own;
            const std::optional<QString> reason = (item.isFolder && !isPackageName(from))
                ? m_filters->needToCopyFolder(source, destination, relative)
                : m_filters->needToCopyFile(source, destination, relative, question);
            // Three kinds of reason do not count against the copy: the item is part of a package,
            // the disk is short of space, or it is a socket or device. A filter that now excludes
            // "*.tmp", say, does lead to removal of the copies made before.
            goes = reason && *reason != packageText && *reason != freeSpaceText && kindOfReason(*reason) != NotCopyable;
        }
        const std::optional<ItemInfo> present =
            goes ? destinationItems.itemInfo(joined(destination, relative)) : std::nullopt;
        // The cache can name items that have since left the destination; those have nothing to
        // remove.
        if (present)
            removals.append(Removal{relative, *present});
        else
            reportHandledItem(QString(), ProgressOnly);
    }
    return removals;
}

void BackupBasicUnit::removalPhase(const QList<Removal>& removals)
{
    const QString destination = destinationPath();
    QSet<QString> going;
    // Collected in full before the first removal, so the test for a parent that goes does not
    // depend on the order of the list.
    for (const Removal& removal : removals)
        going.insert(removal.relative);
    for (const Removal& removal : removals) {
        if (stopWork() || destinationGone())
            break;
        pauseIfNeeded();
        const QString& relative = removal.relative;
        // What lies below a folder that goes went with it.
        const QString parent = parentOf(relative);
        // Both conditions are needed: if removing the parent failed, its contents are still there
        // and get their own turn.
        if (parent != u"." && going.contains(parent) && !files().exists(joined(destination, relative))) {
            reportHandledItem(QString(), ProgressOnly);
            continue;
        }
        const QString to = joined(destination, relative);
        if (leadsThroughLink(destination, relative)) {
            reportHandledItem(QString(), ProgressOnly); // not in the backup: where a link of it points
            continue;
        }
        // Removing an entry needs write permission on the folder holding it, which this grants for
        // the time of the run.
        prepareDestinationFolder(parentOf(to));
        QString line;
        int kind = Removed;
        if (removal.present.locked) {
            kind = Failed; // the destination keeps what the source no longer has
            line = relative + message(QStringLiteral(" is not removed because it is locked."));
        } else {
            const FileResult removed = takeAway(relative, to);
            if (removed) {
                line = takenAwayLine(relative, removal.present.isFolder());
            } else {
                kind = Failed;
                line = relative + QCoreApplication::translate("Vantory3", " could not be removed (%1)").arg(removed.message());
            }
        }
        reportHandledItem(line, kind);
    }
}

QString BackupBasicUnit::takenAwayLine(const QString& relative, bool folder)
{
    // The condition has to agree with the choice in takeAway, or the line would name a history
    // generation for something that was deleted. ".DS_Store" files are not kept, even with a
    // history.
    if (m_keepHistory && QFileInfo(relative).fileName() != u".DS_Store" && !historyPath().isEmpty()) {
        ++m_movedToHistory;
        return relative
            + QCoreApplication::translate("Vantory3", " was moved to the history generation %1")
                  .arg(QFileInfo(historyPath()).fileName());
    }
    ++(folder ? m_removedFolders : m_removedFiles);
    return relative + message(QStringLiteral(" is Removed"));
}

FileResult BackupBasicUnit::takeAway(const QString& relative, const QString& item)
{
    if (!m_keepHistory || QFileInfo(relative).fileName() == u".DS_Store")
        return files().removeItem(item);
    QString kept;
    FileResult entry = historyEntryFor(relative, &kept);
    // Without a place in the history the error is returned and the item stays where it is; it is
    // not deleted instead.
    return entry ? files().moveItem(item, kept) : entry;
}

bool BackupBasicUnit::updateCopyBackup()
{
    updateCopyBackupSource(sourcePath(), destinationPath());
    if (!stopWork())
        processCopyingFilesWithCacheDict(recordedDates());
    finishFolders();
    sendFinishingNotification();
    return true;
}

// Goes through the source like the add pass, but queues only files and packages the destination
// already has. New items are counted and passed over without a line. Folders present on both sides
// are noted for their attributes, and none are made.
bool BackupBasicUnit::updateCopyBackupSource(const QString& source, const QString& destination)
{
    prepareHistory(destination);
    reportDateTolerance();
    if (!pathExists(source) || !pathExists(destination))
        return false;
    if (!FileManagerUtility::fileIsDirectory(source))
        return copyOneFileSource(source, destination, false);
    const Walk list = walkAtPath(source);
    reportWalkProblems();
    FolderLookup destinationItems;
    for (const WalkedItem& walkedItem : list) {
        if (stopWork())
            break;
        pauseIfNeeded();
        setTotalFileNum(m_willHandleFileNum.load());
        const QString& relative = walkedItem.relative;
        const QString from = joined(source, relative);
        const QString to = joined(destination, relative);
        QString line;
        int kind = ProgressOnly;
        const SourceItem& item = walkedItem.facts;
        const bool isFileOrPackage = item.exists && (!item.isFolder || isPackageName(from));
        if (item.exists && !isFileOrPackage && item.own->isFolder() && destinationItems.exists(to))
            m_foldersToFinish.append(FolderToFinish{from, to, false});
        // Tested before the filters are asked, so a file missing from the destination costs one
        // lookup and never reaches the queue.
        if (isFileOrPackage && destinationItems.exists(to)) {
            AttributeComparison::Differences attributes;
            const std::optional<QString> reason = m_filters->needToCopyFile(
                source, destination, relative, copyPassQuestion(item, &destinationItems, &attributes));
            // Same order as in the add pass: copy the contents, else bring over the attributes
            // alone, else say why nothing was done.
            if (!reason) {
                queueFile(relative, passFor(source, destination, false), item);
            } else if (attributes.any()) {
                queueAttributes(relative, passFor(source, destination, false));
            } else {
                const int reasonKind = kindOfReason(*reason);
                kind = reasonKind;
                line = reasonLine(reasonKind, relative, *reason);
                if (kind == LeftOut || kind == NoFreeSpace)
                    noteLeftOut(relative, *reason);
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
    // Both sides are walked before either pass decides anything, so the second pass does not list
    // what the first one brought over.
    const Walk sourceWalk = walkAtPath(source);
    const Walk destinationWalk = walkAtPath(destination);
    addCopyBackupSource(source, destination, true, &sourceWalk);
    if (!stopWork()) {
        if (FileManagerUtility::fileIsDirectory(source)) {
            // The same comparison with the sides exchanged. If a.txt is from 10:00 in the source
            // and 9:00 in the destination, the first pass queues it; this one finds the older file
            // on its side and leaves it, as style 4 does not take an older date for a change.
            addCopyBackupSource(destination, source, false, &destinationWalk);
        } else {
            // For a single file the way back runs from its copy in the backup to the folder the
            // file lies in.
            addCopyBackupSource(joined(destination, QFileInfo(source).fileName()), parentOf(source), false,
                                &destinationWalk);
        }
        // One queue holds both directions. Each entry carries its pass, and the log names the
        // direction again where it changes.
        processCopyingFilesWithCacheDict(recordedDates());
        if (!stopWork())
            storeNewCache();
    }
    finishFolders();
    sendFinishingNotification();
    return true;
}
