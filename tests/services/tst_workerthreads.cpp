// The registry of worker threads that shut-down stops and waits for: every thread still alive is
// stopped and waited for against one deadline, a thread that already ended is dropped, and one that
// does not end in time is reported and left to end by itself, never terminated.
#include "services/workerthreads.h"

#include <QPointer>
#include <QSemaphore>
#include <QTest>
#include <QThread>

#include <atomic>

class tst_WorkerThreads : public QObject
{
    Q_OBJECT

    // A thread running its event loop, deleting itself when it finishes, as the views' threads do.
    static QThread* looping()
    {
        auto* thread = new QThread;
        connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        thread->start();
        return thread;
    }

private slots:
    void stopAllStopsAndWaitsForEveryThread()
    {
        WorkerThreads workers;
        std::atomic<int> stopped = 0;
        QPointer<QThread> a = looping();
        QPointer<QThread> b = looping();
        workers.add(a, [&stopped] { ++stopped; });
        workers.add(b, [&stopped] { ++stopped; });
        QVERIFY(workers.stopAll(20000));
        QCOMPARE(stopped.load(), 2);
        // Deleted at once: at shut-down no event loop is left to run their deleteLater.
        QVERIFY(a.isNull());
        QVERIFY(b.isNull());
    }

    void threadThatEndedByItselfIsDropped()
    {
        WorkerThreads workers;
        bool stopCalled = false;
        QPointer<QThread> thread = looping();
        workers.add(thread, [&stopCalled] { stopCalled = true; });
        thread->quit();
        QTRY_VERIFY(thread.isNull());
        QVERIFY(workers.stopAll(20000));
        QVERIFY(!stopCalled);
    }

    // A thread busy past the deadline (a statement the server has not answered) is neither waited
    // for longer nor terminated: it ends and deletes itself later.
    void busyThreadIsReportedAndLeftRunning()
    {
        WorkerThreads workers;
        QSemaphore release;
        QPointer<QThread> busy = QThread::create([&release] { release.acquire(); });
        busy->start();
        bool stopCalled = false;
        workers.add(busy, [&stopCalled] { stopCalled = true; });
        QVERIFY(!workers.stopAll(10));
        QVERIFY(stopCalled);
        QVERIFY(!busy.isNull());
        QVERIFY(busy->isRunning());
        release.release();
        QVERIFY(busy->wait(20000));
        delete busy.data();
        QVERIFY(workers.stopAll(20000));
    }
};

QTEST_GUILESS_MAIN(tst_WorkerThreads)
#include "tst_workerthreads.moc"
