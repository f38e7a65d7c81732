// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "sets/BackupSet.h"

#include <QList>
#include <QThreadPool>

#include <atomic>
#include <memory>

// Saves the set tree without holding the thread the sets live on: the sets
// are read there (BackupSetStore::snapshot), the settings and the data file
// are written on a thread of the saver's own, one save after another in the
// order they were asked for. A save that a newer one follows before it began
// is skipped: the newer one writes everything it would have.
class BackupSetSaver {
public:
    BackupSetSaver();
    ~BackupSetSaver(); // waits for the last save
    BackupSetSaver(const BackupSetSaver&) = delete;
    BackupSetSaver& operator=(const BackupSetSaver&) = delete;

    void save(const QList<BackupSetPtr>& sets);
    // Until every save asked for so far is on disk.
    void waitForDone();

private:
    QThreadPool m_pool;
    std::shared_ptr<std::atomic<quint64>> m_latest = std::make_shared<std::atomic<quint64>>(0);
};
