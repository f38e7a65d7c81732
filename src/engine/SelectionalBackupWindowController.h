// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/BackupSelectableUnit.h"

#include <QObject>
#include <QPointer>
#include <QSize>

// What the file selection window does with a selectional run's lists: which
// view it shows, ticking and unticking entries (one, all, none), the
// direction of each update, the totals, and the three answers. The entries
// are the unit's own: a tick here is the unit's "Copy" or "Remove" flag.
// The window on screen is drawn by the window layer over this; without one
// (headless) the run controller answers by a setting.
class SelectionalBackupWindowController : public QObject {
    Q_OBJECT

public:
    using List = BackupSelectableUnit::List;
    enum class View { CopyFileList, SwitchbackCopyFileList, NoCopyFile, RemoveFileList, NoRemoveFile };

    SelectionalBackupWindowController(BackupSelectableUnit& unit, BackupSet& set);

    BackupSelectableUnit& backupUnit() const { return *m_backupUnit; }
    BackupSet& backupSet() const { return *m_backupSet; }
    bool phaseRemove() const { return m_phaseRemove; }
    bool phaseSwitchback() const { return m_phaseSwitchback; }
    void setPhaseRemove(bool on) { m_phaseRemove = on; }
    void setPhaseSwitchback(bool on) { m_phaseSwitchback = on; }
    // A phase waits for its answer (the remove phase reuses the controller).
    void beginPhase() { m_answered = false; }

    // The view for the phase and its size.
    View prepareWindow() const;
    static QSize sizeOf(View view);
    QString copyRouteName() const;
    QString reverseCopyRouteName() const;

    // The entries of a list, and the flag that ticks them ("Copy", or
    // "Remove" in the remove list; the not-copied list has none).
    const QList<QVariantMap>& entries(List list) const { return m_backupUnit->list(list); }
    static QString tickKey(List list);
    bool isTicked(List list, qsizetype row) const;
    void setTicked(List list, qsizetype row, bool ticked);
    void setAllTicked(List list, bool ticked);
    // The select-all gesture: the first unticks everything, the next ticks it all.
    void altSelect(List list);
    // An update's direction: 0 source to destination, 1 back to the source,
    // -1 neither; each call moves to the next.
    void switchBackupArrow(qsizetype row);
    int direction(qsizetype row) const;

    // What the answer would carry out.
    qsizetype ticked(List list) const;
    qint64 bytesToCopy() const;

    // The answers: go on (copying, or removing in the remove phase), or cancel.
    void sheetOK();
    void sheetCancel();
    bool answered() const { return m_answered; }

signals:
    void entryChanged(BackupSelectableUnit::List list, qsizetype row);
    void listReset(BackupSelectableUnit::List list);
    void runCopySelectedFiles();
    void runRemoveSelectedFiles();
    void cancelSelectFiles();
    // The window should close (answered, or the run was stopped).
    void finished();

private:
    QPointer<BackupSelectableUnit> m_backupUnit;
    BackupSet* m_backupSet;
    bool m_phaseRemove = false;
    bool m_phaseSwitchback = false;
    bool m_switchToOn = false;
    bool m_answered = false;
};
