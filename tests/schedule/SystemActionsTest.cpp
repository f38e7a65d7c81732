// SPDX-License-Identifier: GPL-3.0-or-later
#include "schedule/SystemActions.h"

#include "platform/UserDefaults.h"
#include "schedule/PowerActions.h"
#include "schedule/ScriptInterpreter.h"
#include "support/PowerRecording.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using ScriptInterpreter::parse;

// Exercises the script parser and the system actions that use it: reading tell sentences and
// blocks, running shell scripts, passing on power requests, and finding or quitting processes. The
// parser tests work on strings alone; the others run on a fixture that records power requests and
// keeps its files under its own path. Process lookups are tried on made-up process tables, handed
// over as a folder, and on real processes started for the purpose. Those real processes carry this
// test's process id in their name, because the waits expect exact counts of 1, 2 and 3.
TEST(ScriptInterpreter, TellBlocksAndShellScripts)
{
    const auto shell = parse("touch /tmp/x");
    ASSERT_TRUE(shell.has_value());
    EXPECT_FALSE(shell->tell.has_value());

    const auto oneLine = parse("tell application \"Finder\" to shut down");
    ASSERT_TRUE(oneLine && oneLine->tell);
    EXPECT_EQ(oneLine->tell->application, "Finder");
    EXPECT_EQ(oneLine->tell->commands, QStringList{"shut down"});

    // Three lines stand between the tell line and the end, but the blank one is dropped and the
    // indentation is cut, which leaves two commands. Quotes inside a command stay as they are.
    const auto block = parse("  tell application \"Vantory3\"\n  backup with name \"Photos\"\n\n  quit\nend tell\n");
    ASSERT_TRUE(block && block->tell);
    EXPECT_EQ(block->tell->application, "Vantory3");
    EXPECT_EQ(block->tell->commands, (QStringList{"backup with name \"Photos\"", "quit"}));

    // All of these begin like a tell sentence, so they must give no value at all. A result without
    // a tell part would mean a shell script, and the text would then be run as one.
    const char* malformed[] = {
        "tell application \"Finder\"\nsleep",             // no end tell
        "tell application \"Finder to sleep",             // unterminated name
        "tell application \"\" to sleep",                 // no application
        "tell application \"Finder\" to ",                // no command
        "tell application \"Finder\" sleep",              // neither "to" nor a block
        "tell application \"Finder\"\nsleep\nend tell\nrm -rf ~", // text after the block
    };
    for (const char* text : malformed)
        EXPECT_FALSE(parse(text).has_value()) << text;
}

TEST(ScriptInterpreter, QuotedNamesRoundTrip)
{
    // The last name is the hardest: with its quote left bare, the sentence would name the
    // application "end" and carry the command sleep, and the line end would start another command.
    const QString names[] = {"Photos", "Say \"hi\"", "back\\slash", "end\" to sleep\nquit"};
    for (const QString& name : names) {
        const QString text = QStringLiteral("tell application %1 to quit").arg(ScriptInterpreter::quoted(name));
        qsizetype end = 0;
        const auto read = ScriptInterpreter::readQuoted(ScriptInterpreter::quoted(name), 0, &end);
        EXPECT_FALSE(ScriptInterpreter::quoted(name).contains('\n')) << "a line end never ends a sentence";
        ASSERT_TRUE(read.has_value()) << name.toStdString();
        EXPECT_EQ(*read, name);
        const auto parsed = parse(text);
        ASSERT_TRUE(parsed && parsed->tell) << text.toStdString();
        EXPECT_EQ(parsed->tell->application, name);
        EXPECT_EQ(parsed->tell->commands, QStringList{"quit"});
    }
}

class SystemActionsTest : public VantoryTest {
protected:
    // In place before each test body starts, so that power requests end up as words in its calls
    // list, in the order they were made.
    PowerRecording power;
};

TEST_F(SystemActionsTest, ScriptsRunOnlyWhenTheyParse)
{
    const QString marker = path("ran");
    SystemActions::runAppleScriptWithString(QStringLiteral("printf done > '%1'").arg(marker));
    QFile file(marker);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "the shell script ran and was waited for";
    EXPECT_EQ(file.readAll(), "done");

    // The end tell is missing, so the parse fails. The second line alone would be a working shell
    // command, so the absent file shows that there is no fallback to the shell.
    SystemActions::runAppleScriptWithString(QStringLiteral("tell application \"Finder\"\ntouch '%1'").arg(path("no")));
    EXPECT_FALSE(QFile::exists(path("no"))) << "a tell block that does not parse runs nowhere";
    // An empty script is accepted without effect. The check after it covers all three calls above:
    // none of them asked for a power action.
    SystemActions::runAppleScriptWithString(QString());
    EXPECT_TRUE(power->calls.isEmpty());
}

TEST_F(SystemActionsTest, PowerActionsGoThroughTheInterface)
{
    SystemActions::requestSleep();
    SystemActions::requestShutDown();
    SystemActions::requestRestart();
    EXPECT_EQ(power->calls, (QStringList{"suspend", "poweroff", "reboot"}));
}

TEST_F(SystemActionsTest, ScriptFiles)
{
    const QString script = writeFile("script.sh", QStringLiteral("printf file > '%1'").arg(path("from-file")).toUtf8());
    SystemActions::runAppleScriptWithFile(script);
    EXPECT_TRUE(QFile::exists(path("from-file")));
    // A null file name must simply return; there is nothing to check beyond coming back.
    SystemActions::runAppleScriptWithFile(QString());
}

TEST_F(SystemActionsTest, ProcessTable)
{
    // A table of our own: two processes named "Vantory3", one "relighter".
    writeFile("proc/100/comm", "Vantory3\n");
    writeFile("proc/101/comm", "vantory3\n");
    writeFile("proc/102/comm", "Relighter\n");
    writeFile("proc/self/comm", "ignored\n");
    // A folder without a comm file must be passed over and must not spoil the count of the others.
    QDir().mkpath(path("proc/103")); // ended while we looked
    const QString proc = path("proc");
    // Vantory3 and vantory3 both match VANTORY3, which gives 2: case is ignored here, and the line
    // end in comm is not part of the name.
    EXPECT_EQ(SystemActions::isProcessRunning("VANTORY3", proc), 2u);
    EXPECT_EQ(SystemActions::isProcessRunning("relighter", proc), 1u);
    EXPECT_EQ(SystemActions::isProcessRunning("absent", proc), 0u);
    EXPECT_EQ(SystemActions::isProcessRunning("", proc), 0u);
    // A table that cannot be read gives the largest 32-bit value, to tell it from 0, which means
    // no such process. A caller that only tests for non-zero would take it for running.
    EXPECT_EQ(SystemActions::isProcessRunning("x", path("no-proc")), 0xFFFFFFFFu);
    EXPECT_TRUE(SystemActions::isApplicationRunning("Relighter", proc));
    EXPECT_FALSE(SystemActions::isApplicationRunning("relighter", proc)) << "application names compare exactly";

    // The real table knows this test program (names are cut to 15 characters).
    const QString self = QCoreApplication::applicationName();
    EXPECT_GE(SystemActions::isProcessRunning(self.toUpper()), 1u) << self.toStdString();
}

TEST_F(SystemActionsTest, QuittingApplications)
{
    // A name of its own, so that another run of this suite on the machine is not quit.
    const QString name = QStringLiteral("vtysleep%1").arg(::getpid());
    // The kernel takes the process name from the file that is run, so a copy of sleep appears
    // under the new name. Eight letters and a process id of up to seven digits just fit the 15
    // characters it keeps.
    const QString sleeper = path(name);
    ASSERT_TRUE(QFile::copy("/bin/sleep", sleeper));
    QProcess process;
    process.start(sleeper, {"30"});
    ASSERT_TRUE(process.waitForStarted());
    ASSERT_TRUE(TestSupport::waitUntil([&name] { return SystemActions::isProcessRunning(name) == 1; }));
    // The first name matches no process; the list must still be worked through to the second.
    SystemActions::quitApplicationWithName({"nothing", name});
    // Left alone, sleep would end normally after 30 seconds. The shorter wait and the crash status
    // together show that a signal ended it.
    EXPECT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitStatus(), QProcess::CrashExit) << "ended by SIGTERM";
}

TEST_F(SystemActionsTest, IDiskAddress)
{
    // The stored address already ends in a slash, so the account name is added without a second
    // one.
    UserDefaults::standardUserDefaults().setObject("iDiskServiceAddress", "davs://webdav.example.org/");
    EXPECT_EQ(SystemActions::iDiskAddressForAccount("jdoe"), "davs://webdav.example.org/jdoe");
}

TEST_F(SystemActionsTest, OnlyThisUsersApplicationOnThisSessionBusCounts)
{
    const QString mine = "unix:path=/run/user/0/bus";
    // A process that names no bus still counts; only another owner, another bus or the zombie
    // state rules it out. XDG_RUNTIME_DIR=/run/user/0 alone stands for the socket called bus in
    // that folder, which is the address in mine. A guid after the comma plays no part in the
    // comparison.
    const struct {
        const char* what;
        uid_t owner;
        QStringList environment; // as /proc/PID/environ holds it
        const char* state;
        bool counts;
    } cases[] = {
        {"this user, this bus", ::getuid(), {"HOME=/root", "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/0/bus"}, "S", true},
        {"the bus written with its guid", ::getuid(), {"DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/0/bus,guid=0123abcd"}, "S", true},
        {"started by the bus", ::getuid(),
         {"DBUS_STARTER_BUS_TYPE=session", "DBUS_STARTER_ADDRESS=unix:path=/run/user/0/bus",
          "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/0/bus"}, "S", true},
        {"only the runtime folder", ::getuid(), {"XDG_RUNTIME_DIR=/run/user/0"}, "S", true},
        {"an environment that tells nothing", ::getuid(), {"HOME=/root"}, "S", true},
        {"another user", 65534, {"DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/0/bus"}, "S", false},
        {"another session of this user", ::getuid(), {"DBUS_SESSION_BUS_ADDRESS=unix:path=/tmp/dbus-other"}, "S", false},
        {"a zombie", ::getuid(), {"DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/0/bus"}, "Z", false},
    };
    int table = 0;
    for (const auto& test : cases) {
        // Each case gets a table of its own, proc1 to proc8, so the process of an earlier case
        // cannot be found in a later one.
        const QString proc = path(QStringLiteral("proc%1").arg(++table));
        writeFile(QStringLiteral("proc%1/300/comm").arg(table), "Vantory3\n");
        writeFile(QStringLiteral("proc%1/300/stat").arg(table), QByteArray("300 (Vantory3) ") + test.state + " 1 300");
        // Each entry of environ ends with a null byte: join puts one between the entries, and the
        // last is added by hand.
        writeFile(QStringLiteral("proc%1/300/environ").arg(table), test.environment.join(QChar(0)).toUtf8() + '\0');
        // The owner of the process folder stands for the owner of the process. Giving it to user
        // 65534 takes root rights, so this test has to run as root.
        ASSERT_EQ(::chown(QFile::encodeName(proc + "/300").constData(), test.owner, test.owner), 0);
        EXPECT_EQ(SystemActions::isApplicationRunningInSession("Vantory3", mine, proc), test.counts) << test.what;
        EXPECT_TRUE(SystemActions::isApplicationRunning("Vantory3", proc)) << "any process of the name";
    }

    // Real processes, in a folder every user can reach.
    QTemporaryDir shared(QStringLiteral("/tmp/vantory-procs-XXXXXX"));
    // A temporary folder is open to its owner alone; the mode set next lets user 65534 reach the
    // program in it.
    ASSERT_TRUE(shared.isValid());
    ::chmod(QFile::encodeName(shared.path()).constData(), 0755);
    // A name of this test's own: an application of the real name may run on this
    // machine (the user's, or another test's on this very bus) and must not count.
    const QString name = QStringLiteral("vprobe%1").arg(::getpid());
    const QString application = shared.filePath(name);
    ASSERT_TRUE(QFile::copy("/bin/sleep", application));
    const QString ours = SystemActions::sessionBusAddressOf(QProcessEnvironment::systemEnvironment());
    ASSERT_FALSE(ours.isEmpty());
    // This user's, on another session's bus.
    QProcessEnvironment elsewhere = QProcessEnvironment::systemEnvironment();
    elsewhere.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/tmp/another-session-bus");
    // The starter variables can name the bus too, as in the table above, so they must go or this
    // process would still point to ours.
    elsewhere.remove("DBUS_STARTER_ADDRESS");
    elsewhere.remove("DBUS_STARTER_BUS_TYPE");
    QProcess other;
    other.setProcessEnvironment(elsewhere);
    other.start(application, {"30"});
    ASSERT_TRUE(other.waitForStarted());
    // Another user's, on this very bus.
    QProcess foreign;
    // setpriv changes the user and then becomes the given program, so the process ends up with the
    // copy's name. It inherits our environment, which leaves the owner as the only difference.
    foreign.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "--", application, "30"});
    ASSERT_TRUE(foreign.waitForStarted());
    // waitForStarted only tells that setpriv began; the count reaches 2 once it has turned into
    // the copy.
    ASSERT_TRUE(TestSupport::waitUntil([&name] { return SystemActions::isProcessRunning(name) == 2; }));
    EXPECT_FALSE(SystemActions::isApplicationRunningInSession(name, ours));
    // This user's on this bus.
    QProcess here;
    here.start(application, {"30"});
    ASSERT_TRUE(here.waitForStarted());
    ASSERT_TRUE(TestSupport::waitUntil([&name] { return SystemActions::isProcessRunning(name) == 3; }));
    EXPECT_TRUE(SystemActions::isApplicationRunningInSession(name, ours));
    for (QProcess* process : {&other, &foreign, &here}) {
        process->kill();
        process->waitForFinished(10000);
    }
}
