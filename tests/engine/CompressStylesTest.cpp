// SPDX-License-Identifier: GPL-3.0-or-later
// The compress styles on real trees, each archive checked with GNU tar.
#include "CopyStylesFixture.h"

#include "engine/ArchiveVersions.h"
#include "engine/BackupCompressUnit.h"
#include "engine/finder/ArchiveListing.h"
#include "support/SmallFileSystem.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <QSemaphore>

#include <algorithm>

#include <sys/xattr.h>

namespace {

// Holds what one external program gave back. A status of 0 is the one success value the helpers
// look for, so the preset -1 counts as a failure until a real exit code replaces it.
struct Tool {
    int status = -1;
    QString output;
};

// Runs a program to its end, waiting at most 60 seconds. Standard output comes first in the result
// and standard error after it, whatever order they were written in, so callers that split a tar
// listing find diagnostics behind the member names.
Tool tool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(60000);
    // An exit code has a meaning only after a normal exit. A program ended by a signal is answered
    // as -1, so the callers' test against 0 covers crashes too.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError())};
}

// What GNU tar gives back differs from `original` (nothing: the same), by
// content, mode, nanosecond times and extended attributes.
QString differencesAfterGnuTar(const QString& archive, const QString& original, const QString& scratch)
{
    // The tests pass the same scratch folder for several archives in turn. Without emptying it, a
    // file of an earlier archive would show up in the recursive diff, or hide that the present
    // archive lacks it.
    QDir(scratch).removeRecursively();
    QDir().mkpath(scratch);
    // The checks run from coarse to fine: gzip stream, unpacking, contents, then metadata. The
    // first to fail gives its name and output as the answer, so a test that expects an empty
    // string prints which stage went wrong.
    if (const Tool test = tool("gzip", {"-t", archive}); test.status != 0)
        return "gzip -t: " + test.output;
    if (const Tool unpack = tool("tar", {"--xattrs", "--xattrs-include=*", "-xzf", archive, "-C", scratch}); unpack.status != 0)
        return "tar -x: " + unpack.output;
    // Members are named from the item's own name, so unpacking an archive of S/c gives check/c,
    // and that is what is compared with the source item.
    const QString unpacked = scratch + '/' + QFileInfo(original).fileName();
    // This compares contents, link targets and entries present on one side alone. It says nothing
    // of modes, times or extended attributes, which is why the Python step follows.
    if (const Tool diff = tool("diff", {"-r", "--no-dereference", original, unpacked}); diff.status != 0)
        return "diff: " + diff.output;
    // Prints one line for each entry that differs, so empty output means equal. Walking the
    // original is enough, since diff has already reported surplus entries. The root comes as an
    // empty relative name and uses the bare paths: joining would add a slash, and lstat fails on a
    // regular file named that way. Attributes of links are left out because getxattr follows a
    // link. Paths are bytes, so names need not be valid UTF-8.
    const Tool facts = tool("python3", {"-c", R"(
import os, sys
a, b = sys.argv[1].encode(), sys.argv[2].encode()
def walk(root):
    yield b""
    if os.path.isdir(root) and not os.path.islink(root):
        for r, ds, fs in os.walk(root):
            for n in ds + fs:
                yield os.path.relpath(os.path.join(r, n), root)
for rel in walk(a):
    x, y = (os.path.join(a, rel), os.path.join(b, rel)) if rel else (a, b)
    s, t = os.lstat(x), os.lstat(y)
    if (s.st_mode, s.st_mtime_ns) != (t.st_mode, t.st_mtime_ns):
        print(rel, oct(s.st_mode), oct(t.st_mode), s.st_mtime_ns, t.st_mtime_ns)
    if not os.path.islink(x):
        ax = {k: os.getxattr(x, k) for k in os.listxattr(x) if k.startswith("user.")}
        bx = {k: os.getxattr(y, k) for k in os.listxattr(y) if k.startswith("user.")}
        if ax != bx:
            print(rel, ax, bx)
)",
                                          original, unpacked});
    // The script's output is the list of differences only if the script itself succeeded. If it
    // failed, for instance because lstat found no such entry, the prefixed error text makes the
    // answer non-empty.
    return facts.status == 0 ? facts.output : "python: " + facts.output;
}

} // namespace

class CompressStylesTest : public CopyStylesTest {
protected:
    // Lists plain files sorted by name, hidden ones included, so that a leftover with a dot name
    // would fail the exact comparisons. Folders are not listed, and a folder that does not exist
    // gives an empty list.
    QStringList archivesIn(const QString& folder) const
    {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    // A file of 24 MB that does not compress: large enough to be caught while it is packed.
    void putNoise(const QString& relative, quint32 seed)
    {
        // 24 << 20 is 25165824 bytes, filled as 6291456 words of four bytes. The size is a
        // multiple of four, so no uninitialized byte stays, and a fixed seed gives the same
        // content in each run.
        QByteArray noise(24 << 20, Qt::Uninitialized);
        QRandomGenerator(seed).fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
        put(relative, noise);
    }
    // The run is stopped once an archive is being packed.
    void stopWhileAnArchiveIsPacked()
    {
        // The callback answers false while nothing large is being packed. Once an archive passes
        // the threshold, it asks for the stop and answers true, so the request is made from inside
        // the run and not before it.
        whileRunning = [this](BackupProgressWindowController* controller) {
            if (!anArchiveIsBeingPacked())
                return false;
            controller->stopBackupWork(false);
            return true;
        };
    }
    // Whether an archive is being written in D and has passed a megabyte.
    bool anArchiveIsBeingPacked() const
    {
        // The threshold is 1048576 bytes under a partial name. The archives of the short text
        // items stay far below it, so what is caught is the item filled by putNoise, with about 23
        // of its 24 MB still to be written.
        const QStringList names = archivesIn(path("D"));
        return std::any_of(names.begin(), names.end(), [this](const QString& name) {
            return FileSystem::isPartialName(name) && QFileInfo(path("D/") + name).size() > (1 << 20);
        });
    }
    // Builds a tree with what an archive can easily lose: an extended attribute, a relative
    // symbolic link, a modification time with nanoseconds and a time on a folder.
    void makeDocs()
    {
        put("S/Docs/a.txt", "alpha", kBase);
        // The 300000 equal bytes compress to very little, while the listing has to give the full
        // size. The last argument is the nanosecond part, which a comparison of whole seconds
        // would miss.
        setModified(put("S/Docs/sub/b.txt", QByteArray(300000, 'b')), kBase, 123456789);
        ::setxattr(QFile::encodeName(path("S/Docs/a.txt")).constData(), "user.xdg.tags", "red", 3, 0);
        ::symlink("a.txt", QFile::encodeName(path("S/Docs/link")).constData());
        // This comes after b.txt has been written, because creating an entry in a folder updates
        // the folder's own modification time.
        setModified(path("S/Docs/sub"), kBase, 5);
    }
};

TEST_F(CompressStylesTest, EachItemBecomesAnArchiveAndCompressedItemsAreCopied)
{
    put("S/a.txt", "alpha text");
    put("S/b.zip", "PK already compressed");
    put("S/c/inner.txt", "inside c");
    put("S/c/deeper/more.txt", QByteArray(100000, 'm'));
    put("S/x.doc", "the document");
    put("S/x.txt", "the text");
    ::setxattr(QFile::encodeName(path("S/c/inner.txt")).constData(), "user.xdg.comment", "kept", 4, 0);
    // The folder's time is set once its content exists. Its nanosecond part survives only if the
    // archive stores fractional times, and differencesAfterGnuTar compares st_mtime_ns exactly.
    setModified(path("S/c/deeper"), kBase, 987654321);
    set->setCopyInvisibleFile(true);

    const QString log = run(5);

    EXPECT_EQ(archivesIn(path("D")), QStringList({"a.tar.gz", "b.zip", "c.tar.gz", "x.tar.gz", "x.txt.tar.gz"}));
    EXPECT_EQ(TestSupport::readFile(path("D/b.zip")), "PK already compressed") << "copied unchanged";
    for (const auto& [archive, item] : {std::pair{"a.tar.gz", "a.txt"}, {"c.tar.gz", "c"}, {"x.tar.gz", "x.doc"},
                                        {"x.txt.tar.gz", "x.txt"}})
        EXPECT_EQ(differencesAfterGnuTar(path("D/") + archive, path("S/") + item, path("check")), "") << archive;
    // The first member has to be "c/", not "S/c/": with one archive per item the names start at
    // the item, whereas the archive of the whole folder starts at S.
    EXPECT_EQ(tool("tar", {"-tzf", path("D/c.tar.gz")}).output.split('\n', Qt::SkipEmptyParts).first(), "c/")
        << "members are named from the item's parent";
    // The line break after "x.doc is Copied" is part of the check. It shows that this line has no
    // note about another archive name, unlike the line for x.txt.
    for (const char* line : {"a.txt is Copied", "b.zip is Copied", "c is Copied", "x.doc is Copied\n"})
        EXPECT_TRUE(log.contains(line)) << line << "\n" << log.toStdString();
    EXPECT_TRUE(log.contains("x.txt is Copied (into x.txt.tar.gz, as another item has the name x.tar.gz)"))
        << "the later of two items with one stem gets a name of its own, and the log says which\n"
        << log.toStdString();
    EXPECT_TRUE(redLines().isEmpty()) << redLines().join('\n').toStdString();
    EXPECT_TRUE(log.contains("Back up Has Completed!"));
}

// Three runs in style 3: the first finds no earlier archive, the second moves the first one into a
// history generation, and the third, with history off, replaces the archive and leaves the
// generation as it was.
TEST_F(CompressStylesTest, TheWholeFolderBecomesOneArchiveAndThePreviousOneGoesToTheHistory)
{
    makeDocs();
    set->setMakeHistory(true);
    set->setNumberOfGenerations(2);
    run(3);
    ASSERT_EQ(archivesIn(path("D")), QStringList{"S.tar.gz"});
    // The bytes are kept in memory because the next run moves this file away. Comparing them later
    // shows that the history holds the same archive and not one packed anew.
    const QByteArray first = TestSupport::readFile(path("D/S.tar.gz"));
    // The name is tested for being empty first, since a QDir made from an empty path means the
    // current directory and would list unrelated files.
    EXPECT_TRUE(historyGeneration().isEmpty() || archivesIn(historyGeneration()).isEmpty());

    put("S/Docs/a.txt", "alpha, changed", kBase + 100);
    run(3);
    EXPECT_EQ(differencesAfterGnuTar(path("D/S.tar.gz"), path("S"), path("check")), "");
    ASSERT_FALSE(historyGeneration().isEmpty());
    EXPECT_EQ(TestSupport::readFile(historyGeneration() + "/S.tar.gz"), first) << "the previous archive is kept";
    EXPECT_EQ(archivesIn(path("D")), QStringList{"S.tar.gz"}) << "no partial archive is left";

    // Without history the archive is replaced.
    set->setMakeHistory(false);
    // Taken after the second run, so that an equal answer after the third shows that a run without
    // history made no new generation.
    const QString generation = historyGeneration();
    put("S/Docs/new.txt", "new");
    run(3);
    EXPECT_EQ(historyGeneration(), generation);
    EXPECT_EQ(differencesAfterGnuTar(path("D/S.tar.gz"), path("S"), path("check")), "");
}

// The listing maps a folder's path inside the archive to the list of its entries. The empty key is
// the top level, which holds the one entry Docs here because the source is S/Docs.
TEST_F(CompressStylesTest, TheListingOfTheArchiveHasEachFolderWithItsEntries)
{
    makeDocs();
    set->setOriginalPath(path("S/Docs"));
    run(3);
    const auto listing = ArchiveListing::read(set->compressedArchivePath());
    ASSERT_TRUE(listing);
    // Collects the entry names of one folder. They are sorted, so the checks do not depend on the
    // order in which the archive was read. A folder missing from the map gives an empty list.
    const auto names = [&](const QString& folder) {
        QStringList result;
        for (const QVariant& entry : listing->value(folder).toList())
            result.append(entry.toMap().value("Name").toString());
        result.sort();
        return result;
    };
    EXPECT_EQ(names(""), QStringList{"Docs"});
    EXPECT_EQ(names("Docs"), QStringList({"a.txt", "link", "sub"}));
    EXPECT_EQ(names("Docs/sub"), QStringList{"b.txt"});
    // Docs/sub holds a single entry, checked just above, so the first one is b.txt. Its FileSize
    // is the unpacked size, 300000, and not the space it takes in the archive.
    const QVariantMap b = listing->value("Docs/sub").toList().first().toMap();
    EXPECT_EQ(b.value("FileSize").toString(), "300000");
    EXPECT_FALSE(b.value("Date").toString().isEmpty());
}

// A stopped run may put finished archives in place, but items it did not reach keep their old
// archive byte for byte. Five items give one before the stop, two around it and two after it.
TEST_F(CompressStylesTest, AStopInTheSecondArchiveLeavesEveryPreviousArchive)
{
    for (int i = 1; i <= 5; ++i)
        put(QStringLiteral("S/i%1/file.txt").arg(i), QByteArray("version one of ") + QByteArray::number(i));
    run(5);
    ASSERT_EQ(archivesIn(path("D")).size(), 5);
    // A QMap keeps its keys sorted, so keys() can be compared directly with the sorted list from
    // archivesIn after the stopped run.
    QMap<QString, QByteArray> previous;
    for (const QString& name : archivesIn(path("D")))
        previous.insert(name, TestSupport::readFile(path("D/") + name));

    // The second item is large enough to be caught while it is packed.
    putNoise("S/i2/big.bin", 7);
    // Every item gets new content, so a later item that was packed in spite of the stop would give
    // other bytes than those saved in previous.
    for (int i = 1; i <= 5; ++i)
        put(QStringLiteral("S/i%1/file.txt").arg(i), "version two", kBase + 100);
    stopWhileAnArchiveIsPacked();
    const QString log = run(5);
    EXPECT_TRUE(log.contains("Back up Has Canceled!")) << log.toStdString();
    // The names alone must match the earlier run: an archive missing, a new name or a partial file
    // would each make the lists differ.
    EXPECT_EQ(archivesIn(path("D")), previous.keys()) << "no partial archive is left";
    // The stop may land just as the second archive is complete, and (as an
    // archive is put in place once the next item is packed, its partial file
    // still there meanwhile) while the third is packed: each is then put in
    // place whole (a complete archive of the new item), else the old one stays.
    for (int i = 2; i <= 3; ++i) {
        const QString name = QStringLiteral("i%1.tar.gz").arg(i);
        // Differing bytes are accepted on one condition: the new archive unpacks to exactly the
        // present source item. A truncated file in the place of the old one would fail here.
        if (TestSupport::readFile(path("D/") + name) != previous.value(name)) {
            EXPECT_EQ(differencesAfterGnuTar(path("D/") + name, path(QStringLiteral("S/i%1").arg(i)), path("check")), "")
                << name.toStdString() << ": a complete archive or the old one";
        }
    }
    // i4 and i5 come after every item the stop can fall on, so for these two no change at all is
    // accepted.
    for (int i = 4; i <= 5; ++i) {
        const QString name = QStringLiteral("i%1.tar.gz").arg(i);
        EXPECT_EQ(TestSupport::readFile(path("D/") + name), previous.value(name)) << name.toStdString();
    }
    EXPECT_FALSE(log.contains("i4 is Copied"));
}

// Covers two outcomes in one run: skip.tmp is left out by its extension, logged and not counted as
// an error, while blocked.txt is packed but cannot take its name and is the one error of the run.
TEST_F(CompressStylesTest, LeftOutItemsAreLoggedAndAFailedArchiveIsRed)
{
    put("S/keep.txt", "kept");
    put("S/skip.tmp", "left out by its extension");
    set->setExceptExtensions({"tmp"});
    // The destination has a folder where the archive would go: it cannot be
    // put in place.
    QDir().mkpath(path("D/blocked.tar.gz/inside"));
    put("S/blocked.txt", "cannot land");
    const QString log = run(5);
    EXPECT_TRUE(log.contains("skip.tmp")) << log.toStdString();
    EXPECT_FALSE(QFile::exists(path("D/skip.tar.gz")));
    EXPECT_TRUE(QFile::exists(path("D/keep.tar.gz")));
    // Exactly one red line may name the item, so a failure reported both while packing and while
    // putting the archive in place would be noticed.
    ASSERT_EQ(redLines().filter("blocked.txt").size(), 1) << log.toStdString();
    EXPECT_TRUE(redLines().filter("blocked.txt").first().contains("cannot be Copied")) << log.toStdString();
    EXPECT_FALSE(log.contains("blocked.txt is Copied"));
    EXPECT_TRUE(log.contains("Back up Has Completed with 1 error!")) << log.toStdString();
    // The folder blocked.tar.gz is still there but does not appear, because archivesIn lists plain
    // files. What remains to be seen is the archive that succeeded and any partial file.
    EXPECT_EQ(archivesIn(path("D")), QStringList({"keep.tar.gz"})) << "no partial archive is left";
}

// An archive that could not be put in place, then a stop while the next
// item is packed: the failure is counted once, the archive before them is in
// place, and no partial archive is left.
TEST_F(CompressStylesTest, AFailureBeforeAStopIsCountedOnce)
{
    put("S/a.txt", "packed before");
    QDir().mkpath(path("D/b.tar.gz/inside")); // a folder where the archive would go
    put("S/b.txt", "cannot land");
    // The large item has the last name, so the failure of b.txt lies before the point at which the
    // stop can be triggered.
    putNoise("S/c/big.bin", 11);
    stopWhileAnArchiveIsPacked();
    const QString log = run(5);
    // The stop depends on timing. If the run ended first, the checks below would say nothing about
    // a stop, so the test is skipped and not failed.
    if (!log.contains("Back up Has Canceled!"))
        GTEST_SKIP() << "the run ended before the stop reached it";
    EXPECT_EQ(set->lastBackupFailures(), 1) << log.toStdString();
    EXPECT_EQ(redLines().filter("b.txt cannot be Copied").size(), 1) << log.toStdString();
    EXPECT_TRUE(log.contains("a.txt is Copied")) << log.toStdString();
    // The stop may land just as the last archive is complete: it is then put in
    // place whole; no partial one is ever left.
    if (QFile::exists(path("D/c.tar.gz"))) {
        // When the archive of c made it into place, it has to unpack to the whole item; when it
        // did not, the other branch requires that the log does not call c copied.
        EXPECT_EQ(differencesAfterGnuTar(path("D/c.tar.gz"), path("S/c"), path("check")), "");
        EXPECT_EQ(archivesIn(path("D")), QStringList({"a.tar.gz", "c.tar.gz"})) << "no partial archive is left";
    } else {
        EXPECT_EQ(archivesIn(path("D")), QStringList({"a.tar.gz"})) << "no partial archive is left";
        EXPECT_FALSE(log.contains("c is Copied"));
    }
}

// A run paused while an item is packed has the archives before it in place
// while it waits.
TEST_F(CompressStylesTest, WhilePausedThePackedArchivesAreInPlace)
{
    put("S/a.txt", "packed before");
    putNoise("S/b/big.bin", 13);
    bool paused = false;
    bool seenWhilePaused = false;
    // The callback works in two steps. It pauses once b is being packed, then goes on being asked
    // until a.tar.gz has its final name, reads the paused state at that moment and lets the run
    // continue. It answers true only after that.
    whileRunning = [&](BackupProgressWindowController* controller) {
        if (!paused) {
            if (anArchiveIsBeingPacked()) {
                controller->pause();
                paused = true;
            }
            return false;
        }
        // At the moment of the pause, a may still lie under its partial name, so its absence is no
        // failure yet and the callback simply waits for the next call.
        if (!archivesIn(path("D")).contains("a.tar.gz"))
            return false;
        seenWhilePaused = controller->isPaused();
        controller->pause(); // goes on
        return true;
    };
    const QString log = run(5);
    // If the run finished before the large archive was seen, no pause took place, and
    // seenWhilePaused would be false for a reason the test is not about.
    if (!paused)
        GTEST_SKIP() << "the run ended before the pause reached it";
    EXPECT_TRUE(seenWhilePaused);
    EXPECT_TRUE(log.contains("a.txt is Copied\n")) << log.toStdString();
    EXPECT_TRUE(log.contains("b is Copied\n")) << log.toStdString();
    EXPECT_EQ(archivesIn(path("D")), QStringList({"a.tar.gz", "b.tar.gz"}));
}

// Adds restoring to the compress fixture. Paths handed to restore are member names of the
// whole-folder archive, such as "S/Docs/sub", and an empty string stands for the whole archive.
class CompressRestoreTest : public CompressStylesTest {
protected:
    // Restores the paths through the set, as the restore browser does.
    void restore(const QStringList& paths)
    {
        set->setBackupStyle(3);
        set->setRestoreFilePath(paths);
        set->syncRestoreFile();
        // The restore is over when the set no longer has a controller. The assertion leaves only
        // this helper, so after a timeout the calling test still goes on to its own checks.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return set->backupController() == nullptr; }, std::chrono::seconds(60)));
    }
};

// A restored member takes its old place, and what stood there is renamed with _Old before the
// extension: a.txt becomes a_Old.txt, the folder sub becomes sub_Old. Restoring the whole archive
// does the same to S itself.
TEST_F(CompressRestoreTest, AMemberIsRestoredBesideTheUsersPresentItem)
{
    makeDocs();
    run(3);
    put("S/Docs/a.txt", "edited since", kBase + 500);
    // Both members are changed after the backup, one restored by its own name and one through its
    // folder, so the test sees a file and a folder moved aside.
    put("S/Docs/sub/b.txt", "edited too", kBase + 500);

    restore({"S/Docs/a.txt", "S/Docs/sub"});
    EXPECT_EQ(TestSupport::readFile(path("S/Docs/a.txt")), "alpha");
    EXPECT_EQ(TestSupport::readFile(path("S/Docs/a_Old.txt")), "edited since") << "the present item is moved aside";
    EXPECT_EQ(TestSupport::readFile(path("S/Docs/sub/b.txt")), QByteArray(300000, 'b'));
    EXPECT_EQ(TestSupport::readFile(path("S/Docs/sub_Old/b.txt")), "edited too");
    // The restore empties the list of requested paths, so a later restore of this set does not
    // repeat them.
    EXPECT_EQ(set->restoreFilePath().toStringList(), QStringList());

    // The whole archive: the source folder moves aside first.
    restore({""});
    // a_Old.txt was made by the first restore and is in no archive. It has to survive inside
    // S_Old, which shows that the folder was moved as a whole and not overwritten.
    EXPECT_TRUE(QFileInfo(path("S_Old/Docs/a_Old.txt")).isFile());
    EXPECT_EQ(tree(path("S")), QStringList({"Docs", "Docs/a.txt", "Docs/link", "Docs/sub", "Docs/sub/b.txt"}));
    // The link was stored with the relative target "a.txt". QFileInfo gives an absolute path, here
    // resolved in the new S/Docs, which would differ had the link been rewritten.
    EXPECT_EQ(QFileInfo(path("S/Docs/link")).symLinkTarget(), path("S/Docs/a.txt"));
    EXPECT_EQ(QFileInfo(path("S/Docs/sub/b.txt")).lastModified().toSecsSinceEpoch(), kBase);
}

// Whatever the member names and link targets say, the restore writes only below the source. The
// folder "outside" sits next to S and starts empty, so a single stray file in it would be seen.
TEST_F(CompressRestoreTest, AHostileArchiveRestoresNothingOutsideTheSourcesParent)
{
    QDir().mkpath(path("S"));
    QDir().mkpath(path("outside"));
    // Members that are absolute, climb with "..", or lead through a link.
    const QString script = QStringLiteral(R"(
import io, sys, tarfile
archive, outside = sys.argv[1], sys.argv[2]
with tarfile.open(archive, "w:gz", format=tarfile.PAX_FORMAT) as t:
    def add(name, data=b"x", kind=tarfile.REGTYPE, link=""):
        info = tarfile.TarInfo(name)
        info.type = kind
        info.linkname = link
        info.size = len(data) if kind == tarfile.REGTYPE else 0
        t.addfile(info, io.BytesIO(data) if kind == tarfile.REGTYPE else None)
    add(outside + "/absolute.txt")
    add("S/../outside/climbed.txt")
    add("../outside/climbed2.txt")
    add("S/escape", kind=tarfile.SYMTYPE, link=outside)
    add("S/escape/through-link.txt")
    add("S/hard", kind=tarfile.LNKTYPE, link="../outside/target")
    add("S/fine.txt", b"fine")
)");
    // The archive is written under the name where the set expects its whole-folder archive, so the
    // restores below read it like one of the set's own.
    const Tool made = tool("python3", {"-c", script, path("D/S.tar.gz"), path("outside")});
    ASSERT_EQ(made.status, 0) << made.output.toStdString();

    restore({""});
    EXPECT_EQ(tree(path("outside")), QStringList()) << "nothing lands outside";
    EXPECT_EQ(TestSupport::readFile(path("S/fine.txt")), "fine") << "the harmless member is restored";
    // The same members are then requested by name, once through the link and once with a climbing
    // path. Selecting a member directly must meet the same limits as restoring everything.
    restore({"S/escape/through-link.txt"});
    EXPECT_EQ(tree(path("outside")), QStringList());
    restore({"../outside/climbed2.txt"});
    EXPECT_EQ(tree(path("outside")), QStringList());
}

// The requested path is the archive's own name in the destination. From the name x.tar.gz both
// x.doc and x.txt could be meant, so the item to move aside has to come from what the archive
// holds, here x.doc, while x.txt stays untouched.
TEST_F(CompressRestoreTest, AnItemsArchiveIsRestoredBesideThePresentItemItHolds)
{
    put("S/x.doc", "the document");
    put("S/x.txt", "the text");
    run(5);
    put("S/x.doc", "edited document", kBase + 500);
    set->setBackupStyle(5);
    set->setRestoreFilePath(QStringList{"x.tar.gz"});
    set->syncRestoreFile();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return set->backupController() == nullptr; }, std::chrono::seconds(60)));
    EXPECT_EQ(TestSupport::readFile(path("S/x.doc")), "the document");
    EXPECT_EQ(TestSupport::readFile(path("S/x_Old.doc")), "edited document")
        << "the item the archive holds is moved aside, whatever the archive's name";
    EXPECT_EQ(TestSupport::readFile(path("S/x.txt")), "the text");
}

// A damaged archive must not cost the user the present item: after the failed restore it has its
// own name and content, and no _Old copy is left.
TEST_F(CompressRestoreTest, AnItemsDamagedArchiveLeavesThePresentItemUnderItsName)
{
    put("S/x.doc", QByteArray(256 * 1024, 'd'));
    run(5);
    put("S/x.doc", "edited document", kBase + 500);
    // Cut short: the archive cannot give its item back whole.
    QFile archive(path("D/x.tar.gz"));
    // Half of the gzip stream is gone, including the checksum and length at its end, so the item
    // cannot be unpacked completely.
    ASSERT_TRUE(archive.resize(archive.size() / 2));
    set->setBackupStyle(5);
    set->setRestoreFilePath(QStringList{"x.tar.gz"});
    set->syncRestoreFile();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return set->backupController() == nullptr; }, std::chrono::seconds(60)));
    EXPECT_EQ(TestSupport::readFile(path("S/x.doc")), "edited document") << "the user's item is where it was";
    EXPECT_FALSE(QFileInfo::exists(path("S/x_Old.doc")));
}

namespace {

// base/S/c/{readable,secret}.txt, base/D and base/home, all the user nobody's.
bool makeTreeOfNobody(const QString& base)
{
    // makedirs fails on a folder that already exists, so callers clear the base first. The walk
    // yields the entries below the base, which is why the base gets its owner in a call of its own
    // at the end.
    const QString script = QStringLiteral(R"(
import os, sys
base = sys.argv[1]
for d in ("S/c", "D", "home"):
    os.makedirs(os.path.join(base, d))
for name, data in (("S/c/readable.txt", b"readable"), ("S/c/secret.txt", b"secret")):
    with open(os.path.join(base, name), "wb") as f:
        f.write(data)
for root, dirs, files in os.walk(base):
    for n in dirs + files:
        os.lchown(os.path.join(root, n), 65534, 65534)
os.chown(base, 65534, 65534)
)");
    QProcess python;
    python.start("python3", {"-c", script, base});
    // True needs all three: the script ended within 30 seconds, was not killed, and returned 0.
    // Otherwise the tree may be half made or owned by the wrong user.
    return python.waitForFinished(30000) && python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0;
}

} // namespace

TEST_F(CompressStylesTest, AnUnreadableFileIsRedAndTheArchiveHoldsTheRest)
{
    // Root reads a file whatever its mode, so the engine has to run as nobody for a permission
    // error to arise, and only root can switch to that user and change owners.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the engine as another user";
    // The process number keeps this folder apart from that of another test process running at the
    // same time. Clearing it first removes what an earlier, broken-off run with the same number
    // may have left.
    const QString base = QStringLiteral("/tmp/vantory-compress-nonroot-%1").arg(::getpid());
    QDir(base).removeRecursively();
    ASSERT_TRUE(makeTreeOfNobody(base));
    // secret.txt belongs to another user, who alone may read it.
    ::chown(QFile::encodeName(base + "/S/c/secret.txt").constData(), 0, 0);
    ::chmod(QFile::encodeName(base + "/S/c/secret.txt").constData(), 0600);
    const TestSupport::ToolRun run = TestSupport::runToolAsNobody("run_set", {"5", base + "/S", base + "/D"}, base + "/home");
    const QString log = run.output;
    // The tool answers 1 for a run that reached its end with a failure. The member list below
    // shows that the readable part was packed all the same.
    EXPECT_EQ(run.exitCode, 1) << "completed with a failure\n" << log.toStdString() << run.errors.toStdString();
    EXPECT_TRUE(log.contains("secret.txt (Permission denied): could not be read and is not in the archive"))
        << log.toStdString();
    EXPECT_EQ(tool("tar", {"-tzf", base + "/D/c.tar.gz"}).output.split('\n', Qt::SkipEmptyParts),
              QStringList({"c/", "c/readable.txt"}));
    QDir(base).removeRecursively();
}

namespace {

// The real file system, except that reads of one file fail once its first
// chunk is read: with an I/O error, or as if it had become shorter.
class PartWayReadFailure : public FileSystem {
public:
    // The last path component of the file whose reads shall fail. Empty means that every read goes
    // through, so a test switches the failure on and off between runs without changing the object.
    QString failingName;
    // Selects the kind of failure: false gives an I/O error, true an early end of file without any
    // error code.
    bool asShorter = false;

    // The function gets just a descriptor, so the file's name is looked up through its link in
    // /proc/self/fd. The offset is still 0 at the first read, which therefore succeeds; after it
    // the offset is above 0 and the next read of that file fails.
    ssize_t readData(int fd, void* buffer, size_t length) override
    {
        char target[PATH_MAX];
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        // readlink does not end its result with a zero byte, so the name is built from the
        // returned size. If the lookup fails, the size is negative and the read goes through as
        // usual.
        const ssize_t size = ::readlink(link.c_str(), target, sizeof target - 1);
        if (!failingName.isEmpty() && size > 0
            && QFileInfo(QFile::decodeName(QByteArray(target, int(size)))).fileName() == failingName
            && ::lseek(fd, 0, SEEK_CUR) > 0) {
            // A read of 0 bytes means end of file. Coming before the expected length is reached,
            // it looks like a file that was cut while it was being read.
            if (asShorter)
                return 0;
            errno = EIO;
            return -1;
        }
        return FileSystem::readData(fd, buffer, length);
    }
};

// Gives one name per line of the tar listing, folders with a slash at the end. For an unreadable
// archive the list holds tar's error text, so a check that a member is absent needs a second check
// that the archive is there or holds another member.
QStringList membersOf(const QString& archive)
{
    return tool("tar", {"-tzf", archive}).output.split('\n', Qt::SkipEmptyParts);
}

} // namespace

// Goes through four runs per case: with read errors and no archive yet, complete, with read errors
// again, and complete again. An incomplete archive may take the normal name only while no complete
// one holds it; otherwise it goes beside it as S.incomplete.tar.gz or c.incomplete.tar.gz.
TEST_F(CompressStylesTest, AnArchiveWithReadErrorsNeverReplacesACompleteOne)
{
    struct Case {
        int style;
        const char* item;     // the source item whose archive is looked at
        const char* archive;  // its archive's name
        bool asShorter;
        const char* why;
    };
    // The two cases cover both archive styles and both kinds of read failure: the whole folder
    // with an I/O error, and a single item with a file that ends too early.
    for (const Case& c : {Case{3, "", "S.tar.gz", false, "Input/output error, not read whole"},
                          Case{5, "c", "c.tar.gz", true, "it became shorter while it was read, not read whole"}}) {
        SCOPED_TRACE(c.style);
        // Each case starts with an empty destination, since its first run depends on there being
        // no archive from the case before.
        QDir(path("S")).removeRecursively();
        QDir(path("D")).removeRecursively();
        QDir().mkpath(path("D"));
        put("S/c/a.txt", "alpha");
        // The file has to need more than one read. Were its 400000 bytes delivered by the first,
        // the early end of file would be indistinguishable from the ordinary one.
        put("S/c/damaged.bin", QByteArray(400000, 'd'));
        PartWayReadFailure faulty;
        faulty.asShorter = c.asShorter;
        files = &faulty;
        const QString archive = path("D/") + c.archive;
        // QString::replace changes the string it is called on, hence the copy. D/S.tar.gz becomes
        // D/S.incomplete.tar.gz.
        const QString incomplete = QString(archive).replace(".tar.gz", ".incomplete.tar.gz");
        // Member names begin with S/ in the whole-folder archive but with the item's name in the
        // per-item one: S/c/damaged.bin against c/damaged.bin.
        const QString member = QString(c.style == 3 ? "S/" : "") + "c/damaged.bin";

        // No archive yet: the incomplete one takes the name, without the damaged file.
        faulty.failingName = "damaged.bin";
        QString log = run(c.style);
        EXPECT_FALSE(membersOf(archive).contains(member)) << membersOf(archive).join('\n').toStdString();
        EXPECT_TRUE(membersOf(archive).contains(QString(member).replace("damaged.bin", "a.txt")));
        // The member that broke off must not damage the stream: the archive without it is still a
        // valid gzip file.
        EXPECT_EQ(tool("gzip", {"-t", archive}).status, 0);
        EXPECT_TRUE(redLines().filter("damaged.bin (" + QString(c.why) + "): could not be read and is not in the archive").size() == 1)
            << log.toStdString();
        EXPECT_TRUE(log.contains("Back up Has Completed with 1 error!")) << log.toStdString();

        // A complete run replaces it.
        faulty.failingName.clear();
        log = run(c.style);
        EXPECT_TRUE(membersOf(archive).contains(member));
        EXPECT_TRUE(redLines().isEmpty()) << log.toStdString();
        // Saved as the reference for the next run, which has to leave this archive unchanged to
        // the byte.
        const QByteArray complete = TestSupport::readFile(archive);

        // Read errors again: the complete archive stays, the new one goes beside it.
        put("S/c/a.txt", "alpha, changed", kBase + 100);
        faulty.failingName = "damaged.bin";
        log = run(c.style);
        EXPECT_EQ(TestSupport::readFile(archive), complete) << "the complete archive is kept";
        EXPECT_TRUE(QFile::exists(incomplete)) << archivesIn(path("D")).join(' ').toStdString();
        EXPECT_FALSE(membersOf(incomplete).contains(member));
        // With -O tar writes the member to standard output, so the output is its content. The
        // changed text shows that the archive beside the old one is really the newer state.
        EXPECT_EQ(tool("tar", {"-xzOf", incomplete, QString(member).replace("damaged.bin", "a.txt")}).output,
                  "alpha, changed");
        EXPECT_TRUE(redLines().filter("without the items that could not be read; the complete archive " + QString(c.archive)
                                      + " of an earlier run is kept").size() == 1)
            << log.toStdString();
        EXPECT_TRUE(log.contains("Back up Has Completed with 1 error!")) << log.toStdString();
        // The incomplete archive is a finished file under a lasting name and must not count as
        // partial; what is excluded here are the working files of an archive being written.
        for (const QString& name : archivesIn(path("D")))
            EXPECT_FALSE(FileSystem::isPartialName(name)) << "no partial archive is left";

        // The next complete archive takes the name; the incomplete one is outdated.
        faulty.failingName.clear();
        run(c.style);
        EXPECT_TRUE(membersOf(archive).contains(member));
        EXPECT_FALSE(QFile::exists(incomplete));
        EXPECT_TRUE(redLines().isEmpty());
        // The faulty object is destroyed at the end of this pass, so the fixture's pointer goes
        // back to the standard file system before that.
        files = &FileSystem::standard();
    }
}

// As a user who cannot read one file: the archive of the earlier complete run
// keeps its name and bytes, the new one goes beside it without that file.
TEST_F(CompressStylesTest, AFileTheUserCannotReadLeavesTheCompleteArchiveInPlace)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the engine as another user";
    // The style is a string here because it is passed as a command-line argument to the run_set
    // tool, and not to the fixture's run.
    for (const auto& [style, archiveName, member] :
         {std::tuple{"5", "c.tar.gz", "c/secret.txt"}, std::tuple{"3", "S.tar.gz", "S/c/secret.txt"}}) {
        SCOPED_TRACE(style);
        const QString base = QStringLiteral("/tmp/vantory-compress-kept-%1").arg(::getpid());
        QDir(base).removeRecursively();
        ASSERT_TRUE(makeTreeOfNobody(base));
        const QString archive = base + "/D/" + archiveName;
        TestSupport::ToolRun first = TestSupport::runToolAsNobody("run_set", {style, base + "/S", base + "/D"}, base + "/home");
        // In the first run nobody owns every file, so it has to succeed completely. Without that,
        // there would be no complete archive for the second run to leave alone.
        ASSERT_EQ(first.exitCode, 0) << first.output.toStdString() << first.errors.toStdString();
        const QByteArray complete = TestSupport::readFile(archive);
        ASSERT_TRUE(tool("tar", {"-tzf", archive}).output.contains(member));

        // The file now belongs to another user, who alone may read it.
        ::chown(QFile::encodeName(base + "/S/c/secret.txt").constData(), 0, 0);
        ::chmod(QFile::encodeName(base + "/S/c/secret.txt").constData(), 0600);
        const TestSupport::ToolRun second =
            TestSupport::runToolAsNobody("run_set", {style, base + "/S", base + "/D"}, base + "/home");
        EXPECT_EQ(second.exitCode, 1) << "completed with a failure\n" << second.output.toStdString();
        EXPECT_EQ(TestSupport::readFile(archive), complete) << "the complete archive keeps its name and bytes";
        const QString beside = QString(archive).replace(".tar.gz", ".incomplete.tar.gz");
        const QStringList members = tool("tar", {"-tzf", beside}).output.split('\n', Qt::SkipEmptyParts);
        EXPECT_FALSE(members.contains(member)) << members.join(' ').toStdString();
        // For c/secret.txt the expected neighbour is c/readable.txt. Finding it shows that the
        // archive beside the complete one exists and holds the rest of the folder.
        EXPECT_TRUE(members.contains(QString(member).replace("secret", "readable")));
        EXPECT_TRUE(second.output.contains("secret.txt (Permission denied): could not be read and is not in the archive"))
            << second.output.toStdString();
        QDir(base).removeRecursively();
    }
}

namespace {

// The real file system, except that the named folder cannot be listed.
class UnlistableFolder : public FileSystem {
public:
    // Compared with the requested path as an exact string, so folders below the named one are
    // still listed normally.
    QString folder;
    QList<DirectoryEntry> entriesOfDirectory(const QString& path, FileResult* result) override
    {
        if (path == folder) {
            // The caller may pass no result object, so the pointer is tested first. The failure
            // has to be reported there, because the empty list alone would look like an empty
            // folder.
            if (result)
                *result = FileResult::failure(EACCES, QStringLiteral("list"), path);
            return {};
        }
        return FileSystem::entriesOfDirectory(path, result);
    }
};

} // namespace

// A source that cannot be listed must not be taken for one whose items were all deleted: the run
// counts one error, names the folder in red and leaves the existing archives as they are.
TEST_F(CompressStylesTest, ASourceThatCannotBeListedFailsTheRunAndKeepsTheArchives)
{
    put("S/a.txt", "alpha");
    run(5);
    const QByteArray previous = TestSupport::readFile(path("D/a.tar.gz"));
    UnlistableFolder unlistable;
    unlistable.folder = path("S");
    files = &unlistable;
    const QString log = run(5);
    EXPECT_EQ(redLines().filter("The folder " + path("S") + " (").size(), 1) << log.toStdString();
    EXPECT_TRUE(log.contains("Back up Has Completed with 1 error!")) << log.toStdString();
    EXPECT_EQ(TestSupport::readFile(path("D/a.tar.gz")), previous);
    // The local object is destroyed when the test body ends, earlier than the fixture, so the
    // fixture's pointer must not go on referring to it.
    files = &FileSystem::standard();
}

namespace {

// The real file system, except that listing the named folder waits until it is let go.
class HeldListing : public FileSystem {
public:
    QString folder;
    // The two semaphores make a handshake: reached tells the test that the run has come to the
    // listing, and letGo lets the run continue.
    QSemaphore reached;
    QSemaphore letGo;
    // Every listing of the named folder blocks its thread until a permit arrives. The test gives
    // one permit, so a second listing of the same path in that run would wait without end, and the
    // permit has to come from another thread.
    QList<DirectoryEntry> entriesOfDirectory(const QString& path, FileResult* result) override
    {
        if (path == folder) {
            reached.release();
            letGo.acquire();
        }
        return FileSystem::entriesOfDirectory(path, result);
    }
};

} // namespace

TEST_F(CompressStylesTest, ASetChangedDuringItsRunChangesOnlyTheNextRun)
{
    // The editor stays open during a run: what it changes must not reach the
    // run under way (which read its set when it began), nor race with it.
    put("S/a.txt", "alpha");
    put("S/b.txt", "beta");
    QDir().mkpath(path("Elsewhere"));
    HeldListing held;
    held.folder = path("S");
    files = &held;
    whileRunning = [&](BackupProgressWindowController*) {
        // tryAcquire does not wait, so the callback returns at once while the run is still on its
        // way to the listing.
        if (!held.reached.tryAcquire())
            return false;
        // Both changes are made while the run is held, then it is let go. The order matters:
        // releasing first would let the run finish before there was any change to notice.
        set->setBackupPath(path("Elsewhere"));
        set->setName("Renamed");
        held.letGo.release();
        return true;
    };
    const QString log = run(5);
    files = &FileSystem::standard();
    // The callback refers to the local variable held, so it is dropped here, before that object
    // goes out of scope.
    whileRunning = {};
    EXPECT_EQ(archivesIn(path("D")), (QStringList{"a.tar.gz", "b.tar.gz"})) << log.toStdString();
    EXPECT_TRUE(archivesIn(path("Elsewhere")).isEmpty()) << log.toStdString();
    EXPECT_EQ(set->backupPath(), path("Elsewhere")) << "the change itself is kept, for the next run";
}

// With history on, an incomplete archive still does not push the complete one into a generation.
// Both stay side by side until the next complete run, which moves the two of them into the same
// generation.
TEST_F(CompressStylesTest, WithHistoryAnIncompleteArchiveStillGoesBesideTheCompleteOne)
{
    put("S/c/a.txt", "alpha");
    put("S/c/damaged.bin", QByteArray(400000, 'd'));
    set->setMakeHistory(true);
    set->setNumberOfGenerations(5);
    PartWayReadFailure faulty;
    files = &faulty;
    run(3);
    const QByteArray complete = TestSupport::readFile(path("D/S.tar.gz"));

    faulty.failingName = "damaged.bin";
    put("S/c/a.txt", "alpha, changed", kBase + 100);
    run(3);
    EXPECT_EQ(TestSupport::readFile(path("D/S.tar.gz")), complete) << "the complete archive stays in place";
    EXPECT_TRUE(QFile::exists(path("D/S.incomplete.tar.gz")));

    // The next complete archive takes the name: both earlier ones are kept in its history generation.
    faulty.failingName.clear();
    // Read before the run, since the run moves the file into the history and the bytes there are
    // then compared with these.
    const QByteArray incomplete = TestSupport::readFile(path("D/S.incomplete.tar.gz"));
    run(3);
    EXPECT_TRUE(membersOf(path("D/S.tar.gz")).contains("S/c/damaged.bin"));
    EXPECT_FALSE(QFile::exists(path("D/S.incomplete.tar.gz")));
    ASSERT_FALSE(historyGeneration().isEmpty());
    EXPECT_EQ(TestSupport::readFile(historyGeneration() + "/S.tar.gz"), complete);
    EXPECT_EQ(TestSupport::readFile(historyGeneration() + "/S.incomplete.tar.gz"), incomplete);
    files = &FileSystem::standard();
}

// Hostile archives where the set's archive is expected, made by the test.
class HostileArchiveRestoreTest : public CompressRestoreTest {
protected:
    // The base class sets up first, because the set is used right after it. The style is fixed at
    // 3 since these tests mostly restore without a backup run that would have set it.
    void SetUp() override
    {
        CompressRestoreTest::SetUp();
        set->setBackupStyle(3);
    }
    // Writes D/S.tar.gz with Python's tarfile: `body` calls
    // add(name, data, kind, mode, link, dev, pax) for each member.
    void makeArchive(const QString& body, const QString& file = QString())
    {
        // The body is appended to the open "with" block, so its lines need an indentation of four
        // spaces to run while the archive is open. A separate size lets a member come from a
        // stream whose length Python cannot ask for, and members that are not regular files always
        // get size 0.
        const QString script = QStringLiteral(R"(
import io, sys, tarfile
with tarfile.open(sys.argv[1], "w:gz", format=tarfile.PAX_FORMAT) as t:
    def add(name, data=b"", kind=tarfile.REGTYPE, mode=0o644, link="", dev=(0, 0), pax=None, size=None):
        info = tarfile.TarInfo(name)
        info.type = kind
        info.mode = mode
        info.linkname = link
        info.devmajor, info.devminor = dev
        info.mtime = 1700000000
        if pax:
            info.pax_headers = pax
        regular = kind == tarfile.REGTYPE
        info.size = (len(data) if size is None else size) if regular else 0
        t.addfile(info, (data if hasattr(data, "read") else io.BytesIO(data)) if regular else None)
)") + body;
        const Tool made = tool("python3", {"-c", script, file.isEmpty() ? path("D/S.tar.gz") : file});
        ASSERT_EQ(made.status, 0) << made.output.toStdString();
    }
    // Restores through the run controller, as the set does, and answers the
    // lines written on the way (a restore saves no log file); red ones also
    // go to `reds`.
    QString restoreWithLines(const QStringList& paths)
    {
        set->setRestoreFilePath(paths);
        // The factory builds the usual unit for style 3 and, if the test has set a freeSpace
        // function, puts it into the unit's filters. This is the reason for creating the
        // controller here and not through syncRestoreFile.
        auto factory = [this](BackupSet& backupSet, BackupProgressWindowController* controller) {
            std::unique_ptr<BackupUnit> unit = BackupUnit::unitForStyle(3, backupSet, controller);
            if (auto* compress = qobject_cast<BackupCompressUnit*>(unit.get()); compress && freeSpace)
                compress->filters().freeSpace = freeSpace;
            return unit;
        };
        set->setBackupController(std::make_unique<BackupProgressWindowController>(*set, factory));
        set->setRunningBackup(true);
        BackupProgressWindowController* controller = BackupProgressWindowController::of(*set);
        QString text;
        reds.clear();
        // The log is collected in the handler for the end of the run, because the controller that
        // owns it is gone once the wait below succeeds. A red run of text can hold several lines,
        // so it is split to make reds a list of single lines.
        QObject::connect(controller, &BackupProgressWindowController::runHasEnded, controller, [&, controller] {
            for (const RunLog::Run& run : controller->logText().runs()) {
                text += run.text;
                if (run.color == RunLog::Color::Red)
                    reds.append(run.text.split('\n', Qt::SkipEmptyParts));
            }
        });
        controller->syncRestoreCompressedFile();
        EXPECT_TRUE(TestSupport::waitUntil([&] { return set->backupController() == nullptr; }, std::chrono::seconds(120)));
        return text;
    }
    // Compares by prefix, so the member's path has to open the line. A short name matches more:
    // "S" is also satisfied by a line about S/a.bin.
    bool redLineNames(const QString& member) const
    {
        return std::any_of(reds.begin(), reds.end(), [&](const QString& line) { return line.startsWith(member); });
    }
    // Cleared at the start of each restoreWithLines, so it describes the latest restore alone.
    QStringList reds;
};

TEST_F(HostileArchiveRestoreTest, OnlyMembersBelowTheSourceAreRestoredAndTheRestAreRefused)
{
    put("sibling.txt", "the user's sibling");
    put("other/x.txt", "the user's other file");
    put("S/fine.txt", "present");
    // S2 and Sibling2 begin with the same letter as the source S, so a comparison of names without
    // the slash would take their members for content of the source.
    makeArchive(R"(
    add("S/fine.txt", b"restored")
    add("sibling.txt", b"overwritten")
    add("other/x.txt", b"overwritten")
    add("Sibling2/y.txt", b"new")
    add("S2/z.txt", b"new")
)");
    // The first pass restores the whole archive, the second asks for the outside members by name.
    // Both must refuse them.
    for (const QStringList& paths : {QStringList{""}, QStringList{"sibling.txt", "other/x.txt", "other", "S2/z.txt"}}) {
        restoreWithLines(paths);
        EXPECT_EQ(TestSupport::readFile(path("sibling.txt")), "the user's sibling") << paths.join(',').toStdString();
        EXPECT_EQ(TestSupport::readFile(path("other/x.txt")), "the user's other file");
        // The pattern would also match a new Sibling2 or S2 and renamed copies such as
        // sibling_Old.txt, so the exact list shows that nothing was added or moved aside.
        EXPECT_EQ(tree(root()).filter(QRegularExpression("sibling|other|Sibling2|S2")),
                  QStringList({"other", "other/x.txt", "sibling.txt"}))
            << "nothing is written beside the source, no _Old copy is made there";
        for (const char* member : {"sibling.txt", "other/x.txt"})
            EXPECT_TRUE(redLineNames(member)) << member << "\n" << reds.join('\n').toStdString();
    }
    EXPECT_EQ(TestSupport::readFile(path("S/fine.txt")), "restored") << "what is below the source is restored";
    EXPECT_EQ(TestSupport::readFile(path("S_Old/fine.txt")), "present");
}

TEST_F(HostileArchiveRestoreTest, DevicesAndFifosAreRefusedAndSetIdBitsAreDropped)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "devices can be made only as root";
    // In pax headers an extended attribute travels as a key beginning with SCHILY.xattr. The
    // member "capable" carries two of them, one that must be dropped and one that must be kept, so
    // dropping all attributes would fail the test.
    makeArchive(R"(
    add("S", kind=tarfile.DIRTYPE, mode=0o755)
    add("S/null", kind=tarfile.CHRTYPE, dev=(1, 3))
    add("S/disk", kind=tarfile.BLKTYPE, dev=(8, 0))
    add("S/pipe", kind=tarfile.FIFOTYPE)
    add("S/setuid", b"#!/bin/sh\n", mode=0o4755)
    add("S/setgid", b"#!/bin/sh\n", mode=0o2755)
    add("S/shared", b"everyone", mode=0o777)
    add("S/capable", b"x", mode=0o755, pax={"SCHILY.xattr.security.capability": "\x01\x00\x00\x02\xc0\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", "SCHILY.xattr.user.xdg.tags": "red"})
    add("S/plain.txt", b"plain")
)");
    const QString lines = restoreWithLines({""});
    for (const char* name : {"null", "disk", "pipe"}) {
        // exists() follows links and is false for a dangling one, so a link is asked for
        // separately to be sure that nothing has that name.
        EXPECT_FALSE(QFileInfo::exists(path("S/") + name) || QFileInfo(path("S/") + name).isSymLink()) << name;
        EXPECT_TRUE(redLineNames(QStringLiteral("S/") + name)) << name << "\n" << reds.join('\n').toStdString();
    }
    // Masking with 07777 removes the file type but keeps the set-user-ID, set-group-ID and sticky
    // bits. A setuid file restored unchanged would give 04755 and not 0755.
    const auto modeOf = [&](const char* name) {
        struct stat facts {};
        ::lstat(QFile::encodeName(path("S/") + name).constData(), &facts);
        return facts.st_mode & 07777;
    };
    EXPECT_EQ(modeOf("setuid"), 0755U);
    EXPECT_EQ(modeOf("setgid"), 0755U);
    EXPECT_EQ(modeOf("shared"), 0777U) << "kept as the archive holds it, and the lines say so";
    EXPECT_TRUE(lines.contains("S/shared (writable by every user, mode 0777")) << lines.toStdString();
    EXPECT_EQ(modeOf("plain.txt"), 0644U);
    EXPECT_FALSE(ExtendedAttributes::get(path("S/capable"), "security.capability").has_value())
        << "no capability comes from an archive";
    EXPECT_EQ(ExtendedAttributes::get(path("S/capable"), "user.xdg.tags").value_or("-"), "red");
    EXPECT_EQ(TestSupport::readFile(path("S/plain.txt")), "plain");
}

TEST_F(HostileArchiveRestoreTest, AnArchiveThatExpandsOutOfProportionIsRefused)
{
    put("S/present.txt", "the user's file");
    // 100 MiB of zeros in about 100 KB: written whole, it would be far more
    // than the floor up to which any ratio is accepted.
    makeArchive(R"(
    class Zeros(io.RawIOBase):
        def __init__(self, left): self.left = left
        def readable(self): return True
        def readinto(self, b):
            n = min(len(b), self.left); b[:n] = bytes(n); self.left -= n; return n
    add("S/present.txt", b"from the archive")
    add("S/bomb.bin", io.BufferedReader(Zeros(100 << 20)), size=100 << 20)
)");
    // A file under 1 MiB that unpacks to 100 MiB has a ratio above 100 to 1. The check makes sure
    // the archive really is of that kind before the refusal is tested.
    ASSERT_LT(QFileInfo(path("D/S.tar.gz")).size(), 1 << 20);
    // present.txt comes first in the archive and is harmless by itself, yet it must not be
    // restored either: the refusal applies to the whole requested item, which here is all of S.
    restoreWithLines({""});
    EXPECT_EQ(tree(path("S")), QStringList{"present.txt"}) << "nothing of it is left, not even under a hidden name";
    EXPECT_EQ(TestSupport::readFile(path("S/present.txt")), "the user's file");
    EXPECT_FALSE(QFileInfo::exists(path("S_Old")));
    EXPECT_TRUE(redLineNames("S/bomb.bin")) << reds.join('\n').toStdString();

    // Ordinary files of zeros below the floor are restored.
    makeArchive(R"(
    add("S/zeros.bin", bytes(8 << 20))
)");
    restoreWithLines({"S/zeros.bin"});
    // 8 << 20 is 8388608 bytes of zeros, which also pack to a tiny fraction. Such a file comes
    // back in full, so a high ratio alone is no reason to refuse it.
    EXPECT_EQ(QFileInfo(path("S/zeros.bin")).size(), 8 << 20) << reds.join('\n').toStdString();
}

TEST_F(HostileArchiveRestoreTest, TooLittleFreeSpaceStopsTheRestoreAndKeepsThePresentItem)
{
    put("S/big.bin", "the user's file");
    put("S/after.txt", "the user's other file");
    makeArchive(R"(
    add("S/big.bin", bytes(4 << 20))
    add("S/after.txt", b"restored")
)");
    // Reports 1 MiB free for any path. big.bin needs 4 MiB and does not fit, while after.txt
    // would, so its old content below shows that the restore ended at the first shortage and did
    // not go on to smaller items.
    freeSpace = [](const QString&) { return std::optional<qint64>(1 << 20); };
    const QString lines = restoreWithLines({"S/big.bin", "S/after.txt"});
    EXPECT_EQ(TestSupport::readFile(path("S/big.bin")), "the user's file");
    EXPECT_EQ(TestSupport::readFile(path("S/after.txt")), "the user's other file") << "the restore stops";
    EXPECT_EQ(tree(path("S")), QStringList({"after.txt", "big.bin"}));
    EXPECT_TRUE(lines.contains("Not enough free space for S/big.bin")) << lines.toStdString();
}

TEST_F(HostileArchiveRestoreTest, ADamagedArchiveLeavesThePresentItemInPlace)
{
    struct Case {
        const char* damage;
        std::function<void(QByteArray&)> apply;
    };
    // A gzip member ends with a four-byte checksum and a four-byte length. Size minus 8 is the
    // first checksum byte and size minus 3 lies in the length. Changing a byte with a non-zero XOR
    // always gives another value. In these two cases the data are intact, and the mismatch shows
    // only when the stream has been read to its end.
    const QList<Case> cases{
        {"cut short", [](QByteArray& bytes) { bytes.truncate(bytes.size() / 2); }},
        {"wrong checksum", [](QByteArray& bytes) { bytes[bytes.size() - 8] = char(bytes[bytes.size() - 8] ^ 0x55); }},
        {"wrong length", [](QByteArray& bytes) { bytes[bytes.size() - 3] = char(bytes[bytes.size() - 3] ^ 0x55); }},
    };
    // Random data do not compress, so the archive is about 1 MiB and the cut at its half falls
    // inside a.bin. The good archive lies outside the destination and is the starting point of
    // every case.
    makeArchive(R"(
    import os
    add("S/a.bin", os.urandom(1 << 20))
    add("S/b.txt", b"from the archive")
)", path("good.tar.gz"));
    const QByteArray good = TestSupport::readFile(path("good.tar.gz"));
    for (const Case& item : cases) {
        QDir(path("S")).removeRecursively();
        put("S/a.bin", "the user's file");
        put("S/b.txt", "the user's other file");
        // The damage is applied to a copy, so the next case starts from the intact bytes again.
        QByteArray bytes = good;
        item.apply(bytes);
        QFile archive(path("D/S.tar.gz"));
        ASSERT_TRUE(archive.open(QIODevice::WriteOnly | QIODevice::Truncate));
        archive.write(bytes);
        archive.close();
        for (const QStringList& paths : {QStringList{"S/a.bin", "S/b.txt"}, QStringList{""}}) {
            restoreWithLines(paths);
            EXPECT_EQ(TestSupport::readFile(path("S/a.bin")), "the user's file") << item.damage;
            EXPECT_EQ(TestSupport::readFile(path("S/b.txt")), "the user's other file") << item.damage;
            // The pattern takes in S_Old and everything inside S, hidden names included, so
            // neither a renamed item nor a half-written one may remain.
            EXPECT_EQ(tree(root()).filter(QRegularExpression("^S")), QStringList({"S", "S/a.bin", "S/b.txt"}))
                << item.damage << ": no _Old copy, nothing under a hidden name";
            EXPECT_TRUE(redLineNames(paths.first().isEmpty() ? "S" : "S/a.bin"))
                << item.damage << "\n" << reds.join('\n').toStdString();
        }
    }
}

TEST_F(HostileArchiveRestoreTest, AnArchiveOfSeveralGzipMembersIsRestoredWhole)
{
    // As the archive writer makes them on several cores: gzip members one
    // after the other, each with its own checksum.
    put("S/a.bin", "the user's file");
    // Python pads the tar to 307200 bytes, so slices of 100000 give four gzip members, the last
    // with 7200 bytes. All three borders lie within the data of a.bin, and a reader that stopped
    // after the first member would return less than a third of the file.
    const QString script = QStringLiteral(R"(
import gzip, io, os, sys, tarfile
data = os.urandom(300000)
tar = io.BytesIO()
with tarfile.open(fileobj=tar, mode="w", format=tarfile.PAX_FORMAT) as t:
    info = tarfile.TarInfo("S/a.bin"); info.size = len(data); t.addfile(info, io.BytesIO(data))
raw = tar.getvalue()
with open(sys.argv[1], "wb") as out:
    for start in range(0, len(raw), 100000):
        out.write(gzip.compress(raw[start:start + 100000]))
with open(sys.argv[2], "wb") as out:
    out.write(data)
)");
    const Tool made = tool("python3", {"-c", script, path("D/S.tar.gz"), path("expected.bin")});
    ASSERT_EQ(made.status, 0) << made.output.toStdString();
    restoreWithLines({"S/a.bin"});
    EXPECT_EQ(TestSupport::readFile(path("S/a.bin")), TestSupport::readFile(path("expected.bin")))
        << reds.join('\n').toStdString();
    EXPECT_EQ(TestSupport::readFile(path("S/a_Old.bin")), "the user's file");
    EXPECT_TRUE(reds.isEmpty()) << reds.join('\n').toStdString();
}

TEST_F(CompressRestoreTest, ARestoreWritesNothingThroughALinkNorOntoTheSource)
{
    put("S/shared/file.txt", "ours");
    put("S/a.txt", "alpha");
    run(3);
    // The source's folder has become a link to another disk, and the source
    // holds what was never backed up.
    writeFile("other-disk/file.txt", "the other disk's own");
    QDir(path("S/shared")).removeRecursively();
    ASSERT_TRUE(QFile::link(path("other-disk"), path("S/shared")));
    put("S/a.txt", "edited, not backed up", kBase + 500);
    put("S/new.txt", "never backed up", kBase + 500);
    // The state after all the edits is the reference: the restores below must not add, rename or
    // remove an entry of the source.
    const QStringList source = tree(path("S"));

    restore({"S/shared/file.txt"});
    EXPECT_EQ(tree(path("other-disk")), QStringList{"file.txt"}) << "nothing moved aside or written there";
    EXPECT_EQ(TestSupport::readFile(path("other-disk/file.txt")), "the other disk's own");

    // A folder of the user's that is the source's, or holds it.
    for (const QString& target : {root(), path("S"), path("S/inside")}) {
        // The three targets are the folder holding the source, the source itself and a folder
        // inside it that does not exist. The last must not even be created, as it would appear in
        // the compared tree.
        set->setRestoreTargetFolder(target);
        restore({""});
        EXPECT_EQ(tree(path("S")), source) << target.toStdString();
        EXPECT_FALSE(QFileInfo::exists(path("S_Old"))) << target.toStdString();
        EXPECT_EQ(TestSupport::readFile(path("S/a.txt")), "edited, not backed up") << target.toStdString();
    }
}

TEST_F(CompressStylesTest, AnItemThatFindsNoRoomIsAFailure)
{
    // The destination is a 1 MiB file system; one item alone is larger.
    const SmallFileSystem small(path("D"), QStringLiteral("1m"));
    if (!small.mounted())
        GTEST_SKIP() << SmallFileSystem::skipReason();
    // 2097152 random bytes cannot be packed into a file system of 1 MiB, so the shortage is
    // certain and does not depend on the compression.
    QByteArray noise(2 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
    put("S/large.bin", noise);
    put("S/small.txt", "small");
    const QString log = run(5);
    EXPECT_TRUE(log.contains("Not enough free space for")) << log.toStdString();
    EXPECT_FALSE(redLines().filter("large.bin").isEmpty()) << log.toStdString();
    EXPECT_TRUE(log.contains("Back up Has Completed with 1 error!")) << log.toStdString();
    // The line reads as in the other styles: the words first, then the item.
    for (const QString& line : redLines().filter("large.bin"))
        EXPECT_TRUE(line.startsWith("Not enough free space for ") && line.endsWith("large.bin")) << line.toStdString();
}

// Every archive a whole-folder set's history keeps is a version of the
// members it holds: the incomplete ones too, and a member deleted from the
// source is found, as deleted, in the archives that still hold it.
TEST_F(CompressRestoreTest, EveryKeptArchiveIsAVersionOfItsMembers)
{
    put("S/c/a.txt", "alpha 1");
    put("S/c/gone.txt", "the deleted file");
    put("S/c/damaged.bin", QByteArray(400000, 'd'));
    set->setMakeHistory(true);
    set->setNumberOfGenerations(5);
    PartWayReadFailure faulty;
    files = &faulty;
    // The three runs leave different states: a complete archive with "alpha 1", an incomplete one
    // with "alpha 2", and a complete one with "alpha 3" and without gone.txt. The third run moves
    // the first two into one generation, where their names tell them apart.
    run(3);
    faulty.failingName = "damaged.bin";
    put("S/c/a.txt", "alpha 2", kBase + 100);
    run(3);
    ASSERT_TRUE(QFile::exists(path("D/S.incomplete.tar.gz")));
    faulty.failingName.clear();
    put("S/c/a.txt", "alpha 3", kBase + 200);
    ASSERT_TRUE(QFile::remove(path("S/c/gone.txt")));
    run(3);
    files = &FileSystem::standard();
    const QString generation = QFileInfo(historyGeneration()).fileName();
    ASSERT_FALSE(generation.isEmpty());

    const HistoryVersions history(set->backupPath(), set->historyFolder(), set->backupSetID());
    const ArchiveVersions archives(history, "S.tar.gz");
    QStringList ofA;
    for (const auto& version : archives.versionsOf("S/c/a.txt"))
        ofA.append(version.version);
    // Versions come newest first. The empty name is the archive in place, and the suffix
    // _incomplete marks the other archive of the same generation.
    EXPECT_EQ(ofA, QStringList({"", generation + "_incomplete", generation})) << "the incomplete one written last";
    QStringList ofGone;
    for (const auto& version : archives.versionsOf("S/c/gone.txt"))
        ofGone.append(version.version);
    EXPECT_EQ(ofGone, QStringList({generation + "_incomplete", generation}));
    // Only gone.txt is reported: damaged.bin is missing from the incomplete archive, but the
    // current one holds it, so it does not count as deleted.
    const auto deleted = archives.deletedMembers("S/c");
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0].name, "gone.txt");
    EXPECT_EQ(deleted[0].generation, generation);
    EXPECT_TRUE(archives.deletedMembers("S/c/never").empty());

    // Restores one member from a chosen version into a folder. An empty folder name means in
    // place, which the last call uses for the deleted file.
    const auto restoreVersion = [this](const QString& member, const QString& version, const QString& into) {
        set->setBackupStyle(3);
        set->setRestoreFilePath({member});
        set->setRestoreVersion(version);
        set->setRestoreTargetFolder(into);
        set->syncRestoreFile();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return set->backupController() == nullptr; }, std::chrono::seconds(60)));
    };
    // The incomplete archive's version, by the generation's stamp.
    restoreVersion("S/c/a.txt", generation.right(13) + "_incomplete", path("Restored"));
    EXPECT_EQ(TestSupport::readFile(path("Restored/a.txt")), "alpha 2");
    restoreVersion("S/c/a.txt", generation, path("First"));
    EXPECT_EQ(TestSupport::readFile(path("First/a.txt")), "alpha 1");
    // The deleted member comes back, in place, from the newest archive that holds it.
    restoreVersion("S/c/gone.txt", "latest", QString());
    EXPECT_EQ(TestSupport::readFile(path("S/c/gone.txt")), "the deleted file");
    EXPECT_EQ(TestSupport::readFile(path("S/c/a.txt")), "alpha 3") << "nothing else is touched";
}

// A hard-link member whose data lie outside what is restored gets them only
// from a file member of the archive: a link to a symbolic link, a folder, a
// member the archive lacks or one outside the source is refused, each with
// its line, and the rest of the folder comes back.
TEST_F(HostileArchiveRestoreTest, HardLinksToMembersOutsideTheItemTakeOnlyFileData)
{
    // Only S/h is requested, so the targets of its hard links are not themselves restored.
    // data.txt is a regular file and can supply its bytes; the other four targets are a symbolic
    // link, a folder, a name the archive lacks and a member outside S.
    makeArchive(R"(
    add("S", kind=tarfile.DIRTYPE, mode=0o755)
    add("S/g", kind=tarfile.DIRTYPE, mode=0o755)
    add("S/g/data.txt", b"the data")
    add("S/g/pointer", kind=tarfile.SYMTYPE, link="/etc/passwd")
    add("S/h", kind=tarfile.DIRTYPE, mode=0o755)
    add("S/h/ok.txt", b"ok")
    add("S/h/one.txt", kind=tarfile.LNKTYPE, link="S/g/data.txt")
    add("S/h/two.txt", kind=tarfile.LNKTYPE, link="S/g/data.txt")
    add("S/h/to-link", kind=tarfile.LNKTYPE, link="S/g/pointer")
    add("S/h/to-folder", kind=tarfile.LNKTYPE, link="S/g")
    add("S/h/to-nothing", kind=tarfile.LNKTYPE, link="S/g/missing.txt")
    add("S/h/to-outside", kind=tarfile.LNKTYPE, link="other/x.txt")
    add("other/x.txt", b"not the source's")
)");
    restoreWithLines({"S/h"});
    EXPECT_EQ(TestSupport::readFile(path("S/h/ok.txt")), "ok");
    EXPECT_EQ(TestSupport::readFile(path("S/h/one.txt")), "the data");
    // Eight bytes is the length of "the data". A hard-link member has size 0 in its own header, so
    // taking the size from there would give an empty file.
    EXPECT_EQ(QFileInfo(path("S/h/one.txt")).size(), 8);
    struct stat one {};
    struct stat two {};
    ASSERT_EQ(::lstat(QFile::encodeName(path("S/h/one.txt")).constData(), &one), 0);
    ASSERT_EQ(::lstat(QFile::encodeName(path("S/h/two.txt")).constData(), &two), 0);
    // Equal inode numbers show that one.txt and two.txt are one file again and not two copies with
    // the same content.
    EXPECT_EQ(one.st_ino, two.st_ino) << "the names of one file come back as one file";
    // S/g is absent although its data were used, and none of the four refused names was created,
    // not even as an empty file.
    EXPECT_EQ(tree(path("S")), QStringList({"h", "h/ok.txt", "h/one.txt", "h/two.txt"}));
    for (const char* refused : {"S/h/to-link", "S/h/to-folder", "S/h/to-nothing", "S/h/to-outside"})
        EXPECT_TRUE(redLineNames(refused)) << refused << "\n" << reds.join('\n').toStdString();
}
