#pragma once

#include "sessions/monitorsnapshot.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QString>

#include <functional>

// The PostgreSQL half of the database monitor: one call of sample() reads the server's uptime, its
// per-database statistics, the current activity and the most changed tables on the monitor's open
// connection and returns a monitor snapshot with the PostgreSQL body. Between samples it keeps
// every database's transaction total so that it can report transactions per second, and it
// withholds that rate whenever it cannot be trusted (first sample, server restart, statistics
// reset, databases created or dropped, a total going down). A plain value owned by the monitor; it
// lives and runs on the monitor's thread only.
class PgMonitor
{
public:
    // One database's state at the previous successful sample.
    struct Counter
    {
        qint64 transactions = 0; // xact_commit + xact_rollback
        QString statsReset; // stats_reset as text; empty when the server reports NULL
    };

    // One row of pg_stat_database as the rate comparison sees it.
    struct DatabaseReading
    {
        quint32 datid = 0;
        qint64 transactions = 0;
        QString statsReset;
    };

    // How the transaction totals moved between two readings.
    struct Growth
    {
        bool comparable = false; // same databases, no reset, no total went down
        qint64 transactions = 0; // sum of every database's growth; never negative
    };

    // Takes one sample on the open connection db. isStale returns true once the work has become
    // worthless (an empty function counts as never stale); the sample then returns at once a
    // snapshot that is not available and has no error. When the uptime or database statement
    // fails the result is not available and holds the error (and possibly the uptime); otherwise
    // it is available.
    [[nodiscard]] MonitorSnapshot sample(QSqlDatabase& db, const std::function<bool()>& isStale);

    // Forgets every counter and the timing between samples; the monitor calls it whenever it closes
    // the connection, so the next sample reports no rate.
    void reset();

    // Compares one reading of the database statistics with the counters of the previous sample and
    // fills *next with the counters to keep (a later row with the same datid replaces the earlier
    // one). Pure, so that the rate rules can be checked without a server.
    [[nodiscard]] static Growth compare(const QHash<quint32, Counter>& previous,
                                        const QList<DatabaseReading>& rows,
                                        QHash<quint32, Counter>* next);

    QHash<quint32, Counter> counters;
    QElapsedTimer intervalClock;
    QString postmasterStart;
};
