#include "services/memorywatch.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

// Files of the control-group tree by path below its root, and their contents.
using GroupFiles = QMap<QString, QByteArray>;

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kGiB = 1024 * kMiB;

MemoryReading reading(qint64 process, qint64 available, qint64 total)
{
    return MemoryReading {process, total, available};
}

bool writeFile(const QString& path, const QByteArray& text)
{
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// /proc/meminfo as the kernel writes it, with the two lines that are read.
QByteArray meminfo(qint64 totalKib, qint64 availableKib)
{
    return "MemTotal:       " + QByteArray::number(totalKib)
        + " kB\nMemFree:         1234567 kB\nMemAvailable:   " + QByteArray::number(availableKib)
        + " kB\nBuffers:          123456 kB\nCached:          2345678 kB\n";
}

} // namespace

namespace QTest {
template<>
char* toString(const MemoryReading& r)
{
    return qstrdup(QByteArray("process " + QByteArray::number(r.processBytes) + ", available "
                              + QByteArray::number(r.availableBytes) + " of "
                              + QByteArray::number(r.totalBytes))
                       .constData());
}
} // namespace QTest

inline bool operator==(const MemoryReading& a, const MemoryReading& b)
{
    return a.processBytes == b.processBytes && a.totalBytes == b.totalBytes
        && a.availableBytes == b.availableBytes;
}

// The rule that decides when memory is low, fed the figures of real machines and groups; the
// reading of those figures from files laid out as the kernel lays them out; and the watch that
// tells each crossing once.
class tst_MemoryWatch : public QObject
{
    Q_OBJECT

private slots:
    void lowMark_data()
    {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("mark");
        QTest::newRow("16 GiB machine: a tenth") << 16 * kGiB << 16 * kGiB / 10;
        QTest::newRow("2 GiB: at least 256 MiB") << 2 * kGiB << 256 * kMiB;
        QTest::newRow("20 GiB: the cap exactly") << 20 * kGiB << 2 * kGiB;
        QTest::newRow("256 GiB machine: at most 2 GiB") << 256 * kGiB << 2 * kGiB;
        QTest::newRow("512 MiB group: a quarter") << 512 * kMiB << 128 * kMiB;
    }

    void lowMark()
    {
        QFETCH(qint64, total);
        QFETCH(qint64, mark);
        QCOMPARE(MemoryWatch::lowMark(total), mark);
    }

    void lowAfter_data()
    {
        QTest::addColumn<bool>("wasLow");
        QTest::addColumn<MemoryReading>("reading");
        QTest::addColumn<bool>("low");
        const qint64 mark = 16 * kGiB / 10; // of a 16 GiB machine
        QTest::newRow("plenty left") << false << reading(300 * kMiB, 10 * kGiB, 16 * kGiB) << false;
        QTest::newRow("little left, the program is small: others use it")
            << false << reading(100 * kMiB, 1 * kGiB, 16 * kGiB) << false;
        QTest::newRow("little left, the program holds most of it")
            << false << reading(6 * kGiB, 1536 * kMiB, 16 * kGiB) << true;
        QTest::newRow("available at the mark")
            << false << reading(6 * kGiB, mark, 16 * kGiB) << false;
        QTest::newRow("one byte below the mark")
            << false << reading(6 * kGiB, mark - 1, 16 * kGiB) << true;
        QTest::newRow("program holds the mark exactly")
            << false << reading(mark, mark - 1, 16 * kGiB) << true;
        QTest::newRow("program one byte below the mark")
            << false << reading(mark - 1, mark - 1, 16 * kGiB) << false;
        QTest::newRow("was low, some given back: still low")
            << true << reading(6 * kGiB, 2 * kGiB, 16 * kGiB) << true;
        QTest::newRow("was low, one byte short of the way back")
            << true << reading(6 * kGiB, mark + mark / 2 - 1, 16 * kGiB) << true;
        QTest::newRow("was low, back at one and a half marks")
            << true << reading(6 * kGiB, mark + mark / 2, 16 * kGiB) << false;
        QTest::newRow("was low, sessions cleared")
            << true << reading(200 * kMiB, 9 * kGiB, 16 * kGiB) << false;
        QTest::newRow("2 GiB group, 200 MiB left")
            << false << reading(1600 * kMiB, 200 * kMiB, 2 * kGiB) << true;
        QTest::newRow("2 GiB group, 300 MiB left")
            << false << reading(1600 * kMiB, 300 * kMiB, 2 * kGiB) << false;
        QTest::newRow("no reading keeps low") << true << MemoryReading {} << true;
        QTest::newRow("no reading keeps not low") << false << MemoryReading {} << false;
    }

    void lowAfter()
    {
        QFETCH(bool, wasLow);
        QFETCH(MemoryReading, reading);
        QFETCH(bool, low);
        QCOMPARE(MemoryWatch::lowAfter(wasLow, reading), low);
    }

    // The notice came at a fixed mark, seconds before the kernel ended the program under a load
    // test: it now also comes when keeping would stop within minutes at the last minute's rate.
    void lowComesAheadAtTheRate_data()
    {
        QTest::addColumn<bool>("wasLow");
        QTest::addColumn<MemoryReading>("reading");
        QTest::addColumn<qint64>("rate");
        QTest::addColumn<bool>("low");
        const qint64 group = 1536 * kMiB; // marks: low 256 MiB, stop 128 MiB
        QTest::newRow("1.5 GiB group, 1 GiB left at 8 MiB/s: two minutes")
            << false << reading(400 * kMiB, 1 * kGiB, group) << 8 * kMiB << true;
        QTest::newRow("1.5 GiB group, 1 GiB left at 1 MiB/s: a quarter of an hour")
            << false << reading(400 * kMiB, 1 * kGiB, group) << 1 * kMiB << false;
        QTest::newRow("1.5 GiB group, 1 GiB left, not shrinking")
            << false << reading(400 * kMiB, 1 * kGiB, group) << qint64(0) << false;
        QTest::newRow("shrinking fast, the program is small: others use it")
            << false << reading(100 * kMiB, 1 * kGiB, group) << 8 * kMiB << false;
        // At 1 MiB/s the stop line is 138 MiB: three minutes above it is 318 MiB.
        QTest::newRow("three minutes left exactly")
            << false << reading(400 * kMiB, 318 * kMiB, group) << 1 * kMiB << false;
        QTest::newRow("one byte less than three minutes")
            << false << reading(400 * kMiB, 318 * kMiB - 1, group) << 1 * kMiB << true;
        QTest::newRow("16 GiB machine, 10 GiB left at 8 MiB/s")
            << false << reading(6 * kGiB, 10 * kGiB, 16 * kGiB) << 8 * kMiB << false;
        QTest::newRow("16 GiB machine, 2 GiB left at 20 MiB/s")
            << false << reading(6 * kGiB, 2 * kGiB, 16 * kGiB) << 20 * kMiB << true;
        QTest::newRow("was low, still four and a half minutes short at the rate")
            << true << reading(400 * kMiB, 1 * kGiB, group) << 4 * kMiB << true;
        QTest::newRow("was low, the rate fell")
            << true << reading(400 * kMiB, 1 * kGiB, group) << 1 * kMiB << false;
        QTest::newRow("was low, plenty given back, growing again at 8 MiB/s")
            << true << reading(200 * kMiB, 1300 * kMiB, group) << 8 * kMiB << true;
    }

    void lowComesAheadAtTheRate()
    {
        QFETCH(bool, wasLow);
        QFETCH(MemoryReading, reading);
        QFETCH(qint64, rate);
        QFETCH(bool, low);
        QCOMPARE(MemoryWatch::lowAfter(wasLow, reading, rate), low);
    }

    void stopMark_data()
    {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("mark");
        QTest::newRow("1.5 GiB group: 128 MiB") << 1536 * kMiB << 128 * kMiB;
        QTest::newRow("16 GiB machine: half a tenth") << 16 * kGiB << 16 * kGiB / 20;
        QTest::newRow("256 GiB machine: 1 GiB") << 256 * kGiB << 1 * kGiB;
        QTest::newRow("512 MiB group: an eighth") << 512 * kMiB << 64 * kMiB;
    }

    void stopMark()
    {
        QFETCH(qint64, total);
        QFETCH(qint64, mark);
        QCOMPARE(MemoryWatch::stopMark(total), mark);
    }

    // The kernel ended the program, and every session with it, once memory ran out: new
    // statements are no longer kept before that, and kept again once memory was given back.
    void keepingStopsBeforeMemoryRunsOut_data()
    {
        QTest::addColumn<bool>("wasKeeping");
        QTest::addColumn<MemoryReading>("reading");
        QTest::addColumn<qint64>("rate");
        // The least available since keeping stopped (only read while stopped).
        QTest::addColumn<qint64>("least");
        QTest::addColumn<bool>("keeping");
        const qint64 group = 1536 * kMiB; // marks: low 256 MiB, stop 128 MiB
        const qint64 none = 0;
        QTest::newRow("plenty left")
            << true << reading(300 * kMiB, 1 * kGiB, group) << 8 * kMiB << none << true;
        QTest::newRow("at the stop mark, not shrinking")
            << true << reading(1300 * kMiB, 128 * kMiB, group) << qint64(0) << none << true;
        QTest::newRow("one byte below the stop mark")
            << true << reading(1300 * kMiB, 128 * kMiB - 1, group) << qint64(0) << none << false;
        QTest::newRow("below, but the program holds less than the mark: others use it")
            << true << reading(127 * kMiB, 100 * kMiB, group) << qint64(0) << none << true;
        QTest::newRow("at 8 MiB/s the line is ten seconds higher")
            << true << reading(1300 * kMiB, 200 * kMiB, group) << 8 * kMiB << none << false;
        QTest::newRow("on the line at 8 MiB/s")
            << true << reading(1300 * kMiB, 208 * kMiB, group) << 8 * kMiB << none << true;
        QTest::newRow("16 GiB machine, 1 GiB left")
            << true << reading(14 * kGiB, 1 * kGiB, 16 * kGiB) << 8 * kMiB << none << true;
        QTest::newRow("16 GiB machine, 700 MiB left")
            << true << reading(14 * kGiB, 700 * kMiB, 16 * kGiB) << qint64(0) << none << false;
        QTest::newRow("stopped, some given back, below the low mark")
            << false << reading(1200 * kMiB, 256 * kMiB - 1, group) << qint64(0) << 100 * kMiB
            << false;
        QTest::newRow("stopped, back at the low mark")
            << false << reading(1200 * kMiB, 256 * kMiB, group) << qint64(0) << 128 * kMiB << true;
        QTest::newRow("stopped, given back one byte less than the marks' difference")
            << false << reading(1200 * kMiB, 256 * kMiB, group) << qint64(0) << 128 * kMiB + 1
            << false;
        QTest::newRow("stopped, given back at 8 MiB/s: the rate plays no part")
            << false << reading(1200 * kMiB, 256 * kMiB, group) << 8 * kMiB << 100 * kMiB << true;
        QTest::newRow("stopped, the list cleared")
            << false << reading(200 * kMiB, 1200 * kMiB, group) << qint64(0) << 100 * kMiB << true;
        // Stopped by the rate high above the stop mark; the load fell and the rate with it, but
        // nothing was given back ("memory was given back" with 297 MiB left, stopped again 25 s
        // later).
        QTest::newRow("stopped by the rate, the rate fell, nothing given back")
            << false << reading(1277 * kMiB, 297 * kMiB, group) << qint64(0) << 297 * kMiB << false;
        QTest::newRow("stopped by the rate, the rate fell, a little given back")
            << false << reading(1200 * kMiB, 400 * kMiB, group) << qint64(512 * 1024) << 297 * kMiB
            << false;
        QTest::newRow("stopped by the rate, the marks' difference given back")
            << false << reading(1150 * kMiB, 425 * kMiB, group) << qint64(0) << 297 * kMiB << true;
        QTest::newRow("no reading keeps keeping")
            << true << MemoryReading {} << qint64(0) << none << true;
        QTest::newRow("no reading keeps stopped")
            << false << MemoryReading {} << qint64(0) << none << false;
    }

    void keepingStopsBeforeMemoryRunsOut()
    {
        QFETCH(bool, wasKeeping);
        QFETCH(MemoryReading, reading);
        QFETCH(qint64, rate);
        QFETCH(qint64, least);
        QFETCH(bool, keeping);
        QCOMPARE(MemoryWatch::keepingAfter(wasKeeping, reading, rate, least), keeping);
    }

    // Keeping resumed with nothing given back: stopped by a fast load well above the stop mark,
    // the load fell, the rate with it, and the watch said memory was given back (and stopped
    // again soon). It resumes only once what is available has risen by the marks' difference
    // since it was least, and says so through the keep flag the relays read as well as by its
    // signal.
    void keepingResumesOnlyWhenMemoryWasGivenBack()
    {
        const qint64 group = 1536 * kMiB;
        qint64 now = 0;
        MemoryReading next = reading(700 * kMiB, 700 * kMiB, group);
        MemoryWatch watch([&next] { return next; }, [&now] { return now; });
        const std::shared_ptr<const std::atomic<bool>> flag = watch.keepingFlag();
        QSignalSpy keeping(&watch, &MemoryWatch::keepingChanged);
        const auto readAt = [&](qint64 s, qint64 held, qint64 available) {
            now = s * 1000;
            next.processBytes = held;
            next.availableBytes = available;
            watch.check();
        };
        // At 20 MiB/s the stop line is 128 + 200 MiB: stopped with 320 MiB left.
        for (qint64 s = 0; s <= 19; ++s)
            readAt(s, 700 * kMiB + s * 20 * kMiB, 700 * kMiB - s * 20 * kMiB);
        QVERIFY(!watch.isKeeping());
        QVERIFY(!flag->load());
        QCOMPARE(keeping.size(), 1);
        // The faster load ends: memory stays held, the rate falls to nothing over a minute.
        const qint64 held = 700 * kMiB + 19 * 20 * kMiB;
        const qint64 left = 700 * kMiB - 19 * 20 * kMiB;
        for (qint64 s = 20; s <= 100; ++s)
            readAt(s, held, left + (s % 2) * kMiB);
        QCOMPARE(watch.shrinkPerSecond(), qint64(0));
        QVERIFY(!watch.isKeeping());
        QCOMPARE(keeping.size(), 1);
        // Some given back, less than the marks' difference above the least.
        readAt(101, held - 100 * kMiB, left + 100 * kMiB);
        QVERIFY(!watch.isKeeping());
        // The list cleared: kept again, and the relays read it at once.
        readAt(102, 300 * kMiB, 1200 * kMiB);
        QVERIFY(watch.isKeeping());
        QVERIFY(flag->load());
        QCOMPARE(keeping.size(), 2);
        QCOMPARE(keeping.last().at(0).toBool(), true);
    }

    void readsProcAndGroups_data()
    {
        QTest::addColumn<QByteArray>("cgroup");
        QTest::addColumn<GroupFiles>("files");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("available");
        const QByteArray v1 = "9:name=systemd:/\n4:memory:/app/run\n0::/\n";
        const QByteArray v2 = "0::/user.slice/app.scope\n";
        QTest::newRow("no group limit (version 1 without a limit)")
            << v1
            << GroupFiles {{"memory/app/run/memory.limit_in_bytes", "9223372036854771712\n"},
                           {"memory/app/run/memory.usage_in_bytes", "1830633472\n"}}
            << 16 * kGiB << 12 * kGiB;
        QTest::newRow("version 1 limit, page cache not counted")
            << v1
            << GroupFiles {{"memory/app/run/memory.limit_in_bytes", "4294967296\n"},
                           {"memory/app/run/memory.usage_in_bytes", "3221225472\n"},
                           {"memory/app/run/memory.stat",
                            "cache 1\ntotal_inactive_file 1073741824\n"}}
            << 4 * kGiB << 2 * kGiB;
        QTest::newRow("version 2 limit on a parent group")
            << v2
            << GroupFiles {{"user.slice/app.scope/memory.max", "max\n"},
                           {"user.slice/app.scope/memory.current", "100\n"},
                           {"user.slice/memory.max", "2147483648\n"},
                           {"user.slice/memory.current", "1610612736\n"},
                           {"user.slice/memory.stat", "anon 1\nfile 2\ninactive_file 536870912\n"}}
            << 2 * kGiB << 1 * kGiB;
        QTest::newRow("version 2 limit above the machine's available memory")
            << v2
            << GroupFiles {{"user.slice/app.scope/memory.max", "17179869184\n"},
                           {"user.slice/app.scope/memory.current", "1073741824\n"}}
            << 16 * kGiB << 12 * kGiB;
    }

    void readsProcAndGroups()
    {
        QFETCH(QByteArray, cgroup);
        QFETCH(GroupFiles, files);
        QFETCH(qint64, total);
        QFETCH(qint64, available);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString proc = root.filePath(QStringLiteral("proc"));
        const QString groups = root.filePath(QStringLiteral("cgroup"));
        QVERIFY(writeFile(proc + QStringLiteral("/self/statm"), "1000 500 100 10 0 300 0\n"));
        QVERIFY(writeFile(proc + QStringLiteral("/meminfo"),
                          meminfo(16 * kGiB / 1024, 12 * kGiB / 1024)));
        QVERIFY(writeFile(proc + QStringLiteral("/self/cgroup"), cgroup));
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            QVERIFY(writeFile(groups + QLatin1Char('/') + it.key(), it.value()));
        const MemoryReading r = readMemory(proc, groups);
        QCOMPARE(r.processBytes, 500 * qint64(::sysconf(_SC_PAGESIZE)));
        QCOMPARE(r.totalBytes, total);
        QCOMPARE(r.availableBytes, available);
    }

    void unreadableMeminfoIsNoReading()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QCOMPARE(readMemory(root.path(), root.path()), MemoryReading {});
    }

    void thisProcessIsRead()
    {
        const MemoryReading r = readMemory();
        QVERIFY(r.processBytes > 0);
        QVERIFY(r.totalBytes > 0);
        QVERIFY(r.availableBytes <= r.totalBytes);
    }

    // Told once per crossing: readings that stay low say nothing more, and only memory given back
    // (past the way-back mark) makes the next fall tell again.
    void tellsOncePerCrossing()
    {
        const qint64 total = 16 * kGiB;
        const QList<MemoryReading> script = {
            reading(1 * kGiB, 8 * kGiB, total), // fine
            reading(6 * kGiB, 1 * kGiB, total), // low: told
            reading(7 * kGiB, 512 * kMiB, total), // lower: nothing new
            reading(6 * kGiB, 2 * kGiB, total), // some back, not enough
            reading(7 * kGiB, 1 * kGiB, total), // low again: still the same crossing
            reading(300 * kMiB, 9 * kGiB, total), // cleared: recovered
            reading(6 * kGiB, 1 * kGiB, total), // low: told again
        };
        qsizetype next = 0;
        MemoryWatch watch([&] { return script.at(next++); });
        QSignalSpy low(&watch, &MemoryWatch::memoryLow);
        QSignalSpy recovered(&watch, &MemoryWatch::memoryRecovered);
        QList<int> lowAt;
        QList<int> recoveredAt;
        for (int i = 0; i < script.size(); ++i) {
            const qsizetype lows = low.size();
            const qsizetype backs = recovered.size();
            watch.check();
            if (low.size() > lows)
                lowAt.append(i);
            if (recovered.size() > backs)
                recoveredAt.append(i);
        }
        QCOMPARE(lowAt, (QList<int> {1, 6}));
        QCOMPARE(recoveredAt, (QList<int> {5}));
        QCOMPARE(low.first().first().value<MemoryReading>(), script.at(1));
        QVERIFY(watch.isLow());
    }

    // The rate is that of the last minute of readings, from ten seconds of them on; memory given
    // back makes it 0.
    void rateIsTheLastMinutes()
    {
        const qint64 total = 1536 * kMiB;
        qint64 now = 0;
        MemoryReading next = reading(300 * kMiB, 1 * kGiB, total);
        MemoryWatch watch([&next] { return next; }, [&now] { return now; });
        const auto readAt = [&](qint64 ms, qint64 available) {
            now = ms;
            next.availableBytes = available;
            watch.check();
        };
        readAt(0, 1 * kGiB);
        readAt(9999, 1 * kGiB - 80 * kMiB);
        QCOMPARE(watch.shrinkPerSecond(), qint64(0));
        QCOMPARE(watch.secondsToStop(), qint64(-1));
        readAt(10000, 1 * kGiB - 80 * kMiB);
        QCOMPARE(watch.shrinkPerSecond(), 8 * kMiB);
        // 944 MiB left, the stop line 208 MiB: 92 seconds.
        QCOMPARE(watch.secondsToStop(), qint64(92));
        // Two minutes of 2 MiB/s after the first ten seconds: only the last minute counts.
        for (qint64 s = 11; s <= 130; ++s)
            readAt(s * 1000, 1 * kGiB - 80 * kMiB - (s - 10) * 2 * kMiB);
        QCOMPARE(watch.shrinkPerSecond(), 2 * kMiB);
        // The list was cleared: readings from before no longer count.
        readAt(131000, 1400 * kMiB);
        QCOMPARE(watch.shrinkPerSecond(), qint64(0));
        QCOMPARE(watch.secondsToStop(), qint64(-1));
        // Shrinking again at 16 MiB/s: the rate follows after ten seconds, not after a minute.
        for (qint64 s = 132; s <= 141; ++s)
            readAt(s * 1000, 1400 * kMiB - (s - 131) * 16 * kMiB);
        QCOMPARE(watch.shrinkPerSecond(), 16 * kMiB);
        // Less given back than the stop mark is a wave of the load, not a clear: it counts.
        readAt(142000, 1400 * kMiB - 160 * kMiB + 100 * kMiB);
        QCOMPARE(watch.shrinkPerSecond(), 60 * kMiB * 1000 / 11000);
    }

    // When the load ends, the rate of the last minute stays above 0 for up to a minute: the time
    // until keeping stops is told only while memory shrank over the last ten seconds (a notice
    // said "in about 13 s", then "21 s", with nothing growing).
    void timeToStopOnlyWhileShrinking()
    {
        const qint64 total = 1536 * kMiB;
        qint64 now = 0;
        MemoryReading next = reading(1100 * kMiB, 1 * kGiB, total);
        MemoryWatch watch([&next] { return next; }, [&now] { return now; });
        const auto readAt = [&](qint64 s, qint64 available) {
            now = s * 1000;
            next.availableBytes = available;
            watch.check();
        };
        // 30 s at 8 MiB/s, then flat.
        for (qint64 s = 0; s <= 30; ++s)
            readAt(s, 1 * kGiB - s * 8 * kMiB);
        const qint64 left = 1 * kGiB - 240 * kMiB;
        QCOMPARE(watch.secondsToStop(), (left - 128 * kMiB - 80 * kMiB) / (8 * kMiB));
        for (qint64 s = 31; s <= 39; ++s)
            readAt(s, left);
        // Nine seconds flat: it may be a pause between bursts.
        QVERIFY(watch.secondsToStop() > 0);
        readAt(40, left);
        QVERIFY(watch.shrinkPerSecond() > 0);
        QCOMPARE(watch.secondsToStop(), qint64(-1));
        readAt(50, left);
        QCOMPARE(watch.secondsToStop(), qint64(-1));
        // Shrinking again: told again at once.
        readAt(51, left - 8 * kMiB);
        QVERIFY(watch.secondsToStop() > 0);
    }

    // A notice kept the figures of the moment it came ("244.5 MiB left" until the end): every
    // reading is told, and a reading that could not be taken is not.
    void everyReadingIsTold()
    {
        const qint64 total = 16 * kGiB;
        const QList<MemoryReading> script = {
            reading(6 * kGiB, 1 * kGiB, total),
            reading(7 * kGiB, 512 * kMiB, total),
            MemoryReading {},
            reading(7 * kGiB, 500 * kMiB, total),
        };
        qsizetype next = 0;
        MemoryWatch watch([&] { return script.at(next++); });
        QSignalSpy read(&watch, &MemoryWatch::memoryRead);
        for (qsizetype i = 0; i < script.size(); ++i)
            watch.check();
        QCOMPARE(read.size(), 3);
        QCOMPARE(read.at(0).first().value<MemoryReading>(), script.at(0));
        QCOMPARE(read.at(1).first().value<MemoryReading>(), script.at(1));
        QCOMPARE(read.at(2).first().value<MemoryReading>(), script.at(3));
        QCOMPARE(watch.lastReading(), script.at(3));
    }

    // Keeping turns once per crossing, each way; while it is off, memory counts as low, even when
    // the program alone would not make it so.
    void keepingTurnsOncePerCrossing()
    {
        const qint64 group = 1536 * kMiB;
        const QList<MemoryReading> script = {
            reading(300 * kMiB, 1 * kGiB, group), // fine
            reading(1300 * kMiB, 120 * kMiB, group), // short: stops, and low
            reading(1320 * kMiB, 100 * kMiB, group), // shorter: nothing new
            reading(1200 * kMiB, 200 * kMiB, group), // some back, not enough
            reading(200 * kMiB, 300 * kMiB, group), // back above the low mark: keeps again
            reading(100 * kMiB, 120 * kMiB, group), // short, but the program is small: keeps
            reading(1300 * kMiB, 120 * kMiB, group), // short: stops again
        };
        qsizetype next = 0;
        MemoryWatch watch([&] { return script.at(next++); });
        QSignalSpy keeping(&watch, &MemoryWatch::keepingChanged);
        QList<QString> states;
        for (qsizetype i = 0; i < script.size(); ++i) {
            watch.check();
            states << QStringLiteral("%1%2").arg(
                watch.isKeeping() ? QLatin1String("keep") : QLatin1String("drop"),
                watch.isLow() ? QLatin1String(" low") : QLatin1String(""));
        }
        QCOMPARE(states,
                 (QList<QString> {QStringLiteral("keep"), QStringLiteral("drop low"),
                                  QStringLiteral("drop low"), QStringLiteral("drop low"),
                                  QStringLiteral("keep low"), QStringLiteral("keep low"),
                                  QStringLiteral("drop low")}));
        QCOMPARE(keeping.size(), 3);
        QCOMPARE(keeping.at(0).at(0).toBool(), false);
        QCOMPARE(keeping.at(0).at(1).value<MemoryReading>(), script.at(1));
        QCOMPARE(keeping.at(1).at(0).toBool(), true);
        QCOMPARE(keeping.at(2).at(0).toBool(), false);
    }
};

QTEST_GUILESS_MAIN(tst_MemoryWatch)
#include "tst_memorywatch.moc"
