// SPDX-License-Identifier: GPL-3.0-or-later
// SFTP connections against the real OpenSSH server of the tests. The server
// serves the machine's own file system: remote paths are the test's folders.
#include "ftp/RemoteConnection.h"
#include "ftp/SFTPConnection.h"
#include "util/FileName.h"

#include "support/SSHTestServer.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <libssh/libssh.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Runs SFTP connections against an sshd that each test starts afresh in its own folder, and
// compares what the calls report with what lies on disk and in sshd's log. A test first trusts the
// server through trustServer(), which writes the known_hosts file, and then gets a connection from
// loggedIn(); without the first step the login is refused. Because the server works on the local
// file system, the helpers can check remote results directly with lstat, directory listings and
// file reads.
constexpr qint64 kBase = 1'700'000'000;

void setModified(const QString& path, qint64 seconds)
{
    // Access and modification time both get the same whole second. With AT_SYMLINK_NOFOLLOW a
    // link's own date would change, not that of its target.
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW);
}

struct stat statOf(const QString& path)
{
    // lstat describes a link itself, not the item it points to.
    struct stat facts {};
    ::lstat(QFile::encodeName(path).constData(), &facts);
    return facts;
}

QStringList namesIn(const QString& folder)
{
    // Hidden and system entries are included so that a leftover temporary file shows up even if
    // its name starts with a dot. The order is by name, which lets callers compare with a literal
    // list.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The lines sshd logged since `from` (a length of its log).
QString logSince(const SSHTestServer& server, qsizetype from)
{
    // `from` comes from errors().size() taken before the step under test, so that earlier logins
    // do not count.
    return server.errors().mid(from);
}

// What a connection's authentication leaves in sshd's log; none of it may
// show before the host is trusted.
bool showsAuthentication(const QString& log)
{
    for (const char* word : {"Accepted", "Failed", "Postponed", "authenticating user", "Invalid user", "userauth"}) {
        // One hit is enough, and the match is case-sensitive.
        if (log.contains(QLatin1String(word)))
            return true;
    }
    return false;
}

class SFTPConnectionTest : public VantoryTest {
protected:
    void SetUp() override
    {
        VantoryTest::SetUp();
        // No agent of the machine's user takes part: the tests' logins are their own.
        m_agent = qgetenv("SSH_AUTH_SOCK");
        // The value has to be saved before this line, as TearDown puts it back for whatever runs
        // later in the same process.
        qunsetenv("SSH_AUTH_SOCK");
        QDir().mkpath(path("served"));
        server = std::make_unique<SSHTestServer>(path("sshd"));
        // A fatal failure in SetUp makes googletest skip the test body, so the tests need not
        // check again that the server runs.
        ASSERT_TRUE(server->started()) << server->errors().toStdString();
    }
    void TearDown() override
    {
        // The server's folder lies under the test's own path(), so it is stopped before the base
        // class tears down.
        server.reset();
        if (!m_agent.isEmpty())
            qputenv("SSH_AUTH_SOCK", m_agent);
        VantoryTest::TearDown();
    }

    // Every call builds a new endpoint, so a test may change the key file or password of its copy
    // without touching other connections.
    FTPEndpoint endpoint() const
    {
        FTPEndpoint target;
        target.protocol = RemoteProtocol::SFTP;
        target.host = server->host();
        target.user = server->user();
        target.keyFile = server->authorizedKeyFile();
        target.watchdogSeconds = 10;
        return target;
    }
    QString knownHosts() const { return path("home/.ssh/known_hosts"); }
    // Trusts the server as a user who checked its fingerprint would.
    void trustServer() const
    {
        const FTPResult trusted = SFTPConnection::trustHost(endpoint(), server->hostKeyFingerprint());
        // ASSERT leaves only this helper, not the test that called it; a test goes on after a
        // failed trust and then fails at its login.
        ASSERT_TRUE(trusted) << trusted.describe().toStdString();
    }
    // What ssh-keygen -F finds for the server in the test's known_hosts.
    QString knownHostsLookup() const
    {
        QProcess lookup;
        // A plain text search would not find the server, since its name is stored hashed.
        // ssh-keygen hashes the name it is given and compares, and exits with a code other than 0
        // when nothing matches, which is answered as an empty string.
        lookup.start("/usr/bin/ssh-keygen", {"-F", server->knownHostsEntryName(), "-f", knownHosts()});
        lookup.waitForFinished(30000);
        return lookup.exitCode() == 0 ? QString::fromUtf8(lookup.readAllStandardOutput()) : QString();
    }
    std::unique_ptr<RemoteConnection> loggedIn()
    {
        std::unique_ptr<RemoteConnection> connection = RemoteConnection::open(endpoint());
        const FTPResult login = connection->login();
        // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
        // The caller gets the connection even when the login failed.
        EXPECT_TRUE(login) << login.describe().toStdString() << server->errors().toStdString();
        return connection;
    }

    std::unique_ptr<SSHTestServer> server;

private:
    QByteArray m_agent;
};

} // namespace

TEST_F(SFTPConnectionTest, AnUnknownHostIsRefusedBeforeAnyLoginAndTrustedOnlyWithItsFingerprint)
{
    // The log's length is taken before the login, so that only lines of this attempt are judged.
    const qsizetype logStart = server->errors().size();
    const FTPResult unknown = RemoteConnection::open(endpoint())->login();
    EXPECT_FALSE(unknown);
    EXPECT_FALSE(unknown.loginRefused);
    EXPECT_FALSE(unknown.hostKeyChanged);
    // The refusal carries the fingerprint, which is what trustHost() needs once the user has
    // agreed to it.
    EXPECT_EQ(unknown.hostKeyFingerprint, server->hostKeyFingerprint());
    EXPECT_TRUE(unknown.message.contains(server->hostKeyFingerprint())) << unknown.message.toStdString();
    const QString refusedLog = logSince(*server, logStart);
    // This shows that the log did record the attempt; without it, the missing authentication lines
    // below would prove nothing.
    EXPECT_TRUE(refusedLog.contains("Connection from 127.0.0.1")) << refusedLog.toStdString();
    EXPECT_FALSE(showsAuthentication(refusedLog)) << "neither the user nor a key is sent: " << refusedLog.toStdString();
    EXPECT_FALSE(QFileInfo::exists(knownHosts())) << "nothing trusted without the user";

    // A fingerprint that is not the server's trusts nothing.
    QString other = server->hostKeyFingerprint();
    // The last character but one becomes 'B' if it was 'A' and 'A' otherwise, so the text keeps
    // its length and always differs from the real fingerprint.
    other[other.size() - 2] = other.at(other.size() - 2) == u'A' ? u'B' : u'A';
    const FTPResult wrong = SFTPConnection::trustHost(endpoint(), other);
    EXPECT_FALSE(wrong);
    EXPECT_TRUE(knownHostsLookup().isEmpty());
    // The failed trust must leave the host as unknown as it was, so a login is still refused.
    EXPECT_FALSE(RemoteConnection::open(endpoint())->login());

    trustServer();
    const QString found = knownHostsLookup();
    EXPECT_FALSE(found.isEmpty()) << "ssh finds the server in the file that was written";
    const QByteArray written = TestSupport::readFile(knownHosts());
    EXPECT_TRUE(written.startsWith("|1|")) << "the host name is hashed, as ssh writes it: " << written.constData();
    EXPECT_FALSE(written.contains("127.0.0.1"));
    // One line end means one entry in the file.
    EXPECT_EQ(written.count('\n'), 1);
    // The mask 077 keeps the bits of group and others: a mode of 0600 gives 0, while 0644 would
    // give 044 and fail.
    EXPECT_EQ(statOf(knownHosts()).st_mode & 077, 0u);

    // Trusting it again adds no second line.
    trustServer();
    EXPECT_EQ(TestSupport::readFile(knownHosts()), written);
    // The pointer only shows that a connection was made; the login itself is checked inside
    // loggedIn().
    EXPECT_TRUE(loggedIn()) << server->errors().toStdString();
}

TEST_F(SFTPConnectionTest, TrustingAHostKeepsTheLinesTheUserHad)
{
    // A known_hosts whose last line has no line end: the new entry goes on a line of its own.
    QDir().mkpath(QFileInfo(knownHosts()).path());
    // The line is a host name followed by a real public key, so it is a well-formed entry for
    // another host. trimmed() drops the line end of the .pub file, which leaves the last line
    // open.
    const QByteArray mine = "other.example.org " + TestSupport::readFile(server->authorizedKeyFile() + ".pub").trimmed();
    QFile file(knownHosts());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(mine);
    file.close();
    trustServer();
    const QByteArray written = TestSupport::readFile(knownHosts());
    // The user's line must come first and unchanged, then the line end that was missing, then the
    // new hashed entry.
    EXPECT_TRUE(written.startsWith(mine + "\n|1|")) << written.constData();
    EXPECT_FALSE(knownHostsLookup().isEmpty());
    EXPECT_TRUE(loggedIn()) << server->errors().toStdString();
}

TEST_F(SFTPConnectionTest, AChangedHostKeyIsRefusedAndNeverTrustedAgain)
{
    trustServer();
    // This connection logs in under the old host key and is kept for the last step, after the key
    // has changed.
    std::unique_ptr<RemoteConnection> connection = loggedIn();
    const QByteArray trusted = TestSupport::readFile(knownHosts());

    ASSERT_TRUE(server->restartWithNewHostKey()) << server->errors().toStdString();
    // Measured after the restart, so the earlier login, which did authenticate, is not in the part
    // of the log that is searched.
    const qsizetype logStart = server->errors().size();
    const FTPResult changed = RemoteConnection::open(endpoint())->login();
    EXPECT_FALSE(changed);
    EXPECT_TRUE(changed.hostKeyChanged);
    EXPECT_FALSE(changed.loginRefused);
    EXPECT_TRUE(changed.hostKeyFingerprint.isEmpty()) << "not a key one may simply trust";
    EXPECT_TRUE(changed.message.contains(server->hostKeyFingerprint())) << changed.message.toStdString();
    EXPECT_FALSE(showsAuthentication(logSince(*server, logStart))) << logSince(*server, logStart).toStdString();

    // Even the new key's correct fingerprint must not replace a key that is already trusted.
    const FTPResult replaced = SFTPConnection::trustHost(endpoint(), server->hostKeyFingerprint());
    EXPECT_FALSE(replaced);
    EXPECT_EQ(TestSupport::readFile(knownHosts()), trusted) << "the trusted key stays as it was";
    EXPECT_FALSE(RemoteConnection::open(endpoint())->login().ok);

    // A connection opened before the change cannot go on with the new server either.
    const FTPResult reconnected = connection->command("MKD", path("served/after-change"));
    EXPECT_FALSE(reconnected);
    EXPECT_FALSE(QFileInfo::exists(path("served/after-change")));
}

TEST_F(SFTPConnectionTest, RefusedLoginsNeverShowTheSecret)
{
    trustServer();
    // A key the server does not know, and one locked with a passphrase,
    // both made in process so that no secret is on a command line.
    const auto makeKey = [this](const QString& name, const char* passphrase) {
        ssh_key key = nullptr;
        EXPECT_EQ(ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key), SSH_OK);
        // A null passphrase writes the private key unencrypted. So "stranger" can only fail
        // because the server does not know it, not because it cannot be read.
        EXPECT_EQ(ssh_pki_export_privkey_file(key, passphrase, nullptr, nullptr, QFile::encodeName(path(name)).constData()), SSH_OK);
        EXPECT_EQ(ssh_pki_export_pubkey_file(key, QFile::encodeName(path(name + ".pub")).constData()), SSH_OK);
        ssh_key_free(key);
        return path(name);
    };
    const QString stranger = makeKey("stranger", nullptr);
    const QString locked = makeKey("locked", "Lock-Phrase-4711");
    // The server accepts the locked key, so for that key only the passphrase decides. The public
    // half of "stranger" is not authorized.
    ASSERT_TRUE(server->authorize(locked + ".pub"));

    struct Case {
        const char* why;
        QString keyFile;
        QString password;
    } cases[] = {
        // No usable password: every password is wrong for the user.
        {"a password only", QString(), QStringLiteral("Wrong-Password-0815")},
        {"a key the server does not know", stranger, QStringLiteral("Wrong-Password-0815")},
        {"a key file that is not there", path("missing-key"), QStringLiteral("Wrong-Password-0815")},
        {"a locked key with a wrong passphrase", locked, QStringLiteral("Not-The-Phrase")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FTPEndpoint target = endpoint();
        target.keyFile = c.keyFile;
        target.password = c.password;
        const FTPResult refused = RemoteConnection::open(target)->login();
        EXPECT_FALSE(refused);
        // A refused login must be told apart from a lost connection, so both flags are checked.
        EXPECT_TRUE(refused.loginRefused) << refused.describe().toStdString();
        EXPECT_FALSE(refused.connectionLost);
        // The password must not appear in the text that describes the failure.
        EXPECT_FALSE(refused.describe().contains(c.password)) << refused.describe().toStdString();
    }
    // sshd's log is searched too. "Wrong-Password" covers the first three cases, and "Phrase"
    // covers both the wrong passphrase and the real one.
    EXPECT_FALSE(server->errors().contains("Wrong-Password") || server->errors().contains("Phrase"));

    // The same key file with the right passphrase logs in, which shows that the refusal above came
    // from the passphrase and not from the key.
    FTPEndpoint unlocked = endpoint();
    unlocked.keyFile = locked;
    unlocked.password = QStringLiteral("Lock-Phrase-4711");
    const FTPResult login = RemoteConnection::open(unlocked)->login();
    EXPECT_TRUE(login) << "the password unlocks the account's key: " << login.describe().toStdString();
}

TEST_F(SFTPConnectionTest, UploadsKeepContentsDatePermissionsAndReplaceWhole)
{
    trustServer();
    std::unique_ptr<RemoteConnection> connection = loggedIn();
    ASSERT_TRUE(connection->command("MKD", path("served/Sub Folder")));

    const QString privateFile = writeFile("src/private notes.txt", "only for me");
    ::chmod(QFile::encodeName(privateFile).constData(), 0600);
    // The date is set after the content is written, since writing would move it on.
    setModified(privateFile, kBase);
    const QString sharedFile = writeFile("src/shared.txt", "for everyone");
    ::chmod(QFile::encodeName(sharedFile).constData(), 0644);
    // Seven seconds apart from the first file, so a date taken from the wrong file would show.
    setModified(sharedFile, kBase + 7);
    for (const QString& local : {privateFile, sharedFile}) {
        const QString name = QFileInfo(local).fileName();
        SCOPED_TRACE(name.toStdString());
        const FTPResult uploaded = connection->upload(local, path("served/Sub Folder"), name);
        ASSERT_TRUE(uploaded) << uploaded.describe().toStdString();
        const QString copy = path("served/Sub Folder/" + name);
        EXPECT_EQ(TestSupport::readFile(copy), TestSupport::readFile(local));
        EXPECT_EQ(statOf(copy).st_mtim.tv_sec, statOf(local).st_mtim.tv_sec);
        // The expression keeps the permission bits that the copy has and the source lacks. For a
        // source of 0600, a copy of 0600 gives 0, while a copy of 0644 gives 044 and fails. A copy
        // with fewer bits than its source passes.
        EXPECT_EQ(statOf(copy).st_mode & 0777 & ~(statOf(local).st_mode & 0777), 0u) << "never wider than the source";
    }
    EXPECT_EQ(statOf(path("served/Sub Folder/private notes.txt")).st_mode & 077, 0u);

    // Sent again: the old copy stays whole until the new one takes its place.
    const ino_t before = statOf(path("served/Sub Folder/shared.txt")).st_ino;
    const QByteArray bigger(3 * 1024 * 1024, 'n');
    // Writing to the same local path changes the file that sharedFile names, so the next upload
    // sends 3 MiB under the old remote name.
    writeFile("src/shared.txt", bigger);
    QList<QByteArray> seenMeanwhile;
    // The progress callback runs while the upload is under way, so each call reads what another
    // user of the folder would see at that moment.
    const FTPResult again = connection->upload(sharedFile, path("served/Sub Folder"), "shared.txt", [&](qint64) {
        seenMeanwhile.append(TestSupport::readFile(path("served/Sub Folder/shared.txt")));
    });
    ASSERT_TRUE(again) << again.describe().toStdString();
    // Without at least one progress call the loop below would check nothing and still pass.
    ASSERT_FALSE(seenMeanwhile.isEmpty());
    for (const QByteArray& seen : seenMeanwhile)
        EXPECT_EQ(seen, "for everyone");
    EXPECT_EQ(TestSupport::readFile(path("served/Sub Folder/shared.txt")), bigger);
    EXPECT_NE(statOf(path("served/Sub Folder/shared.txt")).st_ino, before) << "put in place by a rename";
    EXPECT_EQ(namesIn(path("served/Sub Folder")), (QStringList{"private notes.txt", "shared.txt"})) << "no temporary file left";

    // A name with a line break is refused, and the listing after it shows that the attempt made
    // nothing in the folder.
    const FTPResult unsendable = connection->upload(sharedFile, path("served"), "line\nbreak");
    EXPECT_FALSE(unsendable);
    EXPECT_EQ(namesIn(path("served")), QStringList{"Sub Folder"});
}

TEST_F(SFTPConnectionTest, ListingsGiveTheFactsAndReportNamesThatCannotBeSent)
{
    trustServer();
    const QString file = writeFile("served/a b.txt", "twelve bytes");
    setModified(file, kBase);
    QDir().mkpath(path("served/Sub"));
    setModified(path("served/Sub"), kBase + 60);
    // The link's target is relative and exists, so a listing that followed links would report a
    // file here, not a link.
    ASSERT_EQ(::symlink("a b.txt", QFile::encodeName(path("served/link")).constData()), 0);
    // The local file system allows control characters in names, so the server really offers them
    // to the client.
    writeFile("served/line\nbreak", "hostile");
    writeFile("served/tab\tname", "hostile");
    QDir().mkpath(path("served/cr\rfolder"));

    std::unique_ptr<RemoteConnection> connection = loggedIn();
    QList<FTPListing::Entry> entries;
    QStringList refused;
    const FTPResult listed = connection->listEntries(path("served"), &entries, &refused);
    ASSERT_TRUE(listed) << listed.describe().toStdString();
    // The expected table needs a fixed order. QString compares by character code, so "Sub" comes
    // before "a b.txt", and "link" is last.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    // A size or date of -1 means that the value is not compared: the folder's size and the link's
    // size and date are left open.
    struct Expected {
        const char* name;
        int type;
        qint64 size;
        qint64 modified;
    } expected[] = {
        {"Sub", FTPListing::kFolderType, -1, kBase + 60},
        {"a b.txt", FTPListing::kFileType, 12, kBase},
        {"link", FTPListing::kLinkType, -1, -1},
    };
    // This has to be fatal, because the loop below uses the same index for both lists.
    ASSERT_EQ(entries.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const FTPListing::Entry& entry = entries.at(qsizetype(i));
        EXPECT_EQ(entry.name, QString::fromUtf8(expected[i].name));
        EXPECT_EQ(entry.type, expected[i].type) << expected[i].name;
        if (expected[i].size >= 0) {
            EXPECT_EQ(entry.size, expected[i].size) << expected[i].name;
        }
        if (expected[i].modified >= 0) {
            EXPECT_TRUE(entry.hasDate) << expected[i].name;
            EXPECT_EQ(entry.modified().toSecsSinceEpoch(), expected[i].modified) << expected[i].name;
        }
    }
    refused.sort();
    // Refused names are reported with their control characters spelled out: the line break in
    // "line\nbreak" becomes a backslash and the letter n.
    EXPECT_EQ(refused, (QStringList{"cr\\rfolder", "line\\nbreak", "tab\\tname"}));

    const FTPResult missing = connection->listEntries(path("served/not here"), &entries, &refused);
    EXPECT_FALSE(missing);
    EXPECT_FALSE(missing.connectionLost);
    // The list still held the three entries of the first call, so a failed listing must empty it
    // and not leave old facts behind.
    EXPECT_TRUE(entries.isEmpty());
}

TEST_F(SFTPConnectionTest, DownloadsAndCommandsWithTheirFailures)
{
    trustServer();
    writeFile("served/Docs/report.txt", "the report");
    std::unique_ptr<RemoteConnection> connection = loggedIn();

    QDir().mkpath(path("restored"));
    const FTPResult fetched = connection->download(path("served/Docs"), "report.txt", path("restored/report.txt"));
    ASSERT_TRUE(fetched) << fetched.describe().toStdString();
    EXPECT_EQ(TestSupport::readFile(path("restored/report.txt")), "the report");
    const FTPResult absent = connection->download(path("served/Docs"), "absent.txt", path("restored/absent.txt"));
    EXPECT_FALSE(absent);
    EXPECT_EQ(namesIn(path("restored")), QStringList{"report.txt"}) << "nothing half written is left";

    // The steps build on each other and must keep their order. RMD on "Docs" fails while
    // report.txt is in it, succeeds once DELE has removed the file, and fails again when the
    // folder is gone. The second MKD fails because the first one made the folder.
    struct Step {
        QByteArray verb;
        QString path;
        bool succeeds;
    } steps[] = {
        {"MKD", path("served/New Folder"), true},
        {"MKD", path("served/New Folder"), false},
        {"RMD", path("served/Docs"), false},
        {"DELE", path("served/Docs/absent.txt"), false},
        {"DELE", path("served/Docs/report.txt"), true},
        {"RMD", path("served/Docs"), true},
        {"RMD", path("served/Docs"), false},
        {"MKD", path("served/a\nb"), false},
        {"SITE", path("served/New Folder"), false},
    };
    for (const Step& step : steps) {
        const FTPResult result = connection->command(step.verb, step.path);
        EXPECT_EQ(bool(result), step.succeeds) << step.verb.constData() << ' ' << step.path.toStdString() << ": "
                                               << result.describe().toStdString();
        // Six of the nine steps fail. Each must say why, and none may count as a lost connection,
        // since the next step uses the same one.
        if (!result) {
            EXPECT_FALSE(result.message.isEmpty());
            EXPECT_FALSE(result.connectionLost) << result.describe().toStdString();
        }
    }
    // "Docs" was removed and the name with a line break was not created, so one folder is left.
    EXPECT_EQ(namesIn(path("served")), QStringList{"New Folder"});
    EXPECT_TRUE(connection->command("RMD", path("served/New Folder"))) << "the connection went on after every failure";
}

TEST_F(SFTPConnectionTest, AConnectionCutInTheMiddleOfAnUploadLeavesTheOldCopyAndIsRetried)
{
    trustServer();
    // The old and the new content have the same length, 8 MiB, so only the bytes tell which copy
    // is in place.
    const QString local = writeFile("src/big.bin", QByteArray(8 * 1024 * 1024, 'o'));
    std::unique_ptr<RemoteConnection> connection = loggedIn();
    ASSERT_TRUE(connection->upload(local, path("served"), "big.bin"));
    const QByteArray old = TestSupport::readFile(path("served/big.bin"));

    const QByteArray fresh(8 * 1024 * 1024, 'f');
    writeFile("src/big.bin", fresh);
    int killed = 0;
    const FTPResult cut = connection->upload(local, path("served"), "big.bin", [&](qint64 sent) {
        // The sessions are cut once at least 1 MiB has been sent, well before the end. The check
        // for 0 keeps later progress calls from cutting again, but lets them try if no session was
        // hit.
        if (sent >= 1024 * 1024 && killed == 0)
            killed = server->killSessions();
    });
    EXPECT_GT(killed, 0);
    EXPECT_FALSE(cut);
    EXPECT_TRUE(cut.connectionLost) << cut.describe().toStdString();
    EXPECT_EQ(TestSupport::readFile(path("served/big.bin")), old) << "the copy in place is untouched";

    // The test calls no login here: the same connection object has to set up its session again by
    // itself.
    const FTPResult retried = connection->upload(local, path("served"), "big.bin");
    ASSERT_TRUE(retried) << retried.describe().toStdString();
    EXPECT_EQ(TestSupport::readFile(path("served/big.bin")), fresh);
    EXPECT_EQ(namesIn(path("served")), QStringList{"big.bin"}) << "the cut upload's temporary file went with the retry";
}
