#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

#include <functional>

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
// memory.usage_in_bytes less total_inactive_file), the group and each one above it. Page cache
// that the kernel can drop does not count as used. procDir and cgroupDir stand for /proc and
// /sys/fs/cgroup.
[[nodiscard]] MemoryReading readMemory(const QString& procDir = QStringLiteral("/proc"),
                                       const QString& cgroupDir = QStringLiteral("/sys/fs/cgroup"));

// Watches the process's memory on the thread it lives on and says, once per crossing, when what is
// left becomes so little that the kernel could kill the program, and every captured session with
// it: early enough for the user to save sessions and clear the list. It says so again only after
// memory was given back.
//
// The rule (lowAfter): memory is low when what is available falls below the low mark while the
// program itself holds at least that mark (otherwise other programs are using the memory, and
// clearing sessions would not help). The low mark is a tenth of the total, at least 256 MiB and at
// most 2 GiB, and never more than a quarter of the total. Once low, it stays low until what is
// available reaches one and a half times the mark.
class MemoryWatch : public QObject
{
    Q_OBJECT

public:
    using Reader = std::function<MemoryReading()>;

    // Time between two readings: a few microseconds of reading files the kernel makes up.
    static constexpr int kCheckIntervalMs = 2000;
    static constexpr qint64 kMiB = 1024 * 1024;
    static constexpr qint64 kMinLowMarkBytes = 256 * kMiB;
    static constexpr qint64 kMaxLowMarkBytes = 2048 * kMiB;

    // Starts reading with reader every kCheckIntervalMs.
    explicit MemoryWatch(Reader reader, QObject* parent = nullptr);

    // Reads now (as the timer does) and tells a crossing.
    void check();
    [[nodiscard]] bool isLow() const { return low; }
    [[nodiscard]] MemoryReading lastReading() const { return last; }

    // What is available below this is little, for a total of totalBytes.
    [[nodiscard]] static qint64 lowMark(qint64 totalBytes);
    // Whether memory is low after reading, when it was low (wasLow) before. A reading that could
    // not be taken changes nothing.
    [[nodiscard]] static bool lowAfter(bool wasLow, const MemoryReading& reading);

signals:
    // Memory became low; reading has the figures.
    void memoryLow(MemoryReading reading);
    // Memory was given back after it was low.
    void memoryRecovered(MemoryReading reading);

private:
    Reader reader;
    QTimer* timer;
    MemoryReading last;
    bool low = false;
};
