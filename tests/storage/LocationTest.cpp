// SPDX-License-Identifier: GPL-3.0-or-later
// Locations as addresses: what is read, what is written back, what is refused.
#include "storage/Location.h"

#include <gtest/gtest.h>

namespace {

struct AddressCase {
    const char* address;
    Location::Kind kind;
    const char* host;
    int port;
    const char* user;
    const char* path;
    const char* written; // what toString() gives back
};

const AddressCase kAddresses[] = {
    {"/local/path", Location::Kind::Local, "", 0, "", "/local/path", "/local/path"},
    {"/local//path/../other/", Location::Kind::Local, "", 0, "", "/local/other", "/local/other"},
    {"file:///srv/backup", Location::Kind::Local, "", 0, "", "/srv/backup", "/srv/backup"},
    {"sftp://user@host:2222/path", Location::Kind::SFTP, "host", 2222, "user", "path", "sftp://user@host:2222/path"},
    {"ftp://example/backup/mac/", Location::Kind::FTP, "example", 0, "", "backup/mac", "ftp://example/backup/mac"},
    {"FTPS://me@example.org@files.example.org//a//b//", Location::Kind::FTPS, "files.example.org", 0, "me@example.org", "a/b",
     "ftps://me@example.org@files.example.org/a/b"},
    {"ftp://host", Location::Kind::FTP, "host", 0, "", "", "ftp://host/"},
    {"ftp://host/", Location::Kind::FTP, "host", 0, "", "", "ftp://host/"},
    {"sftp://[::1]:22/srv", Location::Kind::SFTP, "::1", 22, "", "srv", "sftp://[::1]:22/srv"},
    {"sftp://u@[fe80::1]/srv", Location::Kind::SFTP, "fe80::1", 0, "u", "srv", "sftp://u@[fe80::1]/srv"},
};

} // namespace

TEST(LocationTest, AddressesAreReadAndWrittenBack)
{
    for (const AddressCase& example : kAddresses) {
        SCOPED_TRACE(example.address);
        const std::optional<Location> read = Location::parse(QString::fromUtf8(example.address));
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->kind, example.kind);
        EXPECT_EQ(read->host, QString::fromUtf8(example.host));
        EXPECT_EQ(read->port, example.port);
        EXPECT_EQ(read->user, QString::fromUtf8(example.user));
        EXPECT_EQ(read->path, QString::fromUtf8(example.path));
        EXPECT_EQ(read->toString(), QString::fromUtf8(example.written));
        EXPECT_EQ(Location::parse(read->toString()), read) << "the written form reads back to the same location";
    }
}

TEST(LocationTest, AddressesThatAreNoneOrCarryAPasswordAreRefused)
{
    for (const char* address : {"", "relative/path", "http://host/", "ftp://", "ftp:///path", "ftp://user:secret@host/backup",
                                "sftp://:secret@host/", "ftp://@host/", "ftp://host:0/", "ftp://host:65536/", "ftp://host:21x/",
                                "ftp://host:/", "ftp://::1/a", "ftp://[::1/a", "ftp://[::1]x/a", "ftp://host/a\nb", "/a\tb"}) {
        SCOPED_TRACE(address);
        EXPECT_FALSE(Location::parse(QString::fromUtf8(address)).has_value());
    }
}

TEST(LocationTest, TheRemoteFolderFollowsTheAccountsRule)
{
    // The same rule as the FTP account's directory: every slash at the ends and doubled ones go.
    for (const auto& [typed, kept, absolute] :
         {std::tuple{"/backup/mac/", "backup/mac", "/backup/mac"}, std::tuple{"backup/", "backup", "/backup"},
          std::tuple{"/", "", "/"}, std::tuple{"//", "", "/"}, std::tuple{"/a", "a", "/a"}, std::tuple{"a//b", "a/b", "/a/b"}}) {
        const Location location = Location::remote(Location::Kind::FTP, "host", 0, "u", QString::fromUtf8(typed));
        EXPECT_EQ(location.path, QString::fromUtf8(kept)) << typed;
        EXPECT_EQ(location.remoteFolder(), QString::fromUtf8(absolute)) << typed;
    }
    EXPECT_EQ(Location::remote(Location::Kind::SFTP, "host", 2222, "u", "x").endpointHost(), "host:2222");
    EXPECT_EQ(Location::remote(Location::Kind::SFTP, "::1", 2222, "u", "x").endpointHost(), "[::1]:2222");
    EXPECT_EQ(Location::remote(Location::Kind::FTP, "host", 0, "u", "x").endpointHost(), "host");
}
