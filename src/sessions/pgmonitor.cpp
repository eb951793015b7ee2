#include "sessions/pgmonitor.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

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

// The activity row has seven columns: pid, user, client address, database, state, seconds the
// active statement has run, statement text.
constexpr int kActivityColumns = 7;

// Counters are bigint on the server; a sum past 2^63 would be undefined here, so it saturates.
qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
}

// SQL NULL stays JSON null: an idle process has no running time and a hidden statement no text,
// which a plain variant conversion would turn into 0 and "" (values a real process can have).
QJsonValue toJson(const QVariant& value)
{
    if (value.isNull())
        return QJsonValue(QJsonValue::Null);
    return QJsonValue::fromVariant(value);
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

QJsonObject PgMonitor::sample(QSqlDatabase& db, const std::function<bool()>& isStale)
{
    const auto stale = [&isStale] { return isStale && isStale(); };

    if (stale())
        return {};
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (stale())
        return {};

    QJsonObject values;
    if (!query.exec(kUptimeSql) || !query.next())
        return {{QStringLiteral("error"), query.lastError().text()}};
    values.insert(QStringLiteral("uptimeSeconds"), query.value(0).toDouble());
    const QString startText = query.value(1).toString();

    if (stale())
        return {};
    if (!query.exec(kDatabasesSql)) {
        values.insert(QStringLiteral("error"), query.lastError().text());
        return values;
    }
    QList<DatabaseReading> readings;
    QJsonArray databases;
    qint64 connections = 0;
    while (query.next()) {
        if (stale())
            return {};
        DatabaseReading reading;
        reading.datid = query.value(0).toUInt();
        reading.transactions
            = saturatingAdd(query.value(3).toLongLong(), query.value(4).toLongLong());
        reading.statsReset = query.value(5).toString();
        const qint64 backends = query.value(2).toLongLong();
        connections = saturatingAdd(connections, backends);
        databases.append(QJsonObject {
            {QStringLiteral("name"), query.value(1).toString()},
            {QStringLiteral("transactions"), QString::number(reading.transactions)},
            {QStringLiteral("connections"), backends},
        });
        readings.append(reading);
    }
    // The driver streams rows, so a failure can surface after the first ones: a reading cut short
    // must neither be shown nor become the base of the next rate.
    if (query.lastError().isValid()) {
        values.insert(QStringLiteral("error"), query.lastError().text());
        return values;
    }

    QHash<quint32, Counter> next;
    const Growth growth = compare(counters, readings, &next);
    // Two empty start texts count as equal: only a different server start breaks the series.
    const bool sameRun = intervalClock.isValid() && startText == postmasterStart;
    const double interval
        = intervalClock.isValid() ? double(intervalClock.nsecsElapsed()) / 1000000000.0 : 0.0;
    const bool rateAvailable = sameRun && growth.comparable && interval > 0;
    values.insert(QStringLiteral("intervalSeconds"), interval);
    values.insert(QStringLiteral("rateAvailable"), rateAvailable);
    if (rateAvailable)
        values.insert(QStringLiteral("transactionsPerSecond"),
                      double(growth.transactions) / interval);

    counters = std::move(next);
    postmasterStart = startText;
    intervalClock.start();

    values.insert(QStringLiteral("available"), true);
    values.insert(QStringLiteral("connections"), connections);
    values.insert(QStringLiteral("databases"), databases);

    if (stale())
        return {};
    QJsonArray processes;
    if (query.exec(kActivitySql)) {
        while (query.next()) {
            if (stale())
                return {};
            QJsonArray process;
            for (int c = 0; c < kActivityColumns; ++c)
                process.append(toJson(query.value(c)));
            processes.append(process);
        }
    }
    if (query.lastError().isValid()) {
        values.insert(QStringLiteral("processError"), query.lastError().text());
        processes = QJsonArray();
    }
    values.insert(QStringLiteral("processes"), processes);

    if (stale())
        return {};
    QJsonArray tables;
    if (query.exec(kTablesSql)) {
        while (query.next())
            tables.append(QJsonObject {
                {QStringLiteral("name"), query.value(0).toString()},
                {QStringLiteral("changed"), query.value(1).toString()},
            });
    }
    if (query.lastError().isValid()) {
        values.insert(QStringLiteral("tableError"), query.lastError().text());
        tables = QJsonArray();
    }
    values.insert(QStringLiteral("tables"), tables);
    return values;
}

void PgMonitor::reset()
{
    counters.clear();
    intervalClock.invalidate();
    postmasterStart.clear();
}
