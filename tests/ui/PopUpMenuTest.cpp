// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/PopUpMenu.h"

#include <QAction>
#include <QComboBox>
#include <QMenu>

#include <gtest/gtest.h>

using namespace PopUpMenu;

namespace {

// Finish-action style menu: four stateful items, a separator, one item tagged above 99.
void fill(QMenu& menu)
{
    addItemWithTitle(menu, "Nothing", 30);
    addItemWithTitle(menu, "Quit", 31);
    addItemWithTitle(menu, "Sleep", 32);
    addItemWithTitle(menu, "Shut Down", 33);
    addSeparator(menu);
    addItemWithTitle(menu, "Keep", 100);
}

} // namespace

// Tags find the items, and the steps build on one another, since each state set here is the
// starting point of the next check.
TEST(PopUpMenu, TagsAndStates)
{
    QMenu menu;
    fill(menu);
    ASSERT_NE(itemWithTag(menu, 32), nullptr);
    EXPECT_EQ(itemWithTag(menu, 32)->text(), "Sleep");
    EXPECT_EQ(itemWithTag(menu, 77), nullptr);
    EXPECT_FALSE(menuIsChecked(menu));

    itemWithTag(menu, 100)->setChecked(true);
    setStateToAllItem(menu, true);
    EXPECT_EQ(checkedItemTagArray(menu), (QList<int>{30, 31, 32, 33, 100}));
    setStateToAllItem(menu, false);
    EXPECT_EQ(checkedItemTagArray(menu), (QList<int>{100})) << "items tagged above 99 keep their state";

    // Setting by tags also clears what the list leaves out, here 30 and 32, while tag 100 stays
    // checked. The separator takes position 4, so "Keep" is at index 5.
    setStateWithTagArray(menu, {31, 33});
    EXPECT_EQ(checkedItemTagArray(menu), (QList<int>{31, 33, 100}));
    EXPECT_EQ(checkedItemIndexArray(menu), (QList<int>{1, 3, 5}));

    setStateWithIndexArray(menu, {0, 4});
    EXPECT_EQ(checkedItemIndexArray(menu), (QList<int>{0, 5})) << "a separator takes no state";
    EXPECT_TRUE(menuIsChecked(menu));

    removeItemWithTag(menu, 30);
    // The second removal finds no such tag and must change nothing: six actions less one are five.
    removeItemWithTag(menu, 30);
    EXPECT_EQ(itemWithTag(menu, 30), nullptr);
    EXPECT_EQ(menu.actions().size(), 5);
}

TEST(PopUpMenu, ComboBoxItems)
{
    QComboBox box;
    addItemWithTitle(box, "Add", 1);
    addSeparator(box);
    addItemWithTitle(box, "Synchronize", 2);
    EXPECT_EQ(itemWithTag(box, 2), 2);
    // A combo box answers with the row, and with -1 for an unknown tag, where a menu answers with
    // the action or null.
    EXPECT_EQ(itemWithTag(box, 9), -1);
    ppSelectItemWithTag(box, 2);
    EXPECT_EQ(box.currentText(), "Synchronize");
    ppSelectItemWithTag(box, 9);
    EXPECT_EQ(box.currentText(), "Synchronize");
    removeItemWithTag(box, 1);
    // The separator counts as a row: three rows become two, and "Synchronize" moves from row 2 to
    // row 1.
    EXPECT_EQ(box.count(), 2);
    EXPECT_EQ(itemWithTag(box, 2), 1);
}
