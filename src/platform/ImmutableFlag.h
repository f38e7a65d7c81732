// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The inode's immutable flag (chattr +i), which stands for a locked item.
// Where the file system or the privileges do not allow it, an item is simply
// not locked and cannot be locked.
namespace ImmutableFlag {

bool isLocked(const QString& path);
bool setLocked(const QString& path, bool locked);

} // namespace ImmutableFlag
