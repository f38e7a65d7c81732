// SPDX-License-Identifier: GPL-3.0-or-later
// A run asked for while the set runs (the runner, vantory3ctl run, the bus's
// Run): one more run follows, and its waiter waits for that one. The first
// run is held in its copy phase, after its walk, by a lease on a source file
// (its copy cannot open the file until the test lets go).
#include "platform/UserDefaults.h"
#include "e2e/ActivatedApplication.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

QVariantMap show(const QString& set)
{
    QDBusMessage call = QDBusMessage::createMethodCall(ActivatedApplication::kService, "/Vantory3/Sets", "org.vantory.Vantory3.Sets", "Show");
    call << set;
    const QDBusMessage answer = QDBusConnection::sessionBus().call(call, QDBus::Block, 30000);
    return qdbus_cast<QVariantMap>(answer.arguments().value(0));
}

// A write lease on a file: whoever opens it waits until the lease is let go
// (or the kernel's lease-break-time has passed).
class HeldFile {
public:
    explicit HeldFile(const QString& path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC))
    {
        std::signal(SIGIO, SIG_IGN); // the kernel's word that someone opens it
        m_held = m_fd >= 0 && ::fcntl(m_fd, F_SETLEASE, F_WRLCK) == 0;
    }
    ~HeldFile() { release(); }
    bool held() const { return m_held; }
    // Someone waits to open the file.
    bool opened() const { return m_fd >= 0 && ::fcntl(m_fd, F_GETLEASE) != F_WRLCK; }
    void release()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
    bool m_held = false;
};

} // namespace

class RunJoinCtlTest : public ActivatedApplicationTest {
protected:
    void SetUp() override
    {
        ActivatedApplicationTest::SetUp();
        if (IsSkipped())
            return;
        UserDefaults& defaults = UserDefaults::standardUserDefaults();
        defaults.setObject("SystemctlProgram", "/bin/true");
        defaults.setObject("CrontabProgram", "/bin/true");
        defaults.synchronize();
    }
    void TearDown() override
    {
        ActivatedApplicationTest::TearDown();
        std::signal(SIGIO, SIG_DFL);
    }

    // The set's runs so far (its launch script counts them).
    int runs() const { return TestSupport::readFile(path("runs")).count('\n'); }

    // Starts a run and holds it in its copy phase: its walk is done.
    std::unique_ptr<HeldFile> startHeldRun(const QByteArray& contents)
    {
        writeFile("source/held.txt", contents);
        auto held = std::make_unique<HeldFile>(path("source/held.txt"));
        EXPECT_TRUE(held->held()) << "a lease on a file of the source";
        const Result started = ctl({"run", "Joined", "--no-wait"});
        EXPECT_EQ(started.code, 0) << started.err.toStdString();
        EXPECT_TRUE(TestSupport::waitUntil([&] { return held->opened(); }, std::chrono::seconds(30)))
            << "the run copies the held file";
        return held;
    }
};

TEST_F(RunJoinCtlTest, ARunAskedForWhileTheSetRunsFollowsThatRunAndIsWaitedFor)
{
    ASSERT_EQ(ctl({"new", "Joined"}).code, 0);
    QDir().mkpath(path("source"));
    QDir().mkpath(path("destination"));
    const Result changed = ctl({"set", "Joined", "originalPath=" + path("source"), "backupPath=" + path("destination"),
                                "launchScript=echo run >> '" + path("runs") + "'"});
    ASSERT_EQ(changed.code, 0) << changed.err.toStdString();

    const struct {
        const char* waiter;
        QStringList arguments;
    } waiters[] = {
        {"vantory3runner", {"Joined"}},
        {"vantory3ctl", {"run", "Joined"}},
    };
    int expectedRuns = 0;
    for (const auto& w : waiters) {
        SCOPED_TRACE(w.waiter);
        std::unique_ptr<HeldFile> held = startHeldRun(QByteArray("version ") + w.waiter);
        ASSERT_FALSE(HasFatalFailure());
        ++expectedRuns;
        // Written after the run in progress walked its source, before the waiter starts.
        const QString late = QStringLiteral("source/written before %1.txt").arg(w.waiter);
        writeFile(late, "late");
        QProcess waiter;
        waiter.start(TestSupport::binaryDirectory() + "/" + w.waiter, w.arguments);
        ASSERT_TRUE(waiter.waitForStarted());
        ASSERT_TRUE(TestSupport::waitUntil([] { return show("Joined").value("waitingToRunAgain").toBool(); },
                                           std::chrono::seconds(20)))
            << "the request during the run asks for one more";
        // Asked again meanwhile (a script): still one more run, not two.
        const Result again = ctl({"run", "Joined", "--no-wait"});
        EXPECT_EQ(again.code, 0) << again.err.toStdString();
        EXPECT_EQ(runs(), expectedRuns);
        held->release();
        ASSERT_TRUE(waiter.waitForFinished(60000));
        ++expectedRuns;
        EXPECT_EQ(waiter.exitCode(), 0) << waiter.readAllStandardError().toStdString();
        EXPECT_EQ(TestSupport::readFile(path("destination/" + late.mid(7))), "late")
            << "the run waited for began after the request";
        EXPECT_EQ(runs(), expectedRuns) << "the run in progress, then one more";
        ASSERT_TRUE(TestSupport::waitUntil([] {
            const QVariantMap fields = show("Joined");
            return !fields.value("runningBackup").toBool() && !fields.value("waitingToRunAgain").toBool();
        }));
        EXPECT_EQ(runs(), expectedRuns) << "no further run";
    }
}

TEST_F(RunJoinCtlTest, StoppingTheRunDropsTheRunAskedForDuringIt)
{
    ASSERT_EQ(ctl({"new", "Joined"}).code, 0);
    QDir().mkpath(path("source"));
    QDir().mkpath(path("destination"));
    ASSERT_EQ(ctl({"set", "Joined", "originalPath=" + path("source"), "backupPath=" + path("destination"),
                   "launchScript=echo run >> '" + path("runs") + "'"})
                  .code,
              0);
    std::unique_ptr<HeldFile> held = startHeldRun("held");
    ASSERT_FALSE(HasFatalFailure());
    QProcess waiter;
    waiter.start(TestSupport::binaryDirectory() + "/vantory3runner", {"Joined"});
    ASSERT_TRUE(waiter.waitForStarted());
    ASSERT_TRUE(TestSupport::waitUntil([] { return show("Joined").value("waitingToRunAgain").toBool(); }));
    EXPECT_EQ(ctl({"cancel", "Joined"}).code, 0);
    EXPECT_FALSE(show("Joined").value("waitingToRunAgain").toBool()) << "the user stopped the set";
    held->release();
    ASSERT_TRUE(waiter.waitForFinished(60000));
    EXPECT_EQ(waiter.exitCode(), 2) << "what it waited for did not run";
    EXPECT_TRUE(waiter.readAllStandardError().contains("was cancelled"));
    ASSERT_TRUE(TestSupport::waitUntil([] { return !show("Joined").value("runningBackup").toBool(); }));
    EXPECT_EQ(runs(), 1) << "no run after the stopped one";
}
