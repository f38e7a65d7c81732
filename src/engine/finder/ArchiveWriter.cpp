// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/finder/ArchiveWriter.h"

#include "util/Descriptor.h"

#include "engine/finder/FileSystem.h"
#include "engine/finder/ParallelGzip.h"
#include "util/FileName.h"
#include "util/PartialName.h"
#include "util/PathUtility.h"

#include <QHash>
#include <QList>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <memory>
#include <optional>
#include <unistd.h>
#include <utility>

namespace ArchiveWriter {

struct PackedArchive::Parts {
    std::unique_ptr<ParallelGzip> stream;
    Descriptor output;
    QByteArray partial;
    QString archivePath;
    PutInPlace putInPlace;
    Result result;
    bool completed = false;
};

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

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString shown(const QByteArray& path)
{
    return FileName::displayed(FileName::decoded(path));
}

la_ssize_t writeToStream(archive*, void* stream, const void* buffer, size_t length)
{
    return static_cast<ParallelGzip*>(stream)->write(buffer, length) ? static_cast<la_ssize_t>(length) : -1;
}

} // namespace

namespace {

// One archive in the making: the walk of the item, depth first (a folder's
// contents right after it, as GNU tar writes and expects them), each item's
// facts read once from the descriptor it is read through.
class Packer {
public:
    Packer(archive* disk, archive* writer, ParallelGzip& stream, Result& result, const Options& options,
           const QHash<QByteArray, QString>& notWhole)
        : m_disk(disk), m_writer(writer), m_stream(stream), m_result(result), m_options(options), m_notWhole(notWhole)
        , m_files(options.files ? *options.files : FileSystem::standard())
    {
    }

    // A file whose read failed part-way, with why; the archive made so far
    // holds it padded and must be packed again without it.
    const std::optional<std::pair<QByteArray, QString>>& readPartWay() const { return m_readPartWay; }

    // False when the archive is to be abandoned (the reason in the result).
    // `followLink`: the item may be a symbolic link to the folder to pack.
    bool pack(int parentFd, const QByteArray& name, const QByteArray& fullPath, const QByteArray& member,
              bool followLink = false)
    {
        if (stopRequested())
            return false;
        if (const auto why = m_notWhole.constFind(fullPath); why != m_notWhole.constEnd())
            return skip(fullPath, *why);
        struct stat facts {};
        if (::fstatat(parentFd, name.constData(), &facts, AT_SYMLINK_NOFOLLOW) != 0)
            return skip(fullPath, errnoText(errno));
        if (followLink && S_ISLNK(facts.st_mode)) {
            struct stat target {};
            if (::fstatat(parentFd, name.constData(), &target, 0) == 0 && S_ISDIR(target.st_mode))
                facts = target;
            else
                followLink = false;
        }
        Descriptor own;
        if (S_ISREG(facts.st_mode) || S_ISDIR(facts.st_mode)) {
            const int flags = O_RDONLY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW) | (S_ISDIR(facts.st_mode) ? O_DIRECTORY : 0);
            own = Descriptor(::openat(parentFd, name.constData(), flags));
            if (own.get() < 0 && S_ISREG(facts.st_mode))
                return skip(fullPath, errnoText(errno)); // left out rather than stored empty
            if (own.get() >= 0)
                ::fstat(own.get(), &facts);
        }
        const std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
        archive_entry_copy_pathname(entry.get(), member.constData());
        archive_entry_copy_sourcepath(entry.get(), fullPath.constData());
        if (archive_read_disk_entry_from_file(m_disk, entry.get(), own.get(), &facts) < ARCHIVE_WARN)
            return skip(fullPath, errorOf(m_disk));
        // A further name of a file already packed is a hard-link member, without data.
        const bool hasFurtherNames = S_ISREG(facts.st_mode) && facts.st_nlink > 1;
        const LinkKey key{quint64(facts.st_dev), quint64(facts.st_ino)};
        const auto firstName = hasFurtherNames ? m_packedNames.constFind(key) : m_packedNames.constEnd();
        if (firstName != m_packedNames.constEnd()) {
            archive_entry_copy_hardlink(entry.get(), firstName->constData());
            archive_entry_set_size(entry.get(), 0);
            archive_entry_sparse_clear(entry.get());
        }
        const int written = archive_write_header(m_writer, entry.get());
        if (written == ARCHIVE_FAILED) { // a kind the format cannot hold (a socket)
            m_result.leftOut.append(shown(fullPath) + QStringLiteral(" (") + errorOf(m_writer) + QLatin1Char(')'));
            return true;
        }
        if (written < ARCHIVE_WARN)
            return fail(errorOf(m_writer));
        ++m_result.members;
        if (firstName != m_packedNames.constEnd())
            return true;
        if (S_ISREG(facts.st_mode)) {
            if (!packData(own.get(), archive_entry_size(entry.get()), fullPath))
                return false;
            if (hasFurtherNames) {
                m_packedNames.insert(key, member); // only a name packed whole takes further names
                m_result.filesWithFurtherNames.append({key.first, key.second});
            }
            return true;
        }
        if (!S_ISDIR(facts.st_mode))
            return true;
        if (own.get() < 0) // the folder is in, its contents could not be read
            return skip(fullPath, errnoText(EACCES));
        QList<QByteArray> names;
        if (!listFolder(own.get(), &names, fullPath, &m_result.partials))
            return skip(fullPath, errnoText(errno));
        for (const QByteArray& child : std::as_const(names)) {
            if (!pack(own.get(), child, fullPath + '/' + child, member + '/' + child))
                return false;
        }
        return true;
    }

private:
    bool stopRequested()
    {
        if (m_options.shouldStop && m_options.shouldStop()) {
            m_result.stopped = true;
            return true;
        }
        return false;
    }
    bool skip(const QByteArray& path, const QString& why)
    {
        m_result.skipped.append(shown(path) + QStringLiteral(" (") + why + QLatin1Char(')'));
        return true;
    }
    bool fail(const QString& why)
    {
        m_result.error = m_stream.error().isEmpty() ? why : m_stream.error();
        return false;
    }
    static bool listFolder(int folderFd, QList<QByteArray>* names, const QByteArray& folderPath, QStringList* partials)
    {
        const int listing = ::dup(folderFd);
        DIR* folder = listing >= 0 ? ::fdopendir(listing) : nullptr;
        if (!folder) {
            if (listing >= 0)
                ::close(listing);
            return false;
        }
        while (const dirent* child = ::readdir(folder)) {
            if (std::strcmp(child->d_name, ".") == 0 || std::strcmp(child->d_name, "..") == 0)
                continue;
            // A copy in the making (ours, or a killed run's) is never a member;
            // a name that only looks like one is an item like any other.
            if (PartialName::isOurs(QByteArrayView(child->d_name))) {
                partials->append(FileName::decoded(folderPath + '/' + child->d_name));
                continue;
            }
            names->append(QByteArray(child->d_name));
        }
        ::closedir(folder);
        std::sort(names->begin(), names->end()); // the same archive for the same tree
        return true;
    }
    // Exactly the size the header declares: a file that grew is cut at that
    // size. One that cannot be read to that size (a read error, or it
    // shrank) would be padded by the writer: the archive is abandoned and the
    // file named, to be packed again without it.
    bool packData(int fd, qint64 size, const QByteArray& path)
    {
        while (size > 0) {
            const ssize_t read =
                m_files.readData(fd, m_buffer.data(), static_cast<size_t>(std::min<qint64>(size, qint64(m_buffer.size()))));
            if (read < 0 && errno == EINTR)
                continue;
            if (read <= 0) {
                const QString why = read < 0 ? errnoText(errno) : QStringLiteral("it became shorter while it was read");
                m_readPartWay = std::pair{path, why};
                return false;
            }
            if (archive_write_data(m_writer, m_buffer.data(), static_cast<size_t>(read)) < 0)
                return fail(errorOf(m_writer));
            size -= read;
            m_bytes += read;
            if (m_options.progress)
                m_options.progress(m_bytes);
            if (stopRequested())
                return false;
        }
        return true;
    }

    archive* m_disk;
    archive* m_writer;
    ParallelGzip& m_stream;
    Result& m_result;
    const Options& m_options;
    const QHash<QByteArray, QString>& m_notWhole;
    FileSystem& m_files;
    std::vector<char> m_buffer = std::vector<char>(1 << 17);
    qint64 m_bytes = 0;
    std::optional<std::pair<QByteArray, QString>> m_readPartWay;
    // Files with several names: the member that holds the data of each (device, inode).
    using LinkKey = std::pair<quint64, quint64>;
    QHash<LinkKey, QByteArray> m_packedNames;
};

// Packs once; `notWhole` gains a file whose read failed part-way (then the
// result asks for another pass).
Packing packOnce(const QString& item, const QString& archivePath, const Options& options,
                 QHash<QByteArray, QString>& notWhole, bool* packAgain)
{
    *packAgain = false;
    Packing packing;
    Result& result = packing.result;
    const QByteArray itemBytes = FileName::encoded(PathUtility::withoutTrailingSlashes(item));
    const qsizetype slash = itemBytes.lastIndexOf('/');
    // Members are named from the item's parent.
    const QByteArray parentBytes = slash > 0 ? itemBytes.left(slash) : QByteArray("/");
    const QByteArray nameBytes = itemBytes.mid(slash + 1);
    const QByteArray partialBytes = FileName::encoded(FileSystem::partialNameBeside(archivePath));

    const Descriptor parent(::open(parentBytes.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (struct stat own {}; parent.get() < 0 || ::fstatat(parent.get(), nameBytes.constData(), &own, AT_SYMLINK_NOFOLLOW) != 0) {
        result.error = shown(itemBytes) + QStringLiteral(": ") + errnoText(errno);
        return packing;
    }
    const std::unique_ptr<archive, ReadCloser> disk(archive_read_disk_new());
    archive_read_disk_set_symlink_physical(disk.get()); // links stay links
    archive_read_disk_set_standard_lookup(disk.get());
    Descriptor output(::open(partialBytes.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (output.get() < 0) {
        result.error = shown(partialBytes) + QStringLiteral(": ") + errnoText(errno);
        return packing;
    }
    auto stream = std::make_unique<ParallelGzip>(output.get(), 6, 0, ParallelGzip::blockSizeFor(options.expectedBytes, 0));
    const std::unique_ptr<archive, WriteCloser> writer(archive_write_new());
    archive_write_set_format_pax(writer.get());
    // Extended attributes in the form GNU tar reads (and lists without a warning).
    archive_write_set_format_option(writer.get(), "pax", "xattrheader", "SCHILY");
    const auto abandon = [&](QString why) {
        archive_write_fail(writer.get());
        stream.reset();
        output.reset();
        ::unlink(partialBytes.constData());
        if (!result.stopped)
            result.error = std::move(why);
        result.ok = false;
        return std::move(packing);
    };
    if (archive_write_open2(writer.get(), stream.get(), nullptr, writeToStream, nullptr, nullptr) != ARCHIVE_OK)
        return abandon(errorOf(writer.get()));

    Packer packer(disk.get(), writer.get(), *stream, result, options, notWhole);
    if (!packer.pack(parent.get(), nameBytes, itemBytes, nameBytes, options.followLinkedItem)) {
        if (const auto& partWay = packer.readPartWay(); partWay && !result.stopped) {
            notWhole.insert(partWay->first, partWay->second + QStringLiteral(", not read whole"));
            *packAgain = true;
        }
        return abandon(result.stopped ? QStringLiteral("stopped") : result.error);
    }
    if (result.members == 0) { // the item itself could not be read: no archive at all
        const QString why = result.skipped.join(QStringLiteral(", "));
        result.skipped.clear();
        return abandon(why);
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return abandon(stream->error().isEmpty() ? errorOf(writer.get()) : stream->error());
    stream->endInput(); // its last block compressed while the caller goes on
    auto parts = std::make_unique<PackedArchive::Parts>();
    parts->stream = std::move(stream);
    parts->output = std::move(output);
    parts->partial = partialBytes;
    parts->archivePath = archivePath;
    parts->putInPlace = options.putInPlace;
    parts->result = result;
    packing.packed = std::make_unique<PackedArchive>(std::move(parts));
    return packing;
}

} // namespace

Packing pack(const QString& item, const QString& archivePath, const Options& options)
{
    // Each pass leaves out one more file that could not be read whole; a
    // source that keeps failing that way is given up after a few.
    constexpr int kMostPasses = 16;
    QHash<QByteArray, QString> notWhole;
    for (int pass = 1;; ++pass) {
        bool packAgain = false;
        Packing packing = packOnce(item, archivePath, options, notWhole, &packAgain);
        if (!packAgain)
            return packing;
        if (pass == kMostPasses) {
            packing.result.error = QStringLiteral("%1 files could not be read whole").arg(notWhole.size());
            return packing;
        }
    }
}

Result compress(const QString& item, const QString& archivePath, const Options& options)
{
    Packing packing = pack(item, archivePath, options);
    return packing.packed ? packing.packed->complete() : packing.result;
}


PackedArchive::PackedArchive(std::unique_ptr<Parts> parts)
    : m_parts(std::move(parts))
{
}

PackedArchive::~PackedArchive()
{
    if (m_parts->completed)
        return;
    m_parts->stream.reset();
    m_parts->output.reset();
    ::unlink(m_parts->partial.constData());
}

Result PackedArchive::complete()
{
    Parts& parts = *m_parts;
    Result& result = parts.result;
    parts.completed = true;
    const auto abandon = [&](QString why) {
        parts.stream.reset();
        parts.output.reset();
        ::unlink(parts.partial.constData());
        result.error = std::move(why);
        result.ok = false;
        return result;
    };
    if (!parts.stream->finish())
        return abandon(parts.stream->error());
    parts.stream.reset();
    if (const int error = parts.output.close(); error != 0)
        return abandon(shown(parts.partial) + QStringLiteral(": ") + errnoText(error));
    const QString partial = FileName::decoded(parts.partial);
    FileResult placed;
    if (parts.putInPlace)
        placed = parts.putInPlace(partial, parts.archivePath, result.complete());
    else if (std::rename(parts.partial.constData(), FileName::encoded(parts.archivePath).constData()) != 0)
        placed = FileResult::failure(errno, QStringLiteral("rename"), parts.archivePath);
    if (!placed) {
        ::unlink(parts.partial.constData());
        result.error = placed.message();
        return result;
    }
    result.ok = true;
    return result;
}

Result compress(const QString& item, const QString& archivePath, const std::function<bool()>& shouldStop,
                const std::function<void(qint64 bytes)>& progress)
{
    Options options;
    options.shouldStop = shouldStop;
    options.progress = progress;
    return compress(item, archivePath, options);
}

} // namespace ArchiveWriter
