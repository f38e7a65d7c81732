// SPDX-License-Identifier: GPL-3.0-or-later
// An SFTP set's host key over the sets interface, against the real OpenSSH
// server on 127.0.0.1: its state as known_hosts sees it, and trusting it only
// with the fingerprint it shows. Called from another connection, as
// vantory3ctl calls: the answers come while this thread serves the bus.
#include "app/SetsDBusInterface.h"

#include "app/Vantory3Controller.h"
#include "platform/UserDefaults.h"
#include "sets/BackupSetTreeController.h"
#include "support/PowerRecording.h"
#include "support/SSHTestServer.h"
#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>

#include <gtest/gtest.h>

// Tests how the host key of a set's SFTP server is shown and trusted over the bus. The fixture
// starts an SSH server and a controller, exports the sets interface on one connection and calls it
// from a second one. A call is sent asynchronously, and the event loop that waits for the reply
// also serves the request. The known_hosts file in the test's home is the shared state: the tests
// read it directly to see what a call has written.
class HostKeyDBusTest : public VantoryTest {
protected:
    void SetUp() override
    {
        VantoryTest::SetUp();
        // These have to be in place before the controller starts, so that it runs /bin/true in
        // place of the programs named by the two settings.
        UserDefaults::standardUserDefaults().setObject("SystemctlProgram", "/bin/true");
        UserDefaults::standardUserDefaults().setObject("CrontabProgram", "/bin/true");
        UserDefaults::standardUserDefaults().setObject("FTPWatchdogSeconds", 10);
        server = std::make_unique<SSHTestServer>(path("sshd"));
        ASSERT_TRUE(server->started()) << server->errors().toStdString();
        controller = std::make_unique<Vantory3Controller>();
        controller->startUp(false);
        // Drops whatever sets the start brought, so the names used in the calls can only mean the
        // sets made here.
        controller->treeController().setBackupSets({});
        sets = std::make_unique<SetsDBusInterface>(*controller);
        ASSERT_TRUE(bus.registerObject(SetsDBusInterface::kPath, sets.get(),
                                       QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        makeSet("Remote", "sftp", server->host());
        // Same server but another protocol, for the refusals that depend on the protocol alone.
        makeSet("Plain", "ftp", server->host());
    }
    void TearDown() override
    {
        // The object leaves the bus before it is destroyed, and the interface goes before the
        // controller it was built on.
        bus.unregisterObject(SetsDBusInterface::kPath);
        sets.reset();
        controller.reset();
        server.reset();
        // Qt keeps a named connection until it is disconnected by name. Without this the next test
        // would be handed the same connection again.
        QDBusConnection::disconnectFromBus("host-key-caller");
        VantoryTest::TearDown();
    }
    void makeSet(const QString& name, const QString& protocol, const QString& host)
    {
        const BackupSetPtr set = BackupSet::backupSet();
        set->setName(name);
        set->setBackupStyle(6);
        set->FTPInfo()->setProtocol(protocol);
        set->FTPInfo()->setHostName(host);
        set->FTPInfo()->setUserName(server->user());
        controller->treeController().addSetArray({set});
    }
    QDBusMessage callFromOutside(const QString& method, const QVariantList& arguments)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(bus.baseService(), SetsDBusInterface::kPath,
                                                              "org.vantory.Vantory3.Sets", method);
        message.setArguments(arguments);
        // A blocking call would stop the thread that has to answer it. The call's own limit, 60000
        // ms, equals the 60 seconds of the wait.
        QDBusPendingCallWatcher watcher(caller.asyncCall(message, 60000));
        EXPECT_TRUE(TestSupport::waitUntil([&] { return watcher.isFinished(); }, std::chrono::seconds(60)));
        return watcher.reply();
    }
    // Returns the fingerprint and the state, in the order of the reply's arguments. A reply that
    // is an error fails the expectation and gives two empty strings.
    std::pair<QString, QString> hostKey(const QString& set)
    {
        const QDBusMessage answer = callFromOutside("HostKey", {set});
        EXPECT_EQ(answer.type(), QDBusMessage::ReplyMessage) << answer.errorMessage().toStdString();
        return {answer.arguments().value(0).toString(), answer.arguments().value(1).toString()};
    }
    QByteArray knownHosts() const { return TestSupport::readFile(path("home/.ssh/known_hosts")); }

    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusConnection caller = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "host-key-caller");
    PowerRecording power;
    std::unique_ptr<SSHTestServer> server;
    std::unique_ptr<Vantory3Controller> controller;
    std::unique_ptr<SetsDBusInterface> sets;
};

// Follows one host through its three states, with the file checked after each attempt to trust a
// key.
TEST_F(HostKeyDBusTest, AHostIsUnknownThenTrustedThenChanged)
{
    const QString fingerprint = server->hostKeyFingerprint();
    EXPECT_EQ(hostKey("Remote"), std::make_pair(fingerprint, QString("unknown")));

    // "SHA256:" has seven characters, so mid(7) leaves the part after the prefix.
    const QDBusMessage accepted = callFromOutside("TrustHostKey", {QString("Remote"), fingerprint.mid(7)}); // the base64 alone will do
    ASSERT_EQ(accepted.type(), QDBusMessage::ReplyMessage) << accepted.errorMessage().toStdString();
    // OpenSSH marks a hashed host name with this prefix, so the host is not stored in readable
    // form.
    EXPECT_TRUE(knownHosts().startsWith("|1|")) << knownHosts().constData();
    EXPECT_EQ(hostKey("Remote").second, "trusted");
    const QDBusMessage twice = callFromOutside("TrustHostKey", {QString("Remote"), fingerprint});
    EXPECT_EQ(twice.type(), QDBusMessage::ReplyMessage) << "trusted already: nothing to do";
    // Taken after both accepted calls, to be compared byte for byte once the changed key has been
    // refused.
    const QByteArray trusted = knownHosts();

    ASSERT_TRUE(server->restartWithNewHostKey()) << server->errors().toStdString();
    EXPECT_EQ(hostKey("Remote").second, "changed");
    // The fingerprint given is the right one for the new key, and it is refused all the same: a
    // changed key is not replaced through this call.
    const QDBusMessage refused = callFromOutside("TrustHostKey", {QString("Remote"), server->hostKeyFingerprint()});
    EXPECT_EQ(refused.errorName(), "org.vantory.Vantory3.Error.NotTrusted") << refused.errorMessage().toStdString();
    EXPECT_TRUE(refused.errorMessage().contains("not the one you trusted")) << refused.errorMessage().toStdString();
    EXPECT_EQ(knownHosts(), trusted) << "a changed key never goes in";
}

TEST_F(HostKeyDBusTest, EachRefusalHasItsErrorAndReason)
{
    const QString fingerprint = server->hostKeyFingerprint();
    // A SHA-256 digest has 32 bytes, which is 43 base64 characters without padding. This value
    // therefore has the right form and is refused only for not matching.
    const QString other = "SHA256:" + QString(43, QLatin1Char('B'));
    // Nothing is expected to listen on port 1, so connecting fails.
    makeSet("Gone", "sftp", "127.0.0.1:1");
    // For a fingerprint that does not match, the refusal must contain the server's real one, so
    // the user can compare the two.
    const struct {
        const char* method;
        QVariantList arguments;
        const char* error;
        QString says;
    } cases[] = {
        {"HostKey", {QString("Nobody")}, "NotFound", "no set is named \"Nobody\""},
        {"HostKey", {QString("Plain")}, "InvalidArgs", "\"Plain\" does not back up to an SFTP server"},
        {"HostKey", {QString("Gone")}, "CannotConnect", "could not be reached"},
        {"TrustHostKey", {QString("Plain"), fingerprint}, "InvalidArgs", "\"Plain\" does not back up to an SFTP server"},
        {"TrustHostKey", {QString("Remote"), QString("SHA256:short")}, "InvalidArgs", "is not a key's fingerprint"},
        {"TrustHostKey", {QString("Remote"), QString("$(touch x)")}, "InvalidArgs", "is not a key's fingerprint"},
        {"TrustHostKey", {QString("Remote"), other}, "NotTrusted", fingerprint},
        {"TrustHostKey", {QString("Gone"), fingerprint}, "CannotConnect", "could not be reached"},
    };
    for (const auto& test : cases) {
        // Calls with a single argument have no value at index 1; value() then gives an invalid
        // QVariant, which prints as nothing.
        SCOPED_TRACE(test.method + (" " + test.arguments.value(0).toString() + " " + test.arguments.value(1).toString()).toStdString());
        const QDBusMessage answer = callFromOutside(test.method, test.arguments);
        EXPECT_EQ(answer.errorName(), QStringLiteral("org.vantory.Vantory3.Error.") + test.error);
        EXPECT_TRUE(answer.errorMessage().contains(test.says)) << answer.errorMessage().toStdString();
    }
    // None of the refused calls may create the file, not even those that reached the server and
    // saw its key.
    EXPECT_EQ(knownHosts(), "<missing>");
}
