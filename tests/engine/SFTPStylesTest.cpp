// SPDX-License-Identifier: GPL-3.0-or-later
// The FTP styles over SFTP, against the real OpenSSH server of the tests. The
// server serves the machine's own file system: the account's folder is the
// test's "server/backup", named by its absolute path.
#include "engine/CopyStylesFixture.h"
#include "engine/LookAlikeNames.h"

#include "engine/BackupFTPUnit.h"
#include "support/SSHTestServer.h"
#include "support/SmallFileSystem.h"

#include "platform/UserDefaults.h"

#include <QElapsedTimer>
#include <QProcess>

#include <sys/stat.h>

namespace {

// What shows that a file was not written again: the same inode, the same date.
struct Stamp {
    // A copy that is replaced by a newly written file gets another inode, even when its date is
    // set back to the source's, so the date alone would not show the rewrite.
    ino_t inode = 0;
    qint64 modifiedNs = 0;
    bool operator==(const Stamp&) const = default;
};

// Sets up one server and one account for each test. Tests write the source under "S", run a style
// against the server, and then read "server/backup" straight from the disk instead of asking the
// server. The host key is left untrusted here: a test calls trustServer() before its first run, or
// leaves it out to see what a stranger gets.
class SFTPStylesTest : public CopyStylesTest {
protected:
    void SetUp() override
    {
        CopyStylesTest::SetUp();
        // This variable names the socket of a running ssh-agent. It is hidden for the length of
        // the test, so that the login rests on the account's key file and not on keys the agent
        // happens to hold.
        m_agent = qgetenv("SSH_AUTH_SOCK");
        qunsetenv("SSH_AUTH_SOCK");
        QDir().mkpath(path("server/backup"));
        server = std::make_unique<SSHTestServer>(path("sshd"));
        // A fatal failure in SetUp makes GoogleTest skip the test's body, but TearDown still runs.
        // That is why the agent's variable is saved before this point.
        ASSERT_TRUE(server->started()) << server->errors().toStdString();
        FTPController* account = set->FTPInfo();
        account->setProtocol(QStringLiteral("sftp"));
        account->setHostName(server->host());
        account->setUserName(server->user());
        account->setKeyFile(server->authorizedKeyFile());
        account->setDirectory(path("server/backup"));
    }
    void TearDown() override
    {
        // The server goes before the base fixture is torn down, because its own folder lies under
        // the test's path().
        server.reset();
        // qgetenv gives an empty value both for an unset variable and for an empty one. In either
        // case the variable simply stays unset.
        if (!m_agent.isEmpty())
            qputenv("SSH_AUTH_SOCK", m_agent);
        CopyStylesTest::TearDown();
    }
    // Records the current server's fingerprint with the account. It has to be called again
    // whenever another server takes over, as useHostileServer() does. A failed ASSERT leaves only
    // this function, not the test that called it.
    void trustServer()
    {
        const FTPResult trusted = set->FTPInfo()->trustHostKey(server->hostKeyFingerprint());
        ASSERT_TRUE(trusted) << trusted.describe().toStdString();
    }
    // The account's server from now on: one that behaves as the file
    // "hostile/behaviour" says (see sftp_hostile.py), read at each connection.
    void useHostileServer(const QByteArray& behaviour)
    {
        const QString file = writeFile("hostile/behaviour", behaviour);
        // The new server is built before the assignment destroys the old one, so both exist for a
        // moment. Their separate folders, "sshd" and "sshd-hostile", keep them apart.
        server = std::make_unique<SSHTestServer>(
            path("sshd-hostile"),
            QStringLiteral("/usr/bin/python3 %1/tests/support/sftp_hostile.py %2").arg(QLatin1String(VANTORY_SOURCE_DIR), file));
        ASSERT_TRUE(server->started()) << server->errors().toStdString();
        // Protocol, user name and directory stay as SetUp left them. Host, key file and trust
        // belong to the server that was just replaced and are set again.
        set->FTPInfo()->setHostName(server->host());
        set->FTPInfo()->setKeyFile(server->authorizedKeyFile());
        trustServer();
    }
    // Starts the restore on a controller of its own and returns once the set has let go of it. An
    // empty path in the list asks for the whole backup, and an empty target folder means the
    // source folder itself.
    void restoreFromServer(const QStringList& paths, const QString& targetFolder = QString())
    {
        set->setRestoreFilePath(paths);
        set->setRestoreTargetFolder(targetFolder);
        set->setRestoreVersion(QString());
        // The controller must be in the set before the restore starts, because of(*set) below
        // looks it up there. The wait further down takes its disappearance as the end of the run.
        set->setBackupController(std::make_unique<BackupProgressWindowController>(*set));
        set->setRunningBackup(true);
        BackupProgressWindowController::of(*set)->syncRestoreFTPFile();
        EXPECT_TRUE(TestSupport::waitUntil([&] { return set->backupController() == nullptr; }, std::chrono::seconds(60)));
    }
    // diff -r's report of two trees, empty when they are the same (partial uploads left out).
    static QString differences(const QString& one, const QString& other)
    {
        QProcess diff;
        // diff -r compares names and contents but not dates, so tests that care about dates check
        // them separately. It also reports items found on one side only, which makes an empty
        // answer proof that nothing is missing or left over.
        diff.start(QStringLiteral("diff"), {QStringLiteral("-r"), QStringLiteral("-x"),
                                            QLatin1String(FileSystem::kTemporaryPrefix) + QLatin1Char('*'), one, other});
        // This is also false when diff could not be started, so a missing tool is reported as a
        // difference and never passes for equal trees.
        if (!diff.waitForFinished(30000))
            return QStringLiteral("diff did not finish");
        const QString said = QString::fromUtf8(diff.readAllStandardOutput() + diff.readAllStandardError());
        // diff exits with 1 for differences and with 2 for trouble such as a missing folder. Both
        // give a non-empty report, and the exit code in the text tells them apart.
        return diff.exitCode() == 0 ? QString() : QStringLiteral("exit %1: %2").arg(diff.exitCode()).arg(said);
    }
    QStringList serverTree() { return tree(path("server/backup")); }
    // Takes a snapshot keyed by relative path. Two snapshots are equal only if the same items
    // exist with the same stamps, so one comparison covers added, removed and rewritten items.
    // lstat describes a link itself, not what it points to.
    QMap<QString, Stamp> serverStamps()
    {
        QMap<QString, Stamp> stamps;
        for (const QString& item : serverTree()) {
            struct stat facts {};
            ::lstat(QFile::encodeName(path("server/backup/" + item)).constData(), &facts);
            // Seconds and nanoseconds are joined into one number: 2 s and 5 ns give 2000000005.
            // The cast comes before the multiplication so that it is done in 64 bits.
            stamps.insert(item, {facts.st_ino, qint64(facts.st_mtim.tv_sec) * 1'000'000'000 + facts.st_mtim.tv_nsec});
        }
        return stamps;
    }

    std::unique_ptr<SSHTestServer> server;

private:
    // The SSH_AUTH_SOCK value found by SetUp, kept until TearDown puts it back.
    QByteArray m_agent;
};

} // namespace

// Three runs over one source: a first backup, a run with nothing changed, and a run with one
// changed and one new file. The log tells what the run claims, and the stamps tell what really
// happened on the disk.
TEST_F(SFTPStylesTest, FirstRunRerunAndChanges)
{
    trustServer();
    put("S/a.txt", "alpha");
    put("S/My Docs/b c.txt", "bravo", kBase + 10);
    put("S/My Docs/deep/d.txt", QByteArray(600 * 1024, 'd'), kBase + 20);

    const QString first = run(6);
    EXPECT_TRUE(redLines().isEmpty()) << redLines().join('\n').toStdString() << server->errors().toStdString();
    EXPECT_EQ(differences(path("S"), path("server/backup")), QString()) << first.toStdString();
    EXPECT_TRUE(first.contains("a.txt is Copied")) << first.toStdString();
    EXPECT_EQ(serverTree(), tree(path("S"))) << "no temporary file and no clock probe left";
    for (const QString& file : {QStringLiteral("a.txt"), QStringLiteral("My Docs/deep/d.txt")}) {
        QFileInfo copy(path("server/backup/" + file));
        // Compared in whole seconds, which is as fine as the dates of the SFTP protocol spoken by
        // OpenSSH get.
        EXPECT_EQ(copy.lastModified().toSecsSinceEpoch(), QFileInfo(path("S/" + file)).lastModified().toSecsSinceEpoch())
            << file.toStdString();
    }

    // Nothing changed: nothing is written again.
    const QMap<QString, Stamp> before = serverStamps();
    const QString second = run(6);
    EXPECT_TRUE(redLines().isEmpty()) << redLines().join('\n').toStdString();
    EXPECT_FALSE(second.contains("is Copied")) << second.toStdString();
    EXPECT_TRUE(second.contains("My Docs/deep/d.txt is not Edited")) << second.toStdString();
    EXPECT_EQ(serverStamps(), before);

    // Both the size (5 to 14 bytes) and the date (an hour after kBase) change, so the file differs
    // from its copy in either respect.
    put("S/a.txt", "alpha, changed", kBase + 3600);
    put("S/My Docs/new.txt", "new");
    const QString third = run(6);
    EXPECT_TRUE(redLines().isEmpty()) << redLines().join('\n').toStdString();
    EXPECT_EQ(differences(path("S"), path("server/backup")), QString()) << third.toStdString();
    EXPECT_TRUE(third.contains("new.txt is Copied")) << third.toStdString();
    EXPECT_FALSE(third.contains("b c.txt is Copied")) << third.toStdString();
    // Only the untouched file is compared, since a.txt is rightly rewritten by this run. value()
    // would give equal empty stamps if the file were missing both times, but the comparison of the
    // trees above rules that out.
    EXPECT_EQ(serverStamps().value("My Docs/deep/d.txt"), before.value("My Docs/deep/d.txt"));
    EXPECT_EQ(QFileInfo(path("server/backup/a.txt")).lastModified().toSecsSinceEpoch(), kBase + 3600);
}

TEST_F(SFTPStylesTest, SynchronizeRemovesWhatLeftTheSourceDeepestFirst)
{
    trustServer();
    put("S/keep.txt", "keep");
    put("S/Old/one.txt", "1");
    put("S/Old/Inner/two.txt", "2");
    put("S/Old/Inner/Deeper/three.txt", "3");
    put("S/excluded.tmp", "x");
    run(11);
    ASSERT_EQ(differences(path("S"), path("server/backup")), QString());

    QDir(path("S/Old")).removeRecursively();
    // The file stays in the source and is only excluded from now on. To a synchronize it then
    // counts as gone, just like the deleted folder.
    set->setExceptExtensions({"tmp"});
    const QString log = run(11);
    EXPECT_TRUE(redLines().isEmpty()) << redLines().join('\n').toStdString();
    // A folder goes only once it is empty: the whole tree gone means its contents went first.
    EXPECT_EQ(serverTree(), QStringList{"keep.txt"}) << log.toStdString();
    const qsizetype three = log.indexOf("Old/Inner/Deeper/three.txt is Removed");
    const qsizetype deeper = log.indexOf("Old/Inner/Deeper is Removed");
    const qsizetype inner = log.indexOf("Old/Inner is Removed");
    // indexOf gives -1 for a line that is not in the log. With the first position at least 0 and
    // each later one greater than the one before, all three lines are present and in order.
    EXPECT_TRUE(three >= 0 && deeper > three && inner > deeper) << log.toStdString();
    EXPECT_TRUE(log.contains("excluded.tmp is Removed")) << "newly excluded items leave the server";
}

TEST_F(SFTPStylesTest, RestoreGivesBackTheFiles)
{
    trustServer();
    put("S/a.txt", "alpha");
    put("S/Docs/b.txt", "bravo");
    put("S/Docs/deep/c.bin", QByteArray(400 * 1024, 'c'));
    run(6);
    ASSERT_TRUE(redLines().isEmpty()) << redLines().join('\n').toStdString();
    const QString backedUp = path("backed-up");
    // cp -a keeps the dates, so this reference can vouch for contents and dates after the source
    // has been altered below.
    ASSERT_EQ(QProcess::execute("cp", {"-a", path("S"), backedUp}), 0);

    writeFile("S/a.txt", "changed locally");
    QFile::remove(path("S/Docs/deep/c.bin"));
    restoreFromServer({"a.txt", "Docs"}, path("Elsewhere"));
    EXPECT_EQ(TestSupport::readFile(path("Elsewhere/a.txt")), "alpha");
    EXPECT_EQ(differences(path("backed-up/Docs"), path("Elsewhere/Docs")), QString());
    EXPECT_EQ(TestSupport::readFile(path("S/a.txt")), "changed locally") << "the source is left alone";

    restoreFromServer({""});
    EXPECT_EQ(differences(backedUp, path("S")), QString());
    // The server kept the files' dates, and a restore gives them back.
    EXPECT_EQ(QFileInfo(path("S/Docs/deep/c.bin")).lastModified().toSecsSinceEpoch(),
              QFileInfo(path("backed-up/Docs/deep/c.bin")).lastModified().toSecsSinceEpoch());
}

TEST_F(SFTPStylesTest, AHostThatIsNotTrustedGetsNothing)
{
    put("S/a.txt", "alpha");
    struct Case {
        const char* why;
        bool trustedBefore;
    } cases[] = {{"an unknown host", false}, {"a host whose key changed", true}};
    // The order of the cases matters. The unknown host must come first, while no key is recorded.
    // The second case then records one and restarts the server with another.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        if (c.trustedBefore) {
            trustServer();
            ASSERT_TRUE(server->restartWithNewHostKey()) << server->errors().toStdString();
        }
        // Taken after any restart, so that only what the server logs during this case's own runs
        // is searched.
        const qsizetype logStart = server->errors().size();
        for (const int style : {6, 11}) {
            run(style);
            const QString red = redLines().join('\n');
            EXPECT_TRUE(red.contains("Because of SFTP connection failure")) << "named by its protocol: " << red.toStdString();
            EXPECT_TRUE(red.contains(server->hostKeyFingerprint())) << "the fingerprint to check: " << red.toStdString();
            EXPECT_TRUE(serverTree().isEmpty()) << serverTree().join('\n').toStdString();
        }
        const QString log = server->errors().mid(logStart);
        // Proves that the runs did reach the server. Without it, the missing login words below
        // would also fit a run that never connected.
        EXPECT_TRUE(log.contains("Connection from 127.0.0.1")) << log.toStdString();
        for (const char* word : {"Accepted", "Failed", "Postponed", "authenticating user", "userauth"})
            EXPECT_FALSE(log.contains(QLatin1String(word))) << "nothing is sent before the host is trusted: " << log.toStdString();
    }
}

// Over SFTP too, names that only begin like an upload in the making are
// the user's: uploaded, and removed from the server only as a synchronize
// removes what the source lacks.
TEST_F(SFTPStylesTest, LookAlikeNamesAreItemsOnBothSides)
{
    trustServer();
    set->setCopyInvisibleFile(true);
    set->setCopyInvisibleFolder(true);
    LookAlikeNames::putLookAlikes(path("S"), path("server/backup"));
    // Style 6 leaves the server's extra items in place and 11, the synchronize, removes them. In
    // the opposite order they would be gone before style 6 could show that it keeps them.
    for (const int style : {6, 11}) {
        const QString log = run(style);
        EXPECT_TRUE(redLines().isEmpty()) << redLines().join('\n').toStdString();
        LookAlikeNames::expectBackedUp(path("S"), path("server/backup"), style == 11, log);
    }
}

TEST_F(SFTPStylesTest, ARestoreWritesNothingThroughALinkInTheSource)
{
    trustServer();
    put("S/shared/file.txt", "ours");
    run(6);
    ASSERT_TRUE(redLines().isEmpty()) << redLines().join('\n').toStdString();
    writeFile("other-disk/file.txt", "the other disk's own");
    QDir(path("S/shared")).removeRecursively();
    ASSERT_TRUE(QFile::link(path("other-disk"), path("S/shared")));

    // Here the link is a folder on the way to the item, so writing the file would land on the
    // other disk. Nothing may be written, in contrast to the next restore, which names the link
    // itself.
    restoreFromServer({"shared/file.txt"});
    EXPECT_EQ(tree(path("other-disk")), QStringList{"file.txt"}) << "nothing moved aside or written there";
    EXPECT_EQ(TestSupport::readFile(path("other-disk/file.txt")), "the other disk's own");
    // The link itself is the item: moved aside, not followed.
    restoreFromServer({"shared"});
    EXPECT_TRUE(QFileInfo(path("S/shared_Old")).isSymLink());
    EXPECT_EQ(TestSupport::readFile(path("S/shared/file.txt")), "ours");
    EXPECT_EQ(tree(path("other-disk")), QStringList{"file.txt"});
}

TEST_F(SFTPStylesTest, AFullServerKeepsItsCopyAndTheRunFails)
{
    // The server's folder lies on a 1 MiB file system: the old copy fits, the new one does not.
    const SmallFileSystem small(path("server/backup"), QStringLiteral("1m"));
    if (!small.mounted())
        GTEST_SKIP() << SmallFileSystem::skipReason();
    trustServer();
    put("S/big.bin", QByteArray(600 * 1024, 'o'));
    for (const int style : {6, 11}) {
        SCOPED_TRACE(style);
        // Gives each style an empty folder to start from, so that the 600 KiB copy is uploaded by
        // the style under test.
        QFile::remove(path("server/backup/big.bin"));
        put("S/big.bin", QByteArray(600 * 1024, 'o'));
        run(style);
        ASSERT_TRUE(redLines().isEmpty()) << redLines().join('\n').toStdString();
        ASSERT_EQ(QFileInfo(path("server/backup/big.bin")).size(), 600 * 1024);

        // 900 KiB would fit into the 1024 KiB alone, but not beside the old 600 KiB. The upload
        // could only succeed if the old copy were given up first, which is what must not happen.
        put("S/big.bin", QByteArray(900 * 1024, 'n'), kBase + 3600);
        const QString log = run(style);
        EXPECT_EQ(QFileInfo(path("server/backup/big.bin")).size(), 600 * 1024) << log.toStdString();
        // The old file consists of "o" and the new one of "n", so a single byte tells which of
        // them is held.
        EXPECT_EQ(TestSupport::readFile(path("server/backup/big.bin")).left(1), "o");
        EXPECT_FALSE(log.contains("is Removed")) << log.toStdString();
        EXPECT_FALSE(redLines().filter("big.bin").isEmpty()) << log.toStdString();
        EXPECT_TRUE(log.contains("1 item could not be backed up")) << log.toStdString();
        EXPECT_FALSE(log.contains("Back up Has Completed!")) << "never told as a success: " << log.toStdString();
        EXPECT_EQ(serverTree(), QStringList{"big.bin"}) << "no temporary file left";
    }
}

TEST_F(SFTPStylesTest, AnEmptySourceKeepsTheServersCopyAndTheRunSaysSo)
{
    trustServer();
    for (int i = 0; i < 3; ++i)
        put(QStringLiteral("S/file%1.txt").arg(i), "backed up");
    run(11);
    ASSERT_EQ(serverTree().size(), 3) << redLines().join('\n').toStdString();
    for (int i = 0; i < 3; ++i)
        QFile::remove(path(QStringLiteral("S/file%1.txt").arg(i)));
    // The source folder is empty now, so a plain synchronize would remove all three copies. The
    // run keeps them and counts this as its one error.
    const QString log = run(11);
    EXPECT_EQ(serverTree().size(), 3) << log.toStdString();
    EXPECT_TRUE(log.contains("nothing was removed from the destination")) << log.toStdString();
    EXPECT_TRUE(log.contains("Back up Has Completed with 1 error!")) << log.toStdString();
}

TEST_F(SFTPStylesTest, AStopEndsARunOnAServerThatFallsSilent)
{
    // A server that answers until the first listing, then never again.
    useHostileServer("silent-listing\n");
    // The ASSERTs in the helper end only the helper, so the test has to ask whether one of them
    // failed.
    if (HasFatalFailure())
        return;
    // Not the watchdog: the stop is what ends it.
    UserDefaults::standardUserDefaults().setObject(QStringLiteral("FTPWatchdogSeconds"), 600);
    put("S/a.txt", "alpha");
    QElapsedTimer sinceStop;
    whileRunning = [&](BackupProgressWindowController*) {
        // The timer is invalid until it is started. Once the stop has been sent, further calls do
        // nothing.
        if (!sinceStop.isValid()) {
            // By then the run waits for the listing that never comes.
            TestSupport::processEventsFor(std::chrono::milliseconds(1500));
            set->stopBackupWork();
            sinceStop.start();
        }
        return true;
    };
    const QString log = run(11);
    // The callback refers to local variables of this test, so it is cleared before they go out of
    // scope.
    whileRunning = {};
    UserDefaults::standardUserDefaults().removeObjectForKey(QStringLiteral("FTPWatchdogSeconds"));
    // Shows that the stop was really sent. The elapsed time below means nothing on a timer that
    // never started.
    EXPECT_TRUE(sinceStop.isValid());
    EXPECT_LT(sinceStop.elapsed(), 5000) << log.toStdString();
    EXPECT_TRUE(log.contains("Back up Has Canceled!")) << log.toStdString();
}

TEST_F(SFTPStylesTest, EveryWayOfWritingTheFolderKeepsTheBackupOnTheNextRun)
{
    trustServer();
    put("S/a.txt", "alpha");
    put("S/sub/b.txt", "bravo");
    const QString folder = path("server/backup");
    const QString inner = path("server") + "//backup";
    // The folder's path is absolute, so these are a doubled slash in front, at the end and in the
    // middle, and then the plain form. All name the same folder on the server.
    for (const QString& directory : {"/" + folder, folder + "//", inner, folder}) {
        for (const int style : {6, 11}) {
            const std::string what = directory.toStdString() + " in style " + std::to_string(style);
            QDir(folder).removeRecursively();
            QDir().mkpath(folder);
            // With the folder emptied and the set's cache cleared, each spelling begins with a
            // true first backup and inherits nothing from the one before.
            set->setCacheDict({});
            set->FTPInfo()->setDirectory(directory);
            run(style);
            ASSERT_EQ(serverTree(), tree(path("S"))) << what;
            const QMap<QString, Stamp> before = serverStamps();
            const QString second = run(style);
            EXPECT_EQ(serverStamps(), before) << what << ": nothing is written again or removed";
            EXPECT_TRUE(redLines().isEmpty()) << what << ": " << redLines().join('\n').toStdString();
        }
    }
}

TEST_F(SFTPStylesTest, AnUploadCutByAStopIsNoCopyAndGoesAgainNextTime)
{
    // A server that takes its time over every answer while the upload is on its way.
    useHostileServer("slow 0.1\n");
    if (HasFatalFailure())
        return;
    // 2 MiB takes many requests, each answered late, which leaves time to catch the upload half
    // done.
    const QByteArray big(2 << 20, 'c');
    put("S/big.bin", big);
    const auto uploadOnItsWay = [&] {
        for (const QFileInfo& entry : QDir(path("server/backup")).entryInfoList(QDir::Files | QDir::Hidden)) {
            // The size check waits for data to have arrived. A temporary file that was only just
            // created would not yet show an upload cut in the middle.
            if (FileSystem::isPartialName(entry.fileName()) && entry.size() > 0)
                return true;
        }
        return false;
    };
    // Starts at -1 so that the 0 expected below can come only from the handler, which proves that
    // it ran and found a unit.
    qint64 copied = -1;
    whileRunning = [&](BackupProgressWindowController* controller) {
        if (!uploadOnItsWay())
            return false;
        // Connected before the stop is sent, so that the end of the run cannot be missed. The
        // count is read in the handler because the set lets go of its controller when a run is
        // over.
        QObject::connect(controller, &BackupProgressWindowController::runHasEnded, controller, [controller, &copied] {
            if (const BackupUnit* unit = controller->backupUnit())
                copied = unit->copiedFiles();
        });
        set->stopBackupWork();
        return true;
    };
    const QString log = run(11);
    whileRunning = {};
    EXPECT_TRUE(log.contains("Back up Has Canceled!")) << log.toStdString();
    EXPECT_FALSE(log.contains("big.bin is Copied")) << log.toStdString();
    EXPECT_EQ(copied, 0) << log.toStdString();
    EXPECT_FALSE(set->cacheDict().contains("big.bin")) << "a cut upload is not remembered as done";
    EXPECT_FALSE(QFileInfo::exists(path("server/backup/big.bin")));

    // The behaviour file is read at each connection, so emptying it makes the same server answer
    // normally from the next run on. No new server or trust is needed.
    writeFile("hostile/behaviour", "");
    const QString again = run(11);
    EXPECT_TRUE(again.contains("big.bin is Copied")) << again.toStdString();
    EXPECT_EQ(TestSupport::readFile(path("server/backup/big.bin")), big);
}

TEST_F(SFTPStylesTest, LinksAreMadeOnTheServerWithTheirTextAndFIFOsAreToldNotFailed)
{
    trustServer();
    put("S/a.txt", "alpha");
    put("S/release/c.txt", "charlie");
    put("Outside/o.txt", "outside");
    const QList<std::pair<QString, QByteArray>> links{
        {"relative", "a.txt"},
        {"dangling", "nowhere/missing.txt"},
        {"current", "release"},
        {"outside-folder", QFile::encodeName(path("Outside"))},
    };
    // symlink() stores the text byte for byte, so relative and dangling targets stay exactly as
    // listed and can be compared with what the server holds.
    for (const auto& [name, text] : links)
        ASSERT_EQ(::symlink(text.constData(), QFile::encodeName(path("S/" + name)).constData()), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("S/pipe")).constData(), 0600), 0);
    // A file of an earlier backup where the source now has a link, newer than the link.
    writeFile("server/backup/relative", "an old file");

    for (const int style : {6, 11}) {
        SCOPED_TRACE(style);
        const QString log = run(style);
        EXPECT_TRUE(redLines().isEmpty()) << log.toStdString() << server->errors().toStdString();
        for (const auto& [name, text] : links) {
            const QFileInfo copy(path("server/backup/" + name));
            EXPECT_TRUE(copy.isSymLink()) << name.toStdString() << "\n" << log.toStdString();
            char held[4096];
            const ssize_t length = ::readlink(QFile::encodeName(copy.filePath()).constData(), held, sizeof held);
            // readlink adds no terminating zero, so the length must be passed on. On failure it is
            // -1, which becomes an empty text that matches none of the links.
            EXPECT_EQ(QByteArray(held, length > 0 ? length : 0), text) << name.toStdString();
        }
        EXPECT_EQ(tree(path("Outside")), QStringList({"o.txt"})) << "nothing is written through a link";
        EXPECT_FALSE(QFileInfo::exists(path("server/backup/pipe")));
        EXPECT_TRUE(log.contains("pipe is a FIFO or a device: a server cannot hold one")) << log.toStdString();
        EXPECT_FALSE(log.contains("symbolic links of the source were not kept")) << log.toStdString();
        // Style 11 runs after style 6 has made the links. If it reported a copy, it would have
        // failed to recognize them as up to date.
        if (style == 11) {
            EXPECT_FALSE(log.contains(" is Copied")) << "the second run finds the links made\n" << log.toStdString();
        }
    }
    // A restore from the server gives back links.
    QDir().mkpath(path("R"));
    restoreFromServer({"relative", "dangling", "current"}, path("R"));
    for (const auto& [name, text] : links) {
        if (name == "outside-folder")
            continue;
        char held[4096];
        const ssize_t length = ::readlink(QFile::encodeName(path("R/" + name)).constData(), held, sizeof held);
        EXPECT_EQ(QByteArray(held, length > 0 ? length : 0), text) << name.toStdString() << "\n" << redLines().join('\n').toStdString();
    }
}

TEST_F(SFTPStylesTest, ACopyTheServerRefusesToRemoveIsAFailure)
{
    trustServer();
    expectARefusedRemovalFails(11, path("server/backup"));
}

TEST_F(SFTPStylesTest, AModeChangedAloneReachesTheServersCopyWithoutAnUpload)
{
    trustServer();
    const QString file = put("S/f.txt", "the data");
    ::chmod(QFile::encodeName(file).constData(), 0644);
    put("S/other.txt", "other");
    for (const int style : {6, 11}) {
        SCOPED_TRACE(style);
        ::chmod(QFile::encodeName(file).constData(), 0644);
        run(style);
        run(style); // the server's copy has its mode
        const QMap<QString, Stamp> before = serverStamps();
        // chmod leaves size, contents and modification date alone, so the mode is the only thing
        // by which the run can notice a change.
        ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0600), 0);
        const QString log = run(style);
        struct stat copy {};
        ::lstat(QFile::encodeName(path("server/backup/f.txt")).constData(), &copy);
        // The mask drops the file type bits: a regular file's 0100600 becomes 0600. If lstat
        // fails, the zeroed struct gives 0 and the check fails.
        EXPECT_EQ(copy.st_mode & 07777, 0600u) << log.toStdString();
        EXPECT_EQ(serverStamps(), before) << "nothing is uploaded again";
        EXPECT_TRUE(log.contains("f.txt: attributes updated (mode)")) << log.toStdString();
        EXPECT_EQ(set->lastBackupFailures(), 0) << log.toStdString();
        // One more run must find nothing to do, or the mode would be set again on every backup.
        EXPECT_FALSE(run(style).contains("attributes updated"));
    }
}
