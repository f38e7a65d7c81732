// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ServiceStarter.h"

#include "util/SystemLog.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QFile>
#include <QAtomicInt>
#include <QProcess>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Gets a named service onto the session bus and explains a failure in text the user can read.
// ensure() asks the bus first and falls back to starting the program set with setFallback(), after
// telling the log and onFallback. waitForName() then blocks the caller while a helper thread
// listens for the name, the program's end or the time limit, whichever comes first. The reason for
// a failure ends up in m_error, which ensure() clears at its start. noSessionBusText() stands
// apart and only reads the environment.
QString localized(const char* text)
{
    return QCoreApplication::translate("Vantory3", text);
}

// A descriptor that becomes readable when the process ends; -1 when the
// process has ended already (or the kernel offers none: then only the bound).
int processDescriptor(qint64 pid, bool* ended)
{
#ifdef SYS_pidfd_open
    // The program is started detached, so it is no child that could be waited for; a pidfd reports
    // its end all the same. ESRCH means that the process is already gone.
    const long descriptor = ::syscall(SYS_pidfd_open, pid_t(pid), 0U);
    if (descriptor >= 0)
        return int(descriptor);
    *ended = errno == ESRCH;
#else
    Q_UNUSED(pid);
    *ended = false;
#endif
    return -1;
}

} // namespace

ServiceStarter::ServiceStarter(QString service)
    : m_service(std::move(service))
{
}

// Without a program set here, ensure() gives up once the bus has refused.
void ServiceStarter::setFallback(QString program, QStringList arguments)
{
    m_program = std::move(program);
    m_arguments = std::move(arguments);
}

QString ServiceStarter::besideThisProgram(const QString& name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
}

// The bound covers only the wait after a direct start, not the bus's own activation call.
bool ServiceStarter::ensure(std::chrono::milliseconds bound)
{
    m_error.clear();
    QDBusConnection session = QDBusConnection::sessionBus();
    QDBusConnectionInterface* bus = session.isConnected() ? session.interface() : nullptr;
    if (!bus) {
        m_error = localized("there is no session bus");
        return false;
    }
    if (bus->isServiceRegistered(m_service))
        return true;
    const QDBusReply<void> started = bus->startService(m_service);
    if (started.isValid() && bus->isServiceRegistered(m_service))
        return true;
    // The bus can report success while the name is still absent; that case has no D-Bus error
    // text, so it gets one here.
    const QString why = started.isValid() ? localized("it did not take its name") : started.error().message();
    if (m_program.isEmpty()) {
        m_error = localized("the session bus cannot start %1: %2").arg(m_service, why);
        return false;
    }
    // Joined for the message only: the start itself passes the arguments as a list, so spaces
    // within them do no harm.
    const QString command = (QStringList{m_program} + m_arguments).join(QLatin1Char(' '));
    const QString line = localized("the session bus cannot start %1 (%2): starting %3").arg(m_service, why, command);
    SystemLog::write(line);
    if (onFallback)
        onFallback(line);
    return waitForName(bound);
}

bool ServiceStarter::waitForName(std::chrono::milliseconds bound)
{
    // The wait runs on a thread of its own, with its own event loop: the
    // caller's events (a half-started application's bus calls) wait.
    bool registered = false;
    QString error;
    // Signals reach that thread on a connection made there.
    static QAtomicInt waits;
    // Qt finds connections by name, so each wait needs a new one: service-starter-0, then
    // service-starter-1. Relaxed ordering is enough for a plain counter.
    const QString connectionName = QStringLiteral("service-starter-%1").arg(waits.fetchAndAddRelaxed(1));
    // The lambda captures locals by reference. That holds because wait() below returns only after
    // the thread has finished, and the results are read after it.
    std::unique_ptr<QThread> waiter(QThread::create([&] {
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
        QEventLoop loop;
        // Listening before the program starts: a quick registration is heard.
        QDBusServiceWatcher watcher(m_service, bus, QDBusServiceWatcher::WatchForRegistration);
        QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, &loop, &QEventLoop::quit);
        if (!QFile::exists(m_program)) {
            error = localized("%1 is not there").arg(m_program);
            return;
        }
        QProcess starter;
        starter.setProgram(m_program);
        starter.setArguments(m_arguments);
        // The detached program outlives this call and must not keep the caller's terminal or pipes
        // open.
        starter.setStandardInputFile(QProcess::nullDevice());
        starter.setStandardOutputFile(QProcess::nullDevice());
        starter.setStandardErrorFile(QProcess::nullDevice());
        qint64 pid = 0;
        if (!starter.startDetached(&pid)) {
            error = localized("%1 could not be started").arg(m_program);
            return;
        }
        bool ended = false;
        const int descriptor = processDescriptor(pid, &ended);
        std::unique_ptr<QSocketNotifier> end;
        if (descriptor >= 0) {
            end = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
            QObject::connect(end.get(), &QSocketNotifier::activated, &loop, [&] {
                ended = true;
                loop.quit();
            });
        }
        // Ends the wait only: a program that is still running is left running.
        QTimer::singleShot(bound, &loop, &QEventLoop::quit);
        // A quit() before exec() has no effect, so a name that is already registered or a program
        // that has already ended must skip the loop.
        if (!ended && !bus.interface()->isServiceRegistered(m_service))
            loop.exec();
        // The notifier goes before its descriptor is closed, so that it never watches a closed or
        // reused number.
        end.reset();
        if (descriptor >= 0)
            ::close(descriptor);
        // A program that ended may have found the name taken by another: the bus says.
        registered = bus.interface()->isServiceRegistered(m_service);
        if (!registered)
            error = ended ? localized("%1 ended before it was on the session bus").arg(m_program)
                          : localized("%1 was not on the session bus within %2 seconds")
                                .arg(m_program)
                                .arg(std::chrono::duration_cast<std::chrono::seconds>(bound).count());
    }));
    waiter->start();
    waiter->wait();
    QDBusConnection::disconnectFromBus(connectionName);
    if (!registered) {
        m_error = error;
        SystemLog::write(error);
    }
    return registered;
}

QString ServiceStarter::noSessionBusText(const QString& program)
{
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // For user id 1000 this gives /run/user/1000, and the socket looked for is /run/user/1000/bus.
    if (runtime.isEmpty())
        runtime = QStringLiteral("/run/user/%1").arg(::getuid());
    const QString socket = runtime + QStringLiteral("/bus");
    const QString where = !address.isEmpty() ? localized("the session bus at %1 cannot be reached").arg(address)
        : QFile::exists(socket)              ? localized("the session bus at %1 cannot be reached").arg(socket)
                                             : localized("DBUS_SESSION_BUS_ADDRESS is not set and %1/bus does not exist (a login over ssh or a cron job may have no "
                    "session bus)")
              .arg(runtime);
    // Both texts are put in by one arg() call, so a percent escape inside a bus address is not
    // taken for a placeholder.
    return localized("%1: there is no session bus to reach Vantory3 on: %2.\n"
                     "Run the command inside a bus of its own:\n"
                     "  dbus-run-session -- %1 ...\n"
                     "or keep your user manager and its session bus running without a login:\n"
                     "  loginctl enable-linger $USER   (then log in again)\n")
        .arg(program, where);
}
