// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QVariantMap>

// User notifications through org.freedesktop.Notifications on the session
// bus. Sending never blocks; without a notification service nothing is shown.
namespace DesktopNotifications {

struct Notification {
    QString title;
    QString body;
    // "BackupID": the notification offers "Show Log" for that set.
    QVariantMap userInfo;
};

void deliver(const Notification& notification);

// What the user chose in a notification of this application. Only the
// notification service itself (the owner of its bus name) is listened to,
// and only for notifications this application sent.
class NotificationActions : public QObject {
    Q_OBJECT

public:
    static NotificationActions& instance();
    void remember(uint notificationID, const QString& actionKey);

signals:
    // "Show Log" of a set's notification.
    void vantory3ShowBackupLog(qint64 backupSetID);

private slots:
    void actionInvoked(uint notificationID, const QString& actionKey);

private:
    NotificationActions();
    QHash<uint, QString> m_sent;
};

} // namespace DesktopNotifications
