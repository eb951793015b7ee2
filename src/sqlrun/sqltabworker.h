#pragma once

#include "settings/settings.h"
#include "sqlrun/serverdiagnostics.h"
#include "sqlrun/sqlresultdata.h"

#include <QMetaType>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

class QSqlError;

// What a request of an editor tab works in.
struct SqlSelection
{
    QString database; // MySQL/MariaDB: target of USE (empty: none); PostgreSQL: database to open
    QString schema; // PostgreSQL: schema searched first; empty: the connection's own search path
};

// The connection's state after a request's selection step.
struct SqlMetadata
{
    bool ok = false;
    QString error; // why not ok; empty when a refused database switch is the reason
    bool transactionOpen = false; // PostgreSQL: database switch refused inside a transaction block
    QStringList databases; // filled only by refresh
    QStringList schemas; // PostgreSQL: filled only by a request that opened the connection
    QString databaseName; // QSqlDatabase::databaseName() of the connection
    QString connectionId; // the server's id of our connection (thread id or backend pid)
};

// One statement of an execute request.
struct SqlStatementReply
{
    QString sql;
    QList<SqlResultData> results; // one per result set, in order
    bool ok = false;
    QString error; // native code, a line feed and the text when not ok
    qint64 rows = 0; // rows of SELECT result sets plus affected rows of the others
    double elapsedMs = 0;
    // What the server said besides the result, for a statement that succeeded: MySQL/MariaDB
    // warnings and notes (its warning count, and the texts SHOW WARNINGS lists, at most the
    // server's max_error_count), or the PostgreSQL notices it sent. Texts read "Warning 1931: ..."
    // or "NOTICE: ...".
    qint64 warningCount = 0;
    QStringList warnings;
};

struct SqlBatchReply
{
    SqlMetadata metadata;
    QList<SqlStatementReply> statements; // one per statement run; the failing one is the last
};

// One statement of an explain request.
struct SqlExplainPlan
{
    QString sql; // the statement, without the EXPLAIN prefix
    SqlResultData result; // tabular EXPLAIN (MySQL/MariaDB) or the JSON plan row (PostgreSQL)
    QString json; // MySQL/MariaDB: the EXPLAIN FORMAT=JSON document
    QString jsonError; // MySQL/MariaDB: why there is no JSON document
    bool jsonOk = false;
    double elapsedMs = 0;
};

struct SqlExplainReply
{
    bool analyze = false;
    SqlMetadata metadata;
    QList<SqlExplainPlan> plans; // in statement order; stops after the first failed EXPLAIN
};

struct SqlProfileReply
{
    SqlMetadata metadata;
    QString sql;
    QString error; // the first failure of the profiling steps
    SqlResultData stages; // SHOW PROFILE FOR QUERY of the profiled statement
    bool profiled = false; // the SQL ran and profiling was switched off again
    bool stagesOk = false;
    qint64 rows = 0;
    double elapsedMs = 0; // the profiled SQL alone
};

Q_DECLARE_METATYPE(SqlMetadata)
Q_DECLARE_METATYPE(SqlBatchReply)
Q_DECLARE_METATYPE(SqlExplainReply)
Q_DECLARE_METATYPE(SqlProfileReply)

// A database, schema or other name as one quoted identifier of the engine: in backquotes for
// MySQL/MariaDB, in double quotes for PostgreSQL, the quote character doubled inside. Dots are
// part of the name: nothing is split, so no name can reach past its quotes.
[[nodiscard]] QString quoteSqlIdentifier(const QString& name, Engine engine);

// True when a statement error means the connection is gone: a connection error, SQLSTATE class 08,
// MySQL's 2006/2013 (server gone, lost during query), or PostgreSQL's 57P01-57P05 (backend
// terminated or server shutting down), after which libpq's connection is unusable.
[[nodiscard]] bool connectionLost(const QSqlError& error);

// The database side of one SQL editor tab. Lives on the tab's own thread and owns the tab's named
// connection; the tab posts requests (plain member calls through queued invocations) and gets one
// reply signal per request, never once the shared active flag turned false. Requests run one after
// the other; nothing is retried within a request, and the next request reconnects when needed.
class SqlTabWorker : public QObject
{
    Q_OBJECT

public:
    SqlTabWorker(Profile profile, QString connectionName,
                 std::shared_ptr<std::atomic<bool>> active);
    ~SqlTabWorker() override;

    // (Re)connects, applies the selection and lists the databases.
    void refresh(const SqlSelection& selection);
    // Runs the statements in order with all their result sets; stops at the first failure.
    void execute(const SqlSelection& selection, const QStringList& statements);
    // EXPLAIN of each statement: tabular and JSON on MySQL/MariaDB, JSON on PostgreSQL.
    void explain(const SqlSelection& selection, const QStringList& statements, bool analyze);
    // Runs one text with MySQL's statement profiling on and reads the stages of its last statement.
    void profile(const SqlSelection& selection, const QString& sql);

    // How long an editor connection may take to open. Statements have no time limit: a long
    // statement is the user's business, and the tab can always be closed.
    static constexpr int kConnectTimeoutSeconds = 5;

signals:
    void refreshed(SqlMetadata metadata);
    void executed(SqlBatchReply reply);
    void explained(SqlExplainReply reply);
    void profiled(SqlProfileReply reply);

private:
    [[nodiscard]] bool isActive() const { return active->load(); }
    [[nodiscard]] bool isPostgres() const { return profile_.isPostgres(); }
    [[nodiscard]] bool open(const QString& database, SqlMetadata& metadata);
    [[nodiscard]] SqlMetadata select(const SqlSelection& selection);
    // Runs one text unprepared (a "?" in it is never a placeholder), all rows in memory.
    [[nodiscard]] SqlResultData statement(const QString& sql);
    [[nodiscard]] bool connect(const QString& database, SqlMetadata& metadata);
    // Reads what the statement that just ended left besides its result (see SqlStatementReply).
    void readWarnings(SqlStatementReply& reply);
    void close();

    Profile profile_;
    QString connectionName;
    QString searchPath;
    QString currentSchema;
    QString connectionId;
    std::shared_ptr<std::atomic<bool>> active;
    // PostgreSQL: the notices of the current connection; outlives every connection it listens to.
    PgNoticeCollector notices;
    QSqlDatabase connection;
};
