// SPDX-License-Identifier: GPL-3.0-or-later
// Copies in the making left by runs that no longer write to them: found,
// told and removed where the run writes.
#include "engine/BackupUnit.h"
#include "engine/finder/FileSystem.h"
#include "util/FileName.h"
#include "util/PathUtility.h"

#include <QCoreApplication>
#include <QDateTime>

#include <algorithm>
#include <ftw.h>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {

// A copy in the making changes at least this often (each write moves its
// modification time); one that has not changed for longer was left by a
// run that no longer writes to it.
constexpr qint64 kStalePartialNs = 10LL * 60 * 1'000'000'000;

thread_local qint64 t_latestChangeNs = 0;

int noteChange(const char*, const struct stat* info, int, struct FTW*)
{
    t_latestChangeNs = std::max<qint64>(t_latestChangeNs, qint64(info->st_mtim.tv_sec) * 1'000'000'000 + info->st_mtim.tv_nsec);
    return 0;
}

} // namespace

bool BackupUnit::isStalePartialCopy(const QString& path)
{
    // A folder being built changes below it: its newest item counts.
    t_latestChangeNs = 0;
    if (::nftw(FileName::encoded(path).constData(), noteChange, 16, FTW_PHYS) != 0 || t_latestChangeNs == 0)
        return false;
    return QDateTime::currentMSecsSinceEpoch() * 1'000'000 - t_latestChangeNs > kStalePartialNs;
}

bool BackupUnit::removeStalePartialCopy(const QString& path)
{
    // What an interrupted run left behind: nothing writes to it any more.
    return isStalePartialCopy(path) && m_files->removeItem(path);
}

namespace {

bool isAtOrBelow(const QString& root, const QString& path)
{
    const QString folder = PathUtility::withoutTrailingSlashes(root);
    return !folder.isEmpty() && (path == folder || path.startsWith(folder + QLatin1Char('/')));
}

} // namespace

bool BackupUnit::isBelowSource(const QString& path) const
{
    return isAtOrBelow(m_sourcePath, path);
}

bool BackupUnit::isBelowDestination(const QString& path) const
{
    return isAtOrBelow(m_destinationPath, path);
}

void BackupUnit::tellPartialLeftOut(const QString& path)
{
    // Only the source's items are the user's to know of: in the destination
    // a copy in the making is this system's own business.
    if (m_dryRun || !isBelowSource(path))
        return;
    {
        const QMutexLocker locker(&m_walkProblemsLock);
        if (m_partialsTold.contains(path))
            return;
        m_partialsTold.insert(path);
    }
    addLog(QCoreApplication::translate("Vantory3", "%1 is left out: it is a copy that a run of Vantory3 was writing "
                                                   "and has not finished.")
                   .arg(FileName::displayed(path))
               + QLatin1Char('\n'),
           RunLog::Color::Black);
}

void BackupUnit::cleanLeftoversOfKilledRunsAside(const QStringList& roots)
{
    if (m_dryRun || m_cleaning.valid() || roots.isEmpty())
        return;
    // Only copies in the making (names PartialName made) are touched, which
    // no other part of the run lists or looks up; the run makes none of its
    // own before it has waited for this (waitForLeftoverCleaning).
    m_cleaning = std::async(std::launch::async, [this, roots] {
        for (const QString& root : roots)
            cleanLeftoversOfKilledRuns(root);
    });
}

void BackupUnit::waitForLeftoverCleaning()
{
    if (m_cleaning.valid())
        m_cleaning.wait();
}
