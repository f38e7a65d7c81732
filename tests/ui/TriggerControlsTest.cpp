// SPDX-License-Identifier: GPL-3.0-or-later
// The editor's rows for runs that start by themselves: when the backup disk
// is connected, and when the source changes.
#include "ui/SetEditor.h"
#include "ui/TriggerControls.h"

#include "platform/MountTable.h"
#include "support/TestEnvironment.h"

#include <QCheckBox>
#include <QLabel>
#include <QSpinBox>

#include <gtest/gtest.h>

class TriggerControlsTest : public VantoryTest {};

namespace {

QCheckBox* boxNamed(const SetEditor& editor, const QString& start)
{
    for (QCheckBox* box : editor.findChildren<QCheckBox*>()) {
        if (box->text().remove('&').startsWith(start))
            return box;
    }
    return nullptr;
}

} // namespace

TEST_F(TriggerControlsTest, TheDiskOptionSaysWhyARootDestinationCannotUseItAndTheDelayFollowsTheSet)
{
    const BackupSetPtr set = BackupSet::backupSet();
    set->setBackupStyle(1);
    set->setOriginalPath(path("source"));
    set->setBackupPath("/media/bob/Backup/docs");
    SetEditor editor;
    editor.setBackupSet(set.get());
    QCheckBox* disk = boxNamed(editor, "Run when the backup disk is connected");
    QCheckBox* change = boxNamed(editor, "Run when the source changes");
    ASSERT_NE(disk, nullptr);
    ASSERT_NE(change, nullptr);
    auto* delay = editor.findChildren<QSpinBox*>().last();
    EXPECT_EQ(delay->value(), 30);
    EXPECT_FALSE(delay->isEnabled()) << "the delay matters only when changes run the set";

    // A removable disk: offered, and ticking it is the set's.
    EXPECT_TRUE(disk->isEnabled());
    disk->click();
    EXPECT_TRUE(set->runWhenDiskConnected());
    change->click();
    EXPECT_TRUE(set->runOnChange());
    EXPECT_TRUE(delay->isEnabled());
    delay->setValue(5);
    EXPECT_EQ(set->changeDelaySeconds(), 5);

    // On the root file system, or a server: said why, and not offered once off.
    disk->click();
    const struct {
        QString destination;
        int style;
        const char* why;
    } cases[] = {{"/opt/vantory-backup", 1, "root file system"}, {"/media/bob/Backup/docs", 6, "server"}};
    for (const auto& c : cases) {
        const auto holding = MountTable::volumeHolding(c.destination, MountTable::mountedVolumes());
        if (c.style == 1 && (!holding || holding->mountPoint != "/"))
            continue; // /opt is a disk of its own here
        set->setBackupStyle(c.style);
        set->setBackupPath(c.destination);
        EXPECT_FALSE(disk->isEnabled()) << c.why;
        EXPECT_TRUE(TriggerControls::whyNoDiskTrigger(c.destination, c.style).contains(c.why));
        EXPECT_TRUE(editor.findChildren<QLabel*>().size() > 0);
        bool said = false;
        for (QLabel* label : editor.findChildren<QLabel*>())
            said = said || (!label->isHidden() && label->text().contains(c.why));
        EXPECT_TRUE(said) << c.why;
    }
}
