#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;
class WorkerThreads;

// Turns SIGTERM, SIGHUP and SIGINT (a logout, a service manager, a closed terminal, Ctrl+C) into
// the program's normal shut-down instead of an instant death that would leave result spill files
// and half-written state behind.
//
// The handler only sets a flag and writes the signal's number into a pipe (a self-pipe: nothing
// else is safe inside a signal handler); the pipe's read end wakes the GUI thread's event loop,
// which emits shutdownRequested. A second of these signals while the first is still being handled
// ends the process at once, the way the signal would have without us: the program hears of the
// first one only.
//
// One instance at a time; it puts the previous handlers back when it is destroyed.
class ShutdownSignals : public QObject
{
    Q_OBJECT

public:
    explicit ShutdownSignals(QObject* parent = nullptr);
    ~ShutdownSignals() override;
    ShutdownSignals(const ShutdownSignals&) = delete;
    ShutdownSignals& operator=(const ShutdownSignals&) = delete;

    // False when the pipe or a handler could not be set up; the signals then act as they would
    // without us.
    [[nodiscard]] bool isInstalled() const { return installed; }
    // A shut-down signal has arrived, also before any event loop ran to deliver it.
    [[nodiscard]] static bool requested();

signals:
    // Emitted on the GUI thread once, for the first of these signals, with its number.
    void shutdownRequested(int signalNumber);

private:
    void readPipe();

    QSocketNotifier* notifier = nullptr;
    bool installed = false;
};

// The program's event loop and what must follow it however it ends: runs exec unless a shut-down
// signal has already come (during start-up, whose dialogs run loops of their own: exec would
// forget the request and run on), then stops and waits for the worker threads while everything
// they may touch still exists. Returns what exec returned, or 0 when it did not run.
[[nodiscard]] int runEventLoop(WorkerThreads& workers, const std::function<int()>& exec);
