// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/BackupUnit.h"
#include "engine/CopyFilters.h"
#include "ftp/FTPListing.h"
#include "ftp/RemoteListing.h"

#include <QDateTime>
#include <QHash>
#include <QList>

#include <functional>
#include <memory>

class FTPController;

// The unit of the FTP styles: a local source folder backed up into a folder
// on an FTP server (FTP), and kept equal to it (FTP synchronize: what left
// the source is removed from the server, deepest first). It also restores
// items from the server into the source folder.
//
// A run: connecting and measuring the clock difference → listing the remote
// tree → comparing every local item with it through the copy filters (the
// queue) → working the queue, one remote operation at a time, each started
// when the previous one has ended → finished or cancelled. All of it runs on
// the run's worker thread, whose event loop carries the account's
// operations and their ends. Each operation's outcome is checked: a failure
// is a red line with the server's reply, and only files whose upload
// completed enter the modification cache.
class BackupFTPUnit : public BackupUnit {
    Q_OBJECT

public:
    // One remote operation ("FTPFileType").
    enum FileType { Nothing = 0, MakeFolder = 1, UploadFile = 2, UploadPackage = 3, SetMode = 4, RemoveFile = 10,
                    RemoveFolder = 11, PutBackFile = 12 };

    // One entry of the queue; what the operation needs beyond these is
    // worked out when it starts (a queue holds every item of the source).
    struct QueueEntry {
        int FTPFileType = Nothing;
        int LogStatus = ProgressOnly;
        QString item;                 // relative path of the item; the listing key of an item to remove
        QString reason;               // the tail of its log line, a text of the message table
        quint64 originalFileSize = 0; // bytes counted for the progress
        qint64 modifiedMs = 0;        // the local date of a file to upload, for the cache once uploaded
        int depth = 9999;             // components of the key of an item to remove
        int mode = 0;                 // the permission bits to give (SetMode)
        QString aside;                // the name of the old copy a file to put back has

        QString message() const { return reasonLine(LogStatus, item, reason); }
        bool isCopy() const { return FTPFileType == MakeFolder || FTPFileType == UploadFile || FTPFileType == UploadPackage; }
        bool isRemoval() const { return FTPFileType == RemoveFile || FTPFileType == RemoveFolder; }
    };

    BackupFTPUnit(BackupSet& set, BackupProgressWindowController* controller);
    ~BackupFTPUnit() override;

    bool supports(Operation operation) const override;
    void run(Operation operation) override;

    void setSynchronize(bool on) { m_synchronize = on; }
    bool synchronize() const { return m_synchronize; }

    bool ftpBackup();
    // The comparison of the local source with the remote root: fills the queue.
    bool ftpBackupSource(const QString& source, const QString& destination);
    // Starts the next queue entry (at the end of the previous operation).
    void FTPBackupBackupProcessNextQueue();
    // Restores the restore list from the server into the source folder.
    bool runRestoreFTPFile();

    // Takes what killed runs left uploading out of the listing, and queues
    // the removal of those nothing writes to any more; an old copy a run
    // left aside is put back where its file is missing, else removed.
    void queueLeftoverUploads(RemoteListing& remote);
    // Whether a listing key names an item strictly inside the set's folder on
    // the server (checked on the normalised path before anything is removed).
    bool isInsideRemoteRoot(const QString& key) const;
    // Deeper first; entries without a depth count as 9999.
    static bool sortFilesToRemoveWithDepth(const QueueEntry& a, const QueueEntry& b);

    double timeDifference() const { return m_timeDifference; }

    // Whether the server can hold a local item of this kind: SFTP keeps a
    // link as a link, FTP cannot (counted, and told once by
    // reportLinksNotKept); FIFOs and devices no server holds (a line each).
    // Otherwise `entry` is filled for the queue.
    bool serverHolds(const ItemInfo& item, const QString& relative, QueueEntry* entry);
    void reportLinksNotKept();

private:
    // Runs this thread's event loop until `done` holds, a stop is asked, or
    // the connection failed.
    void wait(const std::function<bool()>& done);
    void openAccount();
    // Style 11: what the server holds and the source no longer does, deepest
    // first; nothing below a folder that could not be read ("" the source).
    void queueRemovals(const QString& source, const QStringList& unreadFolders, bool sourceIsEmpty,
                       qsizetype serverItems);
    // The line of the operation that just ended: red with the server's reply when it failed.
    void settleFinishedEntry();
    void reportEstimate();
    void failureEnd();
    // The end of the account's work in a run or restore: session closed, listing dropped, account gone.
    void closeAccount();
    void restoreNext();

    std::unique_ptr<FTPController> m_myFTP;
    std::unique_ptr<CopyFilters> m_filters;
    bool m_synchronize = false;
    bool m_copySubFolder = true;
    bool m_failedToConnect = false;
    bool m_linksNotKeptTold = false;
    // Says once in the log that files with several names are copied once per name.
    void tellLinksNotKept();
    bool m_ftpBackupEnded = false;
    QList<QueueEntry> m_FTPCopyQueue;
    QList<QueueEntry> m_FTPCopyFileQueue;
    double m_timeDifference = 0;
    qint64 m_linksNotKept = 0; // links an FTP server could not take, this run
    QVariantMap m_knownDates;
    // A restored item's files take the dates the last backup recorded.
    void giveCachedDates(const QString& entry, const QString& local);
    QVariantMap m_newCacheDict;
    QString m_exceptionFolderPath;
    QString m_sourceRoot; // of the comparison: local S and remote R
    QString m_remoteRoot;
    quint64 m_totalFileSize = 0;
    quint64 m_handledFileSize = 0;
    QDateTime m_startTime;
    QVariantMap m_progressInfoDict;
    std::optional<QueueEntry> m_working; // the entry whose operation runs
    QStringList m_restoreLeft;
    bool m_restoreEnded = false;
};
