// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "schedule/BackupSchedule.h"

#include <QHash>
#include <QObject>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Writes the sets' agents on a thread of its own as soon as a schedule
// changes (systemctl may take its time), touching only the agents that
// changed; an update that a newer one follows is skipped. Callers that must
// know whether a set's timer is active wait for the update that holds
// their change. Lives on the main thread.
class ScheduleWriter : public QObject {
    Q_OBJECT

public:
    explicit ScheduleWriter(QObject* parent = nullptr);
    ~ScheduleWriter() override;

    // Starts an update with the sets as they are now; its number.
    quint64 write(const QList<BackupSchedule::ScheduledSet>& sets);
    // The number of the latest update started (0: none yet).
    quint64 latest() const { return m_latest->load(); }
    // Calls `done` (on this object's thread) once the update `update`, or a
    // newer one, has been written: why the set's timer is not active, or
    // empty. At once when it has been written already.
    using Done = std::function<void(const QString& failure)>;
    void whenWritten(quint64 update, qint64 backupSetID, Done done);
    // Why the set's agent failed in the latest update written ("" none).
    QString failureOf(qint64 backupSetID) const { return m_failures.value(backupSetID); }
    // Whether systemd had the set's timer active after the latest update
    // written; none when not known (no update yet, or systemctl said nothing).
    std::optional<bool> activeOf(qint64 backupSetID) const
    {
        return m_active.contains(backupSetID) ? std::optional<bool>(m_active.value(backupSetID)) : std::nullopt;
    }
    // Asks systemd (on the writer's thread) whether these sets' timers are
    // active, without writing anything; activeChanged tells the answer.
    void refreshActive(const QList<BackupSchedule::ScheduledSet>& sets);
    // Returns once nothing is being written (tests, and the end).
    void waitForDone();
    // The application's writer (the latest made that still lives), for
    // windows that show a set's schedule; null without one.
    static ScheduleWriter* current();

signals:
    // An update has been written; its failures by set.
    void written(quint64 update);
    // What systemd said of some timers came in (activeOf tells it).
    void activeChanged();

private:
    void finished(quint64 update, const QHash<qint64, QString>& failures, const QHash<qint64, bool>& active);

    struct Waiter {
        quint64 update;
        qint64 backupSetID;
        Done done;
    };
    QThreadPool m_pool;
    std::shared_ptr<std::atomic<quint64>> m_latest = std::make_shared<std::atomic<quint64>>(0);
    quint64 m_written = 0;
    QHash<qint64, QString> m_failures;
    QHash<qint64, bool> m_active;
    std::vector<Waiter> m_waiters;
};
