#pragma once

#include "engine/finder/FileSystem.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

// What a set's backup holds of its past: the dated generation folders
// "<name>_yymmdd_hhmmss" of its history folder, each holding the items one
// run replaced or removed, under their paths relative to the backup's root.
// Only reads; every answer comes from the folders as they are when asked
// (read on a worker thread: a history can be large).
class HistoryVersions {
public:
    struct Generation {
        QString name; // "Docs_241214_150102"
        QString path;
        QDateTime date; // local time, from the name
    };
    // One version of an item: the backup's (generation empty) or a generation's.
    struct Version {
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
    // name or its stamp "yymmdd_hhmmss".
    static constexpr const char* kNow = "now";
    static constexpr const char* kLatest = "latest";

    // `historyFolder` empty: the default place beside the destination.
    HistoryVersions(const QString& destination, const QString& historyFolder, FileSystem& files = FileSystem::standard());

    static QString defaultHistoryFolder(const QString& destination);
    // The generation of the destination made at `when`.
    static QString generationName(const QString& destination, const QDateTime& when);
    // The date of an entry of the history folder when it is a generation of
    // the destination named `destinationName`.
    static std::optional<QDateTime> generationDate(const QString& entry, const QString& destinationName);

    const QString& destination() const { return m_destination; }
    const QString& historyFolder() const { return m_historyFolder; }
    // Newest first, as listed when this was made.
    const std::vector<Generation>& generations() const { return m_generations; }
    // The generation a version names (its name or its stamp).
    std::optional<Generation> generationNamed(const QString& version) const;

    // Every version of the item at `relativePath` ("" the backup's root), the
    // backup's first, then the generations', newest first.
    std::vector<Version> versionsOf(const QString& relativePath) const;
    // The items the generations hold in a folder that the backup's folder
    // no longer has, by name, each with its newest generation.
    std::vector<DeletedItem> deletedItems(const QString& relativeFolder) const;
    // The root (the destination or a generation folder) holding the version
    // named `version` of the item; none, with the reason, when nothing does.
    std::optional<QString> rootFor(const QString& relativePath, const QString& version, QString* why) const;

private:
    std::optional<Version> versionAt(const QString& root, const QString& relativePath) const;
    qint64 sizeOfFolder(const QString& path) const;

    FileSystem& m_files;
    QString m_destination;
    QString m_historyFolder;
    std::vector<Generation> m_generations;
};
