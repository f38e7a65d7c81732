// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "sets/BackupSet.h"

#include <QJsonArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QThread;
class QTimer;

// One import of an export file that never holds the main thread for long:
// the file is read and checked on a thread of its own, and its sets (which
// live on the main thread) are made there in short slices with the events
// handled in between, so the bus, the windows and the termination signals
// are answered while many thousands of sets come in.
//
// States: idle → reading (worker) → making (main thread, in slices) →
// ended; cancel() ends it from any state but ended. `ended` comes exactly
// once: from the event loop, or from within cancel().
class BackupSetImport : public QObject {
    Q_OBJECT

public:
    explicit BackupSetImport(QString path, QObject* parent = nullptr);
    // Waits for the reading thread (bounded by the size an export file may have).
    ~BackupSetImport() override;

    const QString& path() const { return m_path; }
    // Called on each top-level node as it is made, within the slices: work
    // per set that would otherwise hold the main thread at the end.
    void setPrepare(std::function<void(const BackupSetPtr&)> prepare) { m_prepare = std::move(prepare); }
    void start();
    // Ends the import now with nothing imported, for the reason given.
    void cancel(const QString& why);
    // Deletes the import once no preparation of a set is under way (a
    // preparation that asks the user runs events of its own, and the
    // import may be ended from within them).
    void deleteWhenIdle();

signals:
    // The sets made (not yet in any tree), or none and why the file was refused.
    void ended(const QList<BackupSetPtr>& sets, const QString& why);

private:
    enum class State { Idle, Reading, Making, Ended };
    void read();
    void makeSlice();
    void end(const QList<BackupSetPtr>& sets, const QString& why);

    const QString m_path;
    State m_state = State::Idle;
    std::unique_ptr<QThread> m_reader;
    // Written by the reader before it finishes, read here after.
    QJsonArray m_entries;
    QString m_readError;
    bool m_readOK = false;
    qsizetype m_next = 0;
    QList<BackupSetPtr> m_sets;
    std::function<void(const BackupSetPtr&)> m_prepare;
    bool m_preparing = false;
    bool m_deleteWhenIdle = false;
    QTimer* m_slices;
};
