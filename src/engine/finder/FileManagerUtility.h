#pragma once

#include "platform/MountTable.h"

#include <QHash>
#include <QString>

// File services of the engine beyond plain copying.
namespace FileManagerUtility {

// A folder (links followed); a package counts as a file, except "iPhoto Library".
bool fileIsDirectory(const QString& path);
// 0 when a is missing, 1 when b is missing, else a's modification time against b's (-1, 0, 1).
int compareModificationDate(const QString& a, const QString& b);
// Creates the destination folder (and missing parents) with the source folder's
// attributes and Finder information.
bool copyFolderFrom(const QString& source, const QString& destination);
// Creates every missing folder along the path when nothing exists there.
void makeFoldersToPath(const QString& path);
// Unpacks a tar.gz archive into a folder. Members that are absolute, climb
// with "..", or lead through a symbolic link are refused (the system log
// names them). False when either path is missing or the archive cannot be read.
bool unarchiveFile(const QString& archive, const QString& folder);
// A file's size; for a folder the sizes of everything below it.
quint64 calcSizeOfDirectory(const QString& path);

// A stored path on a removable volume that is not mounted where it was
// ("/media/me/Backup1/Docs" while that volume is at "/media/me/Backup") is
// moved to where the same file system is now: the one with the UUID that was
// recorded for the old mount point. Never by a similar name alone: another
// volume with a similar name is another disk.
QString solveDuplicatedVolumePath(const QString& path);
QString solveDuplicatedVolumePath(const QString& path, const QList<MountTable::Volume>& mounted,
                                  const QHash<QString, QString>& uuidsByMountPoint);
// Records the UUID of the removable volume holding a path, under its mount
// point, in the setting "VolumeIdentities" (when it is mounted and known).
void rememberVolumeIdentity(const QString& path);
// The removable-volume mount point of a path ("/media/me/Backup" of
// "/media/me/Backup/Docs"); empty for other paths.
QString removableMountPoint(const QString& path);

} // namespace FileManagerUtility
