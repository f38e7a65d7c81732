// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/finder/AttributeComparison.h"

#include "engine/finder/DateComparison.h"
#include "platform/ExtendedAttributes.h"

#include <QCoreApplication>
#include <QStringList>

#include <unistd.h>

namespace {

// Local folders keep attributes, but for the file systems that hold no
// modes, owners or extended attributes at all (what shares and FUSE mounts
// keep is found out by setting them).
bool keepsAttributes(const QString& folder)
{
    // A path that does not start with a slash is answered before any file system is asked, and
    // counts as keeping nothing.
    if (!folder.startsWith(QLatin1Char('/')))
        return false;
    // These must match, letter for letter, the names roundingFileSystemOf() answers: a name
    // spelled differently there would count as keeping attributes here.
    static const QStringList kWithoutAttributes{QStringLiteral("FAT"), QStringLiteral("exFAT"), QStringLiteral("ISO 9660"),
                                                QStringLiteral("UDF"), QStringLiteral("HFS")};
    // No name means exact times or a file system that could not be asked; both count as keeping
    // attributes.
    const std::optional<QString> rounding = DateComparison::roundingFileSystemOf(folder);
    return !rounding || !kWithoutAttributes.contains(*rounding);
}

} // namespace

AttributeComparison AttributeComparison::forFolders(const QString& source, const QString& destination, bool twoWay)
{
    AttributeComparison comparison;
    comparison.twoWay = twoWay;
    comparison.owners = ::geteuid() == 0;
    // Comes after `owners` is set, so that it is cleared for root too. With all three off, any()
    // is false and differences() returns at once.
    if (!keepsAttributes(destination) || (twoWay && !keepsAttributes(source)))
        comparison.modes = comparison.owners = comparison.extendedAttributes = false;
    return comparison;
}

AttributeComparison::Differences AttributeComparison::differences(const QString& source, const ItemInfo& item,
                                                                  const QString& copy, const ItemInfo& copyInfo) const
{
    Differences found;
    if (item.kind != ItemInfo::Kind::File || copyInfo.kind != ItemInfo::Kind::File || !any())
        return found;
    // Equal change times count as not changed since the copy.
    const bool changedSinceCopy = item.changedNs > copyInfo.changedNs;
    // With change times 200 for the item and 300 for the copy nothing is reported; the call with
    // the sides swapped reports the difference.
    if (twoWay && !changedSinceCopy)
        return found;
    // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits:
    // 0100644 becomes 0644.
    found.mode = modes && (item.mode & 07777) != (copyInfo.mode & 07777);
    found.owner = owners && (item.uid != copyInfo.uid || item.gid != copyInfo.gid);
    // The comparison that reads from disk stands last, so the cheaper tests can spare it.
    found.extendedAttributes = extendedAttributes && changedSinceCopy && !sameExtendedAttributes(source, copy);
    return found;
}

bool AttributeComparison::specialItemDiffers(const ItemInfo& item, const ItemInfo& copyInfo) const
{
    // False here can also mean "not comparable": plain files, folders and pairs of different types
    // end up here.
    if (item.kind == ItemInfo::Kind::File || item.isFolder() || (item.mode & S_IFMT) != (copyInfo.mode & S_IFMT))
        return false;
    return (modes && (item.mode & 07777) != (copyInfo.mode & 07777))
        || (owners && (item.uid != copyInfo.uid || item.gid != copyInfo.gid));
}

bool AttributeComparison::sameExtendedAttributes(const QString& first, const QString& second)
{
    QStringList names = ExtendedAttributes::names(first);
    QStringList others = ExtendedAttributes::names(second);
    if (names.size() != others.size())
        return false;
    // Sorted so that the same names listed in another order compare equal.
    names.sort();
    others.sort();
    if (names != others)
        return false;
    for (const QString& name : std::as_const(names)) {
        const QByteArray key = name.toUtf8();
        if (ExtendedAttributes::get(first, key.constData()) != ExtendedAttributes::get(second, key.constData()))
            return false;
    }
    return true;
}

QString AttributeComparison::Differences::described() const
{
    // Stays empty when nothing differs, which gives an empty string.
    QStringList parts;
    if (mode)
        parts.append(QCoreApplication::translate("Vantory3", "mode"));
    if (owner)
        parts.append(QCoreApplication::translate("Vantory3", "owner"));
    if (extendedAttributes)
        parts.append(QCoreApplication::translate("Vantory3", "extended attributes"));
    return parts.join(QStringLiteral(", "));
}
