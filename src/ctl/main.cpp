// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/Vantory3Ctl.h"
#include "util/FileName.h"
#include "Version.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <unistd.h>

// Turns the process arguments into strings, hands them to Vantory3Ctl and returns its status as
// the exit status. SIGPIPE is ignored so that a reader closing the pipe early makes a write fail
// instead of killing the process.
int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vantory3ctl"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(BuildInfo::version));
    QTextStream out(stdout);
    QTextStream err(stderr);
    Vantory3Ctl ctl(out, err, ::isatty(STDOUT_FILENO) == 1);
    // Paths are bytes: a name that is not UTF-8 keeps them (FileName).
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(FileName::decoded(argv[i]));
    const int status = ctl.run(arguments);
    out.flush();
    err.flush();
    return status;
}
