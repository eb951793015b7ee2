#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>

class QTimer;

// What the process holds and what it may still take, in bytes. total is the memory the process
// may use at most: the machine's, or less under a control group's limit; available is what it can
// still get before the kernel must kill something (the machine's available memory, or less when
// the group's limit is nearer). A reading with total 0 could not be taken.
struct MemoryReading
{
    qint64 processBytes = 0;
    qint64 totalBytes = 0;
    qint64 availableBytes = 0;
};
Q_DECLARE_METATYPE(MemoryReading)

// Reads the figures from Linux: the resident set of /proc/self/statm, MemTotal and MemAvailable of
// /proc/meminfo, and the memory limits of the process's control groups (version 2: memory.max and
// memory.current less inactive_file of memory.stat; version 1: memory.limit_in_bytes and
// memory.usage_in_bytes less total_inactive_file), the group and each one above it. Of a group's
// page cache only the inactive file pages are left out of what it uses; the active ones count as
// used. procDir and cgroupDir stand for /proc and /sys/fs/cgroup.
[[nodiscard]] MemoryReading readMemory(const QString& procDir = QStringLiteral("/proc"),
                                       const QString& cgroupDir = QStringLiteral("/sys/fs/cgroup"));

// Watches the process's memory on the thread it lives on (a thread of its own in the program, so
// that a busy window cannot stop it) and decides two things from its readings:
// when to tell the user that little is left (low), and when to stop keeping newly captured
// statements so that the kernel never has to kill the program, and every captured session with it
// (keeping). Both turn with a margin (hysteresis), so that neither flaps from one reading to the
// next. The watch is the one owner of these decisions; the registry and the window follow its
// signals.
//
// The rate: how fast what is available shrank over the last minute of readings (at least
// kMinRateSpanMs of them), in bytes per second; 0 when it grew or stayed. Memory given back by at
// least the stop mark from one reading to the next (the list was cleared) starts it anew.
//
// Low (lowAfter): what is available falls below the low mark, or would fall to the stop mark
// within kWarnAheadSeconds at the rate, while the program itself holds at least the low mark
// (otherwise other programs are using the memory, and clearing sessions would not help). The low
// mark is a tenth of the total, at least 256 MiB and at most 2 GiB, and never more than a quarter
// of the total. Once low, it stays low until what is available reaches one and a half times the
// mark and would last one and a half times kWarnAheadSeconds at the rate.
//
// Keeping (keepingAfter): keeping stops when what is available falls below the stop line, the stop
// mark (half the low mark) plus what kStopAheadSeconds at the rate take, while the program holds at
// least the stop mark. The room below the stop line is left for what the user does next: opening
// a session's tab, saving, clearing the list. Keeping resumes only once memory was given back:
// what is available has risen by at least the difference between the two marks above the least
// it was since keeping stopped, and reaches the low mark. The rate plays no part in resuming: it
// falls with the load, and memory held stays held. While keeping is off, memory counts as low.
//
// The decision on keeping is also published in an atomic flag (keepingFlag) that the relays read
// on their own thread as they hand statements over; the signals reach other threads queued.
class MemoryWatch : public QObject
{
    Q_OBJECT

public:
    using Reader = std::function<MemoryReading()>;
    // Milliseconds on a clock that never goes back.
    using Clock = std::function<qint64()>;

    // Time between two readings: a few microseconds of reading files the kernel makes up. Under a
    // load test memory grows by some MB a second: a second between readings is well inside the
    // margin of the stop line.
    static constexpr int kCheckIntervalMs = 1000;
    static constexpr qint64 kMiB = 1024 * 1024;
    static constexpr qint64 kMinLowMarkBytes = 256 * kMiB;
    static constexpr qint64 kMaxLowMarkBytes = 2048 * kMiB;
    // The rate is that of the last minute: long enough that one large statement or a freed batch
    // does not swing it, short enough to follow a load that changes.
    static constexpr qint64 kRateWindowMs = 60000;
    // Readings spanning less than this give no rate yet (the program just started, or the list
    // was just cleared and what was given back dominates anyway).
    static constexpr qint64 kMinRateSpanMs = 10000;
    // The notice comes when keeping would stop within this many seconds at the rate: minutes to
    // save the sessions needed and clear the list.
    static constexpr qint64 kWarnAheadSeconds = 180;
    // Keeping stops this many seconds of growth at the rate before the stop mark: a burst between
    // two readings stays above it.
    static constexpr qint64 kStopAheadSeconds = 10;
    // The time left until keeping stops is told only while what is left shrank over this much of
    // the last readings: once the load ends, the rate of the last minute stays above 0 for up to a
    // minute, and a time counted from it would never come.
    static constexpr qint64 kShrinkingSpanMs = 10000;

    // Starts reading with reader every kCheckIntervalMs, timed by a monotonic clock of its own.
    explicit MemoryWatch(Reader reader, QObject* parent = nullptr);
    // The same with clock instead (tests).
    MemoryWatch(Reader reader, Clock clock, QObject* parent = nullptr);

    // Reads now (as the timer does), tells the figures and every change of the two decisions.
    void check();
    [[nodiscard]] bool isLow() const { return low; }
    // Whether newly captured statements are to be kept.
    [[nodiscard]] bool isKeeping() const { return keeping; }
    // The same, for other threads to read: set before any signal of a turn goes out.
    [[nodiscard]] std::shared_ptr<const std::atomic<bool>> keepingFlag() const { return keepFlag; }
    [[nodiscard]] MemoryReading lastReading() const { return last; }
    // The rate at the last reading, bytes per second.
    [[nodiscard]] qint64 shrinkPerSecond() const { return rate; }
    // Whole seconds until what is available reaches the stop line at the rate of the last
    // reading; -1 when it does not shrink, or did not over the last kShrinkingSpanMs.
    [[nodiscard]] qint64 secondsToStop() const;

    // What is available below this is little, for a total of totalBytes.
    [[nodiscard]] static qint64 lowMark(qint64 totalBytes);
    // Below this (plus kStopAheadSeconds at the rate) new statements are no longer kept.
    [[nodiscard]] static qint64 stopMark(qint64 totalBytes);
    // Whether memory is low after reading at the rate, when it was low (wasLow) before. A reading
    // that could not be taken changes nothing.
    [[nodiscard]] static bool lowAfter(bool wasLow, const MemoryReading& reading,
                                       qint64 shrinkPerSecond = 0);
    // Whether statements are kept after reading at the rate, when they were (wasKeeping) before;
    // leastAvailable is the least that was available since keeping stopped (when it did). A
    // reading that could not be taken changes nothing.
    [[nodiscard]] static bool keepingAfter(bool wasKeeping, const MemoryReading& reading,
                                           qint64 shrinkPerSecond, qint64 leastAvailable);

signals:
    // Memory became low; reading has the figures.
    void memoryLow(MemoryReading reading);
    // Memory was given back after it was low.
    void memoryRecovered(MemoryReading reading);
    // Every reading that could be taken, after the decisions were made, with secondsToStop() at
    // it: what a notice on show says stays current.
    void memoryRead(MemoryReading reading, qint64 secondsToStop);
    // Newly captured statements are to be kept (keep) or no longer kept.
    void keepingChanged(bool keep, MemoryReading reading);

private:
    struct Sample
    {
        qint64 atMs = 0;
        qint64 availableBytes = 0;
    };

    // The rate over the samples, after adding reading.
    [[nodiscard]] qint64 sampleRate(qint64 nowMs, const MemoryReading& reading);

    Reader reader;
    Clock clock;
    QTimer* timer;
    MemoryReading last;
    std::deque<Sample> samples; // the last kRateWindowMs of readings, oldest first
    qint64 rate = 0;
    // Whether what is available shrank over the last kShrinkingSpanMs of readings.
    bool shrinking = false;
    bool low = false;
    bool keeping = true;
    // The least available since keeping stopped.
    qint64 leastAvailable = 0;
    std::shared_ptr<std::atomic<bool>> keepFlag = std::make_shared<std::atomic<bool>>(true);
};
