// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/PreferenceWindowController.h"

#include "platform/UserDefaults.h"

// Turns the sets of the tree into name and identifier pairs for a menu and reads from the settings
// which identifier is selected; the two meet only by that number.
QList<PreferenceWindowController::Choice> PreferenceWindowController::setBackupNamesToPpButton(
    const BackupSetTreeController& tree)
{
    QList<Choice> choices;
    for (const BackupSetPtr& set : tree.arrayOfBackupSetsWithoutFolder())
        choices.append({set->name(), set->backupSetID()});
    return choices;
}

qint64 PreferenceWindowController::selectedInstantBackupSetId()
{
    return UserDefaults::standardUserDefaults().integerForKey(QStringLiteral("InstantBackupSetId"));
}
