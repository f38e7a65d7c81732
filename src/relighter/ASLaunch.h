// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QStringList>
#include <QTimer>

// The relauncher: runs scripts the application hands over, and watches that
// the application is still there. When it vanishes without saying goodbye,
// the runs it reported are resumed (when "autoRestart" is on), at most twice
// in a row ("restartCount"), and the relauncher ends.
//
// It hears the application's notifications on the session bus and accepts
// only those sent by the owner of the bus name "org.vantory.Vantory3" as it
// was when the notification was sent (owner changes are followed in bus
// order, so a goodbye sent just before the application left still counts).
// After restarting the application it stays and watches the new one. It
// ends with its session bus.
class ASLaunch : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kService = "org.vantory.Relighter";

    ASLaunch();
    ~ASLaunch() override = default;
    // Listens on the bus and starts the 2-second check.
    bool awake();

    const QStringList& runningBackupSets() const { return m_runningBackupSets; }
    // Whether the application runs: it owns its bus name or its process is there.
    virtual bool isVantory3Running() const;
    void checkVantory3isRunning();
    void kickVantory3();
    virtual void runAppleScript(const QString& script);
    // A notification already accepted (name, object, user information).
    void handleNotification(const QString& name, const QString& object, const QVariantMap& userInfo);

signals:
    // The relauncher's work is over.
    void finished();

public slots:
    void notification(const QString& name, const QString& object, const QVariantMap& userInfo,
                      const QDBusMessage& message);

    // The unique bus name that owns the application's name, as last seen.
    const QString& applicationOwner() const { return m_applicationOwner; }
    void setApplicationOwner(const QString& owner) { m_applicationOwner = owner; }

private:
    void resetRestartCount();
    // The session bus has gone: the session is over, and with it the
    // relauncher's work (nothing can be restarted without the bus).
    void sessionEnded();

    QStringList m_runningBackupSets;
    QTimer m_timer;
    QString m_applicationOwner;
    QDBusServiceWatcher* m_ownerWatcher = nullptr; // child of this object
};
