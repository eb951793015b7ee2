#include "indexrules/indexanalysisworker.h"
#include "indexrules/indexsuggestions.h"

#include "indexfixture.h"

#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

const QString kFixtureDb = QStringLiteral("tessivo_ixw");
const QString kQuietDb = QStringLiteral("tessivo_ixw_quiet");
const QString kWorkerUser = QStringLiteral("tessivo_ixw");
// Where the worker's account may log in from: the test server listens on loopback TCP.
const QString kWorkerHost = QStringLiteral("127.0.0.1");

QString describeOverlaps(const QList<IndexOverlap>& overlaps)
{
    QStringList out;
    for (const IndexOverlap& o : overlaps)
        out << QStringLiteral("%1:%2~%3 %4")
                   .arg(o.table, o.index, o.matchingIndex,
                        o.duplicate ? QStringLiteral("dup") : QStringLiteral("prefix"));
    return out.join(QStringLiteral(" "));
}

QStringList analyzerConnections()
{
    QStringList names = QSqlDatabase::connectionNames();
    names.removeIf(
        [](const QString& n) { return !n.startsWith(QLatin1String("index-analyzer-")); });
    return names;
}

// Puts a performance_schema setting back however the test ends.
struct SettingGuard
{
    AdminConnection& admin;
    QString restore;
    ~SettingGuard() { (void)admin.exec(restore); }
};

} // namespace

// The worker on the test's own thread against the MariaDB test server: run() emits its one reply
// before it returns.
class tst_IndexAnalysisWorker : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<AdminConnection> admin_;
    // The worker's account's password, made for the run.
    const QString workerPassword_ = QUuid::createUuid().toString(QUuid::Id128);
    std::shared_ptr<std::atomic<quint64>> generation_ = std::make_shared<std::atomic<quint64>>(0);

    Profile workerProfile() const
    {
        Profile profile = TestServers::profile(Engine::MariaDB);
        profile.user = kWorkerUser;
        profile.password = workerPassword_;
        return profile;
    }

    IndexAnalysisReply runJob(IndexAnalysisWorker& worker, IndexJob job, const QString& database,
                              const QString& query = QString())
    {
        IndexAnalysisRequest request;
        request.id = generation_->fetch_add(1) + 1;
        request.job = job;
        request.database = database;
        request.query = query;
        IndexAnalysisReply reply;
        int replies = 0;
        const QMetaObject::Connection c = connect(&worker, &IndexAnalysisWorker::finished, this,
                                                  [&](const IndexAnalysisReply& r) {
                                                      reply = r;
                                                      ++replies;
                                                  });
        worker.run(request);
        disconnect(c);
        [&] { QCOMPARE(replies, 1); }();
        return reply;
    }

    // The table totals the server itself reports, to compare the findings' read counts with.
    quint64 tableReads(const QString& database, const QString& table)
    {
        return admin_
            ->scalar(QStringLiteral("SELECT SUM(COUNT_READ) FROM "
                                    "performance_schema.table_io_waits_summary_by_index_usage "
                                    "WHERE OBJECT_SCHEMA = '%1' AND OBJECT_NAME = '%2'")
                         .arg(database, table))
            .toULongLong();
    }

private slots:
    void initTestCase()
    {
        TESSIVO_REQUIRE_SERVER(Engine::MariaDB);
        admin_ = std::make_unique<AdminConnection>();
        QVERIFY2(admin_->isOpen(), qPrintable(admin_->error()));
        // A user of its own, so that killing the worker's connections touches nobody else's.
        QVERIFY2(admin_->exec(QStringLiteral("CREATE OR REPLACE USER '%1'@'%2' IDENTIFIED BY '%3'")
                                  .arg(kWorkerUser, kWorkerHost, workerPassword_)),
                 qPrintable(admin_->error()));
        // It reads what the analyser reads, of this test's databases alone: never the server's
        // own schema, whose statement log holds this account's password.
        QStringList grants {QStringLiteral("SELECT ON `tessivo\\_ixw%`.*")};
        for (const char* table :
             {"setup_instruments", "setup_consumers", "table_io_waits_summary_by_index_usage"})
            grants << QStringLiteral("SELECT ON performance_schema.") + QLatin1String(table);
        for (const QString& grant : std::as_const(grants))
            QVERIFY2(
                admin_->exec(
                    QStringLiteral("GRANT %1 TO '%2'@'%3'").arg(grant, kWorkerUser, kWorkerHost)),
                qPrintable(admin_->error()));
        QVERIFY2(admin_->createDatabase(kFixtureDb, QStringLiteral("fixture.sql")),
                 qPrintable(admin_->error()));
    }

    void cleanupTestCase()
    {
        if (!admin_)
            return;
        admin_->dropDatabase(kFixtureDb);
        admin_->dropDatabase(kQuietDb);
        (void)admin_->exec(
            QStringLiteral("DROP USER IF EXISTS '%1'@'%2'").arg(kWorkerUser, kWorkerHost));
    }

    void staleRequestOpensNoConnection()
    {
        IndexAnalysisWorker worker(workerProfile(), generation_);
        IndexAnalysisRequest request;
        request.id = generation_->fetch_add(1) + 1;
        generation_->fetch_add(1);
        request.job = IndexJob::AnalyzeDatabase;
        request.database = kFixtureDb;
        request.query = QStringLiteral("SELECT 1");
        QSignalSpy spy(&worker, &IndexAnalysisWorker::finished);
        worker.run(request);
        QCOMPARE(spy.size(), 1);
        const auto reply = spy.at(0).at(0).value<IndexAnalysisReply>();
        QCOMPARE(reply.id, request.id);
        QCOMPARE(reply.job, IndexJob::AnalyzeDatabase);
        QCOMPARE(reply.database, kFixtureDb);
        QCOMPARE(reply.query, request.query);
        QVERIFY(reply.error.isEmpty());
        QVERIFY(reply.data.indexes.isEmpty());
        QVERIFY(!reply.dataSizeKnown);
        QVERIFY(!worker.database.isValid());
        QVERIFY(analyzerConnections().isEmpty());
    }

    void listDatabases()
    {
        IndexAnalysisWorker worker(workerProfile(), generation_);
        const IndexAnalysisReply reply = runJob(worker, IndexJob::ListDatabases, QString());
        QVERIFY2(reply.error.isEmpty(), qPrintable(reply.error));
        QVERIFY(reply.databases.contains(kFixtureDb));
        QVERIFY(reply.databases.contains(QStringLiteral("information_schema")));
        QCOMPARE(analyzerConnections().size(), 1);
        worker.close();
        QVERIFY(analyzerConnections().isEmpty());
    }

    void connectionErrorIsReported()
    {
        Profile profile = workerProfile();
        profile.password = QStringLiteral("wrong");
        IndexAnalysisWorker worker(profile, generation_);
        const IndexAnalysisReply reply = runJob(worker, IndexJob::AnalyzeDatabase, kFixtureDb);
        QVERIFY(reply.error.contains(QLatin1String("Access denied")));
        QVERIFY(reply.data.indexes.isEmpty());
    }

    void analyzeFixture()
    {
        IndexAnalysisWorker worker(workerProfile(), generation_);
        const IndexAnalysisReply reply = runJob(worker, IndexJob::AnalyzeDatabase, kFixtureDb);
        QVERIFY2(reply.error.isEmpty(), qPrintable(reply.error));
        QVERIFY2(reply.data.error.isEmpty(), qPrintable(reply.data.error));
        QCOMPARE(describeOverlaps(reply.data.overlaps),
                 QStringLiteral("MixedCase:Ix_Val~ix_Val2 dup orders:k_a~k_ab prefix "
                                "orders:k_a~k_ab2 prefix orders:k_a~u_ab prefix orders:k_ab~k_ab2 "
                                "dup orders:k_ab~u_ab dup orders:k_ab2~u_ab dup orders:k_nm~k_nmc "
                                "prefix versioned:k_v~k_v2 dup"));
        const QMap<QString, AnalyzerIndex> orders
            = reply.data.indexes.value(QStringLiteral("orders"));
        for (const char* name : {"k_c", "ft_body", "sp_pt", "u_body"})
            QVERIFY2(!orders.value(QString::fromUtf8(name)).eligible, name);
        for (const char* name : {"PRIMARY", "k_a", "k_adesc", "k_nm", "u_ab", "k_id"})
            QVERIFY2(orders.value(QString::fromUtf8(name)).eligible, name);
        QCOMPARE(orders.value(QStringLiteral("u_body")).type, QStringLiteral("HASH"));
        QCOMPARE(orders.value(QStringLiteral("k_adesc")).parts.value(0).collation,
                 QStringLiteral("D"));
        QCOMPARE(orders.value(QStringLiteral("k_nmc")).parts.size(), 2);
        QCOMPARE(orders.value(QStringLiteral("k_nmc")).parts.value(0).subPart, 10);
        QVERIFY(
            !reply.data.indexes.value(QStringLiteral("mem")).value(QStringLiteral("k_k")).eligible);
        QVERIFY(!reply.data.indexes.contains(QStringLiteral("v_orders")));

        const qint64 data
            = admin_
                  ->scalar(
                      QStringLiteral("SELECT SUM(DATA_LENGTH) FROM information_schema.TABLES WHERE "
                                     "TABLE_SCHEMA = '%1' AND TABLE_TYPE <> 'VIEW'")
                          .arg(kFixtureDb))
                  .toLongLong();
        QVERIFY(reply.dataSizeKnown);
        QVERIFY(reply.indexSizeKnown);
        QCOMPARE(reply.dataSize, data);
        QVERIFY(reply.indexSize > 0);
    }

    void emptySchemaHasKnownZeroSizes()
    {
        QVERIFY2(admin_->createDatabase(kQuietDb, QString()), qPrintable(admin_->error()));
        IndexAnalysisWorker worker(workerProfile(), generation_);
        const IndexAnalysisReply reply = runJob(worker, IndexJob::AnalyzeDatabase, kQuietDb);
        QVERIFY(reply.dataSizeKnown);
        QVERIFY(reply.indexSizeKnown);
        QCOMPARE(reply.dataSize, 0);
        QCOMPARE(reply.indexSize, 0);
        QVERIFY(reply.data.indexes.isEmpty());
    }

    void unusedStates()
    {
        // Reads through k_p, a scan of child, and a read of parent through its covering index.
        QVERIFY(admin_->exec(QStringLiteral("USE ") + kFixtureDb));
        QVERIFY(
            admin_->exec(QStringLiteral("SELECT * FROM usage_t FORCE INDEX (k_p) WHERE p = 1")));
        QVERIFY(admin_->exec(QStringLiteral("SELECT * FROM child")));
        QVERIFY(admin_->exec(QStringLiteral("SELECT * FROM parent")));
        IndexAnalysisWorker worker(workerProfile(), generation_);

        IndexAnalysisReply reply = runJob(worker, IndexJob::AnalyzeDatabase, kFixtureDb);
        QCOMPARE(reply.data.unusedState, int(UnusedComplete));
        QVERIFY(reply.data.unusedError.isEmpty());
        // k_parent and parent.k_id_code start with foreign-key columns; unique ones never count.
        QCOMPARE(reply.data.unused,
                 (QList<IndexUnused> {{QStringLiteral("child"), QStringLiteral("k_note"),
                                       tableReads(kFixtureDb, QStringLiteral("child"))},
                                      {QStringLiteral("usage_t"), QStringLiteral("k_q"),
                                       tableReads(kFixtureDb, QStringLiteral("usage_t"))}}));
        QVERIFY(reply.data.unused.at(0).tableReads >= 3);

        {
            SettingGuard guard {*admin_,
                                QStringLiteral("UPDATE performance_schema.setup_instruments SET "
                                               "ENABLED = 'YES' WHERE NAME = "
                                               "'wait/io/table/sql/handler'")};
            QVERIFY(admin_->exec(QStringLiteral(
                "UPDATE performance_schema.setup_instruments SET ENABLED = 'NO' WHERE NAME = "
                "'wait/io/table/sql/handler'")));
            reply = runJob(worker, IndexJob::AnalyzeDatabase, kFixtureDb);
            QCOMPARE(reply.data.unusedState, int(UnusedInstrumentOff));
        }
        {
            SettingGuard guard {*admin_,
                                QStringLiteral("UPDATE performance_schema.setup_consumers SET "
                                               "ENABLED = 'YES' WHERE NAME = "
                                               "'thread_instrumentation'")};
            QVERIFY(admin_->exec(
                QStringLiteral("UPDATE performance_schema.setup_consumers SET ENABLED = 'NO' "
                               "WHERE NAME = 'thread_instrumentation'")));
            reply = runJob(worker, IndexJob::AnalyzeDatabase, kFixtureDb);
            QCOMPARE(reply.data.unusedState, int(UnusedInstrumentOff));
        }
        reply = runJob(worker, IndexJob::AnalyzeDatabase, kFixtureDb);
        QCOMPARE(reply.data.unusedState, int(UnusedComplete));

        // A schema whose tables were never read.
        QVERIFY2(admin_->createDatabase(kQuietDb, QStringLiteral("parser.sql")),
                 qPrintable(admin_->error()));
        reply = runJob(worker, IndexJob::AnalyzeDatabase, kQuietDb);
        QCOMPARE(reply.data.unusedState, int(UnusedNoReads));
        QVERIFY(reply.data.unused.isEmpty());
    }

    void reconnectsAfterKill()
    {
        IndexAnalysisWorker worker(workerProfile(), generation_);
        IndexAnalysisReply reply = runJob(worker, IndexJob::ListDatabases, QString());
        QVERIFY2(reply.error.isEmpty(), qPrintable(reply.error));
        const QString before = worker.database.connectionName();
        QVERIFY(admin_->exec(QStringLiteral("KILL CONNECTION USER %1").arg(kWorkerUser)));
        reply = runJob(worker, IndexJob::ListDatabases, QString());
        QVERIFY(!reply.error.isEmpty());
        QVERIFY(!worker.database.isOpen());
        reply = runJob(worker, IndexJob::ListDatabases, QString());
        QVERIFY2(reply.error.isEmpty(), qPrintable(reply.error));
        QVERIFY(reply.databases.contains(kFixtureDb));
        QCOMPARE(worker.database.connectionName(), before);
    }

    void databasesDifferingInCase()
    {
        const QString upper = QStringLiteral("tessivo_ixw_Shop");
        const QString lower = QStringLiteral("tessivo_ixw_shop");
        QVERIFY2(admin_->createDatabase(upper, QString()), qPrintable(admin_->error()));
        QVERIFY(admin_->exec(QStringLiteral("CREATE TABLE big (id INT PRIMARY KEY, a INT, KEY k1 "
                                            "(a), KEY k2 (a))")));
        QVERIFY2(admin_->createDatabase(lower, QString()), qPrintable(admin_->error()));
        QVERIFY(admin_->exec(QStringLiteral("CREATE TABLE small (id INT PRIMARY KEY)")));
        IndexAnalysisWorker worker(workerProfile(), generation_);
        const IndexAnalysisReply a = runJob(worker, IndexJob::AnalyzeDatabase, upper);
        const IndexAnalysisReply b = runJob(worker, IndexJob::AnalyzeDatabase, lower);
        const IndexAnalysisReply c
            = runJob(worker, IndexJob::AnalyzeDatabase, QStringLiteral("tessivo_ixw_SHOP"));
        admin_->dropDatabase(upper);
        admin_->dropDatabase(lower);
        QCOMPARE(a.data.indexes.keys(), QStringList {QStringLiteral("big")});
        QCOMPARE(describeOverlaps(a.data.overlaps), QStringLiteral("big:k1~k2 dup"));
        QCOMPARE(b.data.indexes.keys(), QStringList {QStringLiteral("small")});
        QVERIFY(b.data.overlaps.isEmpty());
        QVERIFY(c.data.indexes.isEmpty());
        QCOMPARE(c.dataSize, 0);
    }

    // Every catalog statement binds its names: quotes and backticks in a database name neither
    // break a statement nor reach another schema.
    void quotedDatabaseName()
    {
        const QString name = QStringLiteral("tessivo_ixw_d'x`y");
        QVERIFY2(admin_->createDatabase(name, QString()), qPrintable(admin_->error()));
        QVERIFY(admin_->exec(QStringLiteral("CREATE TABLE `t'1` (id INT PRIMARY KEY, a INT, KEY "
                                            "`k'1` (a), KEY `k``2` (a))")));
        IndexAnalysisWorker worker(workerProfile(), generation_);
        IndexAnalysisReply reply = runJob(worker, IndexJob::AnalyzeDatabase, name);
        QVERIFY2(reply.data.error.isEmpty(), qPrintable(reply.data.error));
        QCOMPARE(describeOverlaps(reply.data.overlaps), QStringLiteral("t'1:k'1~k`2 dup"));
        QVERIFY(reply.data.unusedState == UnusedNoReads
                || reply.data.unusedState == UnusedComplete);
        QVERIFY(reply.data.unusedError.isEmpty());
        reply = runJob(worker, IndexJob::AnalyzeQuery, name,
                       QStringLiteral("SELECT * FROM `t'1` WHERE a = 1"));
        QVERIFY(reply.data.columns.value(QStringLiteral("t'1")).ok);
        QCOMPARE(reply.data.columns.value(QStringLiteral("t'1")).rows.size(), 2);
        admin_->dropDatabase(name);
    }

    void analyzeQueryColumns_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("tables");
        QTest::addColumn<QList<int>>("columnCounts");
        QTest::newRow("one table")
            << "SELECT * FROM latin WHERE n = 1" << QStringList {"latin"} << QList<int> {3};
        QTest::newRow("system-versioned table counts as a base table")
            << "SELECT * FROM versioned WHERE v = 1" << QStringList {"versioned"} << QList<int> {3};
        QTest::newRow("view gives no columns")
            << "SELECT * FROM v_orders WHERE a = 1" << QStringList {"v_orders"} << QList<int> {0};
        QTest::newRow("unknown table")
            << "SELECT * FROM nothing WHERE a = 1" << QStringList {"nothing"} << QList<int> {0};
        QTest::newRow("table name in other case")
            << "SELECT * FROM LATIN WHERE n = 1" << QStringList {"LATIN"} << QList<int> {0};
        QTest::newRow("join through the scan")
            << "SELECT * FROM child JOIN parent USING (id)" << QStringList {"child", "parent"}
            << QList<int> {3, 2};
        QTest::newRow("no table at all") << "SHOW TABLES" << QStringList {} << QList<int> {};
    }

    void analyzeQueryColumns()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, tables);
        QFETCH(QList<int>, columnCounts);
        IndexAnalysisWorker worker(workerProfile(), generation_);
        const IndexAnalysisReply reply = runJob(worker, IndexJob::AnalyzeQuery, kFixtureDb, query);
        QVERIFY2(reply.error.isEmpty(), qPrintable(reply.error));
        QStringList sortedTables = tables;
        sortedTables.sort();
        QCOMPARE(reply.data.columns.keys(), sortedTables);
        for (qsizetype i = 0; i < tables.size(); ++i) {
            const SqlResultData columns = reply.data.columns.value(tables.at(i));
            QVERIFY2(columns.ok, qPrintable(columns.error.text()));
            QCOMPARE(columns.rows.size(), columnCounts.at(i));
        }
        QCOMPARE(reply.data.unusedState, 0);
        QVERIFY(reply.data.overlaps.isEmpty());
        QVERIFY(!reply.data.indexes.isEmpty());
    }

    // Suggestions from a real AnalyzeQuery job: column types, octet lengths and indexes as the
    // server reports them for latin1 and utf8mb4 tables.
    void suggestionsOnRealTables_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("advice");
        QTest::addColumn<int>("count");
        const QString benefit = QStringLiteral(
            "Actual benefit depends on selectivity and workload. Compare EXPLAIN plans before "
            "adopting the index.");
        const QString leading = QStringLiteral(
            "Leading equality columns can narrow the index search to matching values.");
        QTest::newRow("latin1 varchar(191) fits")
            << "SELECT * FROM latin WHERE n = 1 AND s191 = 'x'"
            << "Candidate BTREE index on `latin` (`n`, `s191`)\n\n" + leading
                + "\nThe key can narrow the search using these filters: `n`, `s191`.\n" + benefit
            << 1;
        QTest::newRow("utf8mb4 varchar(47) fits, datetime range")
            << "SELECT * FROM texts WHERE s47 = 'a' AND d > '2020-01-01 00:00:00'"
            << "Candidate BTREE index on `texts` (`s47`, `d`)\n\n" + leading
                + "\nThe key can narrow the search using these filters: `s47`.\nThe next "
                  "column, d, can limit the scan to the requested range.\n"
                + benefit
            << 1;
        QTest::newRow("utf8mb4 varchar(48) is too long")
            << "SELECT * FROM texts WHERE s47 = 'a' AND s48 = 'b'"
            << "Cannot suggest an index for s48. The column is unavailable or its type does not "
               "match a supported literal comparison."
            << 0;
        QTest::newRow("system-versioned table gets advice")
            << "SELECT * FROM versioned WHERE v = 1"
            << "Existing index: k_v on versioned (v).\n\nIts leading columns match the equality "
               "conditions and a range condition, if present."
            << 0;
    }

    void suggestionsOnRealTables()
    {
        QFETCH(QString, query);
        IndexAnalysisWorker worker(workerProfile(), generation_);
        const IndexAnalysisReply reply = runJob(worker, IndexJob::AnalyzeQuery, kFixtureDb, query);
        QVERIFY2(reply.error.isEmpty(), qPrintable(reply.error));
        const IndexSuggestions::QueryAdvice advice = IndexSuggestions::adviseQuery(reply.data);
        QVERIFY(advice.advised);
        QTEST(advice.advice(0), "advice");
        QTEST(advice.candidateCount, "count");
    }

    // performance_schema cannot be switched at run time: a private server of the test's own,
    // started with it off on a scratch data directory and a socket only, gives the first state.
    void unusedStateWithSchemaOff()
    {
        const QString install
            = QStandardPaths::findExecutable(QStringLiteral("mariadb-install-db"));
        const QString server = QStandardPaths::findExecutable(
            QStringLiteral("mariadbd"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
        if (install.isEmpty() || server.isEmpty()) {
            if (qEnvironmentVariable("CI") == QLatin1String("true"))
                QFAIL("mariadb-install-db or mariadbd is missing");
            QSKIP("mariadb-install-db or mariadbd is missing");
        }
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString data = dir.filePath(QStringLiteral("data"));
        const QString socket = dir.filePath(QStringLiteral("s.sock"));
        QStringList user;
        if (::getuid() == 0)
            user << QStringLiteral("--user=root");
        QProcess installer;
        installer.start(install,
                        QStringList {QStringLiteral("--no-defaults"),
                                     QStringLiteral("--datadir=") + data,
                                     QStringLiteral("--auth-root-authentication-method=normal"),
                                     QStringLiteral("--skip-test-db")}
                            + user);
        QVERIFY(installer.waitForFinished(180000));
        QVERIFY2(installer.exitCode() == 0, installer.readAllStandardError().constData());

        QProcess mariadbd;
        mariadbd.start(
            server,
            QStringList {QStringLiteral("--no-defaults"), QStringLiteral("--datadir=") + data,
                         QStringLiteral("--skip-networking"), QStringLiteral("--socket=") + socket,
                         QStringLiteral("--pid-file=") + dir.filePath(QStringLiteral("pid")),
                         QStringLiteral("--log-error=") + dir.filePath(QStringLiteral("err")),
                         QStringLiteral("--performance-schema=OFF"),
                         QStringLiteral("--innodb-buffer-pool-size=16M")}
                + user);
        QVERIFY(mariadbd.waitForStarted());
        const auto stop = qScopeGuard([&] {
            mariadbd.terminate();
            if (!mariadbd.waitForFinished(30000))
                mariadbd.kill();
            mariadbd.waitForFinished();
        });

        Profile profile;
        profile.dbType = Engine::MariaDB;
        profile.connectionMethod = 1;
        profile.socket = socket;
        profile.user = QStringLiteral("root");
        profile.password.clear();
        IndexAnalysisWorker worker(profile, generation_);
        IndexAnalysisReply reply;
        // The server takes a moment to open its socket; each failed try closes the connection.
        QTRY_VERIFY_WITH_TIMEOUT(
            (reply = runJob(worker, IndexJob::AnalyzeDatabase, QStringLiteral("mysql")),
             reply.error.isEmpty()),
            60000);
        QVERIFY2(reply.data.error.isEmpty(), qPrintable(reply.data.error));
        QCOMPARE(reply.data.unusedState, int(UnusedSchemaOff));
        QVERIFY(reply.data.unusedError.isEmpty());
        QVERIFY(!reply.data.indexes.isEmpty());
        worker.close();
    }
};

QTEST_GUILESS_MAIN(tst_IndexAnalysisWorker)
#include "tst_indexanalysisworker.moc"
