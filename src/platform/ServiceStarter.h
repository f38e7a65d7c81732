// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

// Brings a program's service onto the session bus. The bus is asked first
// (activation from the service's .service file: the program then lives in
// a unit of its own, never as a child of the asker); where the bus cannot
// start it (not installed: a build tree), the program is started directly,
// detached, and its name is waited for on the bus (its registration heard,
// the program's early end heard, at most for a bound). Used by every
// program that needs the application: vantory3ctl, the scheduled runner,
// the relauncher and the application itself for its relauncher.
class ServiceStarter {
public:
    // A service on the session bus.
    explicit ServiceStarter(QString service);

    // The program started when the bus cannot start the service, and its arguments.
    void setFallback(QString program, QStringList arguments = {});
    // Told, before the program is started directly, one line that says so and why.
    std::function<void(const QString&)> onFallback;

    // True once the service is on the bus (at once when it is there already);
    // otherwise error() says why not.
    bool ensure(std::chrono::milliseconds bound = std::chrono::seconds(30));
    QString error() const { return m_error; }

    // The program of this name in the running program's folder.
    static QString besideThisProgram(const QString& name);

    // Why this process has no session bus and how to get one: a text for
    // `program` (its name as the user types it) to print, several lines.
    static QString noSessionBusText(const QString& program);

private:
    bool waitForName(std::chrono::milliseconds bound);

    const QString m_service;
    QString m_program;
    QStringList m_arguments;
    QString m_error;
};
