// SPDX-License-Identifier: GPL-3.0-or-later
// Which folders a restore may write into, and what lies on its way there,
// on real folders and real symbolic links.
#include "engine/CopyStylesFixture.h"
#include "engine/RestoreTarget.h"

#include "engine/finder/FileSystem.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

class RestoreTargetTest : public VantoryTest {
protected:
    void SetUp() override
    {
        VantoryTest::SetUp();
        writeFile("home/docs/sub/a.txt", "a");
        QDir().mkpath(path("elsewhere"));
        ASSERT_TRUE(QFile::link(path("home"), path("link-to-home")));
        ASSERT_TRUE(QFile::link(path("home/docs"), path("link-to-docs")));
        ASSERT_TRUE(QFile::link("/", path("link-to-root")));
    }
};

TEST_F(RestoreTargetTest, AFolderOnTheSourceIsRefusedAsWrittenAndThroughLinks)
{
    const QString source = path("home/docs");
    const struct {
        QString target;
        QString source;
        const char* says; // "" when the folder may be restored into
    } cases[] = {
        {"/", source, "the file system's root"},
        {"//", source, "the file system's root"},
        {"/tmp/..", source, "the file system's root"},
        {path("link-to-root"), source, "the file system's root"},
        {path("link-to-root") + "/", source, "the file system's root"},
        {source, source, "is the backup's source folder"},
        {source + "/", source, "is the backup's source folder"},
        {path("link-to-docs"), source, "is the backup's source folder"},
        {path("home/./docs"), source, "is the backup's source folder"},
        {path("home/docs/sub"), source, "inside the backup's source folder"},
        {path("home/docs/not-yet/deeper"), source, "inside the backup's source folder"},
        {path("link-to-home/docs/sub"), source, "inside the backup's source folder"},
        {path("home"), source, "the folder that holds the backup's source"},
        {path("link-to-home"), source, "the folder that holds the backup's source"},
        // The set names its source through a link: the link's folder holds it as well.
        {root(), path("link-to-docs"), "the folder that holds the backup's source"},
        {path("home"), path("link-to-docs"), "the folder that holds the backup's source"},
        {path("elsewhere"), source, ""},
        {path("elsewhere/new"), source, ""},
        {root(), source, ""}, // above the source's folder: the source keeps its place
        {path("home/docs-restored"), source, ""},
        {path("home/doc"), source, ""},
    };
    for (const auto& test : cases) {
        const QString why = RestoreTarget::problemWithTarget(test.target, test.source);
        if (*test.says == '\0')
            EXPECT_EQ(why, QString()) << test.target.toStdString();
        else
            EXPECT_TRUE(why.contains(test.says)) << test.target.toStdString() << " with " << test.source.toStdString()
                                                 << ": " << why.toStdString();
    }
}

TEST_F(RestoreTargetTest, AnItemsPlaceMayNotBeTheSourceNorHoldIt)
{
    const QString source = path("home/docs");
    EXPECT_FALSE(RestoreTarget::problemWithPlace(source, source).isEmpty());
    EXPECT_FALSE(RestoreTarget::problemWithPlace(path("home"), source).isEmpty()) << "the place holds the source";
    EXPECT_FALSE(RestoreTarget::problemWithPlace(path("link-to-docs"), source).isEmpty());
    EXPECT_TRUE(RestoreTarget::problemWithPlace(path("elsewhere/docs"), source).isEmpty());
    EXPECT_TRUE(RestoreTarget::problemWithPlace(path("home/docs2"), source).isEmpty());
}

TEST_F(RestoreTargetTest, TheFirstLinkOnTheWayBelowTheRootIsFound)
{
    FileSystem& files = FileSystem::standard();
    ASSERT_TRUE(QFile::link(path("elsewhere"), path("home/docs/sub/shared")));
    const QString root = path("home/docs");
    EXPECT_EQ(RestoreTarget::linkOnTheWay(files, root, path("home/docs/sub/shared/file.txt")), path("home/docs/sub/shared"));
    EXPECT_EQ(RestoreTarget::linkOnTheWay(files, root, path("home/docs/sub/shared/deeper/file.txt")),
              path("home/docs/sub/shared"));
    // The item itself may be a link: it is moved aside, not followed.
    EXPECT_EQ(RestoreTarget::linkOnTheWay(files, root, path("home/docs/sub/shared")), QString());
    EXPECT_EQ(RestoreTarget::linkOnTheWay(files, root, path("home/docs/sub/a.txt")), QString());
    EXPECT_EQ(RestoreTarget::linkOnTheWay(files, root, path("home/docs/new/deeper/a.txt")), QString()) << "made as folders";
    EXPECT_EQ(RestoreTarget::linkOnTheWay(files, root, root), QString());
    // The root itself is the set's or the user's to name, link or not.
    EXPECT_EQ(RestoreTarget::linkOnTheWay(files, path("link-to-docs"), path("link-to-docs/sub/a.txt")), QString());
    EXPECT_EQ(RestoreTarget::linkOnTheWay(files, path("link-to-docs"), path("link-to-docs/sub/shared/a.txt")),
              path("link-to-docs/sub/shared"));
}

class RestorePlaceTest : public CopyStylesTest {
protected:
    // Restores items of the set's backup, as the restore browser does.
    void restore(const QStringList& items, const QString& version, const QString& targetFolder)
    {
        set->setRestoreFilePath(items);
        set->setRestoreVersion(version);
        set->setRestoreTargetFolder(targetFolder);
        set->syncRestoreFile();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return set->backupController() == nullptr; }, std::chrono::seconds(60)));
    }
};

TEST_F(RestorePlaceTest, NothingIsPutOnTheBackupItComesFrom)
{
    // The backup's folder bears the source folder's name: everything
    // restored into the folder that holds it would land on it.
    set->setBackupPath(path("B/S"));
    QDir().mkpath(path("B/S"));
    set->setMakeHistory(true);
    put("S/a.txt", "first");
    run(2);
    put("S/a.txt", "second", kBase + 100);
    run(2);
    const QStringList generations = QDir(path("B/S_History")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(generations.size(), 1);
    const QStringList backup = tree(path("B"));

    restore({""}, QString(), path("B"));
    restore({""}, generations.first(), path("B"));
    EXPECT_EQ(tree(path("B")), backup);
    EXPECT_EQ(TestSupport::readFile(path("B/S/a.txt")), "second");
    EXPECT_EQ(TestSupport::readFile(path("S/a.txt")), "second");
}
