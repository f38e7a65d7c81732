// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/Vantory3Ctl.h"

#include "app/ConfigFields.h"
#include "ftp/SFTPConnection.h"
#include "platform/ServiceStarter.h"
#include "runner/RunWaiter.h"
#include "schedule/BackupSchedule.h"
#include "sets/StyleNames.h"
#include "util/FileName.h"
#include "util/NumberUtility.h"
#include "util/RunLog.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <iostream>
#include <string>

#include <termios.h>
#include <unistd.h>

namespace {

// Turns a command line into blocking D-Bus calls to a running Vantory3 and prints the answers as
// text or JSON. Control enters at run(), which parses the options, refuses unknown commands, makes
// sure the application can be reached and then hands the remaining words to one method per
// command; import and export are served in run() itself. Most commands go through call() to the
// Sets interface, preview goes through script(), and config talks to the application's own object.
// Runs and restores that are waited for share waitForRun(). The methods answer with exit statuses,
// and an error has been written to the error stream by the time its status is returned.
constexpr const char* kService = "org.vantory.Vantory3";
constexpr const char* kSetsPath = "/Vantory3/Sets";
constexpr const char* kSetsInterface = "org.vantory.Vantory3.Sets";

// Besides being printed whole, this text is the data help() searches. A command's entry must begin
// with exactly two spaces and the command's name, and its further lines with at least five spaces,
// or help() will miss the entry or cut it short.
const char* const kUsage =
    "usage: vantory3ctl COMMAND [ARGUMENTS]\n"
    "  list [--json]                      the sets and folders\n"
    "  show SET [--json]                  one set's fields\n"
    "  new NAME [--folder] [--in FOLDER] [--style STYLE]\n"
    "                                     a new set (or set folder); STYLE is add,\n"
    "                                     synchronize, update, switch-back, compress,\n"
    "                                     compress-each, ftp, ftp-synchronize,\n"
    "                                     selectional-copy, -synchronize, -switch-back\n"
    "  set SET KEY=VALUE...               change fields (all or none); FTPInfo.password\n"
    "                                     without a value is typed, or read with\n"
    "                                     --password-stdin (never on the command line)\n"
    "  remove SET                         remove a set or folder\n"
    "  run SET... [--no-wait]             back sets up, showing progress\n"
    "  cancel SET                         stop a run\n"
    "  log SET                            the last run's log\n"
    "  schedule SET daily HH:MM | weekly DAY HH:MM | every Nh [from HH:MM] [on DAY]\n"
    "               | at HH:MM,HH:MM... [on DAY] | login [off] | mains-only [off] | off\n"
    "                                     when a set runs by itself (its timer is\n"
    "                                     written at once; exit 2 when it cannot be made active)\n"
    "  preview SET                        what a run would do, changing nothing\n"
    "  versions SET PATH [--json]         the versions the backup keeps of PATH\n"
    "  restore SET PATH [--version V] [--to DIR] [--wait]\n"
    "                                     restore PATH (\"\" for everything), of version V\n"
    "                                     (a stamp yymmdd_hhmmss or \"latest\"), into DIR\n"
    "  import FILE...                     add the sets of exported files\n"
    "  export FILE [SET...]               write sets (all when none is named) to a file\n"
    "  trust-host SET [FINGERPRINT]       trust the server of an SFTP set: without\n"
    "                                     FINGERPRINT its host key's fingerprint is\n"
    "                                     shown and you are asked (on a terminal only)\n"
    "  config [KEY [VALUE]] [--json]      the application's settings: all, one, or\n"
    "                                     change one (VALUE \"default\" resets it);\n"
    "                                     config --help lists them\n"
    "  --version                          this program's version\n"
    "SET is a name or #ID; PATH is relative to the backup's root. Exit status: 0 done,\n"
    "1 some items failed, 2 cancelled, not started (no such version), an import\n"
    "file refused, a host not trusted or wrong use, 3 a set was not found.\n"
    "Vantory3 is started when it is not running: by the session bus, or (nothing\n"
    "installed) the Vantory3 beside this program, headless. Without a session bus\n"
    "(a login over ssh may have none) run it inside one:\n"
    "  dbus-run-session -- vantory3ctl COMMAND ...\n"
    "or keep your user manager and its bus running: loginctl enable-linger $USER\n";

// Takes the D-Bus wrapping off one value: a marshalled map or array becomes a QVariantMap or
// QVariantList, a QDBusVariant its content, and anything else comes back as it is. The elements
// inside a map or list can still be wrapped, which is why callers apply it again to each entry
// they read.
QVariant unwrapped(const QVariant& value)
{
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        const QDBusArgument argument = value.value<QDBusArgument>();
        if (argument.currentType() == QDBusArgument::MapType)
            return qdbus_cast<QVariantMap>(argument);
        if (argument.currentType() == QDBusArgument::ArrayType)
            return qdbus_cast<QVariantList>(argument);
    }
    // A variant may hold a marshalled map or another variant, so its content goes through the same
    // steps again.
    if (value.userType() == qMetaTypeId<QDBusVariant>())
        return unwrapped(value.value<QDBusVariant>().variant());
    return value;
}

// Minutes and seconds with at least two digits each and no hours: 125.7 is cut to 125 and gives
// "02:05", 3725 gives "62:05". A negative time stands for unknown and gives dashes.
QString timeText(double seconds)
{
    if (seconds < 0)
        return QStringLiteral("--:--");
    const qint64 whole = qint64(seconds);
    return QStringLiteral("%1:%2").arg(whole / 60, 2, 10, QLatin1Char('0')).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

// The backslash has to be replaced first. In the other order the backslash put before a quotation
// mark would itself be doubled, and the mark would end the text early. The text a"b becomes "a\"b"
// with its outer quotation marks.
QString quoted(QString text)
{
    // As the scripting vocabulary reads texts: \ and " escaped.
    text.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

// Taking the session bus connection here does not mean that it is connected; reachApplication()
// tests that before a command sends its first call.
Vantory3Ctl::Vantory3Ctl(QTextStream& out, QTextStream& err, bool terminal)
    : m_out(out)
    , m_err(err)
    , m_terminal(terminal)
    , m_bus(QDBusConnection::sessionBus())
{
}

// Parses in two stages, then dispatches. What can be answered locally (version, usage, a command's
// help, an unknown command) is settled before reachApplication(), so none of it starts the
// application or needs a session bus.
int Vantory3Ctl::run(const QStringList& given)
{
    // The program's own options come before the command; what follows the
    // command is the command's.
    QCommandLineParser parser;
    // Without this mode the parser would also claim options behind the command, and would refuse
    // --folder or --no-wait as unknown. As it is, the first word that is no option ends the
    // parsing, and the rest reaches the command's method unchanged.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    const QCommandLineOption helpOption(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption versionOption(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    const QCommandLineOption jsonOption(QStringLiteral("json"));
    parser.addOptions({helpOption, versionOption, jsonOption});
    // QCommandLineParser takes the first entry for the program's name and skips it. The given list
    // comes without one, so a name is put in front; otherwise the command itself would be
    // swallowed.
    if (!parser.parse(QStringList{QStringLiteral("vantory3ctl")} + given)) {
        m_err << "vantory3ctl: " << parser.errorText() << "\n" << kUsage;
        return NotRun;
    }
    if (parser.isSet(versionOption)) {
        m_out << "vantory3ctl " << QCoreApplication::applicationVersion() << "\n";
        return Done;
    }
    QStringList arguments = parser.positionalArguments();
    // The option counts before the command, where the parser sees it, and behind it, where it is
    // still an ordinary word and is taken out so that the argument counts checked by the commands
    // stay right.
    m_json = parser.isSet(jsonOption) || arguments.removeAll(QStringLiteral("--json")) > 0;
    if (arguments.isEmpty() || parser.isSet(helpOption) || arguments.first() == u"help") {
        // Usage that was asked for goes to the normal output with status Done. An empty command
        // line gets the same text on the error stream with NotRun, so a script calling the program
        // without a command notices.
        const bool asked = parser.isSet(helpOption) || !arguments.isEmpty();
        (asked ? m_out : m_err) << kUsage;
        return asked ? Done : NotRun;
    }
    const QString command = arguments.takeFirst();
    if (arguments.contains(QStringLiteral("--help")))
        return help(command);
    // Names accepted before the application is contacted. A new command has to be entered here as
    // well as in the table below, unless it is handled in run() itself as import and export are.
    static const QStringList known{"list", "show", "new", "set", "remove", "run", "cancel", "log", "schedule",
                                   "preview", "restore", "versions", "import", "export", "config", "trust-host"};
    if (!known.contains(command)) {
        m_err << "vantory3ctl: no command \"" << command << "\"\n" << kUsage;
        return NotRun;
    }
    if (!reachApplication())
        return NotRun;
    const QHash<QString, int (Vantory3Ctl::*)(const QStringList&)> commands{
        {QStringLiteral("list"), &Vantory3Ctl::list},       {QStringLiteral("show"), &Vantory3Ctl::show},
        {QStringLiteral("new"), &Vantory3Ctl::create},      {QStringLiteral("set"), &Vantory3Ctl::change},
        {QStringLiteral("remove"), &Vantory3Ctl::remove},   {QStringLiteral("run"), &Vantory3Ctl::runSets},
        {QStringLiteral("cancel"), &Vantory3Ctl::cancel},   {QStringLiteral("log"), &Vantory3Ctl::log},
        {QStringLiteral("schedule"), &Vantory3Ctl::schedule}, {QStringLiteral("preview"), &Vantory3Ctl::preview},
        {QStringLiteral("restore"), &Vantory3Ctl::restore}, {QStringLiteral("versions"), &Vantory3Ctl::versions},
        {QStringLiteral("config"), &Vantory3Ctl::config},   {QStringLiteral("trust-host"), &Vantory3Ctl::trustHost},
    };
    if (command == u"import") {
        if (arguments.isEmpty())
            return help(command);
        // Each file on its own: one that is refused says why, the others still come.
        int worst = Done;
        // The statuses rise with severity as the usage text numbers them, so the maximum is the
        // one to report: one file imported (0) and one refused (2) end in 2, whatever their order.
        for (const QString& file : arguments) {
            QVariantList reply;
            int status = Done;
            // The path is made absolute here because the application resolves it in its own
            // process, whose working directory need not be the one the command was typed in.
            if (call(QStringLiteral("Import"), {QFileInfo(file).absoluteFilePath()}, &reply, &status))
                m_out << file << ": " << reply.value(0).toLongLong() << " sets imported\n";
            worst = std::max(worst, status);
        }
        return worst;
    }
    if (command == u"export") {
        if (arguments.isEmpty())
            return help(command);
        int status = Done;
        // The command line names the file first and the sets after it, while the call takes the
        // sets first. With no set named the list is empty, which by the usage text means every
        // set.
        call(QStringLiteral("Export"), {arguments.mid(1), QFileInfo(arguments.first()).absoluteFilePath()}, nullptr, &status);
        return status;
    }
    const auto found = commands.constFind(command);
    // Reached by a name that passed the first list but has no entry in the table; it is refused
    // here instead of dereferencing the end iterator.
    if (found == commands.cend()) {
        m_err << "vantory3ctl: no command \"" << command << "\"\n" << kUsage;
        return NotRun;
    }
    return (this->*found.value())(arguments);
}

// Checks the connection first, since without a bus there is nothing to start the service through.
// The starter then gets its fallback, the program beside this one run with --headless, and its
// message handler; both have to be set before ensure() does the work.
bool Vantory3Ctl::reachApplication()
{
    if (!m_bus.isConnected()) {
        m_err << ServiceStarter::noSessionBusText(QStringLiteral("vantory3ctl"));
        return false;
    }
    ServiceStarter starter{QString::fromLatin1(kService)};
    starter.setFallback(ServiceStarter::besideThisProgram(QStringLiteral("Vantory3")), {QStringLiteral("--headless")});
    starter.onFallback = [this](const QString& line) { m_err << "vantory3ctl: " << line << "\n" << Qt::flush; };
    if (starter.ensure())
        return true;
    m_err << "vantory3ctl: Vantory3 cannot be reached: " << starter.error() << "\n";
    return false;
}

// Prints the part of kUsage that belongs to one command and returns Done. Callers that were used
// wrongly write "return help(...), NotRun": the comma operator drops the Done, so the usage is
// shown and the exit status still reports the wrong use.
int Vantory3Ctl::help(const QString& command)
{
    const QStringList lines = QString::fromLatin1(kUsage).split('\n');
    bool shown = false;
    for (const QString& line : lines) {
        // A command's lines: its own and those indented under it.
        const bool continued = shown && line.startsWith(QLatin1String("     "));
        // The space after the name keeps a command from matching a longer one that begins with the
        // same letters. The second comparison covers an entry that consists of the name alone.
        shown = line.startsWith(QLatin1String("  ") + command + QLatin1Char(' ')) || line == QLatin1String("  ") + command;
        if (shown)
            m_out << "usage: vantory3ctl" << line.mid(1) << "\n";
        else if (continued)
            m_out << line << "\n";
        shown = shown || continued;
    }
    // The settings come from the table built into this program, so they can be listed with no
    // application running. An empty default is shown as "none".
    if (command == u"config") {
        m_out << "settings (KEY: allowed values, default; meaning):\n";
        for (const ConfigFields::Setting& setting : ConfigFields::table())
            m_out << "  " << setting.key << ": " << ConfigFields::allowed(setting) << ", default "
                  << (ConfigFields::text(setting.defaultValue).isEmpty() ? QStringLiteral("none")
                                                                          : ConfigFields::text(setting.defaultValue))
                  << "\n      " << QCoreApplication::translate("Vantory3", setting.meaning) << "\n";
    }
    return Done;
}

// Sends one method call to the Sets interface and waits for the answer. It returns false on an
// error after printing the message, leaving reply untouched; status is written in both cases and
// must not be null. reply may be null when the answer's values are of no interest.
bool Vantory3Ctl::call(const QString& method, const QVariantList& arguments, QVariantList* reply, int* status)
{
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kSetsPath, kSetsInterface, method);
    message.setArguments(arguments);
    // Blocks for at most 120000 ms, that is two minutes. A timeout comes back as an error message
    // like any other and so ends as NotRun.
    const QDBusMessage answer = m_bus.call(message, QDBus::Block, 120000);
    if (answer.type() == QDBusMessage::ErrorMessage) {
        m_err << "vantory3ctl: " << answer.errorMessage() << "\n";
        *status = answer.errorName().endsWith(QLatin1String(".NotFound")) ? NotFound : NotRun;
        return false;
    }
    if (reply) {
        // Cleared first, so a list used for an earlier call does not keep its old values in front
        // of the new ones.
        reply->clear();
        for (const QVariant& value : answer.arguments())
            reply->append(unwrapped(value));
    }
    *status = Done;
    return true;
}

// The answer is one list of maps. Text lines are written while walking through it, whereas JSON is
// collected and written once at the end, since it has to be a single array.
int Vantory3Ctl::list(const QStringList&)
{
    QVariantList reply;
    int status = Done;
    if (!call(QStringLiteral("List"), {}, &reply, &status))
        return status;
    QJsonArray all;
    for (const QVariant& entry : reply.value(0).toList()) {
        const QVariantMap node = unwrapped(entry).toMap();
        all.append(QJsonObject::fromVariantMap(node));
        // The five values go into one arg() call, which fills the places in a single pass. Chained
        // calls would replace a "%4" that happens to stand in a set's name. Running is tested
        // before ready, so a set that is both shows as running.
        if (!m_json)
            m_out << QStringLiteral("#%1\t%2\t%3\t%4\t%5\n")
                         .arg(QString::number(node.value("id").toLongLong()), node.value("name").toString(),
                              node.value("folder").toBool() ? QStringLiteral("folder")
                                                            : QStringLiteral("style %1").arg(node.value("style").toInt()),
                              node.value("running").toBool() ? QStringLiteral("running")
                              : node.value("ready").toBool() ? QStringLiteral("ready")
                                                             : QStringLiteral("not ready"),
                              node.value("lastBackup").toString().isEmpty() ? QStringLiteral("never")
                                                                             : node.value("lastBackup").toString());
    }
    if (m_json)
        m_out << QJsonDocument(all).toJson(QJsonDocument::Indented);
    return Done;
}

int Vantory3Ctl::show(const QStringList& arguments)
{
    if (arguments.size() != 1)
        return help(QStringLiteral("show")), NotRun;
    QVariantList reply;
    int status = Done;
    if (!call(QStringLiteral("Show"), {arguments.first()}, &reply, &status))
        return status;
    const QVariantMap fields = reply.value(0).toMap();
    if (m_json) {
        m_out << QJsonDocument(QJsonObject::fromVariantMap(fields)).toJson(QJsonDocument::Indented);
        return Done;
    }
    // QVariantMap is ordered by key, so the fields come out sorted by name and two outputs can be
    // compared line by line.
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        // A string list needs its own case because QVariant::toString() gives text for it only
        // when it has exactly one entry. Joined, the entries a and b show as "a,b".
        const QVariant value = it.value();
        m_out << it.key() << " = "
              << (value.metaType().id() == QMetaType::QStringList ? value.toStringList().join(QLatin1Char(',')) : value.toString())
              << "\n";
    }
    return Done;
}

// Takes the options out of the words wherever they stand, until the name alone is left. The set is
// created first and its style set by a second call, because Create takes no style.
int Vantory3Ctl::create(const QStringList& given)
{
    QStringList arguments = given;
    const bool folder = arguments.removeAll(QStringLiteral("--folder")) > 0;
    QString parent;
    // An option with nothing behind it is left in the list. "new Photos --in" therefore still has
    // two words at the count check below and is answered with the usage.
    if (const qsizetype in = arguments.indexOf(QStringLiteral("--in")); in >= 0 && in + 1 < arguments.size()) {
        parent = arguments.at(in + 1);
        arguments.remove(in, 2);
    }
    std::optional<int> style;
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--style")); at >= 0 && at + 1 < arguments.size()) {
        style = StyleNames::styleNumber(arguments.at(at + 1));
        // Checked before Create is called, so a mistyped style or a style for a folder leaves no
        // half-made set behind.
        if (!style || folder) {
            m_err << "vantory3ctl: " << (folder ? QStringLiteral("a set folder has no style")
                                                : QStringLiteral("\"%1\" is no style; the styles are %2")
                                                      .arg(arguments.at(at + 1), StyleNames::styleKeywords().join(QStringLiteral(", "))))
                  << "\n";
            return NotRun;
        }
        arguments.remove(at, 2);
    }
    if (arguments.size() != 1)
        return help(QStringLiteral("new")), NotRun;
    QVariantList reply;
    int status = Done;
    if (!call(QStringLiteral("Create"), {arguments.first(), folder, parent}, &reply, &status))
        return status;
    const qlonglong id = reply.value(0).toLongLong();
    // The set is addressed by the number Create has just answered rather than by its name. Without
    // --style there is no second call.
    if (style && !call(QStringLiteral("Change"), {QStringLiteral("#%1").arg(id), QVariantMap{{QStringLiteral("backupStyle"), *style}}},
                       nullptr, &status))
        return status;
    m_out << "#" << id << "\n";
    return Done;
}

// Gathers the assignments into one map and sends them in a single Change call. A word that is not
// KEY=VALUE returns before that call, so the earlier assignments are not applied either. A key
// given twice keeps its last value.
int Vantory3Ctl::change(const QStringList& given)
{
    QStringList arguments = given;
    // Taken out before the words are counted, so that "set NAME --password-stdin" with no field to
    // change is still answered with the usage.
    const bool passwordFromInput = arguments.removeAll(QStringLiteral("--password-stdin")) > 0;
    if (arguments.size() < 2)
        return help(QStringLiteral("set")), NotRun;
    QVariantMap fields;
    const QString passwordKey = QStringLiteral("FTPInfo.password");
    for (const QString& assignment : arguments.mid(1)) {
        // A secret on the command line is seen by every user of the machine
        // (ps, /proc) and stays in the shell's history: it is read instead.
        if (assignment.startsWith(passwordKey + QLatin1Char('='))) {
            m_err << "vantory3ctl: a password is never given on the command line (every user of this machine can "
                     "read it there, and the shell keeps it): write FTPInfo.password without a value to type it, "
                     "or add --password-stdin to read it from standard input\n";
            return NotRun;
        }
        if (assignment == passwordKey) {
            const std::optional<QString> password = readPassword(passwordFromInput);
            if (!password)
                return NotRun;
            fields.insert(passwordKey, *password);
            continue;
        }
        // The first equals sign divides key and value, so a value may contain more of them:
        // "name=a=b" gives the key name and the value "a=b". "name=" sends an empty value, and
        // "=x" is refused because its key would be empty.
        const qsizetype equals = assignment.indexOf(QLatin1Char('='));
        if (equals <= 0) {
            m_err << "vantory3ctl: \"" << assignment << "\" is not KEY=VALUE\n";
            return NotRun;
        }
        fields.insert(assignment.left(equals), assignment.mid(equals + 1));
    }
    int status = Done;
    call(QStringLiteral("Change"), {arguments.first(), fields}, nullptr, &status);
    return status;
}

// Reads the password from the terminal with echo off, or as a plain line when fromInput is set.
// Input that is no terminal is refused unless --password-stdin was given, so a script does not
// have its data taken for a password by accident. No value means that the reason has been printed.
std::optional<QString> Vantory3Ctl::readPassword(bool fromInput)
{
    const bool typed = !fromInput && ::isatty(STDIN_FILENO) == 1;
    if (!fromInput && !typed) {
        m_err << "vantory3ctl: no terminal to type the password on: add --password-stdin to read it from standard input\n";
        return std::nullopt;
    }
    termios saved{};
    if (typed) {
        // The prompt goes to the error stream, which keeps it out of redirected output, and is
        // flushed because it has no line break of its own.
        m_err << "Password: " << Qt::flush;
        ::tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        // Switches off just the echo and leaves line editing as it was. The settings are applied
        // with TCSAFLUSH, which discards keys typed before the prompt; the saved copy is put back
        // after reading.
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    // One line, without its line break; the bytes are kept as they are.
    std::string line;
    std::getline(std::cin, line);
    if (typed) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // The user's Enter was not echoed either, so the line break is written here; later output
        // would otherwise continue on the prompt's line.
        m_err << "\n" << Qt::flush;
    }
    // getline() removes the line feed but not a carriage return before it, which input with CRLF
    // line ends has. Left in place it would become part of the password.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.empty()) {
        m_err << "vantory3ctl: no password was given\n";
        return std::nullopt;
    }
    return QString::fromStdString(line);
}

int Vantory3Ctl::remove(const QStringList& arguments)
{
    if (arguments.size() != 1)
        return help(QStringLiteral("remove")), NotRun;
    int status = Done;
    call(QStringLiteral("Remove"), {arguments.first()}, nullptr, &status);
    return status;
}

int Vantory3Ctl::cancel(const QStringList& arguments)
{
    if (arguments.size() != 1)
        return help(QStringLiteral("cancel")), NotRun;
    int status = Done;
    call(QStringLiteral("Cancel"), {arguments.first()}, nullptr, &status);
    return status;
}

// Works through the sets in the order given; when waiting, one run has to end before the next is
// started. A set that fails does not stop those after it, and the highest status is returned.
int Vantory3Ctl::runSets(const QStringList& given)
{
    QStringList sets = given;
    const bool wait = sets.removeAll(QStringLiteral("--no-wait")) == 0;
    if (sets.isEmpty())
        return help(QStringLiteral("run")), NotRun;
    int worst = Done;
    for (const QString& set : sets) {
        QVariantList shown;
        int status = Done;
        // Show comes before Run because it supplies what the waiting needs: the number, the name,
        // whether it is a folder, and the run number as it stood before the start.
        if (!call(QStringLiteral("Show"), {set}, &shown, &status)) {
            worst = std::max(worst, status);
            continue;
        }
        const QVariantMap fields = shown.value(0).toMap();
        const qlonglong id = fields.value(QStringLiteral("backupSetID")).toLongLong();
        const QString name = fields.value(QStringLiteral("name")).toString();
        // A folder starts its sets; they are not waited for one by one.
        if (!wait || fields.value(QStringLiteral("isFolder")).toBool()) {
            call(QStringLiteral("Run"), {set}, nullptr, &status);
            if (status == Done && wait)
                m_out << name << ": the sets of the folder were started (name them to wait for each)\n";
            worst = std::max(worst, status);
            continue;
        }
        // The empty braces are an empty start function, which makes waitForRun() call Run itself.
        // The run number read before the start goes along as the mark that is handed to the
        // waiter.
        worst = std::max(worst, waitForRun(id, name, {}, fields.value(QStringLiteral("runNumber")).toULongLong()));
    }
    return worst;
}

// Starts a run or restore and blocks until its end is reported, then prints one summary line and
// any error. An empty start means calling Run for the id. A given start makes it a restore in the
// wording too, and has to write its status when it returns false, because that status is returned
// at once.
int Vantory3Ctl::waitForRun(qlonglong id, const QString& name, const std::function<bool(int*)>& start, qulonglong after)
{
    RunWaiter waiter(m_bus);
    // The progress line overwrites itself with control sequences, so it is written on a terminal
    // only. Redirected output gets just the summary line.
    if (m_terminal) {
        waiter.onProgress = [this, id, name](const RunWaiter::Progress& progress) {
            // Other sets may be running at the same time, and their progress must not appear under
            // this set's name.
            if (progress.id != id)
                return;
            // A percentage run counts its percentage of 100: no item counts then.
            const bool counted = !(progress.total == 100 && qAbs(double(progress.handled) - progress.percent) < 1);
            QString line = name + QStringLiteral("  %1%").arg(progress.percent, 5, 'f', 1);
            if (counted)
                line += QStringLiteral("  %1/%2 items").arg(progress.handled).arg(progress.total);
            // Without a known total there is nothing to compare the bytes with, so that part of
            // the line is left out.
            if (progress.totalBytes > 0)
                line += QStringLiteral("  %1 of %2").arg(NumberUtility::fileSizeString(double(progress.handledBytes)),
                                                           NumberUtility::fileSizeString(double(progress.totalBytes)));
            line += QStringLiteral("  %1 left  %2").arg(timeText(progress.secondsToEnd), progress.item.left(60));
            // The carriage return and the erase sequence clear the previous text first, so a
            // shorter line leaves no remains of a longer one. The line has no break, hence the
            // explicit flush.
            m_out << "\r\033[K" << line;
            m_out.flush();
        };
    }
    int status = Done;
    // Started once the waiter listens: an end that comes at once is heard.
    if (start ? !start(&status) : !call(QStringLiteral("Run"), {QStringLiteral("#%1").arg(id)}, nullptr, &status))
        return status;
    const RunWaiter::End end = waiter.waitFor(id, after);
    if (m_terminal)
        m_out << "\r\033[K";
    // Tested before the counts are looked at: when the application has left the bus, its end was
    // not reported and there is no result to print. Output is flushed first so that the cleared
    // line and the error keep their order on the terminal.
    if (end.applicationGone) {
        m_out.flush();
        m_err << "vantory3ctl: Vantory3 left the session bus before the " << (start ? "restore" : "run") << " of \"" << name
              << "\" ended\n";
        return NotRun;
    }
    // A reason for not being done outranks the completed flag, and whatever is neither counts as
    // cancelled. Items that failed do not change the word; they show in the count behind it.
    const char* how = !end.notDone.isEmpty() ? "failed" : end.completed ? "completed" : "cancelled";
    m_out << name << ": " << how << ", " << end.copied << " copied, " << end.failed << " failed, " << end.removed
          << " removed" << (end.logPath.isEmpty() ? QString() : " (log: " + end.logPath + ")") << "\n";
    m_out.flush();
    // The summary above goes to the normal output; from here on the exit status decides which
    // explanation goes to the error stream. The reason in notDone is tested first, since it says
    // more than the general message that the run was cancelled.
    status = RunWaiter::exitStatus(end);
    const char* run = start ? "restore" : "run";
    if (!end.notDone.isEmpty())
        m_err << "vantory3ctl: the " << run << " of \"" << name << "\" could not be done: " << end.notDone << "\n";
    else if (status == NotRun)
        m_err << "vantory3ctl: the " << run << " of \"" << name << "\" was cancelled\n";
    else if (status == ItemsFailed)
        m_err << "vantory3ctl: " << end.failed << " items of \"" << name << "\" could not be "
              << (start ? "restored" : "backed up (see the log)") << "\n";
    return status;
}

// The application supplies only the path, as a field of Show; the file is opened and read by this
// program. Its HTML is split into pieces of text with a colour, which are written one after
// another.
int Vantory3Ctl::log(const QStringList& arguments)
{
    if (arguments.size() != 1)
        return help(QStringLiteral("log")), NotRun;
    QVariantList shown;
    int status = Done;
    if (!call(QStringLiteral("Show"), {arguments.first()}, &shown, &status))
        return status;
    QFile file(shown.value(0).toMap().value(QStringLiteral("logFilePath")).toString());
    // An empty path, a missing file and an unreadable one end here alike, with the same message.
    if (!file.open(QIODevice::ReadOnly)) {
        m_err << "vantory3ctl: \"" << arguments.first() << "\" has no log yet\n";
        return NotRun;
    }
    for (const RunLog::Run& part : RunLog::runsFromHtml(QString::fromUtf8(file.readAll()))) {
        // Red and blue pieces get the matching terminal colour, other pieces none. The sequences
        // are written on a terminal only, each closed by a reset, so a log sent to a file or pipe
        // is plain text.
        const char* colour = part.color == RunLog::Color::Red ? "\033[31m" : part.color == RunLog::Color::Blue ? "\033[34m" : nullptr;
        if (m_terminal && colour)
            m_out << colour << part.text << "\033[0m";
        else
            m_out << part.text;
    }
    m_out << "\n";
    return Done;
}

// A schedule is a group of ordinary fields: the words after SET are translated here and sent
// through Change like any other change. Fewer than two arguments give an empty map and so the same
// usage answer as words that cannot be read.
int Vantory3Ctl::schedule(const QStringList& arguments)
{
    QString why;
    const QVariantMap fields = arguments.size() >= 2 ? BackupSchedule::fieldsForScheduleWords(arguments.mid(1), &why) : QVariantMap();
    if (fields.isEmpty()) {
        // Compares with the beginning of a message made by BackupSchedule: a reason starting this
        // way is not printed, and the usage line follows in either case. If the wording changes
        // there, this test has to follow.
        if (!why.isEmpty() && !why.startsWith(QLatin1String("the schedule must be")))
            m_err << "vantory3ctl: " << why << "\n";
        m_err << "vantory3ctl: schedule SET " << BackupSchedule::kScheduleWordsUsage << "\n";
        return NotRun;
    }
    int status = Done;
    call(QStringLiteral("Change"), {arguments.first(), fields}, nullptr, &status);
    return status;
}

// Sends one sentence to runScript on the application's own object, where kService serves as
// service and interface name. D-Bus errors end as NotRun, but what the script itself reports
// arrives as ordinary text with status Done, so the caller has to examine the answer.
QString Vantory3Ctl::script(const QString& sentence, int* status)
{
    QDBusMessage message = QDBusMessage::createMethodCall(kService, QStringLiteral("/Vantory3"), kService,
                                                          QStringLiteral("runScript"));
    message.setArguments({QStringLiteral("tell application \"Vantory3\" to ") + sentence});
    // Waits up to 300000 ms, five minutes, which is longer than call() allows.
    const QDBusMessage answer = m_bus.call(message, QDBus::Block, 300000);
    if (answer.type() == QDBusMessage::ErrorMessage) {
        m_err << "vantory3ctl: " << answer.errorMessage() << "\n";
        *status = NotRun;
        return {};
    }
    *status = Done;
    return answer.arguments().value(0).toString();
}

namespace {

// Turns the user's SET into the script's wording: "#12" becomes "with ID 12", and Docs becomes
// "with name "Docs"", escaped by quoted() so that a quotation mark in the name cannot end the
// text.
QString setClause(const QString& set)
{
    return set.startsWith(QLatin1Char('#')) ? QStringLiteral("with ID ") + set.mid(1) : QStringLiteral("with name ") + quoted(set);
}

} // namespace

int Vantory3Ctl::preview(const QStringList& arguments)
{
    if (arguments.size() != 1)
        return help(QStringLiteral("preview")), NotRun;
    int status = Done;
    const QString answer = script(QStringLiteral("preview backup ") + setClause(arguments.first()), &status);
    if (status != Done)
        return status;
    // Failures come back as plain text, so they are recognised by their wording. These comparisons
    // have to match what the application answers, or a failure would be printed as a preview with
    // status Done.
    if (answer == u"Backupset is not found!") {
        m_err << "vantory3ctl: no set is named \"" << arguments.first() << "\"\n";
        return NotFound;
    }
    if (answer.startsWith(QLatin1String("Preview of "))) {
        m_err << "vantory3ctl: " << answer << "\n";
        return NotRun;
    }
    m_out << answer;
    return Done;
}

// Pulls the options out first, so they may stand before, between or after SET and PATH. Without
// --wait it returns as soon as the Restore call is answered; with it, the same request is started
// through waitForRun().
int Vantory3Ctl::restore(const QStringList& given)
{
    QStringList arguments = given;
    const bool wait = arguments.removeAll(QStringLiteral("--wait")) > 0;
    QString version;
    QString target;
    // Each option is paired with the address of the variable it fills. For "Docs a.txt --version
    // latest --to out" the first pass removes two words, the second looks up its position anew and
    // removes two more, leaving Docs and a.txt. An option with no value behind it gets the usage.
    for (const auto& [option, value] : {std::pair{QStringLiteral("--version"), &version}, std::pair{QStringLiteral("--to"), &target}}) {
        const qsizetype at = arguments.indexOf(option);
        if (at < 0)
            continue;
        if (at + 1 >= arguments.size())
            return help(QStringLiteral("restore")), NotRun;
        *value = arguments.at(at + 1);
        arguments.remove(at, 2);
    }
    // PATH has to be present even when everything is meant: an empty argument counts as a word
    // here, whereas leaving it out gives the usage.
    if (arguments.size() != 2)
        return help(QStringLiteral("restore")), NotRun;
    // A folder named on the command line is taken from where the command runs.
    if (!target.isEmpty())
        target = QFileInfo(target).absoluteFilePath();
    const QString& set = arguments.first();
    const QString& path = arguments.at(1);
    // A path that is not UTF-8 travels in its portable form.
    const QVariantList request{set, FileName::portable(path), version, target};
    if (!wait) {
        QVariantList reply;
        int status = Done;
        // The answer scripts have read from the start.
        if (call(QStringLiteral("Restore"), request, &reply, &status))
            m_out << "Restore Start!\n";
        return status;
    }
    QVariantList shown;
    int status = Done;
    if (!call(QStringLiteral("Show"), {set}, &shown, &status))
        return status;
    const QVariantMap fields = shown.value(0).toMap();
    const qlonglong id = fields.value(QStringLiteral("backupSetID")).toLongLong();
    const QString name = fields.value(QStringLiteral("name")).toString();
    // The function refers to request by reference, which holds because waitForRun() calls it
    // before returning. Show has been called beforehand since the waiter goes by the set's number,
    // not by what the user typed.
    return waitForRun(id, name, [&](int* started) { return call(QStringLiteral("Restore"), request, nullptr, started); });
}

// One call answers two lists: the versions kept of the path and the deleted items. JSON passes
// both on with their fields as received, while the text form shortens names to stamps and turns
// times into local time.
int Vantory3Ctl::versions(const QStringList& arguments)
{
    if (arguments.size() != 2)
        return help(QStringLiteral("versions")), NotRun;
    QVariantList reply;
    int status = Done;
    if (!call(QStringLiteral("Versions"), {arguments.at(0), FileName::portable(arguments.at(1))}, &reply, &status))
        return status;
    const QVariantList versions = reply.value(0).toList();
    const QVariantList deleted = reply.value(1).toList();
    if (m_json) {
        QJsonArray versionsJson;
        for (const QVariant& entry : versions)
            versionsJson.append(QJsonObject::fromVariantMap(unwrapped(entry).toMap()));
        QJsonArray deletedJson;
        for (const QVariant& entry : deleted)
            deletedJson.append(QJsonObject::fromVariantMap(unwrapped(entry).toMap()));
        m_out << QJsonDocument(QJsonObject{{QStringLiteral("versions"), versionsJson}, {QStringLiteral("deleted"), deletedJson}})
                     .toJson(QJsonDocument::Indented);
        return Done;
    }
    // The first column is what --version takes.
    const auto stamp = [](const QString& generation) {
        return generation.isEmpty() ? QStringLiteral("now") : FileName::fromPortable(generation).right(13);
    };
    // A missing or unreadable time gives a dash, so an incomplete entry still prints its line.
    const auto local = [](const QString& iso) {
        const QDateTime date = QDateTime::fromString(iso, Qt::ISODate);
        return date.isValid() ? date.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QStringLiteral("-");
    };
    for (const QVariant& entry : versions) {
        const QVariantMap version = unwrapped(entry).toMap();
        const QString generation = version.value(QStringLiteral("generation")).toString();
        // A further copy the generation keeps: its stamp with the copy's ending.
        const QString named = FileName::fromPortable(version.value(QStringLiteral("version"), generation).toString());
        const QString folder = FileName::fromPortable(generation);
        const QString ending = named.startsWith(folder) ? named.mid(folder.size()) : QString();
        // If the version's name is the generation's name plus some ending, the ending is put
        // behind the stamp, which keeps several copies of one generation apart. Without a
        // generation the version's own name is shown, or "now" when that is empty too.
        const QString shown = generation.isEmpty() && !named.isEmpty() ? named : stamp(generation) + ending;
        // The columns are padded to line up: a stamp has 13 characters, and the text for the
        // current backup is filled to 19, the length of a date written as yyyy-MM-dd HH:mm:ss.
        m_out << QStringLiteral("%1  %2  %3  modified %4%5\n")
                     .arg(shown.leftJustified(13),
                          generation.isEmpty() ? QStringLiteral("the backup now     ") : local(version.value(QStringLiteral("date")).toString()),
                          NumberUtility::fileSizeString(double(version.value(QStringLiteral("size")).toLongLong())).rightJustified(10),
                          local(version.value(QStringLiteral("modified")).toString()),
                          version.value(QStringLiteral("folder")).toBool() ? QStringLiteral("  (folder)") : QString());
    }
    if (!deleted.isEmpty())
        m_out << "deleted (restore with --version latest):\n";
    for (const QVariant& entry : deleted) {
        const QVariantMap item = unwrapped(entry).toMap();
        // A name that is not UTF-8 shows its bytes as \xNN.
        m_out << "  " << FileName::displayed(FileName::fromPortable(item.value(QStringLiteral("name")).toString()))
              << (item.value(QStringLiteral("folder")).toBool() ? "/" : "") << "  last kept in "
              << stamp(item.value(QStringLiteral("generation")).toString()) << " ("
              << local(item.value(QStringLiteral("date")).toString()) << ")\n";
    }
    return Done;
}

namespace {

// The object that serves the scripts and settings, as opposed to kSetsPath for the sets. Its
// interface has the same name as the service, so config() passes kService twice.
constexpr const char* kApplicationPath = "/Vantory3";

} // namespace

// The number of arguments selects the form: none lists the settings, one shows a single setting,
// two change it.
int Vantory3Ctl::config(const QStringList& arguments)
{
    if (arguments.size() > 2)
        return help(QStringLiteral("config")), NotRun;
    // The counterpart of call() for the application's own object. It leaves the answer wrapped, so
    // its users apply unwrapped() themselves, and an error of any kind becomes NotRun.
    const auto ask = [this](const QString& method, const QVariantList& values, QDBusMessage* answer) {
        QDBusMessage message = QDBusMessage::createMethodCall(kService, kApplicationPath, kService, method);
        message.setArguments(values);
        *answer = m_bus.call(message, QDBus::Block, 120000);
        if (answer->type() != QDBusMessage::ErrorMessage)
            return true;
        m_err << "vantory3ctl: " << answer->errorMessage() << "\n";
        return false;
    };
    QDBusMessage answer;
    if (arguments.size() == 2) {
        // Sent as text: the application reads it by the setting's kind.
        if (!ask(QStringLiteral("SetSetting"), {arguments.at(0), QVariant::fromValue(QDBusVariant(arguments.at(1)))}, &answer))
            return NotRun;
        // The value printed is the one the application answers as now in effect, which can differ
        // from what was typed, for instance after "default".
        const QVariant now = unwrapped(answer.arguments().value(0));
        if (m_json)
            m_out << QJsonDocument(QJsonObject{{arguments.at(0), QJsonValue::fromVariant(now)}}).toJson(QJsonDocument::Indented);
        else
            m_out << arguments.at(0) << " = " << ConfigFields::text(now) << "\n";
        return Done;
    }
    if (!ask(QStringLiteral("Settings"), {}, &answer))
        return NotRun;
    QVariantMap settings = unwrapped(answer.arguments().value(0)).toMap();
    // Three levels are unwrapped: the map of settings above, each setting's entry, and the fields
    // within it. Both the JSON conversion and ConfigFields::text() below then work on plain
    // values.
    for (auto it = settings.begin(); it != settings.end(); ++it) {
        QVariantMap entry = unwrapped(it.value()).toMap();
        for (auto field = entry.begin(); field != entry.end(); ++field)
            field.value() = unwrapped(field.value());
        it.value() = entry;
    }
    if (arguments.size() == 1) {
        const auto found = settings.constFind(arguments.first());
        if (found == settings.cend()) {
            m_err << "vantory3ctl: \"" << arguments.first() << "\" is not a setting (vantory3ctl config lists them)\n";
            return NotRun;
        }
        // JSON gives the setting's whole entry, the plain form the bare value without its key, so
        // a shell script can use it directly.
        if (m_json)
            m_out << QJsonDocument(QJsonObject::fromVariantMap(found->toMap())).toJson(QJsonDocument::Indented);
        else
            m_out << ConfigFields::text(found->toMap().value(QStringLiteral("value"))) << "\n";
        return Done;
    }
    if (m_json) {
        QJsonObject all;
        for (auto it = settings.cbegin(); it != settings.cend(); ++it)
            all.insert(it.key(), QJsonObject::fromVariantMap(it.value().toMap()));
        m_out << QJsonDocument(all).toJson(QJsonDocument::Indented);
        return Done;
    }
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        m_out << it.key() << " = " << ConfigFields::text(it.value().toMap().value(QStringLiteral("value"))) << "\n";
    return Done;
}

// Given a fingerprint, passes it straight on; otherwise fetches the server's key state and asks
// the user. Nothing is trusted without a fingerprint on the command line or a typed "yes". Show
// comes first because the messages need the host's name.
int Vantory3Ctl::trustHost(const QStringList& arguments)
{
    if (arguments.isEmpty() || arguments.size() > 2)
        return help(QStringLiteral("trust-host")), NotRun;
    const QString& set = arguments.first();
    QVariantList shown;
    int status = Done;
    if (!call(QStringLiteral("Show"), {set}, &shown, &status))
        return status;
    const QString host = shown.value(0).toMap().value(QStringLiteral("FTPInfo.hostName")).toString();
    // Shared by both ways of agreeing. It returns the status that call() has written, so a refusal
    // by the application becomes the exit status and the confirmation is not printed.
    const auto trust = [&](const QString& fingerprint) {
        if (call(QStringLiteral("TrustHostKey"), {set, fingerprint}, nullptr, &status))
            m_out << "The host " << host << " is trusted: its key is in ~/.ssh/known_hosts.\n";
        return status;
    };
    if (arguments.size() == 2)
        return trust(arguments.at(1));
    QVariantList reply;
    if (!call(QStringLiteral("HostKey"), {set}, &reply, &status))
        return status;
    const QString fingerprint = reply.value(0).toString();
    const QString state = reply.value(1).toString();
    if (state == u"trusted") {
        m_out << "The host " << host << " is trusted already.\n";
        return Done;
    }
    // A question is asked for an unknown host only. Any other state, or a missing fingerprint,
    // ends here with no way to agree, because a changed key must not be accepted by a quick "yes".
    if (state != u"unknown" || fingerprint.isEmpty()) {
        // ssh-keygen names a host on another port than 22 "[host]:port".
        const auto [name, port] = SFTPConnection::hostAndPort(host);
        // The bracketed form is put in single quotes since the user is meant to paste it into a
        // shell, where bare brackets are a pattern. Host nas with port 2222 gives '[nas]:2222'.
        const QString entry = port == 22 ? name : QStringLiteral("'[%1]:%2'").arg(name).arg(port);
        m_err << "vantory3ctl: the host key of " << host << " is not the one you trusted: someone may be listening in, "
              << "or the server was set up again. Nothing was trusted; only if you know why, remove the old key "
              << "(ssh-keygen -R " << entry << ") and try again\n";
        return NotRun;
    }
    m_out << "The host " << host << " is not known. Its key fingerprint is " << fingerprint << "\n" << Qt::flush;
    // Tests the input rather than the output, since an answer has to be typed. A script gets the
    // complete command to repeat instead, with the set's name quoted if it contains a space.
    if (::isatty(STDIN_FILENO) != 1) {
        m_err << "vantory3ctl: no terminal to ask on: compare the fingerprint with your server's "
                 "(on the server: ssh-keygen -lf /etc/ssh/ssh_host_ed25519_key.pub) and give it: "
                 "vantory3ctl trust-host "
              << (set.contains(QLatin1Char(' ')) ? QLatin1Char('"') + set + QLatin1Char('"') : set) << " " << fingerprint << "\n";
        return NotRun;
    }
    m_out << "Trust it? [yes/no] " << Qt::flush;
    std::string line;
    std::getline(std::cin, line);
    // Just the full word in lower case agrees, with blanks around it ignored. "y", "Yes", an empty
    // line and the end of the input all leave the host untrusted and return NotRun.
    if (QString::fromStdString(line).trimmed() != u"yes") {
        m_out << "Nothing was trusted.\n";
        return NotRun;
    }
    return trust(fingerprint);
}
