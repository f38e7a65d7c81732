// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/finder/AttributeComparison.h"
#include "engine/finder/DateComparison.h"
#include "engine/finder/FileSystem.h"
#include "engine/finder/FolderLookup.h"
#include "sets/BackupSet.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

// The filter settings of a set, taken once when a run starts, so the worker
// never reads the live set.
struct FilterSettings {
    bool copySubFolder = true;
    bool copyInvisibleFile = false;
    bool copyInvisibleFolder = false;
    bool exceptAlias = false;
    double minFileSize = 0; // kilobytes of 1024 bytes
    double maxFileSize = 0;
    QStringList exceptExtensions; // lowercased
    QStringList exceptNames;
    QStringList exceptCompleteNames;
    QStringList exceptionPathArray;
    QStringList forceCopyPathArray;
    QStringList exceptionTags; // the "tag" texts
    QStringList forceCopyTags;
    bool labelStatus[8] = {};
    bool needToCheckLabel = false;
    bool checkOnlyLabel = false;
    int backupStyle = 1;
    // How dates are compared (a run of local folders sets it from their file systems).
    DateComparison dates;
    // Which attributes an unchanged file's copy is to follow (none unless the run sets it).
    AttributeComparison attributes{false, false, false, false};

    static FilterSettings fromSet(const BackupSet& set);
};

// How a style asks about one file.
struct FileQuestion {
    bool compareDates = true;
    bool checkParent = false;
    const QVariantMap* knownDates = nullptr;  // relative path → date of the last copy
    QVariantMap* recordedDates = nullptr;     // receives the reference date used
    const QVariantMap* remoteEntry = nullptr; // FTP: the server's entry of the file
    double remoteTimeOffsetSeconds = 0;
    const ItemInfo* sourceInfo = nullptr;     // the item's facts when the caller has them
    FolderLookup* destinationLookup = nullptr; // reads the destination's items when given
    // The destination's item as the caller's walk read it (none: not there);
    // read through the lookup when the caller has not read it.
    bool destinationRead = false;
    const ItemInfo* destinationInfo = nullptr;
    // Receives, for a file answered " is not Edited", which of its attributes
    // its copy lacks (the copy is then to take them, its data left alone).
    AttributeComparison::Differences* attributesDiffer = nullptr;
};

// The copy filters: whether an item of the source is copied, and if not, why.
// An answer is nothing (copy) or a reason, a text of the message table that is
// at once the verdict and the tail of the item's log line. The rules run in a
// fixed order and the first that applies decides.
//
// Facts of the enclosing folders (package, label, tags) are worked out once
// per folder; labels, tags and alias flags are read only when a rule needs them.
class CopyFilters {
public:
    CopyFilters(FilterSettings settings, FileSystem& files);

    std::optional<QString> needToCopyFolder(const QString& sourceRoot, const QString& destinationRoot,
                                            const QString& relativePath);
    std::optional<QString> needToCopyFile(const QString& sourceRoot, const QString& destinationRoot,
                                          const QString& relativePath, const FileQuestion& question);

    // Free bytes of the volume holding a path, nothing when it cannot be read.
    // Replaceable so that a nearly full destination can be tried.
    std::function<std::optional<qint64>(const QString&)> freeSpace;

    const FilterSettings& settings() const { return m_settings; }

    // The modification check's verdict: the item is newer than its reference
    // date by 3 seconds or more.
    static bool isChanged(qint64 itemModifiedNs, qint64 referenceNs);
    static std::optional<qint64> volumeFreeSpace(const QString& path);

private:
    struct FolderFacts {
        bool isPackage = false;
        int label = 0;
        QStringList tags;
    };
    const FolderFacts& folderFacts(const QString& path);
    QStringList enclosingFolders(const QString& sourceRoot, const QStringList& components) const;
    // The folders enclosing an item (full paths, and their names), worked out
    // once for the items of one folder.
    struct Chain {
        QString sourceRoot;
        QString parent; // relative
        QStringList enclosing;
        QStringList enclosingNames;
        bool valid = false;
    };
    const Chain& chainOf(const QString& sourceRoot, const QString& relativePath, QString* name);
    bool labelExcluded(int label) const;
    // The excluded-paths rule: the item itself, or below an excluded folder.
    std::optional<QString> excludedPathReason(const QString& source, const char* itselfReason) const;
    // The name-fragment rule: an enclosing component, then the item's own name.
    std::optional<QString> nameFragmentReason(const QStringList& enclosingNames, const QString& ownName,
                                              const char* enclosedReason, const char* ownReason) const;
    // The excluded-tags rule: the enclosing folders' tags, then the item's own.
    std::optional<QString> excludedTagReason(const QStringList& enclosing, const QString& source, const char* ownReason);
    static bool tagsContain(const QStringList& tags, const QString& text);
    static QString withoutExtension(const QString& name);

    std::optional<qint64> currentFreeSpace(const QString& destinationRoot);
    // What an unchanged file's copy (as read, or read now) lacks of its attributes.
    AttributeComparison::Differences attributeDifferences(const QString& destination, const QString& source,
                                                          const ItemInfo& item, const std::optional<ItemInfo>& copyRead,
                                                          const FileQuestion& question);

    FilterSettings m_settings;
    FileSystem& m_files;
    // The destination's free space, read at most once a second.
    QString m_freeSpacePath;
    std::optional<qint64> m_freeSpace;
    qint64 m_freeSpaceReadMs = 0;
    QHash<QString, FolderFacts> m_folderFacts;
    Chain m_chain;
    bool m_needsFolderLabels;
    bool m_needsFolderTags;
};
