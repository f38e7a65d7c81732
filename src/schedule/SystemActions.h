// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Acting on the computer and on other programs: scripts, sleep, shut down,
// restart, the iDisk, and the process table.
namespace SystemActions {

// Runs a script (a tell block or a shell script) and returns when it has
// ended. An empty text or one that does not parse does nothing. Errors are
// ignored; the answer of the addressed application is returned for callers
// that want it.
QString runAppleScriptWithString(const QString& script);
void runAppleScriptWithFile(const QString& path);

// Makes sure a service is on the session bus: when it is not, the bus is asked
// to start it (D-Bus activation); only when it cannot is the program started
// directly, detached. True once the name is there.
bool startServiceOnBus(const QString& service, const QString& fallbackProgram);

void requestSleep();
void requestShutDown();
void requestRestart();

// "/bin/sh -c <command>"; waits for the end, reads nothing back.
void runShellScript(const QString& command);

// Mounts the iDisk WebDAV folder of the account from "iDiskAccount" (or the
// given account) with `gio mount`; the service address is the setting
// "iDiskServiceAddress".
void mountiDisk();
void mountiDiskWithAccountName(const QString& accountName);
// The address mounted for an account: service address, "/", account name.
QString iDiskAddressForAccount(const QString& accountName);

// How many processes have this command name (15 characters, compared
// ignoring case); 0 for no name, 0xFFFFFFFF when the table cannot be read.
quint32 isProcessRunning(const QString& processName, const QString& procRoot = QStringLiteral("/proc"));
// A process whose command name or program file name is the name.
bool isApplicationRunning(const QString& applicationName, const QString& procRoot = QStringLiteral("/proc"));
// The same, for the calling user's own live processes only (no zombie), and
// only those on the session bus at `busAddress` where that can be told (the
// DBUS_SESSION_BUS_ADDRESS of the process's environment, which only its own
// user can read): another user's or another session's application is not
// this session's.
bool isApplicationRunningInSession(const QString& applicationName, const QString& busAddress,
                                   const QString& procRoot = QStringLiteral("/proc"));
// The address of the session bus a process with this environment uses
// (DBUS_STARTER_ADDRESS of a program the bus started, DBUS_SESSION_BUS_ADDRESS,
// else the user's bus in XDG_RUNTIME_DIR), without its guid; empty when none
// is there.
QString sessionBusAddressOf(const QProcessEnvironment& environment);
// Asks the current user's processes with one of the names to end (SIGTERM).
void quitApplicationWithName(const QStringList& names, const QString& procRoot = QStringLiteral("/proc"));
void quitScriptableApplicationWithName(const QString& applicationName);

} // namespace SystemActions
