// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/MountTable.h"

#include <QHash>
#include <QString>

// Paths on removable volumes (/media/<user>/<volume>/…) and the volumes'
// identities, so that a set follows its own disk and never another one.
namespace VolumePaths {

// A stored path on a removable volume that is not mounted where it was
// ("/media/me/Backup1/Docs" while that volume is at "/media/me/Backup") is
// moved to where the same file system is now: the one with the UUID that was
// recorded for the old mount point. Never by a similar name alone: another
// volume with a similar name is another disk.
QString solveDuplicatedVolumePath(const QString& path);
QString solveDuplicatedVolumePath(const QString& path, const QList<MountTable::Volume>& mounted,
                                  const QHash<QString, QString>& uuidsByMountPoint);
// Records the UUID of the removable volume holding a path, under its mount
// point, in the setting "VolumeIdentities" (when it is mounted and known).
void rememberVolumeIdentity(const QString& path);
// The removable-volume mount point of a path ("/media/me/Backup" of
// "/media/me/Backup/Docs"); empty for other paths.
QString removableMountPoint(const QString& path);

} // namespace VolumePaths
