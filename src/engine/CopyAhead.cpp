// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/CopyAhead.h"

#include "engine/finder/FileSystem.h"

#include <QtConcurrent/QtConcurrentRun>

#include <set>

// Queues batches on a pool of its own and hands their copies over by queue index. Each index of a
// batch leads to the same shared Batch, which lives until its last index is taken. The map and the
// running count have no lock, so start, take and hasRoom belong on one thread. With 4 threads, 8
// batches count as full.
CopyAhead::CopyAhead(FileSystem& files, int threads)
    : m_files(files)
    , m_maxBatches(2 * threads)
{
    m_pool.setMaxThreadCount(threads);
}

CopyAhead::~CopyAhead()
{
    // A batch stands in the map once for each index not yet taken. Its job uses the batch and
    // m_files, so it must end before either goes.
    std::set<Batch*> seen;
    for (auto& [index, batch] : m_byIndex) {
        if (!seen.insert(batch.get()).second)
            continue;
        batch->done.waitForFinished();
        for (std::size_t i = 0; i < batch->copies.size(); ++i) {
            if (!batch->taken[i] && batch->copies[i].result)
                m_files.removeItem(batch->copies[i].building);
        }
    }
}

void CopyAhead::start(std::vector<File> files)
{
    if (files.empty())
        return;
    auto batch = std::make_shared<Batch>();
    batch->taken.assign(files.size(), false);
    batch->copies.resize(files.size());
    for (const File& file : files)
        m_byIndex.emplace(file.index, batch);
    batch->files = std::move(files);
    // The batch's vectors are not touched here until its end is waited for.
    batch->done = QtConcurrent::run(&m_pool, [filesystem = &m_files, work = batch.get()] {
        for (std::size_t i = 0; i < work->files.size(); ++i) {
            BuiltCopy& built = work->copies[i];
            built.result = filesystem->copyFileBeside(work->files[i].from, work->files[i].to, &built.building,
                                                      &built.attributesCopied, &built.attributesUnsupported);
        }
    });
    ++m_batchesRunning;
}

std::optional<BuiltCopy> CopyAhead::take(qsizetype index)
{
    const auto found = m_byIndex.find(index);
    if (found == m_byIndex.end())
        return std::nullopt;
    // Held here, as the erase may drop the map's last reference.
    const std::shared_ptr<Batch> batch = found->second;
    m_byIndex.erase(found);
    // The first take from a batch makes room for another, even while this one still copies.
    if (batch->counted) {
        batch->counted = false;
        --m_batchesRunning;
    }
    batch->done.waitForFinished();
    std::size_t position = 0;
    while (batch->files[position].index != index)
        ++position;
    batch->taken[position] = true;
    return std::move(batch->copies[position]);
}
