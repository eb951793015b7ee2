#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGHUP and SIGINT (a logout, a service manager, a closed terminal, Ctrl+C) into
// the program's normal shut-down instead of an instant death that would leave result spill files
// and half-written state behind.
//
// The handler only sets a flag and writes the signal's number into a pipe (a self-pipe: nothing
// else is safe inside a signal handler); the pipe's read end wakes the GUI thread's event loop,
// which emits shutdownRequested. A second of these signals while the first is still being handled
// ends the process at once, the way the signal would have without us.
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
    // Emitted on the GUI thread, once per signal received, with the signal's number.
    void shutdownRequested(int signalNumber);

private:
    void readPipe();

    QSocketNotifier* notifier = nullptr;
    bool installed = false;
};
