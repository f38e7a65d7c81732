// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/BackupUnit.h"
#include "engine/HistoryGenerations.h"

#include "engine/MessageTable.h"
#include "engine/ProgressDisplay.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// The entries of a folder; of a history folder, without the records beside its generations.
QStringList entries(const QString& folder)
{
    // Hidden entries are included, so that a leftover with a leading dot would show up in the
    // comparisons.
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    names.removeIf([](const QString& name) { return HistoryGenerations::isRecordName(name); });
    // This sort goes by character code, digits before capitals before small letters; the expected
    // lists are written in that order.
    names.sort();
    return names;
}

} // namespace

// The backup is Backups/Docs, so the default history folder is Backups/Docs_History beside it. The
// tests call the unit's methods directly, without starting a run.
class BackupUnitTest : public VantoryTest {
protected:
    void SetUp() override
    {
        VantoryTest::SetUp();
        set = BackupSet::backupSet();
        set->setOriginalPath(path("source"));
        set->setBackupPath(path("Backups/Docs"));
        QDir().mkpath(path("source"));
        QDir().mkpath(path("Backups/Docs"));
    }
    // Without a controller the unit has only what a test gives it, such as a log or a display.
    // Tests make a new unit for each run they play, because the stop and the run's own generation
    // belong to the unit.
    std::unique_ptr<BackupUnit> makeUnit() { return std::make_unique<BackupUnit>(*set, nullptr); }

    BackupSetPtr set;
};

TEST(BackupUnitHistory, GenerationsToRemove)
{
    // Only the first four are generations of "Docs". Docs_notes has no stamp, Other_ belongs to
    // another name, and the last one has four digits of time instead of six; none of these may
    // ever be listed for removal.
    const QStringList names{"Docs_240101_000000", "Docs_240102_000000", "Docs_240103_000000",
                            "Docs_240104_000000", "Docs_notes",         "Other_240101_000000",
                            "Docs_240105_0000"};
    const struct {
        int keep;
        // Listed newest first. Keeping 1 spares 240104 and gives 240103, 240102, 240101; keeping 0
        // gives all four, since this function knows nothing of a current run.
        QStringList removed;
    } cases[] = {
        {3, {"Docs_240101_000000"}},
        {4, {}},
        {1, {"Docs_240103_000000", "Docs_240102_000000", "Docs_240101_000000"}},
        {0, {"Docs_240104_000000", "Docs_240103_000000", "Docs_240102_000000", "Docs_240101_000000"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BackupUnit::historyGenerationsToRemove(names, "Docs", c.keep), c.removed) << c.keep;
}

TEST_F(BackupUnitTest, HistoryFolderAndPruning)
{
    set->setNumberOfGenerations(3);
    set->setLastBackupDate(QDateTime::currentDateTime()); // an earlier version ran it, and made these
    for (const char* old : {"Docs_240101_000000", "Docs_240102_000000", "Docs_240103_000000"})
        writeFile(QStringLiteral("Backups/Docs_History/%1/kept.txt").arg(old), old);
    writeFile("Backups/Docs_History/Docs_notes", "keep me");

    const auto unit = makeUnit();
    RunLog log;
    unit->setLog(&log);
    const QString generation = unit->makeHistoryFolder(path("Backups/Docs"));
    EXPECT_TRUE(QRegularExpression(R"(/Backups/Docs_History/Docs_\d{6}_\d{6}$)").match(generation).hasMatch())
        << generation.toStdString();
    EXPECT_EQ(unit->historyPath(), generation);
    // Three old generations, Docs_notes and the new folder make 5: making a generation removes
    // nothing, only pruneHistory() does.
    EXPECT_EQ(entries(path("Backups/Docs_History")).size(), 5) << "nothing goes before the run is complete";

    // writeFile() wants a path below the test's root, so the root and its slash are cut off. The
    // file matters: a generation without any content would not count as one.
    writeFile(generation.mid(root().size() + 1) + "/replaced.txt", "this run's");
    // The new generation counts among the 3 to keep. With 240101, 240102, 240103 and today's there
    // are four, so exactly the oldest goes.
    unit->pruneHistory();
    // Each generation the run removes is in the log, by its path.
    EXPECT_TRUE(log.contains(QStringLiteral("Removed the old history generation %1 (the set keeps 3 generations)")
                                 .arg(path("Backups/Docs_History/Docs_240101_000000"))))
        << log.plainText().toStdString();
    EXPECT_FALSE(log.contains("Docs_240102_000000"));
    const QStringList left = entries(path("Backups/Docs_History"));
    // 240102, 240103, the new generation and Docs_notes, which is not a generation and is never
    // touched.
    EXPECT_EQ(left.size(), 4);
    EXPECT_FALSE(left.contains("Docs_240101_000000")) << "the oldest goes";
    EXPECT_TRUE(left.contains("Docs_240102_000000"));
    EXPECT_TRUE(left.contains("Docs_240103_000000"));
    EXPECT_TRUE(left.contains("Docs_notes"));
    EXPECT_TRUE(left.contains(QFileInfo(generation).fileName()));

    // The default place is stored into the set (on the main thread).
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !set->historyFolder().isEmpty(); }));
    EXPECT_EQ(set->historyFolder(), path("Backups/Docs_History"));
}

TEST_F(BackupUnitTest, HistoryFolderOfTheSetIsUsed)
{
    set->setHistoryFolder(path("Elsewhere/History"));
    // 0 would let every generation go by the plain rule of historyGenerationsToRemove();
    // pruneHistory() has to spare the one that this run has just filled.
    set->setNumberOfGenerations(0);
    writeFile("Elsewhere/History/Docs_240101_000000/old.txt", "old");
    // A chosen folder: the set knows its generations by their records.
    HistoryGenerations::writeRecord(HistoryGenerations::recordPath(path("Elsewhere/History"), "Docs_240101_000000"),
                                    {set->backupSetID(), path("Backups/Docs"), {}}, true);
    const auto unit = makeUnit();
    RunLog log;
    unit->setLog(&log);
    const QString generation = unit->makeHistoryFolder(path("Backups/Docs"));
    EXPECT_TRUE(generation.startsWith(path("Elsewhere/History/Docs_")));
    writeFile(generation.mid(root().size() + 1) + "/replaced.txt", "this run's");
    unit->pruneHistory();
    EXPECT_EQ(entries(path("Elsewhere/History")), QStringList{QFileInfo(generation).fileName()})
        << "below 1 the run's own generation stays until the next run, and no older one";
    EXPECT_TRUE(log.contains(path("Elsewhere/History/Docs_240101_000000"))) << log.plainText().toStdString();
}

TEST_F(BackupUnitTest, ARunThatReplacedNothingOrDidNotCompleteRemovesNoGeneration)
{
    // With 2 to keep, the two filled generations fit exactly, so any further one that is counted
    // pushes an old one out.
    set->setNumberOfGenerations(2);
    set->setLastBackupDate(QDateTime::currentDateTime()); // an earlier version ran it, and made these
    const QStringList old{"Docs_240101_000000", "Docs_240102_000000"};
    for (const QString& name : old)
        writeFile(QStringLiteral("Backups/Docs_History/%1/kept.txt").arg(name), name.toUtf8());
    // An empty generation (left by an older version) counts for nothing either.
    QDir().mkpath(path("Backups/Docs_History/Docs_240103_000000"));

    // Nothing replaced: the empty generations go, and count for nothing.
    const auto quiet = makeUnit();
    quiet->makeHistoryFolder(path("Backups/Docs"));
    quiet->pruneHistory();
    // If empty folders counted, the new one and 240103 would be the two to keep, and 240102 and
    // 240101, the only ones with files in them, would be deleted. Instead both empty folders go
    // and the old ones stay.
    EXPECT_EQ(entries(path("Backups/Docs_History")), old);

    // Stopped, or unable to do its work: its generation stays, and so does every older one.
    for (const bool stopped : {true, false}) {
        const auto unit = makeUnit();
        const QString generation = unit->makeHistoryFolder(path("Backups/Docs"));
        writeFile(generation.mid(root().size() + 1) + "/replaced.txt", "this run's");
        if (stopped)
            unit->stopBackup();
        else
            unit->reportWorkNotDone("no destination");
        unit->pruneHistory();
        // Three filled generations with 2 to keep: a complete run would drop 240101 here. An
        // incomplete one may not, as its own generation might hold only part of what it was to
        // replace.
        EXPECT_EQ(entries(path("Backups/Docs_History")), old + QStringList{QFileInfo(generation).fileName()}) << stopped;
        // Takes the extra generation away, so that the next check starts from the two old ones
        // again.
        QDir(generation).removeRecursively();
        // Such a run that replaced nothing leaves no empty generation behind.
        const auto empty = makeUnit();
        empty->makeHistoryFolder(path("Backups/Docs"));
        empty->stopBackup();
        empty->pruneHistory();
        EXPECT_EQ(entries(path("Backups/Docs_History")), old) << stopped;
    }

    const auto unit = makeUnit();
    const QString generation = unit->makeHistoryFolder(path("Backups/Docs"));
    writeFile(generation.mid(root().size() + 1) + "/replaced.txt", "this run's");
    unit->pruneHistory();
    // The same three generations as above, but after a complete run: now 240101 goes, which shows
    // that it was the stop or the failure that kept it before.
    EXPECT_EQ(entries(path("Backups/Docs_History")), QStringList({"Docs_240102_000000", QFileInfo(generation).fileName()}));
}

TEST_F(BackupUnitTest, MovingItemsAside)
{
    const auto unit = makeUnit();
    writeFile("a/report.txt", "current");
    writeFile("a/report_Old.txt", "older");
    // report_Old.txt is taken, so the number goes up to report_Old1.txt. The older copy keeps its
    // name and is not replaced, and the extension stays at the end.
    unit->renameFile(path("a/report.txt"));
    EXPECT_EQ(entries(path("a")), (QStringList{"report_Old.txt", "report_Old1.txt"}));

    QDir().mkpath(path("a/photos"));
    unit->renameFile(path("a/photos"));
    QDir().mkpath(path("a/photos"));
    // The second folder finds photos_Old taken and becomes photos_Old1: folders follow the same
    // numbering as files and are not merged.
    unit->renameFile(path("a/photos"));
    EXPECT_TRUE(QFileInfo(path("a/photos_Old")).isDir());
    EXPECT_TRUE(QFileInfo(path("a/photos_Old1")).isDir());
    // An item that is not there is no error; the call only has to return.
    unit->renameFile(path("a/missing"));

    unit->makeDirectriesToPath(path("x/y/z"));
    EXPECT_TRUE(QFileInfo(path("x/y/z")).isDir());
}

TEST(BackupUnitRules, CompressedFiles)
{
    // The name must end in "tar.gz" and have something before it. "backup-tar.gz" shows that this
    // need not be a dot, while ".tar.gz" is nothing but the ending.
    const std::pair<const char*, bool> cases[] = {
        {"a.tar.gz", true}, {"backup-tar.gz", true}, {".tar.gz", false}, {"a.tgz", false}, {"tar.gz.txt", false}};
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(BackupUnit::isCompressedFile(name), expected) << name;
}

TEST(BackupUnitRules, LogLevels)
{
    using Color = RunLog::Color;
    // An empty optional means that the line is not written at all.
    const std::optional<Color> no;
    // kind → colour at makeLog 0, 1, 2, 3
    const struct {
        int kind;
        // Indexed by the makeLog level. Level 0 writes only kinds 6 and 7, level 1 everything but
        // 0 and 4, level 2 leaves out 1, 3 and 5 as well, and level 3 is level 2 with kind 5
        // added.
        std::optional<Color> atLevel[4];
    } cases[] = {
        {0, {no, no, no, no}},
        {1, {no, Color::Black, no, no}},
        {2, {no, Color::Blue, Color::Blue, Color::Blue}},
        {3, {no, Color::Black, no, no}}, // left out by the filters: the user's choice, not a failure
        {4, {no, no, no, no}},
        {5, {no, Color::Red, no, Color::Red}},
        {6, {Color::Red, Color::Red, Color::Red, Color::Red}},
        {7, {Color::Red, Color::Red, Color::Red, Color::Red}}, // failures, at every level
        {8, {no, Color::Blue, Color::Blue, Color::Blue}}, // a folder made: logged as a copy, counted apart
        {9, {no, Color::Black, Color::Black, Color::Black}},
        {10, {no, Color::Black, Color::Black, Color::Black}}, // an item the copy cannot hold: said, not failed
        {11, {no, Color::Blue, Color::Blue, Color::Blue}}, // attributes updated: logged as a copy, counted apart
    };
    for (const auto& c : cases) {
        for (int level = 0; level < 4; ++level)
            EXPECT_EQ(BackupUnit::logColorFor(c.kind, level), c.atLevel[level]) << c.kind << " at " << level;
    }
}

TEST(BackupUnitRules, DisplayThinning)
{
    int updates = 0;
    for (qint64 handled = 1; handled <= 1000; ++handled)
        updates += BackupUnit::shouldUpdateDisplay(handled, 1000, 2, false, false, 10) ? 1 : 0;
    // The step grows with the total: 2 for 1000 items, so only the even counts pass, 2, 4 and so
    // on to 1000, which makes 500 updates.
    EXPECT_EQ(updates, 500) << "every second item of 1000, the last included";
    EXPECT_FALSE(BackupUnit::shouldUpdateDisplay(999, 1000, 2, false, false, 10));
    EXPECT_TRUE(BackupUnit::shouldUpdateDisplay(1000, 1000, 2, false, false, 10));
    EXPECT_TRUE(BackupUnit::shouldUpdateDisplay(499, 499, 2, false, false, 10)) << "below 500 every item";
    EXPECT_TRUE(BackupUnit::shouldUpdateDisplay(999, 1000, 2, true, false, 10)) << "FTP: every item up to 5000";
    // 3 is no multiple of the step of 2, so it is passed over.
    EXPECT_FALSE(BackupUnit::shouldUpdateDisplay(3, 10000, 2, true, false, 10)) << "FTP above 5000: step 2";
    // Timed progress: at most every 5 seconds, unless FTP copying asks.
    EXPECT_FALSE(BackupUnit::shouldUpdateDisplay(5, 10, 4, false, false, 4));
    // The last argument is the seconds since the display was last updated: 4 are too few, 5 are
    // enough.
    EXPECT_TRUE(BackupUnit::shouldUpdateDisplay(5, 10, 4, false, false, 5));
    // The fifth argument overrides the waiting time, so even 0 seconds pass.
    EXPECT_TRUE(BackupUnit::shouldUpdateDisplay(5, 10, 4, false, true, 0));
    EXPECT_TRUE(BackupUnit::shouldUpdateDisplay(3, 1000, 4, false, false, 5)) << "no thinning for kind 4";
}

TEST_F(BackupUnitTest, WalkListsLinksWithoutFollowingThem)
{
    writeFile("source/a.txt", "a");
    writeFile("source/sub/b.txt", "b");
    // Tool.app is a folder, but it is expected as a single item, without Contents/x.
    writeFile("source/Tool.app/Contents/x", "x");
    QDir().mkpath(path("outside"));
    writeFile("outside/secret", "s");
    // The link points to a folder with a file in it. If the walk followed it, "link/secret" would
    // be in the list.
    QFile::link(path("outside"), path("source/link"));
    const auto unit = makeUnit();
    QStringList walked = unit->subpathsAtPath(QString(), path("source"));
    walked.sort();
    EXPECT_EQ(walked, (QStringList{"Tool.app", "a.txt", "link", "sub", "sub/b.txt"}));
    // The walk also sets the number of items to handle, which has to agree with the list: 5
    // entries, with the folder, the package and the link counting as one each.
    EXPECT_EQ(unit->willHandleFileNum(), 5);

    set->setCopySubFolder(false);
    const auto flat = makeUnit();
    // The first argument differs from the walk above, yet the names still come back relative to
    // the walked folder and without it. "sub" itself is listed, only its contents are left out.
    QStringList top = flat->subpathsAtPath("ignored", path("source"));
    top.sort();
    EXPECT_EQ(top, (QStringList{"Tool.app", "a.txt", "link", "sub"}));
}

TEST_F(BackupUnitTest, ProgressReportsReachLogAndDisplay)
{
    RunLog log;
    ProgressDisplay display;
    set->setMakeLog(2);
    const auto unit = makeUnit();
    unit->setLog(&log);
    unit->setDisplay(&display);
    unit->handleBackupProgress({{"HandledFileNum", 1}, {"TotalFileNum", 3}, {"StatusMessage", "a is Copied"},
                                {"LogStatus", 2}});
    unit->handleBackupProgress({{"HandledFileNum", 2}, {"TotalFileNum", 3}, {"StatusMessage", "b failed"},
                                {"LogStatus", 3}});
    // No StatusMessage: there is no line to log, but the item still counts as copied and moves the
    // display to 3 of 3.
    unit->handleBackupProgress({{"HandledFileNum", 3}, {"TotalFileNum", 3}, {"LogStatus", 2}});
    EXPECT_EQ(log.plainText(), "a is Copied\n") << "level 2 logs copied items only";
    // Kind 2 came twice, once with a message and once without. Kind 3 is neither logged at level 2
    // nor counted as copied.
    EXPECT_EQ(unit->copiedFiles(), 2) << "counted even without a message";
    EXPECT_TRUE(TestSupport::waitUntil([&] { return display.countText() == "3/3"; }));
    EXPECT_EQ(display.value(), 3);
    EXPECT_EQ(display.maximum(), 3);

    // A percentage of the bytes: the bar shows it too, whatever the number of files.
    // (48 passes the thinning of 6,000 items: every 12th.)
    unit->handleBackupProgress({{"HandledFileNum", 48.0}, {"TotalFileNum", 6000}, {"EstimateTimeToEnd", true},
                                {"SecondsToEnd", 61}, {"LogStatus", 0}});
    // With EstimateTimeToEnd the handled number is read as a percentage, so 48.0 is shown as it is
    // and not as 48 of 6000; 61 seconds become 01:01.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return display.countText() == "48.0% — 01:01 left"; }))
        << display.countText().toStdString();
    // Compared as a ratio, because the bar's maximum for a percentage is not part of the rule. 48
    // of 6000 files would give 0.008.
    EXPECT_DOUBLE_EQ(static_cast<double>(display.value()) / static_cast<double>(display.maximum()), 0.48);
}

TEST_F(BackupUnitTest, SummariesFollowTheHeader)
{
    RunLog log;
    const auto unit = makeUnit();
    unit->setLog(&log);
    log.replaceAll("12/13/26 Back up Start\n", RunLog::Color::Black);
    log.append("x is Copied\n", RunLog::Color::Blue);
    // Each summary is put directly after the header's line break, so the one inserted last stands
    // first. The removed files go in before the copied ones to come out below them.
    unit->insertRemovedFilesLog(0);
    unit->insertCopiedFilesLog(1);
    EXPECT_EQ(log.plainText(), "12/13/26 Back up Start\n\n1File has been backuped\n\nNo File has been removed\nx is Copied\n");

    RunLog bare;
    unit->setLog(&bare);
    bare.replaceAll("header without a line break", RunLog::Color::Black);
    // The header has no line break, so this summary goes to the very start, itself beginning with
    // one. The next call finds that break first and inserts behind it, which is why the text opens
    // with two breaks and no blank line parts the summaries.
    unit->insertRemovedFilesLog(2);
    unit->insertCopiedFilesLog(0);
    EXPECT_EQ(bare.plainText(),
              "\n\nNo Files has been backuped\n2Files have been removed\nheader without a line break")
        << "both before the header, the copied summary first";
}

TEST(MessageTable, EveryKeyTheCodeLooksUpExists)
{
    // Every message(QStringLiteral("…")) in the sources names an entry.
    const QRegularExpression lookup(R"re(message\(QStringLiteral\("((?:[^"\\]|\\.)*)"\)\))re");
    QStringList missing;
    int found = 0;
    QDirIterator it(QStringLiteral(VANTORY_SOURCE_DIR "/src"), {"*.cpp", "*.h"}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        // A source that cannot be read fails the test instead of being passed over with its keys
        // unchecked.
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        for (auto match = lookup.globalMatch(text); match.hasNext();) {
            // The match is the key as spelled in the source, so \" and \n are turned into the
            // characters they stand for. Other escapes stay as written and would be looked up that
            // way.
            const QString key = match.next().captured(1).replace("\\\"", "\"").replace("\\n", "\n");
            ++found;
            if (!MessageTable::shared().contains(key))
                missing.append(key);
        }
    }
    // Guards the check below: with a wrong folder, or a pattern that no longer matches, nothing
    // would be missing and the test would pass without having looked at anything.
    EXPECT_GT(found, 0);
    EXPECT_TRUE(missing.isEmpty()) << missing.join(" | ").toStdString();
    // The key and the shown text differ on purpose here: code must look the message up with
    // "Tagg", while the user reads "Tag".
    EXPECT_EQ(MessageTable::shared().message(" has Excepted Tagg Folder"), " has Excepted Tag Folder");
}
