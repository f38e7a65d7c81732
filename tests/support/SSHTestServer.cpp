// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/SSHTestServer.h"

#include "support/TestEnvironment.h"
#include "util/Descriptor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
// glibc 2.36's header declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace {

// The path is absolute because sshd starts itself again for connections and refuses to run when
// called by a bare name.
const QString kSSHD = QStringLiteral("/usr/sbin/sshd");
const QString kKeygen = QStringLiteral("/usr/bin/ssh-keygen");

// Whether nothing is bound to this port of 127.0.0.1 now (0: let the system pick one).
int bindablePort(int port)
{
    Descriptor probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(quint16(port));
    socklen_t length = sizeof address;
    // getsockname tells which port was really bound. For port 0 that is the one the system picked;
    // for any other it is the number passed in, so freePort() can compare the two. Every failure
    // gives 0.
    if (!probe.valid() || ::bind(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

// A port of 127.0.0.1 that nothing listens on now, below the range the system hands
// out to outgoing connections: the server is started again on the same port, and a
// connection of any other program could take a port of that range in between.
int freePort()
{
    // The usual Linux lower bound, kept if the file cannot be read or does not begin with a
    // positive number.
    int lowestEphemeral = 32768;
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly)) {
        // The file holds two numbers parted by a tab; simplified() turns that into one blank, so
        // "32768 60999" splits cleanly and the first part is the lower bound.
        const QList<QByteArray> bounds = range.readAll().simplified().split(' ');
        if (!bounds.isEmpty() && bounds.first().toInt() > 0)
            lowestEphemeral = bounds.first().toInt();
    }
    const int lowest = 10000;
    // With the bound at 32768 the candidates run from 10000 to 32767. If a system hands out ports
    // from 1024 on, the difference is negative and the search is skipped.
    if (lowestEphemeral - lowest > 1000) {
        for (int attempt = 0; attempt < 50; ++attempt) {
            const int port = lowest + int(QRandomGenerator::global()->bounded(lowestEphemeral - lowest));
            if (bindablePort(port) == port)
                return port;
        }
    }
    // The last resort may lie in the range for outgoing connections; it is 0 if even that bind
    // fails.
    return bindablePort(0);
}

// Every process below `root`, read off /proc at this moment.
std::vector<pid_t> descendantsOf(pid_t root)
{
    // One pass over /proc collects the children of every parent, and the tree is then walked in
    // memory. Processes started after the pass are not seen.
    QHash<pid_t, QList<pid_t>> children;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        // A process may end between the listing and this open; it is simply left out.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (command) state ppid …": the command may hold blanks and parentheses.
        const QByteArray line = stat.readAll();
        // Cutting after the last parenthesis leaves the state first and the parent second: "812 (a
        // (b)) S 700 1" becomes "S 700 1", so field 1 is 700.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            children[pid_t(fields.at(1).toInt())].append(pid);
    }
    std::vector<pid_t> found;
    std::vector<pid_t> pending{root};
    // The root itself is not part of the result. A parent is always put in before its own
    // children.
    while (!pending.empty()) {
        const pid_t parent = pending.back();
        pending.pop_back();
        for (const pid_t child : children.value(parent)) {
            found.push_back(child);
            pending.push_back(child);
        }
    }
    return found;
}

QString runningUser()
{
    // The server runs as the user of the test, and so this is also the account that clients log in
    // with.
    const passwd* entry = ::getpwuid(::geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

// A configuration value in quotes, its % not taken for one of sshd's tokens.
QByteArray quoted(const QString& path)
{
    return '"' + QFile::encodeName(path).replace("%", "%%") + '"';
}

} // namespace

SSHTestServer::SSHTestServer(const QString& folder)
    : SSHTestServer(folder, QStringLiteral("internal-sftp"))
{
}

SSHTestServer::SSHTestServer(const QString& folder, const QString& sftpSubsystem)
    : m_folder(folder)
    , m_subsystem(sftpSubsystem)
    , m_user(runningUser())
{
    // Both programs are checked before anything is made, so a machine without OpenSSH gets one
    // clear message and no half-filled folder.
    if (!QFileInfo(kSSHD).isExecutable() || !QFileInfo(kKeygen).isExecutable()) {
        m_problem = QStringLiteral("%1 or %2 is missing: the SFTP tests need OpenSSH "
                                   "(openssh-server, openssh-client, openssh-sftp-server; ./vantory deps)")
                        .arg(kSSHD, kKeygen);
        return;
    }
    QDir().mkpath(m_folder);
    // As root sshd wants its privilege separation folder; the only path
    // outside the test's folder that the tests make (empty, as the package would).
    if (::geteuid() == 0 && !QDir().mkpath(QStringLiteral("/run/sshd"))) {
        m_problem = QStringLiteral("/run/sshd could not be made");
        return;
    }
    if (!makeKey(m_folder + QStringLiteral("/hostkey"), QStringLiteral("vantory test host"))
        || !makeKey(m_folder + QStringLiteral("/client"), QStringLiteral("vantory test client")))
        return;
    // QFile::copy does not overwrite, so a file left from an earlier run in the same folder would
    // make the copy fail.
    QFile::remove(m_folder + QStringLiteral("/authorized_keys"));
    if (!QFile::copy(m_folder + QStringLiteral("/client.pub"), m_folder + QStringLiteral("/authorized_keys"))) {
        m_problem = QStringLiteral("authorized_keys could not be written");
        return;
    }
    // Another program may take the port between the probe and sshd's bind: a new one then.
    for (int attempt = 0; attempt < 5 && !started(); ++attempt) {
        // The port has to be set before the configuration is written, and the configuration before
        // start(), since each step uses the result of the one before.
        m_port = freePort();
        if (m_port == 0 || !writeConfiguration())
            return;
        // The result is not needed here: the loop condition asks started(), and a failed start
        // leaves its message in m_problem.
        start();
    }
}

SSHTestServer::~SSHTestServer()
{
    stop();
}

QString SSHTestServer::host() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

QString SSHTestServer::authorizedKeyFile() const
{
    // This is the private half; its public half, client.pub, was copied to authorized_keys by the
    // constructor.
    return m_folder + QStringLiteral("/client");
}

bool SSHTestServer::authorize(const QString& publicKeyFile)
{
    QFile key(publicKeyFile);
    QFile authorized(m_folder + QStringLiteral("/authorized_keys"));
    // Append keeps the keys already there, the client key among them. sshd reads the file anew at
    // each login, so no restart is needed.
    if (!key.open(QIODevice::ReadOnly) || !authorized.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    // Exactly one newline ends the entry, whatever the key file ended with, so the next key
    // appended starts a line of its own.
    QByteArray line = key.readAll().trimmed();
    line.append('\n');
    return authorized.write(line) == line.size();
}

QString SSHTestServer::errors() const
{
    QFile log(m_folder + QStringLiteral("/sshd.log"));
    const QString logged = log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    // The class's own message comes first, followed by the server's whole log, which spans
    // restarts because start() appends to it.
    return m_problem.isEmpty() ? logged : m_problem + QLatin1Char('\n') + logged;
}

bool SSHTestServer::makeKey(const QString& file, const QString& comment)
{
    // ssh-keygen asks before it overwrites a key, and nobody is there to answer; the old pair has
    // to be gone first.
    QFile::remove(file);
    QFile::remove(file + QStringLiteral(".pub"));
    QProcess keygen;
    keygen.start(kKeygen, {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"),
                           QString(), QStringLiteral("-C"), comment, QStringLiteral("-f"), file});
    if (!keygen.waitForFinished(30000) || keygen.exitStatus() != QProcess::NormalExit || keygen.exitCode() != 0) {
        m_problem = QStringLiteral("ssh-keygen failed: %1").arg(QString::fromUtf8(keygen.readAllStandardError()));
        return false;
    }
    // Only the host key needs its fingerprint kept, so the path has to end in exactly "/hostkey"
    // for m_fingerprint to be set.
    if (!file.endsWith(QLatin1String("/hostkey")))
        return true;
    QProcess print;
    print.start(kKeygen, {QStringLiteral("-l"), QStringLiteral("-E"), QStringLiteral("sha256"), QStringLiteral("-f"),
                          file + QStringLiteral(".pub")});
    // The outcome of the wait is not looked at, because a failed or late run shows up below as a
    // text without the SHA256 prefix.
    print.waitForFinished(30000);
    // "256 SHA256:… comment (ED25519)"
    m_fingerprint = QString::fromUtf8(print.readAllStandardOutput()).section(QLatin1Char(' '), 1, 1);
    if (!m_fingerprint.startsWith(QLatin1String("SHA256:"))) {
        m_problem = QStringLiteral("ssh-keygen -l printed no fingerprint: %1").arg(QString::fromUtf8(print.readAllStandardError()));
        return false;
    }
    return true;
}

bool SSHTestServer::writeConfiguration()
{
    QFile configuration(m_folder + QStringLiteral("/sshd_config"));
    if (!configuration.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_problem = QStringLiteral("sshd_config could not be written");
        return false;
    }
    QByteArray text;
    text += "ListenAddress 127.0.0.1:" + QByteArray::number(m_port) + '\n';
    text += "HostKey " + quoted(m_folder + QStringLiteral("/hostkey")) + '\n';
    text += "AuthorizedKeysFile " + quoted(m_folder + QStringLiteral("/authorized_keys")) + '\n';
    // StrictModes is off because sshd would otherwise reject authorized_keys when the folders
    // above it can be written by others. Root logins are allowed since the tests may themselves
    // run as root.
    text += "PidFile none\n"
            "UsePAM no\n"
            "StrictModes no\n"
            "PubkeyAuthentication yes\n"
            "PasswordAuthentication yes\n"
            "KbdInteractiveAuthentication no\n"
            "PermitRootLogin yes\n"
            "PermitUserRC no\n"
            "UseDNS no\n"
            "LogLevel VERBOSE\n";
    // The value is not put through quoted(): it may be a command with arguments, or the word
    // internal-sftp for the server built into sshd.
    text += "Subsystem sftp " + m_subsystem.toUtf8() + '\n';
    return configuration.write(text) == text.size();
}

bool SSHTestServer::start()
{
    const QString logPath = m_folder + QStringLiteral("/sshd.log");
    m_process = std::make_unique<QProcess>();
    m_process->setStandardOutputFile(QProcess::nullDevice());
    // The connections' processes write here too: the whole log of the server.
    m_process->setStandardErrorFile(logPath, QIODevice::Append);
    // The log is only appended to, so its size now marks where this start begins. Without it, the
    // listening line of an earlier run on the same port would pass for the new one.
    const qint64 logStart = QFileInfo(logPath).size();
    // -D keeps sshd in the foreground, so m_process is the listener itself, and -e sends its log
    // to the error output that goes into sshd.log.
    m_process->start(kSSHD, {QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"), m_folder + QStringLiteral("/sshd_config")});
    if (!m_process->waitForStarted(10000)) {
        m_problem = QStringLiteral("sshd did not start: %1").arg(m_process->errorString());
        return false;
    }
    // The closing dot is part of the match: it keeps port 1234 from matching a line about port
    // 12345.
    const QByteArray listening = "Server listening on 127.0.0.1 port " + QByteArray::number(m_port) + '.';
    const auto logSinceStart = [&] {
        QFile log(logPath);
        return log.open(QIODevice::ReadOnly) && log.seek(logStart) ? log.readAll() : QByteArray();
    };
    // An early end of sshd stops the wait as well, so a port taken by someone else does not cost
    // the full fifteen seconds.
    TestSupport::waitUntil([&] { return m_process->state() != QProcess::Running || logSinceStart().contains(listening); },
                           std::chrono::seconds(15));
    // The wait may have ended by success, by the process ending or by time running out, so the
    // good case is checked again.
    if (m_process->state() == QProcess::Running && logSinceStart().contains(listening)) {
        // A message from an earlier failed attempt must not outlive a successful one, as errors()
        // would still show it.
        m_problem.clear();
        return true;
    }
    m_problem = QStringLiteral("sshd did not listen on port %1").arg(m_port);
    stop();
    return false;
}

void SSHTestServer::stop()
{
    if (!m_process)
        return;
    // The sessions go first, while sshd still lives: once it has ended, its children get another
    // parent and descendantsOf() would no longer find them.
    killSessions();
    m_process->terminate();
    if (!m_process->waitForFinished(5000)) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
    m_process.reset();
}

bool SSHTestServer::restartWithNewHostKey()
{
    stop();
    // The port and sshd_config stay as they were, so a client meets a different key at the same
    // address. makeKey() also renews m_fingerprint. If it fails, the server stays stopped.
    if (!makeKey(m_folder + QStringLiteral("/hostkey"), QStringLiteral("vantory test host, set up again")))
        return false;
    return start();
}

int SSHTestServer::killSessions()
{
    // A process id of 0 means that sshd is not running, and walking down from there would reach
    // processes that are not its own.
    if (!m_process || m_process->processId() <= 0)
        return 0;
    // Each process is held by a pidfd before the signal: a number used again
    // by then is never hit, and the end of each is waited for, not guessed.
    std::vector<Descriptor> killed;
    for (const pid_t pid : descendantsOf(pid_t(m_process->processId()))) {
        Descriptor handle(::pidfd_open(pid, 0));
        // A process that ended before the signal is not counted. The listener is not among the
        // descendants, so it goes on taking new connections.
        if (handle.valid() && ::pidfd_send_signal(handle.get(), SIGKILL, nullptr, 0) == 0)
            killed.push_back(std::move(handle));
    }
    for (const Descriptor& handle : killed) {
        // A pidfd becomes readable when its process ends. The limit of five seconds applies to
        // each process in turn, not to all together.
        pollfd ended{handle.get(), POLLIN, 0};
        ::poll(&ended, 1, 5000);
    }
    return int(killed.size());
}
