// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/finder/FinderInfo.h"

#include "engine/finder/FileManagerUtility.h"
#include "engine/finder/FileSystem.h"
#include "platform/ExtendedAttributes.h"
#include "util/PathUtility.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace FinderInfo {

namespace {

// Reads and writes the metadata of an item through extended attributes, and answers a few
// questions about packages and the working folder. The label and the alias flag share one 16-bit
// field of the information block, so both setters go through changeFlags, which reads the block,
// replaces the masked bits and stores the whole block again. Comments and tags live in attributes
// of their own, as UTF-8 text. Nothing read is cached: each getter asks for its attribute afresh.
constexpr int kFlagsOffset = 8; // after the type and creator codes

// The high byte comes first whatever the machine: bytes 0x80 0x0C at offsets 8 and 9 read as
// 0x800C, an alias with label 6. The block must hold at least ten bytes, which finderInfoForPath
// ensures.
quint16 finderFlags(const QByteArray& block)
{
    return static_cast<quint16>((static_cast<quint8>(block.at(kFlagsOffset)) << 8)
                                | static_cast<quint8>(block.at(kFlagsOffset + 1)));
}

void setFinderFlags(QByteArray& block, quint16 flags)
{
    block[kFlagsOffset] = static_cast<char>(flags >> 8);
    block[kFlagsOffset + 1] = static_cast<char>(flags & 0xFF);
}

// Bits outside the mask survive, as do the other bytes of the block. Flags 0x8004 given label 5
// (value 0x000A) become 0x800A: the alias bit stays and only the label changes.
bool changeFlags(const QString& path, quint16 mask, quint16 value)
{
    QByteArray block = finderInfoForPath(path);
    setFinderFlags(block, static_cast<quint16>((finderFlags(block) & ~mask) | (value & mask)));
    return setFinderInfoForPath(path, block);
}

} // namespace

QByteArray finderInfoForPath(const QString& path)
{
    const auto stored = path.isEmpty() ? std::nullopt : ExtendedAttributes::get(path, kFinderInfoAttribute);
    QByteArray block = stored.value_or(QByteArray());
    // A short or missing value is padded with zeros and a longer one cut, so callers may index any
    // of the 16 bytes.
    block.resize(kFinderInfoSize, '\0');
    return block;
}

bool setFinderInfoForPath(const QString& path, const QByteArray& block)
{
    // A block of zeros, or an empty one, is kept as no attribute at all, since a missing attribute
    // reads back as the same zeros.
    if (block.count('\0') == block.size())
        return ExtendedAttributes::remove(path, kFinderInfoAttribute);
    return ExtendedAttributes::set(path, kFinderInfoAttribute, block.left(kFinderInfoSize));
}

int finderLabelForPath(const QString& path)
{
    return (finderFlags(finderInfoForPath(path)) & kLabelMask) >> 1;
}

bool setFinderLabelForPath(const QString& path, int label)
{
    // Only three bits of the label fit: 6 is stored as 0x000C, while 8 wraps to 0, which means no
    // label.
    return changeFlags(path, kLabelMask, static_cast<quint16>((label & 0x7) << 1));
}

bool isAliasPath(const QString& path)
{
    return (finderFlags(finderInfoForPath(path)) & kAliasFlag) != 0;
}

bool setAliasFlagForPath(const QString& path, bool alias)
{
    return changeFlags(path, kAliasFlag, alias ? kAliasFlag : 0);
}

std::optional<QString> commentForFile(const QString& path)
{
    const auto value = ExtendedAttributes::get(path, kCommentAttribute);
    if (!value)
        return std::nullopt;
    return QString::fromUtf8(*value);
}

void setCommentForFile(const std::optional<QString>& comment, const QString& path)
{
    if (comment)
        ExtendedAttributes::set(path, kCommentAttribute, comment->toUtf8());
}

QStringList tagsForPath(const QString& path)
{
    const auto value = ExtendedAttributes::get(path, kTagsAttribute);
    if (!value)
        return {};
    return QString::fromUtf8(*value).split(QLatin1Char(','), Qt::SkipEmptyParts);
}

bool setTagsForPath(const QString& path, const QStringList& tags)
{
    if (tags.isEmpty())
        return ExtendedAttributes::remove(path, kTagsAttribute);
    return ExtendedAttributes::set(path, kTagsAttribute, tags.join(QLatin1Char(',')).toUtf8());
}

void copyFinderInfo(const QString& source, const QString& destination)
{
    setFinderInfoForPath(destination, finderInfoForPath(source));
    setCommentForFile(commentForFile(source), destination);
    // The tags go over as raw bytes, and a source without tags clears those of the destination. A
    // comment already on the destination stays when the source has none.
    const auto tags = ExtendedAttributes::get(source, kTagsAttribute);
    if (tags)
        ExtendedAttributes::set(destination, kTagsAttribute, *tags);
    else
        ExtendedAttributes::remove(destination, kTagsAttribute);
}

void copyLabelIfNeeded(const QString& source, const QString& destination)
{
    // Equal labels skip the whole copy, so a difference in comment, tags or alias flag alone
    // changes nothing.
    if (finderLabelForPath(source) != finderLabelForPath(destination))
        copyFinderInfo(source, destination);
}

bool isPackageExtension(const QString& name)
{
    static const QSet<QString> kPackageExtensions{
        QStringLiteral("app"),       QStringLiteral("bundle"),       QStringLiteral("framework"),
        QStringLiteral("plugin"),    QStringLiteral("kext"),         QStringLiteral("pkg"),
        QStringLiteral("mpkg"),      QStringLiteral("rtfd"),         QStringLiteral("photoslibrary"),
        QStringLiteral("xcodeproj"), QStringLiteral("xcworkspace"),  QStringLiteral("prefpane"),
        QStringLiteral("qlgenerator"), QStringLiteral("mdimporter"), QStringLiteral("saver"),
        QStringLiteral("wdgt"),      QStringLiteral("component"),    QStringLiteral("key"),
        QStringLiteral("pages"),     QStringLiteral("numbers"),      QStringLiteral("band"),
        QStringLiteral("logicx"),    QStringLiteral("fcpbundle"),    QStringLiteral("imovielibrary"),
        QStringLiteral("aplibrary"), QStringLiteral("photolibrary"), QStringLiteral("playground"),
    };
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot marks a hidden name, not an extension, and a trailing dot leaves none: ".app"
    // and "Notes." are refused, while "Notes.RTFD" matches through its lowercased "rtfd".
    if (dot <= 0 || dot == name.size() - 1)
        return false;
    return kPackageExtensions.contains(name.mid(dot + 1).toLower());
}

bool isFilePackageAtPath(const QString& path)
{
    const QFileInfo info(path);
    return info.isDir() && isPackageExtension(info.fileName());
}

bool isSubdirectory(const QString& parent, const QString& child)
{
    return PathUtility::isInsideFolder(parent, child);
}

QString tempFolderPath()
{
    return QDir::tempPath() + QStringLiteral("/Vantory3");
}

void prepareTempFolder()
{
    FileManagerUtility::makeFoldersToPath(tempFolderPath());
}

void removeTempFolder()
{
    if (FileSystem::standard().exists(tempFolderPath()))
        FileSystem::standard().removeItem(tempFolderPath());
}

} // namespace FinderInfo
