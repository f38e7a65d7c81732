// SPDX-License-Identifier: GPL-3.0-or-later
#include "ftp/FTPCommandSession.h"
#include "ftp/FTPConnection.h"
#include "ftp/FTPListing.h"

#include "support/FTPTestServer.h"
#include "support/SmallFileSystem.h"
#include "support/TestCertificate.h"
#include "support/TestEnvironment.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Tests the FTP code in two ways: the listing parser and the command words as plain functions, and
// FTPConnection against a test server that runs on a folder of the test. SetUp makes
// server/backup, the folder the tests upload to. A test starts the server first, builds a
// connection from endpointFor, and then compares what the connection reports with the files on the
// server's disk and with the server's command log. Because the server's files are local, uploads
// can be checked without trusting the connection's own answer.
class FTPConnectionTest : public VantoryTest {
protected:
    void SetUp() override
    {
        VantoryTest::SetUp();
        QDir().mkpath(path("server/backup"));
    }
    // Returns the endpoint by value, so a test can change its own copy, for instance to turn TLS
    // on or to accept a certificate, without touching another connection.
    FTPEndpoint endpointFor(const FTPTestServer& server, const QString& password = QStringLiteral("secret")) const
    {
        FTPEndpoint endpoint;
        endpoint.host = server.host();
        endpoint.user = QStringLiteral("backup");
        endpoint.password = password;
        endpoint.watchdogSeconds = 5;
        return endpoint;
    }
};

} // namespace

// Parses one line at a time in machine, Unix and DOS layout, and compares name, type, size and
// date.
TEST(FTPListing, LinesOfEveryLayout)
{
    // A fixed present makes the year rule testable. Unix lines with a time have no year: Dec 12
    // 09:30 lies before this moment and becomes 2026, while Dec 20 would lie in the future and
    // becomes 2025.
    const QDateTime now(QDate(2026, 12, 13), QTime(12, 0), Qt::UTC);
    // In `type`, 8 stands for a file, 4 for a folder and 10 for a symbolic link.
    struct Case {
        QByteArray line;
        bool machine;
        const char* name;
        int type;
        qint64 size;
        QDateTime modified;
    } cases[] = {
        {"type=file;size=12;modify=20261213093015; a b.txt", true, "a b.txt", 8, 12, QDateTime(QDate(2026, 12, 13), QTime(9, 30, 15), Qt::UTC)},
        {"Type=dir;Modify=20261213093015.250;UNIX.mode=0755; Docs", true, "Docs", 4, 0, QDateTime(QDate(2026, 12, 13), QTime(9, 30, 15, 250), Qt::UTC)},
        {"-rw-r--r--   1 owner group     1234 Dec 12 09:30 report  2.txt", false, "report  2.txt", 8, 1234, QDateTime(QDate(2026, 12, 12), QTime(9, 30), Qt::UTC)},
        {"-rw-r--r--   1 owner group     1234 Dec 20 09:30 last-year", false, "last-year", 8, 1234, QDateTime(QDate(2025, 12, 20), QTime(9, 30), Qt::UTC)},
        {"drwxr-xr-x   2 owner group     4096 Mar  1  2024 old", false, "old", 4, 4096, QDateTime(QDate(2024, 3, 1), QTime(0, 0), Qt::UTC)},
        {"lrwxrwxrwx   1 owner group        4 Mar  1  2024 link -> target", false, "link", 10, 4, QDateTime(QDate(2024, 3, 1), QTime(0, 0), Qt::UTC)},
        {"12-13-26  09:30AM       <DIR>          My Folder", false, "My Folder", 4, 0, QDateTime(QDate(2026, 12, 13), QTime(9, 30), Qt::UTC)},
        {"12-13-26  01:05PM                 5120 setup.exe", false, "setup.exe", 8, 5120, QDateTime(QDate(2026, 12, 13), QTime(13, 5), Qt::UTC)},
    };
    // Among the cases, the fraction .250 becomes 250 milliseconds, the two spaces in "report
    // 2.txt" survive, the link's name ends before the arrow, and 01:05PM becomes 13:05. A line
    // that gives no size yields 0.
    for (const Case& c : cases) {
        const QList<FTPListing::Entry> entries = FTPListing::parse(c.line + "\r\n", c.machine, now);
        // Has to be an ASSERT, because first() on an empty list is undefined.
        ASSERT_EQ(entries.size(), 1) << c.line.constData();
        EXPECT_EQ(entries.first().name, QString::fromUtf8(c.name)) << c.line.constData();
        EXPECT_EQ(entries.first().type, c.type) << c.line.constData();
        EXPECT_EQ(entries.first().size, c.size) << c.line.constData();
        EXPECT_EQ(entries.first().modified(), c.modified) << c.line.constData();
    }
}

// A listing comes from the server, so a name in it must not point outside the listed folder.
// Entries such as "..", "../x" or "a/b" are dropped and the rest is kept.
TEST(FTPListing, NamesThatLeadOutAreSkipped)
{
    // Seven entries, of which only "fine" stays. One ".." claims to be an ordinary folder, so the
    // name has to be checked and not just the type. The zero byte is added separately, because a
    // string literal passed to QByteArray would end at it.
    const QByteArray machine = QByteArray("type=cdir; .\r\ntype=pdir; ..\r\ntype=dir; ..\r\ntype=file;size=1; ../x\r\n"
                                          "type=file;size=1; a/b\r\ntype=file;size=1; nul")
        + QByteArray(1, '\0') + QByteArray("x\r\ntype=file;size=1; fine\r\n");
    const QList<FTPListing::Entry> entries = FTPListing::parse(machine, true);
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries.first().name, "fine");
    // The same rule for Unix lines: of four entries one remains.
    const QByteArray unix = "drwxr-xr-x 2 o g 1 Jan 1 2024 .\r\ndrwxr-xr-x 2 o g 1 Jan 1 2024 ..\r\n"
                            "-rw-r--r-- 1 o g 1 Jan 1 2024 ../../etc/passwd\r\n-rw-r--r-- 1 o g 1 Jan 1 2024 fine\r\n";
    ASSERT_EQ(FTPListing::parse(unix, false).size(), 1);
}

// What escaped() or quoted() writes, words() must read back as a single word with the same
// characters, including spaces, quotes, backslashes and line breaks.
TEST(FTPCommandSession, ScriptsKeepEveryNameWhole)
{
    const QString names[] = {QStringLiteral("My Docs"), QStringLiteral("quote\" and \\ slash"),
                             QStringLiteral("line\nbreak\r"), QStringLiteral("  spaced  ")};
    for (const QString& name : names) {
        EXPECT_EQ(FTPCommandSession::words(QStringLiteral("put ") + FTPCommandSession::escaped(name)),
                  (QStringList{QStringLiteral("put"), name}));
        // The space before mkdir must not produce an empty first word.
        EXPECT_EQ(FTPCommandSession::words(QStringLiteral(" mkdir ") + FTPCommandSession::quoted(name)),
                  (QStringList{QStringLiteral("mkdir"), name}));
    }
    EXPECT_EQ(FTPCommandSession::escaped(QStringLiteral("/backup/My Docs")), "/backup/My\\ Docs");
    // A path that starts with a slash ignores the current folder, so "/." gives the root and not
    // /backup.
    EXPECT_EQ(FTPCommandSession::resolved(QStringLiteral("/backup"), QStringLiteral("/.")), "/");
    // "sub/.." cancels out, which leaves x below /backup.
    EXPECT_EQ(FTPCommandSession::resolved(QStringLiteral("/backup"), QStringLiteral("sub/../x")), "/backup/x");
    // Going up from the root stays at the root, so the two ".." have no effect.
    EXPECT_EQ(FTPCommandSession::resolved(QStringLiteral("/"), QStringLiteral("../../etc")), "/");
}

// Takes one file through its whole life on the server: folder made, file uploaded, listed,
// downloaded and deleted, folder removed. Names with spaces are used throughout.
TEST_F(FTPConnectionTest, UploadListDownloadAndCommands)
{
    FTPTestServer server(path("server"));
    ASSERT_TRUE(server.started()) << server.errors().toStdString();
    FTPConnection connection(endpointFor(server));
    // The text after << is evaluated only when the check fails, so the second login happens only
    // then.
    ASSERT_TRUE(connection.login()) << connection.login().describe().toStdString();
    EXPECT_TRUE(connection.offersMachineListing());

    const QString local = writeFile("src/report 1.txt", "twelve bytes");
    ASSERT_TRUE(connection.command("MKD", "/backup/Sub Folder"));
    const FTPResult uploaded = connection.upload(local, "/backup/Sub Folder", "report 1.txt");
    ASSERT_TRUE(uploaded) << uploaded.describe().toStdString();
    EXPECT_EQ(TestSupport::readFile(path("server/backup/Sub Folder/report 1.txt")), "twelve bytes");
    // Hidden files are listed too, so a temporary file left behind by the upload would show up
    // here.
    EXPECT_EQ(QDir(path("server/backup/Sub Folder")).entryList(QDir::Files | QDir::Hidden), QStringList{"report 1.txt"});

    QByteArray text;
    bool machine = false;
    // `machine` is filled in by the call and tells which layout the text has; parse needs it to
    // read the lines properly.
    ASSERT_TRUE(connection.list("/backup/Sub Folder", &text, &machine));
    const QList<FTPListing::Entry> entries = FTPListing::parse(text, machine);
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries.first().name, "report 1.txt");
    // "twelve bytes" is 12 characters long: 6, a space and 5.
    EXPECT_EQ(entries.first().size, 12);
    EXPECT_TRUE(entries.first().hasDate);

    ASSERT_TRUE(connection.download("/backup/Sub Folder", "report 1.txt", path("back.txt")));
    EXPECT_EQ(TestSupport::readFile(path("back.txt")), "twelve bytes");

    const FTPResult missing = connection.command("DELE", "/backup/nothing-here");
    EXPECT_FALSE(missing);
    // The server's own reply code is passed on, so a caller can tell a refused command from a
    // broken connection.
    EXPECT_EQ(missing.replyCode, 550);
    EXPECT_TRUE(missing.reply.startsWith("550")) << missing.reply.toStdString();
    // The file goes first, so that the folder is empty when RMD comes.
    EXPECT_TRUE(connection.command("DELE", "/backup/Sub Folder/report 1.txt"));
    EXPECT_TRUE(connection.command("RMD", "/backup/Sub Folder"));
    EXPECT_FALSE(QFileInfo::exists(path("server/backup/Sub Folder")));
    EXPECT_FALSE(server.commandLog().contains("secret")) << "the password is never logged by the server either";
}

TEST_F(FTPConnectionTest, UploadsKeepTheFileDateWhereTheServerLetsItBeSet)
{
    // A file dated long ago goes up and comes back; a server with MFMT
    // keeps its date, one without holds it as written (that is no failure).
    // Either way the download takes the server's date.
    constexpr qint64 kOld = 1'600'000'000; // 2020-09-13, in whole seconds
    struct Case {
        const char* name;
        QStringList arguments;
        bool setsDates;
    };
    const Case cases[] = {{"with MFMT", {}, true}, {"without MFMT", {"--no-mfmt"}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases use the same server folder, so the file of the first must be gone before the
        // second.
        QDir(path("server/backup")).removeRecursively();
        QDir().mkpath(path("server/backup"));
        FTPTestServer server(path("server"), c.arguments);
        ASSERT_TRUE(server.started()) << server.errors().toStdString();
        FTPConnection connection(endpointFor(server));
        ASSERT_TRUE(connection.login());
        EXPECT_EQ(connection.setsModificationTimes(), c.setsDates);

        const QString local = writeFile("src/dated file.txt", "dated contents");
        // The first entry is the access time, the second the modification time. The latter lies
        // 0.75 seconds after kOld, yet kOld itself is expected below, so the fraction is cut off
        // and not rounded up.
        const timespec times[2] = {{kOld, 250'000'000}, {kOld, 750'000'000}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(local).constData(), times, 0), 0);
        const qint64 beforeUpload = QDateTime::currentSecsSinceEpoch();
        const FTPResult uploaded = connection.upload(local, "/backup", "dated file.txt");
        ASSERT_TRUE(uploaded) << uploaded.describe().toStdString();
        const QString held = path("server/backup/dated file.txt");
        EXPECT_EQ(TestSupport::readFile(held), "dated contents");
        EXPECT_EQ(QDir(path("server/backup")).entryList(QDir::Files | QDir::Hidden), QStringList{"dated file.txt"})
            << "the date is set on the temporary copy, which then takes its name";
        // Read from the server's disk, this is the value that the listing and the download are
        // compared with. That way the same checks serve both kinds of server.
        const qint64 heldSeconds = QFileInfo(held).lastModified().toSecsSinceEpoch();
        // Without MFMT the file has the time of its upload. One second of slack allows for clocks
        // that round differently: with 1000 before the upload, 999 still passes.
        if (c.setsDates)
            EXPECT_EQ(heldSeconds, kOld);
        else
            EXPECT_GE(heldSeconds, beforeUpload - 1);

        QList<FTPListing::Entry> entries;
        QStringList refused;
        ASSERT_TRUE(connection.listEntries("/backup", &entries, &refused));
        ASSERT_EQ(entries.size(), 1);
        EXPECT_EQ(entries.first().modified().toSecsSinceEpoch(), heldSeconds) << "the listing tells the same date";

        ASSERT_TRUE(connection.download("/backup", "dated file.txt", path("back.txt")));
        EXPECT_EQ(TestSupport::readFile(path("back.txt")), "dated contents");
        EXPECT_EQ(QFileInfo(path("back.txt")).lastModified().toSecsSinceEpoch(), heldSeconds);
        // Removed so that the next case can't pass its checks with this download.
        QFile::remove(path("back.txt"));
    }
}

// Two refusals: a wrong password, whose text must not turn up in the error, and a name that would
// smuggle in a second command.
TEST_F(FTPConnectionTest, RefusedLoginAndUnsendableNames)
{
    FTPTestServer server(path("server"));
    ASSERT_TRUE(server.started());
    FTPConnection wrong(endpointFor(server, QStringLiteral("wrong")));
    const FTPResult refused = wrong.login();
    EXPECT_FALSE(refused);
    // A flag of its own separates a rejected password from other failures.
    EXPECT_TRUE(refused.loginRefused);
    EXPECT_FALSE(refused.describe().contains("wrong"));

    FTPConnection connection(endpointFor(server));
    // In FTP, CR LF ends a command. Sent as it stands, this name would become "MKD /backup/x"
    // followed by "DELE important".
    const FTPResult injected = connection.command("MKD", "/backup/x\r\nDELE important");
    EXPECT_FALSE(injected);
    EXPECT_FALSE(server.commandLog().contains("DELE important"));
}

// Goes through the ways a certificate can be met: unknown, different from the accepted one, and
// accepted. At the end a login without TLS is tried on the same server.
TEST_F(FTPConnectionTest, FTPSWithASelfSignedCertificate)
{
    // A certificate of the test's own, made with python3-openssl.
    const QString certificate = path("server.crt");
    const QString key = path("server.key");
    QString problem;
    const QString fingerprint = TestSupport::makeSelfSignedCertificate(certificate, key, &problem);
    // Stops the test with the reason if no certificate could be made, since the rest compares
    // against this fingerprint.
    ASSERT_EQ(fingerprint.size(), 95) << problem.toStdString();

    FTPTestServer server(path("server"), {"--tls-cert", certificate, "--tls-key", key});
    ASSERT_TRUE(server.started()) << server.errors().toStdString();
    FTPEndpoint secure = endpointFor(server);
    secure.useTLS = true;

    const FTPResult untrusted = FTPConnection(secure).login();
    EXPECT_FALSE(untrusted);
    // The refused login still hands back the fingerprint, which is the value to put into
    // acceptedCertificate for a later login.
    EXPECT_EQ(untrusted.certificateFingerprint, fingerprint);
    EXPECT_TRUE(untrusted.message.contains(fingerprint)) << untrusted.message.toStdString();
    // The log covers the server's whole life, so this has to be checked before the accepted login
    // below sends USER.
    EXPECT_FALSE(server.commandLog().contains("USER")) << "nothing is sent before the server is trusted";

    FTPEndpoint other = secure;
    // Changes just the first two characters. A fingerprint that starts with "00" gets "11" and any
    // other gets "00", so the result always differs from the real one.
    other.acceptedCertificate = QString(fingerprint).replace(0, 2, fingerprint.startsWith("00") ? "11" : "00");
    EXPECT_FALSE(FTPConnection(other).login()) << "only the accepted certificate is trusted";

    secure.acceptedCertificate = fingerprint;
    FTPConnection trusted(secure);
    ASSERT_TRUE(trusted.login()) << trusted.login().describe().toStdString();
    const QString local = writeFile("secret.txt", "over TLS");
    const FTPResult sent = trusted.upload(local, "/backup", "secret.txt");
    ASSERT_TRUE(sent) << sent.describe().toStdString() << server.commandLog().constData();
    EXPECT_EQ(TestSupport::readFile(path("server/backup/secret.txt")), "over TLS");
    // AUTH TLS protects the control connection, where commands and the password travel; PROT P is
    // needed separately for file contents and listings.
    EXPECT_TRUE(server.commandLog().contains("AUTH TLS"));
    EXPECT_TRUE(server.commandLog().contains("PROT P")) << "the data goes encrypted too";

    FTPEndpoint plain = endpointFor(server);
    EXPECT_FALSE(FTPConnection(plain).login()) << "the server asks for TLS; a plain login is refused";
}

// Downloads a file far larger than the small file system that should receive it. The refusal must
// come with its reason, without a lost connection and without leaving a partial file.
TEST_F(FTPConnectionTest, ADownloadThatCannotFitIsRefusedOnce)
{
    const SmallFileSystem local(path("local"), QStringLiteral("1m"));
    const SmallFileSystem served(path("server/backup/sparse"), QStringLiteral("1m"));
    // Skips the test where the small file systems can't be mounted.
    if (!local.mounted() || !served.mounted())
        GTEST_SKIP() << SmallFileSystem::skipReason();
    {
        QFile huge(path("server/backup/sparse/huge"));
        // The file has a length but no data blocks, so it fits on a file system of 1 MB. The block
        // around it closes the file before the server starts.
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly) && huge.resize(qint64(1) << 62)) << "a sparse file of 2^62 bytes";
    }
    FTPTestServer server(path("server"));
    ASSERT_TRUE(server.started());
    FTPConnection connection(endpointFor(server));
    const FTPResult result = connection.download("/backup/sparse", "huge", path("local/huge"));
    EXPECT_FALSE(result);
    EXPECT_FALSE(result.connectionLost) << "not worth another attempt";
    EXPECT_TRUE(result.message.contains("Not enough free space for")) << result.describe().toStdString();
    // Hidden names count as well, so a temporary file would be noticed.
    EXPECT_TRUE(QDir(path("local")).entryList(QDir::Files | QDir::Hidden).isEmpty());
    // The same file again, now with the folder as part of the name. The space check has to find
    // its size in this form too.
    const FTPResult after = connection.download("/backup", "sparse/huge", path("local/huge"));
    EXPECT_FALSE(after);
    EXPECT_TRUE(after.message.contains("Not enough free space for")) << after.describe().toStdString();
}
