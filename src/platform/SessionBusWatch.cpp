// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SessionBusWatch.h"

#include <QDBusConnection>

SessionBusWatch::SessionBusWatch(QObject* parent)
    : QObject(parent)
{
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &SessionBusWatch::look);
    m_timer.start();
}

bool SessionBusWatch::sessionBusIsConnected()
{
    // The library notices the daemon's end when it reads from the connection,
    // which the event loop does as soon as the socket closes.
    return QDBusConnection::sessionBus().isConnected();
}

void SessionBusWatch::look()
{
    if (m_told || sessionBusIsConnected())
        return;
    m_told = true;
    m_timer.stop();
    emit sessionBusLost();
}
