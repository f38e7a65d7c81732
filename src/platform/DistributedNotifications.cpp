// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/DistributedNotifications.h"

#include <QDBusConnection>
#include <QDBusMessage>

namespace DistributedNotifications {

// Broadcasts one signal on the session bus carrying the name, object and user information, in that
// order. The result tells that the message was queued for sending, not that anyone received it.
bool post(const QString& name, const QString& object, const QVariantMap& userInfo)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage signal = QDBusMessage::createSignal(QLatin1String(kPath), QLatin1String(kInterface),
                                                     QLatin1String(kSignal));
    signal << name << object << userInfo;
    return bus.send(signal);
}

} // namespace DistributedNotifications
