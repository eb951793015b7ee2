#include "sqlrun/sqltabworker.h"

#include "settings/databaseconnection.h"
#include "sqlrun/readonlystatement.h"
#include "sqlrun/serverdiagnostics.h"

#include <QElapsedTimer>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

namespace {

double elapsedMs(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1000000.0;
}

// The MySQL client options configureDatabase sets for every connection, of which the editor drops
// the read and write time-outs: a statement may run as long as the server takes.
bool isStatementTimeout(QStringView option)
{
    return option.startsWith(u"MYSQL_OPT_READ_TIMEOUT=")
        || option.startsWith(u"MYSQL_OPT_WRITE_TIMEOUT=");
}

QString withoutStatementTimeouts(const QString& options)
{
    QString kept;
    for (const QStringView option : QStringView(options).split(u';', Qt::SkipEmptyParts)) {
        if (!isStatementTimeout(option))
            kept += option.toString() + QLatin1Char(';');
    }
    return kept;
}

// The largest query id (first column) of a SHOW PROFILES result; 0 without rows.
quint64 highestQueryId(const SqlResultData& list)
{
    quint64 highest = 0;
    for (const QList<QVariant>& row : list.rows)
        highest = std::max(highest, row.isEmpty() ? 0 : row.first().toULongLong());
    return highest;
}

QString firstText(const SqlResultData& result)
{
    if (result.rows.isEmpty() || result.rows.first().isEmpty())
        return QString();
    return result.rows.first().first().toString();
}

} // namespace

QString quoteSqlIdentifier(const QString& name, Engine engine)
{
    const QChar quote = engine == Engine::PostgreSQL ? QLatin1Char('"') : QLatin1Char('`');
    QString quoted = name;
    quoted.replace(quote, QString(2, quote));
    return quote + quoted + quote;
}

bool connectionLost(const QSqlError& error)
{
    const QString code = error.nativeErrorCode();
    if (error.type() == QSqlError::ConnectionError)
        return true;
    if (code.startsWith(QLatin1String("08")))
        return true;
    if (code == QLatin1String("2006") || code == QLatin1String("2013"))
        return true;
    // 57P01 admin shutdown (pg_terminate_backend), 57P02 crash shutdown, 57P03 cannot connect
    // now, 57P05 idle session timeout: the server ends the backend after reporting them.
    return code == QLatin1String("57P01") || code == QLatin1String("57P02")
        || code == QLatin1String("57P03") || code == QLatin1String("57P05");
}

SqlTabWorker::SqlTabWorker(Profile profile, QString connectionName,
                           std::shared_ptr<std::atomic<bool>> active)
    : profile_(std::move(profile)), connectionName(std::move(connectionName)),
      active(std::move(active))
{ }

SqlTabWorker::~SqlTabWorker()
{
    close();
    connection = QSqlDatabase();
    QSqlDatabase::removeDatabase(connectionName);
}

void SqlTabWorker::close()
{
    if (connection.isValid())
        connection.close();
    currentSchema.clear();
    connectionId.clear();
}

bool SqlTabWorker::connect(const QString& database, SqlMetadata& metadata)
{
    if (!connection.isValid())
        connection = QSqlDatabase::addDatabase(databaseDriver(profile_), connectionName);
    Profile copy = profile_;
    if (isPostgres())
        copy.database = database;
    const bool opened
        = openProfileDatabase(connection, copy, &metadata.error, [&](QSqlDatabase& db) {
              if (!isPostgres())
                  db.setConnectOptions(withoutStatementTimeouts(db.connectOptions()));
              return true;
          });
    if (!opened)
        return false;
    if (isPostgres())
        (void)notices.attach(connection);

    QSqlQuery query(connection);
    query.setForwardOnly(true);
    if (query.exec(isPostgres() ? QStringLiteral("SELECT pg_backend_pid()")
                                : QStringLiteral("SELECT CONNECTION_ID()"))
        && query.next())
        connectionId = query.value(0).toString();
    query.finish();

    if (isPostgres()) {
        if (query.exec(QStringLiteral("SELECT current_setting('search_path')")) && query.next())
            searchPath = query.value(0).toString();
        query.finish();
        if (query.exec(QStringLiteral(
                "SELECT nspname FROM pg_namespace WHERE nspname !~ '^pg_' AND nspname <> "
                "'information_schema' AND has_schema_privilege(oid,'USAGE') ORDER BY nspname"))) {
            while (isActive() && query.next())
                metadata.schemas.append(query.value(0).toString());
        }
        query.finish();
        currentSchema.clear();
    }
    return isActive();
}

bool SqlTabWorker::open(const QString& database, SqlMetadata& metadata)
{
    if (!isActive())
        return false;

    if (isPostgres() && connection.isOpen() && connection.databaseName() != database) {
        // Switching databases means a new connection: refuse while the user's transaction is
        // open, which closing would roll back. Inside a transaction block the transaction's
        // start differs from the statement's; an aborted block (25P02) refuses the query and
        // counts as open too. Only a connection that is gone already is simply replaced.
        QSqlQuery query(connection);
        query.setForwardOnly(true);
        const bool ran
            = query.exec(QStringLiteral("SELECT transaction_timestamp() <> statement_timestamp()"));
        const bool answered = ran && query.next();
        const bool open = !answered || query.value(0).toBool();
        const QSqlError error = query.lastError();
        query.finish();
        if (!ran && connectionLost(error)) {
            close();
        } else if (open) {
            metadata.transactionOpen = true;
            return false;
        } else {
            close();
        }
    }

    if (connection.isOpen()) {
        if (isPostgres())
            return true;
        QSqlQuery ping(connection);
        ping.setForwardOnly(true);
        if (ping.exec(QStringLiteral("SELECT 1")))
            return true;
        metadata.error = sqlErrorMessage(ping.lastError());
        ping.finish();
        close();
        return false;
    }
    return connect(database, metadata);
}

SqlMetadata SqlTabWorker::select(const SqlSelection& selection)
{
    SqlMetadata metadata;
    // Notices of earlier requests (catalog reads, EXPLAIN) belong to no statement of this one.
    notices.clear();
    // A connection to another database starts without a schema (the chosen one belongs to the
    // old database). One made again to the same database, after the last one was lost, keeps
    // the chosen schema: a statement meant for it must not run on the default search path.
    const bool otherDatabase = isPostgres()
        && (!connection.isValid() || connection.databaseName() != selection.database);
    if (!open(selection.database, metadata) || !isActive())
        return metadata;

    if (isPostgres()) {
        const QString schema = otherDatabase ? QString() : selection.schema;
        if (schema != currentSchema) {
            QSqlQuery query(connection);
            query.setForwardOnly(true);
            // Our own text with one bound value: the only statement the editor prepares.
            query.prepare(QStringLiteral("SELECT set_config('search_path', ?, false)"));
            query.addBindValue(schema.isEmpty() ? searchPath
                                                : quoteSqlIdentifier(schema, profile_.engine())
                                       + QStringLiteral(", pg_catalog"));
            if (!query.exec()) {
                metadata.error = sqlErrorMessage(query.lastError());
                if (connectionLost(query.lastError()))
                    close();
                return metadata;
            }
            currentSchema = schema;
        }
    } else if (!selection.database.isEmpty()) {
        QSqlQuery query(connection);
        query.setForwardOnly(true);
        if (!query.exec(QStringLiteral("USE ")
                        + quoteSqlIdentifier(selection.database, profile_.engine()))) {
            metadata.error = sqlErrorMessage(query.lastError());
            if (connectionLost(query.lastError()))
                close();
            return metadata;
        }
    }

    metadata.databaseName = connection.databaseName();
    metadata.connectionId = connectionId;
    metadata.ok = true;
    return metadata;
}

SqlResultData SqlTabWorker::statement(const QString& sql)
{
    SqlResultData result;
    result.sql = sql;
    if (!isActive())
        return result;
    QSqlQuery query(connection);
    query.setForwardOnly(true);
    if (query.exec(sql)) {
        result = readSqlResult(query, [this] { return !isActive(); });
    } else {
        result.error = query.lastError();
    }
    query.finish();
    if (connectionLost(result.error))
        close();
    return result;
}

void SqlTabWorker::refresh(const SqlSelection& selection)
{
    if (!isActive())
        return;
    SqlMetadata metadata = select(selection);
    if (metadata.ok && isActive()) {
        QSqlQuery query(connection);
        query.setForwardOnly(true);
        const QString list = isPostgres()
            ? QStringLiteral("SELECT datname FROM pg_database WHERE datallowconn AND "
                             "has_database_privilege(datname,'CONNECT') ORDER BY datname")
            : QStringLiteral("SHOW DATABASES");
        if (query.exec(list)) {
            while (isActive() && query.next())
                metadata.databases.append(query.value(0).toString());
        } else {
            metadata.ok = false;
            metadata.error = sqlErrorMessage(query.lastError());
        }
        const bool lost = connectionLost(query.lastError());
        query.finish();
        if (lost)
            close();
    }
    if (isActive())
        emit refreshed(metadata);
}

void SqlTabWorker::execute(const SqlSelection& selection, const QStringList& statements)
{
    if (!isActive())
        return;
    SqlBatchReply reply;
    reply.metadata = select(selection);
    if (reply.metadata.ok) {
        const auto stop = [this] { return !isActive(); };
        for (const QString& sql : statements) {
            if (!isActive())
                break;
            SqlStatementReply done;
            done.sql = sql;
            QElapsedTimer timer;
            timer.start();
            QSqlQuery query(connection);
            query.setForwardOnly(true);
            // Decimals as the server wrote them: a double would round away digits beyond the
            // 16th, in the grid, in exports and when sorting by value.
            query.setNumericalPrecisionPolicy(QSql::HighPrecision);
            notices.clear();
            done.ok = query.exec(sql);
            if (done.ok) {
                // A text may hold several statements (MySQL) or return several result sets.
                do {
                    SqlResultData result = readPagedSqlResult(query, stop);
                    done.rows += result.isSelect ? result.rowCount() : result.rowsAffected;
                    if (result.error.isValid()) {
                        done.error = sqlErrorMessage(result.error);
                        done.ok = false;
                    }
                    done.results.append(std::move(result));
                    if (!isActive() || !done.ok)
                        break;
                } while (query.nextResult());
            }
            done.elapsedMs = elapsedMs(timer);
            const QSqlError error = query.lastError();
            if (done.ok)
                done.ok = !error.isValid();
            if (error.isValid())
                done.error = error.nativeErrorCode() + QLatin1Char('\n') + sqlErrorMessage(error);
            query.finish();
            if (connectionLost(error))
                close();
            else if (done.ok && isActive())
                readWarnings(done);
            const bool ok = done.ok;
            reply.statements.append(std::move(done));
            if (!ok)
                break;
        }
    }
    if (isActive())
        emit executed(reply);
}

void SqlTabWorker::readWarnings(SqlStatementReply& reply)
{
    if (isPostgres()) {
        reply.warnings = notices.take();
        reply.warningCount = reply.warnings.size();
        return;
    }
    // The statement's own count; only a statement that left warnings reset the server's list,
    // so only then does SHOW WARNINGS list its texts (at most the server's max_error_count),
    // before anything else runs on the connection.
    reply.warningCount = std::max<qint64>(0, mysqlWarningCount(connection));
    if (reply.warningCount == 0)
        return;
    QSqlQuery query(connection);
    query.setForwardOnly(true);
    if (query.exec(QStringLiteral("SHOW WARNINGS"))) {
        while (query.next()) {
            reply.warnings.append(query.value(0).toString() + QLatin1Char(' ')
                                  + query.value(1).toString() + QLatin1String(": ")
                                  + query.value(2).toString());
        }
    }
    query.finish();
}

void SqlTabWorker::explain(const SqlSelection& selection, const QStringList& statements,
                           bool analyze)
{
    if (!isActive())
        return;
    SqlExplainReply reply;
    reply.analyze = analyze;
    reply.metadata = select(selection);
    if (reply.metadata.ok) {
        for (const QString& sql : statements) {
            if (!isActive())
                return;
            SqlExplainPlan plan;
            plan.sql = sql;
            // EXPLAIN goes to the server as one text, and both servers run every statement of a
            // text: a ";" that some reading of the server takes for the end of the statement
            // would run what follows, not explain it. The text may come from any client of the
            // profiled server, or from the editor's splitter, which reads a few things otherwise.
            if (mayHoldSeveralStatements(sql, profile_.engine())) {
                plan.result.sql = sql;
                plan.result.error = QSqlError(
                    QStringLiteral("Not explained: the statement holds a semicolon, which the "
                                   "server may take for the end of it and run what follows. "
                                   "Write EXPLAIN before it and execute it if it is one "
                                   "statement."),
                    QString(), QSqlError::StatementError);
                reply.plans.append(std::move(plan));
                break;
            }
            QElapsedTimer timer;
            timer.start();
            // PostgreSQL refuses to PREPARE an EXPLAIN, and the user's text must keep its "?"
            // operators: every EXPLAIN is sent as it stands.
            const QString prefix = isPostgres()
                ? (analyze ? QStringLiteral("EXPLAIN (ANALYZE, BUFFERS, FORMAT JSON) ")
                           : QStringLiteral("EXPLAIN (FORMAT JSON) "))
                : QStringLiteral("EXPLAIN ");
            plan.result = statement(prefix + sql);
            if (!isActive())
                return;
            if (!isPostgres() && plan.result.ok) {
                const SqlResultData json = statement(QStringLiteral("EXPLAIN FORMAT=JSON ") + sql);
                if (!isActive())
                    return;
                if (json.ok && !json.rows.isEmpty()) {
                    plan.jsonOk = true;
                    plan.json = firstText(json);
                } else {
                    plan.jsonError = sqlErrorMessage(json.error);
                }
            }
            plan.elapsedMs = elapsedMs(timer);
            const bool ok = plan.result.ok;
            reply.plans.append(std::move(plan));
            if (!ok)
                break;
        }
    }
    if (isActive())
        emit explained(reply);
}

void SqlTabWorker::profile(const SqlSelection& selection, const QString& sql)
{
    if (!isActive())
        return;
    SqlProfileReply reply;
    reply.sql = sql;
    reply.metadata = select(selection);
    if (!reply.metadata.ok) {
        if (isActive())
            emit profiled(reply);
        return;
    }

    const SqlResultData on = statement(QStringLiteral("SET profiling = 1"));
    if (!on.ok) {
        reply.error = sqlErrorMessage(on.error);
        if (isActive())
            emit profiled(reply);
        return;
    }

    const SqlResultData before = statement(QStringLiteral("SHOW PROFILES"));
    const quint64 firstId = highestQueryId(before);
    QString pendingError = sqlErrorMessage(before.error);

    bool ran = false;
    if (before.ok && isActive()) {
        QElapsedTimer timer;
        timer.start();
        QSqlQuery query(connection);
        query.setForwardOnly(true);
        if (query.exec(sql)) {
            do {
                if (query.isSelect()) {
                    while (isActive() && query.next())
                        ++reply.rows;
                } else {
                    reply.rows += std::max(0, query.numRowsAffected());
                }
            } while (isActive() && query.nextResult());
            ran = !query.lastError().isValid();
        }
        const QSqlError error = query.lastError();
        pendingError = sqlErrorMessage(error);
        reply.elapsedMs = elapsedMs(timer);
        query.finish();
        if (connectionLost(error))
            close();
    }

    if (!isActive())
        return;
    const SqlResultData after = ran ? statement(QStringLiteral("SHOW PROFILES")) : SqlResultData();
    const quint64 lastId = highestQueryId(after);
    const SqlResultData off
        = connection.isOpen() ? statement(QStringLiteral("SET profiling = 0")) : SqlResultData();
    if (!isActive())
        return;

    if (ran && off.ok) {
        reply.profiled = true;
        if (!after.ok) {
            reply.error = sqlErrorMessage(after.error);
        } else if (firstId < lastId) {
            reply.stages
                = statement(QStringLiteral("SHOW PROFILE FOR QUERY ") + QString::number(lastId));
            reply.stagesOk = reply.stages.ok;
            if (!reply.stagesOk)
                reply.error = sqlErrorMessage(reply.stages.error);
        }
    } else if (ran) {
        reply.error = sqlErrorMessage(off.error);
    } else {
        reply.error = pendingError;
    }
    if (isActive())
        emit profiled(reply);
}
