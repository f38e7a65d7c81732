/*
 * Turns the application's bus signals into answers about single runs. Signals are filed by set
 * identifier as they arrive, and a caller either looks up an end or waits in a nested event loop
 * until it is there or the application is gone. The object must exist before the runs are started,
 * or their signals go unheard. Once the application is marked as gone the mark stays, yet ends
 * heard earlier can still be read.
 */
#include "runner/RunWaiter.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>

namespace {

constexpr const char* kService = "org.vantory.Vantory3";
constexpr const char* kSetsPath = "/Vantory3/Sets";
constexpr const char* kSetsInterface = "org.vantory.Vantory3.Sets";

} // namespace

// Status 2 outranks 1: a cancelled run with 3 failed items gives 2, a completed one with 3 failed
// items gives 1.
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
    m_busCheck.start();
}

void RunWaiter::notDone(qlonglong id, const QString& why)
{
    // Kept until finished() moves it into the End, so the reason has to arrive before the end of
    // the same run.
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
    m_ends.insert(id, End{completed, copied, failed, removed, logPath, m_notDone.take(id), false});
    // The end of any run wakes the loop; waitFor() looks for its own identifier and goes back to
    // waiting if another run ended.
    m_loop.quit();
}

std::optional<RunWaiter::End> RunWaiter::endOf(qlonglong id)
{
    QCoreApplication::processEvents();
    const auto found = m_ends.constFind(id);
    return found == m_ends.cend() ? std::nullopt : std::optional<End>(*found);
}

RunWaiter::End RunWaiter::waitFor(qlonglong id)
{
    QCoreApplication::processEvents(); // signals already received come first
    // The watcher reports only a name that leaves. One that is absent from the start has to be
    // asked for, or the loop below would wait for it in vain.
    if (!m_ends.contains(id) && !m_applicationGone
        && (!m_bus.isConnected() || !m_bus.interface()->isServiceRegistered(QLatin1String(kService)).value()))
        m_applicationGone = true;
    while (!m_ends.contains(id) && !m_applicationGone)
        m_loop.exec();
    // An end that was heard wins over the application's leaving and is returned with
    // applicationGone false.
    if (!m_ends.contains(id)) {
        End gone;
        gone.applicationGone = true;
        return gone;
    }
    return m_ends.value(id);
}
