#include "capture/mysqlprotocol.h"
#include "capture/threadhandler.h"
#include "support/mysqlpackets.h"
#include "support/mysqlreplay.h"

#include <QTimer>
#include <QtTest>

using namespace MysqlPackets;
using MysqlReplay::Split;

namespace {

const QByteArray Marker(MysqlPreparedStatements::Marker);

// Every server capability a test may need; the client picks.
constexpr quint64 ServerAll = Modern | ClientConnectWithDb | ClientCompress | ClientSsl
    | ClientPluginAuthLenencData | ClientDeprecateEof | ClientOptionalResultsetMetadata
    | ClientQueryAttributes | ClientZstd | MariadbCacheMetadata;

// A connection seen from the relay: packets in, signals out.
struct Wire
{
    explicit Wire(qsizetype maxPacket = ThreadHandler::MaxPacket,
                  qint64 maxPendingBytes = ThreadHandler::MaxPendingBytes)
        : h(maxPacket, maxPendingBytes)
    { }

    ThreadHandler h;
    QSignalSpy started {&h, &ThreadHandler::startSession};
    QSignalSpy batches {&h, &ThreadHandler::newQueries};
    QSignalSpy dbNames {&h, &ThreadHandler::newDbName};
    QSignalSpy charsets {&h, &ThreadHandler::loginCharset};
    QSignalSpy ends {&h, &ThreadHandler::disconnectDb};
    QSignalSpy stops {&h, &ThreadHandler::captureStopped};
    quint64 caps = Modern;

    // The analysis stopped, and said so once.
    [[nodiscard]] bool stopped() const { return stops.size() == 1; }
    // Why it stopped, for a failure message.
    [[nodiscard]] QByteArray stopReason() const
    {
        if (stops.isEmpty())
            return "running";
        const QLatin1StringView token = captureStopToken(stops.at(0).at(3).value<CaptureStop>());
        return QByteArray(token.data(), token.size());
    }

    void client(const QByteArray& payload, quint8 seq = 0)
    {
        h.handlerClient(packet(payload, seq));
    }
    void server(const QByteArray& payload, double ms = 0, quint8 seq = 1)
    {
        h.handlerMysql(packet(payload, seq), ms);
    }
    void serverAll(const QList<QByteArray>& payloads, double ms = 0)
    {
        for (const QByteArray& p : payloads)
            server(p, ms);
    }
    void login(quint64 clientCaps = Modern, const QByteArray& db = QByteArray())
    {
        caps = clientCaps | (db.isEmpty() ? 0 : ClientConnectWithDb);
        server(greeting(ServerAll), 0, 0);
        client(handshakeResponse(caps, "alice", db), 1);
        server(ok(), 0, 2);
    }
    // Every record handed on so far, the pending ones flushed first.
    QList<StatementRecord> records()
    {
        h.onTimeout();
        QList<StatementRecord> out;
        for (const QList<QVariant>& args : batches)
            out += batchRecords(args.at(0));
        return out;
    }
};

// Long enough that a request measured from the wrong read shows it; elapsed times are only
// checked from below.
constexpr int PauseMs = 60;
constexpr double AtLeastMs = 50;

} // namespace

// The protocol analyser: recorded MariaDB streams fed four ways, and scripted exchanges for the
// cases a client library does not produce on demand.
class tst_ThreadHandler : public QObject
{
    Q_OBJECT

private slots:
    // ---- recorded streams ------------------------------------------------------------------

    void replaysAgree_data()
    {
        QTest::addColumn<QString>("file");
        for (const char* f :
             {"plain.bin", "compressed.bin", "prepared.bin", "tls.bin", "badlogin.bin"})
            QTest::newRow(f) << QString::fromLatin1(f);
    }

    // Whole, byte by byte, split at every offset and at seeded random points: the same records.
    void replaysAgree()
    {
        QFETCH(QString, file);
        const auto events = MysqlReplay::readStream(MysqlReplay::fixture(file));
        QVERIFY(!events.isEmpty());
        const auto reference = MysqlReplay::records(events, Split::Whole);
        QList<StatementRecord> expected;
        for (const StatementRecord& r : reference)
            expected << MysqlReplay::timeless(r);
        auto same = [&](const QList<StatementRecord>& got, const QString& how) {
            QList<StatementRecord> timeless;
            for (const StatementRecord& r : got)
                timeless << MysqlReplay::timeless(r);
            const QString difference = MysqlReplay::difference(timeless, expected);
            if (!difference.isEmpty())
                return QString(how + QLatin1String(": ") + difference + QLatin1String("\n")
                               + MysqlReplay::describe(got) + QLatin1String("expected:\n")
                               + MysqlReplay::describe(reference));
            return QString();
        };
        QString diff = same(MysqlReplay::records(events, Split::ByteByByte), "byte by byte");
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
        qsizetype longest = 0;
        for (const auto& e : events)
            longest = qMax(longest, e.bytes.size());
        for (qsizetype k = 1; k < longest; ++k) {
            diff = same(MysqlReplay::records(events, Split::AtOffset, quint32(k)),
                        QStringLiteral("split at %1").arg(k));
            QVERIFY2(diff.isEmpty(), qPrintable(diff));
        }
        for (quint32 seed = 1; seed <= 20; ++seed) {
            diff = same(MysqlReplay::records(events, Split::Random, seed),
                        QStringLiteral("random seed %1").arg(seed));
            QVERIFY2(diff.isEmpty(), qPrintable(diff));
        }
    }

    void plainStream_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("plain") << QStringLiteral("plain.bin");
        QTest::newRow("compressed") << QStringLiteral("compressed.bin");
    }

    void plainStream()
    {
        QFETCH(QString, file);
        ThreadHandler h;
        QSignalSpy started(&h, &ThreadHandler::startSession);
        QSignalSpy batches(&h, &ThreadHandler::newQueries);
        QSignalSpy dbNames(&h, &ThreadHandler::newDbName);
        QSignalSpy charsets(&h, &ThreadHandler::loginCharset);
        MysqlReplay::feed(h, MysqlReplay::readStream(MysqlReplay::fixture(file)), Split::Whole);
        QCOMPARE(started.size(), 1);
        QCOMPARE(started[0][1].toString(), QStringLiteral("tessivo"));
        QCOMPARE(started[0][2].toString(), QStringLiteral("tessivo"));
        QCOMPARE(started[0][3].toBool(), true);
        QCOMPARE(charsets.size(), 1);
        QCOMPARE(charsets[0][0].toByteArray(),
                 file == QLatin1String("plain.bin") ? QByteArray("latin1") : QByteArray("utf8mb3"));
        QCOMPARE(dbNames.size(), 1);
        QCOMPARE(dbNames[0][0].toString(), QStringLiteral("tessivo"));
        QList<StatementRecord> recs;
        for (const auto& args : batches)
            recs += batchRecords(args.at(0));
        QCOMPARE(recs.size(), 11);
        QCOMPARE(recs[0].sql, QByteArray("SELECT 1"));
        QCOMPARE(recs[0].requestKb, 8.0f / 1024);
        QCOMPARE(recs[1].rows, 3u);
        QCOMPARE(recs[2].error, true);
        QCOMPARE(recs[2].sqlstate, QStringLiteral("42S02"));
        QCOMPARE(recs[5].sql, QByteArray("CALL rec_two()"));
        QCOMPARE(recs[5].rows, 5u);
        QVERIFY(recs[7].sql.startsWith("LOAD DATA LOCAL INFILE"));
        QCOMPARE(recs[7].error, false);
        QCOMPARE(recs[9].sql, QByteArray("SELECT REPEAT('x', 3000) AS big"));
        QVERIFY(recs[9].responseKb > 3000.0f / 1024);
        for (const StatementRecord& r : recs)
            QCOMPARE(r.mode, QStringLiteral("simple"));
    }

    void preparedStream()
    {
        const auto recs = MysqlReplay::records(
            MysqlReplay::readStream(MysqlReplay::fixture("prepared.bin")), Split::Whole);
        QCOMPARE(recs.size(), 8);
        QCOMPARE(recs[0].sql,
                 QByteArray("SELECT -42, 4000000000, 0.10000000000000001, 1.5, 'it''s', "
                            "'2024-01-05 06:07:08.000005', NULL /* ? */, '?'"));
        QVERIFY(recs[1].sql.startsWith("SELECT 7, 4000000000"));
        QCOMPARE(recs[2].sql, QByteArray("SELECT LENGTH(X'61620a6364')"));
        // The cursor: three rows over several fetches, with a PING and a PREPARE in between.
        QCOMPARE(recs[3].sql, QByteArray("SELECT id, name FROM rec_fixture ORDER BY id"));
        QCOMPARE(recs[3].rows, 3u);
        QCOMPARE(recs[4].sql, QByteArray("SELECT 2"));
        QCOMPARE(recs[4].rows, 1u);
        // Execute-direct.
        QCOMPARE(recs[5].sql, QByteArray("SELECT 99 + 1"));
        QCOMPARE(recs[6].sqlstate, QStringLiteral("42S02"));
        QCOMPARE(recs[7].sql, QByteArray("SELECT 3"));
        for (int i = 0; i < 6; ++i)
            QCOMPARE(recs[i].mode, QStringLiteral("mysql-prepared"));
    }

    void tlsStreamYieldsNothing()
    {
        ThreadHandler h;
        QSignalSpy started(&h, &ThreadHandler::startSession);
        QSignalSpy batches(&h, &ThreadHandler::newQueries);
        QSignalSpy stops(&h, &ThreadHandler::captureStopped);
        MysqlReplay::feed(h, MysqlReplay::readStream(MysqlReplay::fixture("tls.bin")),
                          Split::Whole);
        QCOMPARE(stops.size(), 1);
        QCOMPARE(stops[0][3].value<CaptureStop>(), CaptureStop::Tls);
        QCOMPARE(started.size(), 0);
        QCOMPARE(batches.size(), 0);
    }

    void badLoginStream()
    {
        ThreadHandler h;
        QSignalSpy started(&h, &ThreadHandler::startSession);
        MysqlReplay::feed(h, MysqlReplay::readStream(MysqlReplay::fixture("badlogin.bin")),
                          Split::Whole);
        QCOMPARE(started.size(), 1);
        QCOMPARE(started[0][3].toBool(), false);
    }

    // ---- login -----------------------------------------------------------------------------

    void loginWithAndWithoutDatabase()
    {
        // The session starts when the analyser is made, not when the login ends.
        const QDateTime before = QDateTime::currentDateTime();
        Wire a;
        const QDateTime made = QDateTime::currentDateTime();
        a.login(Modern, "shop");
        QCOMPARE(a.started.size(), 1);
        QCOMPARE(a.started[0][1].toString(), QStringLiteral("alice"));
        QCOMPARE(a.started[0][2].toString(), QStringLiteral("shop"));
        QCOMPARE(a.started[0][3].toBool(), true);
        const QDateTime start = a.started[0][0].toDateTime();
        QVERIFY(start >= before && start <= made);
        Wire b;
        b.login(Modern);
        QCOMPARE(b.started[0][2].toString(), QString());
    }

    void loginVariants_data()
    {
        QTest::addColumn<quint64>("caps");
        QTest::newRow("lenenc auth data") << (Modern | ClientPluginAuthLenencData);
        QTest::newRow("secure connection") << Modern;
        QTest::newRow("nul-terminated auth")
            << (ClientLongPassword | ClientProtocol41 | ClientTransactions);
    }

    void loginVariants()
    {
        QFETCH(quint64, caps);
        Wire w;
        w.login(caps, "shop");
        QCOMPARE(w.started.size(), 1);
        QCOMPARE(w.started[0][2].toString(), QStringLiteral("shop"));
    }

    void authenticationSwitch()
    {
        Wire w;
        w.server(greeting(ServerAll), 0, 0);
        w.client(handshakeResponse(Modern, "alice", QByteArray()), 1);
        w.server(QByteArray(1, char(0xFE)) + "mysql_native_password" + '\0' + QByteArray(20, 's'));
        QCOMPARE(w.started.size(), 0);
        w.client(QByteArray(20, 'r'), 3);
        w.server(QByteArray(1, char(0x01)) + "more");
        QCOMPARE(w.started.size(), 0);
        w.server(ok(), 0, 4);
        QCOMPARE(w.started.size(), 1);
        w.client(comQuery("SELECT 1"));
        w.serverAll(resultSet(1, 1, Modern));
        QCOMPARE(w.records().size(), 1);
    }

    void failedLogin()
    {
        Wire w;
        w.server(greeting(ServerAll), 0, 0);
        w.client(handshakeResponse(Modern, "alice", QByteArray()), 1);
        w.server(err(1045, "28000", "Access denied"));
        QCOMPARE(w.started.size(), 1);
        QCOMPARE(w.started[0][3].toBool(), false);
        w.client(comQuery("SELECT 1"));
        w.server(ok());
        QCOMPARE(w.records().size(), 0);
    }

    // The 36-byte SSL request stops the analysis: the bytes after it are encrypted and must not
    // be cut into phantom logins and statements.
    void sslRequestStopsAnalysis()
    {
        Wire w;
        w.server(greeting(ServerAll), 0, 0);
        w.client(sslRequest(Modern), 1);
        QVERIFY(w.stopped());
        // Encrypted bytes that happen to look like a handshake response and an OK.
        w.client(handshakeResponse(Modern, "ghost", QByteArray()), 2);
        w.server(ok());
        w.client(comQuery("SELECT 1"));
        w.server(ok());
        QCOMPARE(w.started.size(), 0);
        QCOMPARE(w.records().size(), 0);
    }

    // zstd compression cannot be followed: the login is reported, then analysis stops.
    void zstdStopsAfterTheLogin()
    {
        Wire w;
        w.login(Modern | ClientZstd);
        QCOMPARE(w.started.size(), 1);
        QVERIFY(w.stopped());
        w.client(comQuery("SELECT 1"));
        w.server(ok());
        QCOMPARE(w.records().size(), 0);
    }

    void unreadableHandshakeStops()
    {
        Wire w;
        w.server(greeting(ServerAll), 0, 0);
        w.client(handshakeResponse(Modern | ClientConnectWithDb, "alice", "shop").left(40), 1);
        QVERIFY(w.stopped());
        w.server(ok());
        QCOMPARE(w.started.size(), 0);
    }

    void oversizedHandshakeStops()
    {
        Wire w;
        w.server(greeting(ServerAll), 0, 0);
        w.client(handshakeResponse(Modern, QByteArray(70000, 'u'), QByteArray()), 1);
        QVERIFY(w.stopped());
        QCOMPARE(w.started.size(), 0);
    }

    void loginCharacterSet_data()
    {
        QTest::addColumn<int>("collation");
        QTest::addColumn<QByteArray>("charset");
        QTest::newRow("latin1_swedish_ci") << 8 << QByteArray("latin1");
        QTest::newRow("sjis_japanese_ci") << 13 << QByteArray("sjis");
        QTest::newRow("cp932") << 95 << QByteArray("cp932");
        QTest::newRow("utf8mb4_general_ci") << 45 << QByteArray("utf8mb4");
        QTest::newRow("utf8mb4_0900_ai_ci") << 255 << QByteArray("utf8mb4");
        QTest::newRow("unknown id") << 0 << QByteArray();
    }

    void loginCharacterSet()
    {
        QFETCH(int, collation);
        QFETCH(QByteArray, charset);
        Wire w;
        w.server(greeting(ServerAll), 0, 0);
        w.client(handshakeResponse(Modern, "alice", QByteArray(), quint8(collation)), 1);
        w.server(ok());
        QCOMPARE(w.charsets.size(), charset.isEmpty() ? 0 : 1);
        if (!charset.isEmpty())
            QCOMPARE(w.charsets[0][0].toByteArray(), charset);
    }

    // ---- statements ------------------------------------------------------------------------

    void queryRecord()
    {
        Wire w;
        w.login();
        w.client(comQuery("SELECT 1"));
        w.serverAll(resultSet(2, 2, Modern), 12.5);
        const auto recs = w.records();
        QCOMPARE(recs.size(), 1);
        const StatementRecord& r = recs[0];
        QVERIFY(r.finishedAt.isValid());
        QCOMPARE(r.elapsedMs, 12.5);
        QCOMPARE(r.sql, QByteArray("SELECT 1"));
        static_assert(std::is_same_v<decltype(r.requestKb), float>);
        QCOMPARE(r.requestKb, 0.0078125f);
        qsizetype wire = 0;
        for (const QByteArray& p : resultSet(2, 2, Modern))
            wire += p.size() + 4;
        QCOMPARE(r.responseKb, float(double(wire) / 1024.0));
        static_assert(std::is_same_v<decltype(r.rows), quint32>);
        QCOMPARE(r.rows, 2u);
        QCOMPARE(r.error, false);
        QCOMPARE(r.sqlstate, QString());
        QCOMPARE(r.mode, QStringLiteral("simple"));
    }

    void errorRecord()
    {
        Wire w;
        w.login();
        w.client(comQuery("SELEC 1"));
        w.server(err(1064, "42000", "syntax"));
        const auto recs = w.records();
        QCOMPARE(recs[0].error, true);
        QCOMPARE(recs[0].sqlstate, QStringLiteral("42000"));
        QCOMPARE(recs[0].errorMessage, QByteArray("syntax"));
    }

    void errorMessages_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("kept");
        const QByteArray syntax = "You have an error in your SQL syntax; check the manual that "
                                  "corresponds to your MariaDB server version for the right "
                                  "syntax to use near 'FORM orders' at line 1";
        QTest::newRow("short") << QByteArray("Table 'shop.gone' doesn't exist")
                               << QByteArray("Table 'shop.gone' doesn't exist");
        QTest::newRow("past the 64 bytes of other packets") << syntax << syntax;
        const QByteArray limit(kMaxErrorMessageBytes, 'x');
        QTest::newRow("at the limit") << limit << limit;
        QTest::newRow("past the limit") << limit + "yz" << limit;
        // A two-byte character across the limit goes whole.
        const QByteArray accented = QByteArray(kMaxErrorMessageBytes - 1, 'x') + "\xc3\xa9";
        QTest::newRow("character across the limit")
            << accented << QByteArray(kMaxErrorMessageBytes - 1, 'x');
        QTest::newRow("none") << QByteArray() << QByteArray();
    }

    // A failed statement showed a red icon and no message: the analyser kept only the SQLSTATE.
    // Fed whole, byte by byte and split at every offset: the same message.
    void errorMessages()
    {
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, kept);
        const QList<QByteArray> replies = {err(1146, "42S02", message), ok()};
        const auto run = [&](int split) {
            Wire w;
            w.login();
            w.client(comQuery("SELECT * FROM gone"));
            w.client(comQuery("SELECT 1"), 0);
            QByteArray stream;
            quint8 seq = 1;
            for (const QByteArray& reply : replies)
                stream += packet(reply, seq);
            if (split == 0) {
                w.h.handlerMysql(stream, 1);
            } else {
                for (qsizetype at = 0; at < stream.size(); at += split)
                    w.h.handlerMysql(stream.mid(at, split), 1);
            }
            return w.records();
        };
        for (int split : {0, 1, 3, 64, 65, 200}) {
            const auto recs = run(split);
            QCOMPARE(recs.size(), 2);
            QCOMPARE(recs[0].error, true);
            QCOMPARE(recs[0].sqlstate, QStringLiteral("42S02"));
            QCOMPARE(recs[0].errorMessage, kept);
            QCOMPARE(recs[1].error, false);
            QVERIFY(recs[1].errorMessage.isEmpty());
        }
    }

    // Statements finished within one millisecond share a finish time read once from the clock:
    // every record still carries the local time at which its reply completed.
    void finishTimesFollowTheClock()
    {
        Wire w;
        w.login();
        const QDateTime before = QDateTime::currentDateTime();
        for (int i = 0; i < 200; ++i) {
            w.client(comQuery("SELECT 1"));
            w.server(ok());
        }
        const QDateTime after = QDateTime::currentDateTime();
        const auto recs = w.records();
        QCOMPARE(recs.size(), 200);
        QDateTime previous = before;
        for (const StatementRecord& r : recs) {
            const QDateTime at = r.finishedAt;
            // Shown as local time: the offset is the local one at that moment.
            QCOMPARE(at.offsetFromUtc(), at.toLocalTime().offsetFromUtc());
            QVERIFY2(at >= previous && at <= after, qPrintable(at.toString(Qt::ISODateWithMs)));
            previous = at;
        }
    }

    void threeStatementsInOneBatch()
    {
        Wire w;
        w.h.start();
        w.login();
        for (int i = 1; i <= 3; ++i) {
            w.client(comQuery("SELECT " + QByteArray::number(i)));
            w.server(ok());
        }
        QTRY_COMPARE(w.batches.size(), 1);
        const auto recs = batchRecords(w.batches[0][0]);
        QCOMPARE(recs.size(), 3);
        QCOMPARE(recs[2].sql, QByteArray("SELECT 3"));
    }

    // An idle connection costs no timer: the batch timer runs only while records wait.
    void batchTimerRunsOnlyWithRecords()
    {
        Wire w;
        w.h.start();
        w.login();
        auto* timer = w.h.findChild<QTimer*>();
        QVERIFY(timer);
        QVERIFY(!timer->isActive());
        w.client(comQuery("SELECT 1"));
        w.server(ok());
        QVERIFY(timer->isActive());
        QTRY_COMPARE(w.batches.size(), 1);
        QTRY_VERIFY(!timer->isActive());
    }

    void disconnectMidResult()
    {
        Wire w;
        w.login();
        w.client(comQuery("SELECT * FROM big"));
        const auto rs = resultSet(1, 5, Modern);
        qsizetype wire = 0;
        for (int i = 0; i < 5; ++i) { // count, definition, EOF, two rows
            w.server(rs[i]);
            wire += rs[i].size() + 4;
        }
        // Half of the next row arrives, then the connection ends.
        const QByteArray half = packet(rs[5]).left(5);
        w.h.handlerMysql(half, 7);
        w.h.onDisconnectSession(QTime(0, 0, 3), 9.0);
        const auto recs = w.records();
        QCOMPARE(recs.size(), 1);
        QCOMPARE(recs[0].elapsedMs, 9.0);
        QCOMPARE(recs[0].rows, 2u);
        QCOMPARE(recs[0].responseKb, float(double(wire + 5) / 1024.0));
        QCOMPARE(recs[0].error, true);
        QCOMPARE(recs[0].sqlstate, QStringLiteral("08006"));
        QCOMPARE(recs[0].mode, QStringLiteral("simple-response-incomplete"));
        QCOMPARE(w.ends.size(), 1);
        QCOMPARE(w.ends[0][0].toTime(), QTime(0, 0, 3));
    }

    void disconnectIdleFlushesThenEnds()
    {
        Wire w;
        w.login();
        w.client(comQuery("SELECT 1"));
        w.server(ok());
        QList<QByteArray> order;
        QObject::connect(&w.h, &ThreadHandler::newQueries, [&] { order << "queries"; });
        QObject::connect(&w.h, &ThreadHandler::disconnectDb, [&] { order << "end"; });
        w.h.onDisconnectSession(QTime(0, 0, 1));
        QCOMPARE(order, (QList<QByteArray> {"queries", "end"}));
    }

    void statementOf20MiB()
    {
        Wire w;
        w.login();
        const QByteArray sql = "SELECT '" + QByteArray(20 * 1048576, 'x') + "'";
        w.h.handlerClient(packet(comQuery(sql)));
        w.server(ok());
        const auto recs = w.records();
        QCOMPARE(recs.size(), 1);
        QCOMPARE(recs[0].sql.size(), sql.size());
        QVERIFY(recs[0].sql == sql);
        QCOMPARE(recs[0].requestKb, float(sql.size()) * (1.0f / 1024.0f));
        QCOMPARE(w.h.heldClientBytes(), 0);
    }

    // A packet past the cap is relayed but not held whole; its reply is still matched to it, so
    // the next statement keeps its own reply.
    void packetPastTheCap()
    {
        Wire w(0xFFFFFF + 10);
        w.login();
        const QByteArray sql(0xFFFFFF + 100, 'x');
        w.h.handlerClient(packet(comQuery(sql)));
        QCOMPARE(w.h.heldClientBytes(), 0);
        w.h.handlerClient(packet(comQuery("SELECT 2")));
        w.serverAll(resultSet(1, 3, Modern));
        w.server(ok());
        const auto recs = w.records();
        QCOMPARE(recs.size(), 2);
        QCOMPARE(recs[0].sql, sql.first(0xFFFFFF - 1));
        QCOMPARE(recs[0].rows, 3u);
        QCOMPARE(recs[0].requestKb, float(sql.size()) * (1.0f / 1024.0f));
        QCOMPARE(recs[1].sql, QByteArray("SELECT 2"));
        QCOMPARE(recs[1].rows, 0u);
        QVERIFY(!w.stopped());
    }

    void statementPastTheCapRefused_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<QByteArray>("sql");
        QTest::addColumn<QString>("mode");
        QTest::newRow("text") << int(MysqlProtocol::ComQuery) << QByteArray(0xFFFFFF - 1, 'x')
                              << QStringLiteral("simple");
        QTest::newRow("execute") << int(MysqlProtocol::ComStmtExecute)
                                 << QByteArray(MysqlPreparedStatements::Marker)
                                 << QStringLiteral("mysql-prepared-incomplete");
    }

    // A statement past the cap (1 GiB, the most a server takes) is refused by the server once it
    // has read it all: it left no record at all, where a shorter one refused the same way was
    // recorded with its error. Its request size is all the client sent, its text what its
    // first piece carries.
    void statementPastTheCapRefused()
    {
        QFETCH(int, command);
        QFETCH(QByteArray, sql);
        QFETCH(QString, mode);
        const qsizetype cap = 0xFFFFFF + 10;
        Wire w(cap);
        w.login();
        QByteArray payload(1, char(command));
        if (command == MysqlProtocol::ComStmtExecute)
            payload += QByteArray::fromHex("0100000000010000000000"); // id 1, no cursor, 1 round
        // A first piece held, then one more that passes the cap.
        payload += QByteArray(0xFFFFFF + 100 - payload.size(), 'x');
        w.h.handlerClient(packet(payload));
        QCOMPARE(w.h.heldClientBytes(), 0);
        w.server(err(1153, "08S01", "Got a packet bigger than 'max_allowed_packet' bytes"));
        w.client(comQuery("SELECT 2"));
        w.server(ok());
        const auto recs = w.records();
        QCOMPARE(recs.size(), 2);
        QCOMPARE(recs[0].sql, sql);
        QCOMPARE(recs[0].mode, mode);
        QVERIFY(recs[0].error);
        QCOMPARE(recs[0].sqlstate, QStringLiteral("08S01"));
        QCOMPARE(recs[0].requestKb, float(payload.size() - 1) * (1.0f / 1024.0f));
        QCOMPARE(recs[1].sql, QByteArray("SELECT 2"));
        QVERIFY(!recs[1].error);
        QVERIFY(!w.stopped());
    }

    void replyBeforeTheRequestEnds_data()
    {
        QTest::addColumn<qsizetype>("cap");
        QTest::addColumn<qsizetype>("sentBeforeReply");
        const qsizetype piece = 4 + 0xFFFFFF;
        const qsizetype joined = 64 * 1048576;
        QTest::newRow("between pieces") << joined << piece;
        QTest::newRow("inside a piece's header") << joined << piece + 2;
        QTest::newRow("inside a piece") << joined << piece + 4 + 1000;
        QTest::newRow("past our cap") << qsizetype(0xFFFFFF + 10) << piece + 4 + 1000;
    }

    // A server refuses a packet past its own limit before the client has sent all of it, and
    // answers at once: the statement gets that error, with its text as far as its whole pieces
    // came (here the first one), and the rest of the packet is not taken for new commands. Its
    // request size is the whole packet's, as for the same statement accepted: it counted only what
    // had come before the answer.
    void replyBeforeTheRequestEnds()
    {
        QFETCH(qsizetype, cap);
        QFETCH(qsizetype, sentBeforeReply);
        Wire w(cap);
        w.login();
        const QByteArray sql = "INSERT INTO t VALUES ('" + QByteArray(40 * 1048576, 'x') + "')";
        const QByteArray wire = packet(comQuery(sql));
        w.h.handlerClient(wire.first(sentBeforeReply));
        w.server(err(1153, "08S01", "Got a packet bigger than 'max_allowed_packet' bytes"));
        // Its record waits for the rest of its request.
        QCOMPARE(w.records().size(), 0);
        w.h.handlerClient(wire.sliced(sentBeforeReply));
        w.client(comQuery("SELECT 2"));
        w.server(ok());
        const auto recs = w.records();
        QVERIFY(!w.stopped());
        QCOMPARE(w.h.heldClientBytes(), 0);
        QCOMPARE(recs.last().sql, QByteArray("SELECT 2"));
        QCOMPARE(recs.last().error, false);
        // Within the cap or past it, the statement gets the error, with its text as far as its
        // first piece carries it.
        QCOMPARE(recs.size(), 2);
        QVERIFY(sql.startsWith(recs[0].sql));
        QCOMPARE(recs[0].sql.size(), 0xFFFFFF - 1);
        QCOMPARE(recs[0].error, true);
        QCOMPARE(recs[0].sqlstate, QStringLiteral("08S01"));
        QCOMPARE(recs[0].requestKb, float(sql.size()) * (1.0f / 1024.0f));
    }

    void refusedRequestOfAConnectionThatCloses_data()
    {
        QTest::addColumn<qsizetype>("sentBeforeReply");
        QTest::addColumn<qint64>("requestBytes");
        const qsizetype piece = 4 + 0xFFFFFF;
        QTest::newRow("between pieces") << piece << qint64(0xFFFFFF - 1);
        // The piece under way counts whole: its header said how long it is.
        QTest::newRow("inside a piece") << piece + 4 + 1000 << qint64(0xFFFFFF + 4000 - 1);
    }

    // The connection ends before the rest of a refused packet comes: the record is handed on
    // with the request as far as its pieces' headers told.
    void refusedRequestOfAConnectionThatCloses()
    {
        QFETCH(qsizetype, sentBeforeReply);
        QFETCH(qint64, requestBytes);
        Wire w(64 * 1048576);
        w.login();
        // A command byte and 0xFFFFFF + 3999 bytes of text: a full piece and one of 4000.
        const QByteArray wire = packet(comQuery(QByteArray(0xFFFFFF + 3999, 'x')));
        w.h.handlerClient(wire.first(sentBeforeReply));
        w.server(err(1153, "08S01", "Got a packet bigger than 'max_allowed_packet' bytes"));
        w.h.relayClosing(10);
        const auto recs = w.records();
        QCOMPARE(recs.size(), 1);
        QVERIFY(recs[0].error);
        QCOMPARE(recs[0].sqlstate, QStringLiteral("08S01"));
        QCOMPARE(recs[0].requestKb, float(requestBytes) * (1.0f / 1024.0f));
        QCOMPARE(w.ends.size(), 1);
    }

    // COM_INIT_DB: the records made before it are handed on first, and the change is reported
    // only when the server accepts it.
    void initDbOnOkOnly()
    {
        Wire w;
        w.login();
        w.client(comQuery("SELECT 1"));
        w.server(ok());
        QList<QByteArray> order;
        QObject::connect(&w.h, &ThreadHandler::newQueries, [&] { order << "queries"; });
        QObject::connect(&w.h, &ThreadHandler::newDbName, [&] { order << "db"; });
        w.client(comInitDb("shop"));
        QCOMPARE(w.dbNames.size(), 0);
        w.server(ok());
        QCOMPARE(order, (QList<QByteArray> {"queries", "db"}));
        QCOMPARE(w.dbNames[0][0].toString(), QStringLiteral("shop"));
        w.client(comInitDb("nope"));
        w.server(err(1049, "42000", "Unknown database"));
        QCOMPARE(w.dbNames.size(), 1);
        QCOMPARE(w.records().size(), 1);
    }

    // A request sent before the previous reply: each reply goes to its own statement.
    void pipelinedQueries()
    {
        Wire w;
        w.login();
        // Both requests in one chunk: they start together.
        w.h.handlerClient(packet(comQuery("SELECT 1")) + packet(comQuery("SELECT 2")));
        w.serverAll(resultSet(1, 1, Modern), 4);
        w.serverAll(resultSet(1, 2, Modern), 6);
        const auto recs = w.records();
        QCOMPARE(recs.size(), 2);
        QCOMPARE(recs[0].sql, QByteArray("SELECT 1"));
        QCOMPARE(recs[0].rows, 1u);
        QCOMPARE(recs[0].elapsedMs, 4.0);
        QCOMPARE(recs[1].sql, QByteArray("SELECT 2"));
        QCOMPARE(recs[1].rows, 2u);
        QCOMPARE(recs[1].elapsedMs, 6.0);
        // A request sent later starts later.
        w.client(comQuery("SELECT 3"));
        w.client(comQuery("SELECT 4"));
        w.server(ok(), 2);
        w.server(ok(), 3);
        const auto more = w.records();
        QCOMPARE(more.size(), 4);
        QCOMPARE(more[2].elapsedMs, 2.0);
        QVERIFY(more[3].elapsedMs <= 3.0);
    }

    // Regression: a statement whose packet came in over several reads was timed from its last
    // read, not from the start of the request.
    void statementOverSeveralReadsTimedFromItsStart()
    {
        Wire w;
        w.login();
        const QByteArray bytes = packet(comQuery("SELECT 'a statement sent in two reads'"));
        w.h.relayedToServer(QByteArrayView(bytes).first(10));
        QTest::qSleep(PauseMs);
        w.h.relayedToServer(QByteArrayView(bytes).sliced(10));
        w.h.relayedToClient(packet(ok(), 1));
        const auto recs = w.records();
        QCOMPARE(recs.size(), 1);
        QVERIFY2(recs[0].elapsedMs >= AtLeastMs, qPrintable(QString::number(recs[0].elapsedMs)));
    }

    void requestClockRestartsOncePerRequest_data()
    {
        QTest::addColumn<bool>("compress");
        QTest::newRow("compressed frame over two reads") << true;
        QTest::newRow("oversized packet skipped over two reads") << false;
    }

    // Regression: the relay's request clock restarted at every read while a compressed frame or
    // a skipped oversized packet was still coming in, but the analyser kept the first read as
    // the clock's start, so the statements of that request came out too short, often 0 ms.
    void requestClockRestartsOncePerRequest()
    {
        QFETCH(bool, compress);
        // Uncompressed, the first statement is past the cap and passed over.
        Wire w(compress ? ThreadHandler::MaxPacket : 100);
        w.login(compress ? Modern | ClientCompress : Modern);
        QByteArray first;
        QByteArray second;
        if (compress) {
            const QByteArray frame = compressedFrame(packet(comQuery("SELECT 1")));
            first = frame.first(9);
            second = frame.sliced(9);
        } else {
            const QByteArray big = packet(comQuery("SELECT '" + QByteArray(200, 'x') + "'"));
            first = big.first(50);
            // The rest of the skipped packet, then a statement of its own in the same read.
            second = big.sliced(50) + packet(comQuery("SELECT 1"));
        }
        w.h.relayedToServer(first);
        QTest::qSleep(PauseMs);
        w.h.relayedToServer(second);
        QTest::qSleep(PauseMs);
        QByteArray reply = compress ? QByteArray() : packet(ok(), 1);
        reply += packet(ok(), 1);
        w.h.relayedToClient(compress ? compressedFrame(reply) : reply);
        const auto recs = w.records();
        QCOMPARE(recs.size(), 1);
        QCOMPARE(recs[0].sql, QByteArray("SELECT 1"));
        // From the read that began the statement: both pauses for the frame, the second for the
        // statement that followed the skipped packet.
        const double expected = compress ? 2 * AtLeastMs : AtLeastMs;
        QVERIFY2(recs[0].elapsedMs >= expected, qPrintable(QString::number(recs[0].elapsedMs)));
    }

    void localInfileContentsAreNotCommands()
    {
        Wire w;
        w.login();
        w.client(comQuery("LOAD DATA LOCAL INFILE 'f' INTO TABLE t"));
        w.server(QByteArray(1, char(0xFB)) + "f", 1);
        // File contents that look like commands.
        w.client(comQuery("DROP TABLE t"), 2);
        w.client(comInitDb("other"), 3);
        w.client(QByteArray(), 4); // end of file
        w.server(ok(2), 8);
        const auto recs = w.records();
        QCOMPARE(recs.size(), 1);
        QVERIFY(recs[0].sql.startsWith("LOAD DATA"));
        QCOMPARE(recs[0].elapsedMs, 8.0); // from the statement's own start
        QCOMPARE(w.dbNames.size(), 0);
        w.client(comQuery("SELECT 1"));
        w.server(ok());
        QCOMPARE(w.records().size(), 2);
    }

    void queryAttributes()
    {
        Wire w;
        w.login(Modern | ClientQueryAttributes);
        const QByteArray attrs = lenenc(1) + lenenc(1) + QByteArray(1, '\0')
            + QByteArray(1, char(1)) + u16(253) + lenencString("trace") + lenencString("42");
        w.client(QByteArray(1, char(0x03)) + attrs + "SELECT 1");
        w.server(ok());
        QCOMPARE(w.records().value(0).sql, QByteArray("SELECT 1"));
    }

    // ---- prepared statements and cursors ---------------------------------------------------

    void unknownExecuteId()
    {
        Wire w;
        w.login();
        w.client(comExecute(77, {}));
        w.server(err(1243, "HY000", "Unknown prepared statement handler"));
        const auto recs = w.records();
        QCOMPARE(recs[0].sql, Marker);
        QCOMPARE(recs[0].mode, QStringLiteral("mysql-prepared-incomplete"));
    }

    void prepareThenExecute()
    {
        Wire w;
        w.login();
        w.client(comPrepare("SELECT ? + ?"));
        w.serverAll({prepareOk(5, 1, 2), columnDefinition("?"), columnDefinition("?"), eof(),
                     columnDefinition("x"), eof()});
        w.client(comExecute(5, {Param {8, u64(1)}, Param {8, u64(2)}}));
        w.serverAll(resultSet(1, 1, Modern));
        const auto recs = w.records();
        QCOMPARE(recs.size(), 1);
        QCOMPARE(recs[0].sql, QByteArray("SELECT 1 + 2"));
        QCOMPARE(recs[0].mode, QStringLiteral("mysql-prepared"));
    }

    // Regression: the text of every execute was counted twice against the bytes held for
    // commands awaiting replies and released once, so a long-lived connection running prepared
    // statements stopped being analysed after a gigabyte of statement texts.
    void executeTextsAreReleased()
    {
        Wire w(ThreadHandler::MaxPacket, 200);
        w.login();
        w.client(comPrepare("SELECT ? /* a text well under the cap, held once at a time */"));
        w.serverAll(
            {prepareOk(5, 1, 1), columnDefinition("?"), eof(), columnDefinition("x"), eof()});
        for (int i = 0; i < 20; ++i) {
            w.client(comExecute(5, {Param {8, u64(quint64(i))}}));
            w.serverAll(resultSet(1, 1, Modern));
        }
        QVERIFY2(!w.stopped(), w.stopReason().constData());
        const auto recs = w.records();
        QCOMPARE(recs.size(), 20);
        QCOMPARE(recs[19].mode, QStringLiteral("mysql-prepared"));
    }

    // MariaDB's execute-direct sends PREPARE and EXECUTE(0xFFFFFFFF) before either reply.
    void executeDirect()
    {
        Wire w;
        w.login();
        w.client(comPrepare("SELECT 1 + 1"));
        w.client(comPrepare("SELECT ?"));
        w.client(comExecute(0xFFFFFFFF, {Param {1, QByteArray(1, char(9))}}));
        w.serverAll({prepareOk(1, 1, 0), columnDefinition("x"), eof()});
        w.serverAll(
            {prepareOk(2, 1, 1), columnDefinition("?"), eof(), columnDefinition("x"), eof()});
        w.serverAll(resultSet(1, 1, Modern));
        const auto recs = w.records();
        QCOMPARE(recs.size(), 1);
        QCOMPARE(recs[0].sql, QByteArray("SELECT 9"));
        QCOMPARE(recs[0].rows, 1u);
    }

    void executeDirectWithFailedPrepare()
    {
        Wire w;
        w.login();
        w.client(comPrepare("SELEC ?"));
        w.client(comExecute(0xFFFFFFFF, {}));
        w.server(err(1064, "42000", "syntax"));
        w.server(err(1243, "HY000", "unknown handler"));
        const auto recs = w.records();
        // The refused prepare is recorded with its own text and error, then the execute.
        QCOMPARE(recs.size(), 2);
        QCOMPARE(recs[0].sql, QByteArray("SELEC ?"));
        QCOMPARE(recs[0].sqlstate, QStringLiteral("42000"));
        QCOMPARE(recs[1].sql, Marker);
        QCOMPARE(recs[1].sqlstate, QStringLiteral("HY000"));
    }

    // A prepare the server refuses is a finished statement: its text as sent, the error and its
    // SQLSTATE, no rows, captured as a prepared statement. A prepare that succeeds records
    // nothing until it is executed, once per execute.
    void refusedPrepare_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("state");
        QTest::newRow("unknown table") << 1146 << QByteArray("42S02");
        QTest::newRow("syntax error") << 1064 << QByteArray("42000");
    }
    void refusedPrepare()
    {
        QFETCH(int, code);
        QFETCH(QByteArray, state);
        Wire w;
        w.login();
        w.client(comPrepare("SELECT * FROM missing WHERE id = ?"));
        w.server(err(quint16(code), state, "refused"), 3);
        w.client(comPrepare("SELECT ?"));
        w.serverAll(
            {prepareOk(5, 1, 1), columnDefinition("?"), eof(), columnDefinition("x"), eof()});
        for (int i = 0; i < 2; ++i) {
            w.client(comExecute(5, {Param {8, u64(quint64(i))}}));
            w.serverAll(resultSet(1, 1, Modern));
        }
        QVERIFY(!w.stopped());
        const auto recs = w.records();
        QCOMPARE(recs.size(), 3);
        QCOMPARE(recs[0].sql, QByteArray("SELECT * FROM missing WHERE id = ?"));
        QCOMPARE(recs[0].error, true);
        QCOMPARE(recs[0].sqlstate, QString::fromLatin1(state));
        QCOMPARE(recs[0].rows, 0u);
        QCOMPARE(recs[0].mode, QStringLiteral("mysql-prepared"));
        QCOMPARE(recs[1].sql, QByteArray("SELECT 0"));
        QCOMPARE(recs[2].sql, QByteArray("SELECT 1"));
        QCOMPARE(recs[2].error, false);
    }

    void executeDirectCutByDisconnect()
    {
        Wire w;
        w.login();
        w.client(comPrepare("SELECT ?"));
        w.client(comExecute(0xFFFFFFFF, {Param {1, QByteArray(1, char(9))}}));
        w.h.onDisconnectSession(QTime(0, 0), 1);
        const auto recs = w.records();
        QCOMPARE(recs.size(), 1);
        QCOMPARE(recs[0].sql, Marker);
        QCOMPARE(recs[0].mode, QStringLiteral("mysql-prepared-incomplete-response-incomplete"));
    }

    // With optional result-set metadata negotiated, the server says in its prepare reply and in
    // each result-set header whether definitions follow; a MariaDB-style prepare reply (no
    // such byte, or the capability not negotiated) is always followed by them.
    void prepareWithOptionalMetadata_data()
    {
        QTest::addColumn<quint64>("caps");
        QTest::addColumn<QByteArray>("metadataByte"); // after the prepare reply's warning count
        QTest::addColumn<bool>("definitions");
        const quint64 optional = Modern | ClientOptionalResultsetMetadata;
        QTest::newRow("not negotiated") << Modern << QByteArray() << true;
        QTest::newRow("not negotiated, stray byte") << Modern << QByteArray(1, '\0') << true;
        QTest::newRow("negotiated, short reply") << optional << QByteArray() << true;
        QTest::newRow("negotiated, full") << optional << QByteArray(1, '\1') << true;
        QTest::newRow("negotiated, none") << optional << QByteArray(1, '\0') << false;
        QTest::newRow("negotiated, none, no EOF")
            << (optional | ClientDeprecateEof) << QByteArray(1, '\0') << false;
    }

    // Regression: the definitions announced by a prepare reply were always awaited, so with
    // metadata switched off the replies of the next commands were taken for them.
    void prepareWithOptionalMetadata()
    {
        QFETCH(quint64, caps);
        QFETCH(QByteArray, metadataByte);
        QFETCH(bool, definitions);
        const bool optional = caps & ClientOptionalResultsetMetadata;
        const bool eofs = !(caps & ClientDeprecateEof);
        const QByteArray terminator = eofs ? eof() : ok(0, 0, 0x0002, 0, true);
        // One column, one row: the header, its definition when metadata follows, then the rows.
        auto result = [&](const QByteArray& value) {
            QList<QByteArray> out;
            out << (optional ? QByteArray(1, char(definitions ? 1 : 0)) : QByteArray()) + lenenc(1);
            if (definitions)
                out << columnDefinition("x");
            if (eofs)
                out << eof();
            out << textRow({value}) << terminator;
            return out;
        };
        Wire w;
        w.login(caps);
        w.client(comPrepare("SELECT ?"));
        QList<QByteArray> reply {prepareOk(5, 1, 1) + metadataByte};
        if (definitions) {
            reply << columnDefinition("?");
            if (eofs)
                reply << eof();
            reply << columnDefinition("x");
            if (eofs)
                reply << eof();
        }
        w.serverAll(reply);
        w.client(comExecute(5, {Param {8, u64(7)}}));
        w.serverAll(result("7"));
        w.client(comQuery("SELECT 2"));
        w.serverAll(result("2"));
        w.client(comPing());
        w.server(ok());
        QVERIFY(!w.h.isInFlight());
        const auto recs = w.records();
        QCOMPARE(recs.size(), 2);
        QCOMPARE(recs[0].sql, QByteArray("SELECT 7"));
        QCOMPARE(recs[0].rows, 1u);
        QCOMPARE(recs[0].mode, QStringLiteral("mysql-prepared"));
        QCOMPARE(recs[1].sql, QByteArray("SELECT 2"));
        QCOMPARE(recs[1].rows, 1u);
    }

    void cursor_data()
    {
        QTest::addColumn<quint64>("caps");
        QTest::newRow("with eof") << Modern;
        QTest::newRow("without eof") << (Modern | ClientDeprecateEof);
    }

    // A cursor fetched in portions, with a PING and a PREPARE answered while it is open: the
    // rows stay with the cursor's statement, whose time spans every fetch.
    void cursor()
    {
        QFETCH(quint64, caps);
        const bool noEof = caps & ClientDeprecateEof;
        auto terminator
            = [&](quint16 status) { return noEof ? ok(0, 0, status, 0, true) : eof(status); };
        Wire w;
        w.login(caps);
        w.client(comPrepare("SELECT a FROM t"));
        w.serverAll(noEof ? QList<QByteArray> {prepareOk(3, 1, 0), columnDefinition("a")}
                          : QList<QByteArray> {prepareOk(3, 1, 0), columnDefinition("a"), eof()});
        w.client(comExecute(3, {}, true, 1));
        w.serverAll({lenenc(1), columnDefinition("a")}, 1);
        w.server(terminator(0x0042), 2);
        QVERIFY(w.h.isInFlight());
        w.client(comFetch(3, 2));
        w.serverAll({textRow({"1"}), textRow({"2"}), terminator(0x0042)}, 5);
        w.client(comPing());
        w.server(ok(), 6);
        w.client(comPrepare("SELECT 2"));
        w.serverAll(noEof ? QList<QByteArray> {prepareOk(4, 1, 0), columnDefinition("2")}
                          : QList<QByteArray> {prepareOk(4, 1, 0), columnDefinition("2"), eof()},
                    7);
        QCOMPARE(w.records().size(), 0);
        w.client(comFetch(3, 2));
        w.serverAll({textRow({"3"}), terminator(0x00C2)}, 9);
        w.client(comExecute(4, {}));
        w.serverAll(resultSet(1, 1, caps), 1);
        const auto recs = w.records();
        QCOMPARE(recs.size(), 2);
        QCOMPARE(recs[0].sql, QByteArray("SELECT a FROM t"));
        QCOMPARE(recs[0].rows, 3u);
        QCOMPARE(recs[0].elapsedMs, 9.0);
        QCOMPARE(recs[1].sql, QByteArray("SELECT 2"));
        QCOMPARE(recs[1].rows, 1u);
        QVERIFY(!w.h.isInFlight());
    }

    void cursorClosedEarly()
    {
        Wire w;
        w.login();
        w.client(comPrepare("SELECT a FROM t"));
        w.serverAll({prepareOk(3, 1, 0), columnDefinition("a"), eof()});
        w.client(comExecute(3, {}, true, 1));
        w.serverAll({lenenc(1), columnDefinition("a"), eof(0x0042)}, 1);
        w.client(comFetch(3, 1));
        w.serverAll({textRow({"1"}), eof(0x0042)}, 4);
        w.client(comClose(3));
        const auto recs = w.records();
        QCOMPARE(recs.size(), 1);
        QCOMPARE(recs[0].rows, 1u);
        QCOMPARE(recs[0].error, false);
        QCOMPARE(recs[0].elapsedMs, 4.0);
        QVERIFY(!w.h.isInFlight());
    }

    void cursorOpenAtDisconnect()
    {
        Wire w;
        w.login();
        w.client(comPrepare("SELECT a FROM t"));
        w.serverAll({prepareOk(3, 1, 0), columnDefinition("a"), eof()});
        w.client(comExecute(3, {}, true, 1));
        w.serverAll({lenenc(1), columnDefinition("a"), eof(0x0042)}, 1);
        w.client(comFetch(3, 1));
        w.server(textRow({"1"}), 2);
        w.h.onDisconnectSession(QTime(0, 0), 3);
        const auto recs = w.records();
        QCOMPARE(recs.size(), 1);
        QCOMPARE(recs[0].rows, 1u);
        QCOMPARE(recs[0].sqlstate, QStringLiteral("08006"));
        QCOMPARE(recs[0].mode, QStringLiteral("mysql-prepared-response-incomplete"));
    }

    void changeUserForgetsStatements()
    {
        Wire w;
        w.login();
        w.client(comPrepare("SELECT 1"));
        w.serverAll({prepareOk(1, 1, 0), columnDefinition("1"), eof()});
        w.client(QByteArray(1, char(0x11)) + "bob" + '\0' + QByteArray(1, '\0') + "db" + '\0');
        w.server(QByteArray(1, char(0xFE)) + "mysql_native_password" + '\0' + QByteArray(20, 's'));
        w.client(QByteArray(20, 'r'), 3); // the authentication answer is not a command
        w.server(ok(), 0, 4);
        w.client(comExecute(1, {}));
        w.server(err(1243, "HY000", "unknown"));
        const auto recs = w.records();
        QCOMPARE(recs.size(), 1);
        QCOMPARE(recs[0].sql, Marker);
    }

    // ---- compression -----------------------------------------------------------------------

    void compressedFrames()
    {
        Wire w;
        w.login(Modern | ClientCompress);
        // One frame holding a whole query, the reply split over a stored and a deflated frame.
        w.h.handlerClient(compressedFrame(packet(comQuery("SELECT 1"))));
        QByteArray reply;
        for (const QByteArray& p : resultSet(1, 2, Modern))
            reply += packet(p);
        w.h.handlerMysql(compressedFrame(reply.left(10), true), 1);
        w.h.handlerMysql(compressedFrame(reply.mid(10)), 2);
        const auto recs = w.records();
        QCOMPARE(recs.size(), 1);
        QCOMPARE(recs[0].rows, 2u);
        QCOMPARE(recs[0].responseKb, float(double(reply.size()) / 1024.0));
    }

    void badCompressedFrame_data()
    {
        QTest::addColumn<QByteArray>("frame");
        const QByteArray plain = packet(comQuery("SELECT 1"));
        const QByteArray good = compressedFrame(plain);
        QByteArray shorter = good;
        shorter[4] = char(plain.size() - 1); // announces one byte less than it inflates to
        QByteArray longer = good;
        longer[4] = char(plain.size() + 1);
        QByteArray damaged = good;
        damaged[9] = char(damaged[9] ^ 0x55);
        QTest::newRow("inflates to more than announced") << shorter;
        QTest::newRow("inflates to less than announced") << longer;
        QTest::newRow("damaged stream") << damaged;
        // A zip bomb: a tiny body claiming 16 MiB, inflating to far more.
        const QByteArray bomb = compressedFrame(QByteArray(64 * 1048576, '\0'));
        QByteArray claim = bomb;
        claim[4] = char(0xFF);
        claim[5] = char(0xFF);
        claim[6] = char(0xFF);
        QTest::newRow("zip bomb") << claim;
    }

    // A frame that does not inflate to exactly its announced size stops the analysis: the
    // stream is out of step after it. What was recorded before stays.
    void badCompressedFrame()
    {
        QFETCH(QByteArray, frame);
        Wire w;
        w.login(Modern | ClientCompress);
        w.h.handlerClient(compressedFrame(packet(comQuery("SELECT 0"))));
        w.h.handlerMysql(compressedFrame(packet(ok())), 1);
        w.h.handlerClient(frame);
        QVERIFY(w.stopped());
        w.h.handlerClient(compressedFrame(packet(comQuery("SELECT 2"))));
        w.h.handlerMysql(compressedFrame(packet(ok())), 1);
        const auto recs = w.records();
        QCOMPARE(recs.size(), 1);
        QCOMPARE(recs[0].sql, QByteArray("SELECT 0"));
    }

    void stopRecordsWhatWasAsked()
    {
        Wire w;
        w.login(Modern | ClientCompress);
        w.h.handlerClient(compressedFrame(packet(comQuery("SELECT 1"))));
        QByteArray bad = compressedFrame(packet(ok()));
        bad[9] = char(bad[9] ^ 0x55);
        w.h.handlerMysql(bad, 1);
        QVERIFY(w.stopped());
        const auto recs = w.records();
        QCOMPARE(recs.size(), 1);
        QCOMPARE(recs[0].error, false);
        QCOMPARE(recs[0].mode, QStringLiteral("simple-response-incomplete"));
    }

    // A packet's 3-byte little-endian length is read as one number even when a chunk ends inside
    // the header: each length byte counts with its own weight.
    void packetLengthCutInsideTheHeader_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("cut");
        QTest::newRow("all three bytes, cut after one") << 0x010203 << 1;
        QTest::newRow("all three bytes, cut after two") << 0x010203 << 2;
        QTest::newRow("low byte only, cut after three") << 0x000041 << 3;
    }
    void packetLengthCutInsideTheHeader()
    {
        QFETCH(int, length);
        QFETCH(int, cut);
        Wire w;
        w.login();
        const QByteArray sql = "SELECT '" + QByteArray(length - 10, 'x') + "'";
        const QByteArray bytes = packet(comQuery(sql));
        QCOMPARE(bytes.size(), length + 4);
        w.h.handlerClient(bytes.first(cut));
        w.h.handlerClient(bytes.sliced(cut));
        w.server(ok());
        const auto recs = w.records();
        QCOMPARE(recs.size(), 1);
        QCOMPARE(recs[0].sql, sql);
    }
};

QTEST_GUILESS_MAIN(tst_ThreadHandler)
#include "tst_threadhandler.moc"
