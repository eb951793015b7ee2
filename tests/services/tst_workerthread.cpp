#include "capture/epolleventdispatcher.h"
#include "capture/threadhandover.h"
#include "services/workerthread.h"
#include "services/workerthreads.h"

#include <QAbstractEventDispatcher>
#include <QPointer>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {

// What a worker and the test share: the stop flag the owner's stop function clears, and what the
// test reads back. Held by shared pointer, so it outlives the worker and the thread.
struct Shared
{
    std::atomic<bool> active {true}; // cleared by the owner's stop function
    std::atomic<bool> release {false}; // lets a worker that ignores the stop flag end
    std::atomic<bool> busy {false}; // a request is running
    std::atomic<int> requests {0};
    std::atomic<bool> destroyed {false};
    std::atomic<bool> destroyedOnItsThread {false};
};

// A worker whose request spins until it is told to stop (or, when it ignores the stop flag,
// until the test releases it): a request that keeps its thread busy, without sleeping.
class Worker : public QObject
{
public:
    explicit Worker(std::shared_ptr<Shared> shared) : shared(std::move(shared)) { }
    ~Worker() override
    {
        shared->destroyedOnItsThread = QThread::currentThread() == thread();
        shared->destroyed = true;
    }

    void spin(bool honoursStop)
    {
        ++shared->requests;
        shared->busy = true;
        while (!shared->release.load() && (!honoursStop || shared->active.load()))
            QThread::yieldCurrentThread();
        shared->busy = false;
    }

    std::shared_ptr<Shared> shared;
};

std::function<void()> stopper(const std::shared_ptr<Shared>& shared)
{
    return [shared] { shared->active = false; };
}

void post(Worker* worker, bool honoursStop)
{
    threadhandover::post(worker, [worker, honoursStop] { worker->spin(honoursStop); });
}

} // namespace

class tst_WorkerThread : public QObject
{
    Q_OBJECT

private slots:
    void startMovesTheWorkerAndNamesTheThread()
    {
        auto shared = std::make_shared<Shared>();
        WorkerThread owner(QStringLiteral("Test worker"));
        QVERIFY(!owner.thread());
        auto* worker = new Worker(shared);
        QVERIFY(owner.start(worker, stopper(shared)));
        QVERIFY(owner.thread());
        QCOMPARE(owner.thread()->objectName(), QStringLiteral("Test worker"));
        QCOMPARE(worker->thread(), owner.thread());
        QVERIFY(owner.thread() != QThread::currentThread());
        // A thread starts once: a second worker is deleted at once.
        auto second = std::make_shared<Shared>();
        QVERIFY(!owner.start(new Worker(second)));
        QVERIFY(second->destroyed);
        QVERIFY(owner.wait());
        QVERIFY(shared->destroyed);
        QVERIFY(shared->destroyedOnItsThread);
    }

    // Busy: stop() returns at once; the running request ends at its next check of the shared
    // flag, then the worker goes on its thread and the thread on this one. wait() after stop()
    // returns with both gone, without an event loop.
    void busyWorkerStopsAtItsNextCheck_data()
    {
        QTest::addColumn<bool>("waits");
        QTest::newRow("stop, then the event loop") << false;
        QTest::newRow("stop and wait") << true;
    }
    void busyWorkerStopsAtItsNextCheck()
    {
        QFETCH(bool, waits);
        auto shared = std::make_shared<Shared>();
        WorkerThread owner(QStringLiteral("Busy"));
        auto* worker = new Worker(shared);
        QVERIFY(owner.start(worker, stopper(shared)));
        post(worker, true);
        QTRY_VERIFY(shared->busy);
        const QPointer<QThread> thread = owner.thread();
        if (waits) {
            QVERIFY(owner.wait(QDeadlineTimer(20000)));
            QVERIFY(!thread);
        } else {
            owner.stop();
            QVERIFY(owner.isStopped());
            QVERIFY(!shared->active);
            QTRY_VERIFY(!thread);
        }
        QVERIFY(shared->destroyed);
        QVERIFY(shared->destroyedOnItsThread);
        QCOMPARE(shared->requests.load(), 1);
    }

    // The archive's ending: the requests queued while the worker was busy all run, the stop
    // function is not called, and the thread and its worker are gone when finish returns.
    void finishRunsTheRequestsQueuedBeforeIt()
    {
        auto shared = std::make_shared<Shared>();
        WorkerThread owner(QStringLiteral("Writer"));
        auto* worker = new Worker(shared);
        QVERIFY(owner.start(worker, stopper(shared)));
        for (int i = 0; i < 4; ++i)
            post(worker, false);
        QTRY_VERIFY(shared->busy);
        const QPointer<QThread> thread = owner.thread();
        shared->release = true;
        QVERIFY(owner.finish(QDeadlineTimer(20000)));
        QVERIFY(!thread);
        QCOMPARE(shared->requests.load(), 4);
        QVERIFY(shared->active);
        QVERIFY(shared->destroyedOnItsThread);
        QVERIFY(owner.isStopped());
        // Finished once: a second finish or wait has nothing left to do.
        QVERIFY(owner.finish(QDeadlineTimer(0)));
    }

    // A worker that does not look at the flag: a bounded wait gives up, and the thread is left to
    // end and delete itself and its worker; it is never terminated.
    void waitGivesUpOnAWorkerThatKeepsGoing()
    {
        auto shared = std::make_shared<Shared>();
        WorkerThread owner(QStringLiteral("Stubborn"));
        auto* worker = new Worker(shared);
        QVERIFY(owner.start(worker, stopper(shared)));
        post(worker, false);
        QTRY_VERIFY(shared->busy);
        const QPointer<QThread> thread = owner.thread();
        QVERIFY(!owner.wait(QDeadlineTimer(0)));
        QVERIFY(thread);
        QVERIFY(thread->isRunning());
        QVERIFY(!shared->destroyed);
        shared->release = true;
        QTRY_VERIFY(!thread);
        QVERIFY(shared->destroyed);
        QVERIFY(shared->destroyedOnItsThread);
    }

    // Stop right after start, while the thread is still starting: its loop ends as soon as it
    // begins, and the worker goes with it. A stop before start starts nothing.
    void stopWhileStarting_data()
    {
        QTest::addColumn<bool>("before");
        QTest::newRow("stop right after start") << false;
        QTest::newRow("stop before start") << true;
    }
    void stopWhileStarting()
    {
        QFETCH(bool, before);
        auto shared = std::make_shared<Shared>();
        WorkerThread owner(QStringLiteral("Starting"));
        auto* worker = new Worker(shared);
        if (before) {
            owner.stop();
            QVERIFY(!owner.start(worker, stopper(shared)));
            QVERIFY(shared->destroyed);
            QVERIFY(!owner.thread());
            QVERIFY(owner.wait(QDeadlineTimer(0)));
            return;
        }
        QVERIFY(owner.start(worker, stopper(shared)));
        const QPointer<QThread> thread = owner.thread();
        owner.stop();
        QTRY_VERIFY(!thread);
        QVERIFY(shared->destroyed);
        QVERIFY(shared->destroyedOnItsThread);
        QVERIFY(!shared->active);
    }

    // The owner goes without stop(): it stops as stop() does and returns at once, also while its
    // worker is busy; the thread ends when the worker's request has ended.
    void destructionWithoutStop_data()
    {
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("honoursStop");
        QTest::newRow("idle") << false << true;
        QTest::newRow("busy, stops at its next check") << true << true;
        QTest::newRow("busy, keeps going until released") << true << false;
    }
    void destructionWithoutStop()
    {
        QFETCH(bool, busy);
        QFETCH(bool, honoursStop);
        auto shared = std::make_shared<Shared>();
        QPointer<QThread> thread;
        {
            WorkerThread owner(QStringLiteral("Dropped"));
            auto* worker = new Worker(shared);
            QVERIFY(owner.start(worker, stopper(shared)));
            thread = owner.thread();
            if (busy) {
                post(worker, honoursStop);
                QTRY_VERIFY(shared->busy);
            }
        }
        QVERIFY(!shared->active);
        if (!honoursStop) {
            QVERIFY(thread);
            QVERIFY(thread->isRunning());
            QVERIFY(!shared->destroyed);
            shared->release = true;
        }
        QTRY_VERIFY(!thread);
        QVERIFY(shared->destroyed);
        QVERIFY(shared->destroyedOnItsThread);
    }

    // Program shut-down: threads left running by owners that are gone are stopped and waited for
    // together, and deleted at once: no event loop runs after it.
    void shutDownWaitsForThreadsLeftBehind()
    {
        WorkerThreads workers;
        auto honouring = std::make_shared<Shared>();
        auto stubborn = std::make_shared<Shared>();
        QPointer<QThread> first;
        QPointer<QThread> second;
        {
            WorkerThread a(QStringLiteral("Left A"), &workers);
            WorkerThread b(QStringLiteral("Left B"), &workers);
            auto* wa = new Worker(honouring);
            auto* wb = new Worker(stubborn);
            QVERIFY(a.start(wa, stopper(honouring)));
            QVERIFY(b.start(wb, stopper(stubborn)));
            post(wa, true);
            post(wb, false);
            QTRY_VERIFY(honouring->busy && stubborn->busy);
            first = a.thread();
            second = b.thread();
            QCOMPARE(workers.count(), 2);
        }
        // The stubborn worker outlasts any deadline until it is released.
        QVERIFY(!workers.stopAll(0));
        QTRY_VERIFY(honouring->destroyed);
        QVERIFY(second);
        stubborn->release = true;
        QVERIFY(workers.stopAll(20000));
        QVERIFY(!first);
        QVERIFY(!second);
        QCOMPARE(workers.count(), 0);
        QVERIFY(honouring->destroyedOnItsThread);
        QVERIFY(stubborn->destroyedOnItsThread);
    }

    // A thread that must run its loop on a dispatcher of the owner's choice gets it.
    void eventDispatcherIsTakenOver()
    {
        auto shared = std::make_shared<Shared>();
        WorkerThread owner(QStringLiteral("Dispatcher"));
        std::unique_ptr<EpollEventDispatcher> dispatcher = EpollEventDispatcher::create();
        QVERIFY(dispatcher);
        QAbstractEventDispatcher* const chosen = dispatcher.get();
        owner.setEventDispatcher(std::move(dispatcher));
        auto* worker = new Worker(shared);
        QVERIFY(owner.start(worker, stopper(shared)));
        QAbstractEventDispatcher* used = nullptr;
        threadhandover::call(worker, [&used] { used = QAbstractEventDispatcher::instance(); });
        QCOMPARE(used, chosen);
        QVERIFY(owner.wait(QDeadlineTimer(20000)));
        QVERIFY(shared->destroyed);
    }
};

QTEST_GUILESS_MAIN(tst_WorkerThread)
#include "tst_workerthread.moc"
