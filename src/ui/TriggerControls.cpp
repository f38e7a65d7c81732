// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/TriggerControls.h"

#include "platform/MountTable.h"
#include "schedule/DiskUnit.h"
#include "sets/BackupSet.h"
#include "ui/KeyBinder.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>

namespace TriggerControls {

// Builds the form rows that let a set run when its disk is connected or its source changes, and
// binds them to the set's keys. whyNoDiskTrigger gives the reason a destination cannot use the
// disk trigger, or an empty string when it can. addRows shows that reason under the checkbox and
// works it out again whenever a key it depends on changes.
QString whyNoDiskTrigger(const QString& backupPath, int backupStyle)
{
    if (backupStyle == 6 || backupStyle == 11)
        return QCoreApplication::translate("Vantory3", "An FTP set backs up to a server, not to a disk.");
    QString why;
    // Only the reason is wanted, so the mount point itself is dropped; `why` stays empty unless
    // the lookup fills it.
    DiskUnit::mountPointFor(backupPath, MountTable::mountedVolumes(), &why);
    return why;
}

// The widgets belong to their Qt parents; the returned Rows holds plain pointers, valid only as
// long as those widgets live.
Rows addRows(QFormLayout* form, KeyBinder* binder, QWidget* parent)
{
    const auto tr = [](const char* text) { return QCoreApplication::translate("Vantory3", text); };
    Rows rows;
    rows.whenDiskConnected = new QCheckBox(tr("Run when the backup &disk is connected"), parent);
    rows.whenDiskConnected->setToolTip(tr("Once each time the disk is connected, unless the set was backed up within "
                                          "its schedule's interval. Also while Vantory3 is not running."));
    binder->bindCheck(rows.whenDiskConnected, QStringLiteral("runWhenDiskConnected"));
    form->addRow(rows.whenDiskConnected);
    rows.diskProblem = new QLabel(parent);
    rows.diskProblem->setWordWrap(true);
    rows.diskProblem->setTextFormat(Qt::PlainText);
    rows.diskProblem->hide();
    form->addRow(rows.diskProblem);
    // The option needs a destination on a disk that comes and goes: said
    // why not, and not offered (a set that has it may still turn it off).
    const auto showDiskState = [rows, binder] {
        // With no set as target the reason is empty, so the label hides and the checkbox is
        // enabled.
        const auto* set = qobject_cast<const BackupSet*>(binder->target());
        const QString why = set ? whyNoDiskTrigger(set->backupPath(), set->backupStyle()) : QString();
        rows.diskProblem->setText(why);
        rows.diskProblem->setVisible(!why.isEmpty());
        rows.whenDiskConnected->setEnabled(why.isEmpty() || rows.whenDiskConnected->isChecked());
    };
    // Path and style decide the reason, and the checkbox's own key decides whether it may still be
    // turned off, so each of the three refreshes the label. The label has nothing to write back,
    // hence the empty QVariant. The lambda outlives this function and so copies `rows` and
    // `binder` instead of referring to them.
    for (const char* key : {"backupPath", "backupStyle", "runWhenDiskConnected"})
        binder->bind(rows.diskProblem, QLatin1String(key), [showDiskState](const QVariant&) { showDiskState(); }, [] { return QVariant(); });

    rows.onChange = new QCheckBox(tr("Run when the source &changes, once changes have settled for"), parent);
    rows.onChange->setToolTip(tr("While Vantory3 runs. A source with more folders than may be watched runs on its "
                                 "schedule, and says so."));
    binder->bindCheck(rows.onChange, QStringLiteral("runOnChange"));
    rows.delay = new QSpinBox(parent);
    rows.delay->setRange(1, BackupSet::kMaxChangeDelaySeconds);
    rows.delay->setSuffix(tr(" s"));
    binder->bindSpin(rows.delay, QStringLiteral("changeDelaySeconds"));
    // A wrapper widget puts the checkbox and its delay side by side in a single form row.
    auto* changeRow = new QWidget(parent);
    auto* changeLayout = new QHBoxLayout(changeRow);
    changeLayout->setContentsMargins(0, 0, 0, 0);
    changeLayout->addWidget(rows.onChange);
    changeLayout->addWidget(rows.delay);
    changeLayout->addStretch(1);
    form->addRow(changeRow);
    // A second binding on the same spin box: changeDelaySeconds supplies its value, while
    // runOnChange only enables or greys it, so the delay is kept when the option is off.
    binder->bind(rows.delay, QStringLiteral("runOnChange"), [rows](const QVariant& on) { rows.delay->setEnabled(on.toBool()); },
                 [] { return QVariant(); });
    return rows;
}

} // namespace TriggerControls
