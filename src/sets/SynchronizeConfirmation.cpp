// SPDX-License-Identifier: GPL-3.0-or-later
#include "sets/SynchronizeConfirmation.h"

#include <QCoreApplication>

namespace SynchronizeConfirmation {

bool synchronizes(int backupStyle)
{
    // A synchronize copy, and an FTP synchronize: both remove from the
    // destination what the source lacks.
    return backupStyle == 2 || backupStyle == 11;
}

Reason reason(const BackupSet& set)
{
    if (set.isFolder() || !synchronizes(set.backupStyle()))
        return Reason::None;
    const std::optional<BackupSet::SynchronizeRecord>& record = set.lastSynchronize();
    if (!record) {
        // Without a record, a set that has run ran in the style it has.
        return set.lastBackupDate() == BackupSet::distantPast() ? Reason::NeverRan : Reason::None;
    }
    if (record->backupStyle != set.backupStyle())
        return Reason::StyleChanged;
    if (record->originalPath != set.originalPath())
        return Reason::SourceChanged;
    if (record->backupPath != set.backupPath())
        return Reason::DestinationChanged;
    return Reason::None;
}

QString describe(Reason reason)
{
    switch (reason) {
    case Reason::None:
        break;
    case Reason::NeverRan:
        return QCoreApplication::translate("Vantory3", "The set has not run yet.");
    case Reason::StyleChanged:
        return QCoreApplication::translate("Vantory3", "The set has not synchronized in this style yet.");
    case Reason::SourceChanged:
        return QCoreApplication::translate("Vantory3", "The set has not synchronized from this source yet.");
    case Reason::DestinationChanged:
        return QCoreApplication::translate("Vantory3", "The set has not synchronized into this destination yet.");
    }
    return QString();
}

void recordCompletedRun(BackupSet& set)
{
    // The first run of another style is recorded too: a change to
    // synchronize after it is a first time.
    if (synchronizes(set.backupStyle()) || !set.lastSynchronize())
        set.setLastSynchronize(BackupSet::SynchronizeRecord{set.backupStyle(), set.originalPath(), set.backupPath()});
}

void writeRecord(const BackupSet& set, QJsonObject& archive)
{
    if (const std::optional<BackupSet::SynchronizeRecord>& record = set.lastSynchronize()) {
        archive.insert(kArchiveKey, QJsonObject{{QStringLiteral("backupStyle"), record->backupStyle},
                                                {QStringLiteral("originalPath"), record->originalPath},
                                                {QStringLiteral("backupPath"), record->backupPath}});
    }
}

void readRecord(BackupSet& set, const QJsonObject& archive, const std::function<void(const QString&)>& note)
{
    const QJsonValue value = archive.value(kArchiveKey);
    const QJsonObject record = value.toObject();
    const QJsonValue style = record.value(QStringLiteral("backupStyle"));
    const QJsonValue source = record.value(QStringLiteral("originalPath"));
    const QJsonValue destination = record.value(QStringLiteral("backupPath"));
    if (value.isObject() && style.isDouble() && source.isString() && destination.isString()) {
        set.setLastSynchronize(BackupSet::SynchronizeRecord{style.toInt(), source.toString(), destination.toString()});
        return;
    }
    if (!value.isUndefined()) {
        // Not understood: its next synchronize asks rather than trusting a guess.
        note(QStringLiteral("\"%1\" of \"%2\" is not understood: its next synchronize asks first")
                 .arg(kArchiveKey, set.name()));
        set.setLastSynchronize(BackupSet::SynchronizeRecord{});
        return;
    }
    // Stored before the record was kept (or not understood): a set that has
    // run did so in the style and between the folders it was stored with.
    set.setLastSynchronize(set.lastBackupDate() == BackupSet::distantPast()
                               ? std::nullopt
                               : std::optional(BackupSet::SynchronizeRecord{set.backupStyle(), set.originalPath(),
                                                                            set.backupPath()}));
}

} // namespace SynchronizeConfirmation
