// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/VolumePaths.h"

#include "platform/UserDefaults.h"

#include <QStringList>
#include <QVariantMap>

#include <algorithm>
#include <optional>

namespace VolumePaths {

namespace {

// The mount point part of a path on a removable volume and the rest.
struct VolumePath {
    QString mountPoint;
    QString rest; // "" or "/Docs/…"
};

// Works on the text alone and never asks whether anything is mounted. Empty parts are dropped, so
// "/run/media/me/Disk//a/b/" gives the mount point "/run/media/me/Disk" and the rest "/a/b".
std::optional<VolumePath> splitVolumePath(const QString& path)
{
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Tested on the path itself, because the split drops the leading empty part and
    // "media/me/Disk" would otherwise look the same as "/media/me/Disk".
    if (!path.startsWith(QLatin1Char('/')))
        return std::nullopt;
    // Index of the volume's own name among the parts. The size checks guarantee that it exists, so
    // "/media/me" is not taken for a volume.
    qsizetype volumeIndex = -1;
    if (parts.size() >= 2 && parts.at(0) == u"Volumes")
        volumeIndex = 1;
    else if (parts.size() >= 3 && parts.at(0) == u"media")
        volumeIndex = 2;
    else if (parts.size() >= 4 && parts.at(0) == u"run" && parts.at(1) == u"media")
        volumeIndex = 3;
    if (volumeIndex < 0)
        return std::nullopt;
    VolumePath split;
    split.mountPoint = QLatin1Char('/') + parts.mid(0, volumeIndex + 1).join(QLatin1Char('/'));
    for (qsizetype i = volumeIndex + 1; i < parts.size(); ++i)
        split.rest += QLatin1Char('/') + parts.at(i);
    return split;
}

const QString kVolumeIdentities = QStringLiteral("VolumeIdentities");

} // namespace

QString removableMountPoint(const QString& path)
{
    const auto split = splitVolumePath(path);
    return split ? split->mountPoint : QString();
}

QString solveDuplicatedVolumePath(const QString& path, const QList<MountTable::Volume>& mounted,
                                  const QHash<QString, QString>& uuidsByMountPoint)
{
    const auto split = splitVolumePath(path);
    if (!split)
        return path;
    const QList<MountTable::Volume> local = MountTable::mountedLocalVolumes(mounted);
    const bool stillThere = std::any_of(local.begin(), local.end(), [&](const MountTable::Volume& volume) {
        return volume.mountPoint == split->mountPoint;
    });
    if (stillThere)
        return path;
    // An unrecorded mount point yields an empty text. It must stop here, or it would equal the
    // UUID of a mounted volume that has none.
    const QString uuid = uuidsByMountPoint.value(split->mountPoint);
    if (uuid.isEmpty())
        return path;
    for (const MountTable::Volume& volume : local) {
        // With "/media/me/Backup1" recorded under the UUID now mounted at "/media/me/Backup",
        // "/media/me/Backup1/Docs" becomes "/media/me/Backup/Docs".
        if (volume.uuid == uuid)
            return volume.mountPoint + split->rest;
    }
    return path;
}

QString solveDuplicatedVolumePath(const QString& path)
{
    // The mount table is read only for paths on a removable volume.
    if (!splitVolumePath(path))
        return path;
    QHash<QString, QString> identities;
    const QVariantMap stored = UserDefaults::standardUserDefaults().dictionaryForKey(kVolumeIdentities);
    for (auto it = stored.begin(); it != stored.end(); ++it)
        identities.insert(it.key(), it.value().toString());
    if (identities.isEmpty())
        return path;
    return solveDuplicatedVolumePath(path, MountTable::mountedVolumes(), identities);
}

void rememberVolumeIdentity(const QString& path)
{
    const QString mountPoint = removableMountPoint(path);
    if (mountPoint.isEmpty())
        return;
    const auto volume = MountTable::volumeHolding(path, MountTable::mountedVolumes());
    // The volume found must be mounted exactly at the path's own mount point. Otherwise the UUID
    // of a different file system would be recorded under this key, and later paths would follow
    // the wrong disk.
    if (!volume || volume->mountPoint != mountPoint || volume->uuid.isEmpty())
        return;
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    QVariantMap stored = defaults.dictionaryForKey(kVolumeIdentities);
    // Each change rewrites the settings file under a lock, so an identity already recorded is not
    // stored again.
    if (stored.value(mountPoint).toString() == volume->uuid)
        return;
    // The identities share one settings key, so the entry is added to the map just read and the
    // other volumes keep theirs.
    stored.insert(mountPoint, volume->uuid);
    defaults.setObject(kVolumeIdentities, stored);
}

} // namespace VolumePaths
