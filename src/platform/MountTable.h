// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>

#include <optional>

// The mounted volumes, from /proc/self/mountinfo.
namespace MountTable {

struct Volume {
    QString mountPoint;
    QString device;      // the mount source, such as /dev/sdb1
    QString displayName; // the file system's label, else the mount point's last component
    QString uuid;        // the file system's UUID (/dev/disk/by-uuid), empty when unknown
    int mountID = -1;    // the kernel's number of this mount: a new one for each mount
};

// Every mount, in the table's order.
QList<Volume> mountedVolumes(const QString& mountInfoPath = QStringLiteral("/proc/self/mountinfo"));
// The mount holding a path: the longest mount point that is a folder-boundary
// prefix of it; nothing when the list is empty.
std::optional<Volume> volumeHolding(const QString& path, const QList<Volume>& mounted);

// Mounts where removable volumes live: /media/<user>/…, /run/media/<user>/…, /Volumes/….
QList<Volume> mountedLocalVolumes(const QList<Volume>& all);

// A number for the mount at a mount point that no later mount takes again
// (the kernel's unique mount ID, Linux 6.8 and later); 0 when the kernel
// does not give one. Asks the mount itself: only for mounts that matter.
quint64 uniqueMountID(const QString& mountPoint);

// The text of one mountinfo field: "\040" and the other octal escapes decoded.
QString unescapeField(const QByteArray& field);

} // namespace MountTable
