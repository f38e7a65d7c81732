#pragma once

#include "engine/finder/FileResult.h"

#include <QFuture>
#include <QString>
#include <QThreadPool>

#include <map>
#include <optional>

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
// on system calls, not on the disk, so a few at once go faster. Nothing is
// put in place here; a copy that is never taken is removed.
class CopyAhead {
public:
    CopyAhead(FileSystem& files, int threads);
    ~CopyAhead();
    CopyAhead(const CopyAhead&) = delete;
    CopyAhead& operator=(const CopyAhead&) = delete;

    // How many copies may be made ahead at once.
    int capacity() const { return m_capacity; }
    qsizetype running() const { return static_cast<qsizetype>(m_running.size()); }
    bool started(qsizetype index) const { return m_running.count(index) != 0; }
    void start(qsizetype index, const QString& from, const QString& to);
    // The copy of the entry when one was started (waits for it to end).
    std::optional<BuiltCopy> take(qsizetype index);

private:
    FileSystem& m_files;
    QThreadPool m_pool;
    int m_capacity;
    std::map<qsizetype, QFuture<BuiltCopy>> m_running;
};
