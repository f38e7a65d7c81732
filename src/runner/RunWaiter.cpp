// SPDX-License-Identifier: GPL-3.0-or-later
#include "runner/RunWaiter.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>

namespace {

constexpr const char* kService = "org.vantory.Vantory3";
constexpr const char* kSetsPath = "/Vantory3/Sets";
constexpr const char* kSetsInterface = "org.vantory.Vantory3.Sets";

} // namespace

// An end that is incomplete, has a reason for not being done or lost the application gives 2,
// whatever its failure count. A completed run with 3 failed items gives 1, with none 0.
int RunWaiter::exitStatus(const End& end)
{
    if (!end.completed || !end.notDone.isEmpty() || end.applicationGone)
        return 2;
    return end.failed > 0 ? 1 : 0;
}

RunWaiter::RunWaiter(QDBusConnection bus)
    : m_bus(bus)
{
    // Listening before any run starts: a short run's end is never missed.
    bus.connect(kService, kSetsPath, kSetsInterface, QStringLiteral("Progress"), this,
                SLOT(progress(qlonglong, qlonglong, qlonglong, qlonglong, qlonglong, double, double, QString)));
    bus.connect(kService, kSetsPath, kSetsInterface, QStringLiteral("Ending"), this, SLOT(ending(qlonglong, qulonglong)));
    bus.connect(kService, kSetsPath, kSetsInterface, QStringLiteral("NotDone"), this, SLOT(notDone(qlonglong, QString)));
    bus.connect(kService, kSetsPath, kSetsInterface, QStringLiteral("Finished"), this,
                SLOT(finished(qlonglong, bool, qlonglong, qlonglong, qlonglong, QString)));
    // An application that ends (or crashes) sends no end of its runs: its
    // name leaving the bus is the end of the wait.
    auto* watcher = new QDBusServiceWatcher(QLatin1String(kService), bus, QDBusServiceWatcher::WatchForUnregistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        m_applicationGone = true;
        m_loop.quit();
    });
    // Nor does a bus that has gone as a whole (the session ended).
    m_busCheck.setInterval(1000);
    connect(&m_busCheck, &QTimer::timeout, this, [this] {
        if (m_bus.isConnected())
            return;
        m_applicationGone = true;
        m_loop.quit();
    });
    // Started here, but it ticks only while events are processed, as they are inside waitFor().
    m_busCheck.start();
}

void RunWaiter::ending(qlonglong id, qulonglong run)
{
    // Kept until finished() for the same set takes it, which ties the run number to that end.
    m_ending.insert(id, run);
}

void RunWaiter::notDone(qlonglong id, const QString& why)
{
    m_notDone.insert(id, why);
}

void RunWaiter::progress(qlonglong id, qlonglong handled, qlonglong total, qlonglong handledBytes, qlonglong totalBytes,
                         double percent, double secondsToEnd, const QString& item)
{
    if (onProgress)
        onProgress(Progress{id, handled, total, handledBytes, totalBytes, percent, secondsToEnd, item});
}

void RunWaiter::finished(qlonglong id, bool completed, qlonglong copied, qlonglong failed, qlonglong removed,
                         const QString& logPath)
{
    // take() also removes the entries, so a reason or run number never carries over to the set's
    // next run. Without an earlier Ending signal the run number is 0. Ends are appended, so
    // several runs of one set stay available.
    m_ends[id].append(End{completed, copied, failed, removed, logPath, m_notDone.take(id), false, m_ending.take(id)});
    // Quits for whichever set has ended; waitFor() checks whether it was the one awaited.
    m_loop.quit();
}

// The pointer leads into m_ends, which finished() can change, so the callers copy the end before
// events are processed again.
const RunWaiter::End* RunWaiter::heard(qlonglong id, qulonglong after) const
{
    const auto found = m_ends.constFind(id);
    if (found == m_ends.cend())
        return nullptr;
    for (const End& end : *found) {
        // With after = 5, ends of runs 4 and 5 are passed over and run 7 is returned. An end
        // without a run number counts only when after is 0.
        if (end.run > after || (after == 0 && end.run == 0))
            return &end;
    }
    return nullptr;
}

std::optional<RunWaiter::End> RunWaiter::endOf(qlonglong id, qulonglong after)
{
    // Delivers signals that are already waiting, without blocking for new ones.
    QCoreApplication::processEvents();
    const End* end = heard(id, after);
    return end ? std::optional<End>(*end) : std::nullopt;
}

RunWaiter::End RunWaiter::waitFor(qlonglong id, qulonglong after)
{
    QCoreApplication::processEvents(); // signals already received come first
    // The watcher tells only of a name that leaves. If the application is already absent, no such
    // signal would come and the loop below could wait forever.
    if (!heard(id, after) && !m_applicationGone
        && (!m_bus.isConnected() || !m_bus.interface()->isServiceRegistered(QLatin1String(kService)).value()))
        m_applicationGone = true;
    while (!heard(id, after) && !m_applicationGone)
        m_loop.exec();
    // An end that was heard wins over the application's disappearance, so a run that finished just
    // before it quit still gives its real result.
    if (const End* end = heard(id, after))
        return *end;
    End gone;
    gone.applicationGone = true;
    return gone;
}
