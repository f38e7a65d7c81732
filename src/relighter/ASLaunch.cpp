// SPDX-License-Identifier: GPL-3.0-or-later
#include "relighter/ASLaunch.h"

#include "platform/DistributedNotifications.h"
#include "platform/SessionBusWatch.h"
#include "platform/UserDefaults.h"
#include "schedule/ScriptingCommands.h"
#include "schedule/SystemActions.h"
#include "util/SystemLog.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcessEnvironment>

// Watches the application over the session bus and with a 2-second timer, and resumes its reported
// runs when it disappears. awake() has to succeed first: it claims the bus name, learns who owns
// the application's name and starts the timer. Notifications then pass an owner check and keep the
// list of running sets current, while each tick looks for the application and, when it is missing,
// may build a resume script from that list. The restart count lives in the shared settings rather
// than in the object, so it outlasts this process.
ASLaunch::ASLaunch()
{
    m_timer.setInterval(2000);
    connect(&m_timer, &QTimer::timeout, this, &ASLaunch::checkVantory3isRunning);
}

bool ASLaunch::awake()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The bus name serves as the lock that keeps a second relauncher from working on the same
    // session bus.
    if (!bus.isConnected() || !bus.registerService(QLatin1String(kService)))
        return false; // no bus, or another relauncher is at work
    // Owner changes arrive in order with the notifications themselves.
    m_ownerWatcher = new QDBusServiceWatcher(QStringLiteral("org.vantory.Vantory3"), bus,
                                             QDBusServiceWatcher::WatchForOwnerChange, this);
    // When the application releases its name, newOwner is empty, and notification() then refuses
    // everything until a new owner appears.
    connect(m_ownerWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) { m_applicationOwner = newOwner; });
    // The watcher reports only changes, so an application that was on the bus before it must be
    // asked for here.
    if (bus.interface())
        m_applicationOwner = bus.interface()->serviceOwner(QStringLiteral("org.vantory.Vantory3")).value();
    // The empty service name subscribes to this signal from any sender; notification() does the
    // filtering by owner.
    bus.connect(QString(), QLatin1String(DistributedNotifications::kPath),
                QLatin1String(DistributedNotifications::kInterface), QLatin1String(DistributedNotifications::kSignal),
                this, SLOT(notification(QString, QString, QVariantMap, QDBusMessage)));
    auto* busWatch = new SessionBusWatch(this);
    connect(busWatch, &SessionBusWatch::sessionBusLost, this, &ASLaunch::sessionEnded);
    m_timer.start();
    return true;
}

void ASLaunch::sessionEnded()
{
    // The running timer doubles as the mark that work is still going on. Both the bus watch and
    // the periodic check can arrive here, and only the first one emits finished().
    if (!m_timer.isActive())
        return; // ended already
    SystemLog::write(QStringLiteral("Relighter's session bus went away: it ends"));
    m_timer.stop();
    emit finished();
}

void ASLaunch::notification(const QString& name, const QString& object, const QVariantMap& userInfo,
                            const QDBusMessage& message)
{
    // message.service() is the sender's unique bus name, so it is compared with the owner's unique
    // name and not with the well-known one.
    if (m_applicationOwner.isEmpty() || message.service() != m_applicationOwner)
        return; // only the application may ask
    handleNotification(name, object, userInfo);
}

void ASLaunch::resetRestartCount()
{
    UserDefaults::standardUserDefaults().setObject(QStringLiteral("restartCount"), 0);
}

void ASLaunch::handleNotification(const QString& name, const QString& object, const QVariantMap& userInfo)
{
    const QString setName = userInfo.value(QStringLiteral("backupSetName")).toString();
    if (name == u"Vantory3ASStartBackupNotification" && object == u"Vantory!3BackupSet") {
        if (!setName.isEmpty())
            m_runningBackupSets.append(setName);
    } else if (name == u"Vantory3ASStoppedBackupNotification" && object == u"Vantory!3BackupSet") {
        // A set started twice is listed twice, and one stop removes both entries.
        if (!setName.isEmpty())
            m_runningBackupSets.removeAll(setName);
        // Once no run is left the count starts again from 0, so only restarts without such a clean
        // end in between add up.
        if (m_runningBackupSets.isEmpty())
            resetRestartCount();
    } else if (name == u"Vantory3ASClearBackup" && object == u"Vantory!3BackupController") {
        m_runningBackupSets.clear();
        resetRestartCount();
    } else if (name == u"Vantory3ASRunAppleScript" && object == u"Vantory!3Controller") {
        runAppleScript(userInfo.value(QStringLiteral("ScriptSource")).toString());
    } else if (name == u"Vantory3ASLaunchQuit" && object == u"Vantory!3Controller") {
        resetRestartCount();
        m_timer.stop();
        emit finished();
    }
}

bool ASLaunch::isVantory3Running() const
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && bus.interface()->isServiceRegistered(QStringLiteral("org.vantory.Vantory3")))
        return true;
    // Not on the bus (yet, or no longer): a live process of this user's
    // application on this session's bus, never another user's or session's.
    return SystemActions::isApplicationRunningInSession(
        QStringLiteral("Vantory3"), SystemActions::sessionBusAddressOf(QProcessEnvironment::systemEnvironment()));
}

// One tick of the watch. With the application missing, stored counts of 0 and 1 become 1 and 2 and
// lead to a kick; a count of 2 is reset to 0 without a kick, and the relauncher ends.
void ASLaunch::checkVantory3isRunning()
{
    if (!SessionBusWatch::sessionBusIsConnected()) {
        sessionEnded();
        return;
    }
    if (isVantory3Running())
        return;
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    const qint64 count = defaults.integerForKey(QStringLiteral("restartCount"));
    if (count < 2) {
        // Raised before the kick, so the attempt counts even when kickVantory3() returns without
        // running a script.
        defaults.setObject(QStringLiteral("restartCount"), count + 1);
        kickVantory3();
        SystemLog::write(QStringLiteral("Relighter kicked Vantory3"));
    } else {
        resetRestartCount();
    }
    SystemLog::write(QStringLiteral("Restart:%1").arg(count));
    // Looks again straight after the kick. If the application is still not found, for instance
    // because "autoRestart" is off, the relauncher ends below.
    if (count < 2 && isVantory3Running()) {
        // The application is back: this relauncher keeps watching it (the
        // one it starts finds the name taken and leaves). The resumed runs
        // are told again by the new application.
        m_runningBackupSets.clear();
        return;
    }
    m_timer.stop();
    emit finished();
}

void ASLaunch::kickVantory3()
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // Re-read first, so that "autoRestart" and "finishWork" are as last saved, possibly by another
    // program.
    defaults.synchronize();
    if (!defaults.boolForKey(QStringLiteral("autoRestart")))
        return;
    SystemLog::write(QStringLiteral("Relighter kicks Vantory3"));
    if (m_runningBackupSets.isEmpty())
        return;
    SystemLog::write(QStringLiteral("Relighter builds script"));
    const QString script =
        ScriptTexts::resumeScript(m_runningBackupSets, defaults.integerForKey(QStringLiteral("finishWork")));
    runAppleScript(script);
}

void ASLaunch::runAppleScript(const QString& script)
{
    if (script.isEmpty())
        return;
    // Names in the text keep their backslashes: they quote the name.
    SystemLog::write(QString(script).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    // The script itself keeps its line breaks; only the logged copy was flattened to one line.
    SystemActions::runAppleScriptWithString(script);
}
