// SPDX-License-Identifier: GPL-3.0-or-later
// The session ends (SIGTERM) while a set uploads to an FTP server that has
// fallen silent: the run is stopped and writes its end before the
// application quits, within the quit's bound.
#include "e2e/ActivatedApplication.h"
#include "support/FTPTestServer.h"
#include "engine/finder/FileSystem.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>

// Takes one run from upload to forced end: an FTP set is made through vantory3ctl, a run is
// started, the server process is frozen once a partial file has bytes in it, and SIGTERM goes to
// the application. The defaults are written before the first ctl call, since that call starts the
// application. How the run ended is then checked in the waiting vantory3ctl's output, in the log
// and in the stored sets.
class QuitDuringFTPRunTest : public ActivatedApplicationTest {
};

TEST_F(QuitDuringFTPRunTest, ARunOnASilentServerWritesItsEndBeforeTheApplicationQuits)
{
    if (IsSkipped())
        return;
    if (!qEnvironmentVariableIsSet("VANTORY_TEST_KEYRING"))
        GTEST_SKIP() << "needs the suite's test keyring for the account's password";
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.setObject("SystemctlProgram", "/bin/true");
    defaults.setObject("CrontabProgram", "/bin/true");
    defaults.setObject("FTPWatchdogSeconds", 600); // not the watchdog: the stop ends it
    defaults.synchronize();
    QDir().mkpath(path("server/s"));
    FTPTestServer server(path("server"), {"--slow-upload", "0.1"});
    ASSERT_TRUE(server.started()) << server.errors().toStdString();
    writeFile("source/big.bin", QByteArray(3 << 20, 'b'));

    ASSERT_EQ(ctl({"new", "s", "--style", "ftp"}).code, 0); // the bus starts the application
    ASSERT_EQ(ctl({"set", "s", "originalPath=" + path("source"), "FTPInfo.hostName=" + server.host(),
                   "FTPInfo.userName=backup", "FTPInfo.directory=/s"})
                  .code,
              0);
    // The password goes through standard input, and closing the write channel gives the reader its
    // end of input.
    QProcess password;
    password.start(TestSupport::binaryDirectory() + "/vantory3ctl", {"set", "s", "FTPInfo.password", "--password-stdin"});
    password.write("secret\n");
    password.closeWriteChannel();
    ASSERT_TRUE(password.waitForFinished(30000));
    ASSERT_EQ(password.exitCode(), 0) << password.readAllStandardError().toStdString();
    // Asked while the application still owns its name on the bus; after the quit the name no
    // longer leads to a pid.
    const QDBusReply<uint> pid = QDBusConnection::sessionBus().interface()->servicePid(ActivatedApplication::kService);
    ASSERT_TRUE(pid.isValid());

    QProcess waiter;
    waiter.start(TestSupport::binaryDirectory() + "/vantory3ctl", {"run", "s"});
    ASSERT_TRUE(waiter.waitForStarted());
    const auto uploadOnItsWay = [&] {
        for (const QFileInfo& entry : QDir(path("server/s")).entryInfoList(QDir::Files | QDir::Hidden)) {
            if (FileSystem::isPartialName(entry.fileName()) && entry.size() > 0)
                return true;
        }
        return false;
    };
    ASSERT_TRUE(TestSupport::waitUntil(uploadOnItsWay, std::chrono::seconds(30)));
    // A stopped process keeps its sockets open, so the client sees neither a reply nor a closed
    // connection, only silence.
    const auto serverPid = static_cast<pid_t>(server.processId());
    ::kill(serverPid, SIGSTOP); // the server falls silent
    TestSupport::processEventsFor(std::chrono::milliseconds(500));

    QElapsedTimer ending;
    ending.start();
    ::kill(static_cast<pid_t>(pid.value()), SIGTERM);
    // Waits well past the 10 s bound, so that a quit of 14 s, say, fails the time check with its
    // figure and not this wait.
    const bool ended = TestSupport::waitUntil([&] { return ActivatedApplication::processGone(pid.value()); }, std::chrono::seconds(60));
    const qint64 took = ending.elapsed();
    ::kill(serverPid, SIGCONT);
    // Checked only after SIGCONT: a failing ASSERT returns at once and would leave the server
    // stopped.
    ASSERT_TRUE(ended);
    EXPECT_LT(took, 10000) << "the quit's bound is 10 s";
    waiter.waitForFinished(30000);
    const QString said = QString::fromUtf8(waiter.readAllStandardOutput() + waiter.readAllStandardError());
    EXPECT_TRUE(said.contains("cancelled")) << said.toStdString();

    const QString data = path("home/.local/share/Vantory");
    const QStringList logs = QDir(data).entryList({"*.vantory3Log"}, QDir::Files);
    ASSERT_EQ(logs.size(), 1) << QDir(data).entryList().join(',').toStdString();
    const QString log = QString::fromUtf8(TestSupport::readFile(data + '/' + logs.first()));
    EXPECT_TRUE(log.contains("Backup cancelled.")) << log.toStdString();
    EXPECT_FALSE(log.contains("big.bin copied")) << log.toStdString();
    const QString sets = QString::fromUtf8(TestSupport::readFile(data + "/backupsetdata.vantory3data"));
    // [^}]* cannot cross a closing brace, so the outcome must stand inside the lastRun object
    // itself.
    EXPECT_TRUE(sets.contains(QRegularExpression(R"("lastRun"\s*:\s*\{[^}]*"outcome"\s*:\s*"cancelled")")))
        << "the run's end is stored";
}
