// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// Ends a connection whose library waits without a bound: once the armed
// silence has passed, or as soon as the stop flag is raised, it shuts the
// socket down (a copy of its descriptor of its own), and every call blocked
// on it returns with an error. The library's own state is never touched from
// here; only the kernel's socket is.
class SocketWatchdog {
public:
    explicit SocketWatchdog(const std::atomic<bool>* stop);
    ~SocketWatchdog();
    SocketWatchdog(const SocketWatchdog&) = delete;
    SocketWatchdog& operator=(const SocketWatchdog&) = delete;

    // The socket to watch (-1: none); the watchdog keeps a copy of the descriptor.
    void watch(int socket);
    // An operation starts (operations nest: the watch lasts until the
    // outermost one ends) and has this much silence from now on.
    void arm(std::chrono::milliseconds silence);
    void disarm();
    // An answer came: this much silence again from now on.
    void touch(std::chrono::milliseconds silence);
    // Whether the socket was shut down because the silence ran out (not for a stop).
    bool timedOut() const { return m_timedOut.load(); }

    // Armed while it lives, re-armed by touch().
    class Guard {
    public:
        Guard(SocketWatchdog& watchdog, std::chrono::milliseconds silence)
            : m_watchdog(watchdog)
            , m_silence(silence)
        {
            m_watchdog.arm(m_silence);
        }
        ~Guard() { m_watchdog.disarm(); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        void touch() { m_watchdog.touch(m_silence); }

    private:
        SocketWatchdog& m_watchdog;
        std::chrono::milliseconds m_silence;
    };

private:
    void loop();
    void cutLocked();

    const std::atomic<bool>* m_stop;
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_socket = -1;
    int m_depth = 0;
    std::chrono::steady_clock::time_point m_deadline;
    bool m_cut = false;
    bool m_quit = false;
    std::atomic<bool> m_timedOut{false};
    std::thread m_thread;
};
