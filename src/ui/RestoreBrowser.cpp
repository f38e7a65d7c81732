// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/RestoreBrowser.h"

#include "engine/BackupProgressWindowController.h"
#include "ui/Icons.h"
#include "ui/MainWindow.h"
#include "util/FileName.h"
#include "util/NumberUtility.h"
#include "ui/WheelGuard.h"

#include <QApplication>
#include <QCheckBox>
#include <QColumnView>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Each item with its kind's icon and a colour for how it compares with the source.
class ComparisonDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // Adjusts the option after the base class has filled it from the model; done before, the base
    // class could overwrite the icon, and the font and palette changes would be at risk too.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        // Without this flag the style draws no icon, even if one is set.
        option->features |= QStyleOptionViewItem::HasDecoration;
        option->icon = QApplication::style()->standardIcon(
            index.data(RestoreBrowserModel::IsFolderRole).toBool() ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
        using Comparison = RestoreBrowserModel::Comparison;
        // These colours are repeated as text in the legend that the constructor builds, so a
        // change here needs the same change there. Same keeps the default look.
        switch (index.data(RestoreBrowserModel::ComparisonRole).value<Comparison>()) {
        case Comparison::Same:
            break;
        case Comparison::NewerInBackup:
            option->palette.setColor(QPalette::Text, QColor(0x1e, 0x7b, 0x34));
            break;
        case Comparison::OlderInBackup:
            option->palette.setColor(QPalette::Text, QColor(0xb0, 0x5a, 0x00));
            break;
        case Comparison::Different:
            option->palette.setColor(QPalette::Text, QColor(0x1f, 0x4e, 0xb4));
            break;
        // Bold here and italic for Deleted set these two states apart by more than their colour,
        // as the legend does.
        case Comparison::MissingFromSource:
            option->palette.setColor(QPalette::Text, QColor(0xc0, 0x1c, 0x28));
            option->font.setBold(true);
            break;
        case Comparison::Deleted:
            option->palette.setColor(QPalette::Text, QColor(0x6a, 0x4c, 0x93));
            option->font.setItalic(true);
            break;
        }
    }
};

// The date alone decides whether there is anything to describe: an empty file with a date still
// shows its size, while a side without a date gives an empty text.
QString describe(const QString& date, qint64 size)
{
    if (date.isEmpty())
        return {};
    return QObject::tr("%1, %2").arg(date, NumberUtility::fileSizeString(static_cast<double>(size)));
}

} // namespace

RestoreBrowser::RestoreBrowser(QWidget* parent)
    : QWidget(parent)
    , m_view(new QColumnView(this))
    , m_unavailable(new QLabel(this))
    , m_name(new QLabel(this))
    , m_backupInfo(new QLabel(this))
    , m_sourceInfo(new QLabel(this))
    , m_freeSpace(new QLabel(this))
    , m_showBackup(new QPushButton(tr("Show Backed-up Item"), this))
    , m_showSource(new QPushButton(tr("Show Source Item"), this))
    , m_restore(new QPushButton(tr("&Restore"), this))
    , m_restoreEverything(new QPushButton(tr("Restore &Everything…"), this))
    , m_restoreTo(new QPushButton(tr("Restore &To…"), this))
    , m_timePoints(new QComboBox(this))
    , m_showDeleted(new QCheckBox(tr("Show &deleted items"), this))
    , m_historyNote(new QLabel(this))
    , m_versions(new QTreeWidget(this))
    , m_preview(new QLabel)
    , m_restoreOutcome(new QLabel(this))
{
    WheelGuard::install();
    m_view->setModel(&m_model);
    // A view does not take ownership of its delegate, so the view is made its parent to have it
    // deleted along with it.
    m_view->setItemDelegate(new ComparisonDelegate(m_view));
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_view->setAccessibleName(tr("Backed-up items"));
    // The column beside a chosen file says what it is, rather than stand empty.
    m_preview->setWordWrap(true);
    m_preview->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_preview->setMargin(8);
    // File names go into this label. As plain text, a name holding something like <b> is shown as
    // it is and not read as markup.
    m_preview->setTextFormat(Qt::PlainText);
    // The view takes ownership of the preview widget, which is why m_preview is created without a
    // parent.
    m_view->setPreviewWidget(m_preview);
    m_view->installEventFilter(this);
    m_restoreOutcome->setWordWrap(true);
    m_restoreOutcome->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_restoreOutcome->hide();
    m_unavailable->setWordWrap(true);
    m_unavailable->setAlignment(Qt::AlignCenter);
    m_restore->setIcon(Icons::named(QStringLiteral("edit-undo")));
    m_restoreTo->setIcon(Icons::named(QStringLiteral("document-save-as")));
    m_timePoints->setAccessibleName(tr("Point in time"));
    m_timePoints->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_historyNote->setWordWrap(true);
    m_versions->setAccessibleName(tr("Versions of the selected item"));
    m_versions->setHeaderLabels({tr("Version"), tr("Size"), tr("Modified")});
    m_versions->setRootIsDecorated(false);
    m_versions->setUniformRowHeights(true);
    m_versions->setSelectionMode(QAbstractItemView::SingleSelection);
    m_versions->header()->setStretchLastSection(true);
    m_versions->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // The list stays between four and six text heights: with a font 16 pixels high that is 64 to
    // 96 pixels, header included. The column view gets the remaining space.
    m_versions->setMaximumHeight(m_versions->fontMetrics().height() * 6);
    m_versions->setMinimumHeight(m_versions->fontMetrics().height() * 4);

    auto* timeRow = new QHBoxLayout;
    auto* timeLabel = new QLabel(tr("&Point in time:"), this);
    timeLabel->setBuddy(m_timePoints);
    timeRow->addWidget(timeLabel);
    timeRow->addWidget(m_timePoints);
    timeRow->addSpacing(12);
    timeRow->addWidget(m_showDeleted);
    timeRow->addWidget(m_historyNote, 1);

    auto* information = new QFormLayout;
    information->addRow(tr("Item:"), m_name);
    information->addRow(tr("In the backup:"), m_backupInfo);
    information->addRow(tr("In the source:"), m_sourceInfo);
    information->addRow(tr("Free on the source's disk:"), m_freeSpace);
    information->addRow(tr("Versions:"), m_versions);
    auto* legend = new QLabel(tr("<span style=\"color:#1e7b34\">newer in the backup</span> · "
                                 "<span style=\"color:#b05a00\">older in the backup</span> · "
                                 "<span style=\"color:#1f4eb4\">different</span> · "
                                 "<b style=\"color:#c01c28\">missing from the source</b> · "
                                 "<i style=\"color:#6a4c93\">deleted, kept in the history</i>"),
                              this);
    legend->setWordWrap(true); // narrow windows wrap it rather than widen
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_showBackup);
    buttons->addWidget(m_showSource);
    buttons->addStretch(1);
    buttons->addWidget(m_restoreEverything);
    buttons->addWidget(m_restoreTo);
    buttons->addWidget(m_restore);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(timeRow);
    layout->addWidget(m_unavailable);
    layout->addWidget(m_view, 1);
    layout->addWidget(legend);
    layout->addLayout(information);
    layout->addWidget(m_restoreOutcome);
    layout->addLayout(buttons);

    // setModel() gives the view a new selection model, so this connection must come after it.
    // Setting another model later would leave it attached to the old one.
    connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this, &RestoreBrowser::handleBrowserAction);
    // A selection model that is reset with its model does not emit selectionChanged, so the
    // details and buttons are refreshed from the reset itself.
    connect(&m_model, &QAbstractItemModel::modelReset, this, &RestoreBrowser::handleBrowserAction);
    // An archive that turns out unreadable is said once its listing fails.
    connect(&m_model, &QAbstractItemModel::modelReset, this, &RestoreBrowser::showReason);
    connect(&m_model, &RestoreBrowserModel::informationReady, this, &RestoreBrowser::showInformation);
    connect(m_restore, &QPushButton::clicked, this, &RestoreBrowser::restoreSelection);
    connect(m_restoreEverything, &QPushButton::clicked, this, &RestoreBrowser::restoreEverything);
    connect(m_restoreTo, &QPushButton::clicked, this, &RestoreBrowser::restoreTo);
    connect(&m_model, &RestoreBrowserModel::timePointsChanged, this, &RestoreBrowser::showTimePoints);
    connect(&m_model, &QAbstractItemModel::modelReset, this, &RestoreBrowser::showTimePoints);
    connect(&m_model, &RestoreBrowserModel::versionsReady, this, &RestoreBrowser::showVersions);
    // Filled under a signal blocker: a change is the user's choice.
    connect(m_timePoints, &QComboBox::currentIndexChanged, this, [this](int index) {
        // The item data is the generation that showTimePoints stored with the entry; it is empty
        // for the present state.
        m_model.setTimePoint(m_timePoints->itemData(index).toString());
    });
    connect(m_showDeleted, &QCheckBox::toggled, this, [this](bool show) { m_model.setShowDeletedItems(show); });
    connect(m_versions, &QTreeWidget::itemSelectionChanged, this, &RestoreBrowser::updateButtons);
    connect(m_showBackup, &QPushButton::clicked, this, [this] { showFile(true); });
    connect(m_showSource, &QPushButton::clicked, this, [this] { showFile(false); });
    // Going back to a remembered item takes one step for each folder that has to be listed, and
    // each listing calls reselect again.
    connect(&m_model, &RestoreBrowserModel::folderListed, this, &RestoreBrowser::reselect);
    // The announcer is shared by the runs of all sets, so followRestore picks out those of the set
    // shown.
    connect(&BackupProgressWindowController::announcer(), &RunControllerAnnouncer::created, this, &RestoreBrowser::followRestore);
    // Comes after the connections and puts the widgets into their state for no set: a hint instead
    // of the columns, and disabled buttons.
    showBrowser(nullptr);
}

bool RestoreBrowser::eventFilter(QObject* watched, QEvent* event)
{
    // The browser itself has the focus until a column has: the first arrow
    // key chooses the first item, as in any list.
    if (watched == m_view && event->type() == QEvent::KeyPress && !m_view->currentIndex().isValid()) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // With no rows there is nothing to choose, and the key goes on to the view as usual.
        // Otherwise the key is consumed, so that the view does not also move on from the item just
        // chosen.
        if ((key == Qt::Key_Down || key == Qt::Key_Up || key == Qt::Key_Right) && m_model.rowCount() > 0) {
            m_view->setCurrentIndex(m_model.index(0, 0));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void RestoreBrowser::followRestore(BackupProgressWindowController* run)
{
    // Sets are compared by address: only a run of the very set object shown now is followed.
    if (!run || &run->backupSet() != m_model.backupSet())
        return;
    const QPointer<BackupProgressWindowController> watched(run);
    connect(run, &BackupProgressWindowController::runHasEnded, this,
            [this, watched](BackupProgressWindowController::Outcome outcome, const QString& why) {
                // Every run of the set is followed from its creation, and whether it was a restore
                // is asked only when it ends. Plain backups leave the outcome text as it was.
                if (!watched || !watched->isRestore())
                    return;
                const BackupUnit* unit = watched->backupUnit();
                // A run can end without a unit; its counts are then zero and nothing is listed as
                // kept aside.
                const qint64 restored = unit ? unit->copiedFiles() : 0;
                const qint64 failed = unit ? unit->failedItems() : 0;
                const auto items = [](qint64 count) {
                    return count == 1 ? tr("1 item") : tr("%1 items").arg(count);
                };
                // Each pair holds the path of an item that was in the way and the path it was kept
                // under. Only the file names are shown, and only when there is a single pair.
                const QList<std::pair<QString, QString>> aside = unit ? unit->keptAside() : QList<std::pair<QString, QString>>();
                const auto name = [](const QString& path) { return QFileInfo(path).fileName(); };
                // Only a cancelled run gets its own opening; a failed one also begins with what
                // was restored. A failure after three files with one failed item reads “Restored 3
                // items. 1 item could not be restored; the system log says why.”, followed by the
                // reason if there is one.
                QString text = outcome == BackupProgressWindowController::Outcome::Cancelled
                    ? tr("The restore was stopped after %1.").arg(items(restored))
                    : tr("Restored %1.").arg(items(restored));
                // What was in the way is kept, and where.
                if (aside.size() == 1)
                    text += QLatin1Char(' ') + tr("The present %1 was kept as %2.").arg(name(aside.first().first), name(aside.first().second));
                else if (aside.size() > 1)
                    text += QLatin1Char(' ') + tr("%1 present items were kept beside them under “_Old” names.").arg(aside.size());
                if (failed > 0)
                    text += QLatin1Char(' ') + tr("%1 could not be restored; the system log says why.").arg(items(failed));
                if (outcome == BackupProgressWindowController::Outcome::Failed && !why.isEmpty())
                    text += QLatin1Char(' ') + why;
                m_restoreOutcome->setText(text);
                // Red as soon as one item failed, even if the run as a whole completed. The empty
                // style sheet takes away the red left by an earlier restore.
                m_restoreOutcome->setStyleSheet(failed > 0 || outcome != BackupProgressWindowController::Outcome::Completed
                                                    ? QStringLiteral("color: #c01c28")
                                                    : QString());
                m_restoreOutcome->show();
            });
}

void RestoreBrowser::reselect()
{
    // The deepest item of the remembered path that is listed by now; a
    // folder on the way lists when it is chosen, and this comes again.
    if (m_reselect.isEmpty())
        return;
    QString found;
    // For “a/b/c.txt” this tries “a”, then “a/b”, then the whole path, and stops at the first one
    // the model does not know yet. If only “a” is listed, “a” gets selected, its listing arrives,
    // and the next call gets as far as “a/b”.
    for (const QString& name : m_reselect.split(QLatin1Char('/'))) {
        const QString next = found.isEmpty() ? name : found + QLatin1Char('/') + name;
        if (!m_model.indexOfPath(next).isValid())
            break;
        found = next;
    }
    if (found.isEmpty())
        return;
    const QModelIndex index = m_model.indexOfPath(found);
    // Forgotten before the index is set, because selecting can bring on another listing and with
    // it another call. A partial match keeps the path for the next step.
    if (found == m_reselect)
        m_reselect.clear();
    // Skipped when the item is already current, so that repeated listings do not set the same
    // selection again.
    if (m_view->currentIndex() != index)
        m_view->setCurrentIndex(index);
}

void RestoreBrowser::showBrowser(BackupSet* set)
{
    // A reload of the same set also comes through here after each run, and must not hide the
    // outcome that was just written.
    if (set != m_model.backupSet())
        m_restoreOutcome->hide();
    m_reselect.clear();
    // Each call connects to the set anew. Without this, reloading the same set would pile up
    // connections, and one finished run would reload the view several times.
    if (BackupSet* old = m_model.backupSet())
        disconnect(old, nullptr, this, nullptr);
    m_model.showBrowser(set);
    if (set) {
        // After a run or a restore the backup (or the source) has changed;
        // the item selected is selected again once listed.
        connect(
            set, &BackupSet::syncBackupHasDone, this,
            [this, set] {
                // Read before the reload, since resetting the model clears the selection. Of
                // several selected items only the last is brought back.
                const QStringList paths = selectedPaths();
                const QString keep = paths.isEmpty() ? QString() : paths.last();
                showBrowser(set);
                // Must follow showBrowser, which clears m_reselect.
                m_reselect = keep;
                // Called directly as well, for the case that the first level is already listed and
                // no further signal comes for it.
                reselect();
            },
            Qt::QueuedConnection);
        connect(set, &BackupSet::runningBackupChanged, this, &RestoreBrowser::updateButtons);
    }
    showReason();
    handleBrowserAction();
}

// Shows either the reason or the columns, never both. An empty reason means that the backup can be
// browsed; a missing set and a set folder are dealt with before the model is asked.
void RestoreBrowser::showReason()
{
    const BackupSet* set = m_model.backupSet();
    const QString reason = !set ? tr("Select one set to see what its backup holds.")
                                : set->isFolder() ? tr("A set folder has no backup of its own: select one of its sets.")
                                                  : m_model.unavailableReason();
    m_unavailable->setText(reason);
    m_unavailable->setVisible(!reason.isEmpty());
    m_view->setVisible(reason.isEmpty());
}

QStringList RestoreBrowser::selectedPaths() const
{
    // A click in a folder's column leaves the folder selected as the way
    // there; only what was chosen in it counts, whatever chose it.
    QStringList paths;
    for (const QModelIndex& index : m_view->selectionModel()->selectedIndexes())
        paths.append(index.data(RestoreBrowserModel::RelativePathRole).toString());
    return RestoreBrowserModel::chosenPaths(paths);
}

// Runs on each change of selection and each model reset. It clears the old versions at once and
// asks the model for new details, which come back through showInformation and showVersions. With
// several items selected, the last one is described.
void RestoreBrowser::handleBrowserAction()
{
    const QStringList paths = selectedPaths();
    m_versions->clear();
    if (paths.isEmpty()) {
        // Information without a relative path stands for no item and blanks all the fields.
        showInformation({});
    } else {
        // The name is shown straight away, without waiting for the information: “a/b.txt” gives
        // “b.txt”.
        m_name->setText(FileName::displayed(paths.last().section(QLatin1Char('/'), -1)));
        m_model.requestInformation(paths.last());
        // One item's versions: with several, each is restored as at the point in time shown.
        if (paths.size() == 1)
            m_model.requestVersions(paths.last());
    }
    m_versions->setEnabled(paths.size() == 1);
    updateButtons();
}

void RestoreBrowser::showInformation(const RestoreBrowserModel::ItemInformation& information)
{
    m_preview->setText(information.relativePath.isEmpty()
                           ? QString()
                           : information.selectedFileName + QStringLiteral("\n\n") + tr("In the backup:") + QLatin1Char('\n')
                               + describe(information.backupFileModificationDate, information.backupFileSize)
                               + QStringLiteral("\n\n") + tr("In the source:") + QLatin1Char('\n')
                               + describe(information.originalFileModificationDate, information.originalFileSize));
    m_name->setText(information.relativePath.isEmpty() ? QString() : information.selectedFileName);
    m_backupInfo->setText(describe(information.backupFileModificationDate, information.backupFileSize));
    m_sourceInfo->setText(describe(information.originalFileModificationDate, information.originalFileSize));
    // Left blank when there is no item, as a size of zero would otherwise read like a full disk.
    m_freeSpace->setText(information.relativePath.isEmpty()
                             ? QString()
                             : NumberUtility::fileSizeString(static_cast<double>(information.systemFreeSize)));
}

// Rebuilds the list of points in time and the controls that depend on it from the model, which
// holds the actual state. Nothing here may report back to the model as if the user had chosen it.
void RestoreBrowser::showTimePoints()
{
    // Clearing and filling the box changes its current index. Unblocked, that would call
    // setTimePoint and replace the very choice that is to be shown.
    const QSignalBlocker blocker(m_timePoints);
    m_timePoints->clear();
    for (const RestoreBrowserModel::TimePoint& point : m_model.timePoints())
        m_timePoints->addItem(point.text, point.generation);
    // The box is never left empty: without points it holds one “Now” entry with no generation.
    if (m_timePoints->count() == 0)
        m_timePoints->addItem(tr("Now"), QString());
    // findData gives -1 for a generation that is no longer listed, and max turns that into 0, the
    // first entry.
    m_timePoints->setCurrentIndex(std::max(0, m_timePoints->findData(m_model.timePoint())));
    const BackupSet* set = m_model.backupSet();
    const bool shown = set && !set->isFolder();
    // A single entry leaves nothing to choose, so the box is enabled from two entries on, and the
    // tooltip tells the cases apart.
    m_timePoints->setEnabled(shown && m_model.keepsHistory() && m_timePoints->count() > 1);
    m_timePoints->setToolTip(!shown || !m_model.keepsHistory() ? m_model.historyNote()
                             : m_timePoints->count() > 1
                                 ? tr("See the backup as it was at one of its history's generations")
                                 : tr("The history of this set holds no generation yet"));
    {
        // Keeps the toggled signal from setting on the model the value just read from it.
        const QSignalBlocker deletedBlocker(m_showDeleted);
        m_showDeleted->setChecked(m_model.showsDeletedItems());
    }
    m_showDeleted->setEnabled(m_model.canShowDeletedItems());
    // Disabled, it says where deleted items are seen instead.
    m_showDeleted->setToolTip(m_model.canShowDeletedItems() ? tr("List also the items that the backup no longer has and its history keeps")
                              : !m_model.timePoint().isEmpty() ? tr("Deleted items are listed at “Now”; this point in time shows what its generation kept")
                                                               : tr("An archive's earlier members are seen by choosing a point in time"));
    m_showDeleted->setVisible(shown && m_model.keepsHistory());
    m_historyNote->setText(shown ? m_model.historyNote() : QString());
    m_historyNote->setVisible(!m_historyNote->text().isEmpty());
}

void RestoreBrowser::showVersions(const QString& relativePath, const RestoreBrowserModel::VersionList& versions)
{
    const QStringList paths = selectedPaths();
    // Versions arrive by signal, and the selection may have moved on since they were asked for. An
    // answer for another item, or one that comes while several are selected, is dropped.
    if (paths.size() != 1 || paths.first() != relativePath)
        return;
    m_versions->clear();
    // The version the point in time shown would restore is the one chosen first.
    const QString shown = m_model.versionFor(paths);
    QTreeWidgetItem* chosen = nullptr;
    for (const RestoreBrowserModel::Version& version : versions) {
        auto* row = new QTreeWidgetItem(m_versions,
                                        {version.text, NumberUtility::fileSizeString(static_cast<double>(version.sizeBytes)),
                                         version.modified.isValid() ? NumberUtility::shortTimeDateFormatString(version.modified)
                                                                    : QString()});
        // The version's identifier is kept beside its displayed text; chosenVersion reads it back
        // from this role for the restore.
        row->setData(0, Qt::UserRole, version.version);
        row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        // “latest” matches no particular identifier here but takes the first row listed; any other
        // value takes the first row with that identifier. For rows “b” and “a”, “latest” chooses
        // “b”, and “a” chooses the second row.
        if (!chosen && (version.version == shown || shown == QLatin1String("latest")))
            chosen = row;
    }
    // If no row matches, none is selected, and chosenVersion gives an empty string.
    if (chosen)
        m_versions->setCurrentItem(chosen);
    // Called directly too, because without a chosen row there may be no selection change to bring
    // it on.
    updateButtons();
}

QString RestoreBrowser::chosenVersion() const
{
    // A version belongs to one item, so with several selected none is passed on and each is
    // restored as at the point in time shown.
    if (selectedPaths().size() != 1)
        return {};
    const QList<QTreeWidgetItem*> rows = m_versions->selectedItems();
    return rows.isEmpty() ? QString() : rows.first()->data(0, Qt::UserRole).toString();
}

// The conditions build on each other: browsable needs a set with a readable backup, idle also
// needs that no run is going on, and restoring chosen items needs a selection as well. Showing an
// item needs exactly one selected, but works during a run.
void RestoreBrowser::updateButtons()
{
    const BackupSet* set = m_model.backupSet();
    const bool browsable = set && m_model.unavailableReason().isEmpty() && !set->isFolder();
    const bool idle = browsable && !set->runningBackup();
    const bool selected = !selectedPaths().isEmpty();
    m_restore->setEnabled(idle && selected);
    m_restoreTo->setEnabled(idle && selected);
    m_restoreEverything->setEnabled(idle);
    m_showBackup->setEnabled(browsable && selectedPaths().size() == 1);
    m_showSource->setEnabled(browsable && selectedPaths().size() == 1);
    // A button that cannot be used says why.
    const QString why = !browsable           ? QString()
                        : set->runningBackup() ? tr("Wait until the run or restore of this set has ended")
                        : !selected            ? tr("Select the items to restore first")
                                               : QString();
    m_restore->setToolTip(!why.isEmpty() ? why
                                         : tr("Copy the chosen version of the selected items back into the source; what "
                                              "is there is kept under an “_Old” name"));
    m_restoreTo->setToolTip(!why.isEmpty() ? why
                                           : tr("Copy the chosen version of the selected items into a folder you "
                                                "choose; nothing in the source is touched"));
}

void RestoreBrowser::couldNotStart()
{
    QMessageBox::warning(this, tr("Restore"),
                         tr("The restore could not start: %1").arg(m_model.backupSet() ? m_model.backupSet()->statusMessage() : QString()));
}

void RestoreBrowser::restoreTo()
{
    // Selection and version are read before the dialog opens. It runs its own event loop, in which
    // a finished run can reload the view and clear both.
    const QStringList paths = selectedPaths();
    if (paths.isEmpty())
        return;
    const QString version = chosenVersion();
    QFileDialog dialog(this, tr("Restore To"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setLabelText(QFileDialog::Accept, tr("Restore Here"));
    // Opens in the folder that holds the source, not in the source itself: for “/data/docs” that
    // is “/data”.
    if (const BackupSet* set = m_model.backupSet())
        dialog.setDirectory(QFileInfo(set->originalPath()).path());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString folder = dialog.selectedFiles().first();
    // An empty text means that the folder can be used; anything else is shown, and no restore is
    // started.
    if (const QString problem = m_model.targetFolderProblem(folder); !problem.isEmpty()) {
        QMessageBox::warning(this, tr("Restore To"), problem);
        return;
    }
    if (!m_model.restore(paths, version, folder))
        couldNotStart();
}

void RestoreBrowser::restoreSelection()
{
    // Without a target folder the items go back into the source. An empty version leaves the
    // choice to the point in time shown.
    if (!m_model.restore(selectedPaths(), chosenVersion()))
        couldNotStart();
}

void RestoreBrowser::restoreEverything()
{
    BackupSet* set = m_model.backupSet();
    if (!set)
        return;
    // At a generation, "everything" is each item that generation kept.
    const bool now = m_model.timePoint().isEmpty();
    // The values are passed to a single arg call, which fills all places in one pass. With chained
    // calls, a set whose name contains “%2” would have the path put into its name.
    const QString question = now ? tr("Copy the whole backup of “%1” back into\n%2?").arg(set->name(), set->originalPath())
                                 : tr("Copy every item the history of “%1” kept at %2 back into\n%3?")
                                       .arg(set->name(), m_timePoints->currentText(), set->originalPath());
    QMessageBox box(QMessageBox::Question, tr("Restore Everything"), question, QMessageBox::NoButton, this);
    box.setInformativeText(now ? tr("The present source folder is kept beside it under an “_Old” name.")
                               : tr("Each present item is kept beside it under an “_Old” name."));
    QPushButton* restore = box.addButton(tr("Restore Everything"), QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    box.exec();
    // Cancel and closing the box both leave a different clicked button, so restoreEverything is
    // not called for them.
    if (box.clickedButton() == restore && !m_model.restoreEverything())
        QMessageBox::warning(this, tr("Restore"), tr("The restore could not start: %1").arg(set->statusMessage()));
}

void RestoreBrowser::showFile(bool backedUp)
{
    const BackupSet* set = m_model.backupSet();
    const QStringList paths = selectedPaths();
    if (!set || paths.size() != 1)
        return;
    // The source path is put together from its parts: “/data/docs” and “a/b.txt” give
    // “/data/docs/a/b.txt”. The model supplies the path in the backup, and if that is empty
    // nothing is revealed.
    const QString item = backedUp ? m_model.backedUpPath(paths.first()) : set->originalPath() + QLatin1Char('/') + paths.first();
    if (!item.isEmpty())
        MainWindow::revealOrSay(this, item);
}
