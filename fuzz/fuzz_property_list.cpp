// SPDX-License-Identifier: GPL-3.0-or-later
// Property lists of the previous version's data file.
#include "FuzzSupport.h"

#include "sets/BackupSet.h"
#include "sets/OldDataConverter.h"
#include "util/PropertyList.h"

#include <QVariant>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSupport::ensureApplication();
    const std::optional<QVariant> read = PropertyList::fromXml(FuzzSupport::bytes(data, size));
    if (!read)
        return 0;
    // What the converter takes from each entry: a schedule and labels.
    const BackupSetPtr set = BackupSet::backupSet();
    for (const QVariant& entry : read->toList()) {
        const QVariantMap map = entry.toMap();
        OldDataConverter::copySchduleDataFrom(map.value(QStringLiteral("schedule")).toMap(), *set);
        OldDataConverter::copyLabelDataFrom(map.value(QStringLiteral("labels")).toList(), *set);
    }
    return 0;
}
