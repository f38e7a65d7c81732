#pragma once

#include <QString>
#include <QVariantMap>

// User notifications through org.freedesktop.Notifications on the session
// bus. Sending never blocks; without a notification service nothing is shown.
namespace DesktopNotifications {

struct Notification {
    QString title;
    QString body;
    QVariantMap userInfo; // handed back when the user opens the notification
};

void deliver(const Notification& notification);

} // namespace DesktopNotifications
