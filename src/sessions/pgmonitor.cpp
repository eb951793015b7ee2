#include "sessions/pgmonitor.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <QtNumeric>

#include <limits>

namespace {

const QString kUptimeSql
    = QStringLiteral("SELECT EXTRACT(EPOCH FROM clock_timestamp()-pg_postmaster_start_time()),"
                     " pg_postmaster_start_time()::text");
const QString kDatabasesSql
    = QStringLiteral("SELECT datid,datname,numbackends,xact_commit,xact_rollback,stats_reset::text"
                     " FROM pg_stat_database WHERE datname IS NOT NULL"
                     " ORDER BY xact_commit+xact_rollback DESC,datname");
const QString kActivitySql = QStringLiteral(
    "SELECT pid,usename,COALESCE(client_addr::text,''),datname,state,"
    "CASE WHEN state='active' THEN EXTRACT(EPOCH FROM clock_timestamp()-query_start) END,query"
    " FROM pg_stat_activity WHERE datname IS NOT NULL AND pid<>pg_backend_pid() ORDER BY pid");
const QString kTablesSql = QStringLiteral(
    "SELECT schemaname||'.'||relname,n_tup_ins+n_tup_upd+n_tup_del AS changed"
    " FROM pg_stat_user_tables ORDER BY changed DESC,schemaname,relname LIMIT 100");

// Counters are bigint on the server; a sum past 2^63 would be undefined here, so it saturates.
qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (qAddOverflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
}

std::optional<QString> optionalText(const QVariant& value)
{
    return value.isNull() ? std::nullopt : std::optional<QString>(value.toString());
}

std::optional<double> optionalNumber(const QVariant& value)
{
    return value.isNull() ? std::nullopt : std::optional<double>(value.toDouble());
}

// A bigint the driver hands over as a number or as decimal text; 0 when it is neither.
qint64 decimalOf(const QVariant& value)
{
    bool ok = false;
    const qint64 n = value.toLongLong(&ok);
    return ok ? n : 0;
}

} // namespace

PgMonitor::Growth PgMonitor::compare(const QHash<quint32, Counter>& previous,
                                     const QList<DatabaseReading>& rows,
                                     QHash<quint32, Counter>* next)
{
    Growth growth;
    growth.comparable = !previous.isEmpty();
    next->clear();
    next->reserve(rows.size());
    for (const DatabaseReading& row : rows) {
        const auto it = previous.constFind(row.datid);
        // A new database, a statistics reset or a total that went down all make the difference
        // meaningless; only then could a growth be negative, so the sum never is.
        if (it == previous.cend() || it->statsReset != row.statsReset
            || it->transactions > row.transactions)
            growth.comparable = false;
        else
            growth.transactions
                = saturatingAdd(growth.transactions, row.transactions - it->transactions);
        next->insert(row.datid, Counter {row.transactions, row.statsReset});
    }
    // Same ids in both readings but a different count means a database was dropped.
    if (growth.comparable && next->size() != previous.size())
        growth.comparable = false;
    return growth;
}

MonitorSnapshot PgMonitor::sample(QSqlDatabase& db, const std::function<bool()>& isStale)
{
    const auto stale = [&isStale] { return isStale && isStale(); };
    MonitorSnapshot snapshot;
    PgMonitorBody& values = snapshot.body.emplace<PgMonitorBody>();
    // Abandoned work reports nothing: not available and no error.
    const auto abandoned = [] {
        MonitorSnapshot nothing;
        nothing.body.emplace<PgMonitorBody>();
        return nothing;
    };

    if (stale())
        return abandoned();
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (stale())
        return abandoned();

    if (!query.exec(kUptimeSql) || !query.next()) {
        snapshot.error = query.lastError().text();
        return snapshot;
    }
    values.uptimeSeconds = query.value(0).toDouble();
    const QString startText = query.value(1).toString();

    if (stale())
        return abandoned();
    if (!query.exec(kDatabasesSql)) {
        snapshot.error = query.lastError().text();
        return snapshot;
    }
    QList<DatabaseReading> readings;
    qint64 connections = 0;
    while (query.next()) {
        if (stale())
            return abandoned();
        DatabaseReading reading;
        reading.datid = query.value(0).toUInt();
        reading.transactions
            = saturatingAdd(query.value(3).toLongLong(), query.value(4).toLongLong());
        reading.statsReset = query.value(5).toString();
        const qint64 backends = query.value(2).toLongLong();
        connections = saturatingAdd(connections, backends);
        values.databases.append(
            PgDatabase {query.value(1).toString(), reading.transactions, backends});
        readings.append(reading);
    }
    // The driver streams rows, so a failure can surface after the first ones: a reading cut short
    // must neither be shown nor become the base of the next rate.
    if (query.lastError().isValid()) {
        values.databases.clear();
        snapshot.error = query.lastError().text();
        return snapshot;
    }

    QHash<quint32, Counter> next;
    const Growth growth = compare(counters, readings, &next);
    // Two empty start texts count as equal: only a different server start breaks the series.
    const bool sameRun = intervalClock.isValid() && startText == postmasterStart;
    const double interval
        = intervalClock.isValid() ? double(intervalClock.nsecsElapsed()) / 1000000000.0 : 0.0;
    values.intervalSeconds = interval;
    values.rateAvailable = sameRun && growth.comparable && interval > 0;
    if (values.rateAvailable)
        values.transactionsPerSecond = double(growth.transactions) / interval;

    counters = std::move(next);
    postmasterStart = startText;
    intervalClock.start();

    snapshot.available = true;
    values.connections = connections;

    if (stale())
        return abandoned();
    if (query.exec(kActivitySql)) {
        while (query.next()) {
            if (stale())
                return abandoned();
            // SQL NULL stays none: an idle process has no running time and a hidden statement
            // no text, which a plain conversion would turn into 0 and "" (values a real process
            // can have).
            values.processes.append(PgProcess {
                query.value(0).toLongLong(),
                optionalText(query.value(1)),
                query.value(2).toString(),
                query.value(3).toString(),
                optionalText(query.value(4)),
                optionalNumber(query.value(5)),
                optionalText(query.value(6)),
            });
        }
    }
    if (query.lastError().isValid()) {
        values.processError = query.lastError().text();
        values.processes.clear();
    }

    if (stale())
        return abandoned();
    if (query.exec(kTablesSql)) {
        while (query.next())
            values.tables.append(PgTable {query.value(0).toString(), decimalOf(query.value(1))});
    }
    if (query.lastError().isValid()) {
        values.tableError = query.lastError().text();
        values.tables.clear();
    }
    return snapshot;
}

void PgMonitor::reset()
{
    counters.clear();
    intervalClock.invalidate();
    postmasterStart.clear();
}
