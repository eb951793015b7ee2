// What the session archive's files share below their public calls (sessions/sessionarchive.h):
// the names of its columns, how a failure is worded, the connection's own SQLite handle with one
// prepared statement on it, and running statements in one transaction. Only the archive's own
// files include this.
#pragma once

#include "sessions/sessionarchive.h"

#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

#include <sqlite3.h>

#include <sys/types.h>

#include <utility>
#include <vector>

namespace archivesql {

// What became of an archive that others could read (see archivecopy.cpp).
struct ArchivePrivacy
{
    enum class Outcome {
        // No file of the archive was open to the group or others, and no replacement was due:
        // nothing was done.
        Private,
        // Its files are owner-only now, and its copy is to be made (replaceArchiveByCopy) once
        // it is known to be an archive, or it is left as it was (abandonArchiveCopy).
        Due,
        // The archive was replaced by an owner-only copy of itself.
        Replaced,
        // Another program's lock kept it from being copied: it was left as it was.
        Locked,
        // It stays as it was, open to others (a folder that cannot be written, a full disk):
        // `reason` says why.
        Failed,
        // A file of the archive belongs to another user (`reason` names it): it keeps its place.
        NotOwned,
        // The archive's -wal file went and its copy could not take its place (`reason`): the
        // copy waits beside it for the next start, and the archive is not opened until then.
        Stuck,
    };
    Outcome outcome = Outcome::Private;
    QString reason;
};

// An archive on its way to an owner-only copy of itself: its files and their modes as found.
struct ArchiveCopyPlan
{
    QString path; // empty once nothing is under way
    std::vector<std::pair<QString, mode_t>> modes;
};

// Before SQLite reads the archive `path`: when one of its files is open to the group or others,
// or `replace` says a replacement is still due, the replacement begins (Due): the archive is
// marked as being replaced and its files are made owner-only, so that no new descriptor reaches
// them and the files SQLite creates beside it while reading are owner-only too.
[[nodiscard]] ArchivePrivacy prepareArchiveCopy(const QString& path, bool replace,
                                                ArchiveCopyPlan* plan);
// Once the archive is known to be one: copies it into a new owner-only file that takes its place,
// so that no descriptor opened before reaches what is written afterwards. `connectOptions` are
// those of the connection that opens it (its lock timeout).
[[nodiscard]] ArchivePrivacy replaceArchiveByCopy(ArchiveCopyPlan& plan,
                                                  const QString& connectOptions);
// Leaves the archive of `plan` as it was found: its files get their modes back. When the
// replacement is `stillDue` (the archive could not be copied now), the mark stays, so that the
// next opening tries again.
void abandonArchiveCopy(ArchiveCopyPlan& plan, bool stillDue);
// Before anything opens the archive `path`: a whole copy that a crash kept from taking the
// archive's place takes it now (`finished`); a partial one is removed, and `unfinished` says that
// the archive is still to be replaced. False, with the system's reason, when a whole copy could not
// take the archive's place: the archive must not be opened then.
[[nodiscard]] bool finishInterruptedCopy(const QString& path, bool* unfinished, bool* finished,
                                         QString* reason);

// Columns every archive has had; `error` is the one later formats added to both tables.
extern const QStringList kSessionsColumns;
extern const QStringList kQueriesColumns;
inline const QString kErrorColumn = QStringLiteral("error");
// The ten texts of a sessions row, in table order.
extern const QStringList kSessionRowColumns;
inline constexpr qsizetype kSessionRowSize = 10;

void setError(QString* error, const QString& text);
// The failing statement's error when it has one, else the connection's.
[[nodiscard]] QString failureText(const QSqlQuery& query, const QSqlDatabase& db);
// Prepares `sql`, forward only, binds the session id to its one placeholder and runs it; on a
// failure `error` gets the reason and the result is false.
[[nodiscard]] bool runForSession(QSqlQuery& query, const QString& sql, const QString& id,
                                 const QSqlDatabase& db, QString* error);
// Whether SQLite refused because another connection holds a lock on the file (SQLITE_BUSY,
// SQLITE_LOCKED and their extended codes): the file is fine, only not available now.
[[nodiscard]] bool isLockError(const QSqlError& error);
// The system's reason why `file` cannot be written, empty when it can.
[[nodiscard]] QString unwritableReason(const QString& file);
// Column names of a table, in lower case.
[[nodiscard]] bool tableColumns(QSqlDatabase& db, const QString& table, QSet<QString>* columns,
                                QString* error);
// Whether the file has the metadata tables. An older archive whose upgrade could not run (a
// read-only or full disk, a lock) lacks them: its sessions are read with the defaults a missing
// metadata row gives, instead of not at all.
[[nodiscard]] bool hasMetadataTables(QSqlDatabase& db, QString* error);
// session_metadata's count of statements not kept, added after the metadata tables: a file whose
// upgrade could not run, or that an older version created, may lack it.
inline const QString kNotKeptColumn = QStringLiteral("notkept");
// Whether session_metadata has kNotKeptColumn (false without the table, or when it cannot be
// read).
[[nodiscard]] bool hasNotKeptColumn(QSqlDatabase& db);
// Number of an id text; 0 when it is not a number or beyond the ids the registry gives out (never
// cut to fewer bits, which would make it another session's id).
[[nodiscard]] SessionId idNumber(const QString& text);

// The connection's own SQLite handle, or null. The per-statement loops of saving and reading run
// on it: Qt's positional binding formats and hashes a placeholder name for every bound value and
// hands each column back as a QVariant of text, which made a session of 100,000 statements take
// two to three times as long as SQLite itself. The build checks that Qt's SQLite driver and these
// files use the one SQLite library, and the handle is only used on the connection's thread.
[[nodiscard]] sqlite3* nativeHandle(const QSqlDatabase& db);

// Whether closing `db` as the last connection to a file in WAL mode copies the pages the -wal file
// holds into the file, as SQLite does by default. Off until the archive is known sound and
// writable: a file being checked, a damaged one or one that is not an archive is not written by
// closing it either, and its -wal file stays as it was found.
void setCheckpointOnClose(const QSqlDatabase& db, bool allowed);

// One prepared statement on the native handle, finalised with the object.
class NativeStatement
{
public:
    NativeStatement(sqlite3* db, const QString& sql) : db(db)
    {
        const QByteArray text = sql.toUtf8();
        if (sqlite3_prepare_v2(db, text.constData(), int(text.size()), &stmt, nullptr)
            != SQLITE_OK) {
            sqlite3_finalize(stmt);
            stmt = nullptr;
        }
    }
    ~NativeStatement() { sqlite3_finalize(stmt); }
    NativeStatement(const NativeStatement&) = delete;
    NativeStatement& operator=(const NativeStatement&) = delete;

    [[nodiscard]] bool isValid() const { return stmt != nullptr; }
    [[nodiscard]] QString errorText() const { return QString::fromUtf8(sqlite3_errmsg(db)); }

    // Texts bind as the Qt driver binds them: a null text as NULL, else as UTF-16 that SQLite
    // stores as UTF-8. `text` must outlive the next step. Read through constData(), never
    // utf16(): for a string whose characters are not its own (a literal's, made once and pooled
    // by a session) utf16() copies them and rewrites the string object in place, while the GUI
    // thread may be reading that very object. SQLite takes the length, so no terminator is needed.
    void bindText(int index, const QString& text)
    {
        if (text.isNull())
            sqlite3_bind_null(stmt, index);
        else
            sqlite3_bind_text16(stmt, index, text.constData(), int(text.size() * 2), SQLITE_STATIC);
    }
    // A statement text as it is kept (UTF-8); it outlives the run of the statement.
    void bindText(int index, const SqlText& text)
    {
        if (text.isNull()) {
            sqlite3_bind_null(stmt, index);
            return;
        }
        const QByteArrayView utf8 = text.utf8();
        sqlite3_bind_text64(stmt, index, utf8.data(), sqlite3_uint64(utf8.size()), SQLITE_STATIC,
                            SQLITE_UTF8);
    }
    void bindTransientText(int index, const QString& text)
    {
        sqlite3_bind_text16(stmt, index, text.constData(), int(text.size() * 2), SQLITE_TRANSIENT);
    }
    void bindInt(int index, qint64 value) { sqlite3_bind_int64(stmt, index, value); }
    void bindDouble(int index, double value) { sqlite3_bind_double(stmt, index, value); }

    // Runs an insert; the statement is ready for the next binding afterwards.
    [[nodiscard]] bool run()
    {
        const int result = sqlite3_step(stmt);
        sqlite3_reset(stmt);
        return result == SQLITE_DONE;
    }
    [[nodiscard]] bool next() { return (rc = sqlite3_step(stmt)) == SQLITE_ROW; }
    [[nodiscard]] bool failed() const { return rc != SQLITE_ROW && rc != SQLITE_DONE; }

    [[nodiscard]] int columnCount() const { return sqlite3_column_count(stmt); }
    [[nodiscard]] QString columnName(int column) const
    {
        return QString::fromUtf8(sqlite3_column_name(stmt, column));
    }
    [[nodiscard]] QString text(int column) const
    {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
        if (!bytes)
            return {};
        return QString::fromUtf8(bytes, sqlite3_column_bytes(stmt, column));
    }
    // A text column's bytes as SQLite holds them, valid until the next step: a null view for
    // NULL, an empty one for ''.
    [[nodiscard]] QByteArrayView bytes(int column) const
    {
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
        if (!data)
            return {};
        return QByteArrayView(data, sqlite3_column_bytes(stmt, column));
    }
    [[nodiscard]] double number(int column) const { return sqlite3_column_double(stmt, column); }
    [[nodiscard]] qint64 integer(int column) const { return sqlite3_column_int64(stmt, column); }
    // A flag as QVariant reads a text: false for NULL, empty, "0" and "false", true otherwise.
    [[nodiscard]] bool flag(int column) const
    {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
        if (!bytes)
            return false;
        const QLatin1StringView text(bytes, sqlite3_column_bytes(stmt, column));
        return !text.isEmpty() && text != QLatin1String("0")
            && text.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0;
    }

    sqlite3_stmt* stmt = nullptr;

private:
    sqlite3* db = nullptr;
    int rc = SQLITE_OK;
};

// Runs the statements in one transaction: each once, or, given `ids`, once per id bound to its one
// placeholder. All of them take effect, or none (the first failure rolls back and is reported).
// Given `rowFor`, the statement of that index must change a row for every id, or the id names
// nothing and that is a failure too.
template<typename Statements>
bool runInOneTransaction(QSqlDatabase& db, const Statements& statements, QString* error,
                         const QStringList* ids = nullptr, qsizetype rowFor = -1)
{
    if (!db.transaction()) {
        setError(error, archiveFailureReason(db, db.lastError().text()));
        return false;
    }
    qsizetype index = 0;
    for (const QString& text : statements) {
        QSqlQuery query(db);
        bool ok = true;
        QString failure;
        if (ids == nullptr) {
            ok = query.exec(text);
        } else {
            ok = query.prepare(text);
            for (qsizetype i = 0; ok && i < ids->size(); ++i) {
                query.bindValue(0, ids->at(i));
                ok = query.exec();
                if (ok && index == rowFor && query.numRowsAffected() < 1) {
                    ok = false;
                    failure = QStringLiteral("No archived session has the id %1; nothing was "
                                             "deleted.")
                                  .arg(ids->at(i));
                }
            }
        }
        if (!ok) {
            setError(error,
                     failure.isEmpty() ? archiveFailureReason(db, failureText(query, db))
                                       : failure);
            query.finish();
            db.rollback();
            return false;
        }
        ++index;
    }
    if (!db.commit()) {
        setError(error, archiveFailureReason(db, db.lastError().text()));
        db.rollback();
        return false;
    }
    return true;
}

} // namespace archivesql
