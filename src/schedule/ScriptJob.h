// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QTimer>

#include <memory>

// One launch or finish script of a set, run without holding up the
// application: a shell script is a child process watched from the event loop
// with a time limit (the setting "ScriptTimeLimitSeconds", default 600); a
// tell block is delivered at once. Exactly one `finished` follows `start`,
// from the event loop.
//
// States: created → running → finished (ended, stopped, timed out, or not
// started).
class ScriptJob : public QObject {
    Q_OBJECT

public:
    // `role` names the script in the report ("launch", "finish").
    ScriptJob(QString script, QString role, QObject* parent = nullptr);
    ~ScriptJob() override;

    void start();
    // Ends a shell script still running (the run was cancelled meanwhile).
    void stop();
    bool wasStopped() const { return m_stopped; }

    // What the run's log says of it: the script's output, then how it ended.
    QString report() const;

    static int timeLimitSeconds();

signals:
    void finished();

private:
    void shellEnded();
    void killGroup();
    void end();

    QString m_script;
    QString m_role;
    std::unique_ptr<QProcess> m_process;
    QTimer m_limit;
    QString m_output;
    QString m_ending;
    bool m_stopped = false;
    bool m_timedOut = false;
    bool m_ended = false;
};
