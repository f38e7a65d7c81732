#include "runner/ScheduledRunner.h"

#include <QCoreApplication>

#include <csignal>

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vantory3runner"));
    return ScheduledRunner::run(QCoreApplication::arguments());
}
