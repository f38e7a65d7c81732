// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>

// Readable texts in test failures.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

// A test that gets its own HOME, XDG_CONFIG_HOME, XDG_DATA_HOME,
// XDG_RUNTIME_DIR and TMPDIR, all inside one fresh temporary folder that is
// removed afterwards. No test touches the real user's files.
class VantoryTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The test's own scratch folder and paths inside it.
    QString root() const { return m_root.path(); }
    QString path(const QString& relative) const;
    // Writes a file (making its folders) and returns its path.
    QString writeFile(const QString& relative, const QByteArray& contents) const;
    // A systemctl of the test's own, named in the settings (crontab: /bin/true),
    // so that the user's scheduler is never reached: it records its calls in
    // "<its path>.calls", refuses to enable a unit while the test's file
    // "refuse" exists (as systemctl says it), and, when asked to, answers
    // "active" for every unit of is-active. Returns its path.
    QString useRecordingSystemctl(bool answersActive = false) const;

private:
    QTemporaryDir m_root;
    QMap<QByteArray, QByteArray> m_savedEnvironment;
};

namespace TestSupport {

// How many times longer a bound on wall-clock time is in this build:
// ThreadSanitizer slows the program several times over.
#if defined(__SANITIZE_THREAD__)
constexpr int kSlowBuildFactor = 4;
#else
constexpr int kSlowBuildFactor = 1;
#endif

// Whether a sanitizer runs in this build. Its costs fall unevenly (work that
// allocates much slows far more than the rest), so even a bound that is a
// share of another duration moves.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif

// Runs the event loop until the condition holds or the time is up; true when it held.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Runs the event loop for a while.
void processEventsFor(std::chrono::milliseconds duration);
// The folder with the build's programs (the application, the test tools).
QString binaryDirectory();
// A file's bytes, "<missing>" when it cannot be read.
QByteArray readFile(const QString& path);

// What a test tool printed and how it ended.
struct ToolRun {
    int exitCode = -1;
    QString output; // standard output
    QString errors; // standard error
};
// Runs one of the build's test tools as the user nobody, with its home and
// XDG folders in `home` (the suite runs as root).
ToolRun runToolAsNobody(const QString& tool, const QStringList& arguments, const QString& home);
// Runs a program of the system (python3, getfacl, tar) to its end.
ToolRun runProgram(const QString& program, const QStringList& arguments);

} // namespace TestSupport
