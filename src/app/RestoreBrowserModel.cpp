// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/RestoreBrowserModel.h"
#include "util/StringUtility.h"

#include "engine/ArchiveVersions.h"
#include "engine/HistoryVersions.h"
#include "engine/RestoreTarget.h"
#include "engine/finder/ArchiveListing.h"
#include "ftp/FTPController.h"
#include "engine/finder/FileManagerUtility.h"
#include "engine/finder/FileSystem.h"
#include "engine/finder/FinderInfo.h"
#include "util/FileName.h"
#include "util/NumberUtility.h"
#include "util/PathUtility.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QStorageInfo>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>


namespace {

using PathUtility::joined;

// Presents a backup as a tree that is filled folder by folder, compares its items with the source
// and starts restores from it. showBrowser resets the tree for a set and a point in time;
// startListing lists a folder on a worker, and listingArrived inserts the result in the model's
// own thread. Archives and servers first need their whole listing, taken from the set or from
// readArchive. Workers get values instead of the model's state, and each reset raises m_generation
// so that late listings are recognised and dropped. Items are named by relative path, the empty
// path being the root.
QString localized(const char* text)
{
    return QCoreApplication::translate("Vantory3", text);
}

} // namespace

// The listings of archives kept in history, read once each (by the
// archive's path, size and time: a new archive under an old name is read again).
struct RestoreBrowserModel::ListingCache {
    // Guards byPath, which several workers may use at once. It is not held while an archive is
    // read, so a slow read does not block other lookups.
    QMutex mutex;
    // Archive path to its stamp and listing. There is one entry per path, so the listing of a
    // changed archive replaces the older one.
    QHash<QString, std::pair<QByteArray, QVariantMap>> byPath;

    // Answers from the cache while the stamp still matches, else reads the archive. Two workers
    // that ask for the same path at once may both read it, and the later insert stays. A failed
    // read is not stored, so the next call tries again.
    std::optional<QVariantMap> listing(const QString& path)
    {
        const auto info = FileSystem::standard().itemInfo(path);
        if (!info)
            return std::nullopt;
        // The colon keeps the two numbers apart: 12 bytes at time 34 gives "12:34", which cannot
        // be mistaken for 1 byte at time 234.
        const QByteArray stamp = QByteArray::number(info->sizeBytes) + ':' + QByteArray::number(info->modifiedNs);
        {
            const QMutexLocker lock(&mutex);
            const auto found = byPath.constFind(path);
            if (found != byPath.cend() && found->first == stamp)
                return found->second;
        }
        std::optional<QVariantMap> read = ArchiveListing::read(path);
        if (read) {
            const QMutexLocker lock(&mutex);
            byPath.insert(path, {stamp, *read});
        }
        return read;
    }
};

RestoreBrowserModel::RestoreBrowserModel(QObject* parent)
    : QAbstractItemModel(parent)
    , m_listingCache(std::make_shared<ListingCache>())
{
    // Registered so that both types can be carried as signal arguments over queued connections.
    qRegisterMetaType<ItemInformation>();
    qRegisterMetaType<VersionList>();
}

RestoreBrowserModel::~RestoreBrowserModel() = default;

QString RestoreBrowserModel::comparisonText(Comparison comparison)
{
    switch (comparison) {
    case Comparison::Same: return localized("The same as in the source");
    case Comparison::NewerInBackup: return localized("Newer than in the source");
    case Comparison::OlderInBackup: return localized("Older than in the source");
    case Comparison::Different: return localized("Different from the source");
    case Comparison::MissingFromSource: return localized("Missing from the source");
    case Comparison::Deleted: return localized("Deleted from the backup, kept in its history");
    }
    return {};
}

// Rebuilds the whole model for a set, or empties it for null or a set folder. It chooses the
// archive, the server address or the folder for the current point in time, then either leaves the
// reason in m_unavailable and no root, or makes an empty root and starts to fill it. setTimePoint
// and setShowDeletedItems come through here again to apply their change.
void RestoreBrowserModel::showBrowser(BackupSet* set)
{
    // The same set shown again (after a run or a restore) stays at its point in time.
    if (set != m_set) {
        m_timePoint.clear();
        m_showDeleted = false;
        m_timePoints.clear();
        m_listingCache = std::make_shared<ListingCache>(); // the workers keep the old one while they need it
    }
    beginResetModel();
    // Listings started before this point carry the older number and are ignored when they arrive.
    ++m_generation;
    m_set = set;
    m_root.reset();
    m_unavailable.clear();
    m_sourceRoot.clear();
    m_backupRoot.clear();
    m_archivePath.clear();
    m_archiveRead = false;
    m_listing.clear();
    m_historyNote.clear();
    if (set && set->isFTPBackup()) {
        // Cleared before any path is worked out, so that a server's set is handled as the present
        // backup from here on.
        m_timePoint.clear();
        m_historyNote = localized("The server keeps no history: only the backup as it is now can be restored.");
    }
    if (set && !set->isFolder()) {
        // Style 3 keeps the backup in one archive file. From here on a non-empty m_archivePath
        // means that folders are listed from m_listing instead of from the disk, which holds for a
        // server's set as well.
        if (set->backupStyle() == 3) {
            m_archivePath = set->compressedArchivePath();
            if (!m_timePoint.isEmpty()) {
                // The generation's archive; where it kept only an incomplete one, that.
                const QString name = PathUtility::lastComponent(m_archivePath);
                m_archivePath = PathUtility::joined(generationFolder(m_timePoint), name);
                if (const QString incomplete = PathUtility::joined(generationFolder(m_timePoint), ArchiveVersions::incompleteName(name));
                    !QFileInfo(m_archivePath).isFile() && QFileInfo(incomplete).isFile())
                    m_archivePath = incomplete;
            }
            if (!QFileInfo(m_archivePath).isFile())
                m_unavailable = m_timePoint.isEmpty() ? localized("The backup archive is not found.")
                                                      : localized("This generation holds no archive of the backup.");
        } else if (set->isFTPBackup()) {
            // The server's tree is browsed like an archive's listing.
            m_archivePath = set->FTPInfo() ? set->FTPInfo()->FTPURLStringWithUser() : QString();
            if (!set->FTPInfo() || set->FTPInfo()->hostName().isEmpty())
                m_unavailable = localized("The set has no FTP server.");
        } else if (!QFileInfo(generationFolder(m_timePoint)).isDir()) {
            m_unavailable = m_timePoint.isEmpty() ? localized("The backup folder is not found.")
                                                  : localized("This generation of the history is not found.");
        }
        if (m_unavailable.isEmpty()) {
            // Archive members are named from the source's parent folder;
            // the server's items from the source itself.
            m_sourceRoot = m_archivePath.isEmpty() || set->isFTPBackup() ? set->originalPath()
                                                                          : QFileInfo(set->originalPath()).path();
            m_backupRoot = m_archivePath.isEmpty() ? generationFolder(m_timePoint) : m_archivePath;
            // The root exists only when there is something to browse; the other methods take a
            // null m_root as "nothing shown". Its relative path stays empty and its children come
            // later.
            m_root = std::make_unique<Node>();
        }
    }
    endResetModel();
    // The points in time are read again even when the present one is unavailable, so that the
    // others still get listed.
    if (set && !set->isFolder() && !set->isFTPBackup())
        readTimePointsOfSet();
    else if (!m_timePoints.empty()) {
        m_timePoints.clear();
        emit timePointsChanged();
    }
    if (!m_root)
        return;
    if (m_archivePath.isEmpty()) {
        startListing(m_root.get());
        return;
    }
    // The set keeps the listing of its present archive until its next run drops it.
    if (set->compressedDirectry().isEmpty() || !m_timePoint.isEmpty())
        readArchive();
    else {
        // Must be set before startListing, which refuses folders of an archive or a server until
        // their listing is here.
        m_archiveRead = true;
        m_listing = set->compressedDirectry();
        startListing(m_root.get());
    }
}

// Takes the values out of the set in the model's thread, so that the workers can build their own
// HistoryVersions from them without touching the set.
RestoreBrowserModel::HistoryPlace RestoreBrowserModel::historyPlace() const
{
    if (!m_set)
        return {};
    return {m_set->backupPath(), m_set->historyFolder(), m_set->backupSetID()};
}

// Maps a point in time to its folder. The empty name is the backup itself; with the history folder
// /h, the generation g is /h/g. A set that names no history folder uses the default one for its
// backup path.
QString RestoreBrowserModel::generationFolder(const QString& generation) const
{
    if (!m_set)
        return {};
    if (generation.isEmpty())
        return m_set->backupPath();
    const QString history = m_set->historyFolder().isEmpty() ? HistoryVersions::defaultHistoryFolder(m_set->backupPath())
                                                             : m_set->historyFolder();
    return PathUtility::joined(history, generation);
}

// Runs on a worker. The first entry is "Now" with an empty generation, so the result is never
// empty; the generations follow in the order in which the history gives them. An empty archiveName
// stands for a folder backup and skips the filter by archive.
std::vector<RestoreBrowserModel::TimePoint> RestoreBrowserModel::readTimePoints(const HistoryPlace& place,
                                                                                const QString& archiveName)
{
    std::vector<TimePoint> points{{QString(), QDateTime(), localized("Now")}};
    const HistoryVersions history(place.destination, place.historyFolder, place.setID);
    // An archive's generation counts when it kept an archive (complete or not).
    QSet<QString> keptArchives;
    if (!archiveName.isEmpty()) {
        const ArchiveVersions archives(history, archiveName);
        for (const ArchiveVersions::Archive& archive : archives.archives())
            keptArchives.insert(archive.generation);
    }
    for (const HistoryVersions::Generation& generation : history.generations()) {
        if (!archiveName.isEmpty() && !keptArchives.contains(generation.name))
            continue;
        points.push_back({generation.name, generation.date, NumberUtility::shortTimeDateFormatString(generation.date)});
    }
    return points;
}

// Reads the points in time in the background and replaces m_timePoints when they arrive. Needs a
// set, which showBrowser makes sure of before it calls this.
void RestoreBrowserModel::readTimePointsOfSet()
{
    const QString archiveName =
        m_set->backupStyle() == 3 ? PathUtility::lastComponent(m_set->compressedArchivePath()) : QString();
    auto* watcher = new QFutureWatcher<std::vector<TimePoint>>(this);
    const quint64 generation = m_generation;
    connect(watcher, &QFutureWatcher<std::vector<TimePoint>>::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        // showBrowser has run meanwhile: it has started a reading of its own, or the new set has
        // no points in time.
        if (generation != m_generation)
            return;
        m_timePoints = watcher->result();
        const bool shown = std::any_of(m_timePoints.begin(), m_timePoints.end(),
                                       [this](const TimePoint& point) { return point.generation == m_timePoint; });
        emit timePointsChanged();
        // "Now" has an empty generation and is in each list, so this happens only when a named
        // generation was shown. Going back to it shows the browser again, which also reads the
        // points once more.
        if (!shown)
            setTimePoint(QString()); // the generation has gone since
    });
    watcher->setFuture(QtConcurrent::run(&RestoreBrowserModel::readTimePoints, historyPlace(), archiveName));
}

// Accepts the empty name for now, or a generation that is already in m_timePoints; a named one is
// therefore refused until the points have been read. When it returns false, nothing has changed.
bool RestoreBrowserModel::setTimePoint(const QString& generation)
{
    if (!m_set || (!generation.isEmpty() && !keepsHistory()))
        return false;
    if (!generation.isEmpty()
        && std::none_of(m_timePoints.begin(), m_timePoints.end(),
                        [&](const TimePoint& point) { return point.generation == generation; }))
        return false;
    // Without a root the last attempt found nothing to browse, so the same point is tried again
    // rather than taken as already shown.
    if (generation == m_timePoint && m_root)
        return true;
    m_timePoint = generation;
    showBrowser(m_set);
    return true;
}

bool RestoreBrowserModel::canShowDeletedItems() const
{
    // An archive's deleted members are seen at the point in time that had them.
    return m_set && keepsHistory() && m_archivePath.isEmpty() && m_timePoint.isEmpty();
}

// Remembers the wish even where deleted items cannot be shown, then without a reset. startListing
// combines it with canShowDeletedItems, so it takes effect once the folder backup is shown as it
// is now. Showing another set clears it.
void RestoreBrowserModel::setShowDeletedItems(bool show)
{
    if (show == m_showDeleted)
        return;
    m_showDeleted = show;
    if (m_set && canShowDeletedItems())
        showBrowser(m_set);
}

namespace {

// The server's tree in the form of an archive's listing: folder → items.
std::optional<QVariantMap> remoteListing(const FTPController::RemoteTree& tree)
{
    // Not even a root folder counts as a failed listing, which readArchive reports. An empty
    // backup still has its root folder with no items.
    if (tree.folders.isEmpty())
        return std::nullopt;
    QVariantMap listing;
    for (auto it = tree.folders.cbegin(); it != tree.folders.cend(); ++it) {
        QVariantList items;
        for (const FTPListing::Entry& entry : it.value()) {
            // The keys are the ones that listArchiveFolder and archiveEntry read. The factor turns
            // milliseconds into nanoseconds, the unit that compare works in: 1500 ms become
            // 1,500,000,000 ns.
            items.append(QVariantMap{
                {QStringLiteral("Name"), entry.name},
                {QStringLiteral("FileSize"), QString::number(entry.size)},
                {QStringLiteral("Date"), entry.hasDate ? NumberUtility::shortTimeDateFormatString(entry.modified().toLocalTime())
                                                       : localized("Not Found")},
                {QStringLiteral("Folder"), entry.isFolder()},
                {QStringLiteral("ModifiedNs"), entry.modifiedMs * 1'000'000}});
        }
        listing.insert(it.key(), items);
    }
    return listing;
}

} // namespace

QThreadPool& RestoreBrowserModel::serverListingPool()
{
    // A server's listing waits on the network: never in the shared pool,
    // where previews and the local listings run.
    struct Pool : QThreadPool {
        // Two servers can be listed at a time; further listings wait in the pool's queue.
        Pool() { setMaxThreadCount(2); }
    };
    // Built at the first call and shared by all models until the program ends. Its destructor
    // waits for listings that still run.
    static Pool pool;
    return pool;
}

// Reads the whole listing of an archive or a server on a worker and then starts to fill the root.
// The listing of the present backup is also handed to the set, so that showBrowser can take it
// from there the next time; a generation's is not, because the set's listing stands for the backup
// as it is now.
void RestoreBrowserModel::readArchive()
{
    // Why the server's tree could not be listed, written by the listing thread before it ends.
    const auto problem = std::make_shared<QString>();
    auto* watcher = new QFutureWatcher<std::optional<QVariantMap>>(this);
    const quint64 generation = m_generation;
    connect(watcher, &QFutureWatcher<std::optional<QVariantMap>>::finished, this, [this, watcher, generation, problem] {
        watcher->deleteLater();
        if (generation != m_generation || !m_set)
            return;
        const std::optional<QVariantMap> listing = watcher->result();
        if (!listing) {
            // The root is dropped inside a reset, so that views give up their indexes, which point
            // to nodes that are freed here.
            beginResetModel();
            m_root.reset();
            m_unavailable = m_set->isFTPBackup()
                ? localized("The folder on the server cannot be listed: %1").arg(*problem)
                : localized("The backup archive cannot be read.");
            endResetModel();
            // The root's path: a listener hears that the listing has ended in the same way as
            // after a success, and can then look at the reason.
            emit folderListed(QString());
            return;
        }
        m_archiveRead = true;
        m_listing = *listing;
        if (m_timePoint.isEmpty())
            m_set->setCompressedDirectry(*listing);
        startListing(m_root.get());
    });
    if (m_set->isFTPBackup()) {
        // The worker gets an account of its own and does not share the set's. The outer shared
        // pointer makes the lambda copyable, although the account itself has a single owner.
        auto account = std::make_shared<std::unique_ptr<FTPController>>(m_set->FTPInfo()->copy());
        // In memory only: the listing's thread asks the password store when it is not.
        (*account)->setPassword(m_set->FTPInfo()->password());
        (*account)->moveToThread(nullptr); // taken up by the thread that lists
        watcher->setFuture(QtConcurrent::run(&serverListingPool(), [account, problem] {
            // Takes the account over, so the lambda can do its work only once. The problem is
            // written before the result is returned and read only after the watcher has finished,
            // so the shared string needs no lock.
            const FTPController::RemoteTree tree = FTPController::readRemoteTree(std::move(*account));
            *problem = tree.problem;
            return remoteListing(tree);
        }));
        return;
    }
    // Path, cache and point in time are copied into the lambda, because the model may already show
    // something else while the worker runs. The present archive goes past the cache and is read
    // afresh.
    watcher->setFuture(QtConcurrent::run([path = m_archivePath, cache = m_listingCache, now = m_timePoint.isEmpty()] {
        // A generation's archive never changes: its listing is kept.
        return now ? ArchiveListing::read(path) : cache->listing(path);
    }));
}

// Compares the kind first, then the time, then the size; contents are not read. Two folders are
// the same whatever they hold, while a folder against a file is different. A backup 3 s newer than
// the source is NewerInBackup; at 1 s the times count as equal and the size decides between Same
// and Different.
RestoreBrowserModel::Comparison RestoreBrowserModel::compare(const std::optional<ItemInfo>& original, bool backupIsFolder,
                                                             qint64 backupModifiedNs, qint64 backupSize)
{
    constexpr qint64 kTolerance = 2'000'000'000; // file systems that keep whole or even seconds
    if (!original)
        return Comparison::MissingFromSource;
    if (backupIsFolder || original->isFolder())
        return backupIsFolder == original->isFolder() ? Comparison::Same : Comparison::Different;
    // The test is strict: times exactly 2 s apart still count as equal.
    if (backupModifiedNs - original->modifiedNs > kTolerance)
        return Comparison::NewerInBackup;
    if (original->modifiedNs - backupModifiedNs > kTolerance)
        return Comparison::OlderInBackup;
    if (backupSize != original->sizeBytes)
        return Comparison::Different;
    return Comparison::Same;
}

// Runs on a worker. The backup side comes from the listing alone and only the source side is read
// from the disk. A folder that the listing does not have gives an empty result, not a failure.
RestoreBrowserModel::Listing RestoreBrowserModel::listArchiveFolder(const QString& sourceRoot, const QVariantMap& archive,
                                                                    const QString& relativePath, quint64 generation)
{
    Listing listing{relativePath, generation, {}};
    for (const QVariant& value : archive.value(relativePath).toList()) {
        const QVariantMap item = value.toMap();
        const QString name = item.value(QStringLiteral("Name")).toString();
        // A copy in the making (a killed run's upload, or one packed by an
        // earlier version) is no backed-up item.
        if (name.isEmpty() || FileSystem::isPartialName(name))
            continue;
        const QString member = joined(relativePath, name);
        const bool folder = item.value(QStringLiteral("Folder")).toBool();
        // The size may be text, as remoteListing writes it: toLongLong turns "1200" into 1200.
        const Comparison comparison =
            compare(FileSystem::standard().itemInfo(joined(sourceRoot, member)), folder,
                    item.value(QStringLiteral("ModifiedNs")).toLongLong(), item.value(QStringLiteral("FileSize")).toLongLong());
        listing.entries.push_back({name, folder, comparison, {}});
    }
    std::sort(listing.entries.begin(), listing.entries.end(),
              [](const Entry& a, const Entry& b) { return StringUtility::naturalCompare(a.name, b.name) < 0; });
    return listing;
}

// Runs on a worker. Lists one folder of the backup, the empty path being its root, and with
// deletedFrom adds the items that only the history still holds. Names that begin with a dot are
// left out on both sides.
RestoreBrowserModel::Listing RestoreBrowserModel::listFolder(const QString& sourceRoot, const QString& backupRoot,
                                                             const QString& relativePath, quint64 generation,
                                                             const std::optional<HistoryPlace>& deletedFrom)
{
    Listing listing{relativePath, generation, {}};
    FileSystem& files = FileSystem::standard(); // names as bytes, kept exactly
    const QString folder = joined(backupRoot, relativePath);
    QStringList names = files.contentsOfDirectory(folder);
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return StringUtility::naturalCompare(a, b) < 0; });
    // A generation's further copies of an item are versions of that item, no items of their own.
    const HistoryGenerations::Found record = HistoryGenerations::readRecord(
        HistoryGenerations::recordPath(PathUtility::parentPath(backupRoot), PathUtility::lastComponent(backupRoot)));
    for (const QString& name : std::as_const(names)) {
        if (name.startsWith(QLatin1Char('.')))
            continue; // hidden items, and copies still being written
        // At the root the name stands alone, without a leading slash; below it "docs" and "a.txt"
        // give "docs/a.txt". The record's copies are looked up by exactly this text.
        const QString relative = relativePath.isEmpty() ? name : relativePath + QLatin1Char('/') + name;
        // Copies are left out only when the generation's record could be read; otherwise they are
        // listed like other items.
        if (record.state == HistoryGenerations::Found::State::Read && record.record.copies.contains(relative))
            continue;
        const auto backedUp = files.itemInfo(joined(backupRoot, relative));
        if (!backedUp)
            continue; // gone since the folder was read
        // A package is shown as a file, so it cannot be opened in the tree. The comparison below
        // still gets the real kind from the disk, else a package would differ from the same
        // package in the source.
        Entry entry{name, backedUp->isFolder() && !FinderInfo::isPackageExtension(name), Comparison::Same, {}};
        entry.comparison = compare(files.itemInfo(joined(sourceRoot, relative)), backedUp->isFolder(),
                                   backedUp->modifiedNs, backedUp->sizeBytes);
        listing.entries.push_back(std::move(entry));
    }
    if (!deletedFrom)
        return listing;
    const HistoryVersions history(deletedFrom->destination, deletedFrom->historyFolder, deletedFrom->setID, files);
    for (const HistoryVersions::DeletedItem& item : history.deletedItems(relativePath)) {
        if (item.name.startsWith(QLatin1Char('.')))
            continue;
        // The last value is the generation that holds the item. The present backup no longer has
        // it, so requestInformation and backedUpPath look in that generation's folder.
        listing.entries.push_back(
            {item.name, item.folder && !FinderInfo::isPackageExtension(item.name), Comparison::Deleted, item.generation});
    }
    // Moves the deleted items to their places among the present ones. The sort is stable: where
    // two names compare equal, the present item stays before the deleted one.
    std::stable_sort(listing.entries.begin(), listing.entries.end(),
                     [](const Entry& a, const Entry& b) { return StringUtility::naturalCompare(a.name, b.name) < 0; });
    return listing;
}

// Starts a worker for one folder unless it is already listed or being listed. The worker gets the
// folder's path and not the node, which a reset may free in the meantime; listingArrived finds the
// node again by that path.
void RestoreBrowserModel::startListing(Node* node)
{
    if (node->listed || node->listing || (!m_archivePath.isEmpty() && !m_archiveRead))
        return;
    // Set before the worker starts, so that a view asking again through fetchMore does not start a
    // second listing of the same folder.
    node->listing = true;
    auto* watcher = new QFutureWatcher<Listing>(this);
    connect(watcher, &QFutureWatcher<Listing>::finished, this, [this, watcher] {
        listingArrived(watcher->result());
        watcher->deleteLater();
    });
    if (m_archivePath.isEmpty()) {
        const std::optional<HistoryPlace> deletedFrom =
            m_showDeleted && canShowDeletedItems() ? std::optional<HistoryPlace>(historyPlace()) : std::nullopt;
        watcher->setFuture(QtConcurrent::run(&RestoreBrowserModel::listFolder, m_sourceRoot, m_backupRoot,
                                             node->relativePath, m_generation, deletedFrom));
    } else {
        watcher->setFuture(QtConcurrent::run(&RestoreBrowserModel::listArchiveFolder, m_sourceRoot, m_listing,
                                             node->relativePath, m_generation));
    }
}

// Turns a worker's result into child nodes, in the model's thread. The generation is checked
// before the node is looked up, because the same relative path may also exist in the tree of
// another set or point in time.
void RestoreBrowserModel::listingArrived(const Listing& listing)
{
    if (listing.generation != m_generation)
        return; // for a set no longer shown
    Node* node = findNode(listing.relativePath);
    if (!node || node->listed)
        return;
    // The root has no index of its own; views know it as the invalid index.
    const QModelIndex parent = node == m_root.get() ? QModelIndex() : indexOfPath(node->relativePath);
    node->listing = false;
    // Set for an empty folder too: hasChildren then becomes false and canFetchMore stops offering
    // it.
    node->listed = true;
    if (!listing.entries.empty()) {
        // Both ends belong to the range: 3 entries are the rows 0 to 2. No entries would give 0 to
        // -1, which is no valid range, hence the test before it.
        beginInsertRows(parent, 0, static_cast<int>(listing.entries.size()) - 1);
        for (const Entry& entry : listing.entries) {
            auto child = std::make_unique<Node>();
            child->name = entry.name;
            child->relativePath = node->relativePath.isEmpty() ? entry.name : node->relativePath + QLatin1Char('/') + entry.name;
            child->folder = entry.folder;
            child->comparison = entry.comparison;
            child->keptIn = entry.keptIn;
            child->parent = node;
            // A deleted item is restored whole, not walked.
            child->listed = !entry.folder || entry.comparison == Comparison::Deleted;
            // Each node is an object of its own on the heap, so the addresses kept in model
            // indexes and in the parent pointers stay valid when this list grows.
            node->children.push_back(std::move(child));
        }
        endInsertRows();
    }
    // Sent after the rows are in place, and for an empty folder as well, so a listener can look up
    // the children at once.
    emit folderListed(listing.relativePath);
}

// Runs on a worker. Reads date and size of both sides from the disk, then the free space. With an
// empty backupRoot the backup side stays unset, and archiveInformationFor fills it in.
RestoreBrowserModel::ItemInformation RestoreBrowserModel::informationFor(const QString& sourceRoot,
                                                                         const QString& backupRoot,
                                                                         const QString& relativePath)
{
    ItemInformation information;
    information.relativePath = relativePath;
    const QString original = joined(sourceRoot, relativePath);
    const QString backedUp = joined(backupRoot, relativePath);
    information.selectedFileName = FileName::displayed(relativePath.section(QLatin1Char('/'), -1));
    // A missing item gets "Not Found" as its date and 0 as its size. For a folder the size is
    // worked out over the whole directory, which can take long for a large one.
    const auto describe = [](const QString& path, QString& date, qint64& size) {
        const auto info = FileSystem::standard().itemInfo(path);
        if (!info) {
            date = localized("Not Found");
            size = 0;
            return;
        }
        date = NumberUtility::shortTimeDateFormatString(QDateTime::fromMSecsSinceEpoch(info->modifiedNs / 1000000));
        size = info->isFolder() ? static_cast<qint64>(FileManagerUtility::calcSizeOfDirectory(path)) : info->sizeBytes;
    };
    describe(original, information.originalFileModificationDate, information.originalFileSize);
    if (!backupRoot.isEmpty())
        describe(backedUp, information.backupFileModificationDate, information.backupFileSize);
    // The free space of the disk the source lives on: what a restore may use.
    QString existing = original;
    // The item may be gone from the source, so this climbs to the nearest folder that exists: with
    // only /a left, /a/b/c goes to /a/b and then to /a. The test for "/" is needed to end the
    // loop, since the parent of "/" is "/" again.
    while (!existing.isEmpty() && !FileSystem::standard().exists(existing) && existing != QLatin1String("/"))
        existing = QFileInfo(existing).path();
    information.systemFreeSize = QStorageInfo(QString::fromUtf8(FileName::encoded(existing))).bytesAvailable();
    return information;
}

// Finds an item in the listing that the model holds: "docs/a.txt" is the name "a.txt" in the
// folder "docs", and "a.txt" alone is looked up under the empty folder key. An empty map means
// that there is no such item.
QVariantMap RestoreBrowserModel::archiveEntry(const QString& relativePath) const
{
    if (!m_set)
        return {};
    const qsizetype slash = relativePath.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0 ? QString() : relativePath.left(slash);
    // Without a slash the position is -1, so mid(0) gives the whole path as the name.
    const QString name = relativePath.mid(slash + 1);
    for (const QVariant& value : m_listing.value(folder).toList()) {
        if (value.toMap().value(QStringLiteral("Name")).toString() == name)
            return value.toMap();
    }
    return {};
}

RestoreBrowserModel::ItemInformation RestoreBrowserModel::archiveInformationFor(const QString& sourceRoot,
                                                                                const QVariantMap& entry,
                                                                                const QString& relativePath)
{
    // The source side as for a folder backup; the backup side from the listing.
    ItemInformation information = informationFor(sourceRoot, QString(), relativePath);
    information.backupFileModificationDate =
        entry.isEmpty() ? localized("Not Found") : entry.value(QStringLiteral("Date")).toString();
    // An entry that was not found gives 0, the same as a missing item on the disk.
    information.backupFileSize = entry.value(QStringLiteral("FileSize")).toLongLong();
    return information;
}

// The answer comes later through informationReady, and only for the newest request: when the
// selection changes quickly, the results of earlier requests are dropped by their number. Without
// a root no answer is sent.
void RestoreBrowserModel::requestInformation(const QString& relativePath)
{
    if (!m_root)
        return;
    const quint64 request = ++m_informationRequest;
    auto* watcher = new QFutureWatcher<ItemInformation>(this);
    connect(watcher, &QFutureWatcher<ItemInformation>::finished, this, [this, watcher, request] {
        if (request == m_informationRequest)
            emit informationReady(watcher->result());
        watcher->deleteLater();
    });
    if (m_archivePath.isEmpty()) {
        // A deleted item's backed-up side is its last kept version.
        const Node* node = findNode(relativePath);
        const QString backupRoot = node && !node->keptIn.isEmpty() ? generationFolder(node->keptIn) : m_backupRoot;
        watcher->setFuture(QtConcurrent::run(&RestoreBrowserModel::informationFor, m_sourceRoot, backupRoot, relativePath));
    }
    else
        watcher->setFuture(QtConcurrent::run(&RestoreBrowserModel::archiveInformationFor, m_sourceRoot,
                                             archiveEntry(relativePath), relativePath));
}

// Reduces a selection to its deepest paths. A folder is left out when something inside it is
// selected too, else the whole folder would be restored along with it. "a", "a/b" and "c" give
// "a/b" and "c"; the order is kept and a repeated path appears once.
QStringList RestoreBrowserModel::chosenPaths(const QStringList& selected)
{
    QStringList chosen;
    for (const QString& path : selected) {
        // The slash makes sure that "a" is not taken for the folder of "ab".
        const QString inside = path + QLatin1Char('/');
        const bool onTheWay = std::any_of(selected.cbegin(), selected.cend(),
                                          [&inside](const QString& other) { return other.startsWith(inside); });
        if (!onTheWay && !chosen.contains(path))
            chosen.append(path);
    }
    return chosen;
}

// Chooses the version for a restore whose caller names none. At the generation g it is "g", with
// "_" and the word for incomplete added where that archive is shown. At present it is the latest
// kept version as soon as one chosen item is deleted, otherwise now. The one answer holds for the
// whole selection.
QString RestoreBrowserModel::versionFor(const QStringList& relativePaths) const
{
    if (!m_timePoint.isEmpty()) {
        // A generation that kept only the incomplete archive: that one's version.
        const bool incomplete = m_set && m_set->backupStyle() == 3 && !m_archivePath.isEmpty()
            && PathUtility::lastComponent(m_archivePath)
                == ArchiveVersions::incompleteName(PathUtility::lastComponent(m_set->compressedArchivePath()));
        return incomplete ? m_timePoint + QStringLiteral("_") + QLatin1String(ArchiveVersions::kIncomplete) : m_timePoint;
    }
    const bool deleted = std::any_of(relativePaths.begin(), relativePaths.end(), [this](const QString& path) {
        const Node* node = findNode(path);
        return node && node->comparison == Comparison::Deleted;
    });
    return QLatin1String(deleted ? HistoryVersions::kLatest : HistoryVersions::kNow);
}

// Where the item lies on the disk. An item in an archive gives the archive's own path, an item on
// a server gives an empty path, and a deleted item gives its place in the generation that kept it.
QString RestoreBrowserModel::backedUpPath(const QString& relativePath) const
{
    if (!m_archivePath.isEmpty())
        return m_set && m_set->isFTPBackup() ? QString() : m_archivePath;
    const Node* node = findNode(relativePath);
    const QString root = node && !node->keptIn.isEmpty() ? generationFolder(node->keptIn) : m_backupRoot;
    return root.isEmpty() ? QString() : PathUtility::joined(root, relativePath);
}

// Returns the reason why a restore may not go into the folder, or an empty text when it may. An
// empty target means that no other folder was chosen and passes.
QString RestoreBrowserModel::targetFolderProblem(const QString& targetFolder) const
{
    if (targetFolder.isEmpty() || !m_set)
        return {};
    const auto info = FileSystem::standard().itemInfo(targetFolder);
    if (!info || !info->isFolder())
        return localized("%1 is not a folder.").arg(FileName::displayed(targetFolder));
    // Nor onto the source it backs up.
    if (const QString source = RestoreTarget::problemWithTarget(targetFolder, m_set->originalPath()); !source.isEmpty())
        return source;
    // A restore never writes into the backup it restores from, nor its history.
    const QString target = QFileInfo(targetFolder).canonicalFilePath();
    // Works on canonical paths, so a link that leads into the backup counts as inside too. The
    // added slash keeps /b2 from counting as inside /b. A folder that does not exist has an empty
    // canonical path; without the test for that, "/" alone would match every absolute target.
    const auto inside = [&target](const QString& folder) {
        if (folder.isEmpty())
            return false;
        const QString canonical = QFileInfo(folder).canonicalFilePath();
        return !canonical.isEmpty() && (target == canonical || target.startsWith(canonical + QLatin1Char('/')));
    };
    const QString history = m_set->historyFolder().isEmpty() ? HistoryVersions::defaultHistoryFolder(m_set->backupPath())
                                                             : m_set->historyFolder();
    if (!m_set->isFTPBackup() && (inside(m_set->backupPath()) || inside(history)))
        return localized("%1 is inside the backup or its history: choose a folder outside them.")
            .arg(FileName::displayed(targetFolder));
    return {};
}

// Writes the request into the set, lets it start and tells whether a run is under way; true does
// not mean that the items are already restored. It refuses without a set or a root, with no paths,
// during another run, or when targetFolderProblem objects. The request must be complete before
// syncRestoreFile is called.
bool RestoreBrowserModel::restore(const QStringList& relativePaths, const QString& version, const QString& targetFolder)
{
    if (!m_set || !m_root || relativePaths.isEmpty() || m_set->runningBackup() || !targetFolderProblem(targetFolder).isEmpty())
        return false;
    const QString chosen = version.isEmpty() ? versionFor(relativePaths) : version;
    if (!keepsHistory() && chosen != QLatin1String(HistoryVersions::kNow))
        return false; // a server keeps no earlier versions
    m_set->setValueForKey(QStringLiteral("restoreFilePath"), relativePaths);
    // The set knows the present backup by an empty version, while this model and its callers name
    // it kNow.
    m_set->setRestoreVersion(chosen == QLatin1String(HistoryVersions::kNow) ? QString() : chosen);
    m_set->setRestoreTargetFolder(targetFolder);
    m_set->syncRestoreFile();
    if (!m_set->runningBackup()) {
        // Nothing started: the next restore begins from a clean request.
        m_set->setRestoreVersion(QString());
        m_set->setRestoreTargetFolder(QString());
    }
    return m_set->runningBackup();
}

// The list holds one path, so restore does not refuse it as empty. The empty version lets
// versionFor choose, which follows the point in time that is shown.
bool RestoreBrowserModel::restoreEverything(const QString& targetFolder)
{
    // One empty path: the whole backup (at a generation: each item it holds).
    return restore({QString()}, QString(), targetFolder);
}

// Runs on a worker. The version without a generation is the present item; it gets kNow as its
// name, which restore turns back into the set's empty version.
RestoreBrowserModel::VersionList RestoreBrowserModel::versionsOnDisk(const HistoryPlace& place, const QString& relativePath)
{
    VersionList versions;
    const HistoryVersions history(place.destination, place.historyFolder, place.setID);
    for (const HistoryVersions::Version& kept : history.versionsOf(relativePath)) {
        const bool now = kept.generation.isEmpty();
        versions.push_back({now ? QString::fromLatin1(HistoryVersions::kNow) : kept.version,
                            now ? localized("Now") : NumberUtility::shortTimeDateFormatString(kept.generationDate),
                            kept.generationDate, kept.folder, kept.sizeBytes, kept.modified});
    }
    return versions;
}

// Does for the members of archives what versionsOnDisk does for files. Here the present one is
// known by its empty version name, not by its generation: an incomplete archive of the present has
// no generation either and gets a label of its own.
RestoreBrowserModel::VersionList RestoreBrowserModel::versionsInArchives(const HistoryPlace& place,
                                                                         const QString& archiveName,
                                                                         const QString& relativePath,
                                                                         const std::shared_ptr<ListingCache>& cache)
{
    VersionList versions;
    const HistoryVersions history(place.destination, place.historyFolder, place.setID);
    // All listings are asked for through the cache, so the versions of a second item do not need
    // the same unchanged archives to be read again.
    const ArchiveVersions archives(history, archiveName, [&cache](const QString& path) { return cache->listing(path); });
    for (const HistoryVersions::Version& kept : archives.versionsOf(relativePath)) {
        const bool now = kept.version.isEmpty();
        versions.push_back({now ? QString::fromLatin1(HistoryVersions::kNow) : kept.version,
                            now                      ? localized("Now")
                                : kept.generation.isEmpty() ? localized("Now, incomplete")
                                                            : NumberUtility::shortTimeDateFormatString(kept.generationDate),
                            kept.generationDate, kept.folder, kept.sizeBytes, kept.modified});
    }
    return versions;
}

// The answer comes through versionsReady, and only for the newest request. For a server it is put
// together from the listing at hand; it is empty when the item is not in it or nothing is shown.
// Otherwise a worker searches the history.
void RestoreBrowserModel::requestVersions(const QString& relativePath)
{
    const quint64 request = ++m_versionsRequest;
    if (!m_set || !m_root || m_set->isFTPBackup()) {
        // The server keeps only the backup as it is now: its entry in the listing.
        VersionList versions;
        if (const QVariantMap entry = archiveEntry(relativePath); m_set && m_root && !entry.isEmpty()) {
            versions.push_back({QString::fromLatin1(HistoryVersions::kNow), localized("Now"), QDateTime(),
                                entry.value(QStringLiteral("Folder")).toBool(),
                                entry.value(QStringLiteral("FileSize")).toLongLong(),
                                QDateTime::fromMSecsSinceEpoch(entry.value(QStringLiteral("ModifiedNs")).toLongLong() / 1000000)});
        }
        // Queued, so that the signal comes after this call has returned, just as with an answer
        // from a worker. The number is tested only then, because a newer request may have been
        // made in between.
        QMetaObject::invokeMethod(
            this,
            [this, request, relativePath, versions] {
                if (request == m_versionsRequest)
                    emit versionsReady(relativePath, versions);
            },
            Qt::QueuedConnection);
        return;
    }
    auto* watcher = new QFutureWatcher<VersionList>(this);
    connect(watcher, &QFutureWatcher<VersionList>::finished, this, [this, watcher, request, relativePath] {
        if (request == m_versionsRequest)
            emit versionsReady(relativePath, watcher->result());
        watcher->deleteLater();
    });
    if (m_set->backupStyle() == 3) {
        watcher->setFuture(QtConcurrent::run(&RestoreBrowserModel::versionsInArchives, historyPlace(),
                                             PathUtility::lastComponent(m_set->compressedArchivePath()), relativePath,
                                             m_listingCache));
    } else {
        watcher->setFuture(QtConcurrent::run(&RestoreBrowserModel::versionsOnDisk, historyPlace(), relativePath));
    }
}

// The invalid index stands for the root. The result is null when nothing is shown, and the callers
// must test for that.
RestoreBrowserModel::Node* RestoreBrowserModel::nodeOf(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<Node*>(index.internalPointer()) : m_root.get();
}

// Goes down from the root by names: "docs/a.txt" leads to the child "docs" and then to its child
// "a.txt". Null means that there is no root or that a part of the path is unknown, perhaps because
// its folder is not listed yet. Among siblings of the same name the first is taken.
RestoreBrowserModel::Node* RestoreBrowserModel::findNode(const QString& relativePath) const
{
    Node* node = m_root.get();
    if (!node || relativePath.isEmpty())
        return node;
    for (const QString& name : relativePath.split(QLatin1Char('/'))) {
        const auto found = std::find_if(node->children.begin(), node->children.end(),
                                        [&](const std::unique_ptr<Node>& child) { return child->name == name; });
        if (found == node->children.end())
            return nullptr;
        node = found->get();
    }
    return node;
}

// The row is not stored in the node but found by searching its siblings for the same address, so
// the cost grows with the size of the folder. The root and unknown paths give the invalid index.
QModelIndex RestoreBrowserModel::indexOfPath(const QString& relativePath) const
{
    const Node* node = findNode(relativePath);
    if (!node || node == m_root.get())
        return {};
    const auto& siblings = node->parent->children;
    const auto row = std::find_if(siblings.begin(), siblings.end(),
                                  [node](const std::unique_ptr<Node>& sibling) { return sibling.get() == node; });
    return createIndex(static_cast<int>(row - siblings.begin()), 0, const_cast<Node*>(node));
}

// The index carries the node's address, which nodeOf reads back. It is good only until the next
// reset, which frees the nodes.
QModelIndex RestoreBrowserModel::index(int row, int column, const QModelIndex& parent) const
{
    const Node* node = nodeOf(parent);
    if (!node || column != 0 || row < 0 || row >= static_cast<int>(node->children.size()))
        return {};
    return createIndex(row, 0, node->children.at(static_cast<size_t>(row)).get());
}

// An item at the top has the root as its parent, which is given as the invalid index so that views
// see it as the top level.
QModelIndex RestoreBrowserModel::parent(const QModelIndex& child) const
{
    const Node* node = nodeOf(child);
    if (!child.isValid() || !node || !node->parent || node->parent == m_root.get())
        return {};
    return indexOfPath(node->parent->relativePath);
}

// Counts the children inserted so far, which is 0 for a folder whose listing has not arrived.
int RestoreBrowserModel::rowCount(const QModelIndex& parent) const
{
    const Node* node = nodeOf(parent);
    return node ? static_cast<int>(node->children.size()) : 0;
}

int RestoreBrowserModel::columnCount(const QModelIndex&) const
{
    return 1;
}

// A folder that is not listed yet is said to have children, so that a view offers to open it and
// thereby asks for them. Once it is listed, the real children decide.
bool RestoreBrowserModel::hasChildren(const QModelIndex& parent) const
{
    const Node* node = nodeOf(parent);
    return node && node->folder && (!node->listed || !node->children.empty());
}

// False while a listing runs, so a view does not keep asking until the rows arrive.
bool RestoreBrowserModel::canFetchMore(const QModelIndex& parent) const
{
    const Node* node = nodeOf(parent);
    return node && node->folder && !node->listed && !node->listing;
}

// Returns before there are any new rows; listingArrived inserts them when the worker has finished.
void RestoreBrowserModel::fetchMore(const QModelIndex& parent)
{
    if (Node* node = nodeOf(parent))
        startListing(node);
}

// The shown name goes through FileName::displayed and may differ from the real one.
// RelativePathRole gives the unchanged path, which is the one to pass to restore,
// requestInformation and requestVersions.
QVariant RestoreBrowserModel::data(const QModelIndex& index, int role) const
{
    const Node* node = index.isValid() ? nodeOf(index) : nullptr;
    if (!node)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return FileName::displayed(node->name);
    case Qt::ToolTipRole:
        return comparisonText(node->comparison);
    case RelativePathRole:
        return node->relativePath;
    case ComparisonRole:
        return QVariant::fromValue(node->comparison);
    case IsFolderRole:
        return node->folder;
    default:
        return {};
    }
}
