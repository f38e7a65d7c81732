// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The scripts a set runs before and after a run, and the scripts handed
// between the programs: either a tell block addressed to an application,
//
//   tell application "Vantory3" to backup with name "Photos"
//   tell application "Finder"
//       sleep
//   end tell
//
// or any other text, which is a shell script for /bin/sh. A name in quotation
// marks writes a backslash or a quotation mark with a backslash before it,
// and a line end as \n.
namespace ScriptInterpreter {

struct TellBlock {
    QString application;
    QStringList commands; // one per line, trimmed, without empty lines
};

struct Script {
    std::optional<TellBlock> tell; // none: a shell script
    QString text;
};

// Nothing when the text looks like a tell block but is not a well-formed one
// (it does not compile).
std::optional<Script> parse(const QString& text);

// A quoted text as scripts write it: "Photos \"2024\"".
QString quoted(const QString& text);
// The text of a quoted text at `position` (which points at the opening
// quotation mark); `end` is set just after the closing one.
std::optional<QString> readQuoted(const QString& text, qsizetype position, qsizetype* end);

} // namespace ScriptInterpreter
