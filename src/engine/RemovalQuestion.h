// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <functional>

// A synchronize that would take away much of its destination asks first: its
// source may be a disk that did not mount, or a folder emptied by mistake.
namespace RemovalQuestion {

struct MassRemoval {
    QString setName;
    QString destination;
    qint64 removals = 0;
    qint64 destinationItems = 0;
    bool sourceIsEmpty = false;
};

// Whether the removal phase must ask: the source is empty while the
// destination is not, or more than the share "MassRemovalPercent" (default
// 50) of the destination's items would go, and at least "MassRemovalMinimum"
// (default 10) of them.
bool needsAsking(qint64 removals, qint64 destinationItems, bool sourceIsEmpty, int percent, qint64 minimum);
bool needsAsking(qint64 removals, qint64 destinationItems, bool sourceIsEmpty);

// The window layer installs its question here; without one the setting
// "HeadlessMassRemoval" answers ("remove" allows it, anything else keeps
// everything, with a system-log line).
using Handler = std::function<bool(const MassRemoval&)>;
void setHandler(Handler handler);

// Asks on the main thread and waits for the answer (any thread).
bool ask(const MassRemoval& removal);

} // namespace RemovalQuestion
