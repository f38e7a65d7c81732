// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

// The table of contents of a tar.gz archive as the restore browser uses it:
// for each folder path inside the archive (without a trailing "/", "" for
// the top level) the list of its entries in archive order, each a dictionary
// with "Name" (the member's last component), "FileSize" (the size as text)
// and "Date" (short date and time); also "Folder" (whether it is one) and
// "ModifiedNs" (the exact time) for comparing with the source. Read with
// libarchive, never by parsing the text a tar program prints.
namespace ArchiveListing {

// None when the archive cannot be read (the reason in `error`).
std::optional<QVariantMap> read(const QString& archivePath, QString* error = nullptr);

} // namespace ArchiveListing
