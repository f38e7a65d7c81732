// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

#include <memory>

// A real FTP server from Debian (vsftpd, proftpd or pure-ftpd) on 127.0.0.1, with its
// own configuration in `folder`: it serves `folder/root`, whose writable
// folder "backup" is where the tests back up to. The binaries come from
// ./vantory deps (unpacked into .test-servers/ of the source tree) or from
// the system. They run as root (they switch to a user of their own); where
// they cannot, skipReason() says why. Stopped when destroyed.
class RealFTPServer {
public:
    enum class Kind { Vsftpd, ProFTPD, PureFTPd };
    struct Options {
        bool tls = false;          // explicit TLS offered, session reuse required on data connections
        bool tlsOnly = false;      // plain logins refused
        bool noPassive = false;    // PASV and EPSV refused
        bool refuseMachineListing = false; // MLSD offered in FEAT, refused when asked (proftpd)
        qint64 diskBytes = 0;      // the root on a tmpfs of this size (a full disk)
        bool noDateSetting = false; // vsftpd: MDTM sets no dates (mdtm_write=NO)
        bool tls13Only = false;     // proftpd: TLS 1.3 and nothing older, no session reuse required
        bool hideDotNames = false;  // vsftpd: names beginning with a dot left out of every listing (hide_file)
    };

    RealFTPServer(Kind kind, const QString& folder, const Options& options);
    ~RealFTPServer();
    RealFTPServer(const RealFTPServer&) = delete;
    RealFTPServer& operator=(const RealFTPServer&) = delete;

    bool started() const { return m_port > 0; }
    QString skipReason() const { return m_skipReason; }
    QString name() const;
    // "127.0.0.1:port", as an account writes it.
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
    QString user() const;
    QString password() const { return QStringLiteral("secret"); }
    // The local folder the server shows as "/backup".
    QString backupFolder() const { return m_folder + QStringLiteral("/root/backup"); }
    // Empties the backup folder (the server's user keeps owning it).
    void clearBackupFolder() const;
    // Hands a file or folder made by the test to the server's user.
    void handOver(const QString& path) const;
    // The SHA-256 fingerprint of its certificate ("AB:CD:…"), with TLS.
    QString certificateFingerprint() const { return m_fingerprint; }
    // The commands clients sent, one per line (the password left out);
    // pure-ftpd keeps no such log.
    QByteArray commandLog() const;
    void clearCommandLog() const;

    // Where a server binary is found, or an empty text.
    static QString binary(Kind kind);
    static QString programName(Kind kind);

private:
    bool writeVsftpdConfig(const Options& options, int port, int passiveFirst);
    bool writeProFTPDConfig(const Options& options, int port, int passiveFirst);
    // pure-ftpd takes its settings as arguments; its user lives in a puredb file.
    QStringList pureFTPdArguments(const Options& options, int port, int passiveFirst);
    bool makeCertificate();
    // The password in crypt(3)'s SHA-512 form, for the servers' own password files.
    QByteArray cryptedPassword() const;

    Kind m_kind;
    QString m_folder;
    std::unique_ptr<QProcess> m_process;
    bool m_mounted = false;
    int m_port = 0;
    QString m_skipReason;
    QString m_fingerprint;
};
