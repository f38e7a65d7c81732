// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "sets/BackupSet.h"

#include <QJsonObject>

#include <functional>

// A synchronize removes from its destination what is not in its source.
// The first one in a style, from a source or into a destination is asked
// about before it starts: the destination may hold what only an add copy
// kept, or belong to another source.
namespace SynchronizeConfirmation {

enum class Reason {
    None,               // it has synchronized so before: no question
    NeverRan,           // the set has not run yet
    StyleChanged,       // it last synchronized (or ran) in another style
    SourceChanged,      // from another source
    DestinationChanged, // into another destination
};

// The styles whose runs remove from the destination without asking item
// by item (the selectional synchronize asks in its own window).
bool synchronizes(int backupStyle);
Reason reason(const BackupSet& set);
inline bool needsConfirmation(const BackupSet& set) { return reason(set) != Reason::None; }
// For the user and the system log: why the run asks.
QString describe(Reason reason);

// A run of the set completed: a synchronize is recorded with its style and
// folders, and so is a run of another style when there is no record yet.
void recordCompletedRun(BackupSet& set);

// The record in the set's archive (under kArchiveKey), only when there is one.
inline const QString kArchiveKey = QStringLiteral("lastSynchronize");
void writeRecord(const BackupSet& set, QJsonObject& archive);
// A set stored without a record that has run counts as having run in its
// stored style and folders; `note` hears of a record that is not understood.
void readRecord(BackupSet& set, const QJsonObject& archive, const std::function<void(const QString&)>& note);

} // namespace SynchronizeConfirmation
