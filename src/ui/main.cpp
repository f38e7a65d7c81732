// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/EnglishTexts.h"
#include "app/Vantory3Controller.h"
#include "app/Vantory3DBusService.h"
#include "platform/UserDefaults.h"
#include "ui/ApplicationWindows.h"
#include "ui/MainWindow.h"
#include "util/SystemLog.h"
#include "Version.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QGuiApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTextStream>

#include <csignal>
#include <fcntl.h>
#include <cstring>
#include <memory>
#include <optional>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

void onTerminationSignal(int signalNumber)
{
    const char byte = static_cast<char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
}

// Signals reach the controller as quit requests from the event loop: SIGINT
// (Ctrl+C) is the user's quit; SIGTERM and SIGHUP are the session or the
// service manager ending the application.
void routeTerminationSignals(QCoreApplication& app, Vantory3Controller& controller)
{
    if (::pipe2(g_signalPipe, O_CLOEXEC) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&controller] {
        char byte = 0;
        if (::read(g_signalPipe[0], &byte, 1) != 1)
            return;
        controller.requestQuit(byte == SIGINT ? Vantory3Controller::QuitReason::UserRequest
                                              : Vantory3Controller::QuitReason::SessionEnd);
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signalNumber, &action, nullptr);
}

bool wantsHeadless(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--headless") == 0)
            return true;
    }
    const bool hasDisplay = qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    return !hasDisplay && platform.isEmpty();
}

QStringList fileArguments()
{
    QStringList files;
    const QStringList arguments = QCoreApplication::arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (!arguments.at(i).startsWith(QLatin1String("--")))
            files.append(QFileInfo(arguments.at(i)).absoluteFilePath());
    }
    return files;
}

// A running instance takes the files, or with none brings its window to
// the front; true when there is one.
bool handOverToRunningInstance(const QStringList& files)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(QLatin1String(Vantory3DBusService::kService)))
        return false;
    const bool noFiles = files.isEmpty();
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(Vantory3DBusService::kService),
                                                       QLatin1String(Vantory3DBusService::kPath),
                                                       QStringLiteral("org.vantory.Vantory3"),
                                                       noFiles ? QStringLiteral("showWindow") : QStringLiteral("openFiles"));
    if (!noFiles)
        call << files;
    const QDBusMessage answer = bus.call(call);
    if (noFiles) {
        const bool shown = answer.type() == QDBusMessage::ReplyMessage && answer.arguments().value(0).toBool();
        QTextStream(stdout) << (shown ? QCoreApplication::translate("Vantory3", "Vantory3 is already running: its window was brought to the front.")
                                      : QCoreApplication::translate("Vantory3", "Vantory3 is already running without a window (headless)."))
                            << '\n';
    }
    return true;
}

int runApplication(QCoreApplication& app, bool headless)
{
    QCoreApplication::setApplicationName(QStringLiteral("Vantory3"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(BuildInfo::version));
    // What the user reads, in plain English.
    QCoreApplication::installTranslator(new EnglishTexts(&app));
    UserDefaults::standardUserDefaults().registerDefaults({{QStringLiteral("autoCheckForUpdate"), true}});
    const QStringList files = fileArguments();
    if (handOverToRunningInstance(files))
        return 0;

    // Who is first is decided on the bus before anything is loaded: the
    // instance that does not get the name hands its files over and ends.
    Vantory3Controller controller;
    Vantory3DBusService service(controller);
    if (!service.registerOnBus() && handOverToRunningInstance(files))
        return 0;
    controller.startUp();
    std::unique_ptr<ApplicationWindows> windows;
    QObject::connect(
        &controller, &Vantory3Controller::quitRequested, &app,
        [&windows] {
            if (windows)
                windows->mainWindow().allowClose();
            QCoreApplication::quit();
        },
        Qt::QueuedConnection);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &controller, &Vantory3Controller::applicationWillTerminate);
    routeTerminationSignals(app, controller);

    if (headless) {
        QTextStream(stdout) << "Vantory3 runs headless (no display, or --headless); stop it with Ctrl+C.\n";
        SystemLog::write(QStringLiteral("Vantory3 started headless"));
    } else {
        // Closing the last window is a quit like any other: asked about while runs go on.
        QGuiApplication::setQuitOnLastWindowClosed(false);
        windows = std::make_unique<ApplicationWindows>(controller);
        QObject::connect(&windows->mainWindow(), &MainWindow::closeRequested, &controller,
                         [&controller] { controller.requestQuit(Vantory3Controller::QuitReason::UserRequest); });
        windows->show();
        windows->startUpdateCheck();
    }
    // Opened files may ask (scripts of imported sets): after the window is there.
    controller.openFiles(files);
    return QCoreApplication::exec();
}

// --help and --version are answered before any application (and display) is made.
std::optional<int> answeredOption(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    QCommandLineParser parser;
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions({help, version, QCommandLineOption(QStringLiteral("headless"))});
    // Options of Qt's own (-platform, -session) are left to it.
    parser.parse(arguments);
    if (parser.isSet(version)) {
        QTextStream(stdout) << "Vantory3 " << BuildInfo::version << "\n";
        return 0;
    }
    if (parser.isSet(help)) {
        QTextStream(stdout) << "usage: Vantory3 [--headless] [FILE...]\n"
                               "Backs up and synchronizes folders. FILE: export files of sets to add.\n"
                               "  --headless     run without a window (as without a display); vantory3ctl,\n"
                               "                 vantory3runner and schedules reach it on the session bus;\n"
                               "                 it ends with Ctrl+C, SIGTERM or the end of its session bus\n"
                               "  -h, --help     this text\n"
                               "  -v, --version  the version\n"
                               "A second start hands its files to the running Vantory3.\n";
        return 0;
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
    // Output to a closed pipe (the starter has gone) must not end the application.
    std::signal(SIGPIPE, SIG_IGN);
    if (const std::optional<int> answered = answeredOption(argc, argv))
        return *answered;
    if (wantsHeadless(argc, argv)) {
        QCoreApplication app(argc, argv);
        return runApplication(app, true);
    }
    QApplication app(argc, argv);
    return runApplication(app, false);
}
