#include "platform/UserDefaults.h"
#include "ui/MainWindow.h"
#include "util/SystemLog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTextStream>

#include <cstring>
#include <memory>

namespace {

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

void registerApplicationDefaults()
{
    UserDefaults::standardUserDefaults().registerDefaults({{QStringLiteral("autoCheckForUpdate"), true}});
}

} // namespace

int main(int argc, char** argv)
{
    if (wantsHeadless(argc, argv)) {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Vantory3"));
        registerApplicationDefaults();
        QTextStream(stdout) << "Vantory3 runs headless (no display, or --headless); stop it with Ctrl+C.\n";
        SystemLog::write(QStringLiteral("Vantory3 started headless"));
        return QCoreApplication::exec();
    }
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Vantory3"));
    registerApplicationDefaults();
    MainWindow window;
    window.show();
    return QApplication::exec();
}
