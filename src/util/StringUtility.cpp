// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/StringUtility.h"

#include "util/TextEncoding.h"

#include <QCollator>
#include <QLocale>
#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QUrl>

namespace StringUtility {

namespace {

// Cuts, strips, splits, tests, formats and compares text, and loads files by handing their bytes
// to TextEncoding. The substring functions turn a found index into a slice and give no value when
// that slice would be empty, while the range functions report a miss as the range {0, 0}. Key and
// day parsing, the character-set tests and the cut-point search take punctuation and alphabets
// from localizedText, so an installed translation changes what they accept. The only state kept
// between calls is constants built on first use and one collator per thread.
constexpr Qt::CaseSensitivity kSearchCase = Qt::CaseInsensitive;

// Texts of the "StringUtility" table that this system defines itself; a
// translation installed for the table wins.
struct LocalizedDefault {
    const char* key;
    const char16_t* value;
};

// The keys must match the strings passed to localizedText exactly, since they are compared byte by
// byte. The Japanese character set is not in this table because it is built at run time.
constexpr LocalizedDefault kLocalizedDefaults[] = {
    {"Space Character", u"\u3000"},
    {"Kuten Character", u"\u3001"},
    {"Touten Character", u"\u3002"},
    {"Minus Character", u"\uFF0D"},
    {"Tilde Character", u"\u301C"},
    {"alphabetCharacterSet", u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"},
};

// Builds the set from two code point ranges and the prolonged sound mark, which lies outside both
// of them. Full stops, commas and spaces are not in the set, so text containing them fails the
// kana tests.
QString japaneseCharacterSet()
{
    QString set;
    for (char16_t c = 0x3041; c <= 0x3096; ++c) // hiragana
        set.append(QChar(c));
    for (char16_t c = 0x30A1; c <= 0x30FA; ++c) // katakana
        set.append(QChar(c));
    set.append(QChar(0x30FC)); // prolonged sound mark
    return set;
}

// Looks up each UTF-16 unit in the allowed set and stops at the first one missing. Empty text has
// no unit to fail, so it passes, and so do the is…String tests built on this.
bool consistsOf(const QString& text, const QString& allowed)
{
    for (const QChar c : text) {
        if (!allowed.contains(c))
            return false;
    }
    return true;
}

std::optional<QString> nonEmpty(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

} // namespace

QString localizedText(const char* key)
{
    const QString translated = QCoreApplication::translate("StringUtility", key);
    // translate() hands back the key itself when no translation is installed, so equality means
    // the built-in defaults are to be tried. A translation identical to its key is treated the
    // same way.
    if (translated != QLatin1String(key))
        return translated;
    if (qstrcmp(key, "japaneseCharacterset") == 0)
        return japaneseCharacterSet();
    for (const auto& entry : kLocalizedDefaults) {
        if (qstrcmp(entry.key, key) == 0)
            return QString::fromUtf16(entry.value);
    }
    // A key with neither a translation nor a default comes back as its own text, so callers get a
    // string rather than an error.
    return translated;
}

// Returns what precedes the first match: "key=value" with "=" gives "key". A match at index 0 has
// nothing before it and counts as no text, the same as no match.
std::optional<QString> substringTo(const QString& text, const QString& key)
{
    if (key.isEmpty())
        return std::nullopt;
    const qsizetype at = text.indexOf(key, 0, kSearchCase);
    if (at <= 0)
        return std::nullopt;
    return text.left(at);
}

std::optional<QString> substringFrom(const QString& text, const QString& key)
{
    if (key.isEmpty())
        return std::nullopt;
    const qsizetype at = text.indexOf(key, 0, kSearchCase);
    // A key that ends exactly at the end of the text leaves nothing after it, so "key=" with "="
    // gives no value instead of an empty string.
    if (at < 0 || at + key.size() >= text.size())
        return std::nullopt;
    return text.mid(at + key.size());
}

// The backward flag picks the last match instead of the first. For "a=b=c" and "=", forward gives
// "a" and backward gives "a=b".
std::optional<QString> substringTo(const QString& text, const QString& key, bool backward)
{
    if (!backward)
        return substringTo(text, key);
    if (key.isEmpty())
        return std::nullopt;
    const qsizetype at = text.lastIndexOf(key, -1, kSearchCase);
    if (at <= 0)
        return std::nullopt;
    return text.left(at);
}

// Backward takes what follows the last match: "a=b=c" with "=" gives "c", where the forward search
// gives "b=c".
std::optional<QString> substringFrom(const QString& text, const QString& key, bool backward)
{
    if (!backward)
        return substringFrom(text, key);
    if (key.isEmpty())
        return std::nullopt;
    const qsizetype at = text.lastIndexOf(key, -1, kSearchCase);
    if (at < 0 || at + key.size() >= text.size())
        return std::nullopt;
    return text.mid(at + key.size());
}

namespace {

// The text between a start key found at `startAt` and the first end key after it.
std::optional<QString> textAfterStartKey(const QString& text, qsizetype startAt, qsizetype startLength,
                                         const QString& endKey)
{
    const qsizetype from = startAt + startLength;
    // A start key that was not found arrives here as -1, so both callers can pass their index on
    // unchecked. Then from is meaningless, but it is not used.
    if (startAt < 0 || from >= text.size() || endKey.isEmpty())
        return std::nullopt;
    const qsizetype endAt = text.indexOf(endKey, from, kSearchCase);
    if (endAt < 0)
        return std::nullopt;
    // Adjacent keys enclose nothing and give no value. For "<b>hi</b>" with "<b>" and "</b>", from
    // is 3 and endAt is 5, so the result is "hi".
    return nonEmpty(text.mid(from, endAt - from));
}

} // namespace

std::optional<QString> substringFromTo(const QString& text, const QString& startKey, const QString& endKey)
{
    if (startKey.isEmpty())
        return std::nullopt;
    return textAfterStartKey(text, text.indexOf(startKey, 0, kSearchCase), startKey.size(), endKey);
}

// Only the start key has to lie wholly inside the range. The end key is searched in the full text
// and may lie beyond the range.
std::optional<QString> substringFromToInRange(const QString& text, const QString& startKey,
                                              const QString& endKey, Range range)
{
    if (startKey.isEmpty() || range.location < 0 || range.length < 0
        || range.location + range.length > text.size())
        return std::nullopt;
    const qsizetype inRange = QStringView(text).mid(range.location, range.length).indexOf(startKey, 0, kSearchCase);
    // The search ran on a view that begins at range.location, so its index is shifted back to a
    // position in the full text: location 4 and a hit at 2 give 6. A miss must stay -1 and not be
    // shifted.
    const qsizetype startAt = inRange < 0 ? -1 : range.location + inRange;
    return textAfterStartKey(text, startAt, startKey.size(), endKey);
}

Range rangeOfStringFromTo(const QString& text, const QString& startKey, const QString& endKey)
{
    return rangeOfStringFromToInRange(text, startKey, endKey, Range{0, text.size()});
}

// Finds the first start key and the next end key after it, both inside the range, and returns a
// span that includes both keys. Unlike the substring functions it respects case. Because neither
// key may be empty, a found range has a length of at least 2, so a length of 0 can only mean a
// miss.
Range rangeOfStringFromToInRange(const QString& text, const QString& startKey, const QString& endKey,
                                 Range range)
{
    if (text.isEmpty() || startKey.isEmpty() || endKey.isEmpty() || range.location < 0 || range.length < 0
        || range.location + range.length > text.size())
        return {};
    // The view is cut at the end of the range but not at its start. End keys past the range are
    // therefore out of reach, while found indexes remain positions in the full text.
    const QStringView view = QStringView(text).left(range.location + range.length);
    const qsizetype startAt = view.indexOf(startKey, range.location, Qt::CaseSensitive);
    if (startAt < 0)
        return {};
    const qsizetype endAt = view.indexOf(endKey, startAt + startKey.size(), Qt::CaseSensitive);
    if (endAt < 0)
        return {};
    // For "a[b]c" with "[" and "]", startAt is 1 and endAt is 3, so the range is {1, 3} and covers
    // "[b]".
    return Range{startAt, endAt + endKey.size() - startAt};
}

QString removeString(const QString& text, const QString& key)
{
    if (key.isEmpty())
        return text;
    QString result = text;
    return result.remove(key, Qt::CaseSensitive);
}

QString removeStringFromTo(const QString& text, const QString& startKey, const QString& endKey)
{
    const Range range = rangeOfStringFromTo(text, startKey, endKey);
    if (range.length == 0)
        return text;
    // The found span is removed by its content, so identical copies elsewhere go too:
    // "a[x]b[x]c[y]" becomes "abc[y]". Spans with other content stay, unlike in
    // removeAllStringStartFromEndTo.
    return removeString(text, text.mid(range.location, range.length));
}

QString removeAllStringStartFromEndTo(const QString& text, const QString& startKey, const QString& endKey)
{
    if (startKey.isEmpty() || endKey.isEmpty())
        return text;
    QString result = text;
    qsizetype startAt = result.indexOf(startKey, 0, Qt::CaseSensitive);
    while (startAt >= 0) {
        const qsizetype endAt = result.indexOf(endKey, startAt + startKey.size(), Qt::CaseSensitive);
        // A start key without an end key stops the work and stays in the text: "a<b>c<d" becomes
        // "ac<d".
        if (endAt < 0)
            break;
        result.remove(startAt, endAt + endKey.size() - startAt);
        // The search resumes where the span was cut out, because the text that followed it has
        // moved down to that index.
        startAt = result.indexOf(startKey, startAt, Qt::CaseSensitive);
    }
    return result;
}

QString arrangeHTMLString(const QString& text)
{
    QString result = text;
    result.replace(QLatin1String("&lt;"), QLatin1String("<"));
    result.replace(QLatin1String("&gt;"), QLatin1String(">"));
    result.replace(QLatin1String("&amp;"), QLatin1String("&"));
    result.replace(QLatin1String("&quot;"), QLatin1String("\""));
    result.replace(QLatin1String("&nbsp;"), QLatin1String(" "));
    return result;
}

QString removeAllHTMLTag(const QString& text)
{
    // Tags are stripped before entities are decoded. In the other order "&lt;b&gt;" would turn
    // into "<b>" and be removed as a tag, whereas here it survives as visible text.
    return arrangeHTMLString(removeAllStringStartFromEndTo(text, QStringLiteral("<"), QStringLiteral(">")));
}

QString replaceStringFromTo(const QString& text, const QString& oldText, const QString& newText)
{
    if (oldText.isEmpty())
        return text;
    QString result = text;
    return result.replace(oldText, newText, Qt::CaseSensitive);
}

QString replaceReturnCode(const QString& text)
{
    QString result = text;
    // The pair must be replaced first. Otherwise its carriage return would become a line feed of
    // its own and one line break would turn into two.
    result.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    result.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return result;
}

bool hasAnyKey(const QString& text, const QVariantList& keys, Qt::CaseSensitivity cs)
{
    if (text.isEmpty())
        return false;
    for (const QVariant& key : keys) {
        const QString keyText = key.toString();
        // Empty keys are skipped because contains() is true for an empty string, which would make
        // any text match.
        if (!keyText.isEmpty() && text.contains(keyText, cs))
            return true;
    }
    return false;
}

bool hasAnyKey(const QString& text, const QVariantList& keys)
{
    return hasAnyKey(text, keys, Qt::CaseInsensitive);
}

bool stringHasAnyKey(const QString& text, const QStringList& keys)
{
    return std::any_of(keys.begin(), keys.end(), [&](const QString& key) {
        return !key.isEmpty() && text.contains(key, Qt::CaseSensitive);
    });
}

// Empty keys place no demand on the text, so an empty list, or one of only empty keys, gives true.
// stringHasAnyKey gives false for the same lists.
bool stringHasAllKeys(const QString& text, const QStringList& keys)
{
    return std::all_of(keys.begin(), keys.end(), [&](const QString& key) {
        return key.isEmpty() || text.contains(key, Qt::CaseSensitive);
    });
}

// Quoted phrases come first and keep their spaces and commas; the remainder is then split at
// spaces, commas and their localized forms. Empty pieces are kept: "\"a b\" c" gives "a b", an
// empty string and "c", so callers have to drop the empty ones.
QStringList separateStringKeyToArray(const QString& text)
{
    if (text.isEmpty())
        return {};
    QStringList keys;
    static const QRegularExpression quoted(QStringLiteral("\"([^\"]*)\""));
    QString rest = text;
    for (auto it = quoted.globalMatch(text); it.hasNext();)
        keys.append(it.next().captured(1));
    rest.remove(quoted);
    // After the pairs are gone, a quote still present has no partner and is dropped instead of
    // becoming part of a key.
    rest.remove(QLatin1Char('"'));
    rest.replace(QLatin1Char(' '), QLatin1Char(','));
    rest.replace(localizedText("Space Character"), QStringLiteral(","));
    rest.replace(localizedText("Kuten Character"), QStringLiteral(","));
    keys.append(rest.split(QLatin1Char(',')));
    return keys;
}

// Tests only the keys against the value passed in; picking the value that belongs to attribute is
// up to the caller. With no keys, every value matches.
bool ContainsPredicate::matches(const QString& value) const
{
    return std::all_of(keys.begin(), keys.end(),
                       [&](const QString& key) { return value.contains(key, Qt::CaseSensitive); });
}

ContainsPredicate andPredicateForAttribute(const QString& text, const QString& attribute)
{
    ContainsPredicate predicate{attribute, {}};
    for (const QString& key : separateStringKeyToArray(text)) {
        if (!key.isEmpty())
            predicate.keys.append(key);
    }
    return predicate;
}

// Turns an entry such as "5-8,30-40,45" into 5, 6, 7, 8, 30, 31, 45. Ranges stop at day 31, but
// single numbers are taken as they are. Pieces that do not parse are skipped, and duplicates and
// the order of entry are kept.
QList<int> separateDateKeyToArray(const QString& text)
{
    constexpr int kLastDay = 31;
    QString normalized = text;
    normalized.replace(QLatin1Char(' '), QLatin1Char(','));
    normalized.replace(localizedText("Space Character"), QStringLiteral(","));
    normalized.replace(localizedText("Kuten Character"), QStringLiteral(","));
    normalized.replace(localizedText("Minus Character"), QStringLiteral("-"));
    normalized.replace(localizedText("Tilde Character"), QStringLiteral("-"));

    QList<int> days;
    for (QString piece : normalized.split(QLatin1Char(','))) {
        // An open range such as "10-" loses its dash and counts as the single day 10.
        if (piece.endsWith(QLatin1Char('-')))
            piece.chop(1);
        const qsizetype dash = piece.indexOf(QLatin1Char('-'));
        bool ok = false;
        if (dash < 0) {
            const int day = piece.toInt(&ok);
            if (ok)
                days.append(day);
            continue;
        }
        bool endOk = false;
        const int first = piece.left(dash).toInt(&ok);
        const int last = piece.mid(dash + 1).toInt(&endOk);
        if (!ok || !endOk)
            continue;
        for (int day = first; day <= last && day <= kLastDay; ++day)
            days.append(day);
    }
    return days;
}

// Returns how many units to take so that the first part is at most length long and, if possible,
// ends just after a mark. Text that already fits is taken whole.
qsizetype dividePointUpToLength(const QString& text, qsizetype length)
{
    constexpr qsizetype kSearchWindow = 200;
    if (text.size() <= length)
        return text.size();
    const qsizetype windowStart = std::max<qsizetype>(0, length - kSearchWindow);
    const QStringView window = QStringView(text).mid(windowStart, length - windowStart);
    QStringList marks{QStringLiteral("\n"), QStringLiteral(".")};
    const QString touten = localizedText("Touten Character");
    // The cut below adds 1 for the mark, which holds only for a mark of a single unit, so a longer
    // translation is left out.
    if (touten.size() == 1)
        marks.append(touten);
    // The order of the marks is their priority: a line feed anywhere in the window wins over a
    // later full stop. With length 1000 the window starts at 800, and a line feed at index 150 in
    // it gives 951.
    for (const QString& mark : marks) {
        const qsizetype at = window.lastIndexOf(mark);
        if (at >= 0)
            return windowStart + at + 1;
    }
    return length;
}

// Hours appear only from 3600 seconds on and are not padded: 3725 gives "1:02:05" and 65 gives
// "01:05".
QString stringWithTimeLong(quint64 seconds)
{
    const quint64 hours = seconds / 3600;
    const quint64 minutes = (seconds - 3600 * hours) / 60;
    const quint64 rest = seconds % 60;
    QString text;
    if (seconds >= 3600)
        text += QString::number(hours) + QLatin1Char(':');
    text += QStringLiteral("%1:").arg(minutes, 2, 10, QLatin1Char('0'));
    text += QStringLiteral("%1").arg(rest, 2, 10, QLatin1Char('0'));
    return text;
}

QString stringWithByteSize(double bytes)
{
    constexpr double kKilo = 1024.0;
    struct Step {
        double size;
        const char* unit;
    };
    const Step steps[] = {{kKilo * kKilo * kKilo * kKilo, "TB"},
                          {kKilo * kKilo * kKilo, "GB"},
                          {kKilo * kKilo, "MB"},
                          {kKilo, "KB"}};
    double value = bytes;
    const char* unit = "B";
    // The steps must run from largest to smallest, since the first one exceeded wins. The
    // comparison is strict, so 1024 still prints as "1024B", while 1536 gives "1.5KB".
    for (const Step& step : steps) {
        if (bytes > step.size) {
            value = bytes / step.size;
            unit = step.unit;
            break;
        }
    }
    // One decimal is shown below 10 and none from 10 up, so 20480 gives "20KB".
    return QString::asprintf(value >= 10 ? "%.0f%s" : "%.1f%s", value, unit);
}

bool isNumberString(const QString& text)
{
    return consistsOf(text, QStringLiteral("0123456789"));
}

bool isAlphanumericString(const QString& text)
{
    return consistsOf(text, localizedText("alphabetCharacterSet"));
}

bool isHiraganaKatanakaString(const QString& text)
{
    return consistsOf(text, localizedText("japaneseCharacterset"));
}

bool isHiraganaKatanakaAlphabetString(const QString& text)
{
    return consistsOf(text, localizedText("japaneseCharacterset") + localizedText("alphabetCharacterSet"));
}

QString escapeForStringsFile(const QString& text)
{
    QString result = text;
    result.replace(QLatin1String("\\\\"), QLatin1String("\\"));
    result.replace(QLatin1String("\\\""), QLatin1String("\""));
    // Quotes that were already escaped were reduced to bare ones just above, so each quote gets
    // one backslash here and not a second.
    result.replace(QLatin1String("\""), QLatin1String("\\\""));
    result.replace(QLatin1String("\\;"), QLatin1String(";"));
    result.replace(QLatin1String("\\\\n"), QLatin1String("\n"));
    return result;
}

QString escapedStringWithPercent(const QString& text)
{
    // Characters a URL may carry as they are; everything else is escaped.
    static const QByteArray kLegal = QByteArrayLiteral("!#$&'()*+,/:;=?@[]~-._");
    const QString escaped = QString::fromLatin1(text.toUtf8().toPercentEncoding(kLegal));
    QString withPercent = escaped;
    withPercent.replace(QLatin1String("%25"), QLatin1String("%"));
    // The percent sign is not in kLegal, so "a%20b" is first escaped to "a%2520b". If undoing just
    // that step restores the input, nothing but percent signs needed escaping, and the text is
    // returned unchanged rather than escaped twice.
    if (withPercent == text)
        return text;
    return escaped;
}

QString stringByAppendingBackSlashForCharacter(const QString& text, const QString& character)
{
    // An empty character would match at every position and advance i by 0, so the loop would never
    // end.
    if (character.isEmpty())
        return text;
    QString result;
    result.reserve(text.size() + 8);
    for (qsizetype i = 0; i < text.size();) {
        if (QStringView(text).mid(i).startsWith(character)) {
            const bool alreadyEscaped = result.size() >= 3 && result.endsWith(QLatin1Char('\\'));
            if (!alreadyEscaped)
                result.append(QLatin1Char('\\'));
            result.append(character);
            i += character.size();
        } else {
            result.append(text.at(i));
            ++i;
        }
    }
    return result;
}

std::optional<QString> stringWithContentsOfFileByAutoDetectingEncoding(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return stringWithContentsOfDataByAutoDetectingEncoding(file.readAll());
}

std::optional<QString> stringWithContentsOfDataByAutoDetectingEncoding(const QByteArray& data)
{
    return TextEncoding::decodeAutoDetecting(data);
}

std::optional<QString> stringFromUTF8DataFilePath(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return TextEncoding::decode(file.readAll(), TextEncoding::Encoding::UTF8);
}

std::optional<QString> stringFromUTF16DataFilePath(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return TextEncoding::decode(file.readAll(), TextEncoding::Encoding::UTF16);
}

int naturalCompare(const QString& text, const QString& other)
{
    // Built at the first comparison in each thread and then kept, so a later change of the default
    // locale does not reach a thread that has already compared. Numeric mode puts "file2" before
    // "file10".
    thread_local QCollator collator = [] {
        // The C locale collates by code point only; any real locale knows numbers.
        const QLocale locale = QLocale().language() == QLocale::C ? QLocale(QLocale::English) : QLocale();
        QCollator c(locale);
        c.setCaseSensitivity(Qt::CaseInsensitive);
        c.setNumericMode(true);
        c.setIgnorePunctuation(false);
        return c;
    }();
    // Compatibility normalisation folds full-width and half-width forms and
    // composed and decomposed characters together.
    const int order = collator.compare(text.normalized(QString::NormalizationForm_KC),
                                       other.normalized(QString::NormalizationForm_KC));
    // The collator promises only the sign of its result, so this reduces it to -1, 0 or 1.
    return (order > 0) - (order < 0);
}

} // namespace StringUtility
