// SPDX-License-Identifier: GPL-3.0-or-later
#include "sets/BackupSetStore.h"

#include "sets/BackupSetSaver.h"

#include "platform/UserDefaults.h"
#include "sets/BackupSetTreeController.h"
#include "sets/OldDataConverter.h"
#include "support/TestEnvironment.h"
#include "util/SystemLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

// The tests share a pattern: build sets or write raw bytes, go through the store, then compare
// what comes back with what the settings, the data folder and the system log show. They count on
// starting without stored sets, since a data file or a settings key left behind would change which
// source loadBackupSets picks and how many sets it returns.
class BackupSetStoreTest : public VantoryTest {
protected:
    // Both factories draw a new identifier from the LastID setting, so each call moves that
    // counter on by one. Tests that compare identifiers depend on how many sets were made before,
    // and in which order.
    static BackupSetPtr named(const QString& name, bool folder = false)
    {
        const BackupSetPtr set = folder ? BackupSet::backupSetFolder() : BackupSet::backupSet();
        set->setName(name);
        return set;
    }
    // The shared settings object that the store also works with. Tests read it to see what a save
    // left there, and fill it to play the part of older stored data.
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
};

TEST_F(BackupSetStoreTest, SaveAndLoad)
{
    const BackupSetPtr folder = named("Folder", true);
    folder->setChildren({named("Inner")});
    // One save has to reach two places: the data file and several settings keys. The tree has two
    // sets at the top and one inside the folder, which is why the flat count is 3 while the loaded
    // list has 2 entries.
    ASSERT_TRUE(BackupSetStore::saveData({folder, named("Top")}));
    EXPECT_TRUE(QFile::exists(BackupSetStore::dataFilePath()));
    EXPECT_EQ(defaults.integerForKey("NumberOfSet"), 3);
    EXPECT_DOUBLE_EQ(defaults.doubleForKey("Version"), 3.5);
    const QVariantList flat = defaults.arrayForKey("BackupSetDictionarys");
    ASSERT_EQ(flat.size(), 3);
    // The flat list puts a folder directly before its children: Folder is at 0, Inner at 1 and Top
    // at 2. Writing the top level first would put Top at 1 and fail here.
    EXPECT_EQ(flat.at(1).toMap().value("name"), "Inner");
    EXPECT_FALSE(defaults.dataForKey("BackupArrayData").isEmpty());

    const QList<BackupSetPtr> loaded = BackupSetStore::loadBackupSets();
    ASSERT_EQ(loaded.size(), 2);
    EXPECT_TRUE(loaded.first()->isEqualToSet(*folder));
    ASSERT_EQ(loaded.first()->children().size(), 1);
    EXPECT_EQ(loaded.first()->children().first()->name(), "Inner");
}

TEST_F(BackupSetStoreTest, TheSaverWritesBesideTheThreadOfTheSets)
{
    // The settings stay locked by another program for as long as the test
    // likes: a save that wrote on the caller's thread would wait as long.
    const QList<BackupSetPtr> sets{named("Letters")}; // made first: a new set takes its identifier from the settings
    // The lock file is created by hand below, and open with O_CREAT makes a file but no folders,
    // so the folder of the settings file has to be there first.
    QDir().mkpath(QFileInfo(defaults.filePath()).absolutePath());
    const QByteArray lockPath = QFile::encodeName(defaults.filePath() + ".lock");
    // A flock belongs to the opened file, not to the process. Another open of the same lock file
    // therefore has to wait for this one, even within this program, which lets the test stand in
    // for a second program. The lock file is the settings path with ".lock" added; under any other
    // name nothing would be held up.
    const int held = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    BackupSetSaver saver;
    // The save runs on a second thread so that a blocking save shows up as a timeout and not as a
    // test that hangs. The lambda holds references to saver and sets; both are declared before the
    // future and so outlive it, and the future of std::async waits for its thread when destroyed.
    auto saving = std::async(std::launch::async, [&] { saver.save(sets); });
    // The 20 seconds are only an upper limit. A save that hands its work on returns long before,
    // and wait_for ends as soon as it does.
    const bool returned = saving.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "the save waited for the settings";
    EXPECT_FALSE(QFile::exists(BackupSetStore::dataFilePath())) << "nothing is written while the settings are locked";
    ::close(held); // lets the write go on
    // The order matters: first the call to save must have returned, so that its work is handed
    // over, and then waitForDone lets that work finish. Loading earlier could find no data file
    // and give a new set in place of "Letters".
    saving.wait();
    saver.waitForDone();
    const QList<BackupSetPtr> loaded = BackupSetStore::loadBackupSets();
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_EQ(loaded.first()->name(), "Letters");
}

// An empty list is refused with false, and the refusal must leave the earlier save untouched. The
// second half proves this: "Kept" is still what loads.
TEST_F(BackupSetStoreTest, AnEmptyTreeIsNeverSaved)
{
    ASSERT_TRUE(BackupSetStore::saveData({named("Kept")}));
    EXPECT_FALSE(BackupSetStore::saveData({}));
    const QList<BackupSetPtr> loaded = BackupSetStore::loadBackupSets();
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_EQ(loaded.first()->name(), "Kept");
}

// Removing and undoing work on the tree in memory, and the store sees only the list passed to it.
// The confirmation answers yes without a dialog; then A is removed and brought back, so both sets
// must be in the saved list.
TEST_F(BackupSetStoreTest, UndoneDeletionIsSaved)
{
    BackupSetTreeController tree;
    tree.setBackupSets({named("A"), named("B")});
    tree.setConfirmation([](const QString&, const QString&) { return true; });
    tree.setSelection({tree.backupSets().first()});
    tree.removeSelection();
    tree.undo();
    ASSERT_TRUE(BackupSetStore::saveData(tree.backupSets()));
    EXPECT_EQ(BackupSetStore::loadBackupSets().size(), 2);
}

// Each case puts a data file in place and loads once. A file that can't be used must be renamed
// with its bytes unchanged, reported in the log, and followed by the next source. Nothing here
// goes through saveData, so no earlier copy in the settings can step in, and the last resort is a
// single new set.
TEST_F(BackupSetStoreTest, ADamagedDataFileIsSetAsideNotLost)
{
    const struct {
        const char* name;
        QByteArray contents;
    } cases[] = {
        {"corrupt JSON", "{\"format\": \"Vantory3 backup sets\", \"sets\": [ {"},
        {"another format", "{\"format\": \"something else\", \"sets\": []}"},
        {"wrong kinds", "{\"format\": \"Vantory3 backup sets\", \"sets\": 7}"},
        {"a set twice", ""},
    };
    for (const auto& c : cases) {
        // Clears what the case before left behind. Without this, renamed files would pile up and
        // the count of exactly one further down would fail from the second case on.
        QDir(path("home/.local/share/Vantory")).removeRecursively();
        // Empty contents mark the case whose text has to be built at run time, because it needs
        // the archive of a real set.
        QByteArray contents = c.contents;
        if (contents.isEmpty()) {
            // The same node twice: a folder holding itself is impossible in JSON, a repeated node is not.
            const BackupSetPtr set = named("Twice");
            contents = BackupSetStore::archive({set});
            // Puts a second copy of the node, followed by a comma, in front of the one already in
            // the list. This depends on archive writing the key and bracket with exactly this
            // spacing; if the text were not found, the file would keep one node and the expected
            // size of 2 would fail.
            contents.replace("\"sets\": [", "\"sets\": [" + QJsonDocument(set->toArchive()).toJson() + ",");
        }
        writeFile("home/.local/share/Vantory/backupsetdata.vantory3data", contents);
        QStringList log;
        // The observer writes into log through a reference, so log has to be declared first:
        // locals are destroyed in reverse order, and the observer is gone before the list.
        const SystemLog::Observer observer([&](const QString& line) { log.append(line); });
        const QList<BackupSetPtr> loaded = BackupSetStore::loadBackupSets();
        if (QByteArray(c.name) == "a set twice") {
            // Twice the same identifier is not the same node: it is read, and repaired at start-up.
            EXPECT_EQ(loaded.size(), 2) << c.name;
            continue;
        }
        ASSERT_EQ(loaded.size(), 1) << c.name;
        EXPECT_EQ(loaded.first()->name(), "Untitled") << "the next source: one new set";
        ASSERT_FALSE(log.isEmpty()) << c.name;
        EXPECT_TRUE(log.first().contains("set aside")) << log.first().toStdString();
        const QStringList aside = QDir(path("home/.local/share/Vantory"))
                                      .entryList({"backupsetdata.vantory3data.unreadable-*"}, QDir::Files);
        ASSERT_EQ(aside.size(), 1) << c.name;
        QFile kept(path("home/.local/share/Vantory/" + aside.first()));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), contents);
    }
}

// With no data at all, loading still gives one usable set. The second half adds a file under the
// older name, backupdata instead of backupsetdata. Its contents are not turned into sets: the
// result is again one set, and exactly one log line tells the user about the file.
TEST_F(BackupSetStoreTest, StartingFromNothingOrTheOldDataFile)
{
    QList<BackupSetPtr> loaded = BackupSetStore::loadBackupSets();
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_EQ(loaded.first()->name(), "Untitled");

    writeFile("home/.local/share/Vantory/backupdata.vantory3data", "previous version");
    QStringList log;
    const SystemLog::Observer observer([&](const QString& line) { log.append(line); });
    loaded = BackupSetStore::loadBackupSets();
    ASSERT_EQ(loaded.size(), 1);
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log.first().contains("previous version's data file"));
}

TEST_F(BackupSetStoreTest, ExportAndImport)
{
    const BackupSetPtr folder = named("Folder", true);
    const BackupSetPtr inside = named("Inside");
    folder->setChildren({inside});
    const BackupSetPtr other = named("Other");
    const QString file = path("export.vantory3backupsets");
    // The set inside the folder is passed twice, once on its own and once through its parent, as a
    // selection of both would do. The export must drop the separate entry, leaving two at the top.
    ASSERT_TRUE(BackupSetStore::exportDataArray({folder, inside, other}, file));
    QString error;
    const auto imported = BackupSetStore::importDataArrayFromFile(file, &error);
    ASSERT_TRUE(imported.has_value()) << error.toStdString();
    EXPECT_EQ(imported->size(), 2) << "the set inside the folder comes with it, once";

    BackupSetTreeController tree;
    tree.setBackupSets({named("Existing")});
    // Read after "Existing" was made, so that its number is already counted. Imported sets are
    // renumbered parent first: with LastID at 4, Folder gets 5, Inside 6 and Other 7.
    const qint64 last = defaults.integerForKey("LastID");
    tree.addSetArray(*imported);
    ASSERT_EQ(tree.backupSets().size(), 3);
    EXPECT_EQ(tree.backupSets().at(1)->backupSetID(), last + 1) << "fresh identifiers";
    ASSERT_EQ(tree.backupSets().at(1)->children().size(), 1);
    EXPECT_EQ(tree.backupSets().at(1)->children().first()->backupSetID(), last + 2) << "the folder's child too";
    EXPECT_EQ(tree.backupSets().at(2)->backupSetID(), last + 3);

    EXPECT_FALSE(BackupSetStore::exportDataArray({}, path("empty.vantory3backupsets")));
    writeFile("notes.vantory3backupsets", "just some text");
    EXPECT_FALSE(BackupSetStore::importDataArrayFromFile(path("notes.vantory3backupsets"), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(BackupSetStore::importDataArrayFromFile(path("missing.vantory3backupsets")));
}

namespace {

// An export file whose one set lies `folders` set folders deep.
QByteArray nestedExport(int folders)
{
    // Built from the inside out: each round wraps the text so far in one more folder. With 0
    // folders the leaf stands alone, and with n folders the file holds n + 1 sets, one per level.
    QByteArray sets = "{\"name\": \"Leaf\"}";
    for (int level = 0; level < folders; ++level)
        sets = "{\"name\": \"Folder\", \"isFolder\": true, \"children\": [" + sets + "]}";
    return "{\"format\": \"Vantory3 backup sets\", \"version\": 8, \"sets\": [" + sets + "]}";
}

} // namespace

// A table of files that must be refused, each with the reason the user reads. The first four rows
// have no contents, as they are missing or prepared by hand; the loop writes the others.
TEST_F(BackupSetStoreTest, ARefusedImportFileSaysWhy)
{
    QDir().mkpath(path("a folder.vantory3backupsets"));
    // Opening a pipe for reading normally waits until someone writes to it. The import therefore
    // has to look at the kind of file first, or this test would hang.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("pipe.vantory3backupsets")).constData(), 0600), 0);
    {
        // Larger than any export of sets: refused by its size, never read.
        QFile huge(path("huge.vantory3backupsets"));
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
        ASSERT_TRUE(huge.resize(BackupSetStore::kMaxImportBytes + 1));
    }
    const QByteArray good = BackupSetStore::archive({named("Good")});
    // In the "nosets" row the list is not empty, but neither entry is a set: 1 is no object, and
    // the other object has no key that a set knows. In the deep rows each folder adds an object
    // and an array, so 600 folders nest about 1200 JSON levels and the parser itself gives up. The
    // row after it parses and is stopped by the store's own limit.
    const struct {
        const char* file;
        QByteArray contents; // written unless empty
        const char* says;
    } cases[] = {
        {"missing.vantory3backupsets", {}, "the file does not exist"},
        {"a folder.vantory3backupsets", {}, "it is a folder, not a file"},
        {"pipe.vantory3backupsets", {}, "it is not a plain file"},
        {"huge.vantory3backupsets", {}, "it is larger than 512 MB"},
        {"notes.vantory3backupsets", "just some text", "it is damaged or not a backup set file"},
        {"cut.vantory3backupsets", good.left(good.size() / 2), "it is damaged or not a backup set file"},
        {"other.vantory3backupsets", R"({"format": "something else", "sets": []})", "it is not a Vantory3 backup set file"},
        {"nolist.vantory3backupsets", R"({"format": "Vantory3 backup sets", "sets": 7})", "it holds no list of sets"},
        {"empty.vantory3backupsets", R"({"format": "Vantory3 backup sets", "sets": []})", "it holds no sets"},
        {"nosets.vantory3backupsets", R"({"format": "Vantory3 backup sets", "sets": [1, {"colour": "red"}]})",
         "it holds no sets"},
        // Deeper than the JSON reader goes, and deeper than the bound of imports.
        {"deep.vantory3backupsets", nestedExport(600), "it is nested too deeply to be read"},
        {"deeper.vantory3backupsets", nestedExport(BackupSetStore::kMaxFolderDepth),
         "its sets are nested in folders too deeply (more than 100 levels)"},
    };
    for (const auto& c : cases) {
        if (!c.contents.isEmpty())
            writeFile(c.file, c.contents);
        QString error;
        EXPECT_FALSE(BackupSetStore::importDataArrayFromFile(path(c.file), &error)) << c.file;
        // Only a part of the message is compared, so the wording around the reason may change. The
        // reason itself may not.
        EXPECT_TRUE(error.contains(c.says)) << c.file << ": " << error.toStdString();
        EXPECT_FALSE(BackupSetStore::readExportFile(path(c.file)).has_value()) << c.file;
    }

    // As deep as imports go: taken, with every level.
    writeFile("deepest.vantory3backupsets", nestedExport(BackupSetStore::kMaxFolderDepth - 1));
    QString error;
    const auto deepest = BackupSetStore::importDataArrayFromFile(path("deepest.vantory3backupsets"), &error);
    ASSERT_TRUE(deepest.has_value()) << error.toStdString();
    // The limit counts the leaf as a level too. Taking the 100 named in the message, 99 folders
    // and the leaf make 100 and are accepted, while 100 folders and the leaf make 101 and are
    // refused.
    EXPECT_EQ(BackupSetTreeController::arrayOfBackupSetsInArray(*deepest).size(), BackupSetStore::kMaxFolderDepth);
}

TEST_F(BackupSetStoreTest, OldDataIsConverted)
{
    writeFile("old/1.log", "first log");
    writeFile("old/2.log", "second log");
    // Sets in the old form, with the old key names. The first fills many fields and the second
    // only a title and a log, to show which values a missing key leaves.
    const QVariantList old{
        QVariantMap{{"BUTitle", "Documents"},
                    {"PathToWspace", "/home/me/Documents"},
                    {"PathToWhouse", "/media/me/Backup/Documents"},
                    {"BackUpStyle", 2},
                    {"MinFileSize", 1.5},
                    {"ExceptExtensions", QVariantList{"tmp", "bak"}},
                    {"Schedule", QVariantMap{{"DoPeriodicBackUp", true}, {"DayOfWeek", 99}, {"Hour", 23},
                                             {"Minute", 45}, {"DoShutDown", 3}}},
                    {"ExceptLabels", QVariantList{true, false, false, true, false, false, false, true}},
                    {"MakeHistories", true},
                    {"MaxOfHistories", 4},
                    {"LogFilePath", path("old/1.log")}},
        QVariantMap{{"BUTitle", "Music"}, {"LogFilePath", path("old/2.log")}},
    };
    defaults.setObject("BackUpArray", old);
    defaults.setObject("BackUpArrayData",
                       QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><array>"
                                  "<dict><key>BUTitle</key><string>From data</string>"
                                  "<key>LogFilePath</key><string>") + path("old/1.log").toUtf8()
                           + "</string></dict></array></plist>");
    QList<BackupSetPtr> sets = BackupSetStore::loadBackupSets();
    ASSERT_EQ(sets.size(), 1) << "only BackUpArrayData when both are there";
    EXPECT_EQ(sets.first()->name(), "From data");

    // The first conversion moved this log to the path of its new set. It is moved back so that the
    // second conversion finds the file named in BackUpArray again.
    QFile::rename(sets.first()->logFilePath(), path("old/1.log"));
    defaults.removeObjectForKey("BackUpArrayData");
    // Called directly, so that the result comes from the old keys alone and not from a source the
    // store might try before them.
    sets = OldDataConverter::convertOldData();
    ASSERT_EQ(sets.size(), 2);
    const BackupSetPtr& documents = sets.first();
    EXPECT_EQ(sets.at(1)->backupSetID(), documents->backupSetID() + 1);
    EXPECT_EQ(documents->originalPath(), "/home/me/Documents");
    EXPECT_EQ(documents->backupStyle(), 2);
    EXPECT_FLOAT_EQ(documents->minFileSize(), 1.5f);
    EXPECT_EQ(documents->exceptExtensions(), (QStringList{"tmp", "bak"}));
    EXPECT_TRUE(documents->doPeriodicBackup());
    EXPECT_EQ(documents->dayOfWeek(), 99);
    EXPECT_EQ(documents->hour(), 23);
    EXPECT_EQ(documents->minute(), 45);
    EXPECT_EQ(documents->shutdown(), 3);
    // The old list of labels goes by position: true at 0, 3 and 7 turns on label0, label3 and
    // label7, and the others stay off.
    EXPECT_TRUE(documents->label0());
    EXPECT_TRUE(documents->label3());
    EXPECT_TRUE(documents->label7());
    EXPECT_FALSE(documents->label1());
    EXPECT_TRUE(documents->makeHistory());
    EXPECT_EQ(documents->numberOfGenerations(), 4);
    const BackupSetPtr& music = sets.at(1);
    EXPECT_FALSE(music->doPeriodicBackup()) << "no schedule: the defaults";
    EXPECT_EQ(music->dayOfWeek(), 6);
    EXPECT_EQ(music->numberOfGenerations(), 0) << "a stored set without a count keeps the count it had";
    // The log is moved to the path that belongs to the new set, with its text kept and the new
    // ending. The old settings keys, in contrast, are left where they are.
    QFile moved(music->logFilePath());
    ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
    EXPECT_EQ(moved.readAll(), "second log");
    EXPECT_TRUE(moved.fileName().endsWith(".vantory3Log"));
    EXPECT_TRUE(defaults.objectForKey("BackUpArray").isValid()) << "the old keys stay";
}
