// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProcess>
#include <QString>

#include <memory>

// The real OpenSSH server of the tests: /usr/sbin/sshd on 127.0.0.1 at a
// free port, with its own configuration, host key and authorized key, all in
// `folder` (the test's own). It serves the whole file system over SFTP
// (internal-sftp, no chroot) to the user running the tests, who logs in with
// authorizedKeyFile(). Passwords are asked for but never known: the tests
// never set one for a real account. Nothing of the machine's ssh setup
// (/etc/ssh, its sshd, the real ~/.ssh) is read or changed. Stopped, with
// every connection it holds, when destroyed.
class SSHTestServer {
public:
    explicit SSHTestServer(const QString& folder);
    // The same with another program as the SFTP subsystem (sshd's Subsystem line).
    SSHTestServer(const QString& folder, const QString& sftpSubsystem);
    ~SSHTestServer();
    SSHTestServer(const SSHTestServer&) = delete;
    SSHTestServer& operator=(const SSHTestServer&) = delete;

    bool started() const { return m_process && m_process->state() == QProcess::Running && m_port > 0; }
    int port() const { return m_port; }
    // "127.0.0.1:port", as an account writes it.
    QString host() const;
    // The user the server lets in: the one running the tests.
    QString user() const { return m_user; }
    // The private key whose public half the server takes (no passphrase).
    QString authorizedKeyFile() const;
    // "SHA256:…", as ssh-keygen -l -E sha256 prints the host key's fingerprint.
    QString hostKeyFingerprint() const { return m_fingerprint; }
    // The host as known_hosts names it ("[127.0.0.1]:port").
    QString knownHostsEntryName() const { return QStringLiteral("[127.0.0.1]:%1").arg(m_port); }
    // Lets in the holder of one more key too (a public key file's line).
    bool authorize(const QString& publicKeyFile);

    // Stops the server, makes a new host key and starts it again on the same
    // port: a server set up again, or someone in between. True when it runs.
    bool restartWithNewHostKey();
    // Kills the processes of every open connection, as a network cut would
    // end them; the listener goes on taking new ones. The number killed.
    int killSessions();

    // What sshd logged (LogLevel VERBOSE), and why it did not start.
    QString errors() const;

private:
    bool makeKey(const QString& file, const QString& comment);
    bool writeConfiguration();
    bool start();
    void stop();

    QString m_folder;
    QString m_subsystem;
    QString m_user;
    QString m_fingerprint;
    QString m_problem;
    int m_port = 0;
    std::unique_ptr<QProcess> m_process;
};
