// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class KeyBinder;
class QCheckBox;
class QFormLayout;
class QLabel;
class QSpinBox;
class QWidget;

// The editor's rows for runs that start by themselves: when the backup disk
// is connected, and when the source changes (with the delay the changes
// must settle for). A destination that cannot use the disk option (on the
// root file system, or a server) turns it off and says why.
namespace TriggerControls {

struct Rows {
    QCheckBox* whenDiskConnected = nullptr;
    QLabel* diskProblem = nullptr;
    QCheckBox* onChange = nullptr;
    QSpinBox* delay = nullptr;
};

// Adds the rows to the form, bound through `binder` to the set it shows.
Rows addRows(QFormLayout* form, KeyBinder* binder, QWidget* parent);

// Why a set with this destination and style cannot run when its disk is
// connected; empty when it can.
QString whyNoDiskTrigger(const QString& backupPath, int backupStyle);

} // namespace TriggerControls
