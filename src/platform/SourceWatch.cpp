#include "platform/SourceWatch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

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

QString localized(const char* text)
{
    return QCoreApplication::translate("Vantory3", text);
}

bool isInside(const QByteArray& path, const QByteArray& folder)
{
    return path == folder || (path.startsWith(folder) && (folder.endsWith('/') || path.at(folder.size()) == '/'));
}

QByteArray cleaned(const QString& path)
{
    return QFile::encodeName(QDir::cleanPath(path));
}

} // namespace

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

bool SourceWatch::isExcluded(const QByteArray& path) const
{
    return std::any_of(m_excluded.cbegin(), m_excluded.cend(), [&](const QByteArray& folder) { return isInside(path, folder); });
}

void SourceWatch::fail(const QString& why)
{
    m_problem = why;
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
    if (m_root.isEmpty() || ::lstat(m_root.constData(), &info) != 0) {
        m_problem = localized("The source cannot be watched for changes: it is not there.");
        return false;
    }
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) {
        m_problem = localized("The source cannot be watched for changes (%1).").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // The root itself may be a link the user chose; what lies below is not followed.
    const bool folder = S_ISDIR(info.st_mode) || (S_ISLNK(info.st_mode) && QFileInfo(QFile::decodeName(m_root)).isDir());
    const bool added = folder ? addTree(m_root) : addWatch(m_root, false);
    if (!added)
        return false;
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &SourceWatch::readEvents);
    return true;
}

bool SourceWatch::addWatch(const QByteArray& path, bool folder)
{
    if (m_limit && m_paths.size() >= *m_limit) {
        fail(localized("The source has more folders than may be watched for changes "
                       "(fs.inotify.max_user_watches is %1): it runs on its schedule only.").arg(*m_limit));
        return false;
    }
    // The root may be a link; below it IN_DONT_FOLLOW keeps to the tree.
    const uint32_t mask = folder ? (path == m_root ? kFolderEvents & ~IN_DONT_FOLLOW : kFolderEvents) : kFileEvents;
    const int watch = ::inotify_add_watch(m_fd, path.constData(), mask);
    if (watch < 0) {
        if (errno == ENOSPC) {
            fail(localized("The source has more folders than may be watched for changes "
                           "(fs.inotify.max_user_watches): it runs on its schedule only."));
            return false;
        }
        // Gone meanwhile, or not readable: the rest of the tree is still watched.
        return errno == ENOENT || errno == EACCES || errno == ENOTDIR;
    }
    m_paths.insert(watch, path);
    return true;
}

bool SourceWatch::addTree(const QByteArray& folder)
{
    if (isExcluded(folder))
        return true;
    if (!addWatch(folder, true))
        return false;
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return true;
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
        if (!addTree(path))
            return false;
    }
    return true;
}

void SourceWatch::readEvents()
{
    alignas(inotify_event) char buffer[16384];
    bool any = false;
    for (;;) {
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        if (length <= 0)
            break;
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_IGNORED) {
                m_paths.remove(event->wd);
                continue;
            }
            any = true;
            if (event->mask & IN_Q_OVERFLOW)
                continue;
            const bool newFolder = (event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO));
            if (newFolder && event->len > 0) {
                const QByteArray parent = m_paths.value(event->wd);
                if (!parent.isEmpty() && !addTree(parent + '/' + QByteArray(event->name)))
                    break; // the limit was reached: fail() said so
            }
        }
        if (m_fd < 0)
            break;
    }
    if (any)
        emit changed();
}
