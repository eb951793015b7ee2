#include "services/workerthreads.h"

#include "capture/threadhandover.h"

#include <QDeadlineTimer>
#include <QThread>

WorkerThreads::~WorkerThreads()
{
    (void)stopAll(kShutdownWaitMs);
}

void WorkerThreads::add(QThread* thread, std::function<void()> stop)
{
    threads.removeIf([](const Entry& t) { return t.thread.isNull(); });
    threads.append({thread, std::move(stop)});
}

bool WorkerThreads::stopAll(int timeoutMs)
{
    for (const Entry& t : std::as_const(threads)) {
        if (!t.thread)
            continue;
        if (t.stop)
            t.stop();
        threadhandover::release(t.thread.data());
        t.thread->quit();
    }
    // A thread that ended is deleted here: its own deletion would wait for a turn of the event
    // loop, which has ended by now. One still running is left to end and delete itself.
    const QDeadlineTimer deadline(timeoutMs);
    bool ended = true;
    for (const Entry& t : std::as_const(threads)) {
        if (!t.thread)
            continue;
        if (t.thread->wait(deadline)) {
            threadhandover::acquire(t.thread.data());
            delete t.thread.data();
        } else
            ended = false;
    }
    threads.removeIf([](const Entry& t) { return t.thread.isNull(); });
    return ended;
}

int WorkerThreads::count() const
{
    return int(std::count_if(threads.cbegin(), threads.cend(),
                             [](const Entry& t) { return !t.thread.isNull(); }));
}
