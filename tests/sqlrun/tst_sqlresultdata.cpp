#include "filesizelimit.h"
#include "spillfiles.h"

#include "settings/databaseconnection.h"
#include "sqlrun/sqlresultdata.h"
#include "sqlrun/sqlresultstore.h"
#include "support/testservers.h"

#include <QDir>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

namespace {

using Row = QList<QVariant>;

// Rows 1..count of a recursive series, in order, on both servers (MariaDB stops recursing after
// 1,000 iterations unless told otherwise: no test asks for more).
QString series(int count, const QString& select)
{
    return QStringLiteral(
               "WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < %1) "
               "SELECT %2 FROM s ORDER BY n")
        .arg(count)
        .arg(select);
}

// The rows of a record by the row count rule, read back through a reader of its own.
QList<Row> allRows(const SqlResultData& data)
{
    if (!data.store)
        return data.rows;
    QList<Row> rows;
    SqlResultReader reader(data.store);
    for (int i = 0; i < data.store->rowCount; ++i)
        rows.append(reader.row(i));
    if (!reader.errorText().isEmpty())
        qWarning("read error: %s", qPrintable(reader.errorText()));
    return rows;
}

} // namespace

Q_DECLARE_METATYPE(Engine)

class tst_SqlResultData : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void driverTypesRoundTrip_data();
    void driverTypesRoundTrip();
    void spillBoundaries_data();
    void spillBoundaries();
    void noResultSet_data();
    void noResultSet();
    void stop_data();
    void stop();
    void postgresErrorMidStream();
    void storageFailure_data();
    void storageFailure();
    void copyKeepsSpillFile_data();
    void copyKeepsSpillFile();

private:
    void addEngineRows();
    [[nodiscard]] QSqlDatabase db(Engine engine) const;
    // A forward-only query that has executed sql, or a failed test.
    [[nodiscard]] bool run(QSqlQuery& query, const QString& sql);

    QTemporaryDir tempDir;
    QString mysqlName, postgresName;
};

void tst_SqlResultData::initTestCase()
{
    QVERIFY(tempDir.isValid());
    qputenv("TMPDIR", QFile::encodeName(tempDir.path()));
    TESSIVO_REQUIRE_SERVER(Engine::MariaDB);
    TESSIVO_REQUIRE_SERVER(Engine::PostgreSQL);
    for (Engine engine : {Engine::MariaDB, Engine::PostgreSQL}) {
        const Profile profile = TestServers::profile(engine);
        const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QSqlDatabase database = QSqlDatabase::addDatabase(databaseDriver(profile), name);
        QString error;
        QVERIFY2(configureDatabase(database, profile, &error), qPrintable(error));
        // The MariaDB profile names no database; its temporary tables need one.
        database.setDatabaseName(TestServers::server(engine).database);
        QVERIFY2(database.open(), qPrintable(database.lastError().text()));
        (engine == Engine::MariaDB ? mysqlName : postgresName) = name;
    }
}

void tst_SqlResultData::cleanupTestCase()
{
    for (const QString& name : {mysqlName, postgresName}) {
        if (name.isEmpty())
            continue;
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
}

void tst_SqlResultData::cleanup()
{
    // Every record of a test is gone by now, and with it every spill file.
    QCOMPARE(filesIn(tempDir.path()), QStringList());
}

QSqlDatabase tst_SqlResultData::db(Engine engine) const
{
    return QSqlDatabase::database(engine == Engine::MariaDB ? mysqlName : postgresName, false);
}

bool tst_SqlResultData::run(QSqlQuery& query, const QString& sql)
{
    query.setForwardOnly(true);
    if (!query.exec(sql)) {
        qWarning("%s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
        return false;
    }
    return true;
}

void tst_SqlResultData::addEngineRows()
{
    QTest::addColumn<Engine>("engine");
}

void tst_SqlResultData::driverTypesRoundTrip_data()
{
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<QStringList>("setup");

    QTest::newRow("MariaDB")
        << Engine::MariaDB
        << QStringList {
               QStringLiteral("DROP TEMPORARY TABLE IF EXISTS types"),
               QStringLiteral("CREATE TEMPORARY TABLE types (k INT, ti TINYINT, si "
                              "SMALLINT, mi MEDIUMINT, i INT, bi BIGINT, ubi BIGINT "
                              "UNSIGNED, de DECIMAL(30,10), fl FLOAT, db DOUBLE, bt BIT(10), "
                              "dt DATE, tm TIME(3), dtm DATETIME(6), ts TIMESTAMP(6) NULL, "
                              "yr YEAR, ch CHAR(4), vc VARCHAR(40), tx TEXT, bl BLOB, bn "
                              "BINARY(3), vb VARBINARY(10), en ENUM('a','b'), st "
                              "SET('x','y'), js JSON)"),
               QStringLiteral("INSERT INTO types VALUES (1, -128, -32768, -8388608, "
                              "-2147483648, -9223372036854775808, 18446744073709551615, "
                              "12345678901234567890.0123456789, 1.5, 2.25e300, b'1010101010', "
                              "'2024-02-29', '838:59:59.999', '2024-02-29 23:59:59.999999', "
                              "'2038-01-19 03:14:07.5', 2155, 'ab', 'caf\u00e9 \"q\"; x', "
                              "'line\\r\\nnext', x'00ff10', x'0102', x'', 'b', 'x,y', "
                              "'{\"a\": [1, null]}')"),
               QStringLiteral("INSERT INTO types (k) VALUES (2)"),
               QStringLiteral("INSERT INTO types (k, vc, tx) VALUES (3, "
                              "'(null)', '')")};
    QTest::newRow("PostgreSQL")
        << Engine::PostgreSQL
        << QStringList {
               QStringLiteral("DROP TABLE IF EXISTS pg_temp.types"),
               QStringLiteral(
                   "CREATE TEMPORARY TABLE types (k int, sm smallint, i integer, bi bigint, nu "
                   "numeric(40,10), r real, dp double precision, b boolean, t text, vc "
                   "varchar(40), ch char(4), by bytea, d date, tm time, ttz timetz, ts timestamp, "
                   "tstz timestamptz, iv interval, u uuid, j json, jb jsonb, bt bit(10), vb "
                   "varbit(20), ip inet, arr int[], mo money, x xml, o oid)"),
               QStringLiteral(
                   "INSERT INTO types VALUES (1, -32768, -2147483648, -9223372036854775808, "
                   "123456789012345678901234567890.0123456789, 1.5, 2.25e300, true, "
                   "E'line\\r\\nnext', 'caf\u00e9 \"q\"; x', 'ab', '\\x00ff10', '2024-02-29', "
                   "'23:59:59.999999', '12:00:00+05:30', '2024-02-29 23:59:59.999999', "
                   "'2024-02-29 23:59:59.5+00', '1 year 2 days 00:00:01', "
                   "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', '{\"a\": [1, null]}', '{\"b\": 2}', "
                   "B'1010101010', B'101', '192.168.0.1/24', '{1,NULL,3}', 12.34, '<a>x</a>', "
                   "4294967295)"),
               QStringLiteral("INSERT INTO types (k) VALUES (2)"),
               QStringLiteral("INSERT INTO types (k, vc, t) VALUES (3, '(null)', '')")};
}

void tst_SqlResultData::driverTypesRoundTrip()
{
    QFETCH(Engine, engine);
    QFETCH(QStringList, setup);
    for (const QString& sql : setup) {
        QSqlQuery q(db(engine));
        QVERIFY(run(q, sql));
    }
    // 3 rows x 200 = 600 rows: more than 512, so the paged read spills every one of them.
    const QString sql = QStringLiteral("WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 "
                                       "FROM s WHERE n < 200) SELECT types.* FROM s CROSS JOIN "
                                       "types ORDER BY s.n, types.k");
    SqlResultData memory;
    {
        QSqlQuery q(db(engine));
        QVERIFY(run(q, sql));
        memory = readSqlResult(q, {});
    }
    SqlResultData paged;
    {
        QSqlQuery q(db(engine));
        QVERIFY(run(q, sql));
        paged = readPagedSqlResult(q, {});
    }
    QVERIFY2(memory.ok, qPrintable(memory.error.text()));
    QVERIFY2(paged.ok, qPrintable(paged.error.text()));
    QCOMPARE(memory.rows.size(), 600);
    QVERIFY(!memory.store);
    QVERIFY(paged.store);
    QVERIFY(paged.rows.isEmpty());
    QCOMPARE(paged.rowCount(), 600);
    QCOMPARE(paged.record, memory.record);
    QVERIFY(paged.isSelect);

    const QList<Row> back = allRows(paged);
    QCOMPARE(back.size(), memory.rows.size());
    for (qsizetype r = 0; r < back.size(); ++r) {
        const Row& expected = memory.rows.at(r);
        const Row& actual = back.at(r);
        QCOMPARE(actual.size(), expected.size());
        for (qsizetype c = 0; c < actual.size(); ++c) {
            const QByteArray where
                = QByteArray::number(r) + ", " + memory.record.fieldName(int(c)).toUtf8();
            QVERIFY2(actual.at(c).metaType() == expected.at(c).metaType(), where.constData());
            QVERIFY2(actual.at(c).isNull() == expected.at(c).isNull(), where.constData());
            QVERIFY2(actual.at(c) == expected.at(c), where.constData());
        }
    }

    // Row 2 (k = 2) holds NULLs of every column type; row 3 the text "(null)": never the same.
    const int vc = memory.record.indexOf(QStringLiteral("vc"));
    QVERIFY(back.at(1).at(vc).isNull());
    QVERIFY(back.at(1).at(vc).metaType().isValid());
    for (qsizetype c = 1; c < back.at(1).size(); ++c)
        QVERIFY2(back.at(1).at(c).isNull(), qPrintable(memory.record.fieldName(int(c))));
    QVERIFY(!back.at(2).at(vc).isNull());
    QCOMPARE(back.at(2).at(vc).toString(), QStringLiteral("(null)"));
    // Byte columns stay bytes, texts stay texts.
    const int bytesColumn = memory.record.indexOf(engine == Engine::MariaDB ? QStringLiteral("bl")
                                                                            : QStringLiteral("by"));
    QCOMPARE(back.at(0).at(bytesColumn).metaType().id(), int(QMetaType::QByteArray));
    QCOMPARE(back.at(0).at(bytesColumn).toByteArray(), QByteArray("\x00\xff\x10", 3));
}

void tst_SqlResultData::spillBoundaries_data()
{
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("spilled");
    QTest::addColumn<QList<int>>("pageFirstRows");

    for (Engine engine : {Engine::MariaDB, Engine::PostgreSQL}) {
        const char* name = engine == Engine::MariaDB ? "MariaDB" : "PostgreSQL";
        const QString bytes = engine == Engine::MariaDB
            ? QStringLiteral("CAST(REPEAT('x', %1) AS BINARY)")
            : QStringLiteral("convert_to(repeat('x', %1), 'UTF8')");
        const QString small = QStringLiteral("n, 'row'");
        QTest::addRow("%s: 512 rows stay in memory", name)
            << engine << series(512, small) << 512 << false << QList<int>();
        QTest::addRow("%s: the 513th row spills all", name)
            << engine << series(513, small) << 513 << true << QList<int> {0, 128, 256, 384, 512};
        // One byte column: 24 + 64 + n bytes. 1,048,575 is the most that stays in memory.
        QTest::addRow("%s: 1 MiB - 1 of bytes stays", name)
            << engine << QStringLiteral("SELECT ") + bytes.arg(1048487) << 1 << false
            << QList<int>();
        QTest::addRow("%s: 1 MiB of bytes spills", name)
            << engine << QStringLiteral("SELECT ") + bytes.arg(1048488) << 1 << true
            << QList<int> {0};
        // A huge first row: the store holds it alone in its first page.
        QTest::addRow("%s: huge first row", name)
            << engine
            << series(5, QStringLiteral("n, CASE WHEN n = 1 THEN REPEAT('x', 600000) ELSE 'a' END"))
            << 5 << true << QList<int> {0, 1};
    }
}

void tst_SqlResultData::spillBoundaries()
{
    QFETCH(Engine, engine);
    QFETCH(QString, sql);
    QFETCH(int, rows);
    QFETCH(bool, spilled);
    QFETCH(QList<int>, pageFirstRows);

    SqlResultData expected;
    {
        QSqlQuery q(db(engine));
        QVERIFY(run(q, sql));
        expected = readSqlResult(q, {});
    }
    QSqlQuery q(db(engine));
    QVERIFY(run(q, sql));
    const SqlResultData data = readPagedSqlResult(q, {});
    QVERIFY2(data.ok, qPrintable(data.error.text()));
    QVERIFY(!data.error.isValid());
    QCOMPARE(data.rowCount(), rows);
    QCOMPARE(bool(data.store), spilled);
    if (spilled) {
        QVERIFY(data.rows.isEmpty());
        QCOMPARE(data.store->pageFirstRows, pageFirstRows);
    } else {
        QCOMPARE(data.rows.size(), rows);
    }
    QCOMPARE(allRows(data), expected.rows);
}

void tst_SqlResultData::noResultSet_data()
{
    addEngineRows();
    QTest::newRow("MariaDB") << Engine::MariaDB;
    QTest::newRow("PostgreSQL") << Engine::PostgreSQL;
}

void tst_SqlResultData::noResultSet()
{
    QFETCH(Engine, engine);
    QSqlQuery create(db(engine));
    QVERIFY(run(create,
                engine == Engine::MariaDB
                    ? QStringLiteral("CREATE OR REPLACE TEMPORARY TABLE plain (a INT)")
                    : QStringLiteral("CREATE TEMPORARY TABLE IF NOT EXISTS plain (a int)")));
    QSqlQuery insert(db(engine));
    QVERIFY(run(insert, QStringLiteral("INSERT INTO plain VALUES (1), (2), (3)")));
    const SqlResultData data = readPagedSqlResult(insert, {});
    QVERIFY(data.ok);
    QVERIFY(!data.isSelect);
    QCOMPARE(data.record.count(), 0);
    QCOMPARE(data.rowCount(), 0);
    QVERIFY(!data.store);
    QCOMPARE(data.rowsAffected, 3);
    QCOMPARE(data.sql, QStringLiteral("INSERT INTO plain VALUES (1), (2), (3)"));
}

void tst_SqlResultData::stop_data()
{
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<int>("allowed");
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("spilled");
    for (Engine engine : {Engine::MariaDB, Engine::PostgreSQL}) {
        const char* name = engine == Engine::MariaDB ? "MariaDB" : "PostgreSQL";
        QTest::addRow("%s: stopped at once", name) << engine << 0 << 0 << false;
        QTest::addRow("%s: stopped in memory", name) << engine << 10 << 10 << false;
        QTest::addRow("%s: stopped after the spill", name) << engine << 700 << 700 << true;
    }
}

void tst_SqlResultData::stop()
{
    QFETCH(Engine, engine);
    QFETCH(int, allowed);
    QFETCH(int, rows);
    QFETCH(bool, spilled);
    QSqlQuery q(db(engine));
    QVERIFY(run(q, series(1000, QStringLiteral("n"))));
    int asked = 0;
    const SqlResultData data = readPagedSqlResult(q, [&] { return asked++ >= allowed; });
    QCOMPARE(data.rowCount(), rows);
    QCOMPARE(bool(data.store), spilled);
    QVERIFY(data.ok);
    const QList<Row> read = allRows(data);
    for (int i = 0; i < rows; ++i)
        QCOMPARE(read.at(i).at(0).toInt(), i + 1);
    // Drain what the stopped query left, so the connection is free for the next test.
    while (q.next()) { }
}

void tst_SqlResultData::postgresErrorMidStream()
{
    // The server sends 999 rows, then fails on the 1000th: the rows before the error stay, spilled,
    // and the error is the server's.
    QSqlQuery q(db(Engine::PostgreSQL));
    QVERIFY(run(q,
                QStringLiteral("SELECT g, CASE WHEN g < 1000 THEN 1 ELSE 1 / (g - g) END "
                               "FROM generate_series(1, 2000) g")));
    const SqlResultData data = readPagedSqlResult(q, {});
    QVERIFY(!data.ok);
    QVERIFY(data.error.isValid());
    QCOMPARE(data.error.nativeErrorCode(), QStringLiteral("22012"));
    QVERIFY(data.store);
    QCOMPARE(data.rowCount(), 999);
    const QList<Row> read = allRows(data);
    QCOMPARE(read.first().at(0).toInt(), 1);
    QCOMPARE(read.last().at(0).toInt(), 999);
}

void tst_SqlResultData::storageFailure_data()
{
    addEngineRows();
    QTest::newRow("MariaDB") << Engine::MariaDB;
    QTest::newRow("PostgreSQL") << Engine::PostgreSQL;
}

void tst_SqlResultData::storageFailure()
{
    QFETCH(Engine, engine);
    QSqlQuery q(db(engine));
    QVERIFY(run(q, series(1000, QStringLiteral("n, REPEAT('y', 200)"))));
    SqlResultData data;
    {
        // A temporary file system with 64 KiB left.
        FileSizeLimit limit(64 * 1024);
        QVERIFY(limit.ok);
        data = readPagedSqlResult(q, {});
    }
    while (q.next()) { }
    QVERIFY(!data.ok);
    QCOMPARE(data.error.type(), QSqlError::UnknownError);
    QCOMPARE(data.error.driverText(), QStringLiteral("SQL result storage"));
    QVERIFY(!data.error.databaseText().isEmpty());
    QCOMPARE(data.error.text(), data.error.databaseText() + QStringLiteral(" SQL result storage"));
    QVERIFY(data.rows.isEmpty());
    QVERIFY(!data.store);
    QCOMPARE(filesIn(tempDir.path()), QStringList());
}

void tst_SqlResultData::copyKeepsSpillFile_data()
{
    addEngineRows();
    QTest::newRow("MariaDB") << Engine::MariaDB;
    QTest::newRow("PostgreSQL") << Engine::PostgreSQL;
}

void tst_SqlResultData::copyKeepsSpillFile()
{
    QFETCH(Engine, engine);
    QSqlQuery q(db(engine));
    QVERIFY(run(q, series(600, QStringLiteral("n"))));
    auto original = std::make_unique<SqlResultData>(readPagedSqlResult(q, {}));
    QVERIFY(original->store);
    const QString path = original->store->filePath;
    SqlResultData copy = *original;
    original.reset();
    QVERIFY(QFile::exists(path));
    QCOMPARE(allRows(copy).at(599).at(0).toInt(), 600);
    copy = SqlResultData();
    QVERIFY(!QFile::exists(path));
}

QTEST_GUILESS_MAIN(tst_SqlResultData)
#include "tst_sqlresultdata.moc"
