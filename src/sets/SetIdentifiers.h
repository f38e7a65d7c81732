// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

// The identifiers that living nodes hold, and the choice of new ones.
//
// A node's identifier names its log file, its timer and its target in
// scripts, so no two nodes may share one: a new identifier is never one that
// a node holds now, also when "LastID" lags behind the tree (a restored
// data file, a hand-edited settings file) or is at the top of the range.
namespace SetIdentifiers {

// A node took or gave up an identifier (its construction, a change of it,
// its end). Any thread.
void hold(qint64 id);
void release(qint64 id);
bool isHeld(qint64 id);

// The first of `count` identifiers in a row after `last`, none of them held
// now. Where the numbers after `last` would pass the largest 64-bit integer,
// or `last` is below 0, the search starts again at 1.
qint64 freeBlockAfter(qint64 last, qint64 count);

// `last` + 1 where that does not overflow, else `last` (the next new
// identifier is then found from 1 on).
qint64 successor(qint64 last);

} // namespace SetIdentifiers
