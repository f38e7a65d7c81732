// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/finder/ArchiveWriter.h"
#include "engine/finder/ArchiveListing.h"

#include "engine/finder/FileSystem.h"
#include "engine/finder/ParallelGzip.h"
#include "support/TestEnvironment.h"
#include "util/FileName.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Compresses a small tree with ArchiveWriter and has GNU tar, gzip and ArchiveListing read the
// result, so the writer is not judged by its own word. SetUp builds Docs with things that are
// easily lost: a link, an empty folder, an extended attribute, a time with nanoseconds and a name
// that is not UTF-8. Archives go to out, beside Docs, and unpacked copies to x. The block sizes of
// ParallelGzip are checked by a table that needs no files.
struct ToolRun {
    int status = -1;
    QString output;
};

// Waits at most 30 seconds and joins errors to the output, so a warning shows up in any comparison
// of the text. Decoding as UTF-8 spoils names that are not UTF-8; those have to be looked up on
// disk.
ToolRun run(const QString& program, const QStringList& arguments, const QString& folder = {})
{
    QProcess process;
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    process.start(program, arguments);
    process.waitForFinished(30000);
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError())};
}

} // namespace

class ArchiveWriterTest : public VantoryTest {
protected:
    void SetUp() override
    {
        VantoryTest::SetUp();
        writeFile("Docs/a.txt", "alpha");
        writeFile("Docs/sub/b.txt", QByteArray(200000, 'b'));
        QDir().mkpath(path("Docs/empty"));
        ::symlink("a.txt", QFile::encodeName(path("Docs/link")).constData());
        // A name that is not UTF-8.
        const QByteArray raw = QFile::encodeName(path("Docs/")) + "caf\xe9.txt";
        // Created through the raw bytes: \xe9 followed by a dot is not valid UTF-8, and the test
        // needs exactly that byte on disk.
        const int fd = ::open(raw.constData(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "raw", 3), 3);
        ::close(fd);
        ::setxattr(QFile::encodeName(path("Docs/a.txt")).constData(), "user.xdg.comment", "kept", 4, 0);
        // Set after the contents are written, as writing would move the modification time again.
        const struct timespec times[2] = {{1'600'000'000, 123456789}, {1'600'000'000, 123456789}};
        ::utimensat(AT_FDCWD, QFile::encodeName(path("Docs/a.txt")).constData(), times, 0);
        QDir().mkpath(path("out"));
    }
};

TEST_F(ArchiveWriterTest, GnuTarReadsEverythingBack)
{
    const ArchiveWriter::Result result = ArchiveWriter::compress(path("Docs"), path("out/Docs.tar.gz"));
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    // Seven members: Docs itself, a.txt, sub, sub/b.txt, empty, link and the raw name. The
    // extended attribute belongs to a.txt and does not count as one.
    EXPECT_EQ(result.members, 7);
    EXPECT_EQ(run("gzip", {"-t", path("out/Docs.tar.gz")}).status, 0);
    const ToolRun listing = run("tar", {"-tzf", path("out/Docs.tar.gz")});
    ASSERT_EQ(listing.status, 0) << listing.output.toStdString();
    for (const char* member : {"Docs/", "Docs/a.txt", "Docs/sub/b.txt", "Docs/empty/", "Docs/link"})
        EXPECT_TRUE(listing.output.split('\n').contains(member)) << member << " in " << listing.output.toStdString();

    QDir().mkpath(path("x"));
    const ToolRun extract = run("tar", {"--xattrs", "--xattrs-include=user.*", "-xzf", path("out/Docs.tar.gz")}, path("x"));
    ASSERT_EQ(extract.status, 0) << extract.output.toStdString();
    EXPECT_EQ(TestSupport::readFile(path("x/Docs/sub/b.txt")), QByteArray(200000, 'b'));
    // readlink adds no ending null byte; the zeroed buffer and the size less one provide it for
    // the string comparison.
    char target[64] = {};
    ASSERT_GT(::readlink(QFile::encodeName(path("x/Docs/link")).constData(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "a.txt") << "a link stays a link";
    char comment[16] = {};
    EXPECT_EQ(::getxattr(QFile::encodeName(path("x/Docs/a.txt")).constData(), "user.xdg.comment", comment, sizeof comment), 4);
    EXPECT_STREQ(comment, "kept");
    struct stat facts {};
    ASSERT_EQ(::stat(QFile::encodeName(path("x/Docs/a.txt")).constData(), &facts), 0);
    EXPECT_EQ(facts.st_mtim.tv_sec, 1'600'000'000);
    EXPECT_EQ(facts.st_mtim.tv_nsec, 123456789) << "nanoseconds survive (pax)";
    const QByteArray raw = QFile::encodeName(path("x/Docs/")) + "caf\xe9.txt";
    EXPECT_EQ(::access(raw.constData(), F_OK), 0) << "the raw name comes back byte for byte";
}

TEST_F(ArchiveWriterTest, AStopOrAFailureLeavesThePreviousArchive)
{
    writeFile("out/Docs.tar.gz", "previous archive");
    // The first three questions are answered with no and the fourth with yes, so the stop comes
    // after the work has begun and not before it.
    int asked = 0;
    const ArchiveWriter::Result stopped =
        ArchiveWriter::compress(path("Docs"), path("out/Docs.tar.gz"), [&] { return ++asked > 3; });
    EXPECT_FALSE(stopped.ok);
    EXPECT_TRUE(stopped.stopped);
    EXPECT_EQ(TestSupport::readFile(path("out/Docs.tar.gz")), "previous archive");
    // Hidden files are included, so a temporary file whose name starts with a dot would be found
    // too.
    EXPECT_EQ(QDir(path("out")).entryList(QDir::Files | QDir::Hidden), QStringList{"Docs.tar.gz"}) << "no partial file";

    const ArchiveWriter::Result missing = ArchiveWriter::compress(path("Nowhere"), path("out/Nowhere.tar.gz"));
    EXPECT_FALSE(missing.ok);
    EXPECT_FALSE(missing.error.isEmpty());
    EXPECT_FALSE(QFile::exists(path("out/Nowhere.tar.gz")));
    EXPECT_EQ(QDir(path("out")).entryList(QDir::Files | QDir::Hidden), QStringList{"Docs.tar.gz"});

    const ArchiveWriter::Result single = ArchiveWriter::compress(path("Docs/a.txt"), path("out/a.tar.gz"));
    ASSERT_TRUE(single.ok) << single.error.toStdString();
    EXPECT_EQ(run("tar", {"-tzf", path("out/a.tar.gz")}).output.trimmed(), "a.txt")
        << "named from its parent, and listed without a warning";
}

TEST_F(ArchiveWriterTest, TheListingGivesEachFolderItsEntries)
{
    writeFile("Docs/sub/.hidden", "h");
    ASSERT_TRUE(ArchiveWriter::compress(path("Docs"), path("out/Docs.tar.gz")).ok);
    QString error;
    const auto listing = ArchiveListing::read(path("out/Docs.tar.gz"), &error);
    ASSERT_TRUE(listing.has_value()) << error.toStdString();
    // Sorted, because the order of the entries is not what is tested. An unknown folder gives an
    // empty list.
    const auto names = [&](const QString& folder) {
        QStringList found;
        for (const QVariant& entry : listing->value(folder).toList())
            found.append(entry.toMap().value("Name").toString());
        found.sort();
        return found;
    };
    EXPECT_EQ(names(""), QStringList{"Docs"});
    const QString raw = FileName::decoded("caf\xe9.txt"); // the name that is not UTF-8, kept
    EXPECT_EQ(names("Docs"), QStringList({"a.txt", raw, "empty", "link", "sub"}));
    EXPECT_EQ(names("Docs/sub"), QStringList({".hidden", "b.txt"})) << "hidden members are listed; the browser leaves them out";
    for (const QVariant& entry : listing->value("Docs/sub").toList()) {
        const QVariantMap item = entry.toMap();
        if (item.value("Name") == "b.txt") {
            EXPECT_EQ(item.value("FileSize"), "200000") << "the size as text";
            EXPECT_FALSE(item.value("Date").toString().isEmpty());
        }
    }

    writeFile("out/broken.tar.gz", "not an archive at all");
    EXPECT_FALSE(ArchiveListing::read(path("out/broken.tar.gz"), &error).has_value());
    EXPECT_FALSE(ArchiveListing::read(path("out/missing.tar.gz"), &error).has_value());
    EXPECT_FALSE(error.isEmpty());
}

// A small item is cut into smaller blocks so that every core has a part of
// it; a large one keeps whole blocks.
TEST(ParallelGzipBlocks, ASmallStreamIsCutForEveryWorker)
{
    constexpr qint64 kMiB = 1 << 20;
    // Expected sizes follow the share of a worker. 900 KiB on 2 is 450 KiB and gives 512 KiB; 6
    // MiB on 8 is 768 KiB and gives 1 MiB; 3 MiB on 8 is 384 KiB and gives 512 KiB: the next power
    // of two in these rows. Large shares stop at kBlockSize, small ones at kSmallestBlockSize, and
    // a size of zero or less gives kBlockSize.
    const struct {
        qint64 expected;
        int threads;
        std::size_t block;
    } cases[] = {
        {0, 2, ParallelGzip::kBlockSize},            // not known
        {-5, 2, ParallelGzip::kBlockSize},
        {64 * kMiB, 2, ParallelGzip::kBlockSize},
        {2 * kMiB, 2, ParallelGzip::kBlockSize},    // a whole block for each
        {900 << 10, 2, 512 << 10},                  // two blocks, one per worker
        {300 << 10, 2, ParallelGzip::kSmallestBlockSize},
        {1, 2, ParallelGzip::kSmallestBlockSize},   // never smaller
        {900 << 10, 15, ParallelGzip::kSmallestBlockSize},
        {20 * kMiB, 15, ParallelGzip::kBlockSize},
        {6 * kMiB, 8, 1 << 20},
        {3 * kMiB, 8, 512 << 10},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParallelGzip::blockSizeFor(c.expected, c.threads), c.block) << c.expected << " on " << c.threads;
}

// An archive of small blocks is as good as one of whole blocks: GNU tar
// and gzip read every member back.
TEST_F(ArchiveWriterTest, AnArchiveInSmallBlocksReadsBackWhole)
{
    QByteArray text;
    // A line has at least 33 bytes, so 700 KiB take fewer than 22,000 lines and i * 7919 stays
    // below 175 million, well within int. The changing number keeps the lines from being
    // identical, so a misplaced block would show.
    for (int i = 0; text.size() < (700 << 10); ++i)
        text += "line " + QByteArray::number(i * 7919 % 100003) + " of a text that packs well\n";
    writeFile("Docs/sub/long.txt", text);
    ArchiveWriter::Options options;
    // Counts long.txt alone; b.txt and the other items come on top, so the stream is longer than
    // announced and must still read back whole.
    options.expectedBytes = text.size();
    ASSERT_TRUE(ArchiveWriter::compress(path("Docs"), path("out/Docs.tar.gz"), options).ok);
    EXPECT_EQ(run("gzip", {"-t", path("out/Docs.tar.gz")}).status, 0);
    QDir().mkpath(path("x"));
    ASSERT_EQ(run("tar", {"-xzf", path("out/Docs.tar.gz")}, path("x")).status, 0);
    EXPECT_EQ(TestSupport::readFile(path("x/Docs/sub/long.txt")), text);
    EXPECT_EQ(TestSupport::readFile(path("x/Docs/sub/b.txt")), QByteArray(200000, 'b'));
}
