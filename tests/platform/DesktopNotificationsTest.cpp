// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/DesktopNotifications.h"

#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// A notification service on its own bus connection: answers Notify with
// growing identifiers and remembers what it was asked to show.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    explicit FakeNotificationServer(QDBusConnection bus)
        : m_bus(std::move(bus))
    {
    }
    // Other tests' programs on the same bus may notify too: the test's own
    // notification is the one with this body.
    QString expectedBody;
    QStringList lastActions;
    uint lastID = 0;
    uint ourID = 0;

public slots:
    uint Notify(const QString&, uint, const QString&, const QString&, const QString& body, const QStringList& actions,
                const QVariantMap&, int)
    {
        ++lastID;
        if (body == expectedBody) {
            lastActions = actions;
            ourID = lastID;
        }
        return lastID;
    }

public:
    void invoke(QDBusConnection& from, uint id, const QString& key)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                         QStringLiteral("org.freedesktop.Notifications"),
                                                         QStringLiteral("ActionInvoked"));
        signal << id << key;
        from.send(signal);
    }

private:
    QDBusConnection m_bus;
};

} // namespace

TEST(DesktopNotifications, ShowLogIsTakenOnlyFromTheServiceAndForOwnNotifications)
{
    QDBusConnection server = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-notifications"));
    ASSERT_TRUE(server.isConnected());
    FakeNotificationServer fake(server);
    fake.expectedBody = QStringLiteral("body %1").arg(QCoreApplication::applicationPid());
    ASSERT_TRUE(server.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &fake, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(server.registerService(QStringLiteral("org.freedesktop.Notifications")));
    QDBusConnection stranger = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("stranger"));

    auto& actions = DesktopNotifications::NotificationActions::instance();
    QSignalSpy showLog(&actions, &DesktopNotifications::NotificationActions::vantory3ShowBackupLog);
    DesktopNotifications::deliver({QStringLiteral("Vantory Error"), fake.expectedBody, {{QStringLiteral("BackupID"), 42}}});
    ASSERT_TRUE(TestSupport::waitUntil([&] { return fake.ourID != 0; }));
    const uint id = fake.ourID;
    ASSERT_EQ(fake.lastActions.size(), 2);
    EXPECT_EQ(fake.lastActions.at(1), "Show Log");
    const QString key = fake.lastActions.at(0);

    // Ignored: another program claiming to be the service, a notification
    // this application did not send, a set the notification was not about.
    // The service's own report of the click comes last and is taken; the
    // bus keeps each sender's order, so the ignored ones have arrived by then.
    fake.invoke(stranger, id, key);
    fake.invoke(server, id + 1000, key);
    fake.invoke(server, id, QStringLiteral("open-log:7"));
    fake.invoke(server, id, key);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !showLog.isEmpty(); }));
    EXPECT_EQ(showLog.count(), 1);
    EXPECT_EQ(showLog.first().first().toLongLong(), 42);
    server.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
}

#include "DesktopNotificationsTest.moc"
