// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/CopyAhead.h"
#include "engine/finder/FileSystem.h"
#include "engine/finder/FolderLookup.h"

#include "platform/ExtendedAttributes.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// The real file system, except that copying data fails like a full disk.
class FullDisk : public FileSystem {
protected:
    // Sets errno before returning false, since that is how a failed system call would report
    // itself; the test that uses this class expects the same ENOSPC back in the result's
    // errorCode.
    bool copyData(int, int, qint64) override
    {
        errno = ENOSPC;
        return false;
    }
};

} // namespace

class FileSystemTest : public VantoryTest {
protected:
    // A reference to the shared standard object, not a copy; tests that need other behaviour make
    // their own FileSystem, as the full-disk test does.
    FileSystem& files = FileSystem::standard();
};

TEST_F(FileSystemTest, CopyFileKeepsDataAndAttributes)
{
    const QString source = writeFile("src/data.bin", QByteArray(300'000, 'z'));
    ::chmod(QFile::encodeName(source).constData(), 0640);
    // The first entry is the access time and the second the modification time. Their nanoseconds
    // differ, so a copy that mixed up the two would show 123'456'789 in the check below.
    const struct timespec times[2] = {{1'600'000'000, 123'456'789}, {1'600'000'000, 987'654'321}};
    ::utimensat(AT_FDCWD, QFile::encodeName(source).constData(), times, 0);
    // Not every file system keeps user attributes, so the result decides whether the attribute of
    // the copy is checked at all.
    const bool xattrs = ExtendedAttributes::set(source, "user.note", "kept");

    QDir().mkpath(path("dst"));
    ASSERT_TRUE(files.copyFile(source, path("dst/data.bin"))) ;
    EXPECT_EQ(TestSupport::readFile(path("dst/data.bin")), QByteArray(300'000, 'z'));
    struct stat copied {};
    ASSERT_EQ(::stat(QFile::encodeName(path("dst/data.bin")).constData(), &copied), 0);
    EXPECT_EQ(copied.st_mode & 07777, 0640u);
    EXPECT_EQ(copied.st_mtim.tv_sec, 1'600'000'000);
    EXPECT_EQ(copied.st_mtim.tv_nsec, 987'654'321) << "nanoseconds survive";
    if (xattrs) {
        EXPECT_EQ(ExtendedAttributes::get(path("dst/data.bin"), "user.note"), QByteArray("kept"));
    }
    // Listing hidden entries as well makes a leftover temporary file show up even if its name
    // starts with a dot.
    EXPECT_EQ(QDir(path("dst")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"data.bin"}) << "no temporary file left";
}

TEST_F(FileSystemTest, AFailedCopyKeepsThePreviousCopy)
{
    const QString source = writeFile("src/doc.txt", "new contents");
    const QString target = writeFile("dst/doc.txt", "previous copy");
    FullDisk full;
    // The target exists already and must survive the failure, so new data may not go into it
    // directly; it has to be replaced only once the copy is complete.
    const FileResult result = full.copyFile(source, target);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.errorCode, ENOSPC);
    EXPECT_TRUE(result.message().contains("No space left on device")) << result.message().toStdString();
    EXPECT_EQ(TestSupport::readFile(target), "previous copy");
    EXPECT_EQ(QDir(path("dst")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"doc.txt"}) << "the partial file is removed";
}

TEST_F(FileSystemTest, CopyItemCopiesTreesAndLinks)
{
    writeFile("tree/a.txt", "a");
    writeFile("tree/sub/b.txt", "b");
    QFile::link("a.txt", path("tree/link"));
    ASSERT_TRUE(files.copyItem(path("tree"), path("copy")));
    EXPECT_EQ(TestSupport::readFile(path("copy/a.txt")), "a");
    EXPECT_EQ(TestSupport::readFile(path("copy/sub/b.txt")), "b");
    // The link holds the relative text "a.txt", which symLinkTarget resolves against the link's
    // own folder. In the copy it therefore points at copy/a.txt and no longer into the source
    // tree.
    EXPECT_EQ(QFileInfo(path("copy/link")).symLinkTarget(), path("copy/a.txt"));
    EXPECT_TRUE(QFileInfo(path("copy/link")).isSymLink()) << "a link stays a link";

    EXPECT_EQ(files.copyItem(path("missing"), path("x")).errorCode, ENOENT);
}

TEST_F(FileSystemTest, MoveRemoveAndList)
{
    writeFile("a/1", "1");
    writeFile("a/2/3", "3");
    ASSERT_TRUE(files.moveItem(path("a"), path("b")));
    EXPECT_FALSE(files.exists(path("a")));
    QStringList names = files.contentsOfDirectory(path("b"));
    // A folder is listed in no fixed order, so the names are sorted before they are compared.
    names.sort();
    EXPECT_EQ(names, (QStringList{"1", "2"}));
    ASSERT_TRUE(files.removeItem(path("b")));
    EXPECT_FALSE(files.exists(path("b")));
    EXPECT_FALSE(files.removeItem(path("b")));
    FileResult listed;
    // An empty list alone could also mean an empty folder; the optional result parameter tells the
    // failure apart.
    files.contentsOfDirectory(path("b"), &listed);
    EXPECT_EQ(listed.errorCode, ENOENT);
}

TEST_F(FileSystemTest, CopiesMadeAheadAreWholeAndThoseNeverTakenAreRemoved)
{
    QStringList sources;
    // Size and letter both depend on i, so a copy handed out for the wrong number is noticed: f1
    // is 70'001 bytes of 'b'.
    for (int i = 0; i < 6; ++i)
        sources.append(writeFile(QStringLiteral("src/f%1.bin").arg(i), QByteArray(70'000 + i, char('a' + i))));
    QDir().mkpath(path("dst"));
    {
        // The inner block matters: ahead is destroyed at its end, and that is when the copies not
        // taken must disappear, before the folder is listed below.
        CopyAhead ahead(files, 2);
        std::vector<CopyAhead::File> batches[2];
        // Even numbers go into the first batch (0, 2, 4) and odd ones into the second (1, 3, 5).
        // The number stored with each file is the key that started() and take() are asked for.
        for (int i = 0; i < sources.size(); ++i)
            batches[i % 2].push_back({i, sources.at(i), path(QStringLiteral("dst/f%1.bin").arg(i))});
        ahead.start(std::move(batches[0]));
        ahead.start(std::move(batches[1]));
        EXPECT_TRUE(ahead.started(5));
        EXPECT_FALSE(ahead.take(99).has_value()) << "nothing was started for it";
        // Asked for right after the start, the copy must still come back whole. It lies under a
        // partial name, and from here on the taker has to move it to its final name.
        const std::optional<BuiltCopy> second = ahead.take(1);
        ASSERT_TRUE(second && second->result);
        EXPECT_TRUE(FileSystem::isPartialName(QFileInfo(second->building).fileName()));
        EXPECT_EQ(TestSupport::readFile(second->building), QByteArray(70'001, 'b'));
        ASSERT_TRUE(files.moveItem(second->building, path("dst/f1.bin")));
        // A stop: the run ends with five copies it never took.
    }
    EXPECT_EQ(QDir(path("dst")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"f1.bin"});
}

TEST_F(FileSystemTest, AFolderLookupReadsItemsRelativeToTheirFolders)
{
    writeFile("tree/a/file.txt", "1234");
    // The folder gets mode 0111 below: it can be passed through but not listed, so a lookup that
    // opened it for reading would miss inside.txt. The mode goes back to 0755 at the end so that
    // the folder can be read again.
    QDir().mkpath(path("tree/searchOnly"));
    writeFile("tree/searchOnly/inside.txt", "x");
    ::chmod(QFile::encodeName(path("tree/searchOnly")).constData(), 0111);
    // One lookup serves all the cases, so what it learned from earlier paths is in play for later
    // ones, such as the second path below the missing folder.
    FolderLookup lookup;
    const struct {
        const char* relative;
        bool exists;
        ItemInfo::Kind kind;
    } cases[] = {
        {"tree/a/file.txt", true, ItemInfo::Kind::File},
        {"tree/a", true, ItemInfo::Kind::Folder},
        {"tree/a/none.txt", false, ItemInfo::Kind::Other},
        {"tree/missing/file.txt", false, ItemInfo::Kind::Other}, // the folder is not there
        {"tree/missing/other.txt", false, ItemInfo::Kind::Other},
        {"tree/a/file.txt/below", false, ItemInfo::Kind::Other}, // a file is no folder
        {"tree/searchOnly/inside.txt", true, ItemInfo::Kind::File}, // searched, never read
    };
    for (const auto& c : cases) {
        const std::optional<ItemInfo> info = lookup.itemInfo(path(c.relative));
        EXPECT_EQ(info.has_value(), c.exists) << c.relative;
        // The kind is compared only for items that were found, so the Other in the rows of missing
        // items is just a filler.
        if (info) {
            EXPECT_EQ(info->kind, c.kind) << c.relative;
        }
        // The answer relative to the folder must agree with the plain lookup of the full path,
        // whatever the table expects.
        EXPECT_EQ(info.has_value(), files.itemInfo(path(c.relative)).has_value()) << "as a whole path: " << c.relative;
    }
    EXPECT_EQ(lookup.itemInfo(path("tree/a/file.txt"))->sizeBytes, 4);
    EXPECT_EQ(lookup.existsAsFolder(path("tree/a")), std::optional<bool>(true));
    ::chmod(QFile::encodeName(path("tree/searchOnly")).constData(), 0755);
}
