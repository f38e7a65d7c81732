// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/MountPaths.h"

#include "platform/VolumePaths.h"
#include "util/PathUtility.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace MountPaths {

namespace {

// As many links as the kernel follows in one path.
constexpr int kMostLinks = 40;

QString joined(const QString& folder, const QString& name)
{
    // The root already ends in a slash; adding another would give "//name".
    return folder == u"/" ? QLatin1Char('/') + name : folder + QLatin1Char('/') + name;
}

// The target of a symbolic link; empty when it cannot be read.
QString linkTarget(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    QByteArray target(PATH_MAX, Qt::Uninitialized);
    const ssize_t length = ::readlink(encoded.constData(), target.data(), static_cast<size_t>(target.size()));
    if (length <= 0)
        return {};
    target.truncate(length);
    return QFile::decodeName(target);
}

// Fills exists as well, so the caller can tell a missing item from one that is not a link.
bool isSymbolicLink(const QString& path, bool* exists)
{
    struct stat info {};
    *exists = ::lstat(QFile::encodeName(path).constData(), &info) == 0;
    return *exists && S_ISLNK(info.st_mode);
}

// Tests both directions: a mount at /a/b concerns /a/b/c, which lies on it, and /a, which contains
// it.
bool related(const QString& path, const QString& mountPoint)
{
    return path == mountPoint || PathUtility::isInsideFolder(path, mountPoint)
        || PathUtility::isInsideFolder(mountPoint, path);
}

} // namespace

// Walks the path component by component, with reached holding the resolved part and rest the names
// still to visit. If /data links to /mnt/d, then /data/x gives "/data/x" and "/mnt/d/x".
QStringList pathsOnTheWay(const QString& path)
{
    if (!path.startsWith(QLatin1Char('/')))
        return {};
    const QString clean = QDir::cleanPath(path);
    QStringList paths{clean};
    QStringList rest = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString reached = QStringLiteral("/");
    int links = 0;
    while (!rest.isEmpty()) {
        const QString name = rest.takeFirst();
        if (name == u".")
            continue;
        if (name == u"..") {
            // Links in reached are already resolved, so its textual parent is the real parent.
            // Link targets can bring in such components even though the path was cleaned.
            reached = QFileInfo(reached).path();
            continue;
        }
        const QString next = joined(reached, name);
        bool exists = false;
        if (!isSymbolicLink(next, &exists)) {
            reached = next;
            if (!exists) // nothing further to follow: the rest as it is written
                break;
            continue;
        }
        const QString target = linkTarget(next);
        // An unreadable link or the 41st one ends the walk, so a loop of links cannot run forever.
        if (target.isEmpty() || ++links > kMostLinks) {
            reached = next;
            break;
        }
        // The target's components go in front of the unvisited ones, so links within the target
        // are resolved too.
        rest = target.split(QLatin1Char('/'), Qt::SkipEmptyParts) + rest;
        // An absolute target restarts at the root; a relative one continues from the folder
        // holding the link, which reached still names.
        if (target.startsWith(QLatin1Char('/')))
            reached = QStringLiteral("/");
        const QString leadsTo = QDir::cleanPath(rest.isEmpty() ? reached : joined(reached, rest.join(QLatin1Char('/'))));
        if (!paths.contains(leadsTo))
            paths.append(leadsTo);
    }
    // After an early stop, the unvisited names are appended as written: a missing /a/b with "c"
    // left gives "/a/b/c". After a full walk this is the resolved path.
    const QString named = QDir::cleanPath(rest.isEmpty() ? reached : joined(reached, rest.join(QLatin1Char('/'))));
    if (!paths.contains(named))
        paths.append(named);
    return paths;
}

QStringList changedMountPoints(const QList<MountTable::Volume>& before, const QList<MountTable::Volume>& after)
{
    // Mounts are compared as pairs of ID and point. If mount 36 at /mnt/a gives way to mount 41
    // there, the pairs differ in both directions, yet /mnt/a is reported once.
    const auto mounts = [](const QList<MountTable::Volume>& table) {
        QSet<QPair<int, QString>> set;
        for (const MountTable::Volume& volume : table)
            set.insert({volume.mountID, volume.mountPoint});
        return set;
    };
    const QSet<QPair<int, QString>> old = mounts(before);
    const QSet<QPair<int, QString>> now = mounts(after);
    QSet<QString> changed;
    for (const auto& mount : old - now)
        changed.insert(mount.second);
    for (const auto& mount : now - old)
        changed.insert(mount.second);
    QStringList points(changed.begin(), changed.end());
    // A set has no fixed order; sorting makes the result repeatable.
    points.sort();
    return points;
}

bool concerns(const QStringList& paths, const QStringList& mountPoints)
{
    for (const QString& point : mountPoints) {
        const bool removable = VolumePaths::removableMountPoint(point) == point;
        for (const QString& path : paths) {
            // For a removable mount point, a path that itself has a removable mount point matches
            // even when the two are unrelated.
            if (related(path, point) || (removable && !VolumePaths::removableMountPoint(path).isEmpty()))
                return true;
        }
    }
    return false;
}

} // namespace MountPaths
