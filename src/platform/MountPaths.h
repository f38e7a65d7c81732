// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/MountTable.h"

#include <QList>
#include <QString>
#include <QStringList>

// Which paths a change of the mount table can concern: what a set's status
// depends on is re-evaluated for the mounts that came or went, not for every
// mount anywhere on the machine.
namespace MountPaths {

// The paths an absolute path passes through on its way to what it names: the
// path itself (cleaned) and, at each symbolic link on the way, the path it
// leads on to. A mount over any folder of these can change what the path
// names. Empty for a path that is not absolute.
QStringList pathsOnTheWay(const QString& path);

// The mount points where the two tables differ: a mount that came, one that
// went, another mount at the same point (an unmount and a mount seen as one
// change), a mount moved elsewhere.
QStringList changedMountPoints(const QList<MountTable::Volume>& before, const QList<MountTable::Volume>& after);

// Whether a change at one of these mount points can concern one of these
// paths: a mount at a path, above it or inside it (at folder boundaries);
// and, for a path at the place of removable volumes, any removable volume
// that came or went (the path may follow its disk to another mount point).
bool concerns(const QStringList& paths, const QStringList& mountPoints);

} // namespace MountPaths
