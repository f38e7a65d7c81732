// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/RealFTPServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// vsftpd's anonymous user: a user of the base system whose home exists
// (vsftpd changes into it before the anonymous root).
constexpr const char* kVsftpdUser = "daemon";
// proftpd's user lives only in its own password file, as nobody.
constexpr uid_t kProFTPDUid = 65534;
// The constructor reserves one port more than this, the first for control. With first = 30000 the
// control port is 30000 and the passive range 30001 to 30016, which is why each configuration ends
// its range at passiveFirst + kPassivePorts - 1.
constexpr int kPassivePorts = 16;

// A socket and the address of a port of 127.0.0.1; the socket is -1 when none could be had.
int loopbackSocket(int port, sockaddr_in* address)
{
    *address = {};
    address->sin_family = AF_INET;
    address->sin_port = htons(quint16(port));
    address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The caller owns the returned descriptor and closes it. SOCK_CLOEXEC keeps it out of programs
    // started meanwhile.
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

bool portIsFree(int port)
{
    sockaddr_in address;
    const int fd = loopbackSocket(port, &address);
    // The bind is made without SO_REUSEADDR and without listening, so a port still held by a
    // recently closed connection counts as taken too. The answer holds only for this moment, since
    // the port is given up again below.
    const bool free = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    return free;
}

// A run of free ports the server may listen on: the first for its control
// connection, the rest for passive data connections.
int freePortRun(int count)
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        // For count = 17 the first port lies between 20000 and 59982, so the last port of a run is
        // at most 59998. A run with one taken port is dropped whole and a new random start is
        // drawn.
        const int first = 20000 + int(QRandomGenerator::global()->bounded(40000 - count));
        bool all = true;
        for (int port = first; port < first + count && all; ++port)
            all = portIsFree(port);
        if (all)
            return first;
    }
    // After 200 failed draws 0 stands for "no run found"; the constructor checks for it before it
    // starts a server.
    return 0;
}

bool accepts(int port)
{
    sockaddr_in address;
    const int fd = loopbackSocket(port, &address);
    // A completed connect is the proof that the server listens. The connection is closed at once,
    // so the server sees a client that comes and goes without logging in.
    const bool connected = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    return connected;
}

bool writeText(const QString& path, const QByteArray& text)
{
    QFile file(path);
    // Truncate matters when the folder is used again: a shorter text would otherwise keep the tail
    // of the older file. A short write counts as a failure.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

uid_t serverUid(RealFTPServer::Kind kind)
{
    if (kind != RealFTPServer::Kind::Vsftpd)
        return kProFTPDUid;
    // getpwnam returns a pointer into storage that later calls overwrite, so only the number is
    // taken out. Without such a user the uid falls back to 65534.
    const passwd* entry = ::getpwnam(kVsftpdUser);
    return entry ? entry->pw_uid : kProFTPDUid;
}

} // namespace

QString RealFTPServer::programName(Kind kind)
{
    // The result is used both as the file name that binary() looks for and as the name in skip
    // messages, so it has to stay equal to the executable's name.
    return kind == Kind::Vsftpd ? QStringLiteral("vsftpd") : kind == Kind::ProFTPD ? QStringLiteral("proftpd")
                                                                                    : QStringLiteral("pure-ftpd");
}

QString RealFTPServer::binary(Kind kind)
{
    const QString name = programName(kind);
    // The unpacked copy in the source tree wins over an installed one. The proftpd modules and
    // pure-pw are later found relative to the path returned here, so they come from the same tree
    // as the server.
    for (const QString& folder : {QStringLiteral(VANTORY_SOURCE_DIR "/.test-servers/usr/sbin"), QStringLiteral("/usr/sbin")}) {
        const QString path = folder + QLatin1Char('/') + name;
        if (QFileInfo(path).isExecutable())
            return path;
    }
    return {};
}

QString RealFTPServer::name() const
{
    return programName(m_kind);
}

QString RealFTPServer::user() const
{
    // These names have to match the configurations: vsftpd is set up with local_enable=NO and
    // takes anonymous logins, while the other two get a password file whose single line is for
    // "backup".
    return m_kind == Kind::Vsftpd ? QStringLiteral("anonymous") : QStringLiteral("backup");
}

RealFTPServer::RealFTPServer(Kind kind, const QString& folder, const Options& options)
    : m_kind(kind)
    , m_folder(folder)
{
    const QString program = binary(kind);
    // Every early return in this constructor leaves m_port at 0, so started() stays false and
    // m_skipReason tells why. The object is still complete, and its destructor undoes whatever was
    // done up to then.
    if (program.isEmpty()) {
        m_skipReason = name() + QStringLiteral(" is not there: ./vantory deps unpacks it into .test-servers/");
        return;
    }
    if (::geteuid() != 0) {
        m_skipReason = name() + QStringLiteral(" runs as root only (it changes to its own user)");
        return;
    }
    QDir().mkpath(m_folder + QStringLiteral("/root"));
    // This folder stays empty; vsftpd's configuration names it as secure_chroot_dir.
    QDir().mkpath(m_folder + QStringLiteral("/empty"));
    // The server's users pass through the folder; only root writes its root.
    for (QString at = m_folder; at.size() > 1; at = QFileInfo(at).path())
        QFile::setPermissions(at, QFile::permissions(at) | QFile::ExeOther | QFile::ExeGroup);
    // The mount has to come before the backup folder is made, because a tmpfs mounted later would
    // hide that folder. For diskBytes = 1048576 the options read "size=1048576,mode=0755", which
    // leaves the top of the root writable by its owner only.
    if (options.diskBytes > 0) {
        const QByteArray size = "size=" + QByteArray::number(options.diskBytes) + ",mode=0755";
        if (::mount("tmpfs", QFile::encodeName(m_folder + QStringLiteral("/root")).constData(), "tmpfs", 0, size.constData()) != 0) {
            m_skipReason = QStringLiteral("a tmpfs cannot be mounted here: ") + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        // Set only after a successful mount, so the destructor never unmounts something this
        // object did not mount.
        m_mounted = true;
    }
    QDir().mkpath(backupFolder());
    // The folder was just made by root; without the change of owner the server's user could not
    // write into it.
    handOver(backupFolder());
    // The certificate has to exist before the configurations are made: they name cert.pem and
    // key.pem, and for pure-ftpd both files are read and joined.
    if ((options.tls || options.tlsOnly || options.tls13Only) && !makeCertificate()) {
        m_skipReason = QStringLiteral("openssl could not make a certificate");
        return;
    }
    // A result of 0 is not caught until after the configuration is written, but no server is
    // started with it.
    const int first = freePortRun(kPassivePorts + 1);
    QStringList arguments;
    bool written = false;
    if (kind == Kind::Vsftpd) {
        written = writeVsftpdConfig(options, first, first + 1);
        arguments = {m_folder + QStringLiteral("/server.conf")};
    } else if (kind == Kind::ProFTPD) {
        written = writeProFTPDConfig(options, first, first + 1);
        // With -n proftpd stays in the foreground, so m_process is the server itself and its state
        // tells whether the server still runs.
        arguments = {QStringLiteral("-n"), QStringLiteral("-q"), QStringLiteral("-c"), m_folder + QStringLiteral("/server.conf")};
    } else {
        arguments = pureFTPdArguments(options, first, first + 1);
        // pure-ftpd has no configuration file here; an empty argument list is how its preparation
        // reports failure.
        written = !arguments.isEmpty();
    }
    if (first == 0 || !written) {
        m_skipReason = QStringLiteral("no configuration could be written");
        return;
    }
    m_process = std::make_unique<QProcess>();
    // Error output goes into server.out together with normal output, as that file becomes the skip
    // reason if the start fails.
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setStandardOutputFile(m_folder + QStringLiteral("/server.out"));
    m_process->start(program, arguments);
    const QDeadlineTimer deadline(10000);
    // The loop ends in one of three ways: the port accepts a connection, the process ends early,
    // or ten seconds pass.
    while (!deadline.hasExpired() && m_process->state() != QProcess::NotRunning) {
        if (accepts(first)) {
            // The only place where m_port is set, and thus what makes started() true.
            m_port = first;
            return;
        }
        // The wait doubles as the pause between two attempts and lets QProcess notice that the
        // server has ended, which the loop condition depends on.
        m_process->waitForFinished(20); // the server either listens or ends
    }
    QFile out(m_folder + QStringLiteral("/server.out"));
    out.open(QIODevice::ReadOnly);
    // Also reached when the server still runs but never listened in time; the destructor then
    // stops it like any other.
    m_skipReason = name() + QStringLiteral(" did not start: ") + QString::fromUtf8(out.readAll());
}

RealFTPServer::~RealFTPServer()
{
    // There is no process if the constructor gave up earlier. A server that ignores the polite
    // request for five seconds is killed.
    if (m_process) {
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    // Unmounting comes after the server has been stopped. MNT_DETACH takes the mount out of the
    // tree even if something still holds a file in it open.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_folder + QStringLiteral("/root")).constData(), MNT_DETACH);
}

QByteArray RealFTPServer::cryptedPassword() const
{
    QProcess hash;
    // The hash gets a new random salt at each call, so two results differ although both fit the
    // same password.
    hash.start(QStringLiteral("openssl"), {"passwd", "-6", password()});
    if (!hash.waitForFinished(10000) || hash.exitCode() != 0)
        return {};
    // The newline after the hash has to go: the hash is placed in the middle of a colon-separated
    // line, which it would break in two.
    return hash.readAllStandardOutput().trimmed();
}

bool RealFTPServer::makeCertificate()
{
    QProcess openssl;
    // With -nodes the key is stored without a passphrase, so a server can load it with nobody
    // there to type one.
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                   "-keyout", m_folder + "/key.pem", "-out", m_folder + "/cert.pem"});
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        return false;
    QProcess digest;
    digest.start(QStringLiteral("openssl"), {"x509", "-noout", "-fingerprint", "-sha256", "-in", m_folder + "/cert.pem"});
    if (!digest.waitForFinished(10000) || digest.exitCode() != 0)
        return false;
    const QString line = QString::fromLatin1(digest.readAllStandardOutput()).trimmed();
    // openssl prints a label, an equals sign and the digest: "sha256 Fingerprint=AB:CD" becomes
    // "AB:CD". Without an equals sign indexOf gives -1, so mid(0) keeps the whole line.
    m_fingerprint = line.mid(line.indexOf(QLatin1Char('=')) + 1);
    return !m_fingerprint.isEmpty();
}

bool RealFTPServer::writeVsftpdConfig(const Options& options, int port, int passiveFirst)
{
    const auto yes = [](bool value) { return value ? QByteArray("YES") : QByteArray("NO"); };
    // background=NO keeps vsftpd as the process that m_process watches. log_ftp_protocol=YES
    // writes the "FTP command" lines that commandLog() picks apart, so the two have to change
    // together.
    QByteArray config = "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nbackground=NO\n"
                        "listen_port=" + QByteArray::number(port) + "\n"
                        "anonymous_enable=YES\nlocal_enable=NO\nno_anon_password=YES\n"
                        "write_enable=YES\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\n"
                        "anon_other_write_enable=YES\nanon_umask=022\n"
                        "ftp_username=" + QByteArray(kVsftpdUser) + "\n"
                        "anon_root=" + QFile::encodeName(m_folder) + "/root\n"
                        "secure_chroot_dir=" + QFile::encodeName(m_folder) + "/empty\n"
                        "seccomp_sandbox=NO\nsyslog_enable=NO\nxferlog_enable=YES\ndual_log_enable=NO\n"
                        "log_ftp_protocol=YES\nvsftpd_log_file=" + QFile::encodeName(m_folder) + "/commands.log\n"
                        "pasv_enable=" + yes(!options.noPassive) + "\n"
                        "pasv_min_port=" + QByteArray::number(passiveFirst) + "\n"
                        "pasv_max_port=" + QByteArray::number(passiveFirst + kPassivePorts - 1) + "\n"
                        "connect_from_port_20=NO\n"
                        "mdtm_write=" + yes(!options.noDateSetting) + "\n";
    if (options.hideDotNames)
        config += "hide_file={.*}\n";
    // Anonymous sessions get TLS only with allow_anon_ssl. With tls alone both force settings are
    // NO and plain logins go on working; tlsOnly turns both to YES, for logins and for data.
    if (options.tls || options.tlsOnly) {
        config += "ssl_enable=YES\nallow_anon_ssl=YES\nrequire_ssl_reuse=YES\n"
                  "force_anon_logins_ssl=" + yes(options.tlsOnly) + "\n"
                  "force_anon_data_ssl=" + yes(options.tlsOnly) + "\n"
                  "rsa_cert_file=" + QFile::encodeName(m_folder) + "/cert.pem\n"
                  "rsa_private_key_file=" + QFile::encodeName(m_folder) + "/key.pem\n";
    }
    return writeText(m_folder + QStringLiteral("/server.conf"), config);
}

bool RealFTPServer::writeProFTPDConfig(const Options& options, int port, int passiveFirst)
{
    const QByteArray hash = cryptedPassword();
    // An empty hash means openssl failed; writing it would give the account a password field that
    // fits nothing useful, so the configuration is given up.
    if (hash.isEmpty())
        return false;
    const QByteArray folder = QFile::encodeName(m_folder);
    const QByteArray uid = QByteArray::number(kProFTPDUid);
    // The fields are name, hash, uid, gid, an empty description, home and shell. The home is the
    // served root, and "DefaultRoot ~" below locks the session into it, so the client sees
    // folder/root as "/".
    if (!writeText(m_folder + "/passwd", "backup:" + hash + ":" + uid + ":" + uid
                                             + "::" + folder + "/root:/bin/sh\n")
        || !writeText(m_folder + "/group", "backup:x:" + uid + ":\n"))
        return false;
    // proftpd reads no password file that others may read.
    QFile::setPermissions(m_folder + "/passwd", QFile::ReadOwner | QFile::WriteOwner);
    QFile::setPermissions(m_folder + "/group", QFile::ReadOwner | QFile::WriteOwner);
    // The format "%r" logs each command as the client sent it, one per line, which lets
    // commandLog() return proftpd's file unchanged.
    QByteArray config = "ServerType standalone\nServerName \"test server\"\nDefaultServer on\n"
                        "Port " + QByteArray::number(port) + "\nDefaultAddress 127.0.0.1\nSocketBindTight on\n"
                        "UseIPv6 off\nUseReverseDNS off\nUser nobody\nGroup nogroup\n"
                        "PidFile " + folder + "/proftpd.pid\nScoreboardFile " + folder + "/proftpd.scoreboard\n"
                        "DelayTable none\nWtmpLog off\nTransferLog none\nSystemLog " + folder + "/system.log\n"
                        "LogFormat commands \"%r\"\nExtendedLog " + folder + "/commands.log ALL commands\n"
                        "AuthOrder mod_auth_file.c\nAuthUserFile " + folder + "/passwd\nAuthGroupFile " + folder + "/group\n"
                        "RequireValidShell off\nDefaultRoot ~\nAllowOverwrite on\nUmask 022\n"
                        "PassivePorts " + QByteArray::number(passiveFirst) + " "
                        + QByteArray::number(passiveFirst + kPassivePorts - 1) + "\n"
                        "MaxInstances 30\n";
    if (options.noPassive)
        config += "<Limit PASV EPSV>\n  DenyAll\n</Limit>\n";
    if (options.refuseMachineListing)
        config += "<Limit MLSD MLST>\n  DenyAll\n</Limit>\n";
    // The module path is taken from the binary's place: usr/sbin/proftpd leads to
    // usr/sbin/../lib/proftpd. LoadModule stands before the TLS directives because proftpd knows
    // those only once mod_tls is loaded.
    if (options.tls || options.tlsOnly || options.tls13Only) {
        config += "ModulePath " + QFile::encodeName(QFileInfo(binary(Kind::ProFTPD)).path()) + "/../lib/proftpd\n"
                  "LoadModule mod_tls.c\n"
                  "TLSEngine on\nTLSLog " + folder + "/tls.log\n"
                  + (options.tls13Only ? QByteArray("TLSProtocol TLSv1.3\nTLSOptions NoSessionReuseRequired\n")
                                       : QByteArray("TLSProtocol TLSv1.2 TLSv1.3\n")) +
                  "TLSRSACertificateFile " + folder + "/cert.pem\nTLSRSACertificateKeyFile " + folder + "/key.pem\n"
                  "TLSVerifyClient off\n"
                  "TLSRequired " + (options.tlsOnly ? QByteArray("on") : QByteArray("off")) + "\n";
    }
    return writeText(m_folder + QStringLiteral("/server.conf"), config);
}

QStringList RealFTPServer::pureFTPdArguments(const Options& options, int port, int passiveFirst)
{
    // The user's line written here: pure-pw's own hash costs seconds of
    // processor time at every login.
    const QString database = m_folder + QStringLiteral("/users.pdb");
    const QByteArray hash = cryptedPassword();
    const QByteArray uid = QByteArray::number(kProFTPDUid);
    // The "/./" in the home marks where pure-ftpd puts the session's root, so everything before it
    // is out of the client's sight.
    if (hash.isEmpty()
        || !writeText(m_folder + "/users.passwd", "backup:" + hash + ":" + uid + ":" + uid + "::" + QFile::encodeName(m_folder)
                                                      + "/root/./::::::::::::\n"))
        return {};
    QProcess users;
    // The server reads the indexed database and not the text file, so the text has to be compiled
    // before the start. pure-pw is looked up beside the server's own sbin folder.
    users.start(QFileInfo(binary(Kind::PureFTPd)).path() + QStringLiteral("/../bin/pure-pw"),
                {"mkdb", database, "-f", m_folder + "/users.passwd"});
    if (!users.waitForFinished(10000) || users.exitCode() != 0)
        return {};
    // -E refuses anonymous logins and -A locks every user into the home. -u 1 sets the lowest uid
    // that may log in, which 65534 passes.
    QStringList arguments{"-S", QStringLiteral("127.0.0.1,%1").arg(port), "-l", "puredb:" + database, "-E", "-A", "-H",
                          "-u", "1", "-p", QStringLiteral("%1:%2").arg(passiveFirst).arg(passiveFirst + kPassivePorts - 1),
                          "-g", m_folder + "/pure-ftpd.pid"};
    if (options.tls || options.tlsOnly) {
        QFile both(m_folder + QStringLiteral("/both.pem"));
        QFile key(m_folder + QStringLiteral("/key.pem"));
        QFile certificate(m_folder + QStringLiteral("/cert.pem"));
        if (!both.open(QIODevice::WriteOnly) || !key.open(QIODevice::ReadOnly) || !certificate.open(QIODevice::ReadOnly))
            return {};
        // pure-ftpd wants key and certificate in one file. The text reaches the disk at the latest
        // when `both` is closed at the end of this block, before the server is started.
        both.write(key.readAll() + certificate.readAll());
        arguments += {"-Y", options.tlsOnly ? "2" : "1", "-2", both.fileName()};
    }
    return arguments;
}

void RealFTPServer::clearBackupFolder() const
{
    QDir backup(backupFolder());
    // The list is complete before the first removal, so deleting does not disturb the walk. Hidden
    // and System bring in dot names and dangling links, which would otherwise stay behind.
    for (const QFileInfo& entry : backup.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        // A link to a folder is removed as a link. Treating it as a folder would empty the place
        // it points to.
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.filePath()).removeRecursively();
        else
            QFile::remove(entry.filePath());
    }
}

void RealFTPServer::handOver(const QString& path) const
{
    // The same number is used for owner and group.
    const uid_t uid = serverUid(m_kind);
    const QByteArray bytes = QFile::encodeName(path);
    // If the owner cannot be changed, the method ends without a report and leaves the contents as
    // they are.
    if (::chown(bytes.constData(), uid, uid) != 0)
        return;
    if (!QFileInfo(path).isDir() || QFileInfo(path).isSymLink())
        return;
    // The iterator does not follow links to folders, and lchown changes a link itself and not its
    // target, so nothing outside the tree changes owner by way of a link within it.
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        (void)::lchown(QFile::encodeName(it.next()).constData(), uid, uid);
}

QByteArray RealFTPServer::commandLog() const
{
    QFile log(m_folder + QStringLiteral("/commands.log"));
    // A log that does not exist gives an empty result; this is also the way out for pure-ftpd,
    // which writes none.
    if (!log.open(QIODevice::ReadOnly))
        return {};
    if (m_kind == Kind::ProFTPD)
        return log.readAll();
    // vsftpd: ... FTP command: Client "127.0.0.1", "STOR name"
    QByteArray commands;
    for (const QByteArray& line : log.readAll().split('\n')) {
        const qsizetype at = line.indexOf("FTP command: Client \"");
        if (at < 0)
            continue;
        const qsizetype open = line.indexOf("\", \"", at);
        // The separator is four characters long, and five takes off the closing quote as well.
        // With open = 40 and a line of 48 characters ending in "PWD" and its quote, mid(44, 3)
        // gives PWD.
        if (open >= 0 && line.endsWith('"'))
            commands += line.mid(open + 4, line.size() - open - 5) + '\n';
    }
    return commands;
}

void RealFTPServer::clearCommandLog() const
{
    QFile log(m_folder + QStringLiteral("/commands.log"));
    // The file is emptied in place and not removed: a running server may hold it open and would go
    // on writing to a removed file that commandLog() could no longer find.
    if (log.open(QIODevice::WriteOnly | QIODevice::Truncate))
        log.close();
}
