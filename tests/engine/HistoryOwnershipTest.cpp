// SPDX-License-Identifier: GPL-3.0-or-later
// Which folders of a history are a set's generations: the user's own
// folders and another set's generations are never listed, counted nor
// removed; every copy a generation keeps is a version of its own.
#include "CopyStylesFixture.h"

#include "engine/HistoryGenerations.h"
#include "engine/HistoryVersions.h"
#include "util/FileName.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cstring>

#include <gtest/gtest.h>

namespace {

using Found = HistoryGenerations::Found;

// Builds what reading a good record yields: the state Read, the two values that tell whose
// generation it is, and an empty list of copies.
Found recordOf(qint64 setID, const QString& destination)
{
    Found found;
    found.state = Found::State::Read;
    found.record.setID = setID;
    found.record.destination = destination;
    return found;
}

// For the states Absent and Unreadable, where the record keeps its defaults and the state alone
// has to decide.
Found stateOnly(Found::State state)
{
    Found found;
    found.state = state;
    return found;
}

// Keeps the order in which the versions are listed, so the comparisons below check the sorting
// from newest to oldest along with the names.
QStringList versionNames(const std::vector<HistoryVersions::Version>& versions)
{
    QStringList names;
    for (const auto& version : versions)
        names.append(version.version);
    return names;
}

} // namespace

TEST(HistoryGenerationsRule, WhichNamesAreGenerationsOfWhichSet)
{
    // The last part of the destination, "Photos", is what a generation's name must begin with. The
    // number and the whole path are what its record is compared with.
    const HistoryGenerations::Owner photos{7, "/media/a/Photos"};
    // A name passes if it is "Photos_" followed by a real date and time of 13 characters:
    // 240131_235959 is 31 January 2024, 23:59:59. "2019-Holidays" and "summer_trip_1" also have 13
    // characters, so a check of the length alone would take the user's folders. Once the name
    // fits, the record decides: the same destination is enough even under another number. A name
    // without a record passes in the default folder but not in a chosen one, and an unreadable
    // record passes in neither.
    const struct {
        const char* what;
        const char* entry;
        Found found;
        bool inDefaultFolder;
        bool generation;
    } cases[] = {
        {"recorded as this set's, in a chosen folder", "Photos_240131_235959", recordOf(7, "/media/a/Photos"), false, true},
        {"the same backup under another identifier (imported, copied)", "Photos_240131_235959",
         recordOf(9, "/media/a/Photos"), false, true},
        {"another set's whose destination has the same name", "Photos_240131_235959", recordOf(9, "/media/b/Photos"), false,
         false},
        {"another set's, even in the default folder", "Photos_240131_235959", recordOf(9, "/media/b/Photos"), true, false},
        {"made before records, in the default folder", "Photos_240131_235959", stateOnly(Found::State::Absent), true, true},
        {"made before records, in a chosen folder", "Photos_240131_235959", stateOnly(Found::State::Absent), false, false},
        {"a record that cannot be read", "Photos_240131_235959", stateOnly(Found::State::Unreadable), true, false},
        {"the user's folder of the same length", "Photos_2019-Holidays", stateOnly(Found::State::Absent), true, false},
        {"another of the same length, sorting after every stamp", "Photos_summer_trip_1", stateOnly(Found::State::Absent),
         true, false},
        {"not a date (31 February)", "Photos_240231_120000", stateOnly(Found::State::Absent), true, false},
        {"not a time (25 o'clock)", "Photos_240131_250000", stateOnly(Found::State::Absent), true, false},
        {"signs and spaces are no digits", "Photos_+40131_ 35959", stateOnly(Found::State::Absent), true, false},
        {"even when it records this set", "Photos_2019-Holidays", recordOf(7, "/media/a/Photos"), false, false},
        {"another destination's name", "Photo_240131_235959", stateOnly(Found::State::Absent), true, false},
        {"a longer name", "Photos_240131_2359590", stateOnly(Found::State::Absent), true, false},
    };
    // The last argument says how to judge a name that has no record. Its first value is whether
    // the history lies in the default folder, the second stays empty here.
    for (const auto& c : cases)
        EXPECT_EQ(HistoryGenerations::isGenerationOf(c.entry, c.found, photos, HistoryGenerations::Unrecorded{c.inDefaultFolder, {}}),
                  c.generation)
            << c.what;

    // Sets without an identifier are told apart by their destinations.
    EXPECT_FALSE(HistoryGenerations::isGenerationOf("Photos_240131_235959", recordOf(0, "/media/b/Photos"),
                                                   {0, "/media/a/Photos"}, {}));
}

TEST(HistoryGenerationsRule, PruningCountsOnlyGenerations)
{
    // Sorted as plain text, "2019-Holidays" would come before 240101_000000 and be removed as the
    // oldest, while "summer_trip_1" would come last and use up the one place to keep. The first
    // case therefore expects both to be passed over and 240101_000000 to go. The second gives the
    // names unsorted, since the stamp and not the position decides which are the newest.
    const struct {
        const char* what;
        QStringList names;
        int kept;
        QStringList removed;
    } cases[] = {
        {"the user's folders neither count nor go",
         {"Photos_2019-Holidays", "Photos_summer_trip_1", "Photos_240101_000000", "Photos_240102_000000"},
         1,
         {"Photos_240101_000000"}},
        {"the newest by its stamp",
         {"Photos_240103_000000", "Photos_240101_000000", "Photos_240102_000000"},
         2,
         {"Photos_240101_000000"}},
        {"nothing but the user's", {"Photos_2019-Holidays", "Photos_notes"}, 1, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BackupUnit::historyGenerationsToRemove(c.names, "Photos", c.kept), c.removed) << c.what;
}

TEST(HistoryGenerationsRule, FurtherCopiesAreNamedAsItemsMovedAside)
{
    // The count starts at 0, and 0 puts no number in the name: the first further copy is _Old, the
    // second _Old1. The ending goes before the file's extension, or at the very end if the name
    // has none.
    EXPECT_EQ(HistoryGenerations::furtherCopyName("sub/r.txt", 0), "sub/r_Old.txt");
    EXPECT_EQ(HistoryGenerations::furtherCopyName("sub/r.txt", 1), "sub/r_Old1.txt");
    EXPECT_EQ(HistoryGenerations::furtherCopyName("photos", 2), "photos_Old2");
    EXPECT_EQ(HistoryGenerations::furtherCopyEnding(0), "_Old");
    EXPECT_EQ(HistoryGenerations::furtherCopyEnding(3), "_Old3");
}

class HistoryRecordTest : public VantoryTest {};

TEST_F(HistoryRecordTest, OnlyAWholeRecordOfItsOwnTellsASet)
{
    // The byte 0xE9 followed by a dot is not valid UTF-8. File names on Linux may hold such bytes,
    // so the record has to bring the name back unchanged, or the copy could no longer be matched
    // to its item.
    const QString raw = FileName::decoded("caf\xe9.txt");
    // The list of copies leads from a further copy's name to the item it is a copy of, here from
    // the name with _Old to the one without.
    HistoryGenerations::Record record{42, path("B/Photos"), {{HistoryGenerations::furtherCopyName("sub/" + raw, 0), "sub/" + raw}}};
    const QString written = HistoryGenerations::recordPath(path("H"), "Photos_240101_000000");
    QDir().mkpath(path("H"));
    ASSERT_TRUE(HistoryGenerations::writeRecord(written, record, true));
    // The refused record has another number and another destination. Reading the file afterwards
    // must still give 42 and B/Photos, which shows that the refusal left the first record as it
    // was.
    EXPECT_FALSE(HistoryGenerations::writeRecord(written, {7, path("A/Photos"), {}}, true)) << "another's is never replaced";
    const Found read = HistoryGenerations::readRecord(written);
    ASSERT_EQ(read.state, Found::State::Read);
    EXPECT_EQ(read.record.setID, 42);
    EXPECT_EQ(read.record.destination, path("B/Photos"));
    EXPECT_EQ(read.record.copies, record.copies);
    EXPECT_TRUE(HistoryGenerations::isRecordName(QFileInfo(written).fileName()));

    // Absent and Unreadable must stay apart: a generation without a record may still count as an
    // old one in the default folder, while one whose record cannot be read never does.
    EXPECT_EQ(HistoryGenerations::readRecord(path("H/.none.vantory3-generation")).state, Found::State::Absent);
    // Broken in two ways: the closing brace is missing, and the set is not a number.
    writeFile("H/.garbage.vantory3-generation", "{\"set\": \"not a number\"");
    EXPECT_EQ(HistoryGenerations::readRecord(path("H/.garbage.vantory3-generation")).state, Found::State::Unreadable);
    // Well-formed JSON with a usable number, so the missing destination is the one reason left to
    // turn it down.
    writeFile("H/.nameless.vantory3-generation", "{\"set\": \"42\"}");
    EXPECT_EQ(HistoryGenerations::readRecord(path("H/.nameless.vantory3-generation")).state, Found::State::Unreadable)
        << "a record names its destination";
    // The link leads to the good record written above, so following it would give the state Read.
    ASSERT_TRUE(QFile::link(written, path("H/.linked.vantory3-generation")));
    EXPECT_EQ(HistoryGenerations::readRecord(path("H/.linked.vantory3-generation")).state, Found::State::Unreadable)
        << "a link is no record";
    // Something does exist under this name, so the answer has to be Unreadable and not Absent,
    // although there is no file to read.
    QDir().mkpath(path("H/.folder.vantory3-generation"));
    EXPECT_EQ(HistoryGenerations::readRecord(path("H/.folder.vantory3-generation")).state, Found::State::Unreadable);
}

// Runs of sets with history on, on the real file system.
class HistoryOwnershipTest : public CopyStylesTest {
protected:
    // Sets the items, the version and the target before starting, then waits until the set has no
    // controller any more, which marks the end of the run. If that takes over 60 seconds, the
    // ASSERT leaves this helper but not the test that called it, so the checks after the call
    // still run.
    void restore(const BackupSetPtr& which, const QStringList& items, const QString& version, const QString& targetFolder)
    {
        which->setRestoreFilePath(items);
        which->setRestoreVersion(version);
        which->setRestoreTargetFolder(targetFolder);
        which->syncRestoreFile();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return which->backupController() == nullptr; }, std::chrono::seconds(60)));
    }
    // Runs another set to its end (the fixture runs `set`).
    void runOther(const BackupSetPtr& other, int style)
    {
        const BackupSetPtr fixtures = set;
        set = other;
        run(style);
        set = fixtures;
    }
    // Builds the history anew from the set's present settings at each call, so the answer includes
    // what the last run made or removed. The newest generation comes first: first() is the latest
    // and last() the oldest.
    static QStringList generationsOf(const BackupSetPtr& which)
    {
        QStringList names;
        const HistoryVersions history(which->backupPath(), which->historyFolder(), which->backupSetID());
        for (const auto& generation : history.generations())
            names.append(generation.name);
        return names;
    }
    // The generations' folders, without the records beside them.
    QStringList folders(const QString& history) const
    {
        return QDir(path(history)).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    }
    // Waits for the next second of the clock, so that what follows runs in one.
    static void awaitNextSecond()
    {
        const qint64 second = QDateTime::currentSecsSinceEpoch();
        // The result is not looked at: if the wait ran out, the runs would at worst spread over
        // two seconds, which the callers notice by the number of generations.
        TestSupport::waitUntil([&] { return QDateTime::currentSecsSinceEpoch() != second; }, std::chrono::seconds(3));
    }
    // The file backed up as "version 1", then runs of `style` that begin in
    // one second with versions 2 to `edits`, the history emptied between;
    // tried again (at most three times) until they shared one generation.
    // Answers the set's generations.
    QStringList editsInOneSecond(const QString& file, int edits, int style, const QString& history)
    {
        QStringList own;
        // More than one generation means that the runs crossed into another second, and none that
        // nothing was kept. Both lead to another attempt. After the third the list is returned as
        // it is, so callers must check that it holds one name before they use first().
        for (int attempt = 0; attempt < 3 && own.size() != 1; ++attempt) {
            // The numbers rise through the edits and from one attempt to the next: the first
            // attempt uses kBase + 10000, then 10200, 10300 and so on, and the second starts at
            // 20000. No edit repeats a number that an earlier one had.
            put(file, "version 1", kBase + 10000 * (attempt + 1));
            run(style);
            // On a second attempt, putting "version 1" back replaces the last edit of the attempt
            // before and keeps a copy of it. Emptying the history after this run leaves just the
            // copies made by the edits below.
            QDir(path(history)).removeRecursively();
            awaitNextSecond();
            // Each run keeps the version it replaces, so edits up to 4 leave versions 1, 2 and 3
            // in the history and version 4 in the backup.
            for (int edit = 2; edit <= edits; ++edit) {
                put(file, "version " + QByteArray::number(edit), kBase + 10000 * (attempt + 1) + 100 * edit);
                run(style);
            }
            own = generationsOf(set);
        }
        return own;
    }
    // A generation's stamp made a later one's (folder and record), so that
    // the next run's falls in a generation of its own.
    void redate(const QString& history, const QString& name, const char* stamp)
    {
        // The stamp is the last 13 characters of the name, so "Photos_240131_235959" keeps
        // "Photos_" and gets the new stamp. The new one must have 13 characters as well, or the
        // name is no generation's.
        const QString renamed = name.left(name.size() - 13) + QLatin1String(stamp);
        ASSERT_TRUE(QDir().rename(path(history + "/" + name), path(history + "/" + renamed)));
        // The record's path is derived from the generation's name, so it has to move along with
        // the folder. Left behind, it would leave the renamed folder without a record, and in a
        // chosen history folder such a folder belongs to no set.
        QFile::rename(HistoryGenerations::recordPath(path(history), name), HistoryGenerations::recordPath(path(history), renamed));
    }
};

TEST_F(HistoryOwnershipTest, TheUsersFoldersInAChosenHistoryFolderSurviveAndAreNotListed)
{
    set->setBackupPath(path("Photos"));
    QDir().mkpath(path("Photos"));
    set->setHistoryFolder(path("Kept"));
    set->setMakeHistory(true);
    // With a single generation to keep, each new one pushes out the one before, so the user's
    // folders would be the first to suffer from a wrong count.
    set->setNumberOfGenerations(1);
    writeFile("Kept/Photos_2019-Holidays/beach.jpg", "the user's holiday");
    writeFile("Kept/Photos_summer_trip_1/lake.jpg", "the user's trip");
    // Named like a generation, but no set's: made by hand, or by a set before records.
    writeFile("Kept/Photos_230101_120000/old.jpg", "the user's or no one's");
    // The first run has nothing to replace and so makes no generation. The three edits that follow
    // make one each.
    put("S/a.txt", "1");
    run(2);
    for (int edit = 2; edit <= 4; ++edit) {
        put("S/a.txt", QByteArray::number(edit), kBase + 100 * edit);
        const QString log = run(2);
        EXPECT_FALSE(log.contains("Holidays") || log.contains("summer_trip")) << log.toStdString();
        const QStringList own = generationsOf(set);
        ASSERT_EQ(own.size(), 1) << own.join(' ').toStdString();
        // Edit 2 gives 240102_000000, edit 4 gives 240104_000000. These dates lie in the past, so
        // the next run's generation is the newer one and the redated one is removed. The text must
        // be a temporary of this same statement, since constData() points into it for as long as
        // the call lasts.
        redate("Kept", own.first(), QString("24010%1_000000").arg(edit).toLatin1().constData());
    }
    EXPECT_EQ(TestSupport::readFile(path("Kept/Photos_2019-Holidays/beach.jpg")), "the user's holiday");
    EXPECT_EQ(TestSupport::readFile(path("Kept/Photos_summer_trip_1/lake.jpg")), "the user's trip");
    EXPECT_EQ(TestSupport::readFile(path("Kept/Photos_230101_120000/old.jpg")), "the user's or no one's");
    EXPECT_EQ(folders("Kept"),
              QStringList({"Photos_2019-Holidays", "Photos_230101_120000", "Photos_240104_000000", "Photos_summer_trip_1"}))
        << "one generation kept, and the user's folders";

    const HistoryVersions history(set->backupPath(), set->historyFolder(), set->backupSetID());
    EXPECT_EQ(versionNames(history.versionsOf("a.txt")), QStringList({"", "Photos_240104_000000"}));
    EXPECT_TRUE(history.versionsOf("beach.jpg").empty());
    EXPECT_TRUE(history.deletedItems("").empty()) << "nothing of the user's folders is a deleted item";
    QString why;
    EXPECT_FALSE(history.keptItemFor("lake.jpg", "latest", &why));
}

TEST_F(HistoryOwnershipTest, TwoSetsSharingAHistoryFolderKeepAndRestoreTheirOwn)
{
    const BackupSetPtr second = BackupSet::backupSet();
    // Both destinations end in "Photos" and both histories are in one folder, so the two sets
    // would give their generations the same name whenever they start in the same second. Each
    // keeps one generation, so counting the other set's would remove something.
    for (const auto& [which, folder] : {std::pair{set, "A"}, std::pair{second, "B"}}) {
        which->setName(folder);
        which->setOriginalPath(path(QString(folder) + "/source"));
        which->setBackupPath(path(QString(folder) + "/Photos"));
        which->setHistoryFolder(path("Shared"));
        which->setMakeHistory(true);
        which->setNumberOfGenerations(1);
        QDir().mkpath(which->backupPath());
    }
    // The records tell the sets apart by these numbers as well as by the destinations, so the test
    // needs two different ones.
    ASSERT_NE(set->backupSetID(), second->backupSetID());
    put("A/source/r.txt", "A 1");
    put("B/source/r.txt", "B 1");
    run(2);
    runOther(second, 2);
    // Each set's run replaces its own file, in the same second and after.
    for (int edit = 2; edit <= 3; ++edit) {
        put("A/source/r.txt", "A " + QByteArray::number(edit), kBase + 100 * edit);
        put("B/source/r.txt", "B " + QByteArray::number(edit), kBase + 100 * edit);
        run(2);
        runOther(second, 2);
    }
    const QStringList ofA = generationsOf(set);
    const QStringList ofB = generationsOf(second);
    ASSERT_EQ(ofA.size(), 1);
    ASSERT_EQ(ofB.size(), 1);
    EXPECT_NE(ofA, ofB) << "each its own, also when both began in one second";
    QStringList both = ofA + ofB;
    both.sort();
    EXPECT_EQ(folders("Shared"), both) << "no other";

    for (const auto& [which, letter] : {std::pair{set, "A"}, std::pair{second, "B"}}) {
        const HistoryVersions history(which->backupPath(), which->historyFolder(), which->backupSetID());
        const auto versions = history.versionsOf("r.txt");
        // The number depends on the clock. If a set's runs for edits 2 and 3 fall in one second,
        // their generation holds both "A 1" and "A 2", which makes three versions with the current
        // one. Otherwise the older generation has been removed and two are left. In both cases
        // versions[1] is the newest kept copy, "A 2".
        ASSERT_GE(versions.size(), 2u) << letter;
        for (const auto& version : versions)
            EXPECT_TRUE(TestSupport::readFile(version.path).startsWith(letter)) << version.path.toStdString();
        EXPECT_EQ(TestSupport::readFile(versions[1].path), QByteArray(letter) + " 2") << letter;
        restore(which, {"r.txt"}, versions[1].version, path(QString("Restored") + letter));
        EXPECT_EQ(TestSupport::readFile(path(QString("Restored") + letter + "/r.txt")), QByteArray(letter) + " 2");
    }
}

TEST_F(HistoryOwnershipTest, AGenerationNameAnotherSetHoldsIsNotShared)
{
    // Another set's generations for this second and the next ones: the run
    // takes the first second that is free.
    set->setBackupPath(path("A/Photos"));
    set->setHistoryFolder(path("Shared"));
    set->setMakeHistory(true);
    set->setNumberOfGenerations(5);
    QDir().mkpath(path("A/Photos"));
    const QDateTime now = QDateTime::currentDateTime();
    QStringList foreign;
    for (int second = 0; second < 4; ++second) {
        // The name uses just the last part of the path, so it is the very name this set would
        // choose for the same second.
        const QString name = HistoryVersions::generationName("/b/Photos", now.addSecs(second));
        writeFile("Shared/" + name + "/r.txt", "B's");
        // Both the number and the destination differ from this set's, as either one matching could
        // make the folder its own.
        ASSERT_TRUE(HistoryGenerations::writeRecord(HistoryGenerations::recordPath(path("Shared"), name),
                                                    {set->backupSetID() + 1000, path("B/Photos"), {}}, true));
        foreign.append(name);
    }
    put("S/r.txt", "A 1");
    run(2);
    put("S/r.txt", "A 2", kBase + 100);
    run(2);
    const QStringList own = generationsOf(set);
    // Five may be kept and five folders are there, so it is the listing and not the removal that
    // has to leave the other four out.
    ASSERT_EQ(own.size(), 1);
    EXPECT_FALSE(foreign.contains(own.first()));
    EXPECT_EQ(TestSupport::readFile(path("Shared/" + own.first() + "/r.txt")), "A 1");
    for (const QString& name : foreign)
        EXPECT_EQ(TestSupport::readFile(path("Shared/" + name + "/r.txt")), "B's") << name.toStdString();
}

TEST_F(HistoryOwnershipTest, OldUnrecordedGenerationsInTheDefaultFolderAreStillListedAndPruned)
{
    set->setMakeHistory(true);
    set->setNumberOfGenerations(2);
    // June 2024 is later than the stamps of the January folders below. That matters, since a
    // folder without a record whose stamp lies after the last run is not taken for the set's.
    set->setLastBackupDate(QDateTime(QDate(2024, 6, 1), QTime(12, 0))); // the earlier version's last run
    writeFile("D_History/D_240101_000000/r.txt", "oldest");
    writeFile("D_History/D_240102_000000/r.txt", "older");
    // Runs of one second, before generations recorded their copies.
    writeFile("D_History/D_240102_000000/r_Old.txt", "older, second run");
    writeFile("D_History/D_240102_000000/r_Old1.txt", "older, third run");
    // A link named like the oldest generation: neither listed nor followed nor removed.
    writeFile("Elsewhere/r.txt", "the user's, elsewhere");
    // Its stamp is older than the others. If the link were counted, it would be removed in place
    // of D_240101_000000, and the check for the oldest would fail.
    ASSERT_TRUE(QFile::link(path("Elsewhere"), path("D_History/D_230101_000000")));
    put("S/r.txt", "1");
    run(2);
    put("S/r.txt", "2", kBase + 100);
    // This run replaces "1" and makes the third generation besides the two old ones. Two may stay,
    // so D_240101_000000 goes.
    run(2);
    EXPECT_FALSE(QFile::exists(path("D_History/D_240101_000000"))) << "the oldest went";
    EXPECT_TRUE(QFileInfo(path("D_History/D_230101_000000")).isSymLink());
    EXPECT_EQ(TestSupport::readFile(path("Elsewhere/r.txt")), "the user's, elsewhere");
    const QStringList own = generationsOf(set);
    ASSERT_EQ(own.size(), 2);
    EXPECT_EQ(own.last(), "D_240102_000000");

    const HistoryVersions history(set->backupPath(), set->historyFolder(), set->backupSetID());
    // Within a generation the highest number is the newest copy, and the plain name comes last,
    // because the first run of that second wrote it. With no record to ask, the copies are told by
    // their names alone.
    EXPECT_EQ(versionNames(history.versionsOf("r.txt")),
              QStringList({"", own.first(), "D_240102_000000_Old1", "D_240102_000000_Old", "D_240102_000000"}));
    // A version may be given by its stamp alone or, as in the second restore, with the name of the
    // destination before it.
    restore(set, {"r.txt"}, "240102_000000_Old1", path("Restored"));
    EXPECT_EQ(TestSupport::readFile(path("Restored/r.txt")), "older, third run");
    restore(set, {"r.txt"}, "D_240102_000000_Old", path("Second"));
    EXPECT_EQ(TestSupport::readFile(path("Second/r.txt")), "older, second run");
}

TEST_F(HistoryOwnershipTest, RunsThatBeginInOneSecondKeepEveryCopyAsAVersion)
{
    set->setHistoryFolder(path("Chosen"));
    set->setMakeHistory(true);
    // Has to be more than one: if just one generation were kept, runs spread over several seconds
    // would also leave a single one, and editsInOneSecond could not tell that they had not shared
    // it.
    set->setNumberOfGenerations(3);
    // Three runs in one second share a generation: r.txt, r_Old.txt, r_Old1.txt.
    const QStringList own = editsInOneSecond("S/sub/r.txt", 4, 2, "Chosen");
    ASSERT_EQ(own.size(), 1) << "three runs in one second";
    const QString generation = own.first();
    EXPECT_EQ(tree(path("Chosen/" + generation)), QStringList({"sub", "sub/r.txt", "sub/r_Old.txt", "sub/r_Old1.txt"}));

    const HistoryVersions history(set->backupPath(), set->historyFolder(), set->backupSetID());
    const auto versions = history.versionsOf("sub/r.txt");
    EXPECT_EQ(versionNames(versions), QStringList({"", generation + "_Old1", generation + "_Old", generation}));
    ASSERT_EQ(versions.size(), 4u);
    EXPECT_EQ(TestSupport::readFile(versions[1].path), "version 3");
    EXPECT_TRUE(history.deletedItems("sub").empty()) << "the further copies are versions, no deleted items";

    const QString stamp = generation.right(13);
    const struct {
        QString version;
        QByteArray contents;
    } cases[] = {{stamp + "_Old1", "version 3"}, {stamp + "_Old", "version 2"}, {stamp, "version 1"}};
    for (const auto& c : cases) {
        // Empties the target so that each restore starts without the file of the one before, whose
        // contents could otherwise be read in its place.
        QDir(path("Restored")).removeRecursively();
        restore(set, {"sub/r.txt"}, c.version, path("Restored"));
        EXPECT_EQ(TestSupport::readFile(path("Restored/r.txt")), c.contents) << c.version.toStdString();
    }
    // The newest kept copy is the latest once the backup has the item no more.
    QFile::remove(path("D/sub/r.txt"));
    QString why;
    // The answer is the path of the kept file itself. This history was built before the file was
    // removed from the backup and still has to see that it is gone.
    EXPECT_EQ(history.keptItemFor("sub/r.txt", "latest", &why).value_or(QString()),
              path("Chosen/" + generation + "/sub/r_Old1.txt"));
    // There are two further copies, _Old and _Old1, so _Old2 names nothing. _Old01 is not a
    // spelling of _Old1 and must not be read as its number.
    EXPECT_FALSE(history.keptItemFor("sub/r.txt", stamp + "_Old2", &why));
    EXPECT_FALSE(history.keptItemFor("sub/r.txt", stamp + "_Old01", &why));
}

TEST_F(HistoryOwnershipTest, AnItemsArchiveKeptTwiceInOneGenerationIsRestoredFromEither)
{
    set->setMakeHistory(true);
    set->setNumberOfGenerations(3);
    // Style 5 packs the item into an archive of its own, so the history holds a.tar.gz and not
    // a.txt.
    const QStringList own = editsInOneSecond("S/a.txt", 3, 5, "D_History");
    ASSERT_EQ(own.size(), 1) << "two runs in one second";
    const QString generation = own.first();
    // The ending goes before the last dot, so the second archive no longer ends in .tar.gz.
    // Restoring it must still unpack it as one.
    EXPECT_EQ(tree(path("D_History/" + generation)), QStringList({"a.tar.gz", "a.tar_Old.gz"}));
    const HistoryVersions history(set->backupPath(), set->historyFolder(), set->backupSetID());
    EXPECT_EQ(versionNames(history.versionsOf("a.tar.gz")), QStringList({"", generation + "_Old", generation}));

    const struct {
        QString version;
        QByteArray contents;
    } cases[] = {{generation.right(13) + "_Old", "version 2"}, {generation, "version 1"}};
    for (const auto& c : cases) {
        QDir(path("Restored")).removeRecursively();
        restore(set, {"a.tar.gz"}, c.version, path("Restored"));
        EXPECT_EQ(TestSupport::readFile(path("Restored/a.txt")), c.contents) << c.version.toStdString();
    }
}

TEST_F(HistoryOwnershipTest, AFolderNamedLikeAGenerationThatTheSetDidNotMakeIsNeitherListedNorRemoved)
{
    set->setMakeHistory(true);
    set->setNumberOfGenerations(2);
    set->setLastBackupDate(QDateTime(QDate(2024, 6, 1), QTime(12, 0))); // the earlier version's last run
    // There before the first run of this kind: one the earlier version made,
    // and two it cannot have made (after its last run, and ahead of the clock).
    writeFile("D_History/D_240101_000000/r.txt", "the earlier version's");
    writeFile("D_History/D_250101_000000/notes.txt", "made after the set last ran");
    writeFile("D_History/D_991231_235959/plans.txt", "dated ahead");
    put("S/r.txt", "1");
    run(2);
    put("S/r.txt", "2", kBase + 100);
    run(2);
    const QStringList first = generationsOf(set);
    // The new generation and D_240101_000000 fill the two places, so nothing is removed yet. The
    // folders dated 2025 and ahead of the clock are not among them.
    ASSERT_EQ(first.size(), 2);
    EXPECT_EQ(first.last(), "D_240101_000000") << "adopted";
    redate("D_History", first.first(), "260101_000000");

    // The user's own folder, put there once the set has run.
    writeFile("D_History/D_240102_000000/mine.txt", "the user's");
    const HistoryVersions history(set->backupPath(), set->historyFolder(), set->backupSetID());
    EXPECT_EQ(generationsOf(set), QStringList({"D_260101_000000", "D_240101_000000"}));
    EXPECT_TRUE(history.deletedItems("").empty()) << "mine.txt, notes.txt, plans.txt are no deleted items";

    // Edit 3 makes a third generation and the adopted 240101 goes. Edit 4 pushes out 260101 and
    // edit 5 pushes out 260103, which leaves 260105 and 260104.
    for (int edit = 3; edit <= 5; ++edit) {
        put("S/r.txt", QByteArray::number(edit), kBase + 100 * edit);
        const QString log = run(2);
        EXPECT_FALSE(log.contains("D_240102_000000")) << log.toStdString();
        const QStringList own = generationsOf(set);
        ASSERT_FALSE(own.isEmpty());
        // The stamps given here must lie before the clock's time. Otherwise first() would be an
        // already renamed generation and not the one this run made.
        redate("D_History", own.first(), QByteArray("26010" + QByteArray::number(edit) + "_000000").constData());
    }
    EXPECT_EQ(generationsOf(set), QStringList({"D_260105_000000", "D_260104_000000"}));
    EXPECT_FALSE(QFile::exists(path("D_History/D_240101_000000"))) << "the adopted one went as the count says";
    EXPECT_EQ(TestSupport::readFile(path("D_History/D_240102_000000/mine.txt")), "the user's");
    EXPECT_EQ(TestSupport::readFile(path("D_History/D_250101_000000/notes.txt")), "made after the set last ran");
    EXPECT_EQ(TestSupport::readFile(path("D_History/D_991231_235959/plans.txt")), "dated ahead");

    // Once gone, the adopted name is no generation either.
    writeFile("D_History/D_240101_000000/again.txt", "the user's, under the old name");
    EXPECT_EQ(generationsOf(set), QStringList({"D_260105_000000", "D_260104_000000"}));
}

TEST_F(HistoryOwnershipTest, CopiesKeptBesideAnItemOfTheSourcesNamedLikeOneAreEachAVersion)
{
    set->setMakeHistory(true);
    set->setNumberOfGenerations(3);
    // The source holds a.txt and a_Old.txt (as an in-place restore leaves it);
    // runs in one second replace both, then a.txt twice more: its copies
    // take the names after the source's a_Old.txt.
    QStringList own;
    // Has a loop of its own because editsInOneSecond changes a single file, while here the first
    // run must replace two.
    for (int attempt = 0; attempt < 3 && own.size() != 1; ++attempt) {
        const qint64 base = kBase + 10000 * (attempt + 1);
        put("S/a.txt", "version 1", base);
        put("S/a_Old.txt", "mine 1", base);
        run(2);
        QDir(path("D_History")).removeRecursively();
        awaitNextSecond();
        // Changed once, before the loop, so the first run keeps "mine 1" under the name a_Old.txt.
        // The next copy of a.txt finds that name taken and becomes a_Old1.txt, the one after it
        // a_Old2.txt.
        put("S/a_Old.txt", "mine 2", base + 100);
        for (int edit = 2; edit <= 4; ++edit) {
            put("S/a.txt", "version " + QByteArray::number(edit), base + 100 * edit);
            run(2);
        }
        own = generationsOf(set);
    }
    ASSERT_EQ(own.size(), 1) << "runs in one second";
    const QString generation = own.first();
    ASSERT_EQ(tree(path("D_History/" + generation)), QStringList({"a.txt", "a_Old.txt", "a_Old1.txt", "a_Old2.txt"}));
    EXPECT_EQ(TestSupport::readFile(path("D_History/" + generation + "/a_Old.txt")), "mine 1");

    const HistoryVersions history(set->backupPath(), set->historyFolder(), set->backupSetID());
    // The ending of a version counts the copies of the item and is not the ending of the file:
    // _Old stands for a_Old1.txt with "version 2", _Old1 for a_Old2.txt with "version 3".
    EXPECT_EQ(versionNames(history.versionsOf("a.txt")),
              QStringList({"", generation + "_Old1", generation + "_Old", generation}));
    // One kept version, its own "mine 1". The files a_Old1.txt and a_Old2.txt belong to a.txt,
    // though their names would also suit copies of other items.
    EXPECT_EQ(versionNames(history.versionsOf("a_Old.txt")), QStringList({"", generation}));
    EXPECT_TRUE(history.deletedItems("").empty()) << "the further copies are versions, no deleted items";
    const auto root = history.versionsOf("");
    ASSERT_EQ(root.size(), 2u);
    // 9 and 6 bytes make 15. With the two further copies of a.txt, 9 bytes each, it would be 33.
    EXPECT_EQ(root[1].sizeBytes, qint64(std::strlen("version 1") + std::strlen("mine 1"))) << "copies are not counted twice";

    const QString stamp = generation.right(13);
    const struct {
        QString version;
        QByteArray contents;
    } cases[] = {{stamp + "_Old1", "version 3"}, {generation + "_Old", "version 2"}, {stamp, "version 1"}};
    for (const auto& c : cases) {
        QDir(path("Restored")).removeRecursively();
        restore(set, {"a.txt"}, c.version, path("Restored"));
        EXPECT_EQ(TestSupport::readFile(path("Restored/a.txt")), c.contents) << c.version.toStdString();
    }
    QDir(path("Restored")).removeRecursively();
    restore(set, {"a_Old.txt"}, stamp, path("Restored"));
    EXPECT_EQ(TestSupport::readFile(path("Restored/a_Old.txt")), "mine 1");
}

TEST_F(HistoryOwnershipTest, AFolderOfAGenerationComesBackWithoutItsFurtherCopies)
{
    set->setHistoryFolder(path("Chosen"));
    set->setMakeHistory(true);
    set->setNumberOfGenerations(3);
    const QStringList own = editsInOneSecond("S/sub/r.txt", 3, 2, "Chosen");
    ASSERT_EQ(own.size(), 1) << "two runs in one second";
    const QString generation = own.first();
    ASSERT_EQ(tree(path("Chosen/" + generation)), QStringList({"sub", "sub/r.txt", "sub/r_Old.txt"}));
    const QString stamp = generation.right(13);
    // The folder, and everything of the generation: each item its copy of
    // the generation, and no further copy as an item of its own.
    const struct {
        QString item;
        QStringList restored;
    } cases[] = {{"sub", {"sub", "sub/r.txt"}}, {"", {}}};
    for (const auto& c : cases) {
        QDir(path("Restored")).removeRecursively();
        restore(set, {c.item}, stamp, path("Restored"));
        const QStringList restored = tree(path("Restored"));
        EXPECT_TRUE(restored.filter("_Old").isEmpty()) << restored.join(' ').toStdString();
        if (!c.restored.isEmpty()) {
            EXPECT_EQ(restored, c.restored);
        }
        // Finds r.txt at the top or in some folder, whatever the layout, but not a file whose
        // longer name merely ends in r.txt.
        const QStringList file = restored.filter(QRegularExpression("(^|/)r\\.txt$"));
        ASSERT_EQ(file.size(), 1) << restored.join(' ').toStdString();
        // The plain copy is the one the first run of that second kept, so the folder brings back
        // "version 1" and not the newer "version 2" of sub/r_Old.txt.
        EXPECT_EQ(TestSupport::readFile(path("Restored/" + file.first())), "version 1");
    }
    // A further copy's name is no item to restore.
    QString why;
    const HistoryVersions history(set->backupPath(), set->historyFolder(), set->backupSetID());
    EXPECT_TRUE(history.versionsOf("sub/r_Old.txt").empty());
    EXPECT_FALSE(history.keptItemFor("sub/r_Old.txt", "latest", &why));
}
