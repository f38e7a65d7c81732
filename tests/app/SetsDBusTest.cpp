// SPDX-License-Identifier: GPL-3.0-or-later
// The typed sets interface, called over the session bus as vantory3ctl does.
#include "app/SetsDBusInterface.h"

#include "app/Vantory3Controller.h"
#include "platform/PasswordStore.h"
#include "platform/UserDefaults.h"
#include "sets/BackupSetStore.h"
#include "sets/BackupSetTreeController.h"
#include "support/ControllerTest.h"
#include "support/PowerRecording.h"
#include "support/TestEnvironment.h"
#include "util/FileName.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QDBusPendingCallWatcher>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QThread>

#include <atomic>
#include <iostream>
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

// Exercises the sets interface end to end: each test sends D-Bus method calls to an object
// exported on the test's own session connection, then checks the reply, the controller's tree, the
// data file or the files on disk. The fixture exports the object after the base setup and
// withdraws it before the base teardown, and the tests share its helpers for sending a call and
// unpacking a map. Calls whose answer may be delayed go through a second connection while this
// thread keeps handling events. Long work is followed through the Finished signal or by polling,
// so signal spies have to exist before the run is started.
class SetsDBusTest : public ControllerTest {
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        // On this test's own connection: the service name stays free for the
        // application the other tests start.
        ASSERT_TRUE(bus.registerObject(SetsDBusInterface::kPath, sets.get(),
                                       QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
    }
    // The path is withdrawn before the base teardown. The session connection is shared by the
    // tests of this process and registerObject refuses an occupied path, so a leftover
    // registration would fail the next SetUp.
    void TearDown() override
    {
        bus.unregisterObject(SetsDBusInterface::kPath);
        ControllerTest::TearDown();
    }
    // Sends one call from the connection to itself, addressed by its unique bus name because no
    // service name is registered. A refusal comes back as an ordinary message of type
    // ErrorMessage, so callers look at type() or errorName() before they use the arguments.
    QDBusMessage call(const QString& method, const QVariantList& arguments = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(bus.baseService(), SetsDBusInterface::kPath,
                                                              "org.vantory.Vantory3.Sets", method);
        message.setArguments(arguments);
        // The call blocks this thread, which is also the thread of the exported object. That suits
        // methods that answer at once; a delayed answer needs a caller on another connection.
        return bus.call(message);
    }
    // Containers inside a reply arrive as a still packed QDBusArgument, which a plain toMap()
    // would turn into an empty map. qdbus_cast unpacks that form and also accepts a value that is
    // already a map.
    static QVariantMap asMap(const QVariant& value)
    {
        return qdbus_cast<QVariantMap>(value);
    }

    QDBusConnection bus = QDBusConnection::sessionBus();
};

// Takes one set through its whole life, with each step building on the one before: the set and the
// folder made first are the ones listed, moved and removed later.
TEST_F(SetsDBusTest, SetsAreMadeChangedMovedAndRemoved)
{
    const QDBusMessage made = call("Create", {QString("Photos"), false, QString()});
    ASSERT_EQ(made.type(), QDBusMessage::ReplyMessage) << made.errorMessage().toStdString();
    // Create answers with the identifier of the new set, kept to look the set up by number further
    // down.
    const qlonglong id = made.arguments().at(0).toLongLong();
    ASSERT_EQ(call("Create", {QString("Home"), true, QString()}).type(), QDBusMessage::ReplyMessage);

    QDir().mkpath(path("pictures"));
    QDir().mkpath(path("backup"));
    // Values are deliberately of mixed types: "true" and "3" are strings, 2 and 30 are numbers.
    // The interface has to convert them, as the checks below expect the number 3 and a real
    // boolean back.
    const QVariantMap fields{{"originalPath", path("pictures")},
                             {"backupPath", path("backup")},
                             {"backupStyle", 2},
                             {"exceptExtensions", QStringList{"tmp", "part"}},
                             {"doPeriodicBackup", "true"},
                             {"hour", "3"},
                             {"minute", 30}};
    const QDBusMessage changed = call("Change", {QString("Photos"), fields});
    ASSERT_EQ(changed.type(), QDBusMessage::ReplyMessage) << changed.errorMessage().toStdString();
    // Show also takes "#" and the identifier in place of a name, so this checks both that form and
    // that Create returned the right number.
    const QVariantMap shown = asMap(call("Show", {QString("#%1").arg(id)}).arguments().at(0));
    EXPECT_EQ(shown.value("backupPath").toString(), path("backup"));
    EXPECT_EQ(shown.value("exceptExtensions").toStringList(), QStringList({"tmp", "part"}));
    EXPECT_EQ(shown.value("hour").toInt(), 3);
    EXPECT_TRUE(shown.value("doPeriodicBackup").toBool());

    const QDBusMessage listed = call("List");
    const QVariantList nodes = qdbus_cast<QVariantList>(listed.arguments().at(0));
    // Two nodes in the order they were made: Photos at 0, the folder Home at 1. The size is
    // asserted first because at() on a shorter list would abort the test program.
    ASSERT_EQ(nodes.size(), 2);
    EXPECT_EQ(asMap(nodes.at(0)).value("name").toString(), "Photos");
    // The set counts as ready here: both its folders were created on disk before the change that
    // names them.
    EXPECT_TRUE(asMap(nodes.at(0)).value("ready").toBool());
    EXPECT_TRUE(asMap(nodes.at(1)).value("folder").toBool());

    ASSERT_EQ(call("Move", {QString("Photos"), QString("Home"), -1}).type(), QDBusMessage::ReplyMessage);
    // The top level goes from two nodes to one while Home gains one child, so the set was moved
    // and not copied.
    EXPECT_EQ(controller->treeController().backupSets().size(), 1);
    EXPECT_EQ(controller->treeController().backupSetWithName("Home")->children().size(), 1);
    // A folder moved into itself would cut its branch off from the tree, so the call has to be
    // refused.
    EXPECT_EQ(call("Move", {QString("Home"), QString("Home"), -1}).errorName(), "org.vantory.Vantory3.Error.InvalidArgs");

    // Photos now lies inside Home, so this also checks that a bare name finds a set below the top
    // level.
    ASSERT_EQ(call("Remove", {QString("Photos")}).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(controller->treeController().backupSetWithName("Photos"), nullptr);
}

// The application may be killed at any moment: what a script changed is in
// the data file within a second, without a run or a quit to save it.
TEST_F(SetsDBusTest, EveryChangeIsStoredWithinASecond)
{
    // Reads the data file afresh at each call. A file that is missing, cannot be opened or does
    // not parse gives an empty list, which the polling below takes as "not stored yet" and not as
    // a failure.
    const auto stored = [] {
        QFile file(BackupSetStore::dataFilePath());
        if (!file.open(QIODevice::ReadOnly))
            return QList<BackupSetPtr>();
        return BackupSetStore::unarchive(file.readAll()).value_or(QList<BackupSetPtr>());
    };
    // Looks a node up by name in what is on disk, never in the controller's memory. Folders have
    // to be found too, since later steps look for Home this way.
    const auto storedSet = [&](const QString& name) -> BackupSetPtr {
        for (const BackupSetPtr& node : BackupSetTreeController::arrayOfBackupSetsInArray(stored())) {
            if (node->name() == name)
                return node;
        }
        return nullptr;
    };
    QDir().mkpath(path("pictures"));
    // The set for the import step is made outside the controller and written to its own file, so
    // its name can reach the data file only through that import.
    const BackupSetPtr elsewhere = BackupSet::backupSet();
    elsewhere->setName("Imported");
    ASSERT_TRUE(BackupSetStore::exportDataArray({elsewhere}, path("sets.vantory3backupsets")));

    // Each step pairs a change with a test of the stored file. The order matters: the set is made
    // as Photos, becomes Pictures in the rename, and is moved and removed under that name.
    const struct {
        const char* change;
        std::function<void()> make;
        std::function<bool()> isStored;
    } steps[] = {
        {"a new set", [&] { call("Create", {QString("Photos"), false, QString()}); },
         [&] { return storedSet("Photos") != nullptr; }},
        {"its fields",
         [&] {
             // The reply is not looked at in these steps. A refused change shows up as a stored
             // state that never comes, and the step's label names it.
             call("Change", {QString("Photos"), QVariantMap{{"originalPath", path("pictures")}, {"hour", 3}, {"numberOfGenerations", 7}}});
         },
         [&] {
             const BackupSetPtr set = storedSet("Photos");
             return set && set->originalPath() == path("pictures") && set->hour() == 3 && set->numberOfGenerations() == 7;
         }},
        {"its history thinning",
         [&] {
             call("Change", {QString("Photos"), QVariantMap{{"thinHistoryByAge", true}, {"historyDailyDays", 10}}});
         },
         [&] {
             const BackupSetPtr set = storedSet("Photos");
             return set && set->thinHistoryByAge() && set->historyDailyDays() == 10;
         }},
        {"its FTP account", [&] { call("Change", {QString("Photos"), QVariantMap{{"FTPInfo.hostName", "ftp.example.org"}}}); },
         [&] {
             // The FTP part of a set read from the file may be null, so it is tested before its
             // host name is read.
             const BackupSetPtr set = storedSet("Photos");
             return set && set->FTPInfo() && set->FTPInfo()->hostName() == u"ftp.example.org";
         }},
        {"a rename", [&] { call("Change", {QString("Photos"), QVariantMap{{"name", "Pictures"}}}); },
         [&] { return storedSet("Pictures") && !storedSet("Photos"); }},
        {"a folder and a move into it",
         [&] {
             call("Create", {QString("Home"), true, QString()});
             call("Move", {QString("Pictures"), QString("Home"), -1});
         },
         [&] {
             // Both the folder and its one child are checked, as the step makes two changes and a
             // file saved between them would hold the folder alone.
             const BackupSetPtr folder = storedSet("Home");
             return folder && folder->children().size() == 1 && folder->children().first()->name() == u"Pictures";
         }},
        {"a removal", [&] { call("Remove", {QString("Pictures")}); },
         [&] { return storedSet("Home") && !storedSet("Pictures"); }},
        {"an import", [&] { controller->openFiles({path("sets.vantory3backupsets")}); },
         [&] { return storedSet("Imported") != nullptr; }},
    };
    for (const auto& step : steps) {
        QElapsedTimer clock;
        // The clock starts before the change is made, so the time the call itself takes counts
        // towards the limit.
        clock.start();
        step.make();
        // There are two limits on purpose: the wait gives up after 5 seconds, while the check
        // below allows 2.5. A change stored after 3 seconds thus fails as late, and one that is
        // never stored fails both checks.
        EXPECT_TRUE(TestSupport::waitUntil(step.isStored, std::chrono::seconds(5 * TestSupport::kSlowBuildFactor))) << step.change;
        EXPECT_LT(clock.elapsed(), 2500 * TestSupport::kSlowBuildFactor) << step.change << ": stored a second after the change (a loaded machine may add a little)";
    }
}

namespace {

// Counts the times a file is written whole (replaced or closed after
// writing) in its folder, from the moment it is made.
class FileWrites {
public:
    // The folder is watched and not the file: a save that renames a new file into place gives the
    // name a new inode, and a watch on the old file would miss it. The descriptor does not block,
    // so count() can read until nothing is queued.
    explicit FileWrites(const QString& file)
        : m_name(QFileInfo(file).fileName().toLocal8Bit())
        , m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        ::inotify_add_watch(m_fd, QFile::encodeName(QFileInfo(file).absolutePath()).constData(), IN_MOVED_TO | IN_CLOSE_WRITE);
    }
    // Closing the descriptor also ends the watch that belongs to it.
    ~FileWrites() { ::close(m_fd); }
    // A copy would own the same descriptor, and the second destructor would close a number that
    // may by then belong to another file.
    FileWrites(const FileWrites&) = delete;
    FileWrites& operator=(const FileWrites&) = delete;
    // Drains the events queued so far and adds the matching ones to a running total, so a second
    // call returns the earlier writes as well. A save through a temporary file counts once:
    // closing the temporary carries another name, and the rename carries the watched one. A file
    // written in place counts once when it is closed.
    int count()
    {
        // Events are read in place through a cast pointer, so the buffer needs the alignment of
        // inotify_event.
        alignas(inotify_event) char buffer[64 * 1024];
        // The kernel hands over whole events only, so the inner loop never meets half of one. With
        // nothing left the read returns -1 and the loop ends.
        for (ssize_t size; (size = ::read(m_fd, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + size;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                // The length covers the zero bytes that pad the name, so the name is compared as a
                // C string and not by its length.
                if (event->len > 0 && m_name == event->name)
                    ++m_count;
                // Events vary in size: each header is followed by len bytes of name, and both have
                // to be skipped to reach the next one.
                at += sizeof(inotify_event) + event->len;
            }
        }
        return m_count;
    }

private:
    // Kept as bytes, since the kernel reports file names as bytes and the comparison then needs no
    // conversion for each event.
    const QByteArray m_name;
    const int m_fd;
    int m_count = 0;
};

} // namespace

TEST_F(SetsDBusTest, AnImportAnswersWhatCameOrWhyNot)
{
    // Another connection calls, as vantory3ctl does: the answer comes when the sets are in.
    QDBusConnection caller = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "import-caller");
    // Sends Import without blocking and waits with this thread's events running. The exported
    // object lives in this thread, so a blocking call here would keep the import from being
    // handled until the call timed out.
    const auto importing = [&](const QString& file) {
        QDBusMessage message = QDBusMessage::createMethodCall(bus.baseService(), SetsDBusInterface::kPath,
                                                              "org.vantory.Vantory3.Sets", "Import");
        message << file;
        QDBusPendingCallWatcher watcher(caller.asyncCall(message, 60000));
        EXPECT_TRUE(TestSupport::waitUntil([&] { return watcher.isFinished(); }, std::chrono::seconds(60))) << file.toStdString();
        return watcher.reply();
    };
    // Three nodes in two top-level entries: a folder with one set inside, and a set beside it. The
    // counts below depend on this shape, 3 for the answer and 2 for the top level.
    const BackupSetPtr folder = BackupSet::backupSetFolder();
    folder->setName("Imported folder");
    folder->setChildren({BackupSet::backupSet()});
    const BackupSetPtr single = BackupSet::backupSet();
    single->setName("Imported set");
    ASSERT_TRUE(BackupSetStore::exportDataArray({folder, single}, path("two.vantory3backupsets")));
    // Read before the import, because the identifiers are checked relative to it and not as fixed
    // numbers.
    const qint64 lastID = UserDefaults::standardUserDefaults().integerForKey("LastID");

    const QDBusMessage added = importing(path("two.vantory3backupsets"));
    ASSERT_EQ(added.type(), QDBusMessage::ReplyMessage) << added.errorMessage().toStdString();
    // value(0) gives an invalid variant when the reply has no argument, which reads as 0 and fails
    // the comparison instead of aborting.
    EXPECT_EQ(added.arguments().value(0).toLongLong(), 3) << "the folder, its set and the other set";
    ASSERT_EQ(controller->treeController().backupSets().size(), 2);
    // Identifiers run on from the last one used, a folder before its content: the folder gets
    // lastID + 1, the set inside it takes lastID + 2, and the set beside it lastID + 3.
    EXPECT_EQ(controller->treeController().backupSets().first()->backupSetID(), lastID + 1);
    EXPECT_EQ(controller->treeController().backupSets().last()->backupSetID(), lastID + 3);
    EXPECT_EQ(UserDefaults::standardUserDefaults().integerForKey("LastID"), lastID + 3);

    // The text stops right after a key, so it begins like a set file but is not complete JSON.
    writeFile("damaged.vantory3backupsets", R"({"format": "Vantory3 backup sets", "sets": [{"name": )");
    QByteArray deep = "{\"name\": \"Leaf\"}";
    // Each round wraps the text in an object and an array, so 600 folders make about 1,200 levels
    // of JSON. Qt's JSON parser accepts 1,024.
    for (int level = 0; level < 600; ++level)
        deep = "{\"name\": \"Folder\", \"isFolder\": true, \"children\": [" + deep + "]}";
    writeFile("deep.vantory3backupsets", "{\"format\": \"Vantory3 backup sets\", \"sets\": [" + deep + "]}");
    const struct {
        QString file;
        const char* says;
    } refused[] = {
        {path("missing.vantory3backupsets"), "the file does not exist"},
        {path("damaged.vantory3backupsets"), "it is damaged or not a backup set file"},
        {path("deep.vantory3backupsets"), "it is nested too deeply to be read"},
        {"relative.vantory3backupsets", "the export file needs an absolute path"},
    };
    for (const auto& test : refused) {
        const QDBusMessage answer = importing(test.file);
        EXPECT_EQ(answer.errorName(), "org.vantory.Vantory3.Error.InvalidArgs") << test.says;
        // A part of the message is enough here, so the wording around the reason can change
        // without breaking the test.
        EXPECT_TRUE(answer.errorMessage().contains(test.says)) << answer.errorMessage().toStdString();
    }
    // Still the two entries of the good import: none of the four refused files left a partial
    // result in the tree.
    EXPECT_EQ(controller->treeController().backupSets().size(), 2) << "nothing more came";
    // Named connections stay registered in the process until they are dropped by name.
    QDBusConnection::disconnectFromBus("import-caller");
}

TEST_F(SetsDBusTest, ManySetsComeInWhileTheBusAnswersAndTheSettingsAreWrittenOnce)
{
    // 20,000 sets, each with a launch script that is held back (headless).
    const QJsonObject model = BackupSet::backupSet()->toArchive();
    QJsonArray entries;
    constexpr int kSets = 20000;
    for (int i = 0; i < kSets; ++i) {
        QJsonObject entry = model;
        entry.insert("name", QStringLiteral("Imported %1").arg(i));
        entry.insert("launchScript", "echo imported");
        entries.append(entry);
    }
    writeFile("many.vantory3backupsets",
              QJsonDocument(QJsonObject{{"format", BackupSetStore::kFormat}, {"version", 8}, {"sets", entries}}).toJson());
    const qint64 lastID = UserDefaults::standardUserDefaults().integerForKey("LastID");
    // Made after the import file is written and just before the import begins, so settings writes
    // from the setup are not counted.
    FileWrites settingsWrites(UserDefaults::standardUserDefaults().filePath());

    // A caller on another connection asks all the while; the slowest answer is kept.
    QDBusConnection probe = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "import-probe");
    // The two threads share these three values, hence the atomics: the test thread clears the
    // flag, the asking thread records the times and counts the answers.
    std::atomic<bool> importing{true};
    std::atomic<qint64> slowestMs{0};
    std::atomic<int> answers{0};
    // The thread works on this function's local variables by reference, so it has to be finished
    // before the function returns.
    std::unique_ptr<QThread> asking(QThread::create([&] {
        while (importing) {
            QElapsedTimer clock;
            clock.start();
            // The blocking call is fine in this place: it waits in its own thread while the test
            // thread serves the object.
            QDBusMessage show = QDBusMessage::createMethodCall(bus.baseService(), SetsDBusInterface::kPath,
                                                               "org.vantory.Vantory3.Sets", "Show");
            // The reply is not examined. An error is as good an answer as a map, since what is
            // measured is how long the bus took to give one.
            show << QString("#0");
            probe.call(show, QDBus::Block, 60000);
            // Calls asked during the import; the save that follows it has a test of its own.
            slowestMs = std::max<qint64>(slowestMs, clock.elapsed());
            // Counted after the reply is in, so the total stands for calls that came back and not
            // for calls that were sent.
            ++answers;
        }
    }));
    // Started before the import, so that calls are already under way when the first sets come in.
    asking->start();

    QElapsedTimer clock;
    clock.start();
    controller->openFiles({path("many.vantory3backupsets")});
    // The tree reaching 20,000 top-level entries is taken as the end of the import. The wait keeps
    // events running, which both the import and the asking thread need.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return controller->treeController().backupSets().size() == kSets; },
                                       std::chrono::seconds(120)));
    const qint64 importMs = clock.elapsed();
    // The asking thread looks at the flag between calls only, so one call may still be open.
    // Blocking in QThread::wait() here would hold up the very thread that has to answer it.
    importing = false;
    // Taken before the wait for the asking thread, so a later save does not add to the count.
    const int writesDuringImport = settingsWrites.count();
    // Its last call is answered by this thread's events.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return asking->isFinished(); }, std::chrono::seconds(60)));
    // Dropped only after the wait for the thread that uses this connection.
    QDBusConnection::disconnectFromBus("import-probe");

    std::cout << "imported " << kSets << " sets in " << importMs << " ms; slowest answer " << slowestMs << " ms of "
              << answers << "; settings written " << writesDuringImport << " times\n";
    // A write for each set would give at least 20,000; a few are allowed because identifiers and
    // held scripts may be saved at separate moments.
    EXPECT_LE(writesDuringImport, 3) << "the identifiers and the held scripts are stored once, not once per set";
    EXPECT_EQ(UserDefaults::standardUserDefaults().integerForKey("LastID"), lastID + kSets);
    // The last set has the highest number: with lastID at 10 it would be 20,010, so no number was
    // skipped or given twice on the way.
    EXPECT_EQ(controller->treeController().backupSets().last()->backupSetID(), lastID + kSets);
    // Each script is kept in the settings, and the set itself is left with an empty one, so
    // nothing imported can run by itself.
    EXPECT_EQ(UserDefaults::standardUserDefaults().arrayForKey("HeldImportedScripts").size(), kSets);
    EXPECT_EQ(controller->treeController().backupSets().last()->launchScript(), "");
    // Guards the next check: with hardly any answers, a low maximum would say little about how the
    // bus behaved during the import.
    EXPECT_GT(answers, 5) << "the bus was answered while the sets came in";
    // A sanitizer build is several times slower: the bound is the import's own length. The
    // longest step on the main thread grows more than the rest there (an answer of 8.4 s
    // in an import of 23 s was seen under ASan): half of it, still far from the whole.
    EXPECT_LT(slowestMs, importMs / (TestSupport::kSanitizerBuild ? 2 : 3)) << "no answer waited for the whole import";
    EXPECT_LT(importMs, 60000) << "20,000 sets in well under a minute (they took one settings write each before)";
}

TEST_F(SetsDBusTest, AScheduleChangedOverTheBusMakesItsAgent)
{
    ASSERT_EQ(call("Create", {QString("Nightly"), false, QString()}).type(), QDBusMessage::ReplyMessage);
    // The identifier is part of the timer's file name, so it has to be known before the path can
    // be built.
    const qint64 id = controller->treeController().backupSetWithName("Nightly")->backupSetID();
    const QString timer = path(QStringLiteral("home/.config/systemd/user/org.vantory.Vantory.%1_RegularSchedule.timer").arg(id));
    ASSERT_EQ(call("Change", {QString("Nightly"), QVariantMap{{"doPeriodicBackup", true}, {"hour", 4}}}).type(),
              QDBusMessage::ReplyMessage);
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        // Called on each pass before the file is looked for, so the test does not rely on the
        // timer being there the moment Change has answered.
        controller->waitForSchedules();
        return QFile::exists(timer);
    }));
    // The change gives the hour alone. The expected time is 04:00 because the set's minute was
    // left at its initial 0.
    EXPECT_TRUE(TestSupport::readFile(timer).contains("04:00")) << TestSupport::readFile(timer).toStdString();
}

// Sends bad changes to one and the same set and compares it with a snapshot at the end, so a leak
// from any single case is caught there.
TEST_F(SetsDBusTest, BadInputIsNamedAndChangesNothing)
{
    ASSERT_EQ(call("Create", {QString("Docs"), false, QString()}).type(), QDBusMessage::ReplyMessage);
    // The whole map as Show gives it, so the comparison also covers fields that no case mentions.
    const QVariantMap before = asMap(call("Show", {QString("Docs")}).arguments().at(0));
    const struct {
        QVariantMap fields;
        const char* error;
        const char* says;
    } cases[] = {
        {{{"colour", "red"}}, "org.vantory.Vantory3.Error.InvalidArgs", "\"colour\" is not a field that can be changed"},
        {{{"backupStyle", "fast"}}, "org.vantory.Vantory3.Error.InvalidArgs",
         "\"backupStyle\" must be one of add, synchronize, compress, switch-back, compress-each, ftp, update, "
         "selectional-copy, selectional-synchronize, selectional-switch-back, ftp-synchronize, or its number"},
        {{{"makeLog", "loud"}}, "org.vantory.Vantory3.Error.InvalidArgs",
         "\"makeLog\" must be one of free-space-only, everything, copied, copied-and-removed, or its number"},
        {{{"backupStyle", 12}}, "org.vantory.Vantory3.Error.InvalidArgs", "\"backupStyle\" must be from 1 to 11"},
        {{{"originalPath", "relative/folder"}}, "org.vantory.Vantory3.Error.InvalidArgs", "\"originalPath\" must be an absolute path"},
        {{{"hour", 25}}, "org.vantory.Vantory3.Error.InvalidArgs", "\"hour\" must be from 0 to 23"},
        {{{"makeHistory", "maybe"}}, "org.vantory.Vantory3.Error.InvalidArgs", "\"makeHistory\" must be true or false"},
        {{{"backupSetID", 7}}, "org.vantory.Vantory3.Error.InvalidArgs", "\"backupSetID\" is not a field that can be changed"},
        // All or nothing: the good field of a bad change is not applied either.
        {{{"name", "Renamed"}, {"minute", 61}}, "org.vantory.Vantory3.Error.InvalidArgs", "\"minute\" must be from 0 to 59"},
    };
    for (const auto& test : cases) {
        const QDBusMessage answer = call("Change", {QString("Docs"), test.fields});
        EXPECT_EQ(answer.errorName(), test.error) << test.says;
        // The text is compared in full and not in part, because the caller sees it as it stands:
        // it has to name the field and the values allowed.
        EXPECT_EQ(answer.errorMessage(), test.says);
    }
    EXPECT_EQ(asMap(call("Show", {QString("Docs")}).arguments().at(0)), before) << "nothing changed";

    // These four methods take just a name, and they must report an unknown one in the same way.
    // Docs exists, so the error is about the name and not about an empty tree.
    for (const char* method : {"Show", "Remove", "Run", "Cancel"}) {
        const QDBusMessage answer = call(method, {QString("Nobody")});
        EXPECT_EQ(answer.errorName(), "org.vantory.Vantory3.Error.NotFound") << method;
        EXPECT_EQ(answer.errorMessage(), "no set is named \"Nobody\"");
    }
    // A name made of blanks alone is refused like other invalid input.
    EXPECT_EQ(call("Create", {QString(" "), false, QString()}).errorName(), "org.vantory.Vantory3.Error.InvalidArgs");
}

// A password over the bus is stored first: when the store cannot keep it,
// nothing of the change is applied. A new password, server or user drops
// the one the application holds in memory, so the next connection reads the
// store and never sends the old account's password to a new server.
TEST_F(SetsDBusTest, APasswordChangeIsAllOrNothingAndForgetsTheOldOne)
{
    ASSERT_EQ(call("Create", {QString("Site"), false, QString()}).type(), QDBusMessage::ReplyMessage);
    const BackupSetPtr set = controller->treeController().backupSetWithName("Site");
    ASSERT_NE(set, nullptr);
    // Gives the set its FTP account first; the lines below reach into FTPInfo() without a null
    // check.
    ASSERT_EQ(call("Change", {QString("Site"), QVariantMap{{"FTPInfo.hostName", "old.example.org"}, {"FTPInfo.userName", "alice"}}})
                  .type(),
              QDBusMessage::ReplyMessage);
    // Set on the object and not over the bus, so it stands for a password already held in memory
    // and the store is not involved.
    set->FTPInfo()->setPassword("old secret");

    // Name, server and password go in one change, so a failure to store the password can be
    // checked against the other two.
    const QDBusMessage answer = call("Change", {QString("Site"), QVariantMap{{"name", "Renamed"},
                                                                             {"FTPInfo.hostName", "new.example.org"},
                                                                             {"FTPInfo.password", "new secret"}}});
    // Whether a password store exists depends on the machine, so both outcomes are accepted, each
    // with its own checks.
    if (answer.type() == QDBusMessage::ErrorMessage) {
        // No password store here: nothing was changed.
        EXPECT_TRUE(answer.errorMessage().contains("nothing was changed")) << answer.errorMessage().toStdString();
        EXPECT_EQ(set->name(), "Site");
        EXPECT_EQ(set->FTPInfo()->hostName(), "old.example.org");
        EXPECT_EQ(set->FTPInfo()->password(), "old secret");
    } else {
        EXPECT_EQ(set->name(), "Renamed");
        // The user is not part of the change, so the entry has to combine the new server with the
        // user the set already had.
        EXPECT_EQ(PasswordStore::findInternetPassword("new.example.org", "alice").value_or(QString()), "new secret");
        EXPECT_TRUE(set->FTPInfo()->password().isEmpty()) << "the old password is not kept in memory";
        // Takes the entry out again, so that the test leaves nothing behind in the password store.
        PasswordStore::removeInternetPassword("new.example.org", "alice");
    }

    // A new server alone: the old server's password is not sent to it.
    set->FTPInfo()->setPassword("old secret");
    // The set is called Site or Renamed depending on the branch taken above, so its current name
    // is asked for. No password comes with this change, so nothing has to be stored and it
    // succeeds on either kind of machine.
    ASSERT_EQ(call("Change", {QString(set->name()), QVariantMap{{"FTPInfo.hostName", "other.example.org:2121"}}}).type(),
              QDBusMessage::ReplyMessage);
    EXPECT_TRUE(set->FTPInfo()->password().isEmpty());
}

// Styles and log levels by their words or their numbers; Show gives both.
TEST_F(SetsDBusTest, StylesAndLogLevelsByName)
{
    ASSERT_EQ(call("Create", {QString("Docs"), false, QString()}).type(), QDBusMessage::ReplyMessage);
    // The inputs vary in form: words, capitals as in "Switch-Back", blanks around " copied ",
    // digits in a string and plain numbers. The other columns are what Show must give back in its
    // one fixed form.
    const struct {
        QVariant style;
        QVariant level;
        int styleNumber;
        const char* styleName;
        int levelNumber;
        const char* levelName;
    } cases[] = {
        {"synchronize", "everything", 2, "synchronize", 1, "everything"},
        {"Switch-Back", "copied-and-removed", 4, "switch-back", 3, "copied-and-removed"},
        {"11", "0", 11, "ftp-synchronize", 0, "free-space-only"},
        {7, 2, 7, "update", 2, "copied"},
        {"selectional-synchronize", " copied ", 9, "selectional-synchronize", 2, "copied"},
    };
    for (const auto& test : cases) {
        // The same set is used throughout. Each case sends both fields, so no value is carried
        // over from the case before.
        const QDBusMessage answer = call("Change", {QString("Docs"), QVariantMap{{"backupStyle", test.style}, {"makeLog", test.level}}});
        ASSERT_EQ(answer.type(), QDBusMessage::ReplyMessage) << answer.errorMessage().toStdString();
        const QVariantMap shown = asMap(call("Show", {QString("Docs")}).arguments().at(0));
        EXPECT_EQ(shown.value("backupStyle").toInt(), test.styleNumber) << test.styleName;
        EXPECT_EQ(shown.value("backupStyleName").toString(), test.styleName);
        EXPECT_EQ(shown.value("makeLog").toInt(), test.levelNumber) << test.levelName;
        EXPECT_EQ(shown.value("makeLogName").toString(), test.levelName);
    }
}

TEST_F(SetsDBusTest, ARunReportsProgressAndItsEnd)
{
    ASSERT_EQ(call("Create", {QString("Work"), false, QString()}).type(), QDBusMessage::ReplyMessage);
    // Five files, which is the number the Finished signal has to report as copied.
    for (int i = 0; i < 5; ++i)
        writeFile(QStringLiteral("work/file%1.txt").arg(i), "data");
    QDir().mkpath(path("copy"));
    ASSERT_EQ(call("Change", {QString("Work"), QVariantMap{{"originalPath", path("work")}, {"backupPath", path("copy")}}}).type(),
              QDBusMessage::ReplyMessage);

    // The spies are attached before Run, since a signal sent early in the run would otherwise be
    // missed.
    QSignalSpy progress(sets.get(), &SetsDBusInterface::Progress);
    QSignalSpy finished(sets.get(), &SetsDBusInterface::Finished);
    const QDBusMessage started = call("Run", {QString("Work")});
    ASSERT_EQ(started.type(), QDBusMessage::ReplyMessage) << started.errorMessage().toStdString();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return finished.count() == 1; }, std::chrono::seconds(30)));
    // Finished carries its results by position: 1 is whether the run completed, 2 the files
    // copied, 3 the failures and 5 the log file.
    const QList<QVariant> end = finished.first();
    EXPECT_TRUE(end.at(1).toBool()) << "completed";
    EXPECT_EQ(end.at(2).toLongLong(), 5) << "copied";
    EXPECT_EQ(end.at(3).toLongLong(), 0) << "failed";
    EXPECT_FALSE(end.at(5).toString().isEmpty()) << "the log file";
    // How many reports come depends on the speed of the run, so just one is required.
    EXPECT_GE(progress.count(), 1);

    // A set whose destination is missing does not start, and says why.
    QDir(path("copy")).removeRecursively();
    // The reason comes in the reply to Run itself, so a script need not wait for a signal to learn
    // that nothing started.
    const QDBusMessage refused = call("Run", {QString("Work")});
    EXPECT_EQ(refused.errorName(), "org.vantory.Vantory3.Error.CannotRun");
    EXPECT_TRUE(refused.errorMessage().startsWith("\"Work\" did not start: ")) << refused.errorMessage().toStdString();
}

// A set whose history holds two earlier versions of a report and a file
// that is gone from the backup.
class SetsDBusVersionsTest : public SetsDBusTest {
protected:
    // Builds the state by hand, without running a backup: two history generations, a current copy
    // and an edited source. The four report texts differ, so the content tells which file was
    // used.
    void SetUp() override
    {
        SetsDBusTest::SetUp();
        writeFile("backup_History/backup_261201_100000/report.txt", "first");
        writeFile("backup_History/backup_261201_100000/gone.txt", "deleted one");
        writeFile("backup_History/backup_261210_100000/report.txt", "second");
        writeFile("backup/report.txt", "third");
        writeFile("source/report.txt", "edited");
        ASSERT_EQ(call("Create", {QString("Docs"), false, QString()}).type(), QDBusMessage::ReplyMessage);
        // Sent after the folders exist on disk. History is switched on so that the generations
        // beside the backup folder belong to this set.
        ASSERT_EQ(call("Change", {QString("Docs"), QVariantMap{{"originalPath", path("source")}, {"backupPath", path("backup")},
                                                               {"makeHistory", true}, {"numberOfGenerations", 5}}})
                      .type(),
                  QDBusMessage::ReplyMessage);
    }
    void TearDown() override
    {
        // The fixture of the next test opens a connection under the same name, so this one is
        // dropped first.
        QDBusConnection::disconnectFromBus("versions-caller");
        SetsDBusTest::TearDown();
    }
    // From another connection, as vantory3ctl calls: a delayed answer comes
    // while this thread serves the bus.
    QDBusMessage callFromOutside(const QString& method, const QVariantList& arguments)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(bus.baseService(), SetsDBusInterface::kPath,
                                                              "org.vantory.Vantory3.Sets", method);
        message.setArguments(arguments);
        // The call is only queued here. Its answer arrives during the wait below, while this
        // thread handles the request.
        QDBusPendingCallWatcher watcher(caller.asyncCall(message, 60000));
        EXPECT_TRUE(TestSupport::waitUntil([&] { return watcher.isFinished(); }, std::chrono::seconds(60)));
        return watcher.reply();
    }
    static QVariantList asList(const QVariant& value) { return qdbus_cast<QVariantList>(value); }

    // Opened when the fixture is constructed, which happens anew for each test.
    QDBusConnection caller = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "versions-caller");
};

TEST_F(SetsDBusVersionsTest, VersionsAreListedWithTheDeletedItemsOfAFolder)
{
    // The reply has two arguments: the versions of the item itself, then the deleted items when
    // the item is a folder.
    const QDBusMessage report = callFromOutside("Versions", {QString("Docs"), QString("report.txt")});
    ASSERT_EQ(report.type(), QDBusMessage::ReplyMessage) << report.errorMessage().toStdString();
    const QVariantList versions = asList(report.arguments().at(0));
    // One version in the backup and one in each of the two generations. The source file is not
    // counted.
    ASSERT_EQ(versions.size(), 3);
    const QVariantMap now = asMap(versions.at(0));
    // An empty generation and date mark the current copy in the backup, which comes before the
    // kept versions.
    EXPECT_EQ(now.value("generation").toString(), "");
    EXPECT_EQ(now.value("date").toString(), "");
    // "third" in the backup has 5 bytes and "edited" in the source has 6, so the size shows that
    // the backup was read.
    EXPECT_EQ(now.value("size").toLongLong(), 5);
    EXPECT_FALSE(now.value("folder").toBool());
    EXPECT_TRUE(QDateTime::fromString(now.value("modified").toString(), Qt::ISODate).isValid());
    EXPECT_EQ(asMap(versions.at(1)).value("generation").toString(), "backup_261210_100000");
    // The date is taken from the folder name: backup_261201_100000 means 1 December 2026, 10:00
    // local time. It is last in the list, after 10 December, so the newest version comes first.
    EXPECT_EQ(QDateTime::fromString(asMap(versions.at(2)).value("date").toString(), Qt::ISODate),
              QDateTime(QDate(2026, 12, 1), QTime(10, 0)));
    EXPECT_TRUE(asList(report.arguments().at(1)).isEmpty()) << "a file has no deleted items";

    // An empty path means the top folder of the backup.
    const QDBusMessage root = callFromOutside("Versions", {QString("Docs"), QString("")});
    ASSERT_EQ(root.type(), QDBusMessage::ReplyMessage) << root.errorMessage().toStdString();
    const QVariantList deleted = asList(root.arguments().at(1));
    // gone.txt alone is listed: report.txt is in the history as well, but the backup still holds
    // it.
    ASSERT_EQ(deleted.size(), 1);
    EXPECT_EQ(asMap(deleted.at(0)).value("name").toString(), "gone.txt");
    EXPECT_EQ(asMap(deleted.at(0)).value("generation").toString(), "backup_261201_100000");

    const struct {
        QString set;
        QString path;
        const char* error;
        const char* says;
    } refused[] = {
        {"Nobody", "report.txt", "NotFound", "no set is named \"Nobody\""},
        {"Docs", "../outside", "InvalidArgs", "the path leads out of the backup"},
        {"Docs", "never.txt", "InvalidArgs", "no version of never.txt is kept"},
    };
    for (const auto& test : refused) {
        const QDBusMessage answer = callFromOutside("Versions", {test.set, test.path});
        // The table holds the last part of the error name, joined to the common prefix here.
        EXPECT_EQ(answer.errorName(), QString("org.vantory.Vantory3.Error.") + test.error) << test.says;
        EXPECT_TRUE(answer.errorMessage().contains(test.says)) << answer.errorMessage().toStdString();
    }
}

TEST_F(SetsDBusVersionsTest, ARestoreOfAVersionToAnotherFolderEndsWithFinished)
{
    QSignalSpy finished(sets.get(), &SetsDBusInterface::Finished);
    // The generation is given without the "backup_" that Versions puts in front of it; the restore
    // has to find the folder by this shorter form.
    const QDBusMessage started = callFromOutside("Restore", {QString("Docs"), QString("report.txt"), QString("261201_100000"),
                                                             path("restored")});
    ASSERT_EQ(started.type(), QDBusMessage::ReplyMessage) << started.errorMessage().toStdString();
    const qlonglong id = started.arguments().at(0).toLongLong();
    EXPECT_EQ(id, controller->treeController().backupSetWithName("Docs")->backupSetID());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return finished.count() == 1; }, std::chrono::seconds(30)));
    // The signal carries the same identifier as the reply to Restore, which lets a caller match
    // the end to the call it made.
    EXPECT_EQ(finished.first().at(0).toLongLong(), id);
    EXPECT_TRUE(finished.first().at(1).toBool()) << "completed";
    EXPECT_EQ(finished.first().at(3).toLongLong(), 0) << "failed";
    // Only the generation of 1 December holds "first". "second" here would mean the later
    // generation was used, and "third" the current backup.
    EXPECT_EQ(TestSupport::readFile(path("restored/report.txt")), "first");
    EXPECT_EQ(TestSupport::readFile(path("source/report.txt")), "edited") << "the source is untouched";

    const struct {
        QVariantList arguments;
        const char* error;
        const char* says;
    } refused[] = {
        {{QString("Nobody"), QString("report.txt"), QString(), QString()}, "NotFound", "no set is named \"Nobody\""},
        {{QString("Docs"), QString("report.txt"), QString("991231_235959"), QString()}, "InvalidArgs",
         "the history holds no generation \"991231_235959\""},
        {{QString("Docs"), QString("report.txt"), QString("latest"), QString("relative")}, "InvalidArgs",
         "the folder to restore into must be an absolute path"},
        {{QString("Docs"), QString("/etc/passwd"), QString(), QString()}, "InvalidArgs", "the path leads out of the backup"},
    };
    for (const auto& test : refused) {
        const QDBusMessage answer = callFromOutside("Restore", test.arguments);
        EXPECT_EQ(answer.errorName(), QString("org.vantory.Vantory3.Error.") + test.error) << test.says;
        EXPECT_TRUE(answer.errorMessage().contains(test.says)) << answer.errorMessage().toStdString();
    }
    // The count is still the one from the good restore, so a refusal gives an error reply and no
    // Finished signal.
    EXPECT_EQ(finished.count(), 1) << "a refused restore is no run";
}

TEST_F(SetsDBusVersionsTest, TheThinningRuleIsShownAndChangedWithinItsBounds)
{
    const QVariantMap shown = asMap(call("Show", {QString("Docs")}).arguments().at(0));
    EXPECT_FALSE(shown.value("thinHistoryByAge").toBool());
    // These are the values of a set whose thinning was never changed: 1, 7 and 30 days, with the
    // rule switched off.
    EXPECT_EQ(shown.value("historyKeepAllDays").toInt(), 1);
    EXPECT_EQ(shown.value("historyDailyDays").toInt(), 7);
    EXPECT_EQ(shown.value("historyWeeklyDays").toInt(), 30);

    // The three limits go up in one change, 2, 14 and 60 days, with strings and numbers mixed as a
    // script may send them.
    const QDBusMessage changed = call("Change", {QString("Docs"), QVariantMap{{"thinHistoryByAge", "true"},
                                                                              {"historyKeepAllDays", "2"},
                                                                              {"historyDailyDays", 14},
                                                                              {"historyWeeklyDays", 60}}});
    ASSERT_EQ(changed.type(), QDBusMessage::ReplyMessage) << changed.errorMessage().toStdString();
    const QVariantMap after = asMap(call("Show", {QString("Docs")}).arguments().at(0));
    EXPECT_TRUE(after.value("thinHistoryByAge").toBool());
    EXPECT_EQ(after.value("historyKeepAllDays").toInt(), 2);
    EXPECT_EQ(after.value("historyDailyDays").toInt(), 14);
    EXPECT_EQ(after.value("historyWeeklyDays").toInt(), 60);

    // The cases are judged against the 2, 14 and 60 just stored. A daily limit of 1 is within its
    // own range, but falls below the stored 2; 20 with 10 contradict each other within one change.
    // So the order is checked on the combined result and not on the sent fields alone.
    const struct {
        QVariantMap fields;
        const char* says;
    } bad[] = {
        {{{"historyKeepAllDays", -1}}, "\"historyKeepAllDays\" must be from 0 to 36500"},
        {{{"historyWeeklyDays", 40000}}, "\"historyWeeklyDays\" must be from 0 to 36500"},
        {{{"thinHistoryByAge", "sometimes"}}, "\"thinHistoryByAge\" must be true or false"},
        {{{"historyDailyDays", 1}}, "must not decrease"},
        {{{"historyKeepAllDays", 20}, {"historyDailyDays", 10}}, "must not decrease"},
    };
    for (const auto& test : bad) {
        const QDBusMessage answer = call("Change", {QString("Docs"), test.fields});
        EXPECT_EQ(answer.errorName(), "org.vantory.Vantory3.Error.InvalidArgs") << test.says;
        EXPECT_TRUE(answer.errorMessage().contains(test.says)) << answer.errorMessage().toStdString();
    }
    // The daily limit was 1 and 10 in two of the refused changes, so 14 shows that neither was
    // applied.
    EXPECT_EQ(asMap(call("Show", {QString("Docs")}).arguments().at(0)).value("historyDailyDays").toInt(), 14) << "nothing changed";
}

// A name that is not UTF-8 is listed and restored by its very bytes: over the
// bus (UTF-8 only) in its portable form.
TEST_F(SetsDBusVersionsTest, ANameThatIsNotUTF8IsListedAndRestoredByItsBytes)
{
    // The byte E9 is a letter in Latin-1, but followed by a dot it is not valid UTF-8. The name is
    // put together as bytes, because a detour through QString could alter it.
    const QByteArray raw = QFile::encodeName(path("backup_History/backup_261201_100000/")) + "caf\xe9.txt";
    // Created with the system call, which takes the bytes as they are.
    const int fd = ::open(raw.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "latin", 5), 5);
    ::close(fd);
    // The portable form is what a caller sees in place of the name. It begins with a slash, which
    // no path relative to the backup does, so the two cannot be confused.
    const QString portable = FileName::portable(FileName::decoded("caf\xe9.txt"));
    ASSERT_TRUE(portable.startsWith('/'));

    const QDBusMessage root = callFromOutside("Versions", {QString("Docs"), QString("")});
    ASSERT_EQ(root.type(), QDBusMessage::ReplyMessage) << root.errorMessage().toStdString();
    QStringList names;
    for (const QVariant& item : asList(root.arguments().at(1)))
        names.append(asMap(item).value("name").toString());
    // Both files are in the first generation and not in the backup, so both count as deleted. The
    // odd name appears in its portable form, which the following calls send back unchanged.
    EXPECT_EQ(names, QStringList({portable, "gone.txt"}));
    const QDBusMessage versions = callFromOutside("Versions", {QString("Docs"), portable});
    ASSERT_EQ(versions.type(), QDBusMessage::ReplyMessage) << versions.errorMessage().toStdString();
    // "latin" has 5 bytes. An empty list would give 0 through value(0) and fail here without
    // aborting.
    EXPECT_EQ(asMap(asList(versions.arguments().at(0)).value(0)).value("size").toLongLong(), 5);

    QSignalSpy finished(sets.get(), &SetsDBusInterface::Finished);
    // The file is in neither the backup nor the later generation, so "latest" has to reach back to
    // the one of 1 December.
    const QDBusMessage started = callFromOutside("Restore", {QString("Docs"), portable, QString("latest"), path("restored")});
    ASSERT_EQ(started.type(), QDBusMessage::ReplyMessage) << started.errorMessage().toStdString();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return finished.count() == 1; }, std::chrono::seconds(30)));
    struct stat facts {};
    // Looked up with stat and the original bytes: a restore that wrote the portable or a converted
    // name would not be found.
    EXPECT_EQ(::stat((QFile::encodeName(path("restored/")) + "caf\xe9.txt").constData(), &facts), 0) << "the very bytes";
    EXPECT_EQ(facts.st_size, 5);
    // An absolute path that is no portable name still leads out of the backup.
    const QDBusMessage outside = callFromOutside("Restore", {QString("Docs"), QString("/etc/passwd"), QString(), QString()});
    EXPECT_TRUE(outside.errorMessage().contains("the path leads out of the backup")) << outside.errorMessage().toStdString();
}

// An add set changed to synchronize over the bus does not start without a
// confirmation, and the script hears that this is what it waits for.
TEST_F(SetsDBusTest, AStyleChangedToSynchronizeWaitsForItsConfirmation)
{
    ASSERT_EQ(call("Create", {QString("Work"), false, QString()}).type(), QDBusMessage::ReplyMessage);
    writeFile("work/file.txt", "data");
    // This file exists in the backup folder alone, so it is what a synchronize would take away and
    // an add leaves in place.
    writeFile("copy/kept by add.txt", "only here");
    // No style is given, so the set keeps the one it was created with and its first run needs no
    // confirmation.
    ASSERT_EQ(call("Change", {QString("Work"), QVariantMap{{"originalPath", path("work")}, {"backupPath", path("copy")}}}).type(),
              QDBusMessage::ReplyMessage);
    QSignalSpy finished(sets.get(), &SetsDBusInterface::Finished);
    ASSERT_EQ(call("Run", {QString("Work")}).type(), QDBusMessage::ReplyMessage);
    // The first run has to be over before the style is changed; otherwise the second Run could be
    // refused because the set is still busy.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return finished.count() == 1; }, std::chrono::seconds(30)));

    // Style 2 is synchronize. The change itself is accepted, and the confirmation is asked for
    // when the set is to run.
    ASSERT_EQ(call("Change", {QString("Work"), QVariantMap{{"backupStyle", 2}}}).type(), QDBusMessage::ReplyMessage);
    const QDBusMessage refused = call("Run", {QString("Work")});
    EXPECT_EQ(refused.errorName(), "org.vantory.Vantory3.Error.CannotRun");
    EXPECT_TRUE(refused.errorMessage().contains("the first synchronize of a set was not confirmed"))
        << refused.errorMessage().toStdString();
    // The refusal came before anything was touched: the file that only the backup holds is still
    // there.
    EXPECT_EQ(TestSupport::readFile(path("copy/kept by add.txt")), "only here");
}
