// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// Finder metadata of items, kept in extended attributes:
//   user.vantory.finderinfo  the 16-byte Finder information block (label, alias flag)
//   user.xdg.comment         the comment file managers show
//   user.xdg.tags            comma-separated tags
// A missing attribute means label 0, not an alias, no comment, no tags.
namespace FinderInfo {

inline constexpr const char* kFinderInfoAttribute = "user.vantory.finderinfo";
inline constexpr const char* kCommentAttribute = "user.xdg.comment";
inline constexpr const char* kTagsAttribute = "user.xdg.tags";
inline constexpr int kFinderInfoSize = 16;
inline constexpr quint16 kLabelMask = 0x000E;
inline constexpr quint16 kAliasFlag = 0x8000;

// The block, 16 zero bytes when the item has none.
QByteArray finderInfoForPath(const QString& path);
bool setFinderInfoForPath(const QString& path, const QByteArray& block);

int finderLabelForPath(const QString& path);
bool setFinderLabelForPath(const QString& path, int label);
bool isAliasPath(const QString& path);
bool setAliasFlagForPath(const QString& path, bool alias);

std::optional<QString> commentForFile(const QString& path);
// Nothing happens for an absent comment.
void setCommentForFile(const std::optional<QString>& comment, const QString& path);

QStringList tagsForPath(const QString& path);
bool setTagsForPath(const QString& path, const QStringList& tags);

// The block, the comment and the tags of the source given to the destination.
void copyFinderInfo(const QString& source, const QString& destination);
// copyFinderInfo when the two labels differ.
void copyLabelIfNeeded(const QString& source, const QString& destination);

// A folder that the desktop shows as one document: its extension is one of
// the known package extensions. "iPhoto Library" stays an ordinary folder.
bool isPackageExtension(const QString& name);
bool isFilePackageAtPath(const QString& path);

// The parent holds the child below it: /a/Doc is not a parent of /a/Documents.
bool isSubdirectory(const QString& parent, const QString& child);

// The application's working folder "<temporary items>/Vantory3".
QString tempFolderPath();
void prepareTempFolder();
void removeTempFolder();

} // namespace FinderInfo
