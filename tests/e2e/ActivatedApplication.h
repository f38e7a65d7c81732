// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The real application as the suite's private session bus starts it
// (activation), living in the running test's folders, and vantory3ctl
// calls to it.
#include "platform/UserDefaults.h"
#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QMap>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

namespace ActivatedApplication {

inline const QString kService = QStringLiteral("org.vantory.Vantory3");

inline bool onBus()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(kService).value();
}

// A process that has ended (or waits only to be reaped).
inline bool processGone(qint64 pid)
{
    const QByteArray stat = TestSupport::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat == "<missing>")
        return true;
    const qsizetype close = stat.lastIndexOf(')');
    return close > 0 && close + 2 < stat.size() && stat.at(close + 2) == 'Z';
}

// One vantory3ctl call to its end: exit code, standard output and error.
struct CtlResult {
    int code = -1;
    QString out;
    QString err;
};

inline CtlResult ctl(const QStringList& arguments, int timeoutMilliseconds = 60000)
{
    QProcess process;
    process.start(TestSupport::binaryDirectory() + "/vantory3ctl", arguments);
    process.waitForFinished(timeoutMilliseconds);
    return CtlResult{process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                     QString::fromUtf8(process.readAllStandardError())};
}

// The application the bus starts from now on lives in this test's folders.
inline void useTestFolders()
{
    qDBusRegisterMetaType<QMap<QString, QString>>();
    QMap<QString, QString> activation;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "TMPDIR"})
        activation.insert(name, qEnvironmentVariable(name));
    QDBusMessage update = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                         "org.freedesktop.DBus", "UpdateActivationEnvironment");
    update << QVariant::fromValue(activation);
    QDBusConnection::sessionBus().call(update);
}

// Ends the application the bus started (SIGTERM) and waits for its name to go.
inline void stop()
{
    if (!QDBusConnection::sessionBus().isConnected())
        return;
    const QDBusReply<uint> pid = QDBusConnection::sessionBus().interface()->servicePid(kService);
    if (pid.isValid())
        ::kill(static_cast<pid_t>(pid.value()), SIGTERM);
    TestSupport::waitUntil([] { return !onBus(); }, std::chrono::seconds(20));
}

} // namespace ActivatedApplication

// A test of the application the bus starts in the test's folders, with a
// stand-in for systemctl; the application is ended after each test.
class ActivatedApplicationTest : public VantoryTest {
protected:
    using Result = ActivatedApplication::CtlResult;
    static Result ctl(const QStringList& arguments) { return ActivatedApplication::ctl(arguments); }
    void SetUp() override
    {
        VantoryTest::SetUp();
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no session bus (./vantory test runs the suite on one)";
        if (ActivatedApplication::onBus())
            GTEST_SKIP() << "another Vantory3 is on this bus";
        ActivatedApplication::useTestFolders();
        systemctl = useRecordingSystemctl();
        UserDefaults::standardUserDefaults().synchronize();
    }
    void TearDown() override
    {
        ActivatedApplication::stop();
        VantoryTest::TearDown();
    }

    QString systemctl;
};
