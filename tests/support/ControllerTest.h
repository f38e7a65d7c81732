// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The application's controller living in the test's folders, its tree empty,
// with the sets interface beside it (not on the bus), stand-ins for systemctl
// and crontab, and power actions recorded instead of done.
#include "app/SetsDBusInterface.h"
#include "app/Vantory3Controller.h"
#include "platform/UserDefaults.h"
#include "sets/BackupSetTreeController.h"
#include "support/PowerRecording.h"
#include "support/TestEnvironment.h"

#include <memory>

class ControllerTest : public VantoryTest {
protected:
    void SetUp() override
    {
        VantoryTest::SetUp();
        UserDefaults::standardUserDefaults().setObject("SystemctlProgram", "/bin/true");
        UserDefaults::standardUserDefaults().setObject("CrontabProgram", "/bin/true");
        controller = std::make_unique<Vantory3Controller>();
        controller->startUp(false);
        controller->treeController().setBackupSets({});
        sets = std::make_unique<SetsDBusInterface>(*controller);
    }
    void TearDown() override
    {
        sets.reset();
        controller.reset();
        VantoryTest::TearDown();
    }

    PowerRecording power;
    std::unique_ptr<Vantory3Controller> controller;
    std::unique_ptr<SetsDBusInterface> sets;
};
