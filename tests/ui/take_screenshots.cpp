// SPDX-License-Identifier: GPL-3.0-or-later
// Opens the windows over a small demo tree, with one run in progress, and
// writes their pictures as PNG files into the folder given (for the README).
// Run it on an X server: ./vantory screenshots starts one.

#include "app/EnglishTexts.h"
#include "app/Vantory3Controller.h"
#include "engine/BackupProgressWindowController.h"
#include "platform/UserDefaults.h"
#include "sets/BackupSetTreeController.h"
#include "ui/ApplicationWindows.h"
#include "ui/AttributeSheet.h"
#include "ui/FTPAccountSheet.h"
#include "ui/LogView.h"
#include "ui/MainWindow.h"
#include "ui/PreferencesWindow.h"
#include "ui/FileSelectionWindow.h"
#include "ui/PreviewWindow.h"
#include "ui/RestoreBrowser.h"
#include "ui/RunProgressView.h"
#include "ui/RunWindows.h"
#include "ui/SetTreeView.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QColumnView>
#include <QComboBox>
#include <QLabel>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTableView>
#include <QTextStream>
#include <QTreeWidget>

namespace {

// The condition is tested before the deadline, so one that already holds succeeds without any
// event being processed. Between tests the events run for about 20 ms at most, which lets timers,
// signals and repaints on this thread go on while main waits. It gives up after 20 seconds unless
// told otherwise. Some callers end the program on false; those that ignore the result go on with
// whatever state was reached by then.
bool waitUntil(const std::function<bool()>& condition, int milliseconds = 20000)
{
    const QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Unlike waitUntil there is no condition to test here, so the full 300 ms pass even when nothing
// is pending.
void settle()
{
    // Layouts and repaints catch up.
    const QDeadlineTimer deadline(300);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Spreads the files over subfolders of a hundred, numbered from 0: with the prefix Photo, index
// 250 becomes "Photo 2/Photo 250.txt". Each file holds size times the letter v, so two files of
// the same size are also equal in content. An existing file is overwritten, and one that can't be
// opened is left out without a message.
void writeFiles(const QString& folder, int count, int size, const QString& prefix)
{
    QDir().mkpath(folder);
    const QByteArray data(size, 'v');
    for (int index = 0; index < count; ++index) {
        const QString sub = folder + QStringLiteral("/%1 %2").arg(prefix).arg(index / 100);
        QDir().mkpath(sub);
        QFile file(sub + QStringLiteral("/%1 %2.txt").arg(prefix).arg(index));
        if (file.open(QIODevice::WriteOnly))
            file.write(data);
    }
}

// The set returned is in no tree yet: the caller has to hand it to the tree controller, or keep
// the pointer for as long as it is in use.
BackupSetPtr makeSet(const QString& name, const QString& source, const QString& destination, int style, int label)
{
    const BackupSetPtr set = BackupSet::backupSet();
    set->setName(name);
    set->setOriginalPath(source);
    set->setBackupPath(destination);
    set->setBackupStyle(style);
    set->setLabelColor(BackupSet::colorForTag(label));
    return set;
}

// Settles first, because a change of tab or selection made just before may not have been laid out
// yet. The widget paints itself into the picture, so windows lying over it don't show and the
// frame of the window manager is missing. The format follows from the suffix of the name. The
// result goes into the exit code of main.
bool save(QWidget* widget, const QString& folder, const QString& name)
{
    settle();
    const bool saved = widget->grab().save(folder + QLatin1Char('/') + name);
    QTextStream(stdout) << (saved ? "wrote " : "could not write ") << folder << '/' << name << '\n';
    return saved;
}

} // namespace

// Returns 2 for wrong usage, 1 when a needed step or a picture failed and 0 otherwise. The scenes
// build on each other: files edited, sets run and tabs chosen for one picture are still so for the
// next, so moving a block changes the pictures after it.
int main(int argc, char** argv)
{
    // The check comes before QApplication takes its own options out of argv, so options such as
    // -platform are refused here; the environment variable QT_QPA_PLATFORM still works.
    if (argc != 2) {
        QTextStream(stderr) << "usage: take_screenshots FOLDER\n";
        return 2;
    }
    const QString output = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(output);
    // A home of its own: the user's sets and settings are never touched.
    QTemporaryDir home;
    // This has to come before the application object and the first use of the settings, since
    // paths already taken from the environment would not follow a later change. All four variables
    // name the same folder. QTemporaryDir removes it when main returns, and as home is declared
    // before the controller and the windows, it goes after them.
    for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(variable, QFile::encodeName(home.path() + QStringLiteral("/home")));
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vantory3"));
    EnglishTexts english; // the texts the application shows
    // Installed before the first window is built, because a widget keeps the text it was given at
    // construction. The translator is declared after the application and so is destroyed before
    // it.
    QCoreApplication::installTranslator(&english);
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // /bin/true takes any arguments, does nothing and reports success, so what is run through
    // these two settings leaves the timers and the crontab of the machine alone. They are set
    // before the controller exists. The schedule scene at the end puts a script in place of the
    // first.
    defaults.setObject(QStringLiteral("SystemctlProgram"), QStringLiteral("/bin/true"));
    defaults.setObject(QStringLiteral("CrontabProgram"), QStringLiteral("/bin/true"));
    defaults.setObject(QStringLiteral("StatusWindowShowsDetailView"), true);
    defaults.setObject(QStringLiteral("autoCheckForUpdate"), false);

    const QString demo = home.path() + QStringLiteral("/home");
    // Sixty reports, 0 to 59, all land in the one folder "Report 0"; later scenes name reports 3,
    // 5, 12 and 31 and add number 60 as a new one.
    writeFiles(demo + QStringLiteral("/Documents"), 60, 2000, QStringLiteral("Report"));
    // 6000 files of 8000 bytes make 48 MB in sixty folders. The run over them has to last long
    // enough to be paused at a third; with far fewer files it could be over before.
    writeFiles(demo + QStringLiteral("/Pictures"), 6000, 8000, QStringLiteral("Photo"));
    QDir().mkpath(demo + QStringLiteral("/Backup Disk"));

    Vantory3Controller controller;
    controller.startUp(false);
    const BackupSetPtr documents =
        makeSet(QStringLiteral("Documents"), demo + QStringLiteral("/Documents"), demo + QStringLiteral("/Backup Disk/Documents"), 2, 5);
    documents->setDoPeriodicBackup(true);
    documents->setDayOfWeek(99);
    documents->setHour(2);
    documents->setMinute(30);
    documents->setMakeHistory(true);
    documents->setNumberOfGenerations(5);
    // It has run before: no first-synchronize question.
    documents->setLastBackupDate(QDateTime::currentDateTime().addDays(-1));
    // The file Notes.tmp, written before the preview, falls under this list.
    documents->setExceptExtensions({QStringLiteral("tmp"), QStringLiteral("part")});
    const BackupSetPtr pictures =
        makeSet(QStringLiteral("Pictures"), demo + QStringLiteral("/Pictures"), demo + QStringLiteral("/Backup Disk/Pictures"), 1, 2);
    // Neither of these two folders is made here, and the set is never run; it only stands in the
    // tree.
    const BackupSetPtr music = makeSet(QStringLiteral("Music"), demo + QStringLiteral("/Music"), QStringLiteral("/media/usb/Music"), 1, 0);
    // The documents packed into one archive as well.
    const BackupSetPtr archive = makeSet(QStringLiteral("Documents archive"), demo + QStringLiteral("/Documents"),
                                         demo + QStringLiteral("/Backup Disk/Archives"), 3, 4);
    QDir().mkpath(demo + QStringLiteral("/Backup Disk/Archives"));
    const BackupSetPtr folder = BackupSet::backupSetFolder();
    folder->setName(QStringLiteral("Home folder"));
    // Both sets reach the tree through this folder, so they aren't handed over at the top level a
    // second time.
    folder->setChildren({documents, pictures});
    QDir().mkpath(demo + QStringLiteral("/Backup Disk/Documents"));
    QDir().mkpath(demo + QStringLiteral("/Backup Disk/Pictures"));
    // What a first start shows, before there is any set.
    bool firstStart = true;
    {
        // The block ends the life of this window before the sets arrive and the real main window
        // is built, so the two never exist together. It has the same size as the later one, which
        // keeps the pictures alike.
        controller.treeController().setBackupSets({});
        MainWindow first(controller);
        first.resize(1120, 700);
        first.show();
        // Kept aside until ok is declared, so that a failure here still shows in the exit code.
        firstStart = save(&first, output, QStringLiteral("first-start.png"));
        first.allowClose();
    }
    controller.treeController().setBackupSets({folder, archive, music});
    for (const BackupSetPtr& set : controller.treeController().arrayOfBackupSets())
        set->changeStatus();

    ApplicationWindows windows(controller);
    MainWindow& window = windows.mainWindow();
    window.resize(1120, 700);
    windows.show();
    // Opens "Home folder", so that the two sets inside it are in sight in the pictures.
    window.treeView()->expandAll();

    // Finished runs for the log, then one paused part way.
    for (const BackupSetPtr& set : {documents, archive}) {
        // One set at a time: the next starts only after this one has ended. A run that takes more
        // than 20 seconds ends the program, since the restore pictures need both backups.
        controller.runBackup(set);
        if (!waitUntil([&] { return !set->runningBackup(); }))
            return 1;
    }
    // This run stays open, paused, through the pictures that follow and is stopped only after the
    // account sheets.
    controller.runBackup(pictures);
    // Asked for directly after the start, without a wait, so the controller of the run has to
    // exist by the time runBackup returns.
    BackupProgressWindowController* run = BackupProgressWindowController::of(*pictures);
    if (!run)
        return 1;
    // Paused as soon as a third is done, so that the pictures show a run going on.
    QObject::connect(&run->display(), &ProgressDisplay::changed, run, [run] {
        // Called on each change of the display. Other phases are kept out by the tests for a
        // percentage and a definite range, and the test of the maximum keeps 0 of 0 from counting
        // as a third. With a maximum of 100 the pause comes at 34, as 34 * 3 = 102 reaches it and
        // 33 * 3 = 99 does not. The run is also the context object of the connection, so the
        // connection ends with it.
        const ProgressDisplay& display = run->display();
        // In the copy phase (a percentage), a third done.
        if (!run->isPaused() && !display.indeterminate() && display.countText().contains(QLatin1Char('%'))
            && display.maximum() > 0 && display.value() * 3 >= display.maximum())
            run->pause();
    });
    // The pause is set from the signal handler above, which runs inside this wait. If the handler
    // never finds its moment, the wait runs out and the program ends with 1.
    if (!waitUntil([run] { return run->isPaused(); }))
        return 1;
    // From here on the results are gathered with &=, which always evaluates its right side: a
    // picture that fails doesn't keep the later ones from being taken.
    bool ok = firstStart;
    RunWindow* runWindow = windows.mainWindow().runWindows()->windowOf(run);
    ok &= save(runWindow, output, QStringLiteral("run-window.png"));
    runWindow->close(); // the run goes on in the main window's small view

    window.treeView()->selectNode(documents.get());
    window.tabs()->setCurrentIndex(MainWindow::SettingsTab);
    ok &= save(&window, output, QStringLiteral("main-window.png"));
    window.tabs()->setCurrentIndex(MainWindow::LogTab);
    ok &= save(&window, output, QStringLiteral("log.png"));

    // The restore tab, with one report edited since the backup.
    {
        // The 23 bytes added here make the report 2023 bytes long in the source, while the copy in
        // the backup keeps its 2000. The block closes the file, and so writes it out, before the
        // restore tab looks at it.
        QFile edited(demo + QStringLiteral("/Documents/Report 0/Report 3.txt"));
        if (edited.open(QIODevice::Append))
            edited.write("edited after the backup");
    }
    window.tabs()->setCurrentIndex(MainWindow::BrowserTab);
    RestoreBrowser* browser = window.restoreBrowser();
    // The rows arrive while events are processed, so each step down the tree waits for them: first
    // the top level, then the children of the folder made current.
    waitUntil([&] { return browser->model().rowCount() > 0; });
    const QModelIndex folderIndex = browser->model().index(0, 0);
    browser->view()->setCurrentIndex(folderIndex);
    waitUntil([&] { return browser->model().rowCount(folderIndex) > 0; });
    // Looked up by path only after the folder's rows are there, as the wait above makes sure.
    const QModelIndex report = browser->model().indexOfPath(QStringLiteral("Report 0/Report 3.txt"));
    browser->view()->setCurrentIndex(report);
    // The text about the chosen item is filled in later than the selection; without this wait the
    // picture could show it empty.
    waitUntil([&] { return !browser->backupInformation()->text().isEmpty(); });
    ok &= save(&window, output, QStringLiteral("restore.png"));

    // The archive's restore tab: its members, one folder open.
    window.treeView()->selectNode(archive.get());
    waitUntil([&] { return browser->model().rowCount() > 0; });
    const QModelIndex top = browser->model().index(0, 0);
    browser->view()->setCurrentIndex(top);

    waitUntil([&] { return browser->model().rowCount(top) > 0; });
    // Paths in the archive begin with the name of the packed folder, while those of the Documents
    // set begin below it: "Documents/Report 0" here, "Report 0" above.
    const QModelIndex member = browser->model().indexOfPath(QStringLiteral("Documents/Report 0"));
    browser->view()->setCurrentIndex(member);
    waitUntil([&] { return browser->model().rowCount(member) > 0; });
    browser->view()->setCurrentIndex(browser->model().indexOfPath(QStringLiteral("Documents/Report 0/Report 3.txt")));
    waitUntil([&] { return !browser->backupInformation()->text().isEmpty(); });
    ok &= save(&window, output, QStringLiteral("restore-archive.png"));

    // What a run of the documents would do now: a report written, one edited, a draft left out.
    {
        const QString reports = demo + QStringLiteral("/Documents/Report 0/");
        // One file of 900 bytes, at "Drafts/Draft 0/Draft 0.txt". The changes in this block touch
        // only the source, so the preview has differences to list against the backup of the first
        // run.
        writeFiles(demo + QStringLiteral("/Documents/Drafts"), 1, 900, QStringLiteral("Draft"));
        // The copy in the backup stays, so this report now exists on the backup side only.
        QFile(reports + QStringLiteral("Report 12.txt")).remove();
        // Report 60 follows the last number written at the start and so is new; the other name has
        // one of the extensions the set leaves out.
        for (const QString& name : {QStringLiteral("Report 60.txt"), QStringLiteral("Notes.tmp")}) {
            QFile file(reports + name);
            if (file.open(QIODevice::WriteOnly))
                file.write("new");
        }
        QFile edited(reports + QStringLiteral("Report 5.txt"));
        if (edited.open(QIODevice::Append)) {
            edited.write("edited");
            edited.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime);
        }
        // The archive was the last set chosen, so the selection is moved back before the preview
        // is triggered.
        controller.treeController().setSelection({documents});
        window.action(MainWindow::Command::Preview)->trigger();
        PreviewWindow* preview = nullptr;
        // The action returns nothing, so the window it opens is looked for among all widgets of
        // the application. It counts only once it reports ready, as the comparison may still be
        // going on when the window appears.
        waitUntil([&] {
            for (QWidget* widget : QApplication::allWidgets()) {
                if (auto* found = qobject_cast<PreviewWindow*>(widget); found && found->ready())
                    preview = found;
            }
            return preview != nullptr;
        });
        if (!preview)
            return 1;
        ok &= save(preview, output, QStringLiteral("preview.png"));
        preview->close();
    }

    // A selectional run waiting for the user's choice.
    {
        writeFiles(demo + QStringLiteral("/Letters"), 12, 3000, QStringLiteral("Letter"));
        const BackupSetPtr letters = makeSet(QStringLiteral("Letters, chosen by hand"), demo + QStringLiteral("/Letters"),
                                             demo + QStringLiteral("/Backup Disk/Letters"), 8, 3);
        QDir().mkpath(demo + QStringLiteral("/Backup Disk/Letters/Letter 0"));
        // Letters 0 to 3 get the same name, size and content as in the source; letters 4 to 11
        // exist in the source only.
        writeFiles(demo + QStringLiteral("/Backup Disk/Letters"), 4, 3000, QStringLiteral("Letter"));
        controller.treeController().addSetArray({letters});
        controller.runBackup(letters);
        FileSelectionWindow* selection = nullptr;
        // The run opens this window itself and then waits for an answer, so it is found in the
        // same way as the preview, here by being visible.
        waitUntil([&] {
            for (QWidget* widget : QApplication::allWidgets()) {
                if (auto* found = qobject_cast<FileSelectionWindow*>(widget); found && found->isVisible())
                    selection = found;
            }
            return selection != nullptr;
        });
        if (!selection)
            return 1;
        // Unchecks the second row through the model, as a click on its box would. If there is no
        // such table, the picture is taken as it is.
        if (QTableView* table = selection->tableOf(BackupSelectableUnit::List::NeedToCopy))
            table->model()->setData(table->model()->index(1, 0), Qt::Unchecked, Qt::CheckStateRole);
        ok &= save(selection, output, QStringLiteral("selection.png"));
        // With the window closed, the run gets time to end before the next scene.
        selection->close();
        waitUntil([&] { return !letters->runningBackup(); });
    }

    // The call returns while the sheet is still open, which is what lets the picture be taken and
    // the sheet be rejected from here.
    windows.attributeSheet().runAsSheetForWindow(documents.get());
    ok &= save(&windows.attributeSheet(), output, QStringLiteral("attributes.png"));
    // The history tab, with the history thinned by age.
    documents->setThinHistoryByAge(true);
    // The history tab is found as the last one, so a tab added behind it would be pictured
    // instead.
    if (auto* tabs = windows.attributeSheet().findChild<QTabWidget*>())
        tabs->setCurrentIndex(tabs->count() - 1);
    ok &= save(&windows.attributeSheet(), output, QStringLiteral("attributes-history.png"));
    // The sheet is one object used again for each set, so it is put back to its first tab.
    if (auto* tabs = windows.attributeSheet().findChild<QTabWidget*>())
        tabs->setCurrentIndex(0);
    windows.attributeSheet().reject();
    windows.preferencesWindow().show();
    ok &= save(&windows.preferencesWindow(), output, QStringLiteral("preferences.png"));
    windows.preferencesWindow().hide();

    // An FTP set's account: server with a port, FTPS on.
    const BackupSetPtr server = BackupSet::backupSet();
    // This set never joins the tree. The sheet gets a bare pointer to it, so the shared pointer
    // here has to outlive the panel's use of it.
    server->setName(QStringLiteral("Web site"));
    server->setBackupStyle(11);
    // The port is part of the host name, after the colon; there is no separate call for it.
    server->FTPInfo()->setHostName(QStringLiteral("ftp.example.org:2121"));
    server->FTPInfo()->setUserName(QStringLiteral("alice"));
    server->FTPInfo()->setDirectory(QStringLiteral("backup/site"));
    server->FTPInfo()->setUseTLS(true);
    windows.ftpAccountSheet().showPanelWithWindow(server.get());
    ok &= save(&windows.ftpAccountSheet(), output, QStringLiteral("ftp-account.png"));
    // The same sheet shows the next account, so it is closed first.
    windows.ftpAccountSheet().reject();
    // An SFTP account with a key of its own.
    const BackupSetPtr shell = BackupSet::backupSet();
    shell->setName(QStringLiteral("Home server"));
    shell->setBackupStyle(6);
    shell->FTPInfo()->setProtocol(QStringLiteral("sftp"));
    shell->FTPInfo()->setHostName(QStringLiteral("nas.home.arpa"));
    shell->FTPInfo()->setUserName(QStringLiteral("alice"));
    shell->FTPInfo()->setDirectory(QStringLiteral("backup/documents"));
    shell->FTPInfo()->setKeyFile(QStringLiteral("/home/alice/.ssh/id_ed25519"));
    windows.ftpAccountSheet().showPanelWithWindow(shell.get());
    ok &= save(&windows.ftpAccountSheet(), output, QStringLiteral("sftp-account.png"));
    windows.ftpAccountSheet().reject();

    // The paused run was needed for the pictures above; the remaining ones are taken without it.
    pictures->stopBackupWork();
    waitUntil([&] { return !pictures->runningBackup(); });

    // The restore tab with the documents' history: two more runs (the first
    // dated a day back), a report edited before each and one deleted; the
    // deleted items shown and the edited report's versions listed.
    {
        int ended = 0;
        // Counting instead of setting a flag lets one connection serve both runs below.
        QObject::connect(documents.get(), &BackupSet::syncBackupHasDone, &window, [&ended] { ++ended; });
        const auto runDocuments = [&] {
            // Taken before the start, so that an end reported during the call counts too. The wait
            // asks for a new end as well as for no run in progress: the second alone would also
            // hold before a run had begun.
            const int before = ended;
            controller.runBackup(documents);
            return waitUntil([&] { return ended > before && !documents->runningBackup(); });
        };
        const QString history = demo + QStringLiteral("/Backup Disk/Documents_History");
        const auto edit = [&](const QByteArray& text, int minutesLater) {
            QFile report(demo + QStringLiteral("/Documents/Report 0/Report 3.txt"));
            if (report.open(QIODevice::Append)) {
                report.write(text);
                report.flush(); // before the time is set, which the flush would change
                // The time is moved ahead, by 2 minutes for the first edit and 4 for the second.
                // Both edits happen within seconds, and without this their times would be almost
                // the same.
                report.setFileTime(QDateTime::currentDateTime().addSecs(60 * minutesLater), QFileDevice::FileModificationTime);
            }
        };
        edit(" and a second draft", 2);
        // Deleted before the first of the two runs, so that this run finds it missing.
        QFile::remove(demo + QStringLiteral("/Documents/Report 0/Report 31.txt"));
        if (!runDocuments())
            return 1;
        const QStringList generations = QDir(history).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        // The names end in date and time, so the last in name order is the newest. It is renamed
        // to the same moment a day earlier: at 17:05:00 on 4 March 2026 it becomes
        // Documents_260303_170500. This happens between the runs, so the second one makes a
        // generation of its own. With no generation there is nothing to rename.
        if (!generations.isEmpty())
            QDir(history).rename(generations.last(), QStringLiteral("Documents_")
                                                        + QDateTime::currentDateTime().addDays(-1).toString(QStringLiteral("yyMMdd_HHmmss")));
        edit(" and a third", 4);
        if (!runDocuments())
            return 1;
        window.treeView()->selectNode(documents.get());
        window.tabs()->setCurrentIndex(MainWindow::BrowserTab);
        // Exactly three entries are expected; any other number lets the 20 seconds pass before the
        // scene goes on.
        waitUntil([&] { return browser->timePointSelector()->count() == 3; });
        browser->showDeletedBox()->setChecked(true);
        waitUntil([&] { return browser->model().rowCount() > 0; });
        const QModelIndex reports = browser->model().indexOfPath(QStringLiteral("Report 0"));
        browser->view()->setCurrentIndex(reports);
        // Report 31 is gone from the source and the latest backup, so its row shows that the list
        // has been loaded with the deleted items.
        waitUntil([&] { return browser->model().indexOfPath(QStringLiteral("Report 0/Report 31.txt")).isValid(); });
        browser->view()->setCurrentIndex(browser->model().indexOfPath(QStringLiteral("Report 0/Report 3.txt")));
        // The backed-up versions have 2000, 2042 and 2054 bytes. The state of 2023 bytes from the
        // first restore picture was never backed up, as no run came between that edit and the
        // next.
        waitUntil([&] { return browser->versionsList()->topLevelItemCount() == 3; });
        // The report in the middle of its column, the deleted one below it in sight.
        for (QAbstractItemView* column : browser->view()->findChildren<QAbstractItemView*>()) {
            // QColumnView keeps a view of its own for each column, and its own scrollTo moves
            // sideways between the columns. To scroll up or down, the column showing this folder
            // has to be found by its root.
            if (column->rootIndex() == reports)
                column->scrollTo(browser->view()->currentIndex(), QAbstractItemView::PositionAtCenter);
        }
        waitUntil([&] { return !browser->backupInformation()->text().isEmpty(); });
        ok &= save(&window, output, QStringLiteral("restore-versions.png"));
    }
    // The schedule controls: every 4 hours from 02:30, at 13:15 too, after
    // each login, on mains power only; systemd says its timer is active.
    {
        const QString systemctl = home.path() + QStringLiteral("/systemctl");
        QFile script(systemctl);
        if (script.open(QIODevice::WriteOnly)) {
            // Answers only when the second argument is is-active: it drops the first two and
            // prints "active" once for each unit left, so two units give two lines. Any other call
            // prints nothing, and every call succeeds.
            script.write("#!/bin/sh\n[ \"$2\" = is-active ] && { shift 2; for unit; do echo active; done; }\nexit 0\n");
            // Closed before it can be run: Linux refuses to execute a file that is still open for
            // writing.
            script.close();
            script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            defaults.setObject(QStringLiteral("SystemctlProgram"), systemctl);
        }
        window.tabs()->setCurrentIndex(MainWindow::SettingsTab);
        window.treeView()->selectNode(documents.get());
        documents->setEveryHours(4);
        documents->setMoreTimes({QStringLiteral("13:15")});
        documents->setRunAtLogin(true);
        documents->setOnlyOnMainsPower(true);
        controller.saveEdits();
        // Read after saveEdits, so that it stands for the update with these edits and not for an
        // earlier one.
        const quint64 update = controller.scheduleWriter().latest();
        bool written = false;
        // The text passed in is not looked at; the callback only marks that this update has been
        // dealt with for the set.
        controller.scheduleWriter().whenWritten(update, documents->backupSetID(), [&written](const QString&) { written = true; });
        waitUntil([&] { return written; });
        QWidget* schedule = nullptr;
        for (QGroupBox* group : window.findChildren<QGroupBox*>()) {
            // The box is found by its displayed title, so a change of that text leaves schedule
            // null. Then no picture is taken and the program returns 1.
            if (group->title() == QLatin1String("Schedule"))
                schedule = group;
        }
        ok &= schedule && save(schedule, output, QStringLiteral("schedule.png"));
    }
    window.allowClose();
    return ok ? 0 : 1;
}
