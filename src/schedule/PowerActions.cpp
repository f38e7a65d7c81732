#include "schedule/PowerActions.h"

#include "util/SystemLog.h"

#include <QDBusConnection>
#include <QDBusMessage>

namespace {

// org.freedesktop.login1.Manager on the system bus; interactive = true lets
// polkit ask the user when the session may not do it alone.
class LogindPowerActions : public PowerActions {
public:
    void suspend() override { call(QStringLiteral("Suspend")); }
    void powerOff() override { call(QStringLiteral("PowerOff")); }
    void reboot() override { call(QStringLiteral("Reboot")); }

private:
    static void call(const QString& method)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), method);
        message << true;
        const QDBusMessage reply = QDBusConnection::systemBus().call(message);
        if (reply.type() == QDBusMessage::ErrorMessage)
            SystemLog::write(QStringLiteral("Vantory3 could not %1 the computer: %2").arg(method, reply.errorMessage()));
    }
};

std::unique_ptr<PowerActions>& installed()
{
    static std::unique_ptr<PowerActions> actions = std::make_unique<LogindPowerActions>();
    return actions;
}

} // namespace

PowerActions& PowerActions::current()
{
    return *installed();
}

void PowerActions::install(std::unique_ptr<PowerActions> actions)
{
    installed() = actions ? std::move(actions) : std::make_unique<LogindPowerActions>();
}
