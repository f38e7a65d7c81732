// SPDX-License-Identifier: GPL-3.0-or-later
// What a run does with a file whose data its copy already has but whose
// mode, owner or extended attributes changed; with files rewritten in ways
// a time compared by the second cannot see; and with copies it cannot
// change (locked), in every local style.
#include "CopyStylesFixture.h"

#include "platform/UserDefaults.h"

#include <QProcess>

#include <sys/stat.h>

namespace {

// The local styles: add, synchronize, switch back, update and the selectional ones.
const int kStyles[] = {1, 2, 4, 7, 8, 9, 10};

// lstat describes a symbolic link itself and not its target. The result starts zeroed and the
// return value is not looked at, so a missing item reads as mode 0 and inode 0 and fails a
// comparison with a real mode.
struct stat statOf(const QString& path)
{
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info;
}

// In these styles either side can give to the other, so the side changed last wins. Tests use this
// to leave out cases where the source counts as older.
bool isTwoWay(int style)
{
    return style == 4 || style == 10;
}

} // namespace

// Runs a style twice, with a change in between, and judges the second run by the copy's inode,
// mode and contents, the log and the history. Several rounds share one fixture, so startAfresh()
// has to open each of them. Files must be locked through lock(), otherwise nothing unlocks them
// again.
class MetadataChangesTest : public CopyStylesTest {
protected:
    void SetUp() override
    {
        CopyStylesTest::SetUp();
        UserDefaults::standardUserDefaults().setObject("HeadlessSelection", "all");
        // History is on so that a test can tell whether a run replaced data, which leaves the
        // previous copy in a generation, or only changed attributes, which must not.
        set->setMakeHistory(true);
        set->setNumberOfGenerations(10);
    }
    void TearDown() override
    {
        UserDefaults::standardUserDefaults().removeObjectForKey("HeadlessSelection");
        // Must come before the base class cleans up: an immutable file cannot be deleted, not even
        // by root.
        for (const QString& file : locked)
            ImmutableFlag::setLocked(file, false);
        CopyStylesTest::TearDown();
    }
    // Empty source, destination and history, and no cache.
    void startAfresh()
    {
        // The flags go first, or the locked copies of the last round would survive the removal
        // below.
        for (const QString& folder : locked)
            ImmutableFlag::setLocked(folder, false);
        locked.clear();
        for (const char* folder : {"S", "D", "D_History"})
            QDir(path(folder)).removeRecursively();
        QDir().mkpath(path("S"));
        QDir().mkpath(path("D"));
        // The rounds use the same names and times again, so a remembered f.txt from the last round
        // could pass for the new one. The cache is therefore dropped both in the set and on disk.
        set->setCacheDict({});
        QFile::remove(set->cacheFilePath());
        set->setHistoryFolder(QString());
    }
    // Whether any history generation holds the item.
    bool historyHolds(const QString& relative)
    {
        // Looks through the generations without regard to which run made them. With no history
        // folder the list is empty and the answer is false.
        const QStringList generations = QDir(path("D_History")).entryList({"D_*"}, QDir::Dirs | QDir::NoDotAndDotDot);
        return std::any_of(generations.begin(), generations.end(),
                           [&](const QString& generation) { return QFile::exists(path("D_History/" + generation + "/" + relative)); });
    }
    // The run that makes the copies: an update copy only refreshes what is there.
    void firstRun(int style) { run(style == 7 ? 1 : style); }
    // Notes the file only once the flag is really set. False means that the flag cannot be set
    // here, for lack of rights or of support in the file system; callers then skip the test.
    bool lock(const QString& file)
    {
        if (!ImmutableFlag::setLocked(file, true))
            return false;
        locked.append(file);
        return true;
    }

    // Paths that still carry the immutable flag, to be unlocked by startAfresh() or TearDown().
    QStringList locked;
};

TEST_F(MetadataChangesTest, AnAttributeChangedAloneReachesTheCopyWithoutItsDataCopiedAgain)
{
    // One way to change a file's attributes without touching its data, and the matching check. The
    // check is run on the copy and later on the source too, so it must hold for either side.
    struct Case {
        const char* what;
        std::function<bool(const QString& file)> change; // false: cannot be tried here
        std::function<void(const QString& copy)> check;
    };
    const Case cases[] = {
        {"mode 644 to 600", [](const QString& file) { return ::chmod(QFile::encodeName(file).constData(), 0600) == 0; },
         [](const QString& copy) { EXPECT_EQ(statOf(copy).st_mode & 07777, 0600u); }},
        {"a user. attribute changed",
         [](const QString& file) { return ExtendedAttributes::set(file, "user.note", "new"); },
         [](const QString& copy) { EXPECT_EQ(ExtendedAttributes::get(copy, "user.note").value_or("none"), "new"); }},
        {"a user. attribute removed", [](const QString& file) { return ExtendedAttributes::remove(file, "user.note"); },
         [](const QString& copy) { EXPECT_FALSE(ExtendedAttributes::get(copy, "user.note").has_value()); }},
        {"owner and group (as root)",
         [](const QString& file) { return ::geteuid() == 0 && ::chown(QFile::encodeName(file).constData(), 4321, 4322) == 0; },
         [](const QString& copy) {
             EXPECT_EQ(statOf(copy).st_uid, 4321u);
             EXPECT_EQ(statOf(copy).st_gid, 4322u);
         }},
    };
    // Seven styles with four changes make 28 rounds. Giving a file to another owner works as root
    // only, so for other users 21 of them get past the change.
    for (const int style : kStyles) {
        for (const Case& c : cases) {
            SCOPED_TRACE(QStringLiteral("style %1, %2").arg(style).arg(c.what).toStdString());
            startAfresh();
            const QString file = put("S/docs/f.txt", "the data", kBase);
            ::chmod(QFile::encodeName(file).constData(), 0644);
            // The starting value lets the later cases change or remove an attribute that the copy
            // already has.
            if (!ExtendedAttributes::set(file, "user.note", "old"))
                GTEST_SKIP() << "no user extended attributes here";
            firstRun(style);
            const QString copy = path("D/docs/f.txt");
            ASSERT_EQ(TestSupport::readFile(copy), "the data");
            // A copy written anew and put in place would have another inode. The same number after
            // the second run shows that the existing file was changed in place.
            const ino_t inode = statOf(copy).st_ino;
            if (!c.change(file))
                continue;
            const QString log = run(style);
            c.check(copy);
            EXPECT_EQ(statOf(copy).st_ino, inode) << "the data is not copied again";
            EXPECT_TRUE(log.contains("docs/f.txt: attributes updated")) << log.toStdString();
            EXPECT_TRUE(log.contains("1 file had only its attributes updated")) << log.toStdString();
            EXPECT_FALSE(log.contains("docs/f.txt is Copied")) << log.toStdString();
            EXPECT_FALSE(historyHolds("docs/f.txt")) << "the data did not change: no previous copy";
            EXPECT_EQ(set->lastBackupFailures(), 0) << log.toStdString();

            // The next run finds nothing more to do, in either direction.
            const QString again = run(style);
            EXPECT_FALSE(again.contains("attributes updated")) << again.toStdString();
            // The source must still have the new attribute: in the two-way styles the copy's old
            // one could otherwise have been carried back.
            c.check(file);
        }
    }
}

// The mode is changed on the copy after the first run, so the copy's inode has the later change
// time. chmod leaves the modification time alone, so only attributes are to be carried over, from
// destination to source: 0644 becomes 0640 there.
TEST_F(MetadataChangesTest, InTwoWayStylesTheSideChangedLastGivesItsAttributes)
{
    for (const int style : {4, 10}) {
        SCOPED_TRACE(style);
        startAfresh();
        const QString file = put("S/f.txt", "the data", kBase);
        ::chmod(QFile::encodeName(file).constData(), 0644);
        run(style);
        const QString copy = path("D/f.txt");
        ASSERT_EQ(::chmod(QFile::encodeName(copy).constData(), 0640), 0);
        const ino_t inode = statOf(file).st_ino;
        const QString log = run(style);
        EXPECT_EQ(statOf(file).st_mode & 07777, 0640u) << log.toStdString();
        EXPECT_EQ(statOf(copy).st_mode & 07777, 0640u);
        EXPECT_EQ(statOf(file).st_ino, inode) << "the source's data is not written again";
    }
}

TEST_F(MetadataChangesTest, AFileWhoseOnlyChangeIsItsChangeTimeIsLeftAlone)
{
    for (const int style : kStyles) {
        SCOPED_TRACE(style);
        startAfresh();
        const QString file = put("S/f.txt", "the data", kBase);
        ::chmod(QFile::encodeName(file).constData(), 0644);
        firstRun(style);
        const ino_t inode = statOf(path("D/f.txt")).st_ino;
        // The same mode again, and a new name beside it: the inode's change time moves, nothing else.
        ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
        // The second name lies beside the source folder and not in it, so the run does not meet it
        // as a new item.
        ASSERT_EQ(::link(QFile::encodeName(file).constData(), QFile::encodeName(path("other-name")).constData()), 0);
        const QString log = run(style);
        // Has to go before the next round, as link() fails when the new name exists.
        QFile::remove(path("other-name"));
        EXPECT_FALSE(log.contains("attributes updated")) << log.toStdString();
        EXPECT_FALSE(log.contains("f.txt is Copied")) << log.toStdString();
        EXPECT_EQ(statOf(path("D/f.txt")).st_ino, inode);
        EXPECT_EQ(set->lastBackupFailures(), 0) << log.toStdString();
    }
}

TEST_F(MetadataChangesTest, RewritesThatKeepTheSecondOrGoBackInTimeAreCopied)
{
    // A rewrite that keeps the size and is told only by the time it leaves behind: same second
    // with other nanoseconds, or an earlier time.
    struct Case {
        const char* what;
        qint64 seconds;
        long nanoseconds;
        bool oneWayOnly; // a time set back is no change where the newer side wins
    };
    // The first version gets kBase plus 0.1 s. The first case moves it to 0.7 s within the same
    // second, the second to a whole day earlier (86400 s). Without the second case for the two-way
    // styles, 12 of 14 rounds remain.
    const Case cases[] = {{"rewritten within the same second at the same size", kBase, 700'000'000, false},
                          {"rewritten and its time set back", kBase - 86400, 0, true}};
    for (const int style : kStyles) {
        for (const Case& c : cases) {
            if (c.oneWayOnly && isTwoWay(style))
                continue;
            SCOPED_TRACE(QStringLiteral("style %1, %2").arg(style).arg(c.what).toStdString());
            startAfresh();
            const QString file = put("S/f.txt", "version 1", kBase);
            setModified(file, kBase, 100'000'000);
            firstRun(style);
            ASSERT_EQ(TestSupport::readFile(path("D/f.txt")), "version 1");
            // Both versions have nine bytes, so the size gives nothing away. The time has to be
            // set after this, as writing moves it to now.
            writeFile("S/f.txt", "version 2"); // the same size
            setModified(file, c.seconds, c.nanoseconds);
            const QString log = run(style);
            EXPECT_EQ(TestSupport::readFile(path("D/f.txt")), "version 2") << log.toStdString();
            EXPECT_EQ(TestSupport::readFile(file), "version 2");
            EXPECT_TRUE(historyHolds("f.txt")) << "the previous data is kept";
        }
    }
}

TEST_F(MetadataChangesTest, EveryLockedCopyARunCannotRemoveReplaceOrUpdateIsAFailure)
{
    struct Case {
        const char* what;
        // The case of a vanished file is for styles 2 and 9 only, as these remove what the source
        // lacks; the others would have no reason to touch the locked copy.
        std::vector<int> styles;
        std::function<void(const QString& file)> change; // of the source's file after the first run
        // What the locked copy must still contain after the failed run.
        QByteArray keptData;
    };
    const Case cases[] = {
        {"the file left the source", {2, 9}, [](const QString& file) { QFile::remove(file); }, "the data"},
        {"the file changed", {1, 2, 4, 7, 8, 9, 10},
         [this](const QString& file) {
             writeFile("S/f.txt", "new data, longer");
             setModified(file, kBase + 100);
         },
         "the data"},
        {"the file's mode changed", {1, 2, 4, 7, 8, 9, 10},
         [this](const QString& file) {
             // Changed after the copy was locked, by the clock of the inodes' change times.
             const auto changeTime = [](const QString& item) {
                 const struct stat info = statOf(item);
                 return std::pair(info.st_ctim.tv_sec, info.st_ctim.tv_nsec);
             };
             // Locking has just moved the change time of the copy. Inode times advance in coarse
             // steps, so a single chmod right after it could get an equal time, and in the two-way
             // styles the copy would not count as the older side. Repeating the chmod moves the
             // source's change time on until it is strictly later; the pairs compare seconds
             // first, then nanoseconds.
             EXPECT_TRUE(TestSupport::waitUntil([&] {
                 ::chmod(QFile::encodeName(file).constData(), 0600);
                 return changeTime(file) > changeTime(path("D/f.txt"));
             }));
         },
         "the data"},
    };
    // With 2, 7 and 7 styles for the three cases, there are 16 rounds for a log level and 32 in
    // all. The failure has to be reported the same way at both levels.
    for (const int makeLog : {1, 2}) {
        for (const Case& c : cases) {
            for (const int style : c.styles) {
                SCOPED_TRACE(QStringLiteral("log level %1, style %2, %3").arg(makeLog).arg(style).arg(c.what).toStdString());
                startAfresh();
                set->setMakeLog(makeLog);
                const QString file = put("S/f.txt", "the data", kBase);
                ::chmod(QFile::encodeName(file).constData(), 0644);
                // A file without trouble beside the locked one: the count of failures must be
                // exactly one. It also keeps the source from being empty once f.txt is removed.
                put("S/other.txt", "other", kBase);
                firstRun(style);
                // Locked only after the first run, which has to be able to write the copy.
                if (!lock(path("D/f.txt")))
                    GTEST_SKIP() << "the immutable flag cannot be set here";
                c.change(file);
                const QString log = run(style);
                EXPECT_EQ(TestSupport::readFile(path("D/f.txt")), c.keptData);
                EXPECT_EQ(set->lastBackupFailures(), 1) << log.toStdString();
                // The count alone does not say which item failed, so a red line must begin with
                // the file's name.
                const QStringList red = redLines();
                EXPECT_TRUE(std::any_of(red.begin(), red.end(), [](const QString& line) { return line.startsWith("f.txt"); }))
                    << log.toStdString();
                EXPECT_TRUE(log.contains("1 item could not be backed up")) << log.toStdString();
                EXPECT_TRUE(log.contains("Back up Has Completed with 1 error!")) << log.toStdString();
            }
        }
    }
    set->setMakeLog(1);
}

// The same failure seen from outside: a separate process runs the set once, and its exit code has
// to say that an item failed.
TEST_F(MetadataChangesTest, TheOneShotRunEndsWithItsFailureWhenALockedCopyStays)
{
    put("S/f.txt", "the data", kBase);
    put("S/stays.txt", "stays", kBase);
    const QString tool = TestSupport::binaryDirectory() + "/run_set";
    QProcess first;
    first.start(tool, {"2", path("S"), path("D")});
    ASSERT_TRUE(first.waitForFinished(60000));
    ASSERT_EQ(first.exitCode(), 0) << first.readAllStandardOutput().toStdString();
    if (!lock(path("D/f.txt")))
        GTEST_SKIP() << "the immutable flag cannot be set here";
    QFile::remove(path("S/f.txt"));
    // The copy stays locked and in place after the first round, so the second finds the same
    // state. Without and with history, the removal must fail and end in exit code 1.
    for (const char* history : {"plain", "history"}) {
        SCOPED_TRACE(history);
        QProcess again;
        again.start(tool, {"2", path("S"), path("D"), history});
        ASSERT_TRUE(again.waitForFinished(60000));
        const QString out = QString::fromUtf8(again.readAllStandardOutput());
        EXPECT_EQ(again.exitCode(), 1) << out.toStdString();
        EXPECT_TRUE(out.contains("1 item could not be backed up")) << out.toStdString();
        EXPECT_TRUE(QFile::exists(path("D/f.txt")));
    }
}

// A chmod moves the change time but not the modification time. A cache that went by the latter
// alone would take the file as done and never compare its mode with the copy's.
TEST_F(MetadataChangesTest, WithTheModificationCacheTheCopyIsReadForAFileWhoseInodeChanged)
{
    set->setUseCache(true);
    for (const int style : {1, 2, 4, 7}) {
        SCOPED_TRACE(style);
        startAfresh();
        const QString file = put("S/f.txt", "the data", kBase);
        ::chmod(QFile::encodeName(file).constData(), 0644);
        firstRun(style);
        // firstRun() uses style 1 in place of 7, so this is also the first run of the update style
        // itself.
        run(style); // the cache now knows the file
        const ino_t inode = statOf(path("D/f.txt")).st_ino;
        ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0600), 0);
        const QString log = run(style);
        EXPECT_EQ(statOf(path("D/f.txt")).st_mode & 07777, 0600u) << log.toStdString();
        EXPECT_EQ(statOf(path("D/f.txt")).st_ino, inode);
        EXPECT_TRUE(log.contains("f.txt: attributes updated (mode)")) << log.toStdString();
    }
    set->setUseCache(false);
}

// The file inside stays as it was, so the folder's owner is the only difference the second run can
// find.
TEST_F(MetadataChangesTest, AFolderWhoseOwnerChangedAloneGivesItToItsCopy)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "owners are set as root only";
    for (const int style : {1, 2, 7, 8, 9}) {
        SCOPED_TRACE(style);
        startAfresh();
        put("S/docs/f.txt", "the data", kBase);
        firstRun(style);
        ASSERT_EQ(::chown(QFile::encodeName(path("S/docs")).constData(), 4321, 4322), 0);
        const QString log = run(style);
        EXPECT_EQ(statOf(path("D/docs")).st_uid, 4321u) << log.toStdString();
        EXPECT_EQ(statOf(path("D/docs")).st_gid, 4322u);
    }
}

// The counterpart to the tests that want the inode kept: a mode belongs to the inode, so changing
// this copy in place would change the file under its other name too. The new mode may reach
// D/f.txt only through a new file.
TEST_F(MetadataChangesTest, ACopySharingItsInodeWithAnotherNameIsReplacedNotChangedInPlace)
{
    for (const int style : {1, 2, 8}) {
        SCOPED_TRACE(style);
        startAfresh();
        // startAfresh() does not empty this place, and the link made below needs the name to be
        // free.
        QFile::remove(path("elsewhere"));
        const QString file = put("S/f.txt", "the data", kBase);
        ::chmod(QFile::encodeName(file).constData(), 0644);
        firstRun(style);
        // Someone gave the copy a second name outside the backup.
        ASSERT_EQ(::link(QFile::encodeName(path("D/f.txt")).constData(), QFile::encodeName(path("elsewhere")).constData()), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0600), 0);
        const QString log = run(style);
        EXPECT_EQ(statOf(path("D/f.txt")).st_mode & 07777, 0600u) << log.toStdString();
        // The old inode lives on under this name with its first mode, which shows that D/f.txt got
        // a new one.
        EXPECT_EQ(statOf(path("elsewhere")).st_mode & 07777, 0644u) << "the other name's file is left alone";
        EXPECT_EQ(TestSupport::readFile(path("D/f.txt")), "the data");
        EXPECT_EQ(set->lastBackupFailures(), 0) << log.toStdString();
    }
}

TEST_F(MetadataChangesTest, ASingleFileSourceRewrittenWithItsTimeSetBackIsCopied)
{
    for (const int style : {1, 2, 7}) {
        SCOPED_TRACE(style);
        startAfresh();
        const QString file = put("S/f.txt", "version 1", kBase);
        // The source is now the file itself and not its folder; the copy still lands directly in D
        // under the file's name.
        set->setOriginalPath(file);
        // Style 1 makes the first copy in all three rounds, because an update would not create
        // one.
        run(1);
        ASSERT_EQ(TestSupport::readFile(path("D/f.txt")), "version 1");
        writeFile("S/f.txt", "version 2");
        // The copy now has the later time by a day, at the same size. A run that copied only newer
        // files would leave "version 1" in place.
        setModified(file, kBase - 86400);
        const QString log = run(style);
        EXPECT_EQ(TestSupport::readFile(path("D/f.txt")), "version 2") << log.toStdString();
        // Unchanged since: left alone.
        EXPECT_FALSE(run(style).contains(" is Copied"));
        set->setOriginalPath(path("S"));
    }
}
