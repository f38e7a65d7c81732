#include "relighter/ASLaunch.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Relighter"));
    ASLaunch relauncher;
    if (!relauncher.awake())
        return 0;
    QObject::connect(&relauncher, &ASLaunch::finished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    return QCoreApplication::exec();
}
