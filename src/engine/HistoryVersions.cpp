// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/HistoryVersions.h"

#include "util/PathUtility.h"

#include <QCoreApplication>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>

namespace {

// The length of what kStampFormat produces: six digits, an underscore, six digits. generationNamed
// cuts this many characters off the end of a folder's name to get the bare stamp, so the two must
// change together.
constexpr qsizetype kStampLength = 13; // "yymmdd_hhmmss"
const QString kStampFormat = QStringLiteral("yyMMdd_HHmmss");
constexpr const char* kCopyEnding = "_Old";

// QDateTime counts whole milliseconds, so the rest is cut off: 1999999 ns become 1 ms. The result
// is in local time.
QDateTime fromNanoseconds(qint64 ns)
{
    return QDateTime::fromMSecsSinceEpoch(ns / 1000000);
}

QString localized(const char* text)
{
    return QCoreApplication::translate("Vantory3", text);
}

} // namespace

// Lists the history folder once and keeps what passes as this set's generations. An entry must
// carry a stamp after the destination's name, be a folder, and belong to the owner by its record
// or, lacking one, by the unrecorded ones found for the folder. The list is not refreshed later,
// while the items inside the generations are looked up on disk at each query.
HistoryVersions::HistoryVersions(const QString& destination, const QString& historyFolder, qint64 setID, FileSystem& files)
    : m_files(files)
    , m_destination(PathUtility::withoutTrailingSlashes(destination))
    , m_historyFolder(historyFolder.isEmpty() ? defaultHistoryFolder(destination)
                                              : PathUtility::withoutTrailingSlashes(historyFolder))
{
    const HistoryGenerations::Owner owner{setID, m_destination};
    // Worked out once for the whole folder, since the test of each entry below needs it.
    const HistoryGenerations::Unrecorded unrecorded = HistoryGenerations::unrecordedIn(m_historyFolder, owner);
    const QString name = PathUtility::lastComponent(m_destination);
    for (const FileSystem::DirectoryEntry& entry : m_files.entriesOfDirectory(m_historyFolder)) {
        // The name is tested first: an entry without a fitting stamp costs no further look at the
        // disk.
        const std::optional<QDateTime> date = generationDate(entry.name, name);
        if (!date)
            continue;
        const QString path = m_historyFolder + QLatin1Char('/') + entry.name;
        const auto info = m_files.itemInfo(path);
        // Drops a file that merely bears a generation's name, and an entry that went away after
        // the listing.
        if (!info || !info->isFolder())
            continue;
        const HistoryGenerations::Found found =
            HistoryGenerations::readRecord(HistoryGenerations::recordPath(m_historyFolder, entry.name));
        if (!HistoryGenerations::isGenerationOf(entry.name, found, owner, unrecorded))
            continue;
        // Without a record that was read, the map of copies stays empty, and copiesIn falls back
        // to the names on disk. An adopted generation is by definition an unrecorded one.
        const bool recorded = found.state == HistoryGenerations::Found::State::Read;
        m_generations.push_back({entry.name, path, *date, recorded, recorded ? found.record.copies : QMap<QString, QString>(),
                                 !recorded && unrecorded.adopted.contains(entry.name)});
    }
    // Newest first; the names sort as their dates do.
    std::sort(m_generations.begin(), m_generations.end(),
              [](const Generation& a, const Generation& b) { return a.name > b.name; });
}

// "/Backups/Docs/" gives "/Backups/Docs_History". The slashes go first, so that the last component
// is the folder's name.
QString HistoryVersions::defaultHistoryFolder(const QString& destination)
{
    const QString cleaned = PathUtility::withoutTrailingSlashes(destination);
    // Both parts go in with one call of arg: a "%2" within the parent's path is not taken for a
    // placeholder.
    return QStringLiteral("%1/%2_History").arg(PathUtility::parentPath(cleaned), PathUtility::lastComponent(cleaned));
}

// "/Backups/Docs" at 15:01:02 on 14 December 2024 gives "Docs_241214_150102". The time is written
// in the zone `when` carries, with no conversion here.
QString HistoryVersions::generationName(const QString& destination, const QDateTime& when)
{
    return PathUtility::lastComponent(PathUtility::withoutTrailingSlashes(destination)) + QLatin1Char('_')
        + when.toString(kStampFormat);
}

std::optional<QDateTime> HistoryVersions::generationDate(const QString& entry, const QString& destinationName)
{
    return HistoryGenerations::stampDate(entry, destinationName);
}

// Matches the version's start against each generation's full name, then its bare stamp; what
// follows must have the form of a copy's ending. "241214_150102_Old1" finds "Docs_241214_150102"
// and puts "_Old1" in `copy`. Whether such a copy exists is not looked at: keptItemIn does that.
// Without a match `copy` is left as it was.
std::optional<HistoryVersions::Generation> HistoryVersions::generationNamed(const QString& version, QString* copy) const
{
    // The ending of a further copy: "_Old", or "_Old" and a number.
    const auto copyEnding = [](QStringView rest) {
        if (rest.isEmpty())
            return true;
        if (!rest.startsWith(QLatin1String(kCopyEnding)))
            return false;
        const QStringView number = rest.mid(qsizetype(std::strlen(kCopyEnding)));
        // "_Old", "_Old1" and "_Old12" pass, "_Old0" and "_Old01" do not, so a number has a single
        // spelling. QChar::isDigit also accepts digits of other scripts, hence the limit to ASCII.
        return number.isEmpty()
            || (number.front() != QLatin1Char('0')
                && std::all_of(number.begin(), number.end(), [](QChar c) { return c.isDigit() && c.unicode() < 128; }));
    };
    for (const Generation& generation : m_generations) {
        for (const QString& prefix : {generation.name, generation.name.right(kStampLength)}) {
            if (version.startsWith(prefix) && copyEnding(QStringView(version).mid(prefix.size()))) {
                if (copy)
                    *copy = version.mid(prefix.size());
                return generation;
            }
        }
    }
    return std::nullopt;
}

// The item under its own name comes first, then its further copies, so the last entry is the
// newest: versionsOf walks the list backwards and keptItemFor takes its end. The list is empty for
// the root, for a path that is itself a recorded copy, and for an item the generation does not
// hold under its own name.
std::vector<std::pair<QString, QString>> HistoryVersions::copiesIn(const Generation& generation,
                                                                   const QString& relativePath) const
{
    std::vector<std::pair<QString, QString>> copies;
    // A further copy is a version of its item, no item of its own.
    if (relativePath.isEmpty() || isFurtherCopy(generation, relativePath)
        || !m_files.exists(PathUtility::joined(generation.path, relativePath)))
        return copies;
    // The empty ending makes the generation's name alone stand for the first copy.
    copies.emplace_back(QString(), relativePath);
    if (generation.recorded) {
        // The record says which are copies, whatever names they got (a name
        // taken by an item of the source's is skipped): the versions are
        // named in the order they were kept.
        std::vector<std::pair<int, QString>> recorded;
        for (auto it = generation.copies.cbegin(); it != generation.copies.cend(); ++it) {
            // The map runs from copy to item, so the item's copies are found by value. A name that
            // yields no counter gets INT_MAX and sorts behind the numbered ones; equal counters
            // are ordered by path.
            if (it.value() == relativePath)
                recorded.emplace_back(HistoryGenerations::furtherCopyCounter(relativePath, it.key()).value_or(INT_MAX), it.key());
        }
        std::sort(recorded.begin(), recorded.end());
        // The ending comes from the position, not from the counter in the file's name: copies with
        // counters 0 and 2 get the endings for 0 and 1. These paths come from the record and may
        // be gone from the disk, so callers check them.
        for (std::size_t i = 0; i < recorded.size(); ++i)
            copies.emplace_back(HistoryGenerations::furtherCopyEnding(int(i)), recorded[i].second);
        return copies;
    }
    // One made before the record has only the names to go by.
    for (int counter = 0;; ++counter) {
        const QString kept = HistoryGenerations::furtherCopyName(relativePath, counter);
        // The first missing name ends the search: with counters 0, 1 and 3 on disk, 0 and 1 are
        // listed.
        if (!m_files.exists(PathUtility::joined(generation.path, kept)))
            break;
        copies.emplace_back(HistoryGenerations::furtherCopyEnding(counter), kept);
    }
    return copies;
}

// Goes by the record's map, whose keys are paths relative to the generation's root. For an
// unrecorded generation the map is empty and the answer is false, even for a name such as
// "a_Old.txt".
bool HistoryVersions::isFurtherCopy(const Generation& generation, const QString& relativePath)
{
    return generation.copies.contains(relativePath);
}

std::optional<QString> HistoryVersions::keptItemIn(const Generation& generation, const QString& relativePath,
                                                   const QString& copy) const
{
    // The root has no further copies, and copiesIn lists nothing for it, so it is answered here:
    // the generation's folder for an empty ending, nothing for another.
    if (relativePath.isEmpty())
        return copy.isEmpty() ? std::optional<QString>(generation.path) : std::nullopt;
    for (const auto& [ending, kept] : copiesIn(generation, relativePath)) {
        if (ending == copy) {
            const QString path = PathUtility::joined(generation.path, kept);
            // A recorded copy may have been deleted since, so the disk has the last word.
            if (m_files.exists(path))
                return path;
        }
    }
    return std::nullopt;
}

// Adds up the tree below `path` by recursion. `relativePath` names the same folder from the
// generation's root and grows along with `path`, because the record's keys are relative. With no
// generation, as for the backup itself, nothing is left out as a copy.
qint64 HistoryVersions::sizeOfFolder(const QString& path, const Generation* generation, const QString& relativePath) const
{
    qint64 total = 0;
    for (const FileSystem::DirectoryEntry& entry : m_files.entriesOfDirectory(path)) {
        const QString child = path + QLatin1Char('/') + entry.name;
        const QString relative = relativePath.isEmpty() ? entry.name : relativePath + QLatin1Char('/') + entry.name;
        // A generation's further copies are versions of their item, not part of its folder.
        if (generation && isFurtherCopy(*generation, relative))
            continue;
        const auto info = m_files.itemInfo(child);
        // An entry that went away since the listing adds nothing to the sum.
        if (!info)
            continue;
        total += info->isFolder() ? sizeOfFolder(child, generation, relative) : info->sizeBytes;
    }
    return total;
}

// Describes one item on disk, or gives nothing when it is not there. The version, generation and
// date stay empty, which marks the backup's own version; versionsOf fills them in for a
// generation's.
std::optional<HistoryVersions::Version> HistoryVersions::versionAt(const QString& root, const QString& relativePath,
                                                                   const Generation* generation) const
{
    const auto info = m_files.itemInfo(PathUtility::joined(root, relativePath));
    if (!info)
        return std::nullopt;
    Version version;
    version.path = PathUtility::joined(root, relativePath);
    version.folder = info->isFolder();
    // A folder's size takes a walk through its whole tree, so a query on a large folder is slow in
    // each generation that holds it.
    version.sizeBytes = version.folder ? sizeOfFolder(version.path, generation, relativePath) : info->sizeBytes;
    version.modified = fromNanoseconds(info->modifiedNs);
    return version;
}

std::vector<HistoryVersions::Version> HistoryVersions::versionsOf(const QString& relativePath) const
{
    std::vector<Version> versions;
    if (!PathUtility::staysInside(relativePath))
        return versions;
    // An item the backup no longer has gets no entry here, so the list may begin with a
    // generation's version.
    if (auto now = versionAt(m_destination, relativePath))
        versions.push_back(std::move(*now));
    for (const Generation& generation : m_generations) {
        // copiesIn gives nothing for the root, so each generation's folder is added here as a
        // single version.
        if (relativePath.isEmpty()) {
            if (auto kept = versionAt(generation.path, relativePath, &generation)) {
                kept->version = kept->generation = generation.name;
                kept->generationDate = generation.date;
                versions.push_back(std::move(*kept));
            }
            continue;
        }
        // Within a generation too, the newest copy first.
        const auto copies = copiesIn(generation, relativePath);
        for (auto copy = copies.rbegin(); copy != copies.rend(); ++copy) {
            if (auto kept = versionAt(generation.path, copy->second, &generation)) {
                // Name and ending together, such as "Docs_241214_150102_Old", are what
                // generationNamed later takes apart again.
                kept->version = generation.name + copy->first;
                kept->generation = generation.name;
                kept->generationDate = generation.date;
                versions.push_back(std::move(*kept));
            }
        }
    }
    return versions;
}

// Looks at the entries directly in the folder, not deeper. Generations are visited newest first
// and a name already found is skipped, so an item held by three generations is listed once, with
// the newest of them.
std::vector<HistoryVersions::DeletedItem> HistoryVersions::deletedItems(const QString& relativeFolder) const
{
    std::vector<DeletedItem> deleted;
    if (!PathUtility::staysInside(relativeFolder))
        return deleted;
    const QString folder = PathUtility::joined(m_destination, relativeFolder);
    std::map<QString, DeletedItem> found; // by name, the newest generation first met
    for (const Generation& generation : m_generations) {
        const QString kept = PathUtility::joined(generation.path, relativeFolder);
        for (const FileSystem::DirectoryEntry& entry : m_files.entriesOfDirectory(kept)) {
            // The record knows paths from the generation's root, so the entry's name needs the
            // folder in front before it is looked up.
            if (found.count(entry.name) || FileSystem::isPartialName(entry.name)
                || isFurtherCopy(generation, relativeFolder.isEmpty() ? entry.name : relativeFolder + QLatin1Char('/') + entry.name))
                continue;
            if (m_files.exists(folder + QLatin1Char('/') + entry.name))
                continue;
            const auto info = m_files.itemInfo(kept + QLatin1Char('/') + entry.name);
            // An item whose details can't be read is still listed, as a file.
            found.emplace(entry.name,
                          DeletedItem{entry.name, info && info->isFolder(), generation.name, generation.date});
        }
    }
    // The map runs in key order, so the list comes out sorted by name, by character code and not
    // by the user's locale.
    for (auto& [name, item] : found)
        deleted.push_back(std::move(item));
    return deleted;
}

// Answers with the root alone; keptItemFor finds the item below it. `why` is written on each
// failure without a test for null, so it must point to a string.
std::optional<QString> HistoryVersions::rootFor(const QString& relativePath, const QString& version, QString* why) const
{
    if (!PathUtility::staysInside(relativePath)) {
        *why = localized("the path leads out of the backup");
        return std::nullopt;
    }
    // The root's relative path is empty, so messages show the backup folder's name instead.
    const QString shown = relativePath.isEmpty() ? PathUtility::lastComponent(m_destination) : relativePath;
    // The backup is returned without looking whether it has the item.
    if (version.isEmpty() || version == QLatin1String(kNow))
        return m_destination;
    if (version == QLatin1String(kLatest)) {
        if (m_files.exists(PathUtility::joined(m_destination, relativePath)))
            return m_destination;
        for (const Generation& generation : m_generations) {
            // A recorded copy's path is passed over, since it counts as a version of another item.
            if (!isFurtherCopy(generation, relativePath) && m_files.exists(PathUtility::joined(generation.path, relativePath)))
                return generation.path;
        }
        *why = localized("no version of %1 is kept").arg(shown);
        return std::nullopt;
    }
    QString copy;
    const std::optional<Generation> generation = generationNamed(version, &copy);
    if (!generation) {
        *why = localized("the history holds no generation \"%1\"").arg(version);
        return std::nullopt;
    }
    // Only a test: the path found is dropped, as the caller gets the root.
    if (!keptItemIn(*generation, relativePath, copy)) {
        *why = localized("the generation %1 holds no %2").arg(generation->name + copy, shown);
        return std::nullopt;
    }
    return generation->path;
}

// Lets rootFor choose the root and set the reason, then finds the item's path below it, which for
// a further copy differs from `relativePath`.
std::optional<QString> HistoryVersions::keptItemFor(const QString& relativePath, const QString& version, QString* why) const
{
    const std::optional<QString> root = rootFor(relativePath, version, why);
    // Also the end for "latest" when the backup still has the item.
    if (!root || *root == m_destination)
        return root ? std::optional<QString>(PathUtility::joined(*root, relativePath)) : std::nullopt;
    // rootFor gives back a path, so the generation is found again by it.
    const auto generation = std::find_if(m_generations.begin(), m_generations.end(),
                                         [&](const Generation& kept) { return kept.path == *root; });
    if (generation == m_generations.end())
        return std::nullopt;
    if (version == QLatin1String(kLatest)) {
        // The newest copy of the newest generation that holds the item.
        const auto copies = copiesIn(*generation, relativePath);
        // The list is empty for the root, whose path is then the generation's folder.
        return copies.empty() ? PathUtility::joined(*root, relativePath) : PathUtility::joined(*root, copies.back().second);
    }
    QString copy;
    // The generation is known by now; this call is for the ending it leaves in `copy`.
    generationNamed(version, &copy);
    return keptItemIn(*generation, relativePath, copy);
}
