#include "engine/finder/FileManagerUtility.h"

#include "engine/finder/FileSystem.h"
#include "engine/finder/FinderInfo.h"
#include "platform/UserDefaults.h"
#include "util/SystemLog.h"
#include "util/FileName.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>
#include <ftw.h>
#include <memory>
#include <sys/stat.h>

namespace FileManagerUtility {

bool fileIsDirectory(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    if (!info.isDir())
        return false;
    return info.fileName() == QLatin1String("iPhoto Library") || !FinderInfo::isPackageExtension(info.fileName());
}

int compareModificationDate(const QString& a, const QString& b)
{
    FileSystem& files = FileSystem::standard();
    const auto first = a.isEmpty() ? std::nullopt : files.itemInfo(a);
    if (!first)
        return 0;
    const auto second = b.isEmpty() ? std::nullopt : files.itemInfo(b);
    if (!second)
        return 1;
    return (first->modifiedNs > second->modifiedNs) - (first->modifiedNs < second->modifiedNs);
}

bool copyFolderFrom(const QString& source, const QString& destination)
{
    if (!QDir().mkpath(destination))
        return false;
    FileSystem::standard().copyAttributes(source, destination);
    FinderInfo::copyFinderInfo(source, destination);
    return true;
}

void makeFoldersToPath(const QString& path)
{
    if (path.isEmpty() || FileSystem::standard().exists(path))
        return;
    QString built = path.startsWith(QLatin1Char('/')) ? QStringLiteral("/") : QString();
    for (const QString& component : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        built += component;
        if (!FileSystem::standard().exists(built))
            FileSystem::standard().createDirectory(built);
        built += QLatin1Char('/');
    }
}

namespace {

struct ArchiveReadCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct ArchiveWriteCloser {
    void operator()(archive* a) const { archive_write_free(a); }
};

bool copyArchiveData(archive* reader, archive* writer)
{
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        const int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF)
            return true;
        if (status < ARCHIVE_WARN || archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN)
            return false;
    }
}

} // namespace

bool unarchiveFile(const QString& archivePath, const QString& folder)
{
    if (!QFileInfo::exists(archivePath) || !QFileInfo(folder).isDir())
        return false;
    const std::unique_ptr<archive, ArchiveReadCloser> reader(archive_read_new());
    archive_read_support_filter_all(reader.get());
    archive_read_support_format_all(reader.get());
    if (archive_read_open_filename(reader.get(), FileName::encoded(archivePath).constData(), 1 << 16) != ARCHIVE_OK) {
        SystemLog::write(QStringLiteral("Vantory3 cannot read the archive %1: %2")
                             .arg(archivePath, QString::fromLocal8Bit(archive_error_string(reader.get()))));
        return false;
    }
    const std::unique_ptr<archive, ArchiveWriteCloser> writer(archive_write_disk_new());
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_XATTR
                                                     | ARCHIVE_EXTRACT_SECURE_NODOTDOT
                                                     | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    archive_write_disk_set_standard_lookup(writer.get());

    // Members are written below the folder's real path (no link in it), so
    // that the symbolic-link check applies to the members' own components.
    // Absolute members are refused here, before they are placed in the folder.
    const QString root = QFileInfo(folder).canonicalFilePath();
    bool readable = true;
    archive_entry* entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status < ARCHIVE_WARN) {
            SystemLog::write(QStringLiteral("Vantory3 stopped reading the archive %1: %2")
                                 .arg(archivePath, QString::fromLocal8Bit(archive_error_string(reader.get()))));
            readable = false;
            break;
        }
        const QString member = FileName::decoded(archive_entry_pathname(entry));
        archive_entry_set_pathname(entry, FileName::encoded(root + QLatin1Char('/') + member).constData());
        // Hard links name another member: it too must stay below the folder.
        if (const char* hardlink = archive_entry_hardlink(entry)) {
            const QString linked = FileName::decoded(hardlink);
            archive_entry_set_hardlink(entry, FileName::encoded(root + QLatin1Char('/') + linked).constData());
        }
        const bool refused = member.startsWith(QLatin1Char('/')) || member == QLatin1String("..")
            || member.startsWith(QLatin1String("../")) || member.contains(QLatin1String("/../"))
            || member.endsWith(QLatin1String("/.."));
        if (refused || archive_write_header(writer.get(), entry) < ARCHIVE_WARN) {
            SystemLog::write(QStringLiteral("Vantory3 refused the archive member %1 of %2: %3")
                                 .arg(member, archivePath,
                                      refused ? QStringLiteral("it leads out of the folder")
                                              : QString::fromLocal8Bit(archive_error_string(writer.get()))));
            continue;
        }
        if (archive_entry_size(entry) > 0 && !copyArchiveData(reader.get(), writer.get()))
            SystemLog::write(QStringLiteral("Vantory3 could not unpack %1 of %2").arg(member, archivePath));
        archive_write_finish_entry(writer.get());
    }
    archive_write_close(writer.get());
    return readable;
}

namespace {

thread_local quint64 t_sizeSum = 0;

int addSize(const char*, const struct stat* info, int, struct FTW* position)
{
    if (position->level > 0)
        t_sizeSum += static_cast<quint64>(info->st_size);
    return 0;
}

} // namespace

quint64 calcSizeOfDirectory(const QString& path)
{
    const auto info = FileSystem::standard().itemInfo(path);
    if (!info)
        return 0;
    if (!info->isFolder())
        return static_cast<quint64>(info->sizeBytes);
    // FTW_PHYS: links are counted, not followed; no FTW_CHDIR: other threads
    // rely on the process's current folder.
    t_sizeSum = 0;
    ::nftw(FileName::encoded(path).constData(), addSize, 32, FTW_PHYS);
    return t_sizeSum;
}

namespace {

// The mount point part of a path on a removable volume and the rest.
struct VolumePath {
    QString mountPoint;
    QString rest; // "" or "/Docs/…"
};

std::optional<VolumePath> splitVolumePath(const QString& path)
{
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!path.startsWith(QLatin1Char('/')))
        return std::nullopt;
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
    const QString uuid = uuidsByMountPoint.value(split->mountPoint);
    if (uuid.isEmpty())
        return path;
    for (const MountTable::Volume& volume : local) {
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
    if (!volume || volume->mountPoint != mountPoint || volume->uuid.isEmpty())
        return;
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    QVariantMap stored = defaults.dictionaryForKey(kVolumeIdentities);
    if (stored.value(mountPoint).toString() == volume->uuid)
        return;
    stored.insert(mountPoint, volume->uuid);
    defaults.setObject(kVolumeIdentities, stored);
}

} // namespace FileManagerUtility
