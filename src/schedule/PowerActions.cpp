// SPDX-License-Identifier: GPL-3.0-or-later
#include "schedule/PowerActions.h"

#include "util/SystemLog.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusUnixFileDescriptor>
#include <QTimer>

namespace {

// org.freedesktop.login1.Manager on the system bus; interactive = true lets
// polkit ask the user when the session may not do it alone.
class LogindPowerActions : public PowerActions {
public:
    void suspend() override { call(QStringLiteral("Suspend")); }
    void powerOff() override { call(QStringLiteral("PowerOff")); }
    void reboot() override { call(QStringLiteral("Reboot")); }

    // A logind inhibitor lock ("idle:sleep") held while runs go on, and the
    // screen saver told of activity every 30 seconds.
    void inhibitSleep() override
    {
        // There is one lock and no count: calls made while it is held do nothing, and a single
        // releaseSleep ends it.
        if (m_inhibitor.isValid())
            return;
        QDBusMessage message = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
        message << QStringLiteral("idle:sleep") << QStringLiteral("Vantory3") << QStringLiteral("Backing up")
                << QStringLiteral("block");
        // Blocks until the call is answered or fails. After a failure m_inhibitor stays invalid,
        // so the next inhibitSleep asks again; the activity timer is started either way.
        const QDBusMessage reply = QDBusConnection::systemBus().call(message);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            m_inhibitor = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().first());
        m_activity.start();
    }
    void releaseSleep() override
    {
        m_inhibitor = QDBusUnixFileDescriptor(); // closing the descriptor ends the lock
        m_activity.stop();
    }

    LogindPowerActions()
    {
        m_activity.setInterval(30000);
        // The first message goes out 30 seconds after the start, not at once. Its reply is not
        // looked at, so a session without this service goes on as before.
        QObject::connect(&m_activity, &QTimer::timeout, [] {
            QDBusMessage message = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
                QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("SimulateUserActivity"));
            QDBusConnection::sessionBus().asyncCall(message);
        });
    }

private:
    static void call(const QString& method)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), method);
        message << true;
        // Blocks the calling thread as well. An error reaches only the log, with the method name
        // in the text ("could not Suspend the computer"); the caller is not told.
        const QDBusMessage reply = QDBusConnection::systemBus().call(message);
        if (reply.type() == QDBusMessage::ErrorMessage)
            SystemLog::write(QStringLiteral("Vantory3 could not %1 the computer: %2").arg(method, reply.errorMessage()));
    }

    // Holding the descriptor is holding the lock, so destroying this object, as install does with
    // the one it replaces, ends the lock too.
    QDBusUnixFileDescriptor m_inhibitor;
    // Belongs to the thread that makes this object, so inhibitSleep and releaseSleep have to be
    // called there.
    QTimer m_activity;
};

std::unique_ptr<PowerActions>& installed()
{
    // Made on the first call, even when that call comes from install; the constructor only
    // prepares the timer and sends nothing.
    static std::unique_ptr<PowerActions> actions = std::make_unique<LogindPowerActions>();
    return actions;
}

} // namespace

PowerActions& PowerActions::current()
{
    // The reference holds until the next install, which destroys the object behind it, so fetch it
    // anew instead of keeping it.
    return *installed();
}

void PowerActions::install(std::unique_ptr<PowerActions> actions)
{
    installed() = actions ? std::move(actions) : std::make_unique<LogindPowerActions>();
}
