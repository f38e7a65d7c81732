// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>

#include "app/EnglishTexts.h"
#include "engine/BackupProgressWindowController.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Sets run with the engine, as in the application.
    BackupProgressWindowController::installAsRunController();
    // The windows are tested with the texts their users read.
    EnglishTexts english;
    QCoreApplication::installTranslator(&english);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
