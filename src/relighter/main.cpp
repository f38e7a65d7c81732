#include "relighter/ASLaunch.h"

#include <QCoreApplication>

#include <csignal>

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Relighter"));
    ASLaunch relauncher;
    if (!relauncher.awake())
        return 0;
    QObject::connect(&relauncher, &ASLaunch::finished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    return QCoreApplication::exec();
}
