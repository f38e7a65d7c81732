// SPDX-License-Identifier: GPL-3.0-or-later
#include "storage/DestinationPath.h"

#include "ftp/FTPListing.h"
#include "util/FileName.h"
#include "util/PartialName.h"

namespace {

// Judges relative paths as plain text and cuts them at their slashes, without looking at a disk or
// a server. check() stops at the first broken rule and answers Refused with the path attached;
// checkNewItem() runs it first and adds a rule on the last name. The three cutting functions test
// nothing themselves, so they expect a path that check() has passed.
DestinationResult refused(const QString& path, const char* reason)
{
    return DestinationResult::failure(DestinationResult::Kind::Refused, reason, FTPListing::withControlCharactersShown(path));
}

} // namespace

namespace DestinationPath {

DestinationResult check(const QString& path, bool rootAllowed)
{
    if (path.isEmpty())
        return rootAllowed ? DestinationResult::success() : refused(path, "The path names no item");
    if (FTPListing::hasControlCharacters(path) || path.contains(QChar(0)))
        return refused(path, "The path holds control characters");
    if (path.startsWith(QLatin1Char('/')))
        return refused(path, "The path is absolute, not inside the destination");
    // split() keeps empty parts: "a//b" gives "a", "", "b" and "a/" gives "a", "", so the first
    // test below catches doubled and trailing slashes alike.
    for (const QString& name : path.split(QLatin1Char('/'))) {
        if (name.isEmpty())
            return refused(path, "The path holds an empty name");
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            return refused(path, "The path leads out of the destination");
        if (FileName::encoded(name).size() > kMaxNameBytes)
            return refused(path, "A name in the path is too long");
    }
    return DestinationResult::success();
}

DestinationResult checkNewItem(const QString& path)
{
    if (DestinationResult checked = check(path); !checked)
        return checked;
    if (PartialName::isOurs(nameOf(path)))
        return refused(path, "The name is kept for items being written");
    return DestinationResult::success();
}

QString parentOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

QString nameOf(const QString& path)
{
    // Without a slash lastIndexOf() is -1, so mid(0) returns the whole path.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QStringList foldersOnTheWay(const QString& path)
{
    QStringList folders;
    // For "a/b/c" the slashes at 1 and 3 give "a" and "a/b"; no slash follows the item itself, so
    // it is left out.
    for (qsizetype slash = path.indexOf(QLatin1Char('/')); slash >= 0; slash = path.indexOf(QLatin1Char('/'), slash + 1))
        folders.append(path.left(slash));
    return folders;
}

} // namespace DestinationPath
