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
