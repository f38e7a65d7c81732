#include "engine/finder/FileManagerUtility.h"

#include "engine/finder/FileSystem.h"
#include "engine/finder/FinderInfo.h"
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

} // namespace FileManagerUtility
