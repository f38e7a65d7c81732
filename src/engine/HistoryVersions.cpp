/*
 * Finds the older copies of a backup's items in its dated generation folders. The constructor
 * lists the history folder once and keeps the generations newest first; the lookups walk that
 * fixed list but ask the file system about the items at each call. Because of that order, the
 * first generation found to hold an item is the newest that does, which deletedItems and rootFor
 * rely on. The lookups that take a relative path refuse one that leads out of the backup before
 * they touch the disk.
 */
#include "engine/HistoryVersions.h"

#include "util/PathUtility.h"

#include <QCoreApplication>

#include <algorithm>
#include <map>

namespace {

// Must match the length of what kStampFormat writes: generationDate and generationNamed cut the
// stamp off the end of a name by this count.
constexpr qsizetype kStampLength = 13; // "yymmdd_hhmmss"
const QString kStampFormat = QStringLiteral("yyMMdd_HHmmss");

QDateTime fromNanoseconds(qint64 ns)
{
    // Integer division drops what is below a millisecond: 1999999 ns becomes 1 ms.
    return QDateTime::fromMSecsSinceEpoch(ns / 1000000);
}

QString localized(const char* text)
{
    return QCoreApplication::translate("Vantory3", text);
}

} // namespace

HistoryVersions::HistoryVersions(const QString& destination, const QString& historyFolder, FileSystem& files)
    : m_files(files)
    , m_destination(PathUtility::withoutTrailingSlashes(destination))
    , m_historyFolder(historyFolder.isEmpty() ? defaultHistoryFolder(destination)
                                              : PathUtility::withoutTrailingSlashes(historyFolder))
{
    // The generations share this name as their prefix, so the descending sort by name below is
    // decided by the stamp alone.
    const QString name = PathUtility::lastComponent(m_destination);
    for (const FileSystem::DirectoryEntry& entry : m_files.entriesOfDirectory(m_historyFolder)) {
        const std::optional<QDateTime> date = generationDate(entry.name, name);
        if (!date)
            continue;
        const QString path = m_historyFolder + QLatin1Char('/') + entry.name;
        // A plain file that bears a generation's name is passed over, as is an entry whose facts
        // cannot be read.
        if (const auto info = m_files.itemInfo(path); info && info->isFolder())
            m_generations.push_back({entry.name, path, *date});
    }
    // Newest first; the names sort as their dates do.
    std::sort(m_generations.begin(), m_generations.end(),
              [](const Generation& a, const Generation& b) { return a.name > b.name; });
}

QString HistoryVersions::defaultHistoryFolder(const QString& destination)
{
    const QString cleaned = PathUtility::withoutTrailingSlashes(destination);
    // Both parts go in with one arg call, so a "%2" inside a folder's own name is not taken for a
    // placeholder.
    return QStringLiteral("%1/%2_History").arg(PathUtility::parentPath(cleaned), PathUtility::lastComponent(cleaned));
}

QString HistoryVersions::generationName(const QString& destination, const QDateTime& when)
{
    return PathUtility::lastComponent(PathUtility::withoutTrailingSlashes(destination)) + QLatin1Char('_')
        + when.toString(kStampFormat);
}

std::optional<QDateTime> HistoryVersions::generationDate(const QString& entry, const QString& destinationName)
{
    // The length is compared first, which keeps at() within the entry. For "Docs" it must be 4 + 1
    // + 13 = 18: "Docs_241214_150102" fits, while "Docs_Old_241214_150102", with 22, belongs to
    // another destination.
    if (entry.size() != destinationName.size() + 1 + kStampLength || !entry.startsWith(destinationName)
        || entry.at(destinationName.size()) != QLatin1Char('_'))
        return std::nullopt;
    // Two-digit years are of this century, as the names were made.
    const QDateTime date = QDateTime::fromString(QStringLiteral("20") + entry.right(kStampLength),
                                                 QStringLiteral("yyyy") + kStampFormat.mid(2));
    // "241214_150102" was read as "20241214_150102". Thirteen characters that form no date, such
    // as a month 13, end here, and the entry is not a generation.
    if (!date.isValid())
        return std::nullopt;
    return date;
}

std::optional<HistoryVersions::Generation> HistoryVersions::generationNamed(const QString& version) const
{
    // Accepts "Docs_241214_150102" as well as the bare "241214_150102".
    const auto found = std::find_if(m_generations.begin(), m_generations.end(), [&](const Generation& generation) {
        return generation.name == version || generation.name.right(kStampLength) == version;
    });
    if (found == m_generations.end())
        return std::nullopt;
    return *found;
}

// Walks the whole tree below the path at each call, nothing is cached. An item whose facts cannot
// be read adds nothing to the sum.
qint64 HistoryVersions::sizeOfFolder(const QString& path) const
{
    qint64 total = 0;
    for (const FileSystem::DirectoryEntry& entry : m_files.entriesOfDirectory(path)) {
        const QString child = path + QLatin1Char('/') + entry.name;
        const auto info = m_files.itemInfo(child);
        if (!info)
            continue;
        total += info->isFolder() ? sizeOfFolder(child) : info->sizeBytes;
    }
    return total;
}

// Leaves generation and generationDate unset, which marks the backup's own version; versionsOf
// fills them in for a generation's. For a folder the size costs a full walk of its tree, once per
// version.
std::optional<HistoryVersions::Version> HistoryVersions::versionAt(const QString& root, const QString& relativePath) const
{
    const auto info = m_files.itemInfo(PathUtility::joined(root, relativePath));
    if (!info)
        return std::nullopt;
    Version version;
    version.path = PathUtility::joined(root, relativePath);
    version.folder = info->isFolder();
    version.sizeBytes = version.folder ? sizeOfFolder(version.path) : info->sizeBytes;
    version.modified = fromNanoseconds(info->modifiedNs);
    return version;
}

std::vector<HistoryVersions::Version> HistoryVersions::versionsOf(const QString& relativePath) const
{
    std::vector<Version> versions;
    if (!PathUtility::staysInside(relativePath))
        return versions;
    if (auto now = versionAt(m_destination, relativePath))
        versions.push_back(std::move(*now));
    for (const Generation& generation : m_generations) {
        if (auto kept = versionAt(generation.path, relativePath)) {
            kept->generation = generation.name;
            kept->generationDate = generation.date;
            versions.push_back(std::move(*kept));
        }
    }
    return versions;
}

std::vector<HistoryVersions::DeletedItem> HistoryVersions::deletedItems(const QString& relativeFolder) const
{
    std::vector<DeletedItem> deleted;
    if (!PathUtility::staysInside(relativeFolder))
        return deleted;
    const QString folder = PathUtility::joined(m_destination, relativeFolder);
    // The map also puts the result in order of name.
    std::map<QString, DeletedItem> found; // by name, the newest generation first met
    for (const Generation& generation : m_generations) {
        const QString kept = PathUtility::joined(generation.path, relativeFolder);
        for (const FileSystem::DirectoryEntry& entry : m_files.entriesOfDirectory(kept)) {
            // Generations come newest first, so a name already found keeps its newest holder: an
            // item in those of 241214 and 241210 is reported with 241214. Testing this first also
            // spares the file system calls below.
            if (found.count(entry.name) || FileSystem::isPartialName(entry.name))
                continue;
            if (m_files.exists(folder + QLatin1Char('/') + entry.name))
                continue;
            const auto info = m_files.itemInfo(kept + QLatin1Char('/') + entry.name);
            // When the facts cannot be read the item is still reported, as a file.
            found.emplace(entry.name,
                          DeletedItem{entry.name, info && info->isFolder(), generation.name, generation.date});
        }
    }
    for (auto& [name, item] : found)
        deleted.push_back(std::move(item));
    return deleted;
}

// Returns a root, to which the caller joins the relative path again. `why` must not be null; it is
// written only when nothing is returned.
std::optional<QString> HistoryVersions::rootFor(const QString& relativePath, const QString& version, QString* why) const
{
    if (!PathUtility::staysInside(relativePath)) {
        *why = localized("the path leads out of the backup");
        return std::nullopt;
    }
    // The backup's root has an empty relative path, so the messages show the destination's name
    // instead.
    const QString shown = relativePath.isEmpty() ? PathUtility::lastComponent(m_destination) : relativePath;
    if (version.isEmpty() || version == QLatin1String(kNow))
        return m_destination;
    // The backup comes before the generations, since what they hold was replaced or removed
    // earlier.
    if (version == QLatin1String(kLatest)) {
        if (m_files.exists(PathUtility::joined(m_destination, relativePath)))
            return m_destination;
        for (const Generation& generation : m_generations) {
            if (m_files.exists(PathUtility::joined(generation.path, relativePath)))
                return generation.path;
        }
        *why = localized("no version of %1 is kept").arg(shown);
        return std::nullopt;
    }
    const std::optional<Generation> generation = generationNamed(version);
    if (!generation) {
        *why = localized("the history holds no generation \"%1\"").arg(version);
        return std::nullopt;
    }
    // A generation holds only what one run replaced or removed, so it can exist and still lack the
    // item; that gets its own message.
    if (!m_files.exists(PathUtility::joined(generation->path, relativePath))) {
        *why = localized("the generation %1 holds no %2").arg(generation->name, shown);
        return std::nullopt;
    }
    return generation->path;
}
