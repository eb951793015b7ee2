#include "app/shutdownsignals.h"

#include "services/workerthreads.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::array<int, 3> kShutdownSignals {SIGTERM, SIGHUP, SIGINT};

// Shared with the handler, which may touch nothing else: lock-free flag and descriptor.
volatile std::sig_atomic_t shutdownSeen = 0;
volatile std::sig_atomic_t pipeWriteEnd = -1;
int pipeReadEnd = -1;
std::array<struct sigaction, kShutdownSignals.size()> previousActions {};

void onShutdownSignal(int signalNumber)
{
    if (shutdownSeen != 0) {
        // Asked twice: the normal shut-down is taking too long for whoever sends the signals.
        ::signal(signalNumber, SIG_DFL);
        ::raise(signalNumber);
        return;
    }
    shutdownSeen = 1;
    const int savedErrno = errno;
    const char byte = char(signalNumber);
    // A full pipe already holds a wake-up; nothing to do about a failed write here.
    [[maybe_unused]] const ssize_t written = ::write(pipeWriteEnd, &byte, 1);
    errno = savedErrno;
}

} // namespace

ShutdownSignals::ShutdownSignals(QObject* parent) : QObject(parent)
{
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning("Cannot set up the shut-down signals: %s", qUtf8Printable(qt_error_string()));
        return;
    }
    pipeReadEnd = ends[0];
    pipeWriteEnd = ends[1];
    shutdownSeen = 0;
    notifier = new QSocketNotifier(pipeReadEnd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &ShutdownSignals::readPipe);

    struct sigaction action = {};
    action.sa_handler = onShutdownSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls of other threads resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    installed = true;
    for (std::size_t i = 0; i < kShutdownSignals.size(); ++i) {
        if (::sigaction(kShutdownSignals[i], &action, &previousActions[i]) != 0) {
            qWarning("Cannot handle signal %d: %s", kShutdownSignals[i],
                     qUtf8Printable(qt_error_string()));
            installed = false;
        }
    }
}

ShutdownSignals::~ShutdownSignals()
{
    if (pipeReadEnd < 0)
        return;
    for (std::size_t i = 0; i < kShutdownSignals.size(); ++i)
        ::sigaction(kShutdownSignals[i], &previousActions[i], nullptr);
    delete notifier;
    const int writeEnd = pipeWriteEnd;
    pipeWriteEnd = -1;
    ::close(writeEnd);
    ::close(pipeReadEnd);
    pipeReadEnd = -1;
}

bool ShutdownSignals::requested()
{
    return shutdownSeen != 0;
}

void ShutdownSignals::readPipe()
{
    // The handler writes the first signal's number only; a second signal never gets here.
    char bytes[16];
    ssize_t n = 0;
    int first = 0;
    while ((n = ::read(pipeReadEnd, bytes, sizeof bytes)) > 0) {
        if (first == 0)
            first = int(bytes[0]);
    }
    if (first != 0)
        emit shutdownRequested(first);
}

int runEventLoop(WorkerThreads& workers, const std::function<int()>& exec)
{
    const int exitCode = ShutdownSignals::requested() ? 0 : exec();
    (void)workers.stopAll(WorkerThreads::kShutdownWaitMs);
    return exitCode;
}
