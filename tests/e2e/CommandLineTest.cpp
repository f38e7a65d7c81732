// SPDX-License-Identifier: GPL-3.0-or-later
// The command-line programs as a user meets them: --help and --version, no
// session bus at all, and a bus that cannot start the application (nothing
// installed: a build tree), where they start the Vantory3 beside them.
#include "platform/UserDefaults.h"
#include "support/TestEnvironment.h"
#include "Version.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// Builds the full path both to run a program and to predict the "starting ... --headless" message,
// so the programs must print their neighbour's path spelt exactly as it is here.
QString program(const QString& name)
{
    return TestSupport::binaryDirectory() + QLatin1Char('/') + name;
}

struct Outcome {
    int code = -1;
    QString out;
    QString err;
};

// Runs one program to its end in exactly the given environment, which replaces the inherited one,
// so a variable removed by the caller is really absent. A timeout is recorded as a non-fatal
// failure, and the test goes on with whatever was collected.
Outcome runProgram(const QString& name, const QStringList& arguments, const QProcessEnvironment& environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program(name), arguments);
    // Closing standard input gives a program that reads it an immediate end of file instead of a
    // wait until the timeout.
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(60000)) << name.toStdString();
    return Outcome{process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                   QString::fromUtf8(process.readAllStandardError())};
}

// A process that has ended (or waits only to be reaped).
bool processGone(qint64 pid)
{
    const QByteArray stat = TestSupport::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat == "<missing>")
        return true;
    // The program name stands in parentheses and may itself contain ")", so the search runs from
    // the end. In "412 (Vantory3) Z 1" the last ")" is at index 13 and the state letter at 15; Z
    // marks a zombie, which has ended although its /proc entry remains.
    const qsizetype close = stat.lastIndexOf(')');
    return close > 0 && close + 2 < stat.size() && stat.at(close + 2) == 'Z';
}

} // namespace

class CommandLineTest : public VantoryTest {};

TEST_F(CommandLineTest, EveryProgramAnswersHelpAndVersion)
{
    // No bus is needed for either, and none is reached.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DBUS_SESSION_BUS_ADDRESS");
    // Without the address variable, a D-Bus client may still look for a socket named "bus" in the
    // runtime folder, so that is pointed elsewhere too.
    environment.insert("XDG_RUNTIME_DIR", path("no-runtime"));
    const struct {
        const char* program;
        const char* usage;
    } programs[] = {{"Vantory3", "usage: Vantory3"},
                    {"vantory3ctl", "usage: vantory3ctl"},
                    {"vantory3runner", "usage: vantory3runner"},
                    {"Relighter", "usage: Relighter"}};
    for (const auto& [name, usage] : programs) {
        for (const char* option : {"--version", "-v"}) {
            const Outcome version = runProgram(name, {option}, environment);
            EXPECT_EQ(version.code, 0) << name << " " << option;
            // The whole output is compared: name, space, version, newline. All four programs must
            // therefore report the same BuildInfo::version, and an extra line would fail.
            EXPECT_EQ(version.out, QStringLiteral("%1 %2\n").arg(name, BuildInfo::version)) << name;
        }
        for (const char* option : {"--help", "-h"}) {
            const Outcome help = runProgram(name, {option}, environment);
            EXPECT_EQ(help.code, 0) << name << " " << option << help.err.toStdString();
            // Only the start of the help is fixed, so its remaining text can change freely. It
            // must go to standard output, with standard error left empty.
            EXPECT_TRUE(help.out.startsWith(QLatin1String(usage))) << help.out.toStdString();
            EXPECT_EQ(help.err, QString()) << name;
        }
    }
    // The runner takes --help as its option, never as a set's name; an
    // option it does not know is wrong use.
    const Outcome unknown = runProgram("vantory3runner", {"--frobnicate", "Photos"}, environment);
    // Code 2 stands for wrong use here; the runner answers 3 for a set that does not exist.
    EXPECT_EQ(unknown.code, 2);
    EXPECT_TRUE(unknown.err.contains("frobnicate")) << unknown.err.toStdString();
    // Help on the way out of a bus-less login says how to get a bus.
    for (const char* name : {"vantory3ctl", "vantory3runner"}) {
        const Outcome help = runProgram(name, {"--help"}, environment);
        EXPECT_TRUE(help.out.contains("dbus-run-session --")) << name;
        EXPECT_TRUE(help.out.contains("loginctl enable-linger")) << name;
    }
}

TEST_F(CommandLineTest, WithoutASessionBusTheMessageSaysHowToGetOne)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DBUS_SESSION_BUS_ADDRESS");
    environment.remove("DBUS_STARTER_ADDRESS");
    // With a display set, the D-Bus library may find or launch a session bus through X11, and the
    // programs would then not be without one.
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    // This runtime folder exists but holds no bus socket, so the lookup fails for want of a bus
    // and not for want of the folder.
    QDir().mkpath(path("empty-runtime"));
    environment.insert("XDG_RUNTIME_DIR", path("empty-runtime"));
    const struct {
        const char* program;
        QStringList arguments;
    } commands[] = {{"vantory3ctl", {"list"}}, {"vantory3ctl", {"config"}}, {"vantory3runner", {"Photos"}}};
    for (const auto& [name, arguments] : commands) {
        const Outcome outcome = runProgram(name, arguments, environment);
        EXPECT_EQ(outcome.code, 2) << name;
        EXPECT_TRUE(outcome.err.startsWith(QStringLiteral("%1: there is no session bus").arg(name))) << outcome.err.toStdString();
        EXPECT_TRUE(outcome.err.contains("DBUS_SESSION_BUS_ADDRESS is not set")) << outcome.err.toStdString();
        // The suggested command repeats the name of the program that was called, so each row of
        // the table expects its own text.
        EXPECT_TRUE(outcome.err.contains(QStringLiteral("dbus-run-session -- %1").arg(name))) << outcome.err.toStdString();
        EXPECT_TRUE(outcome.err.contains("loginctl enable-linger $USER")) << outcome.err.toStdString();
        EXPECT_EQ(outcome.out, QString());
    }
}

// A session bus that activates nothing: no service folder in its configuration.
class BusWithoutServicesTest : public VantoryTest {
protected:
    void SetUp() override
    {
        VantoryTest::SetUp();
        // With no service directory listed, a request to start a name fails, while the open policy
        // still lets a program claim one. The tmpdir address makes the daemon choose a fresh
        // socket, so the address is known only once it is running.
        const QString config = writeFile("bus.conf", R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
        // The address is printed to descriptor 1, which QProcess captures. Without --nofork a
        // daemon could detach, and the kill in TearDown would miss it.
        m_daemon.start("dbus-daemon", {"--config-file=" + config, "--print-address=1", "--nofork"});
        ASSERT_TRUE(m_daemon.waitForStarted());
        // Waiting for a complete line keeps readLine from returning part of the address.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return m_daemon.canReadLine(); }));
        m_address = QString::fromLatin1(m_daemon.readLine()).trimmed();
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DBUS_SESSION_BUS_ADDRESS", m_address);
        environment.remove("DBUS_STARTER_ADDRESS");
        environment.remove("DBUS_STARTER_BUS_TYPE");
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        // /bin/true succeeds and does nothing, so whatever is run through these two settings
        // leaves the machine's own units and crontab alone. Both are set before any program is
        // started.
        UserDefaults::standardUserDefaults().setObject("SystemctlProgram", "/bin/true");
        UserDefaults::standardUserDefaults().setObject("CrontabProgram", "/bin/true");
    }
    void TearDown() override
    {
        // The programs started beside end with their session bus.
        QList<qint64> started;
        {
            // The process ids must be asked for while the daemon lives, since only the bus can
            // tell who owns a name. A name without an owner gives an invalid reply and is passed
            // over. The inner block releases this handle before the connection is closed.
            QDBusConnection bus = connection();
            for (const char* name : {"org.vantory.Vantory3", "org.vantory.Relighter"}) {
                const QDBusReply<uint> pid = bus.interface()->servicePid(QLatin1String(name));
                if (pid.isValid())
                    started.append(pid.value());
            }
        }
        // Qt keeps connections by name, so this one is dropped to let the next test open the same
        // name at its own daemon's address.
        QDBusConnection::disconnectFromBus(QStringLiteral("bus-without-services"));
        m_daemon.kill();
        m_daemon.waitForFinished(10000);
        for (const qint64 pid : started) {
            // These processes were started by the programs under test, so no QProcess here can
            // wait for them and /proc is polled instead. A process still there after 30 seconds
            // fails the test and is then killed, so that it does not outlive it.
            EXPECT_TRUE(TestSupport::waitUntil([pid] { return processGone(pid); }, std::chrono::seconds(30)));
            if (!processGone(pid))
                ::kill(pid_t(pid), SIGKILL);
        }
        VantoryTest::TearDown();
    }
    QDBusConnection connection() const
    {
        // The first call connects; later calls with the same name get the existing connection
        // back.
        return QDBusConnection::connectToBus(m_address, QStringLiteral("bus-without-services"));
    }
    bool applicationOnBus() const { return connection().interface()->isServiceRegistered("org.vantory.Vantory3").value(); }

    QProcessEnvironment environment;

private:
    QProcess m_daemon;
    QString m_address;
};

TEST_F(BusWithoutServicesTest, TheCommandsStartTheApplicationBesideThem)
{
    // Each test has its own daemon, so the name must be free at first; otherwise nothing would
    // show that the runner started the application.
    ASSERT_FALSE(applicationOnBus());
    // The runner first: the application it starts answers that no such set is there.
    const Outcome runner = runProgram("vantory3runner", {"NoSuchSet"}, environment);
    EXPECT_EQ(runner.code, 3) << runner.err.toStdString();
    const QStringList lines = runner.err.split('\n', Qt::SkipEmptyParts);
    // This check is fatal because the lines are indexed below. The empty piece after the final
    // newline is skipped, so two lines means the start message and the answer, with nothing else.
    ASSERT_EQ(lines.size(), 2) << runner.err.toStdString();
    // The text in the parentheses is the bus's own error; only what surrounds it is checked here.
    EXPECT_TRUE(lines.at(0).startsWith("vantory3runner: the session bus cannot start org.vantory.Vantory3 ("))
        << lines.at(0).toStdString();
    EXPECT_TRUE(lines.at(0).endsWith(": starting " + program("Vantory3") + " --headless")) << lines.at(0).toStdString();
    EXPECT_EQ(lines.at(1), "vantory3runner: no set is named \"NoSuchSet\"");
    // The application outlives the runner that started it, which the following calls depend on.
    EXPECT_TRUE(applicationOnBus());

    // Running now: vantory3ctl reaches it without a word about starting.
    const Outcome list = runProgram("vantory3ctl", {"list"}, environment);
    EXPECT_EQ(list.code, 0);
    EXPECT_EQ(list.err, QString());

    // A change of a setting through vantory3ctl, read back from the application.
    const Outcome changed = runProgram("vantory3ctl", {"config", "HeadlessSelection", "all"}, environment);
    EXPECT_EQ(changed.code, 0) << changed.err.toStdString();
    EXPECT_EQ(changed.out, "HeadlessSelection = all\n");
    // Setting a value answers "key = value", while asking for one key prints the value alone.
    EXPECT_EQ(runProgram("vantory3ctl", {"config", "HeadlessSelection"}, environment).out, "all\n");
    // The application wrote the setting in another process, so this process synchronizes before
    // reading its own view of it.
    UserDefaults::standardUserDefaults().synchronize();
    EXPECT_EQ(UserDefaults::standardUserDefaults().stringForKey("HeadlessSelection"), "all");
}

TEST_F(BusWithoutServicesTest, VantoryCtlStartsTheApplicationWithOneLine)
{
    const Outcome first = runProgram("vantory3ctl", {"config"}, environment);
    EXPECT_EQ(first.code, 0) << first.err.toStdString();
    // The whole of standard error is compared, so one further warning from either program would
    // fail. The sentence in parentheses comes from the bus daemon.
    EXPECT_EQ(first.err,
              "vantory3ctl: the session bus cannot start org.vantory.Vantory3 (The name org.vantory.Vantory3 was not "
              "provided by any .service files): starting "
                  + program("Vantory3") + " --headless\n");
    // The listing also shows settings nobody has stored: BackupLimit prints 0 here, yet the end of
    // this test finds no stored value for it.
    EXPECT_TRUE(first.out.contains("BackupLimit = 0\n")) << first.out.toStdString();
    EXPECT_TRUE(first.out.contains("HeadlessFirstSynchronize = cancel\n")) << first.out.toStdString();

    // The settings with their meaning, as JSON.
    const Outcome json = runProgram("vantory3ctl", {"config", "--json"}, environment);
    EXPECT_EQ(json.code, 0);
    EXPECT_TRUE(json.out.contains("\"meaning\"")) << json.out.toStdString();
    EXPECT_TRUE(json.out.contains("\"allowed\": \"0 to 64\"")) << json.out.toStdString();

    // Refusals: a value out of range, an internal key; nothing is stored.
    const Outcome range = runProgram("vantory3ctl", {"config", "BackupLimit", "99"}, environment);
    // 99 lies above the upper limit of 64, so the call ends with code 2 and names the permitted
    // range.
    EXPECT_EQ(range.code, 2);
    EXPECT_EQ(range.err, "vantory3ctl: \"BackupLimit\" must be from 0 to 64\n");
    const Outcome internal = runProgram("vantory3ctl", {"config", "LastID", "5"}, environment);
    EXPECT_EQ(internal.code, 2);
    EXPECT_TRUE(internal.err.contains("\"LastID\" is not a setting that can be changed")) << internal.err.toStdString();
    // An internal key is refused for reading as well as for changing.
    const Outcome unknown = runProgram("vantory3ctl", {"config", "LastID"}, environment);
    EXPECT_EQ(unknown.code, 2);
    UserDefaults::standardUserDefaults().synchronize();
    // An invalid value means the key is absent, so neither the refused 99 nor the default 0 was
    // written.
    EXPECT_FALSE(UserDefaults::standardUserDefaults().objectForKey("BackupLimit").isValid());
}
