// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/finder/ParallelGzip.h"

#include <libdeflate.h>

#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// Cuts the input into blocks, compresses them on worker threads and writes the results in input
// order. The feeding thread fills a block in write(), and submitCurrent() puts it in two queues:
// one the workers take from, one that keeps the stream order. drain() writes from the head of the
// second as blocks become done. The lock guards the queues, the closing flag and the done marks,
// while the error and the output descriptor are used by the feeding thread alone. finish() must be
// called before destruction, or blocks still held are never written.
struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// A write may take only part of the data, so the loop goes on from where it stopped; an
// interrupted call is simply repeated.
bool writeAll(int fd, const unsigned char* data, std::size_t size, QString* error)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            *error = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace

int ParallelGzip::threadsFor(int threads)
{
    return threads > 0 ? threads : std::max(2, QThread::idealThreadCount());
}

std::size_t ParallelGzip::blockSizeFor(qint64 expectedBytes, int threads)
{
    const auto wanted = static_cast<std::size_t>(std::max<qint64>(expectedBytes, 0)) / static_cast<std::size_t>(threadsFor(threads));
    if (expectedBytes <= 0 || wanted >= kBlockSize)
        return kBlockSize;
    // Doubling stops at the first size that covers one worker's share. For 3 MiB on 4 threads the
    // share is 768 KiB, so 256 KiB grows to 512 KiB and then 1 MiB; the check above keeps it from
    // passing kBlockSize.
    std::size_t size = kSmallestBlockSize;
    while (size < wanted)
        size *= 2;
    return size;
}

ParallelGzip::ParallelGzip(int fd, int level, int threads, std::size_t blockSize)
    : m_fd(fd)
    , m_level(level)
    , m_blockSize(blockSize > 0 ? blockSize : kBlockSize)
{
    const int count = threadsFor(threads);
    // Two blocks beyond the worker count can wait in line, so a worker that finishes may find its
    // next block ready. This must be set before the threads start feeding on the queues.
    m_maxInFlight = static_cast<std::size_t>(count) + 2;
    m_workers.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        m_workers.emplace_back([this] { work(); });
}

ParallelGzip::~ParallelGzip()
{
    {
        // Set under the lock so that a worker cannot miss it between testing the condition and
        // going to sleep.
        const std::lock_guard locker(m_lock);
        m_closing = true;
    }
    m_workReady.notify_all();
    for (std::thread& worker : m_workers)
        worker.join();
}

void ParallelGzip::work()
{
    // A libdeflate compressor must not be used by two threads at once, so each worker has its own.
    // If it cannot be allocated, the worker still takes blocks and marks them failed, since
    // drain() would otherwise wait for them forever.
    const std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(libdeflate_alloc_compressor(m_level));
    for (;;) {
        std::shared_ptr<Block> block;
        {
            std::unique_lock locker(m_lock);
            m_workReady.wait(locker, [this] { return m_closing || !m_todo.empty(); });
            // Closing alone does not end a worker: it leaves only once the queue is empty too.
            if (m_todo.empty())
                return;
            block = std::move(m_todo.front());
            m_todo.pop_front();
        }
        bool failed = !compressor;
        if (!failed) {
            block->output.resize(libdeflate_gzip_compress_bound(compressor.get(), block->input.size()));
            const std::size_t size = libdeflate_gzip_compress(compressor.get(), block->input.data(), block->input.size(),
                                                              block->output.data(), block->output.size());
            failed = size == 0;
            block->output.resize(size);
        }
        block->input = {};
        {
            const std::lock_guard locker(m_lock);
            block->done = true;
            block->failed = failed;
        }
        m_blockDone.notify_all();
    }
}

bool ParallelGzip::write(const void* data, std::size_t size)
{
    auto bytes = static_cast<const unsigned char*>(data);
    while (size > 0 && m_error.isEmpty()) {
        if (!m_current) {
            m_current = std::make_unique<Block>();
            m_current->input.reserve(m_blockSize);
        }
        const std::size_t room = m_blockSize - m_current->input.size();
        const std::size_t taken = std::min(room, size);
        m_current->input.insert(m_current->input.end(), bytes, bytes + taken);
        bytes += taken;
        size -= taken;
        if (m_current->input.size() == m_blockSize) {
            submitCurrent();
            // This is what bounds memory: with 4 workers the limit is 6, so submitting a seventh
            // block waits until the head is done and written.
            drain(m_maxInFlight);
        }
    }
    return m_error.isEmpty();
}

void ParallelGzip::submitCurrent()
{
    std::shared_ptr<Block> block(m_current.release());
    {
        const std::lock_guard locker(m_lock);
        m_inFlight.push_back(block);
        m_todo.push_back(std::move(block));
    }
    m_workReady.notify_one();
}

bool ParallelGzip::drain(std::size_t keep)
{
    for (;;) {
        std::shared_ptr<Block> head;
        {
            std::unique_lock locker(m_lock);
            if (m_inFlight.empty())
                return m_error.isEmpty();
            // Above the limit the head is waited for, even if later blocks are done already,
            // because order must hold. At or below it, only a finished head is taken.
            if (m_inFlight.size() > keep)
                m_blockDone.wait(locker, [this] { return m_inFlight.front()->done; });
            else if (!m_inFlight.front()->done)
                return m_error.isEmpty();
            head = std::move(m_inFlight.front());
            m_inFlight.pop_front();
        }
        if (!m_error.isEmpty())
            continue; // after a failure the rest is only collected
        if (head->failed) {
            m_error = QStringLiteral("compression failed");
            continue;
        }
        if (writeAll(m_fd, head->output.data(), head->output.size(), &m_error))
            m_wroteAny = true;
    }
}

void ParallelGzip::endInput()
{
    // finish() calls this again after an explicit endInput(), and a second pass must not submit
    // another block.
    if (m_inputEnded)
        return;
    m_inputEnded = true;
    if (m_current && !m_current->input.empty())
        submitCurrent();
    else if (!m_wroteAny && m_inFlight.empty()) {
        // An empty stream is still one (empty) member.
        m_current = std::make_unique<Block>();
        submitCurrent();
    }
    m_current.reset();
}

bool ParallelGzip::finish()
{
    endInput();
    return drain(0);
}
