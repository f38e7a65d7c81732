// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/PathUtility.h"

#include "platform/UserDefaults.h"
#include "support/TestEnvironment.h"
#include "util/ArrayUtility.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace PathUtility;

// A name of its own is needed, because GoogleTest doesn't allow TEST and TEST_F in one suite and
// PathUtility is used with TEST below.
class PathUtilityTest : public VantoryTest {};

TEST_F(PathUtilityTest, StandardFoldersFollowTheEnvironment)
{
    EXPECT_EQ(userFolderPath(), path("home"));
    EXPECT_EQ(preferenceFolderPath(), path("home/.config"));
    EXPECT_EQ(userTempFolderPath(), path("tmp"));
    EXPECT_EQ(folderPathForFolderType("asup"), path("home/.local/share"));
    // A code that isn't known gives an empty path.
    EXPECT_EQ(folderPathForFolderType("????"), QString());
}

TEST_F(PathUtilityTest, NamedFoldersAreCreated)
{
    const QString data = applicationSupportPathForName("Vantory");
    // Asking for the path also makes the folder, with its missing parents, as the case "a/b"
    // shows.
    EXPECT_EQ(data, path("home/.local/share/Vantory"));
    EXPECT_TRUE(QFileInfo(data).isDir());
    const QString nested = temporaryFolderPathForName("a/b");
    EXPECT_EQ(nested, path("tmp/a/b"));
    EXPECT_TRUE(QFileInfo(nested).isDir());
    EXPECT_TRUE(QFileInfo(userDocumentPathForName("Logs")).isDir());
}

TEST_F(PathUtilityTest, UniqueFileNames)
{
    // A free name comes back unchanged; nothing is created by asking.
    EXPECT_EQ(uniqueFileName(path("Report.txt")), path("Report.txt"));
    writeFile("Report.txt", "1");
    writeFile("Report_1.txt", "2");
    // Counts up until a name is free: _1 is taken, so it becomes _2.
    EXPECT_EQ(uniqueFileName(path("Report.txt")), path("Report_2.txt"));
    writeFile("Notes", "1");
    EXPECT_EQ(uniqueFileName(path("Notes")), path("Notes_1"));
    writeFile("archive.tar.gz", "1");
    // The number goes before the last extension only, so "tar" counts as part of the name.
    EXPECT_EQ(uniqueFileName(path("archive.tar.gz")), path("archive.tar_1.gz"));
}

TEST_F(PathUtilityTest, DownloadInProgress)
{
    QDir().mkpath(path("home/Downloads"));
    EXPECT_FALSE(downLoadingFile());
    writeFile("home/Downloads/done.zip", "x");
    EXPECT_FALSE(downLoadingFile());
    // The finished download stays beside it: a single file ending in .part is enough.
    writeFile("home/Downloads/movie.mp4.part", "x");
    EXPECT_TRUE(downLoadingFile());
}

TEST(PathUtility, VersionNumbers)
{
    const std::pair<const char*, int> cases[] = {
        {"3.5", 350}, {"3.5.1", 351}, {"10.2", 102}, {"3", 300}, {"3.0.0", 300}, {"1.2.3.4", 1234}};
    for (const auto& [version, expected] : cases)
        EXPECT_EQ(versionNumberFromString(version), expected) << version;
    EXPECT_EQ(applicationVersionNumber(), versionNumberFromString(VANTORY_VERSION_FOR_TEST));
}

TEST_F(PathUtilityTest, ProcessorCoresNeverBelowOne)
{
    EXPECT_GE(numOfProcessorCores(), 1);
    // With a folder given, the lower limit of 1 doesn't apply and a missing folder gives 0.
    EXPECT_EQ(numOfProcessorCores(path("no-such-folder")), 0) << "the sysfs reading alone";
    // Two logical CPUs that share one core count once.
    writeFile("cpu/cpu0/topology/core_id", "0\n");
    writeFile("cpu/cpu0/topology/physical_package_id", "0\n");
    writeFile("cpu/cpu1/topology/core_id", "0\n");
    writeFile("cpu/cpu1/topology/physical_package_id", "0\n");
    writeFile("cpu/cpu2/topology/core_id", "1\n");
    writeFile("cpu/cpu2/topology/physical_package_id", "0\n");
    // A core is known by its core and package numbers together: cpu0 and cpu1 share the pair 0 and
    // 0, cpu2 has 1 and 0, which makes two.
    EXPECT_EQ(numOfProcessorCores(path("cpu")), 2);
}

TEST_F(PathUtilityTest, FirstLaunchIsRecorded)
{
    // Holds only if the fixture starts with settings in which this key isn't set yet.
    EXPECT_FALSE(UserDefaults::standardUserDefaults().boolForKey("NotFirstLaunch"));
    showManualIfItIsFirstLaunch();
    EXPECT_TRUE(UserDefaults::standardUserDefaults().boolForKey("NotFirstLaunch"));
}

TEST(ArrayUtility, MoveData)
{
    struct Case {
        qsizetype from;
        qsizetype to;
        QStringList expected;
    };
    // The target is a gap in the list as it was before the move: A from 0 to 2 lands in front of
    // C, and 0 to 1 changes nothing. A target past the end means the end, and a source outside the
    // list leaves it alone.
    const Case cases[] = {
        {0, 2, {"B", "A", "C"}}, {0, 3, {"B", "C", "A"}}, {2, 0, {"C", "A", "B"}},
        {1, 1, {"A", "B", "C"}}, {0, 1, {"A", "B", "C"}}, {1, 9, {"A", "C", "B"}}, {5, 0, {"A", "B", "C"}}};
    for (const Case& c : cases) {
        QStringList list{"A", "B", "C"};
        ArrayUtility::moveDataFrom(list, c.from, c.to);
        EXPECT_EQ(list, c.expected) << c.from << " -> " << c.to;
    }
    QStringList list{"A", "B", "C"};
    ArrayUtility::moveData(list, QStringLiteral("C"), 0);
    EXPECT_EQ(list, (QStringList{"C", "A", "B"}));
    // A value that isn't in the list changes nothing.
    ArrayUtility::moveData(list, QStringLiteral("Z"), 0);
    EXPECT_EQ(list, (QStringList{"C", "A", "B"}));
}

TEST(ArrayUtility, SearchParentOfItem)
{
    struct Node {
        int id;
        QList<Node*> children;
    };
    Node leaf{3, {}};
    Node folder{2, {&leaf}};
    Node top{1, {}};
    const QList<Node*> roots{&top, &folder};
    // Returns a reference, not a copy: the search answers with the address of a list, which is
    // compared with &folder.children below.
    auto children = [](Node* node) -> const QList<Node*>& { return node->children; };
    // For an item at the top level, the list of roots itself is the answer.
    EXPECT_EQ(ArrayUtility::searchParentOfItem(roots, &top, children), &roots);
    // The first root has no children, so the search has to go on to the second.
    EXPECT_EQ(ArrayUtility::searchParentOfItem(roots, &leaf, children), &folder.children);
    Node stranger{9, {}};
    EXPECT_EQ(ArrayUtility::searchParentOfItem(roots, &stranger, children), nullptr);
}
