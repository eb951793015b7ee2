// The session archive against bare SQLite: saving and reading back one session of N statements
// through the archive store (Qt's SQLite driver, QVariant bindings, Query records) and through the
// SQLite C interface doing the same inserts and selects with prepared statements in one
// transaction, each on its own archive file of the same schema. Sides alternate, and each time is
// the median of its rounds.
//
//   bench_archive --statements N --rounds R
//
// Prints one line: "statements=N rounds=R save_ms=X bare_save_ms=X save_vs_bare=R read_ms=X
// bare_read_ms=X read_vs_bare=R".
#include "sessions/sessionarchive.h"
#include "sessions/sessiondata.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

std::unique_ptr<SessionData> makeSession(int statements)
{
    auto data = std::make_unique<SessionData>();
    data->dbName = QStringLiteral("shop");
    for (int i = 0; i < statements; ++i) {
        auto q = std::make_unique<Query>();
        q->query = QStringLiteral("SELECT o.id, o.total, c.name FROM orders o JOIN customers c ON "
                                  "c.id = o.customer WHERE o.id = %1")
                       .arg(i);
        q->elapsedMs = 0.05 + (i % 97) * 0.731;
        q->rows = quint32(i % 13);
        q->responseKb = float(i % 29) * 0.125f;
        q->requestKb = 0.0625f;
        q->db = QStringLiteral("shop");
        q->error = i % 50 == 0;
        q->sqlstate = q->error ? QStringLiteral("42S02") : QString();
        q->mode = QString();
        data->append(std::move(q));
    }
    return data;
}

QList<QString> sessionRow(const QString& id)
{
    return {id,
            QStringLiteral("01.02.24 10:00"),
            QStringLiteral("shop"),
            QStringLiteral("app"),
            QStringLiteral("100"),
            QStringLiteral("00:00:01.250"),
            QStringLiteral("7"),
            QStringLiteral("1,234.500"),
            QString(),
            QStringLiteral("yes")};
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The reference: the same statements through the C interface.
class Bare
{
public:
    explicit Bare(const QString& path) { sqlite3_open(path.toUtf8().constData(), &db); }
    ~Bare() { sqlite3_close(db); }

    bool save(const SessionData& data, const QList<QString>& row)
    {
        double sum = 0;
        double largest = 1.0;
        for (const auto& q : data.queries) {
            sum += q->elapsedMs;
            largest = std::max(largest, q->elapsedMs);
        }
        const QByteArray id = row.first().toUtf8();
        bool ok = exec("BEGIN");
        sqlite3_stmt* s = prepare("INSERT INTO sessions (id,datetime,db,user,queries,elapsed,rows,"
                                  "receivedKb,comment,error) VALUES (?,?,?,?,?,?,?,?,?,?)");
        std::vector<QByteArray> texts;
        for (const QString& field : row)
            texts.push_back(field.toUtf8());
        for (int i = 0; i < 10; ++i)
            sqlite3_bind_text(s, i + 1, texts[std::size_t(i)].constData(),
                              int(texts[std::size_t(i)].size()), SQLITE_STATIC);
        ok = ok && sqlite3_step(s) == SQLITE_DONE;
        sqlite3_finalize(s);
        s = prepare("INSERT INTO session_metadata (id,dbtype,capturestatus,auth,authknown) VALUES "
                    "(?,?,?,?,?)");
        sqlite3_bind_text(s, 1, id.constData(), int(id.size()), SQLITE_STATIC);
        sqlite3_bind_int(s, 2, int(data.dbType));
        const QByteArray status = data.captureStatus.toUtf8();
        sqlite3_bind_text(s, 3, status.constData(), int(status.size()), SQLITE_STATIC);
        sqlite3_bind_int(s, 4, data.auth);
        sqlite3_bind_int(s, 5, data.authKnown);
        ok = ok && sqlite3_step(s) == SQLITE_DONE;
        sqlite3_finalize(s);
        sqlite3_stmt* q = prepare("INSERT INTO queries (id,num,time,timeAll,great,rows,send,get,"
                                  "query,db,error) VALUES (?,?,?,?,?,?,?,?,?,?,?)");
        sqlite3_stmt* m
            = prepare("INSERT INTO query_metadata (id,num,sqlstate,mode) VALUES (?,?,?,?)");
        sqlite3_int64 num = 0;
        for (const auto& query : data.queries) {
            ++num;
            const QByteArray text = query->query.toUtf8();
            const QByteArray db = query->db.toUtf8();
            const QByteArray sqlstate = query->sqlstate.toUtf8();
            const QByteArray mode = query->mode.toUtf8();
            sqlite3_bind_text(q, 1, id.constData(), int(id.size()), SQLITE_STATIC);
            sqlite3_bind_int64(q, 2, num);
            sqlite3_bind_double(q, 3, query->elapsedMs);
            sqlite3_bind_double(q, 4, sum > 0 ? query->elapsedMs / sum * 100.0 : 0.0);
            sqlite3_bind_int(q, 5, int(std::lround(query->elapsedMs / largest * 100.0)));
            sqlite3_bind_int64(q, 6, query->rows);
            sqlite3_bind_double(q, 7, double(query->responseKb));
            sqlite3_bind_double(q, 8, double(query->requestKb));
            sqlite3_bind_text(q, 9, text.constData(), int(text.size()), SQLITE_STATIC);
            sqlite3_bind_text(q, 10, db.constData(), int(db.size()), SQLITE_STATIC);
            sqlite3_bind_int(q, 11, query->error);
            ok = ok && sqlite3_step(q) == SQLITE_DONE;
            sqlite3_reset(q);
            sqlite3_bind_text(m, 1, id.constData(), int(id.size()), SQLITE_STATIC);
            sqlite3_bind_int64(m, 2, num);
            sqlite3_bind_text(m, 3, sqlstate.constData(), int(sqlstate.size()), SQLITE_STATIC);
            sqlite3_bind_text(m, 4, mode.constData(), int(mode.size()), SQLITE_STATIC);
            ok = ok && sqlite3_step(m) == SQLITE_DONE;
            sqlite3_reset(m);
        }
        sqlite3_finalize(q);
        sqlite3_finalize(m);
        return exec(ok ? "COMMIT" : "ROLLBACK") && ok;
    }

    // The session row, its metadata and its statements, each statement into a Query record.
    std::unique_ptr<SessionData> read(const QString& id)
    {
        const QByteArray key = id.toUtf8();
        auto data = std::make_unique<SessionData>();
        sqlite3_stmt* s = prepare(
            (archivedSessionsSelect() + QStringLiteral(" WHERE s.id=?")).toUtf8().constData());
        sqlite3_bind_text(s, 1, key.constData(), int(key.size()), SQLITE_STATIC);
        if (sqlite3_step(s) == SQLITE_ROW) {
            data->dbName = text(s, 2);
            data->totalRows = quint64(sqlite3_column_int64(s, 6));
        }
        sqlite3_finalize(s);
        s = prepare("SELECT COALESCE(m.dbtype,0),COALESCE(m.capturestatus,''),COALESCE(m.auth,1),"
                    "COALESCE(m.authknown,1) FROM sessions s LEFT JOIN session_metadata m ON "
                    "m.id=s.id WHERE s.id=?");
        sqlite3_bind_text(s, 1, key.constData(), int(key.size()), SQLITE_STATIC);
        if (sqlite3_step(s) == SQLITE_ROW) {
            data->dbType = Engine(sqlite3_column_int(s, 0));
            data->captureStatus = text(s, 1);
            data->auth = sqlite3_column_int(s, 2) != 0;
            data->authKnown = sqlite3_column_int(s, 3) != 0;
        }
        sqlite3_finalize(s);
        s = prepare((archivedQueriesSelect() + QStringLiteral(" WHERE q.id=? ORDER BY q.num+0"))
                        .toUtf8()
                        .constData());
        sqlite3_bind_text(s, 1, key.constData(), int(key.size()), SQLITE_STATIC);
        while (sqlite3_step(s) == SQLITE_ROW) {
            auto q = std::make_unique<Query>();
            q->elapsedMs = sqlite3_column_double(s, 2);
            q->timeSharePercent = float(sqlite3_column_double(s, 3));
            q->slowestPercent = sqlite3_column_int(s, 4);
            q->rows = quint32(sqlite3_column_int64(s, 5));
            q->responseKb = float(sqlite3_column_double(s, 6));
            q->requestKb = float(sqlite3_column_double(s, 7));
            q->query = text(s, 8);
            q->db = text(s, 9);
            q->error = sqlite3_column_int(s, 10) != 0;
            q->sqlstate = text(s, 11);
            q->mode = text(s, 12);
            data->totalRequestKb += double(q->requestKb);
            data->queries.push_back(std::move(q));
        }
        sqlite3_finalize(s);
        return data;
    }

private:
    static QString text(sqlite3_stmt* s, int column)
    {
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, column)),
                                 sqlite3_column_bytes(s, column));
    }

    sqlite3_stmt* prepare(const char* sql)
    {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
        return s;
    }

    bool exec(const char* sql)
    {
        return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    }

    sqlite3* db = nullptr;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("statements"), QStringLiteral("Statements per session."),
                      QStringLiteral("n"), QStringLiteral("100")});
    parser.addOption({QStringLiteral("rounds"), QStringLiteral("Rounds per side."),
                      QStringLiteral("n"), QStringLiteral("21")});
    parser.process(app);
    const int statements = parser.value(QStringLiteral("statements")).toInt();
    const int rounds = std::max(1, parser.value(QStringLiteral("rounds")).toInt());

    QTemporaryDir dir;
    const QString oursPath = dir.filePath(QStringLiteral("ours"));
    const QString barePath = dir.filePath(QStringLiteral("bare"));
    bool ok = true;
    {
        // Both files start as new archives of the same schema.
        QSqlDatabase setup
            = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("setup"));
        QString error;
        ok = openSessionArchive(setup, barePath, &error) && error.isEmpty();
        setup.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("setup"));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kArchiveConnectionName);
    QString error;
    ok = ok && openSessionArchive(db, oursPath, &error) && error.isEmpty();
    Bare bare(barePath);
    if (!ok) {
        std::fprintf(stderr, "cannot create the archives: %s\n", qPrintable(error));
        return 1;
    }

    const std::unique_ptr<SessionData> data = makeSession(statements);
    std::vector<double> save, bareSave, read, bareRead;
    std::size_t checksum = 0;
    QElapsedTimer clock;
    for (int round = 0; round < rounds; ++round) {
        const QString id = QStringLiteral("%1").arg(round + 1, 7, 10, QLatin1Char('0'));
        const QList<QString> row = sessionRow(id);
        // Alternate which side goes first, so that neither always meets a warm cache.
        for (int side = 0; side < 2; ++side) {
            const bool oursNow = (side == 0) == (round % 2 == 0);
            clock.start();
            if (oursNow)
                ok = ok && saveArchivedSession(db, *data, row, &error);
            else
                ok = ok && bare.save(*data, row);
            (oursNow ? save : bareSave).push_back(double(clock.nsecsElapsed()) / 1e6);
        }
        for (int side = 0; side < 2; ++side) {
            const bool oursNow = (side == 0) == (round % 2 == 0);
            clock.start();
            const std::unique_ptr<SessionData> back
                = oursNow ? readArchivedSession(db, id, &error) : bare.read(id);
            (oursNow ? read : bareRead).push_back(double(clock.nsecsElapsed()) / 1e6);
            ok = ok && back && back->queries.size() == data->queries.size();
            checksum += back ? back->queries.size() : 0;
        }
    }
    if (!ok) {
        std::fprintf(stderr, "archive round trip failed: %s\n", qPrintable(error));
        return 1;
    }
    const double s = median(save), bs = median(bareSave), r = median(read), br = median(bareRead);
    std::printf("statements=%d rounds=%d save_ms=%.3f bare_save_ms=%.3f save_vs_bare=%.2f "
                "read_ms=%.3f bare_read_ms=%.3f read_vs_bare=%.2f checksum=%zu\n",
                statements, rounds, s, bs, s / bs, r, br, r / br, checksum);
    db.close();
    return 0;
}
