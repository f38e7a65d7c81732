// SPDX-License-Identifier: GPL-3.0-or-later
// vantory3ctl trust-host against the real application on the suite's private
// session bus and the real OpenSSH server on 127.0.0.1: an SFTP set's host is
// trusted only with the fingerprint it shows, asked on a terminal or given.
#include "support/SSHTestServer.h"
#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// Runs vantory3ctl trust-host against an SSH server of the test's own and checks exit codes, the
// words printed and the known_hosts file in the test's home folder. SetUp hands the test's folders
// to the bus before the first command that can start the application, so that the application
// works there. Commands run either without a terminal or under script(1), because the question is
// asked only on a terminal. One test follows a host from unknown to trusted to a changed key; the
// other goes through requests that must fail.
const QString kService = QStringLiteral("org.vantory.Vantory3");

// Asks the bus itself who owns the name, which does not start the application as a call to the
// service would. An error reply counts as false.
bool applicationOnBus()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(kService).value();
}

struct Result {
    int code = -1;
    QString out;
    QString err;
};

// A process still running after 60 s is recorded as a failure, but the caller goes on and gets
// what was printed so far.
Result finished(QProcess& process)
{
    EXPECT_TRUE(process.waitForFinished(60000));
    return Result{process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                  QString::fromUtf8(process.readAllStandardError())};
}

// Standard input is a pipe that ends at once: no terminal.
Result ctl(const QStringList& arguments)
{
    QProcess process;
    process.start(TestSupport::binaryDirectory() + "/vantory3ctl", arguments);
    process.closeWriteChannel();
    return finished(process);
}

// On a terminal of its own (script(1) gives it one), answering the question with `answer`.
Result ctlOnTerminal(const QString& set, const QByteArray& answer)
{
    // With -e script exits with the command's own code. The command's two streams both go to the
    // one terminal, so its errors arrive in `out`, not in `err`.
    QProcess process;
    // The words are the test's own: the program's path (quoted) and a plain set name.
    process.start("/usr/bin/script", {"-qec", "'" + TestSupport::binaryDirectory() + "/vantory3ctl' trust-host " + set, "/dev/null"});
    process.write(answer + "\n");
    return finished(process);
}

} // namespace

class TrustHostCtlTest : public VantoryTest {
protected:
    // The variables are read only after the base SetUp, and the bus gives them only to services it
    // starts from then on. Both skips come before the server is made, so `server` can still be
    // null in TearDown.
    void SetUp() override
    {
        VantoryTest::SetUp();
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no session bus (./vantory test runs the suite on one)";
        if (applicationOnBus())
            GTEST_SKIP() << "another Vantory3 is on this bus";
        // The application the bus starts lives in this test's folders.
        qDBusRegisterMetaType<QMap<QString, QString>>();
        // The bus expects a map of strings to strings, a type Qt can send only once it is
        // registered, as above.
        QMap<QString, QString> activation;
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "TMPDIR"})
            activation.insert(name, qEnvironmentVariable(name));
        QDBusMessage update = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                             "org.freedesktop.DBus", "UpdateActivationEnvironment");
        update << QVariant::fromValue(activation);
        // Waits for the bus's answer, so the new environment is in place before any ctl call.
        QDBusConnection::sessionBus().call(update);
        useRecordingSystemctl();
        server = std::make_unique<SSHTestServer>(path("sshd"));
        ASSERT_TRUE(server->started()) << server->errors().toStdString();
    }
    void TearDown() override
    {
        if (QDBusConnection::sessionBus().isConnected()) {
            const QDBusReply<uint> pid = QDBusConnection::sessionBus().interface()->servicePid(kService);
            if (pid.isValid())
                ::kill(static_cast<pid_t>(pid.value()), SIGTERM);
            // The name must leave the bus before the next test, whose SetUp skips if it finds the
            // name taken.
            TestSupport::waitUntil([] { return !applicationOnBus(); }, std::chrono::seconds(20));
        }
        server.reset();
        VantoryTest::TearDown();
    }

    // An SFTP set of the test's server, made as a user would.
    void makeSFTPSet(const QString& name, const QString& host)
    {
        const Result made = ctl({"new", name, "--style", "ftp"}); // the bus starts the application
        ASSERT_EQ(made.code, 0) << made.err.toStdString();
        // The protocol field is what makes this an SFTP set: "Plain" below has the same style and
        // host but not this field, and trust-host refuses it.
        const Result changed = ctl({"set", name, "FTPInfo.protocol=sftp", "FTPInfo.hostName=" + host,
                                    "FTPInfo.userName=" + server->user(), "FTPInfo.directory=backup"});
        ASSERT_EQ(changed.code, 0) << changed.err.toStdString();
    }
    QString knownHosts() const { return path("home/.ssh/known_hosts"); }
    QByteArray knownHostsNow() const { return TestSupport::readFile(knownHosts()); }

    std::unique_ptr<SSHTestServer> server;
};

TEST_F(TrustHostCtlTest, AHostIsTrustedOnlyWithTheFingerprintItShows)
{
    makeSFTPSet("Remote", server->host());
    const QString fingerprint = server->hostKeyFingerprint();
    ASSERT_TRUE(fingerprint.startsWith("SHA256:"));

    // Without a terminal nothing is asked: the fingerprint must be given.
    const Result asked = ctl({"trust-host", "Remote"});
    EXPECT_EQ(asked.code, 2);
    EXPECT_TRUE(asked.out.contains("The host " + server->host() + " is not known. Its key fingerprint is " + fingerprint))
        << asked.out.toStdString();
    EXPECT_TRUE(asked.err.contains("vantory3ctl trust-host Remote " + fingerprint)) << asked.err.toStdString();
    // Being asked must not write anything: the file does not exist until a host is trusted.
    EXPECT_EQ(knownHostsNow(), "<missing>");

    // On a terminal, anything but "yes" trusts nothing.
    for (const QByteArray answer : {"no", "y", ""}) {
        const Result declined = ctlOnTerminal("Remote", answer);
        EXPECT_EQ(declined.code, 2) << answer.constData() << declined.out.toStdString();
        EXPECT_TRUE(declined.out.contains("Trust it? [yes/no]")) << declined.out.toStdString();
        EXPECT_TRUE(declined.out.contains("Nothing was trusted.")) << declined.out.toStdString();
    }
    EXPECT_EQ(knownHostsNow(), "<missing>");

    // Another fingerprint than the server's is refused.
    const QString other = "SHA256:" + QString(43, QLatin1Char('A'));
    // 43 characters is the length of a SHA-256 digest in base64 without padding (256 bits at 6 a
    // character, rounded up). The value is therefore well formed and is refused because it does
    // not match, not for its form.
    const Result wrong = ctl({"trust-host", "Remote", other});
    EXPECT_EQ(wrong.code, 2);
    EXPECT_TRUE(wrong.err.contains(fingerprint)) << "it says what the host shows: " << wrong.err.toStdString();
    EXPECT_EQ(knownHostsNow(), "<missing>");

    const Result trusted = ctlOnTerminal("Remote", "yes");
    ASSERT_EQ(trusted.code, 0) << trusted.out.toStdString();
    EXPECT_TRUE(trusted.out.contains("is trusted")) << trusted.out.toStdString();
    // Kept for the last check, which compares the whole file with it after the key has changed.
    const QByteArray entry = knownHostsNow();
    EXPECT_TRUE(entry.startsWith("|1|")) << "the host's name is hashed, as ssh writes it: " << entry.constData();
    EXPECT_FALSE(entry.contains("127.0.0.1"));
    // Neither a terminal nor a fingerprint is needed here, since the host's key is already known.
    const Result again = ctl({"trust-host", "Remote"});
    EXPECT_EQ(again.code, 0) << again.err.toStdString();
    EXPECT_TRUE(again.out.contains("is trusted already")) << again.out.toStdString();

    // A server set up again: its new key is never trusted over the old one.
    ASSERT_TRUE(server->restartWithNewHostKey()) << server->errors().toStdString();
    const Result changed = ctl({"trust-host", "Remote"});
    EXPECT_EQ(changed.code, 2);
    EXPECT_TRUE(changed.err.contains("is not the one you trusted")) << changed.err.toStdString();
    EXPECT_TRUE(changed.err.contains("ssh-keygen -R '" + server->knownHostsEntryName() + "'")) << changed.err.toStdString();
    // Even the new key's correct fingerprint does not replace the stored key; the user has to
    // remove the old entry first, with the ssh-keygen command named above.
    const Result forced = ctl({"trust-host", "Remote", server->hostKeyFingerprint()});
    EXPECT_EQ(forced.code, 2) << forced.out.toStdString();
    EXPECT_EQ(knownHostsNow(), entry) << "known_hosts is as it was";
}

TEST_F(TrustHostCtlTest, WhatCannotBeTrustedIsNamed)
{
    makeSFTPSet("Remote", server->host());
    ASSERT_EQ(ctl({"new", "Plain", "--style", "ftp"}).code, 0);
    ASSERT_EQ(ctl({"set", "Plain", "FTPInfo.hostName=" + server->host()}).code, 0);
    ASSERT_EQ(ctl({"new", "Local"}).code, 0);
    // A port nothing listens on: the server stopped.
    makeSFTPSet("Gone", server->host());
    // Read before the reset, which destroys the server object; TearDown's own reset then finds
    // nothing to do.
    const QString fingerprint = server->hostKeyFingerprint();
    server.reset();

    // "Remote" points at the stopped server too, yet its malformed fingerprint is what gets named:
    // the form is checked before the host is reached. Only the "Gone" rows get as far as
    // connecting.
    const struct {
        QStringList arguments;
        // 3 is for a set name that does not exist, 2 for the other refusals and failures.
        int code;
        const char* says;
    } cases[] = {
        {{"trust-host", "Nobody"}, 3, "no set is named \"Nobody\""},
        {{"trust-host", "Nobody", fingerprint}, 3, "no set is named \"Nobody\""},
        {{"trust-host", "Plain"}, 2, "\"Plain\" does not back up to an SFTP server"},
        {{"trust-host", "Plain", fingerprint}, 2, "\"Plain\" does not back up to an SFTP server"},
        {{"trust-host", "Local", fingerprint}, 2, "\"Local\" does not back up to an SFTP server"},
        {{"trust-host", "Remote", "not-a-fingerprint"}, 2, "is not a key's fingerprint"},
        {{"trust-host", "Gone"}, 2, "could not be reached"},
        {{"trust-host", "Gone", fingerprint}, 2, "could not be reached"},
        {{"trust-host"}, 2, ""},
        {{"trust-host", "Remote", fingerprint, "more"}, 2, ""},
    };
    for (const auto& test : cases) {
        const Result result = ctl(test.arguments);
        EXPECT_EQ(result.code, test.code) << test.arguments.join(' ').toStdString() << "\n" << result.err.toStdString();
        EXPECT_TRUE(result.err.contains(QString::fromUtf8(test.says))) << result.err.toStdString();
    }
    EXPECT_TRUE(ctl({"trust-host", "--help"}).out.startsWith("usage: vantory3ctl trust-host SET [FINGERPRINT]"));
    // None of the failed requests may leave an entry behind, including those that gave the
    // server's real fingerprint.
    EXPECT_EQ(knownHostsNow(), "<missing>");
}
