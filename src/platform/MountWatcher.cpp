// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/MountWatcher.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

MountWatcher::MountWatcher()
    : m_fd(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC))
{
    if (m_fd < 0)
        return;
    // A change shows as an exceptional condition on the open table.
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Exception);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] {
        // Reading to the end re-arms the notification.
        char buffer[4096];
        ::lseek(m_fd, 0, SEEK_SET);
        while (::read(m_fd, buffer, sizeof buffer) > 0) {
        }
        emit mountTableChanged();
    });
}

MountWatcher::~MountWatcher()
{
    m_notifier.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

MountWatcher& MountWatcher::shared()
{
    static MountWatcher watcher;
    return watcher;
}
