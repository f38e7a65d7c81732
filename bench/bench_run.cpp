// SPDX-License-Identifier: GPL-3.0-or-later
// Runs one backup set headless, as a benchmark subject:
//   vantory3-bench-run --source S --destination D --style N [--history]
//   vantory3-bench-run --source S --style 6 --ftp-host H:P --ftp-user U --ftp-password W --ftp-directory F
//   vantory3-bench-run --source S --style 6 --protocol sftp --ftp-host H:P --ftp-user U --ftp-key K --ftp-directory F
//   vantory3-bench-run ... --restore [--restore-to DIR]   the whole backup back into the source (or DIR)
//   vantory3-bench-run ... --preview                      what a run would do, one line per item, changing nothing
// The settings and data folders follow XDG_CONFIG_HOME / XDG_DATA_HOME.
#include "engine/BackupProgressWindowController.h"
#include "engine/BackupUnit.h"
#include "engine/RunPreview.h"
#include "sets/BackupSet.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption(); // also how the bench finds which options a build has
    parser.addOptions({{"source", "source folder", "path"},
                       {"destination", "destination folder", "path"},
                       {"style", "backup style", "number", "2"},
                       {"history", "keep history generations"},
                       {"cache", "use the modification cache"},
                       {"ftp-host", "FTP server (host:port)", "host"},
                       {"ftp-user", "FTP user", "name"},
                       {"ftp-password", "FTP password (a local test server's)", "password"},
                       {"ftp-directory", "folder on the FTP server", "path"},
                       {"protocol", "how the server is reached: ftp, ftps or sftp", "keyword", "ftp"},
                       {"ftp-key", "SFTP: the private key to log in with", "file"},
                       {"restore", "restore the whole backup instead of backing up"},
                       {"restore-to", "restore into this folder instead of the source", "path"},
                       {"preview", "print what a run would do instead of running"}});
    parser.process(app);

    const BackupSetPtr set = BackupSet::backupSet();
    set->setName(QStringLiteral("bench"));
    set->setOriginalPath(parser.value("source"));
    set->setBackupPath(parser.value("destination"));
    set->setBackupStyle(parser.value("style").toInt());
    set->setMakeHistory(parser.isSet("history"));
    set->setNumberOfGenerations(parser.isSet("history") ? 3 : 0);
    set->setUseCache(parser.isSet("cache"));
    // What the peer tools copy: hidden items and empty files too.
    set->setCopyInvisibleFile(true);
    set->setCopyInvisibleFolder(true);
    set->setMinFileSize(-1);
    set->setMakeLog(2);
    if (parser.isSet("ftp-host")) {
        set->FTPInfo()->setProtocol(parser.value("protocol"));
        set->FTPInfo()->setKeyFile(parser.value("ftp-key"));
        set->FTPInfo()->setHostName(parser.value("ftp-host"));
        set->FTPInfo()->setUserName(parser.value("ftp-user"));
        set->FTPInfo()->setPassword(parser.value("ftp-password"));
        set->FTPInfo()->setDirectory(parser.value("ftp-directory"));
        set->updateFTPInfo();
    }
    if (parser.isSet("preview")) {
        QString whyNot;
        const std::optional<QList<PreviewItem>> items = RunPreview::compute(*set, &whyNot);
        if (!items) {
            QTextStream(stderr) << "no preview: " << whyNot << "\n";
            return 2;
        }
        QTextStream(stdout) << RunPreview::text(*items);
        return 0;
    }
    // How the run ended, as `vantory3ctl run` says it: 0 every item done, 1 some failed, 2 not completed.
    int outcome = 2;
    using Outcome = BackupProgressWindowController::Outcome;
    QObject::connect(&BackupProgressWindowController::announcer(), &RunControllerAnnouncer::created, &app,
                     [&outcome](BackupProgressWindowController* run) {
                         QObject::connect(run, &BackupProgressWindowController::runHasEnded, run,
                                          [run, &outcome](Outcome how, const QString& why) {
                                              const BackupUnit* unit = run->backupUnit();
                                              const qint64 failed = unit ? unit->failedItems() : 0;
                                              QTextStream(stderr) << (how == Outcome::Completed ? "completed" : "not completed")
                                                                  << ", " << (unit ? unit->copiedFiles() : 0) << " copied, "
                                                                  << failed << " failed" << (why.isEmpty() ? "" : ": ") << why << "\n";
                                              outcome = how != Outcome::Completed ? 2 : failed > 0 ? 1 : 0;
                                          });
                     });
    QObject::connect(set.get(), &BackupSet::syncBackupHasDone, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    if (parser.isSet("restore")) {
        // As the restore sentence starts it: "" is everything, the present item moved aside.
        BackupProgressWindowController::installAsRunController();
        set->setRestoreTargetFolder(parser.value("restore-to"));
        set->setValueForKey(QStringLiteral("restoreFilePath"), QStringList{QString()});
        set->syncRestoreFile();
        if (!set->runningBackup()) {
            QTextStream(stderr) << "the restore did not start: " << set->statusMessage() << "\n";
            return 2;
        }
    } else {
        set->setBackupController(std::make_unique<BackupProgressWindowController>(*set));
        set->setRunningBackup(true);
        set->backupController()->runSync();
    }
    const int status = QCoreApplication::exec();
    QTextStream(stdout) << "done\n";
    return status != 0 ? status : outcome;
}
