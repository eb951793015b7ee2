// Replays a recorded MySQL stream (mixed.bin: point selects as text and as prepared executes,
// 20-row ranges both ways; see record.sh) through the protocol analyser as the relay hands its
// copies over, without sockets. The reference walks the packet headers of the same bytes and
// nothing else: the least any reading of the stream costs. The capture path goes on where the
// relay's records go: into the session collector, the session's data and the registry with its
// TOP, as the program files every captured statement.
//   bench_mysqlanalyser analyser|capture|headers PASSES   PASSES replays between callgrind's
//                                                         start and stop marks (run with
//                                                         --instr-atstart=no)
//   bench_mysqlanalyser time SECONDS              analyser and header walk timed natively, one
//                                                 after the other
// Prints "stmts=N" (statements per replay) and, when timing,
// "analyser_stmts_per_s=N header_walk_stmts_per_s=N".
#include "../capturepath.h"
#include "registry/mngrsessions.h"
#include "support/mysqlreplay.h"

#include <QElapsedTimer>
#include <QGuiApplication>

#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstring>

namespace {

using MysqlReplay::Event;

// One connection through the analyser; returns the records it made.
qint64 analyse(const QList<Event>& events)
{
    ThreadHandler handler;
    qint64 records = 0;
    QObject::connect(&handler, &ThreadHandler::newQueries,
                     [&](const QList<StatementRecord>& batch) { records += batch.size(); });
    for (qsizetype i = 0; i < events.size(); ++i) {
        if (events[i].fromClient)
            handler.handlerClient(events[i].bytes);
        else
            handler.handlerMysql(events[i].bytes, double(i));
    }
    handler.onDisconnectSession(QTime(0, 0), double(events.size()));
    return records;
}

// Records the relay hands over as one batch: its 100 ms under load hold a few dozen statements of
// a connection.
constexpr int kBatchStatements = 32;

// One connection through the analyser into a collector adopted by the registry, wired as the
// relay wires them (direct here: one thread), its batches handed over every kBatchStatements
// statements; the TOP is written once the replay is in, as its timer would after the batches of
// many connections. Returns the statements the registry announced. What a connection costs once
// (making and wiring the collector, deleting it) is left out of the count: a load test's
// connections carry thousands of statements each.
qint64 capture(const QList<Event>& events, MngrSessions& registry)
{
    CALLGRIND_TOGGLE_COLLECT;
    ThreadHandler handler;
    auto* session = new Session(nullptr);
    registry.adoptSession(session);
    capturebench::wireCollector(handler, session);
    qint64 announced = 0;
    const QMetaObject::Connection counting = QObject::connect(
        &registry, &MngrSessions::newQueriesSession,
        [&](unsigned long, unsigned int, unsigned int count) { announced += count; });
    CALLGRIND_TOGGLE_COLLECT;
    qint64 fromClient = 0;
    for (qsizetype i = 0; i < events.size(); ++i) {
        if (events[i].fromClient) {
            handler.handlerClient(events[i].bytes);
            if (++fromClient % kBatchStatements == 0)
                handler.onTimeout();
        } else {
            handler.handlerMysql(events[i].bytes, double(i));
        }
    }
    handler.onDisconnectSession(QTime(0, 0), double(events.size()));
    registry.flushProfilerTop();
    CALLGRIND_TOGGLE_COLLECT;
    QObject::disconnect(counting);
    // The closed collector goes as the event loop would delete it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    CALLGRIND_TOGGLE_COLLECT;
    return announced;
}

// The reference: each direction's 4-byte headers found and their payloads stepped over.
class HeaderWalk
{
public:
    void feed(bool fromClient, QByteArrayView data)
    {
        Direction& d = directions[fromClient ? 0 : 1];
        qsizetype pos = 0;
        while (pos < data.size()) {
            if (d.skip > 0) {
                const qsizetype n = qMin(d.skip, data.size() - pos);
                d.skip -= n;
                pos += n;
                continue;
            }
            while (d.have < 4 && pos < data.size())
                d.header[d.have++] = quint8(data[pos++]);
            if (d.have < 4)
                break;
            d.skip = qsizetype(d.header[0] | d.header[1] << 8 | d.header[2] << 16);
            d.have = 0;
            ++packets;
        }
    }
    qint64 packets = 0;

private:
    struct Direction
    {
        qsizetype skip = 0;
        quint8 header[4] = {};
        int have = 0;
    };
    Direction directions[2];
};

qint64 walk(const QList<Event>& events)
{
    HeaderWalk w;
    for (const Event& e : events)
        w.feed(e.fromClient, e.bytes);
    return w.packets;
}

} // namespace

int main(int argc, char** argv)
{
    // The registry's tables are item models: a GUI application, without a screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QList<Event> events = MysqlReplay::readStream(QStringLiteral(TESSIVO_MIXED_STREAM));
    if (events.isEmpty() || argc != 3) {
        std::fprintf(stderr,
                     "usage: bench_mysqlanalyser analyser|capture|headers PASSES | time SECONDS\n"
                     "(the stream " TESSIVO_MIXED_STREAM " must be readable)\n");
        return 2;
    }
    MngrSessions registry(nullptr, nullptr, 10000);
    const qint64 stmts = analyse(events);
    if (stmts == 0 || walk(events) == 0 || capture(events, registry) != stmts) {
        std::fprintf(stderr,
                     "the stream yields no statements, or not all of them reach the "
                     "registry\n");
        return 1;
    }
    const char* mode = argv[1];
    const int count = std::atoi(argv[2]);
    qint64 sink = 0;
    if (std::strcmp(mode, "time") != 0) {
        const bool analyser = std::strcmp(mode, "analyser") == 0;
        const bool capturing = std::strcmp(mode, "capture") == 0;
        CALLGRIND_START_INSTRUMENTATION;
        for (int pass = 0; pass < count; ++pass) {
            sink += analyser ? analyse(events)
                : capturing  ? capture(events, registry)
                             : walk(events);
        }
        CALLGRIND_STOP_INSTRUMENTATION;
        std::printf("stmts=%lld sink=%lld\n", static_cast<long long>(stmts),
                    static_cast<long long>(sink));
        return 0;
    }
    // Statements per second of each path on this one core, each timed for `count` seconds.
    const auto rate = [&](auto&& pass) {
        QElapsedTimer timer;
        timer.start();
        qint64 passes = 0;
        while (timer.nsecsElapsed() < qint64(count) * 1000000000) {
            sink += pass(events);
            ++passes;
        }
        return double(passes * stmts) * 1e9 / double(timer.nsecsElapsed());
    };
    const double analyserRate = rate(analyse);
    const double walkRate = rate(walk);
    std::printf("stmts=%lld analyser_stmts_per_s=%.0f header_walk_stmts_per_s=%.0f sink=%lld\n",
                static_cast<long long>(stmts), analyserRate, walkRate,
                static_cast<long long>(sink));
    return 0;
}
