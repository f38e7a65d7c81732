// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <functional>
#include <vector>

// Whether the computer runs on battery, from UPower's OnBattery property
// (org.freedesktop.UPower on the system bus), followed as it changes.
// Nothing here waits: the property is asked for asynchronously and heard
// of through PropertiesChanged. Without UPower (a desktop with no power
// service) the computer counts as on mains power.
//
// A set that runs only on mains power gets its scheduled and triggered
// runs through whenOnMains: at once on mains power, else once the computer
// is on mains power again.
class MainsPower : public QObject {
    Q_OBJECT

public:
    explicit MainsPower(const QDBusConnection& bus = QDBusConnection::systemBus(), QObject* parent = nullptr);

    // False while not known yet, and without UPower.
    bool onBattery() const { return m_state == State::Battery; }
    // UPower has answered (or is known to be missing).
    bool known() const { return m_state != State::Unknown; }
    // Calls `run` on mains power: now, or (in order) when the computer is
    // back on mains. Dropped when `context` is gone by then.
    void whenOnMains(QObject* context, std::function<void()> run);
    // Runs waiting for mains power.
    int waiting() const { return int(m_waiting.size()); }

signals:
    void onBatteryChanged(bool onBattery);

private slots:
    void propertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

private:
    enum class State { Unknown, Mains, Battery };
    void ask();
    void setState(State state);

    struct Waiting {
        QPointer<QObject> context;
        std::function<void()> run;
    };
    QDBusConnection m_bus;
    State m_state = State::Unknown;
    std::vector<Waiting> m_waiting;
};
