// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/HistoryGenerations.h"
#include "engine/finder/FileSystem.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

// What a set's backup holds of its past: the dated generation folders
// "<name>_yymmdd_hhmmss" of its history folder that are the set's own (see
// HistoryGenerations), each holding the items one run replaced or removed,
// under their paths relative to the backup's root. A generation may hold
// further copies of one item, named as renameFile names them ("a_Old.txt",
// "a_Old1.txt"): runs that began in one second share their generation.
// Only reads; every answer comes from the folders as they are when asked
// (read on a worker thread: a history can be large).
class HistoryVersions {
public:
    struct Generation {
        QString name; // "Docs_241214_150102"
        QString path;
        QDateTime date; // local time, from the name
        bool recorded = false; // it carries the record of its set
        QMap<QString, QString> copies; // further copies kept: relative path → the item's
        bool adopted = false; // unrecorded, listed as adopted in the default folder
    };
    // One version of an item: the backup's (generation empty) or a generation's.
    struct Version {
        QString version; // what --version takes: "" the backup's, else the generation's name and the copy's
        QString generation;
        QDateTime generationDate; // invalid for the backup's
        QString path;
        bool folder = false;
        qint64 sizeBytes = 0; // a folder: its files' sizes added up
        QDateTime modified;
    };
    // An item that a generation holds in a folder and the backup no longer has.
    struct DeletedItem {
        QString name;
        bool folder = false;
        QString generation; // the newest generation that holds it
        QDateTime generationDate;
    };

    // The names of a version: "now" (or "") the backup, "latest" the newest
    // version kept (the backup's when it has the item), else a generation's
    // name or its stamp "yymmdd_hhmmss", followed by "_Old" or "_Old1"… for
    // a further copy that generation keeps.
    static constexpr const char* kNow = "now";
    static constexpr const char* kLatest = "latest";

    // `historyFolder` empty: the default place beside the destination.
    // `setID`: the set whose generations are read.
    HistoryVersions(const QString& destination, const QString& historyFolder, qint64 setID,
                    FileSystem& files = FileSystem::standard());

    static QString defaultHistoryFolder(const QString& destination);
    // The generation of the destination made at `when`.
    static QString generationName(const QString& destination, const QDateTime& when);
    // The date of an entry of the history folder when it is a generation of
    // the destination named `destinationName`.
    static std::optional<QDateTime> generationDate(const QString& entry, const QString& destinationName);

    const QString& destination() const { return m_destination; }
    FileSystem& files() const { return m_files; }
    const QString& historyFolder() const { return m_historyFolder; }
    // Newest first, as listed when this was made.
    const std::vector<Generation>& generations() const { return m_generations; }
    // The generation a version names (its name or its stamp, with the
    // copy's ending, if any, in `copy`).
    std::optional<Generation> generationNamed(const QString& version, QString* copy = nullptr) const;

    // Every version of the item at `relativePath` ("" the backup's root), the
    // backup's first, then the generations', newest first.
    std::vector<Version> versionsOf(const QString& relativePath) const;
    // The items the generations hold in a folder that the backup's folder
    // no longer has, by name, each with its newest generation.
    std::vector<DeletedItem> deletedItems(const QString& relativeFolder) const;
    // The root (the destination or a generation folder) holding the version
    // named `version` of the item; none, with the reason, when nothing does.
    std::optional<QString> rootFor(const QString& relativePath, const QString& version, QString* why) const;
    // The kept item itself that the version named `version` of the item is.
    std::optional<QString> keptItemFor(const QString& relativePath, const QString& version, QString* why) const;
    // Whether an entry of a generation's folder is a further copy of another item.
    static bool isFurtherCopy(const Generation& generation, const QString& relativePath);

    // The copies of an item a generation holds, oldest first: the endings
    // of their versions ("" the first one kept, "_Old", "_Old1", …) and
    // their paths relative to the generation.
    std::vector<std::pair<QString, QString>> copiesIn(const Generation& generation, const QString& relativePath) const;

private:
    std::optional<Version> versionAt(const QString& root, const QString& relativePath,
                                     const Generation* generation = nullptr) const;
    std::optional<QString> keptItemIn(const Generation& generation, const QString& relativePath, const QString& copy) const;
    qint64 sizeOfFolder(const QString& path, const Generation* generation, const QString& relativePath) const;

    FileSystem& m_files;
    QString m_destination;
    QString m_historyFolder;
    std::vector<Generation> m_generations;
};
