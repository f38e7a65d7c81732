// SPDX-License-Identifier: GPL-3.0-or-later
#include "schedule/SystemActions.h"

#include "platform/ServiceStarter.h"
#include "platform/UserDefaults.h"
#include "schedule/PowerActions.h"
#include "schedule/ScriptInterpreter.h"
#include "util/SystemLog.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QThread>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <csignal>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace SystemActions {

namespace {

// Larger than any real count of processes, so the counting result can carry "could not look" in
// the same type. It is also nonzero, so a caller that tests against 0 takes an unreadable table
// for a running process.
constexpr quint32 kTableUnreadable = 0xFFFFFFFF;

// One process as it was at the moment of the scan. It may have ended since, so later reads under
// its pid have to cope with missing files.
struct ProcessEntry {
    pid_t pid = 0;
    QString command;     // /proc/<pid>/comm
    QString programName; // last component of /proc/<pid>/exe
    // Stays 0, the uid of root, when the stat in processTable fails; the owner comparisons then
    // pass the entry over for an ordinary user.
    uid_t owner = 0;
};

// Reads the numeric folders of procRoot into a list. A missing root gives nullopt rather than an
// empty list, so callers can tell "cannot look" from "nothing runs".
std::optional<QList<ProcessEntry>> processTable(const QString& procRoot)
{
    const QDir root(procRoot);
    if (!root.exists())
        return std::nullopt;
    QList<ProcessEntry> table;
    for (const QString& name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        // Process folders are named by their pid; entries such as "self" or "sys" fail the
        // conversion and are skipped.
        const pid_t pid = name.toInt(&numeric);
        if (!numeric)
            continue;
        QFile comm(root.filePath(name + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly))
            continue; // ended meanwhile
        ProcessEntry entry;
        entry.pid = pid;
        entry.command = QString::fromUtf8(comm.readAll()).trimmed();
        // The link's target survives the 15 character cut that the command name suffers. Where the
        // link cannot be read, as is usual for other users' processes, the name stays empty and
        // only the command can match.
        entry.programName = QFileInfo(QFile::symLinkTarget(root.filePath(name + QStringLiteral("/exe")))).fileName();
        struct stat info {};
        if (::stat(QFile::encodeName(root.filePath(name)).constData(), &info) == 0)
            entry.owner = info.st_uid;
        table.append(entry);
    }
    return table;
}

// The kernel keeps 15 characters of a command name.
bool sameCommand(const QString& command, const QString& name)
{
    // The wanted name is cut as the kernel cuts it: "gnome-screenshot" has 16 characters and is
    // compared as "gnome-screensho". Longer names that share their first 15 characters therefore
    // count as the same command.
    return command.compare(name.left(15), Qt::CaseInsensitive) == 0;
}

} // namespace

bool startServiceOnBus(const QString& service, const QString& fallbackProgram)
{
    // Not installed (a build tree): the program beside this one, a window
    // only where there is a display.
    QStringList arguments;
    // Only a fallback path ending in "/Vantory3" gets the option, and only if neither display
    // variable is set; other programs are started without arguments.
    if (fallbackProgram.endsWith(QLatin1String("/Vantory3")) && !qEnvironmentVariableIsSet("DISPLAY")
        && !qEnvironmentVariableIsSet("WAYLAND_DISPLAY"))
        arguments << QStringLiteral("--headless");
    ServiceStarter starter(service);
    starter.setFallback(fallbackProgram, arguments);
    return starter.ensure();
}

namespace {

// The fallback path built here ends in "/Vantory3", which is what startServiceOnBus looks for when
// it decides about the headless option.
bool ensureApplicationOnBus()
{
    return startServiceOnBus(QStringLiteral("org.vantory.Vantory3"),
                             QCoreApplication::applicationDirPath() + QStringLiteral("/Vantory3"));
}

// Picks the receiver by application name, ignoring case. "Finder" is acted out here through
// PowerActions, "Vantory3" gets the script over D-Bus, and any other name can only be asked to
// quit. Only the D-Bus branch can return a text that is not empty.
QString deliverToApplication(const ScriptInterpreter::TellBlock& block, const QString& text)
{
    const QString application = block.application;
    if (application.compare(QLatin1String("Finder"), Qt::CaseInsensitive) == 0) {
        // Commands run in the order written, and words other than these three are passed over
        // silently.
        for (const QString& command : block.commands) {
            if (command == QLatin1String("sleep"))
                PowerActions::current().suspend();
            else if (command == QLatin1String("shut down"))
                PowerActions::current().powerOff();
            else if (command == QLatin1String("restart"))
                PowerActions::current().reboot();
        }
        return {};
    }
    if (application.compare(QLatin1String("Vantory3"), Qt::CaseInsensitive) == 0) {
        // The name has to be on the bus before the call below. A failed start returns the same
        // empty text as an empty answer, so callers cannot tell the two apart.
        if (!ensureApplicationOnBus())
            return {};
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.vantory.Vantory3"),
                                                           QStringLiteral("/Vantory3"),
                                                           QStringLiteral("org.vantory.Vantory3"),
                                                           QStringLiteral("runScript"));
        // The whole script is sent, not the parsed commands, so the application reads the tell
        // block itself.
        call << text;
        // Blocks this thread for up to 120000 ms, two minutes, without handling events. A timeout
        // or an error arrives as a message of another type and ends in the empty text below.
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 120000);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            return reply.arguments().first().toString();
        return {};
    }
    // Another application understands only "quit" from this system.
    if (block.commands == QStringList{QStringLiteral("quit")})
        quitApplicationWithName({application});
    return {};
}

} // namespace

QString runAppleScriptWithString(const QString& script)
{
    if (script.isEmpty())
        return {};
    const auto parsed = ScriptInterpreter::parse(script);
    if (!parsed)
        return {};
    // A tell block goes to its application; everything else that parses is handed to the shell as
    // it stands, and its output is not returned.
    if (parsed->tell)
        return deliverToApplication(*parsed->tell, script);
    runShellScript(script);
    return {};
}

void runAppleScriptWithFile(const QString& path)
{
    if (path.isEmpty())
        return;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        runAppleScriptWithString(QString::fromUtf8(file.readAll()));
}

void requestSleep()
{
    // Goes through the interpreter like the two requests below, and ends in the "Finder" branch of
    // deliverToApplication, with no other program addressed.
    runAppleScriptWithString(QStringLiteral("tell application \"Finder\" to sleep"));
}

void requestShutDown()
{
    runAppleScriptWithString(QStringLiteral("tell application \"Finder\" to shut down"));
}

void requestRestart()
{
    runAppleScriptWithString(QStringLiteral("tell application \"Finder\" to restart"));
}

void runShellScript(const QString& command)
{
    QProcess shell;
    shell.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    shell.setStandardOutputFile(QProcess::nullDevice());
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    // The wait of -1 has no time limit, so a command that never ends holds the caller for good. If
    // the shell does not start, the function returns at once without a report.
    if (shell.waitForStarted())
        shell.waitForFinished(-1);
}

QString iDiskAddressForAccount(const QString& accountName)
{
    QString service = UserDefaults::standardUserDefaults().stringForKey(QStringLiteral("iDiskServiceAddress"));
    if (service.isEmpty())
        service = QStringLiteral("davs://idisk.invalid");
    // Avoids a doubled slash at the join: "base/" with account "anna" gives "base/anna", the same
    // as "base" does. One trailing slash is removed, not several.
    if (service.endsWith(QLatin1Char('/')))
        service.chop(1);
    return service + QLatin1Char('/') + accountName;
}

void mountiDiskWithAccountName(const QString& accountName)
{
    // The address and the user are arguments of gio, never shell text.
    QProcess gio;
    gio.start(QStringLiteral("gio"), {QStringLiteral("mount"), iDiskAddressForAccount(accountName)});
    gio.write(accountName.toUtf8() + '\n'); // gio asks for the user name
    // Closes gio's input once the name is written, so a further question meets the end of input
    // instead of waiting for an answer.
    gio.closeWriteChannel();
    // After 60 seconds the wait gives up, and the QProcess destructor then kills a gio that is
    // still running.
    if (gio.waitForStarted())
        gio.waitForFinished(60000);
}

void mountiDisk()
{
    mountiDiskWithAccountName(UserDefaults::standardUserDefaults().stringForKey(QStringLiteral("iDiskAccount")));
}

quint32 isProcessRunning(const QString& processName, const QString& procRoot)
{
    if (processName.isEmpty())
        return 0;
    const auto table = processTable(procRoot);
    if (!table)
        return kTableUnreadable;
    // Counts processes of all users, zombies and this process included.
    return static_cast<quint32>(std::count_if(table->begin(), table->end(), [&](const ProcessEntry& entry) {
        return sameCommand(entry.command, processName);
    }));
}

bool isApplicationRunning(const QString& applicationName, const QString& procRoot)
{
    if (applicationName.isEmpty())
        return false;
    const auto table = processTable(procRoot);
    // Unlike isProcessRunning, this compares case exactly, and an unreadable table counts as "not
    // running".
    return table && std::any_of(table->begin(), table->end(), [&](const ProcessEntry& entry) {
        return entry.command == applicationName.left(15) || entry.programName == applicationName;
    });
}

// The result is compared as plain text in isApplicationRunningInSession, so both sides need this
// same reduced form.
QString sessionBusAddressOf(const QProcessEnvironment& environment)
{
    // A program the bus started is told the bus's own address; else the
    // session's; else the user's bus in the runtime folder.
    QString address = environment.value(QStringLiteral("DBUS_STARTER_BUS_TYPE")) == u"session"
        ? environment.value(QStringLiteral("DBUS_STARTER_ADDRESS"))
        : QString();
    if (address.isEmpty())
        address = environment.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    if (address.isEmpty() && !environment.value(QStringLiteral("XDG_RUNTIME_DIR")).isEmpty())
        address = QStringLiteral("unix:path=") + environment.value(QStringLiteral("XDG_RUNTIME_DIR")) + QStringLiteral("/bus");
    // One bus may be written with or without its guid: the first address, without it.
    QStringList parts = address.section(QLatin1Char(';'), 0, 0).split(QLatin1Char(','));
    // For example "unix:path=/tmp/b,guid=7f;unix:path=/tmp/c" is first cut at the semicolon and
    // then loses its guid, leaving "unix:path=/tmp/b".
    parts.removeIf([](const QString& part) { return part.startsWith(QLatin1String("guid=")); });
    return parts.join(QLatin1Char(','));
}

namespace {

// A process that has ended and waits for its parent.
bool isZombie(const QString& procRoot, pid_t pid)
{
    QFile stat(procRoot + QLatin1Char('/') + QString::number(pid) + QStringLiteral("/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return true; // gone meanwhile
    const QByteArray fields = stat.readAll();
    const qsizetype close = fields.lastIndexOf(')'); // the command may hold ')' itself
    // The state letter stands two places after the closing bracket: in "42 (a) b) Z 1" the last
    // ')' is at index 8 and 'Z' at 10. The size check keeps a truncated line from being read past
    // its end.
    return close > 0 && close + 2 < fields.size() && fields.at(close + 2) == 'Z';
}

// The session bus of a process, from its environment; nothing when it cannot be read.
std::optional<QString> busAddressOfProcess(const QString& procRoot, pid_t pid)
{
    QFile file(procRoot + QLatin1Char('/') + QString::number(pid) + QStringLiteral("/environ"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QProcessEnvironment environment;
    for (const QByteArray& entry : file.readAll().split('\0')) {
        // Splits at the first '=', since values may contain more of them, as in
        // "DBUS_SESSION_BUS_ADDRESS=unix:path=/tmp/b". The empty piece after the last NUL has none
        // and is dropped.
        const qsizetype equals = entry.indexOf('=');
        if (equals > 0)
            environment.insert(QString::fromLocal8Bit(entry.left(equals)), QString::fromLocal8Bit(entry.mid(equals + 1)));
    }
    return sessionBusAddressOf(environment);
}

} // namespace

bool isApplicationRunningInSession(const QString& applicationName, const QString& busAddress, const QString& procRoot)
{
    if (applicationName.isEmpty())
        return false;
    const auto table = processTable(procRoot);
    if (!table)
        return false;
    const uid_t me = ::getuid();
    return std::any_of(table->begin(), table->end(), [&](const ProcessEntry& entry) {
        // This process is left out, so a program asking about its own name learns only of other
        // instances. The checks in memory come first; the files of a process are read only once
        // its name fits.
        if (entry.owner != me || entry.pid == ::getpid())
            return false;
        if (entry.command != applicationName.left(15) && entry.programName != applicationName)
            return false;
        if (isZombie(procRoot, entry.pid))
            return false;
        const std::optional<QString> theirs = busAddressOfProcess(procRoot, entry.pid);
        // A bus that is unknown on either side counts as a match; only two known and different
        // addresses rule a process out.
        return busAddress.isEmpty() || !theirs || theirs->isEmpty() || *theirs == busAddress;
    });
}

void quitApplicationWithName(const QStringList& names, const QString& procRoot)
{
    const auto table = processTable(procRoot);
    if (!table)
        return;
    const uid_t me = ::getuid();
    for (const ProcessEntry& entry : *table) {
        // Keeps the signal from other users' processes and from the caller itself, which may bear
        // one of the names.
        if (entry.owner != me || entry.pid == ::getpid())
            continue;
        const bool named = std::any_of(names.begin(), names.end(), [&](const QString& name) {
            return sameCommand(entry.command, name) || entry.programName == name;
        });
        // Only sends the request and does not wait; the process may still be running when this
        // returns.
        if (named)
            ::kill(entry.pid, SIGTERM);
    }
}

void quitScriptableApplicationWithName(const QString& applicationName)
{
    // Without this check a script for "Vantory3" would start the application just to quit it,
    // because delivery first brings its service onto the bus. Only an exact 0 stops here, so an
    // unreadable table lets the script go out.
    if (isProcessRunning(applicationName) == 0)
        return;
    runAppleScriptWithString(QStringLiteral("tell application %1\n quit\n end tell")
                                 .arg(ScriptInterpreter::quoted(applicationName)));
}

} // namespace SystemActions
