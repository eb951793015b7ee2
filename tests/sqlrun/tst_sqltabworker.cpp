#include "capture/threadhandover.h"
#include "settings/databaseconnection.h"
#include "sqlrun/sqltabworker.h"
#include "support/testservers.h"

#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QThread>
#include <QUuid>

namespace {

// A worker driven on the test's own thread: each request's signal arrives before the call returns.
struct Driver
{
    explicit Driver(Engine engine)
        : active(std::make_shared<std::atomic<bool>>(true)),
          worker(TestServers::profile(engine),
                 QStringLiteral("worker-") + QUuid::createUuid().toString(QUuid::WithoutBraces),
                 active)
    { }

    SqlMetadata refresh(const SqlSelection& selection = {})
    {
        QSignalSpy spy(&worker, &SqlTabWorker::refreshed);
        worker.refresh(selection);
        return spy.size() == 1 ? spy.at(0).at(0).value<SqlMetadata>() : SqlMetadata();
    }

    SqlBatchReply execute(const QStringList& statements, const SqlSelection& selection = {})
    {
        QSignalSpy spy(&worker, &SqlTabWorker::executed);
        worker.execute(selection, statements);
        return spy.size() == 1 ? spy.at(0).at(0).value<SqlBatchReply>() : SqlBatchReply();
    }

    SqlExplainReply explain(const QStringList& statements, bool analyze,
                            const SqlSelection& selection = {})
    {
        QSignalSpy spy(&worker, &SqlTabWorker::explained);
        worker.explain(selection, statements, analyze);
        return spy.size() == 1 ? spy.at(0).at(0).value<SqlExplainReply>() : SqlExplainReply();
    }

    SqlProfileReply profile(const QString& sql, const SqlSelection& selection = {})
    {
        QSignalSpy spy(&worker, &SqlTabWorker::profiled);
        worker.profile(selection, sql);
        return spy.size() == 1 ? spy.at(0).at(0).value<SqlProfileReply>() : SqlProfileReply();
    }

    // The first value of the only result of one statement run through the worker.
    QVariant value(const QString& sql, const SqlSelection& selection = {})
    {
        const SqlBatchReply reply = execute({sql}, selection);
        if (reply.statements.size() != 1 || reply.statements.first().results.isEmpty())
            return QVariant();
        const SqlResultData& result = reply.statements.first().results.first();
        return result.rows.isEmpty() ? QVariant() : result.rows.first().value(0);
    }

    std::shared_ptr<std::atomic<bool>> active;
    SqlTabWorker worker;
};

// A connection of the test's own, beside the worker's: to look at the server and to end the
// worker's connection from outside.
class Admin
{
public:
    explicit Admin(Engine engine)
        : name(QStringLiteral("admin-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
    {
        const Profile profile = TestServers::profile(engine);
        QSqlDatabase db = QSqlDatabase::addDatabase(databaseDriver(profile), name);
        if (!configureDatabase(db, profile, nullptr) || !db.open())
            qWarning("admin connection: %s", qPrintable(db.lastError().text()));
    }
    ~Admin() { QSqlDatabase::removeDatabase(name); }

    bool run(const QString& sql)
    {
        QSqlQuery query(QSqlDatabase::database(name));
        if (!query.exec(sql)) {
            qWarning("%s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
            return false;
        }
        return true;
    }

    QVariant value(const QString& sql)
    {
        QSqlQuery query(QSqlDatabase::database(name));
        return query.exec(sql) && query.next() ? query.value(0) : QVariant();
    }

private:
    QString name;
};

} // namespace

class tst_SqlTabWorker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void mysqlRefreshListsDatabases();
    void mysqlFailingSecondOfThree();
    void mysqlResultSets_data();
    void mysqlResultSets();
    void mysqlLongStatementSucceeds();
    void mysqlKilledConnectionReconnects();
    void mysqlDatabaseNames_data();
    void mysqlDatabaseNames();
    void mysqlHostileDatabaseNameRunsNothing();
    void mysqlExplain();
    void mariadbProfile();
    void mysqlProfileOfFailingStatement();

    void postgresRefreshListsDatabasesAndSchemas();
    void postgresQuestionMarkOperator();
    void postgresExplain_data();
    void postgresExplain();
    void explainRunsNothingPastASemicolon_data();
    void explainRunsNothingPastASemicolon();
    void postgresSwitchDatabase_data();
    void postgresSwitchDatabase();
    void postgresTerminatedBackendReconnects();
    void postgresLostConnectionDuringSwitchReconnects();
    void postgresSchemas();
    void postgresProfileFails();

    void warningsOfAStatement_data();
    void warningsOfAStatement();
    void decimalsKeepEveryDigit_data();
    void decimalsKeepEveryDigit();

    void inactiveWorkerSendsNothing();
    void workerOnItsOwnThread();
};

void tst_SqlTabWorker::initTestCase()
{
    qRegisterMetaType<SqlMetadata>();
    qRegisterMetaType<SqlBatchReply>();
    qRegisterMetaType<SqlExplainReply>();
    qRegisterMetaType<SqlProfileReply>();
}

void tst_SqlTabWorker::mysqlRefreshListsDatabases()
{
    TESSIVO_REQUIRE_SERVER(Engine::MariaDB);
    Driver d(Engine::MariaDB);
    const SqlMetadata metadata = d.refresh();
    QVERIFY2(metadata.ok, qPrintable(metadata.error));
    QVERIFY(metadata.databases.contains(TestServers::server(Engine::MariaDB).database));
    // The test account sees the databases it has rights on, and information_schema, which every
    // account sees.
    QVERIFY(metadata.databases.contains(QStringLiteral("information_schema")));
    QVERIFY(!metadata.connectionId.isEmpty());
    QVERIFY(metadata.schemas.isEmpty());
    QVERIFY(!metadata.transactionOpen);
}

void tst_SqlTabWorker::mysqlFailingSecondOfThree()
{
    TESSIVO_REQUIRE_SERVER(Engine::MariaDB);
    Driver d(Engine::MariaDB);
    const SqlBatchReply reply = d.execute({QStringLiteral("SET @third = NULL"),
                                           QStringLiteral("SELECT * FROM no_such_table_anywhere"),
                                           QStringLiteral("SET @third = 3")},
                                          {TestServers::server(Engine::MariaDB).database, {}});
    QVERIFY2(reply.metadata.ok, qPrintable(reply.metadata.error));
    QCOMPARE(reply.statements.size(), 2);
    QVERIFY(reply.statements.at(0).ok);
    QVERIFY(!reply.statements.at(1).ok);
    QVERIFY2(reply.statements.at(1).error.startsWith(QLatin1String("1146\n")),
             qPrintable(reply.statements.at(1).error));
    QVERIFY(reply.statements.at(1).error.contains(QLatin1String("no_such_table_anywhere")));
    QVERIFY(d.value(QStringLiteral("SELECT @third")).isNull());
}

void tst_SqlTabWorker::mysqlResultSets_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<int>("results");
    QTest::addColumn<qint64>("rows");

    QTest::newRow("one select") << QStringLiteral("SELECT 1 UNION ALL SELECT 2") << 1 << 2LL;
    QTest::newRow("two selects") << QStringLiteral("SELECT 1; SELECT 2, 3 UNION ALL SELECT 4, 5")
                                 << 2 << 3LL;
    QTest::newRow("selects and affected rows")
        << QStringLiteral("CREATE TEMPORARY TABLE rs (a int); INSERT INTO rs VALUES (1),(2),(3);"
                          " SELECT * FROM rs; DROP TEMPORARY TABLE rs")
        << 4 << 6LL;
}

void tst_SqlTabWorker::mysqlResultSets()
{
    TESSIVO_REQUIRE_SERVER(Engine::MariaDB);
    QFETCH(QString, sql);
    QFETCH(int, results);
    QFETCH(qint64, rows);
    Driver d(Engine::MariaDB);
    const SqlBatchReply reply
        = d.execute({sql}, {TestServers::server(Engine::MariaDB).database, {}});
    QCOMPARE(reply.statements.size(), 1);
    const SqlStatementReply& s = reply.statements.first();
    QVERIFY2(s.ok, qPrintable(s.error));
    QCOMPARE(s.results.size(), results);
    QCOMPARE(s.rows, rows);
    QVERIFY(s.elapsedMs >= 0);
}

void tst_SqlTabWorker::mysqlLongStatementSucceeds()
{
    TESSIVO_REQUIRE_SERVER(Engine::MariaDB);
    Driver d(Engine::MariaDB);
    const SqlBatchReply reply = d.execute({QStringLiteral("SELECT SLEEP(7)")});
    QCOMPARE(reply.statements.size(), 1);
    QVERIFY2(reply.statements.first().ok, qPrintable(reply.statements.first().error));
    QCOMPARE(reply.statements.first().results.first().rows.first().first().toInt(), 0);
}

void tst_SqlTabWorker::mysqlKilledConnectionReconnects()
{
    TESSIVO_REQUIRE_SERVER(Engine::MariaDB);
    Driver d(Engine::MariaDB);
    const SqlMetadata first = d.refresh();
    QVERIFY2(first.ok, qPrintable(first.error));
    Admin admin(Engine::MariaDB);
    QVERIFY(admin.run(QStringLiteral("KILL ") + first.connectionId));

    const SqlMetadata failed = d.refresh();
    QVERIFY(!failed.ok);
    QVERIFY(!failed.error.isEmpty());

    const SqlMetadata again = d.refresh();
    QVERIFY2(again.ok, qPrintable(again.error));
    QVERIFY(!again.connectionId.isEmpty());
    QVERIFY(again.connectionId != first.connectionId);
}

void tst_SqlTabWorker::mysqlDatabaseNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("dot") << QStringLiteral("tessivo_ed.my.db");
    QTest::newRow("backquote") << QStringLiteral("tessivo_ed`q");
    QTest::newRow("double quote and apostrophe") << QStringLiteral("tessivo_ed\"q'");
    QTest::newRow("blank") << QStringLiteral("tessivo_ed blank");
    QTest::newRow("non-ASCII") << QStringLiteral("tessivo_ed_żółw");
}

void tst_SqlTabWorker::mysqlDatabaseNames()
{
    TESSIVO_REQUIRE_SERVER(Engine::MariaDB);
    QFETCH(QString, name);
    Admin admin(Engine::MariaDB);
    const QString quoted = quoteSqlIdentifier(name, ::Engine::MariaDB);
    QVERIFY(admin.run(QStringLiteral("DROP DATABASE IF EXISTS ") + quoted));
    QVERIFY(admin.run(QStringLiteral("CREATE DATABASE ") + quoted));

    Driver d(Engine::MariaDB);
    const SqlMetadata metadata = d.refresh({name, {}});
    QVERIFY2(metadata.ok, qPrintable(metadata.error));
    QVERIFY(metadata.databases.contains(name));
    QCOMPARE(d.value(QStringLiteral("SELECT DATABASE()"), {name, {}}).toString(), name);
    QVERIFY(admin.run(QStringLiteral("DROP DATABASE ") + quoted));
}

void tst_SqlTabWorker::mysqlHostileDatabaseNameRunsNothing()
{
    TESSIVO_REQUIRE_SERVER(Engine::MariaDB);
    Admin admin(Engine::MariaDB);
    QVERIFY(admin.run(QStringLiteral("DROP DATABASE IF EXISTS tessivo_ed_injected")));
    Driver d(Engine::MariaDB);
    const SqlMetadata metadata
        = d.refresh({QStringLiteral("a`; CREATE DATABASE tessivo_ed_injected; --"), {}});
    QVERIFY(!metadata.ok);
    QVERIFY(!metadata.error.isEmpty());
    QCOMPARE(admin
                 .value(QStringLiteral("SELECT COUNT(*) FROM information_schema.schemata WHERE "
                                       "schema_name = 'tessivo_ed_injected'"))
                 .toInt(),
             0);
}

void tst_SqlTabWorker::mysqlExplain()
{
    TESSIVO_REQUIRE_SERVER(Engine::MariaDB);
    Driver d(Engine::MariaDB);
    const SqlExplainReply reply = d.explain(
        {QStringLiteral("SELECT * FROM information_schema.tables WHERE 1 = ?"),
         QStringLiteral("SELECT 1 FROM no_such_table_anywhere"), QStringLiteral("SELECT 2")},
        false, {TestServers::server(Engine::MariaDB).database, {}});
    QVERIFY2(reply.metadata.ok, qPrintable(reply.metadata.error));
    QVERIFY(!reply.analyze);
    // The "?" is no placeholder: the server sees it and refuses the first statement.
    QCOMPARE(reply.plans.size(), 1);
    QVERIFY(!reply.plans.first().result.ok);

    const SqlExplainReply good
        = d.explain({QStringLiteral("SELECT 1"), QStringLiteral("SELECT 1 FROM no_such_table_x"),
                     QStringLiteral("SELECT 2")},
                    false, {TestServers::server(Engine::MariaDB).database, {}});
    QCOMPARE(good.plans.size(), 2);
    const SqlExplainPlan& plan = good.plans.first();
    QCOMPARE(plan.sql, QStringLiteral("SELECT 1"));
    QVERIFY(plan.result.ok);
    QCOMPARE(plan.result.rowCount(), 1);
    QVERIFY(plan.jsonOk);
    QVERIFY2(plan.json.contains(QLatin1String("query_block")), qPrintable(plan.json));
    QVERIFY(!good.plans.at(1).result.ok);
    QCOMPARE(good.plans.at(1).result.error.nativeErrorCode(), QStringLiteral("1146"));
}

void tst_SqlTabWorker::mariadbProfile()
{
    TESSIVO_REQUIRE_SERVER(Engine::MariaDB);
    Driver d(Engine::MariaDB);
    const SqlProfileReply reply = d.profile(QStringLiteral("SELECT 1 UNION ALL SELECT 2"));
    QVERIFY2(reply.metadata.ok, qPrintable(reply.metadata.error));
    QVERIFY2(reply.profiled, qPrintable(reply.error));
    QVERIFY2(reply.stagesOk, qPrintable(reply.error));
    QVERIFY(reply.error.isEmpty());
    QCOMPARE(reply.rows, 2);
    QVERIFY(reply.stages.rowCount() > 0);
    QCOMPARE(reply.stages.record.count(), 2); // Status, Duration
    // Profiling is off again afterwards.
    QCOMPARE(d.value(QStringLiteral("SELECT @@profiling")).toInt(), 0);
}

void tst_SqlTabWorker::mysqlProfileOfFailingStatement()
{
    TESSIVO_REQUIRE_SERVER(Engine::MariaDB);
    Driver d(Engine::MariaDB);
    const SqlProfileReply reply = d.profile(QStringLiteral("SELECT * FROM no_such_table_anywhere"),
                                            {TestServers::server(Engine::MariaDB).database, {}});
    QVERIFY(reply.metadata.ok);
    QVERIFY(!reply.profiled);
    QVERIFY(reply.error.contains(QLatin1String("no_such_table_anywhere")));
    QCOMPARE(d.value(QStringLiteral("SELECT @@profiling")).toInt(), 0);
}

void tst_SqlTabWorker::postgresRefreshListsDatabasesAndSchemas()
{
    TESSIVO_REQUIRE_SERVER(Engine::PostgreSQL);
    Driver d(Engine::PostgreSQL);
    const QString db = TestServers::server(Engine::PostgreSQL).database;
    const SqlMetadata metadata = d.refresh({db, {}});
    QVERIFY2(metadata.ok, qPrintable(metadata.error));
    QVERIFY(metadata.databases.contains(db));
    QVERIFY(!metadata.databases.contains(QStringLiteral("template0")));
    QVERIFY(metadata.schemas.contains(QStringLiteral("public")));
    QVERIFY(!metadata.schemas.contains(QStringLiteral("pg_catalog")));
    QVERIFY(!metadata.schemas.contains(QStringLiteral("information_schema")));
    QCOMPARE(metadata.databaseName, db);
    QVERIFY(!metadata.connectionId.isEmpty());

    // The open connection on the same database lists no schemas again.
    const SqlMetadata again = d.refresh({db, {}});
    QVERIFY(again.ok);
    QVERIFY(again.schemas.isEmpty());
    QCOMPARE(again.connectionId, metadata.connectionId);
}

void tst_SqlTabWorker::postgresQuestionMarkOperator()
{
    TESSIVO_REQUIRE_SERVER(Engine::PostgreSQL);
    Driver d(Engine::PostgreSQL);
    const SqlSelection here {TestServers::server(Engine::PostgreSQL).database, {}};
    QCOMPARE(d.value(QStringLiteral("SELECT '{\"a\":1}'::jsonb ? 'a'"), here), QVariant(true));
}

void tst_SqlTabWorker::postgresExplain_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("analyze");
    QTest::newRow("plain") << QStringLiteral("SELECT 1") << false;
    QTest::newRow("analyze") << QStringLiteral("SELECT 1") << true;
    QTest::newRow("question mark operator")
        << QStringLiteral("SELECT '{\"a\":1}'::jsonb ? 'a'") << false;
    QTest::newRow("analyze with question mark operator")
        << QStringLiteral("SELECT '{\"a\":1}'::jsonb ? 'a'") << true;
}

void tst_SqlTabWorker::postgresExplain()
{
    TESSIVO_REQUIRE_SERVER(Engine::PostgreSQL);
    QFETCH(QString, sql);
    QFETCH(bool, analyze);
    Driver d(Engine::PostgreSQL);
    const SqlExplainReply reply
        = d.explain({sql}, analyze, {TestServers::server(Engine::PostgreSQL).database, {}});
    QVERIFY2(reply.metadata.ok, qPrintable(reply.metadata.error));
    QCOMPARE(reply.analyze, analyze);
    QCOMPARE(reply.plans.size(), 1);
    const SqlExplainPlan& plan = reply.plans.first();
    QVERIFY2(plan.result.ok, qPrintable(plan.result.error.text()));
    QCOMPARE(plan.sql, sql);
    QCOMPARE(plan.result.rowCount(), 1);
    const QString json = plan.result.rows.first().first().toString();
    QVERIFY(json.contains(QLatin1String("\"Plan\"")));
    QCOMPARE(json.contains(QLatin1String("\"Actual Rows\"")), analyze);
}

void tst_SqlTabWorker::explainRunsNothingPastASemicolon_data()
{
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("explained");
    // The server reads a backslash in a back-quoted name as a plain character, so the name ends
    // there and the SET is a statement of its own.
    QTest::newRow("MySQL, backslash in a quoted name")
        << Engine::MariaDB << QStringLiteral("SELECT 1 AS `a\\`; SET @smuggled = 'yes'; #`")
        << false;
    // The splitter ends the comment at the carriage return, the server at the line feed.
    QTest::newRow("MySQL, carriage return in a comment")
        << Engine::MariaDB << QStringLiteral("SELECT 1 # \r '\n; SET @smuggled = 'yes'; -- '")
        << false;
    // Every reading of the server's takes this semicolon for part of the literal.
    QTest::newRow("MySQL, semicolon in a literal")
        << Engine::MariaDB << QStringLiteral("SELECT 'a;b'") << true;
    QTest::newRow("MySQL, semicolons at the end")
        << Engine::MariaDB << QStringLiteral("SELECT 1 ; ;\n") << true;
    // To the server the euro sign is part of a name, so "$a$" is no dollar quote.
    QTest::newRow("PostgreSQL, dollar sign after a name character")
        << Engine::PostgreSQL
        << QStringLiteral("SELECT 1 AS \u20ac$a$; SELECT set_config('tessivo.smuggled', 'yes', "
                          "false); SELECT 1 AS \u20ac$a$")
        << false;
    QTest::newRow("PostgreSQL, semicolon in a dollar quote")
        << Engine::PostgreSQL << QStringLiteral("SELECT $$a;b$$") << true;
    QTest::newRow("PostgreSQL, semicolons at the end")
        << Engine::PostgreSQL << QStringLiteral("SELECT 1;") << true;
}

// Explaining never runs a statement: a text with a semicolon inside that some reading of the
// server's may take for the end of the statement is refused with an error (whatever the splitter
// made of it), so nothing after that semicolon reaches the server.
void tst_SqlTabWorker::explainRunsNothingPastASemicolon()
{
    QFETCH(Engine, engine);
    QFETCH(QString, sql);
    QFETCH(bool, explained);
    TESSIVO_REQUIRE_SERVER(engine);
    Driver d(engine);
    const SqlSelection here {TestServers::server(engine).database, {}};
    const SqlExplainReply reply = d.explain({sql, QStringLiteral("SELECT 2")}, false, here);
    const QString smuggled = engine == Engine::PostgreSQL
        ? QStringLiteral("SELECT coalesce(current_setting('tessivo.smuggled', true), 'no')")
        : QStringLiteral("SELECT coalesce(@smuggled, 'no')");
    QCOMPARE(d.value(smuggled, here).toString(), QStringLiteral("no"));
    QVERIFY2(reply.metadata.ok, qPrintable(reply.metadata.error));
    QCOMPARE(reply.plans.size(), explained ? 2 : 1);
    const SqlExplainPlan& plan = reply.plans.first();
    QCOMPARE(plan.sql, sql);
    QCOMPARE(plan.result.ok, explained);
    if (!explained)
        QVERIFY2(plan.result.error.text().contains(QLatin1String("semicolon")),
                 qPrintable(plan.result.error.text()));
}

void tst_SqlTabWorker::postgresSwitchDatabase_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<bool>("refused");
    QTest::newRow("outside a transaction") << QStringList {QStringLiteral("SELECT 1")} << false;
    QTest::newRow("inside a transaction") << QStringList {QStringLiteral("BEGIN")} << true;
    QTest::newRow("aborted transaction")
        << QStringList {QStringLiteral("BEGIN"), QStringLiteral("SELECT 1/0")} << true;
}

void tst_SqlTabWorker::postgresSwitchDatabase()
{
    TESSIVO_REQUIRE_SERVER(Engine::PostgreSQL);
    QFETCH(QStringList, before);
    QFETCH(bool, refused);
    Driver d(Engine::PostgreSQL);
    const SqlSelection here {TestServers::server(Engine::PostgreSQL).database, {}};
    const SqlSelection there {QStringLiteral("postgres"), {}};
    const SqlMetadata first = d.refresh(here);
    QVERIFY(first.ok);
    for (const QString& sql : before)
        (void)d.execute({sql}, here);

    const SqlBatchReply switched = d.execute({QStringLiteral("SELECT current_database()")}, there);
    QCOMPARE(switched.metadata.transactionOpen, refused);
    QCOMPARE(switched.metadata.ok, !refused);
    if (refused) {
        QVERIFY(switched.metadata.error.isEmpty());
        QVERIFY(switched.statements.isEmpty());
        // The connection and its transaction are untouched.
        const SqlBatchReply rolled = d.execute({QStringLiteral("ROLLBACK")}, here);
        QVERIFY(rolled.metadata.ok);
        QCOMPARE(rolled.metadata.connectionId, first.connectionId);
    } else {
        QCOMPARE(switched.metadata.databaseName, QStringLiteral("postgres"));
        QVERIFY(switched.metadata.schemas.contains(QStringLiteral("public")));
        QVERIFY(switched.metadata.connectionId != first.connectionId);
        QCOMPARE(switched.statements.first().results.first().rows.first().first().toString(),
                 QStringLiteral("postgres"));
    }
}

void tst_SqlTabWorker::postgresTerminatedBackendReconnects()
{
    TESSIVO_REQUIRE_SERVER(Engine::PostgreSQL);
    Driver d(Engine::PostgreSQL);
    const SqlSelection here {TestServers::server(Engine::PostgreSQL).database, {}};
    const SqlMetadata first = d.refresh(here);
    QVERIFY(first.ok);
    Admin admin(Engine::PostgreSQL);
    QVERIFY(admin.run(QStringLiteral("SELECT pg_terminate_backend(") + first.connectionId
                      + QLatin1Char(')')));

    const SqlBatchReply failed = d.execute({QStringLiteral("SELECT 1")}, here);
    QCOMPARE(failed.statements.size(), 1);
    QVERIFY(!failed.statements.first().ok);

    const SqlBatchReply again = d.execute({QStringLiteral("SELECT 2")}, here);
    QVERIFY2(again.metadata.ok, qPrintable(again.metadata.error));
    QVERIFY(again.metadata.connectionId != first.connectionId);
    QVERIFY2(again.statements.first().ok, qPrintable(again.statements.first().error));
}

void tst_SqlTabWorker::postgresLostConnectionDuringSwitchReconnects()
{
    TESSIVO_REQUIRE_SERVER(Engine::PostgreSQL);
    Driver d(Engine::PostgreSQL);
    const SqlMetadata first = d.refresh({TestServers::server(Engine::PostgreSQL).database, {}});
    QVERIFY(first.ok);
    Admin admin(Engine::PostgreSQL);
    QVERIFY(admin.run(QStringLiteral("SELECT pg_terminate_backend(") + first.connectionId
                      + QLatin1Char(')')));

    const SqlMetadata switched = d.refresh({QStringLiteral("postgres"), {}});
    QVERIFY(!switched.transactionOpen);
    QVERIFY2(switched.ok, qPrintable(switched.error));
    QCOMPARE(switched.databaseName, QStringLiteral("postgres"));
}

void tst_SqlTabWorker::postgresSchemas()
{
    TESSIVO_REQUIRE_SERVER(Engine::PostgreSQL);
    const QString schema = QStringLiteral("tessivo_ed.\"sch\" ż");
    const QString quoted = quoteSqlIdentifier(schema, ::Engine::PostgreSQL);
    Admin admin(Engine::PostgreSQL);
    QVERIFY(admin.run(QStringLiteral("DROP SCHEMA IF EXISTS ") + quoted));
    QVERIFY(admin.run(QStringLiteral("CREATE SCHEMA ") + quoted));

    Driver d(Engine::PostgreSQL);
    const QString db = TestServers::server(Engine::PostgreSQL).database;
    // A fresh connection ignores the schema asked for.
    QCOMPARE(d.value(QStringLiteral("SELECT current_schema()"), {db, schema}).toString(),
             QStringLiteral("public"));
    QCOMPARE(d.value(QStringLiteral("SELECT current_schema()"), {db, schema}).toString(), schema);
    QCOMPARE(
        d.value(QStringLiteral("SELECT current_setting('search_path')"), {db, schema}).toString(),
        quoted + QStringLiteral(", pg_catalog"));
    // No schema restores the search path read at connect time.
    QCOMPARE(d.value(QStringLiteral("SELECT current_schema()"), {db, {}}).toString(),
             QStringLiteral("public"));

    // A connection made again to the same database after the last one was lost keeps the
    // chosen schema.
    QCOMPARE(d.value(QStringLiteral("SELECT current_schema()"), {db, schema}).toString(), schema);
    const QString pid = d.value(QStringLiteral("SELECT pg_backend_pid()"), {db, schema}).toString();
    QVERIFY(admin.run(QStringLiteral("SELECT pg_terminate_backend(") + pid + QLatin1Char(')')));
    QVERIFY(!d.value(QStringLiteral("SELECT 1"), {db, schema}).isValid()); // finds it lost
    QCOMPARE(d.value(QStringLiteral("SELECT current_schema()"), {db, schema}).toString(), schema);
    QVERIFY(d.value(QStringLiteral("SELECT pg_backend_pid()"), {db, schema}).toString() != pid);
    QVERIFY(admin.run(QStringLiteral("DROP SCHEMA ") + quoted));
}

void tst_SqlTabWorker::postgresProfileFails()
{
    TESSIVO_REQUIRE_SERVER(Engine::PostgreSQL);
    Driver d(Engine::PostgreSQL);
    const SqlProfileReply reply = d.profile(QStringLiteral("SELECT 1"),
                                            {TestServers::server(Engine::PostgreSQL).database, {}});
    QVERIFY(reply.metadata.ok);
    QVERIFY(!reply.profiled);
    QVERIFY(!reply.error.isEmpty());
}

void tst_SqlTabWorker::inactiveWorkerSendsNothing()
{
    TESSIVO_REQUIRE_SERVER(Engine::MariaDB);
    Driver d(Engine::MariaDB);
    d.active->store(false);
    QSignalSpy refreshed(&d.worker, &SqlTabWorker::refreshed);
    QSignalSpy executed(&d.worker, &SqlTabWorker::executed);
    QSignalSpy explained(&d.worker, &SqlTabWorker::explained);
    QSignalSpy profiled(&d.worker, &SqlTabWorker::profiled);
    d.worker.refresh({});
    d.worker.execute({}, {QStringLiteral("SELECT 1")});
    d.worker.explain({}, {QStringLiteral("SELECT 1")}, false);
    d.worker.profile({}, QStringLiteral("SELECT 1"));
    QCOMPARE(refreshed.size() + executed.size() + explained.size() + profiled.size(), 0);
}

void tst_SqlTabWorker::workerOnItsOwnThread()
{
    TESSIVO_REQUIRE_SERVER(Engine::MariaDB);
    const QString name = QStringLiteral("threaded-worker");
    auto active = std::make_shared<std::atomic<bool>>(true);
    auto* thread = new QThread;
    auto* worker = new SqlTabWorker(TestServers::profile(Engine::MariaDB), name, active);
    worker->moveToThread(thread);
    QObject::connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    QSignalSpy destroyed(worker, &QObject::destroyed);
    // The replies are kept on the test's thread, as the SQL tab receives them: a QSignalSpy on
    // the worker would append on the worker's thread while the test reads it on its own.
    QObject receiver;
    QList<SqlBatchReply> replies;
    threadhandover::connectHandedOver(worker, &SqlTabWorker::executed, &receiver,
                                      [&replies](const SqlBatchReply& r) { replies.append(r); });
    thread->start();
    threadhandover::post(worker,
                         [worker] { worker->execute({}, {QStringLiteral("SELECT 41 + 1")}); });
    QTRY_COMPARE(replies.size(), 1);
    const SqlBatchReply& reply = replies.first();
    QCOMPARE(reply.statements.first().results.first().rows.first().first().toInt(), 42);

    active->store(false);
    thread->quit();
    QVERIFY(thread->wait(10000));
    QTRY_COMPARE(destroyed.size(), 1);
    delete thread;
    // The worker removed its connection on its own thread.
    QVERIFY(!QSqlDatabase::contains(name));
}

void tst_SqlTabWorker::warningsOfAStatement_data()
{
    QTest::addColumn<int>("server");
    QTest::addColumn<QStringList>("statements");
    // Per statement reply: how many warnings, and the start of each listed text.
    QTest::addColumn<QList<qint64>>("counts");
    QTest::addColumn<QList<QStringList>>("texts");

    const int mysql = int(Engine::MariaDB);
    const int pg = int(Engine::PostgreSQL);
    QTest::newRow("MariaDB: a recursion cut short, the fault")
        << mysql
        << QStringList {QStringLiteral("SET SESSION max_recursive_iterations = 1000"),
                        QStringLiteral("WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 "
                                       "FROM r) SELECT n FROM r"),
                        QStringLiteral("SELECT 1")}
        << QList<qint64> {0, 1, 0}
        << QList<QStringList> {{}, {QStringLiteral("Warning 1931: ")}, {}};
    QTest::newRow("MariaDB: a note")
        << mysql << QStringList {QStringLiteral("DROP TEMPORARY TABLE IF EXISTS no_such_table")}
        << QList<qint64> {1} << QList<QStringList> {{QStringLiteral("Note 1051: ")}};
    QTest::newRow("MariaDB: more warnings than the server lists")
        << mysql
        << QStringList {QStringLiteral("SET SESSION max_error_count = 2"),
                        QStringLiteral("SELECT CAST('a' AS SIGNED), CAST('b' AS SIGNED), "
                                       "CAST('c' AS SIGNED)")}
        << QList<qint64> {0, 3}
        << QList<QStringList> {
               {}, {QStringLiteral("Warning 1292: "), QStringLiteral("Warning 1292: ")}};
    QTest::newRow("PostgreSQL: a notice and a warning")
        << pg
        << QStringList {QStringLiteral(
               "DO $$ BEGIN RAISE NOTICE 'first'; RAISE WARNING 'second'; END $$")}
        << QList<qint64> {2}
        << QList<QStringList> {
               {QStringLiteral("NOTICE: first"), QStringLiteral("WARNING: second")}};
    QTest::newRow("PostgreSQL: nothing said") << pg << QStringList {QStringLiteral("SELECT 1")}
                                              << QList<qint64> {0} << QList<QStringList> {{}};
}

void tst_SqlTabWorker::warningsOfAStatement()
{
    QFETCH(int, server);
    QFETCH(QStringList, statements);
    QFETCH(QList<qint64>, counts);
    QFETCH(QList<QStringList>, texts);
    const auto engine = Engine(server);
    TESSIVO_REQUIRE_SERVER(engine);
    Driver d(engine);
    const SqlBatchReply reply = d.execute(
        statements,
        {engine == Engine::MariaDB ? TestServers::server(engine).database : QString(), {}});
    QVERIFY2(reply.metadata.ok, qPrintable(reply.metadata.error));
    QCOMPARE(reply.statements.size(), statements.size());
    for (qsizetype i = 0; i < statements.size(); ++i) {
        const SqlStatementReply& s = reply.statements.at(i);
        QVERIFY2(s.ok, qPrintable(s.error));
        QCOMPARE(s.warningCount, counts.at(i));
        QCOMPARE(s.warnings.size(), texts.at(i).size());
        for (qsizetype t = 0; t < s.warnings.size(); ++t)
            QVERIFY2(s.warnings.at(t).startsWith(texts.at(i).at(t)), qPrintable(s.warnings.at(t)));
    }
    if (engine == Engine::MariaDB && statements.size() == 3)
        QCOMPARE(reply.statements.at(1).rows, qint64(1001));

    // A failed statement's notices are not the next one's.
    if (engine == Engine::PostgreSQL) {
        const SqlBatchReply failed = d.execute(
            {QStringLiteral("DO $$ BEGIN RAISE NOTICE 'before'; RAISE EXCEPTION 'boom'; END $$")});
        QCOMPARE(failed.statements.size(), 1);
        QVERIFY(!failed.statements.first().ok);
        const SqlBatchReply next = d.execute({QStringLiteral("SELECT 1")});
        QCOMPARE(next.statements.size(), 1);
        QCOMPARE(next.statements.first().warningCount, qint64(0));
    }
}

void tst_SqlTabWorker::decimalsKeepEveryDigit_data()
{
    QTest::addColumn<int>("server");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("text");
    QTest::newRow("MariaDB DECIMAL")
        << int(Engine::MariaDB)
        << QStringLiteral("SELECT CAST('12345678901234567890123.45' AS DECIMAL(30,2))")
        << QStringLiteral("12345678901234567890123.45");
    QTest::newRow("MariaDB DECIMAL with its scale")
        << int(Engine::MariaDB) << QStringLiteral("SELECT CAST(10 AS DECIMAL(5,2))")
        << QStringLiteral("10.00");
    QTest::newRow("PostgreSQL numeric beyond 2^64")
        << int(Engine::PostgreSQL) << QStringLiteral("SELECT 18446744073709551617::numeric")
        << QStringLiteral("18446744073709551617");
    QTest::newRow("PostgreSQL numeric with its scale")
        << int(Engine::PostgreSQL) << QStringLiteral("SELECT 10::numeric(5,2)")
        << QStringLiteral("10.00");
}

// Regression: decimals came back as doubles, 12345678901234567890123.45 as 1.2345678901234568e+22.
void tst_SqlTabWorker::decimalsKeepEveryDigit()
{
    QFETCH(int, server);
    QFETCH(QString, sql);
    QFETCH(QString, text);
    const auto engine = Engine(server);
    TESSIVO_REQUIRE_SERVER(engine);
    Driver d(engine);
    QCOMPARE(d.value(sql).toString(), text);
}

QTEST_GUILESS_MAIN(tst_SqlTabWorker)
#include "tst_sqltabworker.moc"
