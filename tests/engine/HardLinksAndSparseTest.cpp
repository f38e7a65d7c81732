// SPDX-License-Identifier: GPL-3.0-or-later
// Files with several names (hard links) and files with holes, through every
// local style, their next runs and their restores, on real files.
#include "CopyStylesFixture.h"

#include "engine/BackupCompressUnit.h"
#include "engine/finder/ArchiveListing.h"
#include "platform/UserDefaults.h"
#include "support/FTPTestServer.h"
#include "support/SmallFileSystem.h"

#include <QProcess>
#include <QTest>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kSparseSize = qint64(64) << 20;
// Little data at a few places; the rest are holes, the end one included.
const QList<std::pair<qint64, QByteArray>> kSparseParts = {
    {0, QByteArray(4096, 'h')}, {qint64(20) << 20, QByteArray(4096, 'm')}, {qint64(40) << 20, QByteArray(8192, 't')}};
// The names of one file in the tree makeLinkedTree makes.
const QStringList kNames = {"g/a.txt", "g/b.txt", "g/sub/c.txt", "h/d.txt"};

struct stat statOf(const QString& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info;
}

void makeSparse(const QString& path)
{
    QDir().mkpath(QFileInfo(path).path());
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    for (const auto& [offset, data] : kSparseParts)
        ASSERT_EQ(::pwrite(fd, data.constData(), size_t(data.size()), offset), data.size());
    ASSERT_EQ(::ftruncate(fd, kSparseSize), 0);
    ::close(fd);
    setModified(path, kBase);
}

QByteArray sparseContents()
{
    QByteArray whole(kSparseSize, '\0');
    for (const auto& [offset, data] : kSparseParts)
        whole.replace(offset, data.size(), data);
    return whole;
}

// The copy has the data and not much more on the disk than the original.
void expectSparseCopy(const QString& copy)
{
    const struct stat info = statOf(copy);
    EXPECT_EQ(info.st_size, kSparseSize) << copy.toStdString();
    EXPECT_LT(qint64(info.st_blocks) * 512, qint64(1) << 20) << copy.toStdString() << " is filled";
    EXPECT_TRUE(TestSupport::readFile(copy) == sparseContents()) << copy.toStdString();
}

// The names (below root) are names of one file with exactly that many names.
void expectOneFile(const QString& root, const QStringList& names, const QByteArray& contents)
{
    const struct stat first = statOf(root + '/' + names.front());
    for (const QString& name : names) {
        const struct stat info = statOf(root + '/' + name);
        EXPECT_EQ(info.st_ino, first.st_ino) << name.toStdString() << " is a file of its own";
        EXPECT_EQ(info.st_nlink, nlink_t(names.size())) << name.toStdString();
        EXPECT_EQ(TestSupport::readFile(root + '/' + name), contents) << name.toStdString();
    }
}

void link(const QString& existing, const QString& name)
{
    QDir().mkpath(QFileInfo(name).path());
    ASSERT_EQ(::link(QFile::encodeName(existing).constData(), QFile::encodeName(name).constData()), 0);
}

// Rewrites a file in place: every name of it sees the new contents.
void rewriteInPlace(const QString& path, const QByteArray& contents, qint64 modified)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
    file.write(contents);
    file.close();
    setModified(path, modified);
}

// A file system that cannot make links (a share, FAT) or has no room for more.
class NoLinksFileSystem : public FileSystem {
public:
    FileResult linkItem(const QString&, const QString& newPath) override
    {
        return FileResult::failure(EMLINK, QStringLiteral("link"), newPath);
    }
};

} // namespace

class HardLinksAndSparseTest : public CopyStylesTest {
protected:
    void makeLinkedTree(const QString& root, const QByteArray& contents = "linked data", qint64 modified = kBase)
    {
        put(root + "/g/a.txt", contents, modified);
        for (qsizetype i = 1; i < kNames.size(); ++i)
            link(path(root + "/g/a.txt"), path(root + '/' + kNames[i]));
        makeSparse(path(root + "/sparse.bin"));
    }
    void restore(int style, const QStringList& paths)
    {
        set->setBackupStyle(style);
        set->setRestoreFilePath(paths);
        set->syncRestoreFile();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return set->backupController() == nullptr; }, std::chrono::seconds(60)));
    }
};

// Every local style keeps the names of one file as names of one copy and
// the holes of a file, on the first run and the next.
TEST_F(HardLinksAndSparseTest, EveryLocalStyleKeepsLinksAndHolesAndTheNextRunKeepsThem)
{
    for (const int style : {1, 2, 4, 7, 8, 9}) {
        SCOPED_TRACE("style " + std::to_string(style));
        QDir(path("S")).removeRecursively();
        QDir(path("D")).removeRecursively();
        QDir().mkpath(path("D"));
        makeLinkedTree("S");
        if (style == 7) { // an update refreshes only what the destination has: older copies, one file each
            for (const QString& name : kNames)
                put("D/" + name, "older", kBase - 3600);
            put("D/sparse.bin", "older", kBase - 3600);
        }
        BackupProgressWindowController::setSelectionWindowPresenter({});
        UserDefaults::standardUserDefaults().setObject("HeadlessSelection", "all");
        set->setUseCache(style == 2);
        const QString log = run(style);
        EXPECT_TRUE(redLines().isEmpty()) << log.toStdString();
        expectOneFile(path("D"), kNames, "linked data");
        expectSparseCopy(path("D/sparse.bin"));
        if (style == 4)
            expectOneFile(path("S"), kNames, "linked data");

        const QString again = run(style);
        EXPECT_FALSE(again.contains("a.txt is Copied")) << again.toStdString();
        expectOneFile(path("D"), kNames, "linked data");
        expectSparseCopy(path("D/sparse.bin"));
    }
}

// A new name of a file already backed up becomes a name of its copy; a name
// rewritten on its own (no longer a name of the others) is a file of its own.
TEST_F(HardLinksAndSparseTest, ChangedLinkGroupsBetweenRunsAreFollowed)
{
    makeLinkedTree("S");
    run(2);
    link(path("S/g/a.txt"), path("S/g/new.txt"));
    const QString second = run(2);
    EXPECT_TRUE(second.contains("g/new.txt is Copied")) << second.toStdString();
    expectOneFile(path("D"), kNames + QStringList{"g/new.txt"}, "linked data");

    // b.txt becomes a file of its own.
    ASSERT_TRUE(QFile::remove(path("S/g/b.txt")));
    put("S/g/b.txt", "on its own", kBase + 3600);
    run(2);
    EXPECT_EQ(TestSupport::readFile(path("D/g/b.txt")), "on its own");
    EXPECT_EQ(statOf(path("D/g/b.txt")).st_nlink, nlink_t(1));
    expectOneFile(path("D"), {"g/a.txt", "g/sub/c.txt", "h/d.txt", "g/new.txt"}, "linked data");
}

// With history, the previous copies of linked names move into a generation
// and stay as they were when the destination is written again.
TEST_F(HardLinksAndSparseTest, HistoryCopiesOfLinkedNamesNeverChangeAfterwards)
{
    set->setMakeHistory(true);
    set->setNumberOfGenerations(10);
    makeLinkedTree("S", "first");
    run(2);
    rewriteInPlace(path("S/g/a.txt"), "second", kBase + 3600);
    run(2);
    expectOneFile(path("D"), kNames, "second");
    const QString firstGeneration = historyGeneration();
    ASSERT_FALSE(firstGeneration.isEmpty());
    for (const QString& name : kNames)
        EXPECT_EQ(TestSupport::readFile(firstGeneration + '/' + name), "first") << name.toStdString();

    QTest::qWait(1100); // a generation of another second
    rewriteInPlace(path("S/g/a.txt"), "third", kBase + 7200);
    run(2);
    expectOneFile(path("D"), kNames, "third");
    for (const QString& name : kNames)
        EXPECT_EQ(TestSupport::readFile(firstGeneration + '/' + name), "first") << name.toStdString();
    ASSERT_NE(historyGeneration(), firstGeneration);
    for (const QString& name : kNames)
        EXPECT_EQ(TestSupport::readFile(historyGeneration() + '/' + name), "second") << name.toStdString();
}

// A name whose other names are left out, or lie outside the source, is a
// file of its own in the copy; where the destination makes no links, each
// name is copied.
TEST_F(HardLinksAndSparseTest, NamesThatCannotBeLinkedAreCopiedEach)
{
    put("S/kept.txt", "shared");
    link(path("S/kept.txt"), path("S/left.tmp"));
    put("outside.txt", "outside");
    link(path("outside.txt"), path("S/inside.txt"));
    set->setExceptExtensions({"tmp"});
    run(1);
    EXPECT_EQ(TestSupport::readFile(path("D/kept.txt")), "shared");
    EXPECT_FALSE(QFile::exists(path("D/left.tmp")));
    EXPECT_EQ(statOf(path("D/kept.txt")).st_nlink, nlink_t(1));
    EXPECT_EQ(TestSupport::readFile(path("D/inside.txt")), "outside");
    EXPECT_EQ(statOf(path("D/inside.txt")).st_nlink, nlink_t(1));

    NoLinksFileSystem noLinks;
    files = &noLinks;
    QDir(path("S")).removeRecursively();
    QDir(path("D")).removeRecursively();
    QDir().mkpath(path("D"));
    makeLinkedTree("S");
    const QString log = run(1);
    EXPECT_TRUE(redLines().isEmpty()) << log.toStdString();
    for (const QString& name : kNames) {
        EXPECT_EQ(TestSupport::readFile(path("D/" + name)), "linked data") << name.toStdString();
        EXPECT_EQ(statOf(path("D/" + name)).st_nlink, nlink_t(1));
    }
    files = &FileSystem::standard();
}

// A folder restored out of the backup comes back with its links and holes.
TEST_F(HardLinksAndSparseTest, ARestoreOutOfTheBackupGivesLinksAndHolesBack)
{
    makeLinkedTree("S/top");
    run(1);
    restore(1, {"top"});
    ASSERT_TRUE(QFileInfo(path("S/top_Old")).isDir()) << "the present folder is moved aside";
    expectOneFile(path("S/top"), kNames, "linked data");
    expectSparseCopy(path("S/top/sparse.bin"));
}

// The archive of the whole source holds further names as hard-link members
// (GNU tar gives them back as links); restores of a folder give the links
// back, also when the member with the data lies outside what is restored.
TEST_F(HardLinksAndSparseTest, TheWholeSourcesArchiveKeepsLinksAndHoles)
{
    makeLinkedTree("S");
    run(3);
    const QString archive = path("D/S.tar.gz");
    ASSERT_TRUE(QFile::exists(archive));
    QProcess tar;
    tar.start("tar", {"-tvzf", archive});
    ASSERT_TRUE(tar.waitForFinished(60000));
    const QString listing = QString::fromUtf8(tar.readAllStandardOutput());
    EXPECT_EQ(listing.count(" link to "), 3) << listing.toStdString();
    EXPECT_LT(QFileInfo(archive).size(), qint64(1) << 20);
    // The listing gives every name its file's size.
    const auto archiveListing = ArchiveListing::read(archive);
    ASSERT_TRUE(archiveListing.has_value());
    for (const QVariant& entry : archiveListing->value("S/g").toList()) {
        if (entry.toMap().value("Name") == "b.txt") {
            EXPECT_EQ(entry.toMap().value("FileSize").toString(), "11");
        }
    }
    QDir().mkpath(path("gnu"));
    ASSERT_EQ(QProcess::execute("tar", {"-xzf", archive, "-C", path("gnu")}), 0);
    expectOneFile(path("gnu/S"), kNames, "linked data");
    expectSparseCopy(path("gnu/S/sparse.bin"));

    restore(3, {"S/g"});
    expectOneFile(path("S/g"), {"a.txt", "b.txt", "sub/c.txt"}, "linked data") ;
    // d.txt's data are in the member g/a.txt, which this restore does not give back.
    restore(3, {"S/h"});
    EXPECT_TRUE(QFileInfo(path("S/h_Old/d.txt")).isFile());
    EXPECT_EQ(TestSupport::readFile(path("S/h/d.txt")), "linked data");
    restore(3, {""});
    expectOneFile(path("S"), kNames, "linked data");
    expectSparseCopy(path("S/sparse.bin"));
}

// Each item's archive keeps the links inside the item and its holes.
TEST_F(HardLinksAndSparseTest, EachItemsArchiveKeepsLinksAndHoles)
{
    makeLinkedTree("S");
    const QString log = run(5);
    ASSERT_TRUE(QFile::exists(path("D/g.tar.gz")));
    // h/d.txt is a name of g's file: each item's archive has its own copy, said once.
    EXPECT_EQ(log.count("has a name in another item too"), 1) << log.toStdString();
    restore(5, {"g.tar.gz"});
    expectOneFile(path("S/g"), {"a.txt", "b.txt", "sub/c.txt"}, "linked data");
    restore(5, {"sparse.tar.gz"});
    expectSparseCopy(path("S/sparse.bin"));
}

// A server holds no links: each name is sent, and the log says once why.
TEST_F(HardLinksAndSparseTest, AnFTPRunCopiesEachNameAndSaysSoOnce)
{
    QDir().mkpath(path("server/backup"));
    FTPTestServer server(path("server"));
    ASSERT_TRUE(server.started()) << server.errors().toStdString();
    server.useFor(*set->FTPInfo());
    makeLinkedTree("S");
    const QString log = run(6);
    for (const QString& name : kNames)
        EXPECT_EQ(TestSupport::readFile(path("server/backup/" + name)), "linked data") << log.toStdString();
    EXPECT_EQ(log.count("hard links"), 1) << log.toStdString();
}

// The free space asked of the destination is what a copy takes there: the
// data of a file with holes, not its size.
TEST_F(HardLinksAndSparseTest, AFileWithHolesNeedsRoomForItsDataOnly)
{
    makeSparse(path("S/sparse.bin"));
    put("S/plain.bin", QByteArray(3 << 20, 'p'));
    freeSpace = [](const QString&) -> std::optional<qint64> { return qint64(2) << 20; };
    run(1);
    expectSparseCopy(path("D/sparse.bin"));
    EXPECT_FALSE(QFile::exists(path("D/plain.bin"))) << "a file of more data than there is room for waits";
    EXPECT_TRUE(TestSupport::readFile(set->logFilePath()).contains("plain.bin"));
}

// A disk that fills up in the middle of a file with holes keeps the previous
// copy and nothing half made.
TEST_F(HardLinksAndSparseTest, AFullDiskInTheMiddleOfAFileWithHolesKeepsThePreviousCopy)
{
    SmallFileSystem small(path("D"), "1M");
    if (!small.mounted())
        GTEST_SKIP() << SmallFileSystem::skipReason();
    put("D/big.bin", "previous", kBase - 3600);
    const int fd = ::open(QFile::encodeName(path("S/big.bin")).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const QByteArray data(qint64(2) << 20, 'd');
    ASSERT_EQ(::pwrite(fd, data.constData(), size_t(data.size()), qint64(8) << 20), data.size());
    ASSERT_EQ(::ftruncate(fd, qint64(32) << 20), 0);
    ::close(fd);
    setModified(path("S/big.bin"), kBase);
    freeSpace = [](const QString&) -> std::optional<qint64> { return std::nullopt; }; // not known: the copy tries
    run(1);
    EXPECT_EQ(TestSupport::readFile(path("D/big.bin")), "previous");
    EXPECT_EQ(tree(path("D")), QStringList{"big.bin"}) << "no partial copy is left";
    EXPECT_TRUE(redLines().join('\n').contains("big.bin cannot be Copied")) << redLines().join('\n').toStdString();
}

// Names of one file on both sides of a mount point in the destination
// cannot be links there: each side gets its copy.
TEST_F(HardLinksAndSparseTest, NamesAcrossFileSystemsOfTheDestinationAreCopiedEach)
{
    put("S/g/a.txt", "across");
    link(path("S/g/a.txt"), path("S/g/sub/c.txt"));
    link(path("S/g/a.txt"), path("S/g/sub/e.txt"));
    QDir().mkpath(path("D/g/sub"));
    SmallFileSystem other(path("D/g/sub"), "1M");
    if (!other.mounted())
        GTEST_SKIP() << SmallFileSystem::skipReason();
    const QString log = run(2);
    EXPECT_TRUE(redLines().isEmpty()) << log.toStdString();
    EXPECT_EQ(TestSupport::readFile(path("D/g/a.txt")), "across");
    EXPECT_EQ(statOf(path("D/g/a.txt")).st_nlink, nlink_t(1));
    expectOneFile(path("D/g/sub"), {"c.txt", "e.txt"}, "across");
    EXPECT_EQ(tree(path("D/g/sub")), QStringList({"c.txt", "e.txt"})) << "no partial name is left";
}
