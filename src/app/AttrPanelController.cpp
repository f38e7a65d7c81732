// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/AttrPanelController.h"

#include "engine/finder/FinderInfo.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>

// Edits one backup set on behalf of its attribute sheet. The set is held by a guarded pointer, so
// once it is deleted, or before one is given, the editing methods do nothing. Each edit reads a
// whole list from the set by its key, changes the copy, and writes it back through setValueForKey,
// so the set stays the only owner of the data.
AttrPanelController::AttrPanelController(QObject* parent)
    : QObject(parent)
{
}

void AttrPanelController::setBackupSet(BackupSet* set)
{
    // Ends the watch on the earlier set, whose changes would otherwise go on updating m_label0On.
    disconnect(m_label0);
    m_backupSet = set;
    if (!set)
        return;
    // Starts from the set's present state, so a set opened with label0 already on raises no alert
    // until it is turned off and on again.
    m_label0On = set->label0();
    m_label0 = connect(set, &BackupSet::label0Changed, this, [this] {
        const bool on = m_backupSet && m_backupSet->label0();
        // Once per change to on.
        if (on && !m_label0On)
            emit ignoreUnlabeledFilesAttention();
        // Remembered on every signal, off as well as on; without the off state the next change to
        // on would be missed.
        m_label0On = on;
    });
}

QString AttrPanelController::parentDirectory() const
{
    return m_backupSet ? m_backupSet->originalPath() : QString();
}

QStringList AttrPanelController::labelNames()
{
    const QVariantList configured = UserDefaults::standardUserDefaults().arrayForKey(QStringLiteral("LabelNames"));
    QStringList names{QCoreApplication::translate("Labels", "Grey"),   QCoreApplication::translate("Labels", "Green"),
                      QCoreApplication::translate("Labels", "Purple"), QCoreApplication::translate("Labels", "Blue"),
                      QCoreApplication::translate("Labels", "Yellow"), QCoreApplication::translate("Labels", "Red"),
                      QCoreApplication::translate("Labels", "Orange")};
    // Stops at the shorter list, so extra entries are ignored and missing or empty ones leave the
    // translated colour name.
    for (qsizetype index = 0; index < std::min<qsizetype>(configured.size(), names.size()); ++index) {
        if (!configured.at(index).toString().isEmpty())
            names[index] = configured.at(index).toString();
    }
    return names;
}

RGBAColor AttrPanelController::labelColor(int label)
{
    // Label 1 to 7 as codes of the sets' colour table.
    static constexpr int kColorCodes[] = {7, 5, 8, 2, 4, 3, 6};
    // Checked before the table is indexed; any other number gets the colour of tag 0.
    if (label < 1 || label > 7)
        return BackupSet::colorForTag(0);
    // Label 1 is at index 0 and gives code 7; label 3 gives code 8.
    return BackupSet::colorForTag(kColorCodes[label - 1]);
}

bool AttrPanelController::dragOperationForPath(const QString& parentDirectory, const QString& path)
{
    // The empty folder, which parentDirectory() returns without a set, takes no path.
    return !parentDirectory.isEmpty() && FinderInfo::isSubdirectory(parentDirectory, QDir::cleanPath(path));
}

int AttrPanelController::addPaths(const QString& listKey, const QStringList& paths)
{
    if (!m_backupSet)
        return 0;
    QStringList list = m_backupSet->property(listKey.toUtf8().constData()).toStringList();
    int added = 0;
    for (const QString& path : paths) {
        const QString clean = QDir::cleanPath(path);
        // Compared in cleaned form, so "/src/a/" and "/src/a" count as one; paths appended earlier
        // in this call are in the list too, so a duplicate within one drop is skipped.
        if (!dragOperationForPath(parentDirectory(), clean) || list.contains(clean))
            continue;
        list.append(clean);
        ++added;
    }
    // With nothing added the set is not written at all.
    if (added > 0)
        m_backupSet->setValueForKey(listKey, list);
    return added;
}

void AttrPanelController::removePath(const QString& listKey, int row)
{
    if (!m_backupSet)
        return;
    QStringList list = m_backupSet->property(listKey.toUtf8().constData()).toStringList();
    if (row < 0 || row >= list.size())
        return;
    list.removeAt(row);
    m_backupSet->setValueForKey(listKey, list);
}

namespace {

void sortTags(QVariantList& tags)
{
    // Stable, so entries with the same text keep their order, as several untouched new tags do.
    std::stable_sort(tags.begin(), tags.end(), [](const QVariant& a, const QVariant& b) {
        return a.toMap().value(QStringLiteral("tag")).toString().localeAwareCompare(
                   b.toMap().value(QStringLiteral("tag")).toString())
               < 0;
    });
}

} // namespace

void AttrPanelController::addTag(const QString& listKey)
{
    if (!m_backupSet)
        return;
    QVariantList tags = m_backupSet->property(listKey.toUtf8().constData()).toList();
    tags.append(QVariantMap{{QStringLiteral("tag"), QCoreApplication::translate("AttrPanel", "New Tag")}});
    // The new entry lands at its sorted place, not necessarily at the end, so row numbers from
    // before the call may no longer fit.
    sortTags(tags);
    m_backupSet->setValueForKey(listKey, tags);
}

void AttrPanelController::setTag(const QString& listKey, int row, const QString& tag)
{
    if (!m_backupSet)
        return;
    QVariantList tags = m_backupSet->property(listKey.toUtf8().constData()).toList();
    if (row < 0 || row >= tags.size())
        return;
    tags[row] = QVariantMap{{QStringLiteral("tag"), tag}};
    sortTags(tags);
    m_backupSet->setValueForKey(listKey, tags);
}

void AttrPanelController::removeTag(const QString& listKey, int row)
{
    if (!m_backupSet)
        return;
    QVariantList tags = m_backupSet->property(listKey.toUtf8().constData()).toList();
    if (row < 0 || row >= tags.size())
        return;
    tags.removeAt(row);
    m_backupSet->setValueForKey(listKey, tags);
}

void AttrPanelController::sheetDidEnd(int, const QString& historyFolderText)
{
    if (m_backupSet)
        m_backupSet->setValueForKey(QStringLiteral("historyFolder"), historyFolderText);
}
