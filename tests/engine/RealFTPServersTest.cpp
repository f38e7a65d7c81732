// SPDX-License-Identifier: GPL-3.0-or-later
// The FTP styles against real servers from Debian (vsftpd, proftpd), each
// started once for the whole program, plain and with explicit TLS.
#include "engine/CopyStylesFixture.h"

#include "engine/BackupFTPUnit.h"
#include "support/FTPTestServer.h"
#include "support/RealFTPServer.h"

#include <QTemporaryDir>

#include <iostream>

#include <map>

namespace {

using Kind = RealFTPServer::Kind;

struct ServerCase {
    const char* label;
    Kind kind;
    RealFTPServer::Options options;
};

// The servers of the program, each started the first time a test asks for it.
class Servers {
public:
    static const RealFTPServer& get(const ServerCase& c)
    {
        static Servers servers;
        auto found = servers.m_started.find(c.label);
        if (found == servers.m_started.end()) {
            const QString folder = servers.m_folder.path() + QLatin1Char('/') + QString::fromLatin1(c.label);
            found = servers.m_started.emplace(c.label, std::make_unique<RealFTPServer>(c.kind, folder, c.options)).first;
        }
        return *found->second;
    }

private:
    Servers() { m_folder.setAutoRemove(qEnvironmentVariableIsEmpty("VANTORY_KEEP_SERVERS")); }
    QTemporaryDir m_folder{QStringLiteral("/tmp/vantory-real-ftp-XXXXXX")};
    std::map<std::string, std::unique_ptr<RealFTPServer>> m_started;
};

// A server's options with one of its switches on.
RealFTPServer::Options with(bool RealFTPServer::Options::*flag)
{
    RealFTPServer::Options options;
    options.*flag = true;
    return options;
}

RealFTPServer::Options withDiskBytes(qint64 bytes)
{
    RealFTPServer::Options options;
    options.diskBytes = bytes;
    return options;
}

using Options = RealFTPServer::Options;
const ServerCase kVsftpd{"vsftpd", Kind::Vsftpd, {}};
const ServerCase kVsftpdTLS{"vsftpd-tls", Kind::Vsftpd, with(&Options::tls)};
const ServerCase kProFTPD{"proftpd", Kind::ProFTPD, {}};
const ServerCase kProFTPDTLS{"proftpd-tls", Kind::ProFTPD, with(&Options::tls)};
const ServerCase kProFTPDWithoutMLSD{"proftpd-no-mlsd", Kind::ProFTPD, with(&Options::refuseMachineListing)};
const ServerCase kVsftpdWithoutPassive{"vsftpd-active", Kind::Vsftpd, with(&Options::noPassive)};
const ServerCase kVsftpdTLSOnly{"vsftpd-tls-only", Kind::Vsftpd, with(&Options::tlsOnly)};
const ServerCase kProFTPDTLSOnly{"proftpd-tls-only", Kind::ProFTPD, with(&Options::tlsOnly)};
const ServerCase kVsftpdWithoutDates{"vsftpd-no-dates", Kind::Vsftpd, with(&Options::noDateSetting)};
const ServerCase kVsftpdHidingDotNames{"vsftpd-hide", Kind::Vsftpd, with(&Options::hideDotNames)};
const ServerCase kProFTPDTLS13{"proftpd-tls13", Kind::ProFTPD, with(&Options::tls13Only)};
const ServerCase kPureFTPd{"pure-ftpd", Kind::PureFTPd, {}};
const ServerCase kPureFTPdTLS{"pure-ftpd-tls", Kind::PureFTPd, with(&Options::tls)};
const ServerCase kPureFTPdTLSOnly{"pure-ftpd-tls-only", Kind::PureFTPd, with(&Options::tlsOnly)};
const ServerCase kVsftpdFullDisk{"vsftpd-full", Kind::Vsftpd, withDiskBytes(256 * 1024)};
const ServerCase kProFTPDFullDisk{"proftpd-full", Kind::ProFTPD, withDiskBytes(256 * 1024)};
const ServerCase kPureFTPdFullDisk{"pure-ftpd-full", Kind::PureFTPd, withDiskBytes(256 * 1024)};

class RealFTPServersTest : public CopyStylesTest {
protected:
    // The set backs up to the server's "/backup"; an empty backup folder.
    const RealFTPServer* useServer(const ServerCase& c, bool secure = false)
    {
        const RealFTPServer& server = Servers::get(c);
        if (!server.started())
            return nullptr;
        server.clearBackupFolder();
        server.clearCommandLog();
        FTPController* account = set->FTPInfo();
        account->setHostName(server.host());
        account->setUserName(server.user());
        account->setPassword(server.password());
        account->setDirectory(QStringLiteral("backup"));
        account->setUseTLS(secure);
        if (secure)
            account->setAcceptedCertificate(server.certificateFingerprint());
        return &server;
    }
    // The case's server in use (with TLS where it offers it), with an empty
    // source and no modification cache; nullptr when it did not start (told,
    // or a failure).
    const RealFTPServer* serverFor(const ServerCase& c);
    QList<QByteArray> commands(const RealFTPServer& server, const QByteArray& verb) const
    {
        QList<QByteArray> found;
        for (const QByteArray& line : server.commandLog().split('\n')) {
            if (line.startsWith(verb + ' ') || line == verb)
                found.append(line);
        }
        return found;
    }
    QStringList serverTree(const RealFTPServer& server) const { return tree(server.backupFolder()); }
    // The whole backup back into the source, as the restore browser asks; true when it ended.
    bool restoreEverything()
    {
        set->setRestoreFilePath(QStringList{""});
        set->setBackupController(std::make_unique<BackupProgressWindowController>(*set));
        set->setRunningBackup(true);
        BackupProgressWindowController::of(*set)->syncRestoreFTPFile();
        return TestSupport::waitUntil([&] { return set->backupController() == nullptr; }, std::chrono::seconds(60));
    }
};

// Whether a server that did not start is only missing here (its binary is
// not on this machine, or the tests do not run as root): that is told and
// passed over; any other reason is a failure.
bool onlyMissingHere(const ServerCase& c)
{
    const QString why = Servers::get(c).skipReason();
    if (RealFTPServer::binary(c.kind).isEmpty() || ::geteuid() != 0) {
        std::cout << "[  SKIPPED ] " << c.label << ": " << why.toStdString() << std::endl;
        return true;
    }
    ADD_FAILURE() << c.label << ": " << why.toStdString();
    return false;
}

#define USE_SERVER(variable, serverCase, secure)                                                               \
    const RealFTPServer* variable = useServer(serverCase, secure);                                             \
    if (!variable) {                                                                                           \
        if (onlyMissingHere(serverCase))                                                                       \
            GTEST_SKIP() << Servers::get(serverCase).skipReason().toStdString();                               \
        return;                                                                                                \
    }

const RealFTPServer* RealFTPServersTest::serverFor(const ServerCase& c)
{
    const RealFTPServer* server = useServer(c, c.options.tls || c.options.tls13Only);
    if (!server) {
        onlyMissingHere(c);
        return nullptr;
    }
    QDir(path("S")).removeRecursively();
    QDir().mkpath(path("S"));
    set->setCacheDict({});
    return server;
}

} // namespace

// Names that begin with a dot, on every server: listed, so that a second
// run sends nothing, a restore brings them back, a synchronize removes them.
TEST_F(RealFTPServersTest, NamesBeginningWithADotAreSeenOnEveryServer)
{
    for (const ServerCase* c : {&kVsftpd, &kVsftpdTLS, &kProFTPD, &kProFTPDWithoutMLSD, &kProFTPDTLS, &kPureFTPd, &kPureFTPdTLS}) {
        SCOPED_TRACE(c->label);
        const RealFTPServer* server = serverFor(*c);
        if (!server)
            continue;
        set->setCopyInvisibleFile(true);
        set->setCopyInvisibleFolder(true);
        put("S/.dotfile", "dot");
        put("S/.hidden dir/inner.txt", "inner");
        put("S/plain.txt", "plain");
        run(11);
        EXPECT_TRUE(redLines().isEmpty()) << redLines().join('\n').toStdString();
        EXPECT_EQ(serverTree(*server), (QStringList{".dotfile", ".hidden dir", ".hidden dir/inner.txt", "plain.txt"}));

        server->clearCommandLog();
        // An upload takes its place by a rename: the same inode is the same copy.
        const auto inode = [&] {
            struct stat facts {};
            return ::stat(QFile::encodeName(server->backupFolder() + "/.dotfile").constData(), &facts) == 0 ? facts.st_ino : 0;
        };
        const ino_t sent = inode();
        const QString second = run(11);
        EXPECT_TRUE(redLines().isEmpty()) << redLines().join('\n').toStdString();
        EXPECT_EQ(inode(), sent) << "not sent again";
        if (c->kind != Kind::PureFTPd) {
            EXPECT_EQ(commands(*server, "STOR").size(), 1) << "only the clock probe: " << server->commandLog().constData();
        }
        EXPECT_TRUE(second.contains(".dotfile is not Edited")) << second.toStdString();
        EXPECT_FALSE(server->commandLog().contains("MKD /backup/.hidden dir")) << server->commandLog().constData();

        QDir(path("S")).removeRecursively();
        QDir().mkpath(path("S"));
        ASSERT_TRUE(restoreEverything());
        EXPECT_EQ(tree(path("S")), (QStringList{".dotfile", ".hidden dir", ".hidden dir/inner.txt", "plain.txt"}));

        QFile::remove(path("S/.dotfile"));
        QDir(path("S/.hidden dir")).removeRecursively();
        run(11);
        EXPECT_EQ(serverTree(*server), QStringList{"plain.txt"});
    }
}

// Many transfers over TLS where the server wants the control connection's
// session again on every data connection (vsftpd's require_ssl_reuse,
// proftpd's default): each one goes through, nothing is left behind.
TEST_F(RealFTPServersTest, TLSWithSessionReuseRequiredTakesEveryTransfer)
{
    for (const ServerCase* c : {&kVsftpdTLS, &kProFTPDTLS, &kPureFTPdTLS}) {
        SCOPED_TRACE(c->label);
        const RealFTPServer* server = serverFor(*c);
        if (!server)
            continue;
        QStringList expected;
        for (int i = 0; i < 40; ++i) {
            put(QStringLiteral("S/f%1.txt").arg(i, 2, 10, QLatin1Char('0')), QByteArray::number(i));
            expected.append(QStringLiteral("f%1.txt").arg(i, 2, 10, QLatin1Char('0')));
        }
        const QString log = run(6);
        EXPECT_TRUE(redLines().isEmpty()) << redLines().join('\n').toStdString();
        EXPECT_EQ(serverTree(*server), expected);
        EXPECT_FALSE(log.contains("522")) << log.toStdString();
        if (c->kind != Kind::PureFTPd) {
            EXPECT_LE(commands(*server, "USER").size(), 2) << "one login for the run: " << server->commandLog().constData();
        }
    }
}

// Servers that take a backup only another way: with nothing older than
// TLS 1.3, or in active mode (passive mode refused).
TEST_F(RealFTPServersTest, ServersThatWantAnotherWayStillTakeTheBackup)
{
    for (const ServerCase* c : {&kProFTPDTLS13, &kVsftpdWithoutPassive}) {
        SCOPED_TRACE(c->label);
        const RealFTPServer* server = serverFor(*c);
        if (!server)
            continue;
        put("S/a.txt", "alpha");
        put("S/Docs/b.txt", "bravo");
        run(6);
        EXPECT_TRUE(redLines().isEmpty()) << redLines().join('\n').toStdString();
        EXPECT_EQ(serverTree(*server), (QStringList{"Docs", "Docs/b.txt", "a.txt"}));
        EXPECT_EQ(TestSupport::readFile(server->backupFolder() + "/Docs/b.txt"), "bravo");
    }
}

// A server that only takes TLS logins says so, in its own words.
TEST_F(RealFTPServersTest, ATLSOnlyServerSaysThatItRequiresTLS)
{
    for (const ServerCase* c : {&kVsftpdTLSOnly, &kProFTPDTLSOnly, &kPureFTPdTLSOnly}) {
        SCOPED_TRACE(c->label);
        const RealFTPServer* server = serverFor(*c);
        if (!server)
            continue;
        put("S/a.txt", "alpha");
        run(6);
        const QString red = redLines().join('\n');
        EXPECT_TRUE(red.contains("the server requires TLS")) << red.toStdString();
        EXPECT_FALSE(red.contains("Login incorrect")) << red.toStdString();
    }
}

// A full disk on the server: its own reply reaches the log, the old copy stays.
TEST_F(RealFTPServersTest, AFullServerDiskIsToldInTheServersWordsAndKeepsTheOldCopy)
{
    for (const ServerCase* c : {&kVsftpdFullDisk, &kProFTPDFullDisk, &kPureFTPdFullDisk}) {
        SCOPED_TRACE(c->label);
        const RealFTPServer* server = serverFor(*c);
        if (!server)
            continue;
        put("S/big.bin", "the old copy");
        run(6);
        ASSERT_EQ(TestSupport::readFile(server->backupFolder() + "/big.bin"), "the old copy");
        put("S/big.bin", QByteArray(1024 * 1024, 'n'), kBase + 3600);
        run(6);
        const QString red = redLines().join('\n');
        EXPECT_TRUE(red.contains("big.bin") && (red.contains("451") || red.contains("452") || red.contains("552")))
            << red.toStdString();
        EXPECT_FALSE(red.contains("Connection reset")) << red.toStdString();
        EXPECT_TRUE(red.contains("writ", Qt::CaseInsensitive) || red.contains("error", Qt::CaseInsensitive)
                    || red.contains("space", Qt::CaseInsensitive))
            << "the server's reason, not only its code: " << red.toStdString();
        EXPECT_EQ(TestSupport::readFile(server->backupFolder() + "/big.bin"), "the old copy");
        EXPECT_EQ(serverTree(*server), QStringList{"big.bin"}) << "the cut upload took its partial away";
    }
}

// vsftpd has no MFMT: the dates are set with MDTM's two-argument form.
TEST_F(RealFTPServersTest, UploadsKeepTheirDatesOnAServerWithoutMFMT)
{
    for (const ServerCase* c : {&kVsftpd, &kVsftpdTLS}) {
        SCOPED_TRACE(c->label);
        const RealFTPServer* server = serverFor(*c);
        if (!server)
            continue;
        put("S/a.txt", "alpha", kBase);
        put("S/Docs/b.txt", "bravo", kBase + 10);
        run(6);
        EXPECT_TRUE(redLines().isEmpty()) << redLines().join('\n').toStdString();
        EXPECT_EQ(QFileInfo(server->backupFolder() + "/a.txt").lastModified().toSecsSinceEpoch(), kBase);
        EXPECT_EQ(QFileInfo(server->backupFolder() + "/Docs/b.txt").lastModified().toSecsSinceEpoch(), kBase + 10);
    }
}

// A server that hides names beginning with a dot from every listing: the
// folder it does not show is there all the same, and no run fails on it.
TEST_F(RealFTPServersTest, AFolderTheListingHidesIsNotAFailure)
{
    USE_SERVER(server, kVsftpdHidingDotNames, false);
    set->setCopyInvisibleFile(true);
    set->setCopyInvisibleFolder(true);
    put("S/.hidden dir/inner.txt", "inner");
    put("S/plain.txt", "plain");
    for (int runNumber = 0; runNumber < 2; ++runNumber) {
        run(6);
        EXPECT_TRUE(redLines().isEmpty()) << runNumber << ": " << redLines().join('\n').toStdString();
    }
    EXPECT_EQ(serverTree(*server), (QStringList{".hidden dir", ".hidden dir/inner.txt", "plain.txt"}));
}

// A server that sets no dates at all: the log says so once, and a restore
// gives the files the dates the backup recorded.
TEST_F(RealFTPServersTest, AServerThatKeepsNoDatesIsToldOnceAndARestoreGivesThemBack)
{
    USE_SERVER(server, kVsftpdWithoutDates, false);
    put("S/a.txt", "alpha", kBase);
    put("S/Docs/b.txt", "bravo", kBase + 10);
    put("S/Docs/c.txt", "charlie", kBase + 20);
    const QString log = run(6);
    EXPECT_TRUE(redLines().isEmpty()) << redLines().join('\n').toStdString();
    EXPECT_EQ(log.count("keeps no dates of uploaded files"), 1) << log.toStdString();
    EXPECT_NE(QFileInfo(server->backupFolder() + "/a.txt").lastModified().toSecsSinceEpoch(), kBase);

    QDir(path("S")).removeRecursively();
    QDir().mkpath(path("S"));
    ASSERT_TRUE(restoreEverything());
    EXPECT_EQ(TestSupport::readFile(path("S/Docs/c.txt")), "charlie");
    EXPECT_EQ(QFileInfo(path("S/a.txt")).lastModified().toSecsSinceEpoch(), kBase);
    EXPECT_EQ(QFileInfo(path("S/Docs/b.txt")).lastModified().toSecsSinceEpoch(), kBase + 10);
    EXPECT_EQ(QFileInfo(path("S/Docs/c.txt")).lastModified().toSecsSinceEpoch(), kBase + 20);
}

// pyftpdlib told to refuse MLSD while its FEAT offers it: LIST serves.
TEST_F(RealFTPServersTest, AServerThatOffersMLSDButRefusesItIsListedWithLIST)
{
    QDir().mkpath(path("server/backup"));
    FTPTestServer server(path("server"), {"--refuse-mlsd"});
    ASSERT_TRUE(server.started()) << server.errors().toStdString();
    FTPController* account = set->FTPInfo();
    account->setHostName(server.host());
    account->setUserName(QStringLiteral("backup"));
    account->setPassword(QStringLiteral("secret"));
    account->setDirectory(QStringLiteral("backup"));
    put("S/a.txt", "alpha");
    set->setCopyInvisibleFile(true);
    set->setCopyInvisibleFolder(true);
    put("S/.dot/b.txt", "bravo");
    run(11);
    EXPECT_TRUE(redLines().isEmpty()) << redLines().join('\n').toStdString();
    server.clearCommandLog();
    const QString second = run(11);
    EXPECT_TRUE(redLines().isEmpty()) << redLines().join('\n').toStdString();
    EXPECT_TRUE(second.contains("a.txt is not Edited")) << second.toStdString();
    EXPECT_TRUE(server.commandLog().contains("LIST")) << server.commandLog().constData();
    EXPECT_EQ(tree(path("server/backup")), (QStringList{".dot", ".dot/b.txt", "a.txt"}));
}

// A server that refuses passive mode (pyftpdlib here): active mode, and a
// data connection from any other address than the server's is refused.
TEST_F(RealFTPServersTest, ActiveModeTakesDataConnectionsFromTheServerOnly)
{
    struct Case {
        QStringList serverArguments;
        bool uploaded;
    } cases[] = {{{"--no-pasv"}, true}, {{"--no-pasv", "--active-source", "127.0.0.2"}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serverArguments.join(' ').toStdString());
        QDir(path("server")).removeRecursively();
        QDir().mkpath(path("server/backup"));
        set->setCacheDict({});
        FTPTestServer server(path("server"), c.serverArguments);
        ASSERT_TRUE(server.started()) << server.errors().toStdString();
        FTPController* account = set->FTPInfo();
        account->setHostName(server.host());
        account->setUserName(QStringLiteral("backup"));
        account->setPassword(QStringLiteral("secret"));
        account->setDirectory(QStringLiteral("backup"));
        put("S/a.txt", "alpha");
        run(6);
        const QString red = redLines().join('\n');
        if (c.uploaded) {
            EXPECT_TRUE(red.isEmpty()) << red.toStdString();
            EXPECT_EQ(TestSupport::readFile(path("server/backup/a.txt")), "alpha");
        } else {
            EXPECT_TRUE(red.contains("127.0.0.2")) << red.toStdString();
            EXPECT_FALSE(QFileInfo::exists(path("server/backup/a.txt")));
        }
        EXPECT_TRUE(server.commandLog().contains("EPRT") || server.commandLog().contains("PORT")) << server.commandLog().constData();
    }
}
