#pragma once

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>

class QSocketNotifier;

// Watches a folder tree for changes with inotify: one watch per folder,
// folders made later are added as they appear and the watches of removed
// folders dropped. Symbolic links are never followed out of the tree, and
// folders in `excluded` (with what lies below them) are left alone. The
// first walk of the tree runs on a thread of its own and the events are read
// on the main thread's event loop through a socket notifier: nothing here
// holds the main thread. A single file is watched by itself.
//
// When the tree has more folders than the user may watch
// (/proc/sys/fs/inotify/max_user_watches), or the kernel refuses a watch,
// the watch stops (watchLost) and problem() says why.
class SourceWatch : public QObject {
    Q_OBJECT

public:
    // `watchLimit`: the number of watches the user may hold; read from
    // /proc/sys/fs/inotify/max_user_watches when not given.
    explicit SourceWatch(const QString& root, const QStringList& excluded = {},
                         std::optional<qint64> watchLimit = std::nullopt, QObject* parent = nullptr);
    ~SourceWatch() override;

    // Begins the watch: false (with problem()) when the source cannot be
    // watched at all; else `ready` or `watchLost` follows once the tree is walked.
    bool start();
    // Every folder of the tree is watched (ready has been told).
    bool isReady() const { return m_ready; }
    bool watching() const { return m_fd >= 0; }
    QString problem() const { return m_problem; }
    // Folders (or the file) watched now.
    qsizetype watchCount() const { return m_paths.size(); }
    bool isWatched(const QString& path) const;

    static std::optional<qint64> userWatchLimit();

signals:
    // Every folder of the tree is watched.
    void ready();
    // Something in the tree changed (a burst of changes gives several).
    void changed();
    // The watch stopped for good (problem() says why).
    void watchLost();

private:
    struct Walk;
    void walked(const std::shared_ptr<Walk>& walk);
    void readEvents();
    void fail(const QString& why);

    QByteArray m_root;
    QList<QByteArray> m_excluded;
    std::optional<qint64> m_limit;
    int m_fd = -1;
    bool m_ready = false;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QHash<int, QByteArray> m_paths; // watch → path
    QString m_problem;
    std::shared_ptr<std::atomic<bool>> m_cancel = std::make_shared<std::atomic<bool>>(false);
    QFuture<void> m_walking;
};
