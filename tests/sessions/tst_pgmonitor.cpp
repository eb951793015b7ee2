#include "sessions/pgmonitor.h"
#include "settings/databaseconnection.h"
#include "settings/settings.h"
#include "support/testservers.h"

#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QtTest>

#include <limits>
#include <optional>
#include <thread>

namespace {

using Counters = QHash<quint32, PgMonitor::Counter>;
using Readings = QList<PgMonitor::DatabaseReading>;

constexpr qint64 kMax = std::numeric_limits<qint64>::max();

Profile pgProfile(const QString& user, const QString& database)
{
    Profile p = TestServers::profile(Engine::PostgreSQL);
    p.user = user;
    p.database = database;
    return p;
}

// The server's administrator on `database` (the test database when empty): the tests revoke
// rights on the catalog, which only its owner may, and reset the statistics.
Profile adminProfile(const QString& database = QString())
{
    Profile p = TestServers::adminProfile(Engine::PostgreSQL);
    if (!database.isEmpty())
        p.database = database;
    return p;
}

// A uniquely named connection opened from a profile and removed again, whatever happens.
struct Connection
{
    explicit Connection(const Profile& profile)
        : name(QStringLiteral("pgmonitor-test-")
               + QUuid::createUuid().toString(QUuid::WithoutBraces))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(databaseDriver(profile), name);
        if (!configureDatabase(db, profile, &error))
            return;
        if (!db.open())
            error = db.lastError().text();
        opened = db.isOpen();
    }
    ~Connection()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
    QSqlDatabase db() const { return QSqlDatabase::database(name, false); }
    [[nodiscard]] bool exec(const QString& sql)
    {
        QSqlQuery q(db());
        if (q.exec(sql))
            return true;
        error = sql + QStringLiteral(": ") + q.lastError().text();
        return false;
    }
    QVariant scalar(const QString& sql)
    {
        QSqlQuery q(db());
        if (!q.exec(sql) || !q.next()) {
            error = sql + QStringLiteral(": ") + q.lastError().text();
            return QVariant();
        }
        return q.value(0);
    }
    MonitorSnapshot sample(PgMonitor& monitor, const std::function<bool()>& isStale = {})
    {
        QSqlDatabase handle = db();
        return monitor.sample(handle, isStale);
    }

    QString name;
    QString error;
    bool opened = false;
};

// A database of its own for one test, dropped (with its connections) at the end.
struct ScratchDatabase
{
    explicit ScratchDatabase(Connection& admin)
        : admin(admin), name(QStringLiteral("tessivo_pgmon_")
                             + QUuid::createUuid().toString(QUuid::Id128).left(16).toLower())
    {
        created = admin.exec(QStringLiteral("CREATE DATABASE ") + name);
    }
    ~ScratchDatabase() { drop(); }
    bool drop()
    {
        if (!created)
            return true;
        created = false;
        return admin.exec(QStringLiteral("DROP DATABASE IF EXISTS ") + name
                          + QStringLiteral(" WITH (FORCE)"));
    }

    Connection& admin;
    QString name;
    bool created = false;
};

// What a sample that gave up returns: nothing at all.
MonitorSnapshot abandoned()
{
    MonitorSnapshot nothing;
    nothing.body = PgMonitorBody();
    return nothing;
}

// The PostgreSQL body of a sample; an empty one when the sample has none.
const PgMonitorBody& body(const MonitorSnapshot& sample)
{
    static const PgMonitorBody kNone;
    const auto* found = std::get_if<PgMonitorBody>(&sample.body);
    return found ? *found : kNone;
}

QSet<QString> databaseNames(const MonitorSnapshot& sample)
{
    QSet<QString> names;
    for (const PgDatabase& d : body(sample).databases)
        names.insert(d.name);
    return names;
}

qint64 transactionsOf(const MonitorSnapshot& sample, const QString& database)
{
    for (const PgDatabase& d : body(sample).databases) {
        if (d.name == database)
            return d.transactions;
    }
    return -1;
}

// Other tests create and drop databases on the same server, which rightly withholds a rate; a few
// attempts separate that from a monitor that never reports one.
MonitorSnapshot sampleWithRate(Connection& c, PgMonitor& monitor)
{
    MonitorSnapshot s;
    for (int attempt = 0; attempt < 5; ++attempt) {
        s = c.sample(monitor);
        if (body(s).rateAvailable)
            break;
    }
    return s;
}

} // namespace

namespace QTest {
template<>
char* toString(const PgMonitor::Growth& g)
{
    return qstrdup(QByteArray("{comparable=" + QByteArray(g.comparable ? "true" : "false")
                              + ", transactions=" + QByteArray::number(g.transactions) + "}")
                       .constData());
}
} // namespace QTest

inline bool operator==(const PgMonitor::Growth& a, const PgMonitor::Growth& b)
{
    return a.comparable == b.comparable && a.transactions == b.transactions;
}

Q_DECLARE_METATYPE(Counters)
Q_DECLARE_METATYPE(Readings)
Q_DECLARE_METATYPE(PgMonitor::Growth)

class tst_PgMonitor : public QObject
{
    Q_OBJECT

private slots:
    // The rate rules alone: which pairs of readings may be compared and by how much they grew.
    void compare_data()
    {
        QTest::addColumn<Counters>("previous");
        QTest::addColumn<Readings>("rows");
        QTest::addColumn<PgMonitor::Growth>("expected");

        const QString reset = QStringLiteral("2026-01-01 00:00:00+00");
        QTest::newRow("first sample")
            << Counters {} << Readings {{1, 10, {}}} << PgMonitor::Growth {false, 0};
        QTest::newRow("unchanged")
            << Counters {{1, {10, {}}}} << Readings {{1, 10, {}}} << PgMonitor::Growth {true, 0};
        QTest::newRow("growth summed over databases")
            << Counters {{1, {10, {}}}, {2, {100, reset}}}
            << Readings {{2, 130, reset}, {1, 15, {}}} << PgMonitor::Growth {true, 35};
        QTest::newRow("past 32 bits")
            << Counters {{1, {5000000000, {}}}} << Readings {{1, 5000000030, {}}}
            << PgMonitor::Growth {true, 30};
        QTest::newRow("growth past 64 bits saturates")
            << Counters {{1, {0, {}}}, {2, {0, {}}}} << Readings {{1, kMax, {}}, {2, kMax, {}}}
            << PgMonitor::Growth {true, kMax};
        QTest::newRow("database created")
            << Counters {{1, {10, {}}}} << Readings {{1, 20, {}}, {2, 0, {}}}
            << PgMonitor::Growth {false, 10};
        QTest::newRow("database dropped")
            << Counters {{1, {10, {}}}, {2, {5, {}}}} << Readings {{1, 20, {}}}
            << PgMonitor::Growth {false, 10};
        QTest::newRow("one dropped, another created")
            << Counters {{1, {10, {}}}, {2, {5, {}}}} << Readings {{1, 20, {}}, {3, 1, {}}}
            << PgMonitor::Growth {false, 10};
        QTest::newRow("statistics reset") << Counters {{1, {10, {}}}} << Readings {{1, 20, reset}}
                                          << PgMonitor::Growth {false, 0};
        QTest::newRow("total went down")
            << Counters {{1, {10, {}}}, {2, {50, {}}}} << Readings {{1, 20, {}}, {2, 3, {}}}
            << PgMonitor::Growth {false, 10};
        QTest::newRow("total went down by one")
            << Counters {{1, {10, {}}}} << Readings {{1, 9, {}}} << PgMonitor::Growth {false, 0};
        QTest::newRow("no databases now")
            << Counters {{1, {10, {}}}} << Readings {} << PgMonitor::Growth {false, 0};
    }
    void compare()
    {
        QFETCH(Counters, previous);
        QFETCH(Readings, rows);
        QFETCH(PgMonitor::Growth, expected);

        Counters next {{99, {1, {}}}};
        const PgMonitor::Growth growth = PgMonitor::compare(previous, rows, &next);
        QCOMPARE(growth.comparable, expected.comparable);
        // The sum only means something when comparable; it is never negative either way.
        if (expected.comparable)
            QCOMPARE(growth, expected);
        QVERIFY(growth.transactions >= 0);
        QCOMPARE(next.size(), rows.size());
        for (const PgMonitor::DatabaseReading& r : rows) {
            QVERIFY(next.contains(r.datid));
            QCOMPARE(next.value(r.datid).transactions, r.transactions);
            QCOMPARE(next.value(r.datid).statsReset, r.statsReset);
        }
    }

    void resetForgetsEverything()
    {
        PgMonitor m;
        m.counters.insert(1, {5, {}});
        m.intervalClock.start();
        m.postmasterStart = QStringLiteral("x");
        m.reset();
        QVERIFY(m.counters.isEmpty());
        QVERIFY(!m.intervalClock.isValid());
        QVERIFY(m.postmasterStart.isEmpty());
    }

    void commitRates()
    {
        TESSIVO_REQUIRE_SERVER(Engine::PostgreSQL);
        const QString database = TestServers::server(Engine::PostgreSQL).database;
        Connection monitorConnection(adminProfile());
        Connection client(adminProfile());
        QVERIFY2(monitorConnection.opened, qPrintable(monitorConnection.error));
        QVERIFY2(client.opened, qPrintable(client.error));

        constexpr int kCommits = 30;
        MonitorSnapshot first;
        MonitorSnapshot second;
        for (int attempt = 0; attempt < 5; ++attempt) {
            PgMonitor m;
            first = monitorConnection.sample(m);
            for (int i = 0; i < kCommits; ++i)
                QVERIFY2(client.exec(QStringLiteral("SELECT 1")), qPrintable(client.error));
            // Statistics reach the shared counters lazily; make this backend's visible now.
            QVERIFY2(client.exec(QStringLiteral("SELECT pg_stat_force_next_flush()")),
                     qPrintable(client.error));
            second = monitorConnection.sample(m);
            // Another database may come or go between the samples, and on a crowded machine the
            // server has been seen to publish the client's commits only after the second one:
            // then the pair is taken again.
            if (databaseNames(first) == databaseNames(second)
                && body(second).transactionsPerSecond > 0)
                break;
        }

        QVERIFY(first.available);
        QCOMPARE(body(first).rateAvailable, false);
        QCOMPARE(body(first).transactionsPerSecond, 0.0);
        QCOMPARE(body(first).intervalSeconds, 0.0);
        QVERIFY(first.error.isEmpty());
        QVERIFY(body(first).uptimeSeconds > 0);
        QVERIFY(databaseNames(first).contains(database));
        QVERIFY(!databaseNames(first).contains(QString()));

        QVERIFY(second.available);
        QCOMPARE(body(second).rateAvailable, true);
        const double interval = body(second).intervalSeconds;
        const double tps = body(second).transactionsPerSecond;
        QVERIFY(interval > 0);
        QVERIFY(tps > 0);
        QVERIFY2(transactionsOf(second, database) - transactionsOf(first, database) >= kCommits,
                 qPrintable(QString::number(transactionsOf(second, database)
                                            - transactionsOf(first, database))));
        // The rate is exactly the growth of the listed totals over the interval.
        qint64 growth = 0;
        for (const QString& name : databaseNames(second))
            growth += transactionsOf(second, name) - transactionsOf(first, name);
        QVERIFY(growth >= kCommits);
        QVERIFY2(qAbs(tps * interval - double(growth)) < 1e-6,
                 qPrintable(QStringLiteral("%1 * %2 vs %3").arg(tps).arg(interval).arg(growth)));

        // "connections" is the sum of the listed databases' backends, ours among them.
        qint64 connections = 0;
        for (const PgDatabase& d : body(second).databases)
            connections += d.connections;
        QCOMPARE(body(second).connections, connections);
        QVERIFY(connections >= 2);
    }

    // Each change between two samples withholds the rate of exactly that sample.
    void noRateForOneSample_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("database created") << "created";
        QTest::newRow("database dropped") << "dropped";
        QTest::newRow("statistics reset") << "reset";
        QTest::newRow("server restarted") << "restart";
        QTest::newRow("total went down") << "down";
    }
    void noRateForOneSample()
    {
        TESSIVO_REQUIRE_SERVER(Engine::PostgreSQL);
        QFETCH(QString, change);
        Connection admin(adminProfile());
        Connection monitorConnection(adminProfile());
        QVERIFY2(admin.opened, qPrintable(admin.error));
        QVERIFY2(monitorConnection.opened, qPrintable(monitorConnection.error));

        std::optional<ScratchDatabase> scratch;
        if (change != QLatin1String("created")) {
            scratch.emplace(admin);
            QVERIFY2(scratch->created, qPrintable(admin.error));
        }
        PgMonitor m;
        (void)monitorConnection.sample(m);
        const MonitorSnapshot before = sampleWithRate(monitorConnection, m);
        QCOMPARE(body(before).rateAvailable, true);

        if (change == QLatin1String("created")) {
            scratch.emplace(admin);
            QVERIFY2(scratch->created, qPrintable(admin.error));
        } else if (change == QLatin1String("dropped")) {
            QVERIFY2(scratch->drop(), qPrintable(admin.error));
        } else if (change == QLatin1String("reset")) {
            Connection inScratch(adminProfile(scratch->name));
            QVERIFY2(inScratch.opened, qPrintable(inScratch.error));
            QVERIFY2(inScratch.exec(QStringLiteral("SELECT pg_stat_reset()")),
                     qPrintable(inScratch.error));
        } else if (change == QLatin1String("restart")) {
            // A restart is seen only as a different start time; nothing else differs.
            m.postmasterStart = QStringLiteral("1999-01-01 00:00:00+00");
        } else if (change == QLatin1String("down")) {
            const quint32 datid
                = monitorConnection
                      .scalar(QStringLiteral("SELECT oid FROM pg_database WHERE datname='")
                              + scratch->name + QLatin1Char('\''))
                      .toUInt();
            QVERIFY(m.counters.contains(datid));
            m.counters[datid].transactions += 1000;
        }

        const MonitorSnapshot changed = monitorConnection.sample(m);
        QVERIFY(changed.available);
        QCOMPARE(body(changed).rateAvailable, false);
        QCOMPARE(body(changed).transactionsPerSecond, 0.0);
        QVERIFY(body(changed).intervalSeconds > 0);
        if (change == QLatin1String("created"))
            QVERIFY(databaseNames(changed).contains(scratch->name));
        if (change == QLatin1String("dropped"))
            QVERIFY(!databaseNames(changed).contains(scratch->name));

        const MonitorSnapshot after = sampleWithRate(monitorConnection, m);
        QCOMPARE(body(after).rateAvailable, true);
        QVERIFY(body(after).transactionsPerSecond >= 0);
    }

    void resetStartsFresh()
    {
        TESSIVO_REQUIRE_SERVER(Engine::PostgreSQL);
        Connection monitorConnection(adminProfile());
        QVERIFY2(monitorConnection.opened, qPrintable(monitorConnection.error));
        PgMonitor m;
        (void)monitorConnection.sample(m);
        QVERIFY(!m.counters.isEmpty());
        m.reset();
        const MonitorSnapshot s = monitorConnection.sample(m);
        QVERIFY(s.available);
        QCOMPARE(body(s).rateAvailable, false);
        QCOMPARE(body(s).intervalSeconds, 0.0);
    }

    // 150 tables in a database of their own: the 100 most changed, ties by schema and name.
    void tablesCappedAtHundred()
    {
        TESSIVO_REQUIRE_SERVER(Engine::PostgreSQL);
        Connection admin(adminProfile());
        QVERIFY2(admin.opened, qPrintable(admin.error));
        ScratchDatabase scratch(admin);
        QVERIFY2(scratch.created, qPrintable(admin.error));
        {
            Connection c(adminProfile(scratch.name));
            QVERIFY2(c.opened, qPrintable(c.error));
            QVERIFY2(
                c.exec(QStringLiteral(
                    "DO $$ BEGIN FOR i IN 0..149 LOOP EXECUTE format('CREATE TABLE t%s (a int)',"
                    " lpad(i::text,3,'0')); END LOOP; END $$")),
                qPrintable(c.error));
            QVERIFY2(c.exec(QStringLiteral("INSERT INTO t140 SELECT generate_series(1,3)")),
                     qPrintable(c.error));
            QVERIFY2(c.exec(QStringLiteral("INSERT INTO t120 SELECT generate_series(1,2)")),
                     qPrintable(c.error));
            QVERIFY2(c.exec(QStringLiteral("UPDATE t140 SET a=a+1 WHERE a=1")),
                     qPrintable(c.error));
            QVERIFY2(c.exec(QStringLiteral("SELECT pg_stat_force_next_flush()")),
                     qPrintable(c.error));
        }
        QStringList expected {QStringLiteral("public.t140"), QStringLiteral("public.t120")};
        for (int i = 0; expected.size() < 100; ++i) {
            const QString name = QStringLiteral("public.t%1").arg(i, 3, 10, QLatin1Char('0'));
            if (!expected.contains(name))
                expected.append(name);
        }

        Connection monitorConnection(adminProfile(scratch.name));
        QVERIFY2(monitorConnection.opened, qPrintable(monitorConnection.error));
        PgMonitor m;
        const MonitorSnapshot s = monitorConnection.sample(m);
        QVERIFY(s.available);
        QVERIFY(body(s).tableError.isEmpty());
        const QList<PgTable>& tables = body(s).tables;
        QStringList names;
        for (const PgTable& t : tables)
            names.append(t.name);
        QCOMPARE(names, expected);
        QCOMPARE(tables.at(0).changed, qint64(4));
        QCOMPARE(tables.at(1).changed, qint64(2));
        QCOMPARE(tables.at(2).changed, qint64(0));
    }

    // The restricted role on a database where the statistics views were taken from PUBLIC.
    void revokedViews_data()
    {
        QTest::addColumn<QStringList>("revoked");
        QTest::addColumn<bool>("available");
        QTest::addColumn<QStringList>("errorKeys");

        const QString activity = QStringLiteral("SELECT ON pg_catalog.pg_stat_activity");
        const QString tables = QStringLiteral("SELECT ON pg_catalog.pg_stat_user_tables");
        QTest::newRow("nothing revoked") << QStringList {} << true << QStringList {};
        QTest::newRow("activity") << QStringList {activity} << true
                                  << QStringList {QStringLiteral("processError")};
        QTest::newRow("tables") << QStringList {tables} << true
                                << QStringList {QStringLiteral("tableError")};
        QTest::newRow("activity and tables")
            << QStringList {activity, tables} << true
            << QStringList {QStringLiteral("processError"), QStringLiteral("tableError")};
        QTest::newRow("databases")
            << QStringList {QStringLiteral("SELECT ON pg_catalog.pg_stat_database")} << false
            << QStringList {QStringLiteral("error")};
        QTest::newRow("uptime") << QStringList {QStringLiteral(
            "EXECUTE ON FUNCTION pg_catalog.pg_postmaster_start_time()")}
                                << false << QStringList {QStringLiteral("error")};
    }
    void revokedViews()
    {
        TESSIVO_REQUIRE_SERVER(Engine::PostgreSQL);
        QFETCH(QStringList, revoked);
        QFETCH(bool, available);
        QFETCH(QStringList, errorKeys);
        const TestServer limitedAccount = TestServers::limited(Engine::PostgreSQL);
        if (limitedAccount.user.isEmpty() || limitedAccount.password.isEmpty())
            QFAIL("TEST_PG_LIMITED_USER or TEST_PG_LIMITED_PASSWORD is not set (run "
                  "scripts/test-servers start)");

        Connection admin(adminProfile());
        QVERIFY2(admin.opened, qPrintable(admin.error));
        ScratchDatabase scratch(admin);
        QVERIFY2(scratch.created, qPrintable(admin.error));
        {
            // Catalog privileges are per database: this changes nothing outside the scratch one.
            Connection c(adminProfile(scratch.name));
            QVERIFY2(c.opened, qPrintable(c.error));
            for (const QString& what : revoked)
                QVERIFY2(c.exec(QStringLiteral("REVOKE ") + what + QStringLiteral(" FROM PUBLIC")),
                         qPrintable(c.error));
        }
        Profile limitedProfile = pgProfile(limitedAccount.user, scratch.name);
        limitedProfile.password = limitedAccount.password;
        Connection limited(limitedProfile);
        QVERIFY2(limited.opened, qPrintable(limited.error));

        PgMonitor m;
        const MonitorSnapshot s = limited.sample(m);
        const QStringList allErrors {QStringLiteral("error"), QStringLiteral("processError"),
                                     QStringLiteral("tableError")};
        const QHash<QString, QString> errors {
            {QStringLiteral("error"), s.error},
            {QStringLiteral("processError"), body(s).processError},
            {QStringLiteral("tableError"), body(s).tableError},
        };
        for (const QString& key : allErrors) {
            QCOMPARE(!errors.value(key).isEmpty(), errorKeys.contains(key));
            if (errorKeys.contains(key))
                QVERIFY2(errors.value(key).contains(QLatin1String("permission denied")),
                         qPrintable(errors.value(key)));
        }
        if (available) {
            QVERIFY(s.available);
            QVERIFY(databaseNames(s).contains(scratch.name));
            // A failed list is empty.
            const QList<PgProcess>& processes = body(s).processes;
            if (errorKeys.contains(QLatin1String("processError"))) {
                QVERIFY(processes.isEmpty());
            } else {
                // Other roles' processes: the server hides their state (SQL NULL, kept as none)
                // and puts a placeholder text in place of their statement.
                bool sawOther = false;
                for (const PgProcess& p : processes) {
                    if (p.user == limitedAccount.user)
                        continue;
                    sawOther = true;
                    QVERIFY(!p.state);
                    QVERIFY(!p.activeSeconds);
                    QVERIFY(p.query);
                }
                QVERIFY(sawOther); // at least the admin connection of this test
            }
            QVERIFY(!m.counters.isEmpty());
        } else {
            QVERIFY(!s.available);
            // Only the database statement's failure comes with the uptime already read.
            QCOMPARE(body(s).uptimeSeconds > 0,
                     revoked.first().contains(QLatin1String("pg_stat_database")));
            QVERIFY(body(s).processes.isEmpty());
            // A failed sample keeps the previous state.
            QVERIFY(m.counters.isEmpty());
            QVERIFY(!m.intervalClock.isValid());
        }
    }

    // A client in pg_sleep shows as an active process with its running time and statement; idle
    // processes have no running time, local-socket ones no address, the monitor never itself.
    void sleepingClientInActivity()
    {
        TESSIVO_REQUIRE_SERVER(Engine::PostgreSQL);
        const QString socketDir = qEnvironmentVariable("TEST_PG_SOCKET_DIR");
        Connection monitorConnection(adminProfile());
        Connection idle(adminProfile());
        QVERIFY2(monitorConnection.opened, qPrintable(monitorConnection.error));
        QVERIFY2(idle.opened, qPrintable(idle.error));
        const qint64 monitorPid
            = monitorConnection.scalar(QStringLiteral("SELECT pg_backend_pid()")).toLongLong();
        const qint64 idlePid = idle.scalar(QStringLiteral("SELECT pg_backend_pid()")).toLongLong();
        QVERIFY(monitorPid > 0 && idlePid > 0);

        const QString tag = QUuid::createUuid().toString(QUuid::Id128);
        const QString sleepSql
            = QStringLiteral("SELECT pg_sleep(60) /* ") + tag + QStringLiteral(" */");
        Profile sleeperProfile = adminProfile();
        if (!socketDir.isEmpty())
            sleeperProfile.host = socketDir;
        std::thread sleeper([sleeperProfile, sleepSql] {
            Connection c(sleeperProfile);
            (void)c.exec(sleepSql); // ends when the test cancels it
        });
        // Whatever happens below, the sleeper is cancelled and joined.
        auto cancel = qScopeGuard([&] {
            Connection stopper(adminProfile());
            const QString cancelSql = QStringLiteral("SELECT count(pg_cancel_backend(pid)) FROM "
                                                     "pg_stat_activity WHERE query='")
                + sleepSql + QLatin1Char('\'');
            // The check is evaluated once more after it holds: cancel once, remember it.
            bool cancelled = false;
            [&] {
                QTRY_VERIFY_WITH_TIMEOUT(
                    cancelled || (cancelled = stopper.scalar(cancelSql).toInt() == 1), 10000);
            }();
            sleeper.join();
        });

        PgMonitor m;
        std::optional<PgProcess> sleeping;
        std::optional<PgProcess> idleRow;
        MonitorSnapshot s;
        auto find = [&] {
            s = monitorConnection.sample(m);
            sleeping.reset();
            for (const PgProcess& p : body(s).processes) {
                if (p.query == sleepSql && p.state == QLatin1String("active"))
                    sleeping = p;
                if (p.pid == idlePid)
                    idleRow = p;
            }
            return sleeping.has_value();
        };
        QTRY_VERIFY_WITH_TIMEOUT(find(), 10000);

        QVERIFY(s.available);
        QVERIFY(body(s).processError.isEmpty());
        qint64 lastPid = 0;
        for (const PgProcess& p : body(s).processes) {
            QVERIFY(p.pid != monitorPid);
            QVERIFY(p.pid > lastPid); // ordered by process id
            lastPid = p.pid;
        }

        QVERIFY(sleeping->pid > 0);
        QCOMPARE(sleeping->user.value_or(QString()), sleeperProfile.user);
        // The server writes an inet as text with its prefix length.
        QCOMPARE(sleeping->clientAddress,
                 socketDir.isEmpty() ? QStringLiteral("127.0.0.1/32") : QString());
        QCOMPARE(sleeping->database, sleeperProfile.database);
        QVERIFY(sleeping->activeSeconds.has_value());
        QVERIFY(*sleeping->activeSeconds >= 0);

        QVERIFY(idleRow.has_value());
        QCOMPARE(idleRow->clientAddress, QStringLiteral("127.0.0.1/32"));
        QCOMPARE(idleRow->state.value_or(QString()), QStringLiteral("idle"));
        // No running time for a process that is not active: none, not a misleading 0.
        QVERIFY2(!idleRow->activeSeconds,
                 qPrintable(QString::number(idleRow->activeSeconds.value_or(0))));
    }

    // Giving up at any check returns nothing at all and never calls isStale again.
    void staleAtEveryCheck()
    {
        TESSIVO_REQUIRE_SERVER(Engine::PostgreSQL);
        Connection monitorConnection(adminProfile());
        QVERIFY2(monitorConnection.opened, qPrintable(monitorConnection.error));
        int k = 1;
        for (;; ++k) {
            QVERIFY2(k < 1000, "isStale is never consulted to the end");
            PgMonitor m;
            int calls = 0;
            const MonitorSnapshot s
                = monitorConnection.sample(m, [&calls, k] { return ++calls >= k; });
            if (s != abandoned()) {
                // Other clients of the server come and go between two samples, and with them
                // rows and checks: this sample needed fewer checks than k.
                QVERIFY2(calls < k, qPrintable(QString::number(calls)));
                QVERIFY(s.available);
                break;
            }
            QCOMPARE(calls, k);
            // The first three checks come before anything is stored.
            if (k <= 3)
                QVERIFY(m.counters.isEmpty() && !m.intervalClock.isValid());
            QCOMPARE(m.counters.isEmpty(), !m.intervalClock.isValid());
        }
        // Uptime, databases (one check each and one per row), activity, tables.
        QVERIFY(k > 5);
    }

    void cleanup() { QCOMPARE(QSqlDatabase::connectionNames(), QStringList()); }
};

QTEST_GUILESS_MAIN(tst_PgMonitor)
#include "tst_pgmonitor.moc"
