// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>

#include <memory>

// Sleep, shut down and restart of the computer. The real actions go to logind
// over D-Bus; tests install a recorder so that no test reaches them.
class PowerActions {
public:
    virtual ~PowerActions() = default;
    virtual void suspend() = 0;
    virtual void powerOff() = 0;
    virtual void reboot() = 0;
    // Keeps the computer from sleeping while runs go on.
    virtual void inhibitSleep() = 0;
    virtual void releaseSleep() = 0;

    // The actions in force for the process (logind unless replaced).
    static PowerActions& current();
    // Replaces the actions in force; nullptr puts logind back.
    static void install(std::unique_ptr<PowerActions> actions);
};

// Remembers the actions asked for, in order ("suspend", "poweroff", "reboot").
class PowerActionRecorder : public PowerActions {
public:
    void suspend() override { calls.append(QStringLiteral("suspend")); }
    void powerOff() override { calls.append(QStringLiteral("poweroff")); }
    void reboot() override { calls.append(QStringLiteral("reboot")); }
    void inhibitSleep() override { calls.append(QStringLiteral("inhibit")); }
    void releaseSleep() override { calls.append(QStringLiteral("release")); }
    QStringList calls;
};
