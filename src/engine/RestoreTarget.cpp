// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/RestoreTarget.h"

#include "engine/finder/FileSystem.h"
#include "util/PathUtility.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <array>

namespace RestoreTarget {

namespace {

QString localized(const char* text)
{
    return QCoreApplication::translate("Vantory3", text);
}

// Both forms of a path: as written (cleaned) and resolved.
std::array<QString, 2> forms(const QString& path)
{
    return {QDir::cleanPath(path), resolved(path)};
}

bool isAt(const QString& path, const QString& folder)
{
    return path == folder || PathUtility::isInsideFolder(folder, path);
}

} // namespace

// canonicalFilePath gives nothing for a missing path, so the part that exists is resolved and the
// rest put back. With "/mnt/link" pointing to "/data" and no "new" in it, "/mnt/link/new/x"
// becomes "/data/new/x".
QString resolved(const QString& path)
{
    QString existing = QDir::cleanPath(path);
    QString rest;
    // QFileInfo::exists follows links, so a link whose target is missing counts as missing and
    // keeps its name as written.
    while (!existing.isEmpty() && existing != u"/" && !QFileInfo::exists(existing)) {
        rest = QLatin1Char('/') + PathUtility::lastComponent(existing) + rest;
        existing = PathUtility::parentPath(existing);
    }
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    if (canonical.isEmpty())
        return QDir::cleanPath(path);
    // Avoids a double slash when only "/" exists: "/" and "/a" give "/a".
    return canonical == u"/" && !rest.isEmpty() ? rest : canonical + rest;
}

// An empty answer means no objection. Both forms of each path are compared, so a link to the
// source is caught as well as its plain path.
QString problemWithTarget(const QString& target, const QString& source)
{
    if (target.isEmpty())
        return {};
    const auto targets = forms(target);
    for (const QString& form : targets) {
        if (form == u"/")
            return localized("The restore target is the file system's root: choose another folder.");
    }
    if (source.isEmpty())
        return {};
    for (const QString& sourceForm : forms(source)) {
        for (const QString& targetForm : targets) {
            if (targetForm == sourceForm)
                return localized("The restore target is the backup's source folder: choose another folder.");
            if (PathUtility::isInsideFolder(sourceForm, targetForm))
                return localized("The restore target is inside the backup's source folder: choose a folder outside it.");
            // Just the direct parent: for the source "/home/docs" this is "/home".
            if (targetForm == PathUtility::parentPath(sourceForm))
                return localized("The restore target is the folder that holds the backup's source, which the restore "
                                 "would replace: choose another folder.");
        }
    }
    return {};
}

QString problemWithPlace(const QString& place, const QString& source)
{
    return meets(place, source) ? localized("it would take the place of the backup's source %1").arg(source) : QString();
}

// True when the two are the same or either holds the other, in whichever form; the order of the
// arguments does not matter.
bool meets(const QString& place, const QString& folder)
{
    if (place.isEmpty() || folder.isEmpty())
        return false;
    for (const QString& folderForm : forms(folder)) {
        for (const QString& placeForm : forms(place)) {
            if (isAt(folderForm, placeForm) || isAt(placeForm, folderForm))
                return true;
        }
    }
    return false;
}

// Looks at the folders between `root` and the item, leaving out both ends: for "/r" and "/r/a/b/c"
// these are "/r/a" and "/r/a/b". The first link met is returned, an empty string if there is none.
QString linkOnTheWay(FileSystem& files, const QString& root, const QString& path)
{
    const QString top = PathUtility::withoutTrailingSlashes(root);
    const QString folder = PathUtility::parentPath(PathUtility::withoutTrailingSlashes(path));
    if (!PathUtility::isInsideFolder(top, folder))
        return {};
    QString way = top;
    for (const QString& component : folder.mid(top.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        way += QLatin1Char('/') + component;
        const auto present = files.itemInfo(way);
        // Below a missing folder nothing exists, so no link can follow.
        if (!present)
            return {};
        if (present->isSymbolicLink())
            return way;
    }
    return {};
}

QString linkReason(const QString& link)
{
    return localized("%1 is a symbolic link, and a restore does not write through one").arg(link);
}

} // namespace RestoreTarget
