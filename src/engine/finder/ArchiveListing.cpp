// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/finder/ArchiveListing.h"

#include "util/FileName.h"
#include "util/NumberUtility.h"

#include <QDateTime>
#include <QHash>
#include <QStringList>

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace ArchiveListing {

namespace {

// Reads an archive's headers with libarchive and builds a map from folder path to the list of its
// entries. One pass over the archive groups the entries by parent folder and notes the hard links;
// a second pass over those notes fills in their sizes, which needs the complete lists. Only then
// are the lists moved to the result map. A header that cannot be read discards the whole listing,
// so a caller never gets part of one.
struct ReadCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};

} // namespace

std::optional<QVariantMap> read(const QString& archivePath, QString* error)
{
    const std::unique_ptr<archive, ReadCloser> reader(archive_read_new());
    archive_read_support_filter_all(reader.get());
    archive_read_support_format_all(reader.get());
    // The text belongs to the reader, so it is copied into a QString before the reader is freed on
    // return.
    const auto fail = [&]() -> std::optional<QVariantMap> {
        if (error) {
            const char* text = archive_error_string(reader.get());
            *error = text ? QString::fromLocal8Bit(text) : QStringLiteral("unreadable archive");
        }
        return std::nullopt;
    };
    if (archive_read_open_filename(reader.get(), FileName::encoded(archivePath).constData(), 1 << 16) != ARCHIVE_OK)
        return fail();
    // Entries gathered per folder first, so that a large archive is not
    // copied entry by entry into the map.
    QHash<QString, QVariantList> entriesOf;
    QStringList order;
    // Further names of a file (hard links, without data) take its size at the end.
    struct FurtherName {
        QString parent;
        qsizetype index;
        QString member;
    };
    QList<FurtherName> furtherNames;
    const auto memberOf = [](const char* pathname) {
        // Trailing slashes go first, then one leading "./": "./a/b/" becomes "a/b", so a folder's
        // own entry and its children's parent path agree.
        QString member = FileName::decoded(pathname);
        while (member.endsWith(QLatin1Char('/')))
            member.chop(1);
        if (member.startsWith(QLatin1String("./")))
            member.remove(0, 2);
        return member;
    };
    archive_entry* entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        // A mere warning keeps the entry; anything worse ends the reading.
        if (status < ARCHIVE_WARN)
            return fail();
        const QString member = memberOf(archive_entry_pathname(entry));
        // "a/b/c.txt" splits into "a/b" and "c.txt". Without a slash the index is -1, so the
        // parent is empty and mid(0) keeps the whole name.
        const qsizetype slash = member.lastIndexOf(QLatin1Char('/'));
        const QString parent = slash < 0 ? QString() : member.left(slash);
        const QString name = member.mid(slash + 1);
        QVariantMap item{{QStringLiteral("FileSize"), QString::number(archive_entry_size(entry))},
                         {QStringLiteral("Folder"), archive_entry_filetype(entry) == AE_IFDIR}};
        if (!name.isEmpty())
            item.insert(QStringLiteral("Name"), name);
        // A member without a time gets neither "Date" nor "ModifiedNs", rather than a false 1970.
        if (archive_entry_mtime_is_set(entry)) {
            const QDateTime date = QDateTime::fromSecsSinceEpoch(archive_entry_mtime(entry));
            item.insert(QStringLiteral("Date"), NumberUtility::shortTimeDateFormatString(date));
            // Widened to 64 bits before multiplying: 2 seconds and 5 nanoseconds give 2000000005.
            item.insert(QStringLiteral("ModifiedNs"),
                        qint64(archive_entry_mtime(entry)) * 1'000'000'000 + archive_entry_mtime_nsec(entry));
        }
        auto found = entriesOf.find(parent);
        if (found == entriesOf.end()) {
            found = entriesOf.insert(parent, {});
            order.append(parent);
        }
        // Taken before the append, the size is the index this entry is about to get: 3 in a folder
        // that holds three so far.
        if (const char* linked = archive_entry_hardlink(entry))
            furtherNames.append({parent, found->size(), memberOf(linked)});
        found->append(item);
        archive_read_data_skip(reader.get());
    }
    for (const FurtherName& further : std::as_const(furtherNames)) {
        const qsizetype slash = further.member.lastIndexOf(QLatin1Char('/'));
        const QString name = further.member.mid(slash + 1);
        // The loop walks a copy of the list, so the write below may change the same folder's list
        // without disturbing it. Links are handled in archive order, so one that names an earlier
        // link finds its size already filled in.
        for (const QVariant& entry : entriesOf.value(slash < 0 ? QString() : further.member.left(slash))) {
            if (entry.toMap().value(QStringLiteral("Name")) == name) {
                QVariantMap item = entriesOf[further.parent][further.index].toMap();
                item.insert(QStringLiteral("FileSize"), entry.toMap().value(QStringLiteral("FileSize")));
                entriesOf[further.parent][further.index] = item;
                break;
            }
        }
    }
    // The map sorts its keys, so archive order survives only inside each list. An empty folder is
    // an entry of its parent but has no key of its own.
    QVariantMap folders;
    for (const QString& folder : std::as_const(order))
        folders.insert(folder, entriesOf.value(folder));
    return folders;
}

} // namespace ArchiveListing
