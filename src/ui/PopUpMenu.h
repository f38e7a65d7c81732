// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>

class QAction;
class QComboBox;
class QMenu;

// Pop-up menus whose items carry integer tags. On a QMenu an item's tag is its
// action's data and its state is the action's check mark; items tagged above 99
// keep their state when all items are set at once.
namespace PopUpMenu {

QAction* addItemWithTitle(QMenu& menu, const QString& title, int tag);
void addSeparator(QMenu& menu);
QAction* itemWithTag(const QMenu& menu, int tag);
void removeItemWithTag(QMenu& menu, int tag);
bool menuIsChecked(const QMenu& menu);
void setStateToAllItem(QMenu& menu, bool on);
void setStateWithTagArray(QMenu& menu, const QList<int>& tags);
QList<int> checkedItemTagArray(const QMenu& menu);
void setStateWithIndexArray(QMenu& menu, const QList<int>& indexes);
QList<int> checkedItemIndexArray(const QMenu& menu);

// The same for a combo box, whose items keep their tag as item data.
void addItemWithTitle(QComboBox& box, const QString& title, int tag);
void addSeparator(QComboBox& box);
int itemWithTag(const QComboBox& box, int tag); // index, -1 when none
void removeItemWithTag(QComboBox& box, int tag);
void ppSelectItemWithTag(QComboBox& box, int tag);

} // namespace PopUpMenu
