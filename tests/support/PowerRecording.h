// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "schedule/PowerActions.h"

#include <memory>

// Puts a recorder in place of the real power actions for the lifetime of
// the object, so that no test sleeps, shuts down or inhibits the machine.
class PowerRecording {
public:
    PowerRecording()
    {
        auto recorder = std::make_unique<PowerActionRecorder>();
        m_recorder = recorder.get();
        PowerActions::install(std::move(recorder));
    }
    ~PowerRecording() { PowerActions::install(nullptr); }
    PowerRecording(const PowerRecording&) = delete;
    PowerRecording& operator=(const PowerRecording&) = delete;

    PowerActionRecorder* operator->() const { return m_recorder; }
    PowerActionRecorder& recorder() const { return *m_recorder; }

private:
    PowerActionRecorder* m_recorder;
};
