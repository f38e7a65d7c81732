// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/StringUtility.h"
#include "util/TextEncoding.h"

#include <gtest/gtest.h>

using TextEncoding::Encoding;

namespace {

// Taking int lets callers write values above 0x7F, which a braced list of char could reject as
// narrowing.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray data;
    for (const int value : values)
        data.append(static_cast<char>(value));
    return data;
}

} // namespace

TEST(TextEncoding, AutoDetection)
{
    struct Case {
        const char* name;
        QByteArray data;
        const char* expectedUtf8;
    };
    // The order in which encodings are tried matters: the ISO-2022-JP bytes are all below 0x80 and
    // would pass as UTF-8 too, so the escape character has to be checked before that.
    const Case cases[] = {
        {"UTF-8", QByteArray("na\xc3\xafve"), "naïve"},
        {"ASCII", QByteArray("plain"), "plain"},
        // こんにちは in Shift JIS: not valid UTF-8.
        {"Shift JIS", bytes({0x82, 0xb1, 0x82, 0xf1, 0x82, 0xc9, 0x82, 0xbf, 0x82, 0xcd}), "こんにちは"},
        // こんにちは in ISO-2022-JP: the escape character selects it first.
        {"ISO-2022-JP", QByteArray("\x1b$B$3$s$K$A$O\x1b(B"), "こんにちは"},
        // 0x8E alone is neither UTF-8 nor Shift JIS nor EUC-JP: Mac Roman reads é.
        {"Mac Roman", bytes({'c', 'a', 'f', 0x8e}), "café"},
    };
    for (const Case& c : cases) {
        const auto decoded = StringUtility::stringWithContentsOfDataByAutoDetectingEncoding(c.data);
        // Stops the test here, as the next line dereferences the result.
        ASSERT_TRUE(decoded.has_value()) << c.name;
        EXPECT_EQ(*decoded, QString::fromUtf8(c.expectedUtf8)) << c.name;
    }
}

TEST(TextEncoding, StrictDecoding)
{
    // The byte FF cannot occur in UTF-8, so decoding fails instead of putting in replacement
    // characters.
    EXPECT_FALSE(TextEncoding::decode(bytes({0xff, 0xfe, 0xfd}), Encoding::UTF8).has_value());
    EXPECT_FALSE(TextEncoding::decode(bytes({0x82}), Encoding::ShiftJIS).has_value()) << "incomplete sequence";
    EXPECT_FALSE(TextEncoding::decode(bytes({'a', 0x80}), Encoding::NonLossyASCII).has_value());
    // The data holds a backslash, a u and four hex digits as plain ASCII, which this encoding
    // reads as one character.
    EXPECT_EQ(TextEncoding::decode(QByteArray("a\\u00e9"), Encoding::NonLossyASCII), QString::fromUtf8("aé"));
    EXPECT_EQ(TextEncoding::decode(bytes({0xe9}), Encoding::ISOLatin1), QString::fromUtf8("é"));
    // The same byte was é in Latin-1 above, so only the requested encoding decides the letter.
    EXPECT_EQ(TextEncoding::decode(bytes({0xe9}), Encoding::Windows1251), QString::fromUtf8("й"));
    EXPECT_FALSE(TextEncoding::decode(QByteArray("abc"), Encoding::UTF16).has_value()) << "odd length";
    // Empty data decodes successfully to an empty string; it is not a failure.
    EXPECT_EQ(TextEncoding::decode(QByteArray(), Encoding::ShiftJIS), QString());
}
