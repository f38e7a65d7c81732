// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/RunPreview.h"
#include "sets/BackupSet.h"

#include <QDialog>
#include <QPointer>

class QLabel;
class QLineEdit;
class QPushButton;
class QSortFilterProxyModel;
class QStandardItemModel;
class QTableView;

// What a run of a set would do, worked out without changing anything and
// shown read-only: each item with its action, direction and, when it is left
// out, why; a filter; the totals; and a button that runs the set.
class PreviewWindow : public QDialog {
    Q_OBJECT

public:
    explicit PreviewWindow(BackupSet& set, QWidget* parent = nullptr);

    QTableView* table() const { return m_table; }
    QLabel* summary() const { return m_summary; }
    QLineEdit* filterField() const { return m_filter; }
    QPushButton* runButton() const { return m_run; }
    bool ready() const { return m_ready; }

signals:
    // The user asks for the set to run now.
    void runRequested(BackupSet* set);
    void previewReady();

private:
    void showPreview(const std::optional<QList<PreviewItem>>& items, const QString& whyNot);

    QPointer<BackupSet> m_set;
    QStandardItemModel* m_model = nullptr;
    QSortFilterProxyModel* m_proxy = nullptr;
    QTableView* m_table = nullptr;
    QLabel* m_summary = nullptr;
    QLineEdit* m_filter = nullptr;
    QPushButton* m_run = nullptr;
    bool m_ready = false;
};
