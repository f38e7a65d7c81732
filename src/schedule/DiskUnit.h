// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/MountTable.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

// The user unit that runs a set when the disk holding its destination is
// mounted while the application is not running: "<domain>.<id>_DiskConnected
// .service", wanted by, ordered after and bound to the volume's mount unit
// (named as `systemd-escape --path --suffix=mount` names it). It starts the
// scheduled runner for the set; while the application is on the session bus
// the unit stands aside (its own mount watcher starts the set, with the rule
// of once per connection and not again within the schedule's interval).
namespace DiskUnit {

// What the unit needs of a set, read on the main thread.
struct DiskTrigger {
    qint64 backupSetID = 0;
    QString name;
    QString mountPoint; // the volume holding the destination
    int shutdown = 0;   // the set's finish action (0 to 3)
    bool onlyOnMainsPower = false;
    bool operator==(const DiskTrigger&) const = default;
};

// A path as systemd names units after it (systemd-escape --path): "/" is
// "-", the slashes at both ends go, the others become "-", and each byte
// that is not a letter, a digit, ":", "_" or a "." other than a leading one
// is written "\xNN". Empty for a path that systemd would refuse (relative,
// or holding a "." or ".." component).
QString escapedPath(const QString& path);
// "<escaped mount point>.mount".
QString mountUnitFor(const QString& mountPoint);
// "org.vantory.Vantory.<id>_DiskConnected"
QString unitNameFor(qint64 backupSetID);
// The service unit's path in the agents folder.
QString unitPathFor(qint64 backupSetID);

// The volume a destination lies on, for this trigger: its removable mount
// point (also while it is not connected), else the mount holding it. Empty,
// with the reason in `why`, when the destination is on the root file system,
// is not chosen, or is a server.
QString mountPointFor(const QString& backupPath, const QList<MountTable::Volume>& mounted, QString* why = nullptr);

// The file whose modification time says from when a connection runs the set
// while the application is away ("<data folder>/<id>.diskConnected"): its
// last backup plus its schedule's interval. The application keeps it; no
// file, no wait.
QString stampPathFor(qint64 backupSetID);
// Writes (or, with an invalid time, removes) the set's stamp.
bool writeStamp(qint64 backupSetID, const QDateTime& runsFrom);

// The service unit's text for a set; the runner's path as given.
QString unitText(const DiskTrigger& trigger, const QString& runnerPath);

// Brings the disk units up to date: units whose text differs are written
// and enabled, units of sets no longer in `triggers` disabled and removed.
// Answers, by set, why a unit could not be written or enabled. Waits for
// systemctl: any thread but the main one, one call at a time.
QHash<qint64, QString> updateDiskUnits(const QList<DiskTrigger>& triggers);

} // namespace DiskUnit
