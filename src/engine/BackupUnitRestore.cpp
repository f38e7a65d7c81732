// SPDX-License-Identifier: GPL-3.0-or-later
// The restore of a unit: items of the backup, or kept versions of them, put
// back in place (what is there moved aside) or into a folder of the user's.
#include "engine/BackupUnit.h"

#include "engine/ArchiveRecord.h"
#include "engine/HistoryVersions.h"
#include "engine/RestoreTarget.h"
#include "engine/finder/ArchiveListing.h"
#include "engine/finder/FileManagerUtility.h"
#include "engine/finder/HardLinkMap.h"
#include "util/PathUtility.h"
#include "util/SystemLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

namespace {

// The items an archive unpacks into a folder: its top-level members.
QStringList archiveTopLevel(const QString& archive, const QString& folder)
{
    QStringList items;
    const auto listing = ArchiveListing::read(archive);
    for (const QVariant& entry : listing ? listing->value(QString()).toList() : QVariantList()) {
        const QString name = entry.toMap().value(QStringLiteral("Name")).toString();
        // Only a single plain component passes: "." and ".." would name the folder itself or its
        // parent, and a slash would reach below it. doRestoreFile renames what stands at each path
        // built here, so each must be a direct child of the folder.
        if (!name.isEmpty() && name != u".." && name != u"." && !name.contains(QLatin1Char('/')))
            items.append(folder + QLatin1Char('/') + name);
    }
    return items;
}

// What the backup keeps: its folder and its history.
QStringList keptFolders(const QString& destination, const QString& historyFolder)
{
    return {destination, historyFolder.isEmpty() ? HistoryVersions::defaultHistoryFolder(destination) : historyFolder};
}

// The generation a kept item is in.
const HistoryVersions::Generation* generationHolding(const HistoryVersions& history, const QString& kept)
{
    for (const HistoryVersions::Generation& generation : history.generations()) {
        if (kept == generation.path || kept.startsWith(generation.path + QLatin1Char('/')))
            return &generation;
    }
    return nullptr;
}

} // namespace

// True when the request names a version other than kNow; otherwise doRestoreFile builds no
// HistoryVersions and reads straight from m_destinationPath.
bool BackupUnit::restoresKeptVersion() const
{
    return !m_restoreVersion.isEmpty() && m_restoreVersion != QLatin1String(HistoryVersions::kNow);
}

// Keeps the last component of the entry and drops its folders: with the target /t, the entry
// "docs/2020/a.txt" goes to /t/a.txt. An empty entry, the whole backup, takes the name of the
// source folder. Two entries with the same last component share one place, so the second meets the
// first as a present item.
QString BackupUnit::restoreTargetFor(const QString& entry) const
{
    const QString name = entry.isEmpty() ? PathUtility::lastComponent(PathUtility::withoutTrailingSlashes(m_sourcePath))
                                         : PathUtility::lastComponent(PathUtility::withoutTrailingSlashes(entry));
    return joinedPath(PathUtility::withoutTrailingSlashes(m_restoreTarget), name);
}

bool BackupUnit::refusesRestoreTarget()
{
    if (m_restoreTarget.isEmpty())
        return false;
    const auto real = [](const QString& path) {
        const QString canonical = QFileInfo(path).canonicalFilePath();
        return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
    };
    QString why;
    if (!QDir::isAbsolutePath(m_restoreTarget)) {
        why = QCoreApplication::translate("Vantory3", "the folder %1 is not a full path").arg(m_restoreTarget);
    } else if (const QString source = RestoreTarget::problemWithTarget(m_restoreTarget, m_sourcePath); !source.isEmpty()) {
        why = source;
    } else if (!m_isFTPBackup) {
        const QString target = real(m_restoreTarget);
        for (const QString& kept : keptFolders(m_destinationPath, m_historyFolder)) {
            const QString backup = real(kept);
            if (target == backup || PathUtility::isInsideFolder(backup, target)) {
                why = QCoreApplication::translate("Vantory3", "the folder %1 is part of the backup (%2)")
                          .arg(m_restoreTarget, kept);
                break;
            }
        }
    }
    if (why.isEmpty())
        return false;
    for (const QString& entry : std::as_const(m_restoreList))
        reportRestoreFailure(entry.isEmpty() ? QStringLiteral("/") : entry, why);
    m_restoreList.clear();
    return true;
}

QString BackupUnit::restorePlaceProblem(const QString& place)
{
    if (!m_restoreTarget.isEmpty()) {
        if (const QString why = RestoreTarget::problemWithPlace(place, m_sourcePath); !why.isEmpty())
            return why;
        // Nor the backup it comes from, nor its history.
        for (const QString& kept : m_isFTPBackup ? QStringList() : keptFolders(m_destinationPath, m_historyFolder)) {
            if (RestoreTarget::meets(place, kept))
                return QCoreApplication::translate("Vantory3", "it would take the place of the backup or its history (%1)").arg(kept);
        }
    }
    const QString root = m_restoreTarget.isEmpty() ? m_sourcePath : m_restoreTarget;
    if (const QString link = RestoreTarget::linkOnTheWay(*m_files, root, place); !link.isEmpty())
        return RestoreTarget::linkReason(link);
    return {};
}

bool BackupUnit::doRestoreFile()
{
    if (refusesRestoreTarget()) {
        endRestore();
        return true;
    }
    // Each entry with the place it is restored from and the place it goes.
    struct Restoring {
        QString entry;
        QString backedUp;
        QString original;
    };
    std::vector<Restoring> restoring;
    const std::optional<HistoryVersions> history =
        restoresKeptVersion() ? std::optional<HistoryVersions>(std::in_place, m_destinationPath, m_historyFolder, m_backupSetID, *m_files)
                              : std::nullopt;
    // A folder of a generation with further copies below it comes back item
    // by item: the copies are versions of their items, never items of the source.
    const std::function<void(const QString&, const QString&, const QString&, const HistoryVersions::Generation*)> addRestoring =
        [&](const QString& entry, const QString& backedUp, const QString& original,
            const HistoryVersions::Generation* generation) {
            const QString below = generation ? backedUp.mid(generation->path.size() + 1) + QLatin1Char('/') : QString();
            const bool holdsCopies = generation && backedUp != generation->path
                && std::any_of(generation->copies.keyBegin(), generation->copies.keyEnd(),
                               [&](const QString& copy) { return copy.startsWith(below); });
            const auto info = holdsCopies ? m_files->itemInfo(backedUp) : std::nullopt;
            if (!info || !info->isFolder()) {
                restoring.push_back({entry, backedUp, original});
                return;
            }
            for (const QString& name : m_files->contentsOfDirectory(backedUp)) {
                if (FileSystem::isPartialName(name) || generation->copies.contains(below + name))
                    continue;
                addRestoring(entry + QLatin1Char('/') + name, joinedPath(backedUp, name), joinedPath(original, name), generation);
            }
        };
    for (const QString& entry : std::as_const(m_restoreList)) {
        QString root = m_destinationPath;
        QString kept = joinedPath(root, entry);
        if (history && PathUtility::staysInside(entry)) {
            QString why;
            const std::optional<QString> found = history->keptItemFor(entry, m_restoreVersion, &why);
            if (!found) {
                reportRestoreFailure(entry.isEmpty() ? QStringLiteral("/") : entry, why);
                continue;
            }
            kept = *found; // a further copy of the generation's, maybe
            if (entry.isEmpty())
                root = PathUtility::withoutTrailingSlashes(*found);
        }
        // A generation holds only what its run replaced: "everything" of it
        // is each item it holds, each put back alone where the whole
        // backup's restore puts it (in a chosen folder, under the source
        // folder's name); its further copies are versions of their own.
        // The backup of compress each is its items' archives: everything of
        // it is each item, unpacked from its archive.
        const HistoryVersions::Generation* generation = history ? generationHolding(*history, kept) : nullptr;
        if (entry.isEmpty() && (root != PathUtility::withoutTrailingSlashes(m_destinationPath) || m_backupStyle == 5)) {
            for (const QString& name : m_files->contentsOfDirectory(root)) {
                if (FileSystem::isPartialName(name) || (generation && HistoryVersions::isFurtherCopy(*generation, name)))
                    continue;
                addRestoring(name, joinedPath(root, name),
                             joinedPath(m_restoreTarget.isEmpty() ? m_sourcePath : restoreTargetFor(QString()), name), generation);
            }
            continue;
        }
        addRestoring(entry, kept, m_restoreTarget.isEmpty() ? joinedPath(m_sourcePath, entry) : restoreTargetFor(entry),
                     generation);
    }
    if (!m_restoreTarget.isEmpty())
        makeDirectriesToPath(m_restoreTarget);

    FileManagerUtility::UnpackLimits unpackLimits;
    unpackLimits.madeBySet = [id = m_backupSetID](const struct stat& facts) { return ArchiveRecord::madeBySet(id, facts); };
    unpackLimits.intoChosenFolder = !m_restoreTarget.isEmpty();
    FileManagerUtility::Withheld withheld;
    qint64 total = 0;
    for (const Restoring& item : restoring)
        total += 1 + subpathsAtPath(QString(), item.backedUp).size();
    m_willHandleFileNum = total;

    HardLinkMap restoredLinks; // names of one backed-up file come back as names of one file
    for (const Restoring& item : restoring) {
        if (m_stopWork.load())
            break;
        const QString& entry = item.entry;
        const QString& backedUp = item.backedUp;
        const QString& original = item.original;
        // Paths to restore come from lists, scripts and archives: none may
        // lead out of the backup (or of the source it is restored into).
        if (!PathUtility::staysInside(entry)) {
            reportRestoreFailure(entry, QCoreApplication::translate("Vantory3", "the path leads out of the backup"));
            continue;
        }
        // Nothing is written where a link would take it, and a restore into
        // a folder of the user's never replaces the source.
        if (const QString why = restorePlaceProblem(original); !why.isEmpty()) {
            reportRestoreFailure(entry, why);
            continue;
        }
        // The user's present item is moved aside, never overwritten: when
        // that fails, the item is not restored. What stands where an archive
        // unpacks are the items its top level names.
        FileResult movedAside;
        QList<std::pair<QString, QString>> setAside; // the present item, where it went
        const QString folder = QFileInfo(original).path();
        for (const QString& present : isCompressedFile(backedUp) || isCompressedFile(entry) ? archiveTopLevel(backedUp, folder)
                                                                                            : QStringList{original}) {
            if (!movedAside)
                break;
            const QString aside = oldItemPath(present);
            const bool existed = m_files->exists(present);
            movedAside = renameFile(present);
            if (movedAside && existed)
                setAside.append({present, aside});
        }
        // Nothing restored: what was set aside returns under its own name.
        const auto putBack = [&] {
            for (const auto& [present, aside] : std::as_const(setAside)) {
                if (!m_files->exists(present))
                    m_files->moveItem(aside, present);
            }
        };
        if (!movedAside) {
            putBack();
            reportRestoreFailure(entry, QCoreApplication::translate("Vantory3", "the present item could not be moved aside (%1)")
                                            .arg(movedAside.message()));
            continue;
        }
        QVariantMap report{{QStringLiteral("HandledFileNum"), 0},
                           {QStringLiteral("TotalFileNum"), total},
                           {QStringLiteral("StatusMessage"), QFileInfo(m_sourcePath).fileName()}};
        emit syncReportDoCopyOneFile(report);
        makeDirectriesToPath(QFileInfo(original).path());
        FileResult result;
        // A further copy of an archive is named "….tar_Old.gz": the item's own name tells.
        if (isCompressedFile(backedUp) || isCompressedFile(entry)) {
            QList<FileManagerUtility::Extraction::Refusal> refused;
            FileManagerUtility::Withheld unpacked;
            if (!FileManagerUtility::unarchiveFile(backedUp, QFileInfo(original).path(), unpackLimits, &unpacked, &refused))
                result = FileResult::failure(refused.isEmpty() ? EIO : EPERM, QStringLiteral("unpack"), backedUp);
            else
                withheld.add(unpacked);
            for (const auto& [member, why] : std::as_const(refused))
                handleBackupProgress({{QStringLiteral("LogStatus"), Failed},
                                      {QStringLiteral("StatusMessage"),
                                       member + message(QStringLiteral(" cannot be Copied")) + QStringLiteral(": ") + why}});
        } else {
            result = m_files->copyItemLinked(backedUp, original, restoredLinks);
        }
        if (!result)
            putBack();
        else
            for (const auto& [present, aside] : std::as_const(setAside))
                noteKeptAside(present, aside);
        report.insert(QStringLiteral("HandledFileNum"), ++m_didHandledFileNum);
        report.insert(QStringLiteral("StatusMessage"),
                      result ? entry + message(QStringLiteral(" is Copied"))
                             : entry + message(QStringLiteral(" cannot be Copied")) + QStringLiteral(" (")
                                 + result.message() + QLatin1Char(')'));
        report.insert(QStringLiteral("LogStatus"), result ? Copied : Failed);
        handleBackupProgress(report);
    }
    // Said once, whatever number of items it concerns.
    if (withheld.any())
        addLog(withheld.line() + QLatin1Char('\n'), RunLog::Color::Black);
    endRestore();
    return true;
}

// Both ways out of doRestoreFile come through here. The stop flag is read now and carried by
// value, so a change of m_stopWork before the queued call runs cannot alter which signal is sent.
// The queued call runs from the event loop of this object's thread.
void BackupUnit::endRestore()
{
    m_restoreList.clear();
    clearRestoreRequest();
    const bool canceled = m_stopWork.load();
    QMetaObject::invokeMethod(
        this,
        [this, canceled] {
            if (canceled)
                emit syncBackupWorkWasCanceled();
            else
                emit syncBackupWorkHasDone();
        },
        Qt::QueuedConnection);
}

// List, version and target are cleared in one change, so that a later request cannot pick up the
// version or the target of this one.
void BackupUnit::clearRestoreRequest()
{
    changeSet([](BackupSet& set) {
        set.setRestoreFilePath(QStringList());
        set.setRestoreVersion(QString());
        set.setRestoreTargetFolder(QString());
    });
}

// Counts the entry as handled, so the progress moves on past it, and sends the same four keys as a
// restored item does, with the status Failed.
void BackupUnit::reportRestoreFailure(const QString& entry, const QString& why)
{
    ++m_didHandledFileNum;
    handleBackupProgress({{QStringLiteral("HandledFileNum"), m_didHandledFileNum.load()},
                          {QStringLiteral("TotalFileNum"), m_willHandleFileNum.load()},
                          {QStringLiteral("StatusMessage"),
                           entry + message(QStringLiteral(" cannot be Copied")) + QStringLiteral(": ") + why},
                          {QStringLiteral("LogStatus"), Failed}});
    SystemLog::write(QStringLiteral("Vantory3 did not restore \"%1\" of \"%2\": %3").arg(entry, m_name, why));
}
