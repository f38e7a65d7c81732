// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/BackupBasicUnit.h"

#include <QList>
#include <QVariantMap>

// The unit of the selectional styles: selectional copy (8), selectional
// synchronize (9, with a removal phase) and selectional switch back (10).
//
// A phase first works out, without changing anything, what would be copied,
// updated and (style 9) removed; the run controller then shows the lists in
// the file selection window, where the user unticks what must stay as it is,
// and starts the next phase, which carries out what is still ticked. Each
// phase runs on a worker of its own; between phases no thread waits.
//
// The lists are entry dictionaries ("Copy", "originalPath",
// "destinationPath", "copyItem", "Reverse", "originalFileSize"; not-copied
// entries with "Message" and "LogStatus"; remove entries with "Remove").
// A phase fills them; the main thread reads and ticks them only while no
// phase runs (after a show signal, before the answer starts the next phase).
class BackupSelectableUnit : public BackupBasicUnit {
    Q_OBJECT

public:
    enum class List { NeedToCopy, NeedToReverseCopy, NeedToUpdate, DoNotNeedToCopy, NeedToRemove };

    BackupSelectableUnit(BackupSet& set, BackupProgressWindowController* controller);
    ~BackupSelectableUnit() override;

    bool supports(Operation operation) const override;
    void run(Operation operation) override;
    // What the run would do if every listed entry stayed ticked.
    QList<PreviewItem> preview() override;

    // The phases (worker thread).
    bool selectionalBackup();
    bool selectionalSwitchbackBackup();
    bool copySelectedFiles();
    bool selectionalBackupRemoveFiles();
    bool removeSelectedFiles();

    bool chooseFilesToCopy(const QString& from, const QString& to, bool reverse);
    bool chooseFilesToRemove(const QString& source, const QString& destination);
    void recordUncopiedFilesToLog();
    bool copySelectedFilesToDestination(const QString& destination);
    void integrateUpdateArrayToCopyArray();
    bool removeSelectedFilesFromDestination(const QString& destination);

    // The lists and the two side names (main thread, between phases).
    QList<QVariantMap>& list(List which);
    const QList<QVariantMap>& list(List which) const;
    QString switchbackSourceFolderName() const { return m_switchbackSourceFolderName; }
    QString switchbackDestFolderName() const { return m_switchbackDestFolderName; }
    bool isSynchronize() const { return m_isSynchronize; }

signals:
    void selectionalCopyBackupShowCopySelectionWindow();
    void selectionalSwitchBackBackupShowCopySelectionWindow();
    void selectionalSyncCopyBackupStartRemovalPhase();
    void selectionalSyncCopyBackupShowRemoveSelectionWindow();

private:
    // Makes the folders above an entry that are missing on its "into" side,
    // each from the same folder on the other side.
    void makeFoldersAbove(const QString& copyItem, const QString& from, const QString& into);
    void nameTheSides(const QString& from, const QString& to);

    QList<QVariantMap> m_needToCopy;
    QList<QVariantMap> m_needToReverseCopy;
    QList<QVariantMap> m_needToUpdate;
    QList<QVariantMap> m_doNotNeedToCopy;
    QList<QVariantMap> m_needToRemove;
    QString m_switchbackSourceFolderName;
    QString m_switchbackDestFolderName;
    bool m_isSynchronize = false;
};
