#include "capture/pgobserver.h"
#include "support/pgevents.h"
#include "support/pgwire.h"

#include <QtTest>

#include <cmath>

using namespace PgWire;
using PgEvents::describe;
using PgProtocol::Frontend;

namespace {

using Events = QList<PgEvent>;

// Feeds the pieces to a fresh observer and records what it reports, in order, as the relay would
// pass it on (connection 0); each statement's elapsed time is checked for sanity.
Events observe(const Stream& pieces, bool close, QString* fault)
{
    PgObserver observer;
    Events events;
    bool over = false;
    auto record = [&](PgEvent::Body body) {
        PgEvent event {0, {}, std::move(body)};
        if (over)
            *fault = QStringLiteral("an event after unavailable: ") + describe(event);
        events.append(std::move(event));
    };
    QObject::connect(&observer, &PgObserver::sessionStarted,
                     [&](const PgLogin& login) { record(login); });
    QObject::connect(&observer, &PgObserver::statementFinished, [&](const PgStatement& s) {
        if (!std::isfinite(s.record.elapsedMs) || s.record.elapsedMs < 0)
            *fault = QStringLiteral("bad elapsedMs");
        // The relay stamps nothing: the session does, when it takes the record.
        if (s.record.finishedAt.isValid())
            *fault = QStringLiteral("a finish time from the observer");
        record(s);
    });
    QObject::connect(&observer, &PgObserver::unavailable, [&](CaptureStop reason) {
        record(PgUnavailable {reason});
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
    return describe(events).join(QLatin1String(" | "));
}

// Whether an event is what was expected: a login in every field, a statement in its text, mode,
// phase, rows, error, SQLSTATE and suspension (not its sizes and times), an unavailable in its
// reason.
bool same(const PgEvent& actual, const PgEvent& expected)
{
    if (actual.body.index() != expected.body.index())
        return false;
    if (const auto* e = std::get_if<PgLogin>(&expected.body)) {
        const auto& a = std::get<PgLogin>(actual.body);
        return a.user == e->user && a.database == e->database
            && a.applicationName == e->applicationName && a.authenticated == e->authenticated
            && a.sqlstate == e->sqlstate;
    }
    if (const auto* e = std::get_if<PgStatement>(&expected.body)) {
        const auto& a = std::get<PgStatement>(actual.body);
        return a.record.sql == e->record.sql && a.record.mode == e->record.mode
            && a.phase == e->phase && a.record.rows == e->record.rows
            && a.record.error == e->record.error && a.record.sqlstate == e->record.sqlstate
            && a.suspended == e->suspended;
    }
    if (const auto* e = std::get_if<PgUnavailable>(&expected.body))
        return std::get<PgUnavailable>(actual.body).reason == e->reason;
    return describe(actual) == describe(expected);
}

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
        if (!same(actual[i], expected[i])) {
            *why = QStringLiteral("event %1 is %2, expected %3")
                       .arg(i)
                       .arg(describe(actual[i]), describe(expected[i]));
            return false;
        }
    }
    return true;
}

PgEvent session(const QString& user, const QString& database, bool authenticated = true,
                const QString& application = {}, const QString& sqlstate = {})
{
    return {0, {}, PgLogin {user, database, application, authenticated, sqlstate}};
}

PgEvent sessionOk()
{
    return session(QStringLiteral("alice"), QStringLiteral("shop"));
}

PgEvent query(const QString& sql, Frontend phase, quint32 rows, const QString& sqlstate = {},
              bool suspended = false)
{
    PgStatement statement;
    statement.record.sql = sql.toUtf8();
    statement.record.mode
        = phase == Frontend::Query ? QStringLiteral("simple-batch") : QStringLiteral("extended");
    statement.record.rows = rows;
    statement.record.error = !sqlstate.isEmpty();
    statement.record.sqlstate = sqlstate;
    statement.phase = phase;
    statement.suspended = suspended;
    return {0, {}, statement};
}

// A failed statement's event with the server's message.
PgEvent withMessage(PgEvent event, const QString& message)
{
    std::get<PgStatement>(event.body).record.errorMessage = message.toUtf8();
    return event;
}

PgEvent unavailable(CaptureStop reason)
{
    return {0, {}, PgUnavailable {reason}};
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
    void reasonTexts_data();
    void reasonTexts();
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
                                   << Events {sessionOk(), query("SELECT 1", Frontend::Query, 1)};
    QTest::newRow("startup-without-database")
        << Stream {C(startup({{"user", "bob"}})), S(loginOk())} << false
        << Events {session(QStringLiteral("bob"), QStringLiteral("bob"))};
    QTest::newRow("startup-without-user-and-database")
        << Stream {C(startup({{"client_encoding", "UTF8"}})), S(loginOk())} << false
        << Events {session(QString(), QString())};
    QTest::newRow("application-name")
        << Stream {C(startup({{"user", "alice"},
                              {"database", "shop"},
                              {"application_name", "psql ✓"},
                              {"options", "-c x=1"}})),
                   S(loginOk())}
        << false
        << Events {session(QStringLiteral("alice"), QStringLiteral("shop"), true,
                           QStringLiteral("psql ✓"))};
    QTest::newRow("wrong-password")
        << Stream {C(login()), S(authCleartext()), C(password("nope")),
                   S(errorResponse("28P01", "password authentication failed", "FATAL"))}
        << true
        << Events {session(QStringLiteral("alice"), QStringLiteral("shop"), false, {},
                           QStringLiteral("28P01"))};
    QTest::newRow("login-error-without-sqlstate")
        << Stream {C(login()), S(errorResponse(QByteArray(), "no", "FATAL"))} << false
        << Events {session(QStringLiteral("alice"), QStringLiteral("shop"), false)};
    QTest::newRow("two-selects-in-one-query")
        << afterLogin({C(query("SELECT 1; SELECT 2")),
                       S(selectRows(1) + selectRows(1) + readyForQuery('I'))})
        << false << Events {sessionOk(), query("SELECT 1; SELECT 2", Frontend::Query, 2)};
    QTest::newRow("insert-reports-no-rows")
        << afterLogin({C(query("INSERT INTO t VALUES (1)")),
                       S(commandComplete("INSERT 0 1") + readyForQuery('I'))})
        << false << Events {sessionOk(), query("INSERT INTO t VALUES (1)", Frontend::Query, 0)};
    QTest::newRow("error-in-batch")
        << afterLogin({C(query("SELECT 1; SELECT x")),
                       S(selectRows(1) + errorResponse("42703") + readyForQuery('I'))})
        << false << Events {sessionOk(), query("SELECT 1; SELECT x", Frontend::Query, 1, "42703")};
    // A failed statement showed no message: only the SQLSTATE was kept.
    QTest::newRow("error-message")
        << afterLogin(
               {C(query("SELECT x FROM t")),
                S(errorResponse("42703", "column \"x\" does not exist") + readyForQuery('I'))})
        << false
        << Events {sessionOk(),
                   withMessage(query("SELECT x FROM t", Frontend::Query, 0, "42703"),
                               QStringLiteral("column \"x\" does not exist"))};
    QTest::newRow("error-message-extended")
        << afterLogin(
               {C(parse("", "SELECT $1::int") + bind("", "", {"x"}) + execute("") + syncMessage()),
                S(parseComplete()
                  + errorResponse("22P02", "invalid input syntax for type integer: \"x\"")
                  + readyForQuery('I'))})
        << false
        << Events {sessionOk(),
                   withMessage(query("SELECT $1::int", Frontend::Bind, 0, "22P02"),
                               QStringLiteral("invalid input syntax for type integer: \"x\""))};
    QTest::newRow("error-message-at-the-limit")
        << afterLogin({C(query("SELECT 1")),
                       S(errorResponse("XX000", QByteArray(kMaxErrorMessageBytes, 'm'))
                         + readyForQuery('I'))})
        << false
        << Events {sessionOk(),
                   withMessage(query("SELECT 1", Frontend::Query, 0, "XX000"),
                               QString(kMaxErrorMessageBytes, QLatin1Char('m')))};
    QTest::newRow("error-message-past-the-limit")
        << afterLogin({C(query("SELECT 1")),
                       S(errorResponse("XX000", QByteArray(kMaxErrorMessageBytes, 'm') + "\xc5\x82")
                         + readyForQuery('I'))})
        << false
        << Events {sessionOk(),
                   withMessage(query("SELECT 1", Frontend::Query, 0, "XX000"),
                               QString(kMaxErrorMessageBytes, QLatin1Char('m')))};
    QTest::newRow("no-error-no-message")
        << afterLogin({C(query("SELECT 1")), S(select1)}) << false
        << Events {sessionOk(), withMessage(query("SELECT 1", Frontend::Query, 1), QString())};
    QTest::newRow("empty-query") << afterLogin(
        {C(query("")), S(emptyQueryResponse() + readyForQuery('I'))})
                                 << false << Events {sessionOk(), query("", Frontend::Query, 0)};
    QTest::newRow("non-ascii-sql")
        << afterLogin({C(query("SELECT 'żółw ✓'")), S(select1)}) << false
        << Events {sessionOk(), query(QStringLiteral("SELECT 'żółw ✓'"), Frontend::Query, 1)};
    // Bytes that are not UTF-8 reach the registry as the JSON text carries them.
    QTest::newRow("invalid-utf8-sql")
        << afterLogin({C(query("SELECT '\xff\xfe'")), S(select1)}) << false
        << Events {sessionOk(), query(QString::fromUtf8("SELECT '\xff\xfe'"), Frontend::Query, 1)};
    QTest::newRow("named-statement-executed-twice")
        << afterLogin(
               {C(parse("s1", "SELECT $1") + bind("", "s1", {"7"}) + execute("") + syncMessage()),
                S(parseComplete() + bindComplete() + dataRow({"7"}) + commandComplete("SELECT 1")
                  + readyForQuery('I')),
                C(bind("", "s1", {"8"}) + execute("") + syncMessage()),
                S(bindComplete() + dataRow({"8"}) + commandComplete("SELECT 1")
                  + readyForQuery('I'))})
        << false
        << Events {sessionOk(), query("SELECT $1", Frontend::Execute, 1),
                   query("SELECT $1", Frontend::Execute, 1)};
    QTest::newRow("unnamed-with-describe")
        << afterLogin({C(parse("", "SELECT 1") + bind("", "") + describe('P', "") + execute("")
                         + syncMessage()),
                       S(parseComplete() + bindComplete() + rowDescription({"x"}) + dataRow({"1"})
                         + commandComplete("SELECT 1") + readyForQuery('I'))})
        << false << Events {sessionOk(), query("SELECT 1", Frontend::Execute, 1)};
    QTest::newRow("describe-statement")
        << afterLogin({C(parse("s", "SELECT $1::int") + describe('S', "s") + syncMessage()),
                       S(parseComplete() + parameterDescription({23}) + rowDescription({"x"})
                         + readyForQuery('I')),
                       C(bind("p", "s", {"5"}) + execute("p") + syncMessage()),
                       S(bindComplete() + dataRow({"5"}) + commandComplete("SELECT 1")
                         + readyForQuery('I'))})
        << false << Events {sessionOk(), query("SELECT $1::int", Frontend::Execute, 1)};
    QTest::newRow("suspended-portal")
        << afterLogin({C(query("BEGIN")), S(commandComplete("BEGIN") + readyForQuery('T')),
                       C(parse("", "SELECT g FROM generate_series(1,3) g") + bind("c", "")
                         + execute("c", 2) + syncMessage()),
                       S(parseComplete() + bindComplete() + dataRow({"1"}) + dataRow({"2"})
                         + portalSuspended() + readyForQuery('T')),
                       C(execute("c", 2) + syncMessage()),
                       S(dataRow({"3"}) + commandComplete("SELECT 1") + readyForQuery('T'))})
        << false
        << Events {sessionOk(), query("BEGIN", Frontend::Query, 0),
                   query("SELECT g FROM generate_series(1,3) g", Frontend::Execute, 2, {}, true),
                   query("SELECT g FROM generate_series(1,3) g", Frontend::Execute, 1)};
    QTest::newRow("idle-ready-ends-portals")
        << afterLogin({C(parse("s", "SELECT 1") + bind("p", "s") + syncMessage()),
                       S(parseComplete() + bindComplete() + readyForQuery('I')),
                       C(execute("p") + syncMessage()),
                       S(errorResponse("34000", "portal does not exist") + readyForQuery('I'))})
        << false << Events {sessionOk(), query("", Frontend::Execute, 0, "34000")};
    QTest::newRow("pipeline-first-bind-fails")
        << afterLogin(
               {C(parse("", "SELECT $1::int") + bind("", "", {"x"}) + execute("") + syncMessage()
                  + parse("", "SELECT 2") + bind("", "") + execute("") + syncMessage()),
                S(parseComplete() + errorResponse("22P02") + readyForQuery('I') + parseComplete()
                  + bindComplete() + dataRow({"2"}) + commandComplete("SELECT 1")
                  + readyForQuery('I'))})
        << false
        << Events {sessionOk(), query("SELECT $1::int", Frontend::Bind, 0, "22P02"),
                   query("SELECT 2", Frontend::Execute, 1)};
    QTest::newRow("after-error-requests-wait-for-sync")
        << afterLogin({C(parse("", "SELECT x")), S(errorResponse("42703")),
                       C(parse("", "SELECT 3") + bind("", "") + execute("")), C(syncMessage()),
                       S(readyForQuery('I')),
                       C(parse("", "SELECT 4") + bind("", "") + execute("") + syncMessage()),
                       S(parseComplete() + bindComplete() + dataRow({"4"})
                         + commandComplete("SELECT 1") + readyForQuery('I'))})
        << false
        << Events {sessionOk(), query("SELECT x", Frontend::Parse, 0, "42703"),
                   query("SELECT 4", Frontend::Execute, 1)};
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
        << Events {sessionOk(), query("INSERT INTO t VALUES (1)", Frontend::Execute, 0),
                   query("", Frontend::Sync, 0, "23503"), query("SELECT 5", Frontend::Execute, 1)};
    QTest::newRow("close-statement-forgets-sql")
        << afterLogin({C(parse("s", "SELECT 1") + syncMessage()),
                       S(parseComplete() + readyForQuery('I')), C(close('S', "s") + syncMessage()),
                       S(closeComplete() + readyForQuery('I')),
                       C(bind("", "s") + execute("") + syncMessage()),
                       S(errorResponse("26000") + readyForQuery('I'))})
        << false << Events {sessionOk(), query("", Frontend::Bind, 0, "26000")};
    QTest::newRow("empty-query-execute")
        << afterLogin(
               {C(parse("", "") + bind("", "") + execute("") + syncMessage()),
                S(parseComplete() + bindComplete() + emptyQueryResponse() + readyForQuery('I'))})
        << false << Events {sessionOk(), query("", Frontend::Execute, 0)};
    QTest::newRow("ssl-refused") << Stream {C(sslRequest()),      S("N"),
                                            C(login()),           S(loginOk()),
                                            C(query("SELECT 1")), S(select1)}
                                 << false
                                 << Events {sessionOk(), query("SELECT 1", Frontend::Query, 1)};
    QTest::newRow("ssl-refused-client-sends-early")
        << Stream {C(sslRequest() + login()), S("N" + loginOk())} << false << Events {sessionOk()};
    QTest::newRow("gssenc-refused-then-ssl-refused")
        << Stream {C(gssEncRequest()), S("N"), C(sslRequest()), S("N"), C(login()), S(loginOk())}
        << false << Events {sessionOk()};
    QTest::newRow("ssl-accepted") << Stream {C(sslRequest()), S("S"), C("\x16\x03\x01\x02\x00\x01"),
                                             S("\x16\x03\x03")}
                                  << true << Events {unavailable(CaptureStop::PgEncrypted)};
    QTest::newRow("gssenc-accepted")
        << Stream {C(gssEncRequest()), S("G"), C(QByteArray(40, '\x60'))} << false
        << Events {unavailable(CaptureStop::PgEncrypted)};
    QTest::newRow("unexpected-negotiation-answer")
        << Stream {C(sslRequest()), S("E")} << false
        << Events {unavailable(CaptureStop::PgNegotiation)};
    QTest::newRow("direct-tls") << Stream {C(QByteArray("\x16\x03\x01\x00\xf4\x01\x00\x00", 8))}
                                << false << Events {unavailable(CaptureStop::PgDirectTls)};
    QTest::newRow("cancel-request") << Stream {C(cancelRequest())} << true
                                    << Events {unavailable(CaptureStop::PgCancelRequest)};
    QTest::newRow("protocol-2") << Stream {C(startup({{"user", "alice"}}, 2 << 16))} << false
                                << Events {unavailable(CaptureStop::PgProtocolVersion)};
    QTest::newRow("protocol-3-minor-2")
        << Stream {C(startup({{"user", "alice"}, {"database", "shop"}}, 3 << 16 | 2)), S(loginOk())}
        << false << Events {sessionOk()};
    QTest::newRow("startup-parameter-without-terminator")
        << Stream {C(u32(12) + u32(PgProtocol::ProtocolVersion3) + "user")} << false
        << Events {unavailable(CaptureStop::PgStartupParameters)};
    QTest::newRow("function-call") << afterLogin({C(functionCall())}) << false
                                   << Events {sessionOk(), unavailable(CaptureStop::PgUnsupported)};
    QTest::newRow("query-without-terminator")
        << afterLogin({C(message('Q', "SELECT 1"))}) << false
        << Events {sessionOk(), unavailable(CaptureStop::PgMalformed)};
    QTest::newRow("empty-describe") << afterLogin({C(message('D', {}))}) << false
                                    << Events {sessionOk(), unavailable(CaptureStop::PgMalformed)};
    QTest::newRow("client-encoding-at-login") << Stream {C(login()), S(loginOk("LATIN1"))} << false
                                              << Events {unavailable(CaptureStop::PgEncoding)};
    QTest::newRow("set-client-encoding-later")
        << afterLogin({C(query("SELECT 1")), S(select1),
                       C(query("SET client_encoding TO 'LATIN1'")),
                       S(commandComplete("SET") + parameterStatus("client_encoding", "LATIN1")
                         + readyForQuery('I')),
                       C(query("SELECT 2")), S(select1)})
        << false
        << Events {sessionOk(), query("SELECT 1", Frontend::Query, 1),
                   unavailable(CaptureStop::PgEncoding)};
    QTest::newRow("parameter-status-without-terminator-ignored")
        << afterLogin({C(query("SELECT 1")), S(message('S', "client_encoding") + select1)}) << false
        << Events {sessionOk(), query("SELECT 1", Frontend::Query, 1)};
    QTest::newRow("notices-and-notifications-not-counted")
        << afterLogin(
               {C(query("SELECT 1")), S(noticeResponse() + notification(1, "ch", "hi") + select1)})
        << false << Events {sessionOk(), query("SELECT 1", Frontend::Query, 1)};
    QTest::newRow("copy-from-stdin")
        << afterLogin({C(query("COPY t FROM STDIN")), S(copyInResponse()),
                       C(copyData("1\n") + copyData("2\n") + copyDone()),
                       S(commandComplete("COPY 2") + readyForQuery('I'))})
        << false << Events {sessionOk(), query("COPY t FROM STDIN", Frontend::Query, 0)};
    QTest::newRow("copy-to-stdout")
        << afterLogin({C(query("COPY t TO STDOUT")),
                       S(copyOutResponse() + copyData("1\n") + copyData("2\n") + copyDone()
                         + commandComplete("COPY 2") + readyForQuery('I'))})
        << false << Events {sessionOk(), query("COPY t TO STDOUT", Frontend::Query, 0)};
    QTest::newRow("closed-mid-statement")
        << afterLogin({C(query("SELECT pg_sleep(10)")), S(rowDescription({"pg_sleep"}))}) << true
        << Events {sessionOk(), unavailable(CaptureStop::PgIncomplete)};
    QTest::newRow("closed-when-idle")
        << afterLogin({C(query("SELECT 1")), S(select1), C(terminate())}) << true
        << Events {sessionOk(), query("SELECT 1", Frontend::Query, 1)};
    QTest::newRow("request-during-login-is-queued")
        << Stream {C(login() + query("SELECT 1")), S(loginOk() + select1)} << false
        << Events {sessionOk(), query("SELECT 1", Frontend::Query, 1)};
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
    // Sizes travel in KiB: whole bytes again, exactly, at these sizes.
    const auto bytes = [](float kb) { return qint64(double(kb) * 1024.0); };
    const StatementRecord& copied = std::get<PgStatement>(events[1].body).record;
    QCOMPARE(bytes(copied.requestKb), qint64(request.size() + copy.size()));
    QCOMPARE(bytes(copied.responseKb), qint64(answer.size()));
    // The Execute carries only its own message and the answers counted to it: the Parse and Bind
    // ended at their completions, and the Sync takes the ReadyForQuery.
    const StatementRecord& executed = std::get<PgStatement>(events[2].body).record;
    QCOMPARE(bytes(executed.requestKb), qint64(execute("").size()));
    QCOMPARE(bytes(executed.responseKb),
             qint64(dataRow({"1"}).size() + commandComplete("SELECT 1").size()));
}

// The capture status a session shows for each reason the observer stops.
void tst_PgObserver::reasonTexts_data()
{
    QTest::addColumn<CaptureStop>("reason");
    QTest::addColumn<QString>("text");
    const auto row = [](const char* name, CaptureStop reason, const char* text) {
        QTest::newRow(name) << reason << QString::fromUtf8(text);
    };
    row("direct-tls", CaptureStop::PgDirectTls,
        "Direct TLS connection: traffic forwarded; SQL profiling unavailable");
    row("startup", CaptureStop::PgStartup, "Invalid or oversized PostgreSQL startup message");
    row("cancel-request", CaptureStop::PgCancelRequest,
        "CancelRequest forwarded (separate cancellation connection)");
    row("protocol-version", CaptureStop::PgProtocolVersion,
        "Unsupported PostgreSQL protocol version");
    row("startup-parameters", CaptureStop::PgStartupParameters,
        "Malformed PostgreSQL startup parameters");
    row("encrypted", CaptureStop::PgEncrypted,
        "Encrypted connection: traffic forwarded; SQL profiling unavailable");
    row("negotiation", CaptureStop::PgNegotiation, "Unexpected encryption negotiation response");
    row("message", CaptureStop::PgMessage,
        "Invalid or oversized PostgreSQL message; observation stopped");
    row("unsupported", CaptureStop::PgUnsupported,
        "Unsupported frontend message; traffic still forwarded");
    row("queue-limit", CaptureStop::PgQueueLimit, "PostgreSQL observation queue limit reached");
    row("malformed", CaptureStop::PgMalformed, "Malformed frontend message; observation stopped");
    row("metadata-limit", CaptureStop::PgMetadataLimit,
        "PostgreSQL observation metadata limit reached; traffic still forwarded");
    row("encoding", CaptureStop::PgEncoding,
        "Prototype observes UTF8 sessions only; traffic still forwarded");
    row("incomplete", CaptureStop::PgIncomplete,
        "Connection closed with incomplete PostgreSQL operations");
    row("not-the-observers", CaptureStop::Tls, "");
}

void tst_PgObserver::reasonTexts()
{
    QFETCH(CaptureStop, reason);
    QFETCH(QString, text);
    QCOMPARE(pgCaptureStopText(reason), text);
}

void tst_PgObserver::limits_data()
{
    QTest::addColumn<Stream>("stream");
    QTest::addColumn<CaptureStop>("reason"); // None: observation goes on

    const auto syncs = [](int n) {
        QByteArray out;
        for (int i = 0; i < n; ++i)
            out += syncMessage();
        return out;
    };
    QTest::newRow("pending-4096") << afterLogin({C(syncs(4096))}) << CaptureStop::None;
    QTest::newRow("pending-4097") << afterLogin({C(syncs(4097))}) << CaptureStop::PgQueueLimit;

    const auto statementsOf = [](int n) {
        Stream out;
        for (int i = 0; i < n; ++i) {
            out.append(C(parse("s" + QByteArray::number(i), "SELECT 1")));
            out.append(S(parseComplete()));
        }
        return out;
    };
    QTest::newRow("statements-4096") << afterLogin(statementsOf(4096)) << CaptureStop::None;
    QTest::newRow("statements-4097")
        << afterLogin(statementsOf(4097)) << CaptureStop::PgMetadataLimit;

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
    QTest::newRow("portals-4096") << afterLogin(portalsOf(4095)) << CaptureStop::None;
    QTest::newRow("portals-4097") << afterLogin(portalsOf(4096)) << CaptureStop::PgMetadataLimit;

    const QByteArray big(qsizetype(PgObserver::kMaxMetadataBytes), 'x');
    QTest::newRow("metadata-at-budget")
        << afterLogin({C(parse("", big)), S(parseComplete())}) << CaptureStop::None;
    QTest::newRow("metadata-over-budget")
        << afterLogin({C(parse("a", big))}) << CaptureStop::PgMetadataLimit;

    QTest::newRow("message-length-4") << afterLogin({C(syncMessage())}) << CaptureStop::None;
    QTest::newRow("message-length-3")
        << afterLogin({C(QByteArray("S") + u32(3))}) << CaptureStop::PgMessage;
    QTest::newRow("server-message-length-3")
        << afterLogin({S(QByteArray("Z") + u32(3))}) << CaptureStop::PgMessage;
    {
        // A DataRow of exactly the largest accepted length, then a too large one.
        const qint64 max = PgObserver::kMaxMessageLength;
        QByteArray row = QByteArray("D") + u32(quint32(max)) + u16(1) + u32(quint32(max - 10));
        row.resize(qsizetype(1 + max), 'r');
        QTest::newRow("message-length-max")
            << afterLogin({C(query("SELECT big")), S(row)}) << CaptureStop::None;
        QTest::newRow("message-length-max-plus-1")
            << afterLogin({S(QByteArray("D") + u32(quint32(max + 1)))}) << CaptureStop::PgMessage;
    }
    QTest::newRow("startup-length-7")
        << Stream {C(u32(7) + u32(PgProtocol::ProtocolVersion3))} << CaptureStop::PgStartup;
    {
        QByteArray value(qsizetype(PgObserver::kMaxStartupLength) - 4 - 4 - 5 - 2, 'v');
        const QByteArray packet = startup({{"user", value}});
        QTest::newRow("startup-length-max")
            << Stream {C(packet), S(loginOk())} << CaptureStop::None;
        QTest::newRow("startup-length-max-plus-1")
            << Stream {C(startup({{"user", value + 'v'}}))} << CaptureStop::PgStartup;
    }
}

void tst_PgObserver::limits()
{
    QFETCH(Stream, stream);
    QFETCH(CaptureStop, reason);

    QString fault;
    const Events events = observe(stream, false, &fault);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QVERIFY(!events.isEmpty());
    if (reason == CaptureStop::None) {
        for (const PgEvent& e : events)
            QVERIFY2(!std::holds_alternative<PgUnavailable>(e.body), qPrintable(dump(events)));
    } else {
        QCOMPARE(dump({events.last()}), dump({unavailable(reason)}));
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
    QCOMPARE(dump(events), dump({unavailable(CaptureStop::PgStartup)}));
    events = observe({C(sslRequest() + atCap + 'y')}, false, &fault);
    QCOMPARE(dump(events), dump({unavailable(CaptureStop::PgStartup)}));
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
    const auto user = [](const char* application, const char* database = "tessivo",
                         bool authenticated = true, const QString& sqlstate = {}) {
        return session(QStringLiteral("tessivo"), QString::fromLatin1(database), authenticated,
                       QString::fromLatin1(application), sqlstate);
    };
    const QString pgbenchSelect
        = QStringLiteral("SELECT abalance FROM pgbench_accounts WHERE aid = $1;");
    const PgEvent pgbenchQuery = query(pgbenchSelect, Frontend::Execute, 1);

    QTest::newRow("psql-simple")
        << "psql-simple.pgs"
        << Events {user("psql"),
                   query("CREATE TEMP TABLE t (id int, name text);", Frontend::Query, 0),
                   query(QStringLiteral("INSERT INTO t VALUES (1, 'żółw'), (2, 'kot');"),
                         Frontend::Query, 0),
                   query("SELECT * FROM t ORDER BY id;", Frontend::Query, 2),
                   query("SELECT nope FROM t;", Frontend::Query, 0, "42703"),
                   query("SELECT 1;", Frontend::Query, 1),
                   query("SELECT 2;", Frontend::Query, 1),
                   query("COPY  t FROM STDIN ", Frontend::Query, 0),
                   query("SELECT count(*) FROM t;", Frontend::Query, 1)};
    QTest::newRow("psql-sslmode-require")
        << "psql-sslmode-require.pgs" << Events {unavailable(CaptureStop::PgEncrypted)};
    QTest::newRow("psql-wrong-password")
        << "psql-wrong-password.pgs"
        << Events {user("psql", "tessivo", false, QStringLiteral("28P01"))};
    QTest::newRow("psql-latin1") << "psql-latin1.pgs"
                                 << Events {unavailable(CaptureStop::PgEncoding)};
    QTest::newRow("psql-set-client-encoding")
        << "psql-set-client-encoding.pgs"
        << Events {user("psql"), query("SELECT 1;", Frontend::Query, 1),
                   unavailable(CaptureStop::PgEncoding)};
    QTest::newRow("pgbench-select-simple")
        << "pgbench-select-simple.pgs"
        << Events {user("pgbench", "pgrec"),
                   query("SELECT abalance FROM pgbench_accounts WHERE aid = 69063;",
                         Frontend::Query, 1),
                   query("SELECT abalance FROM pgbench_accounts WHERE aid = 67960;",
                         Frontend::Query, 1),
                   query("SELECT abalance FROM pgbench_accounts WHERE aid = 79595;",
                         Frontend::Query, 1)};
    QTest::newRow("pgbench-select-extended")
        << "pgbench-select-extended.pgs"
        << Events {user("pgbench", "pgrec"), pgbenchQuery, pgbenchQuery, pgbenchQuery};
    QTest::newRow("pgbench-select-prepared")
        << "pgbench-select-prepared.pgs"
        << Events {user("pgbench", "pgrec"), pgbenchQuery, pgbenchQuery, pgbenchQuery};
    QTest::newRow("libpq-pipeline-bind-error")
        << "libpq-pipeline-bind-error.pgs"
        << Events {user(nullptr), query("SELECT $1::int AS first", Frontend::Bind, 0, "22P02"),
                   query("SELECT 2 AS second", Frontend::Execute, 1)};
    QTest::newRow("libpq-cancelled-sleep")
        << "libpq-cancelled-sleep.pgs"
        << Events {user(nullptr), query("SELECT pg_sleep(30)", Frontend::Query, 0, "57014")};
    QTest::newRow("libpq-cancel-request")
        << "libpq-cancel-request.pgs" << Events {unavailable(CaptureStop::PgCancelRequest)};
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
