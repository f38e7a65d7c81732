// SPDX-License-Identifier: GPL-3.0-or-later
#include "schedule/ScriptJob.h"

#include "platform/UserDefaults.h"
#include "schedule/ScriptInterpreter.h"
#include "schedule/SystemActions.h"
#include "util/SystemLog.h"

#include <QCoreApplication>

#include <csignal>
#include <unistd.h>

namespace {

// Counted in QString characters after decoding, not in bytes.
constexpr qsizetype kOutputLimit = 64 * 1024;

QString localized(const char* text)
{
    return QCoreApplication::translate("Vantory3", text);
}

} // namespace

ScriptJob::ScriptJob(QString script, QString role, QObject* parent)
    : QObject(parent)
    , m_script(std::move(script))
    , m_role(std::move(role))
{
    m_limit.setSingleShot(true);
    connect(&m_limit, &QTimer::timeout, this, [this] {
        m_timedOut = true;
        killGroup();
    });
}

ScriptJob::~ScriptJob()
{
    if (m_process && m_process->state() != QProcess::NotRunning) {
        // Disconnected first, so that the dying process does not call back into an object being
        // destroyed.
        m_process->disconnect(this);
        killGroup();
        m_process->waitForFinished(1000);
    }
}

int ScriptJob::timeLimitSeconds()
{
    const QVariant configured = UserDefaults::standardUserDefaults().objectForKey(QStringLiteral("ScriptTimeLimitSeconds"));
    // Unset means ten minutes; zero, negative or non-numeric values become one second.
    return configured.isValid() ? std::max(1, configured.toInt()) : 600;
}

void ScriptJob::start()
{
    const auto parsed = ScriptInterpreter::parse(m_script);
    if (!parsed || parsed->tell) {
        // A tell block is delivered at once; text that does not parse does nothing.
        if (parsed)
            SystemActions::runAppleScriptWithString(m_script);
        m_ending = parsed ? QString() : localized("The %1 script could not be read.").arg(m_role);
        // Queued, so finished comes after start has returned, and a caller may still connect to it
        // in between.
        QMetaObject::invokeMethod(this, &ScriptJob::end, Qt::QueuedConnection);
        return;
    }
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setStandardInputFile(QProcess::nullDevice());
    // A group of its own, so that stopping it ends whatever it started too.
    m_process->setChildProcessModifier([] { ::setpgid(0, 0); });
    connect(m_process.get(), &QProcess::readyRead, this, [this] {
        // Read even past the limit, so that surplus output does not pile up in the process's
        // buffer.
        const QString more = QString::fromLocal8Bit(m_process->readAll());
        if (m_output.size() < kOutputLimit)
            m_output += more.left(kOutputLimit - m_output.size());
    });
    connect(m_process.get(), &QProcess::finished, this, &ScriptJob::shellEnded);
    connect(m_process.get(), &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // Other errors, such as a crash, are followed by QProcess::finished; a failed start is
        // not, so the job must end here.
        if (error == QProcess::FailedToStart) {
            m_ending = localized("The %1 script could not be started.").arg(m_role);
            end();
        }
    });
    m_limit.start(std::chrono::seconds(timeLimitSeconds()));
    m_process->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), m_script});
}

void ScriptJob::stop()
{
    m_stopped = true;
    killGroup();
}

void ScriptJob::killGroup()
{
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return;
    // A negative number addresses the whole group. The check matters because 0 would signal this
    // program's own group.
    if (const qint64 pid = m_process->processId(); pid > 0)
        ::kill(static_cast<pid_t>(-pid), SIGKILL);
    // Reaches the shell itself in case its group does not exist yet.
    m_process->kill();
}

void ScriptJob::shellEnded()
{
    m_limit.stop();
    // The flags are looked at before the exit status, because a shell killed by SIGKILL also
    // counts as a crash. A time limit that ran out takes precedence over stop.
    if (m_timedOut)
        m_ending = localized("The %1 script was stopped after %2 seconds.").arg(m_role).arg(timeLimitSeconds());
    else if (m_stopped)
        m_ending = localized("The %1 script was stopped.").arg(m_role);
    else if (m_process->exitStatus() == QProcess::CrashExit)
        m_ending = localized("The %1 script ended abnormally.").arg(m_role);
    else
        m_ending = localized("The %1 script ended with status %2.").arg(m_role).arg(m_process->exitCode());
    if (m_timedOut)
        SystemLog::write(QStringLiteral("Vantory3: %1").arg(m_ending));
    end();
}

void ScriptJob::end()
{
    // Keeps finished from being emitted twice, whichever paths lead here.
    if (m_ended)
        return;
    m_ended = true;
    m_limit.stop();
    emit finished();
}

QString ScriptJob::report() const
{
    QString text = m_output;
    // The ending gets a line of its own: output "ok" and status 0 give "ok", then the sentence
    // about status 0. After a tell block both parts are empty, and so is the report.
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n')))
        text += QLatin1Char('\n');
    if (!m_ending.isEmpty())
        text += m_ending + QLatin1Char('\n');
    return text;
}
