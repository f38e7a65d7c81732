// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHash>
#include <QString>

// A table of texts: a JSON object from key to text, read from a file or a
// resource. A table that cannot be read is empty, with a system-log line.
namespace TextTable {

QHash<QString, QString> read(const QString& path);

} // namespace TextTable
