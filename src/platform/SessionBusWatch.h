// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QTimer>

// Tells once when the session bus of this process has gone (the session
// ended, or its bus daemon died): a program that lives for its session ends
// with it. The connection is looked at every second.
class SessionBusWatch : public QObject {
    Q_OBJECT

public:
    explicit SessionBusWatch(QObject* parent = nullptr);

    // Whether the session bus is there now.
    static bool sessionBusIsConnected();

signals:
    void sessionBusLost();

private:
    void look();

    QTimer m_timer;
    bool m_told = false;
};
