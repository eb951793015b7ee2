#include "capture/captureintake.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace {

constexpr qint64 kNsPerMs = 1000 * 1000;

// The time this thread spends on intake work in the current window, shared by its intakes.
class Slice
{
public:
    Slice() { clock.start(); }

    [[nodiscard]] bool hasTime()
    {
        const qint64 now = clock.nsecsElapsed();
        if (windowStart < 0 || now - windowStart >= CaptureIntake::kWindowMs * kNsPerMs) {
            windowStart = now;
            spent = 0;
        }
        return spent < CaptureIntake::kSliceMs * kNsPerMs;
    }

    void run(const std::function<void()>& work)
    {
        const qint64 start = clock.nsecsElapsed();
        work();
        spent += clock.nsecsElapsed() - start;
    }

    // Until the next window opens, in whole milliseconds.
    [[nodiscard]] int msToNextWindow() const
    {
        const qint64 left
            = windowStart + CaptureIntake::kWindowMs * kNsPerMs - clock.nsecsElapsed();
        return int(std::max<qint64>(0, (left + kNsPerMs - 1) / kNsPerMs));
    }

    std::size_t waiting = 0;

private:
    QElapsedTimer clock;
    qint64 windowStart = -1;
    qint64 spent = 0;
};

Slice& slice()
{
    thread_local Slice perThread;
    return perThread;
}

} // namespace

CaptureIntake::CaptureIntake(QObject* parent) : QObject(parent), later(new QTimer(this))
{
    later->setSingleShot(true);
    connect(later, &QTimer::timeout, this, &CaptureIntake::drain);
}

CaptureIntake::~CaptureIntake()
{
    slice().waiting -= std::min(slice().waiting, waiting.size());
}

void CaptureIntake::submit(std::function<void()> work)
{
    if (waiting.empty() && slice().hasTime()) {
        slice().run(work);
        return;
    }
    waiting.push_back(std::move(work));
    ++slice().waiting;
    drainLater();
}

std::size_t CaptureIntake::waitingOnThisThread()
{
    return slice().waiting;
}

void CaptureIntake::drain()
{
    // A piece of work may end the collector, and this intake with it.
    const QPointer<CaptureIntake> alive(this);
    while (!waiting.empty() && slice().hasTime()) {
        const std::function<void()> work = std::move(waiting.front());
        waiting.pop_front();
        --slice().waiting;
        slice().run(work);
        if (!alive)
            return;
    }
    if (!waiting.empty())
        drainLater();
}

void CaptureIntake::drainLater()
{
    if (!later->isActive())
        later->start(slice().msToNextWindow());
}
