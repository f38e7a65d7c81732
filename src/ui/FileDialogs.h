// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QString>

// Where file dialogs start: the folder the user chose in the last one, or
// the home folder; never the program's working directory.
namespace FileDialogs {

namespace detail {

inline const QString kLastFolderKey = QStringLiteral("LastDialogFolder");

// The folder itself, or the folder of a file; empty when neither exists.
inline QString existingFolder(const QString& path)
{
    if (path.isEmpty() || !QFileInfo(path).isAbsolute())
        return {};
    const QFileInfo info(path);
    if (info.isDir())
        return info.absoluteFilePath();
    const QFileInfo parent(info.absolutePath());
    return info.exists() && parent.isDir() ? parent.absoluteFilePath() : QString();
}

} // namespace detail

// `preferred` (an absolute path of an existing folder, or a file whose folder
// exists) when given; else the last folder used; else the home folder.
inline QString startFolder(const QString& preferred = {})
{
    if (const QString folder = detail::existingFolder(preferred); !folder.isEmpty())
        return folder;
    if (const QString last = detail::existingFolder(UserDefaults::standardUserDefaults().stringForKey(detail::kLastFolderKey)); !last.isEmpty())
        return last;
    return QDir::homePath();
}

// A file name in the start folder, for a save dialog.
inline QString startPath(const QString& fileName)
{
    return QDir(startFolder()).filePath(fileName);
}

// The user chose this file or folder: the next dialog starts where it is.
inline void remember(const QString& chosen)
{
    if (chosen.isEmpty() || !QFileInfo(chosen).isAbsolute())
        return;
    const QFileInfo info(chosen);
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    UserDefaults::standardUserDefaults().setObject(detail::kLastFolderKey, folder);
}

} // namespace FileDialogs
