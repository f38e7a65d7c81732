// SPDX-License-Identifier: GPL-3.0-or-later
// What a backup must never do: lose the previous copy, empty a mirror because
// its source vanished, skip files for their names or folder modes, or report
// a failure as success.
#include "CopyStylesFixture.h"

#include "engine/RemovalQuestion.h"
#include "platform/UserDefaults.h"
#include "support/SmallFileSystem.h"
#include "util/FileName.h"
#include "util/PartialName.h"

#include <QProcess>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Gives the modification time in whole nanoseconds, so that a copy whose date was cut to the
// second does not pass for an exact one. A symbolic link is dated itself, not its target, and a
// path that cannot be examined gives -1.
qint64 modifiedNs(const QString& path)
{
    struct stat info {};
    if (::lstat(FileName::encoded(path).constData(), &info) != 0)
        return -1;
    // The cast comes before the multiplication so the product is worked out in 64 bits:
    // 1,600,000,000 s becomes 1.6e18, still below the limit of about 9.2e18.
    return static_cast<qint64>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky: a
// regular file of st_mode 0100644 gives 0644. A path that cannot be examined gives 0.
mode_t modeOf(const QString& path)
{
    struct stat info {};
    return ::lstat(FileName::encoded(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Looks for the prefix anywhere in the relative path, so what lies inside a folder in the making
// is listed along with the folder itself.
QStringList partialLeftovers(const QString& root)
{
    QStringList found;
    for (const QString& item : tree(root)) {
        if (item.contains(FileSystem::kTemporaryPrefix))
            found.append(item);
    }
    return found;
}

// The real file system whose exchanges and links are counted.
class CountingFileSystem : public FileSystem {
public:
    // Counted before the real exchange is tried, so a failed attempt counts as well.
    int exchanges = 0;
    bool reportUnsupported = false;
    FileResult exchangeItems(const QString& first, const QString& second) override
    {
        ++exchanges;
        return FileSystem::exchangeItems(first, second);
    }
    // The copy is really made and its result passed on untouched; only the flag for unsupported
    // attributes is forced. A test can so have a successful copy that still reports lost
    // attributes.
    FileResult copyFileBeside(const QString& from, const QString& to, QString* building, bool* attributesCopied,
                              bool* unsupported) override
    {
        // The real copy has to run first: the flag set below would otherwise be open to being
        // overwritten by it. The pointer is tested because a caller may pass null.
        const FileResult result = FileSystem::copyFileBeside(from, to, building, attributesCopied, unsupported);
        // A FAT-like destination: it holds no extended attributes.
        if (reportUnsupported && unsupported)
            *unsupported = true;
        return result;
    }
};

} // namespace

// The removal handler is static, shared by the whole process, so it is cleared on both sides of a
// test. A handler left behind could answer the next test's question, and through references to
// locals that are gone.
class DataSafetyTest : public CopyStylesTest {
protected:
    void SetUp() override
    {
        CopyStylesTest::SetUp();
        RemovalQuestion::setHandler({});
    }
    void TearDown() override
    {
        RemovalQuestion::setHandler({});
        CopyStylesTest::TearDown();
    }
};

// Fails the copy of one file four times while two generations are kept, then lets it succeed. The
// old text must stay under its own name through the failures, and move to the history only when
// the new copy is there to replace it.
TEST_F(DataSafetyTest, AFailedCopyWithHistoryLeavesThePreviousCopyUnderItsName)
{
    set->setMakeHistory(true);
    set->setNumberOfGenerations(2);
    put("S/big.bin", QByteArray(8192, 'n'), kBase + 100);
    put("D/big.bin", "previous copy", kBase);
    FaultyFileSystem full;
    full.halfWritten = true;
    // The test is made on the source path, so the other operations of the run still reach the
    // disk.
    full.failCopyOf = [](const QString& from) { return from.endsWith("big.bin"); };
    files = &full;
    // More failing runs than generations: pruning must never take the last copy.
    for (int attempt = 0; attempt < 4; ++attempt)
        run(1);
    EXPECT_EQ(TestSupport::readFile(path("D/big.bin")), "previous copy");
    EXPECT_TRUE(partialLeftovers(path("D")).isEmpty()) << partialLeftovers(path("D")).join(',').toStdString();

    // The same set now runs on the real file system: the failures before must not stop the file
    // from being replaced, nor have used up the old version that belongs in the newest generation.
    files = &FileSystem::standard();
    run(1);
    EXPECT_EQ(TestSupport::readFile(path("D/big.bin")), QByteArray(8192, 'n'));
    EXPECT_EQ(TestSupport::readFile(historyGeneration() + "/big.bin"), "previous copy");
}

// SIGKILL cannot be caught, so the tool gets no chance to tidy up. The old copy survives only if
// the new one is built under another name and takes the real name when it is complete.
TEST_F(DataSafetyTest, ARunKilledWhileReplacingAFileLeavesThePreviousCopy)
{
    // A real process killed while it writes the new copy, with and without history.
    const QString tool = TestSupport::binaryDirectory() + "/run_set";
    for (const bool history : {false, true}) {
        const QString source = path(history ? "KS/h" : "KS/p");
        const QString destination = path(history ? "KD/h" : "KD/p");
        QDir().mkpath(source);
        QDir().mkpath(destination);
        // put() takes a path relative to the test's root, so the root and the slash after it are
        // cut off: with a root of /tmp/x, /tmp/x/KD/p becomes KD/p.
        put(destination.mid(root().size() + 1) + "/large.bin", "previous complete copy", kBase);
        put(source.mid(root().size() + 1) + "/large.bin", QByteArray(4 << 20, 'L'), kBase + 100);
        QProcess run;
        run.start(tool, {"1", source, destination, history ? "history" : "plain", "stall"});
        ASSERT_TRUE(run.waitForStarted());
        ASSERT_TRUE(TestSupport::waitUntil(
            [&] {
                // The kill must land in the middle of the copy, so the wait goes on until the
                // partial file holds some bytes. It also ends when the tool stops by itself, which
                // spares a full minute of waiting.
                const QStringList partial = partialLeftovers(destination);
                return (!partial.isEmpty() && QFileInfo(destination + "/" + partial.first()).size() > 0)
                    || run.state() == QProcess::NotRunning;
            },
            std::chrono::seconds(60)));
        // Tells the two ways out of the wait apart: a tool that has already finished was not
        // interrupted, and the check after the kill would prove nothing.
        ASSERT_EQ(run.state(), QProcess::Running) << run.readAllStandardError().toStdString();
        ::kill(static_cast<pid_t>(run.processId()), SIGKILL);
        run.waitForFinished();
        // Only the file under its real name is checked. The partial one may stay behind here; its
        // removal belongs to the tests of leftovers.
        EXPECT_EQ(TestSupport::readFile(destination + "/large.bin"), "previous complete copy") << history;
    }
}

TEST_F(DataSafetyTest, AFileSavedAgainInTheSecondsAfterItsBackupIsCopiedAgain)
{
    // Saved, backed up, saved again within the same second: the dates fall
    // in the margin, the backup must not keep the first text for ever.
    for (const int style : {1, 2, 7}) {
        // Each style starts from an empty destination, or the text left by the style before would
        // meet the first check without any copying.
        QDir(path("D")).removeRecursively();
        QDir().mkpath(path("D"));
        if (style == 7) // an update refreshes only what the backup already holds
            put("D/notes.txt", "older", kBase - 100);
        put("S/notes.txt", "first", kBase);
        run(style);
        ASSERT_EQ(TestSupport::readFile(path("D/notes.txt")), "first") << style;
        const QString file = put("S/notes.txt", "saved again", kBase);
        // The first entry is the access time, the second the modification time. Both are put at
        // kBase plus 0.5 s: the whole second is the one of the first save and only the fraction
        // has moved.
        const struct timespec half[2] = {{kBase, 500'000'000}, {kBase, 500'000'000}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), half, 0), 0);
        const QString log = run(style);
        EXPECT_EQ(TestSupport::readFile(path("D/notes.txt")), "saved again") << "style " << style << "\n"
                                                                              << log.toStdString();
    }
}

// Both sides are edited after a run that made them equal, so one text has to give way. The test
// does not fix which side wins: it gathers the texts from the history, the source and the
// destination, and asks that both edits are still somewhere among them.
TEST_F(DataSafetyTest, SwitchBackWithHistoryKeepsBothPreviousVersions)
{
    set->setUseCache(true);
    set->setMakeHistory(true);
    set->setNumberOfGenerations(2);
    put("S/notes.txt", "first", kBase);
    run(4);
    ASSERT_EQ(TestSupport::readFile(path("D/notes.txt")), "first");
    // Edited on both sides since the last run.
    put("S/notes.txt", "edited in the source", kBase + 100);
    put("D/notes.txt", "edited in the destination", kBase + 200);
    run(4);
    QStringList versions;
    for (const QString& item : tree(path("D_History"))) {
        // tree() lists folders as well, the generation folders among them; only regular files have
        // a text to gather.
        if (QFileInfo(path("D_History/" + item)).isFile())
            versions.append(QString::fromUtf8(TestSupport::readFile(path("D_History/" + item))));
    }
    versions.append(QString::fromUtf8(TestSupport::readFile(path("S/notes.txt"))));
    versions.append(QString::fromUtf8(TestSupport::readFile(path("D/notes.txt"))));
    EXPECT_TRUE(versions.contains("edited in the source")) << versions.join('|').toStdString();
    EXPECT_TRUE(versions.contains("edited in the destination")) << versions.join('|').toStdString();
}

// The history path runs through a regular file, so no folder can be made there, whatever the
// user's rights. One file is due to be replaced and another to be removed, because both would
// destroy a version that could not be kept.
TEST_F(DataSafetyTest, HistoryThatCannotBeMadeKeepsThePreviousCopy)
{
    put("blocker", "a file where the history folder should go");
    set->setMakeHistory(true);
    set->setNumberOfGenerations(2);
    set->setHistoryFolder(path("blocker/History"));
    put("S/a.txt", "new", kBase + 100);
    put("D/a.txt", "previous", kBase);
    put("D/gone.txt", "removed from the source");
    run(2);
    EXPECT_EQ(TestSupport::readFile(path("D/a.txt")), "previous") << "not replaced without its history";
    EXPECT_EQ(TestSupport::readFile(path("D/gone.txt")), "removed from the source") << "nor removed";
    const QStringList red = redLines();
    EXPECT_TRUE(std::any_of(red.begin(), red.end(), [](const QString& line) {
        return line.startsWith("The history folder could not be made");
    })) << red.join('\n').toStdString();
    // Exactly one red line for each file: the loss of the history is told once on its own, and
    // each item held back because of it is named once.
    EXPECT_TRUE(red.filter("a.txt cannot be Copied").size() == 1) << red.join('\n').toStdString();
    EXPECT_TRUE(red.filter("gone.txt could not be removed").size() == 1) << red.join('\n').toStdString();
    EXPECT_GT(set->lastBackupFailures(), 0);
}

// With the slashes kept, adding _History to the path would give D/_History, a folder inside the
// backup itself. They are dropped when the path is stored, so the name comes out as D_History,
// next to D.
TEST_F(DataSafetyTest, AStoredPathEndingInASlashKeepsHistoryBesideTheDestination)
{
    set->setBackupPath(path("D") + "//");
    EXPECT_EQ(set->backupPath(), path("D"));
    set->setMakeHistory(true);
    set->setNumberOfGenerations(2);
    put("S/a.txt", "new", kBase + 100);
    put("D/a.txt", "previous", kBase);
    run(1);
    EXPECT_EQ(set->historyFolder(), path("D_History"));
    EXPECT_FALSE(QFileInfo::exists(path("D/_History")));
}

// Two replacements that cannot be done by renaming a file over a file: a package folder that
// differs from its old copy, and a file that takes the place of a folder. Each must cost one
// exchange.
TEST_F(DataSafetyTest, PackagesAndLinksAreSwappedInOneStep)
{
    put("S/Report.app/Contents/new.txt", "new", kBase + 100);
    put("D/Report.app/Contents/old.txt", "old", kBase);
    // The folder dates are set after the files are put in, since adding an entry to a folder
    // changes its modification time.
    setModified(path("S/Report.app"), kBase + 100);
    setModified(path("D/Report.app"), kBase);
    put("S/was-a-folder", "a file now", kBase + 100);
    put("D/was-a-folder/inner.txt", "was a folder", kBase);
    setModified(path("D/was-a-folder"), kBase);
    CountingFileSystem counting;
    files = &counting;
    // A synchronize: a style that removes nothing keeps the folder (the only
    // copy, maybe, of what it holds) and the file is not copied.
    run(2);
    EXPECT_EQ(TestSupport::readFile(path("D/Report.app/Contents/new.txt")), "new");
    // The old inner file is gone because the package is replaced as a whole and not merged with
    // the copy already there.
    EXPECT_FALSE(QFileInfo::exists(path("D/Report.app/Contents/old.txt")));
    EXPECT_EQ(TestSupport::readFile(path("D/was-a-folder")), "a file now");
    // One exchange for Report.app and one for was-a-folder. A higher count would mean that
    // something else was swapped as well, a lower one that an item was replaced in another way.
    EXPECT_EQ(counting.exchanges, 2);
    EXPECT_TRUE(partialLeftovers(path("D")).isEmpty());
}

// Twelve files are backed up and the source holds nothing, so a plain synchronize would remove all
// twelve. Without leave it must keep them and say why; with leave the same run empties the
// destination.
TEST_F(DataSafetyTest, AVanishedSourceDoesNotEmptyTheMirror)
{
    for (int i = 0; i < 12; ++i)
        put(QStringLiteral("D/file%1.txt").arg(i), "backed up");
    // The source's disk did not mount: its folder is there, empty.
    const QString log = run(2);
    EXPECT_EQ(tree(path("D")).size(), 12) << "nothing removed";
    EXPECT_TRUE(log.contains("The source folder is empty: nothing was removed from the destination."))
        << log.toStdString();

    // SetUp cleared the handler, so there is no window to ask and this stored setting gives the
    // answer.
    UserDefaults::standardUserDefaults().setObject("HeadlessMassRemoval", "remove");
    run(2);
    EXPECT_TRUE(tree(path("D")).isEmpty()) << "removed once allowed";
}

// The source holds one of the twenty files, so 19 removals are due, 95 percent. The handler keeps
// a copy of the question for the checks below and answers false, which must leave all twenty in
// place.
TEST_F(DataSafetyTest, ALargeShareOfRemovalsIsAskedThroughTheWindowsQuestion)
{
    for (int i = 0; i < 20; ++i)
        put(QStringLiteral("D/file%1.txt").arg(i), "backed up");
    put("S/file0.txt", "backed up");
    RemovalQuestion::MassRemoval asked;
    RemovalQuestion::setHandler([&](const RemovalQuestion::MassRemoval& removal) {
        asked = removal;
        return false;
    });
    const QString log = run(2);
    EXPECT_EQ(asked.removals, 19);
    EXPECT_EQ(asked.destinationItems, 20);
    EXPECT_FALSE(asked.sourceIsEmpty);
    EXPECT_EQ(tree(path("D")).size(), 20);
    EXPECT_TRUE(log.contains("The source no longer holds 19 of the 20 items in the destination: nothing was removed"))
        << log.toStdString();
}

// The last two arguments are a share in percent and a smallest count. With a source that still
// holds something, both must be met: 9 of 10 is 90 percent but fewer than 10 items, 10 of 20 is
// exactly half and not more, 10 of 19 is about 53 percent and asks. An empty source asks from the
// first removal, as with 3 of 100, but not when there is nothing to remove.
TEST(RemovalQuestionRule, WhenToAsk)
{
    struct Case {
        qint64 removals, destinationItems;
        bool sourceIsEmpty, asks;
    } const cases[] = {
        {0, 0, true, false},     {0, 5, true, false},      {1, 1, true, true},    {3, 100, true, true},
        {9, 10, false, false},   {10, 19, false, true},    {10, 20, false, false}, {11, 20, false, true},
        {500, 2000, false, false}, {1001, 2000, false, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RemovalQuestion::needsAsking(c.removals, c.destinationItems, c.sourceIsEmpty, 50, 10), c.asks)
            << c.removals << " of " << c.destinationItems;
}

// A folder copied with its mode first could not be filled when it is read-only, and one given its
// time first would lose it with the next file written into it. The nested read-only folders show
// both.
TEST_F(DataSafetyTest, FoldersGetTheirModesAndTimesAfterTheirContents)
{
    put("S/readonly/inner/a.txt", "a", kBase);
    put("S/plain/b.txt", "b", kBase);
    ::chmod(QFile::encodeName(path("S/readonly/inner")).constData(), 0555);
    ::chmod(QFile::encodeName(path("S/readonly")).constData(), 0500);
    // Set last, since putting files in changed the folder times. The odd nanoseconds make a time
    // that was rounded to the second show up as a difference.
    for (const char* folder : {"S/readonly/inner", "S/readonly", "S/plain"})
        setModified(path(folder), kBase - 1000, 123456789);
    run(2);
    for (const char* folder : {"readonly/inner", "readonly", "plain"}) {
        EXPECT_EQ(modeOf(path(QStringLiteral("D/") + folder)), modeOf(path(QStringLiteral("S/") + folder))) << folder;
        EXPECT_EQ(modifiedNs(path(QStringLiteral("D/") + folder)), modifiedNs(path(QStringLiteral("S/") + folder)))
            << folder;
    }
    // A later change inside a read-only folder goes in, and its times come back.
    ::chmod(QFile::encodeName(path("S/readonly")).constData(), 0700);
    // The source folder was opened to 0700 just for this write. Its time is set again afterwards
    // and its mode put back, so the run meets a read-only folder with one new file in it.
    put("S/readonly/new.txt", "n", kBase);
    setModified(path("S/readonly"), kBase - 500);
    ::chmod(QFile::encodeName(path("S/readonly")).constData(), 0500);
    // The copy of the folder is 0500 from the first run, so it has to be opened for new.txt and
    // then given back both its mode and its time.
    run(2);
    EXPECT_EQ(TestSupport::readFile(path("D/readonly/new.txt")), "n");
    EXPECT_EQ(modifiedNs(path("D/readonly")), kBase * 0 + modifiedNs(path("S/readonly")));
    EXPECT_EQ(modeOf(path("D/readonly")), 0500u);
    ::chmod(QFile::encodeName(path("S/readonly")).constData(), 0700);
    ::chmod(QFile::encodeName(path("S/readonly/inner")).constData(), 0700);
    ::chmod(QFile::encodeName(path("D/readonly")).constData(), 0700);
    ::chmod(QFile::encodeName(path("D/readonly/inner")).constData(), 0700);
}

TEST_F(DataSafetyTest, AFolderOpenedForWritingGetsItsOwnModeBack)
{
    // Switch back writes into the source too: a read-only folder there is
    // opened for the copy and closed again.
    put("S/ro/old.txt", "o", kBase);
    put("D/ro/old.txt", "o", kBase);
    put("D/ro/new.txt", "from the other side", kBase + 100);
    ::chmod(QFile::encodeName(path("S/ro")).constData(), 0555);
    // new.txt exists only in the destination, so the copy goes into the source folder, whose mode
    // 0555 lets no ordinary user write.
    run(4);
    EXPECT_EQ(TestSupport::readFile(path("S/ro/new.txt")), "from the other side");
    EXPECT_EQ(modeOf(path("S/ro")), 0555u) << "the user's folder keeps its mode";
    ::chmod(QFile::encodeName(path("S/ro")).constData(), 0755);
}

// Both files report a lost attribute, but the log may say so only once in the run. The loss is no
// failure: the files are told as copied and the cache records them.
TEST_F(DataSafetyTest, AnAttributeTheDestinationCannotHoldIsToldOnceAndTheFileCountsAsCopied)
{
    set->setUseCache(true);
    put("S/a.txt", "a");
    put("S/b.txt", "b");
    CountingFileSystem fat;
    fat.reportUnsupported = true;
    files = &fat;
    const QString log = run(1);
    EXPECT_EQ(log.count("The destination cannot hold every attribute"), 1) << log.toStdString();
    EXPECT_TRUE(log.contains("a.txt is Copied\n")) << log.toStdString();
    EXPECT_FALSE(log.contains("Attribute is not Copied"));
    // If the missing attribute kept the files out of the cache, each later run would copy them
    // again, since that destination can never hold it.
    const QString again = run(1);
    EXPECT_TRUE(again.contains("No Files has been backuped")) << "the cache knows them: " << again.toStdString();
}

// Three partial names of the same form differ in side and age: an old one in the source, an old
// one in the destination, and one written just now. Only the old one in the destination may go.
TEST_F(DataSafetyTest, LeftoversOfKilledRunsGoFromTheDestinationOnly)
{
    put("S/a.txt", "a", kBase + 100);
    const QString inSource = PartialName::make();
    const QString sourceLeftover = put(QStringLiteral("S/") + inSource, "x", kBase);
    const QString destinationLeftover = put(QStringLiteral("D/") + PartialName::make(), "x", kBase);
    const QString fresh = put(QStringLiteral("D/") + PartialName::make(), "x", QDateTime::currentSecsSinceEpoch());
    run(1); // an add never walks the destination
    EXPECT_FALSE(QFileInfo::exists(destinationLeftover));
    EXPECT_TRUE(QFileInfo::exists(fresh)) << "a copy still being written by someone is left alone";
    // A synchronize makes the destination match the source, so it would carry the source's
    // leftover across if partial names were treated as ordinary items.
    run(2);
    EXPECT_TRUE(QFileInfo::exists(sourceLeftover)) << "the source is only read";
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("D/") + inSource)));
}

TEST_F(DataSafetyTest, ReportsSayWhatFailed)
{
    // The free-space reason reads before the name.
    put("S/huge.bin", QByteArray(4096, 'h'));
    // Stands in for the disk's real figure: 100 bytes free against a file of 4096, so the file is
    // refused without filling a disk.
    freeSpace = [](const QString&) { return std::optional<qint64>(100); };
    const QString full = run(1);
    EXPECT_TRUE(redLines().contains("Not enough free space for huge.bin")) << full.toStdString();
    // An empty function takes the invented figure away, or the second half would run short of
    // space too.
    freeSpace = {};

    // A removal that fails is said in red with its reason, not counted as removed.
    QDir(path("S")).removeRecursively();
    // The folder is made again at once, so the source is there and only the file from the first
    // half is gone.
    QDir().mkpath(path("S"));
    put("S/keep.txt", "k");
    put("D/keep.txt", "k");
    put("D/locked-in/gone.txt", "g");
    // Refuses each removal without touching the disk. Copying is inherited and still works, so the
    // removal is the one thing that can go wrong in the run.
    class NoRemovals : public FileSystem {
    public:
        FileResult removeItem(const QString& path) override
        {
            return FileResult::failure(EBUSY, QStringLiteral("remove"), path);
        }
    } noRemovals;
    files = &noRemovals;
    const QString log = run(2);
    // The reason in brackets opens with the name of the operation that the failure carries, here
    // remove.
    EXPECT_TRUE(redLines().filter("gone.txt could not be removed (remove ").size() == 1) << log.toStdString();
    EXPECT_FALSE(log.contains("gone.txt is Removed"));
    EXPECT_TRUE(log.contains("No File has been removed"));
}

// Paths are judged by the folders they lead to, not by their text: link-to-S counts as S, so
// S/inner lies inside it, while S2 merely begins with the same letters as S and is usable. A
// relative path such as S is refused in the same words as an empty one.
TEST_F(DataSafetyTest, ASetWithoutUsableFoldersSaysWhy)
{
    QDir().mkpath(path("S/inner"));
    // Qt takes the target first and the name of the new link second.
    QFile::link(path("S"), path("link-to-S"));
    struct Case {
        QString original, backup;
        const char* why; // empty: usable
    } const cases[] = {
        {path("S"), path("D"), ""},
        {"", path("D"), "The source folder is not set (a full path is needed)."},
        {"S", path("D"), "The source folder is not set (a full path is needed)."},
        {path("S"), "D", "The backup folder is not set (a full path is needed)."},
        {path("S"), path("S"), "The source and the backup folder are the same folder."},
        {path("S"), path("S/inner"), "The backup folder is inside the source folder."},
        {path("S/inner"), path("S"), "The source folder is inside the backup folder."},
        {path("S/inner"), path("link-to-S"), "The source folder is inside the backup folder."},
        {path("S"), path("S2"), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BackupSet::whyPathsCannotBeUsed(c.original, c.backup), QString::fromUtf8(c.why))
            << c.original.toStdString() << " -> " << c.backup.toStdString();

    // The same rule must reach the set itself: it is not ready, and its status message gives the
    // reason word for word.
    set->setBackupPath(path("S/inner"));
    set->checkReadyToBackup();
    EXPECT_FALSE(set->readyToBackup());
    EXPECT_EQ(set->statusMessage(), "The backup folder is inside the source folder.");
}

// Root is needed to hand the tree to another user and to start the tool as that user; root itself
// would pass through the read-only modes that the test is about. The result is compared by three
// tools, as each sees differences that another leaves out.
TEST_F(DataSafetyTest, ANonRootUserGetsAnIdenticalMirror)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the engine as another user";
    // A tree owned by an ordinary user, with what trips backups up.
    const QString base = QStringLiteral("/tmp/vantory-nonroot-%1").arg(::getpid());
    QDir(base).removeRecursively();
    // Python works on raw bytes here because two of the names, with \xe9 and \xff, are not valid
    // UTF-8. The order matters: contents first, then the owner, then the read-only modes, and the
    // folder times last, since each entry added would change them. lchown gives the link itself to
    // the user and not its target.
    const QString script = QStringLiteral(R"(
import os, sys
base = sys.argv[1].encode()
src = os.path.join(base, b"S")
os.makedirs(os.path.join(src, b"ro/deeper"))
os.makedirs(os.path.join(base, b"D"))
os.makedirs(os.path.join(base, b"home"))
def write(rel, data):
    with open(os.path.join(src, rel), "wb") as f:
        f.write(data)
write(b"caf\xe9-latin1.txt", b"latin-1 name")
write(b"ro/deeper/inside.txt", b"inside a read-only folder")
write(b"empty.txt", b"")
write(b"plain.txt", b"plain")
os.symlink(b"plain.txt", os.path.join(src, b"link-to-file"))
os.mkdir(os.path.join(src, b"dir\xff"))
write(b"dir\xff/in-raw-folder.txt", b"raw folder")
os.setxattr(os.path.join(src, b"plain.txt"), b"user.xdg.comment", b"a comment")
for root, dirs, files in os.walk(base):
    for n in dirs + files:
        os.lchown(os.path.join(root, n), 65534, 65534)
os.chown(base, 65534, 65534)
os.chmod(os.path.join(src, b"ro/deeper"), 0o555)
os.chmod(os.path.join(src, b"ro"), 0o555)
for d in (b"ro/deeper", b"ro", b"dir\xff", b""):
    os.utime(os.path.join(src, d), ns=(1600000000123456789, 1600000000123456789))
)");
    QProcess python;
    python.start("python3", {"-c", script, base});
    ASSERT_TRUE(python.waitForFinished(30000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();

    const TestSupport::ToolRun run =
        TestSupport::runToolAsNobody("run_set", {"2", base + "/S", base + "/D", "min=-1"}, base + "/home");
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString() << run.errors.toStdString();

    QProcess diff;
    // Compares names, contents and the targets of links, but neither times nor modes, which are
    // left to the two checks below.
    diff.start("diff", {"-r", "--no-dereference", base + "/S", base + "/D"});
    ASSERT_TRUE(diff.waitForFinished(30000));
    EXPECT_EQ(diff.exitCode(), 0) << diff.readAllStandardOutput().toStdString();
    QProcess rsync;
    // A dry run that lists what rsync would still have to change, with modes, times, owners and
    // extended attributes taken into account. The slashes at the end make it compare what the two
    // folders hold. No lines means nothing is left to do.
    rsync.start("rsync", {"-n", "-i", "-a", "-X", base + "/S/", base + "/D/"});
    ASSERT_TRUE(rsync.waitForFinished(30000));
    // The destination folder itself is the user's: only what is below it counts.
    QStringList differences = QString::fromUtf8(rsync.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    // rsync names the top folder itself as "./", so that line is dropped before the list is
    // checked.
    differences.removeIf([](const QString& line) { return line.endsWith(" ./"); });
    EXPECT_TRUE(differences.isEmpty()) << differences.join('\n').toStdString();
    // Compares each folder below S with its copy, to the nanosecond and with its full mode, and
    // prints only those that differ. Changing the first "/S" to "/D" finds the copy because the
    // base path holds no "/S" of its own.
    const QString times = QStringLiteral(R"(
import os, sys
base = sys.argv[1].encode()
for root, dirs, files in os.walk(os.path.join(base, b"S")):
    for n in dirs:
        s = os.path.join(root, n)
        d = s.replace(b"/S", b"/D", 1)
        a, b = os.lstat(s), os.lstat(d)
        if (a.st_mtime_ns, a.st_mode) != (b.st_mtime_ns, b.st_mode):
            print(s, a.st_mtime_ns, b.st_mtime_ns, oct(a.st_mode), oct(b.st_mode))
)");
    QProcess compare;
    compare.start("python3", {"-c", times, base});
    ASSERT_TRUE(compare.waitForFinished(30000));
    EXPECT_EQ(compare.readAllStandardOutput(), QByteArray()) << "folder times and modes differ";
    QProcess::execute("chmod", {"-R", "u+w", base});
    QDir(base).removeRecursively();
}

// A folder that cannot be listed looks like an empty one if the error is ignored. In the source
// that would remove the good copy of secret.txt; in the destination kept.txt, which the source
// does not have, must not be touched either.
TEST_F(DataSafetyTest, FoldersASynchronizeCannotListOnEitherSideKeepTheirContents)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the engine as another user";
    const QString base = QStringLiteral("/tmp/vantory-unlisted-%1").arg(::getpid());
    QDir(base).removeRecursively();
    const QString script = QStringLiteral(R"(
import os, sys
base = sys.argv[1]
def write(rel, data):
    os.makedirs(os.path.dirname(os.path.join(base, rel)), exist_ok=True)
    with open(os.path.join(base, rel), "w") as f:
        f.write(data)
write("S/open.txt", "open")
write("S/shut-in-source/secret.txt", "s")
write("D/shut-in-source/secret.txt", "the copy of s")
write("D/shut-in-destination/kept.txt", "only here")
os.makedirs(os.path.join(base, "home"))
for root, dirs, files in os.walk(base):
    for n in dirs + files:
        os.lchown(os.path.join(root, n), 65534, 65534)
os.chown(base, 65534, 65534)
os.chmod(os.path.join(base, "S/shut-in-source"), 0)
os.chmod(os.path.join(base, "D/shut-in-destination"), 0)
)");
    QProcess python;
    python.start("python3", {"-c", script, base});
    ASSERT_TRUE(python.waitForFinished(30000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();

    // Run as the ordinary user, because mode 0 does not keep root out.
    const TestSupport::ToolRun run = TestSupport::runToolAsNobody("run_set", {"2", base + "/S", base + "/D"}, base + "/home");
    EXPECT_EQ(run.exitCode, 1) << "the folders that could not be read are failures: " << run.output.toStdString();
    // The folders that failed must not hold up the rest of the run.
    EXPECT_EQ(TestSupport::readFile(base + "/D/open.txt"), "open");
    QProcess::execute("chmod", {"-R", "u+rwx", base});
    EXPECT_EQ(TestSupport::readFile(base + "/D/shut-in-source/secret.txt"), "the copy of s");
    EXPECT_EQ(TestSupport::readFile(base + "/D/shut-in-destination/kept.txt"), "only here");
    // Each is told, the source's first.
    const qsizetype source = run.output.indexOf("The folder shut-in-source");
    // The position is -1 when the text is missing, so being greater than the source's position,
    // itself at least 0, also proves that the second message is there.
    const qsizetype destination = run.output.indexOf("The folder shut-in-destination");
    EXPECT_GE(source, 0) << run.output.toStdString();
    EXPECT_GT(destination, source) << run.output.toStdString();
    QDir(base).removeRecursively();
}

// A killed run's copy in the making is cleaned at the start of the next run
// wherever it lies in the destination, also in folders that run writes
// nothing into; one that still changes (another run writing) is left alone.
TEST_F(DataSafetyTest, LeftoversOfKilledRunsGoAtTheStartOfEveryRunWhereverTheyLie)
{
    const QString prefix = FileSystem::kTemporaryPrefix;
    // The names are made once and used in each case; they cannot meet an earlier case's files,
    // since the destination is wiped at the start of each pass.
    const QString killed = PartialName::make();
    const QString killedFolder = PartialName::make();
    const QString building = PartialName::make();
    const QString freshName = PartialName::make();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    struct Case {
        int style;
        bool cache;
        const char* folder; // where the run's destination holds the leftovers
        bool subFolders = true;
    };
    // The quiet folder is one that the second run has no reason to write into. With sub-folders
    // off, style 2 is tried at the top level and style 4 in the quiet folder, where its walk would
    // not take it.
    for (const Case& c : {Case{1, false, "D/quiet"}, Case{7, false, "D/quiet"}, Case{2, true, "D/quiet"},
                          Case{2, false, "D", false}, Case{4, false, "D/quiet", false}, Case{8, false, "D/quiet"},
                          Case{3, false, "D"}, Case{5, false, "D"}}) {
        SCOPED_TRACE(QStringLiteral("style %1, sub-folders %2").arg(c.style).arg(c.subFolders).toStdString());
        set->setCopySubFolder(c.subFolders);
        QDir(path("D")).removeRecursively();
        QDir().mkpath(path("D/quiet"));
        put("S/a.txt", "a", kBase);
        set->setUseCache(c.cache);
        // Brings the destination up to date before the leftovers are planted, so that the second
        // run cannot come upon them merely by copying something beside them.
        run(c.style); // nothing more is written into the quiet folder after this
        const QString folder = path(c.folder) + '/';
        const QString stale = put(c.folder + QStringLiteral("/") + killed, QByteArray(1000, 'x'), kBase);
        const QString staleFolder = folder + killedFolder;
        setModified(put(c.folder + QStringLiteral("/") + killedFolder + "/inside", "x", kBase), kBase);
        // Writing the file inside gave the folder the present time, so it is set back too. Both
        // must be old for the whole to count as abandoned.
        setModified(staleFolder, kBase);
        const QString built = folder + building;
        put(c.folder + QStringLiteral("/") + building + "/new", "still written", now);
        setModified(built, kBase); // the folder is old, what is written in it is not
        const QString fresh = put(c.folder + QStringLiteral("/") + freshName, "x", now);

        const QString log = run(c.style);

        EXPECT_FALSE(QFileInfo::exists(stale)) << log.toStdString();
        EXPECT_FALSE(QFileInfo::exists(staleFolder));
        EXPECT_TRUE(QFileInfo::exists(built + "/new")) << "a copy being built is left alone";
        EXPECT_TRUE(QFileInfo::exists(fresh)) << "a copy being written is left alone";
        // The cleaning is done quietly: no partial name, removed or kept, may appear in the log.
        EXPECT_FALSE(log.contains(prefix)) << log.toStdString();
        set->setUseCache(false);
    }
}

// With sub-folders off the walks list a folder's own entries: a copy in the
// making there is never an item, to copy, to switch back or to remove.
TEST_F(DataSafetyTest, CopiesInTheMakingAreNeverItemsOfAOneLevelWalk)
{
    const QString prefix = FileSystem::kTemporaryPrefix;
    const QString sourceName = PartialName::make();
    const QString destinationName = PartialName::make();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    set->setCopySubFolder(false);
    // Invisible files are included, so the partial names cannot be left out merely for being
    // hidden.
    set->setCopyInvisibleFile(true);
    for (const int style : {1, 2, 4, 7, 5}) {
        SCOPED_TRACE(style);
        QDir(path("S")).removeRecursively();
        QDir(path("D")).removeRecursively();
        put("S/a.txt", "a", kBase);
        put("D/a.txt", "older", kBase - 100);
        const QString inSource = put(QStringLiteral("S/") + sourceName, "in the making", now);
        // Both are dated now, so the cleaning at the start of the run takes them for copies still
        // being written and leaves them for the walk to meet.
        const QString inDestination = put(QStringLiteral("D/") + destinationName, "in the making", now);

        const QString log = run(style);

        // Style 5 writes an archive, a.tar.gz, and leaves the older a.txt beside it, so three
        // entries are expected instead of two. The list is sorted because the place of the
        // generated name is not known beforehand.
        QStringList expected{destinationName, style == 5 ? "a.tar.gz" : "a.txt"};
        if (style == 5)
            expected.append("a.txt");
        expected.sort();
        EXPECT_EQ(tree(path("D")), expected) << log.toStdString();
        QStringList inSourceTree{sourceName, "a.txt"};
        inSourceTree.sort();
        EXPECT_EQ(tree(path("S")), inSourceTree);
        EXPECT_EQ(TestSupport::readFile(inDestination), "in the making");
        EXPECT_EQ(TestSupport::readFile(inSource), "in the making");
        // The one in the source is told as left out; neither is ever an item.
        EXPECT_EQ(log.count(prefix), 1) << log.toStdString();
        EXPECT_TRUE(log.contains(inSource + " is left out")) << log.toStdString();
    }
}

// The destination holds a finished file and a fresh partial one in the same folder. A restore of
// the folder must bring back the first alone, though the second is too new to be cleaned away as a
// leftover.
TEST_F(DataSafetyTest, ARestoredFolderBringsBackNoCopyInTheMaking)
{
    put("D/docs/a.txt", "backed up");
    put(QStringLiteral("D/docs/") + PartialName::make(), "half a copy",
        QDateTime::currentSecsSinceEpoch());
    set->setBackupStyle(1);
    set->setRestoreFilePath(QStringList{"docs"});
    set->syncRestoreFile();
    // The restore goes on after the call returns; the set lets go of its controller when the work
    // is over, and only then is the source looked at.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return set->backupController() == nullptr; }, std::chrono::seconds(60)));
    EXPECT_EQ(tree(path("S")), QStringList({"docs", "docs/a.txt"}));
}

TEST_F(DataSafetyTest, WhatASynchronizeKeepsAgainstItsSourceIsCountedAsFailed)
{
    // Each red line of a run that could not make the destination match its
    // source counts in the summary and the footer, in every synchronizing style.
    struct Case {
        const char* what;
        int style;
        bool emptySource;
    } const cases[] = {{"an empty source", 2, true},
                       {"a locked item", 2, false},
                       {"a locked item, selectional", 9, false}};
    // Style 9 works on a selection; the stored answer makes it in place of a user, so the run does
    // not depend on a window.
    UserDefaults::standardUserDefaults().setObject("HeadlessSelection", "all");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(path("S")).removeRecursively();
        QDir(path("D")).removeRecursively();
        QDir().mkpath(path("S"));
        // The folders are wiped between cases, so what the cache recorded about the earlier files
        // must go as well.
        set->setCacheDict({});
        for (int i = 0; i < 3; ++i)
            put(QStringLiteral("D/file%1.txt").arg(i), "backed up");
        QString locked;
        if (!c.emptySource) {
            for (int i = 0; i < 3; ++i)
                put(QStringLiteral("S/file%1.txt").arg(i), "backed up");
            // Exists only in the destination, so a synchronize wants to remove it, and the
            // immutable flag stops that. The three other files are on both sides and give no error
            // of their own.
            locked = put("D/locked-left.txt", "l");
            if (!ImmutableFlag::setLocked(locked, true))
                GTEST_SKIP() << "the immutable flag cannot be set here";
        }
        const QString log = run(c.style);
        // Unlocked before the checks, or the next case could not wipe the destination.
        if (!locked.isEmpty())
            ImmutableFlag::setLocked(locked, false);
        EXPECT_TRUE(QFile::exists(path("D/file0.txt")));
        EXPECT_FALSE(redLines().isEmpty()) << log.toStdString();
        // One error, also for the empty source, where three files were kept: the refusal counts
        // once and not once for each file.
        EXPECT_TRUE(log.contains("Back up Has Completed with 1 error!")) << log.toStdString();
        EXPECT_TRUE(log.contains("1 item could not be backed up")) << log.toStdString();
    }
    UserDefaults::standardUserDefaults().removeObjectForKey("HeadlessSelection");
}

// The new file of 900 KiB would fit on the 1 MiB disk by itself, but not beside the old one: 600
// and 900 make 1500 KiB against 1024. Deleting the old copy to gain room would therefore look
// tempting, and is just what must not happen.
TEST_F(DataSafetyTest, AFullDestinationKeepsTheOldCopyAndTheRunCountsIt)
{
    const SmallFileSystem small(path("D"), QStringLiteral("1m"));
    if (!small.mounted())
        GTEST_SKIP() << SmallFileSystem::skipReason();
    for (const int style : {1, 2, 7}) {
        SCOPED_TRACE(style);
        // Each style starts without the old copy and without its cache record, so the run below
        // really writes the 600 KiB file again.
        QFile::remove(path("D/big.bin"));
        set->setCacheDict({});
        put("S/big.bin", QByteArray(600 * 1024, 'o'));
        run(1);
        ASSERT_EQ(QFileInfo(path("D/big.bin")).size(), 600 * 1024);
        // The later date and the other size both mark the file as changed, so each style has a
        // reason to try the replacement.
        put("S/big.bin", QByteArray(900 * 1024, 'n'), kBase + 3600);
        const QString log = run(style);
        EXPECT_EQ(QFileInfo(path("D/big.bin")).size(), 600 * 1024) << log.toStdString();
        EXPECT_FALSE(log.contains("is Removed")) << log.toStdString();
        EXPECT_TRUE(log.contains("Back up Has Completed with 1 error!")) << log.toStdString();
    }
}
