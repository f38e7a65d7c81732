// SPDX-License-Identifier: GPL-3.0-or-later
#include "schedule/ScheduleWriter.h"

#include <QMetaObject>

namespace {

// The writers that live, the latest made last.
std::vector<ScheduleWriter*>& writers()
{
    static std::vector<ScheduleWriter*> living;
    return living;
}

} // namespace

ScheduleWriter* ScheduleWriter::current()
{
    return writers().empty() ? nullptr : writers().back();
}

ScheduleWriter::ScheduleWriter(QObject* parent)
    : QObject(parent)
{
    writers().push_back(this);
    // One update after another: systemctl and the unit files are shared.
    m_pool.setMaxThreadCount(1);
}

ScheduleWriter::~ScheduleWriter()
{
    // Taken off the list first, so that current() no longer hands out this writer while the wait
    // below goes on.
    std::erase(writers(), this);
    // The running task still uses this object to post its result, so the members must outlive it.
    m_pool.waitForDone();
}

quint64 ScheduleWriter::write(const QList<BackupSchedule::ScheduledSet>& sets)
{
    // Numbers start at 1, which leaves 0 for "none yet".
    const quint64 update = ++*m_latest;
    // Agents that failed are tried again even when their units did not change.
    const QList<qint64> failed = m_failures.keys();
    QSet<qint64> retry(failed.begin(), failed.end());
    m_pool.start([this, latest = m_latest, update, sets, retry] {
        // With update 1 running and 2 and 3 queued, 2 stops here and 3 does the work; those
        // waiting for 2 are answered by 3.
        if (latest->load() != update)
            return;
        const QHash<qint64, QString> failures = BackupSchedule::updateChangedAgents(sets, retry);
        // Asked after the units are written, so the answer reflects this update.
        const QHash<qint64, bool> active = BackupSchedule::activeTimers(sets);
        // Queued to this object's thread; dropped should it be gone by then.
        QMetaObject::invokeMethod(this, [this, update, failures, active] { finished(update, failures, active); },
                                  Qt::QueuedConnection);
    });
    return update;
}

void ScheduleWriter::refreshActive(const QList<BackupSchedule::ScheduledSet>& sets)
{
    // Shares the single thread with write, so it runs after the updates already queued.
    m_pool.start([this, sets] {
        const QHash<qint64, bool> active = BackupSchedule::activeTimers(sets);
        QMetaObject::invokeMethod(
            this,
            [this, active] {
                // Merged, not replaced: sets missing from the answer keep what was known of them,
                // whereas finished replaces the whole table.
                for (auto it = active.cbegin(); it != active.cend(); ++it)
                    m_active.insert(it.key(), it.value());
                emit activeChanged();
            },
            Qt::QueuedConnection);
    });
}

void ScheduleWriter::whenWritten(quint64 update, qint64 backupSetID, Done done)
{
    // Update 0 is answered at once, as m_written starts at 0.
    if (update <= m_written) {
        done(failureOf(backupSetID));
        return;
    }
    m_waiters.push_back({update, backupSetID, std::move(done)});
}

void ScheduleWriter::finished(quint64 update, const QHash<qint64, QString>& failures, const QHash<qint64, bool>& active)
{
    if (update < m_written)
        return;
    // Set before any callback runs, so that failureOf and a nested whenWritten already see this
    // update.
    m_written = update;
    m_failures = failures;
    m_active = active;
    // Moved out of m_waiters before being called, since a callback may add a waiter and upset the
    // loop. When update 3 finishes, waiters for 2 and 3 are called and one for 4 stays.
    std::vector<Waiter> answered;
    for (auto it = m_waiters.begin(); it != m_waiters.end();) {
        if (it->update <= m_written) {
            answered.push_back(std::move(*it));
            it = m_waiters.erase(it);
        } else {
            ++it;
        }
    }
    for (const Waiter& waiter : answered)
        waiter.done(failureOf(waiter.backupSetID));
    emit written(update);
    emit activeChanged();
}

void ScheduleWriter::waitForDone()
{
    // Waits for the thread only. Results are queued to this object's thread, so callbacks and
    // signals may still be due after the return.
    m_pool.waitForDone();
}
