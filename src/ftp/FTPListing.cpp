// SPDX-License-Identifier: GPL-3.0-or-later
#include "ftp/FTPListing.h"

#include "util/FileName.h"


#include <algorithm>
#include <array>

namespace FTPListing {

namespace {

// "20261213093015" or "20261213093015.123" (UTC).
QDateTime machineTime(const QByteArray& value)
{
    // A value too short for date and time gives an invalid QDateTime. The entry survives that:
    // makeEntry only leaves hasDate false.
    if (value.size() < 14)
        return {};
    QDateTime time = QDateTime::fromString(QString::fromLatin1(value.left(14)), QStringLiteral("yyyyMMddHHmmss"));
    if (!time.isValid())
        return {};
    // fromString reads the digits as local time. Setting the spec relabels the same clock reading
    // as UTC without shifting it, so 09:30:15 stays 09:30:15.
    time.setTimeSpec(Qt::UTC);
    if (value.size() > 15 && value.at(14) == '.') {
        // The digits are a decimal fraction, so padding goes on the right: ".5" becomes "500",
        // half a second, and ".123456" is cut to 123 ms.
        QByteArray fraction = value.mid(15, 3);
        while (fraction.size() < 3)
            fraction.append('0');
        bool ok = false;
        const int ms = fraction.toInt(&ok);
        if (ok)
            time = time.addMSecs(ms);
    }
    return time;
}

// The fields of a line separated by runs of blanks; `rest` receives what
// follows the first `count` fields (the name may hold blanks).
QList<QByteArray> leadingFields(const QByteArray& line, int count, QByteArray* rest)
{
    QList<QByteArray> fields;
    qsizetype at = 0;
    while (fields.size() < count) {
        while (at < line.size() && (line.at(at) == ' ' || line.at(at) == '\t'))
            ++at;
        // The line ran out before `count` fields were found. The list comes back empty and `rest`
        // stays untouched, so callers check the size before using either.
        if (at >= line.size())
            return {};
        const qsizetype start = at;
        while (at < line.size() && line.at(at) != ' ' && line.at(at) != '\t')
            ++at;
        fields.append(line.mid(start, at - start));
    }
    // One blank separates the last field from the name; more belong to it.
    if (at < line.size())
        ++at;
    *rest = line.mid(at);
    return fields;
}

// Whether a line has the shape of a listing line: MLSD's "facts; name", the
// Unix layout's mode string, the DOS layout's date. What has none of these
// is the rest of a name broken by a line end (or a "total" line).
bool looksLikeListingLine(const QByteArray& line, bool machineReadable)
{
    if (machineReadable) {
        const qsizetype space = line.indexOf(' ');
        return space > 0 && line.left(space).contains('=');
    }
    // at(0) needs a non-empty line; parse skips empty ones before asking.
    if (line.at(0) >= '0' && line.at(0) <= '9')
        return line.size() > 8 && (line.at(2) == '-' || line.at(2) == '/');
    static const QByteArray kinds = "-dlcbpsD";
    // One kind letter and nine permission characters must match. "total 12345" is long enough but
    // fails on its first letter.
    return line.size() >= 10 && kinds.contains(line.at(0))
        && std::all_of(line.begin() + 1, line.begin() + 10, [](char c) { return QByteArray("-rwxsStTlL").contains(c); });
}

// Gives 1 to 12 in any letter case, "Dec" being 12, or 0 for an unknown word, on which
// parseUnixLine rejects the line.
int monthNumber(const QByteArray& name)
{
    static constexpr std::array<const char*, 12> months = {"jan", "feb", "mar", "apr", "may", "jun",
                                                           "jul", "aug", "sep", "oct", "nov", "dec"};
    const QByteArray lower = name.toLower();
    for (size_t i = 0; i < months.size(); ++i) {
        if (lower == months[i])
            return int(i) + 1;
    }
    return 0;
}

} // namespace

Entry makeEntry(const QByteArray& name, int type, qint64 size, const QDateTime& modified)
{
    // The check runs on the raw bytes, before decoding. A name failing it gives an empty entry
    // with refusedName unset, so parse drops it without adding it to the refused list.
    if (!isSafeName(name))
        return {};
    Entry result;
    result.name = FileName::decoded(name);
    // Unlike an unsafe name, this one stays in the entry, because parse needs it to report what
    // was left out. The flag alone makes isValid() false.
    result.refusedName = hasControlCharacters(result.name);
    result.type = type;
    result.size = size;
    result.hasDate = modified.isValid();
    // The 0 is only a filler, as it is also a real date (1970). Readers must go by hasDate.
    result.modifiedMs = result.hasDate ? modified.toMSecsSinceEpoch() : 0;
    return result;
}


bool hasControlCharacters(QStringView text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

QString withControlCharactersShown(QStringView text)
{
    QString shown;
    shown.reserve(text.size() + 8);
    // Control characters without a short form become two upper-case hex digits: 0x1b is written
    // \x1B and 0x01 is written \x01.
    for (const QChar c : text) {
        if (c == u'\t')
            shown.append(QStringLiteral("\\t"));
        else if (c == u'\r')
            shown.append(QStringLiteral("\\r"));
        else if (c == u'\n')
            shown.append(QStringLiteral("\\n"));
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            shown.append(QStringLiteral("\\x") + QString::number(c.unicode(), 16).rightJustified(2, QLatin1Char('0')).toUpper());
        else
            shown.append(c);
    }
    return shown;
}

bool isSafeName(const QByteArray& name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\0');
}

Entry parseMachineLine(const QByteArray& line)
{
    // "fact=value;fact=value; name"
    const qsizetype space = line.indexOf(' ');
    // The first blank ends the facts. Everything after it is the name, further blanks included.
    if (space < 0)
        return {};
    const QByteArray name = line.mid(space + 1);
    int type = 0;
    qint64 size = 0;
    QDateTime modified;
    for (const QByteArray& fact : line.left(space).split(';')) {
        const qsizetype equals = fact.indexOf('=');
        // Also skips the empty piece that split leaves after the closing semicolon.
        if (equals <= 0)
            continue;
        const QByteArray key = fact.left(equals).toLower();
        const QByteArray value = fact.mid(equals + 1);
        if (key == "type") {
            const QByteArray kind = value.toLower();
            if (kind == "cdir" || kind == "pdir")
                return {}; // the folder itself and its parent
            // A kind matching none of these keeps type 0, and the item is still listed.
            if (kind == "dir")
                type = kFolderType;
            else if (kind == "file")
                type = kFileType;
            else if (kind.startsWith("os.unix=symlink") || kind.startsWith("os.unix=slink"))
                type = kLinkType;
        } else if (key == "size" || key == "sizd") {
            size = value.toLongLong();
        } else if (key == "modify") {
            modified = machineTime(value);
        }
    }
    return makeEntry(name, type, size, modified);
}

Entry parseUnixLine(const QByteArray& line, const QDateTime& now)
{
    // "drwxr-xr-x 2 owner group 4096 Dec 13 09:30 name" (time or year)
    QByteArray rest;
    const QList<QByteArray> fields = leadingFields(line, 8, &rest);
    // parseUnixLine relies on eight columns before the name; fewer give an empty list here.
    if (fields.size() < 8 || fields.at(0).size() < 10)
        return {};
    const char kind = fields.at(0).at(0);
    const int type = kind == 'd' ? kFolderType : kind == '-' ? kFileType : kind == 'l' ? kLinkType : 0;
    bool sizeOk = false;
    const qint64 size = fields.at(4).toLongLong(&sizeOk);
    const int month = monthNumber(fields.at(5));
    const int day = fields.at(6).toInt();
    // These checks also catch shifted columns. Without a group, as in "-rw-r--r-- 1 owner 4096 Dec
    // 13 09:30 name", field 4 is "Dec", which is no size, and the line is dropped.
    if (!sizeOk || month == 0 || day < 1 || day > 31)
        return {};
    QByteArray name = rest;
    if (type == kLinkType) {
        // A link's line also tells its target; only the part before the first arrow is the link's
        // own name. An arrow at the very start is left alone, since cutting there would empty the
        // name.
        const qsizetype arrow = name.indexOf(" -> ");
        if (arrow > 0)
            name.truncate(arrow);
    }
    QDateTime modified;
    const QByteArray& timeOrYear = fields.at(7);
    if (timeOrYear.contains(':')) {
        // Within the last half year: the year is the one that puts it in the past.
        const QTime time = QTime::fromString(QString::fromLatin1(timeOrYear), QStringLiteral("H:mm"));
        int year = now.date().year();
        QDateTime candidate(QDate(year, month, day), time, Qt::UTC);
        // With now at 5 January 2027, "Dec 13 09:30" first becomes December 2027, which lies
        // ahead, so 2026 is taken. The two days of leeway keep a file from a server whose clock
        // runs slightly ahead from being dated a year back.
        if (candidate > now.addDays(2))
            candidate = QDateTime(QDate(year - 1, month, day), time, Qt::UTC);
        modified = candidate;
    } else {
        // A line with a year tells no time of day, so midnight UTC stands in for it.
        modified = QDateTime(QDate(timeOrYear.toInt(), month, day), QTime(0, 0), Qt::UTC);
    }
    return makeEntry(name, type, size, modified);
}

Entry parseDosLine(const QByteArray& line)
{
    // "12-13-26  09:30AM       <DIR>          name" or "... 1234 name"
    QByteArray rest;
    const QList<QByteArray> fields = leadingFields(line, 3, &rest);
    if (fields.size() < 3)
        return {};
    const QList<QByteArray> dateParts = fields.at(0).split('-');
    if (dateParts.size() != 3)
        return {};
    int year = dateParts.at(2).toInt();
    // Two-digit years turn at 70: 26 is 2026, 69 is 2069, 70 is 1970. A four-digit year is kept as
    // it is.
    if (dateParts.at(2).size() <= 2)
        year += year < 70 ? 2000 : 1900;
    // The layout puts the month first, so "12-13-26" is passed as 2026, 12, 13.
    const QDate date(year, dateParts.at(0).toInt(), dateParts.at(1).toInt());
    QTime time = QTime::fromString(QString::fromLatin1(fields.at(1).toUpper()), QStringLiteral("hh:mmAP"));
    // Without an AM or PM mark the time is read as a 24-hour clock, such as "21:30".
    if (!time.isValid())
        time = QTime::fromString(QString::fromLatin1(fields.at(1)), QStringLiteral("H:mm"));
    if (!date.isValid() || !time.isValid())
        return {};
    const bool folder = fields.at(2).toUpper() == "<DIR>";
    // A folder has "<DIR>" in the size column, so there is no number to check and the flag starts
    // out true.
    bool sizeOk = folder;
    const qint64 size = folder ? 0 : fields.at(2).toLongLong(&sizeOk);
    if (!sizeOk)
        return {};
    // The name follows after the padding of the size column.
    return makeEntry(rest.trimmed().isEmpty() ? QByteArray() : rest.mid(rest.indexOf(rest.trimmed().at(0))),
                 folder ? kFolderType : kFileType, size, QDateTime(date, time, Qt::UTC));
}

QDateTime Entry::modified() const
{
    return hasDate ? QDateTime::fromMSecsSinceEpoch(modifiedMs, Qt::UTC) : QDateTime();
}

QVariantMap Entry::toMap() const
{
    QVariantMap map{{QStringLiteral("kCFFTPResourceName"), name},
                    {QStringLiteral("kCFFTPResourceType"), type},
                    {QStringLiteral("kCFFTPResourceSize"), size}};
    // An unknown date leaves the key out instead of storing an invalid one.
    if (hasDate)
        map.insert(QStringLiteral("kCFFTPResourceModDate"), modified());
    return map;
}

// Works one line behind: an entry is held in `previous` until the next listing line or the end of
// the text shows that its name is complete. Entries keep the server's order.
QList<Entry> parse(const QByteArray& text, bool machineReadable, const QDateTime& now, QStringList* refused)
{
    QList<Entry> entries;
    Entry previous; // the entry of the line before, while the next may continue its name
    // Clearing the entry matters: if the next line fails to parse, nothing old is left for a later
    // fragment to attach to.
    const auto settle = [&](Entry& entry) {
        if (entry.isValid())
            entries.append(entry);
        else if (entry.refusedName && refused)
            refused->append(withControlCharactersShown(entry.name));
        entry = {};
    };
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        if (!looksLikeListingLine(line, machineReadable)) {
            // The rest of a name that held a line break (the transfer turns a
            // lone carriage return into a line end too): that name is refused,
            // never taken for its first part.
            if (!previous.name.isEmpty()) {
                // A name sent as "a", line end, "b" is rebuilt whole and reported as a\nb. With no
                // name held, as for a "total" line at the top, the fragment is simply skipped.
                previous.name += QLatin1Char('\n') + FileName::decoded(line);
                previous.refusedName = true;
            }
            continue;
        }
        // Must come before `previous` is overwritten, or the finished entry would be lost.
        settle(previous);
        if (machineReadable)
            previous = parseMachineLine(line);
        else if (line.at(0) >= '0' && line.at(0) <= '9')
            previous = parseDosLine(line);
        else
            previous = parseUnixLine(line, now);
    }
    // No further line follows to settle the last entry.
    settle(previous);
    return entries;
}

} // namespace FTPListing
