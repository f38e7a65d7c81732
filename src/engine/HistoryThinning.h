// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QList>

// The rule that thins a set's history by age, after the count of
// generations has had its say: every generation younger than keepAllDays
// stays; of those younger than dailyDays, the newest of each calendar day;
// of those younger than weeklyDays, the newest of each week (ISO weeks);
// of the older ones, the newest of each month. Days, weeks and months are
// those of the local calendar, as the generations' names are.
struct HistoryThinning {
    int keepAllDays = 1;
    int dailyDays = 7;
    int weeklyDays = 30;

    // Of the generations' dates (any order, no two alike), those the rule
    // removes at `now`, oldest first. A date in the future stays.
    QList<QDateTime> toRemove(QList<QDateTime> dates, const QDateTime& now) const;
};
