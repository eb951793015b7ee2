#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>
#include <variant>

// What one sample of the database monitor found, sent from the monitor's thread to the GUI thread
// by value. Every member the receivers read is a named field of a fixed type, so a misspelt name
// fails to compile instead of reading as zero.

// One status counter whose name begins with "Com_" (compared without regard to case).
struct MonitorCommand
{
    QString name; // the counter's name without "Com_", spelled as the server spelled it
    quint64 count = 0;
    double hour = 0; // average per hour since the server started, rounded down to a tenth
    double second = 0; // average per second since the server started, rounded down to a tenth
    qint64 share = 0; // percent of the sum of all "Com_" counters, rounded; 0 when that sum is 0
    bool operator==(const MonitorCommand&) const = default;
};

// One row of the MySQL/MariaDB full process list, in the server's column order. A NULL text
// column arrives as an empty text.
struct MysqlProcess
{
    qint64 id = 0;
    QString user;
    QString host;
    QString db;
    QString command;
    qint64 time = 0; // seconds in the current command
    QString state;
    QString info; // the statement running, empty when none
    bool operator==(const MysqlProcess&) const = default;
};

// One row of the server's open tables.
struct MysqlOpenTable
{
    QString database;
    QString table;
    qint64 inUse = 0; // In_use: how many statements hold the table at the sample
    bool operator==(const MysqlOpenTable&) const = default;
};

// Statements per second by type, measured on the server over the sampling interval. "other" is
// every statement that is none of the four types, never negative.
struct StatementRates
{
    double all = 0;
    double selects = 0;
    double updates = 0;
    double inserts = 0;
    double deletes = 0;
    double other = 0;
    bool operator==(const StatementRates&) const = default;
};

// The server's gauges: rates over the sampling interval, except the connected threads, which are
// the value at the sample.
struct MysqlGauges
{
    double statementsPerSecond = 0;
    double threadsConnected = 0;
    double kibSentPerSecond = 0;
    double kibReceivedPerSecond = 0;
    bool operator==(const MysqlGauges&) const = default;
};

// The MySQL/MariaDB body: filled when the sample is available.
struct MysqlMonitorBody
{
    quint64 uptimeSeconds = 0;
    StatementRates rates;
    MysqlGauges gauges;
    QList<MonitorCommand> commands;
    QList<MysqlProcess> processes;
    QList<MysqlOpenTable> tables;
    bool operator==(const MysqlMonitorBody&) const = default;
};

// One server process connected to a database, the monitor's own excepted. The server hides some
// values of other roles' processes (SQL NULL): those are none, never an empty text or 0, which
// a real process can have.
struct PgProcess
{
    qint64 pid = 0;
    std::optional<QString> user;
    QString clientAddress; // empty for a local-socket connection
    QString database;
    std::optional<QString> state;
    // Seconds the current statement has been running; only a process in state "active" has one.
    std::optional<double> activeSeconds;
    // The statement text; none when the monitoring user may not see it.
    std::optional<QString> query;
    bool operator==(const PgProcess&) const = default;
};

// One row of pg_stat_database.
struct PgDatabase
{
    QString name;
    qint64 transactions = 0; // xact_commit + xact_rollback
    qint64 connections = 0; // numbackends
    bool operator==(const PgDatabase&) const = default;
};

// One of the most changed user tables.
struct PgTable
{
    QString name; // schema and table joined by a point
    qint64 changed = 0; // rows inserted, updated and deleted
    bool operator==(const PgTable&) const = default;
};

// The PostgreSQL body. uptimeSeconds may be set while the sample is unavailable (the database
// statement failed after the uptime was read); everything else is only filled by an available
// sample.
struct PgMonitorBody
{
    double uptimeSeconds = 0;
    QList<PgDatabase> databases;
    qint64 connections = 0; // numbackends summed over the listed databases
    double intervalSeconds = 0; // since the previous sample on this connection; 0 when none
    bool rateAvailable = false;
    double transactionsPerSecond = 0; // meaningful only when rateAvailable
    QList<PgProcess> processes; // empty when the activity statement failed
    QString processError; // that statement's error text
    QList<PgTable> tables; // empty when the tables statement failed
    QString tableError; // that statement's error text
    bool operator==(const PgMonitorBody&) const = default;
};

// One monitor snapshot: the state of the monitor connection and the body of its engine.
struct MonitorSnapshot
{
    enum class Kind { MySql, Postgres };

    QString version; // the server version read when the connection opened; may be empty
    bool opened = false; // the monitor connection is open after the sample
    QString connectionId; // the server's id of the monitor connection; empty while closed
    QString error; // why the sample failed; empty when it did not
    bool available = false; // the engine body was collected
    bool disabled = false; // the profile has the monitor switched off
    std::variant<MysqlMonitorBody, PgMonitorBody> body;

    [[nodiscard]] Kind kind() const
    {
        return std::holds_alternative<PgMonitorBody>(body) ? Kind::Postgres : Kind::MySql;
    }
    bool operator==(const MonitorSnapshot&) const = default;
};

Q_DECLARE_METATYPE(MonitorSnapshot)
