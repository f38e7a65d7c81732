// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace LinkText {

// The text a symbolic link holds (readlink(2)), as bytes; nothing when the
// item is not a link or cannot be read.
std::optional<QByteArray> of(const QString& path);

} // namespace LinkText
