// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class FileSystem;

// Where a restore may write. A folder of the user's choice never touches the
// set's source: not the file system's root, not the source, nothing inside
// it, not the folder that holds it. On the way from the folder a restore
// writes into (the source, or the chosen folder) down to an item's place, a
// restore follows no symbolic link: the item would land somewhere else.
namespace RestoreTarget {

// The path with the links of the part that exists resolved; the part that
// does not exist yet is kept as written (cleaned).
QString resolved(const QString& path);

// Why a restore into `target` is refused for a set whose source is
// `source`; empty when it is not. Both are compared as written and resolved.
QString problemWithTarget(const QString& target, const QString& source);

// Why an item restored into a chosen folder may not be put at `place`: it
// is the source or holds it. Empty when it may.
QString problemWithPlace(const QString& place, const QString& source);

// Whether an item put at `place` meets `folder`: it is the folder, lies
// inside it, or holds it (as written or resolved).
bool meets(const QString& place, const QString& folder);

// The first symbolic link on the way from `root` (not itself: the set or
// the user names it) down to the folder that holds `path`; empty when
// there is none (or `path` is not below `root`). What does not exist yet
// ends the way: the restore makes it as a folder.
QString linkOnTheWay(FileSystem& files, const QString& root, const QString& path);

// The reason of an item not restored because of such a link.
QString linkReason(const QString& link);

} // namespace RestoreTarget
