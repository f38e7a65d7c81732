// SPDX-License-Identifier: GPL-3.0-or-later
#include <QCoreApplication>

#include "engine/BackupProgressWindowController.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Sets run with the engine, as in the application.
    BackupProgressWindowController::installAsRunController();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
