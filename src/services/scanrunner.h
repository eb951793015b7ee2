#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class WorkerThread;
class WorkerThreads;

// Runs the long scans of one table (sorting or filtering every row, writing every row to a file)
// on a short-lived thread of their own, one at a time, the last one asked for winning, so that
// the window never waits for them.
//
// A scan reads only its own copies of what it needs (values, or handles to immutable shared
// texts), never the table it came from: the owner may change or drop that meanwhile. It asks
// `current` between steps of its work and ends soon once the answer is false (a newer scan was
// asked for, the scans were cancelled, or the runner went). What it returns runs on the owner's
// thread, and only while the scan is still current: that is how a result reaches the table.
//
// One scan thread runs at a time: a scan asked for while another runs outdates that one and
// starts when it has ended. The runner never waits for a thread; WorkerThreads does at
// shut-down. Every member runs on the owner's thread.
class ScanRunner : public QObject
{
    Q_OBJECT

public:
    using Current = std::function<bool()>;
    // What a finished scan hands to the owner's thread.
    using Done = std::function<void()>;
    using Scan = std::function<Done(const Current& current)>;

    // threadName: the scan threads' name; workers: the registry shut-down stops and waits for the
    // threads through (may be null).
    explicit ScanRunner(QString threadName, WorkerThreads* workers = nullptr,
                        QObject* parent = nullptr);
    ~ScanRunner() override;

    // Outdates the scan running, if any, and runs this one as soon as no other runs.
    void run(Scan scan);
    // Outdates every scan asked for: nothing of them reaches the owner.
    void cancel();
    // A scan is running or waiting whose result is still wanted.
    [[nodiscard]] bool isBusy() const { return busy; }

signals:
    void busyChanged(bool busy);

private:
    void start();
    void finished(quint64 id, const std::shared_ptr<Done>& result);
    void setBusy(bool on);

    QString threadName;
    WorkerThreads* workers = nullptr;
    // Moved on by every request, cancel and stop; a scan is current while it still holds its id.
    std::shared_ptr<std::atomic<quint64>> generation;
    std::unique_ptr<WorkerThread> thread;
    Scan pending;
    bool busy = false;
};
