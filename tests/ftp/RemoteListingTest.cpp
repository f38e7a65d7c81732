// SPDX-License-Identifier: GPL-3.0-or-later
#include "ftp/RemoteListing.h"

#include <QSet>

#include <gtest/gtest.h>

namespace {

// Checks how RemoteListing stores entries by key, where a key is the folder, a slash and the
// entry's name. The helpers build entries and collect all keys in sorted order, so the tests can
// compare the whole content with a literal list. The first test covers lookups across folders; the
// second walks one listing through replacing, inserting and removing, so each of its expectations
// depends on the steps before it.
FTPListing::Entry entry(const QString& name, int type = FTPListing::kFileType, qint64 size = 1)
{
    FTPListing::Entry e;
    e.name = name;
    e.type = type;
    e.size = size;
    return e;
}

QStringList keysOf(const RemoteListing& listing)
{
    QStringList keys;
    // The keys are gathered as forEach gives them and sorted afterwards, so no test depends on the
    // order of the walk.
    listing.forEach([&keys](const QString& key, const FTPListing::Entry&) { keys.append(key); });
    keys.sort();
    return keys;
}

} // namespace

TEST(RemoteListing, KeysFindEntriesAcrossFoldersAndTheEmptyFolder)
{
    RemoteListing listing;
    listing.insertFolder({}, {entry("top.txt"), entry("backup", FTPListing::kFolderType)});
    listing.insertFolder("backup", {entry("z.txt"), entry("a b.txt", FTPListing::kFileType, 7), entry("Sub", FTPListing::kFolderType)});
    listing.insertFolder("backup/Sub", {entry("deep.bin")});
    listing.insertFolder("backup/Empty", {});
    // Two entries at the top, three in "backup" and one in "backup/Sub" make 6; the empty folder
    // adds none.
    EXPECT_EQ(listing.size(), 6);
    EXPECT_EQ(keysOf(listing), (QStringList{"backup", "backup/Sub", "backup/Sub/deep.bin", "backup/a b.txt", "backup/z.txt", "top.txt"}));
    ASSERT_NE(listing.find("backup/a b.txt"), nullptr);
    EXPECT_EQ(listing.find("backup/a b.txt")->size, 7);
    EXPECT_EQ(listing.value("backup/a b.txt").name, "a b.txt");
    EXPECT_TRUE(listing.contains("backup/Sub"));
    EXPECT_TRUE(listing.value("backup/Sub").isFolder());
    // Names are looked up whole, in their own folder only.
    for (const QString& missing : QStringList{"backup/a", "backup/a b.txt/x", "z.txt", "backup/Sub/z.txt", "", "backup/"})
        EXPECT_FALSE(listing.contains(missing)) << missing.toStdString();
    EXPECT_FALSE(listing.value("nothing").isValid());
    const auto folders = listing.folders();
    EXPECT_EQ(folders.value("backup").size(), 3);
    EXPECT_EQ(folders.value("").size(), 2);
    EXPECT_FALSE(folders.contains("backup/Empty"));
}

TEST(RemoteListing, TheLastOfEqualNamesCountsAndRemovalsAreForGood)
{
    RemoteListing listing;
    // Three entries go in but two names: the later "a", of size 2, takes the place of the first.
    listing.insertFolder("f", {entry("a", FTPListing::kFileType, 1), entry("b"), entry("a", FTPListing::kFileType, 2)});
    EXPECT_EQ(listing.size(), 2);
    EXPECT_EQ(listing.value("f/a").size, 2);
    // A folder listed again: its names are replaced, the others stay.
    listing.insertFolder("f", {entry("a", FTPListing::kFileType, 3), entry("c")});
    // "a" is replaced, "b" stays and "c" is new, which makes 3.
    EXPECT_EQ(listing.size(), 3);
    EXPECT_EQ(listing.value("f/a").size, 3);
    listing.insert("f/d", entry("ignored name"));
    EXPECT_EQ(listing.value("f/d").name, "d") << "the key names the entry";

    EXPECT_TRUE(listing.remove("f/b"));
    EXPECT_FALSE(listing.remove("f/b"));
    EXPECT_FALSE(listing.contains("f/b"));
    // "f/d" had raised the count to 4, and only the first of the two removals lowers it.
    EXPECT_EQ(listing.size(), 3);
    listing.insertFolder("f", {entry("e")});
    EXPECT_FALSE(listing.contains("f/b")) << "a removed entry does not come back with a new one";
    EXPECT_EQ(keysOf(listing), (QStringList{"f/a", "f/c", "f/d", "f/e"}));

    // The predicate gets both the key and the entry: "f/a" goes by its key, "f/e" by its name.
    listing.removeIf([](const QString& key, const FTPListing::Entry& e) { return key == "f/a" || e.name == "e"; });
    EXPECT_EQ(keysOf(listing), (QStringList{"f/c", "f/d"}));
    EXPECT_TRUE(listing.remove("f/c"));
    EXPECT_TRUE(listing.remove("f/d"));
    EXPECT_TRUE(listing.isEmpty());
    EXPECT_TRUE(listing.folders().isEmpty()) << "an emptied folder goes";
    listing.insertFolder("g", {entry("x")});
    listing.clear();
    EXPECT_TRUE(listing.isEmpty());
    EXPECT_FALSE(listing.contains("g/x"));
}
