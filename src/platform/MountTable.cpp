// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/MountTable.h"

#include "util/FileName.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <fcntl.h>
#include <sys/stat.h>

namespace MountTable {

namespace {

// udev names /dev/disk/by-label entries with "\x20"-style escapes.
QString unescapeUdev(const QString& name)
{
    QString result;
    for (qsizetype i = 0; i < name.size(); ++i) {
        // The bound makes sure both hex digits exist; an incomplete escape is copied as it stands.
        if (name.at(i) == u'\\' && i + 3 < name.size() && name.at(i + 1) == u'x') {
            bool ok = false;
            // For "My\x20Disk" the digits "20" give 32, a space.
            const int code = QStringView(name).mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                result.append(QChar(code));
                // Together with the loop's own increment this skips the four characters of the
                // escape.
                i += 3;
                continue;
            }
        }
        result.append(name.at(i));
    }
    return result;
}

// udev's links of one kind (by-label, by-uuid): device → the link's name.
QHash<QString, QString> namesByDevice(const QString& folder)
{
    QHash<QString, QString> names;
    const QDir links(folder);
    for (const QFileInfo& link : links.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
        names.insert(link.canonicalFilePath(), unescapeUdev(link.fileName()));
    return names;
}

} // namespace

// Works on bytes and decodes the text only at the end, because one non-ASCII character can be
// spread over several escapes: "\303\251" becomes two bytes that form a single UTF-8 character.
QString unescapeField(const QByteArray& field)
{
    QByteArray result;
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field.at(i) == '\\' && i + 3 < field.size()) {
            bool ok = false;
            // Three octal digits: "040" gives 32, a space. If they do not parse, the backslash is
            // kept as an ordinary character.
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                result.append(static_cast<char>(code));
                i += 3;
                continue;
            }
        }
        result.append(field.at(i));
    }
    return FileName::decoded(result);
}

quint64 uniqueMountID(const QString& mountPoint)
{
    // Mount IDs of the mount table are given again as soon as they are
    // free; the unique one (asked for by its own flag) never is.
    constexpr unsigned int kUniqueMountID = 0x4000U; // STATX_MNT_ID_UNIQUE
    struct statx info {};
    const QByteArray path = QFile::encodeName(mountPoint);
    if (::statx(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kUniqueMountID, &info) != 0)
        return 0;
    // A kernel that does not know the flag can succeed without filling the field, so the returned
    // mask decides whether the number is valid.
    return (info.stx_mask & kUniqueMountID) ? info.stx_mnt_id : 0;
}

// An unreadable table gives an empty list. The two udev folders are read once per call, before the
// lines are parsed, and serve as lookup tables for all of them.
QList<Volume> mountedVolumes(const QString& mountInfoPath)
{
    QList<Volume> volumes;
    QFile file(mountInfoPath);
    if (!file.open(QIODevice::ReadOnly))
        return volumes;
    const QHash<QString, QString> labels = namesByDevice(QStringLiteral("/dev/disk/by-label"));
    const QHash<QString, QString> uuids = namesByDevice(QStringLiteral("/dev/disk/by-uuid"));
    for (const QByteArray& line : file.readAll().split('\n')) {
        // id parent major:minor root mountpoint options [optional…] - type source superoptions
        const QList<QByteArray> fields = line.split(' ');
        // The number of optional fields varies, so the source is found relative to the "-" and not
        // by a fixed index.
        const qsizetype separator = fields.indexOf("-");
        // Skips lines without a mount point or source, including the empty piece after the last
        // newline.
        if (fields.size() < 5 || separator < 0 || separator + 2 >= fields.size())
            continue;
        Volume volume;
        volume.mountPoint = unescapeField(fields.at(4));
        volume.device = unescapeField(fields.at(separator + 2));
        // The label table is keyed by the link's resolved path, so a source such as /dev/sdb1
        // matches directly. Without a label, the mount point's last component is used.
        volume.displayName = labels.value(volume.device, QFileInfo(volume.mountPoint).fileName());
        volume.uuid = uuids.value(volume.device);
        volume.mountID = fields.at(0).toInt();
        volumes.append(volume);
    }
    return volumes;
}

std::optional<Volume> volumeHolding(const QString& path, const QList<Volume>& mounted)
{
    std::optional<Volume> holding;
    for (const Volume& volume : mounted) {
        const QString& point = volume.mountPoint;
        // The slash test keeps /mnt/disk from claiming /mnt/disk2/f. Reading at that index is
        // valid because the path starts with the point but is not equal to it, so it is longer.
        const bool contains = path == point || point == u"/"
            || (path.startsWith(point) && path.at(point.size()) == u'/');
        // With equal lengths the later entry wins: of two mounts stacked on one point, the one
        // listed last is taken.
        if (contains && (!holding || point.size() >= holding->mountPoint.size()))
            holding = volume;
    }
    return holding;
}

QList<Volume> mountedLocalVolumes(const QList<Volume>& all)
{
    QList<Volume> local;
    for (const Volume& volume : all) {
        const QStringList parts = volume.mountPoint.split(u'/', Qt::SkipEmptyParts);
        // The depth must match exactly: /media/ann/USB has three parts and counts, while
        // /media/ann and /media/ann/USB/sub do not.
        const bool removable = (parts.size() == 2 && parts.at(0) == u"Volumes")
            || (parts.size() == 3 && parts.at(0) == u"media")
            || (parts.size() == 4 && parts.at(0) == u"run" && parts.at(1) == u"media");
        if (removable)
            local.append(volume);
    }
    return local;
}

} // namespace MountTable
