// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/finder/FileSystem.h"
#include "sets/BackupSet.h"

#include <QAbstractItemModel>
#include <QDateTime>
#include <QFutureWatcher>
#include <QPointer>

class QThreadPool;

#include <memory>
#include <optional>
#include <vector>

// The backup of one set as the restore browser walks it: the destination
// folder on disk, folder by folder as the user opens them (each folder read
// off the main thread), hidden items left out. Each item says how it
// compares with its source item, the information of a selected item is
// worked out off the main thread too, and the selection (or everything) is
// restored through the set. A whole-folder archive is browsed through its
// listing, which is read off the main thread and kept by the set; its items
// are named by their member paths. The backup of an FTP set is browsed
// the same way through the server's tree, listed off the main thread.
//
// With history kept, the backup can be seen as it was at each of its
// generations (newest first, read off the main thread): the browser's root
// becomes the generation's folder, or for a whole-folder archive the
// archive that generation kept. At "Now" the items that generations hold
// where the backup no longer has them can be shown too, marked as deleted.
// Each item has its list of versions, and any of them can be restored into
// the source (the present item moved aside) or into another folder.
class RestoreBrowserModel : public QAbstractItemModel {
    Q_OBJECT

public:
    enum Roles { RelativePathRole = Qt::UserRole + 1, ComparisonRole, IsFolderRole };
    // How the backed-up item compares with the item in the source.
    // Deleted: no longer in the backup, kept by its history.
    enum class Comparison { Same, NewerInBackup, OlderInBackup, Different, MissingFromSource, Deleted };
    Q_ENUM(Comparison)

    // What the information fields show for the selected item.
    struct ItemInformation {
        QString relativePath;
        QString selectedFileName;
        QString originalFileModificationDate; // "Not Found" when missing
        QString backupFileModificationDate;
        qint64 originalFileSize = 0;
        qint64 backupFileSize = 0;
        qint64 systemFreeSize = 0;
    };

    // A point in time the backup can be seen at: "Now" (no generation) or a generation.
    struct TimePoint {
        QString generation; // empty: now
        QDateTime date;     // invalid for now
        QString text;
    };
    // One kept version of an item, as the versions list shows it.
    struct Version {
        QString version; // what a restore names it: "now" or the generation's name
        QString text;    // "Now" or the generation's date
        QDateTime generationDate;
        bool folder = false;
        qint64 sizeBytes = 0;
        QDateTime modified;
    };
    using VersionList = std::vector<Version>;

    explicit RestoreBrowserModel(QObject* parent = nullptr);
    ~RestoreBrowserModel() override;

    // Reloads from the root for the set (none: empty).
    void showBrowser(BackupSet* set);
    BackupSet* backupSet() const { return m_set; }
    // Empty when the set's backup can be browsed; otherwise why not.
    QString unavailableReason() const { return m_unavailable; }
    static QString comparisonText(Comparison comparison);

    // "Now", then each generation, newest first (only "Now" until the
    // history is read, and for a backup that keeps none).
    const std::vector<TimePoint>& timePoints() const { return m_timePoints; }
    // The generation shown ("" now).
    const QString& timePoint() const { return m_timePoint; }
    // Shows the backup as it was at a generation ("" now); false when the
    // backup has no such generation.
    bool setTimePoint(const QString& generation);
    // Whether the set's backup can have generations to show; when not, why.
    bool keepsHistory() const { return m_historyNote.isEmpty(); }
    const QString& historyNote() const { return m_historyNote; }
    // At "Now", each folder lists the deleted items its generations hold.
    bool showsDeletedItems() const { return m_showDeleted; }
    bool canShowDeletedItems() const;
    void setShowDeletedItems(bool show);

    // Asks for the versions of an item; versionsReady answers (the latest request wins).
    void requestVersions(const QString& relativePath);
    // The version a restore of these items takes at the point in time shown:
    // the generation's, or "latest" when deleted items are among them (their
    // last kept version; the backup's for the others), else the backup's.
    QString versionFor(const QStringList& relativePaths) const;
    // Where the item shown at this path is on disk (a generation's, a
    // deleted item's last version; for an archive the archive itself).
    QString backedUpPath(const QString& relativePath) const;

    // Asks for the information of an item; informationReady answers (the latest request wins).
    void requestInformation(const QString& relativePath);
    static ItemInformation informationFor(const QString& sourceRoot, const QString& backupRoot, const QString& relativePath);

    // The items chosen among the selected ones: a column browser keeps the
    // folders on the way to the chosen items selected, so a folder with a
    // selected item below it is the way there, not a choice. Order kept.
    static QStringList chosenPaths(const QStringList& selected);
    // Restores the items (relative to the backup's root), or everything;
    // false when the set cannot restore now (running, nothing chosen).
    // A version ("" the one versionFor names) and a folder to restore into
    // ("" the source, in place) may be given; a folder must exist and lie
    // outside the backup and its history.
    bool restore(const QStringList& relativePaths, const QString& version = QString(),
                 const QString& targetFolder = QString());
    bool restoreEverything(const QString& targetFolder = QString());
    // Why a restore into this folder is refused; empty when it is not.
    QString targetFolderProblem(const QString& targetFolder) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    QModelIndex indexOfPath(const QString& relativePath) const;
    // Where the listings of FTP servers run (not the shared pool).
    static QThreadPool& serverListingPool();

signals:
    // A folder's items have arrived.
    void folderListed(const QString& relativePath);
    void informationReady(const RestoreBrowserModel::ItemInformation& information);
    // The points in time have been read (or have changed).
    void timePointsChanged();
    void versionsReady(const QString& relativePath, const RestoreBrowserModel::VersionList& versions);

private:
    struct Entry {
        QString name;
        bool folder = false;
        Comparison comparison = Comparison::Same;
        QString keptIn; // a deleted item: the newest generation holding it
    };
    struct Node {
        QString name;
        QString relativePath;
        bool folder = true;
        Comparison comparison = Comparison::Same;
        QString keptIn;
        Node* parent = nullptr;
        std::vector<std::unique_ptr<Node>> children;
        bool listed = false;
        bool listing = false;
    };
    struct Listing {
        QString relativePath;
        quint64 generation = 0;
        std::vector<Entry> entries;
    };
    // Where a set's backup and its history are, for the worker threads.
    struct HistoryPlace {
        QString destination;
        QString historyFolder;
        qint64 setID = 0;
    };
    static Listing listFolder(const QString& sourceRoot, const QString& backupRoot, const QString& relativePath,
                              quint64 generation, const std::optional<HistoryPlace>& deletedFrom);
    static std::vector<TimePoint> readTimePoints(const HistoryPlace& place, const QString& archiveName);
    static VersionList versionsOnDisk(const HistoryPlace& place, const QString& relativePath);
    struct ListingCache;
    static VersionList versionsInArchives(const HistoryPlace& place, const QString& archiveName,
                                          const QString& relativePath, const std::shared_ptr<ListingCache>& cache);
    HistoryPlace historyPlace() const;
    // The generation's folder ("" the destination).
    QString generationFolder(const QString& generation) const;
    void readTimePointsOfSet();
    static Listing listArchiveFolder(const QString& sourceRoot, const QVariantMap& archive, const QString& relativePath,
                                     quint64 generation);
    static ItemInformation archiveInformationFor(const QString& sourceRoot, const QVariantMap& entry,
                                                 const QString& relativePath);
    static Comparison compare(const std::optional<ItemInfo>& original, bool backupIsFolder, qint64 backupModifiedNs,
                              qint64 backupSize);
    // The archive's entry of a member, empty when there is none.
    QVariantMap archiveEntry(const QString& relativePath) const;
    void readArchive();
    Node* nodeOf(const QModelIndex& index) const;
    Node* findNode(const QString& relativePath) const;
    void startListing(Node* node);
    void listingArrived(const Listing& listing);

    QPointer<BackupSet> m_set;
    QString m_sourceRoot;
    QString m_backupRoot;
    QString m_unavailable;
    QString m_archivePath; // browsing a whole-folder archive
    bool m_archiveRead = false;
    QVariantMap m_listing; // the archive's or the server's
    std::vector<TimePoint> m_timePoints;
    QString m_timePoint;
    QString m_historyNote;
    bool m_showDeleted = false;
    quint64 m_versionsRequest = 0;
    std::shared_ptr<ListingCache> m_listingCache; // the archives kept in history, read once
    std::unique_ptr<Node> m_root;
    quint64 m_generation = 0;
    quint64 m_informationRequest = 0;
};

Q_DECLARE_METATYPE(RestoreBrowserModel::ItemInformation)
Q_DECLARE_METATYPE(RestoreBrowserModel::VersionList)
