// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QTreeView>

class BackupSet;
class BackupSetTreeController;

// The outline of sets and set folders: each row with its status dot (or a
// folder), its label colour behind the name and its last backup; rows are
// dragged into folders and between them; the selection goes to the tree.
class SetTreeView : public QTreeView {
    Q_OBJECT

public:
    explicit SetTreeView(BackupSetTreeController& tree, QWidget* parent = nullptr);

    void selectNode(const BackupSet* node);

private:
    void selectionToTree();
    void rememberExpanded();
    void restoreExpanded();

    BackupSetTreeController& m_tree;
    QStringList m_expanded;
};
