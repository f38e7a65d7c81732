// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/PreviewWindow.h"
#include "ui/NaturalSortProxyModel.h"

#include "util/FileName.h"
#include "ui/WheelGuard.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

// Builds the dialog that shows what a run of a set would do, then fills it when the worked-out
// items arrive. The constructor lays out an empty table, a filter and a disabled run button, and
// hands RunPreview a callback into showPreview. That method turns the items into model rows and
// totals, or hides the table and filter and gives the reason when there are none to show. The
// table reads the model through a sorting and filtering proxy. The set is held weakly, so its
// pointer is checked before each later use.
PreviewWindow::PreviewWindow(BackupSet& set, QWidget* parent)
    : QDialog(parent)
    , m_set(&set)
{
    WheelGuard::install();
    // Closing deletes the window, and accept() and reject() count as closing, so it must be
    // created with new.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("Preview of %1").arg(set.name()));
    auto* layout = new QVBoxLayout(this);
    m_summary = new QLabel(tr("Working out what a backup of “%1” would do…").arg(set.name()), this);
    m_summary->setWordWrap(true);
    m_filter = new QLineEdit(this);
    m_filter->setPlaceholderText(tr("Show only items whose path holds…"));
    m_filter->setClearButtonEnabled(true);
    m_model = new QStandardItemModel(0, 4, this);
    m_model->setHorizontalHeaderLabels({tr("Action"), tr("Direction"), tr("Item"), tr("Why it is left out")});
    m_proxy = new NaturalSortProxyModel(this);
    m_proxy->setSourceModel(m_model);
    m_proxy->setFilterKeyColumn(2);
    m_proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    connect(m_filter, &QLineEdit::textChanged, m_proxy, &QSortFilterProxyModel::setFilterFixedString);
    m_table = new QTableView(this);
    m_table->setModel(m_proxy);
    m_table->setSortingEnabled(true);
    // Enabling sorting sorts by the header's current section, so this must follow it. Column -1
    // makes the proxy keep the source model's order.
    m_table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder); // the run's order until a column is chosen
    m_proxy->sort(-1);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    layout->addWidget(m_summary);
    layout->addWidget(m_filter);
    layout->addWidget(m_table, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    m_run = buttons->addButton(tr("Back Up Now"), QDialogButtonBox::AcceptRole);
    m_run->setEnabled(false);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_run, &QPushButton::clicked, this, [this] {
        if (m_set)
            emit runRequested(m_set);
        accept();
    });
    layout->addWidget(buttons);
    resize(760, 460);
    // Started last, so that every widget the callback touches exists by then.
    RunPreview::start(set, this, [this](const std::optional<QList<PreviewItem>>& items, const QString& whyNot) {
        showPreview(items, whyNot);
    });
}

void PreviewWindow::showPreview(const std::optional<QList<PreviewItem>>& items, const QString& whyNot)
{
    // Set on failure too: it means that the answer has come, not that there are items to show.
    m_ready = true;
    // No list is a failure, while an empty list is a valid answer meaning that nothing would
    // change. The run button stays disabled here, as the constructor left it.
    if (!items) {
        m_summary->setText(tr("No preview can be made: %1.").arg(whyNot));
        m_filter->hide();
        m_table->hide();
        emit previewReady();
        return;
    }
    const QString towardsDestination = tr("to the destination");
    const QString towardsSource = tr("to the source");
    int copies = 0;
    int updates = 0;
    int removals = 0;
    int leftOut = 0;
    for (const PreviewItem& item : *items) {
        QString action;
        switch (item.action) {
        case PreviewItem::Action::Copy: action = tr("copy"); ++copies; break;
        case PreviewItem::Action::Update: action = tr("update"); ++updates; break;
        case PreviewItem::Action::Remove: action = tr("remove"); ++removals; break;
        case PreviewItem::Action::LeaveOut: action = tr("leave out"); ++leftOut; break;
        }
        // Only copies and updates have a direction; for the other actions intoSource is ignored
        // and the cell stays empty.
        const bool directed = item.action == PreviewItem::Action::Copy || item.action == PreviewItem::Action::Update;
        QList<QStandardItem*> row{new QStandardItem(action),
                                  new QStandardItem(directed ? (item.intoSource ? towardsSource : towardsDestination) : QString()),
                                  new QStandardItem(FileName::displayed(item.path)),
                                  new QStandardItem(FileName::displayed(item.reason).trimmed())};
        if (item.action == PreviewItem::Action::Remove || item.action == PreviewItem::Action::LeaveOut)
            row.first()->setForeground(QColor(0xb0, 0x20, 0x20));
        m_model->appendRow(row);
    }
    m_filter->setVisible(!items->isEmpty());
    m_table->setVisible(!items->isEmpty());
    m_table->resizeColumnsToContents();
    m_table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    // With three copies, one update, no removals and two items left out, the totals read 3, 1, 0
    // and 2.
    m_summary->setText(items->isEmpty()
                           ? tr("A backup now would change nothing: everything is up to date.")
                           : tr("A backup now would copy %1 new items, update %2, remove %3 and leave out %4. "
                                "Nothing has been changed yet.")
                                 .arg(copies)
                                 .arg(updates)
                                 .arg(removals)
                                 .arg(leftOut));
    // m_set turns null when the set is deleted while the preview is being worked out.
    m_run->setEnabled(m_set && !m_set->runningBackup());
    emit previewReady();
}
