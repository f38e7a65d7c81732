// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Reads a file that comes from outside or may have been replaced: only a
// plain file (a link is followed) of at most `maxBytes` is read. A folder, a
// pipe that may never answer, a device that never ends (a link to
// /dev/zero) or a file past the bound is refused unread, with the reason in
// words for the user; `missing` tells a file that is not there apart.
namespace BoundedFile {

std::optional<QByteArray> read(const QString& path, qint64 maxBytes, QString* why = nullptr, bool* missing = nullptr);

} // namespace BoundedFile
