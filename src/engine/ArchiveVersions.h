// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/HistoryVersions.h"

#include <QVariantMap>

#include <functional>
#include <optional>
#include <vector>

// The versions of the members of a whole-folder archive set ("Docs.tar.gz"):
// the archive in the backup and the incomplete one that may stand beside it
// ("Docs.incomplete.tar.gz"), then, for each of the set's generations, newest
// first, every archive it keeps: the complete and the incomplete one and
// their further copies, the newest written first. A member's versions are
// the archives that hold it. Only reads.
class ArchiveVersions {
public:
    // The table of contents of an archive (ArchiveListing's); none when unreadable.
    using Reader = std::function<std::optional<QVariantMap>(const QString& archivePath)>;

    // The version names of the incomplete archives: "incomplete" the one in
    // the backup, a generation's name followed by "_incomplete" in the history.
    static constexpr const char* kIncomplete = "incomplete";

    struct Archive {
        QString version; // "" the backup's
        QString generation; // "" the backup's
        QDateTime generationDate;
        QString path;
        bool incomplete = false;
    };

    ArchiveVersions(const HistoryVersions& history, const QString& archiveName, Reader reader = {});

    // Where an incomplete archive goes when a complete one holds its name:
    // Docs.tar.gz → Docs.incomplete.tar.gz.
    static QString incompleteName(const QString& archiveName);

    // Every archive kept, the backup's first.
    const std::vector<Archive>& archives() const { return m_archives; }
    // The archive a version names (its name, or a generation's stamp with
    // its ending); "now" and "" the backup's.
    std::optional<Archive> archiveNamed(const QString& version) const;

    // The versions of a member ("Docs/sub/a.txt"; sizes and dates from the
    // listings): those of the archives holding it.
    std::vector<HistoryVersions::Version> versionsOf(const QString& member) const;
    // The members in a folder of the archives kept that the backup's archive
    // does not hold, each with the newest archive that holds it.
    std::vector<HistoryVersions::DeletedItem> deletedMembers(const QString& folder) const;
    // The archive to restore the member from for `version` ("latest" the
    // newest holding it); none, with the reason, when there is none.
    std::optional<QString> archiveFor(const QString& member, const QString& version, QString* why) const;
    // Without reading an archive: whether a version is kept at all.
    bool hasVersion(const QString& version, QString* why) const;

private:
    std::optional<QVariantMap> listing(const QString& path) const;

    const HistoryVersions& m_history;
    QString m_archiveName;
    Reader m_reader;
    std::vector<Archive> m_archives;
};
