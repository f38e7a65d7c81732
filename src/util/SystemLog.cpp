// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/SystemLog.h"

#include <QCoreApplication>
#include <QMutex>

#include <map>
#include <syslog.h>

namespace SystemLog {

namespace {

// Sends each line to syslog, to stderr as well when an environment variable is set, and then to
// the registered observers. An Observer adds its callback under a fresh id and removes it on
// destruction, with one mutex guarding the map.
struct Observers {
    QMutex mutex;
    std::map<int, std::function<void(const QString&)>> byId;
    int nextId = 1;
};

Observers& observers()
{
    static Observers instance;
    return instance;
}

void openOnce()
{
    // openlog keeps the pointer it is given, so the name must live as long as the process.
    static const QByteArray identifier = [] {
        QString name = QCoreApplication::applicationName();
        if (name.isEmpty())
            name = QStringLiteral("Vantory3");
        return name.toUtf8();
    }();
    static const bool opened = [] {
        openlog(identifier.constData(), LOG_PID, LOG_USER);
        return true;
    }();
    (void)opened;
}

} // namespace

void write(const QString& line)
{
    openOnce();
    syslog(LOG_NOTICE, "%s", line.toUtf8().constData());
    if (qEnvironmentVariableIsSet("VANTORY_LOG_STDERR"))
        fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    Observers& all = observers();
    const QMutexLocker lock(&all.mutex);
    // Callbacks run under the non-recursive lock, so they must not write a line or create or
    // destroy an Observer.
    for (const auto& [id, onLine] : all.byId)
        onLine(line);
}

Observer::Observer(std::function<void(const QString&)> onLine)
{
    Observers& all = observers();
    const QMutexLocker lock(&all.mutex);
    m_id = all.nextId++;
    all.byId.emplace(m_id, std::move(onLine));
}

Observer::~Observer()
{
    Observers& all = observers();
    const QMutexLocker lock(&all.mutex);
    all.byId.erase(m_id);
}

} // namespace SystemLog
