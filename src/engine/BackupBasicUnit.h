// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/DestinationWatch.h"
#include "engine/BackupUnit.h"
#include "engine/CopyAhead.h"
#include "engine/CopyFilters.h"
#include "engine/finder/FolderLookup.h"
#include "engine/finder/HardLinkMap.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QSet>

#include <deque>
#include <map>
#include <memory>
#include <optional>

// The unit of the copy styles: add copy, synchronize, switch back and update.
//
// A run walks the source (two walks for switch back) deciding every item
// with the copy filters and queueing what is to be copied, then empties the
// queue with byte-based progress; synchronize then removes what no longer
// belongs in the destination. A stop ends the current pass at the next item
// and skips the phases after it.
class BackupBasicUnit : public BackupUnit {
    Q_OBJECT

public:
    BackupBasicUnit(BackupSet& set, BackupProgressWindowController* controller);
    ~BackupBasicUnit() override;

    bool supports(Operation operation) const override;
    void run(Operation operation) override;
    QList<PreviewItem> preview() override;

    bool addCopyBackup();
    bool synchronizeCopyBackup();
    bool updateCopyBackup();
    bool switchBackCopyBackup();

    // The walk-and-queue pass; the pass walks the source itself without a list.
    // `walked`: the source's walk when the caller has it; without it the pass
    // walks the source itself and lets go of each item once it is decided.
    // `destinationWalked`: the destination's walk, when the caller has it whole
    // (every folder of it listed); its items are then not read again.
    bool addCopyBackupSource(const QString& source, const QString& destination, bool switchBack,
                             const Walk* walked = nullptr, const WalkIndex* destinationWalked = nullptr);
    bool updateCopyBackupSource(const QString& source, const QString& destination);
    // The copy phase: empties the queue, recording copied files' dates.
    void processCopyingFilesWithCacheDict(QVariantMap* recordedDates);
    // One file (or package, or link) from `from` to `to`, with history.
    // `known`: the source's facts when the walk read them (a plain file), not read again.
    bool copyFile(const QString& relativePath, const QString& from, const QString& to, QVariantMap* recordedDates,
                  std::optional<BuiltCopy> built = std::nullopt, const std::optional<ItemInfo>& known = std::nullopt);
    bool copyOneFileSource(const QString& sourceFile, const QString& destinationFolder, bool switchBack);
    // Whether a file older than its copy was changed after the copy was made
    // (its time set back), where both keep exact times and not in a two-way copy.
    bool isSetBack(const QString& file, const QString& copy);

    CopyFilters& filters() { return *m_filters; }

protected:
    // One item to copy. The folders are shared texts; the full paths are
    // made when the entry is copied, to keep the queue small.
    // One walk-and-queue pass: the folders it copies from and to.
    struct Pass {
        QString sourceFolder;
        QString destinationFolder;
        bool isSwitch = false;
        bool foldersApart = false; // neither holds the other
    };
    // One item to copy, small: the queue holds every item of a first copy.
    struct QueueEntry {
        QString copyItem;
        qint64 originalFileSize = 0;
        qint64 modifiedNs = 0; // of a plain file, as the walk read it
        const Pass* pass = nullptr;
        bool isFolder = false;
        bool plainFile = false; // a file, not locked: its copy may be made ahead
        bool firstOfNames = false; // the first name queued of a file with several: made ahead too
        bool attributesOnly = false; // the copy has the data: only its attributes are given
        bool isSwitch() const { return pass->isSwitch; }
        QString originalPath() const { return pass->sourceFolder + QLatin1Char('/') + copyItem; }
        QString destinationPath() const { return pass->destinationFolder + QLatin1Char('/') + copyItem; }
    };
    const Pass* passFor(const QString& source, const QString& destination, bool switchBack);
    qsizetype queueSize() const { return static_cast<qsizetype>(m_copyFilesArray.size()); }
    using SourceItem = ItemFacts;
    SourceItem lookAt(const QString& path);
    SourceItem lookAt(const QString& path, FolderLookup& lookup);
    // A folder walked as one item (a package), "iPhoto Library" excepted.
    static bool isPackageName(const QString& path);
    // The question of the copy passes: dates compared, the cache used.
    // `attributes`: receives what an unchanged file's copy lacks of its attributes.
    FileQuestion copyPassQuestion(const SourceItem& item, FolderLookup* destination = nullptr,
                                  AttributeComparison::Differences* attributes = nullptr);
    void queueFile(const QString& relative, const Pass* pass, const SourceItem& item);
    // A file whose copy has its data but not all its attributes: the copy
    // phase gives them (updateAttributesOf), and nothing goes to the history.
    void queueAttributes(const QString& relative, const Pass* pass);
    // Gives the copy `to` the attributes of `from` in place, and leaves the
    // outcome's line and kind in the progress dictionary as copyFile does.
    void updateAttributesOf(const QString& relativePath, const QString& from, const QString& to);

    void report(const QString& line, int logStatus);
    void setTotalFileNum(qint64 total);
    // A dry run notes an item the run would leave out, with the reason it logs.
    void noteLeftOut(const QString& relative, const QString& reason);
    // One item of a walk or removal phase is done.
    void reportHandledItem(const QString& line, int logStatus);
    void logDirection(const QueueEntry& entry);
    void reportWalkProblems();
    int kindOfReason(const QString& reason) const;
    void storeNewCache();
    FileResult replaceWithCopy(const QString& relativePath, const QString& from, const QString& to,
                               const ItemInfo& source, const std::optional<ItemInfo>& present, bool* attributesCopied,
                               std::optional<BuiltCopy> built);
    // The folders of the queue made ahead of their turn (so that copies made
    // ahead need not stop at them), with what making each one answered.
    using FoldersMadeAhead = std::map<qsizetype, FileResult>; // by queue index
    // Starts the copies of a batch of the files after `index` (and from
    // `*from`, which moves past them), making the folders among them first,
    // in the queue's order.
    void copyAheadFrom(qsizetype index, CopyAhead& ahead, qsizetype* from, FoldersMadeAhead* folders);
    // Makes the folder of a queue entry (and any missing folder above it).
    FileResult makeQueuedFolder(const QueueEntry& entry);
    // The destination is no longer the folder the run began with (its disk
    // went): the run stops, as failed, and says why.
    bool destinationGone();
    // A stopped run takes away the folders it made ahead and never reached,
    // when they are empty.
    void removeFoldersNeverReached(const FoldersMadeAhead& folders);
    // Makes the generation for this run when history is on; a failure is
    // reported once and keeps every previous copy in place.
    void prepareHistory(const QString& destination);
    // A destination folder the run is about to write into: leftovers of a
    // killed run removed and, when the folder is read-only, writable by its
    // owner until its attributes are set at the end.
    void prepareDestinationFolder(const QString& folder);
    // Folders get their attributes (mode, times, extended attributes) after
    // their contents, deepest first.
    void finishFolders();
    struct FolderToFinish {
        QString from;
        QString to;
        bool created = false;
    };
    // The removal phase in two steps: what would go, then (when the user or
    // the setting allows it) taking it away.
    struct Removal {
        QString relative;
        ItemInfo present;
    };
    QList<Removal> itemsToRemove(const QStringList& removalList, const WalkIndex* sourceWalk = nullptr);
    // Removes an item of the destination, into the history generation when
    // history is kept (".DS_Store" files are deleted).
    FileResult takeAway(const QString& relative, const QString& item);
    // The log line of an item taken away (removed, or moved into this run's
    // history generation, which it names), counted as a file, a folder or an
    // item kept in the history.
    QString takenAwayLine(const QString& relative, bool folder);
    void removalPhase(const QList<Removal>& removals);
    // A link in the destination where the source has a folder: true, and the
    // items below it are compared with nothing until the walk leaves it.
    bool folderReplacesLink(const QString& relative, const QString& to, const WalkIndex* destinationWalked,
                            FolderLookup& destinationItems);
    bool isBelowReplacedLink(const QString& relative);
    void compareBelowReplacedLinkWithNothing(const QString& relative, FileQuestion* question);
    // Whether a folder on the way from its side's root to `to` is a link:
    // nothing is written through one (what it points to is not the backup's).
    bool writesThroughLink(const QString& to);
    // The link where a queued folder is made goes first (into the history when kept).
    FileResult takeAwayLinkAt(const QueueEntry& entry);
    // Whether a folder on the way from the destination to the item is a link.
    bool leadsThroughLink(const QString& destination, const QString& relative);
    void reportAttributesUnsupported();
    QVariantMap* recordedDates() { return m_newCacheDict ? &*m_newCacheDict : nullptr; }
    // Says once in the log when dates are compared with a tolerance (a side rounds times).
    void reportDateTolerance();

    std::unique_ptr<CopyFilters> m_filters;
    QVariantMap m_progress;
    std::deque<Pass> m_passes;
    std::deque<QueueEntry> m_copyFilesArray; // no copy of the whole queue as it grows
    qint64 m_totalFileSize = 0;
    qint64 m_handledFileSize = 0;
    QString m_exceptionFolderPath;
    QString m_folderReplacingLink; // relative; see folderReplacesLink
    QSet<QString> m_foldersOffLinks; // folders written into with no link on their way
    QVariantMap m_knownDates;                  // the previous run's cache
    bool m_hasKnownDates = false;
    std::optional<QVariantMap> m_newCacheDict; // only when the set uses the cache
    QDateTime m_startTime;
    QElapsedTimer m_copyClock;
    bool m_keepHistory = false;
    bool m_copySubFolder = true;
    bool m_isSwitchBack = false;
    QStringList m_unlistedFolders;
    QList<FolderToFinish> m_foldersToFinish;
    QSet<QString> m_preparedFolders;
    QList<std::pair<QString, mode_t>> m_madeWritable;
    bool m_historyReported = false;
    bool m_dateToleranceReported = false;
    bool m_attributesUnsupportedReported = false;
    DestinationWatch m_destinationWatch;
    HardLinkMap m_hardLinks; // names of one source file kept as names of one copy
};
