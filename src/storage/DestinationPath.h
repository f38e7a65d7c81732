// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "storage/DestinationResult.h"

#include <QString>
#include <QStringList>

// The paths a destination takes: relative to its root, "a/b/c", "" for the
// root itself. Every operation checks its paths here before anything is sent
// or touched, so that no backend ever sees one that leads out of the root.
namespace DestinationPath {

// The longest name of one item, in bytes (what Linux and most servers allow).
inline constexpr qsizetype kMaxNameBytes = 255;

// Refused: an absolute path, a leading, trailing or doubled "/", a "." or
// ".." step, a control character (it would end or split a server's
// command), a name past kMaxNameBytes. The root ("") only when `rootAllowed`.
DestinationResult check(const QString& path, bool rootAllowed = false);
// check(), and the item's name may not be one the layer makes for its own
// items being written (PartialName): such an item is skipped by walks and
// removed as a leftover, so no caller's item may take such a name.
DestinationResult checkNewItem(const QString& path);

// "a/b" for "a/b/c"; "" for "c".
QString parentOf(const QString& path);
// "c" for "a/b/c".
QString nameOf(const QString& path);
// The folders on the way, outermost first: "a", "a/b" for "a/b/c".
QStringList foldersOnTheWay(const QString& path);

} // namespace DestinationPath
