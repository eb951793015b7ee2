// Reading the archive back: the session list, one session with its statements, the statement
// texts of a comparison, and the metadata of a session.
#include "sessions/sessionarchive.h"

#include "sessions/archivesql.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace archivesql;

namespace {

// A stored row count, 0 when it does not fit the 32 bits of the field.
quint32 rowCount(qint64 value)
{
    return value < 0 || value > qint64(std::numeric_limits<quint32>::max()) ? 0 : quint32(value);
}

QString queriesSelect(bool metadata)
{
    return metadata ? archivedQueriesSelect()
                    : QStringLiteral("SELECT q.*,'' AS sqlstate,'' AS mode FROM queries q");
}

// A statement text as the archive holds it, kept once in `texts`. Another program may have
// written bytes that are not UTF-8: those are kept as their decoding reads them.
SqlText statementText(TextPool& texts, QByteArrayView stored)
{
    if (stored.isNull() || stored.isValidUtf8())
        return texts.text(stored);
    return texts.text(QString::fromUtf8(stored));
}

// A stored count of statements not kept; another program's negative number counts as none.
quint64 notKeptCount(qint64 stored)
{
    return stored < 0 ? 0 : quint64(stored);
}

// `text` cut to `limit` UTF-16 units, never inside a surrogate pair; whether it was cut.
bool cutText(QString* text, qsizetype limit)
{
    if (text->size() <= limit)
        return false;
    qsizetype kept = limit;
    if (kept > 0 && text->at(kept - 1).isHighSurrogate())
        --kept;
    text->truncate(kept);
    return true;
}

} // namespace

QString archivedSessionsSelect()
{
    return QStringLiteral("SELECT s.*,COALESCE(m.dbtype,0) AS dbtype,COALESCE(m.capturestatus,'') "
                          "AS capturestatus FROM sessions s LEFT JOIN session_metadata m ON "
                          "s.id=m.id");
}

QString archivedQueriesSelect()
{
    return QStringLiteral("SELECT q.*,COALESCE(m.sqlstate,'') AS sqlstate,COALESCE(m.mode,'') AS "
                          "mode FROM queries q LEFT JOIN query_metadata m ON q.id=m.id AND "
                          "q.num=m.num");
}

bool readArchivedMetadata(QSqlDatabase& db, const QString& id, SessionData& data)
{
    QString lookupError;
    const bool metadata = hasMetadataTables(db, &lookupError);
    if (!lookupError.isEmpty())
        return false;
    const QString notKept = metadata && hasNotKeptColumn(db)
        ? QStringLiteral("COALESCE(m.notkept,0)")
        : QStringLiteral("0");
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(
            metadata ? QStringLiteral(
                           "SELECT COALESCE(m.dbtype,0),COALESCE(m.capturestatus,''),"
                           "COALESCE(m.auth,1),COALESCE(m.authknown,1),%1 FROM sessions s LEFT "
                           "JOIN session_metadata m ON m.id=s.id WHERE s.id=?")
                           .arg(notKept)
                     : QStringLiteral("SELECT 0,'',1,1,0 FROM sessions s WHERE s.id=?")))
        return false;
    query.addBindValue(id);
    if (!query.exec() || !query.next())
        return false;
    data.dbType = Engine(query.value(0).toInt());
    data.captureStatus = query.value(1).toString();
    data.auth = query.value(2).toBool();
    data.authKnown = query.value(3).toBool();
    data.notKept = notKeptCount(query.value(4).toLongLong());
    return true;
}

bool readArchivedSessions(QSqlDatabase& db, QList<ArchivedSessionRow>* rows, QString* error)
{
    QString lookupError;
    const bool metadata = hasMetadataTables(db, &lookupError);
    if (!lookupError.isEmpty()) {
        setError(error, lookupError);
        return false;
    }
    QSet<QString> present;
    if (!tableColumns(db, QStringLiteral("sessions"), &present, error))
        return false;
    // Each text is read up to the limit and one character more (to tell a longer one): a comment
    // of 50 MB written by another program would otherwise be read whole for every listing. The
    // id is read whole: it names the row. A file whose upgrade could not run lacks
    // sessions.error, and its rows read with an empty status.
    const QString limit = QString::number(kMaxCommentChars + 1);
    QStringList selected;
    for (const QString& name : kSessionRowColumns) {
        if (!present.contains(name.toLower()))
            continue;
        selected << (name == QLatin1String("id")
                         ? QStringLiteral("s.id")
                         : QStringLiteral("substr(s.%1,1,%2) AS %1").arg(name, limit));
    }
    const QString sql = QStringLiteral("SELECT ") + selected.join(QLatin1Char(','))
        + (metadata ? QStringLiteral(",COALESCE(m.dbtype,0) AS dbtype,substr(COALESCE("
                                     "m.capturestatus,''),1,%1) AS capturestatus,%2 AS notkept "
                                     "FROM sessions s LEFT JOIN session_metadata m ON s.id=m.id")
                          .arg(limit,
                               hasNotKeptColumn(db) ? QStringLiteral("COALESCE(m.notkept,0)")
                                                    : QStringLiteral("0"))
                    : QStringLiteral(",0 AS dbtype,'' AS capturestatus,0 AS notkept FROM "
                                     "sessions s"))
        + QStringLiteral(" ORDER BY CAST(s.id AS INTEGER),s.id");
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(sql)) {
        setError(error, failureText(query, db));
        return false;
    }
    const QSqlRecord record = query.record();
    QList<int> columns;
    for (const QString& name : kSessionRowColumns)
        columns << record.indexOf(name);
    const int dbType = record.indexOf(QStringLiteral("dbtype"));
    const int captureStatus = record.indexOf(QStringLiteral("capturestatus"));
    const int notKept = record.indexOf(kNotKeptColumn);
    const int commentField = int(kSessionRowColumns.indexOf(QStringLiteral("comment")));
    rows->clear();
    while (query.next()) {
        QList<QString> texts;
        texts.reserve(kSessionRowSize);
        for (int column : std::as_const(columns))
            texts << (column < 0 ? QString() : query.value(column).toString());
        ArchivedSessionRow row;
        for (qsizetype field = 1; field < texts.size(); ++field) {
            const bool cut = cutText(&texts[field], kMaxCommentChars);
            if (field == commentField)
                row.commentCut = cut;
        }
        row.fields = ArchivedSessionFields::fromRow(texts);
        row.dbType = Engine(query.value(dbType).toInt());
        row.captureStatus = query.value(captureStatus).toString();
        cutText(&row.captureStatus, kMaxCommentChars);
        row.notKept = notKeptCount(query.value(notKept).toLongLong());
        row.receivedKb = archivedReceivedKb(row.fields.receivedKb, std::nan(""));
        rows->append(row);
    }
    if (query.lastError().isValid()) {
        setError(error, query.lastError().text());
        return false;
    }
    query.finish();
    // A receivedKb text that reads in no format: the sum of the session's statement sizes.
    QSqlQuery total(db);
    total.setForwardOnly(true);
    if (!total.prepare(QStringLiteral("SELECT TOTAL(send) FROM queries WHERE id=?"))) {
        setError(error, failureText(total, db));
        return false;
    }
    for (ArchivedSessionRow& row : *rows) {
        if (!std::isnan(row.receivedKb))
            continue;
        total.bindValue(0, row.fields.id);
        row.receivedKb = total.exec() && total.next() ? total.value(0).toDouble() : 0;
        total.finish();
    }
    return true;
}

bool readArchivedSessionContent(QSqlDatabase& db, const QString& id,
                                ArchivedSessionContent* content, QString* error)
{
    QString lookupError;
    const bool withMetadata = hasMetadataTables(db, &lookupError);
    if (!lookupError.isEmpty()) {
        setError(error, lookupError);
        return false;
    }
    QSqlQuery session(db);
    // Only what the rebuilt session holds: the comment, which may be of any size, is not read.
    if (!runForSession(
            session,
            QStringLiteral(
                "SELECT s.id,s.db,s.elapsed,s.rows,s.receivedKb FROM sessions s WHERE s.id=?"),
            id, db, error))
        return false;
    if (!session.next()) {
        setError(error,
                 session.lastError().isValid() ? session.lastError().text()
                                               : QStringLiteral("No archived session %1").arg(id));
        return false;
    }
    const QSqlRecord record = session.record();
    const auto text = [&](const char* name) {
        return session.value(record.indexOf(QLatin1String(name))).toString();
    };
    ArchivedSessionContent* data = content;
    data->queries.clear();
    data->id = idNumber(text("id"));
    data->dbName = text("db");
    data->duration = QTime::fromString(text("elapsed"), QStringLiteral("hh:mm:ss.zzz"));
    data->totalRows = text("rows").toULongLong();
    const QString receivedKb = text("receivedKb");
    session.finish();
    SessionData metadata;
    if (!readArchivedMetadata(db, id, metadata)) {
        setError(error, QStringLiteral("No archived session %1").arg(id));
        return false;
    }

    data->dbType = metadata.dbType;
    data->captureStatus = metadata.captureStatus;
    data->auth = metadata.auth;
    data->authKnown = metadata.authKnown;
    data->notKept = metadata.notKept;

    sqlite3* handle = nativeHandle(db);
    if (!handle) {
        setError(error, QStringLiteral("The session archive is not an SQLite connection"));
        return false;
    }
    NativeStatement statements(
        handle, queriesSelect(withMetadata) + QStringLiteral(" WHERE q.id=? ORDER BY q.num+0"));
    if (!statements.isValid()) {
        setError(error, statements.errorText());
        return false;
    }
    statements.bindText(1, id);
    // Row: id, num, time, timeAll, great, rows, send, get, query, db, error, then the metadata
    // (sqlstate, mode) last; a file whose upgrade could not run has no error column.
    int errorColumn = -1;
    for (int column = 0; column < statements.columnCount(); ++column) {
        if (statements.columnName(column).compare(kErrorColumn, Qt::CaseInsensitive) == 0)
            errorColumn = column;
    }
    const int sqlstateColumn = statements.columnCount() - 2;
    const int modeColumn = statements.columnCount() - 1;
    double responseKb = 0;
    double requestKb = 0;
    double elapsedMs = 0;
    double slowestMs = 1.0;
    // Statements share their texts through the session's pool, as captured ones do: a statement
    // sent again costs no text of its own.
    TextPool& texts = data->texts;
    texts = TextPool();
    const auto shortText = [&](int column) { return texts.string(statements.text(column)); };
    while (statements.next()) {
        Query q;
        Query* query = &q;
        query->elapsedMs = statements.number(2);
        query->timeSharePercent = float(statements.number(3));
        query->slowestPercent
            = qint32(std::clamp<qint64>(statements.integer(4), std::numeric_limits<qint32>::min(),
                                        std::numeric_limits<qint32>::max()));
        query->rows = rowCount(statements.integer(5));
        query->responseKb = float(statements.number(6));
        query->requestKb = float(statements.number(7));
        query->query = statementText(texts, statements.bytes(8));
        query->db = shortText(9);
        query->error = errorColumn >= 0 && statements.flag(errorColumn);
        query->sqlstate = shortText(sqlstateColumn);
        query->mode = shortText(modeColumn);
        responseKb += double(query->responseKb);
        requestKb += double(query->requestKb);
        elapsedMs += query->elapsedMs;
        slowestMs = std::max(slowestMs, query->elapsedMs);
        data->queries.push_back(std::move(q));
    }
    if (statements.failed()) {
        setError(error, statements.errorText());
        return false;
    }
    // Totals of a rebuilt session: rows and received KiB from the session row, sent KiB and the
    // elapsed times (their sum and the slowest) from the statements.
    data->totalRequestKb = requestKb;
    data->totalElapsedMs = elapsedMs;
    data->maxElapsedMs = slowestMs;
    data->totalResponseKb = archivedReceivedKb(receivedKb, responseKb);
    return true;
}

std::unique_ptr<SessionData> sessionFromArchive(ArchivedSessionContent&& content)
{
    auto data = std::make_unique<SessionData>();
    data->id = content.id;
    data->dbName = std::move(content.dbName);
    data->duration = content.duration;
    data->totalRows = content.totalRows;
    data->totalRequestKb = content.totalRequestKb;
    data->totalResponseKb = content.totalResponseKb;
    data->totalElapsedMs = content.totalElapsedMs;
    data->maxElapsedMs = content.maxElapsedMs;
    data->dbType = content.dbType;
    data->captureStatus = std::move(content.captureStatus);
    data->auth = content.auth;
    data->authKnown = content.authKnown;
    data->notKept = content.notKept;
    data->texts = std::move(content.texts);
    data->queries = std::move(content.queries);
    return data;
}

std::unique_ptr<SessionData> readArchivedSession(QSqlDatabase& db, const QString& id,
                                                 QString* error)
{
    ArchivedSessionContent content;
    if (!readArchivedSessionContent(db, id, &content, error))
        return nullptr;
    return sessionFromArchive(std::move(content));
}

bool readArchivedStatementTexts(QSqlDatabase& db, const QString& id, QStringList* texts,
                                QString* error)
{
    texts->clear();
    QSqlQuery query(db);
    if (!runForSession(query, QStringLiteral("SELECT query FROM queries WHERE id=? ORDER BY num+0"),
                       id, db, error))
        return false;
    while (query.next())
        texts->append(query.value(0).toString());
    if (query.lastError().isValid()) {
        setError(error, query.lastError().text());
        texts->clear();
        return false;
    }
    return true;
}

double archivedReceivedKb(const QString& text, double statementsKb, const QLocale& system)
{
    bool ok = false;
    double value = system.toDouble(text, &ok);
    if (ok)
        return value;
    value = QLocale::c().toDouble(text, &ok);
    return ok ? value : statementsKb;
}
