// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/UserDefaults.h"

#include "support/TestEnvironment.h"
#include "util/SystemLog.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include <sys/stat.h>

// Exercises the UserDefaults store through the JSON file behind it: kinds of values, registered
// defaults, several stores and programs sharing one file, and files that cannot be read as
// settings. Tests usually write through one UserDefaults object and read through a fresh one, so
// that a value has to travel through the file and not just through memory. The fixture supplies
// the expected path under the test's folder and the raw text of the file. Tests of damaged files
// also listen to SystemLog, since setting a file aside must be reported once.
class UserDefaultsTest : public VantoryTest {
protected:
    QString settingsPath() const { return path("home/.config/Vantory/Vantory.json"); }
    QByteArray settingsText() const
    {
        // A file that cannot be opened and an empty one both give an empty array.
        QFile file(settingsPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

TEST_F(UserDefaultsTest, LivesUnderTheConfigFolder)
{
    UserDefaults defaults;
    EXPECT_EQ(defaults.filePath(), settingsPath());
    EXPECT_TRUE(defaults.setObject("finishWork", 31));
    EXPECT_TRUE(QFile::exists(settingsPath()));
    const QJsonObject stored = QJsonDocument::fromJson(settingsText()).object();
    EXPECT_EQ(stored.value("finishWork").toInt(), 31) << "human-readable JSON";
}

TEST_F(UserDefaultsTest, ValuesKeepTheirKinds)
{
    const QDateTime date = QDateTime(QDate(2026, 12, 13), QTime(14, 33, 46, 123), Qt::UTC);
    const QVariantMap set{{"id", 7}, {"name", "Photos"}, {"lastBackupDate", date}, {"isFolder", false},
                          {"backupTime", 2.5}};
    {
        // The writer is gone before the reader is made, so everything checked below comes from the
        // file.
        UserDefaults writer;
        writer.setObject("BackupSetDictionarys", QVariantList{set, set});
        // Too large for 32 bits, so a store that narrowed integers to int would lose it.
        writer.setObject("LastID", qint64(9'007'199'254'740));
        writer.setObject("autoRestart", true);
        // The length is given because the first byte is zero and would end a C string at once.
        writer.setObject("blob", QByteArray("\x00\x01\xff", 3));
        writer.setObject("stamp", date);
    }
    UserDefaults reader;
    const QVariantList sets = reader.arrayForKey("BackupSetDictionarys");
    ASSERT_EQ(sets.size(), 2);
    const QVariantMap first = sets.first().toMap();
    // JSON has no date type, so checking the type as well as the value shows that a date nested in
    // a list of maps does not come back as plain text.
    EXPECT_EQ(first.value("lastBackupDate").typeId(), QMetaType::QDateTime);
    EXPECT_EQ(first.value("lastBackupDate").toDateTime(), date);
    EXPECT_EQ(first.value("name").toString(), "Photos");
    EXPECT_EQ(first.value("isFolder").typeId(), QMetaType::Bool);
    EXPECT_DOUBLE_EQ(first.value("backupTime").toDouble(), 2.5);
    EXPECT_EQ(reader.integerForKey("LastID"), 9'007'199'254'740);
    EXPECT_TRUE(reader.boolForKey("autoRestart"));
    EXPECT_EQ(reader.dataForKey("blob"), QByteArray("\x00\x01\xff", 3));
    EXPECT_EQ(reader.dateForKey("stamp"), date);
    EXPECT_TRUE(settingsText().contains("2026-12-13T14:33:46.123Z"));
}

TEST_F(UserDefaultsTest, AbsentValuesReadAsFalseOrZero)
{
    UserDefaults defaults;
    EXPECT_FALSE(defaults.boolForKey("missing"));
    EXPECT_EQ(defaults.integerForKey("missing"), 0);
    EXPECT_EQ(defaults.doubleForKey("missing"), 0.0);
    EXPECT_TRUE(defaults.stringForKey("missing").isEmpty());
    EXPECT_FALSE(defaults.dateForKey("missing").isValid());
    // A store that saved on load or on lookup would leave a file behind here.
    EXPECT_FALSE(QFile::exists(settingsPath())) << "reading creates no file";
}

TEST_F(UserDefaultsTest, RegisteredDefaultsYieldToStoredValues)
{
    UserDefaults defaults;
    defaults.registerDefaults({{"autoCheckForUpdate", true}});
    EXPECT_TRUE(defaults.boolForKey("autoCheckForUpdate"));
    defaults.setObject("autoCheckForUpdate", false);
    EXPECT_FALSE(defaults.boolForKey("autoCheckForUpdate"));
    // Removing the stored false uncovers the registered true again: the answers run true, false,
    // true.
    defaults.removeObjectForKey("autoCheckForUpdate");
    EXPECT_TRUE(defaults.boolForKey("autoCheckForUpdate"));
    EXPECT_FALSE(settingsText().contains("autoCheckForUpdate")) << "registered defaults are not stored";
}

TEST_F(UserDefaultsTest, AStoreSeesAnotherStoresWrites)
{
    UserDefaults application;
    UserDefaults relauncher;
    // This read comes before the other store writes, so the relauncher has already looked at the
    // settings once and must notice the change afterwards.
    EXPECT_EQ(relauncher.integerForKey("restartCount"), 0);
    application.setObject("restartCount", 2);
    EXPECT_EQ(relauncher.integerForKey("restartCount"), 2);
    relauncher.setObject("finishWork", 33);
    EXPECT_EQ(application.integerForKey("finishWork"), 33);
    // The relauncher's write of finishWork must add to what the application stored; writing back
    // an older picture of the file would lose restartCount.
    EXPECT_EQ(application.integerForKey("restartCount"), 2);
    EXPECT_EQ(UserDefaults::persistentDomainForName("Vantory").value("finishWork").toInt(), 33);
}

// A write that changes nothing (a run storing what is already there) leaves
// the file alone: no new file, no sync; one that changes a value still lands,
// also when another program wrote the same key meanwhile.
TEST_F(UserDefaultsTest, WritingWhatIsStoredLeavesTheFileAlone)
{
    // The inode number stands for the identity of the file: a write that puts a new file in place
    // changes it, while a skipped write does not. It is 0 when there is no file.
    const auto inode = [this] {
        struct stat info {};
        return ::stat(QFile::encodeName(settingsPath()).constData(), &info) == 0 ? info.st_ino : ino_t(0);
    };
    const QDateTime date = QDateTime(QDate(2026, 12, 13), QTime(14, 33, 46, 123), Qt::UTC);
    const QVariantMap values{{"LastID", qint64(12)},
                             {"name", QStringLiteral("Photos")},
                             {"stamp", date},
                             {"autoRestart", true},
                             {"blob", QByteArray("\x00\x01", 2)},
                             {"sets", QVariantList{QVariantMap{{"id", 7}, {"lastBackupDate", date}}}}};
    UserDefaults writer;
    ASSERT_TRUE(writer.setObjects(values));
    for (auto it = values.begin(); it != values.end(); ++it) {
        const ino_t before = inode();
        // A fresh store has no memory of the first write, so it has to compare with what the file
        // holds. Dates, bytes and nested lists must therefore compare equal to their stored form
        // too.
        EXPECT_TRUE(UserDefaults().setObject(it.key(), it.value())) << it.key().toStdString();
        EXPECT_EQ(inode(), before) << it.key().toStdString() << " was written again unchanged";
    }
    const ino_t before = inode();
    // Removing a key that was never stored counts as success and writes nothing.
    EXPECT_TRUE(writer.removeObjectForKey("neverStored"));
    EXPECT_EQ(inode(), before);

    // Another program changed the key: writing the first value again is a change.
    UserDefaults other;
    ASSERT_TRUE(other.setObject("LastID", qint64(13)));
    // The writer itself stored 12 earlier, but the file now holds 13. Comparing with its own last
    // value would skip this write and leave 13 in place.
    EXPECT_TRUE(writer.setObject("LastID", qint64(12)));
    EXPECT_EQ(UserDefaults().integerForKey("LastID"), 12);
    const ino_t written = inode();
    EXPECT_TRUE(writer.removeObjectForKey("name"));
    // A real change does give another inode, which shows that the equal inodes above mean
    // something.
    EXPECT_NE(inode(), written);
    EXPECT_FALSE(UserDefaults().objectForKey("name").isValid());
}

TEST_F(UserDefaultsTest, FollowsTheEnvironmentOfTheMoment)
{
    // This instance is shared by the whole process and may have been used under another test's
    // folder, so its path has to be worked out again at the time of use.
    UserDefaults& standard = UserDefaults::standardUserDefaults();
    standard.setObject("probe", 1);
    EXPECT_EQ(standard.filePath(), settingsPath());
    EXPECT_EQ(standard.integerForKey("probe"), 1);
}

TEST_F(UserDefaultsTest, CorruptFileIsSetAsideAndReported)
{
    // JSON that breaks off midway, valid JSON whose root is an array, and nine bytes starting with
    // a zero, which is why that length is spelled out.
    const struct {
        const char* name;
        QByteArray contents;
    } cases[] = {{"truncated", "{\"finishWork\": 3"}, {"not an object", "[1,2,3]"}, {"binary", QByteArray("\x00\x01garbage", 9)}};
    for (const auto& c : cases) {
        // Each case starts from an empty folder; a file set aside by the previous one would spoil
        // the count below.
        QDir(path("home/.config/Vantory")).removeRecursively();
        writeFile("home/.config/Vantory/Vantory.json", c.contents);
        QStringList log;
        const SystemLog::Observer observer([&](const QString& line) { log.append(line); });

        UserDefaults defaults;
        // The truncated text does contain a 3, but nothing is salvaged from a damaged file: the
        // key reads as absent.
        EXPECT_EQ(defaults.integerForKey("finishWork"), 0) << c.name;
        ASSERT_EQ(log.size(), 1) << c.name;
        EXPECT_TRUE(log.first().contains("set aside")) << log.first().toStdString();

        const QStringList aside =
            QDir(path("home/.config/Vantory")).entryList({"Vantory.json.corrupt-*"}, QDir::Files);
        ASSERT_EQ(aside.size(), 1) << c.name;
        QFile kept(path("home/.config/Vantory/") + aside.first());
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), c.contents) << "the damaged file is kept as it was";

        // Once the damaged file is out of the way, the same store object must be able to write a
        // new one.
        EXPECT_TRUE(defaults.setObject("finishWork", 31));
        EXPECT_EQ(UserDefaults().integerForKey("finishWork"), 31);
    }
}

TEST_F(UserDefaultsTest, UnreadableFileIsSetAsideNotOverwritten)
{
    // A folder where the file should be cannot be read as settings, even by root.
    writeFile("home/.config/Vantory/Vantory.json/precious", "keep me");
    QStringList log;
    const SystemLog::Observer observer([&](const QString& line) { log.append(line); });
    UserDefaults defaults;
    // No read comes first, so the write itself has to find the obstacle and move it away before
    // storing the value.
    EXPECT_TRUE(defaults.setObject("other", 2));
    EXPECT_EQ(log.size(), 1);
    // What was moved aside is a folder here, hence the filter for directories instead of files.
    const QStringList aside = QDir(path("home/.config/Vantory")).entryList({"Vantory.json.corrupt-*"}, QDir::Dirs);
    ASSERT_EQ(aside.size(), 1);
    QFile precious(path("home/.config/Vantory/") + aside.first() + "/precious");
    ASSERT_TRUE(precious.open(QIODevice::ReadOnly));
    EXPECT_EQ(precious.readAll(), "keep me");
    EXPECT_EQ(UserDefaults().integerForKey("other"), 2);
}

TEST_F(UserDefaultsTest, TwoProgramsWritingAtOnceKeepEveryKey)
{
    // Three writers with 60 keys each, all under different prefixes, so any key that goes missing
    // was lost to another writer's save.
    constexpr int kKeysEach = 60;
    const QString tool = TestSupport::binaryDirectory() + "/settings_writer";
    ASSERT_TRUE(QFile::exists(tool)) << tool.toStdString();
    UserDefaults mine;
    mine.setObject("fromTest", 1);

    QProcess first;
    QProcess second;
    first.start(tool, {"application", QString::number(kKeysEach)});
    second.start(tool, {"relauncher", QString::number(kKeysEach)});
    // This process writes too while the two others run.
    for (int i = 0; i < kKeysEach; ++i)
        mine.setObject(QStringLiteral("test%1").arg(i), i);
    ASSERT_TRUE(first.waitForFinished(60000));
    ASSERT_TRUE(second.waitForFinished(60000));
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_EQ(second.exitCode(), 0);

    const QVariantMap all = UserDefaults().dictionaryRepresentation();
    for (int i = 0; i < kKeysEach; ++i) {
        // A missing key also reads as 0, which equals i in the first round, so a loss there shows
        // only in the count at the end.
        EXPECT_EQ(all.value(QStringLiteral("application%1").arg(i)).toInt(), i);
        EXPECT_EQ(all.value(QStringLiteral("relauncher%1").arg(i)).toInt(), i);
        EXPECT_EQ(all.value(QStringLiteral("test%1").arg(i)).toInt(), i);
    }
    EXPECT_EQ(all.value("fromTest").toInt(), 1);
    // 3 * 60 + 1 = 181: the keys of the three writers and fromTest, with nothing left over.
    EXPECT_EQ(all.size(), 3 * kKeysEach + 1);
}

TEST_F(UserDefaultsTest, ASettingsFileThatIsNoPlainFileIsSetAsideUnread)
{
    // A link to a device that never ends, and a pipe no one writes to: both
    // would hold the reader for ever (or fill its memory).
    const struct {
        const char* kind;
        std::function<bool(const QString&)> make;
    } kinds[] = {
        {"link to /dev/zero", [](const QString& file) { return QFile::link("/dev/zero", file); }},
        {"pipe", [](const QString& file) { return ::mkfifo(QFile::encodeName(file).constData(), 0600) == 0; }},
    };
    for (const auto& [kind, make] : kinds) {
        // The folder is emptied and then made again, because neither a link nor a pipe can be
        // created in a folder that does not exist.
        QDir(path("home/.config/Vantory")).removeRecursively();
        QDir().mkpath(path("home/.config/Vantory"));
        ASSERT_TRUE(make(settingsPath())) << kind;
        QStringList log;
        const SystemLog::Observer observer([&](const QString& line) { log.append(line); });
        UserDefaults defaults;
        EXPECT_EQ(defaults.integerForKey("finishWork"), 0) << kind;
        ASSERT_EQ(log.size(), 1) << kind;
        EXPECT_TRUE(log.first().contains("it is not a plain file")) << log.first().toStdString();
        // QDir lists pipes and devices only when the System filter is set; AllEntries alone would
        // leave them out.
        EXPECT_EQ(QDir(path("home/.config/Vantory")).entryList({"Vantory.json.corrupt-*"}, QDir::AllEntries | QDir::System).size(), 1)
            << kind;
        EXPECT_TRUE(defaults.setObject("finishWork", 31)) << kind;
        EXPECT_EQ(UserDefaults().integerForKey("finishWork"), 31) << kind;
    }
}

TEST_F(UserDefaultsTest, WholeNumbersAreReadExactly)
{
    // Identifiers near the top of the 64-bit range are no doubles.
    const qint64 values[] = {(qint64(1) << 60) + 5, std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::min(),
                             9007199254740993};
    // Near 2^60 doubles lie 256 apart, so the 5 in 2^60 + 5 would be rounded away, and
    // 9007199254740993 is 2^53 + 1, the first positive whole number a double cannot hold.
    for (const qint64 value : values) {
        ASSERT_TRUE(UserDefaults::standardUserDefaults().setObject("LastID", value));
        EXPECT_EQ(UserDefaults().integerForKey("LastID"), value);
    }
    // Written by hand, so the reader is tested on text the store did not produce. The first number
    // is 2^60 + 5 again.
    writeFile("home/.config/Vantory/Vantory.json", "{\"LastID\": 1152921504606846981, \"Version\": 3.5, \"whole\": 2.0}");
    UserDefaults read;
    EXPECT_EQ(read.integerForKey("LastID"), 1152921504606846981);
    EXPECT_EQ(read.objectForKey("Version").typeId(), QMetaType::Double);
    // The value decides the kind, not the spelling: 2.0 has no fraction and comes back as an
    // integer, while 3.5 stays a double.
    EXPECT_EQ(read.objectForKey("whole").typeId(), QMetaType::LongLong);
}
