#include "ctl/Vantory3Ctl.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vantory3ctl"));
    QTextStream out(stdout);
    QTextStream err(stderr);
    Vantory3Ctl ctl(out, err, ::isatty(STDOUT_FILENO) == 1);
    const int status = ctl.run(QCoreApplication::arguments().mid(1));
    out.flush();
    err.flush();
    return status;
}
