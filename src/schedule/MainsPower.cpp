// SPDX-License-Identifier: GPL-3.0-or-later
#include "schedule/MainsPower.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace {

const QString kService = QStringLiteral("org.freedesktop.UPower");
const QString kPath = QStringLiteral("/org/freedesktop/UPower");
const QString kInterface = QStringLiteral("org.freedesktop.UPower");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

} // namespace

MainsPower::MainsPower(const QDBusConnection& bus, QObject* parent)
    : QObject(parent)
    , m_bus(bus)
{
    // Without a bus no question could be answered, so the state is settled here. Nobody is
    // connected or waiting yet, so setState is not needed.
    if (!m_bus.isConnected()) {
        m_state = State::Mains;
        return;
    }
    // Subscribed before the first question, so that a change made while the answer is under way is
    // heard too.
    m_bus.connect(kService, kPath, kProperties, QStringLiteral("PropertiesChanged"), this,
                  SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    ask();
}

void MainsPower::ask()
{
    QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, kProperties, QStringLiteral("Get"));
    get.setArguments({kInterface, QStringLiteral("OnBattery")});
    // With no answer after 10000 ms the call finishes with an error. The watcher is a child of
    // this object and does not outlive it.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(get, 10000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        // An error settles only an unknown state, which lets the waiting runs go; when a later
        // question fails, Battery stays Battery.
        const QDBusPendingReply<QDBusVariant> reply = *watcher;
        // No power service answers: nothing tells of a battery, so mains.
        if (reply.isError())
            setState(m_state == State::Unknown ? State::Mains : m_state);
        else
            setState(reply.value().variant().toBool() ? State::Battery : State::Mains);
    });
}

void MainsPower::propertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated)
{
    if (interface != kInterface)
        return;
    // The signal carries either the new value or just the name of a property whose value has to be
    // asked for again.
    if (changed.contains(QStringLiteral("OnBattery")))
        setState(changed.value(QStringLiteral("OnBattery")).toBool() ? State::Battery : State::Mains);
    else if (invalidated.contains(QStringLiteral("OnBattery")))
        ask();
}

void MainsPower::setState(State state)
{
    // Unknown counts as not on battery: going from Unknown to Mains emits nothing but still starts
    // the waiting runs below.
    const bool wasOnBattery = onBattery();
    m_state = state;
    if (wasOnBattery != onBattery())
        emit onBatteryChanged(onBattery());
    if (m_state != State::Mains)
        return;
    // Each run once, in the order asked; a run may ask again.
    std::vector<Waiting> ready;
    // Emptied before the first call, so a run that comes back to whenOnMains or setState cannot
    // change the list being walked.
    ready.swap(m_waiting);
    for (const Waiting& waiting : ready) {
        if (waiting.context)
            waiting.run();
    }
}

void MainsPower::whenOnMains(QObject* context, std::function<void()> run)
{
    if (m_state == State::Mains) {
        run();
        return;
    }
    // An unknown state waits here too, until the first answer.
    m_waiting.push_back({context, std::move(run)});
}
