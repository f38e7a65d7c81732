// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVariant>

class BackupSet;

// The sizes of a set's texts that people use, on every way in (an import,
// the bus's Create and Change, the window): far more than any real name,
// path or script, and far less than what would make an answer about the
// sets too large for the bus (a list of every set, a set's fields).
namespace SetBounds {

// Characters of a name, a path, a server, user or folder name, a filter
// entry, a tag.
constexpr qsizetype kMaxTextChars = 4096;
// Characters of a launch or finish script.
constexpr qsizetype kMaxScriptChars = 65536;
// Entries of one of a set's lists (extensions, names, paths, tags, times),
// and the characters of all its entries together.
constexpr qsizetype kMaxListEntries = 10000;
constexpr qsizetype kMaxListChars = qsizetype(1) << 20;

// Whether the key holds a script (launchScript, finishScript).
bool isScriptKey(const QString& key);
// The characters a text of the key may have: a script's, a list written as
// one text ("exceptNamesString" and the like: as many as a script), or a
// name's.
qsizetype maxChars(const QString& key);
// Why the value is too large for the field (a text, a list of texts or of
// {"tag": text}); empty when it is not.
QString whyTooLarge(const QString& key, const QVariant& value);
// The same for a set's archive and the nodes below it, with the set's name
// (cut short) in the reason.
QString whyArchiveTooLarge(const QJsonObject& archive);

// Brings a stored set (not its children) within the bounds, for a data file
// written before they held: a text past its bound is cut short, a script
// past its bound is removed (a part of a command is not run), a list keeps
// its first entries within the bounds. The keys changed, for the system log.
QStringList cutToBounds(BackupSet& set);

} // namespace SetBounds
