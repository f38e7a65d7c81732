// SPDX-License-Identifier: GPL-3.0-or-later
// Every destination backend through the same cases: a local folder, and a
// folder on the FTP (pyftpdlib, plain and with TLS) and SFTP (OpenSSH)
// servers of the tests, all serving folders of this program's own, so that
// each case can look at what really arrived. The servers start once.
#include "storage/Destination.h"
#include "storage/DestinationPath.h"
#include "storage/RemoteDestination.h"

#include "engine/finder/FileSystem.h"
#include "ftp/SFTPConnection.h"
#include "util/FileName.h"
#include "util/PartialName.h"

#include "support/FTPTestServer.h"
#include "support/SSHTestServer.h"
#include "support/SmallFileSystem.h"
#include "support/TestCertificate.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Kind = DestinationResult::Kind;

// The parameter of each case. FTP and FTPS put their folders under the same served root and differ
// in server, location kind and TLS.
enum class Backend { Local, FTP, FTPS, SFTP };

// Splits a date into seconds and nanoseconds, and is also the precision the cases expect of the
// server backends.
constexpr qint64 kSecondNs = 1'000'000'000;
// A date with nanoseconds, so that every precision shows.
constexpr qint64 kDateNs = 1'700'000'123 * kSecondNs + 456'789'123;
// Small enough to fill quickly: the tmpfs and the FTP servers' quota.
constexpr qint64 kRoomBytes = 256 * 1024;

// Gives the suffix of a case's name in the test runner, so each name has to be unique and made of
// letters and digits. The empty return is reached only by a value outside the enum.
QString backendName(Backend backend)
{
    switch (backend) {
    case Backend::Local:
        return QStringLiteral("Local");
    case Backend::FTP:
        return QStringLiteral("FTP");
    case Backend::FTPS:
        return QStringLiteral("FTPS");
    case Backend::SFTP:
        return QStringLiteral("SFTP");
    }
    return {};
}

// Sets access and modification time alike. The link flag dates a link itself and not its target.
// kDateNs becomes 1'700'000'123 seconds and 456'789'123 nanoseconds.
void setModified(const QString& path, qint64 ns)
{
    const struct timespec times[2] = {{time_t(ns / kSecondNs), long(ns % kSecondNs)}, {time_t(ns / kSecondNs), long(ns % kSecondNs)}};
    ::utimensat(AT_FDCWD, FileName::encoded(path).constData(), times, AT_SYMLINK_NOFOLLOW);
}

// Looks at the real folder behind a destination, past the layer under test. Hidden and system
// entries are asked for so that dot names and dangling links show too. The names come sorted, so
// cases can compare them with a literal list.
QStringList namesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Looks at one folder only and doesn't go down into subfolders.
bool holdsTemporaryNames(const QString& folder)
{
    for (const QString& name : namesIn(folder)) {
        if (FileSystem::isPartialName(name))
            return true;
    }
    return false;
}

// The servers of the whole program, and the folders they serve.
struct Servers {
    // Stays the first member: members are destroyed in reverse order, so the servers and the small
    // mount are gone before the folder they use is removed.
    QTemporaryDir folder;
    QString ftpRoot;
    // Stays empty when no certificate could be made, which started() takes as a failure. The FTPS
    // targets pass it as the certificate they accept.
    QString fingerprint;
    QString knownHosts;
    std::unique_ptr<FTPTestServer> ftp;
    std::unique_ptr<FTPTestServer> ftpFull; // the same folder with a quota
    std::unique_ptr<FTPTestServer> ftps;
    std::unique_ptr<FTPTestServer> ftpsFull;
    std::unique_ptr<SSHTestServer> ssh;
    std::unique_ptr<SmallFileSystem> small;
    // Gathers what went wrong while the certificate was made or the SSH host key was trusted.
    // SetUp() prints it when the servers aren't up.
    QString problem;

    // The order matters: the served folder and the certificate files have to exist before the FTP
    // servers are started with their paths.
    Servers()
    {
        ftpRoot = folder.filePath("ftp");
        QDir().mkpath(ftpRoot);
        const QString certificate = folder.filePath("server.crt");
        const QString key = folder.filePath("server.key");
        fingerprint = TestSupport::makeSelfSignedCertificate(certificate, key, &problem);
        const QStringList tls{"--tls-cert", certificate, "--tls-key", key};
        const QStringList quota{"--quota", QString::number(kRoomBytes)};
        ftp = std::make_unique<FTPTestServer>(ftpRoot);
        // The quota belongs to the server and not to the folder, so a second server over the same
        // root gives a full destination without a mount.
        ftpFull = std::make_unique<FTPTestServer>(ftpRoot, quota);
        ftps = std::make_unique<FTPTestServer>(ftpRoot, tls);
        ftpsFull = std::make_unique<FTPTestServer>(ftpRoot, tls + quota);
        ssh = std::make_unique<SSHTestServer>(folder.filePath("sshd"));
        // Room for the full cases of Local and SFTP, which have no quota to lean on.
        small = std::make_unique<SmallFileSystem>(folder.filePath("small"), QString::number(kRoomBytes));
        knownHosts = folder.filePath("known_hosts");
        // The host key is trusted once, into the known hosts file that every SFTP target names
        // later. It needs the running server, for its port, user and fingerprint.
        if (ssh->started()) {
            DestinationCredentials credentials;
            credentials.keyFile = ssh->authorizedKeyFile();
            credentials.knownHostsFile = knownHosts;
            const Location location = Location::remote(Location::Kind::SFTP, "127.0.0.1", ssh->port(), ssh->user(), {});
            const FTPEndpoint endpoint = RemoteDestination::endpointFor(location, credentials);
            if (const FTPResult trusted = SFTPConnection::trustHost(endpoint, ssh->hostKeyFingerprint()); !trusted)
                problem += trusted.describe();
        }
    }
    // The small file system is left out on purpose: a machine where it can't be mounted still runs
    // the other cases, and those that need it skip themselves.
    bool started() const
    {
        return !fingerprint.isEmpty() && ftp->started() && ftpFull->started() && ftps->started() && ftpsFull->started()
            && ssh->started();
    }
};

// Set from SetUpTestSuite() to TearDownTestSuite() and null outside. The backends are parameters
// of one instantiated suite, so they share these servers.
Servers* servers = nullptr;

// Where one case's destination lives: its location, and the local folder
// that holds what the destination holds.
struct Target {
    // What the layer is given to open. The folder below is the same place seen directly on disk,
    // which the cases use to check what the layer claims.
    Location location;
    DestinationCredentials credentials;
    QString folder;
};

// Runs each case once per backend. A case asks target() for an empty root of its own, opens it
// through the layer, and then compares the layer's answers with the folder on disk.
class DestinationConformanceTest : public VantoryTest, public ::testing::WithParamInterface<Backend> {
public:
    static void SetUpTestSuite()
    {
        qunsetenv("SSH_AUTH_SOCK"); // the tests' logins are their own
        servers = new Servers;
    }
    static void TearDownTestSuite()
    {
        // Stops the servers and removes their folder. The pointer is cleared so that a repeated
        // run starts again from a new set.
        delete servers;
        servers = nullptr;
    }

protected:
    void SetUp() override
    {
        VantoryTest::SetUp();
        // A fatal failure here keeps the case's body from running, so the bodies can use the
        // servers without asking again.
        ASSERT_TRUE(servers->started()) << servers->problem.toStdString() << servers->ssh->errors().toStdString();
    }

    // A fresh destination root for this case; `full` puts it where little room is left.
    Target target(bool full = false)
    {
        // Counts over all cases and backends, giving case-1, case-2 and so on. The servers'
        // folders outlive a single case, so a repeated name would show one case the leftovers of
        // another.
        static int cases = 0;
        const QString name = QStringLiteral("case-%1").arg(++cases);
        Target made;
        made.credentials.watchdogSeconds = 10;
        // Lies within the small mount, which the full cases of Local and SFTP share.
        const QString smallFolder = servers->folder.filePath("small/" + name);
        switch (GetParam()) {
        case Backend::Local:
            made.folder = full ? smallFolder : servers->folder.filePath("local/" + name);
            made.location = Location::local(made.folder);
            break;
        case Backend::FTP:
        case Backend::FTPS: {
            const bool tls = GetParam() == Backend::FTPS;
            // Being full is a matter of which server is asked here: the folder is under the same
            // root either way.
            const FTPTestServer& server = tls ? (full ? *servers->ftpsFull : *servers->ftps) : (full ? *servers->ftpFull : *servers->ftp);
            made.folder = servers->ftpRoot + QLatin1Char('/') + name;
            // The path is relative to the served root, so the bare case name is enough. SFTP below
            // gets the absolute folder instead.
            made.location = Location::remote(tls ? Location::Kind::FTPS : Location::Kind::FTP, "127.0.0.1", server.port(),
                                             "backup", name);
            made.credentials.password = QStringLiteral("secret");
            made.credentials.acceptedCertificate = servers->fingerprint;
            break;
        }
        case Backend::SFTP:
            made.folder = full ? smallFolder : servers->folder.filePath("sftp/" + name);
            made.location = Location::remote(Location::Kind::SFTP, "127.0.0.1", servers->ssh->port(), servers->ssh->user(),
                                             made.folder);
            made.credentials.keyFile = servers->ssh->authorizedKeyFile();
            made.credentials.knownHostsFile = servers->knownHosts;
            break;
        }
        // Made directly on disk, so the root exists before the destination is opened and no case
        // depends on the layer to create it.
        QDir().mkpath(made.folder);
        return made;
    }
    std::unique_ptr<Destination> open(const Target& where) const
    {
        return Destination::open(where.location, where.credentials);
    }
    // Writes the source of a put under the case's own "local" folder, where path("local/...")
    // finds it again, and dates it so that the date can be looked for at the destination.
    QString localFile(const QString& name, const QByteArray& contents, qint64 modifiedNs = kDateNs) const
    {
        const QString file = writeFile("local/" + name, contents);
        setModified(file, modifiedNs);
        return file;
    }
    // A file nobody can squeeze: its bytes differ all along.
    QByteArray bytes(qint64 size) const
    {
        QByteArray data(size, Qt::Uninitialized);
        // Without the i / 251 term the pattern would repeat every 256 bytes. With it, byte 0 is 0
        // and byte 256 is 1, so a block that is lost or written twice shows in the comparison.
        for (qint64 i = 0; i < size; ++i)
            data[i] = char((i * 7919 + i / 251) & 0xff);
        return data;
    }
    // The FTP backends get their limit from a server's quota; Local and SFTP need the mount. Ask
    // this before target(true).
    bool smallRoomAvailable() const { return GetParam() == Backend::FTP || GetParam() == Backend::FTPS || servers->small->mounted(); }
};

// A date as the destination keeps it: exactly where it keeps nanoseconds,
// else within its step.
void expectDate(const DestinationEntry& entry, qint64 expectedNs, qint64 precisionNs)
{
    // A fatal failure leaves only this helper, and the calling case goes on.
    ASSERT_TRUE(entry.hasModified) << entry.name.toStdString();
    // The comparison is strict. With a precision of 1 the dates must be equal; with whole seconds
    // kDateNs may come back 456'789'123 too small and still pass. The lower bound of 1 keeps a
    // precision of 0 from failing even equal dates.
    EXPECT_LT(std::llabs(entry.modifiedNs - expectedNs), std::max<qint64>(precisionNs, 1))
        << entry.name.toStdString() << ": " << entry.modifiedNs << " for " << expectedNs;
}

} // namespace

TEST_P(DestinationConformanceTest, APutShowsInStatAndListWithItsSizeAndDate)
{
    const Target where = target();
    const std::unique_ptr<Destination> destination = open(where);
    const DestinationCapabilities can = destination->capabilities();
    EXPECT_GT(can.timePrecisionNs, 0) << "every backend here sets dates";

    const QByteArray contents = bytes(70'000);
    qint64 reported = 0;
    // The callback overwrites the value instead of adding, so the check below wants the last
    // report to be the whole 70'000 bytes.
    const DestinationResult put = destination->put(localFile("report.txt", contents), "report.txt", [&](qint64 sent) { reported = sent; });
    ASSERT_TRUE(put) << put.why.toStdString();
    // Read from disk and not through the layer, so a put that only claims success fails here.
    EXPECT_EQ(TestSupport::readFile(where.folder + "/report.txt"), contents);
    EXPECT_EQ(reported, contents.size());

    DestinationEntry entry;
    ASSERT_TRUE(destination->stat("report.txt", &entry));
    EXPECT_EQ(entry.name, "report.txt");
    EXPECT_EQ(entry.kind, DestinationEntry::Kind::File);
    EXPECT_EQ(entry.sizeBytes, contents.size());
    if (can.keepsDates)
        expectDate(entry, kDateNs, can.timePrecisionNs);

    ASSERT_TRUE(destination->makeFolder("sub"));
    QList<DestinationEntry> listed;
    ASSERT_TRUE(destination->list("", &listed));
    // Exactly two: a temporary name or a dot entry in the listing would make it more. The loop
    // accepts either order, as none is promised.
    ASSERT_EQ(listed.size(), 2);
    for (const DestinationEntry& item : listed) {
        if (item.name == "sub") {
            EXPECT_TRUE(item.isFolder());
        } else {
            EXPECT_EQ(item.name, "report.txt");
            EXPECT_EQ(item.sizeBytes, contents.size());
        }
    }
    DestinationEntry root;
    // The empty path names the destination's root.
    ASSERT_TRUE(destination->stat("", &root));
    EXPECT_TRUE(root.isFolder());
    EXPECT_EQ(destination->stat("missing.txt", &entry).kind, Kind::NotFound);
    // A missing parent has to be told as plainly as a missing item, and not as some other failure.
    EXPECT_EQ(destination->stat("missing/deeper.txt", &entry).kind, Kind::NotFound);

    // And back again, over a local file that is there already.
    const QString fetched = writeFile("fetched/report.txt", "older");
    ASSERT_TRUE(destination->get("report.txt", fetched));
    EXPECT_EQ(TestSupport::readFile(fetched), contents);
    // Both ends are checked, since a get writes locally and a put writes at the destination.
    EXPECT_FALSE(holdsTemporaryNames(path("fetched")));
    EXPECT_FALSE(holdsTemporaryNames(where.folder));
}

TEST_P(DestinationConformanceTest, TheCapabilitiesAreTheBackendsOwn)
{
    const Target where = target();
    // The capabilities are held by value, so they outlast the destination, which is gone at the
    // end of this statement.
    const DestinationCapabilities can = open(where)->capabilities();
    const bool local = GetParam() == Backend::Local;
    EXPECT_EQ(can.atomicReplace, local);
    EXPECT_EQ(can.symbolicLinks, local);
    EXPECT_EQ(can.hardLinks, local);
    EXPECT_EQ(can.modes, local);
    EXPECT_EQ(can.extendedAttributes, local);
    // Giving files to other owners takes root, so the answer depends on who runs the tests.
    EXPECT_EQ(can.owners, local && ::geteuid() == 0);
    EXPECT_EQ(can.timePrecisionNs, local ? 1 : kSecondNs) << "the tests' folders have nanoseconds; the servers set seconds";
    EXPECT_TRUE(can.keepsDates);
}

TEST_P(DestinationConformanceTest, APutThatFailsHalfWayLeavesTheOldCopyWholeAndNoTemporaryName)
{
    // Asked before a target is made, because the small folder is of use only while the file system
    // is mounted there.
    if (!smallRoomAvailable())
        GTEST_SKIP() << SmallFileSystem::skipReason();
    const Target where = target(true);
    const std::unique_ptr<Destination> destination = open(where);
    // A few bytes, so that it fits into the small room and there is an old copy to lose.
    const QByteArray old = "the copy that was there";
    ASSERT_TRUE(destination->put(localFile("old.txt", old), "data.bin"));

    // 524'288 bytes into room for 262'144: the put can start but can't finish. It aims at the
    // existing name, so writing straight into data.bin would ruin the old copy.
    const DestinationResult failed = destination->put(localFile("big.bin", bytes(2 * kRoomBytes)), "data.bin");
    EXPECT_FALSE(failed);
    if (GetParam() != Backend::SFTP) { // OpenSSH's server tells a full disk as a plain failure
        EXPECT_EQ(failed.kind, Kind::NoSpace) << failed.why.toStdString();
    }
    EXPECT_FALSE(failed.why.isEmpty());
    EXPECT_EQ(TestSupport::readFile(where.folder + "/data.bin"), old);
    // The whole listing is compared, so a leftover of any name fails, not just one that looks
    // temporary.
    EXPECT_EQ(namesIn(where.folder), QStringList{"data.bin"}) << "no temporary name left behind";

    // A new item that does not fit leaves nothing either.
    EXPECT_FALSE(destination->put(path("local/big.bin"), "new.bin"));
    EXPECT_EQ(namesIn(where.folder), QStringList{"data.bin"});
}

TEST_P(DestinationConformanceTest, AGetThatDoesNotFitLeavesTheLocalCopyWholeAndNoTemporaryName)
{
    const Target where = target();
    const std::unique_ptr<Destination> destination = open(where);
    ASSERT_TRUE(destination->put(localFile("big.bin", bytes(2 * kRoomBytes)), "big.bin"));
    // Here the local side is the small one, so the mount is the case's own and is needed for every
    // backend. The destination has its full room.
    SmallFileSystem room(path("room"), QString::number(kRoomBytes));
    if (!room.mounted())
        GTEST_SKIP() << SmallFileSystem::skipReason();
    // Written after the mount: a file put there before would be hidden beneath it.
    const QString kept = writeFile("room/big.bin", "the local copy");

    // Twice what the room holds, so it runs out while the new copy is being written. The old one
    // has to survive that.
    const DestinationResult fetched = destination->get("big.bin", kept);
    EXPECT_FALSE(fetched);
    EXPECT_FALSE(fetched.why.isEmpty());
    EXPECT_EQ(TestSupport::readFile(kept), "the local copy");
    EXPECT_EQ(namesIn(path("room")), QStringList{"big.bin"}) << "no temporary name left behind";
}

TEST_P(DestinationConformanceTest, ARenameReplacesAFileButNeverAFolderAndLosesNothing)
{
    const Target where = target();
    const std::unique_ptr<Destination> destination = open(where);
    ASSERT_TRUE(destination->put(localFile("a.txt", "new"), "a.txt"));
    ASSERT_TRUE(destination->put(localFile("b.txt", "old"), "b.txt"));

    // The inode is noted before the rename, so that the moved file can be told from a copy with
    // the same contents.
    struct stat moving {};
    ASSERT_EQ(::lstat(FileName::encoded(where.folder + "/a.txt").constData(), &moving), 0);
    const DestinationResult renamed = destination->rename("a.txt", "b.txt");
    ASSERT_TRUE(renamed) << renamed.why.toStdString();
    // Only a backend that promises an atomic replace is held to this; the others may take several
    // steps.
    if (destination->capabilities().atomicReplace) {
        struct stat moved {};
        ASSERT_EQ(::lstat(FileName::encoded(where.folder + "/b.txt").constData(), &moved), 0);
        EXPECT_EQ(moved.st_ino, moving.st_ino) << "one rename, no copy";
    }
    EXPECT_EQ(TestSupport::readFile(where.folder + "/b.txt"), "new");
    EXPECT_EQ(namesIn(where.folder), QStringList{"b.txt"}) << "the old copy's aside name went with it";

    ASSERT_TRUE(destination->makeFolder("folder"));
    ASSERT_TRUE(destination->put(localFile("inside.txt", "inside"), "folder/inside.txt"));
    // A file must not take a folder's place, whatever the folder holds. The listing and contents
    // below show that neither side was touched.
    EXPECT_EQ(destination->rename("b.txt", "folder").kind, Kind::Exists);
    EXPECT_EQ(destination->rename("missing.txt", "b.txt").kind, Kind::NotFound);
    destination->rename("b.txt", "b.txt"); // onto itself: whatever the server says, the file stays
    EXPECT_EQ(namesIn(where.folder), (QStringList{"b.txt", "folder"}));
    EXPECT_EQ(TestSupport::readFile(where.folder + "/b.txt"), "new");
    EXPECT_EQ(TestSupport::readFile(where.folder + "/folder/inside.txt"), "inside");

    // A folder may be renamed with what it holds, and a file may move into another folder: both
    // end in "moved".
    ASSERT_TRUE(destination->rename("folder", "moved"));
    ASSERT_TRUE(destination->rename("b.txt", "moved/b.txt"));
    EXPECT_EQ(namesIn(where.folder), QStringList{"moved"});
    EXPECT_EQ(namesIn(where.folder + "/moved"), (QStringList{"b.txt", "inside.txt"}));
}

TEST_P(DestinationConformanceTest, APathThatLeadsOutIsRefusedBeforeAnythingIsTouched)
{
    const Target where = target();
    const std::unique_ptr<Destination> destination = open(where);
    // The parent of the destination's root, where "../escaped.txt" would land. Its listing is
    // compared before and after.
    const QString outside = QFileInfo(where.folder).absolutePath();
    const QStringList before = namesIn(outside);
    const QString file = localFile("evil.txt", "evil");
    // Opening may already have talked to the server. Clearing the log here means that whatever it
    // holds at the end was sent for a refused path.
    if (GetParam() == Backend::FTP)
        servers->ftp->clearCommandLog();

    // The paths climb out directly or by way of a subfolder, start at the root of the file system,
    // have empty or dot parts, or carry control characters. A line break matters most for FTP,
    // where commands end with one: "\r\nDELE x" would reach the server as a command of its own.
    for (const QString& bad : {QStringLiteral("../escaped.txt"), QStringLiteral("sub/../../escaped.txt"), QStringLiteral(".."),
                               QStringLiteral("./escaped.txt"), QStringLiteral("/tmp/escaped.txt"), QStringLiteral("sub//x"),
                               QStringLiteral("sub/"), QStringLiteral("line\nbreak"), QStringLiteral("tab\tname"),
                               QStringLiteral("nul") + QChar(0) + QStringLiteral("x"), QStringLiteral("\r\nDELE x")}) {
        SCOPED_TRACE(bad.toStdString());
        DestinationEntry entry;
        QList<DestinationEntry> entries;
        // Each operation that takes a path is tried, and rename with the bad path on either side,
        // so that none can miss the check.
        EXPECT_EQ(destination->put(file, bad).kind, Kind::Refused);
        // If this were carried out it would create a local file, which the end of the case looks
        // for.
        EXPECT_EQ(destination->get(bad, path("local/fetched")).kind, Kind::Refused);
        EXPECT_EQ(destination->stat(bad, &entry).kind, Kind::Refused);
        EXPECT_EQ(destination->list(bad, &entries).kind, Kind::Refused);
        EXPECT_EQ(destination->makeFolder(bad).kind, Kind::Refused);
        EXPECT_EQ(destination->remove(bad).kind, Kind::Refused);
        EXPECT_EQ(destination->rename(bad, "x").kind, Kind::Refused);
        EXPECT_EQ(destination->rename("x", bad).kind, Kind::Refused);
        EXPECT_EQ(destination->setTimes(bad, kDateNs).kind, Kind::Refused);
        EXPECT_EQ(destination->setMode(bad, 0777).kind, Kind::Refused);
    }
    // The empty path is valid for stat and list, but there is nothing to write or remove under it.
    EXPECT_EQ(destination->put(file, "").kind, Kind::Refused) << "the root is no file";
    EXPECT_EQ(destination->remove("").kind, Kind::Refused) << "nor removed";
    EXPECT_EQ(namesIn(outside), before);
    EXPECT_TRUE(namesIn(where.folder).isEmpty());
    EXPECT_FALSE(QFile::exists(path("local/fetched")));
    if (GetParam() == Backend::FTP) {
        EXPECT_TRUE(servers->ftp->commandLog().isEmpty()) << "nothing was sent: " << servers->ftp->commandLog().constData();
    }
}

TEST_P(DestinationConformanceTest, ASymbolicLinkOnTheWayIsNotFollowedOut)
{
    const Target where = target();
    // Beside the destination in the case's own folder, so that only the link leads there.
    const QString outside = path("outside");
    QDir().mkpath(outside);
    writeFile("outside/kept.txt", "kept");
    ASSERT_TRUE(QFile::link(outside, where.folder + "/link"));
    const std::unique_ptr<Destination> destination = open(where);
    const QString file = localFile("evil.txt", "evil");
    // pyftpdlib refuses paths that resolve outside its root by itself; the
    // layer refuses every link on the way wherever the listing shows it.
    const bool layerRefuses = GetParam() == Backend::Local || GetParam() == Backend::SFTP;

    QList<DestinationEntry> entries;
    const QString fetched = path("local/fetched");
    // The list is built before the loop starts: all operations run first, in the order written,
    // and the results are looked at afterwards. An operation that got through would therefore also
    // change what the later ones find.
    for (const auto& [what, result] : std::initializer_list<std::pair<const char*, DestinationResult>>{
             {"put new", destination->put(file, "link/new.txt")},
             {"put over", destination->put(file, "link/kept.txt")},
             {"remove", destination->remove("link/kept.txt")},
             {"rename out", destination->rename("link/kept.txt", "stolen.txt")},
             {"rename in", destination->rename("stolen.txt", "link/kept.txt")},
             {"make folder", destination->makeFolder("link/new folder")},
             {"set times", destination->setTimes("link/kept.txt", kDateNs)},
             {"list", destination->list("link", &entries)},
             {"get", destination->get("link/kept.txt", fetched)},
             {"set mode of the link", destination->setMode("link", 0777)},
             {"get the link", destination->get("link", fetched)}}) {
        SCOPED_TRACE(what);
        EXPECT_FALSE(result);
        // Picks the last two entries, where the link is the item itself and the operation isn't
        // supported. In the others the path goes through the link, or lists it, and is refused.
        if (layerRefuses && QByteArray(what).endsWith("link")) {
            EXPECT_EQ(result.kind, Kind::Unsupported) << "chmod and a copy would follow the link";
        } else if (layerRefuses) {
            EXPECT_EQ(result.kind, Kind::Refused) << result.why.toStdString();
        }
    }
    EXPECT_EQ(namesIn(outside), QStringList{"kept.txt"});
    EXPECT_EQ(TestSupport::readFile(outside + "/kept.txt"), "kept");
    EXPECT_FALSE(QFile::exists(fetched));
    // The date that "set times" tried to give must not have reached the file outside.
    EXPECT_EQ(QFileInfo(outside + "/kept.txt").lastModified().toSecsSinceEpoch() == kDateNs / kSecondNs, false);

    if (GetParam() != Backend::Local)
        return;
    // The link itself is an item of the destination: told as a link, removed as one.
    DestinationEntry entry;
    ASSERT_TRUE(destination->stat("link", &entry));
    EXPECT_EQ(entry.kind, DestinationEntry::Kind::SymbolicLink);
    EXPECT_EQ(entry.linkTarget, outside);
    ASSERT_TRUE(destination->remove("link"));
    EXPECT_EQ(namesIn(outside), QStringList{"kept.txt"});

    // The root itself may be a link: where it points is the user's choice.
    const QString linkedRoot = path("linked root");
    ASSERT_TRUE(QFile::link(where.folder, linkedRoot));
    // A local destination opens without credentials.
    const std::unique_ptr<Destination> linked = Destination::open(Location::local(linkedRoot));
    ASSERT_TRUE(linked->put(file, "through the root.txt"));
    ASSERT_TRUE(linked->list("", &entries));
    // The link was removed above and the root was otherwise empty, so the new file is the only
    // entry.
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(TestSupport::readFile(where.folder + "/through the root.txt"), "evil");
}

TEST_P(DestinationConformanceTest, AnItemThatIsALinkIsReplacedOrRefusedNeverFollowed)
{
    const Target where = target();
    writeFile("outside/kept.txt", "kept");
    const QString kept = path("outside/kept.txt");
    // A known date, so that a setTimes() that followed the link would show as one hour later.
    setModified(kept, kDateNs);
    ASSERT_TRUE(QFile::link(kept, where.folder + "/file link"));
    ASSERT_TRUE(QFile::link(kept, where.folder + "/other link"));
    const std::unique_ptr<Destination> destination = open(where);

    const DestinationResult dated = destination->setTimes("file link", kDateNs + 3600 * kSecondNs);
    if (GetParam() != Backend::Local) { // a local link takes a date of its own
        EXPECT_FALSE(dated);
    }
    EXPECT_EQ(QFileInfo(kept).lastModified().toSecsSinceEpoch(), kDateNs / kSecondNs) << "the file outside keeps its date";
    EXPECT_FALSE(destination->setMode("file link", 0777));

    // A put or a rename replaces the link itself (pyftpdlib touches no link
    // that points out of its root at all).
    const DestinationResult put = destination->put(localFile("new.txt", "new"), "file link");
    const DestinationResult renamed = destination->rename("file link", "other link");
    // Checked ahead of the early return, so it holds for every backend, whatever became of the put
    // and the rename.
    EXPECT_EQ(TestSupport::readFile(kept), "kept");
    EXPECT_EQ(namesIn(path("outside")), QStringList{"kept.txt"});
    if (GetParam() == Backend::FTP || GetParam() == Backend::FTPS)
        return;
    ASSERT_TRUE(put) << put.why.toStdString();
    ASSERT_TRUE(renamed) << renamed.why.toStdString();
    EXPECT_EQ(TestSupport::readFile(where.folder + "/other link"), "new");
    EXPECT_FALSE(QFileInfo(where.folder + "/other link").isSymLink());
    EXPECT_EQ(namesIn(where.folder), QStringList{"other link"});
}

TEST_P(DestinationConformanceTest, OnlyAnEmptyFolderIsRemoved)
{
    const Target where = target();
    const std::unique_ptr<Destination> destination = open(where);
    ASSERT_TRUE(destination->makeFolder("folder"));
    ASSERT_TRUE(destination->makeFolder("folder")) << "a folder already there is no error";
    ASSERT_TRUE(destination->put(localFile("f.txt", "held"), "folder/f.txt"));
    // Unlike a folder that is already there, a file of that name is an error, and so is a put onto
    // a folder.
    EXPECT_EQ(destination->makeFolder("folder/f.txt").kind, Kind::Exists);
    EXPECT_EQ(destination->put(localFile("g.txt", "g"), "folder").kind, Kind::Exists);

    EXPECT_EQ(destination->remove("folder").kind, Kind::NotEmpty);
    EXPECT_EQ(TestSupport::readFile(where.folder + "/folder/f.txt"), "held");
    ASSERT_TRUE(destination->remove("folder/f.txt"));
    ASSERT_TRUE(destination->remove("folder"));
    DestinationEntry entry;
    EXPECT_EQ(destination->stat("folder", &entry).kind, Kind::NotFound);
    // Removing what is already gone is told as NotFound and not taken as success.
    EXPECT_EQ(destination->remove("folder").kind, Kind::NotFound);
    EXPECT_TRUE(namesIn(where.folder).isEmpty());

    // An item whose name no command may carry is never listed, but it is there.
    writeFile("unsendable", "held");
    QDir().mkpath(where.folder + "/odd");
    // Put there on disk, because the layer refuses a path with a tab in it.
    ASSERT_TRUE(QFile::rename(path("unsendable"), where.folder + "/odd/tab\there"));
    QList<DestinationEntry> listed;
    // The listing has to succeed even though it holds a name that can't be sent.
    ASSERT_TRUE(destination->list("odd", &listed));
    // Removing "folder" above was a real removal. The log is cleared so that an RMD found below
    // can only come from the next call.
    if (GetParam() == Backend::FTP)
        servers->ftp->clearCommandLog();
    EXPECT_EQ(destination->remove("odd").kind, Kind::NotEmpty);
    if (GetParam() == Backend::FTP) { // a server may remove a folder with what it holds: none is asked to
        EXPECT_FALSE(servers->ftp->commandLog().contains("RMD")) << servers->ftp->commandLog().constData();
    }
    EXPECT_EQ(TestSupport::readFile(where.folder + "/odd/tab\there"), "held");
}

TEST_P(DestinationConformanceTest, TimesAreKeptToTheDestinationsPrecision)
{
    const Target where = target();
    const std::unique_ptr<Destination> destination = open(where);
    const DestinationCapabilities can = destination->capabilities();
    ASSERT_TRUE(destination->put(localFile("dated.txt", "dated"), "dated.txt"));
    ASSERT_TRUE(destination->makeFolder("dated folder"));

    // A day and 111'111'111 nanoseconds after the date the put carried: 1'700'086'523 seconds and
    // 567'900'234 nanoseconds. A setTimes() that did nothing would miss it by far more than a
    // second.
    const qint64 later = kDateNs + 86'400 * kSecondNs + 111'111'111;
    for (const QString& item : {QStringLiteral("dated.txt"), QStringLiteral("dated folder")}) {
        SCOPED_TRACE(item.toStdString());
        const DestinationResult set = destination->setTimes(item, later);
        // A precision of 0 stands for a destination that can't set dates, which then has to say
        // so.
        if (can.timePrecisionNs == 0) {
            EXPECT_EQ(set.kind, Kind::Unsupported);
            continue;
        }
        if (!set && item == "dated folder" && GetParam() != Backend::Local && GetParam() != Backend::SFTP)
            continue; // pyftpdlib dates files only
        ASSERT_TRUE(set) << set.why.toStdString();
        DestinationEntry entry;
        ASSERT_TRUE(destination->stat(item, &entry));
        expectDate(entry, later, can.timePrecisionNs);
        // Looks at the item on disk in whole seconds, the part that every precision here keeps.
        EXPECT_EQ(QFileInfo(where.folder + "/" + item).lastModified().toSecsSinceEpoch(), later / kSecondNs);
    }
}

TEST_P(DestinationConformanceTest, NamesOfEveryKindGoAndComeBack)
{
    const Target where = target();
    const std::unique_ptr<Destination> destination = open(where);
    // 251 letters and the four of ".txt" make 255 bytes, the longest name allowed.
    const QString longest = QString(251, QLatin1Char('n')) + QStringLiteral(".txt");
    ASSERT_EQ(FileName::encoded(longest).size(), DestinationPath::kMaxNameBytes);
    // Two bytes a letter: 127 of them and one byte more make 255.
    const QString longestUnicode = QString(127, QChar(0x00e9)) + QLatin1Char('x');
    ASSERT_EQ(FileName::encoded(longestUnicode).size(), DestinationPath::kMaxNameBytes);
    const QStringList names{QStringLiteral("with space.txt"), QStringLiteral("ünïcødé 名前 🙂.txt"), QStringLiteral(".hidden"),
                            QStringLiteral(" leading and trailing "), QStringLiteral("-dash"), longest, longestUnicode,
                            // The prefix alone makes nothing ours: such a name is an ordinary item.
                            QLatin1String(FileName::kPartialPrefix) + QStringLiteral("someone-elses")};
    ASSERT_TRUE(destination->makeFolder("folder with ünïcødé"));
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        // The contents are the name itself, so items mixed up with one another are noticed.
        const QByteArray contents = name.toUtf8();
        // Each name goes to the root and into a folder whose own name isn't plain ASCII.
        for (const QString& item : {name, "folder with ünïcødé/" + name}) {
            const DestinationResult put = destination->put(localFile("name", contents), item);
            ASSERT_TRUE(put) << put.why.toStdString();
            DestinationEntry entry;
            ASSERT_TRUE(destination->stat(item, &entry));
            EXPECT_EQ(entry.name, name);
            EXPECT_EQ(entry.sizeBytes, contents.size());
            // The local copy gets a number for a name, so only the destination has to cope with
            // the unusual ones.
            const QString fetched = path("fetched/" + QString::number(qHash(item)));
            QDir().mkpath(path("fetched"));
            ASSERT_TRUE(destination->get(item, fetched));
            EXPECT_EQ(TestSupport::readFile(fetched), contents);
        }
    }
    QList<DestinationEntry> listed;
    ASSERT_TRUE(destination->list("folder with ünïcødé", &listed));
    QStringList listedNames;
    for (const DestinationEntry& entry : listed)
        listedNames.append(entry.name);
    // Both lists are sorted the same way, since a backend may list in an order of its own.
    // Comparing them whole also catches extra entries.
    listedNames.sort();
    QStringList expected = names;
    expected.sort();
    EXPECT_EQ(listedNames, expected);

    // One byte more is refused by the layer, before a server could say anything.
    const QString tooLong = longest + QLatin1Char('x');
    EXPECT_EQ(destination->put(localFile("name", "x"), tooLong).kind, Kind::Refused);
    // A name the layer makes for its own items being written is no one else's.
    EXPECT_EQ(destination->put(localFile("name", "x"), PartialName::make()).kind, Kind::Refused);
    // The source exists, so the refusal can only be about the new name.
    EXPECT_EQ(destination->rename("with space.txt", "folder with ünïcødé/" + PartialName::make()).kind, Kind::Refused);
    EXPECT_EQ(destination->makeFolder(PartialName::make()).kind, Kind::Refused);
    EXPECT_FALSE(holdsTemporaryNames(where.folder));

    // A leftover of an interrupted write is listed and can be removed.
    const QString leftover = PartialName::make();
    writeFile("leftover", "half");
    // Placed on disk, because the layer has just been shown to refuse writing such a name. Finding
    // and removing it must still work, or leftovers could never be cleared away.
    ASSERT_TRUE(QFile::rename(path("leftover"), where.folder + "/" + leftover));
    DestinationEntry found;
    ASSERT_TRUE(destination->stat(leftover, &found));
    EXPECT_TRUE(FileSystem::isPartialName(found.name));
    ASSERT_TRUE(destination->remove(leftover));
    EXPECT_FALSE(holdsTemporaryNames(where.folder));
}

// Runs every case for each of the four backends and ends its name with the backend's, as in
// OnlyAnEmptyFolderIsRemoved/FTPS. A new backend needs a value here, a name in backendName() and a
// branch in target().
INSTANTIATE_TEST_SUITE_P(Backends, DestinationConformanceTest,
                         ::testing::Values(Backend::Local, Backend::FTP, Backend::FTPS, Backend::SFTP),
                         [](const ::testing::TestParamInfo<Backend>& info) { return backendName(info.param).toStdString(); });
