// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "sets/BackupSet.h"

#include <QAbstractItemModel>
#include <QList>
#include <QStringList>

#include <functional>
#include <memory>

// The tree of backup sets as the main window's outline shows it: the
// top-level list of sets and set folders, editing it (add, remove,
// duplicate, drag and drop), lookups, the readiness of the selection, undo
// states and the start-up repairs. The outline view shows this model; the
// questions it asks the user go through `confirm`, which the window answers.
class BackupSetTreeController : public QAbstractItemModel {
    Q_OBJECT
    Q_PROPERTY(bool canRunBackup READ canRunBackup NOTIFY selectionStateChanged)
    Q_PROPERTY(bool multiSelection READ multiSelection NOTIFY selectionStateChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY selectionStateChanged)

public:
    static constexpr const char* kRowType = "Vantory3BackupSetRowType";
    enum Roles { BackupSetRole = Qt::UserRole + 1, StatusColorRole, LabelColorRole, BackupSetIDRole };

    // A question to the user: title, message → true for OK.
    using Confirmation = std::function<bool(const QString& title, const QString& message)>;

    explicit BackupSetTreeController(QObject* parent = nullptr);

    void setBackupSets(QList<BackupSetPtr> sets);
    const QList<BackupSetPtr>& backupSets() const { return m_backupSets; }
    void setConfirmation(Confirmation confirm) { m_confirm = std::move(confirm); }

    // Selection, in row order, as the window reports it.
    void setSelection(const QList<BackupSetPtr>& selected);
    const QList<BackupSetPtr>& selectedSets() const { return m_selectedSets; }
    bool canRunBackup() const { return m_canRunBackup; }
    bool multiSelection() const { return m_multiSelection; }
    QString statusMessage() const { return m_statusMessage; }
    void checkCanRunBackup();

    // Editing; each records an undo state first.
    BackupSetPtr add(bool folder);
    BackupSetPtr addSetAsFolder(bool folder);
    void addSetArray(const QList<BackupSetPtr>& sets);
    // For other programs (they have confirmed already); each records an undo state.
    void removeNode(const BackupSetPtr& node);
    // Into a folder (none: the top level) at a position (-1: at the end).
    bool moveNode(const BackupSetPtr& node, const BackupSetPtr& folder, qsizetype position);
    bool removeSelection();
    void duplicateSelection();
    BackupSetPtr moveObject(const BackupSetPtr& node, const BackupSetPtr& targetFolder, qsizetype index, bool copy);

    // Lookups, in tree order (a node, then its children).
    BackupSet* parentSetOfBackupSet(const BackupSet* node) const;
    QList<BackupSetPtr>* parentArrayOfBackupSet(const BackupSet* node);
    BackupSetPtr backupSetWithID(qint64 backupSetID) const;
    BackupSetPtr backupSetWithName(const QString& name) const;
    QList<BackupSetPtr> arrayOfBackupSets() const;
    QList<BackupSetPtr> arrayOfBackupSetsWithoutFolder() const;
    static QList<BackupSetPtr> arrayOfBackupSetsInArray(const QList<BackupSetPtr>& list);
    static QList<BackupSetPtr> arrayOfBackupSetsWithoutFolderInArray(const QList<BackupSetPtr>& list);
    static QVariantList idArrayFromObjects(const QList<BackupSetPtr>& list);
    BackupSetPtr pointerOf(const BackupSet* node) const;

    // Undo states: deep copies made through the archive (identifiers kept).
    static QList<BackupSetPtr> duplicateCopyOfBackupSets(const QList<BackupSetPtr>& list);
    void registerUndoState();
    bool canUndo() const { return !m_undoStates.isEmpty(); }
    void undo();
    // What undo took back comes again; a new edit forgets it.
    bool canRedo() const { return !m_redoStates.isEmpty(); }
    void redo();

    // Start-up repairs.
    void initializeIDNumber();
    void checkDuplicationOfSetID();
    void checkDuplicationOfFTPController();

    // The outline.
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QModelIndex indexOf(const BackupSet* node, int column = 0) const;

    // Drag and drop: the payload is the JSON array of the dragged identifiers.
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDropActions() const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

    // Expanded folders are remembered by identifier.
    QStringList expandedStateKeys(const QList<BackupSetPtr>& expanded) const;

signals:
    void selectionStateChanged();
    // The window selects this node's row.
    void selectRequested(BackupSet* node);
    void backupSetsReplaced();

private slots:
    void rowChanged();

private:
    const QList<BackupSetPtr>& childrenOf(const BackupSet* node) const;
    QList<qint64> draggedIdentifiers(const QMimeData* data) const;
    void observe(const QList<BackupSetPtr>& nodes);

    QList<BackupSetPtr> m_backupSets;
    QList<BackupSetPtr> m_selectedSets;
    QList<QList<BackupSetPtr>> m_undoStates;
    QList<QList<BackupSetPtr>> m_redoStates;
    Confirmation m_confirm;
    bool m_canRunBackup = true;
    bool m_multiSelection = false;
    QString m_statusMessage;
};
