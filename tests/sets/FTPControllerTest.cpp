// SPDX-License-Identifier: GPL-3.0-or-later
#include "ftp/FTPController.h"
#include "ftp/FTPPanelController.h"

#include "platform/PasswordStore.h"
#include "sets/BackupSet.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>

#include <gtest/gtest.h>

TEST(FTPController, HostAndDirectoryAreNormalised)
{
    const std::pair<const char*, const char*> hosts[] = {
        {"ftp://example/", "example"}, {"example", "example"}, {"ftp://ftp://a.b/", "a.b"}, {"a/", "a/"}, {"", ""}};
    for (const auto& [typed, stored] : hosts) {
        // A new account for each case keeps one value from leaking into the next.
        FTPController account;
        account.setHostName(typed);
        EXPECT_EQ(account.hostName(), stored) << typed;
    }
    // Slashes at both ends go and doubled ones inside shrink to one, so //a//b// becomes a/b.
    // Input made of slashes alone ends up empty, the same as no directory.
    const std::pair<const char*, const char*> folders[] = {
        {"/backup/mac/", "backup/mac"}, {"backup/", "backup"}, {"/", ""}, {"//", ""}, {"/a", "a"},
        {"//a", "a"}, {"/a/", "a"}, {"a", "a"}, {"/ab", "ab"}, {"//a//b//", "a/b"}};
    for (const auto& [typed, stored] : folders) {
        FTPController account;
        account.setDirectory(typed);
        EXPECT_EQ(account.directory(), stored) << typed;
    }
}

TEST(FTPController, Addresses)
{
    // The constructor normalises the host like setHostName does, so the addresses below carry the
    // prefix once.
    FTPController account("ftp://example/", "me", "p@ss:w/rd");
    EXPECT_EQ(account.FTPURLStringWithoutDirectory(), "ftp://example/");
    // The directory sits between two fixed slashes. Empty, it leaves them side by side; with
    // backup stored, they become /backup/.
    EXPECT_EQ(account.FTPURLStringWithUser(), "ftp://me@example//") << "an empty directory";
    account.setDirectory("/backup/");
    EXPECT_EQ(account.FTPURLStringWithUser(), "ftp://me@example/backup/");
    EXPECT_EQ(account.FTPURLStringWithUserAndPassword(), "ftp://me:p@ss:w/rd@example/backup/");
    // The second argument decides the trailing slash whatever the path came with: true adds one to
    // /backup/sub, false removes the one from backup/sub/. A leading slash makes no difference.
    EXPECT_EQ(account.FTPURLStringWithPath("/backup/sub", true), "ftp://example/backup/sub/");
    EXPECT_EQ(account.FTPURLStringWithPath("backup/sub/", false), "ftp://example/backup/sub");
    EXPECT_EQ(account.FTPURLStringWithPath("/"), "ftp://example//");
}

// These tests talk to a real keyring, which lies outside the test's own folders. Entries that a
// test leaves stored therefore have to be removed by the test itself.
class PasswordStoreTest : public VantoryTest {
protected:
    void SetUp() override
    {
        VantoryTest::SetUp();
        // A skip in SetUp also keeps the test body from running, so no keyring is touched unless
        // the variable announces one.
        if (!qEnvironmentVariableIsSet("VANTORY_TEST_KEYRING"))
            GTEST_SKIP() << "no test keyring (./vantory test starts one)";
        // The process id keeps test runs that share a keyring from overwriting each other's
        // entries.
        host = QStringLiteral("host-%1.example").arg(QCoreApplication::applicationPid());
    }
    QString host;
};

TEST_F(PasswordStoreTest, PasswordsLiveInTheKeyringOnly)
{
    const BackupSetPtr set = BackupSet::backupSet();
    set->FTPInfo()->setHostName(host);
    set->FTPInfo()->setUserName("alice");
    // The password is stored by host and user name without touching the set, whose account knows
    // just those two.
    ASSERT_TRUE(PasswordStore::storeInternetPassword(host, "alice", "s3cr:t@/pw"));

    // Reads the entry with a separate tool, so the attribute names are checked independently of
    // PasswordStore's own lookup.
    QProcess lookup;
    lookup.start("secret-tool", {"lookup", "server", host, "user", "alice", "protocol", "ftp"});
    ASSERT_TRUE(lookup.waitForFinished(10000));
    EXPECT_EQ(lookup.readAllStandardOutput(), "s3cr:t@/pw");

    EXPECT_EQ(set->FTPInfo()->passwordOnDemand(), "s3cr:t@/pw");
    // A copied account leaves the password behind but keeps host and user name, which is all it
    // needs to fetch it again.
    const std::unique_ptr<FTPController> copy = set->FTPInfo()->copy();
    EXPECT_TRUE(copy->password().isEmpty());
    EXPECT_EQ(copy->passwordOnDemand(), "s3cr:t@/pw") << "the copy finds it again";

    // Neither the archive nor the settings hold it.
    EXPECT_FALSE(QJsonDocument(set->toArchive()).toJson().contains("s3cr"));
    QFile settings(path("home/.config/Vantory/Vantory.json"));
    // The file may not exist, in which case there is nothing to search. The search uses s3cr, the
    // plain start of the password, so escaping of its special characters could not hide a match.
    if (settings.open(QIODevice::ReadOnly)) {
        EXPECT_FALSE(settings.readAll().contains("s3cr"));
    }

    ASSERT_TRUE(PasswordStore::storeInternetPassword(host, "alice", "changed"));
    EXPECT_EQ(PasswordStore::findInternetPassword(host, "alice"), QStringLiteral("changed")) << "replaced";
    EXPECT_TRUE(PasswordStore::removeInternetPassword(host, "alice"));
    // An empty optional marks a missing entry, which differs from an entry holding an empty
    // password.
    EXPECT_FALSE(PasswordStore::findInternetPassword(host, "alice").has_value());
    FTPController stranger(host, "bob", "");
    EXPECT_TRUE(stranger.passwordOnDemand().isEmpty());
}

TEST_F(PasswordStoreTest, TheAccountSheetStoresThePassword)
{
    FTPController account(host, "carol", "");
    FTPPanelController panel(&account);
    // Loading fills the password field, so it has to come before the text is read or typed.
    panel.windowDidLoad();
    EXPECT_EQ(panel.passwordText(), "");
    EXPECT_EQ(panel.OKButtonTitle(), "Upload");
    int told = 0;
    panel.setDidEnd([&](FTPPanelController&) { ++told; });
    panel.setPasswordText("typed");
    // Code 0 is cancel and 1 is OK. Cancelling neither calls the callback nor writes to the
    // keyring.
    panel.sheetDidEnd(0);
    EXPECT_EQ(told, 0);
    EXPECT_FALSE(PasswordStore::findInternetPassword(host, "carol").has_value()) << "cancel stores nothing";
    // The same panel is confirmed after the cancel, with the typed text still in it. OK puts the
    // password in both the account and the keyring.
    panel.sheetDidEnd(1);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(account.password(), "typed");
    EXPECT_EQ(PasswordStore::findInternetPassword(host, "carol"), QStringLiteral("typed"));
    FTPPanelController again(&account);
    // Cleared before the second panel loads, so the text it shows can only have come from the
    // keyring.
    account.setPassword("");
    again.windowDidLoad();
    EXPECT_EQ(again.passwordText(), "typed") << "found in the store";
    PasswordStore::removeInternetPassword(host, "carol");
}

TEST_F(PasswordStoreTest, APortIsPartOfTheEntry)
{
    // Same host and user, two ports: without the port in the key, the second call would overwrite
    // the first password.
    ASSERT_TRUE(PasswordStore::storeInternetPassword(host + ":2121", "dave", "on-2121"));
    ASSERT_TRUE(PasswordStore::storeInternetPassword(host + ":2222", "dave", "on-2222"));
    EXPECT_EQ(PasswordStore::findInternetPassword(host + ":2121", "dave"), QStringLiteral("on-2121"));
    EXPECT_EQ(PasswordStore::findInternetPassword(host + ":2222", "dave"), QStringLiteral("on-2222"));
    QProcess lookup;
    // The port is an attribute of its own, split off from the host:port text that the caller
    // passes.
    lookup.start("secret-tool", {"lookup", "server", host, "user", "dave", "protocol", "ftp", "port", "2121"});
    ASSERT_TRUE(lookup.waitForFinished(10000));
    EXPECT_EQ(lookup.readAllStandardOutput(), "on-2121") << "the server attribute is the bare host";
    PasswordStore::removeInternetPassword(host + ":2121", "dave");
    PasswordStore::removeInternetPassword(host + ":2222", "dave");
}

// Sets take identifiers from the settings: the test keeps them in its own folders.
class FTPAccountArchiveTest : public VantoryTest {};

TEST_F(FTPAccountArchiveTest, FTPSSettingsTravelWithTheAccount)
{
    const BackupSetPtr set = BackupSet::backupSet();
    set->FTPInfo()->setHostName("example.org:2121");
    set->FTPInfo()->setUseTLS(true);
    set->FTPInfo()->setAcceptedCertificate("AB:CD");
    QStringList problems;
    // Goes through the archive and back, so a setting missing on either the writing or the reading
    // side shows up here.
    const BackupSetPtr read = BackupSet::fromArchive(set->toArchive(), &problems);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->FTPInfo()->hostName(), "example.org:2121");
    EXPECT_TRUE(read->FTPInfo()->useTLS());
    EXPECT_EQ(read->FTPInfo()->acceptedCertificate(), "AB:CD");
    EXPECT_TRUE(set->copy()->FTPInfo()->useTLS());
    // The key is written only for accounts that use TLS; a new set's archive must not contain it.
    EXPECT_FALSE(QJsonDocument(BackupSet::backupSet()->toArchive()).toJson().contains("useTLS"))
        << "accounts without FTPS are written as before";
}
