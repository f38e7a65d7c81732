#include "runner/ScheduledRunner.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vantory3runner"));
    return ScheduledRunner::run(QCoreApplication::arguments());
}
