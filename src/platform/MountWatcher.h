// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

// Tells when a volume was mounted or unmounted: the kernel marks
// /proc/self/mountinfo with POLLPRI whenever the mount table changes. One
// watcher serves the whole process (it lives on the main thread).
class MountWatcher : public QObject {
    Q_OBJECT
public:
    static MountWatcher& shared();
    ~MountWatcher() override;

signals:
    void mountTableChanged();

private:
    MountWatcher();
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
