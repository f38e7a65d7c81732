// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

struct stat;

// The archives a set wrote itself, kept in "<data folder>/<id>.archives": one
// line per archive put in place, with the identity of its file (device,
// inode, size, modification time). A restore trusts what only the set's own
// archives may bring back (set-user-ID bits, devices, file capabilities) to
// an archive whose identity is recorded and which no one but the restoring
// user (or root) could have written: owned by one of them, not writable by
// every user. A file put in the backup folder by someone else, or an archive
// changed since, is no archive of the set's.
namespace ArchiveRecord {

QString recordFilePath(qint64 setID);
// Records the archive now at the path as one the set made.
void record(qint64 setID, const QString& archivePath);
// Keeps the record to a bounded length (once a run, before it records).
void compact(qint64 setID, const QString& backupFolder);
// Whether the file with these facts is an archive the set made, to be
// restored by the current user.
bool madeBySet(qint64 setID, const struct stat& facts);

} // namespace ArchiveRecord
