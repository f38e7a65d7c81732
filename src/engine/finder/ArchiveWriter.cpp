#include "engine/finder/ArchiveWriter.h"

#include "engine/finder/FileSystem.h"
#include "util/FileName.h"

#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <memory>

namespace ArchiveWriter {

namespace {

struct ReadCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteCloser {
    void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};

QString errorOf(archive* a)
{
    const char* text = archive_error_string(a);
    return text ? QString::fromLocal8Bit(text) : QStringLiteral("unknown archive error");
}

} // namespace

Result compress(const QString& item, const QString& archivePath, const std::function<bool()>& shouldStop,
                const std::function<void(qint64 bytes)>& progress)
{
    Result result;
    const QByteArray itemBytes = FileName::encoded(item);
    // Members are named from the item's parent: strip "<parent>/".
    const QByteArray parentBytes = FileName::encoded(QFileInfo(item).path());
    const qsizetype strip = parentBytes == "/" ? 1 : parentBytes.size() + 1;
    const QString partial = FileSystem::partialNameBeside(archivePath);
    const QByteArray partialBytes = FileName::encoded(partial);

    const std::unique_ptr<archive, ReadCloser> disk(archive_read_disk_new());
    archive_read_disk_set_symlink_physical(disk.get()); // links stay links
    archive_read_disk_set_standard_lookup(disk.get());
    const std::unique_ptr<archive, WriteCloser> writer(archive_write_new());
    archive_write_set_format_pax(writer.get());
    // Extended attributes in the form GNU tar reads (and lists without a warning).
    archive_write_set_format_option(writer.get(), "pax", "xattrheader", "SCHILY");
    archive_write_add_filter_gzip(writer.get());
    if (archive_read_disk_open(disk.get(), itemBytes.constData()) != ARCHIVE_OK) {
        result.error = errorOf(disk.get());
        return result;
    }
    if (archive_write_open_filename(writer.get(), partialBytes.constData()) != ARCHIVE_OK) {
        result.error = errorOf(writer.get());
        return result;
    }
    const auto abandon = [&](QString why, bool stopped) {
        archive_write_fail(writer.get());
        archive_write_close(writer.get());
        std::remove(partialBytes.constData());
        result.error = std::move(why);
        result.stopped = stopped;
        result.ok = false;
        return result;
    };

    qint64 bytes = 0;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        if (shouldStop && shouldStop())
            return abandon(QStringLiteral("stopped"), true);
        const std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
        const int status = archive_read_next_header2(disk.get(), entry.get());
        if (status == ARCHIVE_EOF)
            break;
        if (status < ARCHIVE_WARN)
            return abandon(errorOf(disk.get()), false);
        archive_read_disk_descend(disk.get());
        const QByteArray path(archive_entry_pathname(entry.get()));
        archive_entry_set_pathname(entry.get(), path.mid(strip).constData());
        if (archive_write_header(writer.get(), entry.get()) < ARCHIVE_WARN)
            return abandon(errorOf(writer.get()), false);
        ++result.members;
        if (archive_entry_filetype(entry.get()) != AE_IFREG || archive_entry_size(entry.get()) == 0)
            continue;
        // The file's data, read from the open file the disk reader holds.
        FILE* file = std::fopen(path.constData(), "rbe");
        if (!file)
            return abandon(QStringLiteral("%1: cannot be read").arg(FileName::displayed(FileName::decoded(path))), false);
        std::size_t read = 0;
        while ((read = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
            if (archive_write_data(writer.get(), buffer.data(), read) < 0) {
                std::fclose(file);
                return abandon(errorOf(writer.get()), false);
            }
            bytes += static_cast<qint64>(read);
            if (progress)
                progress(bytes);
            if (shouldStop && shouldStop()) {
                std::fclose(file);
                return abandon(QStringLiteral("stopped"), true);
            }
        }
        const bool failed = std::ferror(file) != 0;
        std::fclose(file);
        if (failed)
            return abandon(QStringLiteral("%1: read error").arg(FileName::displayed(FileName::decoded(path))), false);
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return abandon(errorOf(writer.get()), false);
    if (std::rename(partialBytes.constData(), FileName::encoded(archivePath).constData()) != 0) {
        std::remove(partialBytes.constData());
        result.error = QStringLiteral("the archive could not be put in place");
        return result;
    }
    result.ok = true;
    return result;
}

} // namespace ArchiveWriter
