// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/SelectionalBackupWindowController.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QPointer>

#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QSortFilterProxyModel;
class QTabWidget;
class QTableView;

// One list of a selectional run as a table: a tick box (the entry's own
// flag), the item, its size, the date on each side, and for updates the
// direction, for not-copied entries the reason. Facts of the files are read
// once, when a row is first needed.
class SelectionListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { Item, Direction, Size, SourceDate, DestinationDate, Reason, ColumnCount };
    enum Roles { SortRole = Qt::UserRole + 1 };

    SelectionListModel(SelectionalBackupWindowController& selection, BackupSelectableUnit::List list, QObject* parent = nullptr);

    BackupSelectableUnit::List list() const { return m_list; }
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    static QString directionText(int direction, const SelectionalBackupWindowController& selection);

private:
    struct Facts {
        qint64 size = 0;
        QDateTime sourceDate;
        QDateTime destinationDate;
    };
    const Facts& factsOf(int row) const;
    QString sourceSide(int row) const;
    QString destinationSide(int row) const;

    SelectionalBackupWindowController& m_selection;
    BackupSelectableUnit::List m_list;
    mutable std::vector<std::optional<Facts>> m_facts;
};

// The file selection window: the lists of the phase, each a table the user
// can sort and filter, with totals of what will be done, and the answers.
// Shown as a sheet on the run window, or as a window of its own.
class FileSelectionWindow : public QDialog {
    Q_OBJECT

public:
    FileSelectionWindow(SelectionalBackupWindowController& selection, QWidget* parent = nullptr);

    QTabWidget* tabs() const { return m_tabs; }
    QTableView* tableOf(BackupSelectableUnit::List list) const;
    QLineEdit* filterField() const { return m_filter; }
    QLabel* totals() const { return m_totals; }
    QPushButton* okButton() const { return m_ok; }
    QPushButton* tickAllButton() const { return m_tickAll; }

    void runAsWindow();
    void runAsSheetForWindow(QWidget* runWindow);

private:
    void addList(BackupSelectableUnit::List list, const QString& title);
    BackupSelectableUnit::List currentList() const;
    void updateTotals();
    void reject() override;

    QPointer<SelectionalBackupWindowController> m_selection;
    QTabWidget* m_tabs = nullptr;
    QLineEdit* m_filter = nullptr;
    QLabel* m_totals = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_tickAll = nullptr;
    std::vector<std::pair<BackupSelectableUnit::List, QTableView*>> m_tables;
    std::vector<QSortFilterProxyModel*> m_filters;
};
