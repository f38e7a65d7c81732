// SPDX-License-Identifier: GPL-3.0-or-later
#include "sets/BackupSetTreeController.h"

#include "platform/UserDefaults.h"
#include "sets/SetBounds.h"
#include "sets/SetIdentifiers.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeData>
#include <QSet>

#include <limits>

namespace {

// Holds the backup sets and folders as nested lists and shows them through Qt's item model
// interface, where an index carries the raw pointer of its node. Edits find the list that holds a
// node with parentArrayOfBackupSet and change it in place between beginResetModel and
// endResetModel, so no view keeps an index to a node that has gone. Where an edit can be undone,
// registerUndoState copies the whole tree before the first change, and undo and redo swap whole
// trees through setBackupSets. New nodes must pass through observe, or their changes neither
// redraw rows nor refresh the readiness that checkCanRunBackup works out from the selection.
QString localized(const char* text)
{
    return QCoreApplication::translate("Vantory3", text);
}

// Walks depth first, a folder before its children. Without folders it still descends into them:
// for a folder F holding A and B, followed by C, the result is F, A, B, C with folders and A, B, C
// without.
void collect(const QList<BackupSetPtr>& list, QList<BackupSetPtr>& out, bool withFolders)
{
    for (const BackupSetPtr& node : list) {
        if (withFolders || !node->isFolder())
            out.append(node);
        if (node->isFolder())
            collect(node->children(), out, withFolders);
    }
}

// Searches at any depth below the folder. The folder does not count as inside itself, so
// canDropMimeData compares the two separately.
bool isInside(const BackupSet* folder, const BackupSet* node)
{
    for (const BackupSetPtr& child : folder->children()) {
        if (child.get() == node || (child->isFolder() && isInside(child.get(), node)))
            return true;
    }
    return false;
}

} // namespace

// Until setConfirmation is called each question is answered with no, so removeSelection deletes
// nothing.
BackupSetTreeController::BackupSetTreeController(QObject* parent)
    : QAbstractItemModel(parent)
    , m_confirm([](const QString&, const QString&) { return false; })
{
}

void BackupSetTreeController::setBackupSets(QList<BackupSetPtr> sets)
{
    beginResetModel();
    m_backupSets = std::move(sets);
    // The selection belongs to the tree being replaced; kept, it would let later edits look for
    // nodes that are no longer in the lists.
    m_selectedSets.clear();
    endResetModel();
    observe(m_backupSets);
    checkCanRunBackup();
}

// Connects the given nodes and everything below them. Callers may pass the whole tree again after
// an edit: Qt::UniqueConnection refuses a second identical connection, so a change is not handled
// twice. That flag works with member function slots but not with lambdas.
void BackupSetTreeController::observe(const QList<BackupSetPtr>& nodes)
{
    for (const BackupSetPtr& node : arrayOfBackupSetsInArray(nodes)) {
        connect(node.get(), &BackupSet::syncBackupStatusHasChanged, this,
                &BackupSetTreeController::checkCanRunBackup, Qt::UniqueConnection);
        // What a row shows changed: that row is drawn again (the selection stays).
        for (const auto signal : {&BackupSet::reloadOutlineData, &BackupSet::nameChanged,
                                  &BackupSet::lastBackupDateStringChanged, &BackupSet::statusColorChanged,
                                  &BackupSet::labelColorChanged, &BackupSet::runningBackupChanged,
                                  &BackupSet::lastRunChanged, &BackupSet::statusMessageChanged,
                                  &BackupSet::watchStateChanged})
            connect(node.get(), signal, this, &BackupSetTreeController::rowChanged, Qt::UniqueConnection);
    }
}

void BackupSetTreeController::rowChanged()
{
    // sender() is set only while a signal is being delivered. Without one the cast gives null,
    // indexOf returns an invalid index and nothing is emitted; the same happens for a node that
    // has left the tree but is still alive.
    const auto* node = qobject_cast<const BackupSet*>(sender());
    const QModelIndex first = indexOf(node, 0);
    if (first.isValid())
        emit dataChanged(first, indexOf(node, columnCount() - 1), {Qt::DisplayRole});
}

void BackupSetTreeController::setSelection(const QList<BackupSetPtr>& selected)
{
    m_selectedSets = selected;
    m_multiSelection = selected.size() > 1;
    checkCanRunBackup();
}

// With nothing selected a run is allowed. A single node answers for itself and supplies the
// message when it is not ready. Several nodes must all be ready.
void BackupSetTreeController::checkCanRunBackup()
{
    if (m_selectedSets.isEmpty()) {
        m_canRunBackup = true;
    } else if (m_selectedSets.size() == 1) {
        const BackupSetPtr& node = m_selectedSets.first();
        m_canRunBackup = node->readyToBackup();
        m_statusMessage = m_canRunBackup ? QString() : node->statusMessage();
    } else {
        m_canRunBackup = true;
        for (const BackupSetPtr& node : std::as_const(m_selectedSets)) {
            if (!node->readyToBackup()) {
                m_canRunBackup = false;
                m_statusMessage = node->runningBackup()
                    ? localized("Backup \"%1\" is running.").arg(node->name())
                    : localized("Backup \"%1\" cannot be run.").arg(node->name());
                // The first node that is not ready gives the message; going on would overwrite it
                // with a later one.
                break;
            }
        }
    }
    emit selectionStateChanged();
}

BackupSetPtr BackupSetTreeController::add(bool folder)
{
    // Taken before addSetAsFolder touches the lists, so undo returns to the tree without the new
    // node.
    registerUndoState();
    return addSetAsFolder(folder);
}

// Puts the new node right after the first selected one, in the same list: with A selected in A, B
// the result is A, new, B. A selected folder gets it as a sibling, not as a child. With no
// selection, or one that is not in the tree, it goes to the end of the top level.
BackupSetPtr BackupSetTreeController::addSetAsFolder(bool folder)
{
    const BackupSetPtr node = folder ? BackupSet::backupSetFolder() : BackupSet::backupSet();
    beginResetModel();
    if (!m_selectedSets.isEmpty()) {
        const BackupSet* first = m_selectedSets.first().get();
        QList<BackupSetPtr>* list = parentArrayOfBackupSet(first);
        const qsizetype at = list ? list->indexOf(m_selectedSets.first()) : -1;
        if (list && at >= 0)
            list->insert(at + 1, node);
        else
            m_backupSets.append(node);
    } else {
        m_backupSets.append(node);
    }
    endResetModel();
    observe({node});
    // Sent after the reset has ended, because the receiver needs a valid row to select and views
    // drop their selection on a reset.
    emit selectRequested(node.get());
    return node;
}

// Appends the given nodes themselves to the top level, with fresh identifiers; null entries are
// skipped.
void BackupSetTreeController::addSetArray(const QList<BackupSetPtr>& sets)
{
    if (sets.isEmpty())
        return;
    QList<BackupSetPtr> added;
    for (const BackupSetPtr& node : sets) {
        if (node)
            added.append(node);
    }
    if (added.isEmpty())
        return;
    // The identifiers are taken as one block: "LastID" is written once,
    // however many sets come.
    const QList<BackupSetPtr> nodes = arrayOfBackupSetsInArray(added);
    // The size counts nested nodes too: a folder with three sets plus one single set takes five
    // identifiers, not two.
    qint64 next = BackupSet::newIDs(nodes.size());
    beginResetModel();
    for (const BackupSetPtr& node : std::as_const(added)) {
        node->assignNewIdentifiers(next); // the children too: they share nothing with the originals
        m_backupSets.append(node);
    }
    endResetModel();
    observe(added);
    emit selectRequested(m_backupSets.last().get());
}

bool BackupSetTreeController::removeSelection()
{
    if (m_selectedSets.isEmpty()
        || !m_confirm(localized("Delete Set"), localized("Can not undo deleting.")))
        return false;
    // Only reached once the user has agreed, so a refused deletion leaves the undo and redo states
    // as they were.
    registerUndoState();
    beginResetModel();
    for (const BackupSetPtr& node : std::as_const(m_selectedSets)) {
        // If a folder and a set inside it are both selected, removing the folder first takes the
        // set out of the tree as well. The lookup for the set then gives null and it is passed
        // over.
        if (QList<BackupSetPtr>* list = parentArrayOfBackupSet(node.get()))
            list->removeOne(node);
    }
    m_selectedSets.clear();
    endResetModel();
    checkCanRunBackup();
    return true;
}

// Does nothing for a node that is not in the tree, and records no undo state then.
void BackupSetTreeController::removeNode(const BackupSetPtr& node)
{
    QList<BackupSetPtr>* list = parentArrayOfBackupSet(node.get());
    if (!list)
        return;
    registerUndoState();
    beginResetModel();
    list->removeOne(node);
    // Without this the readiness check below would still count a node that was just removed.
    m_selectedSets.removeOne(node);
    endResetModel();
    checkCanRunBackup();
}

// The position counts the rows as they are before the move; moveObject corrects it when the node
// leaves the same list.
bool BackupSetTreeController::moveNode(const BackupSetPtr& node, const BackupSetPtr& folder, qsizetype position)
{
    // Never into itself or below itself.
    if (!node || (folder && (!folder->isFolder() || arrayOfBackupSetsInArray({node}).contains(folder))))
        return false;
    registerUndoState();
    beginResetModel();
    moveObject(node, folder, position, false);
    endResetModel();
    checkCanRunBackup();
    return true;
}

// A single copy lands right after its original, in the same folder; copies of several nodes go to
// the end of the top level in selection order. "Photos" becomes "Photos_Copy".
void BackupSetTreeController::duplicateSelection()
{
    if (m_selectedSets.isEmpty())
        return;
    registerUndoState();
    beginResetModel();
    if (m_selectedSets.size() == 1) {
        const BackupSetPtr& node = m_selectedSets.first();
        const BackupSetPtr copy = node->copy();
        // The copy must not share the identifier of its original, since backupSetWithID returns
        // the first match and would never reach the copy.
        copy->assignNewIdentifiers();
        copy->setName(QStringLiteral("%1_Copy").arg(node->name()));
        QList<BackupSetPtr>* list = parentArrayOfBackupSet(node.get());
        const qsizetype at = list ? list->indexOf(node) : -1;
        if (list && at >= 0)
            list->insert(at + 1, copy);
        else
            m_backupSets.append(copy);
    } else {
        for (const BackupSetPtr& node : std::as_const(m_selectedSets)) {
            const BackupSetPtr copy = node->copy();
            copy->assignNewIdentifiers();
            copy->setName(QStringLiteral("%1_Copy").arg(node->name()));
            m_backupSets.append(copy);
        }
    }
    endResetModel();
    observe(m_backupSets);
}

// Does the list work for moveNode and dropMimeData; the caller takes the undo state, brackets the
// call with the model reset and rules out moves into the node's own branch. Returns the node that
// now stands in the destination, which is a new one when copying.
BackupSetPtr BackupSetTreeController::moveObject(const BackupSetPtr& node, const BackupSetPtr& targetFolder,
                                                 qsizetype index, bool copy)
{
    if (!node || node == targetFolder)
        return node;
    const BackupSetPtr placed = copy ? node->copy() : node;
    if (copy)
        placed->assignNewIdentifiers();
    QList<BackupSetPtr>& destination = targetFolder ? targetFolder->children() : m_backupSets;
    if (!copy) {
        if (QList<BackupSetPtr>* from = parentArrayOfBackupSet(node.get())) {
            const qsizetype at = from->indexOf(node);
            from->removeAt(at);
            // Taking the node out shifts the later rows up by one. Moving A to index 2 in A, B, C
            // leaves B, C, so the index becomes 1 and the result is B, A, C. From another list, or
            // from a row at or after the index, nothing shifts.
            if (from == &destination && at < index)
                --index;
        }
    }
    // A negative index or one past the last row means the end, so callers can pass -1 or a huge
    // number.
    if (index < 0 || index >= destination.size())
        destination.append(placed);
    else
        destination.insert(index, placed);
    return placed;
}

// Null has two meanings here: the node is at the top level, or it is not in the tree at all.
// parentArrayOfBackupSet and indexOf tell the two apart by looking through the top-level list.
BackupSet* BackupSetTreeController::parentSetOfBackupSet(const BackupSet* node) const
{
    for (const BackupSetPtr& candidate : arrayOfBackupSets()) {
        if (candidate->isFolder()) {
            for (const BackupSetPtr& child : candidate->children()) {
                if (child.get() == node)
                    return candidate.get();
            }
        }
    }
    return nullptr;
}

// Returns the live list that holds the node, not a copy, so changing it changes the tree and
// belongs inside a model reset. Null means the node is not in the tree.
QList<BackupSetPtr>* BackupSetTreeController::parentArrayOfBackupSet(const BackupSet* node)
{
    if (BackupSet* parent = parentSetOfBackupSet(node))
        return &parent->children();
    const bool topLevel = std::any_of(m_backupSets.begin(), m_backupSets.end(),
                                      [node](const BackupSetPtr& top) { return top.get() == node; });
    return topLevel ? &m_backupSets : nullptr;
}

// Gives the first match in tree order, or null. Drag and drop finds its nodes this way, which
// relies on unique identifiers.
BackupSetPtr BackupSetTreeController::backupSetWithID(qint64 backupSetID) const
{
    for (const BackupSetPtr& node : arrayOfBackupSets()) {
        if (node->backupSetID() == backupSetID)
            return node;
    }
    return nullptr;
}

BackupSetPtr BackupSetTreeController::backupSetWithName(const QString& name) const
{
    for (const BackupSetPtr& node : arrayOfBackupSets()) {
        if (node->name() == name)
            return node;
    }
    return nullptr;
}

// Model indexes carry only raw pointers, while moveObject needs the owning one. Looking it up in
// the tree also gives null for a node that is no longer there.
BackupSetPtr BackupSetTreeController::pointerOf(const BackupSet* node) const
{
    for (const BackupSetPtr& candidate : arrayOfBackupSets()) {
        if (candidate.get() == node)
            return candidate;
    }
    return nullptr;
}

QList<BackupSetPtr> BackupSetTreeController::arrayOfBackupSets() const
{
    return arrayOfBackupSetsInArray(m_backupSets);
}

QList<BackupSetPtr> BackupSetTreeController::arrayOfBackupSetsWithoutFolder() const
{
    return arrayOfBackupSetsWithoutFolderInArray(m_backupSets);
}

QList<BackupSetPtr> BackupSetTreeController::arrayOfBackupSetsInArray(const QList<BackupSetPtr>& list)
{
    QList<BackupSetPtr> all;
    collect(list, all, true);
    return all;
}

QList<BackupSetPtr> BackupSetTreeController::arrayOfBackupSetsWithoutFolderInArray(const QList<BackupSetPtr>& list)
{
    QList<BackupSetPtr> sets;
    collect(list, sets, false);
    return sets;
}

QVariantList BackupSetTreeController::idArrayFromObjects(const QList<BackupSetPtr>& list)
{
    QVariantList identifiers;
    for (const BackupSetPtr& node : list)
        identifiers.append(node->backupSetID());
    return identifiers;
}

// Goes through the archive so that the copies share no nodes with the live tree, and later edits
// cannot alter a saved state. A node that does not come back from its archive is left out.
QList<BackupSetPtr> BackupSetTreeController::duplicateCopyOfBackupSets(const QList<BackupSetPtr>& list)
{
    QList<BackupSetPtr> copies;
    for (const BackupSetPtr& node : list) {
        if (BackupSetPtr copy = BackupSet::fromArchive(node->toArchive()))
            copies.append(copy);
    }
    return copies;
}

// Must run before the edit, as it saves the tree as it stands. Clearing the redo states matters
// because they follow from a tree that the new edit leaves behind.
void BackupSetTreeController::registerUndoState()
{
    m_undoStates.append(duplicateCopyOfBackupSets(m_backupSets));
    m_redoStates.clear();
}

void BackupSetTreeController::undo()
{
    if (m_undoStates.isEmpty())
        return;
    // The current tree is saved before setBackupSets replaces it. With undo states S0, S1 and the
    // tree at S2, one undo shows S1, keeps S0 for the next undo and puts S2 up for redo.
    m_redoStates.append(duplicateCopyOfBackupSets(m_backupSets));
    setBackupSets(m_undoStates.takeLast());
    // The nodes are now other objects than before, even where the identifiers match, so pointers
    // kept elsewhere refer to the old tree.
    emit backupSetsReplaced();
}

void BackupSetTreeController::redo()
{
    if (m_redoStates.isEmpty())
        return;
    // Appended directly, not through registerUndoState, which would clear the redo states about to
    // be read.
    m_undoStates.append(duplicateCopyOfBackupSets(m_backupSets));
    setBackupSets(m_redoStates.takeLast());
    emit backupSetsReplaced();
}

// Works out "LastID" from the largest identifier in the tree and overwrites what was stored; an
// empty tree starts from 0.
void BackupSetTreeController::initializeIDNumber()
{
    qint64 largest = 0;
    for (const BackupSetPtr& node : arrayOfBackupSets())
        largest = std::max(largest, node->backupSetID());
    // At the top of the range the next new identifier is found from 1 on (SetIdentifiers).
    UserDefaults::standardUserDefaults().setObject(QStringLiteral("LastID"), SetIdentifiers::successor(largest));
}

// Keeps the first holder of an identifier in tree order and renumbers later ones: with 5, 7, 5
// only the third node changes. The number is initialized first so that new identifiers start from
// those in the tree.
void BackupSetTreeController::checkDuplicationOfSetID()
{
    initializeIDNumber();
    QSet<qint64> seen;
    for (const BackupSetPtr& node : arrayOfBackupSets()) {
        if (seen.contains(node->backupSetID())) {
            // The log of the shared identifier stays with the first set.
            node->setBackupSetID(BackupSet::newID());
            node->setLogFilePath(BackupSet::logFilePathForID(node->backupSetID()));
        } else {
            seen.insert(node->backupSetID());
        }
    }
}

// Gives each node its own FTP settings object. If three nodes share one, the first keeps it and
// the other two get a copy each; otherwise an edit to one set would show up in the others.
void BackupSetTreeController::checkDuplicationOfFTPController()
{
    QSet<const FTPController*> seen;
    for (const BackupSetPtr& node : arrayOfBackupSets()) {
        if (seen.contains(node->FTPInfo()))
            node->setFTPInfo(node->FTPInfo()->copy());
        // Reads FTPInfo() again, so after a replacement it is the copy that is recorded.
        seen.insert(node->FTPInfo());
    }
}

// Null stands for the invisible root, whose children are the top-level list.
const QList<BackupSetPtr>& BackupSetTreeController::childrenOf(const BackupSet* node) const
{
    return node ? node->children() : m_backupSets;
}

QModelIndex BackupSetTreeController::index(int row, int column, const QModelIndex& parent) const
{
    const BackupSet* parentNode = parent.isValid() ? static_cast<const BackupSet*>(parent.internalPointer()) : nullptr;
    const QList<BackupSetPtr>& list = childrenOf(parentNode);
    if (row < 0 || row >= list.size() || column < 0 || column >= columnCount())
        return {};
    // The node's address is stored in the index and read back by parent, data and flags. It holds
    // only as long as the node lives, which is why structural edits reset the model.
    return createIndex(row, column, list.at(row).get());
}

// Rebuilds the row by searching the parent's list, since nodes do not store their position. A node
// outside the tree is looked for at the top level, not found, and gives an invalid index.
QModelIndex BackupSetTreeController::indexOf(const BackupSet* node, int column) const
{
    if (!node)
        return {};
    const BackupSet* parentNode = parentSetOfBackupSet(node);
    const QList<BackupSetPtr>& list = childrenOf(parentNode);
    for (int row = 0; row < list.size(); ++row) {
        if (list.at(row).get() == node)
            return createIndex(row, column, list.at(row).get());
    }
    return {};
}

QModelIndex BackupSetTreeController::parent(const QModelIndex& child) const
{
    if (!child.isValid())
        return {};
    // For a top-level node the parent is null, which indexOf turns into the invalid index that Qt
    // expects for the root.
    return indexOf(parentSetOfBackupSet(static_cast<const BackupSet*>(child.internalPointer())));
}

int BackupSetTreeController::rowCount(const QModelIndex& parent) const
{
    // By Qt's convention only the first column has children; otherwise each folder's rows would
    // appear under its second column as well.
    if (parent.isValid() && parent.column() != 0)
        return 0;
    const BackupSet* node = parent.isValid() ? static_cast<const BackupSet*>(parent.internalPointer()) : nullptr;
    if (node && !node->isFolder())
        return 0;
    return static_cast<int>(childrenOf(node).size());
}

int BackupSetTreeController::columnCount(const QModelIndex&) const
{
    return 2;
}

// The first column is the name, the second the date of the last backup. For sets, a run that needs
// attention or was cancelled takes the place of that date.
QVariant BackupSetTreeController::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    const auto* node = static_cast<const BackupSet*>(index.internalPointer());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        if (index.column() == 0)
            return node->name().isEmpty() ? localized("Untitled") : node->name();
        // A run that did not go well shows when it ran and how it ended.
        {
            const bool lastRunShown = !node->isFolder()
                && (node->lastRunNeedsAttention() || node->lastRunOutcome() == QLatin1String("cancelled"));
            const QString when = lastRunShown ? node->lastRunString() : node->lastBackupDateString();
            // A set whose source the application watches for changes says so.
            return node->watchingSource() ? localized("%1 · watching").arg(when) : when;
        }
    case Qt::ToolTipRole: {
        if (node->isFolder())
            return node->statusMessage().isEmpty() ? QVariant() : QVariant(node->statusMessage());
        QStringList lines;
        if (!node->statusMessage().isEmpty())
            lines.append(node->statusMessage());
        if (node->lastRunNeedsAttention() && !node->lastRunProblem().isEmpty())
            lines.append(localized("Last backup: %1 (%2)").arg(node->lastRunString(), node->lastRunProblem()));
        else
            lines.append(localized("Last backup: %1").arg(node->lastRunString()));
        return lines.join(QLatin1Char('\n'));
    }
    case BackupSetRole:
        return QVariant::fromValue<QObject*>(const_cast<BackupSet*>(node));
    case StatusColorRole:
        return node->statusColor().toList();
    case LabelColorRole:
        return node->labelColor().toList();
    case BackupSetIDRole:
        return node->backupSetID();
    default:
        return {};
    }
}

// Only names in the first column can be edited. A name that SetBounds finds too large is refused
// like a blank one, and the old name stays.
bool BackupSetTreeController::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.column() != 0 || role != Qt::EditRole)
        return false;
    // A set needs a name: a blank one leaves the name it has.
    if (value.toString().trimmed().isEmpty() || !SetBounds::whyTooLarge(QStringLiteral("name"), value.toString()).isEmpty())
        return false;
    static_cast<BackupSet*>(index.internalPointer())->setName(value.toString());
    emit dataChanged(index, index, {Qt::EditRole});
    return true;
}

Qt::ItemFlags BackupSetTreeController::flags(const QModelIndex& index) const
{
    // The invalid index is the empty area around the rows; allowing drops there lets nodes be
    // moved to the top level.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    if (index.column() == 0)
        flags |= Qt::ItemIsEditable;
    if (static_cast<const BackupSet*>(index.internalPointer())->isFolder())
        flags |= Qt::ItemIsDropEnabled;
    return flags;
}

QStringList BackupSetTreeController::mimeTypes() const
{
    return {QString::fromLatin1(kRowType)};
}

QMimeData* BackupSetTreeController::mimeData(const QModelIndexList& indexes) const
{
    QJsonArray identifiers;
    QSet<const void*> taken;
    for (const QModelIndex& index : indexes) {
        // A selected row can arrive as one index per column, both with the same node pointer.
        // Without this check its identifier would be listed twice and a copying drop would make
        // two copies.
        if (index.isValid() && !taken.contains(index.internalPointer())) {
            taken.insert(index.internalPointer());
            identifiers.append(static_cast<const BackupSet*>(index.internalPointer())->backupSetID());
        }
    }
    auto* data = new QMimeData; // the drag takes it
    data->setData(QString::fromLatin1(kRowType), QJsonDocument(identifiers).toJson(QJsonDocument::Compact));
    return data;
}

Qt::DropActions BackupSetTreeController::supportedDropActions() const
{
    return Qt::MoveAction | Qt::CopyAction;
}

// Data of another type or unreadable JSON gives an empty list, which canDropMimeData refuses.
QList<qint64> BackupSetTreeController::draggedIdentifiers(const QMimeData* data) const
{
    QList<qint64> identifiers;
    if (!data || !data->hasFormat(QString::fromLatin1(kRowType)))
        return identifiers;
    for (const QJsonValue& value : QJsonDocument::fromJson(data->data(QString::fromLatin1(kRowType))).array())
        identifiers.append(value.toInteger());
    return identifiers;
}

bool BackupSetTreeController::canDropMimeData(const QMimeData* data, Qt::DropAction, int row, int,
                                              const QModelIndex& parent) const
{
    const QList<qint64> identifiers = draggedIdentifiers(data);
    if (identifiers.isEmpty())
        return false;
    const auto* target = parent.isValid() ? static_cast<const BackupSet*>(parent.internalPointer()) : nullptr;
    if (target) {
        // Onto a row: only a folder that is not itself dragged.
        if (!target->isFolder())
            return false;
        // Neither onto nor between the rows of a folder inside a dragged folder.
        for (const qint64 identifier : identifiers) {
            const BackupSetPtr dragged = backupSetWithID(identifier);
            // An identifier that is not in this tree does not block the drop; dropMimeData skips
            // it as well.
            if (!dragged)
                continue;
            if (dragged.get() == target && row < 0)
                return false;
            if (dragged->isFolder() && (dragged.get() == target || isInside(dragged.get(), target)))
                return false;
        }
    }
    return true;
}

// Repeats the check of canDropMimeData before changing anything, then places the nodes one after
// another in the order of the payload.
bool BackupSetTreeController::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                           const QModelIndex& parent)
{
    if (!canDropMimeData(data, action, row, column, parent))
        return false;
    const BackupSetPtr target =
        parent.isValid() ? pointerOf(static_cast<const BackupSet*>(parent.internalPointer())) : nullptr;
    registerUndoState();
    beginResetModel();
    // A negative row means the drop was onto the target itself and not between rows. The largest
    // int lies past the end of the list, so moveObject appends.
    qsizetype index = row < 0 ? std::numeric_limits<int>::max() : row;
    for (const qint64 identifier : draggedIdentifiers(data)) {
        const BackupSetPtr node = backupSetWithID(identifier);
        if (!node)
            continue;
        const BackupSetPtr placed = moveObject(node, target, index, action == Qt::CopyAction);
        // Several nodes keep their order at the drop place.
        const QList<BackupSetPtr>& destination = target ? target->children() : m_backupSets;
        const qsizetype placedAt = destination.indexOf(placed);
        // Uses the place where the node really ended up. Dropping A and B at row 3 of A, B, C, D
        // gives B, C, A, D with A at 2, so B is sent to 3; its own removal makes that 2 and the
        // result is C, A, B, D.
        if (index < std::numeric_limits<int>::max() && placedAt >= 0)
            index = placedAt + 1;
    }
    endResetModel();
    // Copies made by the drop are new objects and need connecting; moved nodes already have their
    // connections.
    observe(m_backupSets);
    if (target)
        target->changeStatus();
    return true;
}

// Writes each identifier as decimal text, so 12 becomes "12". Unlike a name, it stays the same
// when a folder is renamed.
QStringList BackupSetTreeController::expandedStateKeys(const QList<BackupSetPtr>& expanded) const
{
    QStringList keys;
    for (const BackupSetPtr& node : expanded)
        keys.append(QString::number(node->backupSetID()));
    return keys;
}
