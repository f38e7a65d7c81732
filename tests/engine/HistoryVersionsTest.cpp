// SPDX-License-Identifier: GPL-3.0-or-later
#include "CopyStylesFixture.h"

#include "engine/HistoryThinning.h"
#include "engine/HistoryVersions.h"
#include "util/FileName.h"
#include "util/PathUtility.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The text carries no offset, so Qt reads it as local time. Text that does not parse gives an
// invalid date and no error here.
QDateTime at(const char* text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
}

// Turns dates into ISO text so that a failed comparison prints readable values. The order is kept,
// so an expectation built on it also fixes the order in which dates are returned.
QStringList names(const QList<QDateTime>& dates)
{
    QStringList texts;
    for (const QDateTime& date : dates)
        texts.append(date.toString(Qt::ISODate));
    return texts;
}

// A file whose name may hold bytes that are not UTF-8.
void writeRaw(const QString& path, const QByteArray& contents)
{
    QDir().mkpath(PathUtility::parentPath(path));
    // The name goes to the system as the bytes FileName::encoded gives, the counterpart of the
    // FileName::decoded that makes such a name below. O_TRUNC lets a second write replace longer
    // contents without leaving their tail.
    const int fd = ::open(FileName::encoded(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A fatal assertion in a helper leaves only the helper. The test or SetUp that called it is
    // marked as failed but goes on.
    ASSERT_GE(fd, 0) << FileName::displayed(path).toStdString();
    ASSERT_EQ(::write(fd, contents.constData(), static_cast<size_t>(contents.size())), contents.size());
    ::close(fd);
}

} // namespace

TEST(HistoryThinningRule, KeepsTheNewestOfEachDayWeekAndMonthByAge)
{
    // A fixed "now", a Monday, makes the ages below exact. 13 December 12:30 is 23.5 hours old and
    // so inside the last day, 12 December is two days old, 24 November 20 days and 20 October 55
    // days.
    const QDateTime now = at("2026-12-14T12:00:00");
    const HistoryThinning standard;
    const struct {
        const char* what;
        HistoryThinning rule;
        QList<QDateTime> dates;
        // Expected oldest first, whatever the order of the dates given: 10:00, 09:00 and 08:00 of
        // one day go in, and 08:00, 09:00 come out, the newest being kept. October 2025 and
        // October 2026 count as different months, so neither pushes the other out.
        QStringList removed;
    } cases[] = {
        {"the last day keeps everything",
         standard,
         {at("2026-12-14T11:00:00"), at("2026-12-14T10:00:00"), at("2026-12-13T12:30:00")},
         {}},
        {"one per calendar day within the week",
         standard,
         {at("2026-12-12T10:00:00"), at("2026-12-12T09:00:00"), at("2026-12-12T08:00:00"), at("2026-12-10T08:00:00")},
         {"2026-12-12T08:00:00", "2026-12-12T09:00:00"}},
        {"one per ISO week within the month (Monday 23 and Tuesday 24 November are one week)",
         standard,
         {at("2026-11-24T10:00:00"), at("2026-11-23T10:00:00"), at("2026-11-30T10:00:00")},
         {"2026-11-23T10:00:00"}},
        {"one per month after that",
         standard,
         {at("2026-10-20T10:00:00"), at("2026-10-05T10:00:00"), at("2026-09-15T10:00:00"), at("2025-10-20T10:00:00")},
         {"2026-10-05T10:00:00"}},
        {"a generation dated in the future stays", standard, {at("2027-01-01T00:00:00"), at("2027-01-01T00:00:01")}, {}},
        {"the set's own thresholds: no day kept whole, all monthly",
         HistoryThinning{0, 0, 0},
         {at("2026-12-14T11:00:00"), at("2026-12-01T10:00:00"), at("2026-11-30T10:00:00")},
         {"2026-12-01T10:00:00"}},
        {"in any order", standard, {at("2026-12-12T08:00:00"), at("2026-12-12T10:00:00")}, {"2026-12-12T08:00:00"}},
        {"nothing to thin", standard, {}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(names(c.rule.toRemove(c.dates, now)), c.removed) << c.what;
}

TEST(HistoryVersionsNames, GenerationsAreKnownByTheirNames)
{
    // A name counts only if it is the folder's name, an underscore and a real date and time of
    // exactly six and six digits. 241314 fails because there is no month 13, 1501 is too short,
    // and 1501020 is one digit too long.
    const struct {
        const char* entry;
        bool generation;
    } cases[] = {
        {"Docs_241214_150102", true}, {"Docs_notes", false},         {"Docs_241314_150102", false},
        {"Other_241214_150102", false}, {"Docs_241214_1501", false}, {"Docs-241214_150102", false},
        {"Docs_2412141501020", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HistoryVersions::generationDate(c.entry, "Docs").has_value(), c.generation) << c.entry;
    // The two-digit year is read in this century: 24 becomes 2024, 1214 is 14 December, and 150102
    // is 15:01:02.
    EXPECT_EQ(*HistoryVersions::generationDate("Docs_241214_150102", "Docs"), at("2024-12-14T15:01:02"));
    // The trailing slash must not count as an empty last component: the name is still taken from
    // "Docs", both here and for the default history folder.
    EXPECT_EQ(HistoryVersions::generationName("/b/Docs/", at("2024-01-31T23:59:59")), "Docs_240131_235959");
    EXPECT_EQ(HistoryVersions::defaultHistoryFolder("/b/Docs/"), "/b/Docs_History");
}

class HistoryVersionsTest : public VantoryTest {
protected:
    // The backup Backups/Docs now, and three generations of its history:
    //   now:      a.txt "3", sub/kept.txt, caf\xe9.txt
    //   240103:   a.txt "2", sub/gone.txt "gone, last", Old/ (a folder since deleted)
    //   240102:   sub/gone.txt "gone, first", caf\xe9.txt "raw, before"
    //   240101:   a.txt "1"
    void SetUp() override
    {
        VantoryTest::SetUp();
        writeFile("Backups/Docs/a.txt", "3");
        writeFile("Backups/Docs/sub/kept.txt", "kept");
        writeRaw(path("Backups/Docs/") + raw, "raw, now");
        writeFile("Backups/Docs_History/Docs_240103_000000/a.txt", "2");
        writeFile("Backups/Docs_History/Docs_240103_000000/sub/gone.txt", "gone, last");
        writeFile("Backups/Docs_History/Docs_240103_000000/Old/inside.txt", "inside");
        writeFile("Backups/Docs_History/Docs_240102_000000/sub/gone.txt", "gone, first");
        writeRaw(path("Backups/Docs_History/Docs_240102_000000/") + raw, "raw, before");
        writeFile("Backups/Docs_History/Docs_240101_000000/a.txt", "1");
        // Two decoys: a file with the right prefix but no stamp, and below it a folder with a good
        // stamp but another prefix. Neither may turn up among the generations.
        writeFile("Backups/Docs_History/Docs_notes", "not a generation");
        QDir().mkpath(path("Backups/Docs_History/Other_240101_000000"));
    }
    // Builds a new object on each call, so a test that has changed the files can ask again without
    // relying on what an earlier object may have read.
    HistoryVersions history() const { return HistoryVersions(path("Backups/Docs"), QString(), 1); }

    // The byte e9 followed by a full stop is not valid UTF-8. The escape ends at the stop because
    // that is no hexadecimal digit, so the name is the bytes "caf", e9 and ".txt".
    const QString raw = FileName::decoded("caf\xe9.txt");
};

TEST_F(HistoryVersionsTest, EveryVersionOfAnItemNewestFirst)
{
    const HistoryVersions versions = history();
    EXPECT_EQ(versions.historyFolder(), path("Backups/Docs_History"));
    QStringList generations;
    for (const auto& generation : versions.generations())
        generations.append(generation.name);
    // Three entries of the five in the history folder: the decoys of SetUp are left out, and the
    // newest comes first.
    EXPECT_EQ(generations, QStringList({"Docs_240103_000000", "Docs_240102_000000", "Docs_240101_000000"}));

    const auto ofA = versions.versionsOf("a.txt");
    // The elements are indexed below, so a wrong count has to end the test here. The three are the
    // present copy and those of 240103 and 240101; 240102 holds no a.txt and adds no empty entry.
    ASSERT_EQ(ofA.size(), 3u);
    // The copy now in the backup leads the list and is told apart by having neither a generation
    // name nor a valid date.
    EXPECT_EQ(ofA[0].generation, "");
    EXPECT_FALSE(ofA[0].generationDate.isValid());
    EXPECT_EQ(ofA[1].generation, "Docs_240103_000000");
    EXPECT_EQ(ofA[1].generationDate, at("2024-01-03T00:00:00"));
    EXPECT_EQ(ofA[2].generation, "Docs_240101_000000");
    for (const auto& version : ofA) {
        // The contents are "3", "2" and "1", one byte each, so one expected size serves for the
        // whole loop.
        EXPECT_EQ(version.sizeBytes, 1);
        EXPECT_FALSE(version.folder);
        EXPECT_TRUE(version.modified.isValid());
    }
    EXPECT_EQ(TestSupport::readFile(ofA[2].path), "1");

    // A name that is not UTF-8 is found by its bytes.
    const auto ofRaw = versions.versionsOf(raw);
    ASSERT_EQ(ofRaw.size(), 2u);
    EXPECT_EQ(ofRaw[1].generation, "Docs_240102_000000");
    EXPECT_EQ(ofRaw[1].sizeBytes, QByteArray("raw, before").size());

    // A folder's size is its files'; a deleted item has only kept versions.
    const auto ofOld = versions.versionsOf("Old");
    // Old is no longer in the backup, so there is no present entry and the first element is
    // already the one of a generation. Its only file holds "inside", which makes the six bytes
    // expected below.
    ASSERT_EQ(ofOld.size(), 1u);
    EXPECT_TRUE(ofOld[0].folder);
    EXPECT_EQ(ofOld[0].sizeBytes, 6);
    EXPECT_EQ(versions.versionsOf("sub/gone.txt").size(), 2u);
    EXPECT_TRUE(versions.versionsOf("missing.txt").empty());
    // Seen from Backups/Docs this path leads to a file that does exist on disk. The empty result
    // therefore shows that the path is refused, not merely that nothing was found.
    EXPECT_TRUE(versions.versionsOf("../Docs_History/Docs_notes").empty()) << "nothing outside the backup";
}

TEST_F(HistoryVersionsTest, DeletedItemsOfAFolderWithTheirNewestGeneration)
{
    const HistoryVersions versions = history();
    const auto top = versions.deletedItems("");
    // The folder sub is not listed either, although it holds a deleted file: the backup still has
    // a folder of that name, and only the direct entries of the folder asked for are compared.
    ASSERT_EQ(top.size(), 1u) << "a.txt and the raw name are still in the backup";
    EXPECT_EQ(top[0].name, "Old");
    EXPECT_TRUE(top[0].folder);
    EXPECT_EQ(top[0].generation, "Docs_240103_000000");

    const auto sub = versions.deletedItems("sub");
    // Both 240103 and 240102 hold gone.txt, yet it is listed once, under the newer of the two.
    ASSERT_EQ(sub.size(), 1u);
    EXPECT_EQ(sub[0].name, "gone.txt");
    EXPECT_EQ(sub[0].generation, "Docs_240103_000000") << "the newest generation holding it";
    EXPECT_FALSE(sub[0].folder);

    // Once the backup has the name again it is no longer deleted.
    QFile::remove(path("Backups/Docs/") + "a.txt");
    // The two changes go opposite ways: a.txt leaves the backup and must now be listed at the top,
    // while gone.txt returns and must vanish from the list of sub.
    writeRaw(path("Backups/Docs/sub/gone.txt"), "back");
    QStringList deleted;
    for (const auto& item : history().deletedItems(""))
        deleted.append(item.name);
    EXPECT_EQ(deleted, QStringList({"Old", "a.txt"}));
    EXPECT_TRUE(history().deletedItems("sub").empty());
}

TEST_F(HistoryVersionsTest, TheRootOfANamedVersion)
{
    const HistoryVersions versions = history();
    const QString backup = path("Backups/Docs");
    const QString generations = path("Backups/Docs_History/");
    // A version may be given as a bare stamp or as the full generation name. "latest" means the
    // backup while the item is there, and otherwise the newest generation holding it, as for
    // sub/gone.txt. Generation 240102 exists but has no a.txt, so asking for that pair gives no
    // root, just as an unknown stamp does.
    const struct {
        const char* item;
        const char* version;
        QString root; // empty: none
    } cases[] = {
        {"a.txt", "", backup},
        {"a.txt", "now", backup},
        {"a.txt", "latest", backup},
        {"sub/gone.txt", "latest", generations + "Docs_240103_000000"},
        {"a.txt", "240101_000000", generations + "Docs_240101_000000"},
        {"a.txt", "Docs_240103_000000", generations + "Docs_240103_000000"},
        {"a.txt", "240102_000000", QString()},
        {"a.txt", "991231_000000", QString()},
        {"never.txt", "latest", QString()},
        {"../outside", "now", QString()},
    };
    for (const auto& c : cases) {
        QString why;
        const auto root = versions.rootFor(c.item, c.version, &why);
        EXPECT_EQ(root.value_or(QString()), c.root) << c.item << " " << c.version;
        // A reason is given exactly when there is no root. A root together with a reason fails
        // here, and so does a refusal without one.
        EXPECT_EQ(why.isEmpty(), root.has_value()) << c.item << " " << c.version << ": " << why.toStdString();
    }
}

// Runs of a set with history on, and restores of what they kept.
class HistoryRunsTest : public CopyStylesTest {
protected:
    // Restores items of the set's backup, as the restore browser does.
    void restore(const QStringList& items, const QString& version, const QString& targetFolder = QString())
    {
        set->setRestoreFilePath(items);
        set->setRestoreVersion(version);
        set->setRestoreTargetFolder(targetFolder);
        set->syncRestoreFile();
        // The restore goes on after syncRestoreFile returns, and the set letting go of its
        // controller marks the end. Files must not be looked at before that.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return set->backupController() == nullptr; }, std::chrono::seconds(60)));
        EXPECT_TRUE(set->restoreVersion().isEmpty() && set->restoreTargetFolder().isEmpty()) << "one restore's choice";
    }
    // The generation the last run made, renamed to a stamp of our choosing,
    // so that runs in one second make generations of their own.
    void dateLastGeneration(const char* stamp)
    {
        // Call this straight after the run that made the generation. Once a generation has been
        // renamed to an old stamp, a further call needs a new run that really replaced something.
        const QString made = historyGeneration();
        ASSERT_FALSE(made.isEmpty());
        const QString name = QStringLiteral("D_%1").arg(stamp);
        ASSERT_TRUE(QDir().rename(made, path("D_History/" + name)));
        // Its record goes with it: it stays the set's.
        QFile::rename(HistoryGenerations::recordPath(path("D_History"), QFileInfo(made).fileName()),
                      HistoryGenerations::recordPath(path("D_History"), name));
    }
    QStringList generations() const
    {
        // Sorting by name is sorting by age here, since the stamps have a fixed width and start
        // with the year. The first entry is thus the oldest.
        return QDir(path("D_History")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    }
};

TEST_F(HistoryRunsTest, RunsThatReplaceNothingPushNoGenerationOut)
{
    set->setMakeHistory(true);
    set->setNumberOfGenerations(2);
    put("S/a.txt", "1");
    run(2);
    // The contents of this test are all one byte long, so their size cannot tell them apart. Each
    // change therefore comes with a later time.
    put("S/a.txt", "2", kBase + 100);
    // The first run only copied and left no generation. This one replaces "1", which becomes the
    // first generation.
    run(2);
    dateLastGeneration("240101_000000");
    put("S/a.txt", "3", kBase + 200);
    run(2);
    dateLastGeneration("240102_000000");
    // Nothing changed: these runs keep nothing, and so remove nothing.
    run(2);
    run(2);
    EXPECT_EQ(generations(), QStringList({"D_240101_000000", "D_240102_000000"}));
    EXPECT_EQ(TestSupport::readFile(path("D_History/D_240101_000000/a.txt")), "1");

    // A change: its generation counts, and the oldest goes, logged.
    put("S/a.txt", "4", kBase + 300);
    // This run keeps "3" as a third generation, one above the limit of two, so the oldest has to
    // go.
    const QString log = run(2);
    // The new generation still bears the stamp of the real clock, which sorts after 240102; that
    // is why first() below is the older survivor.
    EXPECT_EQ(generations().size(), 2);
    EXPECT_EQ(generations().first(), "D_240102_000000");
    EXPECT_TRUE(log.contains("Removed the old history generation " + path("D_History/D_240101_000000")))
        << log.toStdString();
}

TEST_F(HistoryRunsTest, AgeThinsWhatTheCountKeepsOnceTheRunIsComplete)
{
    set->setMakeHistory(true);
    // Well above the eight generations there will be, seven written below and one from the run, so
    // the count removes none and what disappears was thinned by age.
    set->setNumberOfGenerations(20);
    set->setThinHistoryByAge(true);
    const QDateTime now = QDateTime::currentDateTime();
    set->setLastBackupDate(now); // an earlier version ran it, and made these
    // The dates hang on the real clock, because the run judges ages by it. Three days back lies
    // within the week, where one generation per day stays: the one of 2 o'clock is kept and that
    // of 1 o'clock goes.
    const QDate day = now.date().addDays(-3);
    const QDate inWeek = now.date().addDays(-20);
    // Steps back to the Monday of that week: dayOfWeek() runs from 1 for Monday to 7 for Sunday,
    // so a Wednesday moves by 1 - 3 = -2 days. The result is 20 to 26 days old, and the Tuesday
    // after it is in the same ISO week whatever today is.
    const QDate monday = inWeek.addDays(1 - inWeek.dayOfWeek());
    const QDate inMonth = now.date().addDays(-100);
    // Starting from the first of the month makes sure that the day after it is in the same month,
    // so the two dates compete for one place.
    const QDate first(inMonth.year(), inMonth.month(), 1);
    const auto generation = [](const QDate& date, int hour) {
        return HistoryVersions::generationName("/D", QDateTime(date, QTime(hour, 0)));
    };
    // The first three each outlive one entry of the thinned list by being newer in the same day,
    // week or month. The last is alone in its month and stays for that reason.
    const QStringList kept{generation(day, 2), generation(monday.addDays(1), 10), generation(first.addDays(1), 10),
                           generation(now.date().addDays(-400), 10)};
    const QStringList thinned{generation(day, 1), generation(monday, 10), generation(first, 10)};
    for (const QString& name : kept + thinned)
        writeFile("D_History/" + name + "/a.txt", name.toUtf8());

    put("S/a.txt", "changed", kBase + 100);
    // An older copy is laid in the backup by hand, so that the run has something to replace and
    // makes a generation of its own.
    put("D/a.txt", "before", kBase);
    const QString log = run(1);
    for (const QString& name : thinned) {
        EXPECT_FALSE(QFile::exists(path("D_History/" + name))) << name.toStdString();
        EXPECT_TRUE(log.contains(path("D_History/" + name) + " (the set keeps 20 generations, thinned by age)"))
            << log.toStdString();
    }
    for (const QString& name : kept)
        EXPECT_TRUE(QFile::exists(path("D_History/" + name))) << name.toStdString();
    EXPECT_EQ(TestSupport::readFile(historyGeneration() + "/a.txt"), "before") << "this run's own stays";
}

TEST_F(HistoryRunsTest, AVersionIsRestoredInPlaceOrIntoAnotherFolder)
{
    set->setMakeHistory(true);
    put("S/sub/a.txt", "version 1");
    put("S/gone.txt", "the deleted file");
    run(2);
    put("S/sub/a.txt", "version 2", kBase + 100);
    run(2);
    dateLastGeneration("240101_000000"); // holds version 1
    put("S/sub/a.txt", "version 3", kBase + 200);
    QFile::remove(path("S/gone.txt"));
    // Two things go into this generation: the replaced version 2, and gone.txt, which this style
    // takes out of the backup because the source no longer has it.
    run(2);
    dateLastGeneration("240102_000000"); // holds version 2 and the deleted file
    // Written after the last run, so this text is in neither the backup nor the history. If a
    // restore overwrote it, it would be lost.
    put("S/sub/a.txt", "edited since", kBase + 300);

    // The version before last into another folder: nothing in the source is touched.
    restore({"sub/a.txt"}, "240101_000000", path("Restored"));
    EXPECT_EQ(TestSupport::readFile(path("Restored/a.txt")), "version 1");
    // No a_Old.txt beside it: with another target folder, the present item in the source is not
    // moved aside.
    EXPECT_EQ(tree(path("S")), QStringList({"sub", "sub/a.txt"}));
    EXPECT_EQ(TestSupport::readFile(path("S/sub/a.txt")), "edited since");
    // Again: what the folder holds is moved aside, never overwritten.
    restore({"sub/a.txt"}, "D_240102_000000", path("Restored"));
    EXPECT_EQ(TestSupport::readFile(path("Restored/a.txt")), "version 2");
    EXPECT_EQ(TestSupport::readFile(path("Restored/a_Old.txt")), "version 1");

    // In place: the present item moves aside.
    restore({"sub/a.txt"}, "240101_000000");
    EXPECT_EQ(TestSupport::readFile(path("S/sub/a.txt")), "version 1");
    EXPECT_EQ(TestSupport::readFile(path("S/sub/a_Old.txt")), "edited since");

    // A deleted item comes back as its last version.
    restore({"gone.txt"}, "latest");
    // The backup itself no longer has gone.txt, so "latest" falls back to generation 240102.
    EXPECT_EQ(TestSupport::readFile(path("S/gone.txt")), "the deleted file");

    // "Everything" of a generation is each item it holds, one by one, under
    // the source folder's name as the backup's everything.
    restore({""}, "240102_000000", path("Whole"));
    EXPECT_EQ(tree(path("Whole")), QStringList({"S", "S/gone.txt", "S/sub", "S/sub/a.txt"})) << "one layout with or without a version";
    EXPECT_EQ(TestSupport::readFile(path("Whole/S/sub/a.txt")), "version 2");

    // Nothing goes into the backup or its history, nor to a relative place.
    for (const QString& into : {path("D"), path("D/sub"), path("D_History/x"), QStringLiteral("relative/folder")}) {
        // Taken anew for each target, before the restore, so that the comparison after it shows
        // any file added, moved or removed in either tree.
        const QStringList backup = tree(path("D")) + tree(path("D_History"));
        restore({"sub/a.txt"}, "240101_000000", into);
        EXPECT_EQ(tree(path("D")) + tree(path("D_History")), backup) << into.toStdString();
    }

    // A version that is not kept restores nothing and says why.
    restore({"sub/a.txt"}, "991231_000000", path("Nothing"));
    EXPECT_FALSE(QFile::exists(path("Nothing/a.txt")));
    EXPECT_EQ(TestSupport::readFile(path("S/sub/a.txt")), "version 1");
    EXPECT_EQ(set->lastBackupFailures(), 0) << "a restore that failed is no backup with errors";
    EXPECT_FALSE(set->lastRunNeedsAttention());
}

TEST_F(HistoryRunsTest, AMemberOfAnArchiveKeptInTheHistoryIsRestored)
{
    set->setMakeHistory(true);
    put("S/Docs/a.txt", "alpha");
    put("S/Docs/b.txt", "beta");
    run(3);
    put("S/Docs/a.txt", "alpha, changed", kBase + 100);
    run(3);
    const QString kept = historyGeneration();
    ASSERT_TRUE(QFile::exists(kept + "/S.tar.gz")) << "the previous archive is in the history";
    // The stamp alone, without the "D_" before it: six digits, an underscore and six digits make
    // 13 characters.
    const QString stamp = kept.right(13);

    set->setBackupStyle(3);
    restore({"S/Docs/a.txt"}, stamp, path("Restored"));
    EXPECT_EQ(TestSupport::readFile(path("Restored/a.txt")), "alpha") << "the version in the kept archive";
    EXPECT_EQ(TestSupport::readFile(path("S/Docs/a.txt")), "alpha, changed") << "the source is not touched";

    // Without a target folder the member goes back to its place in the source, and the changed
    // file there is moved aside just as with plain copies.
    restore({"S/Docs/a.txt"}, stamp);
    EXPECT_EQ(TestSupport::readFile(path("S/Docs/a.txt")), "alpha");
    EXPECT_EQ(TestSupport::readFile(path("S/Docs/a_Old.txt")), "alpha, changed");
}
