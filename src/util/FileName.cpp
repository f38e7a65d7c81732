// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/FileName.h"

#include <algorithm>

namespace {

// Converts file names between the bytes on disk and QString without losing bytes that are not
// UTF-8. decoded() walks the bytes with validSequenceLength() and turns each byte that fails into
// a lone low surrogate; encoded() reverses this. hasRawBytes(), displayed() and encoded() walk the
// UTF-16 units alike, taking a real surrogate pair before looking for an escape. portable() and
// fromPortable() build on these for text that must pass through UTF-8 channels.
constexpr char16_t kEscapeBase = 0xDC00;

// Escapes start at 0x80 because a byte below that is valid UTF-8 by itself and never needs one.
bool isEscapedByte(char16_t unit)
{
    return unit >= 0xDC80 && unit <= 0xDCFF;
}

// The length of the valid UTF-8 sequence at `at`, 0 when there is none.
qsizetype validSequenceLength(QByteArrayView bytes, qsizetype at, char32_t* codePoint)
{
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    qsizetype length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    }
    // 0xC0 and 0xC1 could only begin overlong forms, and leads above 0xF4 only values past
    // U+10FFFF, so they fall through to 0. `minimum` is the smallest value that needs the given
    // length.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the name is not valid; its bytes are then escaped one by
    // one.
    if (at + length > bytes.size())
        return 0;
    for (qsizetype i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if ((next & 0xC0) != 0x80)
            return 0;
        // Each following byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro
        // sign.
        value = (value << 6) | (next & 0x3F);
    }
    // Overlong forms, UTF-16 surrogates and values beyond Unicode are not valid.
    if (value < minimum || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
        return 0;
    *codePoint = value;
    return length;
}

} // namespace

namespace FileName {

QString decoded(QByteArrayView bytes)
{
    if (std::all_of(bytes.begin(), bytes.end(), [](char byte) { return static_cast<unsigned char>(byte) < 0x80; }))
        return QString::fromLatin1(bytes);
    QString name;
    name.reserve(bytes.size());
    for (qsizetype at = 0; at < bytes.size();) {
        char32_t codePoint = 0;
        const qsizetype length = validSequenceLength(bytes, at, &codePoint);
        if (length == 0) {
            // Only one byte is consumed, so decoding picks up again at the very next one: E2 82 41
            // becomes U+DCE2, U+DC82 and "A".
            name.append(QChar(static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(bytes[at]))));
            ++at;
            continue;
        }
        if (codePoint < 0x10000) {
            name.append(QChar(static_cast<char16_t>(codePoint)));
        } else {
            const QChar pair[2] = {QChar(QChar::highSurrogate(codePoint)), QChar(QChar::lowSurrogate(codePoint))};
            name.append(pair, 2);
        }
        at += length;
    }
    return name;
}

QByteArray encoded(QStringView name)
{
    // Without surrogates (no escaped bytes, no characters beyond the BMP) the
    // name is plain UTF-16.
    if (std::none_of(name.begin(), name.end(), [](QChar unit) { return unit.isSurrogate(); }))
        return name.toUtf8();
    QByteArray bytes;
    bytes.reserve(name.size());
    // Writes one code point as UTF-8 by hand, since the escaped bytes between the characters must
    // go out unencoded.
    const auto put = [&](char32_t value) {
        if (value < 0x80) {
            bytes.append(static_cast<char>(value));
        } else if (value < 0x800) {
            bytes.append(static_cast<char>(0xC0 | (value >> 6)));
            bytes.append(static_cast<char>(0x80 | (value & 0x3F)));
        } else if (value < 0x10000) {
            bytes.append(static_cast<char>(0xE0 | (value >> 12)));
            bytes.append(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
            bytes.append(static_cast<char>(0x80 | (value & 0x3F)));
        } else {
            bytes.append(static_cast<char>(0xF0 | (value >> 18)));
            bytes.append(static_cast<char>(0x80 | ((value >> 12) & 0x3F)));
            bytes.append(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
            bytes.append(static_cast<char>(0x80 | (value & 0x3F)));
        }
    };
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t unit = name[i].unicode();
        // The pair test must come before the escape test, because the low half of a real character
        // can lie in the escape range: U+1F480 is D83D DC80. decoded() never leaves a high half
        // alone, so in its names an escape cannot be mistaken for the second half of a pair.
        if (QChar::isHighSurrogate(unit) && i + 1 < name.size() && QChar::isLowSurrogate(name[i + 1].unicode())) {
            put(QChar::surrogateToUcs4(unit, name[i + 1].unicode()));
            ++i;
        } else if (isEscapedByte(unit)) {
            bytes.append(static_cast<char>(unit - kEscapeBase));
        } else if (QChar::isSurrogate(unit)) {
            put(0xFFFD); // cannot come from a name read from the disk
        } else {
            put(unit);
        }
    }
    return bytes;
}

bool hasRawBytes(QStringView name)
{
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t unit = name[i].unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < name.size() && QChar::isLowSurrogate(name[i + 1].unicode()))
            ++i;
        else if (isEscapedByte(unit))
            return true;
    }
    return false;
}

// For showing only: a name that really contains the text \xFF looks the same as one with the raw
// byte, so the result must not be turned back into a path.
QString displayed(QStringView name)
{
    if (!hasRawBytes(name))
        return name.toString();
    QString shown;
    shown.reserve(name.size() + 8);
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t unit = name[i].unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < name.size() && QChar::isLowSurrogate(name[i + 1].unicode())) {
            shown.append(name.mid(i, 2));
            ++i;
        } else if (isEscapedByte(unit)) {
            shown.append(QLatin1String("\\x")
                         + QString::number(unit - kEscapeBase, 16).toUpper().rightJustified(2, QLatin1Char('0')));
        } else {
            shown.append(QChar(unit));
        }
    }
    return shown;
}

QString portable(QStringView relativeName)
{
    if (!hasRawBytes(relativeName))
        return relativeName.toString();
    // The whole name is encoded, not just its raw bytes. A name of the single byte FF has the
    // base64 "/w==" and so becomes "//w==".
    return QLatin1Char('/') + QString::fromLatin1(encoded(relativeName).toBase64());
}

// The leading "/" alone decides, which is why portable() must be given relative names: an absolute
// path would come back from here read as base64.
QString fromPortable(const QString& text)
{
    if (!text.startsWith(QLatin1Char('/')))
        return text;
    return decoded(QByteArray::fromBase64(text.mid(1).toLatin1()));
}

} // namespace FileName
