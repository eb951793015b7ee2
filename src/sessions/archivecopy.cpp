// An archive that others could read, replaced by a copy of itself that only its owner can read.
//
// Taking the group's and others' access away stops new opens, not the descriptors another user
// opened before: whatever is written into those files afterwards (the -wal file, and the archive
// itself at a checkpoint) can be read through them. So the archive is copied, through SQLite,
// into a new owner-only file, which then takes the archive's name; the old -journal, -wal and
// -shm files go before it does. What a descriptor opened before reaches is the old files, which
// never receive another byte.
//
// The steps, each safe to be cut short by a crash:
//   1. savedSessions.copy is created owner-only: while it is there, the archive is known to be
//      still to be replaced, whatever the modes of its files say.
//   2. The archive's files are made owner-only, so that no new descriptor reaches them and the
//      files SQLite creates beside the archive while it is read (it takes their mode from the
//      archive's) are owner-only too.
//   3. The copy is filled from the archive (SQLite's backup reads the -wal file too, so what was
//      committed there and not yet checkpointed is in the copy), put into rollback mode, given the
//      owner's access to the archive and synced. Cut short up to here: the archive is as it was,
//      and the next start removes the partial copy and makes another.
//   4. It is renamed savedSessions.copied, and the folder is synced: the copy is known whole.
//   5. The archive's -shm, -journal and -wal files are removed, in that order (a -wal or
//      -journal left beside the copy would be played into it), and the copy is renamed over the
//      archive. Cut short: the next start finds savedSessions.copied and does this step again
//      before anything opens the archive.
// A copy that fails (another program's lock, a full disk) is emptied and the archive's files get
// their modes back: the archive stays as it was found, and the empty copy marks it as still to be
// replaced, which the next opening tries again.
#include "sessions/archivesql.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace archivesql {

namespace {

// The files SQLite keeps beside a database, by the suffix of their names.
const QString kJournalSuffix = QStringLiteral("-journal");
const QString kWalSuffix = QStringLiteral("-wal");
const QString kShmSuffix = QStringLiteral("-shm");

QByteArray nameOf(const QString& file)
{
    return QFile::encodeName(file);
}

QString systemReason(const QString& file, int error)
{
    return QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(file), qt_error_string(error));
}

// Removes `file` when it is there; false, with the system's reason, when it stays.
bool removeIfThere(const QString& file, QString* reason)
{
    if (::unlink(nameOf(file).constData()) == 0 || errno == ENOENT)
        return true;
    *reason = systemReason(file, errno);
    return false;
}

// Writes what the system holds of `path` (a file, or a folder's entries) to the disk.
bool syncToDisk(const QString& path, bool folder, QString* reason)
{
    const int fd
        = ::open(nameOf(path).constData(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    if (fd < 0) {
        *reason = systemReason(path, errno);
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    if (!synced)
        *reason = systemReason(path, errno);
    ::close(fd);
    return synced;
}

// The copy being written goes, with the files SQLite kept beside it. Whether it was there.
bool removePartialCopy(const QString& path)
{
    const QString partial = path + kArchiveCopySuffix;
    const bool there = QFileInfo::exists(partial);
    QString ignored;
    for (const QString& suffix : {QString(), kJournalSuffix, kWalSuffix, kShmSuffix})
        (void)removeIfThere(partial + suffix, &ignored);
    return there;
}

enum class Swap {
    Done,
    // The archive is as it was, with its -wal file: the copy was dropped.
    Dropped,
    // The archive's -wal file went and the copy could not take its place: the copy is kept
    // for the next start, and the archive must not be opened until then.
    Stuck,
};

// Step 5: the old files beside the archive go, and the whole copy takes the archive's name.
Swap swapInCopy(const QString& path, QString* reason)
{
    const QString copied = path + kArchiveCopiedSuffix;
    // The -shm file holds only where pages are in the -wal file and is made again from it; a
    // -journal file left now is no hot journal (reading the archive for the copy rolled one
    // back). Neither loses anything when the -wal file then stays.
    if (!removeIfThere(path + kShmSuffix, reason) || !removeIfThere(path + kJournalSuffix, reason)
        || !removeIfThere(path + kWalSuffix, reason)) {
        QString ignored;
        (void)removeIfThere(copied, &ignored);
        return Swap::Dropped;
    }
    if (::rename(nameOf(copied).constData(), nameOf(path).constData()) != 0) {
        *reason = systemReason(path, errno);
        return Swap::Stuck;
    }
    QString unsynced;
    (void)syncToDisk(QFileInfo(path).absolutePath(), true, &unsynced);
    return Swap::Done;
}

// How long the copy's connection to the archive waits for another program's lock: what the
// connection opening the archive was given (QSQLITE_BUSY_TIMEOUT), else the driver's default.
int busyTimeoutOf(const QString& options)
{
    constexpr int kDriverDefaultMs = 5000;
    const QString key = QStringLiteral("QSQLITE_BUSY_TIMEOUT=");
    for (const QString& option : options.split(QLatin1Char(';'))) {
        const QString trimmed = option.trimmed();
        if (!trimmed.startsWith(key))
            continue;
        bool ok = false;
        const int value = trimmed.mid(key.size()).toInt(&ok);
        if (ok && value >= 0)
            return value;
    }
    return kDriverDefaultMs;
}

bool isLockCode(int code)
{
    return (code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED;
}

// The reason a call on `handle` failed, in the system's words where it has them.
QString copyFailure(sqlite3* handle, int code, const QString& file)
{
    switch (code & 0xff) {
    case SQLITE_FULL:
        return systemReason(file, ENOSPC);
    case SQLITE_NOMEM:
        return qt_error_string(ENOMEM);
    default:
        break;
    }
    if (isLockCode(code))
        return QStringLiteral("another program holds the archive locked");
    if (const int system = handle ? sqlite3_system_errno(handle) : 0; system != 0)
        return systemReason(file, system);
    return QString::fromUtf8(sqlite3_errstr(code));
}

// The archive as the copy reads it, on a connection of its own in a read transaction, while
// another connection holds the archive's write lock (in rollback mode the reserved lock, which
// readers share) from before the copy is read until the copy has taken the archive's place: no
// other program commits into the old files meanwhile, where the commit would be lost with them.
// (The backup cannot read through a connection that holds the write lock itself.) Another
// program's lock that outlasts the timeout leaves the archive as it is.
class LockedSource
{
public:
    LockedSource(const QString& path, int busyTimeoutMs) : path(path)
    {
        code = open(&writeLock, busyTimeoutMs);
        if (code == SQLITE_OK)
            code = sqlite3_exec(writeLock, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        failed = writeLock;
        if (code != SQLITE_OK)
            return;
        code = open(&db, busyTimeoutMs);
        if (code == SQLITE_OK)
            code = sqlite3_exec(db, "BEGIN; SELECT COUNT(*) FROM sqlite_master", nullptr, nullptr,
                                nullptr);
        failed = db;
    }
    ~LockedSource()
    {
        for (sqlite3* connection : {db, writeLock}) {
            if (connection && sqlite3_get_autocommit(connection) == 0)
                (void)sqlite3_exec(connection, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(connection);
        }
    }
    LockedSource(const LockedSource&) = delete;
    LockedSource& operator=(const LockedSource&) = delete;

    [[nodiscard]] QString failure() const { return copyFailure(failed, code, path); }

    const QString path;
    sqlite3* db = nullptr; // the connection the copy reads through
    int code = SQLITE_OK;

private:
    int open(sqlite3** connection, int busyTimeoutMs) const
    {
        const int opened
            = sqlite3_open_v2(nameOf(path).constData(), connection, SQLITE_OPEN_READWRITE, nullptr);
        if (opened != SQLITE_OK)
            return opened;
        sqlite3_busy_timeout(*connection, busyTimeoutMs);
        // The old files are left as they are when it closes: they are about to go.
        (void)sqlite3_db_config(*connection, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        return SQLITE_OK;
    }

    sqlite3* writeLock = nullptr;
    sqlite3* failed = nullptr;
};

// Step 3: copies the locked archive into `partial` through SQLite and leaves the copy in rollback
// mode. Returns SQLite's result; `reason` says why it failed.
int fillCopy(const LockedSource& source, const QString& partial, QString* reason)
{
    sqlite3* target = nullptr;
    int code
        = sqlite3_open_v2(nameOf(partial).constData(), &target, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3* failed = target;
    QString failedFile = partial;
    if (code == SQLITE_OK) {
        sqlite3_backup* backup = sqlite3_backup_init(target, "main", source.db, "main");
        if (!backup) {
            code = sqlite3_errcode(target);
        } else {
            const int stepped = sqlite3_backup_step(backup, -1);
            code = sqlite3_backup_finish(backup);
            if (stepped != SQLITE_DONE)
                code = stepped;
            // A read of the archive failed; otherwise the copy's own write did.
            if (code != SQLITE_OK && sqlite3_errcode(source.db) != SQLITE_OK) {
                failed = source.db;
                failedFile = source.path;
            }
        }
    }
    // The copy at rest needs no file beside it, whatever mode the archive was in. The backup
    // copies the archive's header, WAL mode and all, which the copy's connection learns only
    // when it next reads the file.
    if (code == SQLITE_OK)
        code
            = sqlite3_exec(target, "SELECT COUNT(*) FROM sqlite_master; PRAGMA journal_mode=DELETE",
                           nullptr, nullptr, nullptr);
    if (code != SQLITE_OK)
        *reason = copyFailure(failed, code, failedFile);
    sqlite3_close(target);
    return code;
}

} // namespace

bool finishInterruptedCopy(const QString& path, bool* unfinished, bool* finished, QString* reason)
{
    *finished = false;
    *unfinished = removePartialCopy(path);
    const QString copied = path + kArchiveCopiedSuffix;
    struct stat status
    {
    };
    // Only a whole copy of the program's own takes the archive's place.
    if (::lstat(nameOf(copied).constData(), &status) != 0 || !S_ISREG(status.st_mode)
        || status.st_uid != ::geteuid())
        return true;
    *unfinished = false;
    switch (swapInCopy(path, reason)) {
    case Swap::Done:
        *finished = true;
        return true;
    case Swap::Dropped:
        // The archive is whole as it was: it is copied again.
        *unfinished = true;
        return true;
    case Swap::Stuck:
        break;
    }
    return false;
}

ArchivePrivacy prepareArchiveCopy(const QString& path, bool replace, ArchiveCopyPlan* plan)
{
    *plan = {};
    bool open = replace;
    for (const QString& file :
         {path, path + kJournalSuffix, path + kWalSuffix, path + kShmSuffix}) {
        struct stat status
        {
        };
        if (::stat(nameOf(file).constData(), &status) != 0)
            continue;
        plan->modes.emplace_back(file, status.st_mode & 07777);
        if ((status.st_mode & (S_IRWXG | S_IRWXO)) == 0)
            continue;
        // Not the program's to replace: another user's file keeps its place, and the archive is
        // not opened.
        if (status.st_uid != ::geteuid())
            return {ArchivePrivacy::Outcome::NotOwned, systemReason(file, EPERM)};
        open = true;
    }
    if (!open || plan->modes.empty() || plan->modes.front().first != path) {
        plan->modes.clear();
        return {};
    }
    const QString folder = QFileInfo(path).absolutePath();
    if (QString reason = unwritableReason(folder); !reason.isEmpty()) {
        plan->modes.clear();
        return {ArchivePrivacy::Outcome::Failed, reason};
    }

    // Step 1.
    const QString partial = path + kArchiveCopySuffix;
    const int fd = ::open(nameOf(partial).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        plan->modes.clear();
        return {ArchivePrivacy::Outcome::Failed, systemReason(partial, errno)};
    }
    ::close(fd);
    plan->path = path;
    QString reason;
    if (!syncToDisk(folder, true, &reason)) {
        abandonArchiveCopy(*plan, false);
        return {ArchivePrivacy::Outcome::Failed, reason};
    }
    // Step 2, each file keeping what its owner may do.
    for (const auto& [file, mode] : plan->modes) {
        if (::chmod(nameOf(file).constData(), mode & S_IRWXU) != 0) {
            const QString why = systemReason(file, errno);
            abandonArchiveCopy(*plan, false);
            return {ArchivePrivacy::Outcome::Failed, why};
        }
    }
    return {ArchivePrivacy::Outcome::Due, QString()};
}

void abandonArchiveCopy(ArchiveCopyPlan& plan, bool stillDue)
{
    if (plan.path.isEmpty())
        return;
    removePartialCopy(plan.path);
    // An empty copy stays as the mark that the archive is still to be replaced.
    if (stillDue) {
        const int mark = ::open(nameOf(plan.path + kArchiveCopySuffix).constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (mark >= 0)
            ::close(mark);
    }
    for (const auto& [file, mode] : plan.modes)
        (void)::chmod(nameOf(file).constData(), mode);
    plan = {};
}

ArchivePrivacy replaceArchiveByCopy(ArchiveCopyPlan& plan, const QString& connectOptions)
{
    const QString path = plan.path;
    const QString partial = path + kArchiveCopySuffix;
    const QString copied = path + kArchiveCopiedSuffix;
    const QString folder = QFileInfo(path).absolutePath();
    // What fails before the copy is whole leaves the archive as it was found, still to be
    // replaced: the next opening tries again.
    const auto giveUp = [&plan](ArchivePrivacy::Outcome outcome, const QString& why) {
        abandonArchiveCopy(plan, true);
        return ArchivePrivacy {outcome, why};
    };
    QString reason;
    const LockedSource source(path, busyTimeoutOf(connectOptions));
    if (source.code != SQLITE_OK)
        return giveUp(isLockCode(source.code) ? ArchivePrivacy::Outcome::Locked
                                              : ArchivePrivacy::Outcome::Failed,
                      source.failure());
    // Step 3: an archive its user made read-only stays read-only.
    if (fillCopy(source, partial, &reason) != SQLITE_OK)
        return giveUp(ArchivePrivacy::Outcome::Failed, reason);
    if (::chmod(nameOf(partial).constData(), plan.modes.front().second & S_IRWXU) != 0)
        return giveUp(ArchivePrivacy::Outcome::Failed, systemReason(partial, errno));
    if (!syncToDisk(partial, false, &reason))
        return giveUp(ArchivePrivacy::Outcome::Failed, reason);
    // Step 4.
    if (::rename(nameOf(partial).constData(), nameOf(copied).constData()) != 0)
        return giveUp(ArchivePrivacy::Outcome::Failed, systemReason(copied, errno));
    if (!syncToDisk(folder, true, &reason)) {
        QString ignored;
        (void)removeIfThere(copied, &ignored);
        return giveUp(ArchivePrivacy::Outcome::Failed, reason);
    }
    // Step 5.
    switch (swapInCopy(path, &reason)) {
    case Swap::Done:
        plan = {};
        return {ArchivePrivacy::Outcome::Replaced, QString()};
    case Swap::Dropped:
        return giveUp(ArchivePrivacy::Outcome::Failed, reason);
    case Swap::Stuck:
        break;
    }
    plan = {};
    return {ArchivePrivacy::Outcome::Stuck, reason};
}

} // namespace archivesql
