// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/FileName.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

// Decoding has to be lossless: whatever bytes a name has on disk, encoding the decoded text must
// give the same bytes back, or the file could not be found again. The portable form is held to the
// same rule. On failure the bytes are shown in hex, as they may not be printable.
TEST(FileName, BytesComeBackAsTheyWere)
{
    const QByteArray cases[] = {
        "plain.txt",
        "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.txt", // UTF-8
        "caf\xe9.txt",                             // Latin-1
        "\xff\xfe",
        "\xed\xb2\x80",           // an encoded surrogate is not UTF-8
        "\xc0\xaf",               // an overlong "/"
        "\xf0\x9f\x98\x80 smile", // beyond the basic plane
        "\xf0\x9f\x98",           // cut short
        "\xf4\x90\x80\x80",       // beyond Unicode
        "",
    };
    for (const QByteArray& bytes : cases) {
        const QString name = FileName::decoded(bytes);
        EXPECT_EQ(FileName::encoded(name), bytes) << bytes.toHex().constData();
        EXPECT_EQ(FileName::fromPortable(FileName::portable(name)), name) << bytes.toHex().constData();
    }
    // And any bytes at all.
    for (int round = 0; round < 200; ++round) {
        // The lengths run from 1 to 40, each five times in the 200 rounds.
        QByteArray bytes(1 + round % 40, Qt::Uninitialized);
        for (char& byte : bytes)
            byte = static_cast<char>(QRandomGenerator::global()->bounded(1, 256));
        // Zero is left out of the random bytes, since no file name can contain it.
        EXPECT_EQ(FileName::encoded(FileName::decoded(bytes)), bytes) << bytes.toHex().constData();
    }
}

TEST(FileName, TextStaysText)
{
    const QString text = QStringLiteral("Fotos 2024/caf\u00e9 \U0001F600.jpg");
    EXPECT_EQ(FileName::decoded(text.toUtf8()), text);
    EXPECT_EQ(FileName::encoded(text), text.toUtf8());
    EXPECT_FALSE(FileName::hasRawBytes(text));
    EXPECT_EQ(FileName::displayed(text), text);
    EXPECT_EQ(FileName::portable(text), text) << "the cache keeps readable names readable";
}

TEST(FileName, RawBytesAreShownEscaped)
{
    const QString name = FileName::decoded(QByteArray("dir/caf\xe9-\xff.txt"));
    EXPECT_TRUE(FileName::hasRawBytes(name));
    EXPECT_EQ(FileName::displayed(name), "dir/caf\\xE9-\\xFF.txt");
    // The leading slash sets this form apart from a readable relative name, which portable leaves
    // unchanged.
    EXPECT_TRUE(FileName::portable(name).startsWith('/'));
}
