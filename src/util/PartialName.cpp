#include "util/PartialName.h"

#include "util/FileName.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <cstring>

namespace {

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

} // namespace

namespace PartialName {

QString make()
{
    const QByteArray random =
        QByteArray::number(QRandomGenerator::global()->generate64(), 16).rightJustified(kRandomDigits, '0');
    return QString::fromLatin1(prefix().toByteArray() + random + kSeparator + checkOf(random));
}

bool isOurs(QByteArrayView name)
{
    const QByteArrayView start = prefix();
    if (name.size() != start.size() + kRandomDigits + 1 + kCheckDigits || !name.startsWith(start))
        return false;
    const QByteArrayView random = name.sliced(start.size(), kRandomDigits);
    const QByteArrayView check = name.sliced(start.size() + kRandomDigits + 1);
    return name[start.size() + kRandomDigits] == kSeparator && isLowerHex(random) && isLowerHex(check)
        && check == checkOf(random);
}

bool isOurs(QStringView name)
{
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
