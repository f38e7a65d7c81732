// SPDX-License-Identifier: GPL-3.0-or-later
#include "sets/BackupSetSaver.h"

#include "sets/BackupSetStore.h"

// Snapshots the sets on the calling thread and writes them on a single worker, where a job
// outdated by a newer save skips itself.
BackupSetSaver::BackupSetSaver()
{
    m_pool.setMaxThreadCount(1);
}

BackupSetSaver::~BackupSetSaver()
{
    waitForDone();
}

void BackupSetSaver::save(const QList<BackupSetPtr>& sets)
{
    std::optional<BackupSetStore::Snapshot> taken = BackupSetStore::snapshot(sets);
    if (!taken)
        return;
    // Counted only once there is a snapshot, so a call without one does not cancel a save still
    // waiting.
    const quint64 save = ++*m_latest;
    m_pool.start([latest = m_latest, save, snapshot = std::move(*taken)] {
        if (latest->load() == save)
            BackupSetStore::write(snapshot);
    });
}

void BackupSetSaver::waitForDone()
{
    m_pool.waitForDone();
}
