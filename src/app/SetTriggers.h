// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "schedule/BackupSchedule.h"
#include "platform/MountTable.h"
#include "schedule/DiskUnit.h"
#include "sets/BackupSet.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QThreadPool>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

class BackupSetTreeController;
class SourceWatch;

// Runs that start by themselves while the application runs:
// - when the disk holding a set's destination is mounted (runWhenDiskConnected):
//   once per connection, and not when the set backed up within its
//   schedule's interval; the disk units for the time the application does
//   not run are written here too (DiskUnit);
// - when a set's source changed (runOnChange): once the changes have
//   settled for the set's delay, never more often than that delay, at the
//   latest after a longer bound when they never settle. A source too large
//   to watch says so in its status and runs on its schedule.
// Runs start through `start`, the way scheduled runs do. Main thread.
class SetTriggers : public QObject {
    Q_OBJECT

public:
    using Start = std::function<void(const BackupSetPtr&)>;
    // `watchLimit`: the watches a user may hold (the kernel's setting when not given).
    SetTriggers(BackupSetTreeController& tree, Start start, std::optional<qint64> watchLimit = std::nullopt,
                QObject* parent = nullptr);
    ~SetTriggers() override;

    // The sets, their fields or the mounts changed: watches and units follow.
    void refresh();
    // Writes the disk units now and returns when done (the end of the application).
    void writeDiskUnitsNow();
    // Returns once the disk units are written (tests).
    void waitForDiskUnits();

    // The seconds within which a backup makes a disk connection's run
    // unneeded: the shortest gap between two starts of the schedule (a day
    // for one time a day, a week for one time a week); 0 without a schedule.
    static qint64 scheduleIntervalSeconds(const BackupSchedule::ScheduledSet& set);
    // Whether a disk connection at `now` runs the set that last backed up
    // at `lastBackup`.
    static bool connectionRuns(const BackupSchedule::ScheduledSet& set, const QDateTime& lastBackup, const QDateTime& now);
    // From when a disk connection runs the set again (invalid: at once).
    static QDateTime runsFrom(const BackupSchedule::ScheduledSet& set, const QDateTime& lastBackup, const QDateTime& now);
    // The longest a change waits for its source to settle.
    static qint64 longestWaitSeconds(int delaySeconds);

    // Changes seen for the set that wait to run (tests).
    bool changePending(qint64 backupSetID) const;

private:
    struct ChangeWatch;
    void mountsChanged();
    void followSet(BackupSet& set);
    void changed(qint64 backupSetID);
    void settled(qint64 backupSetID);
    QList<DiskUnit::DiskTrigger> diskTriggers();
    void writeDiskUnits();
    // The stamp the disk unit reads while the application is away.
    void writeStamp(const BackupSet& set);
    BackupSetPtr setWithID(qint64 backupSetID) const;

    BackupSetTreeController& m_tree;
    Start m_start;
    std::optional<qint64> m_watchLimit;
    std::unordered_map<qint64, std::unique_ptr<ChangeWatch>> m_watches;
    // Mount point → its mount, as last seen: for the disks of sets that run
    // when connected a number no later mount takes again, where the kernel
    // gives one; the mount table's number otherwise.
    struct Mount {
        int mountID = -1;
        quint64 unique = 0; // 0: not asked, or not given
        bool sameAs(const Mount& other) const
        {
            return unique && other.unique ? unique == other.unique : mountID == other.mountID;
        }
    };
    QHash<QString, Mount> m_mounted;
    QList<MountTable::Volume> m_mountTable; // as mountsChanged last saw it
    QHash<QString, Mount> currentMounts(const QList<MountTable::Volume>& mounted);
    // The volume each set's destination was last seen on (destination →
    // mount point): a disk that is not connected keeps its unit.
    QHash<QString, QString> m_knownMountPoints;
    QSet<qint64> m_stamped;
    QTimer m_refreshTimer;
    QThreadPool m_unitPool;
    QList<DiskUnit::DiskTrigger> m_writtenTriggers;
    bool m_unitsWritten = false;
};
