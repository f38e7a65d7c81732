// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/SelectionalBackupWindowController.h"

// Holds the state of the file selection between a selectional run's unit and whatever shows it.
// Ticks and directions are written straight into the unit's entries, and each change is announced
// by a signal so that a view can redraw. The phase flags pick the view and the signal that an OK
// sends. A phase takes one answer; beginPhase() must be called before the next one can be given.
SelectionalBackupWindowController::SelectionalBackupWindowController(BackupSelectableUnit& unit, BackupSet& set)
    : m_backupUnit(&unit)
    , m_backupSet(&set)
{
}

SelectionalBackupWindowController::View SelectionalBackupWindowController::prepareWindow() const
{
    // The remove views need the remove phase without switch back; with both flags set, the copy
    // lists below decide.
    if (m_phaseRemove && !m_phaseSwitchback)
        return entries(List::NeedToRemove).isEmpty() ? View::NoRemoveFile : View::RemoveFileList;
    // Counts entries, ticked or not: unticking everything does not turn the view into NoCopyFile.
    const bool any = !entries(List::NeedToCopy).isEmpty() || !entries(List::NeedToUpdate).isEmpty()
        || (m_phaseSwitchback && !entries(List::NeedToReverseCopy).isEmpty());
    if (!any)
        return View::NoCopyFile;
    return m_phaseSwitchback ? View::SwitchbackCopyFileList : View::CopyFileList;
}

QSize SelectionalBackupWindowController::sizeOf(View view)
{
    return view == View::NoCopyFile || view == View::NoRemoveFile ? QSize(351, 119) : QSize(748, 400);
}

QString SelectionalBackupWindowController::copyRouteName() const
{
    return QStringLiteral("%1 -> %2").arg(m_backupUnit->switchbackSourceFolderName(), m_backupUnit->switchbackDestFolderName());
}

QString SelectionalBackupWindowController::reverseCopyRouteName() const
{
    return QStringLiteral("%1 -> %2").arg(m_backupUnit->switchbackDestFolderName(), m_backupUnit->switchbackSourceFolderName());
}

QString SelectionalBackupWindowController::tickKey(List list)
{
    return list == List::NeedToRemove ? QStringLiteral("Remove") : QStringLiteral("Copy");
}

bool SelectionalBackupWindowController::isTicked(List list, qsizetype row) const
{
    const auto& items = entries(list);
    return row >= 0 && row < items.size() && items.at(row).value(tickKey(list)).toBool();
}

void SelectionalBackupWindowController::setTicked(List list, qsizetype row, bool ticked)
{
    auto& items = m_backupUnit->list(list);
    // An unchanged tick ends here too, so entryChanged() is sent for real changes and a view that
    // sets the tick again from its slot does not loop.
    if (list == List::DoNotNeedToCopy || row < 0 || row >= items.size() || isTicked(list, row) == ticked)
        return;
    items[row].insert(tickKey(list), ticked);
    emit entryChanged(list, row);
}

void SelectionalBackupWindowController::setAllTicked(List list, bool ticked)
{
    if (list == List::DoNotNeedToCopy)
        return;
    for (QVariantMap& entry : m_backupUnit->list(list))
        entry.insert(tickKey(list), ticked);
    emit listReset(list);
}

void SelectionalBackupWindowController::altSelect(List list)
{
    // The flag starts as false, so the first call unticks; it is one flag for whichever list is
    // passed.
    setAllTicked(list, m_switchToOn);
    m_switchToOn = !m_switchToOn;
}

void SelectionalBackupWindowController::switchBackupArrow(qsizetype row)
{
    auto& items = m_backupUnit->list(List::NeedToUpdate);
    if (row < 0 || row >= items.size())
        return;
    // The cycle is 0, 1, -1 and back to 0. An entry without "Reverse" reads as 0, so its first
    // call gives 1.
    const int next = direction(row) == 0 ? 1 : direction(row) == 1 ? -1 : 0;
    items[row].insert(QStringLiteral("Reverse"), next);
    emit entryChanged(List::NeedToUpdate, row);
}

int SelectionalBackupWindowController::direction(qsizetype row) const
{
    const auto& items = entries(List::NeedToUpdate);
    return row >= 0 && row < items.size() ? items.at(row).value(QStringLiteral("Reverse")).toInt() : 0;
}

qsizetype SelectionalBackupWindowController::ticked(List list) const
{
    qsizetype count = 0;
    for (qsizetype row = 0; row < entries(list).size(); ++row) {
        // A ticked update set to neither direction (-1) is not carried out, so it does not count;
        // 0 and 1 both do.
        if (list == List::NeedToUpdate ? isTicked(list, row) && direction(row) >= 0 : isTicked(list, row))
            ++count;
    }
    return count;
}

qint64 SelectionalBackupWindowController::bytesToCopy() const
{
    qint64 bytes = 0;
    for (const List list : {List::NeedToCopy, List::NeedToUpdate, List::NeedToReverseCopy}) {
        const auto& items = entries(list);
        for (qsizetype row = 0; row < items.size(); ++row) {
            // The same rule as in ticked(): a ticked copy of 100 bytes, a ticked update of 50 with
            // direction -1 and a ticked reverse copy of 30 make 130.
            if (isTicked(list, row) && (list != List::NeedToUpdate || direction(row) >= 0))
                bytes += items.at(row).value(QStringLiteral("originalFileSize")).toLongLong();
        }
    }
    return bytes;
}

void SelectionalBackupWindowController::sheetOK()
{
    if (m_answered)
        return;
    // Set before the signals, so that a slot which closes the window and thereby cancels finds the
    // phase answered and sends no second answer.
    m_answered = true;
    emit finished();
    if (m_phaseRemove)
        emit runRemoveSelectedFiles();
    else
        emit runCopySelectedFiles();
}

void SelectionalBackupWindowController::sheetCancel()
{
    if (m_answered)
        return;
    m_answered = true;
    emit finished();
    emit cancelSelectFiles();
}
