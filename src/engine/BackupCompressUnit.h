// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/BackupUnit.h"
#include "engine/CopyFilters.h"
#include "engine/finder/ArchiveWriter.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QSet>

#include <memory>

// The unit of the compress styles: the whole source folder into one tar.gz
// archive (compress), or each item of the source folder into an archive of
// its own (compress each); items that are compressed already are copied as
// they are. It also restores items out of the whole-folder archive.
//
// Everything runs on the run's worker, one item at a time (an archive's last
// blocks are compressed while the next item is read); progress is a
// percentage of the bytes to pack, with the time left.
class BackupCompressUnit : public BackupUnit {
    Q_OBJECT

public:
    BackupCompressUnit(BackupSet& set, BackupProgressWindowController* controller);
    ~BackupCompressUnit() override;

    bool supports(Operation operation) const override;
    void run(Operation operation) override;

    bool doFolderCompressBackup();
    bool doCompressBackup();
    // Filters one item and queues it for the folder that receives its archive.
    void addToCompressQueue(const QString& originalPath, const QString& backupPath);
    void startCompressBackup();
    // Restores the restore list out of the whole-folder archive: each path
    // (a member below the source's own name, "" for the source itself) into
    // its place in the source. Each is unpacked under a hidden name beside
    // its place and put there, the present item moved aside, only when the
    // archive was read whole and its checks passed.
    bool runRestoreCompressedFile();

    // Items already compressed, which are copied rather than packed again.
    static bool isAlreadyCompressed(const QString& name);

    CopyFilters& filters() { return *m_filters; }

private:
    struct QueueEntry {
        QString originalPath;
        QString backupPath;
        quint64 folderSize = 0;
    };
    std::optional<QString> whyLeftOut(const QString& originalPath, const QString& backupPath);
    // The log kind of an item the filters leave out.
    int kindOfLeftOut(const QString& reason) const;
    // One queued item; answers whether it became a line of the log.
    void handle(const QueueEntry& entry);
    // Packs the item; its archive is put in place (and its line logged)
    // once the next item is packed, or at the end, so that the last blocks
    // of one archive are compressed while the next item is read.
    void compress(const QueueEntry& entry);
    struct PendingArchive {
        QueueEntry entry;
        QString archive;
        QString placedAt; // where putting in place put it
        std::unique_ptr<ArchiveWriter::PackedArchive> packed;
    };
    // The archive packed last put in place, and its lines logged.
    void finishPendingArchive();
    // The lines of one archive's outcome (the item's own line in m_message).
    void reportArchive(const PendingArchive& archive, const ArchiveWriter::Result& result);
    void copyCompressed(const QueueEntry& entry);
    // A name for the item's archive that no earlier item of this run took.
    QString freeArchivePath(const QString& item, const QString& folder);
    FileResult putInPlace(const QString& building, const QString& target);
    // Where a finished archive goes (answered in placedAt): an incomplete one
    // never replaces a complete one.
    FileResult putArchiveInPlace(const QString& building, const QString& archive, bool complete, QString* placedAt);
    void reportProgress(qint64 extraBytes, bool withMessage);
    void compressBackupHasFinished();
    // The folder a member is restored into, made when missing; none when a
    // part of its path is a symbolic link or not a folder (why says).
    std::optional<QString> restoreFolderFor(const QString& member, QString* why);
    // A red line (and a system-log line) for a member the restore refused.
    void reportRefusedMember(const QString& line);
    void prepareHistory();

    std::unique_ptr<CopyFilters> m_filters;
    QList<QueueEntry> m_compressQueue;
    QString m_message;
    int m_logStatus = 0;
    quint64 m_totalFileSize = 0;
    quint64 m_handledFileSize = 0;
    QDateTime m_startTime;
    QElapsedTimer m_sinceProgress;
    bool m_keepHistory = false;
    bool m_historyReported = false;
    QSet<QString> m_takenNames; // archive and copy names written this run
    // Files with several names packed so far (device, inode): one packed
    // again by a later item has names in two items, each archive its own copy.
    QSet<QPair<quint64, quint64>> m_filesWithFurtherNames;
    bool m_linksAcrossItemsTold = false;
    std::unique_ptr<PendingArchive> m_pending;
};
