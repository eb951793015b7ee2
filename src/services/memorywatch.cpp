#include "services/memorywatch.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <limits>

#include <unistd.h>

namespace {

// procfs and sysfs files are a few hundred bytes; /proc/self/cgroup can list a dozen groups.
constexpr qint64 kMaxFileBytes = 65536;
// A version 1 group without a limit reports a number near 2^63 rounded down to a page.
constexpr qint64 kNoLimitAbove = qint64(1) << 60;

QByteArray readSmallFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(kMaxFileBytes);
}

// The number after "key" on its line of a "key value" file (meminfo, memory.stat), or -1.
qint64 field(const QByteArray& text, QByteArrayView key)
{
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() >= 2 && parts.at(0) == key) {
            bool ok = false;
            const qint64 value = parts.at(1).toLongLong(&ok);
            return ok ? value : -1;
        }
    }
    return -1;
}

qint64 number(const QByteArray& text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok ? value : -1;
}

struct GroupFiles
{
    const char* limit;
    const char* usage;
    QByteArrayView inactiveFile;
};

// The tightest limit over the group at path and every group above it up to root: updates total
// and available when a limit leaves less than they say.
void applyGroupLimits(const QString& root, QString path, const GroupFiles& files,
                      MemoryReading* reading)
{
    for (;;) {
        const QString dir = root + path;
        const QByteArray limitText = readSmallFile(dir + QLatin1String(files.limit)).trimmed();
        const qint64 limit = limitText == "max" ? -1 : number(limitText);
        if (limit > 0 && limit < kNoLimitAbove) {
            const qint64 usage = number(readSmallFile(dir + QLatin1String(files.usage)));
            const qint64 inactive
                = field(readSmallFile(dir + QStringLiteral("/memory.stat")), files.inactiveFile);
            if (usage >= 0) {
                const qint64 used = std::max<qint64>(0, usage - std::max<qint64>(0, inactive));
                const qint64 room = std::max<qint64>(0, limit - used);
                if (room < reading->availableBytes) {
                    reading->availableBytes = room;
                    reading->totalBytes = std::min(reading->totalBytes, limit);
                }
            }
        }
        if (path.isEmpty() || path == QLatin1String("/"))
            return;
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        path = slash <= 0 ? QString() : path.left(slash);
    }
}

} // namespace

MemoryReading readMemory(const QString& procDir, const QString& cgroupDir)
{
    MemoryReading reading;
    const QList<QByteArray> statm
        = readSmallFile(procDir + QStringLiteral("/self/statm")).split(' ');
    const qint64 pageBytes = ::sysconf(_SC_PAGESIZE);
    if (statm.size() >= 2 && pageBytes > 0)
        reading.processBytes = std::max<qint64>(0, number(statm.at(1))) * pageBytes;
    const QByteArray meminfo = readSmallFile(procDir + QStringLiteral("/meminfo"));
    const qint64 totalKib = field(meminfo, "MemTotal:");
    const qint64 availableKib = field(meminfo, "MemAvailable:");
    if (totalKib <= 0 || availableKib < 0)
        return {};
    reading.totalBytes = totalKib * 1024;
    reading.availableBytes = availableKib * 1024;

    // Lines "hierarchy-id:controllers:path"; version 2 has the id 0 and no controllers.
    for (const QByteArray& line :
         readSmallFile(procDir + QStringLiteral("/self/cgroup")).split('\n')) {
        const QList<QByteArray> parts = line.split(':');
        if (parts.size() < 3)
            continue;
        const QString path = QString::fromUtf8(parts.mid(2).join(':'));
        if (parts.at(0) == "0" && parts.at(1).isEmpty()) {
            applyGroupLimits(cgroupDir, path, {"/memory.max", "/memory.current", "inactive_file"},
                             &reading);
        } else if (parts.at(1).split(',').contains("memory")) {
            applyGroupLimits(
                cgroupDir + QStringLiteral("/memory"), path,
                {"/memory.limit_in_bytes", "/memory.usage_in_bytes", "total_inactive_file"},
                &reading);
        }
    }
    return reading;
}

namespace {

MemoryWatch::Clock monotonicClock()
{
    QElapsedTimer started;
    started.start();
    return [started] { return started.elapsed(); };
}

} // namespace

MemoryWatch::MemoryWatch(Reader reader, QObject* parent)
    : MemoryWatch(std::move(reader), monotonicClock(), parent)
{ }

MemoryWatch::MemoryWatch(Reader reader, Clock clock, QObject* parent)
    : QObject(parent), reader(std::move(reader)), clock(std::move(clock)), timer(new QTimer(this))
{
    connect(timer, &QTimer::timeout, this, &MemoryWatch::check);
    timer->start(kCheckIntervalMs);
}

void MemoryWatch::check()
{
    const MemoryReading reading = reader();
    // A reading that could not be taken changes nothing.
    if (reading.totalBytes <= 0)
        return;
    last = reading;
    rate = sampleRate(clock(), reading);
    if (!keeping)
        leastAvailable = std::min(leastAvailable, reading.availableBytes);
    const bool nowKeeping = keepingAfter(keeping, reading, rate, leastAvailable);
    if (keeping && !nowKeeping)
        leastAvailable = reading.availableBytes;
    const bool nowLow = lowAfter(low, reading, rate) || !nowKeeping;
    const bool lowChanged = nowLow != low;
    const bool keepingTurned = nowKeeping != keeping;
    // Both decisions are made before anyone hears of either: a listener reads them together.
    low = nowLow;
    keeping = nowKeeping;
    keepFlag->store(keeping, std::memory_order_relaxed);
    if (lowChanged || keepingTurned) {
        // A line in the log at each turn, with the figures: when it came is known afterwards.
        const char* what = keepingTurned
            ? (keeping ? "memory given back, new statements are kept again"
                       : "memory short, new statements are relayed but no longer kept")
            : (low ? "memory low" : "memory given back");
        qInfo("Tessivo: %s (holds %lld MiB, %lld of %lld MiB left, shrinking %lld KiB/s)", what,
              reading.processBytes / kMiB, reading.availableBytes / kMiB, reading.totalBytes / kMiB,
              rate / 1024);
    }
    if (lowChanged) {
        if (low)
            emit memoryLow(reading);
        else
            emit memoryRecovered(reading);
    }
    if (keepingTurned)
        emit keepingChanged(keeping, reading);
    emit memoryRead(reading, secondsToStop());
}

qint64 MemoryWatch::sampleRate(qint64 nowMs, const MemoryReading& reading)
{
    // Memory given back (the list cleared) starts the rate anew: what matters from then on is
    // how fast it shrinks again, which readings from before would hide for up to a minute.
    if (!samples.empty()
        && reading.availableBytes - samples.back().availableBytes >= stopMark(reading.totalBytes))
        samples.clear();
    samples.push_back({nowMs, reading.availableBytes});
    while (samples.size() > 1 && nowMs - samples.front().atMs > kRateWindowMs)
        samples.pop_front();
    // The newest reading at least kShrinkingSpanMs old, if there is one.
    const auto older = std::find_if(samples.crbegin(), samples.crend(), [&](const Sample& s) {
        return nowMs - s.atMs >= kShrinkingSpanMs;
    });
    shrinking = older != samples.crend() && older->availableBytes > reading.availableBytes;
    const Sample& first = samples.front();
    const qint64 span = nowMs - first.atMs;
    if (span < kMinRateSpanMs)
        return 0;
    const qint64 shrunk = first.availableBytes - reading.availableBytes;
    return shrunk <= 0 ? 0 : shrunk * 1000 / span;
}

qint64 MemoryWatch::secondsToStop() const
{
    if (rate <= 0 || !shrinking || last.totalBytes <= 0)
        return -1;
    const qint64 line = stopMark(last.totalBytes) + rate * kStopAheadSeconds;
    return std::max<qint64>(0, (last.availableBytes - line) / rate);
}

qint64 MemoryWatch::lowMark(qint64 totalBytes)
{
    const qint64 mark = std::clamp(totalBytes / 10, kMinLowMarkBytes, kMaxLowMarkBytes);
    return std::min(mark, totalBytes / 4);
}

qint64 MemoryWatch::stopMark(qint64 totalBytes)
{
    return lowMark(totalBytes) / 2;
}

bool MemoryWatch::lowAfter(bool wasLow, const MemoryReading& reading, qint64 shrinkPerSecond)
{
    if (reading.totalBytes <= 0)
        return wasLow;
    const qint64 mark = lowMark(reading.totalBytes);
    const qint64 rate = std::max<qint64>(0, shrinkPerSecond);
    const qint64 stopLine = stopMark(reading.totalBytes) + rate * kStopAheadSeconds;
    // Whether what is available stays above the stop line for that many seconds at the rate.
    const auto lasts
        = [&](qint64 seconds) { return reading.availableBytes - stopLine >= rate * seconds; };
    if (wasLow)
        return reading.availableBytes < mark + mark / 2 || !lasts(kWarnAheadSeconds * 3 / 2);
    return reading.processBytes >= mark
        && (reading.availableBytes < mark || !lasts(kWarnAheadSeconds));
}

bool MemoryWatch::keepingAfter(bool wasKeeping, const MemoryReading& reading,
                               qint64 shrinkPerSecond, qint64 leastAvailable)
{
    if (reading.totalBytes <= 0)
        return wasKeeping;
    const qint64 stop = stopMark(reading.totalBytes);
    if (wasKeeping) {
        const qint64 ahead = std::max<qint64>(0, shrinkPerSecond) * kStopAheadSeconds;
        return reading.availableBytes >= stop + ahead || reading.processBytes < stop;
    }
    const qint64 low = lowMark(reading.totalBytes);
    const qint64 least = std::min(leastAvailable, reading.availableBytes);
    return reading.availableBytes >= low && reading.availableBytes - least >= low - stop;
}
