// Opening the archive: what is looked at before SQLite reads the file, creating and upgrading it,
// the integrity check, and opening again an archive a lock kept closed.
#include "sessions/sessionarchive.h"

#include "sessions/archiveschema.h"
#include "sessions/archivesql.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace archivesql;

namespace {

// Every SQLite database file starts with this text and its terminating zero.
constexpr char kSqliteMagic[] = "SQLite format 3";
// The header's bytes read before SQLite reads the file: the magic text, and the file format's
// write and read versions (bytes 18 and 19), which are 2 in WAL mode.
constexpr int kHeaderBytes = 20;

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

QString stuckText(const QString& path, const QString& reason)
{
    return QStringLiteral("The session archive %1 was being replaced by a copy that only you can "
                          "read, and the copy (%2) could not take its place: %3. The archive was "
                          "not opened; start the program again once the folder can be written.")
        .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(path + kArchiveCopiedSuffix),
             reason);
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

// Looks at an existing file before SQLite opens it, through its path alone: opening and closing a
// descriptor of the file here would drop every POSIX lock this process holds on it (closing any
// descriptor of a file drops all of them), and with them the locks of the program's other
// connections to the archive, which SQLite keeps as such locks. An empty file holds nothing to
// lose: SQLite takes it for a new database, as it is left when a first start ended before the
// schema was committed (`empty` says so). Damage past the header (a truncated file, garbage
// pages) is SQLite's to find when the schema is read. Returns the reason the file cannot be an
// archive, or an empty text.
QString fileProblem(const QString& path, bool* empty)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return QStringLiteral("not a regular file");
    *empty = info.size() == 0;
    if (*empty)
        return {};
    if (::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), R_OK, AT_EACCESS) != 0)
        return qt_error_string(errno);
    if (info.size() < qint64(sizeof kSqliteMagic))
        return QStringLiteral("not an SQLite database");
    return {};
}

// The first kHeaderBytes bytes of the file `db` has open, read through SQLite's own descriptor of
// it before SQLite has read anything (see fileProblem for why not through one of ours). Bytes past
// the end of a shorter file read as zeros. Empty when the file cannot be read.
QByteArray fileHeader(const QSqlDatabase& db)
{
    sqlite3* handle = nativeHandle(db);
    sqlite3_file* file = nullptr;
    if (!handle
        || sqlite3_file_control(handle, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK
        || !file || !file->pMethods)
        return {};
    QByteArray header(kHeaderBytes, '\0');
    const int read = file->pMethods->xRead(file, header.data(), kHeaderBytes, 0);
    return read == SQLITE_OK || read == SQLITE_IOERR_SHORT_READ ? header : QByteArray();
}

// Whether a header read by fileHeader is an SQLite file's.
bool headerIsSqlite(const QByteArray& header)
{
    return header.startsWith(QByteArrayView(kSqliteMagic, sizeof kSqliteMagic));
}

// Whether a header read by fileHeader marks its file as being in WAL mode (file format write and
// read versions 2).
bool headerSaysWal(const QByteArray& header)
{
    return header.size() == kHeaderBytes && header.at(18) == 2 && header.at(19) == 2;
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

namespace {

// One opening of an archive, step by step: the file found or made, its header and privacy looked
// at before SQLite reads it, its tables read, an owner-only copy put in its place where one is
// due, then its check and upgrade. A step that returns false ended the opening (giveUp said why
// and left nothing behind); the last one ends it open.
class ArchiveOpening
{
public:
    // What the opening came to, told once: the state it left the archive in and what it has to
    // say, as a text of its own (`text`) and, for the window's wording, as a kind and a reason.
    struct Outcome
    {
        ArchiveState state = ArchiveState::Unusable;
        QString text;
        ArchiveOpenFailure failure;
    };

    ArchiveOpening(QSqlDatabase& db, const QString& path) : db(db), path(path) { }

    [[nodiscard]] Outcome open(ArchiveCheck check,
                               const std::function<void(const std::vector<SessionId>&)>& idsFound)
    {
        (void)(findFile() && openConnection() && (created || checkBeforeReading()) && readTables()
               && (copyPlan.path.isEmpty() || replaceByCopy()) && finish(check, idsFound));
        return outcome;
    }

private:
    using Kind = ArchiveOpenFailure::Kind;

    // The opening ends in `state`, telling `text` (nothing when it is empty) as `kind`, with the
    // text itself as the reason unless one is given. True when the archive is open.
    bool end(ArchiveState state, const QString& text = QString(), Kind kind = Kind::Described,
             const QString& reason = QString())
    {
        outcome.state = state;
        outcome.text = text;
        outcome.failure.kind = text.isEmpty() ? Kind::None : kind;
        outcome.failure.reason = text.isEmpty() ? QString() : (reason.isEmpty() ? text : reason);
        return state == ArchiveState::Writable || state == ArchiveState::ReadOnly
            || state == ArchiveState::Checking;
    }

    // The opening fails, in `state`, and leaves nothing behind: a file it created goes again.
    bool giveUp(const QString& text, ArchiveState state = ArchiveState::Unusable,
                Kind kind = Kind::Described, const QString& reason = QString())
    {
        db.close();
        if (created)
            QFile::remove(path);
        abandonArchiveCopy(copyPlan, stillArchive);
        return end(state, text, kind, reason);
    }

    // The file is left as it is, and so is a copy of it on its way: nothing was made yet.
    bool refuse(const QString& text) { return end(ArchiveState::Unusable, text); }

    // The connection opened again on the file now at `path` (a copy that took its place), with
    // `options`.
    bool reopen(const QString& options)
    {
        db.close();
        db.setConnectOptions(options);
        if (!db.open())
            return false;
        setCheckpointOnClose(db, false);
        return true;
    }

    // The archive could be read by others and could not be replaced: it is only read.
    bool onlyRead(const QString& reason)
    {
        readableByOthers = reason;
        return reopen(archiveReadOnlyOptions(db.connectOptions()));
    }

    bool findFile()
    {
        // A replacement by an owner-only copy that a crash cut short is done before anything else.
        if (QString reason;
            !finishInterruptedCopy(path, &replace, &outcome.failure.replaced, &reason))
            return refuse(stuckText(path, reason));
        if (!QFileInfo::exists(path)) {
            // Owner-only from the first byte: the archive holds every captured statement text.
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                           QFileDevice::ReadOwner | QFileDevice::WriteOwner))
                return refuse(QStringLiteral("Cannot create the session archive %1: %2")
                                  .arg(QDir::toNativeSeparators(path), file.errorString()));
            created = true;
        } else if (const QString problem = fileProblem(path, &empty); !problem.isEmpty()) {
            return refuse(notAnArchive(path, problem));
        }
        return true;
    }

    bool openConnection()
    {
        // Opening reads nothing yet: the header is the first read, and SQLite reads the file (and
        // creates files beside it) only at the first statement.
        if (db.isOpen())
            db.close();
        db.setDatabaseName(path);
        if (!db.open())
            return giveUp(db.lastError().text());
        setCheckpointOnClose(db, false);
        return true;
    }

    bool checkBeforeReading()
    {
        const QByteArray header = empty ? QByteArray() : fileHeader(db);
        if (!empty && header.isEmpty())
            return giveUp(notAnArchive(path, archiveFailureReason(db, db.lastError().text())));
        if (!empty && !headerIsSqlite(header))
            return giveUp(notAnArchive(path, QStringLiteral("not an SQLite database")));
        // Before SQLite reads anything: the files it creates beside the archive take the
        // archive's mode, and what another user opened while the archive was open to others
        // stays open. Such an archive is made owner-only now and replaced by an owner-only copy
        // of itself once it is known to be one.
        const ArchivePrivacy privacy = prepareArchiveCopy(path, replace, &copyPlan);
        switch (privacy.outcome) {
        case ArchivePrivacy::Outcome::Private:
        case ArchivePrivacy::Outcome::Due:
            break;
        case ArchivePrivacy::Outcome::NotOwned:
            return giveUp(QStringLiteral("The session archive %1 cannot be made readable by its "
                                         "owner alone (%2); it was not opened.")
                              .arg(QDir::toNativeSeparators(path), privacy.reason));
        case ArchivePrivacy::Outcome::Failed:
            if (!onlyRead(privacy.reason))
                return giveUp(db.lastError().text());
            break;
        case ArchivePrivacy::Outcome::Replaced:
        case ArchivePrivacy::Outcome::Locked:
        case ArchivePrivacy::Outcome::Stuck:
            break;
        }
        // A file in WAL mode needs its -shm file, which SQLite creates beside it even to read:
        // in a folder that cannot be written it cannot be read at all. Nothing is wrong with it.
        const QString folder = QFileInfo(path).absolutePath();
        if (headerSaysWal(header) && !QFileInfo::exists(path + QStringLiteral("-shm"))) {
            if (const QString reason = unwritableReason(folder); !reason.isEmpty()) {
                return giveUp(QStringLiteral("The session archive %1 is in WAL mode and its "
                                             "folder cannot be written (%2); it was kept as it "
                                             "is.")
                                  .arg(QDir::toNativeSeparators(path), reason),
                              ArchiveState::Unusable, Kind::WalInReadOnlyFolder, reason);
            }
        }
        return true;
    }

    bool readTables()
    {
        if (const QString problem = readShape(db, &shape); !problem.isEmpty()) {
            // A lock says nothing about the file: it is opened again when the lock may be gone.
            if (shape.locked)
                return giveUp(lockedText(path), ArchiveState::Locked);
            stillArchive = false;
            return giveUp(notAnArchive(path, problem));
        }
        return true;
    }

    bool replaceByCopy()
    {
        // Its read lock would keep the copy from taking the archive's write lock.
        db.close();
        const ArchivePrivacy privacy = replaceArchiveByCopy(copyPlan, db.connectOptions());
        switch (privacy.outcome) {
        case ArchivePrivacy::Outcome::Replaced:
            // `db` opens the copy that now has the archive's name.
            outcome.failure.replaced = true;
            if (!reopen(db.connectOptions()))
                return giveUp(db.lastError().text());
            break;
        case ArchivePrivacy::Outcome::Locked:
            return giveUp(lockedText(path), ArchiveState::Locked);
        case ArchivePrivacy::Outcome::Stuck:
            return giveUp(stuckText(path, privacy.reason));
        case ArchivePrivacy::Outcome::Failed:
            if (!onlyRead(privacy.reason))
                return giveUp(db.lastError().text());
            break;
        case ArchivePrivacy::Outcome::Private:
        case ArchivePrivacy::Outcome::Due:
        case ArchivePrivacy::Outcome::NotOwned:
            break;
        }
        return true;
    }

    // True whenever the archive is open, also read-only; its state says how.
    bool finish(ArchiveCheck check,
                const std::function<void(const std::vector<SessionId>&)>& idsFound)
    {
        // Nothing is written into it, so nothing it holds is checked before it is read either.
        if (!readableByOthers.isEmpty()) {
            return end(ArchiveState::ReadOnly,
                       QStringLiteral("The session archive %1 could be read by other users and "
                                      "was not replaced by a copy that only you can read (%2). It "
                                      "was opened read-only, so that nothing saved reaches a "
                                      "file that others may still have open.")
                           .arg(QDir::toNativeSeparators(path), readableByOthers),
                       Kind::ReadableByOthers, readableByOthers);
        }
        // Sessions written into a damaged file could be lost with it, and writing could spread
        // the damage: such a file is only read. One that needs nothing written may wait for its
        // check.
        if (!created && check == ArchiveCheck::Later && !needsUpgrade(shape))
            return end(ArchiveState::Checking);
        // The check and the upgrade below may take half a minute on a large file: the ids are
        // known before, so that no session numbered meanwhile takes one of them.
        if (!created && idsFound)
            idsFound(archivedSessionIds(db));
        if (!created) {
            bool locked = false;
            if (const QString damage = quickCheck(db, &locked); !damage.isEmpty()) {
                if (locked)
                    return giveUp(lockedText(path), ArchiveState::Locked);
                QString damaged;
                if (!openDamaged(db, path, damage, &damaged))
                    return giveUp(damaged);
                return end(ArchiveState::ReadOnly, damaged);
            }
        }
        return upgrade();
    }

    bool upgrade()
    {
        setCheckpointOnClose(db, true);
        QString upgradeError;
        if (!upgradeArchive(db, shape, &upgradeError)) {
            if (created)
                return giveUp(upgradeError);
            // The file is an archive as it was before: readable, but not written into.
            return end(ArchiveState::Writable, upgradeError, Kind::Upgrade);
        }
        QString metadataError;
        (void)ensureArchiveMetadata(db, &metadataError);
        return end(ArchiveState::Writable, metadataError, Kind::Upgrade);
    }

    QSqlDatabase& db;
    const QString& path;
    Outcome outcome;
    bool created = false;
    bool empty = false;
    bool replace = false;
    // An archive open to others on its way to an owner-only copy of itself.
    ArchiveCopyPlan copyPlan;
    // A new file that never received its tables goes again, so that the next start does not find
    // an empty file and refuse it. One on its way to a copy is left as it was found; only a file
    // that is not an archive is not to be copied any more.
    bool stillArchive = true;
    // Set when the archive could be read by others and could not be replaced: it is only read.
    QString readableByOthers;
    ArchiveShape shape;
};

} // namespace

bool openSessionArchive(QSqlDatabase& db, const QString& path, QString* error, ArchiveState* state,
                        ArchiveCheck check, ArchiveOpenFailure* failure,
                        const std::function<void(const std::vector<SessionId>&)>& idsFound)
{
    const ArchiveOpening::Outcome outcome = ArchiveOpening(db, path).open(check, idsFound);
    setError(error, outcome.text);
    if (state)
        *state = outcome.state;
    if (failure)
        *failure = outcome.failure;
    return outcome.state == ArchiveState::Writable || outcome.state == ArchiveState::ReadOnly
        || outcome.state == ArchiveState::Checking;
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
