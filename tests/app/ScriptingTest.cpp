// SPDX-License-Identifier: GPL-3.0-or-later
#include "schedule/ScriptingCommands.h"

#include "app/SetFields.h"
#include "engine/finder/ArchiveWriter.h"
#include "runner/ScheduledRunner.h"
#include "sets/BackupSetTreeController.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QRegularExpression>
#include <QTimer>

#include "support/FTPTestServer.h"

#include <gtest/gtest.h>

#include <limits>

#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Runs script sentences through ScriptingCommands against a target that notes each backup request
// instead of carrying it out, then compares the answer text and the recorded requests. The tell
// helper wraps the sentences, runScript calls back into the target, and the tests read its lists
// and its tree. Imports and version readings answer from the event loop, so later sentences have
// to wait for them. Restores work on real files below the test's root and go on after their
// answer, so those tests wait until the set no longer runs. The remaining tests check the scripts
// and listings built from set names and runner arguments.
class RecordingTarget : public ScriptTarget {
public:
    BackupSetTreeController& treeController() override { return tree; }
    void runBackup(const BackupSetPtr& node) override { started.append(node->name()); }
    int quitMenuStatus() const override { return status; }
    void setQuitMenuStatus(int code) override { status = code; }
    void runInstantBackupForPath(const QString& path, const BackupSetPtr&) override { instant.append(path); }
    // One out parameter serves both results: the preview text when true is returned, the reason
    // for the refusal when false is. PreviewSentences expects that reason after "cannot be made:
    // ".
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
        // The path and the callback are captured by value because this method has returned by the
        // time the timer fires.
        QTimer::singleShot(0, [this, path, done] {
            // The ending of the path picks the failure, reported as 0 sets and a reason. Any other
            // path brings in one set.
            if (path.endsWith("refused.vantory3backupsets")) {
                done(0, "it is not a Vantory3 backup set file");
                return;
            }
            const BackupSetPtr set = BackupSet::backupSet();
            set->setName("Imported");
            // The set enters the tree before done is called, so a sentence that follows the import
            // in the same script already finds it.
            tree.addSetArray({set});
            done(1, QString());
        });
    }

    // The application's own reading, its answer from the event loop.
    void readVersions(const BackupSetPtr& set, const QString& path, VersionsDone done) override
    {
        // The history is read at once and only the delivery waits, so the answer shows the files
        // as they were when the sentence ran.
        const ItemVersions read = SetFields::versions(SetFields::historyPlace(*set), path);
        QTimer::singleShot(0, [read, done] { done(read); });
    }
    QString missingVersion(const BackupSetPtr& set, const QString& path, const QString& version) override
    {
        return SetFields::missingVersion(SetFields::historyPlace(*set), path, version);
    }

    BackupSetTreeController tree;
    QStringList imported;
    QStringList started;
    QStringList instant;
    // Status codes lie 30 above the numbers the sentences use: "set finish up to 2" stores 32, and
    // "get finish up" then answers 2. The starting value 30 is therefore 0 in a script.
    int status = 30;
};

// A set whose folders exist below `root`.
BackupSetPtr named(const QString& name, qint64 id, const QString& root)
{
    const BackupSetPtr set = BackupSet::backupSet();
    set->setName(name);
    set->setBackupSetID(id);
    // The identifier is also the folder's name, so set 10 has 10/source and 10/backup. The restore
    // and version tests write their files by these paths.
    const QString folder = root + QStringLiteral("/%1").arg(id);
    QDir().mkpath(folder + "/source");
    QDir().mkpath(folder + "/backup");
    set->setOriginalPath(folder + "/source");
    set->setBackupPath(folder + "/backup");
    // Comes after the folders are made and both paths are set, so that the check looks at the
    // finished set.
    set->checkReadyToBackup();
    return set;
}

// The body may hold several sentences, one to a line; they then run as one script with one answer,
// that of the last sentence.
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
        // The inner set is below the top level: "backup with ID 31" finds it, but "get names" does
        // not list it. The quotation marks in its name make every sentence that names it use
        // escapes.
        folder->setChildren({named("Inner \"quoted\"", 31, root())});
        target.tree.setBackupSets({named("A", 10, root()), named("B", 20, root()), folder});
    }
    RecordingTarget target;
    // Declared after target because it is built from it: members are constructed in order of
    // declaration and destroyed in reverse.
    ScriptingCommands commands{target};
};

// Checks both sides of each sentence, the text it answers and the exact list of sets the target
// was asked to start, so a refused sentence that still started something would fail.
TEST_F(ScriptingTest, BackupSentences)
{
    const BackupSetPtr unready = named("Unready", 40, root());
    // The folder made by named is replaced by one that does not exist. The target is still asked
    // to run the set, so "Unready" appears in started although the answer says that it did not
    // start.
    unready->setBackupPath(path("nowhere"));
    target.tree.setBackupSets(target.tree.backupSets() + QList<BackupSetPtr>{unready});
    // Positions count from 1, so number 2 is B. Number 0 is no position and leaves the choice to
    // the ID, which gives A, while a name that matches nothing ends the search even beside a valid
    // ID. An empty name counts as a name given, not as a missing one, which would start all sets.
    const struct {
        const char* sentence;
        QString result;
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
        {"backup with name \"Unready\"", "Backup \"Unready\" did not start: The backup folder \"" + path("nowhere") + "\" does not exist.", {"Unready"}},
        {"backup", "All Backup Start!", {"A", "B", "Folder", "Unready"}},
        {"backup with name 12", "Script error: name needs a text in quotation marks", {}},
        {"backup with ID \"12\"", "Script error: ID needs a number", {}},
        {"backup with colour 3", "Script error: unknown parameter at \"colour 3\"", {}},
        {"format disk", "Script error: unknown command \"format disk\"", {}},
    };
    for (const auto& c : cases) {
        // The target is shared by all cases, so the starts of the case before must go first.
        target.started.clear();
        EXPECT_EQ(commands.runScript(tell(c.sentence)), c.result) << c.sentence;
        EXPECT_EQ(target.started, c.started) << c.sentence;
    }
    // The three scripts are a line outside any tell block, a block for another application, and a
    // text whose quotation mark is never closed. Only the beginning of the error is compared, so
    // its details may change.
    EXPECT_TRUE(commands.runScript("rm -rf /").startsWith("Script error")) << "no shell here";
    EXPECT_TRUE(commands.runScript("tell application \"Finder\" to sleep").startsWith("Script error"));
    EXPECT_TRUE(commands.runScript(tell("backup with name \"x")).startsWith("Script error"));
}

TEST_F(ScriptingTest, AnEmptyTreeStartsNothing)
{
    target.tree.setBackupSets({});
    // A backup of all sets is no error when there are none: the answer stays the same and only the
    // empty list shows that nothing ran.
    EXPECT_EQ(commands.runScript(tell("backup")), "All Backup Start!");
    EXPECT_TRUE(target.started.isEmpty());
}

// Each value is set and read back. A number out of range resets the action instead of leaving the
// last one: 4 comes right after 2 in the table, and the status must fall from 32 to 30.
TEST_F(ScriptingTest, FinishActions)
{
    // Two large numbers are accepted as input as well: 1112884786 gives 32 as 2 does, and
    // 1112884790, four higher, gives 30 as 4 does.
    const struct {
        const char* sentence;
        int code;
    } cases[] = {{"set finish up to quit app", 31}, {"set finish up to sleep", 32}, {"set finish up to shutdown", 33},
                 {"set finish up to 2", 32},        {"set finish up to 4", 30},     {"set finish up to 1112884786", 32},
                 {"set finish up to 1112884790", 30}, {"set finish up to 0", 30}};
    for (const auto& c : cases) {
        commands.runScript(tell(c.sentence));
        EXPECT_EQ(target.status, c.code) << c.sentence;
        // Reading goes the other way, code minus 30, so shutdown with code 33 is answered as "3".
        EXPECT_EQ(commands.runScript(tell("get finish up")), QString::number(c.code - 30));
    }
    EXPECT_TRUE(commands.runScript(tell("set finish up to later")).startsWith("Script error"));
}

TEST_F(ScriptingTest, PropertiesAndOtherCommands)
{
    // Lists cover the top level only: the folder stands there by its own name, without the set
    // inside it.
    EXPECT_EQ(commands.runScript(tell("get names")), "{\"A\", \"B\", \"Folder\"}");
    EXPECT_EQ(commands.runScript(tell("get backup times")), "{0, 0, 0}");
    // The same property has two forms. A set that was never backed up gives 0 as a number and "Not
    // yet" as a string.
    EXPECT_EQ(commands.runScript(tell("get backup times as string")), "{\"Not yet\", \"Not yet\", \"Not yet\"}");
    EXPECT_EQ(commands.runScript(tell("get now backups")), "{}");
    // Only the flag is set, with no run behind it; the next line must then find B and no other
    // set.
    target.tree.backupSets().at(1)->setRunningBackup(true);
    EXPECT_EQ(commands.runScript(tell("get now backups")), "{\"B\"}");
    // B is put before A on purpose: the answer {20, 10} keeps the order of the selection, not that
    // of the tree.
    target.tree.setSelection({target.tree.backupSets().at(1), target.tree.backupSets().at(0)});
    EXPECT_EQ(commands.runScript(tell("get selected IDs")), "{20, 10}");
    // A set without a backup still has a date, the first day of year 1, so the list keeps one
    // entry for each set.
    EXPECT_TRUE(commands.runScript(tell("get last backup dates")).startsWith("{\"0001-01-01T00:00:00Z\""));
    // Cancelling answers the same text whether or not the set is known, unlike "backup", which
    // reports a missing set.
    EXPECT_EQ(commands.runScript(tell("cancel backup with name \"Nobody\"")), "Backup has Canceled!");
    EXPECT_EQ(commands.runScript(tell("cancel backup")), "Backup has Canceled!");
    EXPECT_EQ(commands.runScript(tell("instant backup")), "Filepath is not valid.");
    EXPECT_EQ(commands.runScript(tell("instant backup with path \"/tmp/x\"")), "Backup is running...");
    // Exactly one path was handed over, so the sentence without a path was refused before it
    // reached the target.
    EXPECT_EQ(target.instant, QStringList{"/tmp/x"});
}

// Uses the form of runScript that takes a callback, since the result of an import is known only
// after the event loop has turned.
TEST_F(ScriptingTest, ImportSentencesAnswerOnceTheSetsAreInOrWhyNot)
{
    // The cases share one tree. The first adds an "Imported" set and the third adds another, which
    // is why the name appears twice in the third answer. A relative path, no path and a number are
    // refused without asking the target.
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
        // The callback writes into answer by reference, so each round has to wait for it before
        // the variable goes out of scope.
        commands.runScript(test.script, [&](const QString& result) { answer = result; });
        // Matches "Import Done!" and "Import of …" alone. Script errors may answer at once, and
        // the case that ends with "get names" is left out of this check because its answer starts
        // with a brace.
        if (test.answer.startsWith("Import")) {
            EXPECT_FALSE(answer.has_value()) << "answered when the import has ended, not before";
        }
        // Waiting also lets the event loop run the target's zero timer, without which no import
        // would end. It is an ASSERT because the next line dereferences the optional.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return answer.has_value(); })) << test.script.toStdString();
        EXPECT_EQ(*answer, test.answer);
    }
    // Three of the six scripts passed their checks and reached the target: the plain import, the
    // refused file and the import followed by "get names".
    EXPECT_EQ(target.imported.size(), 3);
}

// The number is a status code as in RecordingTarget: 32 becomes "set finish up to 2" ahead of the
// backups, while 30 and 0 add no such sentence. Quotation marks in names are escaped so that the
// script can be read back.
TEST(ScriptTexts, ResumeAndRunnerScripts)
{
    EXPECT_EQ(ScriptTexts::resumeScript({"A", "B \"2\""}, 32),
              "tell application \"Vantory3\"\nset finish up to 2\nbackup with name \"A\"\nbackup with name \"B \\\"2\\\"\"\nend tell");
    EXPECT_EQ(ScriptTexts::resumeScript({"A"}, 30), "tell application \"Vantory3\"\nbackup with name \"A\"\nend tell");
    EXPECT_EQ(ScriptTexts::resumeScript({"A"}, 0), "tell application \"Vantory3\"\nbackup with name \"A\"\nend tell");
}

// Turns the runner's command line into a script. There is no script, rather than an empty one,
// when the arguments name no set.
TEST(ScheduledRunner, Arguments)
{
    const QString tellLine = "tell application \"Vantory3\"\n";
    // "-id" holds for every item wherever it stands, so in "-quit -sleep -id 4" the item before it
    // is an ID too. Only the first finishing option counts there, and "-sleep" becomes an item. An
    // ID that is no number is written as a quoted text, with its newline escaped, so an argument
    // cannot add a sentence of its own.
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
    // "-l" asks for the listing even when sets are named after it.
    EXPECT_TRUE(ScheduledRunner::wantsListing({"runner", "-l", "-id", "3"}));
}

TEST(ScheduledRunner, Listing)
{
    const QDateTime date = QDateTime::fromSecsSinceEpoch(1'700'000'000);
    // The percent sign in the first name must come out unchanged, which a name used as part of a
    // format string would not ensure.
    const QVariantList sets{
        QVariantMap{{"id", 3}, {"name", "100% Photos"}, {"lastBackupDate", date}, {"backupTime", 42}, {"isFolder", false}},
        QVariantMap{{"id", 4}, {"name", "Folder"}, {"lastBackupDate", date}, {"backupTime", 0}, {"isFolder", true}}};
    const QStringList lines = ScheduledRunner::listing(sets).split('\n');
    // Two sets give three parts because every line ends with a newline, which leaves an empty part
    // after the last one.
    ASSERT_EQ(lines.size(), 3);
    const QStringList first = lines.at(0).split('\t');
    ASSERT_EQ(first.size(), 6);
    EXPECT_EQ(first.at(0), "3");
    EXPECT_EQ(first.at(1), "100% Photos");
    // Only the shape is compared, a date, a time and a signed four-digit offset, not the moment
    // itself.
    EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4}$)").match(first.at(2)).hasMatch())
        << first.at(2).toStdString();
    EXPECT_EQ(first.at(3), "42");
    EXPECT_EQ(first.at(4), "");
    EXPECT_EQ(first.at(5), "");
    // The sixth field tells a folder from a set: it holds "Folder" here and is empty in the first
    // line. The field before it stays empty but keeps its place.
    EXPECT_TRUE(lines.at(1).endsWith("\t\tFolder"));
    EXPECT_EQ(ScheduledRunner::listing({}), "");
    // One set, one line, whatever its name holds.
    const QString odd = ScheduledRunner::listing({QVariantMap{{"id", 5}, {"name", "Two\nlines\tand \\ back"}}});
    // The one newline is the end of the line itself. The name's own newline and tab are written as
    // escapes, and its backslash is doubled so that it cannot be taken for the start of one.
    EXPECT_EQ(odd.count('\n'), 1) << odd.toStdString();
    EXPECT_EQ(odd.split('\t').at(1), "Two\\nlines\\tand \\\\ back");
}

TEST_F(ScriptingTest, RestoreSentences)
{
    // Set A (10) has a backed-up report and a folder; its source has an edited report.
    writeFile("10/backup/report.txt", "backed up");
    writeFile("10/backup/Photos/a.jpg", "jpeg");
    writeFile("10/source/report.txt", "edited");
    // This file really exists one level above the backup, so the refusal of "../outside.txt" comes
    // from the path rule and not from a missing file.
    writeFile("10/outside.txt", "not in the backup");
    const BackupSetPtr a = target.tree.backupSetWithID(10);
    // All but the last sentence are refused, so the source is still unchanged when the one real
    // restore begins.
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
    // "Restore Start!" is answered before the files are in place. The files may be read only once
    // the running flag has fallen.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !a->runningBackup(); }));
    EXPECT_EQ(TestSupport::readFile(path("10/source/report.txt")), "backed up");
    // A restore in place never overwrites: the edited report moves aside under a name with _Old
    // before the extension.
    EXPECT_EQ(TestSupport::readFile(path("10/source/report_Old.txt")), "edited");
    EXPECT_EQ(TestSupport::readFile(path("10/outside.txt")), "not in the backup");

    // By identifier, everything at once.
    EXPECT_EQ(commands.runScript(tell(R"(restore with ID 10 path "")")), "Restore Start!");
    // No events are processed between the two sentences, so the first restore is still running and
    // the second must be refused.
    EXPECT_EQ(commands.runScript(tell(R"(restore with ID 10 path "")")), "Restore of \"A\" did not start: it is running");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !a->runningBackup(); }));
    EXPECT_EQ(TestSupport::readFile(path("10/source/Photos/a.jpg")), "jpeg");
    // An empty path restores the folder as a whole, so the entire source moves to source_Old. The
    // report in it reads "backed up" because the first restore had put it there.
    EXPECT_EQ(TestSupport::readFile(path("10/source_Old/report.txt")), "backed up");
}

TEST_F(ScriptingTest, ACompressSetRestoresAMemberOfItsArchive)
{
    writeFile("10/source/letters/june.txt", "june");
    QDir().mkpath(path("10/backup"));
    const BackupSetPtr a = target.tree.backupSetWithID(10);
    a->setBackupStyle(3);
    // Asked before any archive exists, so the refusal has to name the path where one was looked
    // for.
    EXPECT_EQ(commands.runScript(tell(R"(restore with name "A" path "source/letters/june.txt")")),
              "Restore of \"A\" did not start: the archive \"" + a->compressedArchivePath() + "\" is not found");
    ASSERT_TRUE(ArchiveWriter::compress(path("10/source"), a->compressedArchivePath()).ok);
    // Edited after the archive was made, so "june" can come back only from the archive. Member
    // paths begin with "source/", the name of the folder that was packed.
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
    // With this style the restore reads from the server described by FTPInfo; the set's local
    // backup folder stays empty in this test.
    a->setBackupStyle(6);
    a->FTPInfo()->setHostName(server.host());
    a->FTPInfo()->setUserName("backup");
    a->FTPInfo()->setPassword("secret");
    // Relative to the folder the server offers, so letters/june.txt is found at
    // server/backup/letters/june.txt on disk.
    a->FTPInfo()->setDirectory("backup");
    EXPECT_EQ(commands.runScript(tell(R"(restore with name "A" path "../x")")),
              "Restore of \"A\" did not start: the path leads out of the backup");
    EXPECT_EQ(commands.runScript(tell(R"(restore with name "A" path "letters/june.txt")")), "Restore Start!");
    // Allows 30 seconds because the file comes through real FTP connections.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !a->runningBackup(); }, std::chrono::seconds(30)));
    EXPECT_EQ(TestSupport::readFile(path("10/source/letters/june.txt")), "june on the server");
    EXPECT_EQ(TestSupport::readFile(path("10/source/letters/june_Old.txt")), "edited");
}

TEST_F(ScriptingTest, PreviewSentences)
{
    // A preview needs one set, so the bare sentence is an error here, where "backup" alone means
    // all sets. A good answer is the target's text unchanged, with its tabs and final newline.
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

// Set A's backup as three runs with history left it: the report changed
// twice, another file removed by the first run.
class KeptVersionsTest : public ScriptingTest {
protected:
    void SetUp() override
    {
        // Comes first because it builds the tree with set A, whose folders the files below are
        // written into.
        ScriptingTest::SetUp();
        // The history lies beside the backup folder, under its name with _History. Each generation
        // is named after its time, so 261201_100000 is 1 December 2026 at 10:00, and holds only
        // the items that run replaced or removed.
        writeFile("10/backup_History/backup_261201_100000/report.txt", "first");
        writeFile("10/backup_History/backup_261201_100000/gone.txt", "deleted one");
        writeFile("10/backup_History/backup_261210_100000/report.txt", "second");
        writeFile("10/backup_History/backup_261210_100000/Photos/a.jpg", "old jpeg");
        // Found in this generation and not in the present backup, which makes it a deleted item of
        // Photos.
        writeFile("10/backup_History/backup_261210_100000/Photos/lost.jpg", "lost jpeg");
        writeFile("10/backup/report.txt", "third");
        writeFile("10/backup/Photos/a.jpg", "jpeg");
        writeFile("10/source/report.txt", "edited");
    }
    // The lines of an answer, each cut into its fields.
    static QList<QStringList> fields(const QString& answer)
    {
        QList<QStringList> lines;
        // Skipping empty parts drops the piece after the last newline. The cut at tabs skips
        // nothing, so an empty field keeps its position.
        for (const QString& line : answer.split('\n', Qt::SkipEmptyParts))
            lines.append(line.split('\t'));
        return lines;
    }
};

TEST_F(KeptVersionsTest, VersionsSentencesListEveryKeptVersionAndTheDeletedItems)
{
    const QList<QStringList> report = fields(commands.runScript(tell(R"(versions with name "A" path "report.txt")")));
    ASSERT_EQ(report.size(), 3);
    // The present version comes first, then the generations from newest to oldest. The size 5 is
    // the length of "third". The date field is compared with itself because it depends on when the
    // test wrote the file.
    EXPECT_EQ(report.at(0), QStringList({"now", "-", "5", report.at(0).at(3), "file"}));
    EXPECT_EQ(report.at(1).mid(0, 1), QStringList{"backup_261210_100000"});
    EXPECT_EQ(report.at(1).at(2), "6") << "its size";
    EXPECT_EQ(report.at(2).mid(0, 1), QStringList{"backup_261201_100000"});
    EXPECT_EQ(QDateTime::fromString(report.at(2).at(1), Qt::ISODate), QDateTime(QDate(2026, 12, 1), QTime(10, 0)))
        << "the generation's date, from its name";

    // A folder: its versions, then what only the history still holds in it.
    const QList<QStringList> root = fields(commands.runScript(tell(R"(versions with ID 10 path "")")));
    // The present folder, two generations and gone.txt make four lines. Photos/lost.jpg is missing
    // here because a folder lists only what was deleted directly in it.
    ASSERT_EQ(root.size(), 4);
    EXPECT_EQ(root.at(0).at(4), "folder");
    EXPECT_EQ(root.at(3).mid(0, 3), QStringList({"deleted", "gone.txt", "backup_261201_100000"}));
    const QList<QStringList> photos = fields(commands.runScript(tell(R"(versions with name "A" path "Photos")")));
    // Only one generation holds Photos, so this is the present folder, that generation and
    // lost.jpg.
    ASSERT_EQ(photos.size(), 3);
    EXPECT_EQ(photos.at(2).mid(0, 3), QStringList({"deleted", "lost.jpg", "backup_261210_100000"}));

    const struct {
        const char* sentence;
        const char* answer;
    } refused[] = {
        {R"(versions with name "Nobody" path "report.txt")", "Backupset is not found!"},
        {R"(versions with name "A")", "Script error: versions needs a path (\"\" is the backup's root)"},
        {R"(versions with name "A" path "../outside.txt")",
         "Versions of \"../outside.txt\" of \"A\" cannot be listed: the path leads out of the backup"},
        {R"(versions with name "A" path "never.txt")", "Versions of \"never.txt\" of \"A\" cannot be listed: no version of never.txt is kept"},
        {R"(versions with name "Folder" path "")", "Versions of \"\" of \"Folder\" cannot be listed: a set folder has no backup of its own"},
    };
    for (const auto& test : refused)
        EXPECT_EQ(commands.runScript(tell(test.sentence)), test.answer) << test.sentence;
    // The sentences after one wait for its answer.
    EXPECT_EQ(commands.runScript(tell("versions with name \"A\" path \"report.txt\"\nget names")), "{\"A\", \"B\", \"Folder\"}");
}

TEST_F(KeptVersionsTest, AVersionsLineShowsTheBytesOfANameThatIsNotUTF8)
{
    // The byte e9 followed by a space is not valid UTF-8, so the name is put together as bytes; a
    // QString could not carry it to the disk unchanged.
    const QByteArray raw = QFile::encodeName(path("10/backup_History/backup_261201_100000/")) + "caf\xe9 a\tb.txt";
    const int fd = ::open(raw.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const QString answer = commands.runScript(tell(R"(versions with name "A" path "")"));
    // The bad byte is shown as \xE9 and the tab as \t, so the name stays one field of its line.
    EXPECT_TRUE(answer.contains("\ndeleted\tcaf\\xE9 a\\tb.txt\tbackup_261201_100000\t")) << answer.toStdString();
}

TEST_F(KeptVersionsTest, RestoreSentencesTakeAVersionAndAFolder)
{
    const BackupSetPtr a = target.tree.backupSetWithID(10);
    const QString restored = path("restored");
    // Waits after each sentence, since a restore still running would make the next one fail with
    // "it is running". After a refusal the flag is already down and the wait ends at once.
    const auto restore = [&](const QString& sentence) {
        const QString answer = commands.runScript(tell(sentence));
        EXPECT_TRUE(TestSupport::waitUntil([&] { return !a->runningBackup(); }));
        return answer;
    };
    // The version before last into another folder: nothing in the source changes.
    EXPECT_EQ(restore(R"(restore with name "A" path "report.txt" version "261201_100000" to ")" + restored + "\""), "Restore Start!");
    EXPECT_EQ(TestSupport::readFile(path("restored/report.txt")), "first");
    EXPECT_EQ(TestSupport::readFile(path("10/source/report.txt")), "edited");
    // Restoring into another folder displaces nothing in the source, so no _Old copy may appear
    // there. The version was given without the "backup_" prefix, which works as well as the full
    // name.
    EXPECT_FALSE(QFile::exists(path("10/source/report_Old.txt")));
    // By the generation's name, in place: the present item moved aside.
    EXPECT_EQ(restore(R"(restore with name "A" path "report.txt" version "backup_261210_100000")"), "Restore Start!");
    EXPECT_EQ(TestSupport::readFile(path("10/source/report.txt")), "second");
    EXPECT_EQ(TestSupport::readFile(path("10/source/report_Old.txt")), "edited");
    // A deleted file comes back as its latest version.
    EXPECT_EQ(restore(R"(restore with name "A" path "gone.txt" version "latest")"), "Restore Start!");
    // The present backup has no gone.txt, so "latest" has to go back to the newest generation that
    // holds it, 261201_100000.
    EXPECT_EQ(TestSupport::readFile(path("10/source/gone.txt")), "deleted one");
    EXPECT_TRUE(a->restoreVersion().isEmpty()) << "nothing of a request is left for the next restore";
    EXPECT_TRUE(a->restoreTargetFolder().isEmpty());

    // Each sentence breaks one rule: an unknown generation, one without the item, an item never
    // kept, a relative target, a target inside the backup or its history, or a target below
    // something that is a file.
    const struct {
        QString sentence;
        QString answer;
    } refused[] = {
        {R"(restore with name "A" path "report.txt" version "991231_235959")",
         "Restore of \"A\" did not start: the history holds no generation \"991231_235959\""},
        {R"(restore with name "A" path "gone.txt" version "261210_100000")",
         "Restore of \"A\" did not start: the generation backup_261210_100000 holds no gone.txt"},
        {R"(restore with name "A" path "never.txt" version "latest")", "Restore of \"A\" did not start: no version of never.txt is kept"},
        {R"(restore with name "A" path "report.txt" to "relative/folder")",
         "Restore of \"A\" did not start: the folder to restore into must be an absolute path"},
        {R"(restore with name "A" path "report.txt" to ")" + path("10/backup/Photos") + "\"",
         "Restore of \"A\" did not start: the folder to restore into \"" + path("10/backup/Photos")
             + "\" is inside the backup or its history"},
        {R"(restore with name "A" path "report.txt" to ")" + path("10/source/report.txt/restored") + "\"",
         "Restore of \"A\" did not start: the folder to restore into \"" + path("10/source/report.txt/restored")
             + "\" cannot be made: \"" + path("10/source/report.txt") + "\" is not a folder"},
        {R"(restore with name "A" path "report.txt" to ")" + path("10/backup_History") + "\"",
         "Restore of \"A\" did not start: the folder to restore into \"" + path("10/backup_History")
             + "\" is inside the backup or its history"},
    };
    for (const auto& test : refused)
        EXPECT_EQ(commands.runScript(tell(test.sentence)), test.answer) << test.sentence.toStdString();
    // "second" was put there by the restore in place above, so no refused sentence touched the
    // report.
    EXPECT_EQ(TestSupport::readFile(path("10/source/report.txt")), "second") << "nothing more was restored";
    EXPECT_FALSE(a->runningBackup());
}

TEST_F(KeptVersionsTest, AnFTPSetKeepsNoEarlierVersions)
{
    const BackupSetPtr a = target.tree.backupSetWithID(10);
    // The history folder from SetUp is still on disk, so it is the style alone that makes both
    // sentences fail.
    a->setBackupStyle(6);
    EXPECT_EQ(commands.runScript(tell(R"(restore with name "A" path "report.txt" version "261201_100000")")),
              "Restore of \"A\" did not start: an FTP set keeps no earlier versions");
    EXPECT_EQ(commands.runScript(tell(R"(versions with name "A" path "report.txt")")),
              "Versions of \"report.txt\" of \"A\" cannot be listed: an FTP set keeps no earlier versions");
}

TEST_F(ScriptingTest, PositionsAndIdentifiersAtTheEdgesOfTheRange)
{
    // The smallest and largest 64-bit numbers: no position, and identifiers like any other.
    const BackupSetPtr top = named("Top", std::numeric_limits<qint64>::max(), root());
    target.tree.setBackupSets(target.tree.backupSets() + QList<BackupSetPtr>{top});
    // The smallest 64-bit number has no positive counterpart, so it must be read and rejected as a
    // position without being negated.
    EXPECT_EQ(commands.runScript(tell("backup with number -9223372036854775808")), "Backupset is not found!");
    // As with number 0, a number that is no position leaves the choice to the ID, here the largest
    // one there is.
    EXPECT_EQ(commands.runScript(tell("backup with number -9223372036854775808 with ID 9223372036854775807")), "Backup Start!");
    EXPECT_EQ(target.started, QStringList{"Top"});
}
