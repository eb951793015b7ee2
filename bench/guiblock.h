#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <functional>

// The longest time, in milliseconds, the GUI thread did not answer while action runs (posted to
// the event loop) and until windowMs after it started: the longest gap between the ticks of a
// 1 ms timer. Shared by the benchmarks that measure how long the window blocks.
inline double longestBlockMs(const std::function<void()>& action, int windowMs)
{
    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = 0;
    qint64 longestGap = 0;
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    ticks.setInterval(1);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
    });
    QTimer::singleShot(0, action);
    lastTick = clock.nsecsElapsed();
    ticks.start();
    QEventLoop loop;
    QTimer::singleShot(windowMs, &loop, &QEventLoop::quit);
    loop.exec();
    ticks.stop();
    return double(longestGap) / 1e6;
}

// The longest time, in milliseconds, the GUI thread did not answer from the moment action runs
// (posted to the event loop) until done() holds (asked at every tick) or timeoutMs passed; `tick`
// runs at every tick too (a sample of memory, a click on a dialog that appeared). *waitedMs, when
// given, receives the time until done() held (-1 on a time-out).
inline double longestBlockUntilMs(const std::function<void()>& action,
                                  const std::function<bool()>& done, int timeoutMs,
                                  const std::function<void()>& tick = {},
                                  double* waitedMs = nullptr)
{
    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = 0;
    qint64 longestGap = 0;
    bool started = false;
    QEventLoop loop;
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    ticks.setInterval(1);
    if (waitedMs)
        *waitedMs = -1;
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
        if (tick)
            tick();
        if (started && done()) {
            if (waitedMs)
                *waitedMs = double(now) / 1e6;
            loop.quit();
        }
    });
    QTimer::singleShot(0, [&] {
        started = true;
        action();
    });
    lastTick = clock.nsecsElapsed();
    ticks.start();
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    ticks.stop();
    return double(longestGap) / 1e6;
}
