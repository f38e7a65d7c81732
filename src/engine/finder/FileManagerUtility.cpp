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
    const Extraction extraction = unarchiveMembers(archivePath, folder, QString());
    for (const QString& refused : extraction.refused)
        SystemLog::write(QStringLiteral("Vantory3 did not unpack %1 of %2").arg(refused, archivePath));
    return extraction.readable;
}

namespace {

// A member's path as the archive names it, without "./" in front or "/" behind.
QString normalizedMember(const char* pathname)
{
    QString member = FileName::decoded(pathname ? pathname : "");
    while (member.startsWith(QLatin1String("./")))
        member.remove(0, 2);
    while (member.size() > 1 && member.endsWith(QLatin1Char('/')))
        member.chop(1);
    return member;
}

bool leadsOut(const QString& member)
{
    return member.isEmpty() || member.startsWith(QLatin1Char('/')) || member == QLatin1String("..")
        || member.startsWith(QLatin1String("../")) || member.contains(QLatin1String("/../"))
        || member.endsWith(QLatin1String("/.."));
}

} // namespace

Extraction unarchiveMembers(const QString& archivePath, const QString& folder, const QString& wanted)
{
    Extraction result;
    if (!QFileInfo::exists(archivePath) || !QFileInfo(folder).isDir()) {
        result.refused.append(QStringLiteral("%1 (the archive or the folder is missing)").arg(archivePath));
        return result;
    }
    const std::unique_ptr<archive, ArchiveReadCloser> reader(archive_read_new());
    archive_read_support_filter_all(reader.get());
    archive_read_support_format_all(reader.get());
    if (archive_read_open_filename(reader.get(), FileName::encoded(archivePath).constData(), 1 << 16) != ARCHIVE_OK) {
        result.refused.append(QStringLiteral("%1 (%2)").arg(archivePath, QString::fromLocal8Bit(archive_error_string(reader.get()))));
        return result;
    }
    const std::unique_ptr<archive, ArchiveWriteCloser> writer(archive_write_disk_new());
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_XATTR
                                                     | ARCHIVE_EXTRACT_SECURE_NODOTDOT
                                                     | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    archive_write_disk_set_standard_lookup(writer.get());

    // Members are written below the folder's real path (no link in it), so
    // that the symbolic-link check applies to the members' own components.
    // Absolute members and members that climb out are refused before they
    // are placed in the folder.
    const QString root = QFileInfo(folder).canonicalFilePath();
    const QString wantedBelow = wanted + QLatin1Char('/');
    archive_entry* entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) {
            result.readable = true;
            break;
        }
        if (status < ARCHIVE_WARN) {
            result.refused.append(QStringLiteral("%1 (%2)").arg(archivePath, QString::fromLocal8Bit(archive_error_string(reader.get()))));
            break;
        }
        const char* raw = archive_entry_pathname(entry);
        const QString member = normalizedMember(raw);
        const bool absolute = raw && raw[0] == '/';
        if (!wanted.isEmpty() && member != wanted && !member.startsWith(wantedBelow))
            continue;
        QString why;
        if (absolute || leadsOut(member))
            why = QStringLiteral("it leads out of the folder");
        // Hard links name another member: it too must stay below the folder.
        if (const char* hardlink = archive_entry_hardlink(entry)) {
            const QString linked = normalizedMember(hardlink);
            if (hardlink[0] == '/' || leadsOut(linked))
                why = QStringLiteral("its link leads out of the folder");
            else
                archive_entry_set_hardlink(entry, FileName::encoded(root + QLatin1Char('/') + linked).constData());
        }
        if (why.isEmpty()) {
            archive_entry_set_pathname(entry, FileName::encoded(root + QLatin1Char('/') + member).constData());
            if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN)
                why = QString::fromLocal8Bit(archive_error_string(writer.get()));
        }
        if (!why.isEmpty()) {
            result.refused.append(QStringLiteral("%1 (%2)").arg(member, why));
            continue;
        }
        if (archive_entry_size(entry) > 0 && !copyArchiveData(reader.get(), writer.get()))
            result.refused.append(QStringLiteral("%1 (%2)").arg(member, QString::fromLocal8Bit(archive_error_string(writer.get()))));
        else
            ++result.extracted;
        archive_write_finish_entry(writer.get());
    }
    archive_write_close(writer.get());
    return result;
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
