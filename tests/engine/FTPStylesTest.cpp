// The FTP styles against the real server of the tests.
#include "engine/CopyStylesFixture.h"

#include "engine/BackupFTPUnit.h"
#include "platform/UserDefaults.h"
#include "support/FTPTestServer.h"

#include <QProcess>

namespace {

class FTPStylesTest : public CopyStylesTest {
protected:
    void SetUp() override
    {
        CopyStylesTest::SetUp();
        QDir().mkpath(path("server/backup"));
    }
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
    // The server's tree below its backup folder, partial uploads included.
    QStringList serverTree() { return tree(path("server/backup")); }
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
    EXPECT_EQ(set->cacheDict().size(), 3);

    server.clearCommandLog();
    const QString second = run(6);
    EXPECT_TRUE(commands(server, "STOR").size() == 1) << "only the clock probe is put: " << server.commandLog().constData();
    EXPECT_TRUE(second.contains("a.txt is not Edited")) << second.toStdString();
    EXPECT_TRUE(second.contains("My Docs/deep/d.txt is not Edited"));
    EXPECT_FALSE(second.contains("is Copied"));

    put("S/a.txt", "alpha, changed", kBase + 3600);
    put("S/new.txt", "new");
    server.clearCommandLog();
    const QString third = run(6);
    EXPECT_EQ(commands(server, "STOR").size(), 3) << "the probe, a.txt and new.txt";
    EXPECT_EQ(TestSupport::readFile(path("server/backup/a.txt")), "alpha, changed");
    EXPECT_TRUE(third.contains("new.txt is Copied"));
    EXPECT_FALSE(serverTree().join('\n').contains(FileSystem::kTemporaryPrefix));
    EXPECT_FALSE(serverTree().join('\n').contains(FTPController::kProbeFileName));
}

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
    ASSERT_EQ(serverTree().size(), 6);

    QDir(path("S/Old")).removeRecursively();
    set->setExceptExtensions({"tmp"});
    server.clearCommandLog();
    const QString log = run(11);
    EXPECT_EQ(serverTree(), QStringList{"keep.txt"}) << log.toStdString();
    const QByteArray order = server.commandLog();
    const qsizetype two = order.indexOf("DELE /backup/Old/Inner/two.txt");
    const qsizetype inner = order.indexOf("RMD /backup/Old/Inner");
    const qsizetype old = order.indexOf("RMD /backup/Old\n");
    EXPECT_TRUE(two >= 0 && inner > two && old > inner) << order.constData();
    EXPECT_TRUE(log.contains("backup/Old/Inner/two.txt is Removed"));
    EXPECT_TRUE(log.contains("backup/excluded.tmp is Removed")) << "newly excluded items leave the server";
}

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
    put("S/big.bin", QByteArray(300 * 1024, 'c'), kBase + 3600);
    {
        // Cut every time: a red line, the old copy stays whole, the cache keeps the old date.
        FTPTestServer server(path("server"), {"--drop-upload-after", "65536", "--drop-times", "100"});
        useServer(server);
        run(6);
        EXPECT_TRUE(redLines().join('\n').contains("big.bin")) << redLines().join('\n').toStdString();
        EXPECT_EQ(TestSupport::readFile(path("server/backup/big.bin")), big);
    }
    {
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
    writeFile("S/a.txt", "changed locally");

    auto restore = [&](const QStringList& paths) {
        set->setRestoreFilePath(paths);
        set->setBackupController(std::make_unique<BackupProgressWindowController>(*set));
        set->setRunningBackup(true);
        BackupProgressWindowController::of(*set)->syncRestoreFTPFile();
        EXPECT_TRUE(TestSupport::waitUntil([&] { return set->backupController() == nullptr; }, std::chrono::seconds(60)));
    };
    restore({"a.txt"});
    EXPECT_EQ(TestSupport::readFile(path("S/a.txt")), "alpha");
    EXPECT_EQ(TestSupport::readFile(path("S/a_Old.txt")), "changed locally");

    restore({""});
    EXPECT_EQ(tree(path("S")), (QStringList{"Docs", "Docs/b.txt", "a.txt"}));
    EXPECT_EQ(TestSupport::readFile(path("S_Old/a_Old.txt")), "changed locally") << "the whole source moved aside first";

    restore({"../outside.txt"});
    EXPECT_FALSE(QFileInfo::exists(path("outside.txt")));
}

TEST_F(FTPStylesTest, HostileListingWritesNothingOutsideTheSource)
{
    writeFile("server/good.txt", "good");
    writeFile("escaped.txt", "keep me");
    // The same names in MLSD's form and in LIST's (a server without MLSD).
    for (const QStringList& layout : {QStringList{"--hostile"}, QStringList{"--hostile", "--no-mlsd"}}) {
        QDir(path("S")).removeRecursively();
        QDir(path("S_Old")).removeRecursively();
        QDir().mkpath(path("S"));
        FTPTestServer server(path("server"), layout);
        useServer(server, QStringLiteral("secret"), QString());
        set->setBackupStyle(6);
        set->setRestoreFilePath(QStringList{""});
        set->setBackupController(std::make_unique<BackupProgressWindowController>(*set));
        set->setRunningBackup(true);
        BackupProgressWindowController::of(*set)->syncRestoreFTPFile();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return set->backupController() == nullptr; }, std::chrono::seconds(60)));
        EXPECT_EQ(tree(path("S")), QStringList{"good.txt"}) << layout.join(' ').toStdString();
        EXPECT_EQ(TestSupport::readFile(path("escaped.txt")), "keep me");
        EXPECT_FALSE(QFileInfo::exists(path("escaped2.txt")));
        EXPECT_TRUE(server.commandLog().contains(layout.size() == 1 ? "MLSD" : "LIST")) << server.commandLog().constData();
    }
}

TEST_F(FTPStylesTest, SilentServerTripsTheWatchdog)
{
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
