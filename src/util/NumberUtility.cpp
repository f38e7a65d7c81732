// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/NumberUtility.h"

#include <QCoreApplication>
#include <QLocale>

#include <cmath>

namespace NumberUtility {

// Turns durations, byte counts and dates into text for display, and evaluates short arithmetic
// statements. The duration functions choose units by strict comparison and pass the unit names
// through localizedText, which also supplies the multiplication sign the evaluator accepts. The
// evaluator and the bracket expander call each other: the expander hands the text inside a pair of
// brackets to the evaluator and puts the value in its place, until plain numbers and operators
// remain. No state is kept between calls.
QString localizedText(const char* key)
{
    const QString translated = QCoreApplication::translate("NumberUtility", key);
    // Without a translation, translate() returns the key itself; for this key the sign has to
    // stand in for it.
    if (translated == QLatin1String("Multiple Character"))
        return QString(QChar(0x00D7)); // ×
    return translated;
}

namespace {

// The shortest decimal text of a value, cut (never rounded) to `length` characters.
QString cutNumber(double value, qsizetype length)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest).left(length);
}

// 12.7 is floored to 12, written as "12" and gives 2; the 'f' format keeps an exponent out of the
// count.
qsizetype integerDigits(double value)
{
    return QString::number(std::floor(value), 'f', 0).size();
}

QString twoDigits(long long value)
{
    return value > 9 ? QString::number(value) : QStringLiteral("0%1").arg(value);
}

} // namespace

QString timeStringFromSecond(double seconds)
{
    if (std::isnan(seconds) || seconds < 0)
        return {};
    QString number;
    const char* unit = nullptr;
    // The limits are strict: exactly 3600 seconds read as 60 minutes, and exactly 60 as 60
    // seconds.
    if (seconds > 3600) {
        const double hours = seconds / 3600;
        // 5400 seconds are 1.5 hours and keep three characters, "1.5"; 45720 seconds are 12.7
        // hours and are cut to "12".
        number = cutNumber(hours, hours < 10 ? 3 : integerDigits(hours));
        unit = " Hours";
    } else if (seconds > 60) {
        const double minutes = seconds / 60;
        number = cutNumber(minutes, minutes < 10 ? 3 : 2);
        unit = " Minutes";
    } else {
        number = cutNumber(seconds, seconds < 1 ? 3 : (seconds < 10 ? 1 : 2));
        unit = " Seconds";
    }
    return number + localizedText(unit);
}

QString detailedTimeStringFromSecond(double seconds)
{
    if (std::isnan(seconds) || seconds < 0)
        return {};
    double rest = seconds;
    long long days = 0;
    long long hours = 0;
    QString text;
    // Exactly 86400 seconds do not count as a day yet: they become 24 hours, 00 minutes and 00.00
    // seconds.
    if (rest > 86400) {
        days = static_cast<long long>(rest / 86400);
        text += QString::number(days) + localizedText(" Days");
        rest -= static_cast<double>(days) * 86400;
    }
    if (rest > 3600) {
        hours = static_cast<long long>(rest / 3600);
        rest -= static_cast<double>(hours) * 3600;
        text += twoDigits(hours) + localizedText(" Hours");
    } else if (days >= 1) {
        // Below a larger unit an empty one is still written: 86405 seconds give 1 day, 00 hours,
        // 00 minutes and 05.00 seconds.
        text += QStringLiteral("00") + localizedText(" Hours");
    }
    if (rest > 60) {
        const auto minutes = static_cast<long long>(rest / 60);
        rest -= static_cast<double>(minutes) * 60;
        text += twoDigits(minutes) + localizedText(" Minutes");
    } else if (days > 0 || hours >= 1) {
        text += QStringLiteral("00") + localizedText(" Minutes");
    }
    text += QString::asprintf(rest < 10 ? "0%.2f" : "%.2f", rest) + localizedText(" Seconds");
    return text;
}

QString fileSizeString(double bytes)
{
    constexpr double kKilo = 1024.0;
    double value = bytes;
    QString unit = QStringLiteral("B");
    if (bytes > kKilo * kKilo * kKilo) {
        value = bytes / (kKilo * kKilo * kKilo);
        unit = QStringLiteral("GB");
    } else if (bytes > kKilo * kKilo) {
        value = bytes / (kKilo * kKilo);
        unit = QStringLiteral("MB");
    } else if (bytes > kKilo) {
        value = bytes / kKilo;
        unit = QStringLiteral("KB");
    }
    QLocale locale;
    // Without this option many locales would write 1024 as "1,024".
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(value, 'f', value >= 10 ? 0 : 1) + unit;
}

double add(double value, double other) { return value + other; }
double subtract(double value, double other) { return value - other; }
double multiply(double value, double other) { return value * other; }
double divide(double value, double other) { return value / other; }
double increment(double value) { return value + 1; }
double decrement(double value) { return value - 1; }

bool hasAnyKey(double value, const QVariantList& numbers)
{
    // An element that does not convert to a number is passed over instead of counting as 0.
    return std::any_of(numbers.begin(), numbers.end(), [value](const QVariant& number) {
        bool ok = false;
        const double other = number.toDouble(&ok);
        return ok && other == value;
    });
}

QString shortTimeDateFormatString(const QDateTime& date)
{
    return QLocale().toString(date.toLocalTime(), QLocale::ShortFormat);
}

QString longTimeDateFormatString(const QDateTime& date)
{
    return QLocale().toString(date.toLocalTime(), QLocale::LongFormat);
}

namespace {

bool isOperator(QChar c)
{
    return c == u'+' || c == u'-' || c == u'*' || c == u'/';
}

double readNumber(QStringView text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok ? value : 0.0;
}

} // namespace

double numberWithCalcurationStatement(const QString& statement)
{
    if (statement.isEmpty())
        return 0;
    QString text = statement;
    // "1,000 + 2 =" becomes "1000+2".
    text.remove(QLatin1Char(',')).remove(QLatin1Char('=')).remove(QLatin1Char(' '));
    const QString multiple = localizedText("Multiple Character");
    // QString::replace with an empty search text would insert "*" around every character.
    if (!multiple.isEmpty())
        text.replace(multiple, QStringLiteral("*"));
    // Brackets must be gone before the scan below, which knows only numbers and operators.
    text = expandBracketOfStatement(text, u'[', u']');
    text = expandBracketOfStatement(text, u'{', u'}');
    text = expandBracketOfStatement(text, u'(', u')');

    qsizetype pos = 0;
    // Leaves pos on the next operator or at the end. An empty piece reads as 0, so "-3" is worked
    // out as 0-3.
    auto nextNumber = [&]() {
        const qsizetype start = pos;
        while (pos < text.size() && !isOperator(text.at(pos)))
            ++pos;
        return readNumber(QStringView(text).mid(start, pos - start));
    };
    double sum = 0;
    // The term collects products and moves into sum at the next + or -. For "2+3*4-5": sum 2 and
    // term 3, then term 12, then sum 14 and term -5, which gives 9.
    double term = nextNumber();
    while (pos < text.size()) {
        const qsizetype start = pos;
        while (pos < text.size() && isOperator(text.at(pos)))
            ++pos;
        const QStringView run = QStringView(text).mid(start, pos - start);
        const double number = nextNumber();
        if (run == u"*") {
            term *= number;
        } else if (run == u"/") {
            term /= number;
        } else if (run == u"-") {
            sum += term;
            term = -number;
        } else {
            sum += term;
            term = number;
        }
    }
    return sum + term;
}

QString expandBracketOfStatement(const QString& text, QChar open, QChar close)
{
    QString result = text;
    if (!result.contains(open) && !result.contains(close))
        return result;
    while (result.contains(open) && result.contains(close)) {
        // The first closing bracket and the last opening one before it enclose an innermost pair:
        // "(1+2)" in "((1+2)*3)".
        const qsizetype closeAt = result.indexOf(close);
        const qsizetype openAt = result.lastIndexOf(open, closeAt);
        if (openAt < 0)
            return QStringLiteral("0");
        const QString bracketed = result.mid(openAt, closeAt - openAt + 1);
        const double value = numberWithCalcurationStatement(bracketed.mid(1, bracketed.size() - 2));
        // The value goes on with six decimals and no exponent, whose sign would be taken for an
        // operator. Equal bracketed texts have equal values and are replaced together; each pass
        // removes a pair, so the loop ends.
        result.replace(bracketed, QString::asprintf("%f", value));
    }
    // A bracket without its partner, as in "(1+2", turns the whole text into 0.
    if (result.contains(open) || result.contains(close))
        return QStringLiteral("0");
    return result;
}

} // namespace NumberUtility
