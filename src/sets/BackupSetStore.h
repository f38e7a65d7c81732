// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "sets/BackupSet.h"

#include <QByteArray>
#include <QJsonArray>
#include <QList>
#include <QString>
#include <QVariantList>

#include <optional>

// Where the set tree lives between launches: the data file
// "backupsetdata.vantory3data" in the data folder, the copy of it in the
// settings ("BackupArrayData") with the flattened list the scheduled runner
// reads ("BackupSetDictionarys"), and export files "*.vantory3backupsets".
//
// All of them hold one JSON document (docs/FORMATS.md):
//   {"format": "Vantory3 backup sets", "version": 8, "sets": [ set, … ]}
class BackupSetStore {
public:
    static constexpr const char* kFormat = "Vantory3 backup sets";
    static constexpr const char* kExportExtension = "vantory3backupsets";

    static QString dataFilePath();
    static QString oldDataFilePath();

    // An export file larger than this is refused unread: it holds far more
    // than anyone exports (about 200,000 sets), and reading it would take
    // several times its size in memory.
    static constexpr qint64 kMaxImportBytes = qint64(512) << 20;
    // Sets nested deeper than this in folders are refused: no one builds such
    // a tree, and the data file could not be read back once it grew a little
    // deeper still (the JSON reader stops at about 500 folders).
    static constexpr int kMaxFolderDepth = 100;

    static QByteArray archive(const QList<BackupSetPtr>& sets);
    static QByteArray archive(const QJsonArray& setArchives);
    // The sets of an archive; nothing (and the reason) when it is not one.
    static std::optional<QList<BackupSetPtr>> unarchive(const QByteArray& bytes, QString* error = nullptr);
    // The set entries of an archive, read and checked but not yet made into
    // sets (no objects: any thread may call it); nothing, and the reason in
    // words for the user, when the archive is damaged, too deeply nested for
    // the JSON reader, or of another kind.
    static std::optional<QJsonArray> setArchives(const QByteArray& bytes, QString* error = nullptr);
    // The set entries of an export file, as setArchives, with the file's own
    // reasons (missing, a folder, unreadable, too large, sets nested deeper
    // than kMaxFolderDepth, no sets at all).
    static std::optional<QJsonArray> readExportFile(const QString& path, QString* error = nullptr);
    // The sets of the entries from..to-1; entries that are no sets are left
    // out (the system log says so).
    static QList<BackupSetPtr> setsFromArchives(const QJsonArray& entries, qsizetype from, qsizetype to);

    // The tree at start-up, from the first source that has one: the data
    // file, the old settings keys (converted), else one new set. A data file
    // that cannot be read is set aside under a new name and reported.
    static QList<BackupSetPtr> loadBackupSets();

    // What a save writes, read from the sets on their own thread; written
    // from any thread (it holds no objects).
    struct Snapshot {
        QJsonArray sets;            // the archive of each top-level node
        QVariantList dictionaries;  // the flattened list the runner reads
    };
    // Nothing for an empty tree (it writes nothing).
    static std::optional<Snapshot> snapshot(const QList<BackupSetPtr>& sets);
    // Writes the settings keys and the data file.
    static bool write(const Snapshot& snapshot);
    // Both at once; an empty tree writes nothing.
    static bool saveData(const QList<BackupSetPtr>& sets);

    // Export files. Nodes inside an exported folder are written once, with it.
    static bool exportDataArray(const QList<BackupSetPtr>& sets, const QString& path);
    // Reads every set of an export file at once (BackupSetImport does it
    // without holding the main thread); nothing, and why, when it is refused.
    static std::optional<QList<BackupSetPtr>> importDataArrayFromFile(const QString& path, QString* error = nullptr);

private:
    static void keepWithinBounds(const QList<BackupSetPtr>& sets, const QString& readFrom);
    static bool writeAtomically(const QString& path, const QByteArray& bytes);
};
