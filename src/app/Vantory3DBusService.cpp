// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Vantory3DBusService.h"

#include "app/ConfigFields.h"
#include "app/SetsDBusInterface.h"
#include "app/Vantory3Controller.h"
#include "platform/SessionBusWatch.h"
#include "platform/UserDefaults.h"
#include "util/SystemLog.h"

#include <QDBusConnection>
#include <QDBusMessage>

// Lets other processes reach the controller over the session bus. registerOnBus exports this
// object and the sets object it owns, then claims the service name and watches the bus; the slots
// after it serve the calls. Scripts, files and the window go to the controller, settings straight
// to the stored defaults. The controller is borrowed, so it must outlive this object.
Vantory3DBusService::Vantory3DBusService(Vantory3Controller& controller)
    : m_controller(controller)
    , m_sets(std::make_unique<SetsDBusInterface>(controller))
{
}

Vantory3DBusService::~Vantory3DBusService() = default;

bool Vantory3DBusService::registerOnBus()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        SystemLog::write(QStringLiteral("Vantory3 has no session bus: scripts cannot reach it"));
        return false;
    }
    if (!bus.registerObject(QLatin1String(kPath), this, QDBusConnection::ExportAllSlots))
        return false;
    if (!bus.registerObject(QLatin1String(SetsDBusInterface::kPath), m_sets.get(),
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals))
        return false;
    // The name is claimed after both objects are exported, so a client that sees it appear finds
    // them already there. It fails when another process owns the name.
    if (!bus.registerService(QLatin1String(kService)))
        return false;
    // Without its bus the application cannot be reached, and its session is over.
    m_busWatch = std::make_unique<SessionBusWatch>();
    connect(m_busWatch.get(), &SessionBusWatch::sessionBusLost, this, [this] {
        SystemLog::write(QStringLiteral("Vantory3's session bus went away: it ends as when its session ends"));
        m_controller.requestQuit(Vantory3Controller::QuitReason::SessionEnd);
    });
    return true;
}

QString Vantory3DBusService::runScript(const QString& script)
{
    if (!calledFromDBus())
        return m_controller.scripting().runScript(script);
    // Answered when the script is through: an import in it takes its time,
    // and the bus is served meanwhile.
    setDelayedReply(true);
    // The request and its connection are copied into the callback, because message() and
    // connection() hold only during the call and the result may come after this slot has returned.
    m_controller.scripting().runScript(script, [request = message(), bus = connection()](const QString& result) {
        bus.send(request.createReply(result));
    });
    // Over the bus this empty value is not sent, since the reply was marked as delayed.
    return {};
}

bool Vantory3DBusService::openFiles(const QStringList& paths)
{
    return m_controller.openFiles(paths);
}

bool Vantory3DBusService::showWindow()
{
    return m_controller.showWindow();
}

QVariantMap Vantory3DBusService::Settings()
{
    return ConfigFields::describe(UserDefaults::standardUserDefaults());
}

QDBusVariant Vantory3DBusService::SetSetting(const QString& key, const QDBusVariant& value)
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // Stored by this application: its next read of the setting has it.
    if (const QString why = ConfigFields::change(defaults, key, value.variant()); !why.isEmpty()) {
        if (calledFromDBus())
            sendErrorReply(QStringLiteral("org.vantory.Vantory3.Error.InvalidArgs"), why);
        // A bus caller gets the error reply instead; only a direct caller sees this empty string.
        return QDBusVariant(QString());
    }
    SystemLog::write(QStringLiteral("The setting %1 was changed over the session bus").arg(key));
    // Answers with the value read back from the defaults, not with the argument as it was passed.
    return QDBusVariant(ConfigFields::valueOf(*ConfigFields::find(key), defaults));
}
