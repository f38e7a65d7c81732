// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/PartialName.h"

#include "util/FileName.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <cstring>

namespace {

// Builds and recognises two forms of name that share one prefix: a random part followed by its
// check, and a mark, a check and a complete older name. Both checks are the first digits of a
// SHA-256 digest that can be computed again from the name itself, so recognition needs no stored
// list. All parts but the older name have a fixed length, so names are taken apart by position and
// not by searching for separators.
constexpr qsizetype kRandomDigits = 16; // 64 random bits in hexadecimal
constexpr qsizetype kCheckDigits = 8;
constexpr char kSeparator = '-';

QByteArrayView prefix()
{
    return QByteArrayView(FileName::kPartialPrefix, qsizetype(std::strlen(FileName::kPartialPrefix)));
}

bool isLowerHex(QByteArrayView digits)
{
    for (const char c : digits) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// The check digits of a random part: the start of its SHA-256 digest,
// taken with the prefix so that it belongs to this form of name only.
QByteArray checkOf(QByteArrayView random)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(prefix());
    hash.addData(random);
    return hash.result().toHex().left(kCheckDigits);
}

constexpr QByteArrayView kAsideMark = "aside-";
constexpr qsizetype kNameMax = 255; // bytes of one name (NAME_MAX)

// Hashing the mark as well gives this check a different input from the one checkOf uses for a
// random part.
QByteArray asideCheckOf(QByteArrayView name)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(prefix());
    hash.addData(kAsideMark);
    hash.addData(name);
    return hash.result().toHex().left(kCheckDigits);
}

// The name inside an aside name whose check holds.
std::optional<QByteArray> asideNameIn(QByteArrayView name)
{
    const QByteArrayView start = prefix();
    // Where the inner name begins: after the prefix, the mark, the check digits and one separator.
    const qsizetype head = start.size() + kAsideMark.size() + kCheckDigits + 1;
    // The length test comes first because the slices and the index after it need that many bytes;
    // it also refuses an empty inner name.
    if (name.size() <= head || !name.startsWith(start) || !name.sliced(start.size()).startsWith(kAsideMark)
        || name[head - 1] != kSeparator)
        return std::nullopt;
    const QByteArrayView check = name.sliced(start.size() + kAsideMark.size(), kCheckDigits);
    const QByteArrayView inner = name.sliced(head);
    if (!isLowerHex(check) || check != asideCheckOf(inner))
        return std::nullopt;
    return inner.toByteArray();
}

} // namespace

namespace PartialName {

std::optional<QString> aside(const QString& name)
{
    const QByteArray inner = name.toUtf8();
    if (inner.isEmpty() || inner.contains('/'))
        return std::nullopt;
    QByteArray made = prefix().toByteArray() + kAsideMark.toByteArray() + asideCheckOf(inner) + kSeparator + inner;
    // The limit counts UTF-8 bytes, not characters. Mark, check and separator take 6 + 8 + 1 = 15
    // bytes, which leaves 240 less the prefix for the name.
    if (made.size() > kNameMax)
        return std::nullopt;
    return QString::fromUtf8(made);
}

std::optional<QString> asideOf(QStringView name)
{
    if (!name.startsWith(QLatin1String(FileName::kPartialPrefix)))
        return std::nullopt;
    const std::optional<QByteArray> inner = asideNameIn(name.toUtf8());
    if (!inner)
        return std::nullopt;
    return QString::fromUtf8(*inner);
}

QString make()
{
    // Leading zeros are put back because isOurs expects exactly 16 digits: a value of ff becomes
    // fourteen zeros and "ff".
    const QByteArray random =
        QByteArray::number(QRandomGenerator::global()->generate64(), 16).rightJustified(kRandomDigits, '0');
    return QString::fromLatin1(prefix().toByteArray() + random + kSeparator + checkOf(random));
}

bool isOurs(QByteArrayView name)
{
    if (asideNameIn(name))
        return true;
    const QByteArrayView start = prefix();
    // Only the exact length goes on, which keeps the slices and the index below within the name.
    if (name.size() != start.size() + kRandomDigits + 1 + kCheckDigits || !name.startsWith(start))
        return false;
    const QByteArrayView random = name.sliced(start.size(), kRandomDigits);
    const QByteArrayView check = name.sliced(start.size() + kRandomDigits + 1);
    return name[start.size() + kRandomDigits] == kSeparator && isLowerHex(random) && isLowerHex(check)
        && check == checkOf(random);
}

bool isOurs(QStringView name)
{
    // Aside names are tested before the ASCII rule below, since the name they carry may hold any
    // characters.
    if (asideOf(name))
        return true;
    // Our names are all ASCII: any other name is someone else's.
    if (name.size() != prefix().size() + kRandomDigits + 1 + kCheckDigits
        || !name.startsWith(QLatin1String(FileName::kPartialPrefix)))
        return false;
    for (const QChar c : name) {
        if (c.unicode() > 0x7f)
            return false;
    }
    return isOurs(QByteArrayView(name.toLatin1()));
}

} // namespace PartialName
