// SPDX-License-Identifier: GPL-3.0-or-later
// Linked into the ThreadSanitizer build of the tests only.
//
// Qt is not built with ThreadSanitizer, so it cannot see the locks inside Qt
// (its mutexes are futexes taken by uninstrumented code). Everything handed
// from one thread to another through Qt - a queued signal or call, a posted
// event, a thread-pool task, a future's result - would look unsynchronised,
// and every such hand-over would be reported as a race.
//
// Here the calls from our code that hand something to Qt (emitting a signal,
// queueing a call, posting an event, starting a task, reporting a result)
// mark a release, and the places where Qt hands it over (delivering an event,
// a task asking whether it was cancelled, waiting for a result or a thread)
// mark an acquire, on one clock for the whole program. That is coarser than
// Qt's own ordering: two accesses with any hand-over between them count as
// ordered. A race with no hand-over at all between its two sides - a worker
// reading what the main thread writes, neither passing through Qt - is still
// reported.
//
// Qt's own code is not instrumented either: a QString copied over another
// inside Qt would be a write nobody sees. The copy assignments of strings and
// byte arrays (how a set's names and paths are changed) are marked here as the
// write and read they are.
//
// The definitions below take the place of Qt's for calls from this program
// (an object file's definition wins over a shared library's at link time),
// mark the clock or the access and call Qt's own.

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFutureInterfaceBase>
#include <QMetaObject>
#include <QThread>
#include <QString>
#include <QThreadPool>

#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>

// ThreadSanitizer's own entry points for an access of a range, which its
// interface header does not declare.
extern "C" void __tsan_read_range(void* address, unsigned long size);
extern "C" void __tsan_write_range(void* address, unsigned long size);

// Where this program's own code lies (the linker's symbols): calls from Qt's
// libraries, on threads whose order it cannot see, are left unmarked.
extern "C" const char __executable_start;
extern "C" const char etext;

namespace {

char handOffClock;

bool calledFromThisProgram(const void* returnAddress)
{
    const auto* const address = static_cast<const char*>(returnAddress);
    return address >= &__executable_start && address < &etext;
}

void handedOver()
{
    __tsan_release(&handOffClock);
}

void takenOver()
{
    __tsan_acquire(&handOffClock);
}

template<typename Function>
Function qtOwn(const char* mangledName)
{
    void* const symbol = dlsym(RTLD_NEXT, mangledName);
    if (!symbol) {
        std::fprintf(stderr, "QtHandOffs: Qt has no %s\n", mangledName);
        std::abort();
    }
    return reinterpret_cast<Function>(symbol);
}

// A copy assignment made inside Qt, shown as the read and write it is when
// our code asked for it.
template<typename Value>
Value& markedCopy(Value* target, const Value& source, const void* caller, Value& (*own)(Value*, const Value&))
{
    if (calledFromThisProgram(caller)) {
        __tsan_read_range(const_cast<Value*>(&source), sizeof source);
        __tsan_write_range(target, sizeof *target);
    }
    return own(target, source);
}

// A function run by a pool takes over what was handed to it, and hands over
// what it did to whoever waits for the pool.
std::function<void()> runWithHandOffs(std::function<void()> function)
{
    return [function = std::move(function)] {
        takenOver();
        function();
        handedOver();
    };
}

// A queued call of our code, wrapped. Qt may destroy it on either thread
// once it ran (a blocking call's caller does), after what the call did.
struct MarkedCall {
    QObject* object;
    std::shared_ptr<QtPrivate::QSlotObjectBase> inner;
    void* ret;

    MarkedCall(QObject* receiver, std::shared_ptr<QtPrivate::QSlotObjectBase> call, void* result)
        : object(receiver), inner(std::move(call)), ret(result)
    {
    }
    MarkedCall(MarkedCall&&) = default;
    MarkedCall(const MarkedCall&) = default;
    MarkedCall& operator=(const MarkedCall&) = delete;
    ~MarkedCall() { takenOver(); }

    void operator()()
    {
        takenOver();
        void* arguments[] = {ret};
        inner->call(object, arguments);
        handedOver();
    }
};

// Every event Qt delivers, in any thread, passes here first.
bool eventDelivered(void**)
{
    takenOver();
    return false; // not handled: Qt delivers it as usual
}

const bool registered = [] {
    QInternal::registerCallback(QInternal::EventNotifyCallback, eventDelivered);
    return true;
}();

} // namespace

// QProcess starts a child with clone(CLONE_VM | CLONE_VFORK): the child runs
// in this process's memory until it execs. ThreadSanitizer takes every clone
// for a fork and resets its state in the child, which here is the parent's
// own state: the ordering it had recorded is lost, and races are reported
// that are none. Such a child goes straight to the C library's clone.
extern "C" int clone(int (*function)(void*), void* stack, int flags, void* argument, ...)
{
    using Clone = int (*)(int (*)(void*), void*, int, void*, ...);
    va_list rest;
    va_start(rest, argument);
    pid_t* const parentTid = va_arg(rest, pid_t*);
    void* const tls = va_arg(rest, void*);
    pid_t* const childTid = va_arg(rest, pid_t*);
    va_end(rest);
    static const Clone sanitizers = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
    static const Clone library = [] {
        void* const handle = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
        return reinterpret_cast<Clone>(handle ? dlsym(handle, "clone") : nullptr);
    }();
    const Clone chosen = (flags & CLONE_VM) && library ? library : sanitizers;
    return chosen(function, stack, flags, argument, parentTid, tls, childTid);
}

void QMetaObject::activate(QObject* sender, int signalIndex, void** argv)
{
    static const auto own = qtOwn<void (*)(QObject*, int, void**)>("_ZN11QMetaObject8activateEP7QObjectiPPv");
    handedOver();
    own(sender, signalIndex, argv);
}

void QMetaObject::activate(QObject* sender, const QMetaObject* metaObject, int localSignalIndex, void** argv)
{
    static const auto own = qtOwn<void (*)(QObject*, const QMetaObject*, int, void**)>(
        "_ZN11QMetaObject8activateEP7QObjectPKS_iPPv");
    handedOver();
    own(sender, metaObject, localSignalIndex, argv);
}

void QMetaObject::activate(QObject* sender, int signalOffset, int localSignalIndex, void** argv)
{
    static const auto own = qtOwn<void (*)(QObject*, int, int, void**)>("_ZN11QMetaObject8activateEP7QObjectiiPPv");
    handedOver();
    own(sender, signalOffset, localSignalIndex, argv);
}

bool QMetaObject::invokeMethodImpl(QObject* object, QtPrivate::QSlotObjectBase* slot, Qt::ConnectionType type,
                                   void* ret)
{
    static const auto own = qtOwn<bool (*)(QObject*, QtPrivate::QSlotObjectBase*, Qt::ConnectionType, void*)>(
        "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv");
    // The call runs inside one that marks both of its ends; a blocking call
    // then returns what the other thread wrote.
    auto marked = MarkedCall{object, std::shared_ptr<QtPrivate::QSlotObjectBase>(
                                         slot, [](QtPrivate::QSlotObjectBase* call) { call->destroyIfLastRef(); }),
                             ret};
    auto* const wrapped = new QtPrivate::QFunctorSlotObjectWithNoArgs<decltype(marked), void>(std::move(marked));
    handedOver();
    const bool invoked = own(object, wrapped, type, nullptr);
    takenOver();
    return invoked;
}

void QCoreApplication::postEvent(QObject* receiver, QEvent* event, int priority)
{
    static const auto own = qtOwn<void (*)(QObject*, QEvent*, int)>("_ZN16QCoreApplication9postEventEP7QObjectP6QEventi");
    handedOver();
    own(receiver, event, priority);
}

void QObject::deleteLater()
{
    static const auto own = qtOwn<void (*)(QObject*)>("_ZN7QObject11deleteLaterEv");
    handedOver();
    own(this);
}

void QThreadPool::start(QRunnable* runnable, int priority)
{
    static const auto own = qtOwn<void (*)(QThreadPool*, QRunnable*, int)>("_ZN11QThreadPool5startEP9QRunnablei");
    handedOver();
    own(this, runnable, priority);
}

void QThreadPool::start(std::function<void()> functionToRun, int priority)
{
    static const auto own = qtOwn<void (*)(QThreadPool*, std::function<void()>, int)>(
        "_ZN11QThreadPool5startESt8functionIFvvEEi");
    std::function<void()> wrapped = runWithHandOffs(std::move(functionToRun));
    handedOver();
    own(this, std::move(wrapped), priority);
}

bool QThreadPool::tryStart(QRunnable* runnable)
{
    static const auto own = qtOwn<bool (*)(QThreadPool*, QRunnable*)>("_ZN11QThreadPool8tryStartEP9QRunnable");
    handedOver();
    return own(this, runnable);
}

bool QThreadPool::tryStart(std::function<void()> functionToRun)
{
    static const auto own = qtOwn<bool (*)(QThreadPool*, std::function<void()>)>(
        "_ZN11QThreadPool8tryStartESt8functionIFvvEE");
    std::function<void()> wrapped = runWithHandOffs(std::move(functionToRun));
    handedOver();
    return own(this, std::move(wrapped));
}

bool QThreadPool::waitForDone(int msecs)
{
    static const auto own = qtOwn<bool (*)(QThreadPool*, int)>("_ZN11QThreadPool11waitForDoneEi");
    const bool done = own(this, msecs);
    takenOver();
    return done;
}

QThread* QThread::createThreadImpl(std::future<void>&& future)
{
    static const auto own = qtOwn<QThread* (*)(std::future<void>&&)>("_ZN7QThread16createThreadImplEOSt6futureIvE");
    // The thread runs the function inside this one, which marks both ends.
    std::future<void> wrapped = std::async(std::launch::deferred, [inner = std::move(future)]() mutable {
        takenOver();
        inner.get();
        handedOver();
    });
    handedOver();
    return own(std::move(wrapped));
}

bool QThread::wait(QDeadlineTimer deadline)
{
    static const auto own = qtOwn<bool (*)(QThread*, QDeadlineTimer)>("_ZN7QThread4waitE14QDeadlineTimer");
    const bool done = own(this, deadline);
    takenOver();
    return done;
}

void QFutureInterfaceBase::reportStarted()
{
    static const auto own = qtOwn<void (*)(QFutureInterfaceBase*)>("_ZN20QFutureInterfaceBase13reportStartedEv");
    handedOver();
    own(this);
}

void QFutureInterfaceBase::reportFinished()
{
    static const auto own = qtOwn<void (*)(QFutureInterfaceBase*)>("_ZN20QFutureInterfaceBase14reportFinishedEv");
    handedOver();
    own(this);
}

void QFutureInterfaceBase::reportResultsReady(int beginIndex, int endIndex)
{
    static const auto own = qtOwn<void (*)(QFutureInterfaceBase*, int, int)>(
        "_ZN20QFutureInterfaceBase18reportResultsReadyEii");
    handedOver();
    own(this, beginIndex, endIndex);
}

void QFutureInterfaceBase::waitForResult(int resultIndex)
{
    static const auto own = qtOwn<void (*)(QFutureInterfaceBase*, int)>("_ZN20QFutureInterfaceBase13waitForResultEi");
    own(this, resultIndex);
    takenOver();
}

void QFutureInterfaceBase::waitForFinished()
{
    static const auto own = qtOwn<void (*)(QFutureInterfaceBase*)>("_ZN20QFutureInterfaceBase15waitForFinishedEv");
    own(this);
    takenOver();
}

bool QFutureInterfaceBase::isCanceled() const
{
    static const auto own = qtOwn<bool (*)(const QFutureInterfaceBase*)>("_ZNK20QFutureInterfaceBase10isCanceledEv");
    const bool canceled = own(this);
    takenOver(); // a task asks this first, before it runs
    return canceled;
}

bool QFutureInterfaceBase::isFinished() const
{
    static const auto own = qtOwn<bool (*)(const QFutureInterfaceBase*)>("_ZNK20QFutureInterfaceBase10isFinishedEv");
    const bool finished = own(this);
    takenOver();
    return finished;
}

QString& QString::operator=(const QString& other) noexcept
{
    static const auto own = qtOwn<QString& (*)(QString*, const QString&)>("_ZN7QStringaSERKS_");
    return markedCopy(this, other, __builtin_return_address(0), own);
}

QByteArray& QByteArray::operator=(const QByteArray& other) noexcept
{
    static const auto own = qtOwn<QByteArray& (*)(QByteArray*, const QByteArray&)>("_ZN10QByteArrayaSERKS_");
    return markedCopy(this, other, __builtin_return_address(0), own);
}
