#include "services/scanrunner.h"

#include "capture/threadhandover.h"
#include "services/workerthread.h"

#include <utility>

// The worker of one scan thread: runs its scan once, lets go of the scan's copies (on the scan
// thread, where they were used) and says it is done. Its thread then ends and deletes it, once the
// owner has taken the result (the owner stops the thread then).
class ScanWorker : public QObject
{
    Q_OBJECT

public:
    explicit ScanWorker(std::function<void()> job) : job(std::move(job)) { }

    void run()
    {
        job();
        job = nullptr;
        emit finished();
    }

signals:
    void finished();

private:
    std::function<void()> job;
};

ScanRunner::ScanRunner(QString threadName, WorkerThreads* workers, QObject* parent)
    : QObject(parent), threadName(std::move(threadName)), workers(workers),
      generation(std::make_shared<std::atomic<quint64>>(0))
{ }

ScanRunner::~ScanRunner()
{
    // A running scan ends at its next check; its thread deletes itself and its worker, and
    // what it returns is dropped with the connection that would have delivered it.
    generation->fetch_add(1);
}

void ScanRunner::run(Scan scan)
{
    generation->fetch_add(1);
    pending = std::move(scan);
    setBusy(true);
    if (!thread)
        start();
}

void ScanRunner::cancel()
{
    generation->fetch_add(1);
    pending = nullptr;
    setBusy(false);
}

void ScanRunner::start()
{
    const quint64 id = generation->load();
    auto result = std::make_shared<Done>();
    auto* worker = new ScanWorker([scan = std::exchange(pending, nullptr), counter = generation, id,
                                   result] {
        *result = scan([&counter, id] { return counter->load(std::memory_order_relaxed) == id; });
    });
    // The result is written on the scan thread and read here once the scan has said so.
    threadhandover::connectHandedOver(worker, &ScanWorker::finished, this,
                                      [this, id, result] { finished(id, result); });
    thread = std::make_unique<WorkerThread>(threadName, workers);
    // Stopping the thread outdates whatever runs on it.
    thread->start(worker, [counter = generation] { counter->fetch_add(1); });
    QMetaObject::invokeMethod(worker, &ScanWorker::run, Qt::QueuedConnection);
}

void ScanRunner::finished(quint64 id, const std::shared_ptr<Done>& result)
{
    const bool current = generation->load() == id;
    // Taken before the thread is told to end: its worker's end may drop the last hold on the
    // result there, and this thread's use of it must come first.
    const Done done = current ? std::exchange(*result, nullptr) : nullptr;
    // The scan is over: its thread ends and deletes itself and its worker (stopping it moves the
    // generation on, which no longer matters to this scan).
    thread.reset();
    if (!current) {
        if (pending)
            start();
        return;
    }
    if (done)
        done();
    // The result may have asked for the next scan already.
    if (!thread)
        setBusy(false);
}

void ScanRunner::setBusy(bool on)
{
    if (busy == on)
        return;
    busy = on;
    emit busyChanged(on);
}

#include "scanrunner.moc"
