// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/RemovalQuestion.h"

#include "platform/UserDefaults.h"
#include "util/SystemLog.h"

#include <QCoreApplication>
#include <QMutex>
#include <QThread>

namespace {

// Guards g_handler, which may be set on one thread while ask reads it on another.
QMutex g_handlerLock;
RemovalQuestion::Handler g_handler;

bool answerBySetting(const RemovalQuestion::MassRemoval& removal)
{
    if (UserDefaults::standardUserDefaults().stringForKey(QStringLiteral("HeadlessMassRemoval")) == u"remove")
        return true;
    SystemLog::write(QStringLiteral("Vantory3 removed nothing from %1 for \"%2\": the run would have removed %3 of %4 "
                                    "items; set HeadlessMassRemoval to \"remove\" to allow it")
                         .arg(removal.destination, removal.setName, QString::number(removal.removals),
                              QString::number(removal.destinationItems)));
    return false;
}

} // namespace

namespace RemovalQuestion {

bool needsAsking(qint64 removals, qint64 destinationItems, bool sourceIsEmpty, int percent, qint64 minimum)
{
    if (removals <= 0)
        return false;
    // The minimum does not count here: a single removal is enough to ask.
    if (sourceIsEmpty && destinationItems > 0)
        return true;
    // Multiplied out, so no share is lost to integer division. The comparison is strict: at 50
    // percent, 10 of 20 items pass without a question (1000 against 1000), 11 of 20 do not.
    return removals >= minimum && removals * 100 > static_cast<qint64>(percent) * destinationItems;
}

bool needsAsking(qint64 removals, qint64 destinationItems, bool sourceIsEmpty)
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    const QVariant percent = defaults.objectForKey(QStringLiteral("MassRemovalPercent"));
    const QVariant minimum = defaults.objectForKey(QStringLiteral("MassRemovalMinimum"));
    // isValid tells a missing setting from a stored 0, which is used as it is.
    return needsAsking(removals, destinationItems, sourceIsEmpty, percent.isValid() ? percent.toInt() : 50,
                       minimum.isValid() ? minimum.toLongLong() : 10);
}

void setHandler(Handler handler)
{
    const QMutexLocker locker(&g_handlerLock);
    g_handler = std::move(handler);
}

bool ask(const MassRemoval& removal)
{
    const auto answer = [&removal] {
        Handler handler;
        {
            // The handler is copied and then called with the lock released: it may take long, and
            // a setHandler from within it would otherwise deadlock.
            const QMutexLocker locker(&g_handlerLock);
            handler = g_handler;
        }
        return handler ? handler(removal) : answerBySetting(removal);
    };
    QCoreApplication* application = QCoreApplication::instance();
    // On the main thread a blocking queued call would wait for itself, so the answer is taken
    // directly.
    if (!application || QThread::currentThread() == application->thread())
        return answer();
    bool allowed = false;
    // Waits until the main thread's event loop has run the call, which keeps the captured locals
    // alive. The main thread must not be waiting for this one. If the call can't be made,
    // `allowed` stays false.
    QMetaObject::invokeMethod(application, [&] { allowed = answer(); }, Qt::BlockingQueuedConnection);
    return allowed;
}

} // namespace RemovalQuestion
