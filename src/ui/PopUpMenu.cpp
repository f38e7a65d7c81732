// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/PopUpMenu.h"

#include <QAction>
#include <QComboBox>
#include <QMenu>

namespace PopUpMenu {

namespace {

// Finds, checks and removes menu and combo box items by integer tag, with the first match winning
// where a tag occurs twice. The two setters that take a list clear the menu through
// setStateToAllItem and then check what is listed, so the list replaces the earlier state. Tag 99
// is still cleared, while 100 keeps its check mark.
constexpr int kLastStatefulTag = 99;

// Without data, toInt() would give 0 and the item would pass for one tagged 0.
bool hasTag(const QAction* action)
{
    return !action->isSeparator() && action->data().isValid();
}

} // namespace

QAction* addItemWithTitle(QMenu& menu, const QString& title, int tag)
{
    QAction* action = menu.addAction(title);
    action->setData(tag);
    action->setCheckable(true);
    return action;
}

void addSeparator(QMenu& menu)
{
    menu.addSeparator();
}

QAction* itemWithTag(const QMenu& menu, int tag)
{
    const QList<QAction*> actions = menu.actions();
    const auto it = std::find_if(actions.begin(), actions.end(), [tag](const QAction* action) {
        return hasTag(action) && action->data().toInt() == tag;
    });
    return it == actions.end() ? nullptr : *it;
}

void removeItemWithTag(QMenu& menu, int tag)
{
    if (QAction* action = itemWithTag(menu, tag)) {
        menu.removeAction(action);
        // An action with another parent is only taken out of the menu and stays alive for its
        // owner.
        if (action->parent() == &menu)
            delete action; // the menu made it in addItemWithTitle
    }
}

bool menuIsChecked(const QMenu& menu)
{
    const QList<QAction*> actions = menu.actions();
    return std::any_of(actions.begin(), actions.end(), [](const QAction* action) { return action->isChecked(); });
}

void setStateToAllItem(QMenu& menu, bool on)
{
    for (QAction* action : menu.actions()) {
        if (hasTag(action) && action->data().toInt() <= kLastStatefulTag) {
            // A check mark needs a checkable action, so this comes first; it happens even when on
            // is false.
            action->setCheckable(true);
            action->setChecked(on);
        }
    }
}

// With 3 and 120 checked, the tags {2, 5} leave 2, 5 and 120 checked. Tags that no item has are
// skipped.
void setStateWithTagArray(QMenu& menu, const QList<int>& tags)
{
    setStateToAllItem(menu, false);
    for (const int tag : tags) {
        if (QAction* action = itemWithTag(menu, tag)) {
            action->setCheckable(true);
            action->setChecked(true);
        }
    }
}

QList<int> checkedItemTagArray(const QMenu& menu)
{
    QList<int> tags;
    for (const QAction* action : menu.actions()) {
        if (hasTag(action) && action->isChecked())
            tags.append(action->data().toInt());
    }
    return tags;
}

// Indexes count separators too: in A, separator, B, index 2 is B and index 1 is ignored. An
// untagged item can be checked here, but the clearing step passes over it next time.
void setStateWithIndexArray(QMenu& menu, const QList<int>& indexes)
{
    setStateToAllItem(menu, false);
    const QList<QAction*> actions = menu.actions();
    for (const int index : indexes) {
        if (index >= 0 && index < actions.size() && !actions.at(index)->isSeparator()) {
            actions.at(index)->setCheckable(true);
            actions.at(index)->setChecked(true);
        }
    }
}

QList<int> checkedItemIndexArray(const QMenu& menu)
{
    QList<int> indexes;
    const QList<QAction*> actions = menu.actions();
    for (int index = 0; index < actions.size(); ++index) {
        if (actions.at(index)->isChecked())
            indexes.append(index);
    }
    return indexes;
}

void addItemWithTitle(QComboBox& box, const QString& title, int tag)
{
    box.addItem(title, tag);
}

void addSeparator(QComboBox& box)
{
    box.insertSeparator(box.count());
}

int itemWithTag(const QComboBox& box, int tag)
{
    for (int index = 0; index < box.count(); ++index) {
        const QVariant data = box.itemData(index);
        // Separators carry no data and must not match tag 0.
        if (data.isValid() && data.toInt() == tag)
            return index;
    }
    return -1;
}

void removeItemWithTag(QComboBox& box, int tag)
{
    const int index = itemWithTag(box, tag);
    if (index >= 0)
        box.removeItem(index);
}

void ppSelectItemWithTag(QComboBox& box, int tag)
{
    // An unknown tag leaves the current choice as it is.
    const int index = itemWithTag(box, tag);
    if (index >= 0)
        box.setCurrentIndex(index);
}

} // namespace PopUpMenu
