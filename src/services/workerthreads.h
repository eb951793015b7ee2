#pragma once

#include <functional>

class QThread;

// The threads that may outlive the view that started them: the editor tabs' and index pages'
// worker threads and the result models' scan threads. A view never waits for its thread: it asks
// the work to stop and the thread deletes itself when it ends, through the GUI event loop. At
// program end that loop is gone, so every such thread still alive is stopped here and waited for,
// all together against one deadline, when the application is about to quit: before the windows,
// the services and the process's static objects that a running thread may still touch go away.
// GUI thread only.
class WorkerThreads
{
public:
    // Keeps thread (which deletes itself when it finishes) until it is deleted. At shut-down
    // stop() is called on the GUI thread and the thread is asked to quit; stop() must touch only
    // what it shares with the thread, never the view, which may be gone by then.
    static void add(QThread* thread, std::function<void()> stop);

    // Stops every thread still alive and waits for them, together at most timeoutMs; deletes
    // those that ended. Runs once when the application is about to quit (and in tests). Returns
    // whether all ended.
    static bool stopAll(int timeoutMs);

    // How long shut-down waits for threads busy with a statement or a scan.
    static constexpr int kShutdownWaitMs = 3000;
};
