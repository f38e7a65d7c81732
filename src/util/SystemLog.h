// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <functional>

// Diagnostic lines for the system log (syslog, which journald collects), under
// the program's own name.
namespace SystemLog {

void write(const QString& line);

// Every line written while an Observer lives is handed to it as well (a log
// window or a test watching for a line). An observer is called on the writing thread.
class Observer {
public:
    explicit Observer(std::function<void(const QString&)> onLine);
    ~Observer();
    Observer(const Observer&) = delete;
    Observer& operator=(const Observer&) = delete;

private:
    int m_id;
};

} // namespace SystemLog
