// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A gzip stream written to a file descriptor, compressed on several threads.
//
// The input is cut into blocks and each block becomes a gzip member of its
// own: a concatenation of members is one valid gzip file, which gzip, GNU tar
// and libarchive read as the whole. Blocks are compressed with libdeflate by
// a few workers and written in their order by the thread that feeds the
// stream, so memory stays bounded by the blocks in flight whatever the size
// of the input.
class ParallelGzip {
public:
    static constexpr std::size_t kBlockSize = std::size_t(1) << 20;
    static constexpr std::size_t kSmallestBlockSize = std::size_t(1) << 18;

    // threads 0: one per core (at least 2).
    static int threadsFor(int threads);
    // The block size for a stream of about `expectedBytes` (0: not known) on
    // `threads` workers: whole blocks of kBlockSize where there are enough of
    // them to keep every worker busy; for a smaller stream, smaller blocks (a
    // power of two, at least kSmallestBlockSize), so that it is not
    // compressed on one thread while the others wait. A smaller block costs
    // a little of the ratio (each member starts without a dictionary).
    static std::size_t blockSizeFor(qint64 expectedBytes, int threads);

    // blockSize 0: kBlockSize.
    explicit ParallelGzip(int fd, int level = 6, int threads = 0, std::size_t blockSize = 0);
    ~ParallelGzip();
    ParallelGzip(const ParallelGzip&) = delete;
    ParallelGzip& operator=(const ParallelGzip&) = delete;

    // False once writing has failed (the reason in error()).
    bool write(const void* data, std::size_t size);
    // The input is complete: its last block goes to the workers now (nothing
    // more may be written). The compressed blocks are written by finish().
    void endInput();
    // Compresses and writes what is left; false when anything failed.
    bool finish();
    const QString& error() const { return m_error; }

private:
    struct Block {
        std::vector<unsigned char> input;
        std::vector<unsigned char> output;
        bool done = false;
        bool failed = false;
    };
    void submitCurrent();
    // Writes finished blocks at the head; waits for the head while more than
    // `keep` blocks are in flight.
    bool drain(std::size_t keep);
    void work();

    int m_fd;
    int m_level;
    std::size_t m_blockSize;
    std::unique_ptr<Block> m_current;
    std::deque<std::shared_ptr<Block>> m_inFlight; // in stream order
    std::deque<std::shared_ptr<Block>> m_todo;     // waiting for a worker
    std::mutex m_lock;
    std::condition_variable m_workReady;
    std::condition_variable m_blockDone;
    bool m_closing = false;
    bool m_wroteAny = false;
    bool m_inputEnded = false;
    std::size_t m_maxInFlight;
    QString m_error;
    std::vector<std::thread> m_workers;
};
