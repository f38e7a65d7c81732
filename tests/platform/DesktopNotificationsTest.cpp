#include "platform/DesktopNotifications.h"

#include "support/TestEnvironment.h"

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
    QStringList lastActions;
    uint lastID = 0;

public slots:
    uint Notify(const QString&, uint, const QString&, const QString&, const QString&, const QStringList& actions,
                const QVariantMap&, int)
    {
        lastActions = actions;
        return ++lastID;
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
    ASSERT_TRUE(server.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &fake, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(server.registerService(QStringLiteral("org.freedesktop.Notifications")));
    QDBusConnection stranger = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("stranger"));

    auto& actions = DesktopNotifications::NotificationActions::instance();
    QSignalSpy showLog(&actions, &DesktopNotifications::NotificationActions::vantory3ShowBackupLog);
    DesktopNotifications::deliver({QStringLiteral("Vantory Error"), QStringLiteral("body"), {{QStringLiteral("BackupID"), 42}}});
    ASSERT_TRUE(TestSupport::waitUntil([&] { return fake.lastID == 1; }));
    ASSERT_EQ(fake.lastActions.size(), 2);
    EXPECT_EQ(fake.lastActions.at(1), "Show Log");
    const QString key = fake.lastActions.at(0);

    // Ignored: another program claiming to be the service, a notification
    // this application did not send, a set the notification was not about.
    // The service's own report of the click comes last and is taken; the
    // bus keeps each sender's order, so the ignored ones have arrived by then.
    fake.invoke(stranger, 1, key);
    fake.invoke(server, 99, key);
    fake.invoke(server, 1, QStringLiteral("open-log:7"));
    fake.invoke(server, 1, key);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !showLog.isEmpty(); }));
    EXPECT_EQ(showLog.count(), 1);
    EXPECT_EQ(showLog.first().first().toLongLong(), 42);
    server.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
}

#include "DesktopNotificationsTest.moc"
