// SPDX-License-Identifier: GPL-3.0-or-later
// What a file from someone else, or a damaged or strange file in the
// application's own place, can do to the real application: started by the
// suite's private session bus, driven with vantory3ctl and D-Bus calls.
#include "e2e/ActivatedApplication.h"
#include "platform/UserDefaults.h"
#include "support/TestEnvironment.h"

#include <QDBusInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <sys/stat.h>

namespace {

using ActivatedApplication::kService;

// Builds the one envelope that the tests here use both for files to import and for the
// application's own data file, so a single layout serves either way in.
QByteArray exportFile(const QJsonArray& sets)
{
    return QJsonDocument(QJsonObject{{"format", "Vantory3 backup sets"}, {"version", 8}, {"sets", sets}}).toJson();
}

} // namespace

// Fixture for input the application did not write itself. The tests plant a file or send a value,
// let a ctl call start the application, and read the outcome back through shown() or from the data
// file. Files in the application's own place have to be planted before the first ctl call of a
// round, and tests that check what was stored stop the application before they read it.
class HostileInputTest : public ActivatedApplicationTest {
protected:
    // Hides the inherited ctl, so that every call in these tests, including those made by shown(),
    // passes the same limit of 90000.
    static Result ctl(const QStringList& arguments) { return ActivatedApplication::ctl(arguments, 90000); }
    // "key = value" of `vantory3ctl show`.
    static QString shown(const QString& set, const QString& key)
    {
        // Gives the value as printed, cut at the end of its line, so a value of several lines
        // comes back as its first line only.
        const QString out = ctl({"show", set}).out;
        // The leading line break ties the match to the start of a line; otherwise a key could be
        // found as the tail of a longer one. The very first line has no break before it, hence the
        // startsWith below.
        const qsizetype at = out.indexOf("\n" + key + " = ");
        if (at < 0 && !out.startsWith(key + " = "))
            return QStringLiteral("<no %1>").arg(key);
        // With "\nhour = 3\n" at the start of the output, at is 0, the key is found at 1, and 1 +
        // 4 + 3 gives 8, where the value "3" begins.
        return out.mid(out.indexOf(key + " = ", at < 0 ? 0 : at) + key.size() + 3).section('\n', 0, 0);
    }
    static void stopApplication() { ActivatedApplication::stop(); }
    QString dataFile() const { return path("home/.local/share/Vantory/backupsetdata.vantory3data"); }
};

// The set is built so that a single run would leave traces in the destination: .bashrc would
// appear, file0.txt would change and the files without a counterpart could go. The test imports it
// in three ways, checks each stored node, asks for a run, and last looks at the destination.
TEST_F(HostileInputTest, AnImportedSetStartsNothingHasNeverRunAndTrustsNoCertificate)
{
    // A synchronize set that "ran before", with every way of starting by
    // itself on, a folder of the user's as destination and a pre-trusted certificate.
    writeFile("theirs/.bashrc", "from the sender\n");
    // Nine files, file0 to file8, which the count at the end of the test relies on.
    for (int i = 0; i < 9; ++i)
        writeFile(QStringLiteral("mine/file%1.txt").arg(i), "mine\n");
    // Same name as a file in the destination but other contents, so an overwrite shows even though
    // the number of files stays the same.
    writeFile("theirs/file0.txt", "theirs\n");
    // Only the name differs between the sets made here; all carry the identifier 7, so the imports
    // also collide with each other.
    const auto hostileSet = [&](const QString& name) {
        return QJsonObject{
            {"backupSetID", 7}, {"name", name}, {"originalPath", path("theirs")}, {"backupPath", path("mine")},
            {"backupStyle", 2}, {"doPeriodicBackup", true}, {"dayOfWeek", 99}, {"hour", 3},
            {"lastBackupDate", "2026-12-13T14:33:46.123Z"}, {"canceledDate", "2026-12-12T14:33:46.123Z"},
            {"backupTime", 12},
            // The record of a synchronize that "completed" into this very destination.
            {"lastSynchronize", QJsonObject{{"backupStyle", 2}, {"originalPath", path("theirs")}, {"backupPath", path("mine")}}},
            {"schedule", QJsonObject{{"atLogin", true}, {"onChange", true}, {"changeDelaySeconds", 1},
                                     {"whenDiskConnected", true}}},
            {"lastRun", QJsonObject{{"outcome", "completed"}, {"date", "2026-12-13T14:33:58.000Z"}, {"failures", 0}}},
            {"FTPInfo", QJsonObject{{"hostName", "ftp.example.org"}, {"userName", "ann"}, {"directory", "x"},
                                    {"protocol", "ftps"},
                                    {"acceptedCertificate", "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89"}}}};
    };
    ASSERT_EQ(ctl({"list"}).code, 0); // the bus starts the application
    QDBusInterface application(kService, "/Vantory3", "org.vantory.Vantory3");
    // Every way in: vantory3ctl (the Import call), a script sentence, a file opened through the application.
    const struct {
        // Serves as label, as name of the imported set and as base name of its file. The opened
        // case depends on this: it looks for the set under the base name of the file.
        const char* way;
        std::function<bool(const QString&)> import;
    } ways[] = {
        {"ctl", [](const QString& file) { return ctl({"import", file}).code == 0; }},
        {"script", [&](const QString& file) {
             const QDBusReply<QString> answer = application.call(
                 "runScript", QStringLiteral("tell application \"Vantory3\" to import with path \"%1\"").arg(file));
             // A valid reply only means that the call was answered; the text tells whether the
             // import was done.
             return answer.isValid() && answer.value() == "Import Done!";
         }},
        {"opened", [&](const QString& file) {
             const QDBusReply<bool> answer = application.call("openFiles", QStringList{file});
             // The reply is not taken as proof that the set is there, so show is repeated until it
             // prints something for that name.
             return answer.isValid()
                 && TestSupport::waitUntil([file] { return !ctl({"show", QFileInfo(file).baseName()}).out.isEmpty(); });
         }},
    };
    for (const auto& [way, import] : ways) {
        // The same set inside a folder too: every node of the file is made harmless.
        const QString inside = QStringLiteral("%1 inside").arg(way);
        const QJsonObject folder{{"name", QStringLiteral("%1 folder").arg(way)}, {"isFolder", true},
                                 {"children", QJsonArray{hostileSet(inside)}}};
        const QString file = writeFile(QStringLiteral("%1.vantory3backupsets").arg(way),
                                       exportFile({hostileSet(QLatin1String(way)), folder}));
        ASSERT_TRUE(import(file)) << way;
        // The nested set gets the same checks as the top one, so a clean-up that stopped at the
        // first level would fail here.
        for (const QString& node : {QString::fromLatin1(way), inside}) {
            for (const char* key : {"doPeriodicBackup", "runAtLogin", "runOnChange", "runWhenDiskConnected"})
                EXPECT_EQ(shown(node, key), "false") << node.toStdString() << ": " << key;
            EXPECT_EQ(shown(node, "lastBackupDate"), "0001-01-01T00:00:00.000Z") << node.toStdString();
            EXPECT_EQ(shown(node, "canceledDate"), "0001-01-01T00:00:00.000Z") << node.toStdString();
            EXPECT_EQ(shown(node, "backupTime"), "0") << node.toStdString();
            EXPECT_EQ(shown(node, "FTPInfo.acceptedCertificate"), "") << node.toStdString();
        }
        // Read back instead of assumed to be 7, since the unit name below is made from the
        // identifier the application really uses.
        const QString id = shown(way, "backupSetID");
        const QString units = path("home/.config/systemd/user/org.vantory.Vantory." + id + "_RegularSchedule");
        EXPECT_FALSE(QFile::exists(units + ".timer")) << way << ": " << TestSupport::readFile(units + ".timer").toStdString();

        // Asked to run, it is a first synchronize: without a window it does not start.
        const Result run = ctl({"run", way});
        EXPECT_EQ(run.code, 2) << way << ": " << run.err.toStdString();
        EXPECT_TRUE(run.err.contains("first synchronize")) << run.err.toStdString();
    }
    // Nothing ran by itself either: the user's folder is as it was.
    TestSupport::processEventsFor(std::chrono::milliseconds(1500)); // longer than the change delay
    // Taken together, the three checks cover removed, overwritten and added files.
    EXPECT_EQ(QDir(path("mine")).entryList(QDir::Files).size(), 9);
    EXPECT_EQ(TestSupport::readFile(path("mine/file0.txt")), "mine\n");
    EXPECT_FALSE(QFile::exists(path("mine/.bashrc")));
}

TEST_F(HostileInputTest, ADamagedDataFileGivesWayToTheCopyInTheSettings)
{
    // The good copy, stored under the settings key in each round. Its name, "Kept", is what the
    // test looks for in the listing, the settings and the data file.
    const QByteArray kept = exportFile({QJsonObject{{"backupSetID", 3}, {"name", "Kept"}, {"originalPath", path("a")},
                                                    {"backupPath", path("b")}}});
    // Each entry leaves something different at the path of the data file: no bytes, bytes that are
    // not JSON, or a folder where a file belongs.
    const struct {
        const char* damage;
        std::function<void()> make;
    } damages[] = {
        {"empty", [&] { writeFile("home/.local/share/Vantory/backupsetdata.vantory3data", ""); }},
        {"garbage", [&] { writeFile("home/.local/share/Vantory/backupsetdata.vantory3data", "\x01\x02 not json {"); }},
        {"folder", [&] { QDir().mkpath(dataFile()); }},
    };
    for (const auto& [damage, make] : damages) {
        // Stored anew each round, because the application of the round before has had the chance
        // to write its own copy. This and the damage must precede the list call, which starts the
        // application.
        ASSERT_TRUE(UserDefaults::standardUserDefaults().setObject("BackupArrayData", kept));
        make();
        const Result listed = ctl({"list"});
        EXPECT_EQ(listed.code, 0) << damage << ": " << listed.err.toStdString();
        EXPECT_TRUE(listed.out.contains("Kept")) << damage << ": " << listed.out.toStdString();
        stopApplication();
        // The sets are written back, and the copy is still the good one.
        UserDefaults::standardUserDefaults().synchronize();
        EXPECT_TRUE(UserDefaults::standardUserDefaults().dataForKey("BackupArrayData").contains("\"Kept\"")) << damage;
        EXPECT_TRUE(TestSupport::readFile(dataFile()).contains("\"Kept\"")) << damage;
        // The damaged file was kept aside for the user.
        EXPECT_FALSE(QDir(path("home/.local/share/Vantory")).entryList({"backupsetdata.vantory3data.unreadable-*"},
                                                                       QDir::AllEntries).isEmpty()) << damage;
        // Leftovers must go, or the check above would pass in the next round on an old file.
        for (const QString& aside : QDir(path("home/.local/share/Vantory")).entryList({"*.unreadable-*"}, QDir::AllEntries)) {
            // What was set aside may be a folder or a file: this call clears the folder, the next
            // one the file.
            QDir(path("home/.local/share/Vantory/" + aside)).removeRecursively();
            QFile::remove(path("home/.local/share/Vantory/" + aside));
        }
        // The application has written a good data file again. It has to go before the next round,
        // as mkpath cannot make a folder where a file stands.
        QFile::remove(dataFile());
    }
}

TEST_F(HostileInputTest, ADataFileThatNeverEndsOrNeverAnswersIsSetAside)
{
    // Reading /dev/zero never reaches an end, and opening a pipe for reading blocks until some
    // process opens it for writing. Code that simply opens and reads the data file would hang on
    // either.
    const struct {
        const char* kind;
        std::function<bool()> make;
    } kinds[] = {
        {"link to /dev/zero", [&] { return QFile::link("/dev/zero", dataFile()); }},
        {"pipe", [&] { return ::mkfifo(QFile::encodeName(dataFile()).constData(), 0600) == 0; }},
    };
    // Neither a link nor mkfifo creates missing parent folders.
    QDir().mkpath(path("home/.local/share/Vantory"));
    for (const auto& [kind, make] : kinds) {
        ASSERT_TRUE(make()) << kind;
        // Started before the call, so the time covers the start of the application as well as its
        // answer.
        QElapsedTimer answered;
        answered.start();
        const Result listed = ctl({"list"});
        EXPECT_EQ(listed.code, 0) << kind << ": " << listed.err.toStdString();
        EXPECT_LT(answered.elapsed(), 20000) << kind;
        // QDir::System is needed, since pipes and links to devices are not listed as ordinary
        // files. Exactly one entry is expected, so the loop below must clear it before the next
        // kind.
        EXPECT_EQ(QDir(path("home/.local/share/Vantory")).entryList({"backupsetdata.vantory3data.unreadable-*"},
                                                                    QDir::AllEntries | QDir::System).size(), 1) << kind;
        stopApplication();
        for (const QString& aside : QDir(path("home/.local/share/Vantory")).entryList({"*.unreadable-*"}, QDir::AllEntries | QDir::System))
            QFile::remove(path("home/.local/share/Vantory/" + aside));
        QFile::remove(dataFile());
    }
}

TEST_F(HostileInputTest, IdentifiersStayUniqueAtTheTopOfTheRange)
{
    // Adding one to this value overflows, so the next identifier cannot simply be the largest plus
    // one.
    const qint64 kLargest = std::numeric_limits<qint64>::max();
    // Between 2^60 and 2^61 doubles lie 256 apart, so a trip through a double would turn 2^60 + 5
    // into 2^60.
    const qint64 kNoDouble = (qint64(1) << 60) + 5; // no double holds it
    for (const qint64 stored : {kNoDouble, kLargest}) {
        // Cleared in each round, so that a number left in the settings does not influence the
        // identifiers given out.
        UserDefaults::standardUserDefaults().removeObjectForKey("LastID");
        writeFile("home/.local/share/Vantory/backupsetdata.vantory3data",
                  exportFile({QJsonObject{{"backupSetID", stored}, {"name", "Stored"}},
                              QJsonObject{{"backupSetID", 1}, {"name", "One"}}}));
        ASSERT_EQ(ctl({"list"}).code, 0);
        QDBusInterface sets(kService, "/Vantory3/Sets", "org.vantory.Vantory3.Sets");
        // Starts with both stored identifiers and takes in each new one, so a clash among the five
        // new sets is caught too.
        QSet<qint64> ids{stored, 1};
        for (int i = 0; i < 5; ++i) {
            const QDBusReply<qlonglong> made = sets.call("Create", QStringLiteral("New%1").arg(i), false, QString());
            ASSERT_TRUE(made.isValid()) << made.error().message().toStdString();
            // Catches an identifier that wrapped around to a negative number.
            EXPECT_GT(made.value(), 0) << stored;
            EXPECT_FALSE(ids.contains(made.value())) << stored << ": " << made.value() << " is taken";
            ids.insert(made.value());
        }
        EXPECT_EQ(shown("Stored", "backupSetID"), QString::number(stored));
        stopApplication();
        // As stored: the whole numbers, exactly.
        const QByteArray data = TestSupport::readFile(dataFile());
        EXPECT_TRUE(data.contains(QByteArray::number(stored))) << data.toStdString();
        QFile::remove(dataFile());
    }
}

TEST_F(HostileInputTest, TextsPastTheSizesPeopleUseAreRefusedOnEveryWayIn)
{
    // 5000 is past the limit of 4096 for names, and 70000 past the 65536 for scripts.
    const QString longName(5000, QLatin1Char('n'));
    const QString longScript(70000, QLatin1Char('#'));
    const QString file = writeFile("huge.vantory3backupsets",
                                   exportFile({QJsonObject{{"name", longName}, {"originalPath", path("a")}}}));
    const Result imported = ctl({"import", file});
    EXPECT_EQ(imported.code, 2);
    EXPECT_TRUE(imported.err.contains("the name is longer than 4096 characters")) << imported.err.toStdString();
    const QString scripted = writeFile("script.vantory3backupsets",
                                       exportFile({QJsonObject{{"name", "S"}, {"launchScript", longScript}}}));
    EXPECT_TRUE(ctl({"import", scripted}).err.contains("launchScript of the set \"S\" is longer than 65536 characters"));

    QDBusInterface sets(kService, "/Vantory3/Sets", "org.vantory.Vantory3.Sets");
    const QDBusReply<qlonglong> made = sets.call("Create", longName, false, QString());
    EXPECT_FALSE(made.isValid());
    EXPECT_TRUE(made.error().message().contains("longer than 4096")) << made.error().message().toStdString();
    ASSERT_EQ(ctl({"new", "Plain"}).code, 0);
    // The flag taken says whether the change must be accepted. In the list of 300 paths each has
    // 4001 characters and passes by itself; their sum of 1,200,300 is what gets refused. The last
    // entry sits exactly on the limit of 4096, which is still allowed.
    const struct {
        const char* key;
        QVariant value;
        bool taken;
    } changes[] = {
        {"name", longName, false},
        {"originalPath", "/" + longName, false},
        {"exceptNames", QStringList{"tmp", longName}, false},
        {"exceptionPathArray", QStringList(300, "/" + QString(4000, QLatin1Char('p'))), false},
        {"launchScript", longScript, false},
        {"finishScript", QString(60000, QLatin1Char('#')), true},
        {"name", QString(4096, QLatin1Char('n')), true},
    };
    // Addressed by identifier, because the last change gives the set another name.
    const QString plain = "#" + shown("Plain", "backupSetID");
    for (const auto& change : changes) {
        const QDBusMessage answer = sets.call("Change", plain, QVariantMap{{change.key, change.value}});
        // Accepted changes must get a normal reply and refused ones an error, so one comparison
        // covers both.
        EXPECT_EQ(answer.type() == QDBusMessage::ReplyMessage, change.taken) << change.key << ": " << answer.errorMessage().toStdString();
        if (!change.taken) {
            EXPECT_TRUE(answer.errorMessage().contains("longer than") || answer.errorMessage().contains("characters in all"))
                << answer.errorMessage().toStdString();
        }
    }
    // The bus still answers about every set.
    const Result listed = ctl({"list"});
    EXPECT_EQ(listed.code, 0) << listed.err.toStdString();
}

TEST_F(HostileInputTest, SizeLimitsOutsideTheirRangeAreRefused)
{
    ASSERT_EQ(ctl({"new", "Sized"}).code, 0);
    // Valid values come first, so that the checks at the end can tell a refused change from one
    // that was partly applied.
    ASSERT_EQ(ctl({"set", "Sized", "minFileSize=2", "maxFileSize=4"}).code, 0);
    QDBusInterface sets(kService, "/Vantory3/Sets", "org.vantory.Vantory3.Sets");
    // NaN needs a case of its own because every ordered comparison with it is false, so a plain
    // test for too small or too large lets it through. The last two send text instead of a number.
    const QVariantMap refused[] = {
        {{"minFileSize", -1e308}},
        {{"maxFileSize", std::numeric_limits<double>::infinity()}},
        {{"maxFileSize", 1e300}},
        {{"minFileSize", std::numeric_limits<double>::quiet_NaN()}},
        {{"maxFileSize", QString("inf")}},
        {{"minFileSize", QString("-1")}},
    };
    for (const QVariantMap& change : refused) {
        const QDBusMessage answer = sets.call("Change", "Sized", change);
        EXPECT_EQ(answer.type(), QDBusMessage::ErrorMessage) << change.firstKey().toStdString();
        EXPECT_EQ(answer.errorName(), "org.vantory.Vantory3.Error.InvalidArgs");
    }
    EXPECT_EQ(shown("Sized", "minFileSize"), "2");
    EXPECT_EQ(shown("Sized", "maxFileSize"), "4");
    stopApplication();
    EXPECT_TRUE(TestSupport::readFile(dataFile()).contains("\"maxFileSize\": 4")) << TestSupport::readFile(dataFile()).toStdString();
}

TEST_F(HostileInputTest, ASettingIsOneOfItsWordsExactly)
{
    // Each differs from "run" only by a line break, a space or its case, so trimming or ignoring
    // case would let it in.
    for (const char* written : {"run\n", " run", "RUN", "run "}) {
        const Result set = ctl({"config", "HeadlessImportedScripts", written});
        EXPECT_EQ(set.code, 2) << written;
        EXPECT_TRUE(set.err.contains("must be one of hold, run")) << set.err.toStdString();
    }
    UserDefaults::standardUserDefaults().synchronize();
    // Nothing at all may be stored, not even a corrected form of the word.
    EXPECT_FALSE(UserDefaults::standardUserDefaults().objectForKey("HeadlessImportedScripts").isValid());
    // The exact word is accepted, which shows that the refusals came from the spelling and not
    // from the key.
    EXPECT_EQ(ctl({"config", "HeadlessImportedScripts", "run"}).code, 0);
}

TEST_F(HostileInputTest, SetsStoredWithTextsPastTheBoundsAreBroughtWithinThem)
{
    // As an import before the bounds could leave them: every answer about the sets would be huge.
    const QString longName = QStringLiteral("Big") + QString(100000, QLatin1Char('n'));
    writeFile("home/.local/share/Vantory/backupsetdata.vantory3data",
              exportFile({QJsonObject{{"backupSetID", 4}, {"name", longName}, {"launchScript", QString(100000, QLatin1Char('#'))},
                                      {"exceptNames", QJsonArray{"tmp", QString(5000, QLatin1Char('x'))}}},
                          QJsonObject{{"backupSetID", 5}, {"name", "Small"}, {"launchScript", "echo kept"}}}));
    const Result listed = ctl({"list"});
    ASSERT_EQ(listed.code, 0) << listed.err.toStdString();
    // The stored name alone has 100003 characters, so this holds only if it was shortened before
    // the answer.
    EXPECT_LT(listed.out.size(), 10000);
    // A name is cut to its first 4096 characters, while a script or an excluded name that is too
    // long is dropped whole, as the next two checks show.
    EXPECT_EQ(shown("#4", "name"), longName.left(4096));
    EXPECT_EQ(shown("#4", "launchScript"), "") << "no part of a command is run";
    EXPECT_EQ(shown("#4", "exceptNames"), "tmp");
    EXPECT_EQ(shown("Small", "launchScript"), "echo kept");
    // The file as it was is kept for the user.
    const QStringList kept = QDir(path("home/.local/share/Vantory")).entryList({"backupsetdata.vantory3data.oversized-*"});
    ASSERT_EQ(kept.size(), 1);
    // The complete name must be in the file set aside, so it was kept before the texts were cut.
    EXPECT_TRUE(TestSupport::readFile(path("home/.local/share/Vantory/" + kept.first())).contains(longName.toUtf8()));
}
