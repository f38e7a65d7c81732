// SPDX-License-Identifier: GPL-3.0-or-later
// Items whose names begin with a dot (the user's settings, keys and mail):
// a new set copies them, however it is made; stored and imported sets keep
// what they had.
#include "sets/BackupSetStore.h"
#include "sets/OldDataConverter.h"
#include "support/ControllerTest.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

// Checks which sets copy files and folders whose names begin with a dot. The fixture fills a home
// folder with such items and one ordinary file, and its helpers run a set on that folder or build
// stored sets with the two flags on, off or absent. One test creates sets and looks at what their
// backups contain. The other brings sets in from the data file, an export file and old settings,
// and compares their flags before running one.
class HiddenItemsTest : public ControllerTest {
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        writeFile("home-folder/.ssh/id_x", "key");
        writeFile("home-folder/.config/x", "settings");
        writeFile("home-folder/.profile", "profile");
        writeFile("home-folder/Documents/letter.txt", "letter");
    }
    // Backs the home folder up with the set into `destination`, as the sets interface runs it.
    void runInto(BackupSet& set, const QString& destination)
    {
        QDir().mkpath(path(destination));
        set.setOriginalPath(path("home-folder"));
        set.setBackupPath(path(destination));
        // The sets interface takes "#" and the ID here, which picks this very set whatever its
        // name.
        sets->Run(QStringLiteral("#%1").arg(set.backupSetID()));
        // Run() hands the backup over and the work goes on in the event loop, so the wait ends
        // only when the set is no longer running and has let go of its controller.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return !set.runningBackup() && !set.backupController(); },
                                           std::chrono::seconds(60)));
        // Gives events still queued at the end of the run a chance to be handled before the caller
        // checks the results.
        TestSupport::processEventsFor(std::chrono::milliseconds(100));
    }

    // A stored set's archive, with or without the two keys.
    static QJsonObject storedSet(const QString& name, std::optional<bool> copyInvisible)
    {
        // Starts from a fresh set's own archive, so only the name and the two flags differ between
        // the stored sets. With nullopt both keys stay absent, which is different from stored as
        // false.
        QJsonObject archive = BackupSet::backupSet()->toArchive();
        archive.insert("name", name);
        archive.remove("copyInvisibleFile");
        archive.remove("copyInvisibleFolder");
        if (copyInvisible) {
            archive.insert("copyInvisibleFile", *copyInvisible);
            archive.insert("copyInvisibleFolder", *copyInvisible);
        }
        return archive;
    }
    // The data file and an export file share this layout, so the same text serves for both.
    static QByteArray setsFile(const QJsonArray& entries)
    {
        return QJsonDocument(QJsonObject{{"format", BackupSetStore::kFormat}, {"version", 8}, {"sets", entries}}).toJson();
    }
};

// Checks the flags and then the files themselves, since a flag that is on but not followed by the
// backup would otherwise pass.
TEST_F(HiddenItemsTest, ANewSetCopiesTheHiddenItemsHoweverItIsMade)
{
    const struct {
        const char* way;
        std::function<BackupSetPtr()> make;
    } ways[] = {
        {"the window's new set", [&] { return controller->treeController().add(false); }},
        {"the sets interface (vantory3ctl new, scripts)",
         [&] { return controller->treeController().backupSetWithID(sets->Create("Made", false, QString())); }},
    };
    int made = 0;
    for (const auto& way : ways) {
        const BackupSetPtr set = way.make();
        ASSERT_TRUE(set) << way.way;
        EXPECT_TRUE(set->copyInvisibleFile()) << way.way;
        EXPECT_TRUE(set->copyInvisibleFolder()) << way.way;
        // Each way gets a folder of its own, backup-1 and backup-2, so the files copied by one set
        // cannot satisfy the checks of the other.
        const QString destination = QStringLiteral("backup-%1").arg(++made);
        runInto(*set, destination);
        EXPECT_EQ(set->lastBackupFailures(), 0) << way.way;
        for (const char* item : {".ssh/id_x", ".config/x", ".profile", "Documents/letter.txt"})
            EXPECT_TRUE(QFile::exists(path(destination) + "/" + item)) << way.way << ": " << item;
    }
}

TEST_F(HiddenItemsTest, StoredAndImportedSetsKeepWhatTheyHad)
{
    // The data file: a set written before the keys were stored had them off.
    writeFile("home/.local/share/Vantory/backupsetdata.vantory3data",
              setsFile({storedSet("Without", std::nullopt), storedSet("Off", false), storedSet("On", true)}));
    const QList<BackupSetPtr> loaded = BackupSetStore::loadBackupSets();
    ASSERT_EQ(loaded.size(), 3);
    // In the order of the sets in the file: no keys, both off, both on. Absent keys must read as
    // off.
    const bool expected[] = {false, false, true};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(loaded.at(i)->copyInvisibleFile(), expected[i]) << loaded.at(i)->name().toStdString();
        EXPECT_EQ(loaded.at(i)->copyInvisibleFolder(), expected[i]) << loaded.at(i)->name().toStdString();
    }

    // An export file, imported.
    writeFile("sets.vantory3backupsets",
              setsFile({storedSet("Without", std::nullopt), storedSet("Off", false), storedSet("On", true)}));
    ASSERT_TRUE(controller->openFiles({path("sets.vantory3backupsets")}));
    // The import finishes in the event loop. Waiting for exactly three sets also means that the
    // tree holds no others, so the indexes below match the file.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return controller->treeController().backupSets().size() == 3; }));
    for (int i = 0; i < 3; ++i) {
        const BackupSetPtr& set = controller->treeController().backupSets().at(i);
        EXPECT_EQ(set->copyInvisibleFile(), expected[i]) << set->name().toStdString();
        EXPECT_EQ(set->copyInvisibleFolder(), expected[i]) << set->name().toStdString();
    }

    // The previous version's settings: only invisible folders were stored, as it said.
    UserDefaults::standardUserDefaults().setObject(
        "BackUpArray", QVariantList{QVariantMap{{"BUTitle", "Old"}}, QVariantMap{{"BUTitle", "Old with folders"},
                                                                                  {"CopyInvisibleFolder", true}}});
    const QList<BackupSetPtr> converted = OldDataConverter::convertOldData();
    ASSERT_EQ(converted.size(), 2);
    EXPECT_FALSE(converted.at(0)->copyInvisibleFile());
    EXPECT_FALSE(converted.at(0)->copyInvisibleFolder());
    // Only the folder flag was stored for this set, and it must not switch on the file flag as
    // well.
    EXPECT_FALSE(converted.at(1)->copyInvisibleFile());
    EXPECT_TRUE(converted.at(1)->copyInvisibleFolder());

    // A stored set runs as it did: without its hidden items.
    const BackupSetPtr& kept = controller->treeController().backupSets().first();
    // This is the imported set without the keys, so both flags are off.
    runInto(*kept, "kept-backup");
    EXPECT_TRUE(QFile::exists(path("kept-backup/Documents/letter.txt")));
    // One check for each flag: .ssh is a hidden folder, .profile a hidden file.
    EXPECT_FALSE(QFile::exists(path("kept-backup/.ssh")));
    EXPECT_FALSE(QFile::exists(path("kept-backup/.profile")));
}
