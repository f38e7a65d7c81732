#include "schedule/ScheduleWriter.h"

#include <QMetaObject>

namespace {

ScheduleWriter* g_current = nullptr;

} // namespace

ScheduleWriter* ScheduleWriter::current()
{
    return g_current;
}

ScheduleWriter::ScheduleWriter(QObject* parent)
    : QObject(parent)
{
    g_current = this;
    // One update after another: systemctl and the unit files are shared.
    m_pool.setMaxThreadCount(1);
}

ScheduleWriter::~ScheduleWriter()
{
    if (g_current == this)
        g_current = nullptr;
    m_pool.waitForDone();
}

quint64 ScheduleWriter::write(const QList<BackupSchedule::ScheduledSet>& sets)
{
    const quint64 update = ++*m_latest;
    // Agents that failed are tried again even when their units did not change.
    const QList<qint64> failed = m_failures.keys();
    QSet<qint64> retry(failed.begin(), failed.end());
    m_pool.start([this, latest = m_latest, update, sets, retry] {
        if (latest->load() != update)
            return;
        const QHash<qint64, QString> failures = BackupSchedule::updateChangedAgents(sets, retry);
        const QHash<qint64, bool> active = BackupSchedule::activeTimers(sets);
        // Queued to this object's thread; dropped should it be gone by then.
        QMetaObject::invokeMethod(this, [this, update, failures, active] { finished(update, failures, active); },
                                  Qt::QueuedConnection);
    });
    return update;
}

void ScheduleWriter::whenWritten(quint64 update, qint64 backupSetID, Done done)
{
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
    m_written = update;
    m_failures = failures;
    m_active = active;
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
}

void ScheduleWriter::waitForDone()
{
    m_pool.waitForDone();
}
