// SPDX-License-Identifier: GPL-3.0-or-later
#include "sets/SetMountStatus.h"

#include "platform/MountPaths.h"
#include "platform/MountWatcher.h"
#include "sets/BackupSet.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace {

// Sets are evaluated for this long at a time before the events get their turn.
constexpr qint64 kSliceMilliseconds = 10;

} // namespace

SetMountStatus& SetMountStatus::shared()
{
    // Never destroyed: sets that end as the process ends still find it.
    static SetMountStatus* const status = new SetMountStatus;
    return *status;
}

SetMountStatus::SetMountStatus()
    : m_mounted(MountTable::mountedVolumes())
{
    // Starting a timer that is already pending only restarts it, so a burst of mount signals ends
    // in one compare once the event loop is reached again.
    m_compare.setSingleShot(true);
    m_compare.setInterval(0);
    connect(&m_compare, &QTimer::timeout, this, &SetMountStatus::compare);
    m_slices.setSingleShot(true);
    m_slices.setInterval(0);
    connect(&m_slices, &QTimer::timeout, this, &SetMountStatus::evaluateSlice);
    connect(&MountWatcher::shared(), &MountWatcher::mountTableChanged, &m_compare, qOverload<>(&QTimer::start));
}

// The pointer is kept without ownership, so forget must run before the set is gone.
void SetMountStatus::follow(BackupSet& set)
{
    const QMutexLocker locker(&m_lock);
    m_sets.insert(&set);
}

void SetMountStatus::forget(BackupSet& set)
{
    const QMutexLocker locker(&m_lock);
    m_sets.remove(&set);
    // A waiting node stands in either the set list or one folder list; it must leave them too, or
    // evaluateSlice would call into a set that has ended.
    if (m_waiting.remove(&set)) {
        m_waitingSets.removeOne(&set);
        for (QList<BackupSet*>& folders : m_waitingFolders)
            folders.removeOne(&set);
    }
}

// A folder is one higher than its highest concerned child: if A holds folder B and B holds a
// concerned set, B is 1 and A is 2. The heights map keeps results, -1 included, so a subtree is
// walked once per compare.
int SetMountStatus::concernedHeight(BackupSet& node, const QSet<BackupSet*>& concerned, QHash<BackupSet*, int>& heights)
{
    if (!node.isFolder())
        return concerned.contains(&node) ? 0 : -1;
    if (const auto known = heights.constFind(&node); known != heights.cend())
        return *known;
    int height = -1;
    for (const auto& child : node.children()) {
        const int below = concernedHeight(*child, concerned, heights);
        if (below >= 0)
            height = std::max(height, below + 1);
    }
    heights.insert(&node, height);
    return height;
}

void SetMountStatus::compare()
{
    const QList<MountTable::Volume> mounted = MountTable::mountedVolumes();
    const QStringList changed = MountPaths::changedMountPoints(m_mounted, mounted);
    // Taken over before the early returns, so the next compare sees only what changed after this
    // one.
    m_mounted = mounted;
    if (changed.isEmpty())
        return;
    const QMutexLocker locker(&m_lock);
    // A few string comparisons per set; the evaluations are what costs.
    QSet<BackupSet*> concerned;
    for (BackupSet* set : std::as_const(m_sets)) {
        if (!set->isFolder() && MountPaths::concerns(set->mountPaths(), changed))
            concerned.insert(set);
    }
    if (concerned.isEmpty())
        return;
    for (BackupSet* set : std::as_const(concerned)) {
        // A set still waiting from an earlier change is not queued twice.
        if (!m_waiting.contains(set)) {
            m_waiting.insert(set);
            m_waitingSets.append(set);
        }
    }
    QHash<BackupSet*, int> heights;
    for (BackupSet* folder : std::as_const(m_sets)) {
        if (!folder->isFolder() || m_waiting.contains(folder))
            continue;
        const int height = concernedHeight(*folder, concerned, heights);
        if (height > 0) {
            m_waiting.insert(folder);
            // The map is sorted by height, so taking from its first entry evaluates inner folders
            // before the folders around them.
            m_waitingFolders[height].append(folder);
        }
    }
    m_slices.start();
}

void SetMountStatus::evaluateSlice()
{
    QElapsedTimer slice;
    slice.start();
    // Held for the whole slice: a forget from another thread waits, so the set being evaluated
    // cannot be forgotten midway. Being recursive, the lock lets this thread call follow or forget
    // during an evaluation.
    const QMutexLocker locker(&m_lock);
    // The time is looked at between evaluations, so a single slow one can run past the limit.
    while (slice.elapsed() < kSliceMilliseconds) {
        BackupSet* next = nullptr;
        if (!m_waitingSets.isEmpty()) {
            next = m_waitingSets.takeFirst();
        } else {
            // Folders get their turn only when no set waits, as their status is built from their
            // sets. Emptied heights are dropped on the way.
            while (!m_waitingFolders.isEmpty() && m_waitingFolders.first().isEmpty())
                m_waitingFolders.erase(m_waitingFolders.begin());
            // Nothing waits any more: the timer is not started again until the next compare queues
            // something.
            if (m_waitingFolders.isEmpty())
                return;
            next = m_waitingFolders.first().takeFirst();
        }
        // Taken out before the evaluation, so a later change can queue the node again.
        m_waiting.remove(next);
        // A set of its own; a folder from its sets as they now stand.
        next->changeOwnStatus();
    }
    m_slices.start();
}
