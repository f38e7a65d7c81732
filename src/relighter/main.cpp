// SPDX-License-Identifier: GPL-3.0-or-later
#include "relighter/ASLaunch.h"
#include "Version.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <csignal>

// Runs the relauncher as a process of its own: it answers the version and help options at once,
// and otherwise starts the watch and stays in the event loop until the watch reports its end.
int main(int argc, char** argv)
{
    // Writing to a closed pipe now fails with an error instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Relighter"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(BuildInfo::version));
    QCommandLineParser parser;
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    parser.addOptions({help, version});
    // parse() only reports a bad option and leaves the message and the exit status 2 to this code.
    if (!parser.parse(QCoreApplication::arguments())) {
        QTextStream(stderr) << "Relighter: " << parser.errorText() << "\n";
        return 2;
    }
    if (parser.isSet(version)) {
        QTextStream(stdout) << "Relighter " << QCoreApplication::applicationVersion() << "\n";
        return 0;
    }
    if (parser.isSet(help)) {
        QTextStream(stdout)
            << "usage: Relighter [-h | --help] [-v | --version]\n"
               "Vantory3's relauncher: Vantory3 starts it over the session bus. It runs the\n"
               "scripts Vantory3 hands over and, when Vantory3 ends during a backup, starts it\n"
               "again (the setting autoRestart) to run that backup again; it ends with its\n"
               "session bus. It is not meant to be started by hand.\n";
        return 0;
    }
    ASLaunch relauncher;
    if (!relauncher.awake())
        return 0;
    // Queued, so that quit() runs from the event loop after the slot that emitted finished() has
    // returned.
    QObject::connect(&relauncher, &ASLaunch::finished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    return QCoreApplication::exec();
}
