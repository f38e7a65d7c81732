// SPDX-License-Identifier: GPL-3.0-or-later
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

#include <sys/types.h>

class QSocketNotifier;
struct inotify_event;

// Watches a folder tree for changes with inotify: one watch per folder,
// folders made later are added as they appear and the watches of removed
// folders dropped. Symbolic links are never followed out of the tree, and
// folders in `excluded` (with what lies below them) are left alone. The
// first walk of the tree runs on a thread of its own and the events are read
// on the main thread's event loop through a socket notifier: nothing here
// holds the main thread. A single file is watched by itself.
//
// The source's own folder is watched too, for the source itself: a source
// removed or moved away (rm -rf, mv) stops being watched (sourceGone), and
// one made again in its place, or moved there, is walked anew and counts as
// a change (its contents came with it).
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
    // watched at all; else `ready` or `watchLost` follows once the tree is
    // walked, or, for a source that is not there (sourceIsMissing), once it comes.
    bool start();
    // Every folder of the tree is watched (ready has been told).
    bool isReady() const { return m_ready; }
    // The source is not there: only its folder is watched, for its return.
    bool sourceIsMissing() const { return m_sourceMissing; }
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
    // The source was removed or moved away; watched again when it comes back.
    void sourceGone();

private:
    struct Walk;
    void walked(const std::shared_ptr<Walk>& walk);
    void readEvents();
    void fail(const QString& why);
    // Walks the tree on a thread of its own (the first time, and when the source came back).
    void walkSource();
    // An event about the source itself (not about what it holds).
    bool isAboutTheSource(const inotify_event& event) const;
    // Drops the watches of a source that is not there any more.
    void forgetSource();
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        bool operator==(const Identity&) const = default;
    };
    static std::optional<Identity> identityOf(const QByteArray& path);

    QByteArray m_root;
    QList<QByteArray> m_excluded;
    std::optional<qint64> m_limit;
    int m_fd = -1;
    bool m_ready = false;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QHash<int, QByteArray> m_paths; // watch → path
    int m_parentWatch = -1;         // the folder holding the source
    QByteArray m_rootName;
    bool m_sourceMissing = false;
    Identity m_walkedSource;
    QString m_problem;
    std::shared_ptr<std::atomic<bool>> m_cancel = std::make_shared<std::atomic<bool>>(false);
    QFuture<void> m_walking;
};
