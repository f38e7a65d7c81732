// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/HistoryThinning.h"

#include <algorithm>
#include <set>

namespace {

// The bucket a generation falls into at its age: one per calendar day,
// ISO week or month; each kind of bucket its own range of keys.
qint64 bucketOf(const QDate& date, int zone)
{
    switch (zone) {
    case 1:
        return date.toJulianDay();
    case 2: {
        int year = 0;
        const int week = date.weekNumber(&year);
        return (qint64(1) << 40) + qint64(year) * 100 + week;
    }
    default:
        return (qint64(2) << 40) + qint64(date.year()) * 100 + date.month();
    }
}

} // namespace

QList<QDateTime> HistoryThinning::toRemove(QList<QDateTime> dates, const QDateTime& now) const
{
    // Newest first: the first generation met in a bucket is the one it keeps.
    std::sort(dates.begin(), dates.end(), std::greater<>());
    const QDateTime keepAllSince = now.addDays(-std::max(0, keepAllDays));
    const QDateTime dailySince = now.addDays(-std::max(0, dailyDays));
    const QDateTime weeklySince = now.addDays(-std::max(0, weeklyDays));
    std::set<qint64> kept;
    QList<QDateTime> removed;
    for (const QDateTime& date : std::as_const(dates)) {
        if (date > keepAllSince)
            continue;
        const int zone = date > dailySince ? 1 : date > weeklySince ? 2 : 3;
        if (!kept.insert(bucketOf(date.date(), zone)).second)
            removed.prepend(date);
    }
    return removed;
}
