#include "capture/threadhandover.h"
#include "sessions/databasemonitor.h"
#include "settings/databaseconnection.h"
#include "settings/settings.h"
#include "support/testservers.h"

#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>
#include <QUuid>
#include <QtTest>

#include <memory>
#include <optional>

namespace {

using Rows = QList<DatabaseMonitor::StatusRow>;
using Counter = std::shared_ptr<std::atomic<quint64>>;

// The eight rated counters and Uptime, as SHOW GLOBAL STATUS names them; values as the driver
// returns them (text).
struct Status
{
    quint64 uptime = 1000;
    quint64 queries = 0, select = 0, update = 0, insert = 0, del = 0;
    quint64 threads = 1, sent = 0, received = 0;

    [[nodiscard]] Rows rows() const
    {
        const auto row = [](const char* name, quint64 v) {
            return DatabaseMonitor::StatusRow {QLatin1String(name), QString::number(v)};
        };
        return {row("Uptime", uptime),
                row("Queries", queries),
                row("Com_select", select),
                row("Com_update", update),
                row("Com_insert", insert),
                row("Com_delete", del),
                row("Threads_connected", threads),
                row("Bytes_sent", sent),
                row("Bytes_received", received)};
    }
};

// The bodies of a snapshot; empty ones when the snapshot has none of that engine.
const MysqlMonitorBody& mysql(const MonitorSnapshot& s)
{
    static const MysqlMonitorBody kNone;
    const auto* found = std::get_if<MysqlMonitorBody>(&s.body);
    return found ? *found : kNone;
}

const PgMonitorBody& postgres(const MonitorSnapshot& s)
{
    static const PgMonitorBody kNone;
    const auto* found = std::get_if<PgMonitorBody>(&s.body);
    return found ? *found : kNone;
}

// The rates and gauges in the order the data tables list them.
QList<double> listOf(const StatementRates& r)
{
    return {r.all, r.selects, r.updates, r.inserts, r.deletes, r.other};
}

QList<double> listOf(const MysqlGauges& g)
{
    return {g.statementsPerSecond, g.threadsConnected, g.kibSentPerSecond, g.kibReceivedPerSecond};
}

// What a failed check prints: the snapshot's state and error.
QByteArray describe(const MonitorSnapshot& s)
{
    return (QStringLiteral("available=%1 opened=%2 error=%3")
                .arg(s.available)
                .arg(s.opened)
                .arg(s.error))
        .toUtf8();
}

Profile mysqlProfile(const QString& user = QString(), const QString& password = QString())
{
    Profile p = TestServers::profile(Engine::MariaDB);
    if (!user.isEmpty())
        p.user = user;
    if (!password.isNull())
        p.password = password;
    p.statusPeriod = 86400; // tests drive every sample themselves
    return p;
}

Profile postgresProfile()
{
    Profile p = TestServers::profile(Engine::PostgreSQL);
    p.statusPeriod = 86400;
    return p;
}

// A connection of the test's own, opened from a profile and removed again, whatever happens.
struct Connection
{
    explicit Connection(const Profile& profile)
        : name(QStringLiteral("monitor-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(databaseDriver(profile), name);
        if (configureDatabase(db, profile, &error) && !db.open())
            error = db.lastError().text();
    }
    ~Connection()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    [[nodiscard]] bool isOpen() const { return QSqlDatabase::database(name, false).isOpen(); }
    // The first column of the first row, or nullopt when the statement failed.
    std::optional<QVariant> value(const QString& sql)
    {
        QSqlQuery q(QSqlDatabase::database(name, false));
        if (!q.exec(sql)) {
            error = q.lastError().text();
            return std::nullopt;
        }
        return q.next() ? q.value(0) : QVariant();
    }
    [[nodiscard]] bool exec(const QString& sql) { return value(sql).has_value(); }

    QString name;
    QString error;
};

// A monitor driven on the test's own thread: start() and sample() run synchronously, and every
// snapshot lands in `snapshots`.
struct DirectMonitor
{
    DirectMonitor() : counter(std::make_shared<std::atomic<quint64>>(0)), monitor(counter)
    {
        QObject::connect(&monitor, &DatabaseMonitor::snapshot,
                         [this](quint64 generation, const MonitorSnapshot& values) {
                             generations.append(generation);
                             snapshots.append(values);
                         });
    }
    // A start of profiling: a new generation handed to the monitor.
    void start(const Profile& profile)
    {
        const quint64 g = counter->fetch_add(1) + 1;
        monitor.start(profile, g);
    }
    [[nodiscard]] MonitorSnapshot last() const
    {
        return snapshots.isEmpty() ? MonitorSnapshot() : snapshots.last();
    }

    Counter counter;
    DatabaseMonitor monitor;
    QList<quint64> generations;
    QList<MonitorSnapshot> snapshots;
};

} // namespace

Q_DECLARE_METATYPE(Status)
Q_DECLARE_METATYPE(std::optional<Status>)
Q_DECLARE_METATYPE(Rows)

class tst_DatabaseMonitor : public QObject
{
    Q_OBJECT

private slots:
    void periodMs_data();
    void periodMs();
    void counterMaths_data();
    void counterMaths();
    void commandAverages_data();
    void commandAverages();
    void missingStatus_data();
    void missingStatus();
    void disabledMonitorSendsOneSnapshot();
    void staleGenerationDoesNothing();
    void refusedProfileIsReported();
    void stoppedWhileDeliveringLeavesNoTimer();

    void firstSampleOfMariaDb();
    void selectsAreCounted();
    void sleepingClientInProcessList_data();
    void sleepingClientInProcessList();
    void lockedTableIsInUse();
    void killedConnectionRecoversWithOneErrorSnapshot();
    void limitedUserSeesOnlyItself();
    void wrongPasswordIsReportedAndRetried();
    void startStopStartOnTheMonitorThread();

    void postgresSampleThroughTheMonitor();
};

void tst_DatabaseMonitor::periodMs_data()
{
    QTest::addColumn<quint32>("seconds");
    QTest::addColumn<int>("ms");
    QTest::newRow("0 counts as 1") << 0u << 1000;
    QTest::newRow("1") << 1u << 1000;
    QTest::newRow("30") << 30u << 30000;
    QTest::newRow("a day") << 86400u << 86400000;
    QTest::newRow("a day and a second") << 86401u << 86400000;
    QTest::newRow("100000") << 100000u << 86400000;
    QTest::newRow("-5 stored unsigned") << quint32(-5) << 86400000;
}

void tst_DatabaseMonitor::periodMs()
{
    QFETCH(quint32, seconds);
    QFETCH(int, ms);
    QCOMPARE(DatabaseMonitor::periodMs(seconds), ms);
}

void tst_DatabaseMonitor::counterMaths_data()
{
    QTest::addColumn<std::optional<Status>>("before"); // nullopt: this is the first sample
    QTest::addColumn<bool>("reconnected"); // the connection closed between the two samples
    QTest::addColumn<Status>("now");
    QTest::addColumn<double>("interval");
    QTest::addColumn<QList<double>>("params");
    QTest::addColumn<QList<double>>("graphs");

    Status base;
    base.queries = 1000;
    base.select = 400;
    base.update = 100;
    base.insert = 200;
    base.del = 100;
    base.threads = 7;
    base.sent = 10240;
    base.received = 20480;

    Status busy = base;
    busy.uptime += 2;
    busy.queries += 100;
    busy.select += 40;
    busy.update += 10;
    busy.insert += 20;
    busy.del += 10;
    busy.threads = 9;
    busy.sent += 2048;
    busy.received += 4096;

    QTest::newRow("first sample: all rates 0, threads real")
        << std::optional<Status>() << false << base << 1.0 << QList<double> {0, 0, 0, 0, 0, 0}
        << QList<double> {0, 7, 0, 0};
    QTest::newRow("second sample over 2 s")
        << std::optional<Status>(base) << false << busy << 2.0
        << QList<double> {50, 20, 5, 10, 5, 10} << QList<double> {50, 9, 1, 2};
    QTest::newRow("a fraction of a second")
        << std::optional<Status>(base) << false << busy << 0.5
        << QList<double> {200, 80, 20, 40, 20, 40} << QList<double> {200, 9, 4, 8};

    Status restarted = busy;
    restarted.uptime = 5;
    QTest::newRow("uptime went back: server restarted, all 0")
        << std::optional<Status>(base) << false << restarted << 2.0
        << QList<double> {0, 0, 0, 0, 0, 0} << QList<double> {0, 9, 0, 0};
    QTest::newRow("over one second")
        << std::optional<Status>(base) << false << Status {busy} << 1.0
        << QList<double> {100, 40, 10, 20, 10, 20} << QList<double> {100, 9, 2, 4};
    QTest::newRow("reconnected: counters start again")
        << std::optional<Status>(base) << true << busy << 2.0 << QList<double> {0, 0, 0, 0, 0, 0}
        << QList<double> {0, 9, 0, 0};

    Status flushed = busy;
    flushed.select = 3; // FLUSH STATUS reset this one counter
    QTest::newRow("one counter went down: 0 for it only")
        << std::optional<Status>(base) << false << flushed << 2.0
        << QList<double> {50, 0, 5, 10, 5, 30} << QList<double> {50, 9, 1, 2};

    Status lopsided = busy;
    lopsided.select += 1000;
    QTest::newRow("other never negative")
        << std::optional<Status>(base) << false << lopsided << 2.0
        << QList<double> {50, 520, 5, 10, 5, 0} << QList<double> {50, 9, 1, 2};

    // 64-bit: a busy server's Queries and Bytes_sent pass 2^32.
    Status big = base;
    big.queries = 5'000'000'000ULL;
    big.sent = 9'000'000'000'000ULL;
    Status bigger = big;
    bigger.uptime += 1;
    bigger.queries += 3000;
    bigger.sent += 1024 * 1024;
    QTest::newRow("counters beyond 32 bits")
        << std::optional<Status>(big) << false << bigger << 1.0
        << QList<double> {3000, 0, 0, 0, 0, 3000} << QList<double> {3000, 7, 1024, 0};
}

void tst_DatabaseMonitor::counterMaths()
{
    QFETCH(std::optional<Status>, before);
    QFETCH(bool, reconnected);
    QFETCH(Status, now);
    QFETCH(double, interval);
    QFETCH(QList<double>, params);
    QFETCH(QList<double>, graphs);

    DatabaseMonitor monitor(std::make_shared<std::atomic<quint64>>(0));
    if (before) {
        QVERIFY(monitor.statusBody(before->rows(), [] { return 1.0; }));
        if (reconnected)
            monitor.close();
    }
    const std::optional<MysqlMonitorBody> body
        = monitor.statusBody(now.rows(), [interval] { return interval; });
    QVERIFY2(body, qPrintable(monitor.lastError()));
    QCOMPARE(body->uptimeSeconds, now.uptime);
    QCOMPARE(listOf(body->rates), params);
    QCOMPARE(listOf(body->gauges), graphs);
    QCOMPARE(monitor.lastUptimeSeconds(), now.uptime);
    QVERIFY(monitor.hasPreviousSample());
}

void tst_DatabaseMonitor::commandAverages_data()
{
    QTest::addColumn<quint64>("uptime");
    QTest::addColumn<Rows>("commands"); // the Com_ rows besides the rated ones (all zero)
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("hour");
    QTest::addColumn<double>("second");
    QTest::addColumn<qint64>("share");

    const auto rows = [](std::initializer_list<std::pair<const char*, quint64>> list) {
        Rows r;
        for (const auto& [name, value] : list)
            r.append({QLatin1String(name), QString::number(value)});
        return r;
    };
    // 7 per 3600 s: 7 an hour exactly, 0.0019 a second rounds down to 0.0.
    QTest::newRow("exact hour, second rounds down")
        << quint64(3600) << rows({{"Com_stmt_execute", 7}}) << QStringLiteral("stmt_execute") << 7.0
        << 0.0 << qint64(100);
    // 1367 in 7200 s: 683.5 an hour; 0.1898 a second shows as 0.1, not 0.2.
    QTest::newRow("rounded down to one decimal")
        << quint64(7200) << rows({{"Com_show_status", 1367}}) << QStringLiteral("show_status")
        << 683.5 << 0.1 << qint64(100);
    QTest::newRow("uptime 0 counts as 1 s")
        << quint64(0) << rows({{"Com_set_option", 3}}) << QStringLiteral("set_option") << 10800.0
        << 3.0 << qint64(100);
    // 1 of 8 is 12.5 %: halves go away from zero.
    QTest::newRow("share half rounds up")
        << quint64(100) << rows({{"Com_begin", 1}, {"Com_commit", 7}}) << QStringLiteral("begin")
        << 36.0 << 0.0 << qint64(13);
    QTest::newRow("share of nothing is 0") << quint64(100) << rows({{"Com_begin", 0}})
                                           << QStringLiteral("begin") << 0.0 << 0.0 << qint64(0);
    QTest::newRow("prefix in capitals, name as spelled")
        << quint64(100) << rows({{"COM_Ping", 10}}) << QStringLiteral("Ping") << 360.0 << 0.1
        << qint64(100);
    QTest::newRow("not a number counts as 0")
        << quint64(100) << Rows {{QStringLiteral("Com_odd"), QStringLiteral("n/a")}}
        << QStringLiteral("odd") << 0.0 << 0.0 << qint64(0);
}

void tst_DatabaseMonitor::commandAverages()
{
    QFETCH(quint64, uptime);
    QFETCH(Rows, commands);
    QFETCH(QString, name);
    QFETCH(double, hour);
    QFETCH(double, second);
    QFETCH(qint64, share);

    Status status;
    status.uptime = uptime;
    Rows rows = commands;
    rows.append(status.rows());
    DatabaseMonitor monitor(std::make_shared<std::atomic<quint64>>(0));
    const std::optional<MysqlMonitorBody> body = monitor.statusBody(rows, [] { return 1.0; });
    QVERIFY2(body, qPrintable(monitor.lastError()));
    const QList<MonitorCommand>& list = body->commands;
    // The extra rows first, in server order, then the five rated Com_ counters.
    QCOMPARE(list.size(), commands.size() + 4);
    const MonitorCommand& command = list.at(0);
    QCOMPARE(command.name, name);
    QCOMPARE(command.hour, hour);
    QCOMPARE(command.second, second);
    QCOMPARE(command.share, share);
    QCOMPARE(list.at(commands.size()).name, QStringLiteral("select"));
}

void tst_DatabaseMonitor::missingStatus_data()
{
    QTest::addColumn<QString>("drop");
    QTest::addColumn<QString>("error");
    QTest::newRow("no Uptime") << QStringLiteral("Uptime")
                               << QStringLiteral("Missing Uptime in server status");
    QTest::newRow("no Bytes_received") << QStringLiteral("Bytes_received")
                                       << QStringLiteral("Missing server status: Bytes_received");
    QTest::newRow("no Queries") << QStringLiteral("Queries")
                                << QStringLiteral("Missing server status: Queries");
}

void tst_DatabaseMonitor::missingStatus()
{
    QFETCH(QString, drop);
    QFETCH(QString, error);
    Rows rows = Status().rows();
    rows.removeIf([&](const DatabaseMonitor::StatusRow& row) { return row.first == drop; });
    DatabaseMonitor monitor(std::make_shared<std::atomic<quint64>>(0));
    bool asked = false;
    const std::optional<MysqlMonitorBody> body = monitor.statusBody(rows, [&] {
        asked = true;
        return 1.0;
    });
    QVERIFY(!body);
    QCOMPARE(monitor.lastError(), error);
    QVERIFY2(!asked, "the interval clock must not move for a sample that failed its checks");
    QVERIFY(!monitor.hasPreviousSample());
}

void tst_DatabaseMonitor::disabledMonitorSendsOneSnapshot()
{
    DirectMonitor m;
    Profile p;
    p.statusCheck = false;
    p.port = 1; // nothing listens there: a connection attempt would show as an error
    m.start(p);
    QCOMPARE(m.snapshots.size(), 1);
    MonitorSnapshot expected;
    expected.available = false;
    expected.disabled = true;
    expected.body = MysqlMonitorBody();
    expected.version = QString();
    expected.opened = false;
    expected.connectionId = QString();
    QVERIFY(m.last() == expected);
    QCOMPARE(m.last().kind(), MonitorSnapshot::Kind::MySql);
    QCOMPARE(m.generations, QList<quint64> {1});
    QVERIFY(!m.monitor.sampleTimer()->isActive());
}

void tst_DatabaseMonitor::staleGenerationDoesNothing()
{
    DirectMonitor m;
    Profile p;
    p.statusCheck = false;
    // Profiling was stopped (the counter moved on) before the queued start arrived.
    m.counter->store(7);
    m.monitor.start(p, 6);
    QVERIFY(m.snapshots.isEmpty());
    QVERIFY(!m.monitor.sampleTimer()->isActive());
    QVERIFY(!m.monitor.connection().isValid());
    // A timer that fires just after the counter moved does nothing at all.
    m.monitor.sample();
    QVERIFY(m.snapshots.isEmpty());
}

void tst_DatabaseMonitor::refusedProfileIsReported()
{
    // configureDatabase refuses a PostgreSQL profile with an SSL mode outside its six words.
    DirectMonitor m;
    Profile p;
    p.dbType = Engine::PostgreSQL;
    p.sslMode = QStringLiteral("Require");
    p.statusPeriod = 30;
    m.start(p);
    QCOMPARE(m.snapshots.size(), 1);
    const MonitorSnapshot s = m.last();
    QCOMPARE(s.kind(), MonitorSnapshot::Kind::Postgres);
    QCOMPARE(s.error, QStringLiteral("Invalid PostgreSQL SSL options"));
    QVERIFY(!s.available);
    QCOMPARE(s.opened, false);
    // Re-armed: the next sample tries again a period later.
    QVERIFY(m.monitor.sampleTimer()->isActive());
    QCOMPARE(m.monitor.sampleTimer()->interval(), 30000);
    QVERIFY(!m.monitor.connection().isValid());
    QVERIFY(QSqlDatabase::connectionNames().filter(QStringLiteral("monitor-")).isEmpty());
}

// Profiling stops while the snapshot is on its way: the sample must not arm the timer for a
// generation that has passed.
void tst_DatabaseMonitor::stoppedWhileDeliveringLeavesNoTimer()
{
    DirectMonitor m;
    QObject::connect(&m.monitor, &DatabaseMonitor::snapshot,
                     [&m](quint64, const MonitorSnapshot&) { m.counter->fetch_add(1); });
    Profile p;
    p.dbType = Engine::PostgreSQL;
    p.sslMode = QStringLiteral("Require"); // refused before any connection attempt
    m.start(p);
    QCOMPARE(m.snapshots.size(), 1);
    QVERIFY(!m.monitor.sampleTimer()->isActive());
}

void tst_DatabaseMonitor::firstSampleOfMariaDb()
{
    TESSIVO_REQUIRE_SERVER(Engine::MariaDB);
    // Three clients of our own are connected while the monitor samples.
    std::vector<std::unique_ptr<Connection>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<Connection>(mysqlProfile()));
        QVERIFY2(clients.back()->isOpen(), qPrintable(clients.back()->error));
    }
    DirectMonitor m;
    Profile p = mysqlProfile();
    p.statusPeriod = 45;
    m.start(p);
    QCOMPARE(m.snapshots.size(), 1);
    const MonitorSnapshot s = m.last();
    QVERIFY2(s.available, describe(s).constData());
    QCOMPARE(s.kind(), MonitorSnapshot::Kind::MySql);
    QCOMPARE(s.opened, true);
    QVERIFY(s.error.isEmpty());
    // The version names the operating system the server was built for.
    QVERIFY2(s.version.contains(QLatin1String("MariaDB")), qPrintable(s.version));
    QVERIFY(s.version.endsWith(QLatin1Char(')')));
    bool idOk = false;
    const qulonglong id = s.connectionId.toULongLong(&idOk);
    QVERIFY(idOk && id > 0);
    QVERIFY(mysql(s).uptimeSeconds > 0);
    // First sample: no rates yet, but the connected threads are real: ours and the monitor.
    QCOMPARE(listOf(mysql(s).rates), QList<double>(6, 0.0));
    const QList<double> graphs = listOf(mysql(s).gauges);
    QCOMPARE(graphs.size(), 4);
    QVERIFY2(graphs.at(1) >= 4, qPrintable(QString::number(graphs.at(1))));
    QCOMPARE(graphs.at(0), 0.0);
    // The monitor itself is in the process list with its own statement.
    bool self = false;
    for (const MysqlProcess& process : mysql(s).processes) {
        if (qulonglong(process.id) == id)
            self = process.info == QLatin1String("SHOW FULL PROCESSLIST");
    }
    QVERIFY(self);
    bool sawSelect = false;
    for (const MonitorCommand& c : mysql(s).commands)
        sawSelect = sawSelect || c.name == QLatin1String("select");
    QVERIFY(sawSelect);
    QVERIFY(m.monitor.sampleTimer()->isActive());
    QCOMPARE(m.monitor.sampleTimer()->interval(), 45000);
    // The connection stays open for the next sample.
    QVERIFY(m.monitor.connection().isOpen());
    QVERIFY(m.monitor.connection().connectionName().startsWith(QLatin1String("monitor-")));
}

void tst_DatabaseMonitor::selectsAreCounted()
{
    TESSIVO_REQUIRE_SERVER(Engine::MariaDB);
    // The server's general log is shared with other tests that read it: keep these out of it,
    // which only the administrator may.
    Connection client(TestServers::adminProfile(Engine::MariaDB));
    QVERIFY2(client.isOpen(), qPrintable(client.error));
    QVERIFY2(client.exec(QStringLiteral("SET SESSION sql_log_off=1")), qPrintable(client.error));
    DirectMonitor m;
    QElapsedTimer outer;
    outer.start();
    m.start(mysqlProfile());
    QVERIFY(m.last().available);
    for (int i = 0; i < 1000; ++i)
        QVERIFY(client.exec(QStringLiteral("SELECT 1")));
    m.monitor.sample();
    const double seconds = double(outer.nsecsElapsed()) / 1e9;
    QCOMPARE(m.snapshots.size(), 2);
    const QList<double> params = listOf(mysql(m.last()).rates);
    QCOMPARE(params.size(), 6);
    // Rates per second over the monitor's own interval, which lies inside the test's: the count
    // behind them is at least our 1,000 SELECTs (other clients of the server may add more).
    QVERIFY2(params.at(1) * seconds >= 1000, qPrintable(QString::number(params.at(1) * seconds)));
    QVERIFY(params.at(0) >= params.at(1));
    QVERIFY(mysql(m.last()).gauges.statementsPerSecond >= params.at(1));
}

// Each open table carries how many statements hold it (In_use): the load the tables TOP ranks
// by. A table locked by another connection is held by it.
void tst_DatabaseMonitor::lockedTableIsInUse()
{
    TESSIVO_REQUIRE_SERVER(Engine::MariaDB);
    const Profile profile = mysqlProfile();
    // Kept out of the general log that other tests read, which only the administrator may.
    Connection holder(TestServers::adminProfile(Engine::MariaDB));
    QVERIFY2(holder.isOpen(), qPrintable(holder.error));
    QVERIFY2(holder.exec(QStringLiteral("SET SESSION sql_log_off=1")), qPrintable(holder.error));
    const QString table
        = TestServers::server(Engine::MariaDB).database + QLatin1String(".monitor_in_use");
    QVERIFY2(holder.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (id INT)").arg(table)),
             qPrintable(holder.error));
    QVERIFY2(holder.exec(QStringLiteral("LOCK TABLES %1 READ").arg(table)),
             qPrintable(holder.error));
    const auto unlock = qScopeGuard([&] { (void)holder.exec(QStringLiteral("UNLOCK TABLES")); });

    DirectMonitor m;
    m.start(profile);
    const MonitorSnapshot s = m.last();
    QVERIFY2(s.available, describe(s).constData());
    qint64 inUse = -1;
    for (const MysqlOpenTable& open : mysql(s).tables) {
        QVERIFY(open.inUse >= 0);
        if (open.table == QLatin1String("monitor_in_use"))
            inUse = open.inUse;
    }
    QVERIFY2(inUse >= 1, qPrintable(QString::number(inUse)));
}

// A statement of hundreds of MiB under way was kept whole by every sample that saw it (and by the
// monitor's TOP of statements for good): a sample keeps its first 64 Ki characters.
void tst_DatabaseMonitor::sleepingClientInProcessList_data()
{
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QString>("kept");
    constexpr qsizetype kKept = 64 * 1024;
    const QString sleep = QStringLiteral("SELECT SLEEP(3)");
    QTest::newRow("short") << sleep << sleep;
    const QString exact = sleep + QStringLiteral(", '") + QString(kKept - sleep.size() - 4, u'x')
        + QStringLiteral("'");
    QTest::newRow("at the kept length") << exact << exact;
    const QString longer = sleep + QStringLiteral(", '") + QString(200000, u'x') + u'\'';
    QTest::newRow("past the kept length") << longer << longer.left(kKept);
    // The last character kept would be the first half of a pair: it goes too.
    const QString pair = sleep + QStringLiteral(", '") + QString(kKept - sleep.size() - 4, u'x')
        + QStringLiteral("\U0001F600 and more'");
    QTest::newRow("pair at the cut") << pair << pair.left(kKept - 1);
}

void tst_DatabaseMonitor::sleepingClientInProcessList()
{
    QFETCH(QString, statement);
    QFETCH(QString, kept);
    TESSIVO_REQUIRE_SERVER(Engine::MariaDB);
    const Profile profile = mysqlProfile();
    // The sleeper runs on a thread of its own with its own connection.
    std::atomic<qulonglong> sleeperId {0};
    QThread* sleeper = QThread::create([&] {
        Connection c(profile);
        if (const auto id = c.value(QStringLiteral("SELECT CONNECTION_ID()")))
            sleeperId = id->toULongLong();
        (void)c.exec(statement);
    });
    sleeper->start();
    const auto joined = qScopeGuard([&] {
        sleeper->wait();
        delete sleeper;
    });
    QTRY_VERIFY(sleeperId.load() != 0);

    DirectMonitor m;
    m.start(profile);
    std::optional<MysqlProcess> found;
    bool openAfter = false;
    for (int attempt = 0; attempt < 200 && !found; ++attempt) {
        if (attempt > 0)
            m.monitor.sample();
        const MonitorSnapshot sampled = m.last();
        for (const MysqlProcess& process : mysql(sampled).processes) {
            if (qulonglong(process.id) == sleeperId && process.info.startsWith(kept.left(15)))
                found = process;
        }
        openAfter = m.monitor.connection().isOpen();
    }
    QVERIFY2(found, "the sleeping statement never showed in the process list");
    QVERIFY2(found->info == kept,
             qPrintable(QStringLiteral("kept %1 of %2 characters, expected %3")
                            .arg(found->info.size())
                            .arg(statement.size())
                            .arg(kept.size())));
    // The client library's buffer grown for a longer statement goes with its connection; the
    // next sample opens another.
    QCOMPARE(openAfter, kept == statement);
    QCOMPARE(found->user, TestServers::server(Engine::MariaDB).user);
    QCOMPARE(found->command, QStringLiteral("Query"));
    QVERIFY(found->time >= 0);
    // No need to wait out the sleep.
    Connection admin(profile);
    QVERIFY(admin.exec(QStringLiteral("KILL QUERY ") + QString::number(sleeperId.load())));
}

void tst_DatabaseMonitor::killedConnectionRecoversWithOneErrorSnapshot()
{
    TESSIVO_REQUIRE_SERVER(Engine::MariaDB);
    DirectMonitor m;
    m.start(mysqlProfile());
    const QString first = m.last().connectionId;
    QVERIFY(!first.isEmpty());
    Connection admin(mysqlProfile());
    QVERIFY2(admin.exec(QStringLiteral("KILL ") + first), qPrintable(admin.error));

    // The driver still reports the killed connection open: the next sample's first statement
    // fails, the sample reports it and closes the connection.
    m.monitor.sample();
    const MonitorSnapshot failed = m.last();
    QVERIFY(!failed.available);
    QVERIFY(!failed.error.isEmpty());
    QCOMPARE(failed.opened, false);
    QCOMPARE(failed.connectionId, QString());
    // The version of the last connection of this start stays.
    QCOMPARE(failed.version, m.snapshots.first().version);
    QVERIFY(m.monitor.sampleTimer()->isActive());

    // One period later a new connection serves.
    m.monitor.sample();
    const MonitorSnapshot recovered = m.last();
    QVERIFY(recovered.available);
    QVERIFY(recovered.connectionId != first);
    QCOMPARE(listOf(mysql(recovered).rates), QList<double>(6, 0.0));
    int errors = 0;
    for (const MonitorSnapshot& s : std::as_const(m.snapshots))
        errors += s.error.isEmpty() ? 0 : 1;
    QCOMPARE(errors, 1);
}

void tst_DatabaseMonitor::limitedUserSeesOnlyItself()
{
    TESSIVO_REQUIRE_SERVER(Engine::MariaDB);
    const TestServer limitedAccount = TestServers::limited(Engine::MariaDB);
    const QString limited = limitedAccount.user;
    QVERIFY(!limited.isEmpty());
    QVERIFY(!limitedAccount.password.isEmpty());
    Connection other(mysqlProfile()); // a client of another user
    QVERIFY(other.isOpen());
    DirectMonitor m;
    m.start(mysqlProfile(limited, limitedAccount.password));
    const MonitorSnapshot s = m.last();
    // Without the PROCESS privilege the server still answers, with its own row only.
    QVERIFY2(s.available, describe(s).constData());
    const QList<MysqlProcess>& processes = mysql(s).processes;
    QVERIFY(!processes.isEmpty());
    for (const MysqlProcess& process : processes)
        QCOMPARE(process.user, limited);
}

void tst_DatabaseMonitor::wrongPasswordIsReportedAndRetried()
{
    TESSIVO_REQUIRE_SERVER(Engine::MariaDB);
    DirectMonitor m;
    Profile p = mysqlProfile(TestServers::limited(Engine::MariaDB).user,
                             QStringLiteral("not-the-password"));
    p.statusPeriod = 0;
    m.start(p);
    QCOMPARE(m.snapshots.size(), 1);
    const MonitorSnapshot s = m.last();
    QVERIFY2(s.error.contains(QLatin1String("Access denied")), qPrintable(s.error));
    QVERIFY(!s.available);
    QCOMPARE(s.version, QString());
    QCOMPARE(s.opened, false);
    QVERIFY(m.monitor.sampleTimer()->isActive());
    QCOMPARE(m.monitor.sampleTimer()->interval(), 1000);
    QVERIFY(QSqlDatabase::connectionNames().filter(QStringLiteral("monitor-")).isEmpty());
}

// The owner's protocol with the monitor on its own thread: start, stop and start again queued
// while the first start may still be sampling. Only the last generation keeps sampling, on one
// connection; stopping closes it.
void tst_DatabaseMonitor::startStopStartOnTheMonitorThread()
{
    TESSIVO_REQUIRE_SERVER(Engine::MariaDB);
    // A user of this run alone, so that its connections can be counted on a shared server; made
    // by the administrator, with a password of the run's own, for loopback TCP only.
    const QString user = QStringLiteral("tst_dbmonitor_%1").arg(QCoreApplication::applicationPid());
    const QString password = QUuid::createUuid().toString(QUuid::Id128);
    Connection admin(TestServers::adminProfile(Engine::MariaDB));
    QVERIFY2(admin.isOpen(), qPrintable(admin.error));
    QVERIFY2(admin.exec(QStringLiteral("CREATE OR REPLACE USER '%1'@'127.0.0.1' IDENTIFIED BY '%2'")
                            .arg(user, password)),
             qPrintable(admin.error));
    const auto dropUser = qScopeGuard(
        [&] { (void)admin.exec(QStringLiteral("DROP USER '%1'@'127.0.0.1'").arg(user)); });
    const auto monitorConnections = [&] {
        return admin
            .value(QStringLiteral("SELECT COUNT(*) FROM information_schema.PROCESSLIST"
                                  " WHERE USER='%1'")
                       .arg(user))
            .value_or(QVariant(-1))
            .toInt();
    };
    QTRY_COMPARE(monitorConnections(), 0);

    auto counter = std::make_shared<std::atomic<quint64>>(0);
    QThread thread;
    auto* monitor = new DatabaseMonitor(counter);
    monitor->moveToThread(&thread);
    connect(&thread, &QThread::finished, monitor, &QObject::deleteLater);
    QList<quint64> generations;
    QObject receiver;
    connect(monitor, &DatabaseMonitor::snapshot, &receiver,
            [&](quint64 g, const MonitorSnapshot&) { generations.append(g); });
    thread.start();
    const auto stopThread = qScopeGuard([&] {
        thread.quit();
        thread.wait();
    });

    Profile p = mysqlProfile(user, password);
    p.statusPeriod = 1;
    const auto start = [&] {
        const quint64 g = counter->fetch_add(1) + 1;
        threadhandover::post(monitor, [monitor, p, g] { monitor->start(p, g); });
        return g;
    };
    const auto stop = [&] {
        counter->fetch_add(1);
        threadhandover::post(monitor, [monitor] { monitor->stop(); });
    };

    (void)start();
    stop();
    const quint64 last = start();
    QTRY_VERIFY(generations.count(last) >= 2);
    // The earlier start's connection (if it got that far) was closed before the last one opened;
    // the server may take a moment to see it go, but it must go: one connection serves.
    QTRY_COMPARE(monitorConnections(), 1);
    // Whatever the first start still emitted came before the last start's first snapshot.
    const qsizetype firstOfLast = generations.indexOf(last);
    for (qsizetype i = firstOfLast; i < generations.size(); ++i)
        QCOMPARE(generations.at(i), last);

    stop();
    // Asked on the monitor's thread, after the stop: no timer left, no connection.
    bool armed = true;
    bool open = true;
    threadhandover::call(monitor, [&] {
        armed = monitor->sampleTimer()->isActive();
        open = monitor->connection().isValid();
    });
    QVERIFY(!armed);
    QVERIFY(!open);
    QTRY_COMPARE(monitorConnections(), 0);
}

void tst_DatabaseMonitor::postgresSampleThroughTheMonitor()
{
    TESSIVO_REQUIRE_SERVER(Engine::PostgreSQL);
    DirectMonitor m;
    m.start(postgresProfile());
    const MonitorSnapshot s = m.last();
    QVERIFY2(s.available, describe(s).constData());
    QCOMPARE(s.kind(), MonitorSnapshot::Kind::Postgres);
    QVERIFY(s.version.startsWith(QLatin1String("PostgreSQL")));
    QVERIFY(s.connectionId.toInt() > 0);
    QCOMPARE(postgres(s).rateAvailable, false);
    // The monitor's own connection: keepalives on, statements limited to 5 s.
    QVERIFY(m.monitor.connection().connectOptions().endsWith(
        QLatin1String("keepalives=1;keepalives_idle=5;keepalives_interval=1;keepalives_count=2;"
                      "tcp_user_timeout=5000;")));
    {
        QSqlQuery q(m.monitor.connection());
        QVERIFY(q.exec(QStringLiteral("SHOW statement_timeout")) && q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("5s"));
    }

    // A second sample on the same connection reports the transactions in between as a rate.
    // Tests running beside this one create and drop databases, which rightly breaks a rate, and
    // their own traffic shares the server, so a few pairs of samples are allowed; one of them
    // must show a rate that counts at least this client's transactions.
    Connection client(postgresProfile());
    QVERIFY(client.isOpen());
    const auto transactions = [&m] {
        return postgres(m.last()).transactionsPerSecond * postgres(m.last()).intervalSeconds;
    };
    QStringList seen; // the transactions of each rate seen
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (attempt > 0)
            m.monitor.sample(); // a new base
        // Each statement reads a table: a backend whose transactions touched no relation may
        // keep their counts to itself, even when asked to report them.
        for (int i = 0; i < 30; ++i)
            QVERIFY(client.exec(QStringLiteral("SELECT relname FROM pg_class LIMIT 1")));
        QVERIFY(client.exec(QStringLiteral("SELECT pg_stat_force_next_flush()")));
        m.monitor.sample();
        QVERIFY(m.last().available);
        if (postgres(m.last()).rateAvailable) {
            seen.append(QString::number(transactions()));
            if (transactions() >= 30)
                break;
        }
        QTest::qWait(100);
    }
    QVERIFY(postgres(m.last()).rateAvailable);
    QVERIFY2(transactions() >= 30, qPrintable(seen.join(QLatin1Char(' '))));
    QCOMPARE(m.last().connectionId, s.connectionId);
    QVERIFY(postgres(m.last()).intervalSeconds > 0);

    // Closing forgets the PostgreSQL counters: the next connection starts without a rate.
    m.monitor.close();
    m.monitor.sample();
    QCOMPARE(postgres(m.last()).rateAvailable, false);
    QCOMPARE(postgres(m.last()).intervalSeconds, 0.0);
}

QTEST_GUILESS_MAIN(tst_DatabaseMonitor)
#include "tst_databasemonitor.moc"
