// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "sets/BackupSet.h"

#include <QVariantList>

// Sets kept by the previous major version in the settings ("BackUpArrayData"
// as property-list bytes, else "BackUpArray" as a list), turned into backup
// sets with their old log files moved to the new names. The old keys stay.
namespace OldDataConverter {

QVariantList oldDataArray();
QList<BackupSetPtr> convertOldData();
void copySchduleDataFrom(const QVariantMap& schedule, BackupSet& set);
void copyLabelDataFrom(const QVariantList& labels, BackupSet& set);
void covertLogFileName(const QString& oldPath, const QString& newPath);

} // namespace OldDataConverter
