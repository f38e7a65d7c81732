// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/ArchiveVersions.h"

#include "engine/finder/ArchiveListing.h"
#include "util/PathUtility.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstring>
#include <set>

namespace {

// Builds one ordered list of the archives that exist, once, in the constructor: the backup's, its
// incomplete companion, then those of the history's generations. The other methods answer from
// that list, so archives added or removed later are not noticed. Questions about members also read
// tables of contents through listing(), while questions about a version alone compare names. An
// empty version marks the complete archive in the backup, and deletedMembers counts on it standing
// first.
constexpr const char* kArchiveExtension = ".tar.gz";
constexpr qsizetype kStampLength = 13; // "yymmdd_hhmmss"

QString localized(const char* text)
{
    return QCoreApplication::translate("Vantory3", text);
}

// The member's folder in the listing ("" the top) and its name.
std::pair<QString, QString> folderAndName(const QString& member)
{
    // "Docs/sub/a.txt" gives "Docs/sub" and "a.txt". "Docs" has no slash, so lastIndexOf answers
    // -1, the folder is empty and mid(0) is the whole name.
    const QString cleaned = PathUtility::withoutTrailingSlashes(member);
    const qsizetype slash = cleaned.lastIndexOf(QLatin1Char('/'));
    return {slash < 0 ? QString() : cleaned.left(slash), cleaned.mid(slash + 1)};
}

// A listing maps a folder's path to the list of its entries, so a member is searched for by name
// among the entries of its parent.
std::optional<QVariantMap> entryOf(const QVariantMap& listing, const QString& member)
{
    const auto [folder, name] = folderAndName(member);
    for (const QVariant& value : listing.value(folder).toList()) {
        const QVariantMap entry = value.toMap();
        if (entry.value(QStringLiteral("Name")).toString() == name)
            return entry;
    }
    return std::nullopt;
}

} // namespace

QString ArchiveVersions::incompleteName(const QString& archiveName)
{
    // A name without the extension just gets the ending: "Docs" becomes "Docs.incomplete".
    if (!archiveName.endsWith(QLatin1String(kArchiveExtension)))
        return archiveName + QStringLiteral(".incomplete");
    return archiveName.left(archiveName.size() - qsizetype(std::strlen(kArchiveExtension))) + QStringLiteral(".incomplete")
        + QLatin1String(kArchiveExtension);
}

// The history is kept by reference and must outlive this object. The order of the additions below
// is the order of preference for "latest".
ArchiveVersions::ArchiveVersions(const HistoryVersions& history, const QString& archiveName, Reader reader)
    : m_history(history)
    , m_archiveName(archiveName)
    , m_reader(std::move(reader))
{
    FileSystem& files = m_history.files();
    const QString inBackup = PathUtility::joined(m_history.destination(), archiveName);
    if (files.exists(inBackup))
        m_archives.push_back({QString(), QString(), QDateTime(), inBackup, false});
    const QString incompleteInBackup = PathUtility::joined(m_history.destination(), incompleteName(archiveName));
    if (files.exists(incompleteInBackup))
        m_archives.push_back({QString::fromLatin1(kIncomplete), QString(), QDateTime(), incompleteInBackup, true});
    for (const HistoryVersions::Generation& generation : m_history.generations()) {
        std::vector<std::pair<qint64, Archive>> kept;
        for (const bool incomplete : {false, true}) {
            const QString name = incomplete ? incompleteName(archiveName) : archiveName;
            for (const auto& [ending, copy] : m_history.copiesIn(generation, name)) {
                const QString path = PathUtility::joined(generation.path, copy);
                const auto info = files.itemInfo(path);
                if (!info || info->kind != ItemInfo::Kind::File)
                    continue;
                // A generation "Docs_240131_120000" whose incomplete archive has the ending "_2"
                // gives "Docs_240131_120000_incomplete_2". archiveNamed cuts the generation's name
                // off the front again, so it must stay the first part.
                const QString version = generation.name + (incomplete ? QStringLiteral("_") + QLatin1String(kIncomplete) : QString()) + ending;
                kept.push_back({info->modifiedNs, {version, generation.name, generation.date, path, incomplete}});
            }
        }
        // Within one generation, the archive written last first.
        std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        for (auto& [written, archive] : kept)
            m_archives.push_back(std::move(archive));
    }
}

std::optional<QVariantMap> ArchiveVersions::listing(const QString& path) const
{
    // Nothing is kept between calls: unless the given reader remembers its answers, each question
    // reads the archive again.
    return m_reader ? m_reader(path) : ArchiveListing::read(path);
}

std::optional<ArchiveVersions::Archive> ArchiveVersions::archiveNamed(const QString& version) const
{
    for (const Archive& archive : m_archives) {
        // The complete archive in the backup answers to "" and "now" alone. When it is missing,
        // the result is none, not the next archive in the list.
        if (version.isEmpty() || version == QLatin1String(HistoryVersions::kNow)) {
            if (archive.version.isEmpty())
                return archive;
            continue;
        }
        if (archive.version.isEmpty())
            continue;
        // The short form keeps the last 13 characters of the generation's name and whatever
        // follows that name in the version: "Docs_240131_120000_incomplete" can also be asked for
        // as "240131_120000_incomplete".
        const QString stamped = archive.generation.isEmpty()
            ? archive.version
            : archive.generation.right(kStampLength) + archive.version.mid(archive.generation.size());
        if (archive.version == version || stamped == version)
            return archive;
    }
    return std::nullopt;
}

std::vector<HistoryVersions::Version> ArchiveVersions::versionsOf(const QString& member) const
{
    std::vector<HistoryVersions::Version> versions;
    const QString cleaned = PathUtility::withoutTrailingSlashes(member);
    for (const Archive& archive : m_archives) {
        const std::optional<QVariantMap> read = listing(archive.path);
        // An archive that cannot be read is passed over, so its version is missing from the answer
        // rather than reported.
        if (!read)
            continue;
        const std::optional<QVariantMap> entry = entryOf(*read, cleaned);
        if (!entry)
            continue;
        HistoryVersions::Version version;
        version.version = archive.version;
        version.generation = archive.generation;
        version.generationDate = archive.generationDate;
        version.path = archive.path;
        version.folder = entry->value(QStringLiteral("Folder")).toBool();
        version.sizeBytes = entry->value(QStringLiteral("FileSize")).toLongLong();
        if (version.folder) {
            // A folder counts everything below it.
            const QString inside = cleaned + QLatin1Char('/');
            // The folder's own list and those of the folders below it are added up. For "Docs/sub"
            // the keys "Docs/sub" and "Docs/sub/x" count, but "Docs/sub2" does not, because of the
            // slash in the prefix.
            for (auto it = read->cbegin(); it != read->cend(); ++it) {
                if (it.key() != cleaned && !it.key().startsWith(inside))
                    continue;
                for (const QVariant& below : it.value().toList())
                    version.sizeBytes += below.toMap().value(QStringLiteral("FileSize")).toLongLong();
            }
        }
        version.modified = QDateTime::fromMSecsSinceEpoch(entry->value(QStringLiteral("ModifiedNs")).toLongLong() / 1000000);
        versions.push_back(std::move(version));
    }
    return versions;
}

std::vector<HistoryVersions::DeletedItem> ArchiveVersions::deletedMembers(const QString& folder) const
{
    std::vector<HistoryVersions::DeletedItem> deleted;
    const QString cleaned = PathUtility::withoutTrailingSlashes(folder);
    std::set<QString> present;
    // The front entry is the backup's complete archive only if its version is empty; otherwise the
    // backup has none and every name found in the other archives counts as deleted.
    const bool backupHasArchive = !m_archives.empty() && m_archives.front().version.isEmpty();
    if (backupHasArchive) {
        const std::optional<QVariantMap> now = listing(m_archives.front().path);
        if (!now)
            return deleted; // what it holds is not known
        for (const QVariant& value : now->value(cleaned).toList())
            present.insert(value.toMap().value(QStringLiteral("Name")).toString());
    }
    std::set<QString> met;
    for (const Archive& archive : m_archives) {
        if (archive.version.isEmpty())
            continue;
        const std::optional<QVariantMap> read = listing(archive.path);
        for (const QVariant& value : read ? read->value(cleaned).toList() : QVariantList()) {
            const QVariantMap entry = value.toMap();
            const QString name = entry.value(QStringLiteral("Name")).toString();
            // The list runs from newest to oldest, so the first meeting of a name gives its newest
            // archive, and insert() refuses the later ones.
            if (name.isEmpty() || present.count(name) || !met.insert(name).second)
                continue;
            deleted.push_back({name, entry.value(QStringLiteral("Folder")).toBool(), archive.generation, archive.generationDate});
        }
    }
    std::sort(deleted.begin(), deleted.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return deleted;
}

bool ArchiveVersions::hasVersion(const QString& version, QString* why) const
{
    if (version.isEmpty() || version == QLatin1String(HistoryVersions::kNow))
        return true;
    if (version == QLatin1String(HistoryVersions::kLatest)) {
        // True as soon as one archive is kept. archiveFor may still find no archive holding the
        // wanted member, since that takes reading them.
        if (!m_archives.empty())
            return true;
        *why = localized("no version of %1 is kept").arg(m_archiveName);
        return false;
    }
    if (archiveNamed(version))
        return true;
    *why = localized("the history holds no generation \"%1\"").arg(version);
    return false;
}

std::optional<QString> ArchiveVersions::archiveFor(const QString& member, const QString& version, QString* why) const
{
    if (version == QLatin1String(HistoryVersions::kLatest)) {
        // The newest archive that holds the member: the backup's when it does.
        for (const Archive& archive : m_archives) {
            // Unreadable archives are skipped, so an older readable one can be the answer.
            if (const std::optional<QVariantMap> read = listing(archive.path); read && entryOf(*read, member))
                return archive.path;
        }
        *why = localized("no version of %1 is kept").arg(member);
        return std::nullopt;
    }
    // The path is put together without a look at the disk, so an answer here does not prove that
    // the archive exists.
    if (version.isEmpty() || version == QLatin1String(HistoryVersions::kNow))
        return PathUtility::joined(m_history.destination(), m_archiveName);
    if (const std::optional<Archive> archive = archiveNamed(version))
        return archive->path;
    *why = localized("the history holds no generation \"%1\"").arg(version);
    return std::nullopt;
}
