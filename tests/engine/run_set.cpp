// SPDX-License-Identifier: GPL-3.0-or-later
// Test tool: runs one set to its end in this process, as the application
// does, and prints the run's log as text. Used to run the engine as another
// user (the suite runs as root).
//   run_set STYLE SOURCE DESTINATION [history] [min=KB] [stall] [ftp=HOST]
// "stall" makes every file copy stop for good half way, so that a test can
// kill the run in the middle of writing a file. "ftp=HOST" backs up to the
// test server's folder DESTINATION as the user "backup", whose password comes
// from RUN_SET_FTP_PASSWORD.
// Exit status: 0 completed without failures, 1 completed with failures,
// 2 cancelled or not started.
#include "engine/BackupProgressWindowController.h"
#include "util/RunLog.h"
#include "engine/finder/FileSystem.h"
#include "ftp/FTPController.h"
#include "sets/BackupSet.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <QThread>

#include <cstdio>
#include <unistd.h>

namespace {

class StallingFileSystem : public FileSystem {
protected:
    bool copyData(int fromFd, int toFd, qint64 sizeBytes) override
    {
        char buffer[1 << 16];
        const ssize_t got = ::read(fromFd, buffer, sizeof buffer);
        if (got > 0 && ::write(toFd, buffer, static_cast<size_t>(got)) == got)
            ::fsync(toFd);
        (void)sizeBytes;
        for (;;)
            QThread::sleep(1);
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 4)
        return 2;
    BackupSetPtr set = BackupSet::backupSet();
    set->setName(QStringLiteral("run_set"));
    set->setBackupStyle(args.at(1).toInt());
    set->setOriginalPath(args.at(2));
    set->setBackupPath(args.at(3));
    const QStringList options = args.mid(4);
    set->setMakeHistory(options.contains(QStringLiteral("history")));
    set->setNumberOfGenerations(3);
    for (const QString& option : options) {
        if (option.startsWith(QLatin1String("min=")))
            set->setMinFileSize(option.mid(4).toFloat());
        if (option.startsWith(QLatin1String("ftp="))) {
            FTPController* account = set->FTPInfo();
            account->setHostName(option.mid(4));
            account->setUserName(QStringLiteral("backup"));
            account->setPassword(qEnvironmentVariable("RUN_SET_FTP_PASSWORD"));
            account->setDirectory(args.at(3));
        }
    }
    set->setMakeLog(1);
    StallingFileSystem stalling;
    set->checkReadyToBackup();
    if (!set->readyToBackup()) {
        std::fprintf(stderr, "not ready: %s\n", qPrintable(set->statusMessage()));
        return 2;
    }
    bool canceled = false;
    QObject::connect(set.get(), &BackupSet::syncBackupHasDone, &app, [&] {
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    });
    BackupProgressWindowController::UnitFactory factory;
    if (options.contains(QStringLiteral("stall"))) {
        factory = [&stalling](BackupSet& backupSet, BackupProgressWindowController* controller) {
            std::unique_ptr<BackupUnit> unit = BackupUnit::unitForStyle(backupSet.backupStyle(), backupSet, controller);
            unit->setFileSystem(&stalling);
            return unit;
        };
    }
    set->setBackupController(std::make_unique<BackupProgressWindowController>(*set, factory));
    set->setRunningBackup(true);
    QObject::connect(set->backupController()->backupUnit(), &BackupUnit::syncBackupWorkWasCanceled, &app,
                     [&] { canceled = true; });
    set->backupController()->runSync();
    app.exec();
    QFile log(set->logFilePath());
    if (log.open(QIODevice::ReadOnly)) {
        for (const RunLog::Run& run : RunLog::runsFromHtml(QString::fromUtf8(log.readAll())))
            std::fputs(run.text.toUtf8().constData(), stdout);
    }
    if (canceled)
        return 2;
    return set->lastBackupFailures() > 0 ? 1 : 0;
}
