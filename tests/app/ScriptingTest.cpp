#include "schedule/ScriptingCommands.h"

#include "engine/finder/ArchiveWriter.h"
#include "runner/ScheduledRunner.h"
#include "sets/BackupSetTreeController.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QRegularExpression>
#include <QTimer>

#include "support/FTPTestServer.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

class RecordingTarget : public ScriptTarget {
public:
    BackupSetTreeController& treeController() override { return tree; }
    void runBackup(const BackupSetPtr& node) override { started.append(node->name()); }
    int quitMenuStatus() const override { return status; }
    void setQuitMenuStatus(int code) override { status = code; }
    void runInstantBackupForPath(const QString& path, const BackupSetPtr&) override { instant.append(path); }
    bool previewBackup(const BackupSetPtr& set, QString* answer) override
    {
        *answer = set->name() == "Folder" ? QStringLiteral("a set folder has no backup of its own")
                                          : QStringLiteral("copy\t>\t") + set->name() + QStringLiteral(".txt\n");
        return set->name() != "Folder";
    }

    // The answer comes from the event loop, as a real import's does.
    void importSetsFromFile(const QString& path, ImportDone done) override
    {
        imported.append(path);
        QTimer::singleShot(0, [this, path, done] {
            if (path.endsWith("refused.vantory3backupsets")) {
                done(0, "it is not a Vantory3 backup set file");
                return;
            }
            const BackupSetPtr set = BackupSet::backupSet();
            set->setName("Imported");
            tree.addSetArray({set});
            done(1, QString());
        });
    }

    BackupSetTreeController tree;
    QStringList imported;
    QStringList started;
    QStringList instant;
    int status = 30;
};

// A set whose folders exist below `root`.
BackupSetPtr named(const QString& name, qint64 id, const QString& root)
{
    const BackupSetPtr set = BackupSet::backupSet();
    set->setName(name);
    set->setBackupSetID(id);
    const QString folder = root + QStringLiteral("/%1").arg(id);
    QDir().mkpath(folder + "/source");
    QDir().mkpath(folder + "/backup");
    set->setOriginalPath(folder + "/source");
    set->setBackupPath(folder + "/backup");
    set->checkReadyToBackup();
    return set;
}

QString tell(const QString& body)
{
    return "tell application \"Vantory3\"\n" + body + "\nend tell";
}

} // namespace

class ScriptingTest : public VantoryTest {
protected:
    void SetUp() override
    {
        VantoryTest::SetUp();
        const BackupSetPtr folder = BackupSet::backupSetFolder();
        folder->setName("Folder");
        folder->setBackupSetID(30);
        folder->setChildren({named("Inner \"quoted\"", 31, root())});
        target.tree.setBackupSets({named("A", 10, root()), named("B", 20, root()), folder});
    }
    RecordingTarget target;
    ScriptingCommands commands{target};
};

TEST_F(ScriptingTest, BackupSentences)
{
    const BackupSetPtr unready = named("Unready", 40, root());
    unready->setBackupPath(path("nowhere"));
    target.tree.setBackupSets(target.tree.backupSets() + QList<BackupSetPtr>{unready});
    const struct {
        const char* sentence;
        const char* result;
        QStringList started;
    } cases[] = {
        {"backup with name \"B\"", "Backup Start!", {"B"}},
        {"backup with ID 31", "Backup Start!", {"Inner \"quoted\""}},
        {"backup with name \"Inner \\\"quoted\\\"\"", "Backup Start!", {"Inner \"quoted\""}},
        {"backup with number 2", "Backup Start!", {"B"}},
        {"backup with number 0 with ID 10", "Backup Start!", {"A"}},
        {"backup with number 9", "Backupset is not found!", {}},
        {"backup with number -1", "Backupset is not found!", {}},
        {"backup with name \"Nobody\" with ID 10", "Backupset is not found!", {}},
        {"backup with name \"\"", "Backupset is not found!", {}},
        {"backup with name \"Unready\"", "Backup \"Unready\" did not start: Backup folder is not found.", {"Unready"}},
        {"backup", "All Backup Start!", {"A", "B", "Folder", "Unready"}},
        {"backup with name 12", "Script error: name needs a text in quotation marks", {}},
        {"backup with ID \"12\"", "Script error: ID needs a number", {}},
        {"backup with colour 3", "Script error: unknown parameter at \"colour 3\"", {}},
        {"format disk", "Script error: unknown command \"format disk\"", {}},
    };
    for (const auto& c : cases) {
        target.started.clear();
        EXPECT_EQ(commands.runScript(tell(c.sentence)), c.result) << c.sentence;
        EXPECT_EQ(target.started, c.started) << c.sentence;
    }
    EXPECT_TRUE(commands.runScript("rm -rf /").startsWith("Script error")) << "no shell here";
    EXPECT_TRUE(commands.runScript("tell application \"Finder\" to sleep").startsWith("Script error"));
    EXPECT_TRUE(commands.runScript(tell("backup with name \"x")).startsWith("Script error"));
}

TEST_F(ScriptingTest, AnEmptyTreeStartsNothing)
{
    target.tree.setBackupSets({});
    EXPECT_EQ(commands.runScript(tell("backup")), "All Backup Start!");
    EXPECT_TRUE(target.started.isEmpty());
}

TEST_F(ScriptingTest, FinishActions)
{
    const struct {
        const char* sentence;
        int code;
    } cases[] = {{"set finish up to quit app", 31}, {"set finish up to sleep", 32}, {"set finish up to shutdown", 33},
                 {"set finish up to 2", 32},        {"set finish up to 4", 30},     {"set finish up to 1112884786", 32},
                 {"set finish up to 1112884790", 30}, {"set finish up to 0", 30}};
    for (const auto& c : cases) {
        commands.runScript(tell(c.sentence));
        EXPECT_EQ(target.status, c.code) << c.sentence;
        EXPECT_EQ(commands.runScript(tell("get finish up")), QString::number(c.code - 30));
    }
    EXPECT_TRUE(commands.runScript(tell("set finish up to later")).startsWith("Script error"));
}

TEST_F(ScriptingTest, PropertiesAndOtherCommands)
{
    EXPECT_EQ(commands.runScript(tell("get names")), "{\"A\", \"B\", \"Folder\"}");
    EXPECT_EQ(commands.runScript(tell("get backup times")), "{0, 0, 0}");
    EXPECT_EQ(commands.runScript(tell("get backup times as string")), "{\"Not yet\", \"Not yet\", \"Not yet\"}");
    EXPECT_EQ(commands.runScript(tell("get now backups")), "{}");
    target.tree.backupSets().at(1)->setRunningBackup(true);
    EXPECT_EQ(commands.runScript(tell("get now backups")), "{\"B\"}");
    target.tree.setSelection({target.tree.backupSets().at(1), target.tree.backupSets().at(0)});
    EXPECT_EQ(commands.runScript(tell("get selected IDs")), "{20, 10}");
    EXPECT_TRUE(commands.runScript(tell("get last backup dates")).startsWith("{\"0001-01-01T00:00:00Z\""));
    EXPECT_EQ(commands.runScript(tell("cancel backup with name \"Nobody\"")), "Backup has Canceled!");
    EXPECT_EQ(commands.runScript(tell("cancel backup")), "Backup has Canceled!");
    EXPECT_EQ(commands.runScript(tell("instant backup")), "Filepath is not valid.");
    EXPECT_EQ(commands.runScript(tell("instant backup with path \"/tmp/x\"")), "Backup is running...");
    EXPECT_EQ(target.instant, QStringList{"/tmp/x"});
}

TEST_F(ScriptingTest, ImportSentencesAnswerOnceTheSetsAreInOrWhyNot)
{
    const struct {
        QString script;
        QString answer;
    } cases[] = {
        {tell("import with path \"/files/sets.vantory3backupsets\""), "Import Done!"},
        {tell("import with path \"/files/refused.vantory3backupsets\""),
         "Import of \"/files/refused.vantory3backupsets\" failed: it is not a Vantory3 backup set file"},
        // The sentences after an import wait for it, and see its sets.
        {tell("import with path \"/files/sets.vantory3backupsets\"\nget names"), "{\"A\", \"B\", \"Folder\", \"Imported\", \"Imported\"}"},
        {tell("import with path \"sets.vantory3backupsets\""), "Script error: import needs the absolute path of an export file"},
        {tell("import"), "Script error: import needs the absolute path of an export file"},
        {tell("import with path 7"), "Script error: path needs a text in quotation marks"},
    };
    for (const auto& test : cases) {
        std::optional<QString> answer;
        commands.runScript(test.script, [&](const QString& result) { answer = result; });
        if (test.answer.startsWith("Import")) {
            EXPECT_FALSE(answer.has_value()) << "answered when the import has ended, not before";
        }
        ASSERT_TRUE(TestSupport::waitUntil([&] { return answer.has_value(); })) << test.script.toStdString();
        EXPECT_EQ(*answer, test.answer);
    }
    EXPECT_EQ(target.imported.size(), 3);
}

TEST(ScriptTexts, ResumeAndRunnerScripts)
{
    EXPECT_EQ(ScriptTexts::resumeScript({"A", "B \"2\""}, 32),
              "tell application \"Vantory3\"\nset finish up to 2\nbackup with name \"A\"\nbackup with name \"B \\\"2\\\"\"\nend tell");
    EXPECT_EQ(ScriptTexts::resumeScript({"A"}, 30), "tell application \"Vantory3\"\nbackup with name \"A\"\nend tell");
    EXPECT_EQ(ScriptTexts::resumeScript({"A"}, 0), "tell application \"Vantory3\"\nbackup with name \"A\"\nend tell");
}

TEST(ScheduledRunner, Arguments)
{
    const QString tellLine = "tell application \"Vantory3\"\n";
    const struct {
        QStringList arguments;
        std::optional<QString> script;
    } cases[] = {
        {{"runner", "-id", "12"}, tellLine + "backup with ID 12\nend tell"},
        {{"runner", "-shutdown", "-id", "12"}, tellLine + "set finish up to shutdown\nbackup with ID 12\nend tell"},
        {{"runner", "-quit"}, std::nullopt},
        {{"runner", "-id"}, std::nullopt},
        {{"runner"}, std::nullopt},
        {{"runner", "Photos", "Mail"}, tellLine + "backup with name \"Photos\"\nbackup with name \"Mail\"\nend tell"},
        {{"runner", "-id", "3", "-quit", "5"}, tellLine + "set finish up to quit app\nbackup with ID 3\nbackup with ID 5\nend tell"},
        {{"runner", "-quit", "-sleep", "-id", "4"},
         tellLine + "set finish up to quit app\nbackup with ID \"-sleep\"\nbackup with ID 4\nend tell"},
        {{"runner", "-id", "12\nquit"}, tellLine + "backup with ID \"12\\nquit\"\nend tell"},
        {{"runner", "50% \"off\""}, tellLine + "backup with name \"50% \\\"off\\\"\"\nend tell"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScheduledRunner::scriptForArguments(c.arguments), c.script) << c.arguments.join(' ').toStdString();
    EXPECT_TRUE(ScheduledRunner::wantsListing({"runner", "-l", "-id", "3"}));
}

TEST(ScheduledRunner, Listing)
{
    const QDateTime date = QDateTime::fromSecsSinceEpoch(1'700'000'000);
    const QVariantList sets{
        QVariantMap{{"id", 3}, {"name", "100% Photos"}, {"lastBackupDate", date}, {"backupTime", 42}, {"isFolder", false}},
        QVariantMap{{"id", 4}, {"name", "Folder"}, {"lastBackupDate", date}, {"backupTime", 0}, {"isFolder", true}}};
    const QStringList lines = ScheduledRunner::listing(sets).split('\n');
    ASSERT_EQ(lines.size(), 3);
    const QStringList first = lines.at(0).split('\t');
    ASSERT_EQ(first.size(), 6);
    EXPECT_EQ(first.at(0), "3");
    EXPECT_EQ(first.at(1), "100% Photos");
    EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4}$)").match(first.at(2)).hasMatch())
        << first.at(2).toStdString();
    EXPECT_EQ(first.at(3), "42");
    EXPECT_EQ(first.at(4), "");
    EXPECT_EQ(first.at(5), "");
    EXPECT_TRUE(lines.at(1).endsWith("\t\tFolder"));
    EXPECT_EQ(ScheduledRunner::listing({}), "");
    // One set, one line, whatever its name holds.
    const QString odd = ScheduledRunner::listing({QVariantMap{{"id", 5}, {"name", "Two\nlines\tand \\ back"}}});
    EXPECT_EQ(odd.count('\n'), 1) << odd.toStdString();
    EXPECT_EQ(odd.split('\t').at(1), "Two\\nlines\\tand \\\\ back");
}

TEST_F(ScriptingTest, RestoreSentences)
{
    // Set A (10) has a backed-up report and a folder; its source has an edited report.
    writeFile("10/backup/report.txt", "backed up");
    writeFile("10/backup/Photos/a.jpg", "jpeg");
    writeFile("10/source/report.txt", "edited");
    writeFile("10/outside.txt", "not in the backup");
    const BackupSetPtr a = target.tree.backupSetWithID(10);
    const struct {
        const char* sentence;
        const char* answer;
    } cases[] = {
        {R"(restore with name "Nobody" path "report.txt")", "Backupset is not found!"},
        {R"(restore with name "A")", "Script error: restore needs a path (\"\" restores everything)"},
        {R"(restore with name "Folder" path "")", "Restore of \"Folder\" did not start: a set folder has no backup of its own"},
        {R"(restore with name "A" path "../outside.txt")", "Restore of \"A\" did not start: the path leads out of the backup"},
        {R"(restore with name "A" path "/etc/passwd")", "Restore of \"A\" did not start: the path leads out of the backup"},
        {R"(restore with name "A" path "missing.txt")", "Restore of \"A\" did not start: nothing is at \"missing.txt\" in the backup"},
        {R"(restore with name "A" path "report.txt")", "Restore Start!"},
    };
    for (const auto& test : cases)
        EXPECT_EQ(commands.runScript(tell(test.sentence)), test.answer) << test.sentence;
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !a->runningBackup(); }));
    EXPECT_EQ(TestSupport::readFile(path("10/source/report.txt")), "backed up");
    EXPECT_EQ(TestSupport::readFile(path("10/source/report_Old.txt")), "edited");
    EXPECT_EQ(TestSupport::readFile(path("10/outside.txt")), "not in the backup");

    // By identifier, everything at once.
    EXPECT_EQ(commands.runScript(tell(R"(restore with ID 10 path "")")), "Restore Start!");
    EXPECT_EQ(commands.runScript(tell(R"(restore with ID 10 path "")")), "Restore of \"A\" did not start: it is running");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !a->runningBackup(); }));
    EXPECT_EQ(TestSupport::readFile(path("10/source/Photos/a.jpg")), "jpeg");
    EXPECT_EQ(TestSupport::readFile(path("10/source_Old/report.txt")), "backed up");
}

TEST_F(ScriptingTest, ACompressSetRestoresAMemberOfItsArchive)
{
    writeFile("10/source/letters/june.txt", "june");
    QDir().mkpath(path("10/backup"));
    const BackupSetPtr a = target.tree.backupSetWithID(10);
    a->setBackupStyle(3);
    EXPECT_EQ(commands.runScript(tell(R"(restore with name "A" path "source/letters/june.txt")")),
              "Restore of \"A\" did not start: the archive \"" + a->compressedArchivePath() + "\" is not found");
    ASSERT_TRUE(ArchiveWriter::compress(path("10/source"), a->compressedArchivePath()).ok);
    writeFile("10/source/letters/june.txt", "edited");
    EXPECT_EQ(commands.runScript(tell(R"(restore with name "A" path "source/letters/june.txt")")), "Restore Start!");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !a->runningBackup(); }));
    EXPECT_EQ(TestSupport::readFile(path("10/source/letters/june.txt")), "june");
    EXPECT_EQ(TestSupport::readFile(path("10/source/letters/june_Old.txt")), "edited");
}

TEST_F(ScriptingTest, AnFTPSetRestoresFromItsServer)
{
    writeFile("server/backup/letters/june.txt", "june on the server");
    writeFile("10/source/letters/june.txt", "edited");
    FTPTestServer server(path("server"));
    ASSERT_TRUE(server.started()) << server.errors().toStdString();
    const BackupSetPtr a = target.tree.backupSetWithID(10);
    a->setBackupStyle(6);
    a->FTPInfo()->setHostName(server.host());
    a->FTPInfo()->setUserName("backup");
    a->FTPInfo()->setPassword("secret");
    a->FTPInfo()->setDirectory("backup");
    EXPECT_EQ(commands.runScript(tell(R"(restore with name "A" path "../x")")),
              "Restore of \"A\" did not start: the path leads out of the backup");
    EXPECT_EQ(commands.runScript(tell(R"(restore with name "A" path "letters/june.txt")")), "Restore Start!");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !a->runningBackup(); }, std::chrono::seconds(30)));
    EXPECT_EQ(TestSupport::readFile(path("10/source/letters/june.txt")), "june on the server");
    EXPECT_EQ(TestSupport::readFile(path("10/source/letters/june_Old.txt")), "edited");
}

TEST_F(ScriptingTest, PreviewSentences)
{
    const struct {
        const char* sentence;
        const char* answer;
    } cases[] = {
        {R"(preview backup with name "A")", "copy\t>\tA.txt\n"},
        {R"(preview backup with ID 10)", "copy\t>\tA.txt\n"},
        {R"(preview backup with name "Nobody")", "Backupset is not found!"},
        {R"(preview backup)", "Script error: preview needs a name or an ID"},
        {R"(preview backup with name "Folder")", "Preview of \"Folder\" cannot be made: a set folder has no backup of its own"},
    };
    for (const auto& test : cases)
        EXPECT_EQ(commands.runScript(tell(test.sentence)), test.answer) << test.sentence;
}
