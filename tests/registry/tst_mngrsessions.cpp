#include "capture/session.h"
#include "capture/threadsession.h"
#include "registry/mngrsessions.h"
#include "sessions/sessiondata.h"
#include "support/capturedriver.h"

#include <QAbstractItemModelTester>
#include <QPointer>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>

namespace {

PgEvent captureEvent(quint64 connection, PgEvent::Body body)
{
    return {connection,
            QDateTime::fromString(QStringLiteral("2024-05-01T10:00:00.000Z"), Qt::ISODateWithMs),
            std::move(body)};
}

PgEvent opened(quint64 connection, const QString& user = QStringLiteral("app"))
{
    return captureEvent(connection, PgLogin {user, QStringLiteral("shop"), {}, true, {}});
}

PgEvent statement(quint64 connection, const QString& sql)
{
    PgStatement s;
    s.record.sql = sql.toUtf8();
    s.record.mode = QStringLiteral("simple-batch");
    return captureEvent(connection, s);
}

PgEvent unavailable(quint64 connection, CaptureStop reason)
{
    return captureEvent(connection, PgUnavailable {reason});
}

PgEvent disconnected(quint64 connection)
{
    return captureEvent(connection, PgDisconnected {1500});
}

// Writes every session-level signal of the registry as one short line, in order.
class SignalLog : public QObject
{
public:
    explicit SignalLog(MngrSessions& mngr)
    {
        connect(&mngr, &MngrSessions::addSession, this,
                [this](unsigned long id) { lines << QStringLiteral("add %1").arg(id); });
        connect(&mngr, &MngrSessions::closeSession, this,
                [this](unsigned long id) { lines << QStringLiteral("close %1").arg(id); });
        connect(&mngr, &MngrSessions::removeSession, this,
                [this](unsigned long id) { lines << QStringLiteral("remove %1").arg(id); });
        connect(&mngr, &MngrSessions::newQueriesSession, this,
                [this](unsigned long id, unsigned int first, unsigned int count) {
                    lines << QStringLiteral("queries %1 %2 %3").arg(id).arg(first).arg(count);
                });
        connect(&mngr, &MngrSessions::setDbName, this, [this](unsigned long id, QString name) {
            lines << QStringLiteral("db %1 %2").arg(id).arg(name);
        });
        connect(&mngr, &MngrSessions::metadataChanged, this,
                [this](unsigned long id) { lines << QStringLiteral("status %1").arg(id); });
        connect(&mngr, &MngrSessions::queriesNotKeptSession, this,
                [this](unsigned long id, unsigned int count) {
                    lines << QStringLiteral("not kept %1 %2").arg(id).arg(count);
                });
    }
    QStringList lines;
};

// Steps of a scenario: "open C", "query C", "bye C" (C a connection name), "clear", "drop" (new
// statements are no longer kept), "keep" (they are again).
void run(CaptureDriver& capture, const QStringList& steps)
{
    for (const QString& step : steps) {
        const QStringList words = step.split(QLatin1Char(' '));
        const QString verb = words.value(0);
        const QString name = words.value(1);
        if (verb == QLatin1String("open"))
            capture.open(name);
        else if (verb == QLatin1String("query"))
            capture.query(name);
        else if (verb == QLatin1String("bye"))
            capture.bye(name);
        else if (verb == QLatin1String("clear"))
            capture.mngr.clearAllSessions();
        else if (verb == QLatin1String("drop"))
            capture.mngr.setKeepStatements(false);
        else if (verb == QLatin1String("keep"))
            capture.mngr.setKeepStatements(true);
        else
            QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
    }
}

bool collectorHasPostgresPath()
{
    return Session::staticMetaObject.indexOfMethod("postgresEvent(PgEvent)") >= 0;
}

} // namespace

class tst_MngrSessions : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void signalSequences_data();
    void signalSequences();
    void idsInAnnouncementOrder();
    void manyClientsManyStatements();
    void idsDoNotWrap_data();
    void idsDoNotWrap();
    void freeIdsSkipIdsGivenThisRun();
    void typeCounters_data();
    void typeCounters();
    void countQueriesGroupResets();
    void batchBounds();
    void databaseNamesAreForwarded();
    void sessionIndexFollowsTrimsAndReentries();
    void hiddenSessionIsFoundById();
    void archivedSessions();
    void postgresRouting();
    void postgresBatchesGroupStatements();
    void stopReachesPostgresConnections();
    void stopReachesRelays();
    void destructionStopsLiveSessions();
    void modelsPassTheTester();
    void clearAllFreesStatementsLater_data();
    void clearAllFreesStatementsLater();
    void clearAllFreesManyMegabytes();
    void statementsNotKeptWhileMemoryIsShort_data();
    void statementsNotKeptWhileMemoryIsShort();
    void statementsNotKeptStillCountByType();
    void postgresStatementsNotKept();
};

void tst_MngrSessions::init()
{
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
}

void tst_MngrSessions::signalSequences_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("limit 1, two open, first closes")
        << 1 << QStringList {"open a", "open b", "bye a"}
        << QStringList {"add 1", "add 2", "close 1", "remove 1"};
    QTest::newRow("limit 1, all live: history grows past the limit")
        << 1 << QStringList {"open a", "open b", "open c", "bye b"}
        << QStringList {"add 1", "add 2", "add 3", "close 2", "remove 2"};
    QTest::newRow("limit 2, closed ones trimmed oldest first")
        << 2 << QStringList {"open a", "bye a", "open b", "bye b", "open c"}
        << QStringList {"add 1", "close 1", "add 2", "close 2", "remove 1", "add 3"};
    QTest::newRow("limit 1, a newcomer outlives the closed one at once")
        << 1 << QStringList {"open a", "bye a", "open b"}
        << QStringList {"add 1", "close 1", "remove 1", "add 2"};
    QTest::newRow("statements are announced per batch")
        << 5 << QStringList {"open a", "query a", "query a"}
        << QStringList {"add 1", "queries 1 0 1", "queries 1 1 1"};
    QTest::newRow("clear removes closed and live sessions")
        << 5 << QStringList {"open a", "bye a", "open b", "clear"}
        << QStringList {"add 1", "close 1", "add 2", "remove 1", "remove 2"};
    QTest::newRow("re-entry after a clear keeps the id, indexes restart at 0")
        << 5 << QStringList {"open a", "query a", "query a", "clear", "query a", "bye a"}
        << QStringList {"add 1", "queries 1 0 1", "queries 1 1 1", "remove 1",
                        "add 1", "queries 1 0 1", "close 1"};
    QTest::newRow("silent close of a hidden session")
        << 5 << QStringList {"open a", "query a", "clear", "bye a"}
        << QStringList {"add 1", "queries 1 0 1", "remove 1"};
    QTest::newRow("new sessions after a clear number on")
        << 5 << QStringList {"open a", "clear", "open b", "bye a", "bye b"}
        << QStringList {"add 1", "remove 1", "add 2", "close 2"};
    QTest::newRow("re-entry trims like an announcement")
        << 1 << QStringList {"open a", "open b", "bye b", "clear", "query a"}
        << QStringList {"add 1",    "add 2", "close 2",      "remove 2",
                        "remove 1", "add 1", "queries 1 0 1"};
}

void tst_MngrSessions::signalSequences()
{
    QFETCH(int, limit);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);
    MngrSessions mngr(nullptr, nullptr, limit);
    CaptureDriver capture(mngr);
    SignalLog log(mngr);
    run(capture, steps);
    QCOMPARE(log.lines, expected);
}

void tst_MngrSessions::idsInAnnouncementOrder()
{
    MngrSessions mngr(nullptr, nullptr, 10);
    CaptureDriver capture(mngr);
    for (int i = 0; i < 5; ++i)
        capture.open(QString::number(100 - i));
    QCOMPARE(mngr.history().size(), std::size_t(5));
    for (unsigned i = 0; i < 5; ++i) {
        QCOMPARE(mngr.getSessionData(i)->id, i + 1);
        QCOMPARE(mngr.getSessionIndex(i + 1), int(i));
    }
    QCOMPARE(mngr.getSessionData(5), nullptr);
    QCOMPARE(mngr.getSessionIndex(6), -1);
    QCOMPARE(mngr.getSessionIndex(0), -1);
}

void tst_MngrSessions::manyClientsManyStatements()
{
    MngrSessions mngr(nullptr, nullptr, 10000);
    CaptureDriver capture(mngr);
    SignalLog log(mngr);
    constexpr int kClients = 20;
    constexpr int kStatements = 500;
    constexpr int kBatch = 50; // records per hand-over, as the analyser batches them
    for (int c = 0; c < kClients; ++c)
        capture.open(QString::number(c));
    const QList<CapturedStatement> batch(kBatch, {.sql = QStringLiteral("UPDATE t SET a=1")});
    for (int s = 0; s < kStatements / kBatch; ++s) {
        for (int c = 0; c < kClients; ++c)
            capture.batch(QString::number(c), batch);
    }
    for (int c = 0; c < kClients; ++c)
        capture.bye(QString::number(c));

    QStringList adds = log.lines.filter(QRegularExpression(QStringLiteral("^add ")));
    QStringList closes = log.lines.filter(QRegularExpression(QStringLiteral("^close ")));
    QStringList expectedAdds, expectedCloses;
    for (int id = 1; id <= kClients; ++id) {
        expectedAdds << QStringLiteral("add %1").arg(id);
        expectedCloses << QStringLiteral("close %1").arg(id);
    }
    QCOMPARE(adds, expectedAdds);
    QCOMPARE(closes, expectedCloses);
    qint64 announced = 0;
    for (const QString& line : log.lines.filter(QRegularExpression(QStringLiteral("^queries "))))
        announced += line.section(QLatin1Char(' '), 3, 3).toLongLong();
    QCOMPARE(announced, qint64(kClients) * kStatements);
    QCOMPARE(mngr.topQueriesTotal(), qint64(kClients) * kStatements);
    const QList<qint32> counts = mngr.countQueriesGroup();
    QCOMPARE(counts, (QList<qint32> {kClients * kStatements, 0, kClients * kStatements, 0, 0, 0}));
    for (unsigned id = 1; id <= kClients; ++id)
        QCOMPARE(mngr.sessionById(id)->queries.size(), std::size_t(kStatements));
}

// An archive holding id 4294967295 left the 32-bit count no id above it: new sessions wrapped to
// low ids that were archived or still shown. An archived id at the last 64-bit id then made the
// registry drop every new session: clients were served, nothing was listed, nothing said why.
// New sessions now take the lowest ids the archive does not hold, and that is told once.
void tst_MngrSessions::idsDoNotWrap_data()
{
    QTest::addColumn<quint64>("last");
    QTest::addColumn<QList<quint64>>("archived");
    QTest::addColumn<QStringList>("added");
    QTest::addColumn<int>("told");
    QTest::newRow("below the highest 32-bit id")
        << quint64(0xFFFFFFFEu) << QList<quint64>()
        << QStringList {"add 4294967295", "add 4294967296", "add 4294967297"} << 0;
    QTest::newRow("the highest 32-bit id, as an archive left it")
        << quint64(0) << QList<quint64> {0xFFFFFFFFu}
        << QStringList {"add 4294967296", "add 4294967297", "add 4294967298"} << 0;
    QTest::newRow("one below the last id given")
        << kMaxSessionId - 1 << QList<quint64>()
        << QStringList {QStringLiteral("add %1").arg(kMaxSessionId), "add 1", "add 2"} << 1;
    QTest::newRow("at the last id given")
        << kMaxSessionId << QList<quint64>() << QStringList {"add 1", "add 2", "add 3"} << 1;
    QTest::newRow("archived at the last id, with ids below")
        << quint64(0) << QList<quint64> {4, 1, kMaxSessionId, 2, 6}
        << QStringList {"add 3", "add 5", "add 7"} << 1;
    QTest::newRow("archived at the last id twice")
        << quint64(0) << QList<quint64> {kMaxSessionId, 1, kMaxSessionId}
        << QStringList {"add 2", "add 3", "add 4"} << 1;
    QTest::newRow("one archived id below the last")
        << quint64(0) << QList<quint64> {kMaxSessionId - 1, 1}
        << QStringList {QStringLiteral("add %1").arg(kMaxSessionId), "add 2", "add 3"} << 1;
}

void tst_MngrSessions::idsDoNotWrap()
{
    QFETCH(quint64, last);
    QFETCH(QList<quint64>, archived);
    QFETCH(QStringList, added);
    QFETCH(int, told);
    MngrSessions mngr(nullptr, nullptr, 10);
    CaptureDriver capture(mngr);
    // The count starts above the highest id the archive is said to hold.
    mngr.reserveIds({last});
    mngr.reserveIds(std::vector<SessionId>(archived.begin(), archived.end()));
    SignalLog log(mngr);
    QSignalSpy exhausted(&mngr, &MngrSessions::sessionIdsExhausted);
    run(capture, {"open a", "open b", "open c"});
    QCOMPARE(log.lines, added);
    QCOMPARE(mngr.sessionById(0), nullptr);
    QCOMPARE(mngr.history().size(), std::size_t(added.size()));
    QCOMPARE(exhausted.count(), told);
    for (const SessionData* data : mngr.history())
        QVERIFY2(!archived.contains(data->id), qPrintable(QString::number(data->id)));
}

// Once the count has ended, the free ids below skip those this run counted: sessions still shown
// keep ids of their own.
void tst_MngrSessions::freeIdsSkipIdsGivenThisRun()
{
    MngrSessions mngr(nullptr, nullptr, 10);
    CaptureDriver capture(mngr);
    SignalLog log(mngr);
    run(capture, {"open a", "open b", "bye a"});
    mngr.reserveIds({3, 5, kMaxSessionId});
    run(capture, {"open c", "open d", "open e"});
    QCOMPARE(log.lines, (QStringList {"add 1", "add 2", "close 1", "add 4", "add 6", "add 7"}));
    QCOMPARE(mngr.history().size(), std::size_t(5));
}

void tst_MngrSessions::typeCounters_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<int>("type"); // 1 SELECT, 2 UPDATE, 3 INSERT, 4 DELETE, 5 other

    QTest::newRow("select") << "SELECT 1" << 1;
    QTest::newRow("lower case") << "select * from t" << 1;
    QTest::newRow("insert of a select counts as select") << "insert into t select * from u" << 1;
    QTest::newRow("update") << "UPDATE t SET a=1" << 2;
    QTest::newRow("insert") << "INSERT INTO t VALUES (1)" << 3;
    QTest::newRow("delete") << "delete from t" << 4;
    QTest::newRow("keyword followed by a tab") << "SELECT\t1" << 5;
    QTest::newRow("keyword followed by a line break") << "DELETE\nFROM t" << 5;
    QTest::newRow("keyword at the end") << "SELECT" << 5;
    QTest::newRow("other") << "BEGIN" << 5;
    QTest::newRow("empty") << "" << 5;
    // The long s folds onto s: read in full, wherever it stands.
    QTest::newRow("long s folding onto select") << QStringLiteral("\u017Felect 1") << 1;
    QTest::newRow("long s in the last bytes") << QStringLiteral("x in\u017Fert ") << 3;
    QTest::newRow("beyond ASCII, no long s") << QStringLiteral("UPDATE t SET a='\u00e9'") << 2;
}

void tst_MngrSessions::typeCounters()
{
    QFETCH(QString, sql);
    QFETCH(int, type);
    MngrSessions mngr(nullptr, nullptr, 10);
    CaptureDriver capture(mngr);
    capture.open(QStringLiteral("a"));
    capture.query(QStringLiteral("a"), {.sql = sql});
    QList<qint32> expected(6, 0);
    expected[0] = 1;
    expected[type] = 1;
    QCOMPARE(mngr.countQueriesGroup(), expected);
}

void tst_MngrSessions::countQueriesGroupResets()
{
    MngrSessions mngr(nullptr, nullptr, 10);
    CaptureDriver capture(mngr);
    run(capture, {"open a", "query a", "query a"});
    QCOMPARE(mngr.countQueriesGroup(), (QList<qint32> {2, 2, 0, 0, 0, 0}));
    QCOMPARE(mngr.countQueriesGroup(), QList<qint32>(6, 0));
}

void tst_MngrSessions::batchBounds()
{
    MngrSessions mngr(nullptr, nullptr, 10);
    CaptureDriver capture(mngr);
    run(capture, {"open a", "query a", "query a", "query a"});
    SignalLog log(mngr);
    QVERIFY(!mngr.adoptedSessions().isEmpty());
    Session* session = mngr.adoptedSessions().first();
    const qint64 before = mngr.topQueriesTotal();
    emit session->newQueries(1, 3, 1); // not below the statement count
    emit session->newQueries(1, 1, 100); // cut to what exists
    emit session->newQueries(7, 0, 1); // an id the registry does not hold
    emit session->setDbName(1, QStringLiteral("other"));
    QCOMPARE(log.lines, (QStringList {"queries 1 1 2", "db 1 other"}));
    QCOMPARE(mngr.topQueriesTotal(), before + 2);
}

void tst_MngrSessions::databaseNamesAreForwarded()
{
    MngrSessions mngr(nullptr, nullptr, 10);
    CaptureDriver capture(mngr);
    SignalLog log(mngr);
    capture.open(QStringLiteral("a"), QStringLiteral("app"), QString());
    emit capture.relays.value(QStringLiteral("a"))->newDbName(QStringLiteral("x"));
    emit capture.relays.value(QStringLiteral("a"))->newDbName(QStringLiteral("y"));
    CaptureDriver::deliver();
    QCOMPARE(log.lines, (QStringList {"add 1", "db 1 x", "db 1 x"}));
}

void tst_MngrSessions::sessionIndexFollowsTrimsAndReentries()
{
    // Positions must agree with a plain search of the history after every kind of change.
    MngrSessions mngr(nullptr, nullptr, 50);
    CaptureDriver capture(mngr);
    QRandomGenerator rng(7);
    QStringList open;
    int next = 0;
    for (int step = 0; step < 3000; ++step) {
        const quint32 roll = rng.bounded(100u);
        if (roll < 40 || open.isEmpty()) {
            const QString c = QString::number(next++);
            capture.open(c);
            open << c;
        } else if (roll < 75) {
            capture.query(open.at(int(rng.bounded(quint32(open.size())))));
        } else if (roll < 98) {
            capture.bye(open.takeAt(int(rng.bounded(quint32(open.size())))));
        } else {
            mngr.clearAllSessions();
        }
        if (step % 97 == 0 || step > 2900) {
            for (std::size_t i = 0; i < mngr.history().size(); ++i)
                QCOMPARE(mngr.getSessionIndex(mngr.history()[i]->id), int(i));
        }
    }
    QVERIFY(mngr.history().size() <= std::size_t(50) + std::size_t(open.size()));
}

void tst_MngrSessions::hiddenSessionIsFoundById()
{
    MngrSessions mngr(nullptr, nullptr, 10);
    CaptureDriver capture(mngr);
    run(capture, {"open a", "query a", "clear"});
    QCOMPARE(mngr.getSessionIndex(1), -1);
    SessionData* fresh = mngr.sessionById(1);
    QVERIFY(fresh);
    QCOMPARE(fresh->queries.size(), std::size_t(0));
    QCOMPARE(fresh->dbName, QStringLiteral("shop"));
    QVERIFY(mngr.checkActiveSession(1));
    run(capture, {"bye a"});
    QCOMPARE(mngr.sessionById(1), nullptr);
    QVERIFY(!mngr.checkActiveSession(1));
}

void tst_MngrSessions::archivedSessions()
{
    MngrSessions mngr(nullptr, nullptr, 10);
    auto data = std::make_unique<SessionData>();
    data->id = 42;
    QPointer<SessionData> guard = mngr.adoptArchivedSession(std::move(data));
    QVERIFY(guard);
    QCOMPARE(mngr.sessionById(42), nullptr); // never archived data
    mngr.releaseArchivedSession(nullptr);
    QVERIFY(guard);
    mngr.releaseArchivedSession(guard);
    QVERIFY(guard.isNull());

    // A history clear closes the reopened sessions' views, which let go of their data later.
    guard = mngr.adoptArchivedSession(std::make_unique<SessionData>());
    mngr.clearAllSessions();
    QVERIFY(guard);
    mngr.releaseArchivedSession(guard);
    QVERIFY(guard.isNull());
}

void tst_MngrSessions::postgresRouting()
{
    QVERIFY2(collectorHasPostgresPath(), "the collector lost its postgresEvent(PgEvent) slot");
    MngrSessions mngr(nullptr, nullptr, 10);
    SignalLog log(mngr);
    mngr.postgresEvent(unavailable(9, CaptureStop::PgCancelRequest));
    mngr.postgresEvent(disconnected(9));
    mngr.postgresEvent(statement(8, QStringLiteral("SELECT 1")));
    mngr.postgresEvent(opened(0));
    QVERIFY(log.lines.isEmpty());
    QVERIFY(mngr.adoptedSessions().isEmpty());

    mngr.postgresEvent(unavailable(5, CaptureStop::PgEncrypted));
    mngr.postgresEvent(opened(6));
    mngr.postgresEvent(statement(6, QStringLiteral("SELECT 1")));
    mngr.postgresEvent(unavailable(6, CaptureStop::PgMetadataLimit));
    mngr.postgresEvent(disconnected(6));
    mngr.postgresEvent(statement(6, QStringLiteral("SELECT 1")));
    QCOMPARE(log.lines,
             (QStringList {"add 1", "status 1", "add 2", "queries 2 0 1", "status 2", "close 2"}));
    QCOMPARE(mngr.sessionById(1)->captureStatus,
             QStringLiteral("Encrypted connection: traffic forwarded; SQL profiling unavailable"));
    QVERIFY(!mngr.sessionById(1)->authKnown);
    QCOMPARE(
        mngr.sessionById(2)->captureStatus,
        QStringLiteral("PostgreSQL observation metadata limit reached; traffic still forwarded"));
    QCOMPARE(mngr.sessionById(2)->queries.size(), std::size_t(1));
    QVERIFY(!mngr.postgresSessions().contains(6));
    // The closed collector goes after the current event.
    QTRY_COMPARE(mngr.adoptedSessions().size(), 1);
}

// A batch hands each connection's consecutive statements to its session together, announced
// once; anything else in between ends the run, and the order of the events is kept.
void tst_MngrSessions::postgresBatchesGroupStatements()
{
    MngrSessions mngr(nullptr, nullptr, 10);
    SignalLog log(mngr);
    mngr.postgresEvents({opened(1), statement(1, QStringLiteral("SELECT 1")),
                         statement(1, QStringLiteral("SELECT 2")), opened(2),
                         statement(2, QStringLiteral("SELECT 3")),
                         statement(1, QStringLiteral("SELECT 4")),
                         statement(3, QStringLiteral("SELECT 5")), disconnected(1),
                         statement(1, QStringLiteral("SELECT 6"))});
    QCOMPARE(log.lines,
             (QStringList {"add 1", "queries 1 0 2", "add 2", "queries 2 0 1", "queries 1 2 1",
                           "close 1"}));
    QStringList texts;
    for (const auto& query : mngr.sessionById(1)->queries)
        texts << query->query.toString();
    QCOMPARE(texts, (QStringList {"SELECT 1", "SELECT 2", "SELECT 4"}));
    // Each statement is stamped with the time its batch was taken.
    QVERIFY(mngr.sessionById(1)->queries.front()->time.isValid());
}

void tst_MngrSessions::stopReachesPostgresConnections()
{
    QVERIFY2(collectorHasPostgresPath(), "the collector lost its postgresEvent(PgEvent) slot");
    MngrSessions mngr(nullptr, nullptr, 10);
    QSignalSpy stops(&mngr, &MngrSessions::stopPostgresConnection);
    mngr.postgresEvent(opened(17));
    mngr.postgresEvent(opened(18446744073709551615u));
    mngr.stopActiveSessions();
    QCOMPARE(stops.size(), 2);
    QCOMPARE(stops.at(0).at(0).toULongLong(), 17u);
    QCOMPARE(stops.at(1).at(0).toULongLong(), 18446744073709551615u);
}

void tst_MngrSessions::stopReachesRelays()
{
    MngrSessions mngr(nullptr, nullptr, 10);
    CaptureDriver capture(mngr);
    run(capture, {"open a", "open b"});
    QPointer<ThreadSession> a = capture.relays.value(QStringLiteral("a"));
    QPointer<ThreadSession> b = capture.relays.value(QStringLiteral("b"));
    mngr.stopActiveSessions();
    // A stopped relay closes and goes away.
    QTRY_VERIFY(a.isNull() && b.isNull());
}

void tst_MngrSessions::destructionStopsLiveSessions()
{
    auto mngr = std::make_unique<MngrSessions>(nullptr, nullptr, 10);
    CaptureDriver capture(*mngr);
    run(capture, {"open a", "open b", "bye b"});
    QPointer<ThreadSession> a = capture.relays.value(QStringLiteral("a"));
    QPointer<SessionData> data = mngr->sessionById(1);
    QVERIFY(data);
    mngr.reset();
    QVERIFY(data.isNull());
    QTRY_VERIFY(a.isNull());
}

void tst_MngrSessions::modelsPassTheTester()
{
    MngrSessions mngr(nullptr, nullptr, 10);
    CaptureDriver capture(mngr);
    const std::vector<std::pair<QAbstractItemModel*, int>> models {
        {mngr.topQueriesModel(), 6},       {mngr.monitorQueriesModel(), 6},
        {mngr.monitorTablesModel(), 3},    {mngr.monitorDatabasesModel(), 3},
        {mngr.monitorProcessesModel(), 7}, {mngr.monitorCommandsModel(), 5}};
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
    for (const auto& [model, columns] : models) {
        QCOMPARE(model->columnCount(), columns);
        testers.push_back(std::make_unique<QAbstractItemModelTester>(
            model, QAbstractItemModelTester::FailureReportingMode::QtTest));
    }
    run(capture, {"open a", "query a", "query a"});
    mngr.flushProfilerTop();
    mngr.addTop(QStringLiteral("t1"), mngr.monitorTablesModel());
    mngr.addTop(QStringLiteral("t2"), mngr.monitorTablesModel());
    mngr.addTop(QStringLiteral("t2"), mngr.monitorTablesModel());
    mngr.addTopQueryDb(QStringLiteral("SELECT 1"), QStringLiteral("db"), QStringLiteral("u"));
    mngr.clearProfilerTop();
    QCOMPARE(mngr.topQueriesModel()->rowCount(), 0);
}

// Clear all freed hours of statements on the window's thread and held it for seconds. The session
// objects still go at once (views follow their destruction); their statements and texts, and the
// TOP's entries, are freed on the registry's release thread, which says when the memory is back.
void tst_MngrSessions::clearAllFreesStatementsLater_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::newRow("closed session") << QStringList {"open a", "query a", "query a", "bye a"};
    QTest::newRow("live session") << QStringList {"open a", "query a", "query a"};
}

void tst_MngrSessions::clearAllFreesStatementsLater()
{
    QFETCH(QStringList, steps);
    MngrSessions mngr(nullptr, nullptr, 10);
    CaptureDriver capture(mngr);
    run(capture, steps);
    mngr.flushProfilerTop();
    QPointer<SessionData> data = mngr.sessionById(1);
    QVERIFY(data);
    QCOMPARE(data->queries.size(), std::size_t(2));
    QSignalSpy returned(&mngr, &MngrSessions::memoryReturned);
    mngr.clearAllSessions();
    QVERIFY(data.isNull());
    QCOMPARE(mngr.topQueriesModel()->rowCount(), 0);
    // Told from the release thread, through this thread's event loop.
    QCOMPARE(returned.size(), 0);
    QTRY_COMPARE(returned.size(), 1);
    // The registry goes on as before.
    run(capture, {"open b", "query b"});
    mngr.flushProfilerTop();
    QCOMPARE(mngr.topQueriesModel()->rowCount(), 1);
}

// Megabytes of statements in two sessions (their texts in dozens of slabs), a TOP entry each, are
// freed on the release thread: every record, text and entry goes, a text a view still holds
// stays readable (its slab with it), and the registry goes on.
void tst_MngrSessions::clearAllFreesManyMegabytes()
{
    const qint64 slabBytesAtStart = capturedtext::slabTextBytes();
    MngrSessions mngr(nullptr, nullptr, 10);
    CaptureDriver capture(mngr);
    constexpr int kStatements = 3000;
    const QString filler(4096, QLatin1Char('f'));
    for (const QString& name : {QStringLiteral("a"), QStringLiteral("b")}) {
        capture.open(name);
        QList<CapturedStatement> batch;
        for (int i = 0; i < kStatements; ++i)
            batch.append({.sql = QStringLiteral("SELECT '%1' -- %2 %3").arg(filler, name).arg(i)});
        capture.batch(name, batch);
    }
    CaptureDriver::deliver();
    mngr.flushProfilerTop();
    QCOMPARE(mngr.topQueriesModel()->rowCount(), 2 * kStatements);
    QPointer<SessionData> data = mngr.sessionById(2);
    QVERIFY(data);
    QCOMPARE(data->queries.size(), std::size_t(kStatements));
    const SqlText held = data->queries.back()->query; // as a view keeps the statement it shows
    const QString heldText = held.toString();
    QVERIFY(heldText.endsWith(QStringLiteral("b %1").arg(kStatements - 1)));

    QSignalSpy returned(&mngr, &MngrSessions::memoryReturned);
    mngr.clearAllSessions();
    QVERIFY(data.isNull());
    QTRY_COMPARE(returned.size(), 1);
    QCOMPARE(held.toString(), heldText);
    // Of the texts, only the one held is left.
    const qint64 kept = capturedtext::slabTextBytes() - slabBytesAtStart;
    QVERIFY2(kept >= held.utf8Size() && kept < held.utf8Size() + 64,
             qPrintable(QString::number(kept)));
    QCOMPARE(mngr.topQueriesModel()->rowCount(), 0);
    run(capture, {"query a", "query b"});
    mngr.flushProfilerTop();
    QCOMPARE(mngr.topQueriesModel()->rowCount(), 1);
}

QTEST_MAIN(tst_MngrSessions)
#include "tst_mngrsessions.moc"

// Captured statements filled memory until the kernel ended the program: while keeping is off,
// statements are counted per session and since the stop, never kept, and announced as not kept;
// a session hidden by a clear comes back for them as for kept ones.
void tst_MngrSessions::statementsNotKeptWhileMemoryIsShort_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QList<int>>("kept"); // statements kept by session 1, 2, ...; -1: gone
    QTest::addColumn<QList<int>>("notKept");
    QTest::addColumn<int>("sinceStop");

    QTest::newRow("counted, not kept")
        << QStringList {"open a", "query a", "drop", "query a", "query a"}
        << QStringList {"add 1", "queries 1 0 1", "not kept 1 1", "not kept 1 1"} << QList<int> {1}
        << QList<int> {2} << 2;
    QTest::newRow("a session opened meanwhile keeps nothing either")
        << QStringList {"drop", "open a", "query a"} << QStringList {"add 1", "not kept 1 1"}
        << QList<int> {0} << QList<int> {1} << 1;
    QTest::newRow("kept again, after the statements kept before")
        << QStringList {"open a", "query a", "drop", "query a", "keep", "query a"}
        << QStringList {"add 1", "queries 1 0 1", "not kept 1 1", "queries 1 1 1"} << QList<int> {2}
        << QList<int> {1} << 1;
    QTest::newRow("a hidden session comes back for statements not kept")
        << QStringList {"open a", "query a", "drop", "query a", "clear", "query a"}
        << QStringList {"add 1",    "queries 1 0 1", "not kept 1 1",
                        "remove 1", "add 1",         "not kept 1 1"}
        << QList<int> {0} << QList<int> {1} << 2;
    QTest::newRow("a hidden session that closes goes with its count")
        << QStringList {"open a", "drop", "query a", "clear", "bye a"}
        << QStringList {"add 1", "not kept 1 1", "remove 1"} << QList<int> {-1} << QList<int> {0}
        << 1;
    QTest::newRow("each stop counts anew, sessions keep their totals")
        << QStringList {"open a", "open b", "drop", "query a", "query b", "keep", "drop", "query a"}
        << QStringList {"add 1", "add 2", "not kept 1 1", "not kept 2 1", "not kept 1 1"}
        << QList<int> {0, 0} << QList<int> {2, 1} << 1;
}

void tst_MngrSessions::statementsNotKeptWhileMemoryIsShort()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);
    QFETCH(QList<int>, kept);
    QFETCH(QList<int>, notKept);
    QFETCH(int, sinceStop);
    MngrSessions mngr(nullptr, nullptr, 10);
    CaptureDriver capture(mngr);
    SignalLog log(mngr);
    run(capture, steps);
    QCOMPARE(log.lines, expected);
    for (qsizetype i = 0; i < kept.size(); ++i) {
        const SessionData* data = mngr.sessionById(unsigned(i + 1));
        QCOMPARE(data ? int(data->queries.size()) : -1, kept.at(i));
        QCOMPARE(mngr.notKeptCount(SessionId(i + 1)), quint64(notKept.at(i)));
    }
    QCOMPARE(mngr.notKeptSinceStop(), quint64(sinceStop));
}

// The activity graphs go on while statements are not kept; the TOP, which would have to keep
// every text, does not count them.
void tst_MngrSessions::statementsNotKeptStillCountByType()
{
    MngrSessions mngr(nullptr, nullptr, 10);
    CaptureDriver capture(mngr);
    capture.open(QStringLiteral("a"));
    capture.query(QStringLiteral("a"), {.sql = QStringLiteral("SELECT 1")});
    mngr.flushProfilerTop();
    QCOMPARE(mngr.countQueriesGroup(), (QList<qint32> {1, 1, 0, 0, 0, 0}));
    mngr.setKeepStatements(false);
    QVERIFY(!mngr.keepsStatements());
    capture.batch(QStringLiteral("a"),
                  {{.sql = QStringLiteral("select 2")},
                   {.sql = QStringLiteral("UPDATE t SET a=1")},
                   {.sql = QStringLiteral("insert into t values (1)")},
                   {.sql = QStringLiteral("delete from t")},
                   {.sql = QStringLiteral("BEGIN")},
                   {.sql = QStringLiteral("\u017Felect 3")}});
    QCOMPARE(mngr.countQueriesGroup(), (QList<qint32> {6, 2, 1, 1, 1, 1}));
    mngr.flushProfilerTop();
    QCOMPARE(mngr.topQueriesTotal(), qint64(1));
    QCOMPARE(mngr.topQueriesModel()->rowCount(), 1);
    QCOMPARE(mngr.sessionById(1)->queries.size(), std::size_t(1));
}

// PostgreSQL connections, whose collectors the registry makes itself, are not kept either, and
// are kept again from the next statement on.
void tst_MngrSessions::postgresStatementsNotKept()
{
    MngrSessions mngr(nullptr, nullptr, 10);
    SignalLog log(mngr);
    mngr.setKeepStatements(false);
    mngr.postgresEvents({opened(3), statement(3, QStringLiteral("select 1")),
                         statement(3, QStringLiteral("select 2"))});
    mngr.setKeepStatements(true);
    mngr.postgresEvents({statement(3, QStringLiteral("select 3"))});
    QCOMPARE(log.lines, (QStringList {"add 1", "not kept 1 2", "queries 1 0 1"}));
    QCOMPARE(mngr.sessionById(1)->queries.size(), std::size_t(1));
    QCOMPARE(mngr.sessionById(1)->queries[0]->query, QStringLiteral("select 3"));
    QCOMPARE(mngr.notKeptCount(1), quint64(2));
}
