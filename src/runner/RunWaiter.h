// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QEventLoop>
#include <QHash>
#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>

// Hears the application's run signals on the session bus (progress and end
// of each run, by set identifier) for the programs that start runs and wait
// for them: vantory3ctl and the scheduled runner.
class RunWaiter : public QObject {
    Q_OBJECT

public:
    struct End {
        bool completed = false;
        qlonglong copied = 0;
        qlonglong failed = 0;
        qlonglong removed = 0;
        QString logPath;
        // The run could not do its work: why.
        QString notDone;
        // The application left the bus before the run's end was heard.
        bool applicationGone = false;
        // Which of the set's runs ended (the application's Ending; 0 when not told).
        qulonglong run = 0;
    };
    // Exit status: 0 every item done, 1 items failed, 2 cancelled, not done
    // or the application gone.
    static int exitStatus(const End& end);

    explicit RunWaiter(QDBusConnection bus);

    // Progress of the runs, as it comes.
    struct Progress {
        qlonglong id = 0;
        qlonglong handled = 0;
        qlonglong total = 0;
        qlonglong handledBytes = 0;
        qlonglong totalBytes = 0;
        double percent = 0;
        double secondsToEnd = -1;
        QString item;
    };
    std::function<void(const Progress&)> onProgress;

    // The end of a run heard so far (signals already received are taken in
    // first): the first of the set's runs numbered past `after` (Show's
    // "runNumber" before the run was asked for: a run that went on then
    // may have walked past what the request is about).
    std::optional<End> endOf(qlonglong id, qulonglong after = 0);
    // Waits for that end, or until the application leaves the bus (at once
    // when it is not on the bus at all).
    End waitFor(qlonglong id, qulonglong after = 0);

private slots:
    void progress(qlonglong id, qlonglong handled, qlonglong total, qlonglong handledBytes, qlonglong totalBytes,
                  double percent, double secondsToEnd, const QString& item);
    void finished(qlonglong id, bool completed, qlonglong copied, qlonglong failed, qlonglong removed, const QString& logPath);
    void notDone(qlonglong id, const QString& why);
    void ending(qlonglong id, qulonglong run);

private:
    const End* heard(qlonglong id, qulonglong after) const;

    QDBusConnection m_bus;
    QHash<qlonglong, QList<End>> m_ends; // in the order heard
    QHash<qlonglong, QString> m_notDone;
    QHash<qlonglong, qulonglong> m_ending;
    bool m_applicationGone = false;
    QEventLoop m_loop;
    QTimer m_busCheck;
};
