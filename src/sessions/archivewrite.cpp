// Writing into the archive: one session with its statements, a comment, deletes and clearing.
#include "sessions/sessionarchive.h"

#include "sessions/archivesql.h"

#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace archivesql;

namespace {

qint32 slowestPercent(double elapsedMs, double largest)
{
    // Rounded half away from zero; a non-finite time (never from the analyser) stores 0.
    const double percent = std::round(elapsedMs / largest * 100.0);
    if (!std::isfinite(percent))
        return 0;
    return qint32(std::clamp(percent, -2147483648.0, 2147483647.0));
}

// A float as the Qt driver stores it in a text column: its shortest decimal form.
QString floatText(float value)
{
    return QString::number(double(value), 'g', QLocale::FloatingPointShortest);
}

} // namespace

QString sessionStatusText(const SessionData& data)
{
    if (!data.captureStatus.isEmpty())
        return QStringLiteral("unavailable");
    return data.auth && data.failedQueries == 0 ? QStringLiteral("yes") : QStringLiteral("no");
}

ArchivedSessionFields ArchivedSessionFields::fromRow(const QList<QString>& row)
{
    return {row.value(0), row.value(1), row.value(2), row.value(3), row.value(4),
            row.value(5), row.value(6), row.value(7), row.value(8), row.value(9)};
}

QList<QString> ArchivedSessionFields::toRow() const
{
    return {id, datetime, db, user, queries, elapsed, rows, receivedKb, comment, error};
}

ArchivedSessionFields archivedSessionRow(const SessionData& data, const QLocale& system)
{
    return {sessionIdText(data.id),
            data.start.toString(QStringLiteral("dd.MM.yy hh:mm")),
            data.dbName,
            data.userName,
            QString::number(data.queries.size()),
            data.duration.toString(QStringLiteral("hh:mm:ss.zzz")),
            QString::number(data.totalRows),
            system.toString(data.totalResponseKb, 'f', 3),
            QString(),
            sessionStatusText(data)};
}

ArchiveSessionCopy archiveSessionCopy(const SessionData& data, const ArchivedSessionFields& fields)
{
    ArchiveSessionCopy copy;
    copy.fields = fields;
    copy.dbType = data.dbType;
    copy.captureStatus = data.captureStatus;
    copy.auth = data.auth;
    copy.authKnown = data.authKnown;
    copy.notKept = data.notKept;
    copy.queries.reserve(qsizetype(data.queries.size()));
    for (const auto& query : data.queries)
        copy.queries.append(*query);
    return copy;
}

namespace {

const Query& statementOf(const Query& query)
{
    return query;
}

const Query& statementOf(const Query* query)
{
    return *query;
}

// Writes a session from the registry's own record or from a copy of it: `header` has the
// metadata members both share, `statements` holds Query values or pointers to them.
template<typename Session, typename Statements>
bool writeSession(QSqlDatabase& db, const QList<QString>& sessionRow, const Session& header,
                  const Statements& statements, QString* error)
{
    if (sessionRow.size() != kSessionRowSize) {
        setError(error, QStringLiteral("Invalid session archive fields"));
        return false;
    }
    // An archive whose upgrade could not add the count still takes the session, without it.
    const bool withNotKept = hasNotKeptColumn(db);
    if (!db.transaction()) {
        setError(error, archiveFailureReason(db, db.lastError().text()));
        return false;
    }

    double sum = 0;
    double largest = 1.0;
    for (const auto& item : statements) {
        const Query& query = statementOf(item);
        sum += query.elapsedMs;
        largest = std::max(largest, query.elapsedMs);
    }

    QSqlQuery session(db);
    QSqlQuery metadata(db);
    const auto failWith = [&](const QString& text) {
        setError(error, archiveFailureReason(db, text));
        session.finish();
        metadata.finish();
        // A failed write may already have ended the transaction (SQLite rolls back by itself on
        // a full disk); then there is nothing left to roll back.
        db.rollback();
        return false;
    };
    const auto fail = [&](const QSqlQuery& failed) { return failWith(failureText(failed, db)); };

    const QString& id = sessionRow.first();
    if (!session.prepare(QStringLiteral(
            "INSERT INTO sessions (id,datetime,db,user,queries,elapsed,rows,receivedKb,comment,"
            "error) VALUES (?,?,?,?,?,?,?,?,?,?)")))
        return fail(session);
    for (int i = 0; i < kSessionRowSize; ++i)
        session.bindValue(i, sessionRow.at(i));
    if (!session.exec())
        return fail(session);

    if (!metadata.prepare(withNotKept ? QStringLiteral("INSERT INTO session_metadata (id,dbtype,"
                                                       "capturestatus,auth,authknown,notkept) "
                                                       "VALUES (?,?,?,?,?,?)")
                                      : QStringLiteral("INSERT INTO session_metadata (id,dbtype,"
                                                       "capturestatus,auth,authknown) VALUES "
                                                       "(?,?,?,?,?)")))
        return fail(metadata);
    metadata.bindValue(0, id);
    // The engine is stored as its number, as settings.ini keeps it.
    metadata.bindValue(1, qint32(header.dbType));
    metadata.bindValue(2, header.captureStatus);
    metadata.bindValue(3, header.auth);
    metadata.bindValue(4, header.authKnown);
    if (withNotKept)
        metadata.bindValue(
            5, qint64(std::min<quint64>(header.notKept, std::numeric_limits<qint64>::max())));
    if (!metadata.exec())
        return fail(metadata);

    if (!std::empty(statements)) {
        sqlite3* handle = nativeHandle(db);
        if (!handle)
            return failWith(QStringLiteral("The session archive is not an SQLite connection"));
        // Bound with the types the Qt driver gives: num as a 64-bit integer, the times as doubles,
        // great and rows as integers, the sizes as float texts, error as 0 or 1.
        NativeStatement statement(handle,
                                  QStringLiteral("INSERT INTO queries (id,num,time,timeAll,great,"
                                                 "rows,send,get,query,db,error) VALUES "
                                                 "(?,?,?,?,?,?,?,?,?,?,?)"));
        if (!statement.isValid())
            return failWith(statement.errorText());
        NativeStatement statementMetadata(
            handle,
            QStringLiteral("INSERT INTO query_metadata (id,num,sqlstate,mode) VALUES "
                           "(?,?,?,?)"));
        if (!statementMetadata.isValid())
            return failWith(statementMetadata.errorText());
        statement.bindText(1, id);
        statementMetadata.bindText(1, id);
        qint64 num = 0;
        for (const auto& item : statements) {
            const Query& query = statementOf(item);
            ++num;
            statement.bindInt(2, num);
            statement.bindDouble(3, query.elapsedMs);
            statement.bindDouble(4, sum > 0 ? query.elapsedMs / sum * 100.0 : 0.0);
            statement.bindInt(5, slowestPercent(query.elapsedMs, largest));
            statement.bindInt(6, query.rows);
            statement.bindTransientText(7, floatText(query.responseKb));
            statement.bindTransientText(8, floatText(query.requestKb));
            statement.bindText(9, query.query);
            statement.bindText(10, query.db);
            statement.bindInt(11, query.error ? 1 : 0);
            if (!statement.run())
                return failWith(statement.errorText());
            statementMetadata.bindInt(2, num);
            statementMetadata.bindText(3, query.sqlstate);
            statementMetadata.bindText(4, query.mode);
            if (!statementMetadata.run())
                return failWith(statementMetadata.errorText());
        }
    }

    session.finish();
    metadata.finish();
    if (!db.commit()) {
        setError(error, archiveFailureReason(db, db.lastError().text()));
        db.rollback();
        return false;
    }
    return true;
}

} // namespace

bool saveArchivedSession(QSqlDatabase& db, const SessionData& data,
                         const QList<QString>& sessionRow, QString* error)
{
    return writeSession(db, sessionRow, data, data.queries, error);
}

bool saveArchivedSession(QSqlDatabase& db, const ArchiveSessionCopy& session, QString* error)
{
    return writeSession(db, session.fields.toRow(), session, session.queries, error);
}

bool deleteArchivedSession(QSqlDatabase& db, const QString& id, QString* error)
{
    return deleteArchivedSessions(db, {id}, error);
}

bool deleteArchivedSessions(QSqlDatabase& db, const QStringList& ids, QString* error)
{
    QString lookupError;
    const bool metadata = hasMetadataTables(db, &lookupError);
    if (!lookupError.isEmpty()) {
        setError(error, lookupError);
        return false;
    }
    // The triggers take the metadata with its rows; metadata left behind by a delete that once
    // ran without them would make a later save of the same id fail on its key, so it goes too.
    QStringList statements = {QStringLiteral("DELETE FROM queries WHERE id=?"),
                              QStringLiteral("DELETE FROM sessions WHERE id=?")};
    if (metadata)
        statements << QStringLiteral("DELETE FROM query_metadata WHERE id=?")
                   << QStringLiteral("DELETE FROM session_metadata WHERE id=?");
    // A session may have no statements, but its sessions row must go: an id that removes none
    // does not name a row as it is stored, and the panel's row would come back.
    return runInOneTransaction(db, statements, error, &ids, 1);
}

bool clearArchivedSessions(QSqlDatabase& db, QString* error)
{
    QString lookupError;
    const bool metadata = hasMetadataTables(db, &lookupError);
    if (!lookupError.isEmpty()) {
        setError(error, lookupError);
        return false;
    }
    QStringList statements
        = {QStringLiteral("DELETE FROM queries"), QStringLiteral("DELETE FROM sessions")};
    if (metadata)
        statements << QStringLiteral("DELETE FROM query_metadata")
                   << QStringLiteral("DELETE FROM session_metadata");
    return runInOneTransaction(db, statements, error);
}

bool setArchivedComment(QSqlDatabase& db, const QString& id, const QString& comment, QString* error)
{
    QSqlQuery query(db);
    if (!query.prepare(QStringLiteral("UPDATE sessions SET comment=? WHERE id=?"))) {
        setError(error, failureText(query, db));
        return false;
    }
    query.addBindValue(comment);
    query.addBindValue(id);
    if (!query.exec()) {
        setError(error, archiveFailureReason(db, failureText(query, db)));
        return false;
    }
    if (query.numRowsAffected() < 1) {
        setError(error, QStringLiteral("No archived session %1").arg(id));
        return false;
    }
    return true;
}
