// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/AttributeSheet.h"

#include "engine/HistoryVersions.h"
#include "ui/FileDialogs.h"
#include "ui/Icons.h"
#include "ui/KeyBinder.h"
#include "ui/WheelGuard.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Null data and data without URLs give an empty list. URLs that are not local files are dropped,
// so a mixed drop is judged by its local files alone.
QStringList localPaths(const QMimeData* data)
{
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    }
    return paths;
}

// A list in its group with "+" and "−" buttons beside it.
std::pair<QToolButton*, QToolButton*> listWithButtons(QGroupBox* group, QListWidget* list, const QString& addTip,
                                                      const QString& removeTip)
{
    auto* row = new QHBoxLayout(group);
    // Adding the list to the group's layout also makes the group its parent, whatever parent it
    // was created with.
    row->addWidget(list, 1);
    auto* buttons = new QVBoxLayout;
    auto* add = new QToolButton(group);
    add->setText(QStringLiteral("+"));
    add->setToolTip(addTip);
    auto* remove = new QToolButton(group);
    remove->setText(QStringLiteral("−"));
    remove->setToolTip(removeTip);
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addStretch(1);
    row->addLayout(buttons);
    return {add, remove};
}

} // namespace

PathListWidget::PathListWidget(AttrPanelController& panel, QString listKey, QWidget* parent)
    : QListWidget(parent)
    , m_panel(panel)
    , m_listKey(std::move(listKey))
{
    setAcceptDrops(true);
    // Rows can be neither dragged out nor reordered; the list only receives. The extended
    // selection lets the remove button take several rows at once.
    setDragDropMode(QAbstractItemView::DropOnly);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
}

void PathListWidget::showList()
{
    // The rows are built anew from the set's property named by the key, so the set stays the only
    // source of the list. Without a set the list is left empty.
    clear();
    if (BackupSet* set = m_panel.backupSet())
        addItems(set->property(m_listKey.toUtf8().constData()).toStringList());
}

bool PathListWidget::acceptsDrop(const QMimeData* data) const
{
    const QStringList paths = localPaths(data);
    // A drop is taken whole or not at all: one path the panel refuses for the source folder
    // rejects the rest too. The test for an empty list is needed because all_of is true when there
    // is nothing to check.
    return !paths.isEmpty() && std::ranges::all_of(paths, [this](const QString& path) {
        return AttrPanelController::dragOperationForPath(m_panel.parentDirectory(), path);
    });
}

void PathListWidget::dragEnterEvent(QDragEnterEvent* event)
{
    // The base class is not called, as it would judge the drag by the item model's own data format
    // and not by file paths. Accepting here is what lets the move and drop events follow.
    if (acceptsDrop(event->mimeData())) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void PathListWidget::dragMoveEvent(QDragMoveEvent* event)
{
    // The same check as on entering, so the cursor shows the same answer throughout the drag.
    if (acceptsDrop(event->mimeData())) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void PathListWidget::dropEvent(QDropEvent* event)
{
    if (!acceptsDrop(event->mimeData())) {
        event->ignore();
        return;
    }
    // No row is added here. The paths go to the panel under this list's key, and the rows come
    // from showList.
    m_panel.addPaths(m_listKey, localPaths(event->mimeData()));
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

AttributeSheet::AttributeSheet(QWidget* parent)
    : QDialog(parent)
    , m_binder(new KeyBinder(this))
{
    WheelGuard::install();
    setWindowTitle(tr("Filters and History"));
    setWindowModality(Qt::WindowModal);
    auto* tabs = new QTabWidget(this);
    tabs->addTab(makeFilesTab(), tr("Files"));
    tabs->addTab(makeLabelsTab(), tr("Labels"));
    tabs->addTab(makePathsTab(), tr("Paths"));
    tabs->addTab(makeTagsTab(), tr("Tags"));
    tabs->addTab(makeHistoryTab(), tr("History"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
    layout->addWidget(buttons);
    connect(m_binder, &KeyBinder::edited, this, &AttributeSheet::edited);
    connect(&m_panel, &AttrPanelController::ignoreUnlabeledFilesAttention, this,
            &AttributeSheet::showIgnoreUnlabeledAlert, Qt::QueuedConnection);
    resize(560, 460);
}

QWidget* AttributeSheet::makeFilesTab()
{
    auto* tab = new QWidget;
    auto* form = new QFormLayout(tab);
    for (const auto& [key, text] : {std::pair{QStringLiteral("copySubFolder"), tr("Copy sub-folders")},
                                    std::pair{QStringLiteral("copyInvisibleFile"), tr("Copy hidden files")},
                                    std::pair{QStringLiteral("copyInvisibleFolder"), tr("Copy hidden folders")},
                                    std::pair{QStringLiteral("exceptAlias"), tr("Leave out symbolic links")}}) {
        auto* box = new QCheckBox(text, tab);
        m_binder->bindCheck(box, key);
        form->addRow(box);
    }
    for (const auto& [key, text] : {std::pair{QStringLiteral("minFileSize"), tr("Leave out files smaller than:")},
                                    std::pair{QStringLiteral("maxFileSize"), tr("Leave out files larger than:")}}) {
        auto* size = new QDoubleSpinBox(tab);
        size->setRange(0, 1e12);
        size->setDecimals(0);
        size->setSuffix(tr(" KB"));
        size->setSpecialValueText(tr("no limit"));
        m_binder->bindSpin(size, key);
        form->addRow(text, size);
    }
    for (const auto& [key, text, hint] :
         {std::tuple{QStringLiteral("exceptExtensionsString"), tr("Leave out extensions:"), tr("tmp, part, o")},
          std::tuple{QStringLiteral("exceptNamesString"), tr("Leave out names containing:"), tr("cache, ~")},
          std::tuple{QStringLiteral("exceptCompleteNamesString"), tr("Leave out these names:"), tr("node_modules, .git")}}) {
        auto* field = new QLineEdit(tab);
        field->setObjectName(key);
        field->setPlaceholderText(hint);
        // Lists are written "a,b": spaces typed after the commas are not part of a name.
        const auto commit = m_binder->bind(
            field, key, [field](const QVariant& value) { field->setText(value.toString()); },
            [field] {
                QStringList parts = field->text().split(QLatin1Char(','));
                for (QString& part : parts)
                    part = part.trimmed();
                parts.removeAll(QString());
                return QVariant(parts.join(QLatin1Char(',')));
            });
        connect(field, &QLineEdit::editingFinished, this, commit);
        form->addRow(text, field);
    }
    return tab;
}

QWidget* AttributeSheet::makeLabelsTab()
{
    auto* tab = new QWidget;
    auto* layout = new QVBoxLayout(tab);
    auto* about = new QLabel(tr("Labels are colour labels kept with each file and folder in its "
                                "user.vantory.finderinfo attribute (carried over from other systems); Linux file "
                                "managers do not show them."),
                             tab);
    about->setWordWrap(true);
    layout->addWidget(about);
    auto* unlabeled = new QCheckBox(tr("Leave out items without a label"), tab);
    m_binder->bindCheck(unlabeled, QStringLiteral("label0"));
    layout->addWidget(unlabeled);
    auto* group = new QGroupBox(tr("Leave out items labelled"), tab);
    auto* grid = new QGridLayout(group);
    const QStringList names = AttrPanelController::labelNames();
    for (int label = 1; label <= 7; ++label) {
        auto* box = new QCheckBox(names.at(label - 1), group);
        box->setObjectName(QStringLiteral("label%1").arg(label));
        // The same colours as the sets' label menu.
        const RGBAColor color = AttrPanelController::labelColor(label);
        box->setIcon(Icons::swatch(QColor::fromRgbF(static_cast<float>(color.red), static_cast<float>(color.green),
                                                    static_cast<float>(color.blue), static_cast<float>(color.alpha))));
        m_binder->bindCheck(box, QStringLiteral("label%1").arg(label));
        grid->addWidget(box, (label - 1) / 2, (label - 1) % 2);
    }
    layout->addWidget(group);
    auto* carry = new QCheckBox(tr("Give unchanged copies the label of their source"), tab);
    m_binder->bindCheck(carry, QStringLiteral("checkOnlyLabel"));
    layout->addWidget(carry);
    layout->addStretch(1);
    return tab;
}

QWidget* AttributeSheet::makePathsTab()
{
    auto* tab = new QWidget;
    auto* layout = new QVBoxLayout(tab);
    auto* hint = new QLabel(tr("Drop files and folders from inside the source folder, or add them with +."), tab);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    m_exceptionList = new PathListWidget(m_panel, QStringLiteral("exceptionPathArray"), tab);
    m_forceCopyList = new PathListWidget(m_panel, QStringLiteral("forceCopyPathArray"), tab);
    for (const auto& [list, title] : {std::pair{m_exceptionList, tr("Never copy")}, std::pair{m_forceCopyList, tr("Always copy")}}) {
        auto* group = new QGroupBox(title, tab);
        const auto [add, remove] = listWithButtons(group, list, tr("Add files or folders"), tr("Remove the selected paths"));
        layout->addWidget(group);
        // A plain pointer for the handlers to capture by value, since list is only a name for part
        // of an element in the loop's temporary list.
        PathListWidget* shown = list;
        connect(add, &QToolButton::clicked, this, [this, shown] {
            const QStringList paths =
                QFileDialog::getOpenFileNames(this, tr("Add Paths"), FileDialogs::startFolder(m_panel.parentDirectory()));
            // Cancelling the dialog gives no paths and no message. Otherwise a result below the
            // number chosen brings the message up, for example 2 for three chosen files.
            if (!paths.isEmpty() && m_panel.addPaths(shown->listKey(), paths) < paths.size())
                QMessageBox::information(this, tr("Add Paths"), tr("Only paths inside the source folder can be added."));
        });
        connect(remove, &QToolButton::clicked, this, [this, shown] {
            // The row numbers are collected before anything is removed, because showList deletes
            // the items when it rebuilds the list.
            QList<int> rows;
            for (const QListWidgetItem* item : shown->selectedItems())
                rows.append(shown->row(item));
            // Highest row first, so that a removal does not shift the rows still to come. With
            // rows 1 and 3 selected, removing 1 first would move the other one to row 2 and the
            // second call would hit the wrong path.
            std::sort(rows.rbegin(), rows.rend());
            for (const int row : rows)
                m_panel.removePath(shown->listKey(), row);
        });
        // The binder only shows this list. The function that would read a value back returns an
        // invalid one, and changes go through the panel instead.
        m_binder->bind(list, list->listKey(), [shown](const QVariant&) { shown->showList(); }, [] { return QVariant(); });
    }
    return tab;
}

// Builds one group of editable tags for the property named by key. The new list is also handed out
// through the reference, so the caller's member points to it. The buttons and edits change the set
// through the panel, addressing a tag by its row number, so rows and stored tags have to stay in
// the same order.
QWidget* AttributeSheet::makeTagList(const QString& key, const QString& title, QListWidget*& list)
{
    auto* group = new QGroupBox(title);
    list = new QListWidget(group);
    const auto [add, remove] = listWithButtons(group, list, tr("Add a tag"), tr("Remove the selected tag"));
    QListWidget* shown = list;
    connect(add, &QToolButton::clicked, this, [this, key] { m_panel.addTag(key); });
    connect(remove, &QToolButton::clicked, this, [this, key, shown] { m_panel.removeTag(key, shown->currentRow()); });
    // Fires when the user finishes editing a row, but also when code changes an item, which is why
    // showTags blocks the list's signals.
    connect(list, &QListWidget::itemChanged, this, [this, key, shown](QListWidgetItem* item) {
        m_panel.setTag(key, shown->row(item), item->text());
    });
    m_binder->bind(list, key, [this, shown, key](const QVariant&) { showTags(shown, key); }, [] { return QVariant(); });
    return group;
}

void AttributeSheet::showTags(QListWidget* list, const QString& key)
{
    // Setting an item's flags below would emit itemChanged, and each row would be written back
    // through setTag while the list is still being built. The blocker ends with the function, also
    // on the early return.
    const QSignalBlocker blocker(list);
    list->clear();
    const BackupSet* set = m_panel.backupSet();
    if (!set)
        return;
    // An entry without a "tag" value still gets an empty row, which keeps the row numbers equal to
    // the positions in the set's list.
    for (const QVariant& entry : set->property(key.toUtf8().constData()).toList()) {
        auto* item = new QListWidgetItem(entry.toMap().value(QStringLiteral("tag")).toString(), list);
        // List items are not editable by default; this flag allows a tag to be renamed in place.
        item->setFlags(item->flags() | Qt::ItemIsEditable);
    }
}

QWidget* AttributeSheet::makeTagsTab()
{
    auto* tab = new QWidget;
    auto* layout = new QVBoxLayout(tab);
    auto* about = new QLabel(tr("Tags are the file manager's tags and emblems (as Files and Dolphin set them), kept "
                                "with each item in its user.xdg.tags attribute."),
                             tab);
    about->setWordWrap(true);
    layout->addWidget(about);
    layout->addWidget(makeTagList(QStringLiteral("exceptionTagArray"), tr("Never copy items tagged"), m_exceptionTags));
    layout->addWidget(makeTagList(QStringLiteral("forceCopyTagArray"), tr("Always copy items tagged"), m_forceCopyTags));
    return tab;
}

QWidget* AttributeSheet::makeHistoryTab()
{
    auto* tab = new QWidget;
    auto* layout = new QVBoxLayout(tab);
    auto* hint = new QLabel(tr("Replaced and removed files are kept in this folder when the set keeps history. "
                               "Empty: a folder beside the destination is chosen at the first run."),
                            tab);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    auto* row = new QHBoxLayout;
    m_historyFolder = new QLineEdit(tab);
    m_historyFolder->setPlaceholderText(tr("Chosen at the first run"));
    auto* choose = new QPushButton(tr("Choose…"), tab);
    connect(choose, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getExistingDirectory(this, tr("History Folder"), FileDialogs::startFolder(m_historyFolder->text()));
        // A cancelled dialog gives an empty path and leaves the field as it was.
        if (path.isEmpty())
            return;
        FileDialogs::remember(path);
        // Only the field changes here; the path is handed over when the sheet closes.
        m_historyFolder->setText(path);
    });
    row->addWidget(m_historyFolder, 1);
    row->addWidget(choose);
    layout->addLayout(row);

    // Thinning by age, after the count of generations.
    m_thinByAge = new QCheckBox(tr("&Thin out older generations by age"), tab);
    m_binder->bindCheck(m_thinByAge, QStringLiteral("thinHistoryByAge"));
    layout->addWidget(m_thinByAge);
    auto* rule = new QWidget(tab);
    auto* form = new QFormLayout(rule);
    form->setContentsMargins(24, 0, 0, 0);
    // Makes one row with a number of days bound to key. It captures by reference because it is
    // called only while this function runs; the suffix function outlives it and so holds the box
    // by value.
    const auto daysBox = [&](const QString& key, const QString& label, const QString& accessible) {
        auto* box = new QSpinBox(rule);
        box->setRange(0, 3650);
        const auto unit = [box](int days) { box->setSuffix(days == 1 ? tr(" day") : tr(" days")); };
        // valueChanged is not sent for the value the box starts with, so the first suffix is set
        // by hand: "0 days", and later "1 day" or "7 days".
        unit(box->value());
        connect(box, &QSpinBox::valueChanged, box, unit);
        box->setAccessibleName(accessible);
        m_binder->bindSpin(box, key);
        // A second binding on the same key renews the suffix whenever the set's value is shown, so
        // it does not depend on the box sending valueChanged then.
        m_binder->bind(box, key, [unit](const QVariant& days) { unit(days.toInt()); }, [] { return QVariant(); });
        form->addRow(label, box);
        return box;
    };
    m_keepAllDays = daysBox(QStringLiteral("historyKeepAllDays"), tr("Keep every generation of the last:"),
                            tr("Days that keep every generation"));
    m_dailyDays = daysBox(QStringLiteral("historyDailyDays"), tr("Then one per day for the last:"),
                          tr("Days that keep one generation per day"));
    m_weeklyDays = daysBox(QStringLiteral("historyWeeklyDays"), tr("Then one per week for the last:"),
                           tr("Days that keep one generation per week"));
    auto* monthly = new QLabel(tr("Older ones: one per month, as long as the count of generations allows."), rule);
    monthly->setWordWrap(true);
    form->addRow(monthly);
    layout->addWidget(rule);
    // The days mean something only while the rule is on, however it was turned on.
    m_binder->bind(rule, QStringLiteral("thinHistoryByAge"), [rule](const QVariant& on) { rule->setEnabled(on.toBool()); },
                   [] { return QVariant(); });
    // Greyed out until the binder shows a set in which the rule is on.
    rule->setEnabled(false);
    layout->addStretch(1);
    return tab;
}

void AttributeSheet::runAsSheetForWindow(BackupSet* set)
{
    // The panel gets the set before the binder, because showList and showTags ask the panel for
    // it. In the other order, lists shown by setTarget would be read from the former set or from
    // none.
    m_panel.setBackupSet(set);
    m_binder->setTarget(set);
    // This field is not bound, so each opening has to load it; otherwise it would still show the
    // folder of the set edited before.
    m_historyFolder->setText(set ? set->historyFolder() : QString());
    // Empty: where the first run will put it.
    const bool hasDestination = set && !set->isFTPBackup() && !set->backupPath().isEmpty()
        && set->backupPath() != BackupSet::notSelectedPathText();
    // The default folder is worked out only for a set with a chosen local destination. FTP sets,
    // an empty path and the text that stands for "not selected" keep the general wording.
    m_historyFolder->setPlaceholderText(hasDestination ? HistoryVersions::defaultHistoryFolder(set->backupPath())
                                                       : tr("Chosen at the first run"));
    setWindowTitle(tr("Filters and History of “%1”").arg(set ? set->name() : QString()));
    // Returns at once, without waiting for the user; what follows the editing happens in done().
    open();
}

void AttributeSheet::done(int returnCode)
{
    // Whatever button closes the sheet, the history folder field is kept.
    m_panel.sheetDidEnd(returnCode, m_historyFolder->text());
    // Sent at each closing, even when nothing was changed.
    emit edited();
    // The set is released only after the folder was handed over, since the panel needs it for
    // that. The dialog itself lives on for the next set, so it keeps no pointer to this one while
    // closed.
    m_panel.setBackupSet(nullptr);
    m_binder->setTarget(nullptr);
    QDialog::done(returnCode);
}

void AttributeSheet::showIgnoreUnlabeledAlert()
{
    // Shown beside the sheet, without a loop of its own.
    auto* box = new QMessageBox(QMessageBox::Information, tr("Ignore Unlabeled Files"),
                                tr("Items without a label will not be backed up, and nothing inside a folder without a "
                                   "label either. Label the folders you want to keep."),
                                QMessageBox::Ok, this);
    // Without this attribute each closed alert would stay in memory as a child of the sheet until
    // the sheet itself is destroyed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}
