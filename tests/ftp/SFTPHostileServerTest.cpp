// SPDX-License-Identifier: GPL-3.0-or-later
// SFTP connections against a server that misbehaves: OpenSSH's sshd with a
// subsystem of the tests' own in front of its sftp-server
// (support/sftp_hostile.py), started once for the whole program. Each test
// says how the server behaves through the file the subsystem reads whenever
// a channel opens.
#include "ftp/RemoteConnection.h"
#include "ftp/SFTPConnection.h"

#include "support/SSHTestServer.h"
#include "support/SmallFileSystem.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

// Checks that SFTP calls end within bounds and leave nothing behind when the server stays silent,
// is slow, sends too much or sends a bad name. One sshd serves the whole suite, and behave()
// writes the rules file that steers it, so a test writes its rules before it logs in. SetUp trusts
// the server anew for every test. Calls that might hang go through within(), which runs them on a
// second thread and gives up waiting after a bound, so that a hang becomes a failed test and not a
// stuck program.
class SFTPHostileServerTest : public VantoryTest {
protected:
    static void SetUpTestSuite()
    {
        s_folder = std::make_unique<QTemporaryDir>();
        // The folder must exist by now, as behaviourFile() builds its path from it. Both values go
        // into one arg() call, which fills the places in a single pass, so a percent sign in the
        // first path is not taken for a place.
        const QString subsystem = QStringLiteral("/usr/bin/python3 %1/tests/support/sftp_hostile.py %2")
                                      .arg(QLatin1String(VANTORY_SOURCE_DIR), behaviourFile());
        s_server = std::make_unique<SSHTestServer>(s_folder->path() + QStringLiteral("/sshd"), subsystem);
    }
    static void TearDownTestSuite()
    {
        s_server.reset();
        s_folder.reset();
    }
    static QString behaviourFile() { return s_folder->path() + QStringLiteral("/behaviour"); }

    void SetUp() override
    {
        VantoryTest::SetUp();
        m_agent = qgetenv("SSH_AUTH_SOCK");
        qunsetenv("SSH_AUTH_SOCK");
        // The server is started once for the suite, but a fatal failure here stops each test
        // before its body runs.
        ASSERT_TRUE(s_server->started()) << s_server->errors().toStdString();
        behave("");
        QDir().mkpath(path("served"));
        const FTPResult trusted = SFTPConnection::trustHost(endpoint(), s_server->hostKeyFingerprint());
        ASSERT_TRUE(trusted) << trusted.describe().toStdString();
    }
    void TearDown() override
    {
        behave("");
        if (!m_agent.isEmpty())
            qputenv("SSH_AUTH_SOCK", m_agent);
        VantoryTest::TearDown();
    }
    static void behave(const QByteArray& rules)
    {
        QFile file(behaviourFile());
        // Truncating drops the rules of the step before, so rules do not add up. The file is
        // flushed and closed when `file` goes out of scope at the return, in time for a channel
        // opened afterwards.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(rules);
    }
    static FTPEndpoint endpoint(int watchdogSeconds = 1)
    {
        FTPEndpoint target;
        target.protocol = RemoteProtocol::SFTP;
        target.host = s_server->host();
        target.user = s_server->user();
        target.keyFile = s_server->authorizedKeyFile();
        target.watchdogSeconds = watchdogSeconds;
        return target;
    }

    // Runs a call on a thread of its own and answers its result, or nothing
    // when it has not returned within the bound (the call is then left to itself).
    static std::optional<FTPResult> within(std::chrono::seconds bound, std::function<FTPResult()> call)
    {
        // The thread shares ownership of the promise, so a call that returns after the bound still
        // has a valid place to put its result.
        auto promise = std::make_shared<std::promise<FTPResult>>();
        std::future<FTPResult> done = promise->get_future();
        // The thread is detached because joining would wait for the very hang this guards against.
        // std::async would not do either: the destructor of its future waits for the call.
        std::thread([promise, call = std::move(call)] { promise->set_value(call()); }).detach();
        if (done.wait_for(bound) != std::future_status::ready)
            return std::nullopt;
        return done.get();
    }

    static std::unique_ptr<QTemporaryDir> s_folder;
    static std::unique_ptr<SSHTestServer> s_server;

private:
    QByteArray m_agent;
};

std::unique_ptr<QTemporaryDir> SFTPHostileServerTest::s_folder;
std::unique_ptr<SSHTestServer> SFTPHostileServerTest::s_server;

} // namespace

TEST_F(SFTPHostileServerTest, ASilentOrSlowServerIsGivenUpAfterTheWatchdog)
{
    struct Case {
        const char* behaviour;
        bool loginFails;
    } const cases[] = {{"silent-init\n", true}, {"silent-listing\n", false}, {"slow 3\n", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        behave(c.behaviour);
        // The connection is shared so that the lambda can own a copy. If the call hangs and the
        // test returns, the connection lives on with the thread.
        auto connection = std::shared_ptr<RemoteConnection>(RemoteConnection::open(endpoint(1)));
        const QString folder = path("served");
        QElapsedTimer clock;
        clock.start();
        const std::optional<FTPResult> result = within(std::chrono::seconds(20), [connection, folder, c] {
            const FTPResult login = connection->login();
            // If a login that should fail succeeds, its good result is returned and the check for
            // failure below catches it.
            if (!login || c.loginFails)
                return login;
            QList<FTPListing::Entry> entries;
            return connection->listEntries(folder, &entries, nullptr);
        });
        ASSERT_TRUE(result.has_value()) << "the call never returned";
        EXPECT_FALSE(*result);
        EXPECT_TRUE(result->connectionLost) << result->describe().toStdString();
        EXPECT_TRUE(result->message.contains("did not answer", Qt::CaseInsensitive)) << result->describe().toStdString();
        // The bound is wider than one second because the clock also covers connecting and logging
        // in.
        EXPECT_LT(clock.elapsed(), 8000) << "the watchdog is one second";
    }
}

TEST_F(SFTPHostileServerTest, AStopEndsACallAtOnceWhateverTheServerDoes)
{
    behave("silent-listing\n");
    auto stop = std::make_shared<std::atomic<bool>>(false);
    // The connection gets a bare pointer to the flag, so the lambda below holds `stop` as well and
    // keeps the flag alive as long as the call runs.
    auto connection = std::shared_ptr<RemoteConnection>(RemoteConnection::open(endpoint(600), stop.get()));
    const QString folder = path("served");
    std::thread stopper([stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        *stop = true;
    });
    QElapsedTimer clock;
    clock.start();
    const std::optional<FTPResult> result = within(std::chrono::seconds(20), [connection, stop, folder] {
        const FTPResult login = connection->login();
        if (!login)
            return login;
        QList<FTPListing::Entry> entries;
        return connection->listEntries(folder, &entries, nullptr);
    });
    // The join comes before the first ASSERT: returning with a thread that can still be joined
    // would end the program.
    stopper.join();
    ASSERT_TRUE(result.has_value()) << "the call never returned";
    EXPECT_FALSE(*result);
    EXPECT_TRUE(result->canceled) << result->describe().toStdString();
    // The flag goes up after 500 ms, which leaves about 2.5 s to react; the watchdog of 600 s
    // cannot be what ended the call.
    EXPECT_LT(clock.elapsed(), 3000);
}

TEST_F(SFTPHostileServerTest, ADownloadBringsNoMoreThanTheServerToldAndFits)
{
    // The local side is a small file system: what does not fit must not be tried.
    const SmallFileSystem local(path("local"), QStringLiteral("1m"));
    const SmallFileSystem served(path("served/sparse"), QStringLiteral("1m"));
    // The mounts may not be possible on every machine, and without them the test would fill or
    // measure the real disk, so it is skipped.
    if (!local.mounted() || !served.mounted())
        GTEST_SKIP() << SmallFileSystem::skipReason();
    writeFile("served/told_small", QByteArray(100, 't'));
    writeFile("served/untold_small", QByteArray(100, 'u'));
    writeFile("served/untold_endless", QByteArray(100, 'e'));
    {
        QFile huge(path("served/sparse/huge"));
        // resize() only sets the length and writes no data, so the file can claim 2^62 bytes on a
        // file system of 1 MiB.
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly) && huge.resize(qint64(1) << 62)) << "a sparse file of 2^62 bytes";
    }
    behave("size told_ 1000\nendless told_\nnosize untold_\nendless untold_endless\n");
    struct Case {
        const char* folder;
        const char* name;
        const char* said; // empty: the download succeeds
    } const cases[] = {
        {"served", "told_small", "longer than the 1000 bytes"},
        {"served", "untold_small", ""},
        {"served", "untold_endless", "told no size"},
        {"served/sparse", "huge", "Not enough free space for"},
    };
    FTPEndpoint target = endpoint(10);
    // Without a told size, this is the limit: the 100 bytes of untold_small stay under 65536,
    // while untold_endless runs past it and is refused.
    target.unsizedDownloadMaxBytes = 64 * 1024;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto connection = std::shared_ptr<RemoteConnection>(RemoteConnection::open(target));
        const QString folder = path(c.folder);
        const QString into = path(QStringLiteral("local/") + c.name);
        const std::optional<FTPResult> result = within(std::chrono::seconds(30), [connection, folder, c, into] {
            const FTPResult login = connection->login();
            return login ? connection->download(folder, QString::fromLatin1(c.name), into) : login;
        });
        ASSERT_TRUE(result.has_value()) << "the download never ended";
        if (*c.said == 0) {
            EXPECT_TRUE(*result) << result->describe().toStdString();
            EXPECT_EQ(QFileInfo(into).size(), 100);
            continue;
        }
        EXPECT_FALSE(*result);
        EXPECT_TRUE(result->message.contains(QLatin1String(c.said))) << result->describe().toStdString();
        // A refused download must not leave a file under the final name, not even a partial one.
        EXPECT_FALSE(QFileInfo::exists(into));
        // The filter finds every name that contains the item's name, hidden files included, so a
        // temporary file named after it would show.
        EXPECT_TRUE(QDir(path("local")).entryList(QDir::Files | QDir::Hidden).filter(c.name).isEmpty()) << "nothing left beside it";
    }
}

TEST_F(SFTPHostileServerTest, ANameWithANulIsLeftOutWhole)
{
    // The server sends "nul\0name": cut at the NUL it would name another item.
    writeFile("served/nul_name", "n");
    // An ordinary file beside the bad name shows that one bad entry does not spoil the rest of the
    // listing.
    writeFile("served/plain", "p");
    behave("nul nul_\n");
    auto connection = std::shared_ptr<RemoteConnection>(RemoteConnection::open(endpoint(10)));
    QList<FTPListing::Entry> entries;
    QStringList refused;
    const QString folder = path("served");
    const std::optional<FTPResult> result = within(std::chrono::seconds(30), [&] {
        const FTPResult login = connection->login();
        return login ? connection->listEntries(folder, &entries, &refused) : login;
    });
    // The optional is checked before the next line dereferences it; it is empty when the call ran
    // past its bound.
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(*result) << result->describe().toStdString();
    QStringList names;
    for (const FTPListing::Entry& entry : std::as_const(entries))
        names.append(entry.name);
    names.sort();
    // A name cut at the NUL would appear here as "nul", so the exact list rules that out.
    EXPECT_EQ(names, QStringList{"plain"}) << "skipped, as the names that lead out of a folder";
}
