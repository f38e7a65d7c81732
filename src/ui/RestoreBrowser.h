// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/RestoreBrowserModel.h"

#include <QWidget>

class QCheckBox;
class QColumnView;
class QComboBox;
class QLabel;
class QPushButton;
class QTreeWidget;

// The restore tab: a column browser over the selected set's backup, the
// selected item's date and size in the backup and in the source, and the
// commands to show either, or to restore the selection or everything (a
// restore moves what is in the way aside under its "_Old" name). With
// history kept, the backup is seen at any of its points in time, deleted
// items can be shown, and the selected item's versions are listed: the one
// chosen is restored in place or into a folder the user picks.
class RestoreBrowser : public QWidget {
    Q_OBJECT

public:
    explicit RestoreBrowser(QWidget* parent = nullptr);

    RestoreBrowserModel& model() { return m_model; }
    QColumnView* view() const { return m_view; }
    // Reloads for the set (none: nothing shown).
    void showBrowser(BackupSet* set);
    // The relative paths chosen, in selection order (not the folders that
    // are selected only as the way to them).
    QStringList selectedPaths() const;
    QLabel* backupInformation() const { return m_backupInfo; }
    QLabel* sourceInformation() const { return m_sourceInfo; }
    QPushButton* restoreButton() const { return m_restore; }
    QPushButton* restoreEverythingButton() const { return m_restoreEverything; }
    QPushButton* restoreToButton() const { return m_restoreTo; }
    QComboBox* timePointSelector() const { return m_timePoints; }
    QCheckBox* showDeletedBox() const { return m_showDeleted; }
    QTreeWidget* versionsList() const { return m_versions; }
    QLabel* historyNote() const { return m_historyNote; }
    // What the last restore started here did.
    QLabel* restoreOutcome() const { return m_restoreOutcome; }
    // The version chosen in the versions list ("" none: the point in time's).
    QString chosenVersion() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showReason();
    // Follows a restore of the shown set to its end: its outcome is said,
    // and the selection comes back once the backup is shown again.
    void followRestore(class BackupProgressWindowController* run);
    void reselect();
    void handleBrowserAction();
    void showInformation(const RestoreBrowserModel::ItemInformation& information);
    void restoreSelection();
    void restoreEverything();
    void restoreTo();
    void showFile(bool backedUp);
    void updateButtons();
    void showTimePoints();
    void showVersions(const QString& relativePath, const RestoreBrowserModel::VersionList& versions);
    void couldNotStart();

    RestoreBrowserModel m_model;
    QColumnView* m_view;
    QLabel* m_unavailable;
    QLabel* m_name;
    QLabel* m_backupInfo;
    QLabel* m_sourceInfo;
    QLabel* m_freeSpace;
    QPushButton* m_showBackup;
    QPushButton* m_showSource;
    QPushButton* m_restore;
    QPushButton* m_restoreEverything;
    QPushButton* m_restoreTo;
    QComboBox* m_timePoints;
    QCheckBox* m_showDeleted;
    QLabel* m_historyNote;
    QTreeWidget* m_versions;
    QLabel* m_preview;
    QLabel* m_restoreOutcome;
    QString m_reselect; // the path selected before the backup was shown again
};
