// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

// The real FTP server of the tests (pyftpdlib on 127.0.0.1, a free port),
// serving `root` to the user "backup" with the password "secret". Extra
// arguments make it misbehave (see ftp_server.py). Stopped when destroyed.
class FTPTestServer {
public:
    FTPTestServer(const QString& root, const QStringList& extraArguments = {});
    ~FTPTestServer();

    bool started() const { return m_port > 0; }
    int port() const { return m_port; }
    // "127.0.0.1:port", as an account writes it.
    QString host() const;
    // Points an account at this server's user "backup" and a folder of its root.
    void useFor(class FTPController& account, const QString& directory = QStringLiteral("backup")) const;
    // The commands clients sent, one per line.
    QByteArray commandLog() const;
    void clearCommandLog() const;
    QString errors() const { return m_errors; }
    // The server's process (to hold it, as a server that falls silent).
    qint64 processId() const { return m_process ? m_process->processId() : 0; }

private:
    std::unique_ptr<QProcess> m_process;
    QString m_logPath;
    QString m_errors;
    int m_port = 0;
};
