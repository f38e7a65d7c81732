// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/TestEnvironment.h"

#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

namespace {

// Gives a test private home, XDG and temporary folders, and offers helpers that wait on the event
// loop, read files and run programs. SetUp saves the variables listed here and then points them
// into the fixture's temporary folder; TearDown walks the same list to put them back. A variable
// redirected in SetUp must therefore be in this list too, or its changed value would outlive the
// test.
const QByteArray kVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR",
                                 "XDG_CACHE_HOME", "TMPDIR"};

} // namespace

void VantoryTest::SetUp()
{
    ASSERT_TRUE(m_root.isValid());
    // A variable that was not set gets no entry, which tells TearDown to unset it again instead of
    // leaving it empty.
    for (const QByteArray& name : kVariables) {
        if (qEnvironmentVariableIsSet(name.constData()))
            m_savedEnvironment.insert(name, qgetenv(name.constData()));
    }
    const QString base = m_root.path();
    const struct {
        const char* variable;
        const char* folder;
    } layout[] = {{"HOME", "home"},         {"XDG_CONFIG_HOME", "home/.config"},
                  {"XDG_DATA_HOME", "home/.local/share"}, {"XDG_CACHE_HOME", "home/.cache"},
                  {"XDG_RUNTIME_DIR", "runtime"}, {"TMPDIR", "tmp"}};
    for (const auto& entry : layout) {
        const QString folder = base + QLatin1Char('/') + QLatin1String(entry.folder);
        ASSERT_TRUE(QDir().mkpath(folder));
        qputenv(entry.variable, QFile::encodeName(folder));
    }
    // The XDG base directory specification wants the runtime folder open to its owner alone
    // (0700), while mkpath leaves the mode to the umask.
    QFile::setPermissions(base + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void VantoryTest::TearDown()
{
    for (const QByteArray& name : kVariables) {
        if (m_savedEnvironment.contains(name))
            qputenv(name.constData(), m_savedEnvironment.value(name));
        else
            qunsetenv(name.constData());
    }
}

QString VantoryTest::path(const QString& relative) const
{
    return m_root.filePath(relative);
}

QString VantoryTest::writeFile(const QString& relative, const QByteArray& contents) const
{
    const QString filePath = path(relative);
    QDir().mkpath(QFileInfo(filePath).absolutePath());
    QFile file(filePath);
    // ADD_FAILURE marks the test as failed without leaving the function, so the path is returned
    // even then.
    if (!file.open(QIODevice::WriteOnly))
        ADD_FAILURE() << "cannot write " << filePath.toStdString();
    file.write(contents);
    return filePath;
}

QString VantoryTest::useRecordingSystemctl(bool answersActive) const
{
    // The script takes its second argument as the verb. For is-active, shift 2 drops everything up
    // to the verb, so two units after it give two lines of "active". That branch stands before the
    // refusal, which concerns enable alone. Both texts go in with one arg() call, so a "%1" inside
    // an inserted text is not replaced in turn.
    const QString program =
        writeFile("bin/systemctl",
                  QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$0.calls\"\n%2"
                                 "if [ \"$2\" = enable ] && [ -e '%1' ]; then\n"
                                 "  echo 'Failed to enable unit: Access denied' >&2; exit 1\nfi\n")
                      .arg(path("refuse"),
                           answersActive ? QStringLiteral("if [ \"$2\" = is-active ]; then shift 2; for unit; do echo active; done; exit 0; fi\n")
                                         : QString())
                      .toUtf8());
    QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.setObject(QStringLiteral("SystemctlProgram"), program);
    defaults.setObject(QStringLiteral("CrontabProgram"), QStringLiteral("/bin/true"));
    return program;
}

namespace TestSupport {

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    // The condition is tested before the deadline, so one that already holds gives true even with
    // a timeout of zero, and one that comes true in the last wait still counts.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(5);
    }
    return true;
}

void processEventsFor(std::chrono::milliseconds duration)
{
    QTest::qWait(static_cast<int>(duration.count()));
}

QString binaryDirectory()
{
    return QStringLiteral(VANTORY_TEST_BIN_DIR);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // The marker keeps an unreadable file apart from an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

ToolRun runToolAsNobody(const QString& tool, const QStringList& arguments, const QString& home)
{
    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "TMPDIR"})
        environment.insert(name, home);
    run.setProcessEnvironment(environment);
    // setpriv changes the ids and then executes the tool in its own place, so the exit code is the
    // tool's. Without --clear-groups the caller's supplementary groups would stay in force.
    run.start("setpriv", QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", "--", binaryDirectory() + '/' + tool}
                             + arguments);
    // A program that did not start or ran over a minute gives the default ToolRun: exit code -1
    // and no texts.
    if (!run.waitForFinished(60000))
        return {};
    return {run.exitStatus() == QProcess::NormalExit ? run.exitCode() : -1, QString::fromUtf8(run.readAllStandardOutput()),
            QString::fromUtf8(run.readAllStandardError())};
}

ToolRun runProgram(const QString& program, const QStringList& arguments)
{
    QProcess run;
    run.start(program, arguments);
    if (!run.waitForFinished(60000))
        return {};
    // After a crash exitCode() means nothing, so -1 stands for it here too.
    return {run.exitStatus() == QProcess::NormalExit ? run.exitCode() : -1, QString::fromUtf8(run.readAllStandardOutput()),
            QString::fromUtf8(run.readAllStandardError())};
}

} // namespace TestSupport
