#include "capture/pgobserver.h"
#include "support/pgwire.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using namespace PgWire;

namespace {

using Events = QList<QJsonObject>;

const QString kEncrypted
    = QStringLiteral("Encrypted connection: traffic forwarded; SQL profiling unavailable");
const QString kStartupReason = QStringLiteral("Invalid or oversized PostgreSQL startup message");
const QString kMessageReason
    = QStringLiteral("Invalid or oversized PostgreSQL message; observation stopped");
const QString kMetadataReason
    = QStringLiteral("PostgreSQL observation metadata limit reached; traffic still forwarded");
const QString kQueueReason = QStringLiteral("PostgreSQL observation queue limit reached");
const QString kEncodingReason
    = QStringLiteral("Prototype observes UTF8 sessions only; traffic still forwarded");
const QString kIncompleteReason
    = QStringLiteral("Connection closed with incomplete PostgreSQL operations");

// Feeds the pieces to a fresh observer and records what it reports, in order, each event tagged
// with "kind"; "elapsedMs" is checked for sanity and then dropped, since it depends on the clock.
Events observe(const Stream& pieces, bool close, QString* fault)
{
    PgObserver observer;
    Events events;
    bool over = false;
    auto record = [&](const QString& kind, QJsonObject body) {
        if (over)
            *fault = QStringLiteral("an event after unavailable: ") + kind;
        body.insert(QLatin1String("kind"), kind);
        if (kind == QLatin1String("query")) {
            const QJsonValue elapsed = body.take(QLatin1String("elapsedMs"));
            if (!elapsed.isDouble() || elapsed.toDouble() < 0)
                *fault = QStringLiteral("bad elapsedMs");
        }
        events.append(body);
    };
    QObject::connect(&observer, &PgObserver::sessionStarted,
                     [&](const QJsonObject& s) { record(QStringLiteral("session"), s); });
    // The relay passes on the plain record, whose bytes the registry keeps as they are: they must
    // be the text the JSON body carries, even where the client's bytes were not UTF-8.
    QList<PgQuery> plain;
    QObject::connect(&observer, &PgObserver::statementFinished,
                     [&](const PgQuery& q) { plain.append(q); });
    QObject::connect(&observer, &PgObserver::queryFinished, [&](const QJsonObject& q) {
        if (plain.isEmpty()
            || plain.constLast().sql != q.value(QLatin1String("sql")).toString().toUtf8())
            *fault = QStringLiteral("statementFinished and queryFinished differ");
        record(QStringLiteral("query"), q);
    });
    QObject::connect(&observer, &PgObserver::unavailable, [&](const QString& reason) {
        record(QStringLiteral("unavailable"), {{QLatin1String("reason"), reason}});
        over = true;
    });
    for (const Piece& p : pieces) {
        if (p.client)
            observer.clientData(p.bytes);
        else
            observer.serverData(p.bytes);
    }
    if (close)
        observer.disconnected();
    return events;
}

QString dump(const Events& events)
{
    QJsonArray a;
    for (const QJsonObject& e : events)
        a.append(e);
    return QString::fromUtf8(QJsonDocument(a).toJson(QJsonDocument::Compact));
}

// Every key of each expected event must match; keys left out are not checked.
bool matches(const Events& actual, const Events& expected, QString* why)
{
    if (actual.size() != expected.size()) {
        *why = QStringLiteral("%1 events, expected %2: %3")
                   .arg(actual.size())
                   .arg(expected.size())
                   .arg(dump(actual));
        return false;
    }
    for (qsizetype i = 0; i < expected.size(); ++i) {
        for (auto it = expected[i].begin(); it != expected[i].end(); ++it) {
            if (!actual[i].contains(it.key()) || actual[i].value(it.key()) != it.value()) {
                *why = QStringLiteral("event %1 key %2: got %3").arg(i).arg(it.key(), dump(actual));
                return false;
            }
        }
    }
    return true;
}

QJsonObject session(const QJsonValue& user, const QJsonValue& database, bool authenticated = true)
{
    return {{QLatin1String("kind"), QStringLiteral("session")},
            {QLatin1String("user"), user},
            {QLatin1String("database"), database},
            {QLatin1String("authenticated"), authenticated}};
}

QJsonObject sessionOk()
{
    return session(QStringLiteral("alice"), QStringLiteral("shop"));
}

QJsonObject query(const QString& sql, const QString& phase, qint64 rows,
                  const QString& sqlstate = {}, bool suspended = false)
{
    return {
        {QLatin1String("kind"), QStringLiteral("query")},
        {QLatin1String("sql"), sql},
        {QLatin1String("mode"),
         phase == QLatin1String("Q") ? QStringLiteral("simple-batch") : QStringLiteral("extended")},
        {QLatin1String("phase"), phase},
        {QLatin1String("returnedRows"), double(rows)},
        {QLatin1String("error"), !sqlstate.isEmpty()},
        {QLatin1String("sqlstate"), sqlstate},
        {QLatin1String("suspended"), suspended}};
}

// A failed statement's event with the server's message.
QJsonObject withMessage(QJsonObject event, const QString& message)
{
    event.insert(QLatin1String("errorMessage"), message);
    return event;
}

QJsonObject unavailable(const QString& reason)
{
    return {{QLatin1String("kind"), QStringLiteral("unavailable")},
            {QLatin1String("reason"), reason}};
}

Piece C(const QByteArray& bytes)
{
    return {true, bytes};
}

Piece S(const QByteArray& bytes)
{
    return {false, bytes};
}

QByteArray login()
{
    return startup({{"user", "alice"}, {"database", "shop"}});
}

// A logged-in connection followed by the given pieces.
Stream afterLogin(const Stream& rest)
{
    return Stream {C(login()), S(loginOk())} + rest;
}

// The records of one stream must not depend on where the relay's reads happened to cut it.
void checkCuts(const Stream& stream, bool close, const Events& whole, bool everyOffset)
{
    QString fault;
    const Events bytes = observe(cut(stream, Cut::ByteByByte), close, &fault);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QCOMPARE(dump(bytes), dump(whole));
    for (quint64 seed = 1; seed <= 8; ++seed) {
        const Events random = observe(cut(stream, Cut::Random, seed), close, &fault);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        QCOMPARE(dump(random), dump(whole));
    }
    if (!everyOffset)
        return;
    const qsizetype size = totalSize(stream);
    for (qsizetype at = 1; at < size; ++at) {
        const Events split = observe(cut(stream, Cut::AtOffset, quint64(at)), close, &fault);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        if (dump(split) != dump(whole))
            QFAIL(qPrintable(QStringLiteral("split at %1: %2").arg(at).arg(dump(split))));
    }
}

} // namespace

class tst_PgObserver : public QObject
{
    Q_OBJECT

private slots:
    void streams_data();
    void streams();
    void byteCounts();
    void limits_data();
    void limits();
    void heldClientBytesAreCapped();
    void noEventsAfterUnavailable();
    void recorded_data();
    void recorded();
};

void tst_PgObserver::streams_data()
{
    QTest::addColumn<Stream>("stream");
    QTest::addColumn<bool>("close");
    QTest::addColumn<Events>("expected");

    const QByteArray select1 = selectRows(1) + readyForQuery('I');

    QTest::newRow("simple-select") << afterLogin({C(query("SELECT 1")), S(select1)}) << false
                                   << Events {sessionOk(), query("SELECT 1", "Q", 1)};
    QTest::newRow("startup-without-database")
        << Stream {C(startup({{"user", "bob"}})), S(loginOk())} << false
        << Events {session(QStringLiteral("bob"), QStringLiteral("bob"))};
    QTest::newRow("startup-without-user-and-database")
        << Stream {C(startup({{"client_encoding", "UTF8"}})), S(loginOk())} << false
        << Events {session(QJsonValue(), QJsonValue())};
    {
        QJsonObject withApp = sessionOk();
        withApp.insert(QLatin1String("application_name"), QStringLiteral("psql ✓"));
        QTest::newRow("application-name") << Stream {C(startup({{"user", "alice"},
                                                                {"database", "shop"},
                                                                {"application_name", "psql ✓"},
                                                                {"options", "-c x=1"}})),
                                                     S(loginOk())}
                                          << false << Events {withApp};
    }
    {
        QJsonObject failed = session(QStringLiteral("alice"), QStringLiteral("shop"), false);
        failed.insert(QLatin1String("sqlstate"), QStringLiteral("28P01"));
        QTest::newRow("wrong-password")
            << Stream {C(login()), S(authCleartext()), C(password("nope")),
                       S(errorResponse("28P01", "password authentication failed", "FATAL"))}
            << true << Events {failed};
        QJsonObject noCode = session(QStringLiteral("alice"), QStringLiteral("shop"), false);
        noCode.insert(QLatin1String("sqlstate"), QString());
        QTest::newRow("login-error-without-sqlstate")
            << Stream {C(login()), S(errorResponse(QByteArray(), "no", "FATAL"))} << false
            << Events {noCode};
    }
    QTest::newRow("two-selects-in-one-query")
        << afterLogin({C(query("SELECT 1; SELECT 2")),
                       S(selectRows(1) + selectRows(1) + readyForQuery('I'))})
        << false << Events {sessionOk(), query("SELECT 1; SELECT 2", "Q", 2)};
    QTest::newRow("insert-reports-no-rows")
        << afterLogin({C(query("INSERT INTO t VALUES (1)")),
                       S(commandComplete("INSERT 0 1") + readyForQuery('I'))})
        << false << Events {sessionOk(), query("INSERT INTO t VALUES (1)", "Q", 0)};
    QTest::newRow("error-in-batch")
        << afterLogin({C(query("SELECT 1; SELECT x")),
                       S(selectRows(1) + errorResponse("42703") + readyForQuery('I'))})
        << false << Events {sessionOk(), query("SELECT 1; SELECT x", "Q", 1, "42703")};
    // A failed statement showed no message: only the SQLSTATE was kept.
    QTest::newRow("error-message")
        << afterLogin(
               {C(query("SELECT x FROM t")),
                S(errorResponse("42703", "column \"x\" does not exist") + readyForQuery('I'))})
        << false
        << Events {sessionOk(),
                   withMessage(query("SELECT x FROM t", "Q", 0, "42703"),
                               QStringLiteral("column \"x\" does not exist"))};
    QTest::newRow("error-message-extended")
        << afterLogin(
               {C(parse("", "SELECT $1::int") + bind("", "", {"x"}) + execute("") + syncMessage()),
                S(parseComplete()
                  + errorResponse("22P02", "invalid input syntax for type integer: \"x\"")
                  + readyForQuery('I'))})
        << false
        << Events {sessionOk(),
                   withMessage(query("SELECT $1::int", "B", 0, "22P02"),
                               QStringLiteral("invalid input syntax for type integer: \"x\""))};
    QTest::newRow("error-message-at-the-limit")
        << afterLogin({C(query("SELECT 1")),
                       S(errorResponse("XX000", QByteArray(kMaxErrorMessageBytes, 'm'))
                         + readyForQuery('I'))})
        << false
        << Events {sessionOk(),
                   withMessage(query("SELECT 1", "Q", 0, "XX000"),
                               QString(kMaxErrorMessageBytes, QLatin1Char('m')))};
    QTest::newRow("error-message-past-the-limit")
        << afterLogin({C(query("SELECT 1")),
                       S(errorResponse("XX000", QByteArray(kMaxErrorMessageBytes, 'm') + "\xc5\x82")
                         + readyForQuery('I'))})
        << false
        << Events {sessionOk(),
                   withMessage(query("SELECT 1", "Q", 0, "XX000"),
                               QString(kMaxErrorMessageBytes, QLatin1Char('m')))};
    QTest::newRow("no-error-no-message")
        << afterLogin({C(query("SELECT 1")), S(select1)}) << false
        << Events {sessionOk(), withMessage(query("SELECT 1", "Q", 1), QString())};
    QTest::newRow("empty-query") << afterLogin(
        {C(query("")), S(emptyQueryResponse() + readyForQuery('I'))})
                                 << false << Events {sessionOk(), query("", "Q", 0)};
    QTest::newRow("non-ascii-sql")
        << afterLogin({C(query("SELECT 'żółw ✓'")), S(select1)}) << false
        << Events {sessionOk(), query(QStringLiteral("SELECT 'żółw ✓'"), "Q", 1)};
    // Bytes that are not UTF-8 reach the registry as the JSON text carries them.
    QTest::newRow("invalid-utf8-sql")
        << afterLogin({C(query("SELECT '\xff\xfe'")), S(select1)}) << false
        << Events {sessionOk(), query(QString::fromUtf8("SELECT '\xff\xfe'"), "Q", 1)};
    QTest::newRow("named-statement-executed-twice") << afterLogin(
        {C(parse("s1", "SELECT $1") + bind("", "s1", {"7"}) + execute("") + syncMessage()),
         S(parseComplete() + bindComplete() + dataRow({"7"}) + commandComplete("SELECT 1")
           + readyForQuery('I')),
         C(bind("", "s1", {"8"}) + execute("") + syncMessage()),
         S(bindComplete() + dataRow({"8"}) + commandComplete("SELECT 1") + readyForQuery('I'))})
                                                    << false
                                                    << Events {sessionOk(),
                                                               query("SELECT $1", "E", 1),
                                                               query("SELECT $1", "E", 1)};
    QTest::newRow("unnamed-with-describe") << afterLogin(
        {C(parse("", "SELECT 1") + bind("", "") + describe('P', "") + execute("") + syncMessage()),
         S(parseComplete() + bindComplete() + rowDescription({"x"}) + dataRow({"1"})
           + commandComplete("SELECT 1") + readyForQuery('I'))})
                                           << false
                                           << Events {sessionOk(), query("SELECT 1", "E", 1)};
    QTest::newRow("describe-statement") << afterLogin(
        {C(parse("s", "SELECT $1::int") + describe('S', "s") + syncMessage()),
         S(parseComplete() + parameterDescription({23}) + rowDescription({"x"})
           + readyForQuery('I')),
         C(bind("p", "s", {"5"}) + execute("p") + syncMessage()),
         S(bindComplete() + dataRow({"5"}) + commandComplete("SELECT 1") + readyForQuery('I'))})
                                        << false
                                        << Events {sessionOk(), query("SELECT $1::int", "E", 1)};
    QTest::newRow("suspended-portal")
        << afterLogin({C(query("BEGIN")), S(commandComplete("BEGIN") + readyForQuery('T')),
                       C(parse("", "SELECT g FROM generate_series(1,3) g") + bind("c", "")
                         + execute("c", 2) + syncMessage()),
                       S(parseComplete() + bindComplete() + dataRow({"1"}) + dataRow({"2"})
                         + portalSuspended() + readyForQuery('T')),
                       C(execute("c", 2) + syncMessage()),
                       S(dataRow({"3"}) + commandComplete("SELECT 1") + readyForQuery('T'))})
        << false
        << Events {sessionOk(), query("BEGIN", "Q", 0),
                   query("SELECT g FROM generate_series(1,3) g", "E", 2, {}, true),
                   query("SELECT g FROM generate_series(1,3) g", "E", 1)};
    QTest::newRow("idle-ready-ends-portals")
        << afterLogin({C(parse("s", "SELECT 1") + bind("p", "s") + syncMessage()),
                       S(parseComplete() + bindComplete() + readyForQuery('I')),
                       C(execute("p") + syncMessage()),
                       S(errorResponse("34000", "portal does not exist") + readyForQuery('I'))})
        << false << Events {sessionOk(), query("", "E", 0, "34000")};
    QTest::newRow("pipeline-first-bind-fails") << afterLogin(
        {C(parse("", "SELECT $1::int") + bind("", "", {"x"}) + execute("") + syncMessage()
           + parse("", "SELECT 2") + bind("", "") + execute("") + syncMessage()),
         S(parseComplete() + errorResponse("22P02") + readyForQuery('I') + parseComplete()
           + bindComplete() + dataRow({"2"}) + commandComplete("SELECT 1") + readyForQuery('I'))})
                                               << false
                                               << Events {sessionOk(),
                                                          query("SELECT $1::int", "B", 0, "22P02"),
                                                          query("SELECT 2", "E", 1)};
    QTest::newRow("after-error-requests-wait-for-sync")
        << afterLogin({C(parse("", "SELECT x")), S(errorResponse("42703")),
                       C(parse("", "SELECT 3") + bind("", "") + execute("")), C(syncMessage()),
                       S(readyForQuery('I')),
                       C(parse("", "SELECT 4") + bind("", "") + execute("") + syncMessage()),
                       S(parseComplete() + bindComplete() + dataRow({"4"})
                         + commandComplete("SELECT 1") + readyForQuery('I'))})
        << false
        << Events {sessionOk(), query("SELECT x", "P", 0, "42703"), query("SELECT 4", "E", 1)};
    // The implicit commit of a Sync fails (a deferred constraint): the Sync is reported with its
    // error at its own ReadyForQuery, and the group pipelined behind it is still followed.
    QTest::newRow("error-on-sync-keeps-next-group")
        << afterLogin(
               {C(parse("", "INSERT INTO t VALUES (1)") + bind("", "") + execute("") + syncMessage()
                  + parse("", "SELECT 5") + bind("", "") + execute("") + syncMessage()),
                S(parseComplete() + bindComplete() + commandComplete("INSERT 0 1")
                  + errorResponse("23503") + readyForQuery('I') + parseComplete() + bindComplete()
                  + dataRow({"5"}) + commandComplete("SELECT 1") + readyForQuery('I'))})
        << false
        << Events {sessionOk(), query("INSERT INTO t VALUES (1)", "E", 0),
                   query("", "S", 0, "23503"), query("SELECT 5", "E", 1)};
    QTest::newRow("close-statement-forgets-sql")
        << afterLogin({C(parse("s", "SELECT 1") + syncMessage()),
                       S(parseComplete() + readyForQuery('I')), C(close('S', "s") + syncMessage()),
                       S(closeComplete() + readyForQuery('I')),
                       C(bind("", "s") + execute("") + syncMessage()),
                       S(errorResponse("26000") + readyForQuery('I'))})
        << false << Events {sessionOk(), query("", "B", 0, "26000")};
    QTest::newRow("empty-query-execute") << afterLogin(
        {C(parse("", "") + bind("", "") + execute("") + syncMessage()),
         S(parseComplete() + bindComplete() + emptyQueryResponse() + readyForQuery('I'))})
                                         << false << Events {sessionOk(), query("", "E", 0)};
    QTest::newRow("ssl-refused") << Stream {C(sslRequest()),      S("N"),
                                            C(login()),           S(loginOk()),
                                            C(query("SELECT 1")), S(select1)}
                                 << false << Events {sessionOk(), query("SELECT 1", "Q", 1)};
    QTest::newRow("ssl-refused-client-sends-early")
        << Stream {C(sslRequest() + login()), S("N" + loginOk())} << false << Events {sessionOk()};
    QTest::newRow("gssenc-refused-then-ssl-refused")
        << Stream {C(gssEncRequest()), S("N"), C(sslRequest()), S("N"), C(login()), S(loginOk())}
        << false << Events {sessionOk()};
    QTest::newRow("ssl-accepted") << Stream {C(sslRequest()), S("S"), C("\x16\x03\x01\x02\x00\x01"),
                                             S("\x16\x03\x03")}
                                  << true << Events {unavailable(kEncrypted)};
    QTest::newRow("gssenc-accepted")
        << Stream {C(gssEncRequest()), S("G"), C(QByteArray(40, '\x60'))} << false
        << Events {unavailable(kEncrypted)};
    QTest::newRow("unexpected-negotiation-answer")
        << Stream {C(sslRequest()), S("E")} << false
        << Events {unavailable(QStringLiteral("Unexpected encryption negotiation response"))};
    QTest::newRow("direct-tls")
        << Stream {C(QByteArray("\x16\x03\x01\x00\xf4\x01\x00\x00", 8))} << false
        << Events {unavailable(QStringLiteral(
               "Direct TLS connection: traffic forwarded; SQL profiling unavailable"))};
    QTest::newRow("cancel-request")
        << Stream {C(cancelRequest())} << true
        << Events {unavailable(
               QStringLiteral("CancelRequest forwarded (separate cancellation connection)"))};
    QTest::newRow("protocol-2") << Stream {C(startup({{"user", "alice"}}, 2 << 16))} << false
                                << Events {unavailable(
                                       QStringLiteral("Unsupported PostgreSQL protocol version"))};
    QTest::newRow("protocol-3-minor-2")
        << Stream {C(startup({{"user", "alice"}, {"database", "shop"}}, 3 << 16 | 2)), S(loginOk())}
        << false << Events {sessionOk()};
    QTest::newRow("startup-parameter-without-terminator")
        << Stream {C(u32(12) + u32(196608) + "user")} << false
        << Events {unavailable(QStringLiteral("Malformed PostgreSQL startup parameters"))};
    QTest::newRow("function-call")
        << afterLogin({C(functionCall())}) << false
        << Events {sessionOk(),
                   unavailable(
                       QStringLiteral("Unsupported frontend message; traffic still forwarded"))};
    QTest::newRow("query-without-terminator")
        << afterLogin({C(message('Q', "SELECT 1"))}) << false
        << Events {sessionOk(),
                   unavailable(QStringLiteral("Malformed frontend message; observation stopped"))};
    QTest::newRow("empty-describe")
        << afterLogin({C(message('D', {}))}) << false
        << Events {sessionOk(),
                   unavailable(QStringLiteral("Malformed frontend message; observation stopped"))};
    QTest::newRow("client-encoding-at-login") << Stream {C(login()), S(loginOk("LATIN1"))} << false
                                              << Events {unavailable(kEncodingReason)};
    QTest::newRow("set-client-encoding-later")
        << afterLogin({C(query("SELECT 1")), S(select1),
                       C(query("SET client_encoding TO 'LATIN1'")),
                       S(commandComplete("SET") + parameterStatus("client_encoding", "LATIN1")
                         + readyForQuery('I')),
                       C(query("SELECT 2")), S(select1)})
        << false << Events {sessionOk(), query("SELECT 1", "Q", 1), unavailable(kEncodingReason)};
    QTest::newRow("parameter-status-without-terminator-ignored")
        << afterLogin({C(query("SELECT 1")), S(message('S', "client_encoding") + select1)}) << false
        << Events {sessionOk(), query("SELECT 1", "Q", 1)};
    QTest::newRow("notices-and-notifications-not-counted")
        << afterLogin(
               {C(query("SELECT 1")), S(noticeResponse() + notification(1, "ch", "hi") + select1)})
        << false << Events {sessionOk(), query("SELECT 1", "Q", 1)};
    QTest::newRow("copy-from-stdin")
        << afterLogin({C(query("COPY t FROM STDIN")), S(copyInResponse()),
                       C(copyData("1\n") + copyData("2\n") + copyDone()),
                       S(commandComplete("COPY 2") + readyForQuery('I'))})
        << false << Events {sessionOk(), query("COPY t FROM STDIN", "Q", 0)};
    QTest::newRow("copy-to-stdout")
        << afterLogin({C(query("COPY t TO STDOUT")),
                       S(copyOutResponse() + copyData("1\n") + copyData("2\n") + copyDone()
                         + commandComplete("COPY 2") + readyForQuery('I'))})
        << false << Events {sessionOk(), query("COPY t TO STDOUT", "Q", 0)};
    QTest::newRow("closed-mid-statement")
        << afterLogin({C(query("SELECT pg_sleep(10)")), S(rowDescription({"pg_sleep"}))}) << true
        << Events {sessionOk(), unavailable(kIncompleteReason)};
    QTest::newRow("closed-when-idle")
        << afterLogin({C(query("SELECT 1")), S(select1), C(terminate())}) << true
        << Events {sessionOk(), query("SELECT 1", "Q", 1)};
    QTest::newRow("request-during-login-is-queued")
        << Stream {C(login() + query("SELECT 1")), S(loginOk() + select1)} << false
        << Events {sessionOk(), query("SELECT 1", "Q", 1)};
    QTest::newRow("error-after-ready-with-nothing-pending")
        << afterLogin({S(errorResponse("57P01", "terminating", "FATAL"))}) << true
        << Events {sessionOk()};
}

void tst_PgObserver::streams()
{
    QFETCH(Stream, stream);
    QFETCH(bool, close);
    QFETCH(Events, expected);

    QString fault;
    const Events whole = observe(stream, close, &fault);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QString why;
    QVERIFY2(matches(whole, expected, &why), qPrintable(why));
    checkCuts(stream, close, whole, true);
}

void tst_PgObserver::byteCounts()
{
    const QByteArray request = query("COPY t FROM STDIN");
    const QByteArray copy = copyData("1\n") + copyData("22\n") + copyDone();
    const QByteArray answer = copyInResponse() + commandComplete("COPY 2") + readyForQuery('I');
    const QByteArray extended = parse("", "SELECT 1") + bind("", "") + execute("") + syncMessage();
    const QByteArray reply = parseComplete() + bindComplete() + dataRow({"1"})
        + commandComplete("SELECT 1") + readyForQuery('I');
    QString fault;
    const Events events = observe(afterLogin({C(request), S(answer.first(6)), C(copy),
                                              S(answer.sliced(6)), C(extended), S(reply)}),
                                  false, &fault);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QCOMPARE(events.size(), 3);
    QCOMPARE(events[1].value(QLatin1String("sentBytes")).toInteger(),
             qint64(request.size() + copy.size()));
    QCOMPARE(events[1].value(QLatin1String("receivedBytes")).toInteger(), qint64(answer.size()));
    // The Execute carries only its own message and the answers counted to it: the Parse and Bind
    // ended at their completions, and the Sync takes the ReadyForQuery.
    QCOMPARE(events[2].value(QLatin1String("sentBytes")).toInteger(), qint64(execute("").size()));
    QCOMPARE(events[2].value(QLatin1String("receivedBytes")).toInteger(),
             qint64(dataRow({"1"}).size() + commandComplete("SELECT 1").size()));
}

void tst_PgObserver::limits_data()
{
    QTest::addColumn<Stream>("stream");
    QTest::addColumn<QString>("reason"); // empty: observation goes on

    const auto syncs = [](int n) {
        QByteArray out;
        for (int i = 0; i < n; ++i)
            out += syncMessage();
        return out;
    };
    QTest::newRow("pending-4096") << afterLogin({C(syncs(4096))}) << QString();
    QTest::newRow("pending-4097") << afterLogin({C(syncs(4097))}) << kQueueReason;

    const auto statementsOf = [](int n) {
        Stream out;
        for (int i = 0; i < n; ++i) {
            out.append(C(parse("s" + QByteArray::number(i), "SELECT 1")));
            out.append(S(parseComplete()));
        }
        return out;
    };
    QTest::newRow("statements-4096") << afterLogin(statementsOf(4096)) << QString();
    QTest::newRow("statements-4097") << afterLogin(statementsOf(4097)) << kMetadataReason;

    // The unnamed portal counts as one of them.
    const auto portalsOf = [](int named) {
        Stream out {C(query("BEGIN")),         S(commandComplete("BEGIN") + readyForQuery('T')),
                    C(parse("s", "SELECT 1")), S(parseComplete()),
                    C(bind("", "s")),          S(bindComplete())};
        for (int i = 0; i < named; ++i) {
            out.append(C(bind("p" + QByteArray::number(i), "s")));
            out.append(S(bindComplete()));
        }
        return out;
    };
    QTest::newRow("portals-4096") << afterLogin(portalsOf(4095)) << QString();
    QTest::newRow("portals-4097") << afterLogin(portalsOf(4096)) << kMetadataReason;

    const QByteArray big(qsizetype(PgObserver::kMaxMetadataBytes), 'x');
    QTest::newRow("metadata-at-budget")
        << afterLogin({C(parse("", big)), S(parseComplete())}) << QString();
    QTest::newRow("metadata-over-budget") << afterLogin({C(parse("a", big))}) << kMetadataReason;

    QTest::newRow("message-length-4") << afterLogin({C(syncMessage())}) << QString();
    QTest::newRow("message-length-3")
        << afterLogin({C(QByteArray("S") + u32(3))}) << kMessageReason;
    QTest::newRow("server-message-length-3")
        << afterLogin({S(QByteArray("Z") + u32(3))}) << kMessageReason;
    {
        // A DataRow of exactly the largest accepted length, then a too large one.
        const qint64 max = PgObserver::kMaxMessageLength;
        QByteArray row = QByteArray("D") + u32(quint32(max)) + u16(1) + u32(quint32(max - 10));
        row.resize(qsizetype(1 + max), 'r');
        QTest::newRow("message-length-max")
            << afterLogin({C(query("SELECT big")), S(row)}) << QString();
        QTest::newRow("message-length-max-plus-1")
            << afterLogin({S(QByteArray("D") + u32(quint32(max + 1)))}) << kMessageReason;
    }
    QTest::newRow("startup-length-7") << Stream {C(u32(7) + u32(196608))} << kStartupReason;
    {
        QByteArray value(qsizetype(PgObserver::kMaxStartupLength) - 4 - 4 - 5 - 2, 'v');
        const QByteArray packet = startup({{"user", value}});
        QTest::newRow("startup-length-max") << Stream {C(packet), S(loginOk())} << QString();
        QTest::newRow("startup-length-max-plus-1")
            << Stream {C(startup({{"user", value + 'v'}}))} << kStartupReason;
    }
}

void tst_PgObserver::limits()
{
    QFETCH(Stream, stream);
    QFETCH(QString, reason);

    QString fault;
    const Events events = observe(stream, false, &fault);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QVERIFY(!events.isEmpty());
    if (reason.isEmpty()) {
        for (const QJsonObject& e : events)
            QVERIFY2(e.value(QLatin1String("kind")) != QLatin1String("unavailable"),
                     qPrintable(dump(events)));
    } else {
        QCOMPARE(events.last().value(QLatin1String("kind")).toString(),
                 QStringLiteral("unavailable"));
        QCOMPARE(events.last().value(QLatin1String("reason")).toString(), reason);
    }
}

// The client bytes held while the server answers an SSL request are bounded; a client that keeps
// sending without waiting for the answer is not followed further.
void tst_PgObserver::heldClientBytesAreCapped()
{
    const qint64 cap = PgObserver::kMaxHeldClientBytes;
    const QByteArray atCap(qsizetype(cap), 'x');
    QString fault;
    Events events = observe({C(sslRequest()), C(atCap)}, false, &fault);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QVERIFY(events.isEmpty());
    events = observe({C(sslRequest()), C(atCap), C("y")}, false, &fault);
    QCOMPARE(dump(events), dump({unavailable(kStartupReason)}));
    events = observe({C(sslRequest() + atCap + 'y')}, false, &fault);
    QCOMPARE(dump(events), dump({unavailable(kStartupReason)}));
}

// Whatever the bytes, at most one "unavailable" and nothing after it (the recorder checks that);
// a quick deterministic sweep of mutated streams.
void tst_PgObserver::noEventsAfterUnavailable()
{
    const Stream base = afterLogin(
        {C(parse("s", "SELECT $1") + bind("", "s", {"1"}) + execute("", 1) + syncMessage()),
         S(parseComplete() + bindComplete() + dataRow({"1"}) + portalSuspended()
           + readyForQuery('T')),
         C(query("SELECT 1")), S(selectRows(2) + readyForQuery('I'))});
    QByteArray flat;
    QList<bool> sides;
    for (const Piece& p : base) {
        flat += p.bytes;
        for (qsizetype i = 0; i < p.bytes.size(); ++i)
            sides.append(p.client);
    }
    QRandomGenerator random(7);
    for (int round = 0; round < 2000; ++round) {
        QByteArray bytes = flat;
        const int flips = 1 + int(random.bounded(4));
        for (int i = 0; i < flips; ++i)
            bytes[random.bounded(bytes.size())] = char(random.bounded(256));
        Stream mutated;
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            if (mutated.isEmpty() || mutated.last().client != sides[i])
                mutated.append(Piece {sides[i], {}});
            mutated.last().bytes.append(bytes[i]);
        }
        QString fault;
        const Events events = observe(cut(mutated, Cut::Random, quint64(round)), true, &fault);
        QVERIFY2(fault.isEmpty(), qPrintable(fault + dump(events)));
    }
}

void tst_PgObserver::recorded_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<Events>("expected");
    // Captured from psql, pgbench and libpq against the PostgreSQL 15 test server.
    // Captured from psql, pgbench and a libpq client against the PostgreSQL 15 test server
    // (sslmode=disable unless the name says otherwise; password authentication is SCRAM).
    const auto user = [](const char* application, const char* database = "tessivo") {
        QJsonObject s = session(QStringLiteral("tessivo"), QString::fromLatin1(database));
        if (application)
            s.insert(QLatin1String("application_name"), QString::fromLatin1(application));
        return s;
    };
    const QString pgbenchSelect
        = QStringLiteral("SELECT abalance FROM pgbench_accounts WHERE aid = $1;");
    const QJsonObject pgbenchQuery = query(pgbenchSelect, "E", 1);

    QTest::newRow("psql-simple")
        << "psql-simple.pgs"
        << Events {user("psql"),
                   query("CREATE TEMP TABLE t (id int, name text);", "Q", 0),
                   query(QStringLiteral("INSERT INTO t VALUES (1, 'żółw'), (2, 'kot');"), "Q", 0),
                   query("SELECT * FROM t ORDER BY id;", "Q", 2),
                   query("SELECT nope FROM t;", "Q", 0, "42703"),
                   query("SELECT 1;", "Q", 1),
                   query("SELECT 2;", "Q", 1),
                   query("COPY  t FROM STDIN ", "Q", 0),
                   query("SELECT count(*) FROM t;", "Q", 1)};
    QTest::newRow("psql-sslmode-require")
        << "psql-sslmode-require.pgs" << Events {unavailable(kEncrypted)};
    {
        QJsonObject failed = user("psql");
        failed.insert(QLatin1String("authenticated"), false);
        failed.insert(QLatin1String("sqlstate"), QStringLiteral("28P01"));
        QTest::newRow("psql-wrong-password") << "psql-wrong-password.pgs" << Events {failed};
    }
    QTest::newRow("psql-latin1") << "psql-latin1.pgs" << Events {unavailable(kEncodingReason)};
    QTest::newRow("psql-set-client-encoding")
        << "psql-set-client-encoding.pgs"
        << Events {user("psql"), query("SELECT 1;", "Q", 1), unavailable(kEncodingReason)};
    QTest::newRow("pgbench-select-simple")
        << "pgbench-select-simple.pgs"
        << Events {user("pgbench", "pgrec"),
                   query("SELECT abalance FROM pgbench_accounts WHERE aid = 69063;", "Q", 1),
                   query("SELECT abalance FROM pgbench_accounts WHERE aid = 67960;", "Q", 1),
                   query("SELECT abalance FROM pgbench_accounts WHERE aid = 79595;", "Q", 1)};
    QTest::newRow("pgbench-select-extended")
        << "pgbench-select-extended.pgs"
        << Events {user("pgbench", "pgrec"), pgbenchQuery, pgbenchQuery, pgbenchQuery};
    QTest::newRow("pgbench-select-prepared")
        << "pgbench-select-prepared.pgs"
        << Events {user("pgbench", "pgrec"), pgbenchQuery, pgbenchQuery, pgbenchQuery};
    QTest::newRow("libpq-pipeline-bind-error")
        << "libpq-pipeline-bind-error.pgs"
        << Events {user(nullptr), query("SELECT $1::int AS first", "B", 0, "22P02"),
                   query("SELECT 2 AS second", "E", 1)};
    QTest::newRow("libpq-cancelled-sleep")
        << "libpq-cancelled-sleep.pgs"
        << Events {user(nullptr), query("SELECT pg_sleep(30)", "Q", 0, "57014")};
    QTest::newRow("libpq-cancel-request")
        << "libpq-cancel-request.pgs"
        << Events {unavailable(
               QStringLiteral("CancelRequest forwarded (separate cancellation connection)"))};
}

void tst_PgObserver::recorded()
{
    QFETCH(QString, file);
    QFETCH(Events, expected);
    Stream stream;
    QString error;
    QVERIFY2(readStream(QStringLiteral(TESSIVO_TEST_DATA_DIR "/pg/") + file, &stream, &error),
             qPrintable(error));
    QString fault;
    const Events whole = observe(stream, true, &fault);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QString why;
    QVERIFY2(matches(whole, expected, &why), qPrintable(why));
    checkCuts(stream, true, whole, totalSize(stream) <= 16384);
}

QTEST_GUILESS_MAIN(tst_PgObserver)
#include "tst_pgobserver.moc"
