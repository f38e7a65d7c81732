// SPDX-License-Identifier: GPL-3.0-or-later
// Schedules changed from anywhere reach their timers at once, and a timer
// that systemctl would not enable is reported to the caller.
#include "app/SetsDBusInterface.h"
#include "app/Vantory3Controller.h"
#include "platform/UserDefaults.h"
#include "schedule/BackupSchedule.h"
#include "schedule/ScriptingCommands.h"
#include "sets/BackupSetTreeController.h"
#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

// Runs the whole controller with its D-Bus interface in the test process and calls it from a
// second connection, as another program would. A change goes from the bus, a script or a field of
// the set to the unit files and to a recording systemctl, and the tests check the answer, the
// calls and the files. The controller comes first in SetUp() and goes last in TearDown(), because
// the interface holds a reference to it.
class ScheduleWritingTest : public VantoryTest {
protected:
    void SetUp() override
    {
        VantoryTest::SetUp();
        systemctl = useRecordingSystemctl();
        controller = std::make_unique<Vantory3Controller>();
        controller->startUp(false);
        // Begins without sets, so the calls and timers a test finds belong to the sets it made
        // itself.
        controller->treeController().setBackupSets({});
        sets = std::make_unique<SetsDBusInterface>(*controller);
        ASSERT_TRUE(bus.registerObject(SetsDBusInterface::kPath, sets.get(),
                                       QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
    }
    void TearDown() override
    {
        // Taken off the bus before it is destroyed, so that no call can reach an interface that is
        // gone.
        bus.unregisterObject(SetsDBusInterface::kPath);
        sets.reset();
        controller.reset();
        QDBusConnection::disconnectFromBus("schedule-writing-caller");
        VantoryTest::TearDown();
    }
    // From a connection of its own, as vantory3ctl calls; the application
    // goes on handling events meanwhile.
    QDBusMessage call(const QString& method, const QVariantList& arguments)
    {
        // Addressed to the unique name of the connection, so no well-known service name has to be
        // registered for the test.
        QDBusMessage message = QDBusMessage::createMethodCall(bus.baseService(), SetsDBusInterface::kPath,
                                                              "org.vantory.Vantory3.Sets", method);
        message.setArguments(arguments);
        // The interface that answers lives in this same thread. A blocking call would stop the
        // event loop it needs, so the call is sent asynchronously and events are handled until the
        // reply is there.
        QDBusPendingCall pending = caller.asyncCall(message, 30000);
        EXPECT_TRUE(TestSupport::waitUntil([&] { return pending.isFinished(); }, std::chrono::seconds(30)));
        return pending.reply();
    }
    QStringList calls() const { return QString::fromUtf8(TestSupport::readFile(systemctl + ".calls")).split('\n', Qt::SkipEmptyParts); }
    QString enableCall(qint64 id) const
    {
        return QStringLiteral("--user enable --now org.vantory.Vantory.%1_RegularSchedule.timer").arg(id);
    }
    QString timerPath(qint64 id) const
    {
        return path(QStringLiteral("home/.config/systemd/user/org.vantory.Vantory.%1_RegularSchedule.timer").arg(id));
    }
    qint64 newSet(const QString& name)
    {
        const QDBusMessage made = call("Create", {name, false, QString()});
        EXPECT_EQ(made.type(), QDBusMessage::ReplyMessage) << made.errorMessage().toStdString();
        // The reply carries the ID of the new set; a failed call has no arguments and gives 0.
        return made.arguments().value(0).toLongLong();
    }

    QString systemctl;
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusConnection caller = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "schedule-writing-caller");
    std::unique_ptr<Vantory3Controller> controller;
    std::unique_ptr<SetsDBusInterface> sets;
};

TEST_F(ScheduleWritingTest, AScheduleChangedFromAnywhereIsActiveWithoutAQuit)
{
    // Over the bus (vantory3ctl schedule): the answer comes once the timer is enabled.
    const qint64 nightly = newSet("Nightly");
    QElapsedTimer clock;
    clock.start();
    const QDBusMessage changed = call("Change", {QString("Nightly"), QVariantMap{{"doPeriodicBackup", true}, {"hour", 4}}});
    ASSERT_EQ(changed.type(), QDBusMessage::ReplyMessage) << changed.errorMessage().toStdString();
    // Checked straight after the reply without any waiting, which shows that the timer was enabled
    // before the answer was sent.
    EXPECT_TRUE(calls().contains(enableCall(nightly))) << calls().join('\n').toStdString();
    EXPECT_LT(clock.elapsed(), 1000) << "written at once, not after the save delay";
    // Just the hour was given; Saturday comes from the default day of a new set.
    EXPECT_TRUE(TestSupport::readFile(timerPath(nightly)).contains("OnCalendar=Sat *-*-* 04:00:00"));

    // As a window or a script changes a set: its fields directly.
    const BackupSetPtr set = controller->treeController().backupSetWithName("Nightly");
    // The change over the bus has already enabled this timer once, so the wait below looks for one
    // call more than before.
    const int before = int(calls().count(enableCall(nightly)));
    clock.restart();
    // No reply tells when this change has been written, so the test watches the calls. Hour 4
    // every 4 hours starts at 4 % 4 = 0, hence "00/4" in the timer.
    set->setEveryHours(4);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return calls().count(enableCall(nightly)) > before; }, std::chrono::seconds(10)));
    EXPECT_LT(clock.elapsed(), 1000) << "within a second, not with the next save (nor at the quit)";
    EXPECT_TRUE(TestSupport::readFile(timerPath(nightly)).contains("OnCalendar=Sat *-*-* 00/4:00:00"))
        << TestSupport::readFile(timerPath(nightly)).toStdString();

    // Only what changed is written again: another set's timer stays as it was.
    const qint64 weekly = newSet("Weekly");
    ASSERT_EQ(call("Change", {QString("Weekly"), QVariantMap{{"doPeriodicBackup", true}}}).type(), QDBusMessage::ReplyMessage);
    // Still the count from the direct change: scheduling the second set must not restart the timer
    // of the first.
    EXPECT_EQ(calls().count(enableCall(nightly)), before + 1) << calls().join('\n').toStdString();
    EXPECT_EQ(calls().count(enableCall(weekly)), 1);

    // Turned off: the units go.
    ASSERT_EQ(call("Change", {QString("Nightly"), QVariantMap{{"doPeriodicBackup", false}}}).type(), QDBusMessage::ReplyMessage);
    EXPECT_FALSE(QFile::exists(timerPath(nightly)));
    EXPECT_TRUE(QFile::exists(timerPath(weekly)));
}

TEST_F(ScheduleWritingTest, ATimerThatCannotBeEnabledIsNoSuccess)
{
    newSet("Nightly");
    writeFile("refuse", "");
    const QDBusMessage refused = call("Change", {QString("Nightly"), QVariantMap{{"doPeriodicBackup", true}, {"hour", 4}}});
    ASSERT_EQ(refused.type(), QDBusMessage::ErrorMessage) << "a timer that is not active is not reported as done";
    EXPECT_EQ(refused.errorName(), "org.vantory.Vantory3.Error.CannotSchedule");
    EXPECT_TRUE(refused.errorMessage().contains("Nightly")) << refused.errorMessage().toStdString();
    EXPECT_TRUE(refused.errorMessage().contains("Access denied")) << refused.errorMessage().toStdString();
    // The error concerns the timer and does not undo the change, so the user's choice is still
    // there for another try.
    EXPECT_TRUE(controller->treeController().backupSetWithName("Nightly")->doPeriodicBackup()) << "the schedule is kept";

    // Asked again once systemctl agrees: the same units are enabled now.
    QFile::remove(path("refuse"));
    // The hour is 4 already, so this call changes no field. It has to try the timer again all the
    // same, because the earlier refusal left it inactive.
    const QDBusMessage again = call("Change", {QString("Nightly"), QVariantMap{{"hour", 4}}});
    EXPECT_EQ(again.type(), QDBusMessage::ReplyMessage) << again.errorMessage().toStdString();
}

TEST_F(ScheduleWritingTest, AScriptSetsAScheduleInWordsAndHearsWhetherItsTimerIsActive)
{
    const qint64 id = newSet("Nightly");
    ScriptingCommands scripting(*controller);
    // Wraps one sentence in a tell block and waits for the answer, which comes through a callback.
    // The callback writes to local variables, so the function must not return before it has been
    // called.
    const auto run = [&](const QString& sentence) {
        QString answer;
        bool answered = false;
        scripting.runScript("tell application \"Vantory3\"\n" + sentence + "\nend tell", [&](const QString& result) {
            answer = result;
            answered = true;
        });
        EXPECT_TRUE(TestSupport::waitUntil([&] { return answered; })) << sentence.toStdString();
        return answer;
    };
    EXPECT_EQ(run("schedule with name \"Nightly\" to \"every 4h from 02:30\""), "Schedule Set!");
    // Words without a day set it to any day, so the Saturday of a new set is gone from the text.
    EXPECT_TRUE(TestSupport::readFile(timerPath(id)).contains("OnCalendar=*-*-* 02/4:30:00"));
    EXPECT_EQ(run(QStringLiteral("schedule with ID %1 to \"at 09:00,18:00\"").arg(id)), "Schedule Set!");
    // 18:00 is the second of the two times, so its line shows that the added times reach the timer
    // as well.
    EXPECT_TRUE(TestSupport::readFile(timerPath(id)).contains("OnCalendar=*-*-* 18:00:00"));
    EXPECT_EQ(run("schedule with name \"Nobody\" to \"login\""), "Backupset is not found!");
    // The words are refused before a timer is touched, and the answer passes on the reason given
    // for the interval.
    EXPECT_TRUE(run("schedule with name \"Nightly\" to \"every 30h\"").startsWith("Script error: \"30h\""));

    writeFile("refuse", "");
    const QString refused = run("schedule with name \"Nightly\" to \"login\"");
    // The script hears both that the timer is not active and what systemctl said about it, instead
    // of "Schedule Set!".
    EXPECT_TRUE(refused.contains("is not active") && refused.contains("Access denied")) << refused.toStdString();
}
