#include "sqlrun/serverdiagnostics.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QVariant>

#include <libpq-fe.h>
#include <mysql.h>

namespace {

// libpq's notice receiver: the result carries the notice's fields like an error's.
void receiveNotice(void* collector, const PGresult* result)
{
    const char* severity = PQresultErrorField(result, PG_DIAG_SEVERITY);
    const char* message = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    if (!message) {
        // Not a server notice with fields (libpq's own notices have the text only).
        message = PQresultErrorMessage(result);
    }
    static_cast<PgNoticeCollector*>(collector)->receive(
        QString::fromUtf8(severity ? severity : "NOTICE"),
        QString::fromUtf8(message ? message : "").trimmed());
}

// The driver's client handle when it is of the named type (Qt names the handle by the struct
// behind the client library's typedef: "pg_conn*" for PGconn*, "st_mysql*" for MYSQL*).
template<typename Handle>
Handle* driverHandle(const QSqlDatabase& db, const char* typeName)
{
    if (!db.isOpen() || !db.driver())
        return nullptr;
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), typeName) != 0)
        return nullptr;
    return *static_cast<Handle* const*>(handle.data());
}

} // namespace

qint64 mysqlWarningCount(const QSqlDatabase& db)
{
    MYSQL* connection = driverHandle<MYSQL>(db, "st_mysql*");
    return connection ? qint64(mysql_warning_count(connection)) : -1;
}

bool PgNoticeCollector::attach(const QSqlDatabase& db)
{
    PGconn* connection = driverHandle<PGconn>(db, "pg_conn*");
    if (!connection)
        return false;
    PQsetNoticeReceiver(connection, receiveNotice, this);
    return true;
}

QStringList PgNoticeCollector::take()
{
    return std::exchange(texts, QStringList());
}

void PgNoticeCollector::receive(const QString& severity, const QString& message)
{
    texts.append(severity + QLatin1String(": ") + message);
}

QString sqlErrorMessage(const QSqlError& error)
{
    // libpq ends the server's message with a line feed.
    QString server = error.databaseText();
    while (server.endsWith(QLatin1Char('\n')))
        server.chop(1);
    return server.isEmpty() ? error.driverText() : server;
}
