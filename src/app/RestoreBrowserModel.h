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
class RestoreBrowserModel : public QAbstractItemModel {
    Q_OBJECT

public:
    enum Roles { RelativePathRole = Qt::UserRole + 1, ComparisonRole, IsFolderRole };
    // How the backed-up item compares with the item in the source.
    enum class Comparison { Same, NewerInBackup, OlderInBackup, Different, MissingFromSource };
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

    explicit RestoreBrowserModel(QObject* parent = nullptr);
    ~RestoreBrowserModel() override;

    // Reloads from the root for the set (none: empty).
    void showBrowser(BackupSet* set);
    BackupSet* backupSet() const { return m_set; }
    // Empty when the set's backup can be browsed; otherwise why not.
    QString unavailableReason() const { return m_unavailable; }
    static QString comparisonText(Comparison comparison);

    // Asks for the information of an item; informationReady answers (the latest request wins).
    void requestInformation(const QString& relativePath);
    static ItemInformation informationFor(const QString& sourceRoot, const QString& backupRoot, const QString& relativePath);

    // The items chosen among the selected ones: a column browser keeps the
    // folders on the way to the chosen items selected, so a folder with a
    // selected item below it is the way there, not a choice. Order kept.
    static QStringList chosenPaths(const QStringList& selected);
    // Restores the items (relative to the backup's root), or everything;
    // false when the set cannot restore now (running, nothing chosen).
    bool restore(const QStringList& relativePaths);
    bool restoreEverything();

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

private:
    struct Entry {
        QString name;
        bool folder = false;
        Comparison comparison = Comparison::Same;
    };
    struct Node {
        QString name;
        QString relativePath;
        bool folder = true;
        Comparison comparison = Comparison::Same;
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
    static Listing listFolder(const QString& sourceRoot, const QString& backupRoot, const QString& relativePath,
                              quint64 generation);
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
    std::unique_ptr<Node> m_root;
    quint64 m_generation = 0;
    quint64 m_informationRequest = 0;
};

Q_DECLARE_METATYPE(RestoreBrowserModel::ItemInformation)
