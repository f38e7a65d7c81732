// SPDX-License-Identifier: GPL-3.0-or-later
// Two saves of a file within a second, and times set back: the copy styles
// on local folders that keep exact times.
#include "CopyStylesFixture.h"

#include "engine/finder/DateComparison.h"

namespace {

ItemInfo facts(qint64 modifiedNs, qint64 changedNs = 0)
{
    ItemInfo item;
    item.kind = ItemInfo::Kind::File;
    item.modifiedNs = modifiedNs;
    item.changedNs = changedNs;
    return item;
}

} // namespace

TEST_F(CopyStylesTest, ASecondSaveWithinTheSameSecondAtTheSameSizeIsCopiedInEveryCopyStyle)
{
    const struct {
        int style;
        bool cache;
    } cases[] = {{1, false}, {1, true}, {2, false}, {2, true}, {4, false}, {4, true}, {7, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "style " << c.style << (c.cache ? " with the cache" : ""));
        QDir(path("S")).removeRecursively();
        QDir(path("D")).removeRecursively();
        QFile::remove(set->cacheFilePath());
        QDir().mkpath(path("S"));
        QDir().mkpath(path("D"));
        set->setUseCache(c.cache);
        set->setCacheDict({});
        setModified(writeFile("S/note.txt", "first save"), kBase, 200'000'000);
        if (c.style == 7)
            setModified(writeFile("D/note.txt", "an old copy"), kBase - 100); // an update copy only refreshes
        run(c.style);
        ASSERT_EQ(TestSupport::readFile(path("D/note.txt")), "first save");
        // Half a second later, the same size: another version.
        setModified(writeFile("S/note.txt", "later save"), kBase, 700'000'000);
        const QString log = run(c.style);
        EXPECT_EQ(TestSupport::readFile(path("D/note.txt")), "later save") << log.toStdString();
        EXPECT_FALSE(log.contains("tolerance")) << "exact times: no tolerance is named";
        // Nothing changed since: not copied again.
        const QString again = run(c.style);
        EXPECT_TRUE(again.contains("No Files has been backuped")) << again.toStdString();
        if (c.style == 4) {
            EXPECT_EQ(TestSupport::readFile(path("S/note.txt")), "later save") << "the copy never goes back over its source";
        }
    }
}

TEST_F(CopyStylesTest, ASourceWhoseTimeWentBackIsCopiedAndACopyEditedLaterIsKept)
{
    put("S/put-back.txt", "version two", kBase + 100);
    put("S/copy-edited.txt", "source", kBase);
    run(1);
    // An older file put in the source's place (its time set back, its change time now).
    put("S/put-back.txt", "an older version", kBase + 50);
    // The copy edited after the source: the source is older and unchanged since.
    put("D/copy-edited.txt", "edited in the backup", kBase + 100);
    for (const int style : {1, 2, 7}) {
        SCOPED_TRACE(testing::Message() << "style " << style);
        run(style);
        EXPECT_EQ(TestSupport::readFile(path("D/put-back.txt")), "an older version");
        EXPECT_EQ(TestSupport::readFile(path("D/copy-edited.txt")), "edited in the backup") << "never replaced on dates alone";
    }
}

TEST(DateComparisonTest, ExactWhereTimesAreKeptAndAToleranceNamedWhereTheyAreRounded)
{
    const QString temporary = QDir::tempPath();
    EXPECT_FALSE(DateComparison::roundingFileSystemOf(temporary + "/not/made/yet").has_value()) << "a folder not made yet: its parent's";

    DateComparison exact;
    exact.toleranceNs = 0;
    const qint64 second = 1'000'000'000;
    const qint64 at = kBase * second + 123'456'789;
    const struct {
        ItemInfo item;
        ItemInfo copy;
        bool changed;
    } exactCases[] = {
        {facts(at + 1), facts(at), true},                                  // a nanosecond later
        {facts(at), facts(at), false},
        {facts(kBase * second + 489), facts(kBase * second + 400), false}, // a copy kept to 100 ns (NTFS)
        {facts(kBase * second + 999'999'999), facts(kBase * second), false},   // a copy kept to the second
        {facts((kBase + 1) * second), facts(kBase * second), true},
        {facts(at - second, 20), facts(at, 10), true},                      // set back, changed after the copy
        {facts(at - second, 10), facts(at, 20), false},                     // the copy edited later
    };
    for (const auto& c : exactCases)
        EXPECT_EQ(exact.isChanged(c.item, c.copy), c.changed) << c.item.modifiedNs << " against " << c.copy.modifiedNs;
    EXPECT_TRUE(exact.isChangedSinceRecorded(at + 1'000'000, at - at % 1'000'000));
    EXPECT_FALSE(exact.isChangedSinceRecorded(at, at - at % 1'000'000)) << "recorded to the millisecond";
    EXPECT_TRUE(exact.isChangedSinceRecorded(at - 1'000'000, at)) << "set back";
    exact.setBackIsChange = false; // a two-way copy: the newer side wins
    EXPECT_FALSE(exact.isChanged(facts(at - second, 20), facts(at, 10)));
    EXPECT_FALSE(exact.isChangedSinceRecorded(at - 1'000'000, at));
    EXPECT_TRUE(exact.toleranceLogLine().isEmpty());

    DateComparison rounded;
    rounded.roundingFileSystem = "FAT";
    EXPECT_FALSE(rounded.exact());
    EXPECT_FALSE(rounded.isChanged(facts(at + 2 * second), facts(at)));
    EXPECT_TRUE(rounded.isChanged(facts(at + 3 * second), facts(at)));
    EXPECT_TRUE(rounded.toleranceLogLine().contains("tolerance of 3 seconds: FAT keeps them rounded")) << rounded.toleranceLogLine().toStdString();
}
