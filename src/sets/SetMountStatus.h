// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/MountTable.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QRecursiveMutex>
#include <QSet>
#include <QTimer>

class BackupSet;

// Keeps the sets' status current as volumes come and go, for all sets at
// once: one handler of the mount table's changes, which compares the table
// with the one seen before and re-evaluates only the sets on a mount point
// that changed (their folders, or where links on the way lead), and the set
// folders holding them. Bursts of changes are taken as one; the sets are
// evaluated on the main thread in short slices, so that mounts elsewhere on
// the machine never hold the application.
//
// States: idle → comparing (a change was seen, the next event turn compares)
// → evaluating (slices until no set waits) → idle.
class SetMountStatus : public QObject {
    Q_OBJECT

public:
    static SetMountStatus& shared();

    // Every set of the main thread is followed from its construction to its end.
    void follow(BackupSet& set);
    void forget(BackupSet& set);

private:
    SetMountStatus();
    void compare();
    void evaluateSlice();
    // The height of a folder whose sets a change concerns (a set is 0, its
    // folder 1, …); -1 when none of its sets is concerned.
    int concernedHeight(BackupSet& node, const QSet<BackupSet*>& concerned, QHash<BackupSet*, int>& heights);

    QRecursiveMutex m_lock; // a set may end on another thread
    QSet<BackupSet*> m_sets;
    QList<MountTable::Volume> m_mounted;
    // Sets waiting for their evaluation, then folders, innermost first.
    QList<BackupSet*> m_waitingSets;
    QMap<int, QList<BackupSet*>> m_waitingFolders;
    QSet<BackupSet*> m_waiting;
    QTimer m_compare;
    QTimer m_slices;
};
