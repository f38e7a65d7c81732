// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/FTPTestServer.h"

#include "ftp/FTPController.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryFile>

FTPTestServer::FTPTestServer(const QString& root, const QStringList& extraArguments)
    : m_process(std::make_unique<QProcess>())
{
    // The log lies beside the served folder, not in it: "/tmp/x" gives "/tmp/x.commands.log".
    m_logPath = root + QStringLiteral(".commands.log");
    QFile::remove(m_logPath);
    QStringList arguments{QStringLiteral(VANTORY_SOURCE_DIR "/tests/support/ftp_server.py"), QStringLiteral("--root"), root,
                          QStringLiteral("--log"), m_logPath};
    arguments += extraArguments;
    m_process->start(QStringLiteral("/usr/bin/python3"), arguments);
    const QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired() && m_process->state() != QProcess::NotRunning) {
        if (!m_process->canReadLine())
            m_process->waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        if (m_process->canReadLine()) {
            const QByteArray line = m_process->readLine().trimmed();
            // "PORT 2121" gives 2121; another first line leaves the port at 0.
            if (line.startsWith("PORT "))
                m_port = line.mid(5).toInt();
            break;
        }
    }
    if (m_port == 0) {
        m_process->waitForFinished(100);
        m_errors = QString::fromUtf8(m_process->readAllStandardError());
    }
}

FTPTestServer::~FTPTestServer()
{
    m_process->kill();
    // Waiting first means the server cannot write the log again after its removal.
    m_process->waitForFinished(5000);
    QFile::remove(m_logPath);
}

QString FTPTestServer::host() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

void FTPTestServer::useFor(FTPController& account, const QString& directory) const
{
    account.setHostName(host());
    account.setUserName(QStringLiteral("backup"));
    account.setPassword(QStringLiteral("secret"));
    account.setDirectory(directory);
}

QByteArray FTPTestServer::commandLog() const
{
    QFile log(m_logPath);
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
}

void FTPTestServer::clearCommandLog() const
{
    QFile::remove(m_logPath);
}
