// SPDX-License-Identifier: GPL-3.0-or-later
// The account sheet with its three protocols: the fields each one uses, and
// an SFTP account's password kept under the password store's "sftp" protocol.
#include "ui/FTPAccountSheet.h"

#include "platform/PasswordStore.h"
#include "sets/BackupSetStore.h"
#include "support/TestEnvironment.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// As the user picks an item: the box shows it and says it was chosen.
void choose(QComboBox* box, const char* protocol)
{
    const int index = box->findData(QString::fromLatin1(protocol));
    // findData gives -1 when no item carries this protocol. The assertion then leaves only this
    // helper, and the calling test goes on with the failure recorded.
    ASSERT_GE(index, 0) << protocol;
    box->setCurrentIndex(index);
    // setCurrentIndex does not emit activated, which Qt keeps for a choice made by the user, so it
    // is emitted by hand.
    emit box->activated(index);
}

} // namespace

// Each test starts with a new set and a sheet of its own. The sheet works on the set's FTPInfo
// directly, so the tests can check both directions: a choice in the sheet reaches the account, and
// a change to the account reaches the sheet.
class SFTPAccountSheetTest : public VantoryTest {
protected:
    void SetUp() override
    {
        VantoryTest::SetUp();
        set = BackupSet::backupSet();
        set->setBackupStyle(6);
        sheetHolder = std::make_unique<FTPAccountSheet>();
    }
    void TearDown() override
    {
        // The sheet goes before the set, since showPanelWithWindow gave it only the bare pointer
        // from set.get().
        sheetHolder.reset();
        set.reset();
        VantoryTest::TearDown();
    }

    BackupSetPtr set;
    std::unique_ptr<FTPAccountSheet> sheetHolder;
    // Valid from the end of SetUp until TearDown; outside that span the holder is empty.
    FTPAccountSheet& sheet() { return *sheetHolder; }
};

TEST_F(SFTPAccountSheetTest, EachProtocolOffersItsOwnFields)
{
    sheet().showPanelWithWindow(set.get());
    ASSERT_EQ(sheet().protocolBox()->currentData().toString(), "ftp") << "a new account speaks FTP";
    // The rows start with sftp because the sheet opens on ftp, so each row is a real change. The
    // last row goes back to ftp, where the fields that the earlier rows turned on must be off
    // again.
    const struct {
        const char* protocol;
        bool certificate;
        bool keyFile;
        const char* port;
        bool passphrase;
    } cases[] = {
        {"sftp", false, true, "22", true},
        {"ftps", true, false, "21", false},
        {"ftp", false, false, "21", false},
    };
    for (const auto& expected : cases) {
        SCOPED_TRACE(expected.protocol);
        choose(sheet().protocolBox(), expected.protocol);
        EXPECT_EQ(set->FTPInfo()->protocol(), expected.protocol) << "the account follows the choice at once";
        // The TLS flag and the protocol must agree: it is true for ftps and false for the other
        // two.
        EXPECT_EQ(set->FTPInfo()->useTLS(), QString::fromLatin1(expected.protocol) == u"ftps");
        EXPECT_EQ(sheet().certificateField()->isEnabled(), expected.certificate);
        EXPECT_EQ(sheet().keyFileField()->isEnabled(), expected.keyFile);
        // isVisibleTo tells whether the field would show if the sheet did, so the check does not
        // depend on the sheet being on screen.
        EXPECT_EQ(sheet().certificateField()->isVisibleTo(&sheet()), expected.certificate) << "shown only where it applies";
        EXPECT_EQ(sheet().keyFileField()->isVisibleTo(&sheet()), expected.keyFile);
        EXPECT_EQ(sheet().chooseKeyFileButton()->isEnabled(), expected.keyFile);
        EXPECT_TRUE(sheet().hostField()->placeholderText().contains(expected.port)) << sheet().hostField()->placeholderText().toStdString();
        EXPECT_EQ(sheet().passwordLabel()->text().contains("passphrase"), expected.passphrase) << sheet().passwordLabel()->text().toStdString();
    }
    sheet().reject();

    // A script that changes the account while the sheet is open: the sheet follows.
    sheet().showPanelWithWindow(set.get());
    set->FTPInfo()->setProtocol("sftp");
    EXPECT_EQ(sheet().protocolBox()->currentData().toString(), "sftp");
    EXPECT_TRUE(sheet().keyFileField()->isEnabled());
    set->FTPInfo()->setKeyFile("/keys/id_ed25519");
    EXPECT_EQ(sheet().keyFileField()->text(), "/keys/id_ed25519");
    // On an account that was sftp a moment ago, turning TLS on makes it FTPS: the key file field
    // goes off and the certificate field comes on.
    set->FTPInfo()->setUseTLS(true);
    EXPECT_FALSE(sheet().keyFileField()->isEnabled()) << "a key file stays off for FTPS, even when the account's key changes";
    // Emptying the key is the second change of key under FTPS; neither setting nor clearing it may
    // turn the field on again.
    set->FTPInfo()->setKeyFile(QString());
    EXPECT_FALSE(sheet().keyFileField()->isEnabled());
    EXPECT_TRUE(sheet().certificateField()->isEnabled());
    sheet().reject();
}

TEST_F(SFTPAccountSheetTest, AnSFTPAccountKeepsItsKeyFileAndItsPasswordUnderSFTP)
{
    // The test writes to and reads from the password store, so it runs only where the variable
    // announces a keyring for tests. GTEST_SKIP returns from the test at once.
    if (!qEnvironmentVariableIsSet("VANTORY_TEST_KEYRING"))
        GTEST_SKIP() << "no test keyring (./vantory test starts one)";
    // The process number keeps the entries of two test processes running side by side apart.
    const QString host = QStringLiteral("sftp-sheet-%1.example").arg(QCoreApplication::applicationPid());
    QSignalSpy saved(&sheet(), &FTPAccountSheet::saved);
    sheet().showPanelWithWindow(set.get());
    choose(sheet().protocolBox(), "sftp");
    sheet().hostField()->setText(host + ":2222");
    // setText does not emit editingFinished, so it is sent by hand, as if the user had left the
    // field. The port stays part of the name: the password is later looked up under host and
    // ":2222" together.
    emit sheet().hostField()->editingFinished();
    set->FTPInfo()->setUserName("carol");
    sheet().keyFileField()->setText("~/.ssh/id_backup");
    sheet().passwordField()->setText("key passphrase");
    sheet().accept();

    ASSERT_EQ(saved.count(), 1);
    EXPECT_EQ(set->FTPInfo()->protocol(), "sftp");
    EXPECT_EQ(set->FTPInfo()->keyFile(), QDir::homePath() + "/.ssh/id_backup") << "\"~/\" is the home folder";
    EXPECT_EQ(set->FTPInfo()->password(), "key passphrase");
    // Waited for, as the entry may reach the store after accept() has returned.
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        return PasswordStore::findInternetPassword(host + ":2222", "carol", "sftp") == std::optional<QString>("key passphrase");
    })) << "stored under the protocol sftp";
    // Asked only once the sftp entry is known to exist; before that, finding nothing under ftp
    // would prove little.
    EXPECT_EQ(PasswordStore::findInternetPassword(host + ":2222", "carol", "ftp"), std::nullopt) << "not as an FTP password";
    const QByteArray archived = BackupSetStore::archive({set});
    EXPECT_FALSE(archived.contains("key passphrase"));
    EXPECT_TRUE(archived.contains("id_backup")) << "the key file's path is kept with the set";

    // Opened again, the sheet finds the passphrase under sftp.
    set->FTPInfo()->setPassword(QString());
    sheet().showPanelWithWindow(set.get());
    EXPECT_EQ(sheet().protocolBox()->currentData().toString(), "sftp");
    EXPECT_EQ(sheet().keyFileField()->text(), QDir::homePath() + "/.ssh/id_backup");
    // The account's password was emptied above, so the text has to come from the store, and it may
    // arrive after the sheet has opened.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return sheet().passwordField()->text() == u"key passphrase"; }));
    sheet().reject();
    // Takes the entry out again, since its host name belongs to this process alone and no later
    // run would replace it.
    PasswordStore::removeInternetPassword(host + ":2222", "carol", "sftp");
}
