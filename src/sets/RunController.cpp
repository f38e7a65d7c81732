// SPDX-License-Identifier: GPL-3.0-or-later
#include "sets/RunController.h"

#include <QMutex>

namespace {

// Keeps the process's one controller factory behind a mutex; setFactory replaces it and make calls
// it.
QMutex g_factoryLock;
RunController::Factory g_factory;

} // namespace

void RunController::setFactory(Factory factory)
{
    const QMutexLocker locker(&g_factoryLock);
    g_factory = std::move(factory);
}

std::unique_ptr<RunController> RunController::make(BackupSet& set)
{
    // The factory is called through a copy, so the lock is free while the controller is built;
    // null when none is set.
    Factory factory;
    {
        const QMutexLocker locker(&g_factoryLock);
        factory = g_factory;
    }
    return factory ? factory(set) : nullptr;
}
