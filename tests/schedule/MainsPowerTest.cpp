// SPDX-License-Identifier: GPL-3.0-or-later
// Runs that wait for mains power, against a stand-in for UPower on the
// test's private session bus.
#include "schedule/MainsPower.h"

#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include <gtest/gtest.h>

namespace {

// org.freedesktop.UPower as far as OnBattery goes.
class FakeUPower : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.UPower")
    Q_PROPERTY(bool OnBattery READ onBattery)

public:
    explicit FakeUPower(QDBusConnection bus)
        : m_bus(bus)
    {
    }
    bool onBattery() const { return m_onBattery; }
    void setOnBattery(bool onBattery)
    {
        // The field changes before the signal goes out, so a client that reads the property back
        // on hearing the signal gets the new value.
        m_onBattery = onBattery;
        QDBusMessage changed = QDBusMessage::createSignal("/org/freedesktop/UPower", "org.freedesktop.DBus.Properties",
                                                          "PropertiesChanged");
        // PropertiesChanged carries the interface, the changed values and a list of names that
        // must be fetched again. That list is empty here because the new value travels in the
        // signal itself.
        changed.setArguments({QString("org.freedesktop.UPower"), QVariantMap{{"OnBattery", onBattery}}, QStringList()});
        m_bus.send(changed);
    }

private:
    QDBusConnection m_bus;
    bool m_onBattery = true;
};

} // namespace

// Puts the fake service on a bus connection of its own, while the tests give MainsPower the
// ordinary session connection. A test that needs UPower calls startUPower() before it creates
// MainsPower; one that does not call it sees a bus without the service.
class MainsPowerTest : public VantoryTest {
protected:
    void TearDown() override
    {
        // The object and the name leave the bus while the fake still exists, and the connection is
        // dropped last. The test without UPower has nothing to unregister.
        if (upower) {
            service.unregisterObject("/org/freedesktop/UPower");
            service.unregisterService("org.freedesktop.UPower");
        }
        upower.reset();
        QDBusConnection::disconnectFromBus("fake-upower");
        VantoryTest::TearDown();
    }
    void startUPower()
    {
        upower = std::make_unique<FakeUPower>(service);
        ASSERT_TRUE(service.registerObject("/org/freedesktop/UPower", upower.get(), QDBusConnection::ExportAllProperties));
        ASSERT_TRUE(service.registerService("org.freedesktop.UPower"));
    }

    QDBusConnection service = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-upower");
    std::unique_ptr<FakeUPower> upower;
};

TEST_F(MainsPowerTest, ARunWaitsWhileOnBatteryAndStartsOnMains)
{
    startUPower();
    MainsPower power(QDBusConnection::sessionBus());
    QStringList ran;
    QObject context;
    power.whenOnMains(&context, [&] { ran.append("first"); });
    // The first run was handed over before the battery state was known; the second one follows
    // when it is known. Both have to wait.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return power.known(); }));
    EXPECT_TRUE(power.onBattery());
    power.whenOnMains(&context, [&] { ran.append("second"); });
    {
        QObject gone;
        power.whenOnMains(&gone, [&] { ran.append("of a set that is gone"); });
    }
    TestSupport::processEventsFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(ran.isEmpty()) << "nothing runs on battery";
    // The run whose context was destroyed still counts among the three, but the list below shows
    // that it does not start on mains.
    EXPECT_EQ(power.waiting(), 3);

    upower->setOnBattery(false);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !ran.isEmpty(); }));
    EXPECT_EQ(ran, (QStringList{"first", "second"})) << "each once, in order";
    EXPECT_FALSE(power.onBattery());
    power.whenOnMains(&context, [&] { ran.append("at once"); });
    // No events are handled between the call and this check, so on mains the run has to start
    // inside whenOnMains() itself.
    EXPECT_EQ(ran.last(), "at once");

    // Unplugged again: the next run waits again.
    upower->setOnBattery(true);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return power.onBattery(); }));
    power.whenOnMains(&context, [&] { ran.append("later"); });
    EXPECT_EQ(ran.last(), "at once");
}

TEST_F(MainsPowerTest, WithoutUPowerRunsAreNotHeldBack)
{
    MainsPower power(QDBusConnection::sessionBus());
    bool ran = false;
    QObject context;
    power.whenOnMains(&context, [&] { ran = true; });
    // Nobody answers for UPower here, and that becomes known through the event loop, hence the
    // wait.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return ran; }));
    EXPECT_FALSE(power.onBattery());
}

#include "MainsPowerTest.moc"
