#include "sessions/archiveschema.h"

#include "sessions/archivesql.h"

#include <algorithm>

namespace archivesql {

const QString kCreateSystem = QStringLiteral("CREATE TABLE system (version_compatible VARCHAR)");
const QString kCreateSessions = QStringLiteral(
    "CREATE TABLE sessions (id VARCHAR PRIMARY KEY, datetime VARCHAR, db VARCHAR, user VARCHAR, "
    "queries VARCHAR, elapsed VARCHAR, rows VARCHAR, receivedKb VARCHAR, comment VARCHAR, error "
    "VARCHAR)");
const QString kCreateQueries = QStringLiteral(
    "CREATE TABLE queries (id VARCHAR, num INT, time VARCHAR, timeAll VARCHAR, great VARCHAR, "
    "rows VARCHAR, send VARCHAR, get VARCHAR, query VARCHAR, db VARCHAR, error VARCHAR, PRIMARY "
    "KEY (id, num))");
namespace {

const QString kMetadataStatements[] = {
    QStringLiteral("CREATE TABLE IF NOT EXISTS session_metadata (id TEXT PRIMARY KEY,dbtype "
                   "INTEGER,capturestatus TEXT,auth INTEGER,authknown INTEGER,notkept INTEGER)"),
    QStringLiteral("CREATE TABLE IF NOT EXISTS query_metadata (id TEXT,num INTEGER,sqlstate "
                   "TEXT,mode TEXT,PRIMARY KEY(id,num))"),
    QStringLiteral("CREATE TRIGGER IF NOT EXISTS delete_session_metadata AFTER DELETE ON sessions "
                   "BEGIN DELETE FROM session_metadata WHERE id=OLD.id; END"),
    QStringLiteral("CREATE TRIGGER IF NOT EXISTS delete_query_metadata AFTER DELETE ON queries "
                   "BEGIN DELETE FROM query_metadata WHERE id=OLD.id AND num=OLD.num; END"),
};

// Files without a version row predate the `system` table; "3.0" lacks sessions.error. A "4.0"
// file may still lack a column: an earlier upgrade of files without a version row added
// queries.error alone and marked them "4.0" all the same. Any other version is not ours to
// change: such a file is used as it is, with its version and columns left alone.
bool knownVersion(const ArchiveShape& shape)
{
    return !shape.hasVersionRow || shape.version == QLatin1String("3.0")
        || shape.version == kArchiveVersion;
}

// Brings a file of a known version to the current format in one transaction: missing tables and
// columns first, the version last, so a file is never marked current without its columns. A file
// of another version only gains the tables it lacks.
QStringList upgradeStatements(const ArchiveShape& shape)
{
    const bool known = knownVersion(shape);
    QStringList statements;
    if (!shape.hasSystem)
        statements << kCreateSystem;
    if (!shape.hasSessions)
        statements << kCreateSessions;
    else if (known && !shape.sessionsHasError)
        statements << QStringLiteral("ALTER TABLE sessions ADD error VARCHAR");
    if (!shape.hasQueries)
        statements << kCreateQueries;
    else if (known && !shape.queriesHasError)
        statements << QStringLiteral("ALTER TABLE queries ADD error VARCHAR");
    if (!shape.hasVersionRow)
        statements << QStringLiteral("INSERT INTO system VALUES('4.0')");
    else if (shape.version == QLatin1String("3.0"))
        statements << QStringLiteral("UPDATE system SET version_compatible='4.0'");
    return statements;
}

} // namespace

QString readShape(QSqlDatabase& db, ArchiveShape* shape)
{
    QSqlQuery master(db);
    master.setForwardOnly(true);
    if (!master.exec(QStringLiteral("SELECT type,name FROM sqlite_master"))) {
        shape->locked = isLockError(master.lastError());
        return failureText(master, db);
    }
    bool anyTable = false;
    int metadataObjects = 0;
    while (master.next()) {
        const QString type = master.value(0).toString();
        const QString name = master.value(1).toString();
        if (name == QLatin1String("session_metadata") || name == QLatin1String("query_metadata")
            || name == QLatin1String("delete_session_metadata")
            || name == QLatin1String("delete_query_metadata"))
            ++metadataObjects;
        const bool ours = name == QLatin1String("system") || name == QLatin1String("sessions")
            || name == QLatin1String("queries");
        if (ours && type != QLatin1String("table"))
            return QStringLiteral("%1 is a %2, not a table").arg(name, type);
        if (type == QLatin1String("table"))
            anyTable = true;
        if (type != QLatin1String("table"))
            continue;
        shape->hasSystem |= name == QLatin1String("system");
        shape->hasSessions |= name == QLatin1String("sessions");
        shape->hasQueries |= name == QLatin1String("queries");
    }
    master.finish();
    shape->hasMetadata = metadataObjects == 4;
    shape->metadataHasNotKept = hasNotKeptColumn(db);
    if (anyTable && !shape->hasSystem && !shape->hasSessions && !shape->hasQueries)
        return QStringLiteral("it holds no session tables");

    const auto checkColumns
        = [&](const QString& table, const QStringList& required, bool* hasError) -> QString {
        QSet<QString> columns;
        QString error;
        if (!tableColumns(db, table, &columns, &error))
            return error;
        for (const QString& column : required) {
            if (!columns.contains(column.toLower()))
                return QStringLiteral("table %1 has no column %2").arg(table, column);
        }
        if (hasError)
            *hasError = columns.contains(kErrorColumn);
        return {};
    };
    if (shape->hasSessions) {
        if (QString problem
            = checkColumns(QStringLiteral("sessions"), kSessionsColumns, &shape->sessionsHasError);
            !problem.isEmpty())
            return problem;
    }
    if (shape->hasQueries) {
        if (QString problem
            = checkColumns(QStringLiteral("queries"), kQueriesColumns, &shape->queriesHasError);
            !problem.isEmpty())
            return problem;
    }
    if (shape->hasSystem) {
        if (QString problem = checkColumns(QStringLiteral("system"),
                                           {QStringLiteral("version_compatible")}, nullptr);
            !problem.isEmpty())
            return problem;
        QSqlQuery version(db);
        version.setForwardOnly(true);
        if (!version.exec(QStringLiteral("SELECT version_compatible FROM system"))) {
            shape->locked = isLockError(version.lastError());
            return failureText(version, db);
        }
        if (version.next()) {
            shape->hasVersionRow = true;
            shape->version = version.value(0).toString();
        }
    }
    return {};
}

bool upgradeArchive(QSqlDatabase& db, const ArchiveShape& shape, QString* error)
{
    const QStringList statements = upgradeStatements(shape);
    if (statements.isEmpty())
        return true;
    return runInOneTransaction(db, statements, error);
}

bool needsUpgrade(const ArchiveShape& shape)
{
    return !shape.hasMetadata || !shape.metadataHasNotKept || !upgradeStatements(shape).isEmpty();
}

} // namespace archivesql

using namespace archivesql;

bool ensureArchiveMetadata(QSqlDatabase& db, QString* error)
{
    QStringList statements(std::begin(kMetadataStatements), std::end(kMetadataStatements));
    // A session_metadata table that an older version made gains the count; a nullable column
    // at the end, which those versions neither write nor read.
    QSet<QString> columns;
    if (!tableColumns(db, QStringLiteral("session_metadata"), &columns, error))
        return false;
    if (!columns.isEmpty() && !columns.contains(kNotKeptColumn))
        statements
            << QStringLiteral("ALTER TABLE session_metadata ADD %1 INTEGER").arg(kNotKeptColumn);
    return runInOneTransaction(db, statements, error);
}

SessionId archivedLastId(QSqlDatabase& db)
{
    const std::vector<SessionId> ids = archivedSessionIds(db);
    return ids.empty() ? 0 : ids.back();
}

std::vector<SessionId> archivedSessionIds(QSqlDatabase& db)
{
    std::vector<SessionId> ids;
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT id FROM sessions")))
        return ids;
    while (query.next()) {
        if (const SessionId id = idNumber(query.value(0).toString()); id != 0)
            ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

bool archiveHoldsId(QSqlDatabase& db, const QString& id)
{
    QStringList tables = {QStringLiteral("sessions"), QStringLiteral("queries")};
    if (QString ignored; hasMetadataTables(db, &ignored))
        tables << QStringLiteral("session_metadata") << QStringLiteral("query_metadata");
    QStringList selects;
    for (const QString& table : std::as_const(tables))
        selects << QStringLiteral("SELECT 1 FROM %1 WHERE id=?").arg(table);
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // Each table's key starts with the id: one index lookup each.
    if (!query.prepare(selects.join(QStringLiteral(" UNION ALL ")) + QStringLiteral(" LIMIT 1")))
        return false;
    for (int i = 0; i < tables.size(); ++i)
        query.bindValue(i, id);
    return query.exec() && query.next();
}

SessionId freeArchiveId(QSqlDatabase& db, SessionId floor)
{
    const std::vector<SessionId> ids = archivedSessionIds(db);
    const auto isFree = [&](SessionId id) {
        return !std::binary_search(ids.begin(), ids.end(), id)
            && !archiveHoldsId(db, sessionIdText(id));
    };
    // Above the sessions, only rows left without their session (statements or metadata written
    // by an older version) can carry an id: a few steps at most.
    for (SessionId id = std::max(floor, ids.empty() ? 0 : ids.back()); id < kMaxSessionId;) {
        if (isFree(++id))
            return id;
    }
    for (SessionId id = 1; id < kMaxSessionId; ++id) {
        if (isFree(id))
            return id;
    }
    return 0;
}
