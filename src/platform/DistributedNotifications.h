// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QVariantMap>

// Notifications between the application and its companion programs: a D-Bus
// signal on the session bus from the sender's well-known name, carrying the
// notification name, the object text and the user information.
namespace DistributedNotifications {

inline constexpr const char* kPath = "/org/vantory/Notifications";
inline constexpr const char* kInterface = "org.vantory.Notifications";
inline constexpr const char* kSignal = "Notification";

// False when there is no session bus.
bool post(const QString& name, const QString& object, const QVariantMap& userInfo = {});

} // namespace DistributedNotifications
