#pragma once

#include <QDeadlineTimer>
#include <QPointer>
#include <QString>
#include <QThread>

#include <functional>
#include <memory>

class QAbstractEventDispatcher;
class QObject;
class WorkerThreads;

// Owns one thread and the one worker object that lives on it. It is the program's only way to run
// an object on a thread of its own: the proxy's network and "Database monitor" threads, each SQL
// editor tab's and index page's worker, the connection test of the profiles dialog, the result
// grids' scans and the session archive's writer, reader and integrity check.
//
// Start:
// - start(worker, stop) takes a parentless QObject made on the owner's thread, moves it to a new
//   thread named as the owner says and starts that thread. From then on the worker is reached only
//   by queued invocations and answers only by queued signals carrying value records.
// - A thread starts at most once. start() after stop(), or a second start(), deletes the worker it
//   was given at once and returns false.
//
// Stop:
// - stop() calls the stop function and asks the thread's event loop to quit; it never waits. The
//   stop function runs on the owner's thread and may touch only what it shares with the worker (an
//   atomic flag or generation counter), never the owner, which may be gone when shut-down calls it.
//   A request that is running ends first (at its next check of the shared flag); requests already
//   queued may still reach the worker and must check the flag too. A stop while the thread is still
//   starting is kept: its loop ends as soon as it begins.
// - When the thread finishes, the worker is deleted on that thread (before any wait returns), and
//   the QThread object is deleted later on the owner's thread, unless the owner waited for it.
//
// Wait:
// - wait(deadline) stops, then waits until the thread has finished or the deadline has passed.
//   True: the thread and its worker are gone. False: the thread is left to finish and delete itself
//   and its worker. A thread is never terminated: that could leave a driver's state half-written.
// - Only an owner that must know its thread has ended waits (the proxy at its end, program
//   shut-down through WorkerThreads). Views never wait: closing a tab must not hang on a server.
//
// Finish:
// - finish(deadline) is the ending of a writer whose queued requests must all be done (the session
//   archive): the thread's loop ends after every request queued to the worker before the call,
//   the stop function is not called, and the wait is as wait()'s. Later requests do not run.
//
// Destruction without stop() (or without a successful wait) stops as stop() does and returns at
// once. Given a WorkerThreads registry, program shut-down stops and waits for the thread if it is
// still running then.
//
// Every member runs on the owner's thread.
class WorkerThread
{
public:
    explicit WorkerThread(const QString& name, WorkerThreads* registry = nullptr);
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Before start(): the thread runs its loop on this dispatcher instead of Qt's default one.
    void setEventDispatcher(std::unique_ptr<QAbstractEventDispatcher> dispatcher);

    // See the rules above. The worker must have no parent.
    bool start(QObject* worker, std::function<void()> stop = {},
               QThread::Priority priority = QThread::InheritPriority);
    void stop();
    [[nodiscard]] bool wait(QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));
    [[nodiscard]] bool finish(QDeadlineTimer deadline);

    // Null before start() and once the thread has finished and been deleted.
    [[nodiscard]] QThread* thread() const { return handle.data(); }
    [[nodiscard]] bool isStopped() const { return stopped; }

private:
    QString name;
    WorkerThreads* registry = nullptr;
    QPointer<QThread> handle;
    QPointer<QObject> worker;
    std::function<void()> stopWork;
    std::unique_ptr<QAbstractEventDispatcher> dispatcher;
    bool started = false;
    bool stopped = false;
};
