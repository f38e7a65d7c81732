// SPDX-License-Identifier: GPL-3.0-or-later
// Export files and the data file: the sets archive, read into sets.
#include "FuzzSupport.h"

#include "sets/BackupSetStore.h"
#include "sets/SetBounds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSupport::ensureApplication();
    QString error;
    // The bounds an import holds its entries to.
    if (const auto entries = BackupSetStore::setArchives(FuzzSupport::bytes(data, size))) {
        for (const QJsonValue& entry : *entries) {
            if (entry.isObject())
                (void)SetBounds::whyArchiveTooLarge(entry.toObject());
        }
    }
    const auto sets = BackupSetStore::unarchive(FuzzSupport::bytes(data, size), &error);
    if (sets) {
        // What was read can be written again and read back to as many sets.
        const auto again = BackupSetStore::unarchive(BackupSetStore::archive(*sets));
        if (!again || again->size() != sets->size())
            __builtin_trap();
    }
    return 0;
}
