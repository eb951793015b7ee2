// libFuzzer target for the MySQL protocol analyser, fed the input's records as the relay feeds
// its copies (see fuzzmysqlinput.h; the recorded streams of tests/data/mysql are the seeds).
//
// Whatever the bytes: no crash; every record has nine elements of the record's types and a known
// capture mode; no empty batch; at most one login; `disconnectDb` comes once and last; the
// buffers and the prepared-statement registry stay within their caps and the registry's byte
// counts agree with what it holds. The same input cut at other points (seeded by the input
// itself) gives the same records apart from their times.
#include "capture/threadhandler.h"
#include "fuzzmysqlinput.h"

#include <QList>

#include <cstddef>
#include <cstdint>

namespace {

// Low enough that the fuzzer reaches the oversized-packet path with small inputs, above every
// packet of the seeds.
constexpr qsizetype FuzzMaxPacket = 4096;

using FuzzMysqlInput::check;

void checkRecord(const StatementRecord& r)
{
    check(r.finishedAt.isValid());
    check(r.elapsedMs >= 0);
    check(r.requestKb >= 0);
    check(r.responseKb >= 0);
    check(r.sqlstate.isEmpty() || (r.sqlstate.size() == 5 && r.error));
    check(r.errorMessage.isEmpty() || r.error);
    check(r.errorMessage.size() <= kMaxErrorMessageBytes);
    QString mode = r.mode;
    if (mode.endsWith(QLatin1String("-response-incomplete")))
        mode.chop(20);
    check(mode == QLatin1String("simple") || mode == QLatin1String("mysql-prepared")
          || mode == QLatin1String("mysql-prepared-incomplete"));
    if (mode == QLatin1String("mysql-prepared-incomplete"))
        check(r.sql.startsWith(MysqlPreparedStatements::Marker));
}

void checkBounds(const ThreadHandler& h)
{
    // A packet being joined and the header and piece after it, each within the cap.
    const qsizetype cap = std::max(FuzzMaxPacket, ThreadHandler::MaxHandshakePacket);
    check(h.heldClientBytes() <= 8 + cap);

    FuzzMysqlInput::checkRegistry(h.preparedStatements());
}

struct Run
{
    QList<StatementRecord> records;
    int logins = 0;
    bool ended = false;
};

// Feeds every record, each cut into pieces of 1 to 16 bytes when `seed` is not 0.
Run replay(const uint8_t* data, size_t size, quint32 seed)
{
    ThreadHandler handler(FuzzMaxPacket, ThreadHandler::MaxPendingBytes);
    Run run;
    QObject::connect(&handler, &ThreadHandler::startSession, [&] {
        check(!run.ended && run.logins == 0);
        ++run.logins;
    });
    QObject::connect(&handler, &ThreadHandler::newQueries,
                     [&](const QList<StatementRecord>& batch) {
                         check(!run.ended && !batch.isEmpty());
                         for (const StatementRecord& r : batch)
                             checkRecord(r);
                         run.records += batch;
                     });
    QObject::connect(&handler, &ThreadHandler::newDbName, [&] { check(!run.ended); });
    QObject::connect(&handler, &ThreadHandler::disconnectDb, [&] {
        check(!run.ended);
        run.ended = true;
    });

    quint32 state = seed;
    int index = 0;
    FuzzMysqlInput::forEachRecord(data, size, [&](bool client, QByteArrayView bytes) {
        const double ms = index++;
        while (!bytes.isEmpty()) {
            qsizetype n = bytes.size();
            if (seed != 0) {
                state = state * 1664525u + 1013904223u;
                n = std::min<qsizetype>(n, qsizetype(state >> 28) + 1);
            }
            const QByteArray piece = bytes.first(n).toByteArray();
            bytes = bytes.sliced(n);
            if (client)
                handler.handlerClient(piece);
            else
                handler.handlerMysql(piece, ms);
            checkBounds(handler);
        }
    });
    handler.onDisconnectSession(QTime(0, 0), double(index));
    check(run.ended);
    return run;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Run whole = replay(data, size, 0);
    // FNV-1a of the input: the same input always splits the same way, so a finding reproduces.
    quint32 seed = 2166136261u;
    for (size_t i = 0; i < size; ++i)
        seed = (seed ^ data[i]) * 16777619u;
    const Run split = replay(data, size, seed | 1);
    check(whole.logins == split.logins);
    check(whole.records.size() == split.records.size());
    for (qsizetype i = 0; i < whole.records.size(); ++i) {
        const StatementRecord& a = whole.records[i];
        const StatementRecord& b = split.records[i];
        check(a.sql == b.sql && a.requestKb == b.requestKb && a.responseKb == b.responseKb
              && a.rows == b.rows && a.error == b.error && a.sqlstate == b.sqlstate
              && a.mode == b.mode && a.errorMessage == b.errorMessage);
    }
    return 0;
}
