// SPDX-License-Identifier: GPL-3.0-or-later
// The settings a user may change from outside: their checks, and a change
// over the bus that the running application reads.
#include "app/ConfigFields.h"

#include "app/Questions.h"
#include "app/Vantory3Controller.h"
#include "app/Vantory3DBusService.h"
#include "engine/RemovalQuestion.h"
#include "platform/UserDefaults.h"
#include "support/TestEnvironment.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include <gtest/gtest.h>

namespace {

// Checks changes to settings at two levels: straight through ConfigFields, and over the session
// bus through the service the application exports. The first level runs a table of these cases,
// each pairing a key and a value with the expected verdict, the stored result and a part of the
// refusal. The second level builds a controller with a service on top and calls the service as a
// bus client would. Both levels share the standard UserDefaults, which is how a change made
// through one object becomes visible to another.
struct Case {
    const char* key;
    // Handed over with its type, which matters to the check: for autoRestart the boolean true is
    // accepted and the integer 1 is refused.
    QVariant value;
    // True when change() must return an empty reason, since an empty reason is how it reports
    // success.
    bool accepted;
    QVariant stored;       // what the settings file holds afterwards (invalid: nothing)
    const char* why = "";  // a part of the refusal
};

} // namespace

class ConfigFieldsTest : public VantoryTest {};

// Each case clears its key, makes the change, then compares both the reason returned and what the
// settings hold, so a refusal that still stored something would fail.
TEST_F(ConfigFieldsTest, EachSettingIsCheckedByItsKindAndMeaning)
{
    // Ranges are tried just past an end: 65 against 0 to 64, 3601 against 0 to 3600, 0 against 1
    // to 86400. Text is turned into the kind of the setting, so "4" is stored as the integer 4 and
    // "off" as false, while 2.5 is refused as not whole. Text for a list is cut at the comma and
    // trimmed: "Work, Home" becomes two names.
    const QList<Case> cases{
        {"BackupLimit", QString("4"), true, qlonglong(4)},
        {"BackupLimit", 0, true, qlonglong(0)},
        {"BackupLimit", QString("65"), false, {}, "must be from 0 to 64"},
        {"BackupLimit", QString("-1"), false, {}, "must be from 0 to 64"},
        {"BackupLimit", QString("four"), false, {}, "must be a whole number"},
        {"BackupLimit", 2.5, false, {}, "must be a whole number"},
        {"QuitStopSeconds", QString("30"), true, qlonglong(30)},
        {"QuitStopSeconds", QString("3601"), false, {}, "from 0 to 3600"},
        {"ScriptTimeLimitSeconds", QString("0"), false, {}, "from 1 to 86400"},
        {"MassRemovalPercent", QString("101"), false, {}, "from 0 to 100"},
        {"autoRestart", QString("yes"), true, true},
        {"autoRestart", QString("off"), true, false},
        {"autoRestart", true, true, true},
        {"autoRestart", QString("maybe"), false, {}, "must be true or false"},
        {"autoRestart", 1, false, {}, "must be true or false"},
        {"HeadlessFirstSynchronize", QString("run"), true, QString("run")},
        // Exactly one of the words, as the application compares them.
        {"HeadlessFirstSynchronize", QString("RUN"), false, {}, "one of cancel, run"},
        {"HeadlessImportedScripts", QString("run\n"), false, {}, "one of hold, run"},
        // The first word is the default: nothing is stored for it.
        {"HeadlessFirstSynchronize", QString("cancel"), true, {}},
        {"HeadlessFirstSynchronize", QString("yes"), false, {}, "one of cancel, run"},
        {"HeadlessFirstSynchronize", true, false, {}, "must be a word"},
        {"HeadlessMassRemoval", QString("remove"), true, QString("remove")},
        {"HeadlessSelection", QString("all"), true, QString("all")},
        {"HeadlessSelection", QString("some"), false, {}, "one of none, all"},
        {"HeadlessQuitWhileRunning", QString("stop"), true, QString("stop")},
        {"HeadlessImportedScripts", QString("run"), true, QString("run")},
        {"LabelNames", QString("Work, Home"), true, QVariantList{QString("Work"), QString("Home")}},
        {"LabelNames", QStringList{"a", "b", "c", "d", "e", "f", "g", "h"}, false, {}, "at most 7"},
        {"LabelNames", QString(""), true, {}},
        {"BackupLimit", QString("default"), true, {}},
        // Keys outside the table are never written, internal ones above all.
        {"NoSuchSetting", QString("1"), false, {}, "is not a setting that can be changed"},
        {"LastID", QString("1"), false, {}, "is not a setting that can be changed"},
        {"BackUpArrayData", QString("x"), false, {}, "is not a setting that can be changed"},
        {"BackupSetDictionarys", QString("x"), false, {}, "is not a setting that can be changed"},
        {"SystemctlProgram", QString("/tmp/evil"), false, {}, "is not a setting that can be changed"},
        {"CrontabProgram", QString("/tmp/evil"), false, {}, "is not a setting that can be changed"},
        {"restartCount", QString("0"), false, {}, "is not a setting that can be changed"},
        {"finishWork", QString("0"), false, {}, "is not a setting that can be changed"},
    };
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    for (const Case& test : cases) {
        const QString key = QLatin1String(test.key);
        // Several cases share a key. Without this the 4 stored by the first BackupLimit case would
        // still be there when the case with 65 expects nothing stored.
        defaults.removeObjectForKey(key);
        const QString why = ConfigFields::change(defaults, key, test.value);
        // Names the case in the failures reported below, as the loop runs them all through the
        // same expectations.
        SCOPED_TRACE(std::string(test.key) + " = " + test.value.toString().toStdString());
        EXPECT_EQ(why.isEmpty(), test.accepted) << why.toStdString();
        // Only a part of the refusal is compared, so the wording around it may change without
        // touching the table.
        EXPECT_TRUE(why.contains(QLatin1String(test.why))) << why.toStdString();
        defaults.synchronize();
        // An invalid QVariant in the case means that the key must be absent, which is the result
        // both of a refusal and of choosing the default.
        EXPECT_EQ(defaults.objectForKey(key), test.stored);
    }
}

// Covers the reading side: the value in force when nothing is stored, when the stored word is
// unknown, and the description of the whole table.
TEST_F(ConfigFieldsTest, ValuesAreReadAsTheApplicationReadsThem)
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // The result of find() is dereferenced at once, so the helper may only be given keys that are
    // in the table.
    const auto value = [&](const char* key) { return ConfigFields::valueOf(*ConfigFields::find(key), defaults); };
    // Nothing stored: the defaults the application uses.
    EXPECT_EQ(value("QuitStopSeconds"), QVariant(qlonglong(10)));
    EXPECT_EQ(value("HeadlessSelection"), QVariant(QString("none")));
    EXPECT_EQ(value("autoCheckForUpdate"), QVariant(true));
    EXPECT_EQ(value("FTPWatchdogSeconds"), QVariant(qlonglong(30)));
    // A word the application does not know means the default answer.
    defaults.setObject("HeadlessMassRemoval", "sure");
    EXPECT_EQ(value("HeadlessMassRemoval"), QVariant(QString("keep")));
    const QVariantMap all = ConfigFields::describe(defaults);
    // The map holds one entry per key, so equal sizes mean that no setting of the table was left
    // out or hidden behind another of the same name.
    EXPECT_EQ(all.size(), ConfigFields::table().size());
    // Each setting is described by a map of its own, nested in the outer one under the setting's
    // key.
    const QVariantMap limit = all.value("BackupLimit").toMap();
    EXPECT_EQ(limit.value("kind"), QVariant(QString("integer")));
    EXPECT_EQ(limit.value("allowed"), QVariant(QString("0 to 64")));
    EXPECT_FALSE(limit.value("meaning").toString().isEmpty());
    EXPECT_FALSE(all.contains("LastID"));
}

// Runs the controller and its bus service inside the test process. The same connection exports the
// object and calls it, so no second process is needed.
class ConfigOverBusTest : public VantoryTest {
protected:
    void SetUp() override
    {
        VantoryTest::SetUp();
        // A skip leaves SetUp at once with the controller and the service still null. TearDown
        // runs all the same, and resetting an empty pointer does nothing.
        if (!bus.isConnected())
            GTEST_SKIP() << "no session bus (./vantory test runs the suite on one)";
        // Set before the controller exists, so that what it starts through these two settings is
        // /bin/true, which succeeds without doing anything.
        UserDefaults::standardUserDefaults().setObject("SystemctlProgram", "/bin/true");
        UserDefaults::standardUserDefaults().setObject("CrontabProgram", "/bin/true");
        controller = std::make_unique<Vantory3Controller>();
        controller->startUp(false);
        service = std::make_unique<Vantory3DBusService>(*controller);
        // On this test's own connection: the service name stays free.
        ASSERT_TRUE(bus.registerObject(Vantory3DBusService::kPath, service.get(), QDBusConnection::ExportAllSlots));
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp: the path leaves the bus first, so that no call can
        // reach a service being destroyed, and the service goes before the controller it was built
        // on.
        bus.unregisterObject(Vantory3DBusService::kPath);
        service.reset();
        controller.reset();
        VantoryTest::TearDown();
    }
    QDBusMessage call(const QString& method, const QVariantList& arguments = {})
    {
        // Addressed to the connection's own unique name, as no service name is registered. Qt
        // delivers a blocking call to its own connection directly, so this thread can both wait
        // for the answer and give it.
        QDBusMessage message = QDBusMessage::createMethodCall(bus.baseService(), Vantory3DBusService::kPath,
                                                              "org.vantory.Vantory3", method);
        message.setArguments(arguments);
        return bus.call(message);
    }

    QDBusConnection bus = QDBusConnection::sessionBus();
    std::unique_ptr<Vantory3Controller> controller;
    // Declared after the controller, so it is also destroyed first if the members go without
    // TearDown.
    std::unique_ptr<Vantory3DBusService> service;
};

TEST_F(ConfigOverBusTest, AChangeIsReadByTheRunningApplication)
{
    // Made before the changes and used again after them: a different answer from the same object
    // shows that the settings are read at each question.
    SettingsQuestions questions;
    const BackupSetPtr set = BackupSet::backupSet();
    ASSERT_EQ(questions.askFirstSynchronize(*set), Questions::FirstSynchronize::Cancel);
    ASSERT_EQ(questions.askQuitWhileRunning(), Questions::QuitWhileRunning::Cancel);
    // 80 of 100 is 80 %, which must need asking before the change, or the opposite result further
    // down would prove nothing.
    ASSERT_TRUE(RemovalQuestion::needsAsking(80, 100, false));

    // The value travels as a D-Bus variant, so it is wrapped in QDBusVariant here and unwrapped
    // from one in the reply.
    const QDBusMessage run = call("SetSetting", {QString("HeadlessFirstSynchronize"), QVariant::fromValue(QDBusVariant(QString("run")))});
    ASSERT_EQ(run.type(), QDBusMessage::ReplyMessage) << run.errorMessage().toStdString();
    EXPECT_EQ(run.arguments().value(0).value<QDBusVariant>().variant(), QVariant(QString("run")));
    ASSERT_EQ(call("SetSetting", {QString("HeadlessQuitWhileRunning"), QVariant::fromValue(QDBusVariant(QString("stop")))}).type(),
              QDBusMessage::ReplyMessage);
    // Typed values come as they are.
    ASSERT_EQ(call("SetSetting", {QString("MassRemovalPercent"), QVariant::fromValue(QDBusVariant(90))}).type(),
              QDBusMessage::ReplyMessage);

    EXPECT_EQ(questions.askFirstSynchronize(*set), Questions::FirstSynchronize::Run);
    EXPECT_EQ(questions.askQuitWhileRunning(), Questions::QuitWhileRunning::StopThenQuit);
    EXPECT_FALSE(RemovalQuestion::needsAsking(80, 100, false)); // 80 % is under 90 % now

    const QDBusMessage settings = call("Settings");
    ASSERT_EQ(settings.type(), QDBusMessage::ReplyMessage) << settings.errorMessage().toStdString();
    // Maps inside a reply can still be in their marshalled form, which qdbus_cast unpacks; the
    // inner map needs the same step as the outer one.
    const QVariantMap all = qdbus_cast<QVariantMap>(settings.arguments().value(0));
    const QVariantMap first = qdbus_cast<QVariantMap>(all.value("HeadlessFirstSynchronize"));
    EXPECT_EQ(first.value("value").toString(), "run");
    EXPECT_EQ(first.value("allowed").toString(), "cancel, run");
    EXPECT_FALSE(first.value("meaning").toString().isEmpty());
}

TEST_F(ConfigOverBusTest, ARefusedChangeIsANamedErrorAndStoresNothing)
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // A value to lose: the refused change to "1" must leave this 7 in place.
    defaults.setObject("LastID", 7);
    const struct {
        const char* key;
        QVariant value;
        const char* why;
    } refused[] = {
        {"LastID", QString("1"), "\"LastID\" is not a setting that can be changed"},
        {"BackupLimit", QString("100"), "\"BackupLimit\" must be from 0 to 64"},
        {"HeadlessSelection", QString("everything"), "\"HeadlessSelection\" must be one of none, all"},
    };
    for (const auto& [key, value, why] : refused) {
        const QDBusMessage answer = call("SetSetting", {QString(key), QVariant::fromValue(QDBusVariant(value))});
        ASSERT_EQ(answer.type(), QDBusMessage::ErrorMessage) << key;
        EXPECT_EQ(answer.errorName(), "org.vantory.Vantory3.Error.InvalidArgs");
        // The refusal has to open with the quoted key, so that the caller can tell which setting
        // was meant; further text may follow.
        EXPECT_TRUE(answer.errorMessage().startsWith(QString(why))) << answer.errorMessage().toStdString();
    }
    defaults.synchronize();
    EXPECT_EQ(defaults.integerForKey("LastID"), 7);
    EXPECT_FALSE(defaults.objectForKey("BackupLimit").isValid());
    EXPECT_FALSE(defaults.objectForKey("HeadlessSelection").isValid());
}
