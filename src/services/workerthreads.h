#pragma once

#include <QList>
#include <QPointer>

#include <functional>

class QThread;

// The threads that may outlive the view that started them: the editor tabs' and index pages'
// worker threads, the connection test and the result models' scan threads. A view never waits
// for its thread: it asks the work to stop and the thread deletes itself when it ends, through
// the GUI event loop. At program end that loop is gone, so main() makes one registry before the
// window, hands it down in AppServices, and stops and waits for every thread still alive once the
// event loop has returned, all together against one deadline: before the windows, the services
// and the process's static objects that a running thread may still touch go away.
// GUI thread only.
class WorkerThreads
{
public:
    WorkerThreads() = default;
    // Stops and waits for what is left (kShutdownWaitMs), for owners that did not call stopAll.
    ~WorkerThreads();
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    // Keeps thread (which deletes itself when it finishes) until it is deleted. At shut-down
    // stop() is called on the GUI thread and the thread is asked to quit; stop() must touch only
    // what it shares with the thread, never the view, which may be gone by then.
    void add(QThread* thread, std::function<void()> stop);

    // Stops every thread still alive and waits for them, together at most timeoutMs; deletes
    // those that ended. Returns whether all ended.
    bool stopAll(int timeoutMs);

    // The threads still alive.
    [[nodiscard]] int count() const;

    // How long shut-down waits for threads busy with a statement or a scan.
    static constexpr int kShutdownWaitMs = 3000;

private:
    // A thread deletes itself when it finishes, which empties its pointer here.
    struct Entry
    {
        QPointer<QThread> thread;
        std::function<void()> stop;
    };
    QList<Entry> threads;
};
