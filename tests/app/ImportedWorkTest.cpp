// SPDX-License-Identifier: GPL-3.0-or-later
// What the controller does with the work an imported set brings (its
// scripts) and with the scripts a set runs: the question about an import's
// scripts outlives the end of the session, and every script run is logged.
#include "app/Vantory3Controller.h"
#include "platform/UserDefaults.h"
#include "sets/BackupSetStore.h"
#include "support/TestEnvironment.h"
#include "util/SystemLog.h"

#include <QDir>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>

namespace {

// Asks about an import's scripts as a dialog does: with an event loop of its
// own, in which whatever `during` starts happens.
class DialogLikeQuestions : public SettingsQuestions {
public:
    // Runs from a zero timer inside the dialog's loop, that is, while confirmImportedScripts() has
    // not returned yet. Left empty, nothing is started.
    std::function<void()> during;
    int asked = 0;
    // How long the question stays open. The test with 300 sets makes it 0, since 100 ms for each
    // of them would add up to 30 seconds.
    int openMilliseconds = 100;
    bool confirmImportedScripts(const BackupSet&) override
    {
        ++asked;
        QEventLoop dialog;
        if (during)
            QTimer::singleShot(0, &dialog, during);
        // Tied to the dialog object, so the timer cannot fire into a loop that is already gone.
        QTimer::singleShot(openMilliseconds, &dialog, &QEventLoop::quit);
        dialog.exec();
        // The answer is no on every call, so the scripts of an import are not confirmed.
        return false;
    }
};

} // namespace

// Gives the controller a question object that the tests can still steer and count through a plain
// pointer.
class ImportedWorkTest : public VantoryTest {
protected:
    void SetUp() override
    {
        VantoryTest::SetUp();
        UserDefaults::standardUserDefaults().setObject("SystemctlProgram", "/bin/true");
        UserDefaults::standardUserDefaults().setObject("CrontabProgram", "/bin/true");
        auto asking = std::make_unique<DialogLikeQuestions>();
        // Taken before the move below: the controller becomes the owner, and this pointer is valid
        // only as long as the controller lives.
        questions = asking.get();
        controller = std::make_unique<Vantory3Controller>(std::move(asking));
        controller->startUp(false);
    }
    void TearDown() override
    {
        controller.reset();
        VantoryTest::TearDown();
    }

    // Makes a small source and an empty destination, and scripts that each leave a file behind, so
    // that a test can see whether they ran.
    BackupSetPtr scriptedSet(const QString& name) const
    {
        writeFile(name + "/source/file.txt", name.toUtf8());
        QDir().mkpath(path(name + "/backup"));
        const BackupSetPtr set = BackupSet::backupSet();
        set->setName(name);
        set->setOriginalPath(path(name + "/source"));
        set->setBackupPath(path(name + "/backup"));
        set->setLaunchScript("touch " + path(name + "/launched"));
        set->setFinishScript("touch " + path(name + "/finished"));
        return set;
    }

    DialogLikeQuestions* questions = nullptr;
    std::unique_ptr<Vantory3Controller> controller;
};

// Ending the session from within the open question must cancel the import without destroying what
// the question returns to.
TEST_F(ImportedWorkTest, TheSessionEndingWhileAnImportAsksWaitsForTheQuestion)
{
    // Three sets with scripts, so that an import which carried on would ask again and raise the
    // count above one.
    ASSERT_TRUE(BackupSetStore::exportDataArray({scriptedSet("One"), scriptedSet("Two"), scriptedSet("Three")},
                                                path("scripted.vantory3backupsets")));
    // SIGTERM arrives while the question is open: the import is ended from inside the question's events.
    questions->during = [this] { controller->requestQuit(Vantory3Controller::QuitReason::SessionEnd); };
    // Stays empty until the callback comes, which keeps "not told yet" apart from being told a
    // count of 0.
    std::optional<std::pair<qsizetype, QString>> told;
    controller->importSetsFromFile(path("scripted.vantory3backupsets"),
                                   [&](qsizetype count, const QString& why) { told.emplace(count, why); });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return told.has_value(); }));
    EXPECT_EQ(told->first, 0);
    EXPECT_EQ(told->second, "Vantory3 is ending");
    // The question returned into an import that is still there, and nothing more is asked.
    TestSupport::processEventsFor(std::chrono::milliseconds(300));
    // The question closes by itself after 100 ms, so the 300 ms just spent cover its return and
    // leave time for a second question to appear.
    EXPECT_EQ(questions->asked, 1);
    EXPECT_EQ(controller->importsInProgress(), 0);
    EXPECT_TRUE(controller->treeController().backupSets().isEmpty()) << "nothing half imported";
}

TEST_F(ImportedWorkTest, EveryScriptASetRunsIsLoggedWithTheSetsName)
{
    const BackupSetPtr set = scriptedSet("Photos");
    // Renamed only after the paths and scripts were built from the plain name. The quotes
    // therefore reach the log line but not the shell commands.
    set->setName("Scripted \"Photos\"");
    controller->treeController().setBackupSets({set});
    QStringList log;
    // Declared after the list it appends to, so the observer is gone before the list is.
    const SystemLog::Observer observer([&](const QString& line) { log.append(line); });
    controller->runBackup(set);
    // The finish script runs last and leaves this file, so once it exists and the set has stopped
    // both scripts have had their turn.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return QFile::exists(path("Photos/finished")) && !set->runningBackup(); },
                                       std::chrono::seconds(30)));
    for (const char* kind : {"launch", "finish"}) {
        const QString script = QStringLiteral("touch ") + path(kind == QLatin1String("launch") ? "Photos/launched" : "Photos/finished");
        // The quotes within the name are expected as they are, without escaping. The script is
        // filled in last, so a percent sign in it is not taken for a place to fill.
        const QString line = QStringLiteral("Vantory3 runs the %1 script of the set \"Scripted \"Photos\"\" (ID %2): %3")
                                 .arg(QLatin1String(kind)).arg(set->backupSetID()).arg(script);
        EXPECT_TRUE(log.contains(line)) << line.toStdString() << "\n" << log.join('\n').toStdString();
    }
}

TEST_F(ImportedWorkTest, TheScriptsHeldBackStayWithinTheirPlaceInTheSettings)
{
    // Files full of scripts: what is held back for the user never grows the settings without end.
    questions->openMilliseconds = 0;
    QList<BackupSetPtr> many;
    for (int i = 0; i < 300; ++i) {
        const BackupSetPtr set = BackupSet::backupSet();
        set->setName(QStringLiteral("Scripted %1").arg(i));
        // 300 scripts of 60000 characters make 18000000, more than the 16777216 allowed below.
        // With the names counted, about 279 sets fit, which is why the number held must lie
        // between 200 and 300.
        set->setLaunchScript(QString(60000, QLatin1Char('#')));
        many.append(set);
    }
    ASSERT_TRUE(BackupSetStore::exportDataArray(many, path("many.vantory3backupsets")));
    QStringList log;
    const SystemLog::Observer observer([&](const QString& line) { log.append(line); });
    std::optional<std::pair<qsizetype, QString>> told;
    controller->importSetsFromFile(path("many.vantory3backupsets"),
                                   [&](qsizetype count, const QString& why) { told.emplace(count, why); });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return told.has_value(); }, std::chrono::seconds(60)));
    // All sets arrive even though not all scripts can be held back: the limit drops scripts, not
    // sets.
    EXPECT_EQ(told->first, 300) << told->second.toStdString();
    const QVariantList held = UserDefaults::standardUserDefaults().arrayForKey("HeldImportedScripts");
    // Counts the name along with the script, as both take up room in the settings.
    qsizetype characters = 0;
    for (const QVariant& entry : held)
        characters += entry.toMap().value("launchScript").toString().size() + entry.toMap().value("name").toString().size();
    EXPECT_LE(characters, qsizetype(16) << 20);
    EXPECT_GT(held.size(), 200) << "as many as fit are kept";
    EXPECT_LT(held.size(), 300);
    // Scripts that did not fit must be mentioned in the log, so that they do not vanish silently.
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const QString& line) { return line.contains("without keeping them"); }))
        << log.join('\n').toStdString();
    for (const BackupSetPtr& set : controller->treeController().backupSets())
        EXPECT_EQ(set->launchScript(), "") << "no script runs unasked";
}
