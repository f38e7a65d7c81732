#include "platform/MountTable.h"

#include "util/FileName.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

namespace MountTable {

namespace {

// udev names /dev/disk/by-label entries with "\x20"-style escapes.
QString unescapeUdev(const QString& name)
{
    QString result;
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (name.at(i) == u'\\' && i + 3 < name.size() && name.at(i + 1) == u'x') {
            bool ok = false;
            const int code = QStringView(name).mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                result.append(QChar(code));
                i += 3;
                continue;
            }
        }
        result.append(name.at(i));
    }
    return result;
}

QHash<QString, QString> labelsByDevice()
{
    QHash<QString, QString> labels;
    const QDir byLabel(QStringLiteral("/dev/disk/by-label"));
    for (const QFileInfo& link : byLabel.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
        labels.insert(link.canonicalFilePath(), unescapeUdev(link.fileName()));
    return labels;
}

} // namespace

QString unescapeField(const QByteArray& field)
{
    QByteArray result;
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field.at(i) == '\\' && i + 3 < field.size()) {
            bool ok = false;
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

QList<Volume> mountedVolumes(const QString& mountInfoPath)
{
    QList<Volume> volumes;
    QFile file(mountInfoPath);
    if (!file.open(QIODevice::ReadOnly))
        return volumes;
    const QHash<QString, QString> labels = labelsByDevice();
    for (const QByteArray& line : file.readAll().split('\n')) {
        // id parent major:minor root mountpoint options [optional…] - type source superoptions
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype separator = fields.indexOf("-");
        if (fields.size() < 5 || separator < 0 || separator + 2 >= fields.size())
            continue;
        Volume volume;
        volume.mountPoint = unescapeField(fields.at(4));
        volume.device = unescapeField(fields.at(separator + 2));
        volume.displayName = labels.value(volume.device, QFileInfo(volume.mountPoint).fileName());
        volumes.append(volume);
    }
    return volumes;
}

QList<Volume> mountedLocalVolumes(const QList<Volume>& all)
{
    QList<Volume> local;
    for (const Volume& volume : all) {
        const QStringList parts = volume.mountPoint.split(u'/', Qt::SkipEmptyParts);
        const bool removable = (parts.size() == 2 && parts.at(0) == u"Volumes")
            || (parts.size() == 3 && parts.at(0) == u"media")
            || (parts.size() == 4 && parts.at(0) == u"run" && parts.at(1) == u"media");
        if (removable)
            local.append(volume);
    }
    return local;
}

} // namespace MountTable
