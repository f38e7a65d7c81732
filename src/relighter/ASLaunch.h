#pragma once

#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QTimer>

// The relauncher: runs scripts the application hands over, and watches that
// the application is still there. When it vanishes without saying goodbye,
// the runs it reported are resumed (when "autoRestart" is on), at most twice
// in a row ("restartCount"), and the relauncher ends.
//
// It hears the application's notifications on the session bus and accepts
// only those sent by the owner of the bus name "org.vantory.Vantory3".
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

private:
    void resetRestartCount();

    QStringList m_runningBackupSets;
    QTimer m_timer;
};
