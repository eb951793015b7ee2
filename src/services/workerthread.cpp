#include "services/workerthread.h"

#include "capture/threadhandover.h"
#include "services/workerthreads.h"

#include <QAbstractEventDispatcher>
#include <QObject>

WorkerThread::WorkerThread(const QString& name, WorkerThreads* registry)
    : name(name), registry(registry)
{ }

WorkerThread::~WorkerThread()
{
    stop();
}

void WorkerThread::setEventDispatcher(std::unique_ptr<QAbstractEventDispatcher> eventDispatcher)
{
    if (!started)
        dispatcher = std::move(eventDispatcher);
}

bool WorkerThread::start(QObject* worker, std::function<void()> stop, QThread::Priority priority)
{
    Q_ASSERT(worker && !worker->parent());
    if (started || stopped) {
        delete worker;
        return false;
    }
    started = true;
    stopWork = std::move(stop);

    // No parent: a thread still busy when its owner goes must outlive the owner.
    auto* thread = new QThread;
    thread->setObjectName(name);
    if (dispatcher)
        thread->setEventDispatcher(dispatcher.release());
    worker->moveToThread(thread);
    this->worker = worker;
    // The worker goes on its own thread as the thread finishes (Qt runs deferred deletions there
    // after finished); the thread object goes on the owner's thread afterwards.
    QObject::connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // A wait that returns true sees all the thread did, its worker's deletion included (Qt's own
    // wait orders that, unseen by ThreadSanitizer): both run on the thread as it finishes. The
    // other way, the thread's end sees what the owner did before asking it to quit (stop()).
    QObject::connect(thread, &QThread::finished, [thread] {
        threadhandover::acquire(thread);
        threadhandover::release(thread);
    });
    QObject::connect(worker, &QObject::destroyed, [thread] { threadhandover::release(thread); });
    handle = thread;
    if (registry)
        registry->add(thread, stopWork);
    thread->start(priority);
    return true;
}

void WorkerThread::stop()
{
    if (stopped)
        return;
    stopped = true;
    if (!handle)
        return;
    if (stopWork)
        stopWork();
    // Before its loop runs, quit() is remembered: the loop then ends as soon as it starts.
    threadhandover::release(handle.data());
    handle->quit();
}

bool WorkerThread::finish(QDeadlineTimer deadline)
{
    if (!stopped && handle && worker) {
        stopped = true;
        // Queued behind the requests already made, so that each of them runs first.
        QThread* ending = handle.data();
        threadhandover::post(worker.data(), [ending] { ending->quit(); });
    }
    return wait(deadline);
}

bool WorkerThread::wait(QDeadlineTimer deadline)
{
    stop();
    if (!handle)
        return true;
    if (!handle->wait(deadline))
        return false;
    threadhandover::acquire(handle.data());
    // Finished: its worker was deleted on it. The deletion of the thread object that finished
    // posted needs a turn of this thread's event loop, which may have ended already (shut-down);
    // deleting it now drops that pending deletion.
    delete handle.data();
    return true;
}
