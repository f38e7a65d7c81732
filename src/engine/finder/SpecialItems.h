// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/finder/FileResult.h"
#include "engine/finder/FileSystem.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <sys/types.h>

// Items that hold no data of their own: symbolic links, FIFOs, device nodes
// and sockets. A copy of one is made the way cp -a makes it (symlink(2) with
// the same text, mkfifo, mknod), never by reading it: a FIFO nobody writes to
// would hold the run for ever.
namespace SpecialItems {

enum class Kind { None, SymbolicLink, FIFO, Device, Socket };

Kind kindOf(mode_t mode);
inline Kind kindOf(const ItemInfo& item) { return kindOf(item.mode); }
// A FIFO or a device node: made, not read.
inline bool isNode(const ItemInfo& item)
{
    const Kind kind = kindOf(item);
    return kind == Kind::FIFO || kind == Kind::Device;
}
// Whether this process may make device nodes (root with the right to).
bool mayMakeDevices();

// The text a symbolic link holds; nothing when it is not a link or cannot be read.
std::optional<QByteArray> linkText(const QString& path);
// Whether the copy is the same item as its source as far as the kind and,
// for a link, its text go: a link whose text changed, or an item of
// another kind in the copy's place, is no copy of it.
bool sameKindAndTarget(const QString& source, const ItemInfo& item, const QString& copy, const ItemInfo& copyInfo);

// Makes at `to` (nothing there) a link with the same text, a FIFO or a device
// like the one at `from`, with its mode, owner (where permitted) and times.
FileResult makeLike(const QString& from, const QString& to);

} // namespace SpecialItems
