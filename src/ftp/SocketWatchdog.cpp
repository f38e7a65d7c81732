// SPDX-License-Identifier: GPL-3.0-or-later
#include "ftp/SocketWatchdog.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// How often a raised stop flag is looked for.
constexpr std::chrono::milliseconds kStopPoll{100};

} // namespace

SocketWatchdog::SocketWatchdog(const std::atomic<bool>* stop)
    : m_stop(stop)
{
}

SocketWatchdog::~SocketWatchdog()
{
    {
        // Set under the lock, so the loop cannot miss it between its check and its wait; released
        // before the join, because the loop needs it to finish.
        const std::lock_guard locker(m_lock);
        m_quit = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    if (m_socket >= 0)
        ::close(m_socket);
}

void SocketWatchdog::watch(int socket)
{
    const std::lock_guard locker(m_lock);
    if (m_socket >= 0)
        ::close(m_socket);
    // A duplicate keeps this descriptor valid even if the socket's owner closes its own; shutdown
    // still reaches the shared connection.
    m_socket = socket >= 0 ? ::fcntl(socket, F_DUPFD_CLOEXEC, 0) : -1;
    m_cut = false;
    m_timedOut = false;
    if (m_socket >= 0 && !m_thread.joinable())
        m_thread = std::thread([this] { loop(); });
}

void SocketWatchdog::arm(std::chrono::milliseconds silence)
{
    {
        const std::lock_guard locker(m_lock);
        // Counts nested guards; an inner one also renews the deadline.
        ++m_depth;
        m_deadline = std::chrono::steady_clock::now() + silence;
    }
    m_changed.notify_all();
}

void SocketWatchdog::touch(std::chrono::milliseconds silence)
{
    const std::lock_guard locker(m_lock);
    m_deadline = std::chrono::steady_clock::now() + silence;
}

void SocketWatchdog::disarm()
{
    const std::lock_guard locker(m_lock);
    if (m_depth > 0)
        --m_depth;
}

void SocketWatchdog::cutLocked()
{
    // Shutdown wakes a call blocked on the socket, while the descriptor stays open until replaced
    // or destroyed.
    if (m_socket >= 0 && !m_cut) {
        ::shutdown(m_socket, SHUT_RDWR);
        m_cut = true;
    }
}

void SocketWatchdog::loop()
{
    std::unique_lock locker(m_lock);
    while (!m_quit) {
        const auto now = std::chrono::steady_clock::now();
        // Tested first, so a stop is not recorded as a timeout, and it cuts even when nothing is
        // armed.
        if (m_stop && m_stop->load()) {
            cutLocked();
        } else if (m_depth > 0 && now >= m_deadline && m_socket >= 0 && !m_cut) {
            m_timedOut = true;
            cutLocked();
        }
        auto until = now + kStopPoll;
        // A deadline 30 ms away shortens the 100 ms wait; a past one is left out, or the loop
        // would spin.
        if (m_depth > 0 && m_deadline < until && m_deadline > now)
            until = m_deadline;
        m_changed.wait_until(locker, until);
    }
}
