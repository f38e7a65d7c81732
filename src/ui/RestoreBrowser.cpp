#include "ui/RestoreBrowser.h"

#include "ui/Icons.h"
#include "ui/MainWindow.h"
#include "util/FileName.h"
#include "util/NumberUtility.h"

#include <QApplication>
#include <QColumnView>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

// Each item with its kind's icon and a colour for how it compares with the source.
class ComparisonDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->features |= QStyleOptionViewItem::HasDecoration;
        option->icon = QApplication::style()->standardIcon(
            index.data(RestoreBrowserModel::IsFolderRole).toBool() ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
        using Comparison = RestoreBrowserModel::Comparison;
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
        case Comparison::MissingFromSource:
            option->palette.setColor(QPalette::Text, QColor(0xc0, 0x1c, 0x28));
            option->font.setBold(true);
            break;
        }
    }
};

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
{
    m_view->setModel(&m_model);
    m_view->setItemDelegate(new ComparisonDelegate(m_view));
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_view->setAccessibleName(tr("Backed-up items"));
    m_view->setPreviewWidget(new QWidget(m_view)); // no preview column of its own
    m_unavailable->setWordWrap(true);
    m_unavailable->setAlignment(Qt::AlignCenter);
    m_restore->setIcon(Icons::named(QStringLiteral("edit-undo")));
    m_restore->setToolTip(tr("Copy the selected items back into the source; what is there is kept under an “_Old” name"));

    auto* information = new QFormLayout;
    information->addRow(tr("Item:"), m_name);
    information->addRow(tr("In the backup:"), m_backupInfo);
    information->addRow(tr("In the source:"), m_sourceInfo);
    information->addRow(tr("Free on the source's disk:"), m_freeSpace);
    auto* legend = new QLabel(tr("<span style=\"color:#1e7b34\">newer in the backup</span> · "
                                 "<span style=\"color:#b05a00\">older in the backup</span> · "
                                 "<span style=\"color:#1f4eb4\">different</span> · "
                                 "<b style=\"color:#c01c28\">missing from the source</b>"),
                              this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_showBackup);
    buttons->addWidget(m_showSource);
    buttons->addStretch(1);
    buttons->addWidget(m_restoreEverything);
    buttons->addWidget(m_restore);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_unavailable);
    layout->addWidget(m_view, 1);
    layout->addWidget(legend);
    layout->addLayout(information);
    layout->addLayout(buttons);

    connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this, &RestoreBrowser::handleBrowserAction);
    connect(&m_model, &QAbstractItemModel::modelReset, this, &RestoreBrowser::handleBrowserAction);
    // An archive that turns out unreadable is said once its listing fails.
    connect(&m_model, &QAbstractItemModel::modelReset, this, &RestoreBrowser::showReason);
    connect(&m_model, &RestoreBrowserModel::informationReady, this, &RestoreBrowser::showInformation);
    connect(m_restore, &QPushButton::clicked, this, &RestoreBrowser::restoreSelection);
    connect(m_restoreEverything, &QPushButton::clicked, this, &RestoreBrowser::restoreEverything);
    connect(m_showBackup, &QPushButton::clicked, this, [this] { showFile(true); });
    connect(m_showSource, &QPushButton::clicked, this, [this] { showFile(false); });
    showBrowser(nullptr);
}

void RestoreBrowser::showBrowser(BackupSet* set)
{
    if (BackupSet* old = m_model.backupSet())
        disconnect(old, nullptr, this, nullptr);
    m_model.showBrowser(set);
    if (set) {
        // After a run or a restore the backup has changed.
        connect(set, &BackupSet::syncBackupHasDone, this, [this, set] { showBrowser(set); }, Qt::QueuedConnection);
        connect(set, &BackupSet::runningBackupChanged, this, &RestoreBrowser::updateButtons);
    }
    showReason();
    handleBrowserAction();
}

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

void RestoreBrowser::handleBrowserAction()
{
    const QStringList paths = selectedPaths();
    if (paths.isEmpty()) {
        showInformation({});
    } else {
        m_name->setText(FileName::displayed(paths.last().section(QLatin1Char('/'), -1)));
        m_model.requestInformation(paths.last());
    }
    updateButtons();
}

void RestoreBrowser::showInformation(const RestoreBrowserModel::ItemInformation& information)
{
    m_name->setText(information.relativePath.isEmpty() ? QString() : information.selectedFileName);
    m_backupInfo->setText(describe(information.backupFileModificationDate, information.backupFileSize));
    m_sourceInfo->setText(describe(information.originalFileModificationDate, information.originalFileSize));
    m_freeSpace->setText(information.relativePath.isEmpty()
                             ? QString()
                             : NumberUtility::fileSizeString(static_cast<double>(information.systemFreeSize)));
}

void RestoreBrowser::updateButtons()
{
    const BackupSet* set = m_model.backupSet();
    const bool browsable = set && m_model.unavailableReason().isEmpty() && !set->isFolder();
    const bool idle = browsable && !set->runningBackup();
    const bool selected = !selectedPaths().isEmpty();
    m_restore->setEnabled(idle && selected);
    m_restoreEverything->setEnabled(idle);
    m_showBackup->setEnabled(browsable && selectedPaths().size() == 1);
    m_showSource->setEnabled(browsable && selectedPaths().size() == 1);
}

void RestoreBrowser::restoreSelection()
{
    if (!m_model.restore(selectedPaths()))
        QMessageBox::warning(this, tr("Restore"), tr("The restore could not start: %1").arg(m_model.backupSet() ? m_model.backupSet()->statusMessage() : QString()));
}

void RestoreBrowser::restoreEverything()
{
    BackupSet* set = m_model.backupSet();
    if (!set)
        return;
    QMessageBox box(QMessageBox::Question, tr("Restore Everything"),
                    tr("Copy the whole backup of “%1” back into\n%2?").arg(set->name(), set->originalPath()), QMessageBox::NoButton,
                    this);
    box.setInformativeText(tr("The present source folder is kept beside it under an “_Old” name."));
    QPushButton* restore = box.addButton(tr("Restore Everything"), QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    box.exec();
    if (box.clickedButton() == restore && !m_model.restoreEverything())
        QMessageBox::warning(this, tr("Restore"), tr("The restore could not start: %1").arg(set->statusMessage()));
}

void RestoreBrowser::showFile(bool backedUp)
{
    const BackupSet* set = m_model.backupSet();
    const QStringList paths = selectedPaths();
    if (!set || paths.size() != 1)
        return;
    const QString root = backedUp ? set->backupPath() : set->originalPath();
    MainWindow::revealInFileManager(root + QLatin1Char('/') + paths.first());
}
