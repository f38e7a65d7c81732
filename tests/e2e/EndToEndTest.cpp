// SPDX-License-Identifier: GPL-3.0-or-later
// Whole-program tests: the application, the runner and the relauncher as
// real processes on the suite's private session bus.
#include "platform/DistributedNotifications.h"
#include "platform/UserDefaults.h"
#include "relighter/ASLaunch.h"
#include "sets/BackupSetStore.h"
#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Hears the application's notifications to the relauncher.
class NotificationListener : public QObject {
    Q_OBJECT
public:
    // The slot appends here as the bus delivers signals. TheRelauncherResumesACrashedRun polls the
    // list and clears it between its two crashes, so that the first run's notification cannot
    // satisfy the wait for the second.
    QStringList names;
public slots:
    // QtDBus finds this slot at run time by the signature text in SLOT(notification(QString,
    // QString, QVariantMap)). If the parameters change here, that text must change too: the code
    // would still compile, and only the connect call in the test would fail.
    void notification(const QString& name, const QString&, const QVariantMap&) { names.append(name); }
};

namespace {

// The bus name of the application, which stands for "it is running" throughout these tests. The
// session bus test also passes it as the interface name of runScript.
const QString kService = QStringLiteral("org.vantory.Vantory3");

// A process that has ended (or waits only to be reaped).
bool processGone(qint64 pid)
{
    // An entry that has vanished from /proc comes back as the text "<missing>", which means the
    // process has ended and been reaped.
    const QByteArray stat = TestSupport::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat == "<missing>")
        return true;
    // The line reads "pid (name) state ...", and the name may itself hold spaces and parentheses,
    // so the last ')' is the one to count from. In "4242 (Relighter) Z 1" it is at index 15 and
    // the state at 17. Z is a zombie: ended, but not yet waited for by its parent. The size check
    // covers a line cut short.
    const qsizetype close = stat.lastIndexOf(')');
    return close > 0 && close + 2 < stat.size() && stat.at(close + 2) == 'Z';
}

// A session bus of the test's own, which the test can end as a session ends.
class PrivateSessionBus {
public:
    PrivateSessionBus()
    {
        // With --print-address=1 the daemon writes its address to standard output, where the
        // constructor reads it. With --nofork it stays the direct child of this QProcess, so the
        // kill in end() reaches the bus itself.
        m_daemon.start("dbus-daemon", {"--config-file=" + TestSupport::binaryDirectory() + "/../session-bus.conf",
                                       "--print-address=1", "--nofork"});
        // Waiting for a whole line keeps a half-written address from being read. If the daemon
        // does not start or prints nothing, m_address stays empty, and the caller has to check for
        // that before it connects.
        if (m_daemon.waitForStarted() && TestSupport::waitUntil([&] { return m_daemon.canReadLine(); }))
            m_address = QString::fromLatin1(m_daemon.readLine()).trimmed();
    }
    ~PrivateSessionBus()
    {
        // QtDBus keeps connections by name and hands back an existing one whatever address is
        // asked for. Without this, the next instance would get the dead connection of the bus
        // before it.
        QDBusConnection::disconnectFromBus(QStringLiteral("private-session"));
        end();
    }
    QString address() const { return m_address; }
    // Repeated calls share one connection, because the name is the same each time. It is separate
    // from QDBusConnection::sessionBus(), which stays on the suite's own bus.
    QDBusConnection connection() const { return QDBusConnection::connectToBus(m_address, QStringLiteral("private-session")); }
    // The environment of a program of this session.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DBUS_SESSION_BUS_ADDRESS", m_address);
        // A bus sets these two variables for the programs it starts, to name itself. Inherited
        // from the suite, they could point a program at a different bus than m_address.
        environment.remove("DBUS_STARTER_ADDRESS");
        environment.remove("DBUS_STARTER_BUS_TYPE");
        return environment;
    }
    void end()
    {
        // The daemon is killed outright, so its clients see their connection drop without a
        // farewell. A test may call this before the destructor does: on a process that has already
        // ended, both calls do nothing.
        m_daemon.kill();
        m_daemon.waitForFinished(10000);
    }

private:
    QProcess m_daemon;
    // Empty until the daemon has printed its address.
    QString m_address;
};

QString program(const char* name)
{
    // The path names the directory, so the programs started are those beside the tests and not
    // others of the same name found through PATH.
    return TestSupport::binaryDirectory() + QLatin1Char('/') + QLatin1String(name);
}

bool serviceOnBus(const QString& name)
{
    // A blocking question to the bus daemon. An error reply gives false, the default value, and so
    // reads as "not registered". The session bus must be connected, which SetUp checks before its
    // first call here.
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(name).value();
}

// Ends whatever instance owns the application's name (started by someone else).
void terminateApplication()
{
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    // With no owner of the name the daemon replies with an error, so no signal is sent and the
    // wait below ends at once. That makes the function usable when the application has already
    // quit.
    const QDBusReply<uint> pid = bus->servicePid(kService);
    if (pid.isValid())
        ::kill(static_cast<pid_t>(pid.value()), SIGTERM);
    // SIGTERM only asks: the application may first have to stop a run and save. The name leaving
    // the bus is taken as the end, with 20 seconds allowed for it.
    TestSupport::waitUntil([] { return !serviceOnBus(kService); }, std::chrono::seconds(20));
}

} // namespace

// Each test works with real processes and sees them from outside: bus names, exit codes, printed
// text and files. SetUp writes a source file and an export file with one set. A test then starts
// the application through startApplication, or lets the bus start it when vantory3ctl or
// vantory3runner first calls. Runs go on in other processes, so their results are polled with
// waitUntil, not read straight after the call that began them.
class EndToEndTest : public VantoryTest {
protected:
    // One vantory3ctl call to its end: exit code, standard output and error.
    struct Result {
        // The aggregate initialisers in ctl and in the shell lambda depend on the order of these
        // three fields.
        int code = -1;
        QString out;
        QString err;
    };
    // Blocks until the command has ended, for at most 60 seconds. The two output streams stay
    // separate, so a test can tell an answer from an error message.
    static Result ctl(const QStringList& arguments)
    {
        QProcess process;
        process.start(program("vantory3ctl"), arguments);
        process.waitForFinished(60000);
        return Result{process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                      QString::fromUtf8(process.readAllStandardError())};
    }

    void SetUp() override
    {
        VantoryTest::SetUp();
        // A skip here keeps the test body from running, but TearDown still runs, which is why it
        // asks again whether the bus is connected.
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no session bus (./vantory test runs the suite on one)";
        // The tests know the application by its bus name alone, so another owner of the name would
        // answer in place of the one under test.
        if (serviceOnBus(kService))
            GTEST_SKIP() << "another Vantory3 is on this bus";
        // Programs the bus starts see this test's folders, as a session's would.
        qDBusRegisterMetaType<QMap<QString, QString>>();
        // The bus method takes a dictionary of strings to strings. QtDBus can marshal this map
        // type only after it has been registered, hence the call just above.
        QMap<QString, QString> activation;
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "TMPDIR"})
            activation.insert(name, qEnvironmentVariable(name));
        QDBusMessage update = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                             "org.freedesktop.DBus", "UpdateActivationEnvironment");
        update << QVariant::fromValue(activation);
        // The call waits for the reply, so the daemon has the new values before a test makes it
        // start anything. They apply to programs started from then on, not to those already
        // running.
        QDBusConnection::sessionBus().call(update);
        UserDefaults& defaults = UserDefaults::standardUserDefaults();
        // true ignores its arguments and exits with 0, so a program looked up through these two
        // settings reports success and leaves the machine's timers and crontab alone.
        defaults.setObject("SystemctlProgram", "/bin/true");
        defaults.setObject("CrontabProgram", "/bin/true");
        writeFile("source/report.txt", "quarterly figures");
        QDir().mkpath(path("destination"));
        const BackupSetPtr set = BackupSet::backupSet();
        set->setName(importedName);
        set->setOriginalPath(path("source"));
        set->setBackupPath(path("destination"));
        // The set goes into an export file and not into the store: it gets into the application
        // only when startApplication passes the file. Tests that need a set in place from the
        // start write the store themselves with saveData.
        ASSERT_TRUE(BackupSetStore::exportDataArray({set}, path("one.vantory3backupsets")));
    }
    void TearDown() override
    {
        // The application ends before the base fixture tears down, because until then it may still
        // be writing under the test's paths. This also covers an instance that the bus or the
        // relauncher started, for which the test holds no QProcess.
        if (QDBusConnection::sessionBus().isConnected())
            terminateApplication();
        VantoryTest::TearDown();
    }

    // The space and the double quotes put the quoting of scripts, bus arguments and command lines
    // to work. startApplication looks only for the part before the first space, here "E2E", so
    // quoting does not matter there. A test that stores its own set assigns that set's name before
    // starting; the file exported by SetUp keeps this one.
    QString importedName = "E2E \"set\"";

    // Starts the application headless with the export file and answers the imported set's identifier.
    qint64 startApplication(QProcess& application, bool withExportFile = true)
    {
        // Error output goes through to the test's own, where it helps to explain a failure.
        // Standard output stays with the QProcess.
        application.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments{"--headless"};
        if (withExportFile)
            arguments.append(path("one.vantory3backupsets"));
        application.start(program("Vantory3"), arguments);
        EXPECT_TRUE(application.waitForStarted());
        // Owning the bus name is the first sign of life and comes before the sets are in. The
        // second wait therefore asks for the names over the bus until the expected one appears.
        EXPECT_TRUE(TestSupport::waitUntil([] { return serviceOnBus(kService); }, std::chrono::seconds(30)));
        // The file is imported once the application is on the bus.
        EXPECT_TRUE(TestSupport::waitUntil(
            [&] { return runScript("tell application \"Vantory3\" to get names").contains(importedName.section(' ', 0, 0)); },
            std::chrono::seconds(30)));
        // LastID was written by the application, another process, so this process has to bring its
        // settings up to date before it reads the key.
        UserDefaults::standardUserDefaults().synchronize();
        return UserDefaults::standardUserDefaults().integerForKey("LastID");
    }

    // gdbus reads its arguments as GVariant text: a string in single quotes,
    // backslashes and single quotes escaped.
    static QString gvariantString(QString text)
    {
        // Backslashes must be doubled first. With the steps the other way round, a'b would become
        // a\'b and then a\\'b, in which the quote is no longer escaped and ends the string early.
        text.replace("\\", "\\\\").replace("'", "\\'");
        return "'" + text + "'";
    }

    QString runScript(const QString& script)
    {
        QProcess gdbus;
        gdbus.start("gdbus", {"call", "--session", "--dest", kService, "--object-path", "/Vantory3", "--method",
                              "org.vantory.Vantory3.runScript", gvariantString(script)});
        gdbus.waitForFinished(30000);
        // gdbus prints the reply as a GVariant tuple, so an answer of Backup Start! arrives as
        // ('Backup Start!',), and the tests compare with that whole text. A failed call leaves
        // standard output empty, so a waitUntil around this method simply asks again.
        return QString::fromUtf8(gdbus.readAllStandardOutput()).trimmed();
    }
};

// First a run with the application already started and told to quit by -quit, then the runner on
// its own with nothing on the bus. The order matters: the later calls rely on the set saved by the
// first application and on the bus starting a new one.
TEST_F(EndToEndTest, TheRunnerBacksASetUpAndTheApplicationQuits)
{
    QProcess application;
    const qint64 id = startApplication(application);
    ASSERT_GT(id, 0);

    QProcess runner;
    runner.start(program("vantory3runner"), {"-quit", "-id", QString::number(id)});
    // The runner and the application end separately, so each has a wait of its own. The copied
    // file is read only after both have gone, when nothing is writing any more.
    ASSERT_TRUE(runner.waitForFinished(60000));
    EXPECT_EQ(runner.exitCode(), 0);
    ASSERT_TRUE(application.waitForFinished(60000)) << "the application quits after the run";

    QFile copy(path("destination/report.txt"));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), "quarterly figures");
    // A set's log is named by its identifier: set 5 writes 5.vantory3Log.
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("home/.local/share/Vantory/%1.vantory3Log").arg(id))));
    UserDefaults::standardUserDefaults().synchronize();
    EXPECT_EQ(UserDefaults::standardUserDefaults().integerForKey("finishWork"), 0) << "a clean quit";

    QProcess listing;
    listing.start(program("vantory3runner"), {"-l"});
    ASSERT_TRUE(listing.waitForFinished(30000));
    const QString lines = QString::fromUtf8(listing.readAllStandardOutput());
    QStringList fields;
    for (const QString& line : lines.split('\n')) {
        // The tab belongs to the prefix: without it, identifier 1 would also match the line of set
        // 12.
        if (line.startsWith(QString::number(id) + '\t'))
            fields = line.split('\t');
    }
    // The size is asserted before the fields are indexed, since an identifier that was not listed
    // leaves the list empty. The message then shows everything the runner printed.
    ASSERT_GE(fields.size(), 4) << lines.toStdString();
    EXPECT_EQ(fields.at(0).toLongLong(), id);
    EXPECT_EQ(fields.at(1), "E2E \"set\"");
    // The third column begins with the date of the last run, which took place moments ago.
    EXPECT_TRUE(fields.at(2).startsWith(QDate::currentDate().toString("yyyy-MM-dd"))) << fields.at(2).toStdString();

    // The runner's exit status tells how the run went (the bus starts the application again).
    QProcess missing;
    missing.start(program("vantory3runner"), {"-id", "987654"});
    ASSERT_TRUE(missing.waitForFinished(60000));
    // The two failing runs have different codes: 3 when the set does not exist, 2 when it exists
    // but its run does not start.
    EXPECT_EQ(missing.exitCode(), 3) << "no such set";
    EXPECT_TRUE(missing.readAllStandardError().contains("no set is named"));
    QDir(path("destination")).removeRecursively();
    QProcess refused;
    refused.start(program("vantory3runner"), {"-id", QString::number(id)});
    ASSERT_TRUE(refused.waitForFinished(60000));
    EXPECT_EQ(refused.exitCode(), 2) << "the destination is missing";
    EXPECT_TRUE(refused.readAllStandardError().contains("did not start"));
}

TEST_F(EndToEndTest, ScriptsOverTheBus)
{
    QProcess application;
    startApplication(application);
    // The name is escaped once per layer. The C++ literal gives \"set\" inside the script,
    // gvariantString doubles each backslash, gdbus undoes that, and the script reader is left with
    // the plain quotes of the name.
    EXPECT_EQ(runScript("tell application \"Vantory3\" to backup with name \"E2E \\\"set\\\"\""), "('Backup Start!',)");
    EXPECT_EQ(runScript("tell application \"Vantory3\" to backup with name \"nobody\""), "('Backupset is not found!',)");
    // Text that is not one of the known script commands is answered with an error. The file must
    // stay absent, which shows that the text was not passed on to a shell.
    EXPECT_TRUE(runScript("touch /tmp/vantory-should-not-exist").contains("Script error"));
    EXPECT_FALSE(QFile::exists("/tmp/vantory-should-not-exist"));
    // "Backup Start!" is answered when the run begins, so the copied file has to be waited for.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return QFile::exists(path("destination/report.txt")); },
                                       std::chrono::seconds(30)));

    // A second start hands its files over and ends.
    const BackupSetPtr other = BackupSet::backupSet();
    other->setName("Second");
    ASSERT_TRUE(BackupSetStore::exportDataArray({other}, path("two.vantory3backupsets")));
    QProcess second;
    // The name is already owned on the bus, so this process passes its file on and exits with 0
    // instead of becoming a second application.
    second.start(program("Vantory3"), {"--headless", path("two.vantory3backupsets")});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitCode(), 0);
    // The import goes on in the first application after the second has ended.
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] { return runScript("tell application \"Vantory3\" to get names").contains("Second"); },
        std::chrono::seconds(30)));

    ::kill(static_cast<pid_t>(application.processId()), SIGTERM);
    EXPECT_TRUE(application.waitForFinished(30000));
    // The store file is looked for only once the process has ended, since saving is part of
    // quitting.
    EXPECT_TRUE(QFile::exists(BackupSetStore::dataFilePath())) << "saved when it quits";
}

TEST_F(EndToEndTest, AScheduledRunOutlivesItsTimersService)
{
    // As systemd does: the runner in a control group of its own, and every
    // process left in that group killed as soon as the runner has ended.
    QString group;
    // The places are tried in order and the first one that works is used. The check for
    // cgroup.procs tells a mounted hierarchy from an ordinary directory, in which mkdir would
    // succeed without making a group.
    for (const char* hierarchy : {"/sys/fs/cgroup/pids", "/sys/fs/cgroup/unified", "/sys/fs/cgroup"}) {
        // The test's process number is in the name, as in /sys/fs/cgroup/pids/vantory-e2e-4321, so
        // suites running at the same time do not share a group.
        const QString candidate = QStringLiteral("%1/vantory-e2e-%2").arg(hierarchy).arg(::getpid());
        if (QFile::exists(QString(hierarchy) + "/cgroup.procs") && QDir().mkdir(candidate)) {
            group = candidate;
            break;
        }
    }
    if (group.isEmpty())
        GTEST_SKIP() << "no control group can be made here (needs root and a cgroup hierarchy)";
    const BackupSetPtr scheduled = BackupSet::backupSet();
    scheduled->setName("Nightly");
    scheduled->setOriginalPath(path("source"));
    scheduled->setBackupPath(path("destination"));
    scheduled->setLaunchScript("sleep 1"); // the run is still ahead when the runner ends
    // The set goes straight into the store, because no application is started here by hand: the
    // one the bus starts for the runner has to find it there.
    ASSERT_TRUE(BackupSetStore::saveData({scheduled}));

    QProcess runner;
    // With sh -c, the words after the script become $0, $1 and $2: the group's folder, the runner
    // and the identifier. The shell moves itself into the group by writing its own process number,
    // and exec keeps both number and group, so the runner and whatever it forks are inside. The &&
    // stops the runner from starting outside the group if the move fails.
    runner.start("/bin/sh", {"-c", "echo $$ > \"$0/cgroup.procs\" && exec \"$1\" -quit -id \"$2\"", group,
                             program("vantory3runner"), QString::number(scheduled->backupSetID())});
    ASSERT_TRUE(runner.waitForFinished(60000));
    EXPECT_EQ(runner.exitCode(), 0) << runner.readAllStandardError().toStdString();
    // The service's end: whatever is left in its group goes.
    for (int round = 0; round < 20; ++round) {
        // The kernel lists the group's processes one per line. The list is read again each round
        // because a killed process may take a moment to leave and another may have been forked
        // meanwhile. The loop lasts for at most 20 rounds of 50 ms, one second.
        const QStringList left = QString::fromLatin1(TestSupport::readFile(group + "/cgroup.procs")).split('\n', Qt::SkipEmptyParts);
        if (left.isEmpty())
            break;
        for (const QString& pid : left)
            ::kill(pid.toInt(), SIGKILL);
        TestSupport::processEventsFor(std::chrono::milliseconds(50));
    }
    // The copy can appear only if the application outlived the killing. The runner had already
    // ended by then, so nothing else was left to finish the run.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return QFile::exists(path("destination/report.txt")); },
                                       std::chrono::seconds(60)))
        << "the application was not in the runner's group: the run completed";
    // The runner passed -quit and is long gone, so the application must have kept that request
    // itself until the end of the run.
    EXPECT_TRUE(TestSupport::waitUntil([] { return !serviceOnBus(kService); }, std::chrono::seconds(30)))
        << "and the finish flag still took effect";
    // A control group can be removed only when it holds no process, which is why this comes after
    // the killing.
    QDir().rmdir(group);
}

TEST_F(EndToEndTest, EndingTheApplicationLetsItsRunsWriteTheirEnd)
{
    // A run whose launch script takes its time: it is going when the signal comes.
    const BackupSetPtr slow = BackupSet::backupSet();
    slow->setName("Slow");
    slow->setOriginalPath(path("source"));
    slow->setBackupPath(path("destination"));
    // Longer than the 30 seconds the test allows for each ending below: an application that waited
    // for the script to finish by itself would miss the limit.
    slow->setLaunchScript("sleep 60");
    ASSERT_TRUE(BackupSetStore::saveData({slow}));
    // The application loads this set from the store, so the name to wait for changes and
    // startApplication is told to leave out the export file.
    importedName = "Slow";
    const QString log = path(QStringLiteral("home/.local/share/Vantory/%1.vantory3Log").arg(slow->backupSetID()));

    QProcess application;
    startApplication(application, false);
    EXPECT_EQ(runScript("tell application \"Vantory3\" to backup with name \"Slow\""), "('Backup Start!',)");
    EXPECT_TRUE(runScript("tell application \"Vantory3\" to get names").contains("Slow"))
        << "the bus answers while the launch script runs";
    // Ctrl+C is the user's quit: without a window the setting decides, and by default it is refused.
    ::kill(static_cast<pid_t>(application.processId()), SIGINT);
    // A false result is what is wanted here: the second ran out with the process still alive. The
    // bus name is checked as well, since a process that is shutting down could have given it up
    // already.
    EXPECT_FALSE(application.waitForFinished(1000));
    EXPECT_TRUE(serviceOnBus(kService));
    // SIGTERM is the session ending: the run is stopped, writes its end, and the application quits.
    ::kill(static_cast<pid_t>(application.processId()), SIGTERM);
    ASSERT_TRUE(application.waitForFinished(30000));
    // The log is read after the process has ended, so the line must have been written before the
    // exit.
    EXPECT_TRUE(QString::fromUtf8(TestSupport::readFile(log)).contains("Backup cancelled."))
        << TestSupport::readFile(log).toStdString();
    // Copying comes after the launch script, and that was cut off in its sleep.
    EXPECT_FALSE(QFile::exists(path("destination/report.txt")));

    // With HeadlessQuitWhileRunning "stop", Ctrl+C stops the run and quits when it has ended.
    UserDefaults::standardUserDefaults().setObject("HeadlessQuitWhileRunning", "stop");
    // The first half left "Backup cancelled." in this file. Without the removal, that line would
    // satisfy the check at the end whatever the second run did.
    QFile::remove(log);
    QProcess second;
    startApplication(second, false);
    EXPECT_EQ(runScript("tell application \"Vantory3\" to backup with name \"Slow\""), "('Backup Start!',)");
    ::kill(static_cast<pid_t>(second.processId()), SIGINT);
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_TRUE(QString::fromUtf8(TestSupport::readFile(log)).contains("Backup cancelled."));
}

TEST_F(EndToEndTest, TheRelauncherResumesACrashedRun)
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.setObject("autoRestart", true);
    // The counter starts from a known value, so that the check after the ordinary quit can show
    // that no restart was counted.
    defaults.setObject("restartCount", 0);
    QProcess application;
    startApplication(application);
    // The relauncher is a process of its own with its own bus name, and these tests see it only
    // through that name.
    ASSERT_TRUE(TestSupport::waitUntil([] { return serviceOnBus("org.vantory.Relighter"); }, std::chrono::seconds(30)))
        << "the application starts the relauncher";
    ::kill(static_cast<pid_t>(application.processId()), SIGTERM);
    ASSERT_TRUE(application.waitForFinished(30000));
    ASSERT_TRUE(TestSupport::waitUntil([] { return !serviceOnBus("org.vantory.Relighter"); }, std::chrono::seconds(30)))
        << "a clean quit ends the relauncher";
    EXPECT_EQ(defaults.integerForKey("restartCount"), 0);

    // A stored set whose launch script keeps the run going long enough to be cut short.
    const BackupSetPtr slow = BackupSet::backupSet();
    slow->setName("Slow");
    slow->setOriginalPath(path("source"));
    slow->setBackupPath(path("destination"));
    // Three seconds leave room to hear of the run and kill the application before anything is
    // copied, and are short enough that the resumed run, which runs the script again, finishes
    // well within its 60 seconds.
    slow->setLaunchScript("sleep 3");
    ASSERT_TRUE(BackupSetStore::saveData({slow}));
    importedName = "Slow";
    QProcess crashing;
    startApplication(crashing, false);
    ASSERT_TRUE(TestSupport::waitUntil([] { return serviceOnBus("org.vantory.Relighter"); }, std::chrono::seconds(30)));
    NotificationListener listener;
    // The empty service name accepts the signal from whichever process sends it. That is needed
    // because after the crash the sender is a new application with a different connection.
    ASSERT_TRUE(QDBusConnection::sessionBus().connect(QString(), DistributedNotifications::kPath,
                                                      DistributedNotifications::kInterface,
                                                      DistributedNotifications::kSignal, &listener,
                                                      SLOT(notification(QString, QString, QVariantMap))));
    QProcess gdbus;
    // Started directly and not through runScript, which would block until the reply. The test has
    // to go on at once to catch the start notification and kill the application while the launch
    // script sleeps.
    gdbus.start("gdbus", {"call", "--session", "--dest", kService, "--object-path", "/Vantory3", "--method",
                          "org.vantory.Vantory3.runScript",
                          gvariantString("tell application \"Vantory3\" to backup with name \"Slow\"")});
    // The relauncher has heard of the run once the application has told the bus.
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return listener.names.contains("Vantory3ASStartBackupNotification"); }, std::chrono::seconds(30)));
    // The listener and the relauncher get the broadcast separately, so having it here does not
    // prove that the other process has it. The extra 300 ms give it time and still fall well
    // within the script's 3 seconds.
    TestSupport::processEventsFor(std::chrono::milliseconds(300));
    ::kill(static_cast<pid_t>(crashing.processId()), SIGKILL);
    crashing.waitForFinished(10000);
    gdbus.waitForFinished(10000);
    EXPECT_FALSE(QFile::exists(path("destination/report.txt"))) << "killed before it copied";

    // The relauncher starts the application again and resumes the set.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return QFile::exists(path("destination/report.txt")); },
                                       std::chrono::seconds(60)));
    EXPECT_TRUE(TestSupport::waitUntil([] { return serviceOnBus(kService); }, std::chrono::seconds(30)))
        << "the application runs again";
    EXPECT_TRUE(serviceOnBus("org.vantory.Relighter")) << "and a relauncher still watches it";

    // A second crash, of the application the relauncher started, is resumed too.
    QFile::remove(path("destination/report.txt"));
    // The start of the first run is still in the list, and the resumed run may have added another.
    // Left there, either would end the next wait before the new run has begun.
    listener.names.clear();
    QProcess again;
    again.start("gdbus", {"call", "--session", "--dest", kService, "--object-path", "/Vantory3", "--method",
                          "org.vantory.Vantory3.runScript",
                          gvariantString("tell application \"Vantory3\" to backup with name \"Slow\"")});
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return listener.names.contains("Vantory3ASStartBackupNotification"); }, std::chrono::seconds(30)));
    TestSupport::processEventsFor(std::chrono::milliseconds(300));
    // The QProcess named crashing refers to the process already killed. The present application
    // was started by the relauncher, so only the bus can tell its process number.
    const uint restartedPid = QDBusConnection::sessionBus().interface()->servicePid(kService).value();
    // A failed lookup gives 0, and kill with process number 0 would signal the test's whole
    // process group. The assertion must therefore stay ahead of the kill.
    ASSERT_GT(restartedPid, 0u);
    ::kill(static_cast<pid_t>(restartedPid), SIGKILL);
    again.waitForFinished(10000);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return QFile::exists(path("destination/report.txt")); },
                                       std::chrono::seconds(60)))
        << "the second crash is resumed";
    EXPECT_TRUE(TestSupport::waitUntil([] { return serviceOnBus(kService); }, std::chrono::seconds(30)));
}

#include "EndToEndTest.moc"

TEST_F(EndToEndTest, OnADisplayTheMainWindowShowsAndTheApplicationQuits)
{
    if (QStandardPaths::findExecutable("Xvfb").isEmpty() || QStandardPaths::findExecutable("xdotool").isEmpty())
        GTEST_SKIP() << "no Xvfb or xdotool (./vantory deps installs them)";
    // A display of its own: Xvfb picks a free number and writes it.
    QProcess xvfb;
    // With -displayfd 1 the X server writes the display number to standard output once it is ready
    // for clients. The line read below is therefore both the number and the signal to go on.
    xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
    ASSERT_TRUE(xvfb.waitForStarted());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return xvfb.canReadLine(); }, std::chrono::seconds(30)));
    // A line of "99" gives the display name ":99".
    const QString display = ":" + QString::fromLatin1(xvfb.readLine()).trimmed();
    // Only the programs given this copy use the new display; the environment of the test process
    // stays as it was. Naming xcb overrides a Qt platform the suite may have been started with.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", display);
    environment.insert("QT_QPA_PLATFORM", "xcb");

    QProcess application;
    application.setProcessEnvironment(environment);
    application.setProcessChannelMode(QProcess::ForwardedChannels);
    application.start(program("Vantory3"), {path("one.vantory3backupsets")});
    ASSERT_TRUE(application.waitForStarted());
    EXPECT_TRUE(TestSupport::waitUntil([] { return serviceOnBus(kService); }, std::chrono::seconds(30)));

    // The main window is on the display (a bare X server has no tray: the
    // application goes on without one).
    QProcess search;
    search.setProcessEnvironment(environment);
    // With --sync, xdotool waits until a window matches, so timeout puts a limit of 30 seconds on
    // it. The wait below allows 40, which lets timeout end the search first. The anchors in the
    // pattern shut out windows that merely contain the name.
    search.start("timeout", {"30", "xdotool", "search", "--sync", "--onlyvisible", "--name", "^Vantory3$"});
    ASSERT_TRUE(search.waitForFinished(40000));
    EXPECT_FALSE(search.readAllStandardOutput().trimmed().isEmpty()) << "a visible window named Vantory3";
    EXPECT_EQ(application.state(), QProcess::Running);
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] { return runScript("tell application \"Vantory3\" to get names").contains("E2E"); },
        std::chrono::seconds(30)))
        << "the file given at start was imported";

    // Ctrl+C with nothing running quits at once, cleanly.
    ::kill(static_cast<pid_t>(application.processId()), SIGINT);
    ASSERT_TRUE(application.waitForFinished(30000));
    EXPECT_EQ(application.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(application.exitCode(), 0);
    // The X server goes last: taking the display away from a running application would end it with
    // an error.
    xvfb.terminate();
    xvfb.waitForFinished(10000);
}

TEST_F(EndToEndTest, AFileIsRestoredByAScriptOverTheBus)
{
    QProcess application;
    startApplication(application);
    // The answer is an empty set of braces when no run is going. Both backups and restores answer
    // at their start, so this is how the test learns that one is over.
    const auto idle = [&] { return runScript("tell application \"Vantory3\" to get now backups") == "('{}',)"; };
    // Already escaped for use inside a quoted string of a script; the escaping for gdbus is added
    // by runScript.
    const QString name = "E2E \\\"set\\\"";
    EXPECT_EQ(runScript("tell application \"Vantory3\" to backup with name \"" + name + "\""), "('Backup Start!',)");
    // The copied file can appear while the run is still finishing, so the test also waits for it
    // to leave the list before it changes the source.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return QFile::exists(path("destination/report.txt")) && idle(); },
                                       std::chrono::seconds(30)));
    writeFile("source/report.txt", "edited after the backup");

    EXPECT_EQ(runScript("tell application \"Vantory3\" to restore with name \"" + name + "\" path \"report.txt\""),
              "('Restore Start!',)");
    ASSERT_TRUE(TestSupport::waitUntil(idle, std::chrono::seconds(30)));
    QProcess cmp;
    // cmp exits with 0 only for identical contents, and here it compares the file in the backup
    // with the one restored over the edited source.
    cmp.start("cmp", {path("destination/report.txt"), path("source/report.txt")});
    ASSERT_TRUE(cmp.waitForFinished(10000));
    EXPECT_EQ(cmp.exitCode(), 0) << "the backed-up copy is back";
    // The restore moved the edited file aside under a name with _Old and did not overwrite it.
    // That kept file is what the preview below reports as new.
    EXPECT_EQ(TestSupport::readFile(path("source/report_Old.txt")), "edited after the backup");

    // What a run would do now, as gdbus shows it: the edited copy kept aside is new.
    EXPECT_EQ(runScript("tell application \"Vantory3\" to preview backup with name \"" + name + "\""),
              "('copy\\t>\\treport_Old.txt\\n',)");
    // A preview only lists what would be copied, so the destination is still without the file.
    EXPECT_FALSE(QFile::exists(path("destination/report_Old.txt")));

    ::kill(static_cast<pid_t>(application.processId()), SIGTERM);
    EXPECT_TRUE(application.waitForFinished(30000));
}

TEST_F(EndToEndTest, AServerUserWorksWithVantory3ctl)
{
    writeFile("photos/2024/beach.jpg", "jpeg");
    writeFile("photos/notes.tmp", "left out");
    QDir().mkpath(path("photo-backup"));

    // The application is started by the bus for the first command.
    const Result made = ctl({"new", "Photos"});
    ASSERT_EQ(made.code, 0) << made.err.toStdString();
    EXPECT_TRUE(made.out.startsWith("#"));
    const Result mail = ctl({"new", "Mail", "--style", "update"});
    ASSERT_EQ(mail.code, 0) << mail.err.toStdString();
    const QString shownMail = ctl({"show", "Mail"}).out;
    // The style can be given by name, and show prints it both as a number and as a name.
    EXPECT_TRUE(shownMail.contains("backupStyle = 7\n") && shownMail.contains("backupStyleName = update\n")) << shownMail.toStdString();
    // Several fields can be changed in one command. The excluded extension is the reason why the
    // run below copies one file of the two in the folder.
    const Result changed = ctl({"set", "Photos", "originalPath=" + path("photos"), "backupPath=" + path("photo-backup"),
                                "exceptExtensions=tmp", "makeLog=everything"});
    ASSERT_EQ(changed.code, 0) << changed.err.toStdString();
    EXPECT_EQ(ctl({"schedule", "Photos", "daily", "03:30"}).code, 0);

    // Bad input is named and changes nothing.
    const QString before = ctl({"show", "Photos", "--json"}).out;
    // Each row has a command, its exit code and a phrase its error output must contain. Code 2
    // stands for input that is refused, code 3 for a set that does not exist.
    const struct {
        QStringList arguments;
        int code;
        const char* says;
    } bad[] = {
        {{"set", "Photos", "colour=red"}, 2, "\"colour\" is not a field that can be changed"},
        {{"set", "Photos", "makeHistory=perhaps"}, 2, "\"makeHistory\" must be true or false"},
        {{"set", "Photos", "backupStyle=12"}, 2, "\"backupStyle\" must be from 1 to 11"},
        {{"set", "Photos", "backupStyle=mirror"}, 2, "\"backupStyle\" must be one of add, synchronize,"},
        {{"new", "Other", "--style", "mirror"}, 2, "\"mirror\" is no style"},
        {{"set", "Photos", "FTPInfo.password=secret"}, 2, "a password is never given on the command line"},
        {{"set", "Photos", "FTPInfo.password"}, 2, "add --password-stdin"},
        {{"set", "Photos", "backupPath=relative/folder"}, 2, "\"backupPath\" must be an absolute path"},
        {{"set", "Nobody", "name=Somebody"}, 3, "no set is named \"Nobody\""},
        {{"schedule", "Photos", "daily", "25:00"}, 2, "schedule SET daily HH:MM"},
    };
    for (const auto& test : bad) {
        const Result result = ctl(test.arguments);
        EXPECT_EQ(result.code, test.code) << test.arguments.join(' ').toStdString();
        EXPECT_TRUE(result.err.contains(test.says)) << result.err.toStdString();
    }
    // The whole JSON text is compared, so a change to any field shown for the set by one of the
    // refused commands would be noticed.
    EXPECT_EQ(ctl({"show", "Photos", "--json"}).out, before) << "nothing changed";

    // A password comes on standard input, never in the arguments: the
    // application stores it, or (without a password store) changes nothing.
    QProcess secret;
    // The host name, user name and password go into one command so that the checks below can tell
    // whether they are taken or refused together.
    secret.start(program("vantory3ctl"), {"set", "Mail", "FTPInfo.hostName=ftp.example.org", "FTPInfo.userName=me",
                                          "FTPInfo.password", "--password-stdin"});
    ASSERT_TRUE(secret.waitForStarted());
    secret.write("from standard input\n");
    // Closing the channel gives the command its end of input.
    secret.closeWriteChannel();
    ASSERT_TRUE(secret.waitForFinished(60000));
    const QString secretSaid = QString::fromUtf8(secret.readAllStandardError());
    // Which branch applies depends on whether the machine running the test has a password store
    // that works. On refusal the host name from the same command must be absent as well, which
    // shows that no part of it was applied.
    if (secret.exitCode() == 0) {
        EXPECT_TRUE(ctl({"show", "Mail"}).out.contains("FTPInfo.hostName = ftp.example.org\n"));
        EXPECT_FALSE(ctl({"show", "Mail"}).out.contains("from standard input")) << "a password is never shown";
    } else {
        EXPECT_EQ(secret.exitCode(), 2);
        EXPECT_TRUE(secretSaid.contains("could not be stored in the password store; nothing was changed"))
            << secretSaid.toStdString();
        EXPECT_FALSE(ctl({"show", "Mail"}).out.contains("ftp.example.org"));
    }

    // A run in a terminal: one progress line redrawn, then the summary.
    QProcess terminal;
    // script runs the command on a pseudo-terminal, so vantory3ctl takes its output for a screen.
    // -e passes on the command's exit code, -c gives the command and -q leaves out script's own
    // messages. What was shown on the screen ends up in the file typescript.
    terminal.start("script", {"-qec", program("vantory3ctl") + " run Photos", path("typescript")});
    ASSERT_TRUE(terminal.waitForFinished(60000));
    EXPECT_EQ(terminal.exitCode(), 0) << terminal.readAll().toStdString();
    const QString screen = QString::fromUtf8(TestSupport::readFile(path("typescript")));
    // A carriage return followed by the escape code that clears to the end of the line: each
    // update writes over the one before.
    EXPECT_TRUE(screen.contains("\r\x1b[KPhotos ")) << screen.toStdString();
    EXPECT_TRUE(QRegularExpression("100\\.0%  \\S+ of \\S+  ").match(screen).hasMatch()) << "bytes: " << screen.toStdString();
    // One file is copied, beach.jpg, because notes.tmp has the excluded extension.
    EXPECT_TRUE(screen.contains("Photos: completed, 1 copied, 0 failed")) << screen.toStdString();
    EXPECT_EQ(TestSupport::readFile(path("photo-backup/2024/beach.jpg")), "jpeg");
    EXPECT_FALSE(QFile::exists(path("photo-backup/notes.tmp")));

    // Not a terminal: the summary only.
    const Result again = ctl({"run", "Photos"});
    EXPECT_EQ(again.code, 0);
    // Here the output goes into a pipe, and without a terminal no escape codes may appear.
    EXPECT_FALSE(again.out.contains("\x1b")) << again.out.toStdString();

    // A destination that is missing: exit 2 and why.
    ASSERT_EQ(ctl({"set", "Mail", "originalPath=" + path("photos"), "backupPath=" + path("nowhere")}).code, 0);
    const Result refused = ctl({"run", "Mail"});
    EXPECT_EQ(refused.code, 2);
    EXPECT_TRUE(refused.err.contains("\"Mail\" did not start")) << refused.err.toStdString();
    EXPECT_EQ(ctl({"run", "Nobody"}).code, 3);

    // Machine-readable, as a script reads it.
    QProcess python;
    // A separate JSON reader checks the types as well as the text. 03:30 has become the numbers 3
    // and 30, the single extension is a list, and the style is 1 because Photos was made without
    // --style.
    python.start("python3", {"-c", "import json,sys; s=json.load(sys.stdin); print(s['backupStyle'], s['hour'], s['minute'], s['exceptExtensions'])"});
    python.write(ctl({"show", "Photos", "--json"}).out.toUtf8());
    // json.load reads up to the end of its input, so python would wait for more until the channel
    // is closed.
    python.closeWriteChannel();
    ASSERT_TRUE(python.waitForFinished(10000));
    EXPECT_EQ(QString::fromUtf8(python.readAllStandardOutput()).trimmed(), "1 3 30 ['tmp']");

    EXPECT_EQ(ctl({"log", "Photos"}).code, 0);
    EXPECT_TRUE(ctl({"log", "Photos"}).out.contains("beach.jpg"));
    EXPECT_EQ(ctl({"export", path("photos.vantory3backupsets"), "Photos"}).code, 0);
    EXPECT_TRUE(TestSupport::readFile(path("photos.vantory3backupsets")).contains("\"Photos\""));
    EXPECT_EQ(ctl({"remove", "Mail"}).code, 0);
    EXPECT_FALSE(ctl({"list"}).out.contains("Mail"));
}

// Three runs of a synchronize set with history: the report changed twice,
// another file deleted; then its versions listed and brought back.
TEST_F(EndToEndTest, KeptVersionsAreListedAndRestoredWithVantory3ctl)
{
    // Set before the first vantory3ctl command, since that is what makes the bus start the
    // application.
    UserDefaults::standardUserDefaults().setObject("HeadlessFirstSynchronize", "run");
    // A run copies what changed 3 seconds or more after its copy: each
    // edit is dated that much later than the one before.
    int edits = 0;
    // Writes the report and sets its time. The first edit is dated 3600 seconds ago, the second
    // 3000 and the third 2400: 600 seconds apart and all in the past, whatever the speed of the
    // test.
    const auto edit = [&](const QByteArray& contents) {
        QFile file(writeFile("docs/report.txt", contents));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // The counter goes up in this expression, so each call of the lambda moves the date by one
        // step.
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600 + 600 * edits++), QFileDevice::FileModificationTime));
    };
    edit("first quarter");
    writeFile("docs/old.txt", "an old note");
    // The byte E9 alone is not valid UTF-8, and a QString could not carry it through unchanged.
    // The file is therefore made, deleted and looked up by its raw bytes with POSIX calls.
    const QByteArray raw = QFile::encodeName(path("docs/")) + "caf\xe9.txt";
    const int fd = ::open(raw.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "latin", 5), 5);
    ::close(fd);
    QDir().mkpath(path("docs-backup"));
    ASSERT_EQ(ctl({"new", "Docs"}).code, 0);
    // Ten generations are more than the three runs can fill, so none is dropped before it is
    // listed.
    const Result changed = ctl({"set", "Docs", "originalPath=" + path("docs"), "backupPath=" + path("docs-backup"),
                                "backupStyle=2", "makeHistory=true", "numberOfGenerations=10"});
    ASSERT_EQ(changed.code, 0) << changed.err.toStdString();
    // Each run names its generation by its second: the next one begins in a later one.
    const auto run = [&] {
        const Result result = ctl({"run", "Docs"});
        // Generation names have a resolution of one second, so two runs in the same second would
        // get the same name. The lambda waits for the clock to show another second, but returns
        // the result of the run as it was.
        const QString ended = QDateTime::currentDateTime().toString("yyMMdd_HHmmss");
        TestSupport::waitUntil([&] { return QDateTime::currentDateTime().toString("yyMMdd_HHmmss") != ended; },
                               std::chrono::seconds(5));
        return result;
    };
    ASSERT_EQ(run().code, 0);
    edit("second quarter, revised");
    ASSERT_TRUE(QFile::remove(path("docs/old.txt")));
    ASSERT_EQ(::unlink(raw.constData()), 0);
    ASSERT_EQ(run().code, 0);
    // A reference copy of the second edit, taken before the third one overwrites it. The restored
    // version is compared with it further down.
    ASSERT_TRUE(QFile::copy(path("docs/report.txt"), path("before-last.txt")));
    edit("third quarter");
    const Result third = run();
    ASSERT_EQ(third.code, 0) << third.err.toStdString();

    // A name that is not UTF-8, deleted with the report's second edit: shown
    // by its bytes, and brought back by them from a shell.
    const auto shell = [](const QString& line) {
        // QProcess takes its arguments as QString, which cannot hold the odd byte. A shell can
        // make it with printf and pass it on as it is.
        QProcess process;
        process.start("bash", {"-c", line});
        process.waitForFinished(60000);
        return Result{process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                      QString::fromUtf8(process.readAllStandardError())};
    };
    const Result rawListed = shell(program("vantory3ctl") + " versions Docs ''");
    EXPECT_TRUE(rawListed.out.contains("  caf\\xE9.txt  last kept in ")) << rawListed.out.toStdString();
    // The doubled backslash leaves the escape to printf, so the byte is made in the shell and is
    // not part of the command line built here.
    const Result rawRestored = shell(program("vantory3ctl") + " restore Docs \"$(printf 'caf\\xe9.txt')\" --version latest --wait");
    EXPECT_EQ(rawRestored.code, 0) << rawRestored.err.toStdString();
    struct stat facts {};
    EXPECT_EQ(::stat((QFile::encodeName(path("docs/")) + "caf\xe9.txt").constData(), &facts), 0) << "its very bytes";

    // The backup's version, then one per generation, newest first.
    const Result listed = ctl({"versions", "Docs", "report.txt"});
    ASSERT_EQ(listed.code, 0) << listed.err.toStdString();
    const QStringList lines = listed.out.split('\n', Qt::SkipEmptyParts);
    // Three runs give three versions: the third edit in the backup itself, and the first and
    // second in the history, each moved there when the next run replaced it.
    ASSERT_EQ(lines.size(), 3) << listed.out.toStdString();
    EXPECT_TRUE(lines.at(0).startsWith("now ")) << lines.at(0).toStdString();
    // The first word of a history line is the stamp of its generation, six digits for the date, an
    // underscore and six for the time. restore takes this same word after --version.
    const QString beforeLast = lines.at(1).section(' ', 0, 0);
    EXPECT_TRUE(QRegularExpression("^\\d{6}_\\d{6}$").match(beforeLast).hasMatch()) << beforeLast.toStdString();
    const QJsonObject json = QJsonDocument::fromJson(ctl({"versions", "Docs", "report.txt", "--json"}).out.toUtf8()).object();
    const QJsonArray versions = json.value("versions").toArray();
    ASSERT_EQ(versions.size(), 3);
    // In JSON, an empty generation marks the copy in the backup itself.
    EXPECT_EQ(versions.at(0).toObject().value("generation").toString(), "");
    // JSON gives the full name of the generation, the destination's folder name followed by the
    // stamp, where the plain listing prints only the stamp.
    EXPECT_EQ(versions.at(1).toObject().value("generation").toString(), "docs-backup_" + beforeLast);
    // The second edit has 23 bytes, which tells it from the other two.
    EXPECT_EQ(versions.at(1).toObject().value("size").toInteger(), QByteArray("second quarter, revised").size());
    // An empty path means the top of the set; for a folder the answer includes a section of
    // deleted files.
    const Result root = ctl({"versions", "Docs", ""});
    EXPECT_TRUE(root.out.contains("deleted (restore with --version latest):\n")) << root.out.toStdString();
    EXPECT_TRUE(root.out.contains("\n  old.txt  last kept in ")) << root.out.toStdString();

    // The version before last into another folder: the same bytes, the source untouched.
    const Result restored = ctl({"restore", "Docs", "report.txt", "--version", beforeLast, "--to", path("restored"), "--wait"});
    ASSERT_EQ(restored.code, 0) << restored.err.toStdString();
    EXPECT_TRUE(restored.out.contains("Docs: completed, 1 copied, 0 failed")) << restored.out.toStdString();
    EXPECT_EQ(QProcess::execute("cmp", {path("before-last.txt"), path("restored/report.txt")}), 0);
    EXPECT_EQ(TestSupport::readFile(path("docs/report.txt")), "third quarter");
    // With --to the source is left alone, so there was nothing to move aside under a name with
    // _Old.
    EXPECT_FALSE(QFile::exists(path("docs/report_Old.txt")));

    // The deleted file comes back as the latest version kept.
    const Result deleted = ctl({"restore", "Docs", "old.txt", "--version", "latest", "--wait"});
    ASSERT_EQ(deleted.code, 0) << deleted.err.toStdString();
    EXPECT_EQ(TestSupport::readFile(path("docs/old.txt")), "an old note");

    // The stamp 991231_235959 has the right form but belongs to none of the runs above, so it must
    // be refused when it is looked up and not for its form. It is tried with and without --wait,
    // since both ways have to report it.
    const struct {
        QStringList arguments;
        int code;
        const char* says;
    } refused[] = {
        {{"restore", "Docs", "report.txt", "--version", "991231_235959", "--wait"}, 2,
         "the history holds no generation \"991231_235959\""},
        {{"restore", "Docs", "report.txt", "--version", "991231_235959"}, 2, "the history holds no generation"},
        {{"restore", "Docs", "report.txt", "--to", path("docs-backup/inside"), "--wait"}, 2, "is inside the backup or its history"},
        {{"restore", "Nobody", "report.txt", "--wait"}, 3, "no set is named \"Nobody\""},
        {{"versions", "Nobody", "report.txt"}, 3, "no set is named \"Nobody\""},
        {{"versions", "Docs", "never.txt"}, 2, "no version of never.txt is kept"},
        {{"restore", "Docs", "report.txt", "--version"}, 2, "usage: vantory3ctl restore SET PATH"},
    };
    for (const auto& test : refused) {
        const Result result = ctl(test.arguments);
        EXPECT_EQ(result.code, test.code) << test.arguments.join(' ').toStdString();
        // Both streams are searched, so a row says what is told and not where it is printed.
        EXPECT_TRUE((result.err + result.out).contains(test.says)) << result.err.toStdString() << result.out.toStdString();
    }
    EXPECT_EQ(TestSupport::readFile(path("docs/report.txt")), "third quarter") << "nothing refused was restored";
    // A restore into a file's place: refused before anything is done, not a restore of nothing that succeeds.
    const Result blocked = ctl({"restore", "Docs", "report.txt", "--to", path("before-last.txt"), "--wait"});
    EXPECT_EQ(blocked.code, 2);
    EXPECT_TRUE(blocked.err.contains("is not a folder")) << blocked.err.toStdString();

    // Without --wait: started, as scripts have read it.
    const Result started = ctl({"restore", "Docs", "report.txt", "--to", path("not-waited")});
    EXPECT_EQ(started.code, 0) << started.err.toStdString();
    EXPECT_EQ(started.out, "Restore Start!\n");
    // Without --wait the command returns when the restore starts, so the file is waited for.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return TestSupport::readFile(path("not-waited/report.txt")) == "third quarter"; }));

    const Result help = ctl({"restore", "--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(help.out.startsWith("usage: vantory3ctl restore SET PATH [--version V] [--to DIR] [--wait]\n     ")) << help.out.toStdString();
    EXPECT_EQ(help.out.count("usage:"), 1) << help.out.toStdString();
    EXPECT_TRUE(ctl({"versions", "--help"}).out.startsWith("usage: vantory3ctl versions SET PATH [--json]"));
}

TEST_F(EndToEndTest, ARefusedImportSaysWhyAndALongOneGivesWayToTheSessionsEnd)
{
    const BackupSetPtr kept = BackupSet::backupSet();
    kept->setName("Kept");
    ASSERT_TRUE(BackupSetStore::saveData({kept}));
    importedName = "Kept";
    QProcess application;
    startApplication(application, false);

    // Nested deeper than the JSON reader goes: refused, and vantory3ctl says so with a failing status.
    QByteArray deep = "{\"name\": \"Leaf\"}";
    // Each pass wraps the text so far in a folder object with a children array, which adds two
    // levels of nesting. 600 passes put 1,200 levels around the leaf.
    for (int level = 0; level < 600; ++level)
        deep = "{\"name\": \"Folder\", \"isFolder\": true, \"children\": [" + deep + "]}";
    writeFile("deep.vantory3backupsets", "{\"format\": \"Vantory3 backup sets\", \"sets\": [" + deep + "]}");
    const Result refused = ctl({"import", path("deep.vantory3backupsets")});
    EXPECT_EQ(refused.code, 2);
    EXPECT_TRUE(refused.err.contains("deep.vantory3backupsets\" cannot be imported: it is nested too deeply")) << refused.err.toStdString();
    EXPECT_EQ(refused.out, "");
    // One good file and one damaged: the good one comes, the damaged one is named.
    writeFile("damaged.vantory3backupsets", "{\"format\": \"Vantory3 backup sets\", \"sets\": [");
    const Result mixed = ctl({"import", path("one.vantory3backupsets"), path("damaged.vantory3backupsets")});
    // One damaged file is enough for a failing status, even though the other one was imported. A
    // script has to read the output to learn which did come in.
    EXPECT_EQ(mixed.code, 2);
    EXPECT_TRUE(mixed.out.contains("one.vantory3backupsets: 1 sets imported")) << mixed.out.toStdString();
    EXPECT_TRUE(mixed.err.contains("damaged.vantory3backupsets\" cannot be imported: it is damaged")) << mixed.err.toStdString();
    // A script over the bus hears the same.
    EXPECT_TRUE(runScript("tell application \"Vantory3\" to import with path \"" + path("deep.vantory3backupsets") + "\"")
                    .contains("failed: it is nested too deeply"));
    // The set from the good file is in the tree, and it counts as one of the two stored sets at
    // the end of the test.
    EXPECT_TRUE(runScript("tell application \"Vantory3\" to get names").contains("E2E"));

    // 60,000 sets take a while to come in; SIGTERM in the middle ends the
    // application at once, with nothing half imported.
    QJsonArray entries;
    // The archive of an existing set serves as the pattern, so the entries have the fields the
    // importer expects and differ from one another in name.
    const QJsonObject model = kept->toArchive();
    for (int i = 0; i < 60000; ++i) {
        QJsonObject entry = model;
        entry.insert("name", QStringLiteral("Many %1").arg(i));
        entries.append(entry);
    }
    writeFile("many.vantory3backupsets",
              QJsonDocument(QJsonObject{{"format", BackupSetStore::kFormat}, {"sets", entries}}).toJson(QJsonDocument::Compact));
    QProcess importer;
    importer.start(program("vantory3ctl"), {"import", path("many.vantory3backupsets")});
    ASSERT_TRUE(importer.waitForStarted());
    // Nothing outside tells that the import is under way: a moment for the call to arrive.
    TestSupport::processEventsFor(std::chrono::milliseconds(700));
    // The time is only printed, for whoever reads the output. What the test requires is the limit
    // of 20 seconds below.
    QElapsedTimer ending;
    ending.start();
    ::kill(static_cast<pid_t>(application.processId()), SIGTERM);
    ASSERT_TRUE(application.waitForFinished(20000)) << "SIGTERM is honoured while sets come in";
    std::cout << "the application ended " << ending.elapsed() << " ms after SIGTERM\n";
    ASSERT_TRUE(importer.waitForFinished(30000));
    // The command was waiting for an answer from the application that ended, and must report that
    // as a failure.
    EXPECT_EQ(importer.exitCode(), 2) << "the import did not happen: " << importer.readAllStandardError().toStdString();
    const auto stored = BackupSetStore::unarchive(TestSupport::readFile(BackupSetStore::dataFilePath()));
    // The store is read from its file, after the application has gone. The size below may be asked
    // for only when the file could be read.
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->size(), 2) << "Kept and the set imported before: the tree was saved, without a part of the long import";
}

TEST_F(EndToEndTest, TheApplicationAndTheRelauncherEndWithTheirSessionBus)
{
    const BackupSetPtr slow = BackupSet::backupSet();
    slow->setName("Slow");
    slow->setOriginalPath(path("source"));
    slow->setBackupPath(path("destination"));
    slow->setLaunchScript("sleep 60"); // the run is going when the session ends
    ASSERT_TRUE(BackupSetStore::saveData({slow}));
    const QString log = path(QStringLiteral("home/.local/share/Vantory/%1.vantory3Log").arg(slow->backupSetID()));

    const bool haveDisplay = !QStandardPaths::findExecutable("Xvfb").isEmpty();
    // The same checks are made without and with windows. A machine without Xvfb passes over the
    // second round only.
    for (const bool windowed : {false, true}) {
        SCOPED_TRACE(windowed ? "with windows" : "headless");
        if (windowed && !haveDisplay)
            continue;
        QFile::remove(log);
        // Each round has its own bus. Being declared before the processes, it is also destroyed
        // after them.
        PrivateSessionBus session;
        ASSERT_FALSE(session.address().isEmpty());
        QDBusConnection bus = session.connection();
        ASSERT_TRUE(bus.isConnected());
        QProcessEnvironment environment = session.environment();
        QProcess xvfb;
        if (windowed) {
            xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
            ASSERT_TRUE(xvfb.waitForStarted());
            ASSERT_TRUE(TestSupport::waitUntil([&] { return xvfb.canReadLine(); }, std::chrono::seconds(30)));
            environment.insert("DISPLAY", ":" + QString::fromLatin1(xvfb.readLine()).trimmed());
            environment.insert("QT_QPA_PLATFORM", "xcb");
        }
        QProcess application;
        application.setProcessEnvironment(environment);
        application.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        application.start(program("Vantory3"), windowed ? QStringList() : QStringList{"--headless"});
        ASSERT_TRUE(application.waitForStarted());
        // The private bus is asked directly, since serviceOnBus looks at the suite's bus, where
        // this application does not appear.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return bus.interface()->isServiceRegistered(kService).value(); },
                                           std::chrono::seconds(30)));
        ASSERT_TRUE(TestSupport::waitUntil(
            [&] { return bus.interface()->isServiceRegistered("org.vantory.Relighter").value(); }, std::chrono::seconds(30)))
            << "the application started its relauncher on its bus";
        // The process number is taken while the bus can still tell it; after session.end() there
        // is nobody left to ask.
        const uint relighter = bus.interface()->servicePid("org.vantory.Relighter").value();
        ASSERT_GT(relighter, 0u);
        // Started by vantory3ctl, which waits for the run on the same bus.
        QProcess waiter;
        waiter.setProcessEnvironment(session.environment());
        waiter.start(program("vantory3ctl"), {"run", "Slow"});
        ASSERT_TRUE(waiter.waitForStarted());
        // Called over the private connection, because runScript leaves gdbus on the suite's bus.
        // The wait makes sure that the run is going when the bus is taken away.
        QDBusMessage call = QDBusMessage::createMethodCall(kService, "/Vantory3", kService, "runScript");
        call << QString("tell application \"Vantory3\" to get now backups");
        ASSERT_TRUE(TestSupport::waitUntil([&] { return bus.call(call).arguments().value(0).toString().contains("Slow"); },
                                           std::chrono::seconds(30)));

        session.end();
        ASSERT_TRUE(waiter.waitForFinished(30000)) << "a waiter on the bus that went stops waiting";
        // The result of the run can no longer be learned, so the command must not report success.
        EXPECT_EQ(waiter.exitCode(), 2);
        ASSERT_TRUE(application.waitForFinished(30000)) << "the application ends with its session bus";
        EXPECT_EQ(application.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(application.exitCode(), 0);
        EXPECT_TRUE(QString::fromUtf8(TestSupport::readFile(log)).contains("Backup cancelled."))
            << "its run was stopped and wrote its end: " << TestSupport::readFile(log).toStdString();
        // The relauncher was started by the application and is not a child of the test, so it
        // cannot be waited for as a QProcess. /proc is read instead, where a zombie also counts as
        // ended.
        EXPECT_TRUE(TestSupport::waitUntil([&] { return processGone(relighter); }, std::chrono::seconds(30)))
            << "the relauncher ends with its session bus";
        EXPECT_FALSE(QFile::exists(path("destination/report.txt")));
        if (windowed) {
            xvfb.terminate();
            xvfb.waitForFinished(10000);
        }
    }
}

TEST_F(EndToEndTest, AWaiterStopsWaitingWhenTheApplicationLeavesTheBus)
{
    const BackupSetPtr slow = BackupSet::backupSet();
    slow->setName("Slow");
    slow->setOriginalPath(path("source"));
    slow->setBackupPath(path("destination"));
    slow->setLaunchScript("sleep 20"); // the run is going when the application dies (the script outlives it a while)
    ASSERT_TRUE(BackupSetStore::saveData({slow}));
    importedName = "Slow";
    // Both programs can wait for a run, and each gets an application of its own, since every round
    // kills the one it started.
    for (const char* waiter : {"vantory3ctl", "vantory3runner"}) {
        SCOPED_TRACE(waiter);
        QProcess application;
        startApplication(application, false);
        QProcess wait;
        // vantory3ctl takes the verb run before the set's name; the runner takes the name alone.
        wait.start(program(waiter), QString(waiter) == "vantory3ctl" ? QStringList{"run", "Slow"} : QStringList{"Slow"});
        ASSERT_TRUE(wait.waitForStarted());
        ASSERT_TRUE(TestSupport::waitUntil(
            [&] { return runScript("tell application \"Vantory3\" to get now backups").contains("Slow"); },
            std::chrono::seconds(30)))
            << "the run is going";
        ::kill(static_cast<pid_t>(application.processId()), SIGKILL);
        application.waitForFinished(10000);
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(wait.waitForFinished(30000)) << "the waiter does not wait for ever";
        // Less than the 20 seconds of the launch script, so the waiter must have noticed the
        // application leaving and not the script ending.
        EXPECT_LT(clock.elapsed(), 10000);
        EXPECT_EQ(wait.exitCode(), 2);
        EXPECT_TRUE(wait.readAllStandardError().contains("left the session bus"));
        // The next round starts its own application, which needs the bus name to be free.
        terminateApplication(); // one the relauncher may have started again
    }
}

TEST_F(EndToEndTest, ARunThatCouldNotDoItsWorkIsNoSuccessForItsWaiter)
{
    // Ready because its launch script mounts the destination; the mount brings nothing.
    const BackupSetPtr unmounted = BackupSet::backupSet();
    unmounted->setName("Unmounted");
    unmounted->setOriginalPath(path("source"));
    // Neither volume nor backup within it is ever made by the test, so the destination is absent
    // both before and after the launch script.
    unmounted->setBackupPath(path("volume/backup"));
    // The shell runs true, which does nothing and succeeds; the rest is a comment to it. The run
    // therefore begins, and finds its destination missing only afterwards.
    unmounted->setLaunchScript("true # mount volume");
    ASSERT_TRUE(BackupSetStore::saveData({unmounted}));
    importedName = "Unmounted";
    QProcess application;
    // One application serves both waiters, so its second run comes after a failed one of the same
    // set.
    startApplication(application, false);
    for (const char* waiter : {"vantory3ctl", "vantory3runner"}) {
        QProcess wait;
        wait.start(program(waiter), QString(waiter) == "vantory3ctl" ? QStringList{"run", "Unmounted"} : QStringList{"Unmounted"});
        ASSERT_TRUE(wait.waitForFinished(60000)) << waiter;
        EXPECT_EQ(wait.exitCode(), 2) << waiter;
        const QString errors = QString::fromUtf8(wait.readAllStandardError());
        EXPECT_TRUE(errors.contains("could not be done: The destination " + path("volume/backup") + " cannot be reached"))
            << waiter << ": " << errors.toStdString();
    }
    const QString log = QString::fromUtf8(TestSupport::readFile(
        path(QStringLiteral("home/.local/share/Vantory/%1.vantory3Log").arg(unmounted->backupSetID()))));
    EXPECT_TRUE(log.contains("Backup failed.")) << log.toStdString();
    EXPECT_FALSE(log.contains("Backup completed")) << log.toStdString();
    // The parent folder is checked, so even a part of the path made on the way to the destination
    // would be noticed.
    EXPECT_FALSE(QFile::exists(path("volume"))) << "nothing made where the disk should be";
}

TEST_F(EndToEndTest, TheRelauncherWatchesOnlyItsOwnSessionsApplication)
{
    // Vantory3s of another user, and of this user's other session: not the
    // application this relauncher watches.
    QTemporaryDir shared(QStringLiteral("/tmp/vantory-e2e-XXXXXX"));
    // QTemporaryDir opens its folder to its owner alone. The change of mode below lets the other
    // user reach the program inside.
    ASSERT_TRUE(shared.isValid());
    ::chmod(QFile::encodeName(shared.path()).constData(), 0755);
    const QString impostor = shared.filePath("Vantory3");
    // The kernel takes a process's name from the file it runs, so this copy of sleep shows up in
    // /proc as Vantory3.
    ASSERT_TRUE(QFile::copy("/bin/sleep", impostor));
    QProcess foreign;
    foreign.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "--", impostor, "30"});
    QProcessEnvironment elsewhere = QProcessEnvironment::systemEnvironment();
    // Only the bus address differs from this session: the process has the same user and the same
    // program name.
    elsewhere.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/tmp/another-session-bus");
    elsewhere.remove("DBUS_STARTER_ADDRESS");
    elsewhere.remove("DBUS_STARTER_BUS_TYPE");
    QProcess otherSession;
    otherSession.setProcessEnvironment(elsewhere);
    otherSession.start(impostor, {"30"});
    ASSERT_TRUE(foreign.waitForStarted() && otherSession.waitForStarted());
    // Until setpriv has replaced itself with the copy, the process still has another name.
    // Checking before that would prove nothing, because there would be no foreign Vantory3 to pass
    // over.
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        const QByteArray stat = TestSupport::readFile(QStringLiteral("/proc/%1/comm").arg(foreign.processId()));
        return stat.trimmed() == "Vantory3";
    }));
    ASSERT_FALSE(serviceOnBus(kService));
    ASLaunch relauncher;
    EXPECT_FALSE(relauncher.isVantory3Running());

    // One of this session: the application, still starting (not on the bus yet).
    QProcess own;
    // Started with the test's own environment and so with this session's bus address, which is
    // what sets it apart from the other two.
    own.start(impostor, {"30"});
    ASSERT_TRUE(own.waitForStarted());
    // Polled, since just after the start the process may not show its new name yet.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return relauncher.isVantory3Running(); }));
    for (QProcess* process : {&foreign, &otherSession, &own}) {
        process->kill();
        process->waitForFinished(10000);
    }
}

// Two sets whose destinations are both named Photos keep their generations
// in one history folder, which also holds folders of the user's with names
// of the same shape: each set lists, keeps and restores only its own.
TEST_F(EndToEndTest, SetsSharingAHistoryFolderListAndRestoreOnlyTheirOwn)
{
    UserDefaults::standardUserDefaults().setObject("HeadlessFirstSynchronize", "run");
    // These two folders begin with Photos_ just as the generations of both sets do, so a match on
    // that prefix alone would take them for history.
    writeFile("kept/Photos_2019-Holidays/beach.jpg", "the user's holiday");
    writeFile("kept/Photos_summer_trip_1/lake.jpg", "the user's trip");
    int edits = 0;
    const auto edit = [&](const char* letter) {
        // One counter serves both sets, which are edited in turn, so half of it is the number of
        // the edit. Calls 0 and 1 write "A 1" and "B 1", calls 2 and 3 write "A 2" and "B 2". The
        // letter in the contents later tells whose file was restored.
        QFile file(writeFile(QString(letter) + "/source/r.txt", QByteArray(letter) + " " + QByteArray::number(edits / 2 + 1)));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600 + 600 * (edits++ / 2)),
                                     QFileDevice::FileModificationTime));
    };
    for (const char* letter : {"A", "B"}) {
        QDir().mkpath(path(QString(letter) + "/Photos"));
        edit(letter);
        ASSERT_EQ(ctl({"new", letter}).code, 0);
        // Both sets get the same history folder and keep one generation each. If a set counted the
        // other's generations as its own, it would remove them here.
        const Result changed = ctl({"set", letter, "originalPath=" + path(QString(letter) + "/source"),
                                    "backupPath=" + path(QString(letter) + "/Photos"), "backupStyle=2", "makeHistory=true",
                                    "numberOfGenerations=1", "historyFolder=" + path("kept")});
        ASSERT_EQ(changed.code, 0) << changed.err.toStdString();
    }
    // The first round copies the edit made during the setup; the other two edit first. At the end
    // each backup holds the third edit and the newest kept version is the second.
    for (int round = 0; round < 3; ++round) {
        for (const char* letter : {"A", "B"}) {
            if (round > 0)
                edit(letter);
            const Result ran = ctl({"run", letter});
            ASSERT_EQ(ran.code, 0) << ran.err.toStdString() << ran.out.toStdString();
        }
    }
    EXPECT_EQ(TestSupport::readFile(path("kept/Photos_2019-Holidays/beach.jpg")), "the user's holiday");
    EXPECT_EQ(TestSupport::readFile(path("kept/Photos_summer_trip_1/lake.jpg")), "the user's trip");

    for (const char* letter : {"A", "B"}) {
        const Result root = ctl({"versions", letter, ""});
        EXPECT_FALSE(root.out.contains("Holidays") || root.out.contains("summer") || root.out.contains("lake"))
            << root.out.toStdString();
        const Result listed = ctl({"versions", letter, "r.txt"});
        ASSERT_EQ(listed.code, 0) << listed.err.toStdString();
        const QStringList lines = listed.out.split('\n', Qt::SkipEmptyParts);
        // At least the copy in the backup and one kept version; the second line must exist for the
        // loop below to check anything.
        ASSERT_GE(lines.size(), 2) << listed.out.toStdString();
        // Every version listed is the set's own; the newest kept is the second edit.
        for (qsizetype line = 1; line < lines.size(); ++line) {
            const QString version = lines.at(line).section(' ', 0, 0);
            // Each version goes into a folder of its own, so that one restore cannot be mistaken
            // for another.
            const QString into = path(QStringLiteral("restored-%1-%2").arg(letter).arg(line));
            const Result restored = ctl({"restore", letter, "r.txt", "--version", version, "--to", into, "--wait"});
            ASSERT_EQ(restored.code, 0) << version.toStdString() << restored.err.toStdString();
            const QByteArray contents = TestSupport::readFile(into + "/r.txt");
            EXPECT_TRUE(contents.startsWith(letter)) << letter << " " << version.toStdString() << ": " << contents.toStdString();
            if (line == 1) {
                EXPECT_EQ(contents, QByteArray(letter) + " 2") << listed.out.toStdString();
            }
        }
        // lake.jpg exists only in the user's folder. Finding it as a latest version would mean
        // that the set had searched a folder that is not its own.
        const Result another = ctl({"restore", letter, "lake.jpg", "--version", "latest", "--wait"});
        EXPECT_EQ(another.code, 2) << another.out.toStdString();
        EXPECT_FALSE(QFile::exists(path(QString(letter) + "/source/lake.jpg")));
    }
}

// A whole-folder archive set: a file deleted from the source is listed as
// deleted, and comes back as the latest version kept.
TEST_F(EndToEndTest, AMemberDeletedFromAnArchiveSetsSourceIsListedAndRestored)
{
    writeFile("src/notes/keep.txt", "kept");
    writeFile("src/notes/gone.txt", "the deleted note");
    QDir().mkpath(path("archives"));
    ASSERT_EQ(ctl({"new", "Notes"}).code, 0);
    ASSERT_EQ(ctl({"set", "Notes", "originalPath=" + path("src"), "backupPath=" + path("archives"), "backupStyle=3",
                   "makeHistory=true", "numberOfGenerations=3"})
                  .code,
              0);
    // The first archive holds both notes. The second, made after the deletion, replaces it, and
    // the first becomes the kept generation.
    ASSERT_EQ(ctl({"run", "Notes"}).code, 0);
    ASSERT_TRUE(QFile::remove(path("src/notes/gone.txt")));
    ASSERT_EQ(ctl({"run", "Notes"}).code, 0);

    // Paths in this set begin with the name of the source folder itself, src, unlike those of the
    // Docs set above, which begin below it.
    const Result folder = ctl({"versions", "Notes", "src/notes"});
    ASSERT_EQ(folder.code, 0) << folder.err.toStdString();
    EXPECT_TRUE(folder.out.contains("deleted (restore with --version latest):\n  gone.txt  last kept in ")) << folder.out.toStdString();
    const Result gone = ctl({"versions", "Notes", "src/notes/gone.txt", "--json"});
    ASSERT_EQ(gone.code, 0) << gone.err.toStdString();
    const QJsonArray versions = QJsonDocument::fromJson(gone.out.toUtf8()).object().value("versions").toArray();
    // The archive in the backup no longer has the file, so the only version is the one in the
    // history, and its generation must not be empty.
    ASSERT_EQ(versions.size(), 1) << gone.out.toStdString();
    EXPECT_FALSE(versions.at(0).toObject().value("generation").toString().isEmpty()) << "only the history holds it";

    const Result restored = ctl({"restore", "Notes", "src/notes/gone.txt", "--version", "latest", "--wait"});
    ASSERT_EQ(restored.code, 0) << restored.err.toStdString() << restored.out.toStdString();
    // The file is back at its old place in the source, with the contents it had before it was
    // deleted.
    EXPECT_EQ(TestSupport::readFile(path("src/notes/gone.txt")), "the deleted note");
}
