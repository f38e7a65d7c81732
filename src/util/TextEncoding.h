// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Strict decoding of bytes in a named encoding: a decoding succeeds only when
// every byte sequence is valid in it. Encodings Qt does not decode go through
// glibc's iconv.
namespace TextEncoding {

enum class Encoding {
    ISO2022JP,
    UTF8,
    NonLossyASCII,
    ShiftJIS,
    EUCJP,
    MacRoman,
    Windows1251,
    Windows1252,
    Windows1253,
    Windows1254,
    Windows1250,
    ISOLatin1,
    HZGB2312, // the platform encoding numbered 2565
    UTF16,
};

std::optional<QString> decode(const QByteArray& data, Encoding encoding);

// Tries the encodings in the order a text file of unknown origin most likely
// uses; ISO-2022-JP first when the bytes hold an escape character.
std::optional<QString> decodeAutoDetecting(const QByteArray& data);

} // namespace TextEncoding
