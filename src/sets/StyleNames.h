// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The words a command line uses for backup styles and log levels, beside
// their numbers: "synchronize" is style 2, "everything" log level 1.
namespace StyleNames {

// "" for a number that names no style or level.
QString styleKeyword(int style);
QString logLevelKeyword(int level);
// A keyword (any case) or a number, as written; none when it is neither.
std::optional<int> styleNumber(const QString& written);
std::optional<int> logLevelNumber(const QString& written);
QStringList styleKeywords();
QStringList logLevelKeywords();

} // namespace StyleNames
