// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SourceWatch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO
    | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
constexpr uint32_t kFileEvents = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// The folder holding the source: only its entries coming and going.
constexpr uint32_t kParentEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;

QString localized(const char* text)
{
    return QCoreApplication::translate("Vantory3", text);
}

// The character after the prefix decides: for the folder /a/b, /a/b/c has a slash at index 4 and
// is inside, while /a/bc has a c there and is not. The index is in range, since equal paths were
// settled before.
bool isInside(const QByteArray& path, const QByteArray& folder)
{
    return path == folder || (path.startsWith(folder) && (folder.endsWith('/') || path.at(folder.size()) == '/'));
}

// Paths are compared byte by byte, so they are brought to one form first: /a/b/../c/ becomes /a/c.
QByteArray cleaned(const QString& path)
{
    return QFile::encodeName(QDir::cleanPath(path));
}

// Adds watches for a tree, into `paths`; on any thread. Empty when all went
// well (folders that went away or cannot be read meanwhile are passed over),
// else why the tree cannot be watched.
class TreeWatcher {
public:
    // `cancel` and `paths` are kept as references and must outlive this object; the descriptor is
    // borrowed and not closed here.
    TreeWatcher(int fd, const QByteArray& root, const QList<QByteArray>& excluded, std::optional<qint64> limit,
                const std::atomic<bool>& cancel, QHash<int, QByteArray>& paths)
        : m_fd(fd), m_root(root), m_excluded(excluded), m_limit(limit), m_cancel(cancel), m_paths(paths)
    {
    }

    QString addTree(const QByteArray& folder)
    {
        if (m_cancel.load() || isExcluded(folder))
            return {};
        // The watch comes before the listing: a folder made in between shows up in the listing, as
        // an event, or in both. The other order could miss it.
        if (const QString why = addWatch(folder, true); !why.isEmpty())
            return why;
        DIR* dir = ::opendir(folder.constData());
        if (!dir)
            return {};
        // Gathered first, so that the directory is closed before going deeper and a deep tree does
        // not use up descriptors.
        QList<QByteArray> below;
        while (const dirent* entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            const QByteArray path = folder + '/' + name;
            bool isFolder = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat info {};
                isFolder = ::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode);
            }
            if (isFolder) // links (DT_LNK) are never followed
                below.append(path);
        }
        ::closedir(dir);
        for (const QByteArray& path : below) {
            if (const QString why = addTree(path); !why.isEmpty())
                return why;
        }
        return {};
    }

    QString addWatch(const QByteArray& path, bool folder)
    {
        // With a limit of 8192 the 8193rd watch is refused here. Only this object's watches are
        // counted; ENOSPC below tells when the user's other watches have used up the rest.
        if (m_limit && m_paths.size() >= *m_limit)
            return localized("The source has more folders than may be watched for changes "
                             "(fs.inotify.max_user_watches is %1): it runs on its schedule only.").arg(*m_limit);
        // The root may be a link the user chose; below it IN_DONT_FOLLOW keeps to the tree.
        const uint32_t mask = folder ? (path == m_root ? kFolderEvents & ~IN_DONT_FOLLOW : kFolderEvents) : kFileEvents;
        const int watch = ::inotify_add_watch(m_fd, path.constData(), mask);
        if (watch < 0) {
            if (errno == ENOSPC)
                return localized("The source has more folders than may be watched for changes "
                                 "(fs.inotify.max_user_watches): it runs on its schedule only.");
            // Gone meanwhile, or not readable: the rest of the tree is still watched.
            if (errno == ENOENT || errno == EACCES || errno == ENOTDIR)
                return {};
            return localized("The source cannot be watched for changes (%1).").arg(QString::fromLocal8Bit(std::strerror(errno)));
        }
        // The kernel gives the same number for a folder it already watches, so one met twice keeps
        // a single entry and a renamed one gets its new path.
        m_paths.insert(watch, path);
        return {};
    }

private:
    bool isExcluded(const QByteArray& path) const
    {
        return std::any_of(m_excluded.cbegin(), m_excluded.cend(), [&](const QByteArray& folder) { return isInside(path, folder); });
    }

    int m_fd;
    QByteArray m_root;
    QList<QByteArray> m_excluded;
    std::optional<qint64> m_limit;
    const std::atomic<bool>& m_cancel;
    QHash<int, QByteArray>& m_paths;
};

} // namespace

// The first walk, made on a thread of the pool and handed back whole.
struct SourceWatch::Walk {
    QHash<int, QByteArray> paths;
    QString problem;
    std::shared_ptr<std::atomic<bool>> cancel;
};

SourceWatch::SourceWatch(const QString& root, const QStringList& excluded, std::optional<qint64> watchLimit, QObject* parent)
    : QObject(parent)
    , m_root(cleaned(root))
    , m_limit(watchLimit ? watchLimit : userWatchLimit())
{
    for (const QString& path : excluded) {
        if (path.startsWith(QLatin1Char('/')))
            m_excluded.append(cleaned(path));
    }
}

SourceWatch::~SourceWatch()
{
    // The walk uses the descriptor: it ends before the descriptor is closed.
    m_cancel->store(true);
    m_walking.waitForFinished();
    m_notifier.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

std::optional<qint64> SourceWatch::userWatchLimit()
{
    QFile file(QStringLiteral("/proc/sys/fs/inotify/max_user_watches"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    const qint64 limit = file.readAll().trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(limit) : std::nullopt;
}

bool SourceWatch::isWatched(const QString& path) const
{
    const QByteArray wanted = cleaned(path);
    return std::any_of(m_paths.cbegin(), m_paths.cend(), [&](const QByteArray& watched) { return watched == wanted; });
}

void SourceWatch::fail(const QString& why)
{
    // The state is settled before the signal, so a listener finds problem() filled and watching()
    // false. Closing the descriptor drops its watches in the kernel as well.
    m_problem = why;
    m_ready = false;
    m_notifier.reset();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_paths.clear();
    emit watchLost();
}

bool SourceWatch::start()
{
    if (m_fd >= 0)
        return true;
    m_problem.clear();
    struct stat info {};
    const bool there = !m_root.isEmpty() && ::lstat(m_root.constData(), &info) == 0;
    const qsizetype slash = m_root.lastIndexOf('/');
    if (m_root.isEmpty() || slash < 0 || m_root == "/") {
        m_problem = localized("The source cannot be watched for changes: it is not there.");
        return false;
    }
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) {
        m_problem = localized("The source cannot be watched for changes (%1).").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // The source's own folder, for the source itself going and coming back.
    m_rootName = m_root.mid(slash + 1);
    const QByteArray parent = slash == 0 ? QByteArray("/") : m_root.left(slash);
    m_parentWatch = ::inotify_add_watch(m_fd, parent.constData(), kParentEvents);
    if (!there && m_parentWatch < 0) {
        ::close(m_fd);
        m_fd = -1;
        m_problem = localized("The source cannot be watched for changes: it is not there.");
        return false;
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    m_notifier->setEnabled(false); // events wait in the kernel's queue until the walk is handed back
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &SourceWatch::readEvents);
    if (!there) {
        m_sourceMissing = true;
        m_problem = localized("The source is not there: it is watched for changes again when it comes back.");
        m_notifier->setEnabled(true);
        return true;
    }
    walkSource();
    return true;
}

void SourceWatch::walkSource()
{
    struct stat info {};
    const std::optional<Identity> identity = identityOf(m_root);
    if (!identity || ::lstat(m_root.constData(), &info) != 0) {
        forgetSource();
        return;
    }
    // A walk of a tree that went meanwhile ends at its next folder; then
    // the watches of what stood there before go.
    m_cancel->store(true);
    m_walking.waitForFinished();
    m_cancel = std::make_shared<std::atomic<bool>>(false);
    for (auto it = m_paths.cbegin(); it != m_paths.cend(); ++it)
        ::inotify_rm_watch(m_fd, it.key());
    m_paths.clear();
    m_ready = false;
    m_walkedSource = *identity;
    m_sourceMissing = false;
    m_problem.clear();
    if (m_notifier)
        m_notifier->setEnabled(false);
    const bool folder = S_ISDIR(info.st_mode) || (S_ISLNK(info.st_mode) && QFileInfo(QFile::decodeName(m_root)).isDir());
    auto walk = std::make_shared<Walk>();
    walk->cancel = m_cancel;
    // Events that come meanwhile wait in the kernel's queue until the walk
    // is handed back. This object outlives the walk (its end waits for it);
    // a hand-back still queued when it goes is dropped.
    m_walking = QtConcurrent::run([this, walk, fd = m_fd, root = m_root, excluded = m_excluded, limit = m_limit,
                                   cancel = m_cancel, folder] {
        TreeWatcher watcher(fd, root, excluded, limit, *cancel, walk->paths);
        walk->problem = folder ? watcher.addTree(root) : watcher.addWatch(root, false);
        if (!cancel->load())
            QMetaObject::invokeMethod(this, [this, walk] { walked(walk); }, Qt::QueuedConnection);
    });
}

void SourceWatch::walked(const std::shared_ptr<Walk>& walk)
{
    // A walk of a source that went (or was walked anew) meanwhile says nothing.
    if (m_fd < 0 || walk->cancel->load())
        return;
    if (!walk->problem.isEmpty()) {
        fail(walk->problem);
        return;
    }
    m_paths.insert(walk->paths);
    m_ready = true;
    m_notifier->setEnabled(true);
    emit ready();
    // What changed during the walk.
    readEvents();
}

void SourceWatch::readEvents()
{
    alignas(inotify_event) char buffer[16384];
    bool any = false;
    bool sourceTouched = false;
    bool overflowed = false; // folders made meanwhile may not be watched: walked anew
    TreeWatcher watcher(m_fd, m_root, m_excluded, m_limit, *m_cancel, m_paths);
    QString problem;
    for (;;) {
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        if (length <= 0)
            break;
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // Events were lost: anything may have changed, the source itself too.
            if (event->mask & IN_Q_OVERFLOW) {
                any = true;
                sourceTouched = true;
                overflowed = true;
                continue;
            }
            if (isAboutTheSource(*event)) {
                any = true;
                sourceTouched = true;
                continue;
            }
            if (m_parentWatch >= 0 && event->wd == m_parentWatch)
                continue; // another item beside the source
            if (event->mask & IN_IGNORED) {
                m_paths.remove(event->wd);
                continue;
            }
            if (m_sourceMissing || !m_paths.contains(event->wd))
                continue; // a watch of a source that went
            any = true;
            // A new folder is watched with what it already holds (a small
            // walk: made on this thread, as it comes).
            const bool newFolder = (event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO));
            if (newFolder && event->len > 0 && problem.isEmpty()) {
                const QByteArray parent = m_paths.value(event->wd);
                if (!parent.isEmpty())
                    problem = watcher.addTree(parent + '/' + QByteArray(event->name));
            }
        }
    }
    if (sourceTouched) {
        // What stands at the source's path now decides: nothing (removed,
        // moved away), the same item (moved away and back), or another one
        // (made again, moved there), which is walked anew.
        const std::optional<Identity> now = identityOf(m_root);
        if (!now)
            forgetSource();
        else if (m_sourceMissing || overflowed || *now != m_walkedSource)
            walkSource();
    } else if (!problem.isEmpty()) {
        fail(problem);
        return;
    }
    if (any)
        emit changed();
}

bool SourceWatch::isAboutTheSource(const inotify_event& event) const
{
    if (m_parentWatch >= 0 && event.wd == m_parentWatch)
        return event.len > 0 && QByteArray(event.name) == m_rootName;
    // The source itself removed, moved away, or its file system unmounted.
    return (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) && m_paths.value(event.wd) == m_root;
}

std::optional<SourceWatch::Identity> SourceWatch::identityOf(const QByteArray& path)
{
    struct stat info {};
    if (::stat(path.constData(), &info) != 0 && ::lstat(path.constData(), &info) != 0)
        return std::nullopt;
    return Identity{info.st_dev, info.st_ino};
}

void SourceWatch::forgetSource()
{
    if (m_sourceMissing)
        return;
    m_cancel->store(true);
    for (auto it = m_paths.cbegin(); it != m_paths.cend(); ++it)
        ::inotify_rm_watch(m_fd, it.key());
    m_paths.clear();
    m_ready = false;
    m_sourceMissing = true;
    m_problem = localized("The source is not there: it is watched for changes again when it comes back.");
    emit sourceGone();
}
