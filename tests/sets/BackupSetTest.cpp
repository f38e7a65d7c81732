// SPDX-License-Identifier: GPL-3.0-or-later
#include "sets/BackupSet.h"

#include "engine/BackupBasicUnit.h"
#include "platform/DistributedNotifications.h"
#include "platform/UserDefaults.h"
#include "util/FileName.h"
#include "util/SystemLog.h"
#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaProperty>
#include <QSignalSpy>

#include <gtest/gtest.h>

class NotificationReceiver : public QObject {
    Q_OBJECT
public:
    // Holds the name and the object of each accepted signal one after the other, so one signal
    // adds two entries. info keeps only the data of the latest one.
    QStringList received;
    QVariantMap info;
public slots:
    // Other tests share the bus: only scripts for the relauncher are kept.
    void notification(const QString& name, const QString& object, const QVariantMap& userInfo)
    {
        if (name != u"Vantory3ASRunAppleScript")
            return;
        received << name << object;
        info = userInfo;
    }
};

// Base of the tests that make sets. They count on a LastID that starts out unset: several expect
// exact identifiers, such as 1 for the first set.
class BackupSetTest : public VantoryTest {
protected:
    // Reads the counter without moving it on, so a test can compare it before and after a step to
    // see how many identifiers the step used.
    static qint64 lastID() { return UserDefaults::standardUserDefaults().integerForKey("LastID"); }
};

TEST_F(BackupSetTest, IdentifiersAreDrawnFromLastID)
{
    const BackupSetPtr first = BackupSet::backupSet();
    EXPECT_EQ(first->backupSetID(), 1) << "no LastID yet";
    const BackupSetPtr second = BackupSet::backupSet();
    EXPECT_EQ(second->backupSetID(), 2);
    EXPECT_EQ(lastID(), 2);
    // Changing the setting from outside takes effect at the next draw: 41 gives 42. A counter kept
    // in memory would go on with 3.
    UserDefaults::standardUserDefaults().setObject("LastID", 41);
    EXPECT_EQ(BackupSet::newID(), 42);
}

TEST_F(BackupSetTest, DefaultsOfANewSetAndFolder)
{
    const BackupSetPtr set = BackupSet::backupSet();
    EXPECT_EQ(set->name(), "Untitled");
    EXPECT_EQ(set->originalPath(), "Folder is not selected");
    EXPECT_EQ(set->backupPath(), "Folder is not selected");
    // The log path comes from the identifier, so the first set of a fresh home gets the file
    // 1.vantory3Log.
    EXPECT_EQ(set->logFilePath(), path("home/.local/share/Vantory/1.vantory3Log"));
    // distantPast stands for a date that was never set. Later tests rely on it as a real, valid
    // date that can be written to an archive and read again.
    EXPECT_EQ(set->lastBackupDate(), BackupSet::distantPast());
    EXPECT_EQ(set->backupStyle(), 1);
    EXPECT_EQ(set->makeLog(), 1);
    EXPECT_EQ(set->dayOfWeek(), 6);
    EXPECT_TRUE(set->copySubFolder());
    EXPECT_FALSE(set->isFolder());
    EXPECT_FALSE(set->isFTPBackup());
    EXPECT_EQ(set->labelColor(), (RGBAColor{0, 0, 0, 0}));
    ASSERT_NE(set->FTPInfo(), nullptr);
    EXPECT_EQ(set->backupTimeString(), "Not yet");
    EXPECT_EQ(set->numberOfGenerations(), 10) << "a new set keeps the replaced files of its last ten runs";

    const BackupSetPtr folder = BackupSet::backupSetFolder();
    EXPECT_TRUE(folder->isFolder());
    EXPECT_EQ(folder->name(), "Untitled");
    EXPECT_EQ(folder->originalPath(), "Unused");
    EXPECT_EQ(folder->backupPath(), "Unused");
}

// The default of 10 belongs to newly made sets only. Reading an archive starts from 0, so a set
// stored before the key existed does not suddenly begin to keep ten generations.
TEST_F(BackupSetTest, AStoredSetKeepsItsGenerationCount)
{
    // What was stored stays what it was, 0 included; a set stored without the key reads 0, as before.
    for (const int stored : {0, 1, 4}) {
        const BackupSetPtr set = BackupSet::backupSet();
        set->setNumberOfGenerations(stored);
        EXPECT_EQ(BackupSet::fromArchive(set->toArchive())->numberOfGenerations(), stored);
    }
    QJsonObject without = BackupSet::backupSet()->toArchive();
    without.remove("numberOfGenerations");
    EXPECT_EQ(BackupSet::fromArchive(without)->numberOfGenerations(), 0);
}

// The same fields can be reached through setters, Qt properties and setValueForKey, and all three
// must agree. Signals are sent only for a real change.
TEST_F(BackupSetTest, FieldsByKey)
{
    const BackupSetPtr set = BackupSet::backupSet();
    QSignalSpy renamed(set.get(), &BackupSet::nameChanged);
    EXPECT_TRUE(set->setProperty("name", "Photos"));
    EXPECT_EQ(set->name(), "Photos");
    EXPECT_EQ(renamed.count(), 1);
    set->setProperty("name", "Photos");
    EXPECT_EQ(renamed.count(), 1) << "no signal without a change";

    // Whether a set backs up by FTP is worked out from the style: 6 and 11 say yes, 7 says no.
    // Setting the style is enough, with no second flag to keep in step.
    set->setProperty("backupStyle", 6);
    EXPECT_TRUE(set->isFTPBackup());
    set->setProperty("backupStyle", 7);
    EXPECT_FALSE(set->isFTPBackup());
    set->setProperty("backupStyle", 11);
    EXPECT_TRUE(set->property("isFTPBackup").toBool());

    // Setting nothing by key: the size limits become 0, other fields stay.
    set->setValueForKey("minFileSize", 12.5);
    set->setValueForKey("maxFileSize", 99.0);
    set->setValueForKey("makeLog", 3);
    set->setValueForKey("minFileSize", QVariant());
    set->setValueForKey("maxFileSize", QVariant());
    set->setValueForKey("makeLog", QVariant());
    set->setValueForKey("name", QVariant());
    EXPECT_EQ(set->minFileSize(), 0.0f);
    EXPECT_EQ(set->maxFileSize(), 0.0f);
    EXPECT_EQ(set->makeLog(), 3);
    EXPECT_EQ(set->name(), "Photos");
    EXPECT_EQ(set->valueForKey("makeLog"), 3);

    set->setProperty("exceptExtensionsString", "jpg,.png,,gif.");
    // The text is cut at the commas, one leading dot is dropped from a piece and empty pieces are
    // left out, so ".png" becomes "png" while "gif." keeps its dot at the end. Written back, each
    // entry is followed by a comma, the last one too.
    EXPECT_EQ(set->exceptExtensions(), (QStringList{"jpg", "png", "gif."}));
    EXPECT_EQ(set->property("exceptExtensionsString").toString(), "jpg,png,gif.,");
}

// These are static functions that need neither a set nor settings, so the test does without the
// fixture. A piece that is only a dot vanishes, a dot inside a name and a space before it stay,
// and the text "0" gives an empty list.
TEST(BackupSetText, ListsAsText)
{
    const struct {
        const char* text;
        QStringList array;
    } cases[] = {
        {"", {}},          {"0", {}},         {"a,", {"a"}},         {"a", {"a"}},
        {"jpg,.png,,gif.", {"jpg", "png", "gif."}}, {" png,jpg", {" png", "jpg"}}, {".,.,", {}},
        {"a.b,c", {"a.b", "c"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BackupSet::arrayFromString(c.text), c.array) << c.text;
    EXPECT_EQ(BackupSet::stringFromArray({"a"}), "a,");
    EXPECT_EQ(BackupSet::stringFromArray({"jpg", "png"}), "jpg,png,");
    EXPECT_EQ(BackupSet::stringFromArray({}), "");
    EXPECT_EQ(BackupSet::arrayFromString(BackupSet::stringFromArray({"a"})), QStringList{"a"});
}

TEST_F(BackupSetTest, LabelColours)
{
    const BackupSetPtr set = BackupSet::backupSet();
    QSignalSpy reload(set.get(), &BackupSet::reloadOutlineData);
    // Each colour the label menu knows has its own tag from 0 to 10, matched on all four
    // components; a colour outside the table gets 99. Fully transparent black is 0, no label, and
    // opaque black is 1, so alpha counts as well.
    const std::pair<RGBAColor, int> cases[] = {
        {{0, 0, 0, 0}, 0}, {{0, 0, 0, 1}, 1}, {{0, 0, 1, 1}, 2}, {{1, 0, 0, 1}, 3}, {{1, 1, 0, 1}, 4},
        {{0, 1, 0, 1}, 5}, {{1, 0.5, 0, 1}, 6}, {{0.5, 0.5, 0.5, 1}, 7}, {{0.5, 0, 0.5, 1}, 8},
        {{0.6, 0.4, 0.2, 1}, 9}, {{1, 1, 1, 1}, 10}, {{0.3, 0.3, 0.3, 1}, 99}};
    for (const auto& [color, code] : cases) {
        set->setLabelColor(color);
        EXPECT_EQ(set->labelColorTag(), code);
    }
    // Neighbouring rows differ in colour, so each of the twelve calls is a change and asks for one
    // reload of the outline.
    EXPECT_EQ(reload.count(), static_cast<int>(std::size(cases)));

    set->setLabelColor({0.5, 0.5, 0.5, 1});
    // Raw colour data changes the colour only, and the tag stays at the 7 set just before. Data
    // that is text, or that has components above 1, leaves the last good colour in place.
    set->setLabelColorData({1, 0, 0, 1});
    EXPECT_EQ(set->labelColor(), (RGBAColor{1, 0, 0, 1}));
    EXPECT_EQ(set->labelColorTag(), 7) << "colour data sets no tag";
    set->setLabelColorData({"red"});
    set->setLabelColorData({1, 2, 3, 4});
    EXPECT_EQ(set->labelColor(), (RGBAColor{1, 0, 0, 1})) << "data that is no colour is ignored";
}

// setIsSubSet asks whether a plain set lies anywhere below this one. It goes down through folders
// at any depth, but a folder is no match itself, and neither is the set it is called on.
TEST_F(BackupSetTest, IdentityAndSubSets)
{
    const BackupSetPtr outer = BackupSet::backupSetFolder();
    const BackupSetPtr middle = BackupSet::backupSetFolder();
    const BackupSetPtr inner = BackupSet::backupSetFolder();
    const BackupSetPtr deep = BackupSet::backupSet();
    const BackupSetPtr elsewhere = BackupSet::backupSet();
    inner->setChildren({deep});
    middle->setChildren({inner});
    outer->setChildren({middle, BackupSet::backupSet()});
    EXPECT_TRUE(outer->setIsSubSet(*deep)) << "three folders deep";
    EXPECT_FALSE(outer->setIsSubSet(*inner)) << "folders are searched, not matched";
    EXPECT_FALSE(outer->setIsSubSet(*elsewhere));
    EXPECT_FALSE(deep->setIsSubSet(*deep)) << "a set asked about itself";
    EXPECT_FALSE(BackupSet::backupSetFolder()->setIsSubSet(*deep));

    deep->setName("Docs");
    EXPECT_EQ(deep->description(), QStringLiteral("BackupSet:Docs  ID:%1  IsFolder:0").arg(deep->backupSetID()));
    EXPECT_EQ(inner->description(), QStringLiteral("BackupSet:Untitled  ID:%1  IsFolder:1").arg(inner->backupSetID()));

    // The time is in seconds: 90 reads as 1.5 Minutes. The flat dictionary keeps the plain number.
    deep->setBackupTime(90);
    const QVariantMap flat = deep->dictionary();
    EXPECT_EQ(flat.value("id").toLongLong(), deep->backupSetID());
    EXPECT_EQ(flat.value("name"), "Docs");
    EXPECT_EQ(flat.value("backupTime").toLongLong(), 90);
    EXPECT_EQ(flat.value("isFolder"), false);
    EXPECT_EQ(flat.value("lastBackupDate").toDateTime(), BackupSet::distantPast());
    EXPECT_EQ(deep->backupTimeString(), "1.5 Minutes");
}

// A copy has its own nodes but the identifiers of the originals, so it compares equal while no
// pointer is shared. Changing the copy must not reach the original tree.
TEST_F(BackupSetTest, CopiesAreDeep)
{
    const BackupSetPtr folder = BackupSet::backupSetFolder();
    folder->setName("Work");
    const BackupSetPtr a = BackupSet::backupSet();
    const BackupSetPtr b = BackupSet::backupSet();
    a->setUseCache(true);
    // The host is stored without the scheme and the closing slash, which is why the copy is
    // compared with "example.org".
    a->FTPInfo()->setHostName("ftp://example.org/");
    a->FTPInfo()->setPassword("secret");
    folder->setChildren({a, b});
    const qint64 before = lastID();

    const BackupSetPtr copy = folder->copy();
    EXPECT_TRUE(copy->isEqualToSet(*folder)) << "a copy keeps the identifier";
    EXPECT_EQ(copy->name(), "Work");
    // Each new node first draws a number of its own and then takes over the one of its original.
    // The folder and its two children therefore use up three numbers that no set carries.
    EXPECT_EQ(lastID(), before + 3) << "one number used up per copied node";
    ASSERT_EQ(copy->children().size(), 2);
    EXPECT_NE(copy->children().at(0).get(), a.get());
    EXPECT_TRUE(copy->children().at(0)->isEqualToSet(*a));
    EXPECT_TRUE(copy->children().at(1)->isEqualToSet(*b));
    EXPECT_EQ(folder->children().size(), 2);
    EXPECT_EQ(folder->children().at(0).get(), a.get());

    const BackupSet& copiedA = *copy->children().at(0);
    EXPECT_NE(copiedA.FTPInfo(), a->FTPInfo()) << "no shared account";
    EXPECT_EQ(copiedA.FTPInfo()->hostName(), "example.org");
    EXPECT_TRUE(copiedA.FTPInfo()->password().isEmpty()) << "passwords are not copied";
    EXPECT_FALSE(copiedA.useCache());
}

// Fills the fields with values unlike the defaults, so that a field lost in writing or reading
// shows up as a difference. The name holds quotation marks and the date has milliseconds, which a
// careless text form would lose.
TEST_F(BackupSetTest, ArchiveRoundTrip)
{
    const BackupSetPtr set = BackupSet::backupSet();
    const QDateTime when(QDate(2026, 5, 6), QTime(7, 8, 9, 123), Qt::UTC);
    set->setName("Photos \"2026\"");
    set->setOriginalPath("/home/me/Photos");
    set->setBackupPath("/media/me/Backup/Photos");
    set->setLastBackupDate(when);
    set->setBackupTime(125);
    set->setBackupStyle(2);
    set->setMakeLog(3);
    set->setDoPeriodicBackup(true);
    set->setDayOfWeek(99);
    set->setHour(23);
    set->setMinute(45);
    set->setShutdown(3);
    set->setCopyInvisibleFile(true);
    set->setExceptAlias(true);
    set->setMinFileSize(1.5f);
    set->setMaxFileSize(2048);
    set->setExceptExtensions({"tmp", "part"});
    set->setExceptNames({"cache"});
    set->setExceptionPathArray({"/home/me/Photos/Private"});
    set->setForceCopyPathArray({"/home/me/Photos/Private/keep.jpg"});
    set->setExceptionTagArray({QVariantMap{{"tag", "Skip"}}});
    set->setLabel3(true);
    set->setMakeHistory(true);
    set->setNumberOfGenerations(4);
    set->setLaunchScript("echo before");
    set->setLabelColor({0.6, 0.4, 0.2, 1});
    set->setUseCache(true);
    set->FTPInfo()->setHostName("files.example.org");
    set->FTPInfo()->setUserName("me");
    set->FTPInfo()->setDirectory("/backup/mac/");
    set->FTPInfo()->setPassword("never written");
    const BackupSetPtr child = BackupSet::backupSet();
    set->setChildren({child});

    const QJsonObject archive = set->toArchive();
    // The number of keys is part of the file format. Whoever adds an archived field has to change
    // this count, and should give the field a value above so that the loop compares it.
    EXPECT_EQ(archive.keys().size(), 48);
    EXPECT_FALSE(archive.contains("useCache"));
    EXPECT_FALSE(QJsonDocument(archive).toJson().contains("never written"));

    // The archive claims a log path in another place. Reading must ignore it and work out the path
    // from the identifier, so the log path still matches that of the original set in the loop.
    QJsonObject moved = archive;
    moved.insert("logFilePath", "/elsewhere/1.vantory3Log");
    QStringList problems;
    const BackupSetPtr read = BackupSet::fromArchive(moved, &problems);
    ASSERT_NE(read, nullptr);
    EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
    // Each archive key is also the name of a property, which lets one loop compare the fields.
    // Children and FTPInfo are left out because the set that was read has objects of its own;
    // their contents are checked one by one below.
    for (const QString& key : BackupSet::archiveKeys()) {
        if (key == "children" || key == "FTPInfo")
            continue;
        const QByteArray name = key.toLatin1();
        EXPECT_EQ(read->property(name.constData()), set->property(name.constData())) << name.constData();
    }
    EXPECT_EQ(read->logFilePath(), BackupSet::logFilePathForID(set->backupSetID())) << "recomputed";
    EXPECT_FALSE(read->useCache());
    EXPECT_TRUE(read->isEqualToSet(*set));
    EXPECT_EQ(read->labelColor(), set->labelColor());
    EXPECT_EQ(read->FTPInfo()->hostName(), "files.example.org");
    // The slashes at both ends of "/backup/mac/" are dropped when the directory is set.
    EXPECT_EQ(read->FTPInfo()->directory(), "backup/mac");
    EXPECT_TRUE(read->FTPInfo()->password().isEmpty());
    ASSERT_EQ(read->children().size(), 1);
    EXPECT_TRUE(read->children().first()->isEqualToSet(*child));
    // The set and its child drew 1 and 2. Reading takes identifiers from the archive, so the
    // counter stays at 2.
    EXPECT_EQ(lastID(), 2) << "reading draws no identifier";
}

// A field of the wrong kind costs only that field: it stays empty, a line goes into problems, and
// reading goes on. Only an object without a single known key gives no set.
TEST_F(BackupSetTest, DamagedArchivesAreReadAsFarAsTheyGo)
{
    const QJsonObject archive{{"backupSetID", 7},
                              {"name", 12},
                              {"backupStyle", "two"},
                              {"makeLog", 2},
                              {"lastBackupDate", "yesterday"},
                              {"exceptExtensions", QJsonArray{"a", 3}},
                              {"children", QJsonArray{"not a set", QJsonObject{{"backupSetID", 8}}}},
                              {"somethingNew", true}};
    QStringList problems;
    const BackupSetPtr set = BackupSet::fromArchive(archive, &problems);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->backupSetID(), 7);
    EXPECT_EQ(set->makeLog(), 2);
    EXPECT_EQ(set->name(), "");
    EXPECT_EQ(set->backupStyle(), 0) << "fields start empty when read";
    // One entry that is not text spoils the whole list, so the good "a" is not kept either. With
    // children it is different: the bad entry is skipped and the good one is read.
    EXPECT_TRUE(set->exceptExtensions().isEmpty());
    ASSERT_EQ(set->children().size(), 1);
    EXPECT_EQ(set->children().first()->backupSetID(), 8);
    // Six entries are out of order: name, backupStyle, lastBackupDate, exceptExtensions, the child
    // that is only text, and the unknown key somethingNew.
    EXPECT_EQ(problems.size(), 6) << problems.join('\n').toStdString();

    EXPECT_EQ(BackupSet::fromArchive(QJsonObject{{"unrelated", 1}}), nullptr);
    EXPECT_EQ(BackupSet::fromArchive(QJsonObject{}), nullptr);
}

TEST_F(BackupSetTest, ThinningByAgeIsArchivedOnlyWhenOn)
{
    const BackupSetPtr set = BackupSet::backupSet();
    EXPECT_FALSE(set->toArchive().contains("historyThinning")) << "files of sets without it stay as they were";
    EXPECT_FALSE(BackupSet::fromArchive(set->toArchive())->thinHistoryByAge());

    set->setThinHistoryByAge(true);
    set->setHistoryDailyDays(10);
    const QJsonObject archive = set->toArchive();
    // Only dailyDays was set. The 1 and the 30 are the defaults, and they are written out with it,
    // so the stored rule is complete.
    EXPECT_EQ(archive.value("historyThinning").toObject(),
              (QJsonObject{{"keepAllDays", 1}, {"dailyDays", 10}, {"weeklyDays", 30}}));
    QStringList problems;
    const BackupSetPtr read = BackupSet::fromArchive(archive, &problems);
    EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
    EXPECT_TRUE(read->thinHistoryByAge());
    EXPECT_EQ(read->historyKeepAllDays(), 1);
    EXPECT_EQ(read->historyDailyDays(), 10);
    EXPECT_EQ(read->historyWeeklyDays(), 30);
    EXPECT_TRUE(set->copy()->thinHistoryByAge());

    // A damaged rule: what is sound is read, the rest keeps its default.
    QJsonObject damaged = archive;
    // The text "two" is no number, so keepAllDays falls back to 1. The -5 is a number but below
    // the range, and it becomes 0 instead of the default 30.
    damaged.insert("historyThinning", QJsonObject{{"keepAllDays", "two"}, {"weeklyDays", -5}});
    const BackupSetPtr partly = BackupSet::fromArchive(damaged);
    EXPECT_TRUE(partly->thinHistoryByAge());
    EXPECT_EQ(partly->historyKeepAllDays(), 1);
    EXPECT_EQ(partly->historyWeeklyDays(), 0);
    // A rule that is no object at all turns thinning off and is reported once, whereas a damaged
    // object above still leaves it on.
    damaged.insert("historyThinning", true);
    problems.clear();
    EXPECT_FALSE(BackupSet::fromArchive(damaged, &problems)->thinHistoryByAge());
    EXPECT_EQ(problems.size(), 1);
}

TEST_F(BackupSetTest, UnitClassFollowsTheStyle)
{
    const BackupSetPtr set = BackupSet::backupSet();
    // These styles are all served by BackupBasicUnit or a class derived from it, and so is 0, the
    // style a set has when its archive holds none.
    for (const int style : {1, 2, 4, 7, 12, 0}) {
        set->setBackupStyle(style);
        const std::unique_ptr<BackupUnit> unit = BackupUnit::unitForStyle(style, *set, nullptr);
        EXPECT_NE(dynamic_cast<BackupBasicUnit*>(unit.get()), nullptr) << style;
    }
}

// Without a list for the problems, fromArchive reports them to the system log. The line must name
// the key, or nobody could tell which field was dropped.
TEST_F(BackupSetTest, ArchiveProblemsReachTheSystemLog)
{
    QStringList log;
    const SystemLog::Observer observer([&](const QString& line) { log.append(line); });
    const BackupSetPtr set = BackupSet::fromArchive(QJsonObject{{"backupSetID", 3}, {"hour", "noon"}});
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log.first().contains("\"hour\"")) << log.first().toStdString();
}

TEST_F(BackupSetTest, ScriptsForTheApplicationGoToTheRelauncher)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        GTEST_SKIP() << "no session bus (the suite runs on a private one)";
    NotificationReceiver receiver;
    // The empty service name accepts the signal from any sender, so the receiver also hears this
    // program's own broadcast. It has to be connected before the script is sent, because the bus
    // does not repeat signals for late listeners.
    ASSERT_TRUE(bus.connect(QString(), DistributedNotifications::kPath, DistributedNotifications::kInterface,
                            DistributedNotifications::kSignal, &receiver,
                            SLOT(notification(QString, QString, QVariantMap))));
    const BackupSetPtr set = BackupSet::backupSet();
    const QString script = "tell application \"Vantory3\" to backup with name \"Other\"";
    set->runAppleScript(script);
    // The signal comes back through the bus some time after runAppleScript returns, so the test
    // waits for it with a limit.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !receiver.received.isEmpty(); }));
    EXPECT_EQ(receiver.received, (QStringList{"Vantory3ASRunAppleScript", "Vantory!3Controller"}));
    EXPECT_EQ(receiver.info.value("ScriptSource").toString(), script);
}

#include "BackupSetTest.moc"

TEST_F(BackupSetTest, DatesNeverSetSurviveTheArchive)
{
    // A set read from an archive without dates is written back with dates
    // that read again without complaint, start after start.
    const BackupSetPtr read = BackupSet::fromArchive(QJsonObject{{"backupSetID", 9}, {"name", "Dateless"}});
    ASSERT_NE(read, nullptr);
    for (int start = 0; start < 2; ++start) {
        const QJsonObject archive = read->toArchive();
        // An unset date must not be written as an empty text, since reading would then report a
        // problem at each start. It is written as distantPast, which reads back as the same date.
        EXPECT_NE(archive.value("canceledDate").toString(), "");
        EXPECT_NE(archive.value("lastBackupDate").toString(), "");
        QStringList problems;
        const BackupSetPtr again = BackupSet::fromArchive(archive, &problems);
        ASSERT_NE(again, nullptr);
        EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
        EXPECT_EQ(again->canceledDate(), BackupSet::distantPast());
        EXPECT_EQ(again->lastBackupDate(), BackupSet::distantPast());
    }
}

TEST_F(BackupSetTest, TheCacheFileIsOneJsonObjectWhateverTheNames)
{
    // Names that JSON must escape, names beyond ASCII and enough plain ones
    // for the file to be written in several pieces.
    const BackupSetPtr set = BackupSet::backupSet();
    set->setUseCache(true);
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, Qt::UTC);
    // Each name tests another part of the writing: quotation marks and backslashes, control
    // characters, characters beyond ASCII including one outside the basic plane, and a byte that
    // is not valid UTF-8.
    QVariantMap dates{{"quote \" and back\\slash.txt", date},
                      {"line\nbreak\ttab.txt", date.addSecs(1)},
                      {QString::fromUtf8("Fotos/Caf\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x93\xb7.jpg"), date.addSecs(2)},
                      {FileName::decoded(QByteArray("raw/caf\xe9.jpg")), date.addSecs(3)}};
    // The running number in the file name keeps the 5000 names apart, and i % 37 spreads them over
    // 37 folders. With the four names above, the object must have 5004 members; two names written
    // alike would make it smaller.
    for (int i = 0; i < 5000; ++i)
        dates.insert(QStringLiteral("d%1/plain file %2.bin").arg(i % 37).arg(i), date.addSecs(i));
    ASSERT_TRUE(set->storeCacheDict(dates));

    QFile file(set->cacheFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    ASSERT_TRUE(document.isObject()) << error.errorString().toStdString();
    EXPECT_EQ(document.object().size(), dates.size());
    // A line break inside a name has to be written as a backslash and an n. A real one in the text
    // would mean a missed escape or the indented form.
    EXPECT_FALSE(text.contains('\n')) << "the compact form";

    // Empties the copy in memory, so that loadedCacheDict has to read the file. Without this the
    // comparison could succeed on the map that was just stored.
    set->setCacheDict({});
    EXPECT_EQ(set->loadedCacheDict(), dates);
}

TEST_F(BackupSetTest, CachedNamesThatAreNotUtf8ComeBackAsTheyWere)
{
    const BackupSetPtr set = BackupSet::backupSet();
    set->setUseCache(true);
    // The byte E9 followed by a dot is not valid UTF-8. FileName::decoded turns it into a text
    // that still stands for that byte, and the cache must give back the same text as key.
    // Otherwise the file would not be found in the cache at the next run.
    const QString raw = FileName::decoded(QByteArray("photos/caf\xe9.jpg"));
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    ASSERT_TRUE(set->storeCacheDict({{raw, date}, {"plain.txt", date}}));
    set->setCacheDict({});
    const QVariantMap loaded = set->loadedCacheDict();
    EXPECT_EQ(loaded.value(raw).toDateTime(), date);
    // Exactly two entries: the unusual name must not come back under a second, altered key beside
    // the right one.
    EXPECT_EQ(loaded.size(), 2);
    EXPECT_TRUE(loaded.contains("plain.txt"));
}
