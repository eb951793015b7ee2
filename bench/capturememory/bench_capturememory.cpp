// Memory of captured statements, measured through the capture path as the program takes them:
// wire bytes into the MySQL analyser (ThreadHandler, wired to its Session as the relay wires it)
// and into the PostgreSQL observer (PgObserver, its events into the registry as the relay hands
// them over), the session collector, the session data and the registry with its TOP.
//   bench_capturememory STATEMENTS BIG_MIB WIDE_STATEMENTS
// Prints one line:
//   repeated_bytes=B unique_bytes=B clear_returned_pct=P big_peak_vs_size=R big_kept_vs_size=R
//   clear_wait_ms=T clear_release_ms=T
// repeated: MySQL, prepared statements executed again and again (a handful of texts);
// unique: PostgreSQL simple queries, each text new, its UTF-8 length (the reference: the bare
// bytes) taken off; both are heap bytes in use (mallinfo2) per statement. clear_returned_pct:
// the share of the resident growth given back after Clear all, which also clears a third session
// of WIDE_STATEMENTS texts of 8 KiB, each new (a load test's); clear_wait_ms: the longest the
// program's main thread, allocating as the window does, waited meanwhile, against
// clear_release_ms, the time until the memory was back with the system. big: one MySQL COM_QUERY of
// BIG_MIB MiB, peak and kept resident growth against its size. reopened_repeated and
// reopened_unique: the same two sessions saved into an archive and read back as reopening a saved
// session reads them, heap bytes per statement of the session rebuilt (the unique texts' UTF-8
// length taken off as above).
#include "../capturepath.h"
#include "../guiblock.h"
#include "capture/pgobserver.h"
#include "capture/session.h"
#include "capture/threadhandler.h"
#include "registry/mngrsessions.h"
#include "sessions/sessionarchive.h"
#include "support/heapbytes.h"
#include "support/mysqlpackets.h"
#include "support/pgwire.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QSqlDatabase>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

#include <malloc.h>
#include <unistd.h>

namespace {

using namespace MysqlPackets;
using capturebench::peakBytes;
using capturebench::resetPeak;
using capturebench::residentBytes;

qint64 heapInUse()
{
    return heapBytesInUse();
}

// A MySQL connection through the analyser into a Session adopted by the registry.
struct MysqlConnection
{
    ThreadHandler handler;
    Session* session = nullptr;

    explicit MysqlConnection(MngrSessions& registry)
    {
        session = new Session(nullptr);
        registry.adoptSession(session);
        capturebench::wireCollector(handler, session);
        handler.handlerMysql(packet(greeting(Modern)), 0);
        handler.handlerClient(packet(handshakeResponse(Modern, "bench", "shop"), 1));
        handler.handlerMysql(packet(ok(), 2), 0);
    }
    void client(const QByteArray& bytes)
    {
        // In the relay's reads of at most 64 KiB.
        for (qsizetype at = 0; at < bytes.size(); at += 65536)
            handler.handlerClient(QByteArrayView(bytes).sliced(at, qMin(65536, bytes.size() - at)));
    }
};

struct Figures
{
    double repeated = 0;
    double unique = 0;
    double reopenedRepeated = 0;
    double reopenedUnique = 0;
    qint64 uniqueTextBytes = 0;
    double clearReturnedPct = 0;
    double clearWaitMs = 0;
    double clearReleaseMs = 0;
    double bigPeak = 0;
    double bigKept = 0;
};

void repeated(MngrSessions& registry, qint64 statements, Figures& out)
{
    MysqlConnection c(registry);
    constexpr int kTexts = 10;
    for (int i = 0; i < kTexts; ++i) {
        c.client(packet(comPrepare("UPDATE sbtest" + QByteArray::number(i + 1)
                                   + " SET k=k+1 WHERE id BETWEEN 10 AND 20")));
        c.handler.handlerMysql(packet(prepareOk(quint32(i + 1), 0, 0), 1), 0);
    }
    c.handler.onTimeout();
    const QByteArray reply = packet(ok(), 1);
    const qint64 before = heapInUse();
    for (qint64 n = 0; n < statements; ++n) {
        c.client(packet(comExecute(quint32(n % kTexts + 1), {})));
        c.handler.handlerMysql(reply, 1);
        if (n % 1000 == 999)
            c.handler.onTimeout();
    }
    c.handler.onTimeout();
    registry.flushProfilerTop();
    out.repeated = double(heapInUse() - before) / double(statements);
}

// PostgreSQL simple queries, each text new; `padding` characters of a literal make each longer
// (the 8 KiB texts of a load test). Returns the texts' UTF-8 bytes.
qint64 uniqueTexts(MngrSessions& registry, qint64 statements, int padding)
{
    PgObserver observer;
    QList<PgEvent> events;
    const QDateTime started = QDateTime::currentDateTimeUtc();
    auto event = [&](PgEvent::Body body) { events.append(PgEvent {1, started, std::move(body)}); };
    QObject::connect(&observer, &PgObserver::sessionStarted,
                     [&](const PgLogin& login) { event(login); });
    QObject::connect(&observer, &PgObserver::statementFinished,
                     [&](const PgStatement& s) { event(s); });
    auto hand = [&] {
        registry.postgresEvents(events);
        events.clear();
    };
    observer.clientData(PgWire::startup({{"user", "bench"}, {"database", "shop"}}));
    observer.serverData(PgWire::loginOk());
    hand();
    const QByteArray reply = PgWire::selectRows(1) + PgWire::readyForQuery();
    qint64 textBytes = 0;
    for (qint64 n = 0; n < statements; ++n) {
        QByteArray sql
            = "SELECT abalance FROM pgbench_accounts WHERE aid = " + QByteArray::number(n);
        if (padding > 0)
            sql += " OR filler = '" + QByteArray(padding, 'f') + "'";
        sql += ';';
        textBytes += sql.size();
        observer.clientData(PgWire::query(sql));
        observer.serverData(reply);
        if (n % 1000 == 999)
            hand();
    }
    hand();
    registry.flushProfilerTop();
    return textBytes;
}

void unique(MngrSessions& registry, qint64 statements, Figures& out)
{
    const qint64 before = heapInUse();
    const qint64 textBytes = uniqueTexts(registry, statements, 0);
    out.unique = double(heapInUse() - before - textBytes) / double(statements);
    out.uniqueTextBytes = textBytes;
}

// `data` saved into an archive of its own and read back as a reopened saved session is: heap
// bytes per statement of the session rebuilt, less `textBytes`. The archive's connection is closed
// before the count, so SQLite's page cache does not count.
double reopened(const SessionData& data, qint64 textBytes)
{
    QTemporaryDir dir;
    const QString name = QStringLiteral("bench-archive");
    std::unique_ptr<SessionData> back;
    qint64 before = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        QString error;
        if (!openSessionArchive(db, dir.filePath(kArchiveFileName), &error)
            || !saveArchivedSession(db, archiveSessionCopy(data, archivedSessionRow(data)),
                                    &error)) {
            std::fprintf(stderr, "archive: %s\n", qPrintable(error));
            return -1;
        }
        malloc_trim(0);
        before = heapInUse();
        back = readArchivedSession(db, sessionIdText(data.id), &error);
        db.close();
        if (!back || back->queries.size() != data.queries.size()) {
            std::fprintf(stderr, "reading back: %s\n", qPrintable(error));
            return -1;
        }
    }
    QSqlDatabase::removeDatabase(name);
    return double(heapInUse() - before - textBytes) / double(back->queries.size());
}

void big(MngrSessions& registry, qint64 mib, Figures& out)
{
    MysqlConnection c(registry);
    const qint64 size = mib * 1024 * 1024;
    QByteArray sql = "SELECT LENGTH('";
    sql.append(QByteArray(size - sql.size() - 2, 'a'));
    sql.append("')");
    const QByteArray bytes = packet(comQuery(sql));
    sql = QByteArray();
    const QByteArray reply = packet(ok(), 1);
    malloc_trim(0);
    const qint64 base = residentBytes();
    resetPeak();
    c.client(bytes);
    c.handler.handlerMysql(reply, 1);
    c.handler.onTimeout();
    registry.flushProfilerTop();
    QCoreApplication::processEvents();
    malloc_trim(0);
    out.bigPeak = double(peakBytes() - base) / double(size);
    out.bigKept = double(residentBytes() - base) / double(size);
    registry.clearAllSessions();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const qint64 statements = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1000000;
    const qint64 bigMib = argc > 2 ? QByteArray(argv[2]).toLongLong() : 256;
    const qint64 wideStatements = argc > 3 ? QByteArray(argv[3]).toLongLong() : 100000;
    Figures f;
    {
        MngrSessions registry(nullptr, nullptr, 10000);
        malloc_trim(0);
        const qint64 base = residentBytes();
        repeated(registry, statements, f);
        unique(registry, statements, f);
        // The sessions in the order they were announced: the MySQL one, then the PostgreSQL one.
        f.reopenedRepeated = reopened(*registry.history().at(0), 0);
        f.reopenedUnique = reopened(*registry.history().at(1), f.uniqueTextBytes);
        (void)uniqueTexts(registry, wideStatements, 8 * 1024);
        malloc_trim(0); // what Clear all gives back, nothing freed before it
        const qint64 grown = residentBytes();
        {
            // The statements are freed on the registry's release thread, which says when the
            // memory is back with the system. Meanwhile this thread goes on as the window's does,
            // allocating at every turn of its event loop: the longest turn is how long the
            // window would not have answered.
            bool returned = false;
            QObject::connect(&registry, &MngrSessions::memoryReturned, [&] { returned = true; });
            f.clearWaitMs = longestBlockUntilMs([&] { registry.clearAllSessions(); },
                                                [&] { return returned; }, 600000,
                                                [] {
                                                    std::vector<QByteArray> some;
                                                    for (int i = 0; i < 16; ++i)
                                                        some.emplace_back(512 * (i + 1), 'x');
                                                },
                                                &f.clearReleaseMs);
        }
        const qint64 after = residentBytes();
        f.clearReturnedPct
            = grown > base ? 100.0 * double(grown - after) / double(grown - base) : 0;
        big(registry, bigMib, f);
    }
    std::printf("repeated_bytes=%.1f unique_bytes=%.1f reopened_repeated_bytes=%.1f "
                "reopened_unique_bytes=%.1f clear_returned_pct=%.1f big_peak_vs_size=%.2f "
                "big_kept_vs_size=%.2f clear_wait_ms=%.1f clear_release_ms=%.1f\n",
                f.repeated, f.unique, f.reopenedRepeated, f.reopenedUnique, f.clearReturnedPct,
                f.bigPeak, f.bigKept, f.clearWaitMs, f.clearReleaseMs);
    return 0;
}
