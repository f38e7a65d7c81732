// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "sets/BackupSetTreeController.h"

#include <QList>
#include <QString>

// The logic of the preferences window: the sets the instant backup can use
// and the application-wide settings it edits.
class PreferenceWindowController {
public:
    struct Choice {
        QString title;
        qint64 tag = 0;
        bool operator==(const Choice&) const = default;
    };

    // One entry per set of the tree in tree order, without set folders.
    static QList<Choice> setBackupNamesToPpButton(const BackupSetTreeController& tree);
    // The entry "InstantBackupSetId" selects (its identifier).
    static qint64 selectedInstantBackupSetId();
};
