// SPDX-License-Identifier: GPL-3.0-or-later
// A remote destination against servers that misbehave: names that lead out,
// silence, a connection cut in the middle of a put, a stop. Each server
// starts once for the program.
#include "storage/Destination.h"
#include "storage/RemoteDestination.h"

#include "engine/finder/FileSystem.h"
#include "ftp/SFTPConnection.h"

#include "support/FTPTestServer.h"
#include "support/SSHTestServer.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace {

using Kind = DestinationResult::Kind;

QStringList namesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

class DestinationHostileServerTest : public VantoryTest {
protected:
    static void SetUpTestSuite() { s_folder = std::make_unique<QTemporaryDir>(); }
    static void TearDownTestSuite()
    {
        s_servers.clear();
        s_ssh.reset();
        s_folder.reset();
    }

    struct Served {
        QString root;
        std::unique_ptr<FTPTestServer> server;
    };
    // The FTP server that behaves as the arguments say, serving its own folder.
    static Served& served(const QStringList& arguments)
    {
        const QString key = arguments.join(QLatin1Char(' '));
        auto found = s_servers.find(key);
        if (found == s_servers.end()) {
            const QString root = s_folder->filePath(QStringLiteral("ftp-%1").arg(s_servers.size()));
            QDir().mkpath(root);
            found = s_servers.emplace(key, Served{root, std::make_unique<FTPTestServer>(root, arguments)}).first;
        }
        return found->second;
    }
    static FTPTestServer& server(const QStringList& arguments) { return *served(arguments).server; }
    static QString rootOf(const QStringList& arguments) { return served(arguments).root; }
    static Location locationOf(const FTPTestServer& ftp, const QString& folder = {})
    {
        return Location::remote(Location::Kind::FTP, "127.0.0.1", ftp.port(), "backup", folder);
    }
    static DestinationCredentials credentials(int watchdogSeconds = 5)
    {
        DestinationCredentials given;
        given.password = QStringLiteral("secret");
        given.watchdogSeconds = watchdogSeconds;
        return given;
    }

    static std::unique_ptr<QTemporaryDir> s_folder;
    static std::map<QString, Served> s_servers;
    static std::unique_ptr<SSHTestServer> s_ssh;
};

std::unique_ptr<QTemporaryDir> DestinationHostileServerTest::s_folder;
std::map<QString, DestinationHostileServerTest::Served> DestinationHostileServerTest::s_servers;
std::unique_ptr<SSHTestServer> DestinationHostileServerTest::s_ssh;

} // namespace

TEST_F(DestinationHostileServerTest, NamesThatLeadOutOfAListingAreNeverEntries)
{
    const QStringList hostile{"--hostile"};
    FTPTestServer& ftp = server(hostile);
    ASSERT_TRUE(ftp.started()) << ftp.errors().toStdString();
    const std::unique_ptr<Destination> destination = Destination::open(locationOf(ftp), credentials());
    QList<DestinationEntry> entries;
    ASSERT_TRUE(destination->list("", &entries));
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries.first().name, "good.txt");
    DestinationEntry entry;
    EXPECT_TRUE(destination->stat("good.txt", &entry));
    EXPECT_EQ(destination->stat("a", &entry).kind, Kind::NotFound) << "\"a/b\" is no entry, nor a folder \"a\"";
    EXPECT_EQ(destination->stat("../escaped.txt", &entry).kind, Kind::Refused);
}

TEST_F(DestinationHostileServerTest, ASilentServerIsGivenUpWithinTheWatchdog)
{
    const QStringList silent{"--silent-listing", "6"};
    FTPTestServer& ftp = server(silent);
    ASSERT_TRUE(ftp.started()) << ftp.errors().toStdString();
    const std::unique_ptr<Destination> destination = Destination::open(locationOf(ftp), credentials(1));
    QElapsedTimer clock;
    clock.start();
    QList<DestinationEntry> entries;
    const DestinationResult listed = destination->list("", &entries);
    EXPECT_FALSE(listed);
    EXPECT_EQ(listed.kind, Kind::ConnectionLost) << listed.why.toStdString();
    EXPECT_LT(clock.elapsed(), 5000 * TestSupport::kSlowBuildFactor) << "the watchdog's second, not the server's six";
    DestinationEntry entry;
    EXPECT_FALSE(destination->stat("anything", &entry)) << "a stat lists too, and is given up likewise";
}

TEST_F(DestinationHostileServerTest, AConnectionCutInAPutKeepsTheOldCopyAndTheNextCallLogsInAgain)
{
    const QStringList cutting{"--drop-upload-after", "20000"};
    FTPTestServer& ftp = server(cutting);
    ASSERT_TRUE(ftp.started()) << ftp.errors().toStdString();
    const QString served = rootOf(cutting);
    const QString old = writeFile("old.txt", "the old copy");
    const QString big = writeFile("big.bin", QByteArray(200'000, 'b'));
    const std::unique_ptr<Destination> destination = Destination::open(locationOf(ftp), credentials());
    ASSERT_TRUE(destination->put(old, "data.bin")); // small: under the cut

    const DestinationResult cut = destination->put(big, "data.bin");
    EXPECT_FALSE(cut);
    EXPECT_EQ(cut.kind, Kind::ConnectionLost) << cut.why.toStdString();
    EXPECT_EQ(TestSupport::readFile(served + "/data.bin"), "the old copy");

    // The server cuts once: the next put goes through on a new login.
    const DestinationResult again = destination->put(big, "data.bin");
    ASSERT_TRUE(again) << again.why.toStdString();
    EXPECT_EQ(TestSupport::readFile(served + "/data.bin"), QByteArray(200'000, 'b'));
    QStringList left = namesIn(served);
    left.removeAll(QStringLiteral("data.bin"));
    for (const QString& name : left)
        EXPECT_FALSE(FileSystem::isPartialName(name)) << name.toStdString() << " was left behind";
}

TEST_F(DestinationHostileServerTest, AStopEndsEveryCallAsCancelledAndSendsNothing)
{
    const QStringList plain;
    FTPTestServer& ftp = server(plain);
    ASSERT_TRUE(ftp.started()) << ftp.errors().toStdString();
    const QString served = rootOf(plain);
    const QString file = writeFile("file.txt", "new");
    std::atomic<bool> stop{false};
    const std::unique_ptr<Destination> destination = Destination::open(locationOf(ftp), credentials(), &stop);
    ASSERT_TRUE(destination->put(writeFile("old.txt", "old"), "kept.txt"));
    stop = true;
    ftp.clearCommandLog();
    const DestinationResult put = destination->put(file, "kept.txt");
    EXPECT_EQ(put.kind, Kind::Cancelled) << put.why.toStdString();
    EXPECT_EQ(destination->remove("kept.txt").kind, Kind::Cancelled);
    EXPECT_EQ(destination->rename("kept.txt", "other.txt").kind, Kind::Cancelled);
    EXPECT_EQ(TestSupport::readFile(served + "/kept.txt"), "old");
    EXPECT_FALSE(ftp.commandLog().contains("STOR")) << ftp.commandLog().constData();
    EXPECT_FALSE(ftp.commandLog().contains("DELE")) << ftp.commandLog().constData();
}

TEST_F(DestinationHostileServerTest, AnSFTPSessionKilledBetweenCallsIsLoggedInAgain)
{
    qunsetenv("SSH_AUTH_SOCK");
    s_ssh = std::make_unique<SSHTestServer>(s_folder->filePath("sshd"));
    ASSERT_TRUE(s_ssh->started()) << s_ssh->errors().toStdString();
    const QString served = path("served");
    QDir().mkpath(served);
    DestinationCredentials given;
    given.keyFile = s_ssh->authorizedKeyFile();
    given.knownHostsFile = path("known_hosts");
    given.watchdogSeconds = 5;
    const Location location = Location::remote(Location::Kind::SFTP, "127.0.0.1", s_ssh->port(), s_ssh->user(), served);
    ASSERT_TRUE(SFTPConnection::trustHost(RemoteDestination::endpointFor(location, given), s_ssh->hostKeyFingerprint()));

    const std::unique_ptr<Destination> destination = Destination::open(location, given);
    ASSERT_TRUE(destination->put(writeFile("one.txt", "one"), "one.txt"));
    ASSERT_GT(s_ssh->killSessions(), 0);
    DestinationResult after = destination->put(writeFile("two.txt", "two"), "two.txt");
    if (!after) {
        EXPECT_EQ(after.kind, Kind::ConnectionLost) << after.why.toStdString();
        after = destination->put(path("two.txt"), "two.txt");
    }
    ASSERT_TRUE(after) << after.why.toStdString();
    EXPECT_EQ(namesIn(served), (QStringList{"one.txt", "two.txt"}));
}

TEST_F(DestinationHostileServerTest, AServerThatSetsNoDatesSaysSoAndStillTakesFiles)
{
    const QStringList undated{"--no-mfmt"};
    FTPTestServer& ftp = server(undated);
    ASSERT_TRUE(ftp.started()) << ftp.errors().toStdString();
    const std::unique_ptr<Destination> destination = Destination::open(locationOf(ftp), credentials());
    EXPECT_EQ(destination->capabilities().timePrecisionNs, 0) << "no date is promised before the server has set one";
    EXPECT_FALSE(destination->capabilities().keepsDates);
    ASSERT_TRUE(destination->put(writeFile("file.txt", "undated"), "file.txt"));
    EXPECT_EQ(TestSupport::readFile(rootOf(undated) + "/file.txt"), "undated");
    EXPECT_EQ(destination->capabilities().timePrecisionNs, 0);
    EXPECT_EQ(destination->setTimes("file.txt", 1'600'000'000'000'000'000).kind, Kind::Unsupported);
}
