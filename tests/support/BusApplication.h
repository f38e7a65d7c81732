#pragma once
// The application as the suite's private session bus starts it on demand,
// for tests that drive it with its command-line programs.
#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QMap>
#include <QProcess>

#include <csignal>

#include <gtest/gtest.h>

namespace BusApplication {

inline const QString kService = QStringLiteral("org.vantory.Vantory3");

inline bool onBus()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(kService).value();
}

// Programs the bus starts see the test's folders, as a session's would.
inline void shareTestFolders()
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

// Ends the application the bus started, if any (bounded).
inline void end()
{
    if (!QDBusConnection::sessionBus().isConnected())
        return;
    const QDBusReply<uint> pid = QDBusConnection::sessionBus().interface()->servicePid(kService);
    if (pid.isValid())
        ::kill(static_cast<pid_t>(pid.value()), SIGTERM);
    TestSupport::waitUntil([] { return !onBus(); }, std::chrono::seconds(20));
}

// One program of the build to its end: exit code, standard output and error.
struct Result {
    int code = -1;
    QString out;
    QString err;
};
inline Result run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(TestSupport::binaryDirectory() + QLatin1Char('/') + program, arguments);
    process.waitForFinished(60000);
    return Result{process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                  QString::fromUtf8(process.readAllStandardError())};
}

} // namespace BusApplication

// A test that starts the application through the bus: skipped without a bus
// of its own, or with another Vantory3 on it; the application ends with the test.
class BusApplicationTest : public VantoryTest {
protected:
    using Result = BusApplication::Result;
    static Result ctl(const QStringList& arguments) { return BusApplication::run("vantory3ctl", arguments); }
    void SetUp() override
    {
        VantoryTest::SetUp();
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no session bus (./vantory test runs the suite on one)";
        if (BusApplication::onBus())
            GTEST_SKIP() << "another Vantory3 is on this bus";
        BusApplication::shareTestFolders();
    }
    void TearDown() override
    {
        BusApplication::end();
        VantoryTest::TearDown();
    }
};
