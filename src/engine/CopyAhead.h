// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/finder/FileResult.h"

#include <QFuture>
#include <QString>
#include <QThreadPool>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class FileSystem;

// The complete copy of one file under a hidden name beside its target, made
// ahead of its turn.
struct BuiltCopy {
    FileResult result;
    QString building;
    bool attributesCopied = true;
    bool attributesUnsupported = false;
};

// Copies the next files of a queue on other threads while the run puts each
// one in its place, in the queue's order: for many small files a copy waits
// on system calls, not on the disk, so a few at once go faster. Files go to
// the threads in batches (handing each one over alone costs about as much as
// copying it). Nothing is put in place here; a copy never taken is removed.
class CopyAhead {
public:
    struct File {
        qsizetype index;
        QString from;
        QString to;
    };

    CopyAhead(FileSystem& files, int threads);
    ~CopyAhead();
    CopyAhead(const CopyAhead&) = delete;
    CopyAhead& operator=(const CopyAhead&) = delete;

    // Whether another batch may start now.
    bool hasRoom() const { return m_batchesRunning < m_maxBatches; }
    static constexpr std::size_t kBatchSize = 16;
    bool started(qsizetype index) const { return m_byIndex.count(index) != 0; }
    void start(std::vector<File> batch);
    // The copy of the entry when one was started (waits for its batch).
    std::optional<BuiltCopy> take(qsizetype index);

private:
    struct Batch {
        QFuture<void> done;
        std::vector<File> files;
        std::vector<BuiltCopy> copies; // written by the copying thread until `done`
        std::vector<bool> taken;
        bool counted = true; // still among the running batches
    };
    FileSystem& m_files;
    QThreadPool m_pool;
    int m_maxBatches;
    int m_batchesRunning = 0;
    std::map<qsizetype, std::shared_ptr<Batch>> m_byIndex;
};
