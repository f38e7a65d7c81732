#pragma once

#include <QList>
#include <QString>

// The mounted volumes, from /proc/self/mountinfo.
namespace MountTable {

struct Volume {
    QString mountPoint;
    QString device;      // the mount source, such as /dev/sdb1
    QString displayName; // the file system's label, else the mount point's last component
};

// Every mount, in the table's order.
QList<Volume> mountedVolumes(const QString& mountInfoPath = QStringLiteral("/proc/self/mountinfo"));
// Mounts where removable volumes live: /media/<user>/…, /run/media/<user>/…, /Volumes/….
QList<Volume> mountedLocalVolumes(const QList<Volume>& all);

// The text of one mountinfo field: "\040" and the other octal escapes decoded.
QString unescapeField(const QByteArray& field);

} // namespace MountTable
