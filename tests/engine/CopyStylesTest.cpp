// SPDX-License-Identifier: GPL-3.0-or-later
#include "CopyStylesFixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Runs the backup styles end to end over small trees S and D and checks both the files left behind
// and the text of the log. A test writes files with chosen dates, sets options on the shared set,
// calls run() with a style number, and then reads the folders, redLines() or the failure count.
// Style 1 adds new and newer files, 2 also removes what left the source, 4 copies in both
// directions, and 7 refreshes only files the destination already has. Several tests run the same
// set twice, because the second run depends on what the first left on disk or in the cache.
TEST_F(CopyStylesTest, AddCopyCopiesNewAndNewerFiles)
{
    put("S/a.txt", "alpha");
    put("S/sub/b.txt", "beta", kBase + 1);
    put("S/sub/deeper/c.txt", "gamma");
    QDir().mkpath(path("S/emptyfolder"));
    const QString log = run(1);
    EXPECT_EQ(TestSupport::readFile(path("D/a.txt")), "alpha");
    EXPECT_EQ(TestSupport::readFile(path("D/sub/deeper/c.txt")), "gamma");
    EXPECT_TRUE(QFileInfo(path("D/emptyfolder")).isDir());
    EXPECT_EQ(QFileInfo(path("D/sub/b.txt")).lastModified().toSecsSinceEpoch(), kBase + 1);
    EXPECT_TRUE(log.contains("a.txt is Copied")) << log.toStdString();
    EXPECT_TRUE(log.contains("Copying from " + path("S") + " to " + path("D")));
    // The files are a.txt, b.txt and c.txt, and the folders are sub, sub/deeper and emptyfolder.
    // The destination root exists already and is not counted.
    EXPECT_TRUE(log.contains("\n3Files have been backuped\n\n3 folders created\n")) << "files and folders apart: " << log.toStdString();
    EXPECT_GE(set->lastBackupDate(), QDateTime::currentDateTime().addSecs(-60));

    // Nothing changed: nothing copied, the folders are not made again.
    const QString again = run(1);
    // The first run gave the copies their source's dates, so the dates are equal now and no file
    // counts as newer.
    EXPECT_TRUE(again.contains("No Files has been backuped")) << again.toStdString();
    EXPECT_TRUE(again.contains("a.txt is not Edited"));
    EXPECT_FALSE(again.contains("sub is not Edited")) << "an existing folder is not logged (kind 0)";
}

// Three pairs with different contents, told apart by date. A source that is 2 seconds newer is
// copied just like one that is 3 seconds newer, so no tolerance for coarse time stamps may creep
// in between local folders. In the third pair the copy is 100 seconds newer than the source and
// has to survive.
TEST_F(CopyStylesTest, TwoAndThreeSeconds)
{
    put("S/two.txt", "new", kBase + 2);
    put("D/two.txt", "old", kBase);
    put("S/three.txt", "new", kBase + 3);
    put("D/three.txt", "old", kBase);
    put("S/older.txt", "older", kBase);
    put("D/older.txt", "newer copy", kBase + 100);
    run(1);
    EXPECT_EQ(TestSupport::readFile(path("D/two.txt")), "new") << "local folders keep exact times: no margin";
    EXPECT_EQ(TestSupport::readFile(path("D/three.txt")), "new");
    EXPECT_EQ(TestSupport::readFile(path("D/older.txt")), "newer copy") << "never overwritten on dates alone";
}

TEST_F(CopyStylesTest, HistoryKeepsReplacedFilesUnderTheirPaths)
{
    set->setMakeHistory(true);
    set->setNumberOfGenerations(2);
    put("S/sub/a.txt", "version 2", kBase + 100);
    put("D/sub/a.txt", "version 1", kBase);
    run(1);
    EXPECT_EQ(TestSupport::readFile(path("D/sub/a.txt")), "version 2");
    const QString generation = historyGeneration();
    // Stops the test here, because an empty generation would turn the next path into "/sub/a.txt"
    // at the root of the file system.
    ASSERT_FALSE(generation.isEmpty());
    EXPECT_EQ(TestSupport::readFile(generation + "/sub/a.txt"), "version 1");
    EXPECT_EQ(set->historyFolder(), path("D_History"));
}

TEST_F(CopyStylesTest, LinksAndExcludedFolders)
{
    put("outside/target.txt", "outside");
    QFile::link(path("outside"), path("S/linked-folder"));
    // The target is relative and is resolved from the link's own folder, so it does not matter
    // that S/a.txt is written only afterwards.
    QFile::link("a.txt", path("S/link-to-file"));
    put("S/a.txt", "a");
    put("S/Photos/p.jpg", "p");
    put("S/Photos2/q.jpg", "q");
    // The excluded path is also the beginning of the text "S/Photos2". A comparison by prefix that
    // ignored the path separator would drop both folders.
    set->setExceptionPathArray({path("S/Photos")});
    const QString log = run(1);
    EXPECT_TRUE(QFileInfo(path("D/linked-folder")).isSymLink()) << "a link to a folder is copied as a link";
    EXPECT_EQ(QFileInfo(path("D/linked-folder")).symLinkTarget(), path("outside"));
    EXPECT_EQ(tree(path("outside")), QStringList({"target.txt"})) << "nothing is copied through it";
    EXPECT_TRUE(QFileInfo(path("D/link-to-file")).isSymLink());
    EXPECT_FALSE(QFile::exists(path("D/Photos")));
    EXPECT_EQ(TestSupport::readFile(path("D/Photos2/q.jpg")), "q") << "a sibling with a longer name is judged on its own";
    EXPECT_TRUE(log.contains("Photos has Excepted Name Folder")) << log.toStdString();
}

TEST_F(CopyStylesTest, AttributesAndFinderInformationTravel)
{
    const QString file = put("S/doc.txt", "x", kBase);
    // The fraction of a second shows whether the copy keeps the full time stamp; whole seconds
    // alone would read back as 0 below. The chmod that follows changes the inode's change time but
    // not this modification time.
    setModified(file, kBase, 123456789);
    ::chmod(QFile::encodeName(file).constData(), 0640);
    // Doubles as a probe: where extended attributes cannot be stored, the Finder details are
    // neither written nor checked, and the mode and time are still tested.
    if (ExtendedAttributes::set(file, "user.probe", "1")) {
        FinderInfo::setFinderLabelForPath(file, 5);
        FinderInfo::setCommentForFile(QStringLiteral("note"), file);
        FinderInfo::setTagsForPath(file, {"Work"});
    }
    run(1);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path("D/doc.txt")).constData(), &info), 0);
    // The mask drops the file type bits and keeps the permissions together with the setuid, setgid
    // and sticky bits.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(info.st_mtim.tv_nsec, 123456789);
    if (ExtendedAttributes::get(file, "user.probe")) {
        EXPECT_EQ(FinderInfo::finderLabelForPath(path("D/doc.txt")), 5);
        EXPECT_EQ(FinderInfo::commentForFile(path("D/doc.txt")), QStringLiteral("note"));
        EXPECT_EQ(FinderInfo::tagsForPath(path("D/doc.txt")), QStringList{"Work"});
    }
}

TEST_F(CopyStylesTest, LockedFilesStayLocked)
{
    const QString file = put("S/locked.txt", "new", kBase + 100);
    put("D/locked.txt", "old", kBase);
    if (!ImmutableFlag::setLocked(file, true))
        GTEST_SKIP() << "no immutable flag on this file system or with these privileges";
    // The old copy is locked as well, so the run has to get past the destination's lock to put
    // "new" in place, and the copy must be locked again at the end.
    ImmutableFlag::setLocked(path("D/locked.txt"), true);
    run(1);
    EXPECT_EQ(TestSupport::readFile(path("D/locked.txt")), "new");
    EXPECT_TRUE(ImmutableFlag::isLocked(file));
    EXPECT_TRUE(ImmutableFlag::isLocked(path("D/locked.txt")));
    // An immutable file cannot be deleted even by its owner, so both locks come off before the
    // test ends.
    ImmutableFlag::setLocked(file, false);
    ImmutableFlag::setLocked(path("D/locked.txt"), false);
}

TEST_F(CopyStylesTest, ModificationCacheFile)
{
    set->setUseCache(true);
    put("S/a.txt", "a", kBase);
    put("S/sub/b.txt", "b", kBase + 5);
    run(1);
    QFile cache(set->cacheFilePath());
    ASSERT_TRUE(cache.open(QIODevice::ReadOnly));
    const QJsonObject dates = QJsonDocument::fromJson(cache.readAll()).object();
    // The keys are paths relative to the source, and only files have one: sub itself is absent.
    // QJsonObject hands its keys out sorted, so the order of copying plays no part.
    EXPECT_EQ(dates.keys(), (QStringList{"a.txt", "sub/b.txt"}));
    EXPECT_EQ(QDateTime::fromString(dates.value("sub/b.txt").toString(), Qt::ISODateWithMs).toSecsSinceEpoch(),
              kBase + 5);

    // The cache decides, not the destination: a copy touched by hand is not replaced.
    put("D/a.txt", "edited in the backup", kBase + 500);
    // On disk the destination (kBase + 500) is newer than the source (kBase + 10). The date cached
    // for a.txt by the first run is kBase, though, so the source counts as changed and "a2"
    // replaces the text edited in the backup.
    put("S/a.txt", "a2", kBase + 10);
    run(1);
    EXPECT_EQ(TestSupport::readFile(path("D/a.txt")), "a2");
}

// Everything that exists only in D leaves it, by two routes: gone.txt and the folder old move into
// a history generation, while .DS_Store is deleted outright. The log has to keep the two apart in
// its lines and in its totals.
TEST_F(CopyStylesTest, SynchronizeWithoutCache)
{
    set->setMakeHistory(true);
    set->setNumberOfGenerations(3);
    put("S/keep.txt", "keep");
    put("D/keep.txt", "keep");
    put("D/gone.txt", "deleted from the source");
    put("D/old/inner.txt", "deleted folder");
    put("D/.DS_Store", "finder");
    const QString log = run(2);
    EXPECT_FALSE(QFile::exists(path("D/gone.txt")));
    EXPECT_FALSE(QFile::exists(path("D/.DS_Store")));
    const QString generation = historyGeneration();
    ASSERT_FALSE(generation.isEmpty());
    EXPECT_EQ(TestSupport::readFile(generation + "/gone.txt"), "deleted from the source");
    EXPECT_EQ(TestSupport::readFile(generation + "/old/inner.txt"), "deleted folder");
    EXPECT_FALSE(QFile::exists(generation + "/.DS_Store")) << ".DS_Store is deleted, not kept";
    // The log says where the removed items went.
    const QString name = QFileInfo(generation).fileName();
    EXPECT_TRUE(log.contains("gone.txt was moved to the history generation " + name)) << log.toStdString();
    EXPECT_TRUE(log.contains("old was moved to the history generation " + name)) << log.toStdString();
    // The 2 items are gone.txt and old. The file inside old travels with its folder and is not
    // counted on its own.
    EXPECT_TRUE(log.contains("\n2 items moved to the history generation " + generation + "\n")) << log.toStdString();
    EXPECT_TRUE(log.contains("\n1File has been removed\n")) << "only .DS_Store was deleted";
    // A move into the history is written in red although nothing failed, so a red line alone does
    // not prove an error.
    EXPECT_TRUE(redLines().contains("gone.txt was moved to the history generation " + name));
}

TEST_F(CopyStylesTest, SynchronizeDecidesOnWhatItFindsOnBothSides)
{
    // Each case: the source's file, what the destination holds at its place,
    // and what the destination holds after the run.
    struct Case {
        const char* name;
        QByteArray source;
        qint64 sourceModified;
        const char* destination; // "" none, "folder", "link", else a file's contents
        qint64 destinationModified;
        QByteArray after;
        // Picks the log line to expect: " is Copied" when true, " is not Edited" when false.
        bool copied;
    };
    // The first four rows compare dates and contents, the next two have nothing at the
    // destination, and the last two find a folder or a link where the file belongs. older.txt
    // keeps its newer copy even though this style mirrors the source.
    const Case cases[] = {
        {"same.txt", "same", kBase, "same", kBase, "same", false},
        {"newer.txt", "new", kBase + 10, "old", kBase, "new", true},
        {"older.txt", "older", kBase, "newer copy", kBase + 100, "newer copy", false},
        {"resized.txt", "written again", kBase + 2, "short", kBase, "written again", true},
        {"missing.txt", "m", kBase, "", 0, "m", true},
        {"deep/er/missing.txt", "d", kBase, "", 0, "d", true},
        {"was-folder", "a file now", kBase, "folder", kBase - 100, "a file now", true},
        {"was-link", "a file now", kBase, "link", kBase - 100, "a file now", true},
    };
    for (const Case& c : cases) {
        put(QStringLiteral("S/") + c.name, c.source, c.sourceModified);
        const QString at = path(QStringLiteral("D/") + c.name);
        if (qstrcmp(c.destination, "folder") == 0) {
            put(QStringLiteral("D/") + c.name + "/inner.txt", "inner");
            // Set after inner.txt is written, because creating an entry moves the folder's own
            // modification time.
            setModified(at, c.destinationModified);
        } else if (qstrcmp(c.destination, "link") == 0) {
            // The link points at D/same.txt. A copy written through it would put "a file now" into
            // that file, and the check of the same.txt row would then fail.
            QFile::link("same.txt", at);
            setModified(at, c.destinationModified);
        } else if (*c.destination != '\0') {
            put(QStringLiteral("D/") + c.name, c.destination, c.destinationModified);
        }
    }
    put("D/extra.txt", "only in the destination");
    put("D/extra-folder/x.txt", "x");
    const QString log = run(2);
    for (const Case& c : cases) {
        const QString at = path(QStringLiteral("D/") + c.name);
        // isFile() follows links, so a link to a file would pass on its own; the second test rules
        // that out.
        EXPECT_TRUE(QFileInfo(at).isFile() && !QFileInfo(at).isSymLink()) << c.name;
        EXPECT_EQ(TestSupport::readFile(at), c.after) << c.name;
        const QString line = QString::fromUtf8(c.name) + (c.copied ? " is Copied" : " is not Edited");
        EXPECT_TRUE(log.contains(line)) << line.toStdString() << "\n" << log.toStdString();
    }
    EXPECT_FALSE(QFile::exists(path("D/extra.txt")));
    EXPECT_FALSE(QFile::exists(path("D/extra-folder")));

    // Then nothing is left to do.
    const QString again = run(2);
    // Proves that the first run settled all the cases: equal dates leave nothing to copy, and the
    // extras are already gone.
    EXPECT_TRUE(again.contains("No Files has been backuped")) << again.toStdString();
    EXPECT_FALSE(again.contains(" is Removed")) << again.toStdString();
}

TEST_F(CopyStylesTest, TheLogCountsFilesAndFoldersApart)
{
    // Without history: removed is removed. 2 files and 1 folder (with what
    // it held) go; 1 file and 2 folders come.
    put("S/keep.txt", "keep");
    put("S/new/inner/n.txt", "new");
    put("D/keep.txt", "keep");
    put("D/gone1.txt", "1");
    put("D/gone2.txt", "2");
    put("D/oldfolder/x.txt", "x");
    const QString log = run(2);
    EXPECT_FALSE(QFile::exists(path("D/oldfolder")));
    EXPECT_FALSE(QFile::exists(path("D_History")));
    // Matched as one string, so the order of the four totals is checked along with the numbers.
    // x.txt goes with its folder and does not raise the count of removed files to 3.
    EXPECT_TRUE(log.contains(
        "Back up Start\n\n1File has been backuped\n\n2 folders created\n\n2Files have been removed\n\n1 folder removed\n"))
        << log.toStdString();
    EXPECT_TRUE(log.contains("oldfolder is Removed")) << log.toStdString();
}

// With the cache, a file is removed when an earlier run recorded it and the source no longer has
// it. folder/b.txt meets both conditions after the first run. by-hand.txt was never recorded, so
// it stays, whereas a synchronize without the cache would take it away.
TEST_F(CopyStylesTest, SynchronizeWithCache)
{
    set->setUseCache(true);
    put("S/a.txt", "a");
    put("S/folder/b.txt", "b");
    run(2);
    put("D/by-hand.txt", "placed by hand");
    QFile::remove(path("S/folder/b.txt"));
    QDir(path("S/folder")).removeRecursively();
    run(2);
    EXPECT_EQ(TestSupport::readFile(path("D/by-hand.txt")), "placed by hand");
    EXPECT_FALSE(QFile::exists(path("D/folder/b.txt")));
    EXPECT_TRUE(QFileInfo(path("D/folder")).isDir()) << "folders are never removed with the cache";
}

TEST_F(CopyStylesTest, SynchronizeFollowsTighterFilters)
{
    put("S/top.txt", "t");
    put("S/sub/inner.txt", "i");
    put("S/photo.raw", "r");
    run(2);
    ASSERT_TRUE(QFile::exists(path("D/sub/inner.txt")));
    set->setCopySubFolder(false);
    set->setExceptExtensions({"raw"});
    run(2);
    EXPECT_FALSE(QFile::exists(path("D/sub")));
    EXPECT_FALSE(QFile::exists(path("D/photo.raw")));
    EXPECT_EQ(TestSupport::readFile(path("D/top.txt")), "t");
}

TEST_F(CopyStylesTest, SynchronizeKeepsWhatCannotBeCheckedOrLocked)
{
    put("S/big.bin", QByteArray(4096, 'b'));
    put("D/big.bin", QByteArray(4096, 'b'));
    // Reports 100 free bytes whatever path is asked about, less than the 4096 bytes of big.bin.
    // Being passed over for lack of space must not be taken for having left the source, unlike the
    // exclusions in the test before, or the only backup copy would be deleted.
    freeSpace = [](const QString&) { return std::optional<qint64>(100); };
    run(2);
    EXPECT_TRUE(QFile::exists(path("D/big.bin"))) << "a nearly full volume removes nothing";

    // Takes the small limit away again, so the second half is decided by the lock alone.
    freeSpace = {};
    const QString locked = put("D/locked-left.txt", "l");
    if (ImmutableFlag::setLocked(locked, true)) {
        const QString log = run(2);
        EXPECT_TRUE(QFile::exists(locked));
        EXPECT_TRUE(log.contains("locked-left.txt is not removed because it is locked."));
        ImmutableFlag::setLocked(locked, false);
    }
}

TEST_F(CopyStylesTest, SynchronizeMirrorsTheSource)
{
    // The options are opened up so that the hidden file and the empty one are copied too; the
    // comparison with diff below allows no omission.
    set->setCopyInvisibleFile(true);
    set->setCopyInvisibleFolder(true);
    set->setMinFileSize(-1);
    put("S/a.txt", "a");
    put("S/.hidden", "h");
    put("S/empty", "");
    put("S/deep/er/file.bin", QByteArray(100000, 'z'));
    // A line break is legal in a file name on Linux, and the copy has to carry it over unchanged.
    put("S/name with\nnewline.txt", "n");
    QFile::link("a.txt", path("S/link"));
    put("D/stale.txt", "stale");
    put("D/deep/stale/x", "x");
    run(2);
    QProcess diff;
    // diff compares contents and also reports entries found on one side only, so exit code 0
    // covers both missing copies and stale leftovers. With --no-dereference, links are compared as
    // links instead of by what they point to.
    diff.start("diff", {"-r", "--no-dereference", path("S"), path("D")});
    ASSERT_TRUE(diff.waitForFinished(30000));
    EXPECT_EQ(diff.exitCode(), 0) << diff.readAllStandardOutput().toStdString();

    QProcess rsync;
    // diff ignores dates, so rsync is asked what it would still transfer. The dry run changes
    // nothing, and the slash after S makes it compare the contents of the two folders rather than
    // look for an S inside D.
    rsync.start("rsync", {"-a", "--dry-run", "--itemize-changes", path("S") + "/", path("D") + "/"});
    if (!rsync.waitForStarted())
        GTEST_SKIP() << "no rsync";
    ASSERT_TRUE(rsync.waitForFinished(30000));
    for (const QString& line : QString::fromUtf8(rsync.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        // YXcstpoguax: a file whose checksum, size or time differs
        const bool file = line.size() > 4 && line.at(1) == 'f';
        // A line such as ">f..t...... a.txt" has f in second place for a file, > in first place
        // for a pending transfer and t in fifth for a differing time, so it fails. Lines for
        // folders and links have another letter in second place and are passed over.
        EXPECT_FALSE(file && (line.at(0) == '>' || line.at(2) == 'c' || line.at(3) == 's' || line.at(4) == 't'))
            << line.toStdString();
    }
}

// Style 7 touches only what both sides have: new.txt is not brought over, changed.txt is replaced
// because its source is 100 seconds newer, and the file known only to the backup is left alone.
TEST_F(CopyStylesTest, UpdateCopyRefreshesOnly)
{
    put("S/new.txt", "new");
    put("S/changed.txt", "changed", kBase + 100);
    put("D/changed.txt", "original", kBase);
    put("D/only-in-backup.txt", "stays");
    run(7);
    EXPECT_FALSE(QFile::exists(path("D/new.txt")));
    EXPECT_EQ(TestSupport::readFile(path("D/changed.txt")), "changed");
    EXPECT_EQ(TestSupport::readFile(path("D/only-in-backup.txt")), "stays");
}

// Style 4 decides file by file. A file that one side lacks is copied there, and where both have
// it, the newer one replaces the older in either direction. It removes nothing, because a missing
// file is read as one still to be copied and not as one deleted.
TEST_F(CopyStylesTest, SwitchBackBothWays)
{
    put("S/only-source.txt", "s");
    put("D/only-destination.txt", "d");
    put("S/newer-in-source.txt", "source wins", kBase + 100);
    put("D/newer-in-source.txt", "old", kBase);
    put("S/newer-in-backup.txt", "old", kBase);
    put("D/newer-in-backup.txt", "backup wins", kBase + 100);
    run(4);
    EXPECT_EQ(TestSupport::readFile(path("D/only-source.txt")), "s");
    EXPECT_EQ(TestSupport::readFile(path("S/only-destination.txt")), "d");
    EXPECT_EQ(TestSupport::readFile(path("D/newer-in-source.txt")), "source wins");
    EXPECT_EQ(TestSupport::readFile(path("S/newer-in-backup.txt")), "backup wins");
}

TEST_F(CopyStylesTest, SwitchBackWithCacheQueuesBothDirections)
{
    set->setUseCache(true);
    put("S/both.txt", "first", kBase);
    run(4);
    // The first run cached kBase for this file. Now the source is at +100 and the backup at +200,
    // so both count as changed and both directions are queued.
    put("S/both.txt", "edited in source", kBase + 100);
    put("D/both.txt", "edited in backup", kBase + 200);
    const QString log = run(4);
    // Both sides changed since the cached copy: source to backup first, then back.
    EXPECT_EQ(TestSupport::readFile(path("S/both.txt")), "edited in source");
    EXPECT_EQ(TestSupport::readFile(path("D/both.txt")), "edited in source");
    // The first copy overwrites the backup's text, and the second brings the same text back to the
    // source. That is why both sides end with the source's edit although the backup had the later
    // date.
    EXPECT_EQ(log.count("both.txt is Copied"), 2) << log.toStdString();
}

TEST_F(CopyStylesTest, SingleFileSource)
{
    const QString file = put("S/only.txt", "one", kBase + 10);
    // The source is now the file itself and not the folder around it. The log names it by its full
    // path, where files below a source folder appear with their relative path.
    set->setOriginalPath(file);
    put("D/only.txt", "older", kBase);
    QString log = run(1);
    EXPECT_EQ(TestSupport::readFile(path("D/only.txt")), "one");
    EXPECT_TRUE(log.contains(file + " is Copied")) << log.toStdString();
    log = run(1);
    EXPECT_TRUE(log.contains(file + " is not Edited")) << log.toStdString();
    EXPECT_TRUE(redLines().isEmpty()) << "nothing failed";
}

TEST_F(CopyStylesTest, AFullDiskKeepsThePreviousCopyAndGoesOn)
{
    put("S/a.txt", "a new");
    put("S/big.bin", QByteArray(8192, 'n'), kBase + 100);
    put("D/big.bin", "previous copy", kBase);
    put("S/z.txt", "z");
    FaultyFileSystem faulty;
    // The copy of big.bin gets its first 2048 bytes written and then fails with ENOSPC. A copy
    // built directly under the final name would have destroyed the previous contents by then.
    faulty.halfWritten = true;
    faulty.failCopyOf = [](const QString& from) { return from.endsWith("big.bin"); };
    files = &faulty;
    run(1);
    EXPECT_EQ(TestSupport::readFile(path("D/big.bin")), "previous copy") << "no truncated file under the real name";
    EXPECT_EQ(TestSupport::readFile(path("D/a.txt")), "a new");
    EXPECT_EQ(TestSupport::readFile(path("D/z.txt")), "z") << "the run goes on";
    // The failure is counted at the top, named, and said in the footer.
    const QStringList red = redLines();
    // Exactly three lines: the count at the top, the file with its reason, and the footer. A
    // fourth would mean that another file failed or that the same failure was told twice.
    ASSERT_EQ(red.size(), 3) << red.join('\n').toStdString();
    EXPECT_EQ(red.at(0), "1 item could not be backed up");
    EXPECT_TRUE(red.at(1).startsWith("big.bin cannot be Copied")) << red.at(1).toStdString();
    EXPECT_TRUE(red.at(1).contains("No space left on device"));
    EXPECT_TRUE(red.at(2).endsWith("Back up Has Completed with 1 error!")) << red.at(2).toStdString();
    EXPECT_EQ(set->lastBackupFailures(), 1);
    // The partly written file must be cleared away after the failure and not stay beside the real
    // copies.
    for (const QString& item : tree(path("D")))
        EXPECT_FALSE(item.contains(FileSystem::kTemporaryPrefix)) << item.toStdString();
}

TEST_F(CopyStylesTest, UnreadableAndVanishingFiles)
{
    put("S/unreadable.txt", "u");
    put("S/vanishes.txt", "v");
    put("S/fine.txt", "f");
    FaultyFileSystem faulty;
    // The error is raised inside the copy, so the test also works for root, whom permission bits
    // do not stop from reading.
    faulty.failErrno = EACCES;
    faulty.failCopyOf = [](const QString& from) { return from.endsWith("unreadable.txt"); };
    files = &faulty;
    run(1);
    FaultyFileSystem vanishing;
    // Here the source is deleted just before its copy starts, after the run has already found it
    // in the folder.
    vanishing.removeSourceFirst = true;
    vanishing.failCopyOf = [](const QString& from) { return from.endsWith("vanishes.txt"); };
    // The first run copied this file without trouble. Its copy is removed so that finding none
    // later shows that the failed copy left nothing under the name.
    QFile::remove(path("D/vanishes.txt"));
    files = &vanishing;
    put("S/vanishes.txt", "v", kBase + 100);
    run(1);
    EXPECT_EQ(TestSupport::readFile(path("D/fine.txt")), "f");
    EXPECT_FALSE(QFile::exists(path("D/vanishes.txt")));
    const QStringList red = redLines();
    // Only vanishes.txt fails in this run. unreadable.txt is copied normally now, since the second
    // file system does not single it out.
    ASSERT_EQ(red.size(), 3) << red.join('\n').toStdString();
    EXPECT_TRUE(red.at(1).startsWith("vanishes.txt cannot be Copied"));
}

TEST_F(CopyStylesTest, NamesThatAreNotUtf8AreCopiedAndPathsTooLongAreReported)
{
    put("S/good.txt", "g");
    // A Latin-1 name (bytes, as Linux has them) and a path longer than the system allows.
    const QString script = QStringLiteral(R"(
import os, sys
root = sys.argv[1]
with open(os.path.join(root.encode(), b"bad-\xff\xfe.txt"), "wb") as f:
    f.write(b"bytes")
fd = os.open(root, os.O_RDONLY)
for i in range(20):
    name = ("d%02d" % i) + "x" * 240
    os.mkdir(name, dir_fd=fd)
    nfd = os.open(name, os.O_RDONLY, dir_fd=fd)
    os.close(fd)
    fd = nfd
with open(os.open("deep.txt", os.O_CREAT | os.O_WRONLY, dir_fd=fd), "w") as f:
    f.write("deep")
)");
    // Each folder name made by the script has 243 characters, below the usual limit of 255. Twenty
    // of them come to more than 4860 bytes, beyond the 4096 that Linux accepts for one path, so
    // the script goes down one folder at a time through descriptors.
    QProcess python;
    python.start("python3", {"-c", script, path("S")});
    ASSERT_TRUE(python.waitForFinished(30000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    const QString log = run(1);
    EXPECT_EQ(TestSupport::readFile(path("D/good.txt")), "g") << "the run goes on";
    // Built from raw bytes and opened with open(), because \xff\xfe is not valid UTF-8 and a name
    // passed through QString might not come back the same.
    const QByteArray copied = QFile::encodeName(path("D")) + "/bad-\xff\xfe.txt";
    const int fd = ::open(copied.constData(), O_RDONLY);
    ASSERT_GE(fd, 0) << "the copy has the very same bytes as its name";
    char buffer[16] = {};
    // The buffer is zeroed and longer than the 5 bytes expected, so it still ends in a null for
    // the QByteArray made from it below.
    EXPECT_EQ(::read(fd, buffer, sizeof buffer), 5);
    ::close(fd);
    EXPECT_EQ(QByteArray(buffer), "bytes");
    // Each byte that is not valid UTF-8 appears in the log as four plain characters, such as \xFF,
    // which keeps the log itself readable text.
    EXPECT_TRUE(log.contains("bad-\\xFF\\xFE.txt is Copied")) << "shown readably: " << log.toStdString();
    const QStringList red = redLines();
    EXPECT_TRUE(std::any_of(red.begin(), red.end(), [](const QString& line) {
        return line.contains("File name too long");
    })) << red.join('\n').toStdString();
    // Remove the deep tree with relative steps (its full path is too long for one call).
    QProcess cleanup;
    cleanup.start("rm", {"-rf", path("S"), path("D")});
    cleanup.waitForFinished(30000);
}

// A set's source or destination given as a symbolic link to a folder: the
// folder it points to is walked (links below it stay links), and the log says so.
TEST_F(CopyStylesTest, ASourceOrDestinationThatIsALinkToAFolderIsFollowed)
{
    struct Case {
        int style;
        bool linkedSource; // else the destination is the link
        QStringList expected; // what the real destination holds afterwards
    };
    const QStringList mirror{"a.txt", "sub", "sub/b.txt", "sub/inner-link"};
    // Style 4 also keeps back.txt, which only the backup had, and style 7 refreshes a.txt without
    // adding sub. Style 3 makes a single archive named after the link, and style 5 one archive for
    // each item at the top of the source.
    for (const Case& c : {Case{1, true, mirror}, Case{2, true, mirror}, Case{4, true, mirror + QStringList{"back.txt"}},
                          Case{7, true, {"a.txt"}}, Case{3, true, {"L.tar.gz"}}, Case{5, true, {"a.tar.gz", "sub.tar.gz"}},
                          Case{1, false, mirror}, Case{2, false, mirror}, Case{4, false, mirror + QStringList{"back.txt"}}}) {
        SCOPED_TRACE(QStringLiteral("style %1, %2 linked").arg(c.style).arg(c.linkedSource ? "source" : "destination").toStdString());
        for (const char* folder : {"S", "D", "L", "realS", "realD"}) {
            // A link left by the case before must be removed as a link; clearing it as a folder
            // would empty the folder it points to. Clearing S and D also frees the name D for the
            // symlink() call below.
            if (QFileInfo(path(folder)).isSymLink())
                QFile::remove(path(folder));
            else
                QDir(path(folder)).removeRecursively();
        }
        put("realS/a.txt", "alpha", kBase + 100);
        put("realS/sub/b.txt", "beta");
        ::symlink("b.txt", QFile::encodeName(path("realS/sub/inner-link")).constData());
        QDir().mkpath(path("realD"));
        if (c.style == 4)
            put("realD/back.txt", "from the backup");
        // Gives the synchronize something to remove. stale.txt is missing from the expected list,
        // so the removal has to reach the real folder behind the link.
        if (c.style == 2)
            put("realD/stale.txt", "gone from the source");
        // Style 7 only refreshes, so without an older a.txt in place it would copy nothing. This
        // one is 100 seconds older than the source's.
        if (c.style == 7)
            put("realD/a.txt", "older", kBase);
        const QString linked = c.linkedSource ? path("L") : path("D");
        const QString target = c.linkedSource ? path("realS") : path("realD");
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(linked).constData()), 0);
        set->setOriginalPath(c.linkedSource ? path("L") : path("realS"));
        set->setBackupPath(c.linkedSource ? path("realD") : path("D"));

        const QString log = run(c.style);

        QStringList expected = c.expected;
        expected.sort();
        // Looks into the real folder in either kind of case, so a run that replaced the link with
        // a new folder would be caught here.
        EXPECT_EQ(tree(path("realD")), expected) << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("The %1 %2 is a symbolic link")
                                     .arg(c.linkedSource ? "source" : "destination", linked)))
            << log.toStdString();
        EXPECT_TRUE(log.contains("Back up Has Completed!")) << log.toStdString();
        EXPECT_TRUE(QFileInfo(linked).isSymLink()) << "the link itself stays";
        if (c.style == 4) {
            EXPECT_EQ(TestSupport::readFile(path("realS/back.txt")), "from the backup");
        }
        if (c.style == 7) {
            EXPECT_EQ(TestSupport::readFile(path("realD/a.txt")), "alpha");
        }
        if (c.style == 3) {
            QProcess tar;
            tar.start("tar", {"-tzf", path("realD/L.tar.gz")});
            tar.waitForFinished();
            // The list is compared in order as well: each folder comes before what it holds, and
            // inner-link is packed as an entry of its own.
            EXPECT_EQ(QString::fromUtf8(tar.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts),
                      QStringList({"L/", "L/a.txt", "L/sub/", "L/sub/b.txt", "L/sub/inner-link"}))
                << "the folder is packed under the link's name";
        }
    }
}

// Many folders of a few files each: the copies made ahead go on past the
// folders (which are made ahead too), yet the log tells each folder before
// what it holds, and the folders get their source's mode and times last.
TEST_F(CopyStylesTest, ManySmallFoldersCopyWholeAndInTheirOrder)
{
    constexpr int kFolders = 120;
    for (int i = 0; i < kFolders; ++i) {
        const QString folder = QStringLiteral("S/f%1").arg(i, 3, 10, QLatin1Char('0'));
        put(folder + "/a.txt", QByteArray::number(i));
        put(folder + "/inner/b.txt", QByteArray((i + 1) * 97, 'b'));
        // Both folder times are set after the files are written, as creating entries would move
        // them. Each folder gets a time of its own, so one that took over another's time would
        // show.
        setModified(path(folder + "/inner"), kBase + i);
        setModified(path(folder), kBase + 1000 + i);
        ::chmod(QFile::encodeName(path(folder)).constData(), i % 2 ? 0750 : 0755);
    }
    const QString log = run(1);
    ASSERT_EQ(tree(path("D")), tree(path("S")));
    // Each of the 120 folders brings 2 files and 2 folders (itself and inner), which makes 240 of
    // each.
    EXPECT_TRUE(log.contains(QStringLiteral("\n%1Files have been backuped\n\n%2 folders created\n")
                                 .arg(2 * kFolders)
                                 .arg(2 * kFolders)))
        << log.toStdString();
    for (int i = 0; i < kFolders; ++i) {
        const QString folder = QStringLiteral("f%1").arg(i, 3, 10, QLatin1Char('0'));
        // The text "f007 is Copied" cannot match the line of "f007/inner", so the three searches
        // find three different lines.
        const qsizetype made = log.indexOf(folder + " is Copied");
        const qsizetype inner = log.indexOf(folder + "/inner is Copied");
        const qsizetype file = log.indexOf(folder + "/inner/b.txt is Copied");
        // indexOf() answers -1 for a missing line, which would pass as "earlier" in the next
        // comparison; this check prevents that.
        ASSERT_GE(made, 0) << folder.toStdString();
        EXPECT_LT(made, inner) << folder.toStdString();
        EXPECT_LT(inner, file) << folder.toStdString();
        EXPECT_EQ(TestSupport::readFile(path("D/" + folder + "/inner/b.txt")), QByteArray((i + 1) * 97, 'b'));
        const QFileInfo copy(path("D/" + folder));
        // Every file or folder placed inside moves the copy's own time to the present. The
        // expected value can appear only if the time is set after the contents are complete.
        EXPECT_EQ(copy.lastModified().toSecsSinceEpoch(), kBase + 1000 + i) << folder.toStdString();
        EXPECT_EQ(QFileInfo(path("D/" + folder + "/inner")).lastModified().toSecsSinceEpoch(), kBase + i);
        // Even folders have mode 0755, which lets others read, and odd ones 0750, which does not.
        EXPECT_EQ(bool(copy.permissions() & QFileDevice::ReadOther), i % 2 == 0) << folder.toStdString();
    }
    for (const QString& item : tree(path("D")))
        EXPECT_FALSE(item.contains(FileSystem::kTemporaryPrefix)) << item.toStdString();
}

// A run stopped on the way leaves only what it reached: no folder that was
// made ahead of its turn and never reached, no copy made ahead.
TEST_F(CopyStylesTest, AStoppedRunLeavesNoFolderItDidNotReach)
{
    constexpr int kFolders = 1000;
    for (int i = 0; i < kFolders; ++i)
        put(QStringLiteral("S/f%1/x/a.bin").arg(i, 4, 10, QLatin1Char('0')), QByteArray(16 << 10, 'a'));
    // Lets the run go on until at least 5 folders stand at the top of D, then asks it to stop.
    // Answering true ends the first wait in run(), so the stop is requested once.
    whileRunning = [&](BackupProgressWindowController* controller) {
        if (QDir(path("D")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size() < 5)
            return false;
        controller->stopBackupWork(false);
        return true;
    };
    const QString log = run(1);
    // A fast machine may finish all the folders before the stop takes effect. There is then no
    // interrupted state to look at, so the test is skipped instead of failed.
    if (!log.contains("Back up Has Canceled!"))
        GTEST_SKIP() << "the run ended before the stop reached it";
    const QStringList left = tree(path("D"));
    // Each source folder accounts for three items (f0000, f0000/x and f0000/x/a.bin), so a
    // complete run would leave 3000.
    EXPECT_LT(left.size(), 3 * kFolders) << "stopped before its end";
    for (const QString& item : left) {
        EXPECT_FALSE(item.contains(FileSystem::kTemporaryPrefix)) << item.toStdString();
        // The leading line break ties the match to the start of a log line. A folder created ahead
        // of its turn has no such line, so it is found out here.
        EXPECT_TRUE(log.contains("\n" + item + " is Copied")) << item.toStdString() << " is there but was never reached";
    }
}

// The source's folder became a file: a style that removes nothing keeps the
// backup's folder (it may hold the only copies of what left the source) and
// says that the file could not be copied; a synchronize, or a history that
// keeps the folder, lets the file take its place.
TEST_F(CopyStylesTest, AFolderOfTheBackupGivesWayToAFileOnlyWhereNothingIsLost)
{
    const struct {
        int style;
        bool history;
        bool replaced;
    } cases[] = {{1, false, false}, {4, false, false}, {7, false, false}, {2, false, true}, {1, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "style " << c.style << (c.history ? " with history" : ""));
        QDir(path("S")).removeRecursively();
        QDir(path("D")).removeRecursively();
        // The history goes too, so that historyGeneration() can find only what this case has made.
        QDir(path("D_History")).removeRecursively();
        QDir().mkpath(path("D"));
        put("S/keep.txt", "keep");
        put("D/keep.txt", "keep");
        put("D/new/only-here.txt", "the only copy", kBase);
        setModified(path("D/new"), kBase);
        // The file is an hour newer than the folder in its way. Going by dates it would be copied
        // each time, so where it is not, the folder is the reason.
        put("S/new", "now a file", kBase + 3600);
        set->setMakeHistory(c.history);
        set->setNumberOfGenerations(c.history ? 3 : 0);
        const QString log = run(c.style);
        if (c.replaced) {
            EXPECT_EQ(TestSupport::readFile(path("D/new")), "now a file") << log.toStdString();
            EXPECT_TRUE(redLines().isEmpty()) << redLines().join('\n').toStdString();
            if (c.history) {
                EXPECT_EQ(TestSupport::readFile(historyGeneration() + "/new/only-here.txt"), "the only copy");
            }
        } else {
            // The file inside the folder is checked rather than the folder alone, since an emptied
            // folder would be just as much of a loss.
            EXPECT_EQ(TestSupport::readFile(path("D/new/only-here.txt")), "the only copy") << log.toStdString();
            EXPECT_TRUE(redLines().join('\n').contains("new")) << "the file that could not be copied is named: " << log.toStdString();
            EXPECT_GE(set->lastBackupFailures(), 1);
        }
        // Applies to both outcomes: neither a refused copy nor a completed replacement may leave a
        // partial name in D.
        for (const QString& item : tree(path("D")))
            EXPECT_FALSE(FileSystem::isPartialName(QFileInfo(item).fileName())) << "nothing is left half made: " << item.toStdString();
    }
}
