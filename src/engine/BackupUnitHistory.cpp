// The history generations of a unit: made at the start of a run, pruned at
// the end of one that completed, and the previous copies moved into them.
#include "engine/BackupUnit.h"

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

} // namespace

QStringList BackupUnit::historyGenerationsToRemove(QStringList names, const QString& name, int numberOfGenerations)
{
    std::sort(names.begin(), names.end());
    const QString prefix = name + QLatin1Char('_');
    const qsizetype generationLength = name.size() + 14; // "_yymmdd_hhmmss"
    QStringList removed;
    int met = 0;
    for (auto it = names.crbegin(); it != names.crend(); ++it) {
        if (!it->startsWith(prefix) || it->size() != generationLength)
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
    const QString generation = history + QLatin1Char('/') + HistoryVersions::generationName(cleaned, QDateTime::currentDateTime());
    FileResult made = m_files->exists(history) ? m_files->createDirectory(generation)
                                               : FileResult::failure(EACCES, QStringLiteral("create folder"), history);
    // A run that began in the same second as the one before shares its generation.
    if (made.errorCode == EEXIST)
        made = FileResult::success();
    if (const auto created = m_files->itemInfo(generation); !made || !created || !created->isFolder()) {
        // Without a generation nothing is replaced or removed (see historyEntryFor).
        m_historyProblem = made ? FileResult::failure(ENOTDIR, QStringLiteral("create folder"), generation) : made;
        m_historyPath.clear();
        return {};
    }
    // Older generations go only once this one is complete (pruneHistory).
    m_historyProblem = FileResult::success();
    m_historyPath = generation;
    return generation;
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
    if (m_stopWork.load() || m_workNotDone.load())
        return;
    QStringList names;
    for (const QString& entry : m_files->contentsOfDirectory(history)) {
        if (entry == own ? ownRemoved
                         : HistoryVersions::generationDate(entry, name) && removedIfEmpty(history + QLatin1Char('/') + entry))
            continue;
        names.append(entry);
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
    // A second previous version in one run gets a name of its own.
    *entry = m_files->exists(kept) ? oldItemPath(kept) : kept;
    return FileResult::success();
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
