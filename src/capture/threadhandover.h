#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <atomic>
#include <memory>

#include <type_traits>
#include <utility>

// Calls that hand work from one thread to another through Qt's event queues, marked for
// ThreadSanitizer.
//
// Qt orders a queued call for us: what the caller wrote before posting it is seen by the thread
// that runs it, and what a blocking call's function wrote is seen by the caller once the call
// returns. Qt does this inside its own code (a mutex on the receiving thread's event queue, a
// semaphore for a blocking call), which is not built with ThreadSanitizer, so the sanitizer sees
// none of it and takes every such hand-over for a data race. These helpers tell it where the
// hand-over is; in any other build the marks compile to nothing and the helpers are plain
// QMetaObject::invokeMethod calls.
//
// The marks only state what Qt already guarantees, for the call they wrap: two threads that
// touch the same data outside such a call are still reported.

#if defined(__SANITIZE_THREAD__)
#define TESSIVO_THREAD_MARKS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TESSIVO_THREAD_MARKS 1
#endif
#endif

#if defined(TESSIVO_THREAD_MARKS)
extern "C" {
void __tsan_acquire(void* addr);
void __tsan_release(void* addr);
}
#endif

namespace threadhandover {

// What this thread wrote so far is handed over through `mark`...
inline void release([[maybe_unused]] const void* mark)
{
#if defined(TESSIVO_THREAD_MARKS)
    __tsan_release(const_cast<void*>(mark));
#endif
}

// ...and is seen by the thread that takes it from the same `mark`.
inline void acquire([[maybe_unused]] const void* mark)
{
#if defined(TESSIVO_THREAD_MARKS)
    __tsan_acquire(const_cast<void*>(mark));
#endif
}

// A function object made on one thread and run (and destroyed) on another. Whatever was written
// before it was made, its captures included, is handed over with it: the object itself is the
// mark, released once it is in place (Qt moves it into its slot object before posting) and
// acquired before it runs or is destroyed.
template<typename F>
class HandedOver
{
public:
    explicit HandedOver(F f) : fn(std::move(f)) { release(this); }
    HandedOver(HandedOver&& other) noexcept(std::is_nothrow_move_constructible_v<F>)
        : fn((acquire(&other), std::move(other.fn)))
    {
        release(this);
    }
    HandedOver(const HandedOver& other) : fn((acquire(&other), other.fn)) { release(this); }
    HandedOver& operator=(const HandedOver&) = delete;
    HandedOver& operator=(HandedOver&&) = delete;
    ~HandedOver() { acquire(this); }

    // Whichever thread drops the last reference destroys the call: the caller's own when the call
    // ran first, so what the call did is handed back through the same mark.
    decltype(auto) operator()()
    {
        acquire(this);
        const ReleaseOnExit done {this};
        return fn();
    }

private:
    struct ReleaseOnExit
    {
        const void* mark;
        ~ReleaseOnExit() { release(mark); }
    };

    F fn;
};

// Runs `f` on `target`'s thread in a later turn of its event loop; false when Qt refused the call
// (no target).
template<typename F>
bool post(QObject* target, F f)
{
    return QMetaObject::invokeMethod(target, HandedOver<F>(std::move(f)), Qt::QueuedConnection);
}

// Runs `f` on `target`'s thread, which must not be this one, and returns once it has run: what
// `f` wrote is seen here afterwards.
template<typename F>
bool call(QObject* target, F f)
{
    char mark = 0;
    auto run = [&f, &mark] {
        f();
        release(&mark);
    };
    const bool called = QMetaObject::invokeMethod(target, HandedOver<decltype(run)>(std::move(run)),
                                                  Qt::BlockingQueuedConnection);
    acquire(&mark);
    return called;
}

#if defined(TESSIVO_THREAD_MARKS)
// The queued calls of one connectHandedOver connection, counted. Qt copies a queued call's
// arguments on the sending thread while the signal runs that connection, after the connections
// made before it, so the sending thread releases the mark in a connection made after it: once
// the copies are in place. The receiving thread may run the call before that release (the call
// is posted with the copies); it waits until the release of its own call has come, which is a
// matter of the sending thread finishing its emit. Only built for ThreadSanitizer.
struct QueuedCalls
{
    // Calls whose arguments were copied and released, counted on the sending thread.
    std::atomic<quint64> released {0};
    // Calls run queued, counted on the receiving thread.
    quint64 received = 0;
    // The thread emitting the signal, while it runs this connection's calls: a slot run on it
    // was called directly, inside the emit and before the release, and neither waits nor counts.
    std::atomic<Qt::HANDLE> emitting {nullptr};
    std::atomic<bool> ranDirect {false};
};
#endif

// Connects `signal` of `sender`, an object that lives on another thread, to `slot` of `receiver`
// (a member function, or a function object run on the receiver's thread), as a plain connect
// would (queued when emitted on another thread than the receiver's). The signal's arguments, and
// what the sender's thread wrote before emitting it, are handed over with the call: the sender's
// thread releases once Qt has copied the arguments and posted the call, and the receiver
// acquires the same release before the slot runs (QueuedCalls).
template<typename Sender, typename... Args, typename Receiver, typename Slot>
QMetaObject::Connection connectHandedOver(Sender* sender, void (Sender::*signal)(Args...),
                                          Receiver* receiver, Slot slot)
{
    if constexpr (std::is_member_function_pointer_v<Slot>) {
        return connectHandedOver(
            sender, signal, receiver,
            [receiver, slot](const std::decay_t<Args>&... args) { (receiver->*slot)(args...); });
    } else {
#if defined(TESSIVO_THREAD_MARKS)
        auto calls = std::make_shared<QueuedCalls>();
        QObject::connect(
            sender, signal, sender,
            [calls](const std::decay_t<Args>&...) {
                calls->emitting.store(QThread::currentThreadId(), std::memory_order_relaxed);
            },
            Qt::DirectConnection);
        QMetaObject::Connection connection = QObject::connect(
            sender, signal, receiver,
            [calls, slot = std::move(slot)](const std::decay_t<Args>&... args) {
                if (calls->emitting.load(std::memory_order_relaxed) == QThread::currentThreadId()) {
                    calls->ranDirect.store(true, std::memory_order_relaxed);
                } else {
                    const quint64 call = ++calls->received;
                    while (calls->released.load(std::memory_order_acquire) < call)
                        QThread::yieldCurrentThread();
                    acquire(calls.get());
                }
                slot(args...);
            });
        // A receiver that goes drops the calls still posted to it, their arguments destroyed
        // without the slot's acquire. Its children go first (a widget's before its posted calls,
        // whose destroyed() comes later): a child of its own disconnects (so that no emit posts
        // another call from then on) and acquires, once no emit is half way.
        auto* guard = new QObject(receiver);
        QObject::connect(guard, &QObject::destroyed, [calls, connection] {
            QObject::disconnect(connection);
            const Qt::HANDLE here = QThread::currentThreadId();
            for (Qt::HANDLE at = calls->emitting.load(std::memory_order_acquire);
                 at != nullptr && at != here; at = calls->emitting.load(std::memory_order_acquire))
                QThread::yieldCurrentThread();
            acquire(calls.get());
        });
        // Made last: it runs once the call above was made or posted, its arguments copied.
        QObject::connect(
            sender, signal, sender,
            [calls](const std::decay_t<Args>&...) {
                if (!calls->ranDirect.exchange(false, std::memory_order_relaxed)) {
                    release(calls.get());
                    calls->released.fetch_add(1, std::memory_order_release);
                }
                calls->emitting.store(nullptr, std::memory_order_release);
            },
            Qt::DirectConnection);
        return connection;
#else
        return QObject::connect(
            sender, signal, receiver,
            [slot = std::move(slot)](const std::decay_t<Args>&... args) { slot(args...); });
#endif
    }
}

} // namespace threadhandover
