// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "schedule/ScriptingCommands.h"
#include "sets/BackupSet.h"

#include <QString>
#include <QVariantMap>

// A set's fields as other programs read and change them, by archive key.
//
// A change is checked whole before anything is applied: an unknown or
// read-only key, a value of the wrong kind or one that means nothing for its
// key (a style out of range, a path that is not absolute, an hour of 25)
// changes nothing and is named in the error. Values may come typed or as
// text ("true", "42", "a,b" for lists). The FTP account is changed through
// "FTPInfo.hostName", "FTPInfo.userName", "FTPInfo.directory" and
// "FTPInfo.password"; the password goes to the password store only and is
// never read back.
namespace SetFields {

// The set's archived fields (dates as ISO 8601 text, the FTP account
// without its password) and its status.
QVariantMap describe(const BackupSet& set);
// One line of a listing: id, name, style, paths, ready, running, last
// backup, duration, folder.
QVariantMap summary(const BackupSet& set);

// Empty when the fields were applied; otherwise why nothing was.
QString apply(BackupSet& set, const QVariantMap& fields);

// The keys `apply` takes.
QStringList editableKeys();

// Where a set keeps its versions: taken from the set on the main thread,
// then read on any thread.
struct HistoryPlace {
    QString destination;
    QString historyFolder; // "" the default place beside the destination
    qint64 setID = 0; // whose generations they are
    // A whole-folder archive set: its versions are those of this archive
    // (its name in the destination and in each generation).
    QString archiveName;
    bool ftp = false;
    bool folder = false;
};
HistoryPlace historyPlace(const BackupSet& set);
// Every version of the item at `path` (relative to the backup's root) and,
// for a folder, the items only the history still holds; dates as ISO 8601
// (UTC). Only reads.
ScriptTarget::ItemVersions versions(const HistoryPlace& place, const QString& path);
// Why no version `version` of the item is kept; empty when one is.
QString missingVersion(const HistoryPlace& place, const QString& path, const QString& version);
// The name of the newest generation that keeps the item, when the backup
// itself no longer holds it; empty otherwise.
QString latestKeptVersion(const HistoryPlace& place, const QString& path);

} // namespace SetFields
