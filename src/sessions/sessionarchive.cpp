#include "sessions/sessionarchive.h"

#include "sessions/sessiondata.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTime>
#include <QVariant>

#include <sqlite3.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace {

// The tables of the format, created exactly so. Older files lack the `error` columns and may lack
// `system`; the metadata tables came last and are created IF NOT EXISTS.
const QString kCreateSystem = QStringLiteral("CREATE TABLE system (version_compatible VARCHAR)");
const QString kCreateSessions = QStringLiteral(
    "CREATE TABLE sessions (id VARCHAR PRIMARY KEY, datetime VARCHAR, db VARCHAR, user VARCHAR, "
    "queries VARCHAR, elapsed VARCHAR, rows VARCHAR, receivedKb VARCHAR, comment VARCHAR, error "
    "VARCHAR)");
const QString kCreateQueries = QStringLiteral(
    "CREATE TABLE queries (id VARCHAR, num INT, time VARCHAR, timeAll VARCHAR, great VARCHAR, "
    "rows VARCHAR, send VARCHAR, get VARCHAR, query VARCHAR, db VARCHAR, error VARCHAR, PRIMARY "
    "KEY (id, num))");
const QString kMetadataStatements[] = {
    QStringLiteral("CREATE TABLE IF NOT EXISTS session_metadata (id TEXT PRIMARY KEY,dbtype "
                   "INTEGER,capturestatus TEXT,auth INTEGER,authknown INTEGER)"),
    QStringLiteral("CREATE TABLE IF NOT EXISTS query_metadata (id TEXT,num INTEGER,sqlstate "
                   "TEXT,mode TEXT,PRIMARY KEY(id,num))"),
    QStringLiteral("CREATE TRIGGER IF NOT EXISTS delete_session_metadata AFTER DELETE ON sessions "
                   "BEGIN DELETE FROM session_metadata WHERE id=OLD.id; END"),
    QStringLiteral("CREATE TRIGGER IF NOT EXISTS delete_query_metadata AFTER DELETE ON queries "
                   "BEGIN DELETE FROM query_metadata WHERE id=OLD.id AND num=OLD.num; END"),
};

// Columns every archive has had; `error` is the one later formats added to both tables.
const QStringList kSessionsColumns
    = {QStringLiteral("id"),   QStringLiteral("datetime"),   QStringLiteral("db"),
       QStringLiteral("user"), QStringLiteral("queries"),    QStringLiteral("elapsed"),
       QStringLiteral("rows"), QStringLiteral("receivedKb"), QStringLiteral("comment")};
const QStringList kQueriesColumns
    = {QStringLiteral("id"),      QStringLiteral("num"),   QStringLiteral("time"),
       QStringLiteral("timeAll"), QStringLiteral("great"), QStringLiteral("rows"),
       QStringLiteral("send"),    QStringLiteral("get"),   QStringLiteral("query"),
       QStringLiteral("db")};
const QString kErrorColumn = QStringLiteral("error");

// The ten texts of a sessions row, in table order.
const QStringList kSessionRowColumns = kSessionsColumns + QStringList {kErrorColumn};
constexpr qsizetype kSessionRowSize = 10;

// Every SQLite database file starts with this text and its terminating zero.
constexpr char kSqliteMagic[] = "SQLite format 3";

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// The failing statement's error when it has one, else the connection's.
QString failureText(const QSqlQuery& query, const QSqlDatabase& db)
{
    if (query.lastError().isValid())
        return query.lastError().text();
    return db.lastError().text();
}

// Whether SQLite refused because another connection holds a lock on the file (SQLITE_BUSY,
// SQLITE_LOCKED and their extended codes): the file is fine, only not available now.
bool isLockError(const QSqlError& error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok && ((code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED);
}

// The connection's own SQLite handle, or null (defined below).
sqlite3* nativeHandle(const QSqlDatabase& db);

// The system's reason why `file` cannot be written, empty when it can.
QString unwritableReason(const QString& file)
{
    // As the effective user: the one whose rights SQLite's own calls run with.
    if (::faccessat(AT_FDCWD, QFile::encodeName(file).constData(), W_OK, AT_EACCESS) == 0)
        return {};
    return QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(file), qt_error_string(errno));
}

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

QString notAnArchive(const QString& path, const QString& reason)
{
    return QStringLiteral("%1 is not a session archive (%2); it was left unchanged.")
        .arg(QDir::toNativeSeparators(path), reason);
}

QString lockedText(const QString& path)
{
    return QStringLiteral("The session archive %1 is locked by another program: saved sessions "
                          "can be neither listed nor saved while it holds the lock. The next use "
                          "of the archive tries again.")
        .arg(QDir::toNativeSeparators(path));
}

QString damagedText(const QString& path, const QString& reason)
{
    return QStringLiteral("The session archive %1 is damaged (%2). It was opened read-only: saved "
                          "sessions can still be listed and reopened, but nothing is saved, "
                          "commented or deleted in it. Move the file elsewhere and start the "
                          "program again to begin a new archive.")
        .arg(QDir::toNativeSeparators(path), reason);
}

// The first line of what the integrity check found, short enough for a message.
QString damageReason(const QString& found)
{
    constexpr qsizetype kMaxReasonChars = 200;
    QString reason = found.simplified();
    if (reason.size() > kMaxReasonChars)
        reason = reason.first(kMaxReasonChars) + QStringLiteral("...");
    return reason.isEmpty() ? QStringLiteral("integrity check failed") : reason;
}

// Runs SQLite's quick integrity check, which reads every page of the file. Returns the empty text
// for a sound file, else what the check (or the failing read) found; `locked` tells a read that a
// lock kept from running.
QString quickCheck(QSqlDatabase& db, bool* locked)
{
    QSqlQuery check(db);
    check.setForwardOnly(true);
    if (!check.exec(QStringLiteral("PRAGMA quick_check(1)"))) {
        *locked = isLockError(check.lastError());
        return damageReason(failureText(check, db));
    }
    if (!check.next()) {
        *locked = isLockError(check.lastError());
        return damageReason(failureText(check, db));
    }
    const QString result = check.value(0).toString();
    return result == QLatin1String("ok") ? QString() : damageReason(result);
}

// Looks at an existing file before SQLite does. An empty file holds nothing to lose: SQLite takes
// it for a new database, as it is left when a first start ended before the schema was committed.
// Damage past the header (a truncated file, garbage pages) is SQLite's to find when the schema is
// read. Returns the reason the file cannot be an archive, or an empty text.
QString fileProblem(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return QStringLiteral("not a regular file");
    if (info.size() == 0)
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    if (file.read(sizeof kSqliteMagic) != QByteArray(kSqliteMagic, sizeof kSqliteMagic))
        return QStringLiteral("not an SQLite database");
    return {};
}

// Column names of a table, in lower case.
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

// What an existing file holds, read before anything is written.
struct ArchiveShape
{
    bool hasSystem = false;
    bool hasSessions = false;
    bool hasQueries = false;
    bool sessionsHasError = false;
    bool queriesHasError = false;
    bool hasVersionRow = false;
    QString version;
    // Both metadata tables and both triggers exist.
    bool hasMetadata = false;
    // The file could not be read because another program holds a lock on it.
    bool locked = false;
};

// Reads the shape of the open file. Returns an empty text when it is an archive (or a database
// without tables), else the reason it is not.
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

bool upgradeArchive(QSqlDatabase& db, const ArchiveShape& shape, QString* error)
{
    const QStringList statements = upgradeStatements(shape);
    if (statements.isEmpty())
        return true;
    return runInOneTransaction(db, statements, error);
}

// Opening writes into a file of this shape (a missing column, table, version or metadata).
bool needsUpgrade(const ArchiveShape& shape)
{
    return !shape.hasMetadata || !upgradeStatements(shape).isEmpty();
}

// Number of an id text; 0 when it is not a number or beyond the ids the registry gives out (never
// cut to fewer bits, which would make it another session's id).
SessionId idNumber(const QString& text)
{
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok);
    return ok && value <= kMaxSessionId ? SessionId(value) : 0;
}

qint32 slowestPercent(double elapsedMs, double largest)
{
    // Rounded half away from zero; a non-finite time (never from the analyser) stores 0.
    const double percent = std::round(elapsedMs / largest * 100.0);
    if (!std::isfinite(percent))
        return 0;
    return qint32(std::clamp(percent, -2147483648.0, 2147483647.0));
}

// The connection's own SQLite handle, or null. The per-statement loops of saving and reading run
// on it: Qt's positional binding formats and hashes a placeholder name for every bound value and
// hands each column back as a QVariant of text, which made a session of 100,000 statements take
// two to three times as long as SQLite itself. The build checks that Qt's SQLite driver and this
// file use the one SQLite library, and the handle is only used on the connection's thread.
sqlite3* nativeHandle(const QSqlDatabase& db)
{
    if (!db.isOpen() || !db.driver())
        return nullptr;
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(handle.constData());
}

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
    // stores as UTF-8. `text` must outlive the next step.
    void bindText(int index, const QString& text)
    {
        if (text.isNull())
            sqlite3_bind_null(stmt, index);
        else
            sqlite3_bind_text16(stmt, index, text.utf16(), int(text.size() * 2), SQLITE_STATIC);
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
        sqlite3_bind_text16(stmt, index, text.utf16(), int(text.size() * 2), SQLITE_TRANSIENT);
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

// A float as the Qt driver stores it in a text column: its shortest decimal form.
QString floatText(float value)
{
    return QString::number(double(value), 'g', QLocale::FloatingPointShortest);
}

// A stored row count, 0 when it does not fit the 32 bits of the field.
quint32 rowCount(qint64 value)
{
    return value < 0 || value > qint64(std::numeric_limits<quint32>::max()) ? 0 : quint32(value);
}

// Whether closing `db` as the last connection to a file in WAL mode copies the pages the -wal file
// holds into the file, as SQLite does by default. Off until the archive is known sound and
// writable: a file being checked, a damaged one or one that is not an archive is not written by
// closing it either, and its -wal file stays as it was found.
void setCheckpointOnClose(const QSqlDatabase& db, bool allowed)
{
    if (sqlite3* handle = nativeHandle(db))
        (void)sqlite3_db_config(handle, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, allowed ? 0 : 1, nullptr);
}

// The journal mode a journal_mode pragma answered, in lower case; empty when it failed.
QString journalMode(QSqlDatabase& db, const QString& pragma)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(pragma) || !query.next())
        return {};
    return query.value(0).toString().toLower();
}

// Takes away what the group and others may do with `file`, when it exists. The owner keeps
// exactly the access it had: an archive its user made read-only stays read-only. False when the
// file stays open to others (it belongs to another user, say), with the system's reason.
bool restrictToOwner(const QString& file, QString* reason)
{
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner
        | QFileDevice::ReadUser | QFileDevice::WriteUser;
    if (!QFileInfo::exists(file))
        return true;
    const QFileDevice::Permissions permissions = QFile::permissions(file);
    if ((permissions & ~ownerOnly).toInt() == 0)
        return true;
    const mode_t mode = (permissions & QFileDevice::ReadOwner ? S_IRUSR : 0)
        | (permissions & QFileDevice::WriteOwner ? S_IWUSR : 0);
    if (::chmod(QFile::encodeName(file).constData(), mode) == 0)
        return true;
    *reason = qt_error_string(errno);
    return false;
}

// Whether the header of the SQLite file `path` marks it as being in WAL mode (file format write
// and read versions 2, bytes 18 and 19).
bool headerSaysWal(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray header = file.read(20);
    return header.size() == 20 && header.at(18) == 2 && header.at(19) == 2;
}

// Reopens `db` read-only on a damaged archive.
bool openDamaged(QSqlDatabase& db, const QString& path, const QString& damage, QString* error)
{
    db.close();
    db.setConnectOptions(archiveReadOnlyOptions(db.connectOptions()));
    if (!db.open()) {
        setError(error, damagedText(path, damage) + QLatin1Char(' ') + db.lastError().text());
        return false;
    }
    setError(error, damagedText(path, damage));
    return true;
}

// The number of SQLite virtual machine steps between two looks at a check's cancel flag: a few
// milliseconds of work.
constexpr int kCheckCancelSteps = 100000;

int checkCancelled(void* flag)
{
    return static_cast<const std::atomic<bool>*>(flag)->load(std::memory_order_relaxed) ? 1 : 0;
}

} // namespace

QString archiveFailureReason(const QSqlDatabase& db, const QString& driverText)
{
    sqlite3* handle = nativeHandle(db);
    if (!handle)
        return driverText;
    switch (sqlite3_extended_errcode(handle) & 0xff) {
    case SQLITE_FULL:
        return qt_error_string(ENOSPC);
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_IOERR: {
        // SQLite says "attempt to write a readonly database" for a file it may not write and for a
        // folder where it cannot create its journal alike: the system tells which.
        const QFileInfo file(db.databaseName());
        for (const QString& target : {file.absoluteFilePath(), file.absolutePath()}) {
            if (QString reason = unwritableReason(target); !reason.isEmpty())
                return reason;
        }
        if (const int system = sqlite3_system_errno(handle); system != 0)
            return qt_error_string(system);
        break;
    }
    default:
        break;
    }
    return driverText;
}

ArchiveState archiveCheckState(const QString& path, const ArchiveCheckVerdict& verdict,
                               QString* error)
{
    setError(error, QString());
    if (verdict.locked) {
        setError(error, lockedText(path));
        return ArchiveState::Locked;
    }
    if (verdict.damage.isEmpty())
        return ArchiveState::Writable;
    setError(error, damagedText(path, verdict.damage));
    return ArchiveState::ReadOnly;
}

QString archiveReadOnlyOptions(const QString& options)
{
    const QString flag = QStringLiteral("QSQLITE_OPEN_READONLY");
    if (options.split(QLatin1Char(';')).contains(flag))
        return options;
    return options.isEmpty() ? flag : options + QLatin1Char(';') + flag;
}

ArchiveCheckVerdict checkSessionArchive(QSqlDatabase& db, const std::atomic<bool>* cancel)
{
    ArchiveCheckVerdict verdict;
    sqlite3* handle = cancel ? nativeHandle(db) : nullptr;
    if (handle)
        sqlite3_progress_handler(handle, kCheckCancelSteps, checkCancelled,
                                 const_cast<std::atomic<bool>*>(cancel));
    verdict.damage = quickCheck(db, &verdict.locked);
    if (handle)
        sqlite3_progress_handler(handle, 0, nullptr, nullptr);
    verdict.cancelled = cancel && cancel->load();
    return verdict;
}

bool completeArchiveCheck(QSqlDatabase& db, const QString& path, const ArchiveCheckVerdict& verdict,
                          ArchiveState* state, QString* error)
{
    setError(error, QString());
    if (verdict.locked) {
        *state = ArchiveState::Locked;
        setError(error, lockedText(path));
        db.close();
        return false;
    }
    if (verdict.damage.isEmpty()) {
        *state = ArchiveState::Writable;
        setCheckpointOnClose(db, true);
        return true;
    }
    *state = openDamaged(db, path, verdict.damage, error) ? ArchiveState::ReadOnly
                                                          : ArchiveState::Unusable;
    return *state == ArchiveState::ReadOnly;
}

bool openSessionArchive(QSqlDatabase& db, const QString& path, QString* error, ArchiveState* state,
                        ArchiveCheck check, ArchiveOpenFailure* failure)
{
    setError(error, QString());
    ArchiveState unused = ArchiveState::Unusable;
    ArchiveState& reached = state ? *state : unused;
    reached = ArchiveState::Unusable;
    ArchiveOpenFailure noFailure;
    ArchiveOpenFailure& found = failure ? *failure : noFailure;
    found = {};
    bool created = false;
    if (!QFileInfo::exists(path)) {
        // Owner-only from the first byte: the archive holds every captured statement text.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                       QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            setError(error,
                     QStringLiteral("Cannot create the session archive %1: %2")
                         .arg(QDir::toNativeSeparators(path), file.errorString()));
            return false;
        }
        created = true;
    } else if (const QString problem = fileProblem(path); !problem.isEmpty()) {
        setError(error, notAnArchive(path, problem));
        found = {ArchiveOpenFailure::Kind::Described, *error};
        return false;
    } else {
        // Owner-only before SQLite opens anything: the files it creates beside the archive take
        // the archive's mode, and a reader another user opened in the moment before they were
        // restricted would keep what it opened. One found from before is restricted too.
        for (const QString& file : {path, path + QStringLiteral("-journal"),
                                    path + QStringLiteral("-wal"), path + QStringLiteral("-shm")}) {
            if (QString reason; !restrictToOwner(file, &reason)) {
                setError(error,
                         QStringLiteral("The session archive %1 cannot be made readable by its "
                                        "owner alone (%2: %3); it was not opened.")
                             .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(file),
                                  reason));
                found = {ArchiveOpenFailure::Kind::Described, *error};
                return false;
            }
        }
        // A file in WAL mode needs its -shm file, which SQLite creates beside it even to read:
        // in a folder that cannot be written it cannot be read at all. Nothing is wrong with it.
        const QString folder = QFileInfo(path).absolutePath();
        if (headerSaysWal(path) && !QFileInfo::exists(path + QStringLiteral("-shm"))) {
            if (const QString reason = unwritableReason(folder); !reason.isEmpty()) {
                found = {ArchiveOpenFailure::Kind::WalInReadOnlyFolder, reason};
                setError(error,
                         QStringLiteral("The session archive %1 is in WAL mode and its folder "
                                        "cannot be written (%2); it was kept as it is.")
                             .arg(QDir::toNativeSeparators(path), reason));
                return false;
            }
        }
    }

    // A new file that never received its tables goes again, so that the next start does not
    // find an empty file and refuse it.
    const auto giveUp = [&](const QString& text) {
        setError(error, text);
        if (found.kind == ArchiveOpenFailure::Kind::None)
            found = {ArchiveOpenFailure::Kind::Described, text};
        db.close();
        if (created)
            QFile::remove(path);
        return false;
    };

    if (db.isOpen())
        db.close();
    db.setDatabaseName(path);
    if (!db.open())
        return giveUp(db.lastError().text());
    setCheckpointOnClose(db, false);

    ArchiveShape shape;
    if (const QString problem = readShape(db, &shape); !problem.isEmpty()) {
        // A lock says nothing about the file: it is opened again when the lock may be gone.
        if (shape.locked) {
            reached = ArchiveState::Locked;
            return giveUp(lockedText(path));
        }
        return giveUp(notAnArchive(path, problem));
    }

    // Sessions written into a damaged file could be lost with it, and writing could spread the
    // damage: such a file is only read. One that needs nothing written may wait for its check.
    if (!created && check == ArchiveCheck::Later && !needsUpgrade(shape)) {
        reached = ArchiveState::Checking;
        return true;
    }
    if (!created) {
        bool locked = false;
        if (const QString damage = quickCheck(db, &locked); !damage.isEmpty()) {
            if (locked) {
                reached = ArchiveState::Locked;
                return giveUp(lockedText(path));
            }
            QString damaged;
            if (!openDamaged(db, path, damage, &damaged))
                return giveUp(damaged);
            reached = ArchiveState::ReadOnly;
            setError(error, damaged);
            found = {ArchiveOpenFailure::Kind::Described, damaged};
            return true;
        }
    }

    reached = ArchiveState::Writable;
    setCheckpointOnClose(db, true);
    QString upgradeError;
    if (!upgradeArchive(db, shape, &upgradeError)) {
        if (created) {
            reached = ArchiveState::Unusable;
            return giveUp(upgradeError);
        }
        // The file is an archive as it was before: readable, but not written into.
        setError(error, upgradeError);
        found = {ArchiveOpenFailure::Kind::Upgrade, upgradeError};
        return true;
    }
    QString metadataError;
    if (!ensureArchiveMetadata(db, &metadataError)) {
        setError(error, metadataError);
        found = {ArchiveOpenFailure::Kind::Upgrade, metadataError};
    }
    return true;
}

bool prepareArchiveUse(QSqlDatabase& db, const QString& path, ArchiveState* state, bool write,
                       QString* message, bool* reopened, ArchiveCheck check)
{
    setError(message, QString());
    if (reopened)
        *reopened = false;
    if (*state == ArchiveState::Locked) {
        QString openError;
        const bool readable = openSessionArchive(db, path, &openError, state, check);
        if (readable && reopened)
            *reopened = true;
        // News of the new opening (a damage found now) is told even when the use may go on.
        setError(message, openError);
        if (*state == ArchiveState::Locked || !readable)
            return false;
    }
    switch (*state) {
    case ArchiveState::Writable:
    case ArchiveState::Checking:
        return true;
    case ArchiveState::ReadOnly:
        if (!write)
            return true;
        setError(message,
                 QStringLiteral("The session archive %1 is damaged and was opened read-only: "
                                "nothing is saved, commented or deleted in it.")
                     .arg(QDir::toNativeSeparators(path)));
        return false;
    case ArchiveState::Locked:
    case ArchiveState::Unusable:
    case ArchiveState::Opening:
        break;
    }
    if (message && message->isEmpty())
        *message = QStringLiteral("The session archive %1 could not be opened when the program "
                                  "started; saved sessions are not available.")
                       .arg(QDir::toNativeSeparators(path));
    return false;
}

bool useArchiveWal(QSqlDatabase& db)
{
    return journalMode(db, QStringLiteral("PRAGMA journal_mode=WAL")) == QLatin1String("wal");
}

bool leaveArchiveWal(QSqlDatabase& db)
{
    if (!db.isOpen())
        return false;
    QSqlQuery query(db);
    // The program is closing: another program's lock is not waited for.
    if (!query.exec(QStringLiteral("PRAGMA busy_timeout=0")))
        return false;
    // A connection learns that another one put the file into WAL mode only when it next reads
    // the file; until then it takes the file for one in rollback mode and the pragma below does
    // nothing.
    if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master")))
        return false;
    query.finish();
    return journalMode(db, QStringLiteral("PRAGMA journal_mode=DELETE")) == QLatin1String("delete");
}

bool ensureArchiveMetadata(QSqlDatabase& db, QString* error)
{
    return runInOneTransaction(db, kMetadataStatements, error);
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

QList<QString> archivedSessionRow(const SessionData& data, const QLocale& system)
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

ArchiveSessionCopy archiveSessionCopy(const SessionData& data, const QList<QString>& sessionRow)
{
    ArchiveSessionCopy copy;
    copy.sessionRow = sessionRow;
    copy.dbType = data.dbType;
    copy.captureStatus = data.captureStatus;
    copy.auth = data.auth;
    copy.authKnown = data.authKnown;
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

    if (!metadata.prepare(QStringLiteral("INSERT INTO session_metadata (id,dbtype,capturestatus,"
                                         "auth,authknown) VALUES (?,?,?,?,?)")))
        return fail(metadata);
    metadata.bindValue(0, id);
    // The engine is stored as its number, as settings.ini keeps it.
    metadata.bindValue(1, qint32(header.dbType));
    metadata.bindValue(2, header.captureStatus);
    metadata.bindValue(3, header.auth);
    metadata.bindValue(4, header.authKnown);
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
    return writeSession(db, session.sessionRow, session, session.queries, error);
}

namespace {

// Whether the file has the metadata tables. An older archive whose upgrade could not run (a
// read-only or full disk, a lock) lacks them: its sessions are read with the defaults a missing
// metadata row gives, instead of not at all.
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

QString queriesSelect(bool metadata)
{
    return metadata ? archivedQueriesSelect()
                    : QStringLiteral("SELECT q.*,'' AS sqlstate,'' AS mode FROM queries q");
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
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(metadata ? QStringLiteral(
                           "SELECT COALESCE(m.dbtype,0),COALESCE(m.capturestatus,''),"
                           "COALESCE(m.auth,1),COALESCE(m.authknown,1) FROM sessions s LEFT JOIN "
                           "session_metadata m ON m.id=s.id WHERE s.id=?")
                                : QStringLiteral("SELECT 0,'',1,1 FROM sessions s WHERE s.id=?")))
        return false;
    query.addBindValue(id);
    if (!query.exec() || !query.next())
        return false;
    data.dbType = Engine(query.value(0).toInt());
    data.captureStatus = query.value(1).toString();
    data.auth = query.value(2).toBool();
    data.authKnown = query.value(3).toBool();
    return true;
}

namespace {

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
                                     "m.capturestatus,''),1,%1) AS capturestatus FROM sessions s "
                                     "LEFT JOIN session_metadata m ON s.id=m.id")
                          .arg(limit)
                    : QStringLiteral(",0 AS dbtype,'' AS capturestatus FROM sessions s"))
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
    const int commentField = int(kSessionRowColumns.indexOf(QStringLiteral("comment")));
    rows->clear();
    while (query.next()) {
        ArchivedSessionRow row;
        row.fields.reserve(kSessionRowSize);
        for (int column : std::as_const(columns))
            row.fields << (column < 0 ? QString() : query.value(column).toString());
        for (qsizetype field = 1; field < row.fields.size(); ++field) {
            const bool cut = cutText(&row.fields[field], kMaxCommentChars);
            if (field == commentField)
                row.commentCut = cut;
        }
        row.dbType = Engine(query.value(dbType).toInt());
        row.captureStatus = query.value(captureStatus).toString();
        cutText(&row.captureStatus, kMaxCommentChars);
        row.receivedKb = archivedReceivedKb(row.fields.value(7), std::nan(""));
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
        total.bindValue(0, row.fields.value(0));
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
    session.setForwardOnly(true);
    // Only what the rebuilt session holds: the comment, which may be of any size, is not read.
    if (!session.prepare(QStringLiteral(
            "SELECT s.id,s.db,s.elapsed,s.rows,s.receivedKb FROM sessions s WHERE s.id=?"))) {
        setError(error, failureText(session, db));
        return false;
    }
    session.addBindValue(id);
    if (!session.exec()) {
        setError(error, failureText(session, db));
        return false;
    }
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
        query->query = statements.text(8);
        query->db = statements.text(9);
        query->error = errorColumn >= 0 && statements.flag(errorColumn);
        query->sqlstate = statements.text(sqlstateColumn);
        query->mode = statements.text(modeColumn);
        responseKb += double(query->responseKb);
        requestKb += double(query->requestKb);
        data->queries.push_back(std::move(q));
    }
    if (statements.failed()) {
        setError(error, statements.errorText());
        return false;
    }
    // Totals of a rebuilt session: rows and received KiB from the session row, sent KiB from the
    // statements; elapsed times are not totalled (the slowest stays at its floor of 1.0).
    data->totalRequestKb = requestKb;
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
    data->dbType = content.dbType;
    data->captureStatus = std::move(content.captureStatus);
    data->auth = content.auth;
    data->authKnown = content.authKnown;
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

bool readArchivedStatementTexts(QSqlDatabase& db, const QString& id, QStringList* texts,
                                QString* error)
{
    texts->clear();
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(QStringLiteral("SELECT query FROM queries WHERE id=? ORDER BY num+0"))) {
        setError(error, failureText(query, db));
        return false;
    }
    query.addBindValue(id);
    if (!query.exec()) {
        setError(error, failureText(query, db));
        return false;
    }
    while (query.next())
        texts->append(query.value(0).toString());
    if (query.lastError().isValid()) {
        setError(error, query.lastError().text());
        texts->clear();
        return false;
    }
    return true;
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

double archivedReceivedKb(const QString& text, double statementsKb, const QLocale& system)
{
    bool ok = false;
    double value = system.toDouble(text, &ok);
    if (ok)
        return value;
    value = QLocale::c().toDouble(text, &ok);
    return ok ? value : statementsKb;
}
