// SPDX-License-Identifier: GPL-3.0-or-later
// The copy styles' attribute updates: a copy that has its source's data
// takes its source's mode, owner and extended attributes in place. The data
// is not written again and no previous copy goes to the history (there is
// no other version of the data to keep). And the one comparison of times
// that is not the filters': a single-file source whose time was set back.
#include "engine/BackupBasicUnit.h"

#include "platform/ImmutableFlag.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstring>

void BackupBasicUnit::queueAttributes(const QString& relative, const Pass* pass)
{
    QueueEntry entry{relative, 0, 0, pass, false, false};
    entry.attributesOnly = true;
    m_copyFilesArray.push_back(entry);
}

void BackupBasicUnit::updateAttributesOf(const QString& relativePath, const QString& from, const QString& to)
{
    const AttributeComparison& comparison = m_filters->settings().attributes;
    const std::optional<ItemInfo> source = files().itemInfo(from);
    const std::optional<ItemInfo> copy = files().itemInfo(to);
    const auto failed = [&](const QString& why) {
        m_progress.insert(QStringLiteral("StatusMessage"),
                          relativePath + QCoreApplication::translate("Vantory3", ": its attributes could not be updated (%1)").arg(why));
        m_progress.insert(QStringLiteral("LogStatus"), Failed);
    };
    if (!source || !copy) {
        failed(QString::fromLocal8Bit(std::strerror(ENOENT)));
        return;
    }
    const AttributeComparison::Differences differences = comparison.differences(from, *source, to, *copy);
    if (!differences.any()) { // as it should be by now
        m_progress.insert(QStringLiteral("StatusMessage"), relativePath + message(QStringLiteral(" is not Edited")));
        m_progress.insert(QStringLiteral("LogStatus"), NotModified);
        return;
    }
    // A locked file's copy is locked as the file is (and opened for the
    // change as for a copy); a copy locked on its own keeps what it has.
    const bool bothLocked = source->locked && copy->locked;
    if (bothLocked)
        ImmutableFlag::setLocked(to, false);
    bool unsupported = false;
    const FileResult updated = files().updateAttributes(from, to, comparison.owners, &unsupported);
    if (bothLocked)
        ImmutableFlag::setLocked(to, true);
    if (!updated && updated.errorCode == EMLINK) {
        // Another name outside the backup shares the copy: a copy of its own replaces it.
        copyFile(relativePath, from, to, recordedDates());
        return;
    }
    if (!updated) {
        failed(updated.message());
        return;
    }
    if (unsupported)
        reportAttributesUnsupported();
    // What the destination took without keeping it is not told as updated
    // (the log says once that it cannot hold every attribute).
    const std::optional<ItemInfo> after = files().itemInfo(to);
    const bool kept = after && (!differences.mode || (after->mode & 07777) == (source->mode & 07777))
        && (!differences.owner || (after->uid == source->uid && after->gid == source->gid));
    if (!kept || (unsupported && !differences.mode && !differences.owner)) {
        reportAttributesUnsupported();
        m_progress.insert(QStringLiteral("StatusMessage"), relativePath + message(QStringLiteral(" is not Edited")));
        m_progress.insert(QStringLiteral("LogStatus"), NotModified);
        return;
    }
    m_progress.insert(QStringLiteral("StatusMessage"),
                      relativePath + QCoreApplication::translate("Vantory3", ": attributes updated (%1)").arg(differences.described()));
    m_progress.insert(QStringLiteral("LogStatus"), AttributesUpdated);
}

bool BackupBasicUnit::isSetBack(const QString& file, const QString& copy)
{
    const DateComparison& dates = m_filters->settings().dates;
    const std::optional<ItemInfo> item = files().itemInfo(file);
    const std::optional<ItemInfo> present = files().itemInfo(copy);
    return dates.exact() && dates.setBackIsChange && item && present && item->modifiedNs < present->modifiedNs
        && dates.isChanged(*item, *present);
}
