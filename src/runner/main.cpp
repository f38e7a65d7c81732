// SPDX-License-Identifier: GPL-3.0-or-later
#include "runner/ScheduledRunner.h"
#include "Version.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <csignal>

namespace {

// Checks the command line with Qt's parser and hands it on to ScheduledRunner::run in one fixed
// order: program path, options, sets. Errors in the options, -v and -h are answered here without
// touching the session bus. The exit status of run is the program's own, so the usage text below
// has to agree with the statuses run returns.
const char* const kUsage =
    "usage: vantory3runner [-l] [-quit | -sleep | -shutdown] [-id] SET...\n"
    "Backs up the sets named (by name, or by identifier with -id) in the running\n"
    "Vantory3 and waits for their runs, as a schedule does.\n"
    "  -l           list the stored sets (id, name, last backup, seconds, folder)\n"
    "  -quit        quit Vantory3 when the runs have ended\n"
    "  -sleep       put the computer to sleep when the runs have ended\n"
    "  -shutdown    shut the computer down when the runs have ended\n"
    "  -id          the SETs are identifiers\n"
    "  -h, --help   this text\n"
    "  -v, --version\n"
    "  --           what follows is a SET even when it begins with -\n"
    "Exit status: 0 every item backed up, 1 some failed, 2 a run was cancelled or\n"
    "did not start, 3 a set was not found.\n"
    "Vantory3 is started when it is not running: by the session bus, or (nothing\n"
    "installed) the Vantory3 beside this program, headless. Without a session bus\n"
    "(a login over ssh may have none) run it inside one:\n"
    "  dbus-run-session -- vantory3runner SET ...\n"
    "or keep your user manager and its bus running: loginctl enable-linger $USER\n";

} // namespace

int main(int argc, char** argv)
{
    // Writing to a pipe whose reader has gone then fails with an error instead of ending the
    // program while it waits for runs.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vantory3runner"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(BuildInfo::version));
    // Options are words after one dash (-quit); a set's name is never taken for one.
    QCommandLineParser parser;
    // Without this mode Qt would read -quit as the four short options q, u, i and t.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    const QStringList flags{QStringLiteral("l"), QStringLiteral("quit"), QStringLiteral("sleep"), QStringLiteral("shutdown"),
                            QStringLiteral("id")};
    parser.addOptions({help, version});
    for (const QString& flag : flags)
        parser.addOption(QCommandLineOption(flag));
    QTextStream out(stdout);
    QTextStream err(stderr);
    // parse leaves the handling of errors to this code, whereas process would exit with 1, the
    // status that stands for failed items here.
    if (!parser.parse(QCoreApplication::arguments())) {
        err << "vantory3runner: " << parser.errorText() << "\n" << kUsage;
        return 2;
    }
    if (parser.isSet(version)) {
        out << "vantory3runner " << QCoreApplication::applicationVersion() << "\n";
        return 0;
    }
    if (parser.isSet(help)) {
        out << kUsage;
        return 0;
    }
    QStringList arguments{QCoreApplication::arguments().constFirst()};
    // Options may stand anywhere on the command line, so they are put back in front of the sets:
    // "-id 12 -sleep" becomes the path, "-sleep", "-id", "12".
    for (const QString& flag : flags) {
        if (parser.isSet(flag))
            arguments.append(QLatin1Char('-') + flag);
    }
    arguments += parser.positionalArguments();
    // run writes through streams of its own, so what these two still hold has to go out first to
    // keep the order.
    out.flush();
    err.flush();
    return ScheduledRunner::run(arguments);
}
