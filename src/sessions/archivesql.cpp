#include "sessions/archivesql.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDriver>
#include <QVariant>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace archivesql {

const QStringList kSessionsColumns
    = {QStringLiteral("id"),   QStringLiteral("datetime"),   QStringLiteral("db"),
       QStringLiteral("user"), QStringLiteral("queries"),    QStringLiteral("elapsed"),
       QStringLiteral("rows"), QStringLiteral("receivedKb"), QStringLiteral("comment")};
const QStringList kQueriesColumns
    = {QStringLiteral("id"),      QStringLiteral("num"),   QStringLiteral("time"),
       QStringLiteral("timeAll"), QStringLiteral("great"), QStringLiteral("rows"),
       QStringLiteral("send"),    QStringLiteral("get"),   QStringLiteral("query"),
       QStringLiteral("db")};
const QStringList kSessionRowColumns = kSessionsColumns + QStringList {kErrorColumn};

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

QString failureText(const QSqlQuery& query, const QSqlDatabase& db)
{
    if (query.lastError().isValid())
        return query.lastError().text();
    return db.lastError().text();
}

bool runForSession(QSqlQuery& query, const QString& sql, const QString& id, const QSqlDatabase& db,
                   QString* error)
{
    query.setForwardOnly(true);
    if (!query.prepare(sql)) {
        setError(error, failureText(query, db));
        return false;
    }
    query.addBindValue(id);
    if (!query.exec()) {
        setError(error, failureText(query, db));
        return false;
    }
    return true;
}

bool isLockError(const QSqlError& error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok && ((code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED);
}

QString unwritableReason(const QString& file)
{
    // As the effective user: the one whose rights SQLite's own calls run with.
    if (::faccessat(AT_FDCWD, QFile::encodeName(file).constData(), W_OK, AT_EACCESS) == 0)
        return {};
    return QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(file), qt_error_string(errno));
}

bool tableColumns(QSqlDatabase& db, const QString& table, QSet<QString>* columns, QString* error)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("PRAGMA table_info(%1)").arg(table))) {
        setError(error, failureText(query, db));
        return false;
    }
    // SQLite matches column names without regard to case.
    while (query.next())
        columns->insert(query.value(1).toString().toLower());
    return true;
}

bool hasMetadataTables(QSqlDatabase& db, QString* error)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type='table' AND "
                                   "name IN ('session_metadata','query_metadata')"))
        || !query.next()) {
        setError(error, failureText(query, db));
        return false;
    }
    return query.value(0).toInt() == 2;
}

bool hasNotKeptColumn(QSqlDatabase& db)
{
    QSet<QString> columns;
    return tableColumns(db, QStringLiteral("session_metadata"), &columns, nullptr)
        && columns.contains(kNotKeptColumn);
}

SessionId idNumber(const QString& text)
{
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok);
    return ok && value <= kMaxSessionId ? SessionId(value) : 0;
}

sqlite3* nativeHandle(const QSqlDatabase& db)
{
    if (!db.isOpen() || !db.driver())
        return nullptr;
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(handle.constData());
}

void setCheckpointOnClose(const QSqlDatabase& db, bool allowed)
{
    if (sqlite3* handle = nativeHandle(db))
        (void)sqlite3_db_config(handle, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, allowed ? 0 : 1, nullptr);
}

} // namespace archivesql

using namespace archivesql;

QString archiveFailureReason(const QSqlDatabase& db, const QString& driverText)
{
    sqlite3* handle = nativeHandle(db);
    if (!handle)
        return driverText;
    const int code = sqlite3_extended_errcode(handle) & 0xff;
    switch (code) {
    case SQLITE_FULL:
        return qt_error_string(ENOSPC);
    case SQLITE_NOMEM:
        return qt_error_string(ENOMEM);
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return QStringLiteral("another program holds the archive locked");
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return QStringLiteral("the archive file is damaged");
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_IOERR: {
        // SQLite says "attempt to write a readonly database" for a file it may not write and for a
        // folder where it cannot create its journal alike: the system tells which. The file's
        // own reason names the file alone: the messages name the archive already.
        const QFileInfo file(db.databaseName());
        if (::faccessat(AT_FDCWD, QFile::encodeName(file.absoluteFilePath()).constData(), W_OK,
                        AT_EACCESS)
            != 0)
            return qt_error_string(errno);
        if (QString reason = unwritableReason(file.absolutePath()); !reason.isEmpty())
            return reason;
        if (const int system = sqlite3_system_errno(handle); system != 0)
            return qt_error_string(system);
        break;
    }
    default:
        break;
    }
    return driverText;
}

QString archiveReadOnlyOptions(const QString& options)
{
    const QString flag = QStringLiteral("QSQLITE_OPEN_READONLY");
    if (options.split(QLatin1Char(';')).contains(flag))
        return options;
    return options.isEmpty() ? flag : options + QLatin1Char(';') + flag;
}
