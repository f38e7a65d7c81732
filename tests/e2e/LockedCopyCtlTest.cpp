// SPDX-License-Identifier: GPL-3.0-or-later
// A run through vantory3ctl, against the real application on the suite's
// private session bus, that leaves a locked copy in its mirror ends as a run
// with a failure, never as one that went well.
#include "e2e/ActivatedApplication.h"

#include "platform/ImmutableFlag.h"

#include <QDir>
#include <QFile>


// Runs a synchronize twice, with a file locked in the mirror and deleted from the source in
// between, and checks exit code, summary and log of the second run. The settings must be stored
// before the first ctl call, and the lock must come off before the base class tears down.
class LockedCopyCtlTest : public ActivatedApplicationTest {
protected:
    void SetUp() override
    {
        ActivatedApplicationTest::SetUp();
        // A skip in the base SetUp returns from that function only, so it has to be checked here.
        if (IsSkipped())
            return;
        UserDefaults& defaults = UserDefaults::standardUserDefaults();
        // A program that does nothing and reports success.
        defaults.setObject("CrontabProgram", "/bin/true");
        // Lets the first synchronize run without a window.
        defaults.setObject("HeadlessFirstSynchronize", "run");
        defaults.synchronize();
    }
    void TearDown() override
    {
        if (!locked.isEmpty())
            ImmutableFlag::setLocked(locked, false);
        ActivatedApplicationTest::TearDown();
    }
    // Stays empty until the lock is really set, so TearDown unlocks only then.
    QString locked;
};

TEST_F(LockedCopyCtlTest, ALockedCopyLeftInTheMirrorEndsTheRunWithItsFailure)
{
    writeFile("home/docs/stays.txt", "stays");
    writeFile("home/docs/goes.txt", "goes");
    QDir().mkpath(path("mirror"));
    ASSERT_EQ(ctl({"new", "Docs"}).code, 0);
    const auto changed = ctl({"set", "Docs", "originalPath=" + path("home/docs"), "backupPath=" + path("mirror"),
                              "backupStyle=2", "makeLog=2"});
    ASSERT_EQ(changed.code, 0) << changed.err.toStdString();
    const auto first = ctl({"run", "Docs"});
    ASSERT_EQ(first.code, 0) << first.out.toStdString() << first.err.toStdString();
    ASSERT_TRUE(QFile::exists(path("mirror/goes.txt")));
    if (!ImmutableFlag::setLocked(path("mirror/goes.txt"), true))
        GTEST_SKIP() << "the immutable flag cannot be set here";
    locked = path("mirror/goes.txt");
    // The next synchronize now has to remove the locked copy.
    QFile::remove(path("home/docs/goes.txt"));

    const auto again = ctl({"run", "Docs"});
    // The run itself completes, so the code is 1, not 0.
    EXPECT_EQ(again.code, 1) << again.out.toStdString() << again.err.toStdString();
    EXPECT_TRUE(again.out.contains("Docs: completed, 0 copied, 1 failed")) << again.out.toStdString();
    const auto log = ctl({"log", "Docs"});
    EXPECT_TRUE(log.out.contains("goes.txt is locked and was not removed.")) << log.out.toStdString();
    EXPECT_TRUE(QFile::exists(path("mirror/goes.txt")));
}
