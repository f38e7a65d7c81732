// SPDX-License-Identifier: GPL-3.0-or-later
#include "sets/StyleNames.h"

#include <array>
#include <utility>

namespace {

using Names = std::pair<int, const char*>;

// Both directions of lookup and the keyword list read this table, and its order is the order of
// that list. The array size must grow with the entries: too small does not compile, too large
// leaves an entry with number 0 and no name.
constexpr std::array<Names, 11> kStyles{{{1, "add"},
                                         {2, "synchronize"},
                                         {3, "compress"},
                                         {4, "switch-back"},
                                         {5, "compress-each"},
                                         {6, "ftp"},
                                         {7, "update"},
                                         {8, "selectional-copy"},
                                         {9, "selectional-synchronize"},
                                         {10, "selectional-switch-back"},
                                         {11, "ftp-synchronize"}}};

// 0 is a real level here, so a failed lookup cannot be told by a 0.
constexpr std::array<Names, 4> kLogLevels{{{0, "free-space-only"}, {1, "everything"}, {2, "copied"}, {3, "copied-and-removed"}}};

template <std::size_t N>
QString keyword(const std::array<Names, N>& names, int number)
{
    for (const auto& [value, name] : names) {
        if (value == number)
            return QString::fromLatin1(name);
    }
    return {};
}

// Text that reads as a whole number is compared with the numbers alone, other text with the names
// alone: " 7 " and "Update" both give 7, while "12" gives none for a style. A number too large for
// an int does not parse and so matches no name either.
template <std::size_t N>
std::optional<int> number(const std::array<Names, N>& names, const QString& written)
{
    const QString text = written.trimmed();
    bool isNumber = false;
    const int given = text.toInt(&isNumber);
    for (const auto& [value, name] : names) {
        if (isNumber ? value == given : text.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

template <std::size_t N>
QStringList keywords(const std::array<Names, N>& names)
{
    QStringList all;
    // Keywords come in table order, not sorted, so the log levels begin with "free-space-only".
    for (const auto& entry : names)
        all.append(QString::fromLatin1(entry.second));
    return all;
}

} // namespace

namespace StyleNames {

QString styleKeyword(int style)
{
    return keyword(kStyles, style);
}

QString logLevelKeyword(int level)
{
    return keyword(kLogLevels, level);
}

std::optional<int> styleNumber(const QString& written)
{
    return number(kStyles, written);
}

std::optional<int> logLevelNumber(const QString& written)
{
    return number(kLogLevels, written);
}

QStringList styleKeywords()
{
    return keywords(kStyles);
}

QStringList logLevelKeywords()
{
    return keywords(kLogLevels);
}

} // namespace StyleNames
