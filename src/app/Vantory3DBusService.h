// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusContext>
#include <QDBusVariant>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <memory>

class SessionBusWatch;
class SetsDBusInterface;
class Vantory3Controller;

// The application on the session bus: service "org.vantory.Vantory3",
// object "/Vantory3", interface "org.vantory.Vantory3".
class Vantory3DBusService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.vantory.Vantory3")

public:
    static constexpr const char* kService = "org.vantory.Vantory3";
    static constexpr const char* kPath = "/Vantory3";

    explicit Vantory3DBusService(Vantory3Controller& controller);
    ~Vantory3DBusService() override;
    // Takes the bus name; false when another instance has it. From then on
    // the end of the session bus ends the application as the end of its
    // session does (its runs stopped, each with its cancel footer).
    bool registerOnBus();

public slots:
    // Runs a script of the scripting vocabulary and answers its result text
    // (once the script is through: after an import, once its sets are in).
    QString runScript(const QString& script);
    // Files handed over by a second start of the application.
    bool openFiles(const QStringList& paths);
    // A second start without files: the main window comes to the front.
    // False when the application runs without a window.
    bool showWindow();
    // The settings a user may change (see ConfigFields): key -> {value,
    // kind, allowed, default, meaning}.
    QVariantMap Settings();
    // Changes one setting, checked by kind and meaning; answers the value
    // now in effect. org.vantory.Vantory3.Error.InvalidArgs says why a key
    // or value was refused (nothing is stored then).
    QDBusVariant SetSetting(const QString& key, const QDBusVariant& value);

private:
    Vantory3Controller& m_controller;
    std::unique_ptr<SetsDBusInterface> m_sets; // the typed interface beside the scripts
    std::unique_ptr<SessionBusWatch> m_busWatch;
};
