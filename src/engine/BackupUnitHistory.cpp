// SPDX-License-Identifier: GPL-3.0-or-later
// The history generations of a unit: made at the start of a run, pruned at
// the end of one that completed, and the previous copies moved into them.
#include "engine/BackupUnit.h"

#include "engine/HistoryGenerations.h"
#include "engine/HistoryVersions.h"
#include "engine/finder/FileManagerUtility.h"
#include "util/PathUtility.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>

#include <algorithm>

namespace {

// What the history keeps, for the log line of a generation removed.
QString keptGenerationsText(int generations, bool thinnedByAge)
{
    const int kept = std::max(1, generations);
    const QString count = kept == 1 ? QCoreApplication::translate("Vantory3", "1 generation")
                                    : QCoreApplication::translate("Vantory3", "%1 generations").arg(kept);
    return thinnedByAge ? QCoreApplication::translate("Vantory3", "%1, thinned by age").arg(count) : count;
}

// The first run of this kind to meet a default history folder adopts the
// generations an earlier version made there, which carry no record: the
// stamped folders already there, dated when the set had run. After that an
// unrecorded folder (one the user puts there) is never a generation.
void adoptUnrecordedGenerations(FileSystem& files, const QString& history, const HistoryGenerations::Owner& owner,
                                const QDateTime& lastRun)
{
    const QString adoption = HistoryGenerations::adoptionPath(history, owner.destination);
    if (HistoryGenerations::readAdoption(adoption))
        return;
    // A run's generation is made after it began: a selectional run may wait
    // on the user a long while.
    const QDateTime latest = std::min(QDateTime::currentDateTime(), lastRun.addDays(1));
    const QString name = PathUtility::lastComponent(owner.destination);
    QStringList adopted;
    for (const FileSystem::DirectoryEntry& entry : files.entriesOfDirectory(history)) {
        const auto date = HistoryGenerations::stampDate(entry.name, name);
        if (!date || *date > latest)
            continue;
        const auto info = files.itemInfo(history + QLatin1Char('/') + entry.name);
        if (!info || !info->isFolder()
            || HistoryGenerations::readRecord(HistoryGenerations::recordPath(history, entry.name)).state
                != HistoryGenerations::Found::State::Absent)
            continue;
        adopted.append(entry.name);
    }
    HistoryGenerations::writeAdoption(adoption, adopted);
}

} // namespace

QStringList BackupUnit::historyGenerationsToRemove(QStringList names, const QString& name, int numberOfGenerations)
{
    std::sort(names.begin(), names.end());
    QStringList removed;
    int met = 0;
    for (auto it = names.crbegin(); it != names.crend(); ++it) {
        if (!HistoryVersions::generationDate(*it, name))
            continue;
        if (met >= numberOfGenerations)
            removed.append(*it);
        ++met;
    }
    return removed;
}

QString BackupUnit::makeHistoryFolder(const QString& folder)
{
    if (m_dryRun)
        return {};
    const QString cleaned = PathUtility::withoutTrailingSlashes(folder);
    const QFileInfo info(cleaned);
    const QString parent = info.path();
    const QString name = info.fileName();
    QString history = m_historyFolder;
    if (history.isEmpty()) {
        history = QStringLiteral("%1/%2_History").arg(parent, name);
        m_historyFolder = history;
        // The set is the main thread's; it learns the default place there.
        changeSet([history](BackupSet& set) { set.setHistoryFolder(history); });
    }
    if (!m_files->exists(history))
        FileManagerUtility::makeFoldersToPath(history);
    // The generation of this second; when that name is another set's (or
    // a folder of the user's), the next free second's.
    const HistoryGenerations::Owner owner{m_backupSetID, cleaned};
    if (history == HistoryVersions::defaultHistoryFolder(cleaned))
        adoptUnrecordedGenerations(*m_files, history, owner, m_lastRunDate);
    const HistoryGenerations::Unrecorded unrecorded = HistoryGenerations::unrecordedIn(history, owner);
    QString generation;
    QString recordPath;
    HistoryGenerations::Record record{m_backupSetID, cleaned, {}};
    FileResult made = m_files->exists(history) ? FileResult::failure(EEXIST, QStringLiteral("create folder"), history)
                                               : FileResult::failure(EACCES, QStringLiteral("create folder"), history);
    QDateTime when = QDateTime::currentDateTime();
    for (int tried = 0; made.errorCode == EEXIST && tried < 120; ++tried, when = when.addSecs(1)) {
        const QString candidate = HistoryVersions::generationName(cleaned, when);
        generation = history + QLatin1Char('/') + candidate;
        recordPath = HistoryGenerations::recordPath(history, candidate);
        HistoryGenerations::Found found = HistoryGenerations::readRecord(recordPath);
        const bool ours = HistoryGenerations::isGenerationOf(candidate, found, owner, unrecorded);
        if (found.state == HistoryGenerations::Found::State::Absent && !m_files->exists(generation)) {
            // The record first: no folder of this set is ever without it.
            if (!HistoryGenerations::writeRecord(recordPath, record, true)) {
                found = HistoryGenerations::readRecord(recordPath);
                if (found.state != HistoryGenerations::Found::State::Absent)
                    continue; // another set's, made this very moment
                made = FileResult::failure(EIO, QStringLiteral("create folder"), recordPath);
                break;
            }
            made = m_files->createDirectory(generation);
            if (!made) // EEXIST: a folder of someone else's, made this very moment
                m_files->removeItem(recordPath);
            continue;
        }
        if (!ours)
            continue;
        // A run of this set that began in the same second shares its generation.
        if (found.state == HistoryGenerations::Found::State::Read)
            record = found.record;
        else
            recordPath.clear(); // made before generations were recorded
        made = m_files->createDirectory(generation);
        if (made.errorCode == EEXIST)
            made = FileResult::success();
    }
    if (made.errorCode == EEXIST)
        made = FileResult::failure(EEXIST, QStringLiteral("create folder"), generation);
    if (const auto created = m_files->itemInfo(generation); !made || !created || !created->isFolder()) {
        // Without a generation nothing is replaced or removed (see historyEntryFor).
        m_historyProblem = made ? FileResult::failure(ENOTDIR, QStringLiteral("create folder"), generation) : made;
        m_historyPath.clear();
        return {};
    }
    {
        const QMutexLocker locked(&m_historyRecordLock);
        m_historyRecord = record;
        m_historyRecordPath = recordPath;
        m_historyRecordDirty = false;
    }
    // Older generations go only once this one is complete (pruneHistory).
    m_historyProblem = FileResult::success();
    m_historyPath = generation;
    return generation;
}

void BackupUnit::flushHistoryRecord()
{
    if (!m_historyRecordDirty || m_historyRecordPath.isEmpty())
        return;
    HistoryGenerations::writeRecord(m_historyRecordPath, m_historyRecord, false);
    m_historyRecordDirty = false;
    m_historyRecordWritten.start();
}

void BackupUnit::pruneHistory()
{
    if (m_historyPath.isEmpty())
        return;
    const QString history = PathUtility::parentPath(m_historyPath);
    const QString own = PathUtility::lastComponent(m_historyPath);
    const QString name = PathUtility::lastComponent(PathUtility::withoutTrailingSlashes(m_destinationPath));
    // A generation that holds nothing is no generation: it would count, and
    // push out one that holds something. This run's goes whatever its end.
    const auto removedIfEmpty = [this](const QString& generation) {
        FileResult listed;
        return m_files->contentsOfDirectory(generation, &listed).isEmpty() && listed.ok()
            && m_files->removeItem(generation).ok();
    };
    const bool ownRemoved = removedIfEmpty(m_historyPath);
    {
        const QMutexLocker locked(&m_historyRecordLock);
        if (ownRemoved && !m_historyRecordPath.isEmpty())
            m_files->removeItem(m_historyRecordPath);
        else
            flushHistoryRecord();
        m_historyRecordPath.clear();
    }
    if (m_stopWork.load() || m_workNotDone.load())
        return;
    // Only this set's own generations: whatever else the folder holds (the
    // user's folders, another set's generations) is never touched.
    QStringList names;
    QStringList adopted;
    const HistoryVersions ownHistory(m_destinationPath, history, m_backupSetID, *m_files);
    for (const HistoryVersions::Generation& generation : ownHistory.generations()) {
        // Nothing goes that is not recorded as the set's.
        if (!generation.recorded && !generation.adopted)
            continue;
        if (generation.adopted)
            adopted.append(generation.name);
        if (generation.name == own ? ownRemoved : removedIfEmpty(generation.path)) {
            m_files->removeItem(HistoryGenerations::recordPath(history, generation.name));
            continue;
        }
        names.append(generation.name);
    }
    // Below 1 the set still keeps what this run replaced, until the next run.
    const int kept = std::max(1, m_numberOfGenerations);
    QStringList removed = historyGenerationsToRemove(names, name, kept);
    if (m_historyThinning) {
        QList<QDateTime> dates;
        QHash<QDateTime, QString> byDate;
        for (const QString& entry : std::as_const(names)) {
            const auto date = HistoryVersions::generationDate(entry, name);
            if (!date || removed.contains(entry) || entry == own)
                continue;
            dates.append(*date);
            byDate.insert(*date, entry);
        }
        for (const QDateTime& date : m_historyThinning->toRemove(dates, QDateTime::currentDateTime()))
            removed.append(byDate.value(date));
    }
    for (const QString& old : std::as_const(removed)) {
        const QString oldPath = history + QLatin1Char('/') + old;
        if (old == own)
            continue;
        const FileResult gone = m_files->removeItem(oldPath);
        if (gone)
            m_files->removeItem(HistoryGenerations::recordPath(history, old));
        if (!gone) {
            addLog(QCoreApplication::translate("Vantory3", "The old history generation %1 could not be removed: %2\n")
                       .arg(oldPath, gone.message()),
                   RunLog::Color::Red);
            countReport(Failed);
        } else if (const auto color = logColorFor(Removed, m_makeLog)) {
            addLog(QCoreApplication::translate("Vantory3", "Removed the old history generation %1 (the set keeps %2)\n")
                       .arg(oldPath, keptGenerationsText(m_numberOfGenerations, m_historyThinning.has_value())),
                   *color);
        }
    }
    // An adopted generation that went is listed no more.
    const qsizetype before = adopted.size();
    adopted.removeIf([&](const QString& name) { return !m_files->exists(history + QLatin1Char('/') + name); });
    if (adopted.size() != before)
        HistoryGenerations::writeAdoption(HistoryGenerations::adoptionPath(history, m_destinationPath), adopted);
}

FileResult BackupUnit::historyEntryFor(const QString& relativePath, QString* entry)
{
    if (m_historyPath.isEmpty()) {
        FileResult problem = m_historyProblem.ok()
            ? FileResult::failure(ENOENT, QStringLiteral("create folder"), m_historyFolder)
            : m_historyProblem;
        problem.operation = QCoreApplication::translate("Vantory3", "keep the previous copy in the history (%1)")
                                .arg(problem.operation);
        return problem;
    }
    const QString kept = joinedPath(m_historyPath, relativePath);
    const QString parent = QFileInfo(kept).path();
    FileManagerUtility::makeFoldersToPath(parent);
    if (!m_files->exists(parent))
        return FileResult::failure(EACCES, QCoreApplication::translate("Vantory3", "keep the previous copy in the history (create folder)"), parent);
    if (!m_files->exists(kept)) {
        *entry = kept;
        return FileResult::success();
    }
    // A second previous version in one generation (a run that began in the
    // same second as the one before, an item replaced twice) gets a name of
    // its own, which the generation's record tells for what it is.
    const QMutexLocker locked(&m_historyRecordLock);
    for (int counter = 0;; ++counter) {
        const QString copy = HistoryGenerations::furtherCopyName(relativePath, counter);
        *entry = joinedPath(m_historyPath, copy);
        if (m_historyRecord.copies.contains(copy) || m_files->exists(*entry))
            continue;
        if (!m_historyRecordPath.isEmpty()) {
            m_historyRecord.copies.insert(copy, relativePath);
            // Written at most once a second while the run goes on, and at its end.
            m_historyRecordDirty = true;
            if (!m_historyRecordWritten.isValid() || m_historyRecordWritten.elapsed() >= 1000)
                flushHistoryRecord();
        }
        return FileResult::success();
    }
}

FileResult BackupUnit::placeKeepingHistory(const QString& relativePath, const QString& building,
                                                  const QString& to, const ItemInfo& present)
{
    QString kept;
    if (FileResult entry = historyEntryFor(relativePath, &kept); !entry)
        return entry;
    // A file keeps its previous copy under a second name, then the new one
    // replaces it in one rename: the real name is never without a copy.
    if (present.kind == ItemInfo::Kind::File && files().linkItem(to, kept)) {
        if (FileResult placed = files().moveItem(building, to); !placed) {
            files().removeItem(kept);
            return placed;
        }
        return FileResult::success();
    }
    if (FileResult moved = files().moveItem(to, kept); !moved) {
        moved.operation = QCoreApplication::translate("Vantory3", "keep the previous copy in the history (%1)")
                              .arg(moved.operation);
        return moved;
    }
    if (FileResult placed = files().moveItem(building, to); !placed) {
        files().moveItem(kept, to); // the previous copy back where it was
        return placed;
    }
    return FileResult::success();
}
