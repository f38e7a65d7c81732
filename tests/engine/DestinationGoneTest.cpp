// SPDX-License-Identifier: GPL-3.0-or-later
// A backup disk that goes while its set runs: the run stops as failed, and
// nothing is written to, or removed from, what is at that place now (the
// folder under the mount point, or another disk mounted there).
#include "CopyStylesFixture.h"

#include "engine/RemovalQuestion.h"

#include <QProcess>

#include <unistd.h>

namespace {

bool mountTmpfs(const QString& folder)
{
    return QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=4m", "tmpfs", folder}) == 0;
}

// The real file system; as the copy of one file begins, the world changes.
class DiskTakenAway : public FileSystem {
public:
    QString when;                   // the source file whose copy sees it happen
    std::function<void()> happens;
    FileResult copyFileBeside(const QString& from, const QString& to, QString* building, bool* attributesCopied,
                              bool* unsupported) override
    {
        if (happens && from.endsWith(when))
            std::exchange(happens, {})();
        return FileSystem::copyFileBeside(from, to, building, attributesCopied, unsupported);
    }
};

} // namespace

class DestinationGoneTest : public CopyStylesTest {
protected:
    void SetUp() override
    {
        CopyStylesTest::SetUp();
        RemovalQuestion::setHandler({});
    }
    void TearDown() override
    {
        // Whatever is still mounted at the destination, the last mount first.
        for (;;) {
            QProcess umount;
            umount.setStandardErrorFile(QProcess::nullDevice());
            umount.start("umount", {"-l", path("D")});
            if (!umount.waitForFinished() || umount.exitCode() != 0)
                break;
        }
        RemovalQuestion::setHandler({});
        CopyStylesTest::TearDown();
    }
};

TEST_F(DestinationGoneTest, ADiskThatGoesDuringTheRunStopsItAsFailedAndNothingElseIsTouched)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a file system for the test needs root";
    for (const char* folder : {"a", "b", "c"}) {
        for (int i = 0; i < 3; ++i)
            put(QStringLiteral("S/%1/%2.txt").arg(folder).arg(i), "contents");
    }
    const struct {
        int style;
        bool anotherDisk;
        const char* what;
    } cases[] = {
        {1, false, "add copy, the disk unplugged"},
        {2, false, "synchronize, the disk unplugged"},
        {2, true, "synchronize, another disk mounted in its place"},
    };
    for (const auto& test : cases) {
        if (!mountTmpfs(path("D")))
            GTEST_SKIP() << "tmpfs cannot be mounted here (no CAP_SYS_ADMIN)";
        put("D/old.txt", "an item the source no longer has");
        DiskTakenAway world;
        world.when = "S/b/0.txt";
        world.happens = [&] {
            ASSERT_EQ(QProcess::execute("umount", {"-l", path("D")}), 0);
            if (test.anotherDisk) {
                ASSERT_TRUE(mountTmpfs(path("D")));
                put("D/old.txt", "the other disk's own file");
            }
        };
        files = &world;
        run(test.style);
        EXPECT_FALSE(world.happens) << test.what << ": the disk went during the run";
        EXPECT_EQ(set->lastRunOutcome(), "failed") << test.what;
        const QStringList red = redLines();
        EXPECT_TRUE(red.join('\n').contains("is not there any more")) << test.what << ": " << red.join('\n').toStdString();
        // What is at the destination now: the other disk with its own file, or the empty folder under the mount point.
        EXPECT_EQ(tree(path("D")), test.anotherDisk ? QStringList{"old.txt"} : QStringList{}) << test.what;
        if (test.anotherDisk) {
            EXPECT_EQ(TestSupport::readFile(path("D/old.txt")), "the other disk's own file") << test.what;
            QProcess::execute("umount", {"-l", path("D")});
            EXPECT_EQ(tree(path("D")), QStringList{}) << test.what;
        }
    }
}
