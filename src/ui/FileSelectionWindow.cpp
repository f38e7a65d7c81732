// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/FileSelectionWindow.h"
#include "ui/NaturalSortProxyModel.h"

#include "engine/finder/FileSystem.h"
#include "ui/MainWindow.h"
#include "util/FileName.h"
#include "util/NumberUtility.h"
#include "ui/WheelGuard.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

using List = BackupSelectableUnit::List;

namespace {

// Turns nanoseconds since the epoch into whole milliseconds, so 1'500'000'000 becomes 1500. An
// item that was not found gives an invalid date, which data() shows as a dash.
QDateTime dateOf(const std::optional<ItemInfo>& info)
{
    return info ? QDateTime::fromMSecsSinceEpoch(info->modifiedNs / 1'000'000) : QDateTime();
}

} // namespace

// The cache of facts gets one empty slot per entry here and is not resized later. The list must
// therefore be complete before the model is built, and must not grow while the model lives.
SelectionListModel::SelectionListModel(SelectionalBackupWindowController& selection, List list, QObject* parent)
    : QAbstractTableModel(parent)
    , m_selection(selection)
    , m_list(list)
    , m_facts(static_cast<size_t>(selection.entries(list).size()))
{
    connect(&selection, &SelectionalBackupWindowController::entryChanged, this, [this](List changed, qsizetype row) {
        if (changed == m_list)
            emit dataChanged(index(int(row), 0), index(int(row), ColumnCount - 1));
    });
    // A reset is passed on as changed data, not as a model reset, so views keep their selection
    // and scroll position. This relies on the list keeping its number of rows. An empty list is
    // skipped because it has no last row to name.
    connect(&selection, &SelectionalBackupWindowController::listReset, this, [this](List changed) {
        if (changed == m_list && rowCount() > 0)
            emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
    });
}

int SelectionListModel::rowCount(const QModelIndex& parent) const
{
    // Qt asks for children of every index; a table has to answer 0 for a valid parent, or its
    // cells would look like branches of a tree.
    return parent.isValid() ? 0 : int(m_selection.entries(m_list).size());
}

int SelectionListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

// The path an item is copied from. In the update list the Reverse key is ignored, so the columns
// keep their sides there whatever direction is chosen. destinationSide() tests the same condition
// and returns the other path; change the two together.
QString SelectionListModel::sourceSide(int row) const
{
    // Reverse entries of the copy lists start on the destination side.
    const QVariantMap& entry = m_selection.entries(m_list).at(row);
    const bool fromDestination = m_list != List::NeedToUpdate && entry.value(QStringLiteral("Reverse")).toInt() == 1;
    return entry.value(fromDestination ? QStringLiteral("destinationPath") : QStringLiteral("originalPath")).toString();
}

QString SelectionListModel::destinationSide(int row) const
{
    const QVariantMap& entry = m_selection.entries(m_list).at(row);
    const bool fromDestination = m_list != List::NeedToUpdate && entry.value(QStringLiteral("Reverse")).toInt() == 1;
    return entry.value(fromDestination ? QStringLiteral("originalPath") : QStringLiteral("destinationPath")).toString();
}

// Looks up both files when a row is first asked for and keeps the answer, so later changes on disk
// do not show. Painting needs only the rows in view, but sorting by size or date needs the facts
// of all rows that pass the filter, and the first such sort of a long list can be slow.
const SelectionListModel::Facts& SelectionListModel::factsOf(int row) const
{
    std::optional<Facts>& facts = m_facts.at(static_cast<size_t>(row));
    if (!facts) {
        const QVariantMap& entry = m_selection.entries(m_list).at(row);
        const auto source = FileSystem::standard().itemInfo(sourceSide(row));
        const auto destination = FileSystem::standard().itemInfo(destinationSide(row));
        // The size comes from the entry when it carries one, otherwise from the file on disk. For
        // a removal that is the file in the destination. If that file is not found the size is 0.
        const auto& present = m_list == List::NeedToRemove ? destination : source;
        facts = Facts{entry.contains(QStringLiteral("originalFileSize"))
                          ? entry.value(QStringLiteral("originalFileSize")).toLongLong()
                          : (present ? present->sizeBytes : 0),
                      dateOf(source), dateOf(destination)};
    }
    return *facts;
}

// Any negative value means neither way, 1 is the reverse route, and every other value, 0 included,
// is the normal route.
QString SelectionListModel::directionText(int direction, const SelectionalBackupWindowController& selection)
{
    if (direction < 0)
        return tr("Neither way");
    return direction == 1 ? selection.reverseCopyRouteName() : selection.copyRouteName();
}

// Answers from the controller at each call, apart from the cached facts. SortRole returns raw
// values where the shown text would order badly: compared as text, "10 KB" comes before "9 KB".
// Combinations of column and role that are not handled fall through to an empty QVariant, which
// leaves the view to its defaults.
QVariant SelectionListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const int row = index.row();
    const QVariantMap& entry = m_selection.entries(m_list).at(row);
    const bool tickable = m_list != List::DoNotNeedToCopy;
    switch (index.column()) {
    case Item:
        if (role == Qt::CheckStateRole && tickable)
            return m_selection.isTicked(m_list, row) ? Qt::Checked : Qt::Unchecked;
        if (role == Qt::DisplayRole || role == SortRole || role == Qt::ToolTipRole)
            return FileName::displayed(entry.value(QStringLiteral("copyItem")).toString());
        break;
    case Direction:
        if (role == Qt::DisplayRole)
            return directionText(m_selection.direction(row), m_selection);
        if (role == SortRole)
            return m_selection.direction(row);
        if (role == Qt::ToolTipRole)
            return tr("Double-click to choose the direction");
        break;
    case Size:
        if (role == Qt::DisplayRole)
            return NumberUtility::fileSizeString(double(factsOf(row).size));
        if (role == SortRole)
            return factsOf(row).size;
        if (role == Qt::TextAlignmentRole)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        break;
    case SourceDate:
    case DestinationDate: {
        const QDateTime date = index.column() == SourceDate ? factsOf(row).sourceDate : factsOf(row).destinationDate;
        if (role == Qt::DisplayRole)
            return date.isValid() ? NumberUtility::shortTimeDateFormatString(date) : tr("—");
        if (role == SortRole)
            return date;
        break;
    }
    case Reason:
        if (role == Qt::DisplayRole || role == SortRole || role == Qt::ToolTipRole) {
            const QString item = entry.value(QStringLiteral("copyItem")).toString();
            QString reason = entry.value(QStringLiteral("Message")).toString();
            // Cuts the item's name out of the message, since the Item column shows it already.
            // With the item "a.txt", "a.txt is newer" becomes "is newer". A message that does not
            // start with the item loses as many characters from its end: "Skipped a.txt" keeps 13
            // - 5 = 8 characters, trimmed to "Skipped".
            reason = reason.startsWith(item) ? reason.mid(item.size()) : reason.left(reason.size() - item.size());
            return reason.trimmed();
        }
        break;
    default:
        break;
    }
    return {};
}

QVariant SelectionListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case Item: return m_list == List::NeedToRemove ? tr("Item to remove") : tr("Item");
    case Direction: return tr("Direction");
    case Size: return tr("Size");
    case SourceDate: return tr("Modified in the source");
    case DestinationDate: return tr("Modified in the destination");
    case Reason: return tr("Why it is not copied");
    default: return {};
    }
}

Qt::ItemFlags SelectionListModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    // The flag makes the box clickable, while data() makes it appear by returning a check state.
    // Both, and setData(), leave out the not-copied list and have to agree on that.
    if (index.column() == Item && m_list != List::DoNotNeedToCopy)
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

bool SelectionListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::CheckStateRole || index.column() != Item || m_list == List::DoNotNeedToCopy)
        return false;
    // Only the controller stores the tick. No dataChanged is emitted here: the model emits it in
    // its handlers for entryChanged and listReset.
    m_selection.setTicked(m_list, index.row(), value.value<Qt::CheckState>() == Qt::Checked);
    return true;
}

FileSelectionWindow::FileSelectionWindow(SelectionalBackupWindowController& selection, QWidget* parent)
    : QDialog(parent)
    , m_selection(&selection)
{
    WheelGuard::install();
    setAttribute(Qt::WA_DeleteOnClose);
    const QString set = selection.backupSet().name();
    const auto view = selection.prepareWindow();
    const bool removing = selection.phaseRemove();
    setWindowTitle(removing ? tr("%1: choose what to remove").arg(set) : tr("%1: choose what to copy").arg(set));

    auto* layout = new QVBoxLayout(this);
    m_totals = new QLabel(this);
    m_tabs = new QTabWidget(this);
    if (view == SelectionalBackupWindowController::View::NoCopyFile
        || view == SelectionalBackupWindowController::View::NoRemoveFile) {
        auto* nothing = new QLabel(removing ? tr("Nothing in the destination is to be removed.")
                                            : tr("Nothing is to be copied: the backup is up to date."),
                                   this);
        nothing->setWordWrap(true);
        layout->addWidget(nothing);
        m_tabs->hide();
        m_totals->hide();
        if (!removing && !selection.entries(List::DoNotNeedToCopy).isEmpty()) {
            m_tabs->show();
            addList(List::DoNotNeedToCopy, tr("Not copied"));
        }
    } else if (removing) {
        addList(List::NeedToRemove, tr("To remove"));
    } else if (view == SelectionalBackupWindowController::View::SwitchbackCopyFileList) {
        addList(List::NeedToCopy, tr("New: %1").arg(selection.copyRouteName()));
        addList(List::NeedToReverseCopy, tr("New: %1").arg(selection.reverseCopyRouteName()));
        addList(List::NeedToUpdate, tr("To update"));
        addList(List::DoNotNeedToCopy, tr("Not copied"));
    } else {
        addList(List::NeedToCopy, tr("To copy"));
        addList(List::NeedToUpdate, tr("To update"));
        addList(List::DoNotNeedToCopy, tr("Not copied"));
    }

    m_filter = new QLineEdit(this);
    m_filter->setPlaceholderText(tr("Show only items whose path holds…"));
    m_filter->setClearButtonEnabled(true);
    m_filter->setVisible(!m_tables.empty());
    connect(m_filter, &QLineEdit::textChanged, this, [this](const QString& text) {
        for (QSortFilterProxyModel* proxy : m_filters)
            proxy->setFilterFixedString(text);
    });
    layout->addWidget(m_filter);
    layout->addWidget(m_tabs, 1);
    layout->addWidget(m_totals);

    auto* buttons = new QDialogButtonBox(this);
    m_tickAll = buttons->addButton(tr("Untick All"), QDialogButtonBox::ActionRole);
    m_tickAll->setVisible(!m_tables.empty() && !(m_tables.size() == 1 && m_tables.front().first == List::DoNotNeedToCopy));
    m_ok = buttons->addButton(removing ? tr("Remove") : tr("Copy"), QDialogButtonBox::AcceptRole);
    buttons->addButton(tr("Cancel Backup"), QDialogButtonBox::RejectRole);
    m_ok->setDefault(true);
    layout->addWidget(buttons);
    connect(m_tickAll, &QPushButton::clicked, this, [this] {
        if (!m_selection || currentList() == List::DoNotNeedToCopy)
            return;
        m_selection->altSelect(currentList());
        m_tickAll->setText(m_tickAll->text() == tr("Untick All") ? tr("Tick All") : tr("Untick All"));
    });
    connect(m_tabs, &QTabWidget::currentChanged, this,
            [this] { m_tickAll->setEnabled(currentList() != List::DoNotNeedToCopy); });
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (m_selection)
            m_selection->sheetOK();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &FileSelectionWindow::reject);
    // Answered here or elsewhere (the run was stopped): the window goes.
    connect(&selection, &SelectionalBackupWindowController::finished, this, &QWidget::close);
    connect(&selection, &SelectionalBackupWindowController::entryChanged, this, &FileSelectionWindow::updateTotals);
    connect(&selection, &SelectionalBackupWindowController::listReset, this, &FileSelectionWindow::updateTotals);
    updateTotals();
    resize(SelectionalBackupWindowController::sizeOf(view).expandedTo(minimumSizeHint()));
}

// Builds the chain from model to proxy to table for one list and adds it as a tab. The number in
// the tab title is the size of the list at this moment and is not updated later.
void FileSelectionWindow::addList(List list, const QString& title)
{
    auto* model = new SelectionListModel(*m_selection, list, this);
    auto* proxy = new NaturalSortProxyModel(this);
    proxy->setSourceModel(model);
    proxy->setSortRole(SelectionListModel::SortRole);
    proxy->setFilterKeyColumn(SelectionListModel::Item);
    proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    auto* table = new QTableView(this);
    table->setModel(proxy);
    // Enabling sorting sorts at once by whatever the header indicates, so the explicit order by
    // item has to follow it.
    table->setSortingEnabled(true);
    table->sortByColumn(SelectionListModel::Item, Qt::AscendingOrder);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Tick boxes still react to clicks without edit triggers, and a double-click stays free for
    // the handler below.
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setSectionResizeMode(SelectionListModel::Item, QHeaderView::Stretch);
    table->setColumnHidden(SelectionListModel::Direction,
                           list != List::NeedToUpdate || !m_selection->phaseSwitchback());
    table->setColumnHidden(SelectionListModel::Reason, list != List::DoNotNeedToCopy);
    table->setColumnHidden(SelectionListModel::Size, list == List::DoNotNeedToCopy);
    table->resizeColumnsToContents();
    connect(table, &QTableView::doubleClicked, this, [this, proxy, model](const QModelIndex& index) {
        // The table reports rows as sorted and filtered, but the controller counts rows of its own
        // list. Without the mapping, the top row of a sorted table would act on entry 0, whichever
        // item is shown there.
        const QModelIndex source = proxy->mapToSource(index);
        if (!m_selection || !source.isValid())
            return;
        if (model->list() == List::NeedToUpdate && source.column() == SelectionListModel::Direction) {
            m_selection->switchBackupArrow(source.row());
            return;
        }
        const QVariantMap& entry = m_selection->entries(model->list()).at(source.row());
        MainWindow::revealOrSay(this, entry.value(model->list() == List::NeedToRemove ? QStringLiteral("destinationPath")
                                                                                         : QStringLiteral("originalPath"))
                                            .toString());
    });
    const qsizetype count = m_selection->entries(list).size();
    m_tabs->addTab(table, QStringLiteral("%1 (%2)").arg(title, QString::number(count))); // a folder name keeps its %1
    m_tables.emplace_back(list, table);
    m_filters.push_back(proxy);
}

// Returns null for a list that got no tab in this phase, so callers have to check.
QTableView* FileSelectionWindow::tableOf(List list) const
{
    for (const auto& [which, table] : m_tables) {
        if (which == list)
            return table;
    }
    return nullptr;
}

// Falls back to the not-copied list when no table is current; the tick-all handler then does
// nothing.
List FileSelectionWindow::currentList() const
{
    for (const auto& [which, table] : m_tables) {
        if (table == m_tabs->currentWidget())
            return which;
    }
    return List::DoNotNeedToCopy;
}

// Runs after each change the controller reports and once at the end of the constructor. When
// copying, the ticks of the three copying lists are added up: 3 new, 2 to update and 1 reverse
// make 6 files.
void FileSelectionWindow::updateTotals()
{
    if (!m_selection)
        return;
    if (m_selection->phaseRemove()) {
        m_totals->setText(tr("%n item(s) will be removed.", nullptr, int(m_selection->ticked(List::NeedToRemove))));
        return;
    }
    const qsizetype files = m_selection->ticked(List::NeedToCopy) + m_selection->ticked(List::NeedToUpdate)
        + m_selection->ticked(List::NeedToReverseCopy);
    m_totals->setText(tr("%n file(s) will be copied (%1).", nullptr, int(files))
                          .arg(NumberUtility::fileSizeString(double(m_selection->bytesToCopy()))));
}

void FileSelectionWindow::runAsWindow()
{
    setWindowModality(Qt::NonModal);
    show();
    raise();
    activateWindow();
}

// Giving a widget a new parent hides it and replaces its window flags. Qt::Dialog is passed along
// so that it stays a window instead of being embedded in the run window, and show() has to come
// afterwards. The modality is set before show() because it has no effect on a window already
// visible.
void FileSelectionWindow::runAsSheetForWindow(QWidget* runWindow)
{
    // Attached to the run window, which it blocks while it is open.
    setParent(runWindow, windowFlags() | Qt::Dialog);
    setWindowModality(Qt::WindowModal);
    show();
    raise();
}

// Cancel Backup, Escape and closing a visible window all end up here, including the close that
// follows the controller's finished signal. The answered() check keeps a window that closes after
// an answer from cancelling the run as well.
void FileSelectionWindow::reject()
{
    if (m_selection && !m_selection->answered())
        m_selection->sheetCancel();
    QDialog::reject();
}
