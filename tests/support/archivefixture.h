// Archive files for the saved-session tests: a QSQLITE connection of the test's own on a real
// file, the fixture scripts of tests/data/archive, sessions with statements to save, and whole
// archive files written, damaged and read back as the program finds them at start-up.
#pragma once

#include "sessions/archivesessionrow.h"
#include "sessions/sessionarchive.h"
#include "sessions/sessiondata.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>

#include <cmath>
#include <limits>
#include <memory>

namespace archivetest {

inline const QString kFixtures = QStringLiteral(TESSIVO_TEST_DATA_DIR "/archive/");

// One QSQLITE connection of the test's own, removed with the object; opened on `path` when one is
// given. `options` replaces the default connect options.
class Connection
{
public:
    explicit Connection(const QString& path = QString(), const QString& options = QString())
        : name(QStringLiteral("archive-fixture-%1").arg(++serial))
    {
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        // A test that holds a lock from a second connection wants the failure at once.
        db.setConnectOptions(options.isEmpty() ? QStringLiteral("QSQLITE_BUSY_TIMEOUT=0")
                                               : options);
        if (!path.isEmpty()) {
            db.setDatabaseName(path);
            (void)db.open();
        }
    }
    ~Connection()
    {
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    QSqlDatabase db;

private:
    static inline int serial = 0;
    QString name;
};

// Writes the archive `path` (created when missing) holding the sessions `ids`, each with
// `statements` statements, through a connection of its own that is gone on return.
[[nodiscard]] bool writeArchive(const QString& path, const QStringList& ids, int statements = 0);

// The comment of session 0000050 that writeArchiveLeftInWalMode leaves in the -wal file alone.
inline const QString kWalComment = QStringLiteral("only in the -wal file");

// Writes at `path` an archive holding session 0000050 (damaged or not) as a program that ended
// without closing leaves it: in WAL mode, with its last commit (kWalComment) only in its -wal
// file.
[[nodiscard]] bool writeArchiveLeftInWalMode(const QString& path, bool damaged = false);

// Damages the archive `path` as a lost page does: the file gains a page that no table or index
// uses. SQLite's quick check fails ("Page N is never used"), while every table still reads, so a
// damaged archive still lists and reopens its sessions. No connection may hold the file open.
[[nodiscard]] bool damageArchive(const QString& path);

// The session ids archived in `path`, read through a read-only connection of its own, in id text
// order.
[[nodiscard]] QStringList archivedIds(const QString& path);

// The bytes of the file `path`, empty when it cannot be read.
[[nodiscard]] QByteArray fileBytes(const QString& path);

// The file format's read version (byte 18 of the header): 1 for a file in rollback mode, 2 for a
// file in WAL mode; 0 when the file cannot be read.
inline int journalVersion(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray header = file.read(19);
    return header.size() == 19 ? int(header.at(18)) : 0;
}

// The suffixes of the files SQLite keeps beside a database in WAL mode.
inline const QStringList kWalFiles = {QStringLiteral("-wal"), QStringLiteral("-shm")};

// Neither the group nor others may do anything with the file.
inline bool isOwnerOnly(const QString& path)
{
    const QFileDevice::Permissions groupOrOther = QFileDevice::ReadGroup | QFileDevice::WriteGroup
        | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther
        | QFileDevice::ExeOther;
    return (QFileInfo(path).permissions() & groupOrOther) == QFileDevice::Permissions();
}

// Runs an SQL script of tests/data/archive: one statement per line ending with ';', "--" lines
// are comments. A statement that fails is named in a warning.
inline bool runScript(const QString& dbPath, const QString& script)
{
    QFile file(kFixtures + script);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    Connection c(dbPath);
    if (!c.db.isOpen())
        return false;
    QString statement;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1String("--")) || line.trimmed().isEmpty())
            continue;
        statement += line;
        if (!statement.endsWith(QLatin1Char(';'))) {
            statement += QLatin1Char('\n');
            continue;
        }
        QSqlQuery query(c.db);
        if (!query.exec(statement)) {
            qWarning("%s: %s", qPrintable(statement), qPrintable(query.lastError().text()));
            return false;
        }
        statement.clear();
    }
    return true;
}

// Every row of a statement as texts, NULL as "<null>".
inline QList<QStringList> rows(const QSqlDatabase& db, const QString& sql)
{
    QList<QStringList> result;
    QSqlQuery query(db);
    if (!query.exec(sql)) {
        result << QStringList {QStringLiteral("error: ") + query.lastError().text()};
        return result;
    }
    while (query.next()) {
        QStringList row;
        for (int i = 0; i < query.record().count(); ++i)
            row << (query.isNull(i) ? QStringLiteral("<null>") : query.value(i).toString());
        result << row;
    }
    return result;
}

inline int count(const QSqlDatabase& db, const QString& sql)
{
    return rows(db, sql).value(0).value(0).toInt();
}

// Rows of all four tables that belong to `id`.
inline int rowsOfSession(const QSqlDatabase& db, const QString& id)
{
    int n = 0;
    for (const char* table : {"sessions", "session_metadata", "queries", "query_metadata"})
        n += count(
            db,
            QStringLiteral("SELECT COUNT(*) FROM %1 WHERE id='%2'").arg(QLatin1String(table), id));
    return n;
}

// A session of `engine` whose statements have the given texts, the first taking `firstElapsedMs`
// and each next one a millisecond more. Every second statement failed on a missing table, with
// that engine's SQLSTATE; on PostgreSQL those went through the extended protocol.
inline std::unique_ptr<SessionData>
sessionOf(const QStringList& texts, Engine engine = Engine::MariaDB, double firstElapsedMs = 1.0)
{
    const bool postgres = engine == Engine::PostgreSQL;
    auto data = std::make_unique<SessionData>();
    data->dbType = engine;
    int i = 0;
    for (const QString& text : texts) {
        auto q = std::make_unique<Query>();
        q->query = text;
        q->elapsedMs = firstElapsedMs + i;
        q->rows = quint32(i);
        q->responseKb = 0.5f;
        q->requestKb = 0.25f;
        q->db = QStringLiteral("shop");
        if (i % 2)
            q->sqlstate = postgres ? QStringLiteral("42P01") : QStringLiteral("42S02");
        q->mode = postgres && i % 2 ? QStringLiteral("extended") : QStringLiteral("simple");
        q->error = i % 2;
        data->append(std::move(q));
        ++i;
    }
    return data;
}

namespace detail {

// Equality as QCOMPARE has it for floating-point values: fuzzy, and a zero expected value only
// matches a value that is itself about zero.
template<typename T>
[[nodiscard]] bool sameFloating(T actual, T expected)
{
    switch (std::fpclassify(expected)) {
    case FP_INFINITE:
        return (expected < 0) == (actual < 0) && std::fpclassify(actual) == FP_INFINITE;
    case FP_NAN:
        return std::isnan(actual);
    case FP_SUBNORMAL:
    case FP_ZERO:
        return qFuzzyIsNull(actual);
    default:
        return qFuzzyIsNull(expected) ? qFuzzyIsNull(actual) : qFuzzyCompare(actual, expected);
    }
}

template<typename T>
[[nodiscard]] QString floatingText(T value)
{
    return QString::number(double(value), 'g', std::numeric_limits<T>::max_digits10);
}

inline QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

inline QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace detail

// The first statement of `copy` that differs from the one of `original` at its position, named by
// its 0-based position and the first differing field with both values, the original's first:
// "statement 3: elapsedMs 1.5 != 2.5". Empty when both sessions hold the same statements in every
// field the archive keeps. Numbers compare as QCOMPARE compares them.
inline QString statementDifference(const SessionData& original, const SessionData& copy)
{
    if (original.queries.size() != copy.queries.size())
        return QStringLiteral("statement count %1 != %2")
            .arg(original.queries.size())
            .arg(copy.queries.size());
    using detail::boolText;
    using detail::floatingText;
    using detail::quoted;
    using detail::sameFloating;
    for (std::size_t i = 0; i < original.queries.size(); ++i) {
        const Query& a = *original.queries[i];
        const Query& b = *copy.queries[i];
        const auto differs = [i](const char* field, const QString& was, const QString& is) {
            return QStringLiteral("statement %1: %2 %3 != %4")
                .arg(i)
                .arg(QLatin1String(field), was, is);
        };
        if (b.query != a.query)
            return differs("query", quoted(a.query.toString()), quoted(b.query.toString()));
        if (!sameFloating(b.elapsedMs, a.elapsedMs))
            return differs("elapsedMs", floatingText(a.elapsedMs), floatingText(b.elapsedMs));
        if (b.rows != a.rows)
            return differs("rows", QString::number(a.rows), QString::number(b.rows));
        if (!sameFloating(b.responseKb, a.responseKb))
            return differs("responseKb", floatingText(a.responseKb), floatingText(b.responseKb));
        if (!sameFloating(b.requestKb, a.requestKb))
            return differs("requestKb", floatingText(a.requestKb), floatingText(b.requestKb));
        if (b.db != a.db)
            return differs("db", quoted(a.db), quoted(b.db));
        if (b.error != a.error)
            return differs("error", boolText(a.error), boolText(b.error));
        if (b.sqlstate != a.sqlstate)
            return differs("sqlstate", quoted(a.sqlstate), quoted(b.sqlstate));
        if (b.mode != a.mode)
            return differs("mode", quoted(a.mode), quoted(b.mode));
    }
    return {};
}

} // namespace archivetest
