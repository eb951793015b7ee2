// Archive files for the saved-session tests: a QSQLITE connection of the test's own on a real
// file, the fixture scripts of tests/data/archive, and sessions with statements to save.
#pragma once

#include "sessions/archivesessionrow.h"
#include "sessions/sessionarchive.h"
#include "sessions/sessiondata.h"

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>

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
inline QList<QStringList> rows(QSqlDatabase& db, const QString& sql)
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

inline int count(QSqlDatabase& db, const QString& sql)
{
    return rows(db, sql).value(0).value(0).toInt();
}

// Rows of all four tables that belong to `id`.
inline int rowsOfSession(QSqlDatabase& db, const QString& id)
{
    int n = 0;
    for (const char* table : {"sessions", "session_metadata", "queries", "query_metadata"})
        n += count(
            db,
            QStringLiteral("SELECT COUNT(*) FROM %1 WHERE id='%2'").arg(QLatin1String(table), id));
    return n;
}

// A session whose statements have the given texts.
inline std::unique_ptr<SessionData> sessionOf(const QStringList& texts, qint32 dbType = 1)
{
    auto data = std::make_unique<SessionData>();
    data->dbType = static_cast<Engine>(dbType);
    int i = 0;
    for (const QString& text : texts) {
        auto q = std::make_unique<Query>();
        q->query = text;
        q->elapsedMs = 1.0 + i;
        q->rows = quint32(i);
        q->responseKb = 0.5f;
        q->requestKb = 0.25f;
        q->db = QStringLiteral("shop");
        q->sqlstate = i % 2 ? QStringLiteral("42S02") : QString();
        q->mode = QStringLiteral("simple");
        q->error = i % 2;
        data->append(std::move(q));
        ++i;
    }
    return data;
}

} // namespace archivetest
