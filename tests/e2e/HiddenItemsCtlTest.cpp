// SPDX-License-Identifier: GPL-3.0-or-later
// A set made with vantory3ctl new backs up the hidden items of its source
// (the user's settings and keys), against the real application on the
// suite's private session bus.
#include "e2e/ActivatedApplication.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

class HiddenItemsCtlTest : public ActivatedApplicationTest {};

TEST_F(HiddenItemsCtlTest, ASetMadeByTheCommandLineCopiesTheHiddenItems)
{
    writeFile("home-folder/.ssh/id_x", "key");
    writeFile("home-folder/.config/x", "settings");
    writeFile("home-folder/Documents/letter.txt", "letter");
    QDir().mkpath(path("home-backup"));
    const Result made = ctl({"new", "Home"}); // the bus starts the application
    ASSERT_EQ(made.code, 0) << made.err.toStdString();
    const QString shown = ctl({"show", "Home"}).out;
    EXPECT_TRUE(shown.contains("copyInvisibleFile = true\n")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("copyInvisibleFolder = true\n")) << shown.toStdString();
    ASSERT_EQ(ctl({"set", "Home", "originalPath=" + path("home-folder"), "backupPath=" + path("home-backup")}).code, 0);
    const Result run = ctl({"run", "Home"});
    EXPECT_EQ(run.code, 0) << run.out.toStdString() << run.err.toStdString();
    for (const char* item : {".ssh/id_x", ".config/x", "Documents/letter.txt"})
        EXPECT_TRUE(QFile::exists(path("home-backup/") + item)) << item;
}
