#pragma once

#include <QString>
#include <QStringList>

class QSqlDatabase;
class QSqlError;

// What to show of a failed statement: the server's own message where it sent one, else the
// driver's. QSqlError::text() puts the driver's words beside the server's ("QPSQL: Unable to
// create query"), which only says that the server refused.
[[nodiscard]] QString sqlErrorMessage(const QSqlError& error);

// How many warnings and notes the statement that last ended on a QMYSQL connection left: the
// count its server's OK or EOF packet carried, read from the driver's client handle
// (QSqlDriver::handle(), a MYSQL*), which Qt does not pass on. SHOW WARNINGS cannot tell this:
// a statement that uses no table and raises nothing (SET, SELECT 1) leaves the list of the one
// before. -1 when db is not an open QMYSQL connection.
[[nodiscard]] qint64 mysqlWarningCount(const QSqlDatabase& db);

// The notices and warnings (RAISE NOTICE, RAISE WARNING, "there is no transaction in progress",
// ...) that a PostgreSQL server sends on a QPSQL connection. Qt does not pass them on: libpq hands
// each one to the connection's notice receiver, which by default prints it to stderr. attach puts
// a receiver of ours on the connection's libpq handle (QSqlDriver::handle(), a PGconn*) that keeps
// the texts here instead. libpq calls it on the thread that runs the connection's queries, while it
// reads their results; the collector must outlive every connection it is attached to.
class PgNoticeCollector
{
public:
    // Starts collecting the notices of db's current libpq connection; false when db is not an open
    // QPSQL connection. A connection opened again needs attaching again.
    [[nodiscard]] bool attach(const QSqlDatabase& db);
    void clear() { texts.clear(); }
    // The notices since the last clear, as "SEVERITY: message", in the order they came.
    [[nodiscard]] QStringList take();

    // Called by libpq with the notice of one of the attached connections.
    void receive(const QString& severity, const QString& message);

private:
    QStringList texts;
};
