// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/SetTreeView.h"

#include "sets/BackupSetTreeController.h"
#include "ui/Icons.h"

#include <QHeaderView>
#include <QStyledItemDelegate>

namespace {

// Shows the model of backup sets as a tree and keeps the view and that model in step both ways.
// SetRowDelegate paints each row from model roles: the label colour behind it, an icon in column 0
// and red text in column 1 when the last run needs attention. A selection made here goes to the
// model as BackupSetPtr values, and a node the model asks for is unfolded, selected and scrolled
// to. Around each model reset the open folders are saved as string keys and opened again.
QColor colorFromList(const QVariant& list)
{
    const QVariantList parts = list.toList();
    if (parts.size() != 4)
        return {};
    return QColor::fromRgbF(parts[0].toFloat(), parts[1].toFloat(), parts[2].toFloat(), parts[3].toFloat());
}

class SetRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // Runs for each cell painted, so label colour, red date and icon are worked out per column.
    // The base call comes first because it fills the option from the model's standard roles, and
    // the changes below must land on top of that.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        const auto* node = qobject_cast<const BackupSet*>(index.data(BackupSetTreeController::BackupSetRole).value<QObject*>());
        QColor label = colorFromList(index.data(BackupSetTreeController::LabelColorRole));
        // A colour list that does not have exactly four parts comes back as an invalid QColor, and
        // a fully transparent one means no label; both leave the background alone. Any other label
        // is drawn at 35% opacity whatever its own alpha, so the text stays readable.
        if (label.isValid() && label.alphaF() > 0) {
            label.setAlphaF(0.35f);
            option->backgroundBrush = label;
        }
        // The date of a run that needs the user reads as such.
        if (index.column() == 1 && node && !node->isFolder() && node->lastRunNeedsAttention())
            option->palette.setColor(QPalette::Text, QColor(200, 0, 0));
        if (index.column() != 0 || !node)
            return;
        option->features |= QStyleOptionViewItem::HasDecoration;
        option->icon = node->isFolder() ? Icons::named(QStringLiteral("folder"))
                                        : Icons::swatch(colorFromList(index.data(BackupSetTreeController::StatusColorRole)));
        if (node->runningBackup())
            option->font.setItalic(true);
    }
};

} // namespace

SetTreeView::SetTreeView(BackupSetTreeController& tree, QWidget* parent)
    : QTreeView(parent)
    , m_tree(tree)
{
    // Must precede the connections below: setModel creates the selection model they use. It also
    // connects the view's own reset handling, so on modelReset that runs first and restoreExpanded
    // then opens folders in a view already cleared.
    setModel(&tree);
    setItemDelegate(new SetRowDelegate(this));
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    setUniformRowHeights(true);
    setAlternatingRowColors(false);
    setAccessibleName(tr("Backup sets"));
    tree.setHeaderData(0, Qt::Horizontal, tr("Set"));
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(0, QHeaderView::Stretch);
    header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    setHeaderHidden(true);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &SetTreeView::selectionToTree);
    connect(&tree, &BackupSetTreeController::selectRequested, this, &SetTreeView::selectNode);
    // The tree is rebuilt on every edit; folders stay open as they were.
    connect(&tree, &QAbstractItemModel::modelAboutToBeReset, this, &SetTreeView::rememberExpanded);
    connect(&tree, &QAbstractItemModel::modelReset, this, &SetTreeView::restoreExpanded);
}

void SetTreeView::selectionToTree()
{
    QModelIndexList rows = selectionModel()->selectedRows(0);
    // Row order as shown, top to bottom.
    std::sort(rows.begin(), rows.end(),
              [this](const QModelIndex& a, const QModelIndex& b) { return visualRect(a).top() < visualRect(b).top(); });
    QList<BackupSetPtr> selected;
    for (const QModelIndex& row : std::as_const(rows)) {
        // Relies on the model storing the BackupSet address as each index's internal pointer.
        // Nodes for which the tree has no pointer are left out of the selection.
        const auto* node = static_cast<const BackupSet*>(row.internalPointer());
        if (BackupSetPtr pointer = m_tree.pointerOf(node))
            selected.append(pointer);
    }
    m_tree.setSelection(selected);
}

void SetTreeView::selectNode(const BackupSet* node)
{
    const QModelIndex index = m_tree.indexOf(node);
    if (!index.isValid())
        return;
    for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent())
        expand(parent);
    // Replaces the whole selection with this row, across its columns; the current index is then
    // moved separately without touching the selection.
    selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Not the view's setCurrentIndex: it reads the keys held, and Ctrl still
    // held from a shortcut (Ctrl+N) would toggle the row out of the selection.
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    scrollTo(index);
}

void SetTreeView::rememberExpanded()
{
    QList<BackupSetPtr> expanded;
    for (const BackupSetPtr& node : m_tree.arrayOfBackupSets()) {
        if (node->isFolder() && isExpanded(m_tree.indexOf(node.get())))
            expanded.append(node);
    }
    m_expanded = m_tree.expandedStateKeys(expanded);
}

// Indexes from before the reset are no longer valid, so folders are found again by ID: one with
// backupSetID 7 is opened if "7" is among the saved keys.
void SetTreeView::restoreExpanded()
{
    for (const BackupSetPtr& node : m_tree.arrayOfBackupSets()) {
        if (node->isFolder() && m_expanded.contains(QString::number(node->backupSetID())))
            expand(m_tree.indexOf(node.get()));
    }
}
