#pragma once

#include "sets/BackupSet.h"

#include <QByteArray>
#include <QList>
#include <QString>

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

    static QByteArray archive(const QList<BackupSetPtr>& sets);
    // The sets of an archive; nothing (and the reason) when it is not one.
    static std::optional<QList<BackupSetPtr>> unarchive(const QByteArray& bytes, QString* error = nullptr);

    // The tree at start-up, from the first source that has one: the data
    // file, the old settings keys (converted), else one new set. A data file
    // that cannot be read is set aside under a new name and reported.
    static QList<BackupSetPtr> loadBackupSets();

    // Writes the settings keys and the data file; an empty tree writes nothing.
    static bool saveData(const QList<BackupSetPtr>& sets);

    // Export files. Nodes inside an exported folder are written once, with it.
    static bool exportDataArray(const QList<BackupSetPtr>& sets, const QString& path);
    static std::optional<QList<BackupSetPtr>> importDataArrayFromFile(const QString& path, QString* error = nullptr);

private:
    static bool writeAtomically(const QString& path, const QByteArray& bytes);
};
