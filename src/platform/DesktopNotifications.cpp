#include "platform/DesktopNotifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>

namespace DesktopNotifications {

void deliver(const Notification& notification)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    QStringList actions;
    if (notification.userInfo.contains(QStringLiteral("BackupID"))) {
        actions << QStringLiteral("open-log:%1").arg(notification.userInfo.value(QStringLiteral("BackupID")).toLongLong())
                << QStringLiteral("Show Log");
    }
    call << QStringLiteral("Vantory3") << uint(0) << QStringLiteral("vantory3") << notification.title
         << notification.body << actions << hints << int(-1);
    bus.asyncCall(call);
}

} // namespace DesktopNotifications
