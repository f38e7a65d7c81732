// SPDX-License-Identifier: GPL-3.0-or-later
// Items whose names begin like a copy in the making are the user's: every
// style backs them up and no run removes them as leftovers. Only what a run
// of this system wrote under a partial name is skipped and cleaned.
#include "LookAlikeNames.h"

#include "platform/UserDefaults.h"
#include "util/PartialName.h"

#include <QProcess>

#include <csignal>

namespace {

using LookAlikeNames::kDrafts;
using LookAlikeNames::kNotes;

// Keeps the entries of tree() whose last path component FileSystem::isPartialName accepts, so a
// partial deep in a subfolder counts as well. The entries stay relative to root: a caller that
// wants the file itself has to put "D/" in front again.
QStringList ourPartials(const QString& root)
{
    QStringList found;
    for (const QString& item : tree(root)) {
        if (FileSystem::isPartialName(QFileInfo(item).fileName()))
            found.append(item);
    }
    return found;
}

// Asks the external tar for the member list. A tar that does not start, takes longer than 30
// seconds or exits with an error gives an empty list, which looks the same as an archive without
// members.
QStringList archiveMembers(const QString& archive)
{
    QProcess tar;
    tar.start("tar", {"-tzf", archive});
    if (!tar.waitForFinished(30000) || tar.exitCode() != 0)
        return {};
    QStringList members = QString::fromUtf8(tar.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    // tar ends the names of folders with a slash. Without it a folder member compares equal to its
    // plain name, as kDrafts is expected below.
    for (QString& member : members) {
        if (member.endsWith('/'))
            member.chop(1);
    }
    // Sorting makes an exact comparison independent of the order in which the archive was packed.
    // A folder comes before its contents, since its name is the beginning of theirs.
    members.sort();
    return members;
}

} // namespace

class LookAlikeNamesTest : public CopyStylesTest {
protected:
    void SetUp() override
    {
        CopyStylesTest::SetUp();
        set->setCopyInvisibleFile(true);
        set->setCopyInvisibleFolder(true);
        // The selectional styles take every proposal without a window.
        UserDefaults::standardUserDefaults().setObject("HeadlessSelection", "all");
    }
    void TearDown() override
    {
        // The default was set in the shared defaults and not in the fixture, so it would still
        // hold for later tests of the same process if it stayed.
        UserDefaults::standardUserDefaults().removeObjectForKey("HeadlessSelection");
        CopyStylesTest::TearDown();
    }
    // Gives a round of a loop over styles its own empty source and destination, as the rounds of
    // one test share the fixture's folders. The history folder is removed but not made again.
    // Settings of the set are not touched, so a test has to set those that differ between rounds
    // itself.
    void fresh()
    {
        QDir(path("S")).removeRecursively();
        QDir(path("D")).removeRecursively();
        QDir(path("D_History")).removeRecursively();
        QDir().mkpath(path("S"));
        QDir().mkpath(path("D"));
    }
};

TEST_F(LookAlikeNamesTest, SourceItemsNamedLikeACopyInTheMakingAreBackedUpInEveryStyle)
{
    // An hour is old enough for a real leftover to be cleaned, as the killed-run test below shows.
    // Items of this age therefore survive because of their names and not because they are too
    // fresh.
    const qint64 hourAgo = QDateTime::currentSecsSinceEpoch() - 3600;
    for (const int style : {1, 2, 4, 7, 8, 9, 10, 3, 5}) {
        // Nine styles with two settings make 18 pairs; styles 3, 8, 9 and 10 are skipped without
        // sub-folders, which leaves 14 runs.
        for (const bool subFolders : {true, false}) {
            if (!subFolders && (style == 3 || style >= 8))
                continue; // these always take the whole tree, or walk it themselves
            SCOPED_TRACE(QStringLiteral("style %1, sub-folders %2").arg(style).arg(subFolders).toStdString());
            fresh();
            set->setCopySubFolder(subFolders);
            put("S/a.txt", "a", hourAgo);
            put("S/" + kNotes, "my notes", hourAgo);
            setModified(put("S/" + kDrafts + "/chapter.txt", "chapter one", hourAgo), hourAgo);
            // Set after the chapter is written, because creating an entry in a folder moves the
            // folder's own modification time to now.
            setModified(path("S/" + kDrafts), hourAgo);
            if (style == 7) { // an update refreshes what the backup already holds
                // Ten minutes older than the source's items and with other contents, so reading
                // "my notes" in the destination afterwards proves that the update replaced them.
                put("D/" + kNotes, "older notes", hourAgo - 600);
                put("D/" + kDrafts + "/chapter.txt", "older chapter", hourAgo - 600);
            }

            const QString log = run(style);

            EXPECT_EQ(TestSupport::readFile(path("S/" + kNotes)), "my notes") << log.toStdString();
            EXPECT_EQ(TestSupport::readFile(path("S/" + kDrafts + "/chapter.txt")), "chapter one") << log.toStdString();
            // "is left out" is what the log says of a real partial in the source, so a look-alike
            // must not cause it.
            EXPECT_FALSE(log.contains("is left out")) << log.toStdString();
            if (style == 3) {
                // Style 3 packs the source folder as one archive, so its member names begin with
                // "S/".
                const QStringList members = archiveMembers(BackupSet::archivePathFor(path("S"), path("D")));
                EXPECT_TRUE(members.contains("S/" + kNotes)) << members.join(',').toStdString();
                EXPECT_TRUE(members.contains("S/" + kDrafts + "/chapter.txt")) << members.join(',').toStdString();
            } else if (style == 5) {
                // Style 5 makes one archive for an item directly in the source, named after that
                // item. Comparing the whole list also shows that nothing else was packed with the
                // note.
                EXPECT_EQ(archiveMembers(BackupSet::archivePathFor(path("S/" + kNotes), path("D"))),
                          QStringList{kNotes})
                    << tree(path("D")).join(',').toStdString() << log.toStdString();
                if (subFolders) { // otherwise a folder is no item to back up
                    EXPECT_EQ(archiveMembers(BackupSet::archivePathFor(path("S/" + kDrafts), path("D"))),
                              QStringList({kDrafts, kDrafts + "/chapter.txt"}))
                        << tree(path("D")).join(',').toStdString();
                }
            } else {
                EXPECT_EQ(TestSupport::readFile(path("D/" + kNotes)), "my notes")
                    << tree(path("D")).join(',').toStdString() << log.toStdString();
                if (subFolders) {
                    EXPECT_EQ(TestSupport::readFile(path("D/" + kDrafts + "/chapter.txt")), "chapter one")
                        << tree(path("D")).join(',').toStdString();
                }
            }
        }
    }
}

// A look-alike the user put into the destination is no leftover: it goes
// only where the style removes what the source lacks, and like any item.
TEST_F(LookAlikeNamesTest, ALookAlikeInTheDestinationGoesOnlyAsTheStyleRemovesWhatTheSourceLacks)
{
    const qint64 hourAgo = QDateTime::currentSecsSinceEpoch() - 3600;
    // Stays: still in the destination and not in the source. RemovedToHistory: gone from the
    // destination, but readable in a history generation. CopiedToSource: present on both sides, as
    // the two-way styles bring over what the source lacks.
    enum class Then { Stays, RemovedToHistory, CopiedToSource };
    struct Case {
        int style;
        Then then;
    };
    // With history on, a removal by the style leaves the item in a generation, where its contents
    // are read back below. Being gone from the destination would not tell that apart from being
    // cleaned as a leftover.
    set->setMakeHistory(true);
    set->setNumberOfGenerations(2);
    for (const Case c : {Case{1, Then::Stays}, Case{7, Then::Stays}, Case{8, Then::Stays}, Case{3, Then::Stays},
                         Case{5, Then::Stays}, Case{2, Then::RemovedToHistory}, Case{9, Then::RemovedToHistory},
                         Case{4, Then::CopiedToSource}, Case{10, Then::CopiedToSource}}) {
        SCOPED_TRACE(c.style);
        fresh();
        put("S/a.txt", "a", hourAgo);
        put("D/" + kNotes, "put here by hand", hourAgo);
        setModified(put("D/" + kDrafts + "/chapter.txt", "by hand too", hourAgo), hourAgo);
        setModified(path("D/" + kDrafts), hourAgo);

        const QString log = run(c.style);

        const bool inDestination = c.then != Then::RemovedToHistory;
        EXPECT_EQ(QFileInfo::exists(path("D/" + kNotes)), inDestination) << log.toStdString();
        EXPECT_EQ(QFileInfo::exists(path("D/" + kDrafts + "/chapter.txt")), inDestination) << log.toStdString();
        if (c.then == Then::RemovedToHistory) {
            EXPECT_EQ(TestSupport::readFile(historyGeneration() + "/" + kNotes), "put here by hand")
                << tree(path("D_History")).join(',').toStdString() << log.toStdString();
            EXPECT_EQ(TestSupport::readFile(historyGeneration() + "/" + kDrafts + "/chapter.txt"), "by hand too");
        }
        // Checked for the three outcomes alike: a look-alike that stays or moves to the history
        // must not turn up in the source.
        EXPECT_EQ(QFileInfo::exists(path("S/" + kNotes)), c.then == Then::CopiedToSource)
            << tree(path("S")).join(',').toStdString() << log.toStdString();
        if (c.then == Then::CopiedToSource) {
            EXPECT_EQ(TestSupport::readFile(path("S/" + kDrafts + "/chapter.txt")), "by hand too");
        }
    }
}

// What a run of this system was writing when it was killed is cleaned by
// the next run once nothing has written to it for a while; where it lies in
// the source (a run the user stopped while it wrote there), it is left out
// with a line that says why.
TEST_F(LookAlikeNamesTest, TheLeftoverOfAKilledRunIsCleanedByTheNextRun)
{
    const QString tool = TestSupport::binaryDirectory() + "/run_set";
    put("S/large.bin", QByteArray(4 << 20, 'L'), kBase + 100);
    put("S/" + kNotes, "my notes", kBase);
    QProcess killed;
    killed.start(tool, {"1", path("S"), path("D"), "plain", "stall"});
    ASSERT_TRUE(killed.waitForStarted());
    // Waits for a partial that already holds bytes, so that the kill falls in the middle of
    // writing. The wait also ends when the child has exited, which saves the full minute; the next
    // assertion tells the two endings apart and shows the child's error output.
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] {
            const QStringList partial = ourPartials(path("D"));
            return (!partial.isEmpty() && QFileInfo(path("D/" + partial.first())).size() > 0)
                || killed.state() == QProcess::NotRunning;
        },
        std::chrono::seconds(60)));
    ASSERT_EQ(killed.state(), QProcess::Running) << killed.readAllStandardError().toStdString();
    const qint64 pid = killed.processId();
    // processId() is 0 when no process runs, and kill() with 0 would signal the test's own process
    // group. SIGKILL cannot be caught, so the child gets no chance to remove its partial.
    ASSERT_GT(pid, 0);
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    // Waits until the child is really gone, so nothing writes to the destination any more when it
    // is listed.
    killed.waitForFinished();
    const QStringList leftovers = ourPartials(path("D"));
    ASSERT_EQ(leftovers.size(), 1) << tree(path("D")).join(',').toStdString();
    const QString leftover = path("D/" + leftovers.first());

    // Just killed: it might still be written by someone, and stays.
    run(1);
    EXPECT_TRUE(QFileInfo::exists(leftover));
    // Nothing has written to it for an hour.
    setModified(leftover, QDateTime::currentSecsSinceEpoch() - 3600);
    // Only the leftover's time differs from the run before, so its age alone decides that it goes
    // now.
    const QString log = run(1);
    EXPECT_FALSE(QFileInfo::exists(leftover)) << log.toStdString();
    EXPECT_EQ(TestSupport::readFile(path("D/large.bin")), QByteArray(4 << 20, 'L'));
    EXPECT_EQ(TestSupport::readFile(path("D/" + kNotes)), "my notes");
    // Cleaning in the destination is silent, unlike a partial in the source, which gets a line in
    // the log.
    EXPECT_FALSE(log.contains(leftovers.first())) << log.toStdString();
}

// A copy in the making in the source (a restore or a switch back killed
// while it wrote there) is no item, and the source is the user's: it stays,
// and the log says why it was left out.
TEST_F(LookAlikeNamesTest, ACopyInTheMakingInTheSourceIsLeftOutWithALine)
{
    const qint64 hourAgo = QDateTime::currentSecsSinceEpoch() - 3600;
    // A name from the real generator, which passes the check that the hand-made look-alikes fail.
    // With an age of an hour it would be cleaned in the destination, so here it is its place in
    // the source that keeps it.
    const QString ours = PartialName::make();
    for (const int style : {1, 2, 4, 7, 8, 9, 10, 3, 5}) {
        SCOPED_TRACE(style);
        fresh();
        put("S/a.txt", "a", hourAgo);
        put("S/sub/" + ours, "half a restored copy", hourAgo);
        put("S/" + ours, "half a restored copy", hourAgo);
        // An update only refreshes what the destination holds, so without an older a.txt it would
        // have nothing to copy.
        if (style == 7)
            put("D/a.txt", "older", hourAgo - 600);

        const QString log = run(style);

        EXPECT_TRUE(QFileInfo::exists(path("S/" + ours))) << "nothing in the source is removed as a leftover";
        EXPECT_TRUE(QFileInfo::exists(path("S/sub/" + ours)));
        EXPECT_TRUE(ourPartials(path("D")).isEmpty()) << tree(path("D")).join(',').toStdString();
        EXPECT_TRUE(log.contains(path("S/" + ours) + " is left out")) << log.toStdString();
        EXPECT_TRUE(log.contains(path("S/sub/" + ours) + " is left out")) << log.toStdString();
        // Inside the single archive of style 3 a partial would not show in the destination's tree,
        // so the member list is searched instead.
        const QStringList members =
            style == 3 ? archiveMembers(BackupSet::archivePathFor(path("S"), path("D"))) : QStringList();
        EXPECT_FALSE(members.join(',').contains(ours)) << members.join(',').toStdString();
    }
}

TEST(PartialName, OnlyNamesItMadePassItsCheck)
{
    const QString made = PartialName::make();
    EXPECT_TRUE(PartialName::isOurs(made)) << made.toStdString();
    // The check takes bytes as well as a QString. The view points into the temporary array, which
    // lives until the end of this statement.
    EXPECT_TRUE(PartialName::isOurs(QByteArrayView(made.toLatin1())));
    EXPECT_NE(made, PartialName::make());
    QString altered = made;
    // Turns a final '0' into '1' and anything else into '0', so the last character always differs.
    // One wrong character must be enough to fail the check.
    altered[altered.size() - 1] = altered.back() == '0' ? '1' : '0';
    const QString prefix = QString::fromLatin1(FileName::kPartialPrefix);
    // Besides the altered name: look-alikes, the bare prefix, the prefix with a made-up tail, a
    // name one character too long, one in upper case, and one of the right length that ends in a
    // character outside ASCII.
    for (const QString& name : {altered, kNotes, kDrafts, prefix, prefix + "3k2j1h0g9f8d7", made + "x",
                                made.toUpper(), made.chopped(1) + QChar(0xe9)})
        EXPECT_FALSE(PartialName::isOurs(name)) << name.toStdString();
}

TEST_F(LookAlikeNamesTest, ARestoreBringsBackItemsNamedLikeACopyInTheMaking)
{
    put("D/docs/" + kNotes, "my notes");
    put("D/docs/" + kDrafts + "/chapter.txt", "chapter one");
    put("D/docs/" + PartialName::make(), "half a copy", QDateTime::currentSecsSinceEpoch());
    set->setBackupStyle(1);
    set->setRestoreFilePath(QStringList{"docs"});
    set->syncRestoreFile();
    // The restore goes on after syncRestoreFile() has returned; a null backupController() is taken
    // as its end.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return set->backupController() == nullptr; }, std::chrono::seconds(60)));
    // The whole tree is compared, so the half copy in D/docs must not have come along with the
    // look-alikes.
    EXPECT_EQ(tree(path("S")), QStringList({"docs", "docs/" + kDrafts, "docs/" + kDrafts + "/chapter.txt",
                                            "docs/" + kNotes}));
    EXPECT_EQ(TestSupport::readFile(path("S/docs/" + kNotes)), "my notes");
}

TEST(PartialName, AnAsideNameGivesBackTheNameItWasMadeForAndNoOtherDoes)
{
    const QString prefix = QString::fromLatin1(FileName::kPartialPrefix);
    // Covers a plain name, letters that take more than one byte in UTF-8, a leading dot, and a
    // long name that still leaves room for what aside() adds.
    for (const QString& name : {QString("report.txt"), QString("r\u00e9sum\u00e9 2024.odt"), QString(".hidden"),
                                QString(200, 'n')}) {
        const std::optional<QString> aside = PartialName::aside(name);
        ASSERT_TRUE(aside) << name.toStdString();
        EXPECT_TRUE(PartialName::isOurs(*aside)) << "walks pass it over, as any copy of ours in the making";
        EXPECT_EQ(PartialName::asideOf(*aside), name);
    }
    // 240 letters would fit into the 255 bytes Linux file systems commonly allow, but not together
    // with the added part. The result is empty then, and not a shortened name.
    EXPECT_FALSE(PartialName::aside(QString(240, 'n'))) << "longer than a name may be";
    EXPECT_FALSE(PartialName::aside("a/b"));
    // Dereferenced without a check, as the loop above has asserted a value for this same name.
    const QString made = *PartialName::aside("report.txt");
    QString altered = made;
    // In a name laid out like prefix + "aside-00000000-report.txt", "aside-" takes offsets 0 to 5
    // after the prefix, so offset 7 is the second of the eight characters between the dashes.
    altered[prefix.size() + 7] = altered.at(prefix.size() + 7) == 'a' ? 'b' : 'a';
    // The "T" changes only the original name at the end, so the check has to cover that part too.
    // The last entry is a genuine partial name, but not one made for setting a file aside.
    for (const QString& name : {altered, made.chopped(1) + "T", prefix + "aside-report.txt",
                                prefix + "aside-00000000-report.txt", kNotes, PartialName::make()})
        EXPECT_FALSE(PartialName::asideOf(name)) << name.toStdString();
}
