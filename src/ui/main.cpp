#include "app/Vantory3Controller.h"
#include "app/Vantory3DBusService.h"
#include "platform/UserDefaults.h"
#include "ui/MainWindow.h"
#include "util/SystemLog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTextStream>

#include <csignal>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the application cleanly (saving and renewing the schedules).
void quitOnTerminationSignals(QCoreApplication& app)
{
    if (::pipe(g_signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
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

// A running instance takes the files; true when there is one.
bool handOverToRunningInstance(const QStringList& files)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(QLatin1String(Vantory3DBusService::kService)))
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(Vantory3DBusService::kService),
                                                       QLatin1String(Vantory3DBusService::kPath),
                                                       QStringLiteral("org.vantory.Vantory3"), QStringLiteral("openFiles"));
    call << files;
    bus.call(call);
    return true;
}

int runApplication(QCoreApplication& app, bool headless)
{
    QCoreApplication::setApplicationName(QStringLiteral("Vantory3"));
    UserDefaults::standardUserDefaults().registerDefaults({{QStringLiteral("autoCheckForUpdate"), true}});
    const QStringList files = fileArguments();
    if (handOverToRunningInstance(files))
        return 0;

    Vantory3Controller controller;
    controller.startUp();
    Vantory3DBusService service(controller);
    if (!service.registerOnBus() && handOverToRunningInstance(files))
        return 0;
    QObject::connect(&controller, &Vantory3Controller::quitRequested, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &controller, &Vantory3Controller::applicationWillTerminate);
    quitOnTerminationSignals(app);
    controller.openFiles(files);

    std::unique_ptr<MainWindow> window;
    if (headless) {
        QTextStream(stdout) << "Vantory3 runs headless (no display, or --headless); stop it with Ctrl+C.\n";
        SystemLog::write(QStringLiteral("Vantory3 started headless"));
    } else {
        window = std::make_unique<MainWindow>();
        window->show();
    }
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char** argv)
{
    // Output to a closed pipe (the starter has gone) must not end the application.
    std::signal(SIGPIPE, SIG_IGN);
    if (wantsHeadless(argc, argv)) {
        QCoreApplication app(argc, argv);
        return runApplication(app, true);
    }
    QApplication app(argc, argv);
    return runApplication(app, false);
}
