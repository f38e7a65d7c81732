// SPDX-License-Identifier: GPL-3.0-or-later
// A stop ends whatever an FTP connection waits for, whatever the server does.
#include "ftp/FTPConnection.h"
#include "support/FTPTestServer.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <memory>
#include <thread>

namespace {

// Checks that raising the stop flag ends a blocked FTP call while the server process is frozen.
// The suite shares one folder and one server, made once in SetUpTestSuite, and the test opens a
// fresh logged-in connection for every operation. It freezes the server with SIGSTOP after the
// login, lets a second thread raise the flag, and wakes the server with SIGCONT before it judges
// the result, so the next round can log in again.
class FTPStopTest : public VantoryTest {
protected:
    static void SetUpTestSuite()
    {
        s_root = std::make_unique<QTemporaryDir>();
        QDir(s_root->path()).mkpath("backup");
        QFile there(s_root->path() + "/backup/there.bin");
        if (there.open(QIODevice::WriteOnly))
            there.write(QByteArray(1 << 20, 't'));
        s_server = std::make_unique<FTPTestServer>(s_root->path());
    }
    static void TearDownTestSuite()
    {
        // The server goes first because it serves the folder that QTemporaryDir deletes in its
        // destructor.
        s_server.reset();
        s_root.reset();
    }
    static std::unique_ptr<QTemporaryDir> s_root;
    static std::unique_ptr<FTPTestServer> s_server;
};

std::unique_ptr<QTemporaryDir> FTPStopTest::s_root;
std::unique_ptr<FTPTestServer> FTPStopTest::s_server;

} // namespace

TEST_F(FTPStopTest, AStopEndsEveryOperationOnAServerThatFellSilent)
{
    ASSERT_TRUE(s_server->started()) << s_server->errors().toStdString();
    const QString local = writeFile("local.bin", QByteArray(1 << 20, 'l'));
    const struct Case {
        const char* what;
        std::function<FTPResult(FTPConnection&)> operation;
    } cases[] = {
        {"listing", [](FTPConnection& c) { QList<FTPListing::Entry> entries; return c.listEntries("/backup", &entries, nullptr); }},
        {"upload", [&](FTPConnection& c) { return c.upload(local, "/backup", "up.bin"); }},
        {"download", [&](FTPConnection& c) { return c.download("/backup", "there.bin", path("down.bin")); }},
        {"command", [](FTPConnection& c) { return c.command("MKD", "/backup/made"); }},
    };
    const auto pid = static_cast<pid_t>(s_server->processId());
    // kill() treats 0 and negative numbers as process groups, so the test must end here without a
    // real process id.
    ASSERT_GT(pid, 0);
    for (const Case& test : cases) {
        std::atomic<bool> stop{false};
        FTPEndpoint endpoint;
        endpoint.host = s_server->host();
        endpoint.user = QStringLiteral("backup");
        endpoint.password = QStringLiteral("secret");
        endpoint.watchdogSeconds = 600; // not the watchdog: the stop ends it
        FTPConnection connection(endpoint, &stop);
        // A failed login returns here, before the SIGSTOP, so no frozen process is left behind.
        ASSERT_TRUE(connection.login()) << test.what;
        ::kill(pid, SIGSTOP);
        std::thread stopper([&stop] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            stop = true;
        });
        QElapsedTimer clock;
        clock.start();
        const FTPResult result = test.operation(connection);
        const qint64 took = clock.elapsed();
        stopper.join();
        ::kill(pid, SIGCONT);
        EXPECT_FALSE(result) << test.what;
        EXPECT_TRUE(result.canceled) << test.what << ": " << result.describe().toStdString();
        // The flag goes up after about 300 ms, which leaves the call some 2.2 s to notice it.
        EXPECT_LT(took, 2500) << test.what;
    }
}
