#pragma once

#include <QString>
#include <QStringList>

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
// What unpacking some members did.
struct Extraction {
    bool readable = false; // the archive could be read to its end
    qint64 extracted = 0;  // members written
    QStringList refused;   // members not written, each with why
};
// Unpacks the member `member` (with everything below it when it is a folder;
// "" for the whole archive) into a folder, with the same refusals.
Extraction unarchiveMembers(const QString& archive, const QString& folder, const QString& member);
// A file's size; for a folder the sizes of everything below it.
quint64 calcSizeOfDirectory(const QString& path);

} // namespace FileManagerUtility
