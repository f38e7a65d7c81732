// SPDX-License-Identifier: GPL-3.0-or-later
// The FTP styles against the real server of the tests.
#include "engine/CopyStylesFixture.h"
#include "engine/LookAlikeNames.h"

#include "engine/BackupFTPUnit.h"
#include "platform/UserDefaults.h"
#include "support/FTPTestServer.h"
#include "support/SmallFileSystem.h"
#include "util/PartialName.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>

namespace {

// The tests look at the server from two sides: through the engine's runs and restores, and
// straight on disk, since the server serves a folder below the test's own root. A file found in
// path("server/...") therefore really arrived, whatever the log says. The copy styles used here
// are 6, which adds and refreshes, and 11, which also removes what the source lacks.
class FTPStylesTest : public CopyStylesTest {
protected:
    void SetUp() override
    {
        CopyStylesTest::SetUp();
        // The folder that useServer names by default exists before any run, so only the tests that
        // name another directory depend on the engine making one.
        QDir().mkpath(path("server/backup"));
    }
    // Points the set's account at this server. It must be called again for each new FTPTestServer,
    // because the account keeps the host name it was last given. The ASSERT leaves only this
    // helper: if the server did not start, the account stays as it was and the calling test goes
    // on to its own checks.
    void useServer(const FTPTestServer& server, const QString& password = QStringLiteral("secret"),
                   const QString& directory = QStringLiteral("backup"))
    {
        ASSERT_TRUE(server.started()) << server.errors().toStdString();
        FTPController* account = set->FTPInfo();
        account->setHostName(server.host());
        account->setUserName(QStringLiteral("backup"));
        account->setPassword(password);
        account->setDirectory(directory);
    }
    // Restores the paths from the server as the restore browser does, to its end.
    struct RestoreEnd {
        // The starting values stand for a restore whose end was never signalled: it reads as
        // failed, and the -1 counts cannot be mistaken for a restore that ended with 0 files
        // copied or 0 failed.
        BackupProgressWindowController::Outcome how = BackupProgressWindowController::Outcome::Failed;
        qint64 copied = -1;
        qint64 failed = -1;
        QString log; // the restore's own log text (a restore saves none)
    };
    // Paths are relative to the backup, and an empty path stands for the whole of it. Without a
    // target folder the items go back into the source. Target and version are set on each call, so
    // a value from an earlier restore in the same test does not linger. The call returns once the
    // set has let go of its controller.
    RestoreEnd restoreFromServer(const QStringList& paths, const QString& targetFolder = QString(),
                                 const QString& version = QString())
    {
        set->setRestoreFilePath(paths);
        set->setRestoreTargetFolder(targetFolder);
        set->setRestoreVersion(version);
        // The set takes ownership of the controller, so it is fetched back through of() below
        // instead of being held here.
        set->setBackupController(std::make_unique<BackupProgressWindowController>(*set));
        set->setRunningBackup(true);
        BackupProgressWindowController* controller = BackupProgressWindowController::of(*set);
        RestoreEnd end;
        // Connected before the restore starts, so that its end cannot be missed. The log and the
        // counts are copied inside the handler because the controller is gone from the set by the
        // time the wait below is over.
        QObject::connect(controller, &BackupProgressWindowController::runHasEnded, controller,
                         [controller, &end](BackupProgressWindowController::Outcome how, const QString&) {
                             end.how = how;
                             end.log = controller->logText().plainText();
                             // A restore can end without a unit, and the counts then stay at -1.
                             if (const BackupUnit* unit = controller->backupUnit()) {
                                 end.copied = unit->copiedFiles();
                                 end.failed = unit->failedItems();
                             }
                         });
        controller->syncRestoreFTPFile();
        // A null controller is the sign that the run is over and cleaned up. The limit of 60
        // seconds turns a restore that hangs into a failed check.
        EXPECT_TRUE(TestSupport::waitUntil([&] { return set->backupController() == nullptr; }, std::chrono::seconds(60)));
        return end;
    }
    // The server's tree below its backup folder, partial uploads included.
    QStringList serverTree() { return tree(path("server/backup")); }
    // Picks the command lines logged since the last clearCommandLog. The space after the verb
    // keeps a longer word with the same beginning out, and it also means that a command sent
    // without an argument is not found.
    QList<QByteArray> commands(const FTPTestServer& server, const QByteArray& verb)
    {
        QList<QByteArray> found;
        for (const QByteArray& line : server.commandLog().split('\n')) {
            if (line.startsWith(verb + ' '))
                found.append(line);
        }
        return found;
    }
};

} // namespace

// Three runs in a row: all is new, nothing has changed, then one file changed and one added. The
// command log is emptied before the second and the third, so each count covers a single run.
TEST_F(FTPStylesTest, FirstRunNoChangeRunAndChanges)
{
    FTPTestServer server(path("server"));
    useServer(server);
    put("S/a.txt", "alpha");
    put("S/My Docs/b c.txt", "bravo");
    put("S/My Docs/deep/d.txt", "delta");

    const QString first = run(6);
    EXPECT_EQ(serverTree(), (QStringList{"My Docs", "My Docs/b c.txt", "My Docs/deep", "My Docs/deep/d.txt", "a.txt"}));
    EXPECT_EQ(TestSupport::readFile(path("server/backup/My Docs/deep/d.txt")), "delta");
    EXPECT_TRUE(first.contains("a.txt is Copied")) << first.toStdString();
    EXPECT_TRUE(first.contains("My Docs is Copied")) << "the folder is made before its contents";
    EXPECT_TRUE(redLines().isEmpty()) << redLines().join('\n').toStdString();
    // Only files are remembered: the server holds five items, two of them folders, and the cache
    // has three entries.
    EXPECT_EQ(set->cacheDict().size(), 3);

    server.clearCommandLog();
    const QString second = run(6);
    // Even a run with nothing to send puts one file, the probe that tells how the server's clock
    // stands. Counts of STOR in these tests therefore start from 1.
    EXPECT_TRUE(commands(server, "STOR").size() == 1) << "only the clock probe is put: " << server.commandLog().constData();
    EXPECT_TRUE(second.contains("a.txt is not Edited")) << second.toStdString();
    EXPECT_TRUE(second.contains("My Docs/deep/d.txt is not Edited"));
    EXPECT_FALSE(second.contains("is Copied"));

    // The date moves on by an hour and the size changes too, so neither rounding nor a margin in
    // comparing dates can hide the change.
    put("S/a.txt", "alpha, changed", kBase + 3600);
    put("S/new.txt", "new");
    server.clearCommandLog();
    const QString third = run(6);
    EXPECT_EQ(commands(server, "STOR").size(), 3) << "the probe, a.txt and new.txt";
    EXPECT_EQ(TestSupport::readFile(path("server/backup/a.txt")), "alpha, changed");
    EXPECT_TRUE(third.contains("new.txt is Copied"));
    // Uploads are built under a temporary name, and the probe is a real file on the server for a
    // moment. Neither may outlast the run.
    EXPECT_FALSE(serverTree().join('\n').contains(FileSystem::kTemporaryPrefix));
    EXPECT_FALSE(serverTree().join('\n').contains(FTPController::kProbeFileName));
}

// Three levels are missing here, and the path is written with a slash at both ends. The upload can
// only work if each level is made in turn, from the top down.
TEST_F(FTPStylesTest, AFolderThatIsNotOnTheServerYetIsMade)
{
    FTPTestServer server(path("server"));
    useServer(server, QStringLiteral("secret"), QStringLiteral("/new/nested/site/"));
    put("S/a.txt", "alpha");
    run(6);
    EXPECT_TRUE(redLines().isEmpty()) << redLines().join('\n').toStdString();
    EXPECT_EQ(TestSupport::readFile(path("server/new/nested/site/a.txt")), "alpha");
}

TEST_F(FTPStylesTest, SynchronizeRemovesWhatLeftTheSourceDeepestFirst)
{
    FTPTestServer server(path("server"));
    useServer(server);
    put("S/keep.txt", "keep");
    put("S/Old/one.txt", "1");
    put("S/Old/Inner/two.txt", "2");
    put("S/excluded.tmp", "x");
    run(11);
    // Six items: excluded.tmp, keep.txt, Old, Old/Inner, Old/Inner/two.txt and Old/one.txt. The
    // test needs all of them on the server first, or their later absence would prove nothing.
    ASSERT_EQ(serverTree().size(), 6);

    QDir(path("S/Old")).removeRecursively();
    // The .tmp file is still in the source. From the next run on it is excluded, which must count
    // the same as having left.
    set->setExceptExtensions({"tmp"});
    server.clearCommandLog();
    const QString log = run(11);
    EXPECT_EQ(serverTree(), QStringList{"keep.txt"}) << log.toStdString();
    const QByteArray order = server.commandLog();
    // Positions in the log stand for the order of the commands. An FTP server commonly refuses RMD
    // on a folder that still holds something, so the file must go before Inner, and Inner before
    // Old.
    const qsizetype two = order.indexOf("DELE /backup/Old/Inner/two.txt");
    const qsizetype inner = order.indexOf("RMD /backup/Old/Inner");
    // The line break ends the match at Old itself; without it the search would stop at the earlier
    // RMD of /backup/Old/Inner.
    const qsizetype old = order.indexOf("RMD /backup/Old\n");
    // indexOf gives -1 for a command that was never sent. Testing two >= 0 is enough, as the other
    // two must be greater still.
    EXPECT_TRUE(two >= 0 && inner > two && old > inner) << order.constData();
    EXPECT_TRUE(log.contains("backup/Old/Inner/two.txt is Removed"));
    EXPECT_TRUE(log.contains("backup/excluded.tmp is Removed")) << "newly excluded items leave the server";
}

// The password sent is the word "wrong", and the same word is then looked for in the red lines. A
// message that used it in its own wording would fail the check as well.
TEST_F(FTPStylesTest, RefusedLoginEndsTheRunWithTheFailureLine)
{
    FTPTestServer server(path("server"));
    useServer(server, QStringLiteral("wrong"));
    put("S/a.txt", "alpha");
    run(6);
    const QStringList red = redLines();
    ASSERT_FALSE(red.isEmpty());
    EXPECT_TRUE(red.join('\n').contains("Because of FTP connection failure, backup cannot be completed.")) << red.join('\n').toStdString();
    EXPECT_FALSE(red.join('\n').contains("wrong")) << "the password never reaches the log";
    EXPECT_TRUE(serverTree().isEmpty());
}

// Three servers follow each other over the same folder, so what one run left there is what the
// next run finds. The file is 307200 bytes and the cut comes after 65536, well before the end of
// the upload.
TEST_F(FTPStylesTest, CutUploadsNeverLeaveATruncatedFileOrAFalseCache)
{
    const QByteArray big(300 * 1024, 'b');
    put("S/big.bin", big);
    {
        // Cut once: the upload is tried again on a new connection.
        FTPTestServer server(path("server"), {"--drop-upload-after", "65536", "--drop-times", "1"});
        useServer(server);
        run(6);
        EXPECT_EQ(TestSupport::readFile(path("server/backup/big.bin")), big);
        EXPECT_TRUE(redLines().isEmpty()) << redLines().join('\n').toStdString();
    }
    // The same size with another byte and a later date: the content alone shows which of the two
    // versions the server holds.
    put("S/big.bin", QByteArray(300 * 1024, 'c'), kBase + 3600);
    {
        // Cut every time: a red line, the old copy stays whole, the cache keeps the old date.
        FTPTestServer server(path("server"), {"--drop-upload-after", "65536", "--drop-times", "100"});
        useServer(server);
        const QString log = run(6);
        EXPECT_TRUE(redLines().join('\n').contains("big.bin")) << redLines().join('\n').toStdString();
        EXPECT_FALSE(log.contains("big.bin is Copied")) << log.toStdString();
        EXPECT_NE(set->cacheDict().value("big.bin").toDateTime().toSecsSinceEpoch(), kBase + 3600)
            << "the cut upload's date is not kept as the server's";
        EXPECT_EQ(TestSupport::readFile(path("server/backup/big.bin")), big);
    }
    {
        // The source has not changed since the failed run. The file is sent now only if that run
        // did not remember the new date as uploaded.
        FTPTestServer server(path("server"));
        useServer(server);
        run(6);
        EXPECT_EQ(TestSupport::readFile(path("server/backup/big.bin")), QByteArray(300 * 1024, 'c'))
            << "the failed upload was not taken as done";
    }
    EXPECT_FALSE(serverTree().join('\n').contains(FileSystem::kTemporaryPrefix)) << serverTree().join('\n').toStdString();
}

TEST_F(FTPStylesTest, RestoreOneFileAndEverything)
{
    FTPTestServer server(path("server"));
    useServer(server);
    put("S/a.txt", "alpha");
    put("S/Docs/b.txt", "bravo");
    run(6);
    // Changed after the backup, so the restore meets a file that differs from the one it brings
    // back.
    writeFile("S/a.txt", "changed locally");

    restoreFromServer({"a.txt"});
    EXPECT_EQ(TestSupport::readFile(path("S/a.txt")), "alpha");
    // The present file is moved aside, not overwritten, and the mark goes before the extension:
    // a.txt becomes a_Old.txt.
    EXPECT_EQ(TestSupport::readFile(path("S/a_Old.txt")), "changed locally");

    // The empty path restores the whole source. The folder S is renamed to S_Old as it stands,
    // a_Old.txt included, so the new S holds only what came from the server.
    restoreFromServer({""});
    EXPECT_EQ(tree(path("S")), (QStringList{"Docs", "Docs/b.txt", "a.txt"}));
    EXPECT_EQ(TestSupport::readFile(path("S_Old/a_Old.txt")), "changed locally") << "the whole source moved aside first";

    // Joined to the source, this path would name a file beside S. The restore must not follow it
    // upwards.
    restoreFromServer({"../outside.txt"});
    EXPECT_FALSE(QFileInfo::exists(path("outside.txt")));
}

// A server that cuts every download: nothing is taken as restored, and the
// present items are kept.
TEST_F(FTPStylesTest, ARestoreCutEveryTimeIsAFailureAndKeepsThePresentItems)
{
    const QByteArray big(300 * 1024, 'b');
    put("S/big.bin", big);
    put("S/Docs/b.txt", "bravo");
    {
        FTPTestServer server(path("server"));
        useServer(server);
        run(6);
    }
    // This content never went to the server, so it shows later whether the present file survived.
    writeFile("S/big.bin", "present copy");
    FTPTestServer cutting(path("server"), {"--drop-download-after", "65536", "--drop-times", "100"});
    useServer(cutting);
    // The order matters for the checks after the loop. The file alone comes first and must leave S
    // as it was; the restore of everything then moves that S to S_Old, which is where the checks
    // look.
    for (const QStringList& paths : {QStringList{"big.bin"}, QStringList{""}}) {
        const RestoreEnd end = restoreFromServer(paths);
        EXPECT_NE(end.how, BackupProgressWindowController::Outcome::Completed) << paths.join(',').toStdString();
        EXPECT_EQ(end.copied, 0) << paths.join(',').toStdString() << ": nothing came";
        EXPECT_FALSE(tree(path("S")).join('\n').contains(FileSystem::kTemporaryPrefix));
    }
    // The file alone: it is back in its place. The whole source: what came
    // before the cut is in place, and the present source is kept beside it.
    EXPECT_EQ(TestSupport::readFile(path("S_Old/big.bin")), "present copy");
    EXPECT_EQ(TestSupport::readFile(path("S_Old/Docs/b.txt")), "bravo");
    EXPECT_FALSE(QFileInfo::exists(path("S_Old/big_Old.bin"))) << "the file's restore left nothing aside";
}

TEST_F(FTPStylesTest, TheServerKeepsTheDatesAndARestoreGivesThemBack)
{
    FTPTestServer server(path("server"));
    useServer(server);
    // The dates lie ten seconds apart and, further down, each file's content is its own path. A
    // date or a content given to the wrong file shows at once.
    const QMap<QString, qint64> dated{{"a.txt", kBase}, {"Docs/b.txt", kBase + 10}, {"Docs/deep/c.bin", kBase + 20}};
    for (auto it = dated.cbegin(); it != dated.cend(); ++it)
        put("S/" + it.key(), it.key().toUtf8());
    for (auto it = dated.cbegin(); it != dated.cend(); ++it)
        setModified(path("S/" + it.key()), it.value());
    run(6);
    ASSERT_TRUE(redLines().isEmpty()) << redLines().join('\n').toStdString();
    // The date is read from the file on the server's disk, not from a listing, so the run must
    // have set it there and not merely remembered it.
    for (auto it = dated.cbegin(); it != dated.cend(); ++it)
        EXPECT_EQ(QFileInfo(path("server/backup/" + it.key())).lastModified().toSecsSinceEpoch(), it.value()) << it.key().toStdString();

    // The whole backup back into an emptied source: every file with its date.
    ASSERT_TRUE(QDir(path("S")).removeRecursively());
    QDir().mkpath(path("S"));
    restoreFromServer({""});
    for (auto it = dated.cbegin(); it != dated.cend(); ++it) {
        EXPECT_EQ(TestSupport::readFile(path("S/" + it.key())), it.key().toUtf8());
        EXPECT_EQ(QFileInfo(path("S/" + it.key())).lastModified().toSecsSinceEpoch(), it.value()) << it.key().toStdString();
    }

    // Nothing is sent again after the restore: neither by the dates of the
    // last uploads, nor by the listing's dates alone once those are gone.
    for (const bool dropCache : {false, true}) {
        // The first round has the cache to go by. The second has it emptied, so the dates listed
        // by the server must by themselves match those of the restored files.
        SCOPED_TRACE(dropCache ? "by the listing's dates" : "by the dates of the last uploads");
        if (dropCache)
            set->setCacheDict({});
        server.clearCommandLog();
        run(6);
        EXPECT_EQ(commands(server, "STOR").size(), 1) << "only the clock probe: " << server.commandLog().constData();
        EXPECT_TRUE(redLines().isEmpty()) << redLines().join('\n').toStdString();
    }

    // A file changed after the restore is sent, with its new date.
    put("S/Docs/b.txt", "bravo, changed", kBase + 3600);
    server.clearCommandLog();
    run(6);
    // The clock probe and Docs/b.txt; the two other files stay where they are.
    EXPECT_EQ(commands(server, "STOR").size(), 2) << server.commandLog().constData();
    EXPECT_EQ(QFileInfo(path("server/backup/Docs/b.txt")).lastModified().toSecsSinceEpoch(), kBase + 3600);
}

TEST_F(FTPStylesTest, RestoreIntoAnotherFolderLeavesTheSourceAlone)
{
    FTPTestServer server(path("server"));
    useServer(server);
    put("S/a.txt", "alpha");
    put("S/Docs/deep/b.txt", "bravo");
    run(6);
    writeFile("S/Docs/deep/b.txt", "changed locally");
    // Taken after the local edit. A file moved aside in the source by the restore would show up as
    // an extra name; the content is checked on its own, since the tree holds names only.
    const QStringList before = tree(path("S"));

    // The two paths overlap on purpose. b.txt arrives once directly in the target, as an item
    // asked for by itself, and once more at its place inside the folder Docs.
    restoreFromServer({"Docs/deep/b.txt", "Docs"}, path("Elsewhere"));
    EXPECT_EQ(TestSupport::readFile(path("Elsewhere/b.txt")), "bravo") << "the item by its name, directly there";
    EXPECT_EQ(TestSupport::readFile(path("Elsewhere/Docs/deep/b.txt")), "bravo");
    EXPECT_EQ(tree(path("S")), before);
    EXPECT_EQ(TestSupport::readFile(path("S/Docs/deep/b.txt")), "changed locally");

    // The server keeps no earlier versions: asking for one restores nothing.
    restoreFromServer({"a.txt"}, path("Older"), "240101_000000");
    EXPECT_FALSE(QFileInfo::exists(path("Older/a.txt")));
    EXPECT_EQ(tree(path("S")), before);
}

TEST_F(FTPStylesTest, HostileListingWritesNothingOutsideTheSource)
{
    // The account below is given an empty directory, so the server's top folder is what gets
    // listed, and good.txt there is the one proper item.
    writeFile("server/good.txt", "good");
    // This file lies beside S, one level above the restored items. Its content shows whether a
    // name that climbs out of the source was followed.
    writeFile("escaped.txt", "keep me");
    // The same names in MLSD's form and in LIST's (a server without MLSD).
    for (const QStringList& layout : {QStringList{"--hostile"}, QStringList{"--hostile", "--no-mlsd"}}) {
        // Both the source and its moved-aside folder go, so the second layout does not pass or
        // fail on what the first one left.
        QDir(path("S")).removeRecursively();
        QDir(path("S_Old")).removeRecursively();
        QDir().mkpath(path("S"));
        FTPTestServer server(path("server"), layout);
        useServer(server, QStringLiteral("secret"), QString());
        // No run comes before this restore, so the style is set by hand, as is the whole start of
        // the controller below.
        set->setBackupStyle(6);
        set->setRestoreFilePath(QStringList{""});
        set->setBackupController(std::make_unique<BackupProgressWindowController>(*set));
        set->setRunningBackup(true);
        BackupProgressWindowController::of(*set)->syncRestoreFTPFile();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return set->backupController() == nullptr; }, std::chrono::seconds(60)));
        EXPECT_EQ(tree(path("S")), QStringList{"good.txt"}) << layout.join(' ').toStdString();
        EXPECT_EQ(TestSupport::readFile(path("escaped.txt")), "keep me");
        EXPECT_FALSE(QFileInfo::exists(path("escaped2.txt")));
        // Makes sure that each round tested its own form of listing: one argument leaves MLSD on,
        // while two switch it off and the engine has to use LIST.
        EXPECT_TRUE(server.commandLog().contains(layout.size() == 1 ? "MLSD" : "LIST")) << server.commandLog().constData();
    }
}

TEST_F(FTPStylesTest, SilentServerTripsTheWatchdog)
{
    // One second of patience against 2.5 seconds of silence. The setting belongs to the whole
    // process, so it is removed at the end; otherwise later tests would run with this short limit.
    UserDefaults::standardUserDefaults().setObject(QStringLiteral("FTPWatchdogSeconds"), 1);
    FTPTestServer server(path("server"), {"--silent-listing", "2.5"});
    useServer(server);
    put("S/a.txt", "alpha");
    run(6);
    const QString red = redLines().join('\n');
    EXPECT_TRUE(red.contains("Because of FTP connection failure")) << red.toStdString();
    EXPECT_TRUE(red.contains("time", Qt::CaseInsensitive)) << "the reason is told: " << red.toStdString();
    UserDefaults::standardUserDefaults().removeObjectForKey(QStringLiteral("FTPWatchdogSeconds"));
}

TEST_F(FTPStylesTest, SynchronizeKeepsOnTheServerWhatTheSourceDoesNotShow)
{
    FTPTestServer server(path("server"));
    useServer(server);
    for (int i = 0; i < 12; ++i)
        put(QStringLiteral("S/file%1.txt").arg(i), "backed up");
    put("S/Inner/deep.txt", "deep");
    run(11);
    // Twelve files, the folder Inner and deep.txt make 14 items.
    ASSERT_EQ(serverTree().size(), 14);

    // A source that is not there (a disk that did not mount): nothing leaves the server.
    QDir(path("S")).removeRecursively();
    server.clearCommandLog();
    const QString missing = run(11);
    EXPECT_EQ(serverTree().size(), 14) << missing.toStdString();
    EXPECT_FALSE(redLines().isEmpty()) << "the run says something is wrong";
    // The run may end before it gets as far as the probe, so no removal at all is fine too.
    EXPECT_TRUE(commands(server, "DELE").size() <= 1) << "only the clock probe: " << server.commandLog().constData();

    // Most of the server's copy would go: asked as for a local synchronize;
    // without a window the setting keeps everything until it says "remove".
    put("S/file0.txt", "backed up");
    server.clearCommandLog();
    // The source now holds file0.txt only, so 13 of the 14 items on the server would have to go.
    // That is enough for the question, and with nobody to answer it the run removes nothing.
    const QString asked = run(11);
    EXPECT_EQ(serverTree().size(), 14) << asked.toStdString();
    EXPECT_TRUE(asked.contains("nothing was removed from the destination")) << asked.toStdString();
    // The same source and the same server as in the run before; the setting is the only thing that
    // differs, so it is what lets the 13 items go.
    UserDefaults::standardUserDefaults().setObject(QStringLiteral("HeadlessMassRemoval"), QStringLiteral("remove"));
    run(11);
    EXPECT_EQ(serverTree(), QStringList{"file0.txt"});
    UserDefaults::standardUserDefaults().removeObjectForKey(QStringLiteral("HeadlessMassRemoval"));
}

// The engine runs here as a separate process under another user, because root reads folders
// whatever their permissions say and would never meet the unreadable ones.
TEST_F(FTPStylesTest, SynchronizeAsAnOrdinaryUserKeepsWhatItCouldNotRead)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the engine as another user";
    // The process id in the name keeps two test processes running at once from sharing this tree.
    const QString base = QStringLiteral("/tmp/vantory-ftp-nonroot-%1").arg(::getpid());
    QDir(base).removeRecursively();
    QDir().mkpath(base + "/S/locked");
    QDir().mkpath(base + "/home");
    QDir().mkpath(path("server/backup"));
    for (const char* name : {"/S/keep.txt", "/S/locked/inner.txt"}) {
        QFile file(base + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(name);
    }
    // The other user must own the tree to be able to read it at first. Ownership does not help it
    // later: a folder with mode 0 is closed to its owner as well.
    QProcess::execute("chown", {"-R", "65534:65534", base});
    FTPTestServer server(path("server"));
    ASSERT_TRUE(server.started()) << server.errors().toStdString();
    // The tool takes the password from the environment, so it is not among the arguments. It is
    // unset at the end to keep it from later child processes.
    qputenv("RUN_SET_FTP_PASSWORD", "secret");
    const QStringList arguments{"11", base + "/S", "backup", "ftp=" + server.host()};
    // The first run has everything readable and fills the server. The two runs after it use the
    // same arguments, so only the permissions differ.
    TestSupport::ToolRun first = TestSupport::runToolAsNobody("run_set", arguments, base + "/home");
    ASSERT_EQ(first.exitCode, 0) << first.output.toStdString() << first.errors.toStdString();
    ASSERT_EQ(serverTree(), (QStringList{"keep.txt", "locked", "locked/inner.txt"}));

    // A folder the user cannot read: its copy stays, and the run is not a success.
    ::chmod(QFile::encodeName(base + "/S/locked").constData(), 0);
    const TestSupport::ToolRun unreadFolder = TestSupport::runToolAsNobody("run_set", arguments, base + "/home");
    // The contents of locked look as if they had left the source. The run has to tell "could not
    // be read" from "is gone", keep the copies and report a failure.
    EXPECT_EQ(unreadFolder.exitCode, 1) << unreadFolder.output.toStdString();
    EXPECT_TRUE(unreadFolder.output.contains("locked")) << unreadFolder.output.toStdString();
    EXPECT_EQ(serverTree(), (QStringList{"keep.txt", "locked", "locked/inner.txt"}));

    // The source folder itself unreadable: the server keeps everything.
    ::chmod(QFile::encodeName(base + "/S/locked").constData(), 0755);
    ::chmod(QFile::encodeName(base + "/S").constData(), 0);
    // With the top folder closed, the source looks empty. Taken at its word, a synchronize would
    // clear the whole backup.
    const TestSupport::ToolRun unreadRoot = TestSupport::runToolAsNobody("run_set", arguments, base + "/home");
    EXPECT_NE(unreadRoot.exitCode, 0) << unreadRoot.output.toStdString();
    EXPECT_EQ(serverTree(), (QStringList{"keep.txt", "locked", "locked/inner.txt"})) << unreadRoot.output.toStdString();
    ::chmod(QFile::encodeName(base + "/S").constData(), 0755);
    qunsetenv("RUN_SET_FTP_PASSWORD");
    QDir(base).removeRecursively();
}

TEST_F(FTPStylesTest, ARefusedUploadLeavesTheServersCopyAsItWas)
{
    // About three times the quota of 65536 bytes used below, so the second upload cannot fit. It
    // has the same size as the first, and only the byte tells the two versions apart.
    const QByteArray good(200 * 1024, 'g');
    put("S/big.bin", good);
    {
        FTPTestServer server(path("server"));
        useServer(server);
        run(6);
        ASSERT_EQ(TestSupport::readFile(path("server/backup/big.bin")), good);
    }
    put("S/big.bin", QByteArray(200 * 1024, 'n'), kBase + 3600);
    put("S/small.txt", "fits", kBase + 3600);
    // Taken before the run that is refused, so that the entry for big.bin can be compared
    // afterwards.
    const QVariantMap cacheBefore = set->cacheDict();
    {
        // A full server keeps half of the upload and refuses it (552).
        FTPTestServer server(path("server"), {"--quota", "65536"});
        useServer(server);
        run(6);
        const QString red = redLines().join('\n');
        EXPECT_TRUE(red.contains("big.bin") && red.contains("552")) << red.toStdString();
        EXPECT_FALSE(TestSupport::readFile(set->logFilePath()).contains("big.bin is Copied"));
        EXPECT_GT(set->lastBackupFailures(), 0);
        // Other removals are allowed: the clock probe and the half-finished upload have to be
        // cleared away. Only a DELE of big.bin itself would endanger the good copy.
        for (const QByteArray& removal : commands(server, "DELE"))
            EXPECT_FALSE(removal.endsWith("/big.bin")) << "the good copy is never removed first";
    }
    EXPECT_EQ(TestSupport::readFile(path("server/backup/big.bin")), good) << "the server's copy is untouched";
    // One refused file does not stop the run: the small one still goes up.
    EXPECT_EQ(TestSupport::readFile(path("server/backup/small.txt")), "fits");
    EXPECT_EQ(set->cacheDict().value("big.bin"), cacheBefore.value("big.bin")) << "the refused upload is tried again";
    EXPECT_FALSE(serverTree().join('\n').contains(FileSystem::kTemporaryPrefix)) << serverTree().join('\n').toStdString();
}

// The cache tells what was sent before, not what the server has now. Both halves of this test
// leave a cache that says "already uploaded" and change the server's side only.
TEST_F(FTPStylesTest, EveryRunComparesWithWhatTheServerHoldsNow)
{
    FTPTestServer server(path("server"));
    useServer(server);
    put("S/a.txt", "alpha");
    put("S/b.txt", "bravo");
    put("S/c.txt", "charlie");
    run(6);
    ASSERT_EQ(serverTree(), (QStringList{"a.txt", "b.txt", "c.txt"}));

    // Removed on the server since the last run: sent again.
    QFile::remove(path("server/backup/a.txt"));
    const QString again = run(6);
    EXPECT_TRUE(again.contains("a.txt is Copied")) << again.toStdString();
    EXPECT_TRUE(again.contains("b.txt is not Edited")) << again.toStdString();
    EXPECT_EQ(TestSupport::readFile(path("server/backup/a.txt")), "alpha");

    // The set pointed at a new folder of the server: everything goes there.
    QDir().mkpath(path("server/elsewhere"));
    // The cache still lists all three files from the old folder. Trusting it would leave the new
    // folder empty.
    set->FTPInfo()->setDirectory(QStringLiteral("elsewhere"));
    run(6);
    EXPECT_EQ(tree(path("server/elsewhere")), (QStringList{"a.txt", "b.txt", "c.txt"}));
}

TEST_F(FTPStylesTest, AFileSavedAgainInTheSecondsAfterItsUploadIsSentAgain)
{
    FTPTestServer server(path("server"));
    useServer(server);
    put("S/notes.txt", "first", kBase);
    run(6);
    ASSERT_EQ(TestSupport::readFile(path("server/backup/notes.txt")), "first");
    // Saved again within the date margin: its size tells that it changed.
    const QString file = put("S/notes.txt", "saved again", kBase);
    // Access time first, modification time second. The file now differs from the uploaded one by
    // half a second only, which a comparison of dates lets pass, while its size went from 5 to 11
    // bytes.
    const struct timespec half[2] = {{kBase, 500'000'000}, {kBase, 500'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), half, 0), 0);
    const QString log = run(6);
    EXPECT_EQ(TestSupport::readFile(path("server/backup/notes.txt")), "saved again") << log.toStdString();
}

// FTP replies are lines of text, and these names hold phrases a client may look for in them. A
// file name echoed in a reply must not be taken for a failed login or a lost connection.
TEST_F(FTPStylesTest, NamesThatReadLikeServerRepliesAreFilesLikeAnyOther)
{
    FTPTestServer server(path("server"));
    useServer(server);
    const QStringList names{"Login incorrect.txt", "Not connected.", "Remote directory: /x", "Connected to here.txt"};
    for (const QString& name : names) {
        // A slash cannot be part of a file name, so "Remote directory: /x" is stored as "Remote
        // directory: _x".
        const QString safe = QString(name).replace('/', '_');
        put("S/" + safe, safe.toUtf8());
        put("S/Bundle.app/" + safe, safe.toUtf8()); // a package goes up through the command session
    }
    run(6);
    EXPECT_TRUE(redLines().isEmpty()) << redLines().join('\n').toStdString();
    // The probe and four names in two places give 1 + 2 * 4 = 9. A higher number would mean that a
    // name was misread as a failure and its file was sent again.
    EXPECT_EQ(commands(server, "STOR").size(), 1 + 2 * names.size()) << "each file once: " << server.commandLog().constData();

    QFile::remove(path("S/Login incorrect.txt"));
    // The single file is missing locally and is simply brought back, while Bundle.app is still in
    // place when its restore begins.
    restoreFromServer(QStringList{"Login incorrect.txt", "Bundle.app"});
    EXPECT_EQ(TestSupport::readFile(path("S/Login incorrect.txt")), "Login incorrect.txt");
    EXPECT_EQ(TestSupport::readFile(path("S/Bundle.app/Not connected.")), "Not connected.");
}

TEST_F(FTPStylesTest, ListingsWithoutEndAreCutShortAndRemoveNothing)
{
    // Each bound small enough for a test; the defaults are far larger.
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // Process-wide limits, removed again after the loop: 2 seconds, 1 MiB and 4 levels for one
    // listing.
    defaults.setObject(QStringLiteral("FTPListingSeconds"), 2);
    defaults.setObject(QStringLiteral("FTPListingMaxBytes"), 1024 * 1024);
    defaults.setObject(QStringLiteral("FTPListingMaxDepth"), 4);
    // Eight folders below deep make nine levels, more than twice the limit of 4. The last case
    // needs no special server, since this real tree is enough to reach the limit.
    QString deep = path("server/backup/deep");
    for (int level = 0; level < 8; ++level)
        deep += QStringLiteral("/d");
    QDir().mkpath(deep);
    writeFile("server/backup/old.txt", "no longer in the source");
    put("S/a.txt", "alpha");
    struct Case {
        QStringList serverArguments;
        const char* why;
    };
    const Case cases[] = {
        {{"--drip-listing"}, "took longer than 2 seconds"},
        {{"--endless-listing"}, "longer than 1 MB"},
        {{}, "deeper than 4 folders"},
    };
    for (const Case& c : cases) {
        FTPTestServer server(path("server"), c.serverArguments);
        useServer(server);
        QElapsedTimer clock;
        clock.start();
        const QString log = run(11);
        const QString red = redLines().join('\n');
        // Each limit has its own wording, so the check shows that the intended one stopped the
        // listing and not one of the other two.
        EXPECT_TRUE(red.contains(c.why)) << c.why << ": " << log.toStdString();
        // Far above the limit of 2 seconds, to allow for a slow machine, yet low enough to show
        // that the run did not follow a listing without end.
        EXPECT_LT(clock.elapsed(), 30'000) << c.why;
        EXPECT_TRUE(QFileInfo::exists(path("server/backup/old.txt"))) << c.why << ": an incomplete listing removes nothing";
        EXPECT_TRUE(QFileInfo::exists(deep)) << c.why;
    }
    for (const char* key : {"FTPListingSeconds", "FTPListingMaxBytes", "FTPListingMaxDepth"})
        defaults.removeObjectForKey(QString::fromLatin1(key));
}

// A tab or a carriage return can break a listing line in two. Each name here is chosen so that a
// part of it is something else that must not be touched: "..", the folder keep or the file tab.
TEST_F(FTPStylesTest, NamesWithControlCharactersAreLeftOutAndNeverSent)
{
    // Real items of the server whose names hold a tab or a carriage return.
    QDir().mkpath(path("server/backup/keep"));
    QDir().mkpath(path("server/backup/evil\t.."));
    QDir().mkpath(path("server/backup/x\tkeep"));
    writeFile("server/backup/tab\tfile", "tab in the name");
    writeFile("server/backup/tab", "plain tab");
    writeFile("server/backup/cr\rfile", "carriage return");
    put("S/keep/inner.txt", "inner");
    FTPTestServer server(path("server"));
    useServer(server);
    // Style 11 removes what the source lacks, so a name read only in part would lead to a removal
    // of the wrong item.
    run(11);
    const QString red = redLines().join('\n');
    // The names are told in a readable form: the tab appears as \t, and the carriage return
    // appears as \n.
    EXPECT_TRUE(red.contains("evil\\t..") && red.contains("tab\\tfile") && red.contains("cr\\nfile")) << red.toStdString();
    for (const QByteArray& line : server.commandLog().split('\n')) {
        // These are the paths that a part of a name would lead to: ".." below /backup is the root,
        // and the second half of "x\tkeep" is the real folder keep.
        EXPECT_FALSE(line == "RMD /" || line == "RMD /backup" || line.startsWith("RMD /backup/keep")) << line.constData();
        EXPECT_FALSE(line.startsWith("DELE /backup/tab\t") || line == "DELE /backup/cr") << line.constData();
    }
    EXPECT_TRUE(QFileInfo::exists(path("server/backup/keep/inner.txt")));
    EXPECT_TRUE(QFileInfo::exists(path("server/backup/tab\tfile")));
    EXPECT_FALSE(QFileInfo::exists(path("server/backup/tab"))) << "an ordinary item that left the source goes";

    // A restore of everything brings back what has a proper name, under that name only.
    writeFile("server/backup/tab", "plain tab");
    // The source is emptied, so whatever is in S afterwards came from this restore.
    QDir(path("S")).removeRecursively();
    QDir().mkpath(path("S"));
    restoreFromServer(QStringList{""});
    EXPECT_EQ(TestSupport::readFile(path("S/tab")), "plain tab");
    EXPECT_EQ(TestSupport::readFile(path("S/keep/inner.txt")), "inner");
    EXPECT_FALSE(QFileInfo::exists(path("S/tab\tfile")));
    // "cr" is what would be left of the third name if it were cut at the carriage return.
    EXPECT_FALSE(QFileInfo::exists(path("S/cr")));
}

TEST_F(FTPStylesTest, ASourceThatIsALinkToAFolderIsUploadedFromWhereItPoints)
{
    FTPTestServer server(path("server"));
    useServer(server);
    put("realS/a.txt", "alpha");
    put("realS/sub/b.txt", "bravo");
    // The link L stands beside the folder it points to, and L is what the set is given as its
    // source.
    ASSERT_EQ(::symlink(QFile::encodeName(path("realS")).constData(), QFile::encodeName(path("L")).constData()), 0);
    set->setOriginalPath(path("L"));
    for (const int style : {6, 11}) {
        SCOPED_TRACE(style);
        // Only the server's folder is emptied between the styles. The cache from the first round
        // stays, so the second style also has to notice that the files are gone.
        QDir(path("server/backup")).removeRecursively();
        QDir().mkpath(path("server/backup"));
        const QString log = run(style);
        // The contents lie directly in the backup folder; neither the link's name nor the folder
        // it points to becomes a level of its own.
        EXPECT_EQ(serverTree(), QStringList({"a.txt", "sub", "sub/b.txt"})) << log.toStdString();
        EXPECT_TRUE(log.contains("The source " + path("L") + " is a symbolic link")) << log.toStdString();
        EXPECT_TRUE(log.contains("Back up Has Completed!")) << log.toStdString();
    }
}

TEST_F(FTPStylesTest, UploadsLeftByKilledRunsAreNeverItemsAndGoWhenStale)
{
    // The stale one lies in a subfolder, so the cleaning has to reach below the top folder. The
    // fresh one has a name of the same kind and differs only in its age.
    const QString stale = QStringLiteral("server/backup/Docs/") + PartialName::make();
    const QString fresh = QStringLiteral("server/backup/") + PartialName::make();
    writeFile(stale, "half an upload");
    setModified(path(stale), QDateTime::currentSecsSinceEpoch() - 3600);
    writeFile(fresh, "an upload on its way");
    put("S/Docs/a.txt", "alpha");
    FTPTestServer server(path("server"));
    useServer(server);
    // The stale upload is already gone after the first round. The second is there for the fresh
    // one, which is not in the source and still must survive a synchronize.
    for (int style : {6, 11}) {
        const QString log = run(style);
        EXPECT_FALSE(log.contains(FileSystem::kTemporaryPrefix)) << "never an item of the log: " << log.toStdString();
        EXPECT_TRUE(redLines().isEmpty()) << redLines().join('\n').toStdString();
        EXPECT_FALSE(QFileInfo::exists(path(stale))) << style;
        EXPECT_TRUE(QFileInfo::exists(path(fresh))) << style << ": a copy still being written stays";
    }
}

// Names that only begin like an upload in the making are the user's: they
// are uploaded, and one on the server goes only as a synchronize removes
// what the source lacks.
TEST_F(FTPStylesTest, LookAlikeNamesAreItemsOnBothSides)
{
    // With both settings on, a look-alike that is missing from the server cannot be explained by
    // invisible items being left out.
    set->setCopyInvisibleFile(true);
    set->setCopyInvisibleFolder(true);
    LookAlikeNames::putLookAlikes(path("S"), path("server/backup"));
    FTPTestServer server(path("server"));
    useServer(server);
    for (const int style : {6, 11}) {
        const QString log = run(style);
        EXPECT_TRUE(redLines().isEmpty()) << redLines().join('\n').toStdString();
        // The third argument says whether the style removes: after style 6 the server's own
        // look-alikes should still be there, after style 11 they should be gone.
        LookAlikeNames::expectBackedUp(path("S"), path("server/backup"), style == 11, log);
    }
}

// A run killed while it uploads leaves its upload in the making on the
// server; the next run removes it once nothing has written to it for a while.
TEST_F(FTPStylesTest, TheUploadOfAKilledRunIsCleanedByTheNextRun)
{
    put("S/big.bin", QByteArray(2 << 20, 'b'));
    QStringList leftovers;
    // Looks at the last part of each path only, so an upload in the making is found in any folder
    // of the backup.
    const auto partials = [&] {
        QStringList found;
        for (const QString& item : serverTree()) {
            if (FileSystem::isPartialName(QFileInfo(item).fileName()))
                found.append(item);
        }
        return found;
    };
    {
        // Every upload is cut after a while: the run tries again and again.
        FTPTestServer cutting(path("server"), {"--drop-upload-after", "65536", "--drop-times", "1000000"});
        ASSERT_TRUE(cutting.started()) << cutting.errors().toStdString();
        qputenv("RUN_SET_FTP_PASSWORD", "secret");
        // Between the moment an upload is seen and the kill, the run may already have cleared it
        // away. Up to five attempts are made until one really leaves something behind.
        for (int attempt = 0; attempt < 5 && leftovers.isEmpty(); ++attempt) {
            QProcess killed;
            killed.start(TestSupport::binaryDirectory() + "/run_set",
                         {"6", path("S"), "backup", "ftp=" + cutting.host()});
            ASSERT_TRUE(killed.waitForStarted());
            // Also ends when the tool stops by itself, so that a failed start does not cost the
            // full 30 seconds.
            TestSupport::waitUntil([&] { return !partials().isEmpty() || killed.state() == QProcess::NotRunning; },
                                   std::chrono::seconds(30));
            // The signal is sent only while the process runs. SIGKILL cannot be caught, so the
            // tool gets no chance to clean up after itself.
            if (const qint64 pid = killed.processId(); pid > 0 && killed.state() == QProcess::Running)
                ::kill(static_cast<pid_t>(pid), SIGKILL);
            killed.waitForFinished();
            leftovers = partials();
        }
        qunsetenv("RUN_SET_FTP_PASSWORD");
    }
    ASSERT_FALSE(leftovers.isEmpty()) << "a killed run left no upload in the making: " << serverTree().join(',').toStdString();
    // Cleaning goes by age. Set an hour back, the leftover counts as stale at once; with its real
    // date it would still look like an upload on its way.
    for (const QString& leftover : leftovers)
        setModified(path("server/backup/" + leftover), QDateTime::currentSecsSinceEpoch() - 3600);
    FTPTestServer server(path("server"));
    useServer(server);
    const QString log = run(6);
    EXPECT_TRUE(partials().isEmpty()) << serverTree().join(',').toStdString() << log.toStdString();
    EXPECT_EQ(TestSupport::readFile(path("server/backup/big.bin")), QByteArray(2 << 20, 'b'));
}

TEST_F(FTPStylesTest, ARestoreWritesNothingThroughALinkNorOntoTheSource)
{
    FTPTestServer server(path("server"));
    useServer(server);
    put("S/shared/file.txt", "ours");
    put("S/a.txt", "alpha");
    run(6);
    // The source's folder has become a link to another disk, and the source
    // holds what was never backed up.
    writeFile("other-disk/file.txt", "the other disk's own");
    QDir(path("S/shared")).removeRecursively();
    ASSERT_TRUE(QFile::link(path("other-disk"), path("S/shared")));
    writeFile("S/a.txt", "edited, not backed up");
    // Taken after the folder was replaced by the link and a.txt was edited, as this is the state
    // each refused restore below must leave behind.
    const QStringList source = tree(path("S"));

    const RestoreEnd through = restoreFromServer({"shared/file.txt"});
    EXPECT_EQ(through.copied, 0);
    EXPECT_EQ(through.failed, 1) << "named as not restored";
    EXPECT_TRUE(through.log.contains("shared/file.txt cannot be Copied: " + path("S/shared")
                                     + " is a symbolic link, and a restore does not write through one"))
        << through.log.toStdString();
    EXPECT_EQ(tree(path("other-disk")), QStringList{"file.txt"}) << "nothing moved aside or written there";
    EXPECT_EQ(TestSupport::readFile(path("other-disk/file.txt")), "the other disk's own");

    // A folder of the user's that is the source's, or holds it.
    for (const QString& target : {root(), path("S"), path("S/inside")}) {
        // The three targets are the folder that holds the source, the source itself and a folder
        // inside it. A restore into any of them could write over the source or move it aside, so
        // each is refused as one failed item.
        const RestoreEnd onto = restoreFromServer({""}, target);
        EXPECT_EQ(onto.failed, 1) << target.toStdString();
        EXPECT_EQ(tree(path("S")), source) << target.toStdString();
        EXPECT_FALSE(QFileInfo::exists(path("S_Old"))) << target.toStdString();
    }
}

TEST_F(FTPStylesTest, AFullServerKeepsItsCopyAndTheRunFails)
{
    // The server's folder lies on a 1 MiB file system: the old copy fits, the new one does not.
    const SmallFileSystem small(path("server/backup"), QStringLiteral("1m"));
    // Mounting may not be possible where the test runs; without a small file system there is no
    // full disk to test.
    if (!small.mounted())
        GTEST_SKIP() << SmallFileSystem::skipReason();
    FTPTestServer server(path("server"));
    useServer(server);
    for (const int style : {6, 11}) {
        SCOPED_TRACE(style);
        // Clears the copy of the round before, so that the first upload of each style has the
        // whole space again.
        QFile::remove(path("server/backup/big.bin"));
        put("S/big.bin", QByteArray(600 * 1024, 'o'));
        run(style);
        ASSERT_EQ(QFileInfo(path("server/backup/big.bin")).size(), 600 * 1024) << redLines().join('\n').toStdString();

        // 600 KiB are taken and about 424 KiB are left, so 900 KiB do not fit beside the old copy.
        // They would fit if the old copy were removed first, which is the shortcut this test rules
        // out.
        put("S/big.bin", QByteArray(900 * 1024, 'n'), kBase + 3600);
        const QString log = run(style);
        EXPECT_EQ(QFileInfo(path("server/backup/big.bin")).size(), 600 * 1024) << log.toStdString();
        EXPECT_FALSE(log.contains("is Removed")) << log.toStdString();
        EXPECT_FALSE(redLines().filter("big.bin").isEmpty()) << log.toStdString();
        EXPECT_TRUE(log.contains("1 item could not be backed up")) << log.toStdString();
        EXPECT_FALSE(log.contains("Back up Has Completed!")) << "never told as a success: " << log.toStdString();
        EXPECT_EQ(serverTree(), QStringList{"big.bin"}) << "no temporary file left";
    }
}

// If the folder as written and the paths in the listing do not agree, a second run takes the whole
// backup for foreign: it sends each file again or, in style 11, removes them. So the second run is
// the one that counts.
TEST_F(FTPStylesTest, EveryWayOfWritingTheFolderKeepsTheBackupOnTheNextRun)
{
    put("S/a.txt", "alpha");
    put("S/sub/b.txt", "bravo");
    const QStringList source{"a.txt", "sub", "sub/b.txt"};
    struct Case {
        const char* directory;
        const char* onServer; // below the server's root
    };
    // Four spellings mean the same folder a. The folder ab begins with the same letter, a/b is
    // nested, and a single slash is the server's root, which has no name to put before a path.
    const Case cases[] = {{"/a", "a"}, {"//a", "a"}, {"/a/", "a"}, {"a", "a"},
                          {"/ab", "ab"}, {"/a/b", "a/b"}, {"/", ""}};
    FTPTestServer server(path("server"));
    for (const Case& c : cases) {
        for (const int style : {6, 11}) {
            const std::string what = std::string(c.directory) + " in style " + std::to_string(style);
            // The same server process serves all 14 rounds while its folder is removed and made
            // anew. The cache is emptied as well, so the first run of each round starts from
            // nothing.
            QDir(path("server")).removeRecursively();
            QDir().mkpath(path("server"));
            set->setCacheDict({});
            useServer(server, QStringLiteral("secret"), QString::fromLatin1(c.directory));
            const QString folder = path("server") + (*c.onServer ? QStringLiteral("/") + QLatin1String(c.onServer) : QString());
            run(style);
            ASSERT_EQ(tree(folder), source) << what;
            server.clearCommandLog();
            run(style);
            EXPECT_EQ(tree(folder), source) << what << ": the second run keeps every file";
            EXPECT_EQ(commands(server, "STOR").size(), 1) << what << ": only the clock probe is put: "
                                                            << server.commandLog().constData();
            for (const QByteArray& removal : commands(server, "DELE") + commands(server, "RMD"))
                EXPECT_TRUE(removal.contains(FTPController::kProbeFileName)) << what << ": " << removal.constData();
            EXPECT_TRUE(redLines().isEmpty()) << what << ": " << redLines().join('\n').toStdString();

            // The restore browser's tree of the server, by paths in the backup.
            std::unique_ptr<FTPController> account = set->FTPInfo()->copy();
            // The password is set on the copy here, so that the reading does not rest on copy()
            // carrying it over.
            account->setPassword(set->FTPInfo()->password());
            const FTPController::RemoteTree browsed = FTPController::readRemoteTree(std::move(account));
            EXPECT_TRUE(browsed.problem.isEmpty()) << what << ": " << browsed.problem.toStdString();
            QStringList browsedPaths;
            // The tree maps each folder to its entries, with an empty key for the top of the
            // backup. The paths are joined without a leading slash: "sub" and "b.txt" give
            // sub/b.txt.
            for (auto folder = browsed.folders.cbegin(); folder != browsed.folders.cend(); ++folder) {
                for (const FTPListing::Entry& entry : folder.value())
                    browsedPaths.append(folder.key().isEmpty() ? entry.name : folder.key() + '/' + entry.name);
            }
            // The entries come folder by folder, so they are sorted before being compared with the
            // sorted list of the source.
            browsedPaths.sort();
            EXPECT_EQ(browsedPaths, source) << what;

            // Built from the style and the folder on the server, not from the spelling. The four
            // spellings of a therefore share a target, and all but the first of them restore where
            // a b.txt already lies.
            const QString target = path("R/" + QString::number(style) + QString::fromLatin1(c.onServer));
            QDir().mkpath(target);
            const RestoreEnd restored = restoreFromServer({"sub/b.txt"}, target);
            EXPECT_EQ(restored.how, BackupProgressWindowController::Outcome::Completed) << what << ": " << restored.log.toStdString();
            EXPECT_EQ(TestSupport::readFile(target + "/b.txt"), "bravo") << what;
        }
    }
}

namespace {

// One server for the stops below, started once: it takes uploads slowly,
// so that a stop finds one on its way.
class FTPStopTest : public FTPStylesTest {
protected:
    static void SetUpTestSuite()
    {
        s_root = std::make_unique<QTemporaryDir>();
        s_server = std::make_unique<FTPTestServer>(s_root->path(), QStringList{"--slow-upload", "0.1"});
    }
    static void TearDownTestSuite()
    {
        // The server goes first, while the folder it serves still exists.
        s_server.reset();
        s_root.reset();
    }
    void SetUp() override
    {
        FTPStylesTest::SetUp();
        // The server and its root are shared by the whole suite. A folder named after the running
        // test keeps the files of one test out of the next one's listing.
        m_folder = QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
        QDir(s_root->path()).mkpath(m_folder);
        useServer(*s_server, QStringLiteral("secret"), m_folder);
    }
    QString onServer(const QString& name) const { return s_root->path() + '/' + m_folder + '/' + name; }
    // Looks on the server's disk, so it is true only once bytes have arrived. An upload that was
    // just opened has size 0 and does not count, and hidden names are included so that none is
    // overlooked.
    bool uploadOnItsWay() const
    {
        for (const QFileInfo& entry : QDir(s_root->path() + '/' + m_folder).entryInfoList(QDir::Files | QDir::Hidden)) {
            if (FileSystem::isPartialName(entry.fileName()) && entry.size() > 0)
                return true;
        }
        return false;
    }
    // Runs the set and raises the stop once an upload is on its way (after
    // `beforeStop`); how long the run took after the stop, and what it counted.
    struct StoppedRun {
        QString log;
        // Stays at -1 when the run ended before an upload was seen, in which case no stop was ever
        // raised.
        qint64 msAfterStop = -1;
        qint64 copied = -1;
    };
    // The hook in whileRunning returns false until an upload is found, and true once the stop is
    // raised. The clock starts after stopBackupWork, so time spent in beforeStop is not counted.
    StoppedRun runStoppedInAnUpload(const std::function<void()>& beforeStop = {})
    {
        StoppedRun end;
        QElapsedTimer sinceStop;
        whileRunning = [&](BackupProgressWindowController* controller) {
            if (!uploadOnItsWay())
                return false;
            // Connected before the stop, as the count has to be read while the controller still
            // has its unit.
            QObject::connect(controller, &BackupProgressWindowController::runHasEnded, controller, [controller, &end] {
                if (const BackupUnit* unit = controller->backupUnit())
                    end.copied = unit->copiedFiles();
            });
            if (beforeStop)
                beforeStop();
            set->stopBackupWork();
            sinceStop.start();
            return true;
        };
        end.log = run(6);
        // The hook refers to local variables of this function, so it is cleared before they go out
        // of scope.
        whileRunning = {};
        if (sinceStop.isValid())
            end.msAfterStop = sinceStop.elapsed();
        return end;
    }

    static std::unique_ptr<QTemporaryDir> s_root;
    static std::unique_ptr<FTPTestServer> s_server;
    QString m_folder;
};

std::unique_ptr<QTemporaryDir> FTPStopTest::s_root;
std::unique_ptr<FTPTestServer> FTPStopTest::s_server;

} // namespace

TEST_F(FTPStopTest, AStopEndsAnUploadToAServerThatFellSilent)
{
    // Not the watchdog: the stop is what ends it.
    UserDefaults::standardUserDefaults().setObject(QStringLiteral("FTPWatchdogSeconds"), 600);
    put("S/big.bin", QByteArray(3 << 20, 'b'));
    const auto pid = static_cast<pid_t>(s_server->processId());
    // A process id of 0 would send the signals below to the whole process group, this test
    // included.
    ASSERT_GT(pid, 0);
    // SIGSTOP freezes the server without closing its connections, which looks to the client like a
    // network that has gone quiet. The half second lets the upload run into that silence before
    // the stop comes.
    const StoppedRun end = runStoppedInAnUpload([pid] {
        ::kill(pid, SIGSTOP);
        TestSupport::processEventsFor(std::chrono::milliseconds(500));
    });
    ::kill(pid, SIGCONT);
    // The server is woken and the setting removed before the next ASSERT, so a failure there does
    // not leave a frozen server to the other tests of the suite.
    UserDefaults::standardUserDefaults().removeObjectForKey(QStringLiteral("FTPWatchdogSeconds"));
    ASSERT_GE(end.msAfterStop, 0) << end.log.toStdString();
    // Five seconds against a watchdog of 600: only the stop can have ended the run this early.
    EXPECT_LT(end.msAfterStop, 5000) << end.log.toStdString();
    EXPECT_TRUE(end.log.contains("Back up Has Canceled!")) << end.log.toStdString();
    EXPECT_EQ(end.copied, 0) << end.log.toStdString();
}

TEST_F(FTPStopTest, AnUploadCutByAStopIsNoCopyAndGoesAgainNextTime)
{
    const QByteArray big(1 << 20, 'c');
    put("S/big.bin", big);
    const StoppedRun end = runStoppedInAnUpload();
    EXPECT_TRUE(end.log.contains("Back up Has Canceled!")) << end.log.toStdString();
    EXPECT_FALSE(end.log.contains("big.bin is Copied")) << end.log.toStdString();
    EXPECT_EQ(end.copied, 0) << end.log.toStdString();
    EXPECT_FALSE(set->cacheDict().contains("big.bin")) << "a cut upload is not remembered as done";
    EXPECT_FALSE(QFileInfo::exists(onServer("big.bin")));

    // The hook is cleared by now, so this run goes to its end. Nothing in the source has changed,
    // and the file is sent because the cut upload was not remembered.
    const QString log = run(6);
    EXPECT_TRUE(log.contains("big.bin is Copied")) << log.toStdString();
    EXPECT_EQ(TestSupport::readFile(onServer("big.bin")), big);
}

TEST_F(FTPStopTest, AStopEndsARunWhateverASilentServerWasAskedLast)
{
    // The server falls silent at a moment of the run's own choosing: in the
    // login, a listing, a command or between two of them.
    UserDefaults::standardUserDefaults().setObject(QStringLiteral("FTPWatchdogSeconds"), 600);
    for (int i = 0; i < 6; ++i)
        put(QStringLiteral("S/f%1.txt").arg(i), QByteArray(1000, 'x'));
    const auto pid = static_cast<pid_t>(s_server->processId());
    // Frozen at the first chance and again 300 ms later, which catches the run at two different
    // stages of its talk with the server.
    for (const int afterMs : {0, 300}) {
        QElapsedTimer sinceStop;
        whileRunning = [&](BackupProgressWindowController*) {
            TestSupport::processEventsFor(std::chrono::milliseconds(afterMs));
            ::kill(pid, SIGSTOP);
            // A full second of silence, so that the run is waiting for an answer when the stop is
            // raised.
            TestSupport::processEventsFor(std::chrono::milliseconds(1000));
            set->stopBackupWork();
            sinceStop.start();
            return true;
        };
        const QString log = run(6);
        whileRunning = {};
        ::kill(pid, SIGCONT);
        EXPECT_LT(sinceStop.elapsed(), 5000) << "held " << afterMs << " ms into the run: " << log.toStdString();
    }
    UserDefaults::standardUserDefaults().removeObjectForKey(QStringLiteral("FTPWatchdogSeconds"));
}

TEST_F(FTPStylesTest, LinksAreLeftOutAndToldOnceAndFIFOsAreToldNotFailed)
{
    FTPTestServer server(path("server"));
    useServer(server);
    put("S/a.txt", "alpha");
    put("S/release/c.txt", "charlie");
    // A link to a file, one to nothing and one to a folder. All three have to be counted alike,
    // including the one whose target does not exist.
    for (const auto& [name, text] : {std::pair<const char*, const char*>{"relative", "a.txt"},
                                     {"dangling", "nowhere/missing.txt"},
                                     {"current", "release"}})
        ASSERT_EQ(::symlink(text, QFile::encodeName(path(QStringLiteral("S/") + name)).constData()), 0);
    // Opening a FIFO for reading waits until somebody writes to it, so a run that treated it as a
    // file would hang here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("S/pipe")).constData(), 0600), 0);
    for (const int style : {6, 11}) {
        SCOPED_TRACE(style);
        const QString log = run(style);
        EXPECT_TRUE(redLines().isEmpty()) << log.toStdString();
        // The link current points to the folder release. Following it would have put a second copy
        // of c.txt on the server.
        EXPECT_EQ(serverTree(), QStringList({"a.txt", "release", "release/c.txt"})) << log.toStdString();
        EXPECT_EQ(log.count("symbolic links of the source were not kept"), 1) << log.toStdString();
        EXPECT_TRUE(log.contains("3 symbolic links of the source were not kept: an FTP server cannot hold links"))
            << log.toStdString();
        EXPECT_TRUE(log.contains("pipe is a FIFO or a device")) << log.toStdString();
        EXPECT_TRUE(log.contains("Back up Has Completed!")) << log.toStdString();
    }
}

TEST_F(FTPStylesTest, ACopyTheServerRefusesToRemoveIsAFailure)
{
    FTPTestServer server(path("server"));
    useServer(server);
    // The check is shared with the other copy styles; it needs the style and the folder that holds
    // the copy on disk.
    expectARefusedRemovalFails(11, path("server/backup"));
}

// A server that does not rename over a file: the old copy steps aside while
// the new one takes its place. A run that ends between the two renames (the
// server gone, the process killed) leaves the old copy under a name of ours;
// the next run puts it back, even when the source has lost the file since.
TEST_F(FTPStylesTest, AnOldCopyLeftAsideByARunThatEndedIsPutBack)
{
    put("S/report.txt", "the first report", kBase);
    put("S/other.txt", "other", kBase);
    {
        FTPTestServer server(path("server"), {"--no-rename-over"});
        useServer(server);
        run(6);
        ASSERT_EQ(TestSupport::readFile(path("server/backup/report.txt")), "the first report");
        // The server takes a new copy through the aside step.
        put("S/other.txt", "other, changed", kBase + 60);
        // The first run only added new files. This one replaces an existing copy, which is when
        // the old one has to step aside.
        run(6);
        EXPECT_TRUE(redLines().isEmpty()) << redLines().join('\n').toStdString();
        EXPECT_EQ(TestSupport::readFile(path("server/backup/other.txt")), "other, changed");
        EXPECT_FALSE(serverTree().join('\n').contains(FileSystem::kTemporaryPrefix)) << serverTree().join('\n').toStdString();
    }
    put("S/report.txt", "the second report", kBase + 3600);
    {
        // The server ends itself right after the old copy was renamed, so the second rename never
        // comes and report.txt exists under no proper name.
        FTPTestServer ending(path("server"), {"--no-rename-over", "--exit-after-aside"});
        useServer(ending);
        run(6);
        EXPECT_FALSE(QFile::exists(path("server/backup/report.txt"))) << "the run ended between the renames";
    }
    // Gone from the source meanwhile: the server's copy is the only one.
    QFile::remove(path("S/report.txt"));
    FTPTestServer server(path("server"), {"--no-rename-over"});
    useServer(server);
    // Style 6 does not remove what the source lacks, and with report.txt gone from the source
    // there is nothing to upload in its place. The file can only come from the copy that was left
    // aside.
    const QString log = run(6);
    EXPECT_EQ(TestSupport::readFile(path("server/backup/report.txt")), "the first report") << log.toStdString();
    EXPECT_TRUE(log.contains("report.txt is put back")) << log.toStdString();
    EXPECT_TRUE(redLines().isEmpty()) << redLines().join('\n').toStdString();
    for (const QString& item : serverTree())
        EXPECT_FALSE(PartialName::asideOf(QFileInfo(item).fileName())) << "no old copy is left aside: " << item.toStdString();
}
