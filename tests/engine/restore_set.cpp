// SPDX-License-Identifier: GPL-3.0-or-later
// Test tool: backs one set up and restores it at once, in this process, as
// the application does, and prints the lines of both (red lines of the
// restore begin with "!! "). Used to back up and restore as another user
// (the suite runs as root).
//   restore_set STYLE SOURCE DESTINATION TARGET
// STYLE 3 restores the whole archive, 5 every archive in DESTINATION; TARGET
// is the folder chosen for the restore ("-": the source's own place).
// Exit status: 0 both ran, 2 otherwise.
#include "engine/BackupProgressWindowController.h"
#include "engine/BackupUnit.h"
#include "sets/BackupSet.h"
#include "util/RunLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 5)
        return 2;
    const int style = args.at(1).toInt();
    BackupSetPtr set = BackupSet::backupSet();
    set->setName(QStringLiteral("restore_set"));
    set->setBackupStyle(style);
    set->setOriginalPath(args.at(2));
    set->setBackupPath(args.at(3));
    set->setMakeLog(1);
    set->checkReadyToBackup();
    if (!set->readyToBackup()) {
        std::fprintf(stderr, "not ready: %s\n", qPrintable(set->statusMessage()));
        return 2;
    }
    QObject::connect(set.get(), &BackupSet::syncBackupHasDone, &app, [&] { QTimer::singleShot(0, &app, &QCoreApplication::quit); });
    set->setBackupController(std::make_unique<BackupProgressWindowController>(*set));
    set->setRunningBackup(true);
    set->backupController()->runSync();
    app.exec();
    QFile log(set->logFilePath());
    if (log.open(QIODevice::ReadOnly)) {
        for (const RunLog::Run& run : RunLog::runsFromHtml(QString::fromUtf8(log.readAll())))
            std::fputs(run.text.toUtf8().constData(), stdout);
        std::fputs("\n", stdout);
    }

    QStringList paths{QString()};
    if (style == 5)
        paths = QDir(args.at(3)).entryList({QStringLiteral("*.tar.gz")}, QDir::Files);
    set->setRestoreFilePath(paths);
    if (args.at(4) != QLatin1String("-"))
        set->setRestoreTargetFolder(args.at(4));
    set->setBackupController(std::make_unique<BackupProgressWindowController>(*set));
    set->setRunningBackup(true);
    BackupProgressWindowController* controller = BackupProgressWindowController::of(*set);
    QObject::connect(controller, &BackupProgressWindowController::runHasEnded, controller, [controller, &app] {
        for (const RunLog::Run& run : controller->logText().runs()) {
            for (const QString& line : run.text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                const QString shown = (run.color == RunLog::Color::Red ? QStringLiteral("!! ") : QString()) + line + QLatin1Char('\n');
                std::fputs(shown.toUtf8().constData(), stdout);
            }
        }
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    });
    if (style == 3)
        controller->syncRestoreCompressedFile();
    else
        controller->syncRestoreFile();
    app.exec();
    return 0;
}
