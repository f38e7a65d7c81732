// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/TextEncoding.h"

#include <QStringDecoder>

#include <cerrno>
#include <iconv.h>
#include <memory>

namespace TextEncoding {

namespace {

// Turns bytes into text for a named encoding or for the first in a fixed order that accepts them.
// decode picks iconv, Qt or the small escape parser, and decodeAutoDetecting calls it repeatedly.
// That works because the strict decoders give no value on malformed input instead of substituting
// characters.
struct IconvCloser {
    void operator()(iconv_t handle) const { iconv_close(handle); }
};
using IconvHandle = std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvCloser>;

std::optional<QString> decodeWithIconv(const QByteArray& data, const char* name)
{
    iconv_t raw = iconv_open("UTF-8", name);
    // iconv_open reports failure as -1, not null, so this is checked before the handle takes
    // ownership; otherwise iconv_close would be called on it.
    if (raw == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    const IconvHandle handle(raw);

    QByteArray out;
    QByteArray input = data; // iconv wants a mutable input pointer
    char* in = input.data();
    size_t inLeft = static_cast<size_t>(input.size());
    char buffer[4096];
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        const size_t done = iconv(handle.get(), &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<qsizetype>(sizeof buffer - outLeft));
        // E2BIG only means the 4096-byte buffer is full. Its content has already been appended, so
        // the loop goes on with an empty buffer from where the input pointer stopped.
        if (done == static_cast<size_t>(-1) && errno != E2BIG)
            return std::nullopt; // an invalid or incomplete sequence
    }
    // Flush a stateful encoding's shift state.
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    if (iconv(handle.get(), nullptr, nullptr, &outPtr, &outLeft) == static_cast<size_t>(-1))
        return std::nullopt;
    out.append(buffer, static_cast<qsizetype>(sizeof buffer - outLeft));
    return QString::fromUtf8(out);
}

std::optional<QString> decodeWithQt(const QByteArray& data, QStringConverter::Encoding encoding)
{
    // Stateless makes a sequence cut off at the end of the data an error, instead of holding it
    // back for a further call.
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(data);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<QString> decodeNonLossyASCII(const QByteArray& data)
{
    QString text;
    text.reserve(data.size());
    for (qsizetype i = 0; i < data.size(); ++i) {
        const auto byte = static_cast<unsigned char>(data.at(i));
        if (byte >= 0x80)
            return std::nullopt;
        // \uXXXX stands for one UTF-16 unit.
        if (byte == '\\' && i + 5 < data.size() && data.at(i + 1) == 'u') {
            bool ok = false;
            const ushort unit = data.mid(i + 2, 4).toUShort(&ok, 16);
            if (ok) {
                text.append(QChar(unit));
                // Together with the loop's own increment this skips all six bytes of the escape.
                i += 5;
                continue;
            }
        }
        text.append(QLatin1Char(static_cast<char>(byte)));
    }
    return text;
}

} // namespace

std::optional<QString> decode(const QByteArray& data, Encoding encoding)
{
    switch (encoding) {
    case Encoding::ISO2022JP:
        return decodeWithIconv(data, "ISO-2022-JP");
    case Encoding::UTF8:
        return decodeWithQt(data, QStringConverter::Utf8);
    case Encoding::NonLossyASCII:
        return decodeNonLossyASCII(data);
    case Encoding::ShiftJIS:
        return decodeWithIconv(data, "SHIFT_JIS");
    case Encoding::EUCJP:
        return decodeWithIconv(data, "EUC-JP");
    case Encoding::MacRoman:
        return decodeWithIconv(data, "MACINTOSH");
    case Encoding::Windows1251:
        return decodeWithIconv(data, "CP1251");
    case Encoding::Windows1252:
        return decodeWithIconv(data, "CP1252");
    case Encoding::Windows1253:
        return decodeWithIconv(data, "CP1253");
    case Encoding::Windows1254:
        return decodeWithIconv(data, "CP1254");
    case Encoding::Windows1250:
        return decodeWithIconv(data, "CP1250");
    case Encoding::ISOLatin1:
        return QString::fromLatin1(data);
    case Encoding::HZGB2312:
        // glibc has no HZ; its GB 2312 code set is the nearest it has.
        return decodeWithIconv(data, "EUC-CN");
    case Encoding::UTF16:
        // UTF-16 units take two bytes, so an odd length is refused outright.
        if (data.size() % 2 != 0)
            return std::nullopt;
        return decodeWithQt(data, QStringConverter::Utf16);
    }
    return std::nullopt;
}

std::optional<QString> decodeAutoDetecting(const QByteArray& data)
{
    // ISO-2022-JP switches character sets with escape sequences and uses only 7-bit bytes, so it
    // would also pass as UTF-8 and leave those sequences in the text. It is therefore tried first
    // when an escape byte is present.
    if (data.contains('\x1b')) {
        if (auto text = decode(data, Encoding::ISO2022JP))
            return text;
    }
    constexpr Encoding kOrder[] = {
        Encoding::UTF8,        Encoding::NonLossyASCII, Encoding::ShiftJIS,    Encoding::EUCJP,
        Encoding::MacRoman,    Encoding::Windows1251,   Encoding::Windows1252, Encoding::Windows1253,
        Encoding::Windows1254, Encoding::Windows1250,   Encoding::ISOLatin1,   Encoding::HZGB2312,
        Encoding::UTF16,
    };
    // The first success wins, so order matters. Empty data succeeds as UTF-8 and gives empty text,
    // not a missing value.
    for (const Encoding encoding : kOrder) {
        if (auto text = decode(data, encoding))
            return text;
    }
    return std::nullopt;
}

} // namespace TextEncoding
