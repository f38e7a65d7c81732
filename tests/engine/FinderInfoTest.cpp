// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/finder/FinderInfo.h"

#include "platform/ExtendedAttributes.h"
#include "platform/ImmutableFlag.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

using namespace FinderInfo;

// Checks that labels, the alias flag, comments and tags can be written to a file, read back and
// carried over to a copy, and that their absence reads as neutral values. These tests need user
// extended attributes, so the fixture tries one on a probe file and skips the test where that
// fails. Folder boundaries, packages, the temporary folder and the immutable flag are tested apart
// from this fixture and so run without the probe.
class FinderInfoTest : public VantoryTest {
protected:
    // GTEST_SKIP in SetUp keeps the test body from running, so the tests need no check of their
    // own. The base class is set up first because writeFile is used right after it.
    void SetUp() override
    {
        VantoryTest::SetUp();
        const QString probe = writeFile("probe", "x");
        if (!ExtendedAttributes::set(probe, "user.probe", "1"))
            GTEST_SKIP() << "this file system keeps no user extended attributes";
    }
};

TEST_F(FinderInfoTest, MissingInformationReadsNeutral)
{
    const QString file = writeFile("plain.txt", "x");
    EXPECT_EQ(finderLabelForPath(file), 0);
    EXPECT_FALSE(isAliasPath(file));
    EXPECT_FALSE(commentForFile(file).has_value());
    EXPECT_TRUE(tagsForPath(file).isEmpty());
    // A file without the attribute reads as a full block of 16 zero bytes, not as an empty array,
    // so callers can index the flag bytes directly.
    EXPECT_EQ(finderInfoForPath(file), QByteArray(16, '\0'));
    EXPECT_EQ(finderLabelForPath(path("missing")), 0);
    EXPECT_EQ(finderLabelForPath(QString()), 0);
    EXPECT_FALSE(isAliasPath(path("missing")));
}

TEST_F(FinderInfoTest, LabelAndAliasShareTheFlags)
{
    const QString file = writeFile("doc.txt", "x");
    // Label and alias flag share bytes 8 and 9 of the block. The loop ends with label 7, which is
    // the value the checks after it rely on.
    for (int label = 0; label <= 7; ++label) {
        ASSERT_TRUE(setFinderLabelForPath(file, label));
        EXPECT_EQ(finderLabelForPath(file), label);
    }
    ASSERT_TRUE(setAliasFlagForPath(file, true));
    EXPECT_TRUE(isAliasPath(file));
    EXPECT_EQ(finderLabelForPath(file), 7) << "the alias bit leaves the label alone";
    const QByteArray block = finderInfoForPath(file);
    // The alias flag is the top bit of byte 8, and the label sits in byte 9 shifted left by one: 7
    // << 1 = 0x0E. The cast is needed because char may be signed, and 0x80 would then compare as
    // -128.
    EXPECT_EQ(static_cast<quint8>(block.at(8)), 0x80);
    EXPECT_EQ(static_cast<quint8>(block.at(9)), 0x0E);
}

TEST_F(FinderInfoTest, CopyFinderInfoCarriesLabelCommentAndTags)
{
    const QString source = writeFile("source.txt", "x");
    const QString copy = writeFile("copy.txt", "x");
    QByteArray block(16, '\0');
    block.replace(0, 8, "TEXTMSWD");
    ASSERT_TRUE(setFinderInfoForPath(source, block));
    // Must follow the writing of the whole block, whose flag bytes are zero and would reset the
    // label to 0.
    ASSERT_TRUE(setFinderLabelForPath(source, 3));
    setCommentForFile(QStringLiteral("Quarterly figures — final"), source);
    ASSERT_TRUE(setTagsForPath(source, {"Work", "Blue"}));
    // The copy starts with a comment of its own, so the check below shows that it is replaced and
    // not kept.
    setCommentForFile(QStringLiteral("old comment"), copy);

    copyFinderInfo(source, copy);
    EXPECT_EQ(finderInfoForPath(copy), finderInfoForPath(source)) << "the whole block";
    EXPECT_EQ(finderLabelForPath(copy), 3);
    EXPECT_EQ(commentForFile(copy), QStringLiteral("Quarterly figures — final"));
    EXPECT_EQ(tagsForPath(copy), (QStringList{"Work", "Blue"}));

    // The freedesktop attributes are the ones other programs read.
    QProcess getfattr;
    getfattr.start("getfattr", {"--only-values", "-n", "user.xdg.tags", copy});
    // The tool may not be installed; the raw value is compared only if it ran and succeeded.
    if (getfattr.waitForFinished(5000) && getfattr.exitCode() == 0) {
        EXPECT_EQ(getfattr.readAllStandardOutput(), "Work,Blue");
    }
}

TEST_F(FinderInfoTest, CopyLabelOnlyWhenTheLabelsDiffer)
{
    const QString source = writeFile("a", "x");
    const QString copy = writeFile("b", "x");
    setCommentForFile(QStringLiteral("source comment"), source);
    // Both labels are 0 here, so the differing comment alone must not cause a copy.
    copyLabelIfNeeded(source, copy);
    EXPECT_FALSE(commentForFile(copy).has_value()) << "same label (0): nothing copied";
    setFinderLabelForPath(source, 5);
    copyLabelIfNeeded(source, copy);
    EXPECT_EQ(finderLabelForPath(copy), 5);
    EXPECT_EQ(commentForFile(copy), QStringLiteral("source comment")) << "the comment comes along";
}

TEST_F(FinderInfoTest, AbsentCommentChangesNothing)
{
    const QString file = writeFile("c", "x");
    setCommentForFile(QStringLiteral("kept"), file);
    // nullopt means that there is nothing to set, not that the comment should be cleared.
    setCommentForFile(std::nullopt, file);
    EXPECT_EQ(commentForFile(file), QStringLiteral("kept"));
}

TEST(FinderInfo, SubdirectoriesRespectFolderBoundaries)
{
    // The child must lie strictly below the parent: a folder is not its own subdirectory.
    // "/a/Documents" starts with the text "/a/Doc" but no slash follows, so it doesn't count,
    // while a slash at the parent's end makes no difference.
    const struct {
        const char* parent;
        const char* child;
        bool expected;
    } cases[] = {
        {"/a/Doc", "/a/Doc/x", true},       {"/a/Doc", "/a/Documents", false}, {"/a/Doc/", "/a/Doc/x", true},
        {"/a/Doc", "/a/Doc", false},        {"", "/a", false},                 {"/a", "", false},
        {"/a/Photos", "/a/Photos2/x", false}, {"/", "/a", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isSubdirectory(c.parent, c.child), c.expected) << c.parent << " " << c.child;
}

class PackagesTest : public VantoryTest {};

TEST_F(PackagesTest, PackagesByExtension)
{
    QDir().mkpath(path("Mail.app/Contents"));
    // The upper-case extension must be recognised too.
    QDir().mkpath(path("Report.RTFD"));
    QDir().mkpath(path("iPhoto Library"));
    QDir().mkpath(path("photos.2024"));
    // The extension is not enough by itself: a plain file called .app is no package.
    writeFile("notes.app", "a file, not a folder");
    EXPECT_TRUE(isFilePackageAtPath(path("Mail.app")));
    EXPECT_TRUE(isFilePackageAtPath(path("Report.RTFD")));
    EXPECT_FALSE(isFilePackageAtPath(path("iPhoto Library")));
    EXPECT_FALSE(isFilePackageAtPath(path("photos.2024")));
    EXPECT_FALSE(isFilePackageAtPath(path("notes.app")));
    // Extensions are passed without their dot.
    EXPECT_FALSE(isPackageExtension(".app"));
}

TEST_F(PackagesTest, TemporaryFolder)
{
    EXPECT_EQ(tempFolderPath(), path("tmp/Vantory3"));
    prepareTempFolder();
    EXPECT_TRUE(QFileInfo(tempFolderPath()).isDir());
    // A file in a nested folder makes sure that the removal works on a filled tree, not just on an
    // empty folder.
    writeFile("tmp/Vantory3/work/file", "x");
    removeTempFolder();
    EXPECT_FALSE(QFileInfo::exists(tempFolderPath()));
}

class ImmutableFlagTest : public VantoryTest {};

TEST_F(ImmutableFlagTest, LockedFilesAreDetected)
{
    const QString file = writeFile("locked.txt", "x");
    EXPECT_FALSE(ImmutableFlag::isLocked(file));
    // Setting the flag needs support from the file system and, on Linux, a special privilege, so a
    // refusal skips the test instead of failing it.
    if (!ImmutableFlag::setLocked(file, true))
        GTEST_SKIP() << "this file system or these privileges allow no immutable flag";
    EXPECT_TRUE(ImmutableFlag::isLocked(file));
    QFile writable(file);
    EXPECT_FALSE(writable.open(QIODevice::WriteOnly)) << "the kernel refuses the write";
    // The lock has to come off before the test ends, because an immutable file can't be deleted
    // during cleanup.
    ASSERT_TRUE(ImmutableFlag::setLocked(file, false));
    EXPECT_FALSE(ImmutableFlag::isLocked(file));
    EXPECT_FALSE(ImmutableFlag::isLocked(path("missing")));
}
