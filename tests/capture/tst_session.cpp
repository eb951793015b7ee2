#include "capture/session.h"
#include "capture/statementkind.h"
#include "capture/threadhandover.h"
#include "capture/threadsession.h"
#include "support/heapbytes.h"

#include <QtTest>

namespace {

StatementRecord record(const QByteArray& sql, bool error = false, double ms = 0.5,
                       const QString& state = QString(), quint32 rows = 0)
{
    StatementRecord out;
    out.finishedAt = QDateTime::currentDateTime();
    out.elapsedMs = ms;
    out.sql = sql;
    out.requestKb = float(sql.size()) / 1024.0f;
    out.responseKb = 0.25f;
    out.rows = rows;
    out.error = error;
    out.sqlstate = state;
    out.mode = QStringLiteral("simple");
    return out;
}

PgEvent pgEvent(PgEvent::Body body)
{
    return {4, QDateTime::fromString(QStringLiteral("2024-05-01T10:00:00.250Z"), Qt::ISODateWithMs),
            std::move(body)};
}

// What a PostgreSQL collector made of its events, as one line per signal and the data's fields.
struct PgOutcome
{
    QStringList signalLines;
    QString data; // "none" without session data
};

PgOutcome drive(const QList<PgEvent>& events)
{
    Session pg;
    PgOutcome out;
    QObject::connect(&pg, &Session::add, [&](SessionData* sd) {
        sd->id = 9;
        out.signalLines << QStringLiteral("add");
    });
    QObject::connect(&pg, &Session::metadataChanged, [&](unsigned long id) {
        out.signalLines << QStringLiteral("status %1").arg(id);
    });
    QObject::connect(&pg, &Session::newQueries, [&](unsigned long id, unsigned first, unsigned n) {
        out.signalLines << QStringLiteral("queries %1 %2 %3").arg(id).arg(first).arg(n);
    });
    QObject::connect(&pg, &Session::close, [&](unsigned long id) {
        out.signalLines << QStringLiteral("close %1").arg(id);
    });
    for (const PgEvent& e : events)
        pg.postgresEvent(e);
    const SessionData* d = pg.sessionData;
    if (!d) {
        out.data = QStringLiteral("none");
        return out;
    }
    QStringList fields {QString::number(int(d->dbType)),
                        d->start.toUTC().toString(Qt::ISODateWithMs),
                        d->start.timeSpec() == Qt::LocalTime ? QStringLiteral("local")
                                                             : QStringLiteral("not-local"),
                        d->userName,
                        d->dbName,
                        pg.currentDb,
                        d->authKnown ? QStringLiteral("known") : QStringLiteral("unknown"),
                        d->auth ? QStringLiteral("auth") : QStringLiteral("no-auth"),
                        d->captureStatus,
                        d->duration.isValid() ? d->duration.toString(QStringLiteral("HH:mm:ss.zzz"))
                                              : QString(),
                        QString::fromLatin1(d->charset)};
    for (const auto& q : d->queries) {
        // The server's message only where there is one.
        const QString message
            = q->errorMessage.isEmpty() ? QString() : QLatin1Char('|') + q->errorMessage;
        fields << QStringLiteral("[%1|%2|%3|%4|%5|%6|%7|%8|%9")
                      .arg(q->query.toString(), QString::number(q->elapsedMs),
                           QString::number(q->requestKb), QString::number(q->responseKb),
                           QString::number(q->rows),
                           q->error ? QStringLiteral("err") : QStringLiteral("ok"), q->sqlstate,
                           q->mode, q->db)
                + message + QLatin1Char(']');
    }
    out.data = fields.join(QLatin1Char(' '));
    return out;
}

// What a tally counts: statements, then each kind's count.
QList<quint64> counted(const NotKeptTally& tally)
{
    QList<quint64> out {tally.statements};
    for (const quint64 n : tally.byKind)
        out << n;
    return out;
}

// The same for statements as the session would have kept them (UTF-8).
QList<quint64> counted(const QList<QByteArray>& texts)
{
    NotKeptTally tally;
    for (const QByteArray& text : texts)
        tally.add(statementKind(text), 0, 0);
    return counted(tally);
}

} // namespace

class tst_Session : public QObject
{
    Q_OBJECT

    ThreadSession* relay = nullptr;
    Session* session = nullptr;
    SessionData* data = nullptr;

    // A collector on an unstarted relay, logged in as ann (database db when given).
    void open(const QString& db = QString(), bool auth = true)
    {
        relay = new ThreadSession(-1, QStringLiteral("127.0.0.1"), 1, true);
        session = new Session(relay, Engine::MariaDB);
        connect(session, &Session::add, this, [this](SessionData* sd) {
            // The registry's part: number the data.
            sd->id = 7;
            data = sd;
        });
        emit relay->startSession(QDateTime::currentDateTime(), QStringLiteral("ann"), db, auth);
        QTRY_VERIFY(data);
    }

    void feed(const QList<StatementRecord>& records)
    {
        QSignalSpy batches(session, &Session::newQueries);
        emit relay->newQueries(records);
        QTRY_COMPARE(batches.count(), 1);
    }

private slots:
    void cleanup()
    {
        delete session;
        session = nullptr;
        data = nullptr;
        delete relay;
        relay = nullptr;
    }

    // A flood of batches from the network thread, all waiting at once, is taken in a slice of
    // this thread's time at a time: the event loop turns (a timer fires, the window answers its
    // user) before the last batch is in. Every statement is kept, in order, and the end of the
    // connection comes after them. Before, one turn of the event loop took in every batch
    // waiting, however many, and the window answered nothing meanwhile.
    void floodIsTakenInWithTurnsOfTheEventLoopBetween()
    {
        open();
        QThread network;
        network.start();
        relay->moveToThread(&network);
        constexpr int kBatches = 100;
        constexpr int kPerBatch = 200;
        const QByteArray padding(1000, 'x');
        QList<QList<StatementRecord>> batches;
        for (int b = 0; b < kBatches; ++b) {
            QList<StatementRecord> batch;
            for (int i = 0; i < kPerBatch; ++i)
                batch.append(record("SELECT " + QByteArray::number(b * kPerBatch + i) + " /* "
                                    + padding + " */"));
            batches.append(batch);
        }
        QSignalSpy closes(session, &Session::close);
        int batchesIn = 0;
        connect(session, &Session::newQueries, this, [&] { ++batchesIn; });
        // Every batch and the end are posted before this thread takes in any of them.
        QVERIFY(threadhandover::call(relay, [this, &batches] {
            for (const QList<StatementRecord>& batch : std::as_const(batches))
                emit relay->newQueries(batch);
            emit relay->disconnectSession(QTime::currentTime());
        }));
        QList<int> seen;
        QTimer tick;
        connect(&tick, &QTimer::timeout, this, [&] { seen.append(batchesIn); });
        tick.start(1);
        QTRY_COMPARE_WITH_TIMEOUT(closes.count(), 1, 60000);
        tick.stop();
        const bool turnedBetween = std::any_of(seen.cbegin(), seen.cend(),
                                               [](int in) { return in > 0 && in < kBatches; });
        QVERIFY2(turnedBetween, qPrintable(QStringLiteral("%1 ticks").arg(seen.size())));
        QCOMPARE(batchesIn, kBatches);
        QCOMPARE(int(data->queries.size()), kBatches * kPerBatch);
        for (int i = 0; i < kBatches * kPerBatch; i += 997)
            QVERIFY(data->queries[std::size_t(i)]->query.toString().startsWith(
                QStringLiteral("SELECT %1 ").arg(i)));
        QVERIFY(threadhandover::call(relay, [this] { relay->moveToThread(qApp->thread()); }));
        network.quit();
        network.wait();
    }

    // Finish times: the same moment and the same offset as Qt's own local time, on both sides of
    // a daylight saving change and of a second, in a zone that has them.
    void localClock_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QList<qint64>>("moments");
        // 2026-03-29 01:00:00 UTC: Berlin goes from +01:00 to +02:00; Sydney leaves daylight
        // saving on 2026-04-04 16:00:00 UTC.
        const qint64 berlin = Q_INT64_C(1774746000000);
        const qint64 sydney = Q_INT64_C(1775318400000);
        QTest::newRow("Europe/Berlin")
            << QByteArray("Europe/Berlin")
            << QList<qint64> {berlin - 1001, berlin - 1, berlin,          berlin + 1,
                              berlin + 999,  berlin - 1, berlin + 3600000};
        QTest::newRow("Australia/Sydney") << QByteArray("Australia/Sydney")
                                          << QList<qint64> {sydney - 1, sydney, sydney - 2, 0, -1};
        QTest::newRow("UTC") << QByteArray("UTC") << QList<qint64> {berlin, berlin + 1};
    }

    void localClock()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QList<qint64>, moments);
        const QByteArray old = qgetenv("TZ");
        const bool hadZone = qEnvironmentVariableIsSet("TZ");
        qputenv("TZ", zone);
        const auto restore = qScopeGuard([&] {
            if (hadZone)
                qputenv("TZ", old);
            else
                qunsetenv("TZ");
        });
        LocalClock clock;
        for (const qint64 ms : moments) {
            const QDateTime expected = QDateTime::fromMSecsSinceEpoch(ms);
            const QDateTime at = clock.at(ms);
            QCOMPARE(at.toMSecsSinceEpoch(), ms);
            QCOMPARE(at.offsetFromUtc(), expected.offsetFromUtc());
            // What the tables show: the wall-clock time.
            const QString shown = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");
            QCOMPARE(at.toString(shown), expected.toString(shown));
        }
    }

    void decode_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("charset");
        QTest::addColumn<QString>("text");
        QTest::newRow("utf8") << QByteArray("caf\xc3\xa9") << QByteArray("utf8")
                              << QStringLiteral("caf\u00e9");
        QTest::newRow("utf8mb4 upper case")
            << QByteArray("\xf0\x9f\x98\x80") << QByteArray("UTF8MB4")
            << QStringLiteral("\U0001F600");
        QTest::newRow("utf8mb3") << QByteArray("\xc3\xa9") << QByteArray("utf8mb3")
                                 << QStringLiteral("\u00e9");
        QTest::newRow("latin1 is code page 1252")
            << QByteArray("\xe9\x80") << QByteArray("latin1") << QStringLiteral("\u00e9\u20ac");
        QTest::newRow("cp1250") << QByteArray("\xb9") << QByteArray("cp1250")
                                << QStringLiteral("\u0105");
        QTest::newRow("cp1251") << QByteArray("\xc0\xff") << QByteArray("cp1251")
                                << QStringLiteral("\u0410\u044f");
        QTest::newRow("cp1256") << QByteArray("\xc7") << QByteArray("cp1256")
                                << QStringLiteral("\u0627");
        QTest::newRow("cp1257") << QByteArray("\xe0") << QByteArray("cp1257")
                                << QStringLiteral("\u0105");
        QTest::newRow("koi8r") << QByteArray("\xc1") << QByteArray("koi8r")
                               << QStringLiteral("\u0430");
        QTest::newRow("koi8u") << QByteArray("\xa4") << QByteArray("koi8u")
                               << QStringLiteral("\u0454");
        QTest::newRow("sjis") << QByteArray("\x82\xa0") << QByteArray("sjis")
                              << QStringLiteral("\u3042");
        QTest::newRow("cp932 extension")
            << QByteArray("\x87\x40") << QByteArray("cp932") << QStringLiteral("\u2460");
        QTest::newRow("gbk") << QByteArray("\xc4\xe3") << QByteArray("gbk")
                             << QStringLiteral("\u4f60");
        QTest::newRow("gb2312") << QByteArray("\xc4\xe3") << QByteArray("gb2312")
                                << QStringLiteral("\u4f60");
        QTest::newRow("big5") << QByteArray("\xa4\x40") << QByteArray("big5")
                              << QStringLiteral("\u4e00");
        QTest::newRow("euckr") << QByteArray("\xb0\xa1") << QByteArray("euckr")
                               << QStringLiteral("\uac00");
        // An incomplete multi-byte tail is shown, not swallowed by decoder state.
        QTest::newRow("sjis incomplete tail")
            << QByteArray("a\x82") << QByteArray("sjis") << QStringLiteral("a\ufffd");
        QTest::newRow("empty statement") << QByteArray() << QByteArray("latin1") << QString();
        QTest::newRow("other name known to the library")
            << QByteArray("\xb1") << QByteArray("latin2") << QStringLiteral("\u0105");
        QTest::newRow("unknown name falls back to utf8")
            << QByteArray("caf\xc3\xa9") << QByteArray("binary") << QStringLiteral("caf\u00e9");
        QTest::newRow("empty name falls back to utf8")
            << QByteArray("\xc3\xa9") << QByteArray() << QStringLiteral("\u00e9");
        QTest::newRow("invalid utf8 is replaced")
            << QByteArray("a\xff") << QByteArray("utf8") << QStringLiteral("a\ufffd");
    }

    void decode()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, charset);
        QFETCH(QString, text);
        QCOMPARE(decodeQuery(bytes, charset), text);
        // The cached decoder keeps no state between statements.
        QCOMPARE(decodeQuery(bytes, charset), text);
    }

    void loginCreatesData_data()
    {
        QTest::addColumn<QString>("db");
        QTest::addColumn<bool>("auth");
        QTest::newRow("with database") << QStringLiteral("shop") << true;
        QTest::newRow("without database") << QString() << true;
        QTest::newRow("failed login") << QString() << false;
    }

    void loginCreatesData()
    {
        QFETCH(QString, db);
        QFETCH(bool, auth);
        open(db, auth);
        QCOMPARE(data->dbType, Engine::MariaDB);
        QCOMPARE(data->userName, QStringLiteral("ann"));
        QCOMPARE(data->dbName, db);
        QCOMPARE(data->auth, auth);
        QCOMPARE(data->charset, QByteArray("utf8"));
        QVERIFY(!data->duration.isValid());
        QCOMPARE(session->currentDb, db);
        QCOMPARE(data->parent(), session);
        // A second report changes nothing.
        QSignalSpy adds(session, &Session::add);
        emit relay->startSession(QDateTime::currentDateTime(), QStringLiteral("bob"),
                                 QStringLiteral("x"), true);
        QCoreApplication::processEvents();
        QCOMPARE(adds.count(), 0);
        QCOMPARE(data->userName, QStringLiteral("ann"));
    }

    // Every field of a record reaches its query; a batch is announced with its first position
    // and count, and the totals follow.
    void recordFields()
    {
        open();
        QSignalSpy batches(session, &Session::newQueries);
        StatementRecord plain = record("select 1");
        plain.mode.clear();
        StatementRecord failed = record("select 2", true, 2.0, QStringLiteral("42000"));
        failed.mode.clear();
        StatementRecord wide = record("select 4", false, 0.5, QString(), 4294967295u);
        emit relay->newQueries({plain, failed, wide});
        QTRY_COMPARE(batches.count(), 1);
        QCOMPARE(batches.at(0).at(0).value<unsigned long>(), 7ul);
        QCOMPARE(batches.at(0).at(1).toUInt(), 0u);
        QCOMPARE(batches.at(0).at(2).toUInt(), 3u);
        QCOMPARE(data->queries.size(), size_t(3));
        QCOMPARE(data->queries[0]->sqlstate, QString());
        QCOMPARE(data->queries[0]->mode, QString());
        QCOMPARE(data->queries[1]->sqlstate, QStringLiteral("42000"));
        QCOMPARE(data->queries[1]->mode, QString());
        QVERIFY(data->queries[1]->error);
        QCOMPARE(data->queries[2]->rows, quint32(4294967295u));
        QCOMPARE(data->queries[2]->mode, QStringLiteral("simple"));
        QCOMPARE(data->totalRows, quint64(4294967295u));
        QCOMPARE(data->maxElapsedMs, 2.0);
        QCOMPARE(data->totalElapsedMs, 3.0);

        emit relay->newQueries({record("select 5")});
        QTRY_COMPARE(batches.count(), 2);
        QCOMPARE(batches.at(1).at(1).toUInt(), 3u);
        QCOMPARE(batches.at(1).at(2).toUInt(), 1u);
    }

    // A connection whose analysis stops is listed as unavailable, with the reason's stable name:
    // before the login was read with empty names and an unknown login, after it with the login's
    // user; statements recorded before the stop stay. A failed login is not a stop of that kind.
    void stoppedAnalysis_data()
    {
        QTest::addColumn<bool>("loggedIn");
        QTest::addColumn<int>("reason");
        QTest::addColumn<QString>("status");
        QTest::newRow("tls before the login")
            << false << int(CaptureStop::Tls) << QStringLiteral("mysql-tls");
        QTest::newRow("tls after the login")
            << true << int(CaptureStop::Tls) << QStringLiteral("mysql-tls");
        QTest::newRow("replication after the login")
            << true << int(CaptureStop::Replication) << QStringLiteral("mysql-replication");
        QTest::newRow("failed login") << true << int(CaptureStop::LoginFailed) << QString();
    }
    void stoppedAnalysis()
    {
        QFETCH(bool, loggedIn);
        QFETCH(int, reason);
        QFETCH(QString, status);
        relay = new ThreadSession(-1, QStringLiteral("127.0.0.1"), 1, true);
        session = new Session(relay, Engine::MariaDB);
        QSignalSpy adds(session, &Session::add);
        QSignalSpy changed(session, &Session::metadataChanged);
        connect(session, &Session::add, this, [this](SessionData* sd) {
            sd->id = 7;
            data = sd;
        });
        const QDateTime start = QDateTime::currentDateTime();
        if (loggedIn) {
            emit relay->startSession(start, QStringLiteral("ann"), QStringLiteral("shop"), true);
            emit relay->newQueries({record("select 1")});
        }
        emit relay->captureStopped(start, loggedIn ? QStringLiteral("ann") : QString(),
                                   loggedIn ? QStringLiteral("shop") : QString(),
                                   CaptureStop(reason));
        if (!loggedIn && status.isEmpty()) {
            QCoreApplication::processEvents();
            QCOMPARE(adds.count(), 0);
            return;
        }
        QTRY_COMPARE(adds.count(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(data->captureStatus, status);
        QCOMPARE(data->userName, loggedIn ? QStringLiteral("ann") : QString());
        QCOMPARE(data->dbName, loggedIn ? QStringLiteral("shop") : QString());
        QCOMPARE(data->authKnown, loggedIn);
        QCOMPARE(data->queries.size(), size_t(loggedIn ? 1 : 0));
        QCOMPARE(changed.count(), loggedIn && !status.isEmpty() ? 1 : 0);
        QCOMPARE(data->dbType, Engine::MariaDB);
    }

    void fastStatementsKeepMaxAtOne()
    {
        open();
        feed({record("select 1", false, 0.1), record("select 2", false, 0.9)});
        QCOMPARE(data->maxElapsedMs, 1.0);
    }

    void setNamesAppliesToLaterRecords()
    {
        open();
        feed({record("SET NAMES 'latin1'"), record("select '\xe9'")});
        QCOMPARE(data->charset, QByteArray("latin1"));
        QCOMPARE(data->queries[1]->query, QStringLiteral("select '\u00e9'"));
    }

    // The server's message is in the connection's character set, like the statement.
    void errorMessageDecodedLikeTheStatement()
    {
        open();
        StatementRecord failed = record("select * from t\xe9", true, 1.0, QStringLiteral("42S02"));
        failed.errorMessage = "Table 'shop.t\xe9' doesn't exist";
        feed({record("SET NAMES latin1"), failed, record("select 1")});
        QCOMPARE(data->queries[1]->errorMessage,
                 QStringLiteral("Table 'shop.t\u00e9' doesn't exist"));
        QVERIFY(data->queries[2]->errorMessage.isEmpty());
    }

    void setNamesWithCollation()
    {
        open();
        feed({record("SET NAMES utf8mb4 COLLATE utf8mb4_unicode_ci")});
        QCOMPARE(data->charset, QByteArray("utf8mb4"));
        feed({record("\xc5\xbf"
                     "et names latin1")});
        QCOMPARE(data->charset, QByteArray("latin1"));
    }

    void statementText_data()
    {
        QTest::addColumn<QByteArray>("sql");
        QTest::addColumn<bool>("error");
        QTest::addColumn<QString>("db");
        QTest::newRow("use with quotes")
            << QByteArray("USE `shop`;") << false << QStringLiteral("shop");
        QTest::newRow("use lower case")
            << QByteArray("use 'a\"b'") << false << QStringLiteral("ab");
        QTest::newRow("failed use") << QByteArray("use nowhere") << true << QStringLiteral("start");
        QTest::newRow("use after blanks")
            << QByteArray("  use x") << false << QStringLiteral("start");
        QTest::newRow("use after comment")
            << QByteArray("/* c */ use x") << false << QStringLiteral("start");
        QTest::newRow("other statement")
            << QByteArray("select 1") << false << QStringLiteral("start");
        // Read as characters, letter case aside: the long s folds onto s.
        QTest::newRow("use with a long s") << QByteArray("u\xc5\xbf"
                                                         "e x")
                                           << false << QStringLiteral("x");
        QTest::newRow("use of a name beyond ASCII")
            << QByteArray("USE caf\xc3\xa9") << false << QStringLiteral("caf\u00e9");
    }

    // Only a successful statement that starts with the keyword changes the current database;
    // the session's first database never changes that way.
    void statementText()
    {
        QFETCH(QByteArray, sql);
        QFETCH(bool, error);
        QFETCH(QString, db);
        open(QStringLiteral("start"));
        QSignalSpy names(session, &Session::setDbName);
        feed({record(sql, error), record("select 1")});
        QCOMPARE(data->queries[0]->db, db);
        QCOMPARE(data->queries[1]->db, db);
        QCOMPARE(session->currentDb, db);
        QCOMPARE(data->dbName, QStringLiteral("start"));
        QCOMPARE(names.count(), 0);
    }

    // Texts the session already holds were stored again for every statement: the same statement,
    // a prepared statement executed again, the same mode and database.
    void repeatedTextKeptOnce_data()
    {
        QTest::addColumn<QByteArray>("charset");
        QTest::addColumn<QByteArray>("sql");
        QTest::newRow("utf8, ascii") << QByteArray("utf8mb4") << QByteArray("SELECT c FROM t");
        QTest::newRow("utf8, accented") << QByteArray("utf8") << QByteArray("SELECT '\xc3\xa9'");
        QTest::newRow("latin1") << QByteArray("latin1") << QByteArray("SELECT '\xe9'");
    }
    void repeatedTextKeptOnce()
    {
        QFETCH(QByteArray, charset);
        QFETCH(QByteArray, sql);
        open(QStringLiteral("shop"));
        data->charset = charset;
        constexpr int kRepeats = 1000;
        const QByteArray padded = sql + " /*" + QByteArray(1000, 'p') + "*/";
        QList<StatementRecord> records;
        for (int i = 0; i < kRepeats; ++i)
            records << record(padded);
        const qint64 before = heapBytesInUse();
        feed(records);
        records.clear();
        const qint64 grown = heapBytesInUse() - before;
        QCOMPARE(data->queries.size(), std::size_t(kRepeats));
        const Query& first = *data->queries.front();
        const Query& last = *data->queries.back();
        QCOMPARE(last.query.toString(), decodeQuery(padded, charset));
        QVERIFY(first.query.sharesWith(last.query));
        QVERIFY(first.mode.sharesWith(last.mode));
        QVERIFY(first.db.sharesWith(last.db));
        // A thousand copies of a 1 KiB text would be 1 MiB (2 MiB as UTF-16).
        QVERIFY2(grown < kRepeats * 200, qPrintable(QString::number(grown)));
    }

    // A statement of tens of MiB was decoded into UTF-16 and kept at twice its size (and more
    // at the peak); it is kept as the UTF-8 bytes that came.
    void largeStatementKeptOnce_data()
    {
        QTest::addColumn<int>("mib");
        QTest::newRow("one piece past 16 MiB") << 20;
        QTest::newRow("three pieces") << 40;
    }
    void largeStatementKeptOnce()
    {
        QFETCH(int, mib);
        open();
        const qsizetype size = qsizetype(mib) * 1024 * 1024;
        QByteArray sql = "SELECT LENGTH('" + QByteArray(size - 17, 'a') + "')";
        const qint64 before = heapBytesInUse();
        {
            QList<StatementRecord> records {record(sql)};
            sql = QByteArray(); // the record holds the only copy, as the analyser's does
            feed(records);
        }
        const qint64 grown = heapBytesInUse() - before;
        QCOMPARE(data->queries.size(), std::size_t(1));
        const SqlText& kept = data->queries.front()->query;
        QCOMPARE(kept.utf8Size(), size);
        QVERIFY(kept.utf8().startsWith("SELECT LENGTH('aaa"));
        QVERIFY(kept.utf8().endsWith("aa')"));
        // The bytes that came are kept (released with the record here, so they count).
        QVERIFY2(grown < qint64(double(size) * 0.2), qPrintable(QString::number(grown)));
    }

    // Under a load test the kept statements filled memory until the kernel ended the program,
    // and every session with it. While keeping is off a batch is announced as not kept, each
    // text in UTF-8 as the session would have kept it, and nothing of it is appended; what a
    // statement changes in the connection's state is followed all the same, so the statements
    // kept afterwards read as before.
    void statementsNotKept_data()
    {
        QTest::addColumn<QList<QByteArray>>("sqls");
        QTest::addColumn<QList<bool>>("errors");
        QTest::addColumn<QList<QByteArray>>("texts");
        QTest::addColumn<QString>("db");
        QTest::addColumn<QByteArray>("charset");
        QTest::newRow("plain statements")
            << QList<QByteArray> {"select 1", "insert into t values (2)"}
            << QList<bool> {false, false}
            << QList<QByteArray> {"select 1", "insert into t values (2)"} << QStringLiteral("start")
            << QByteArray("utf8");
        QTest::newRow("use is followed")
            << QList<QByteArray> {"USE `shop`;", "select 1"} << QList<bool> {false, false}
            << QList<QByteArray> {"USE `shop`;", "select 1"} << QStringLiteral("shop")
            << QByteArray("utf8");
        QTest::newRow("failed use is not followed")
            << QList<QByteArray> {"use nowhere"} << QList<bool> {true}
            << QList<QByteArray> {"use nowhere"} << QStringLiteral("start") << QByteArray("utf8");
        QTest::newRow("use after blanks is not followed")
            << QList<QByteArray> {"  use x"} << QList<bool> {false} << QList<QByteArray> {"  use x"}
            << QStringLiteral("start") << QByteArray("utf8");
        QTest::newRow("set names applies to the records after it")
            << QList<QByteArray> {"SET NAMES 'latin1'", "select '\xe9'"}
            << QList<bool> {false, false}
            << QList<QByteArray> {"SET NAMES 'latin1'", "select '\xc3\xa9'"}
            << QStringLiteral("start") << QByteArray("latin1");
    }

    void statementsNotKept()
    {
        QFETCH(QList<QByteArray>, sqls);
        QFETCH(QList<bool>, errors);
        QFETCH(QList<QByteArray>, texts);
        QFETCH(QString, db);
        QFETCH(QByteArray, charset);
        open(QStringLiteral("start"));
        feed({record("select 0")});
        session->setKeepStatements(false);
        QVERIFY(!session->keepsStatements());
        QSignalSpy kept(session, &Session::newQueries);
        QSignalSpy notKept(session, &Session::queriesNotKept);
        QList<StatementRecord> records;
        for (qsizetype i = 0; i < sqls.size(); ++i)
            records << record(sqls.at(i), errors.at(i));
        emit relay->newQueries(records);
        QTRY_COMPARE(notKept.count(), 1);
        QCOMPARE(kept.count(), 0);
        QCOMPARE(notKept.first().at(0).value<unsigned long>(), 7ul);
        QCOMPARE(counted(notKept.first().at(1).value<NotKeptTally>()), counted(texts));
        QCOMPARE(data->queries.size(), std::size_t(1));
        QCOMPARE(data->charset, charset);

        // Kept again, after the statements kept before.
        session->setKeepStatements(true);
        feed({record(charset == "latin1" ? QByteArray("select '\xe9'") : QByteArray("select 2"))});
        QCOMPARE(kept.count(), 1);
        QCOMPARE(kept.first().at(1).toUInt(), 1u);
        QCOMPARE(data->queries.size(), std::size_t(2));
        QCOMPARE(data->queries[1]->db, db);
        if (charset == "latin1")
            QCOMPARE(data->queries[1]->query, QStringLiteral("select '\u00e9'"));
    }

    // A statement not kept holds no memory once its batch is through, however large it is.
    void largeStatementNotKeptHoldsNothing()
    {
        open();
        session->setKeepStatements(false);
        QSignalSpy notKept(session, &Session::queriesNotKept);
        const qsizetype size = qsizetype(20) * 1024 * 1024;
        const qint64 before = heapBytesInUse();
        {
            QList<StatementRecord> records {
                record("SELECT LENGTH('" + QByteArray(size - 17, 'a') + "')")};
            emit relay->newQueries(records);
        }
        QTRY_COMPARE(notKept.count(), 1);
        notKept.clear();
        QCOMPARE(data->queries.size(), std::size_t(0));
        const qint64 grown = heapBytesInUse() - before;
        QVERIFY2(grown < 64 * 1024, qPrintable(QString::number(grown)));
    }

    // A PostgreSQL collector's statements are not kept either while keeping is off; its other
    // events are taken as ever.
    void postgresStatementsNotKept()
    {
        Session pg;
        pg.setKeepStatements(false);
        QObject::connect(&pg, &Session::add, [](SessionData* sd) { sd->id = 9; });
        QSignalSpy kept(&pg, &Session::newQueries);
        QSignalSpy notKept(&pg, &Session::queriesNotKept);
        QSignalSpy closed(&pg, &Session::close);
        pg.postgresEvent(
            pgEvent(PgLogin {QStringLiteral("ann"), QStringLiteral("shop"), {}, true, {}}));
        pg.postgresStatements({record("select 1"), record("update t set a = 'x\xc3\xa9'")});
        pg.postgresEvent(pgEvent(PgDisconnected {1500}));
        QCOMPARE(kept.count(), 0);
        QCOMPARE(notKept.count(), 1);
        QCOMPARE(notKept.first().at(0).value<unsigned long>(), 9ul);
        QCOMPARE(counted(notKept.first().at(1).value<NotKeptTally>()),
                 counted({"select 1", "update t set a = 'x\xc3\xa9'"}));
        QCOMPARE(closed.count(), 1);
        QVERIFY(pg.sessionData);
        QCOMPARE(pg.sessionData->queries.size(), std::size_t(0));
        QCOMPARE(pg.sessionData->duration, QTime(0, 0, 1, 500));
    }

    void failedSetNamesKeepsCharset()
    {
        open();
        feed({record("set names latin1", true), record("select '\xc3\xa9'")});
        QCOMPARE(data->charset, QByteArray("utf8"));
        QCOMPARE(data->queries[1]->query, QStringLiteral("select '\u00e9'"));
    }

    void databaseChanges()
    {
        open();
        QSignalSpy names(session, &Session::setDbName);
        emit relay->newDbName(QStringLiteral("a"));
        feed({record("select 1")});
        emit relay->newDbName(QStringLiteral("b"));
        feed({record("select 2")});
        QCOMPARE(names.count(), 2);
        for (const QVariantList& announced : std::as_const(names)) {
            QCOMPARE(announced.at(0).value<unsigned long>(), 7ul);
            QCOMPARE(announced.at(1).toString(), QStringLiteral("a"));
        }
        QCOMPARE(data->dbName, QStringLiteral("a"));
        QCOMPARE(data->queries[0]->db, QStringLiteral("a"));
        QCOMPARE(data->queries[1]->db, QStringLiteral("b"));
    }

    void endOfConnection()
    {
        open();
        QSignalSpy closes(session, &Session::close);
        emit relay->disconnectSession(QTime(1, 2, 3, 4));
        QTRY_COMPARE(closes.count(), 1);
        QCOMPARE(closes.at(0).at(0).value<unsigned long>(), 7ul);
        QCOMPARE(data->duration, QTime(1, 2, 3, 4));
    }

    // Before a login ended nothing is collected, but the end still reports, with id 0.
    void reportsBeforeLogin()
    {
        relay = new ThreadSession(-1, QStringLiteral("127.0.0.1"), 1, true);
        session = new Session(relay, Engine::MySQL);
        QSignalSpy batches(session, &Session::newQueries);
        QSignalSpy names(session, &Session::setDbName);
        QSignalSpy closes(session, &Session::close);
        emit relay->newQueries({record("select 1")});
        emit relay->newDbName(QStringLiteral("a"));
        emit relay->disconnectSession(QTime(0, 0));
        QTRY_COMPARE(closes.count(), 1);
        QCOMPARE(closes.at(0).at(0).value<unsigned long>(), 0ul);
        QCOMPARE(batches.count(), 0);
        QCOMPARE(names.count(), 0);
        QVERIFY(!session->resetHistory());
    }

    void dataDestroyedElsewhere()
    {
        open();
        delete data;
        data = nullptr;
        QSignalSpy batches(session, &Session::newQueries);
        QSignalSpy closes(session, &Session::close);
        emit relay->newQueries({record("select 1")});
        emit relay->disconnectSession(QTime(0, 0));
        QTRY_COMPARE(closes.count(), 1);
        QCOMPARE(closes.at(0).at(0).value<unsigned long>(), 0ul);
        QCOMPARE(batches.count(), 0);
    }

    void resetHistoryStartsAfresh()
    {
        open(QStringLiteral("first"));
        feed({record("SET NAMES latin1"), record("use second")});
        SessionData* old = data;
        SessionData* fresh = session->resetHistory();
        QVERIFY(fresh);
        QVERIFY(fresh != old);
        QCOMPARE(fresh->id, 7u);
        QCOMPARE(fresh->dbName, QStringLiteral("second"));
        QCOMPARE(fresh->userName, QStringLiteral("ann"));
        QCOMPARE(fresh->dbType, Engine::MariaDB);
        QCOMPARE(fresh->charset, QByteArray("latin1"));
        QCOMPARE(fresh->start, old->start);
        QVERIFY(fresh->queries.empty());
        QCOMPARE(fresh->totalElapsedMs, 0.0);
        QCOMPARE(fresh->maxElapsedMs, 1.0);
        QCOMPARE(old->queries.size(), size_t(2));
        QCOMPARE(session->sessionData.data(), fresh);
        delete old;
    }

    // Deleting a live collector closes its connection: the relay receives stop.
    void deletingStopsRelay()
    {
        relay = new ThreadSession(-1, QStringLiteral("127.0.0.1"), 1, true);
        QSignalSpy destroyed(relay, &QObject::destroyed);
        session = new Session(relay, Engine::MySQL);
        delete session;
        session = nullptr;
        QTRY_COMPARE(destroyed.count(), 1);
        relay = nullptr;
    }

    // Capture events of one PostgreSQL connection, as the relay reports them, and what the
    // collector keeps of them.
    void postgresEvents_data()
    {
        QTest::addColumn<QList<PgEvent>>("events");
        QTest::addColumn<QStringList>("signalLines");
        QTest::addColumn<QString>("data");

        const PgEvent login
            = pgEvent(PgLogin {QStringLiteral("ann"), QStringLiteral("shop"), {}, true, {}});
        PgStatement selected;
        selected.record.sql = QStringLiteral("SELECT 'żółw ✓'").toUtf8();
        selected.record.mode = QStringLiteral("simple-batch");
        selected.record.elapsedMs = 1.5;
        selected.record.requestKb = float(3000 / 1024.0);
        selected.record.responseKb = float(10240 / 1024.0);
        selected.record.rows = 2;
        const PgEvent select = pgEvent(selected);
        PgStatement failedStatement;
        failedStatement.record.sql = "SELECT x";
        failedStatement.record.mode = QStringLiteral("extended");
        failedStatement.record.error = true;
        failedStatement.record.sqlstate = QStringLiteral("42703");
        failedStatement.phase = PgProtocol::Frontend::Execute;
        const PgEvent failed = pgEvent(failedStatement);
        const auto bye = [](qint64 ms) { return pgEvent(PgDisconnected {ms}); };
        const QString start = QStringLiteral("2024-05-01T10:00:00.250Z");
        const QString encrypted
            = QStringLiteral("Encrypted connection: traffic forwarded; SQL profiling unavailable");
        const QString limit = QStringLiteral(
            "PostgreSQL observation metadata limit reached; traffic still forwarded");

        QTest::newRow("normal-login")
            << QList<PgEvent> {login, select, failed, bye(2500)}
            << QStringList {"add", "queries 9 0 1", "queries 9 1 1", "close 9"}
            << "3 " + start
                + QStringLiteral(" local ann shop shop known auth  00:00:02.500 utf8"
                                 " [SELECT 'żółw ✓'|1.5|2.92969|10|2|ok||simple-batch|shop]"
                                 " [SELECT x|0|0|0|0|err|42703|extended|shop]");
        PgStatement explainedStatement = failedStatement;
        explainedStatement.record.errorMessage = "column \"x\" does not exist";
        QTest::newRow("failed-with-message") << QList<PgEvent> {login, pgEvent(explainedStatement)}
                                             << QStringList {"add", "queries 9 0 1"}
                                             << "3 " + start
                + QStringLiteral(" local ann shop shop known auth   utf8"
                                 " [SELECT x|0|0|0|0|err|42703|extended|shop"
                                 "|column \"x\" does not exist]");
        QTest::newRow("failed-login") << QList<PgEvent> {pgEvent(PgLogin {QStringLiteral("ann"),
                                                                          QStringLiteral("shop"),
                                                                          {},
                                                                          false,
                                                                          QStringLiteral("28P01")}),
                                                         bye(10)}
                                      << QStringList {"add", "close 9"}
                                      << "3 " + start
                + QStringLiteral(" local ann shop shop known no-auth  00:00:00.010 utf8");
        QTest::newRow("session-without-anything-known")
            << QList<PgEvent> {pgEvent(PgLogin {})} << QStringList {"add"}
            << "3 " + start + QStringLiteral(" local    known no-auth   utf8");
        QTest::newRow("encrypted")
            << QList<PgEvent> {pgEvent(PgUnavailable {CaptureStop::PgEncrypted}), bye(5)}
            << QStringList {"add", "status 9", "close 9"}
            << "3 " + start + QStringLiteral(" local    unknown auth ") + encrypted
                + QStringLiteral(" 00:00:00.005 utf8");
        QTest::newRow("server-unreachable")
            << QList<PgEvent> {pgEvent(PgTransportError {QStringLiteral("refused")}), bye(0)}
            << QStringList {"add", "status 9", "close 9"}
            << "3 " + start + QStringLiteral(" local    unknown auth refused 00:00:00.000 utf8");
        QTest::newRow("status-later-replaces-text")
            << QList<PgEvent> {login, select, pgEvent(PgUnavailable {CaptureStop::PgMetadataLimit}),
                               pgEvent(PgLogin {})}
            << QStringList {"add", "queries 9 0 1", "status 9"}
            << "3 " + start + QStringLiteral(" local ann shop shop known auth ") + limit
                + QStringLiteral("  utf8 [SELECT 'żółw ✓'|1.5|2.92969|10|2|ok||simple-batch|shop]");
        QTest::newRow("query-before-session-dropped")
            << QList<PgEvent> {select, bye(1)} << QStringList {} << QStringLiteral("none");
        QTest::newRow("duration-at-limit")
            << QList<PgEvent> {login, bye(2147483647)} << QStringList {"add", "close 9"}
            << "3 " + start + QStringLiteral(" local ann shop shop known auth  20:31:23.647 utf8");
        QTest::newRow("duration-past-limit-clamped")
            << QList<PgEvent> {login, bye(1'000'000'000'000)} << QStringList {"add", "close 9"}
            << "3 " + start + QStringLiteral(" local ann shop shop known auth  20:31:23.647 utf8");
    }

    void postgresEvents()
    {
        QFETCH(QList<PgEvent>, events);
        QFETCH(QStringList, signalLines);
        QFETCH(QString, data);
        const PgOutcome out = drive(events);
        QCOMPARE(out.signalLines, signalLines);
        QCOMPARE(out.data, data);
    }

    void postgresCollectorIsEmpty()
    {
        Session pg;
        QCOMPARE(pg.dbType, Engine::MySQL);
        QVERIFY(!pg.sessionData);
        QVERIFY(pg.currentDb.isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_Session)
#include "tst_session.moc"
