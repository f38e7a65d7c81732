// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/DesktopNotifications.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>

namespace DesktopNotifications {

namespace {

// Sends a desktop notification with an asynchronous D-Bus call and turns a later click on its
// button into a Qt signal. When the user information holds a backup ID, deliver() builds an action
// key from it, makes sure the listener exists, and waits for the reply carrying the notification's
// ID. That ID and the key are then stored in the shared NotificationActions object. A click
// arrives as ActionInvoked and is passed on only if both match what was stored.
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kShowLogPrefix = QStringLiteral("open-log:");

} // namespace

void deliver(const Notification& notification)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // The service name is also its interface name, so kService is passed twice.
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    QVariantMap hints;
    QStringList actions;
    QString actionKey;
    if (notification.userInfo.contains(QStringLiteral("BackupID"))) {
        // The ID travels inside the key: backup 42 gives "open-log:42", which actionInvoked()
        // parses back.
        actionKey = kShowLogPrefix + QString::number(notification.userInfo.value(QStringLiteral("BackupID")).toLongLong());
        // The list alternates key and label, so one button takes two entries.
        actions << actionKey << QCoreApplication::translate("Vantory3", "Show Log");
        NotificationActions::instance(); // listening before the user can click
    }
    // The argument types form the D-Bus signature, so the uint and int casts matter. The 0 asks
    // for a new notification instead of replacing one, and -1 leaves the display time to the
    // service.
    call << QStringLiteral("Vantory3") << uint(0) << QStringLiteral("org.vantory.Vantory3") << notification.title
         << notification.body << actions << hints << int(-1);
    const QDBusPendingCall pending = bus.asyncCall(call);
    // Without a button no click can follow, so the reply with the ID is not needed.
    if (actionKey.isEmpty())
        return;
    auto* watcher = new QDBusPendingCallWatcher(pending, &NotificationActions::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, actionKey] {
        const QDBusPendingReply<uint> reply = *watcher;
        if (reply.isValid())
            NotificationActions::instance().remember(reply.value(), actionKey);
        // The watcher is still emitting its signal here, so it is deleted later from the event
        // loop.
        watcher->deleteLater();
    });
}

NotificationActions& NotificationActions::instance()
{
    static NotificationActions* actions = new NotificationActions; // lives as long as the bus connection
    return *actions;
}

NotificationActions::NotificationActions()
{
    // Naming the service makes the bus library accept the signal only from
    // the current owner of that name.
    QDBusConnection::sessionBus().connect(kService, kPath, kService, QStringLiteral("ActionInvoked"), this,
                                          SLOT(actionInvoked(uint, QString)));
}

void NotificationActions::remember(uint notificationID, const QString& actionKey)
{
    m_sent.insert(notificationID, actionKey);
}

void NotificationActions::actionInvoked(uint notificationID, const QString& actionKey)
{
    // An unknown ID yields an empty string, which can pass the comparison only with an empty key,
    // and that fails the prefix test.
    if (m_sent.value(notificationID) != actionKey || !actionKey.startsWith(kShowLogPrefix))
        return;
    bool ok = false;
    const qint64 backupSetID = actionKey.mid(kShowLogPrefix.size()).toLongLong(&ok);
    if (ok)
        emit vantory3ShowBackupLog(backupSetID);
}

} // namespace DesktopNotifications
