#include "look/displayunits.h"
#include "proxy/monitortables.h"
#include "proxy/proxyserver.h"
#include "registry/mngrsessions.h"
#include "sessions/databasemonitor.h"
#include "settings/databaseconnection.h"
#include "settings/languageengine.h"
#include "settings/settings.h"
#include "support/monitorfixtures.h"
#include "support/testservers.h"

#include <QAbstractItemModelTester>
#include <QBrush>
#include <QFile>
#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

QJsonObject fixture(const QString& name)
{
    return monitorFixtureJson(name);
}

// The snapshot the proxy passed on to the window, and its MySQL/MariaDB body.
MonitorSnapshot sentAt(const QSignalSpy& spy, qsizetype i)
{
    return spy.at(i).at(0).value<MonitorSnapshot>();
}

MysqlMonitorBody mysqlBodyAt(const QSignalSpy& spy, qsizetype i)
{
    const MonitorSnapshot sent = sentAt(spy, i);
    const auto* body = std::get_if<MysqlMonitorBody>(&sent.body);
    return body ? *body : MysqlMonitorBody();
}

// The rates and gauges in the order the window's graph and cards take them.
QList<double> listOf(const StatementRates& r)
{
    return {r.all, r.selects, r.updates, r.inserts, r.deletes, r.other};
}

QList<double> listOf(const MysqlGauges& g)
{
    return {g.statementsPerSecond, g.threadsConnected, g.kibSentPerSecond, g.kibReceivedPerSecond};
}

// What a rank/name/count model shows, top to bottom.
struct TopRow
{
    int rank = 0;
    QString name;
    qint64 count = 0;
    bool operator==(const TopRow&) const = default;
};
using TopRows = QList<TopRow>;

TopRows topRows(const QStandardItemModel& model, int nameColumn, int countColumn)
{
    TopRows rows;
    for (int r = 0; r < model.rowCount(); ++r)
        rows.append({model.index(r, 0).data().toInt(), model.index(r, nameColumn).data().toString(),
                     model.index(r, countColumn).data().toLongLong()});
    return rows;
}

// The counting as written down for the monitor TOPs: find the first row of that name, add one or
// append a row with 1, stable sort by count (descending), number the rows. Quadratic per call on
// purpose: it is the reference, not the implementation.
struct ReferenceTop
{
    struct Row
    {
        QString name;
        qint64 count = 0;
        QString user, db;
    };
    void add(const QString& name, const QString& user = QString(), const QString& db = QString())
    {
        const auto it = std::find_if(order.begin(), order.end(),
                                     [&](qsizetype r) { return entries.at(r).name == name; });
        if (it != order.end()) {
            ++entries[*it].count;
        } else {
            order.append(entries.size());
            entries.append({name, 1, user, db});
        }
        // The rows are sorted through their positions: the same stable sort of the shown order,
        // without moving four fields per step (this runs after every one of thousands of calls).
        std::stable_sort(order.begin(), order.end(), [this](qsizetype a, qsizetype b) {
            return entries.at(a).count > entries.at(b).count;
        });
    }
    // Rows as some other writer left them, shown in this order.
    void reset(const QList<Row>& shownRows)
    {
        entries = shownRows;
        order.clear();
        for (qsizetype i = 0; i < entries.size(); ++i)
            order.append(i);
    }
    [[nodiscard]] const Row& row(qsizetype rank) const { return entries.at(order.at(rank)); }
    [[nodiscard]] Row& row(qsizetype rank) { return entries[order.at(rank)]; }
    [[nodiscard]] qsizetype size() const { return order.size(); }
    [[nodiscard]] TopRows shown() const
    {
        TopRows out;
        for (qsizetype i = 0; i < size(); ++i)
            out.append({int(i + 1), row(i).name, row(i).count});
        return out;
    }
    // Every row in the order it first came; `order` lists them as shown.
    QList<Row> entries;
    QList<qsizetype> order;
};

} // namespace

// Failures print the rows that differ.
template<>
char* QTest::toString(const TopRow& row)
{
    return qstrdup((QByteArray::number(row.rank) + ' ' + row.name.toUtf8() + ' '
                    + QByteArray::number(row.count))
                       .constData());
}

class tst_MonitorSnapshot : public QObject
{
    Q_OBJECT

    QTemporaryDir dataDir;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<languageEngine> le;
    std::unique_ptr<MngrSessions> mngr;
    std::unique_ptr<ProxyServer> proxy;

    // The generation of the proxy's start: what its monitor's snapshots carry.
    quint64 generation = 0;

    // A started proxy whose monitor only reports itself disabled: the tests hand it snapshots
    // themselves, under the generation of this start, once the monitor's own one has passed.
    void makeProxy(Engine dbType)
    {
        settings = std::make_unique<Settings>();
        Profile* profile = settings->current();
        profile->dbType = dbType;
        profile->statusCheck = false;
        profile->profilerPort = 0;
        makeServices();
        QSignalSpy stats(proxy.get(), &ProxyServer::monitorStatistics);
        proxy->startProxy();
        QVERIFY(proxy->isRunning());
        // The start's blank snapshot, then the disabled monitor's.
        QTRY_COMPARE(stats.count(), 2);
        QVERIFY(sentAt(stats, 1).disabled);
        generation = proxy->monitorGenerationNow();
    }

    // A proxy, not started, whose monitor samples the MariaDB test server over TCP every
    // `statusPeriod` seconds while profiling runs. The profile is settings->current().
    void makeLiveProxy(qint32 statusPeriod)
    {
        cleanup();
        settings = std::make_unique<Settings>();
        const TestServer server = TestServers::server(Engine::MariaDB);
        Profile* profile = settings->current();
        profile->dbType = Engine::MariaDB;
        profile->host = server.host;
        profile->port = server.port;
        profile->user = server.user;
        profile->password = server.password;
        profile->profilerPort = 0;
        profile->statusPeriod = statusPeriod;
        makeServices();
    }

    // The language, the registry and the proxy over `settings`.
    void makeServices()
    {
        le = std::make_unique<languageEngine>(settings.get());
        QVERIFY(le->loadLanguage(QStringLiteral("english")));
        mngr = std::make_unique<MngrSessions>(settings.get(), nullptr, 100);
        proxy = std::make_unique<ProxyServer>(settings.get(), mngr.get(), le.get());
    }

    void apply(quint64 of, const QJsonObject& snapshot)
    {
        QVERIFY(QMetaObject::invokeMethod(
            proxy.get(), "applyMonitorSnapshot", Qt::DirectConnection, Q_ARG(quint64, of),
            Q_ARG(MonitorSnapshot, monitorSnapshotFromJson(snapshot))));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dataDir.isValid());
        qputenv("ORVO_PROFILE_DATA_DIR", QFile::encodeName(dataDir.path()));
        QVERIFY(!fixture(QStringLiteral("mysql_snapshot.json")).isEmpty());
    }

    void init() { makeProxy(Engine::MariaDB); }

    void cleanup()
    {
        proxy.reset();
        mngr.reset();
        le.reset();
        settings.reset();
    }

    void acceptance_data();
    void acceptance();
    void unavailable_data();
    void unavailable();
    void uptimeText_data();
    void uptimeText();
    void availableSnapshotFillsTheTables();
    void emptyAvailableSnapshot();
    void topsGrowAcrossSnapshots();
    void clearLeavesNothingOfThePreviousServer();
    void postgresSnapshotGoesToTheWindow();
    void monitorTopsMatchTheStableSort_data();
    void monitorTopsMatchTheStableSort();
    void rowsWrittenByTheWindowAreSortedFirst();
    void statementTopWithoutWindowIsEscaped();

    void startStopStartDeliversOnlyTheLastGeneration();
    void shutDownStopsTheMonitorThread();
};

void tst_MonitorSnapshot::acceptance_data()
{
    // The snapshot's generation is that of the start plus `offset`; "profiling off" stops first
    // and sends one of the generation the stop moved on to.
    QTest::addColumn<bool>("running");
    QTest::addColumn<int>("offset");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("current generation") << true << 0 << true;
    QTest::newRow("stale generation: started again meanwhile") << true << -1 << false;
    QTest::newRow("generation of a start already stopped") << true << 1 << false;
    QTest::newRow("profiling off") << false << 1 << false;
}

void tst_MonitorSnapshot::acceptance()
{
    QFETCH(bool, running);
    QFETCH(int, offset);
    QFETCH(bool, accepted);
    const quint64 started = generation;
    if (!running) {
        proxy->stopProxy();
        QCOMPARE(proxy->monitorGenerationNow(), started + 1);
    }
    mngr->monitorCommandsModel()->appendRow(new QStandardItem(QStringLiteral("kept")));
    QSignalSpy state(proxy.get(), &ProxyServer::databaseStateChanged);
    QSignalSpy stats(proxy.get(), &ProxyServer::monitorStatistics);
    apply(started + quint64(qint64(offset)), fixture(QStringLiteral("mysql_snapshot.json")));
    QCOMPARE(state.count(), accepted ? 1 : 0);
    QCOMPARE(stats.count(), accepted ? 1 : 0);
    QCOMPARE(mngr->monitorCommandsModel()->rowCount(), accepted ? 2 : 1);
    QCOMPARE(mngr->monitorTablesModel()->rowCount(), accepted ? 4 : 0);
}

void tst_MonitorSnapshot::unavailable_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("version");
    QTest::newRow("connection lost: last version stays")
        << QStringLiteral("mysql_unavailable.json")
        << QStringLiteral("Lost connection to server during query QMYSQL: Unable to execute query")
        << QStringLiteral("10.11.6-MariaDB-0+deb12u1 (debian-linux-gnu)");
    QTest::newRow("first sample after a start failed")
        << QStringLiteral("mysql_first_failure.json")
        << QStringLiteral("Can't connect to server on '127.0.0.1' (111) QMYSQL: Unable to connect")
        << QString();
    QTest::newRow("monitor disabled")
        << QStringLiteral("mysql_disabled.json") << QString() << QString();
}

void tst_MonitorSnapshot::unavailable()
{
    QFETCH(QString, file);
    QFETCH(QString, error);
    QFETCH(QString, version);
    // An earlier sample left rows in every table.
    apply(generation, fixture(QStringLiteral("mysql_snapshot.json")));
    const qint64 tablesTotal = mngr->monitorTablesTotal();
    QSignalSpy state(proxy.get(), &ProxyServer::databaseStateChanged);
    QSignalSpy stats(proxy.get(), &ProxyServer::monitorStatistics);
    apply(generation, fixture(file));
    QCOMPARE(state.count(), 1);
    QCOMPARE(state.at(0).at(0).toBool(), false);
    QCOMPARE(state.at(0).at(1).toString(), error);
    QCOMPARE(stats.count(), 1);
    // No server data for the window, and the version the monitor last read for this start.
    QVERIFY(!sentAt(stats, 0).available);
    QCOMPARE(sentAt(stats, 0).kind(), MonitorSnapshot::Kind::MySql);
    QCOMPARE(sentAt(stats, 0).version, version);
    // The commands and processes show the last snapshot only; the TOPs keep their counts.
    QCOMPARE(mngr->monitorCommandsModel()->rowCount(), 0);
    QCOMPARE(mngr->monitorProcessesModel()->rowCount(), 0);
    QCOMPARE(mngr->monitorQueriesModel()->rowCount(), 3);
    QCOMPARE(mngr->monitorTablesModel()->rowCount(), 4);
    QCOMPARE(mngr->monitorTablesTotal(), tablesTotal);
}

void tst_MonitorSnapshot::uptimeText_data()
{
    QTest::addColumn<QJsonValue>("seconds");
    QTest::addColumn<QString>("text");
    // The format PostgreSQL uptimes have too; MySQL's were "0 days 00:05" without seconds.
    QTest::newRow("300") << QJsonValue(QStringLiteral("300")) << QStringLiteral("0d 00:05:00");
    QTest::newRow("86399: a second short of a day")
        << QJsonValue(QStringLiteral("86399")) << QStringLiteral("0d 23:59:59");
    QTest::newRow("86400: one day")
        << QJsonValue(QStringLiteral("86400")) << QStringLiteral("1d 00:00:00");
    QTest::newRow("90061: a day and 3661 s")
        << QJsonValue(QStringLiteral("90061")) << QStringLiteral("1d 01:01:01");
    QTest::newRow("172800: two days")
        << QJsonValue(QStringLiteral("172800")) << QStringLiteral("2d 00:00:00");
    QTest::newRow("64-bit") << QJsonValue(QStringLiteral("18446744073709551615"))
                            << QStringLiteral("213503982334601d 07:00:15");
    QTest::newRow("not a number") << QJsonValue(QStringLiteral("soon"))
                                  << QStringLiteral("0d 00:00:00");
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << QStringLiteral("0d 00:00:00");
}

void tst_MonitorSnapshot::uptimeText()
{
    QFETCH(QJsonValue, seconds);
    QFETCH(QString, text);
    QJsonObject snapshot = fixture(QStringLiteral("mysql_empty.json"));
    if (seconds.isUndefined())
        snapshot.remove(QStringLiteral("uptimeSeconds"));
    else
        snapshot.insert(QStringLiteral("uptimeSeconds"), seconds);
    QSignalSpy stats(proxy.get(), &ProxyServer::monitorStatistics);
    apply(generation, snapshot);
    QCOMPARE(stats.count(), 1);
    QCOMPARE(::uptimeText(mysqlBodyAt(stats, 0).uptimeSeconds), text);
}

void tst_MonitorSnapshot::availableSnapshotFillsTheTables()
{
    QAbstractItemModelTester commandsTester(mngr->monitorCommandsModel(),
                                            QAbstractItemModelTester::FailureReportingMode::QtTest);
    QAbstractItemModelTester processesTester(
        mngr->monitorProcessesModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy state(proxy.get(), &ProxyServer::databaseStateChanged);
    QSignalSpy stats(proxy.get(), &ProxyServer::monitorStatistics);
    apply(generation, fixture(QStringLiteral("mysql_snapshot.json")));

    QCOMPARE(state.count(), 1);
    QCOMPARE(state.at(0).at(0).toBool(), true);
    QCOMPARE(state.at(0).at(1).toString(), QString());
    QCOMPARE(stats.count(), 1);
    const MysqlMonitorBody sent = mysqlBodyAt(stats, 0);
    QVERIFY(sentAt(stats, 0).available);
    QCOMPARE(::uptimeText(sent.uptimeSeconds), QStringLiteral("1d 01:01:01"));
    QCOMPARE(listOf(sent.rates), (QList<double> {12.5, 8, 1.5, 2, 0.5, 0.5}));
    QCOMPARE(listOf(sent.gauges), (QList<double> {12.5, 4, 3.25, 0}));
    QCOMPARE(sentAt(stats, 0).version,
             QStringLiteral("10.11.6-MariaDB-0+deb12u1 (debian-linux-gnu)"));

    const QStandardItemModel& commands = *mngr->monitorCommandsModel();
    QCOMPARE(commands.rowCount(), 2);
    QCOMPARE(commands.index(0, 0).data().toString(), QStringLiteral("select"));
    // Counts are 64-bit: the largest one survives whole.
    QCOMPARE(commands.index(0, 1).data().toULongLong(), std::numeric_limits<quint64>::max());
    QCOMPARE(commands.index(1, 1).data().toULongLong(), quint64(0));
    QCOMPARE(commands.index(0, 2).data().toDouble(), 7.2);
    QCOMPARE(commands.index(0, 3).data().toDouble(), 0.1);
    QCOMPARE(commands.index(0, 4).data().toInt(), 95);
    const int aligned = int(Qt::AlignRight | Qt::AlignVCenter);
    QCOMPARE(aligned, 130);
    for (int c : {1, 2, 3})
        QCOMPARE(commands.index(0, c).data(Qt::TextAlignmentRole).toInt(), aligned);
    QVERIFY(!commands.index(0, 4).data(Qt::TextAlignmentRole).isValid());
    QVERIFY(commands.index(0, 1).data(Qt::ForegroundRole).value<QBrush>().style()
            == Qt::SolidPattern);
    QVERIFY(!commands.index(0, 2).data(Qt::ForegroundRole).isValid());

    const QStandardItemModel& processes = *mngr->monitorProcessesModel();
    QCOMPARE(processes.rowCount(), 5);
    QCOMPARE(processes.index(1, 0).data().toInt(), 900);
    QCOMPARE(processes.index(1, 1).data().toString(), QStringLiteral("app"));
    QCOMPARE(processes.index(1, 3).data().toString(), QStringLiteral("shop"));
    QCOMPARE(processes.index(1, 4).data().toString(), QStringLiteral("Query"));
    QCOMPARE(processes.index(1, 5).data().toInt(), 3);
    QCOMPARE(processes.index(1, 5).data(Qt::TextAlignmentRole).toInt(), aligned);
    QVERIFY(processes.index(1, 5).data(Qt::ForegroundRole).canConvert<QBrush>());
    // No main window here: the statement is escaped text, never markup of its own.
    QCOMPARE(processes.index(1, 6).data().toString(),
             QStringLiteral("SELECT SLEEP(5) FROM t WHERE a &lt; 2"));
    QCOMPARE(processes.index(2, 6).data().toString(), QString());

    // Statements of the process list: the null and the empty Info are not counted.
    const QStandardItemModel& queries = *mngr->monitorQueriesModel();
    QCOMPARE(queries.rowCount(), 3);
    QCOMPARE(mngr->monitorQueriesTotal(), qint64(3));
    QCOMPARE(queries.index(1, 5).data().toString(),
             QStringLiteral("SELECT SLEEP(5) FROM t WHERE a < 2"));
    QCOMPARE(queries.index(1, 1).data().toString(), QStringLiteral("app"));
    QCOMPARE(queries.index(1, 3).data().toString(), QStringLiteral("shop"));
    // Leading white space makes another statement; column 2 shows it trimmed.
    QCOMPARE(queries.index(2, 5).data().toString(),
             QStringLiteral("  SELECT SLEEP(5) FROM t WHERE a < 2"));
    QCOMPARE(queries.index(2, 2).data().toString(),
             QStringLiteral("SELECT SLEEP(5) FROM t WHERE a &lt; 2"));
    QCOMPARE(queries.index(0, 3).data().toString(), QString()); // db was null

    // Open tables: each counted by the statements using it at the sample (In_use), and its
    // database by the same; names compared with their letter case. Every open table is listed;
    // among equal counts the server's own schemas come last. Counting every open table once per
    // sample gave them all one count and put the server's own tables first.
    QCOMPARE(topRows(*mngr->monitorDatabasesModel(), 1, 2),
             (TopRows {{1, QStringLiteral("shop"), 2},
                       {2, QStringLiteral("stock"), 1},
                       {3, QStringLiteral("MYSQL"), 1},
                       {4, QStringLiteral("Shop"), 0},
                       {5, QStringLiteral("mysql"), 0}}));
    QCOMPARE(topRows(*mngr->monitorTablesModel(), 1, 2),
             (TopRows {{1, QStringLiteral("orders"), 2},
                       {2, QStringLiteral("items"), 1},
                       {3, QStringLiteral("db"), 1},
                       {4, QStringLiteral("servers"), 0}}));
    QCOMPARE(mngr->monitorDatabasesTotal(), qint64(4));
    QCOMPARE(mngr->monitorTablesTotal(), qint64(4));
}

void tst_MonitorSnapshot::emptyAvailableSnapshot()
{
    apply(generation, fixture(QStringLiteral("mysql_snapshot.json")));
    QSignalSpy stats(proxy.get(), &ProxyServer::monitorStatistics);
    QSignalSpy state(proxy.get(), &ProxyServer::databaseStateChanged);
    apply(generation, fixture(QStringLiteral("mysql_empty.json")));
    QCOMPARE(state.count(), 1);
    QCOMPARE(state.at(0).at(0).toBool(), true);
    QCOMPARE(stats.count(), 1);
    QCOMPARE(::uptimeText(mysqlBodyAt(stats, 0).uptimeSeconds), QStringLiteral("0d 00:05:00"));
    // The version goes on exactly as the snapshot has it, also when empty.
    QCOMPARE(sentAt(stats, 0).version, QString());
    QCOMPARE(mngr->monitorCommandsModel()->rowCount(), 0);
    QCOMPARE(mngr->monitorProcessesModel()->rowCount(), 0);
    QCOMPARE(mngr->monitorQueriesModel()->rowCount(), 3);
}

void tst_MonitorSnapshot::topsGrowAcrossSnapshots()
{
    const QJsonObject snapshot = fixture(QStringLiteral("mysql_snapshot.json"));
    apply(generation, snapshot);
    apply(generation, snapshot);
    QCOMPARE(mngr->monitorProcessesModel()->rowCount(), 5);
    QCOMPARE(mngr->monitorCommandsModel()->rowCount(), 2);
    QCOMPARE(topRows(*mngr->monitorQueriesModel(), 5, 4),
             (TopRows {{1, QStringLiteral("SHOW FULL PROCESSLIST"), 2},
                       {2, QStringLiteral("SELECT SLEEP(5) FROM t WHERE a < 2"), 2},
                       {3, QStringLiteral("  SELECT SLEEP(5) FROM t WHERE a < 2"), 2}}));
    QCOMPARE(topRows(*mngr->monitorDatabasesModel(), 1, 2).at(0),
             (TopRow {1, QStringLiteral("shop"), 4}));
    QCOMPARE(mngr->monitorQueriesTotal(), qint64(6));
    QCOMPARE(mngr->monitorDatabasesTotal(), qint64(8));
    QCOMPARE(mngr->monitorTablesTotal(), qint64(8));
}

// Another profile's server is monitored next: its TOPs and commands start from nothing, and the
// counting goes on from there as on a new registry; the process list waits for the next snapshot.
void tst_MonitorSnapshot::clearLeavesNothingOfThePreviousServer()
{
    const QJsonObject snapshot = fixture(QStringLiteral("mysql_snapshot.json"));
    apply(generation, snapshot);
    apply(generation, snapshot);
    MonitorTables(mngr.get(), le.get()).clear();
    for (QStandardItemModel* model : {mngr->monitorQueriesModel(), mngr->monitorTablesModel(),
                                      mngr->monitorDatabasesModel(), mngr->monitorCommandsModel()})
        QCOMPARE(model->rowCount(), 0);
    QCOMPARE(mngr->monitorProcessesModel()->rowCount(), 5);
    apply(generation, snapshot);
    QCOMPARE(topRows(*mngr->monitorQueriesModel(), 5, 4),
             (TopRows {{1, QStringLiteral("SHOW FULL PROCESSLIST"), 1},
                       {2, QStringLiteral("SELECT SLEEP(5) FROM t WHERE a < 2"), 1},
                       {3, QStringLiteral("  SELECT SLEEP(5) FROM t WHERE a < 2"), 1}}));
    QCOMPARE(topRows(*mngr->monitorDatabasesModel(), 1, 2).at(0),
             (TopRow {1, QStringLiteral("shop"), 2}));
    QCOMPARE(mngr->monitorCommandsModel()->rowCount(), 2);
}

void tst_MonitorSnapshot::postgresSnapshotGoesToTheWindow()
{
    cleanup();
    makeProxy(Engine::PostgreSQL);
    QSignalSpy pg(proxy.get(), &ProxyServer::monitorStatistics);
    QSignalSpy state(proxy.get(), &ProxyServer::databaseStateChanged);
    const QJsonObject snapshot = fixture(QStringLiteral("pg_day.json"));
    apply(generation, snapshot);
    QCOMPARE(state.count(), 1);
    QCOMPARE(state.at(0).at(0).toBool(), true);
    QCOMPARE(pg.count(), 1);
    QVERIFY(sentAt(pg, 0) == monitorSnapshotFromJson(snapshot));
    // Its rows are written as it lists them; the MySQL/MariaDB-only tables are not touched.
    QCOMPARE(mngr->monitorProcessesModel()->rowCount(), 1);
    QCOMPARE(topRows(*mngr->monitorDatabasesModel(), 1, 2),
             (TopRows {{1, QStringLiteral("shop"), 77}, {2, QStringLiteral("postgres"), 5}}));
    for (QStandardItemModel* model :
         {mngr->monitorTablesModel(), mngr->monitorQueriesModel(), mngr->monitorCommandsModel()})
        QCOMPARE(model->rowCount(), 0);

    apply(generation, fixture(QStringLiteral("pg_unavailable.json")));
    QCOMPARE(state.count(), 2);
    QCOMPARE(state.at(1).at(0).toBool(), false);
    QCOMPARE(state.at(1).at(1).toString(), QStringLiteral("connection refused"));
    QCOMPARE(pg.count(), 2);
    QVERIFY(!sentAt(pg, 1).available);
    QCOMPARE(mngr->monitorDatabasesModel()->rowCount(), 0);
}

void tst_MonitorSnapshot::monitorTopsMatchTheStableSort_data()
{
    QTest::addColumn<int>("names");
    QTest::addColumn<int>("calls");
    QTest::addColumn<quint32>("seed");
    QTest::newRow("few names, many ties") << 4 << 400 << 1u;
    QTest::newRow("some names") << 40 << 2000 << 2u;
    QTest::newRow("many names, mostly ones") << 500 << 1500 << 3u;
    QTest::newRow("many names, another seed") << 150 << 3000 << 4u;
}

// Differential: random name sequences through the registry's counting and through the literal
// find / add / stable sort / renumber; every row must agree after every call.
void tst_MonitorSnapshot::monitorTopsMatchTheStableSort()
{
    QFETCH(int, names);
    QFETCH(int, calls);
    QFETCH(quint32, seed);
    QRandomGenerator random(seed);
    ReferenceTop tables;
    ReferenceTop statements;
    QStandardItemModel* model = mngr->monitorTablesModel();
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    for (int i = 0; i < calls; ++i) {
        // Skewed: low numbers come up more often, so counts spread and rows overtake others.
        const int n = int(random.bounded(quint32(names)) * random.generateDouble());
        const QString name = QStringLiteral("t%1").arg(n);
        mngr->addTop(name, model);
        tables.add(name);
        const QString user = QStringLiteral("u%1").arg(i);
        mngr->addTopQueryDb(name, QStringLiteral("db%1").arg(i), user);
        statements.add(name, user, QStringLiteral("db%1").arg(i));
        if (i % 7 == 0 || i == calls - 1) {
            QCOMPARE(topRows(*model, 1, 2), tables.shown());
            QCOMPARE(topRows(*mngr->monitorQueriesModel(), 5, 4), statements.shown());
        }
    }
    // A statement keeps the user and database of its first row.
    for (qsizetype i = 0; i < statements.size(); ++i) {
        QCOMPARE(mngr->monitorQueriesModel()->index(int(i), 1).data().toString(),
                 statements.row(i).user);
        QCOMPARE(mngr->monitorQueriesModel()->index(int(i), 3).data().toString(),
                 statements.row(i).db);
    }
    QCOMPARE(mngr->monitorQueriesTotal(), qint64(calls));
}

// PostgreSQL snapshots write these rows anew, in their own order, and a cell may be changed in
// place; counting afterwards must go on from exactly what the model shows.
void tst_MonitorSnapshot::rowsWrittenByTheWindowAreSortedFirst()
{
    QStandardItemModel* model = mngr->monitorDatabasesModel();
    mngr->addTop(QStringLiteral("a"), model);
    mngr->addTop(QStringLiteral("b"), model);
    // Someone else rewrites the table: unsorted, with its own ranks and a count of 0.
    model->setRowCount(0);
    const auto row = [](int rank, const QString& name, qint64 count) {
        QList<QStandardItem*> items {new QStandardItem, new QStandardItem, new QStandardItem};
        items[0]->setData(rank, Qt::EditRole);
        items[1]->setData(name, Qt::EditRole);
        items[2]->setData(count, Qt::EditRole);
        return items;
    };
    model->appendRow(row(1, QStringLiteral("x"), 3));
    model->appendRow(row(2, QStringLiteral("y"), 0));
    model->appendRow(row(3, QStringLiteral("z"), 5));
    ReferenceTop reference;
    reference.reset({{QStringLiteral("x"), 3, {}, {}},
                     {QStringLiteral("y"), 0, {}, {}},
                     {QStringLiteral("z"), 5, {}, {}}});
    for (const QString& name : {QStringLiteral("y"), QStringLiteral("b"), QStringLiteral("x"),
                                QStringLiteral("y"), QStringLiteral("y")}) {
        mngr->addTop(name, model);
        reference.add(name);
        QCOMPARE(topRows(*model, 1, 2), reference.shown());
    }
    // A count changed in place is read back too.
    model->item(0, 2)->setData(qint64(1), Qt::EditRole);
    reference.row(0).count = 1;
    mngr->addTop(QStringLiteral("b"), model);
    reference.add(QStringLiteral("b"));
    QCOMPARE(topRows(*model, 1, 2), reference.shown());
}

void tst_MonitorSnapshot::statementTopWithoutWindowIsEscaped()
{
    mngr->addTopQueryDb(QStringLiteral(" SELECT '<b>' & 1 "), QString(), QString());
    QCOMPARE(mngr->monitorQueriesModel()->index(0, 2).data().toString(),
             QStringLiteral("SELECT '&lt;b&gt;' &amp; 1"));
    QCOMPARE(mngr->monitorQueriesModel()->index(0, 5).data().toString(),
             QStringLiteral(" SELECT '<b>' & 1 "));
}

// Start, stop and start again before the monitor thread has caught up: whatever the first start
// still sends is dropped, and the last one is applied.
void tst_MonitorSnapshot::startStopStartDeliversOnlyTheLastGeneration()
{
    TESSIVO_REQUIRE_SERVER(Engine::MariaDB);
    makeLiveProxy(86400); // one sample per start
    QVERIFY(proxy);

    QList<quint64> emitted;
    QObject receiver;
    connect(proxy->databaseMonitor(), &DatabaseMonitor::snapshot, &receiver,
            [&](quint64 of, const MonitorSnapshot&) { emitted.append(of); });
    proxy->startProxy();
    proxy->stopProxy();
    proxy->startProxy();
    const quint64 last = proxy->monitorGenerationNow();
    QSignalSpy state(proxy.get(), &ProxyServer::databaseStateChanged);
    QSignalSpy stats(proxy.get(), &ProxyServer::monitorStatistics);
    QTRY_COMPARE_WITH_TIMEOUT(emitted.count(last), 1, 30000);
    QCOMPARE(state.count(), 1);
    QCOMPARE(state.at(0).at(0).toBool(), true);
    QCOMPARE(stats.count(), 1);
    QVERIFY(sentAt(stats, 0).version.contains(QLatin1String("MariaDB")));
    QVERIFY(mngr->monitorCommandsModel()->rowCount() > 0);
    proxy->stopProxy();
}

// Closing the program: the monitor thread quits and is waited for (a bounded wait), the monitor
// goes with it on its own thread, and its connection is closed on the server.
void tst_MonitorSnapshot::shutDownStopsTheMonitorThread()
{
    TESSIVO_REQUIRE_SERVER(Engine::MariaDB);
    makeLiveProxy(1);
    QVERIFY(proxy);
    const Profile* profile = settings->current();
    QCOMPARE(proxy->databaseMonitor()->thread()->objectName(), QStringLiteral("Database monitor"));
    QSignalSpy state(proxy.get(), &ProxyServer::databaseStateChanged);
    proxy->startProxy();
    QTRY_VERIFY_WITH_TIMEOUT(
        std::any_of(state.begin(), state.end(),
                    [](const QList<QVariant>& args) { return args.at(0).toBool(); }),
        30000);
    QString connectionId;
    QObject receiver;
    connect(proxy->databaseMonitor(), &DatabaseMonitor::snapshot, &receiver,
            [&](quint64, const MonitorSnapshot& s) { connectionId = s.connectionId; });
    QTRY_VERIFY_WITH_TIMEOUT(!connectionId.isEmpty(), 30000);

    QPointer<QThread> thread = proxy->databaseMonitor()->thread();
    QPointer<const DatabaseMonitor> monitor = proxy->databaseMonitor();
    proxy.reset(); // profiling is still on: the destructor stops it
    // Gone at once, without an event loop to run deferred deletions.
    QVERIFY(thread.isNull());
    QVERIFY(monitor.isNull());

    const QString name = QStringLiteral("shutdown-check-") + QUuid::createUuid().toString();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(databaseDriver(*profile), name);
        QVERIFY(configureDatabase(db, *profile, nullptr));
        QVERIFY2(db.open(), qPrintable(db.lastError().text()));
        QSqlQuery q(db);
        QTRY_VERIFY_WITH_TIMEOUT(
            q.exec(QStringLiteral("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID=")
                   + connectionId)
                && q.next() && q.value(0).toInt() == 0,
            30000);
    }
    QSqlDatabase::removeDatabase(name);
}

QTEST_MAIN(tst_MonitorSnapshot)
#include "tst_monitorsnapshot.moc"
