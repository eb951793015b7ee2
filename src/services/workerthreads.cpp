#include "services/workerthreads.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QList>
#include <QPointer>
#include <QThread>

namespace {

// A thread deletes itself when it finishes, which empties its pointer here.
struct WorkerThread
{
    QPointer<QThread> thread;
    std::function<void()> stop;
};

QList<WorkerThread>& workerThreads()
{
    static QList<WorkerThread> threads;
    return threads;
}

} // namespace

void WorkerThreads::add(QThread* thread, std::function<void()> stop)
{
    QList<WorkerThread>& threads = workerThreads();
    threads.removeIf([](const WorkerThread& t) { return t.thread.isNull(); });
    threads.append({thread, std::move(stop)});
    static bool hooked = false;
    if (!hooked && QCoreApplication::instance()) {
        hooked = true;
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                         QCoreApplication::instance(), [] { (void)stopAll(kShutdownWaitMs); });
    }
}

bool WorkerThreads::stopAll(int timeoutMs)
{
    QList<WorkerThread>& threads = workerThreads();
    for (const WorkerThread& t : threads) {
        if (!t.thread)
            continue;
        if (t.stop)
            t.stop();
        t.thread->quit();
    }
    // A thread that ended is deleted here: its own deletion would wait for a turn of the event
    // loop, which has ended by now. One still running is left to end and delete itself.
    const QDeadlineTimer deadline(timeoutMs);
    bool ended = true;
    for (const WorkerThread& t : threads) {
        if (!t.thread)
            continue;
        if (t.thread->wait(deadline))
            delete t.thread.data();
        else
            ended = false;
    }
    threads.removeIf([](const WorkerThread& t) { return t.thread.isNull(); });
    return ended;
}
