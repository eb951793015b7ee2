// The SQLite archive of saved sessions: opening (and creating or upgrading) the file at start-up,
// writing one session, and reading sessions and their statements back. Each function runs on the
// thread of the connection it is given: the GUI thread's archive connection, or the connection of
// the worker that writes saved sessions. Nothing here shows anything; callers report the error
// texts.
//
// The file holds five tables. `system` has one row with the format version ("4.0"); `sessions`
// and `queries` hold the texts of the session list and one row per statement, all VARCHAR apart
// from queries.num; `session_metadata` and `query_metadata` hold what later versions added, and
// two triggers delete a metadata row with its base row, so deleting touches only the base tables.
// session_metadata.notkept (the statements a session relayed but did not keep while memory was
// short) came after the version "4.0": a file without it reads as if every count were 0, and
// versions that do not know it write and read the other columns as before.
#pragma once

#include <QList>
#include <QLocale>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTime>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "sessions/sessiondata.h"
#include "settings/settings.h"

// Name of the archive file inside the data directory, and of its connection.
inline const QString kArchiveFileName = QStringLiteral("savedSessions");
inline const QString kArchiveConnectionName = QStringLiteral("SQLite conection");
inline const QString kArchiveVersion = QStringLiteral("4.0");
// Beside the archive while it is replaced by an owner-only copy of itself: the copy being
// written, and the whole copy about to take the archive's name.
inline const QString kArchiveCopySuffix = QStringLiteral(".copy");
inline const QString kArchiveCopiedSuffix = QStringLiteral(".copied");

// What opening the archive came to.
enum class ArchiveState {
    // Open on a sound archive: read and written.
    Writable,
    // Open read-only on an archive that failed its integrity check: read, never written.
    ReadOnly,
    // Open on an existing archive whose integrity check has not answered yet (it runs on a
    // connection of its own, off the GUI thread): read; changes wait for the answer
    // (completeArchiveCheck), as a damaged file must take none.
    Checking,
    // Closed: another program held a lock that kept the file from being read. Nothing is wrong
    // with the file; the next use opens it again (prepareArchiveUse).
    Locked,
    // Closed: not an archive, or it could not be opened or created.
    Unusable,
    // Being opened off the GUI thread; reads and changes asked for meanwhile wait for the answer.
    Opening,
};

// Why opening the archive reported something, and the reason the system or SQLite gave; the
// window words it. Kinds other than these carry the whole text to show.
struct ArchiveOpenFailure
{
    enum class Kind {
        None,
        // The text to show is `reason` as it stands (not an archive, locked, damaged, ...).
        Described,
        // An existing archive could not be brought to the current format (a read-only folder, a
        // full disk): it is read as it is.
        Upgrade,
        // A file left in WAL mode without its -shm file, in a folder that cannot be written:
        // SQLite cannot read it without creating that file, so it is kept untouched.
        WalInReadOnlyFolder,
        // The archive could be read by others and could not be replaced by an owner-only copy
        // (`reason` says why): it is opened read-only, so that nothing saved reaches a
        // descriptor another user may hold.
        ReadableByOthers,
    };
    Kind kind = Kind::None;
    QString reason;
    // The archive could be read by others and was replaced by an owner-only copy of itself: told
    // once, whatever else opening reports.
    bool replaced = false;
};

// When opening an existing archive runs its integrity check.
enum class ArchiveCheck {
    // Before openSessionArchive returns.
    Now,
    // Later, through checkSessionArchive on a connection of its own: SQLite's quick check reads
    // every page, 26 s for a 600 MB file that is not in the page cache. A file that still needs
    // an upgrade is checked at once all the same, since upgrading writes into it.
    Later,
};

// Opens `path` on `db` (a QSQLITE connection) and brings the file to the current format: a missing
// file is created owner-only, an empty one is taken as new, an archive of an older format gains
// what it lacks in one transaction and is marked "4.0" only once that committed, and the metadata
// tables and triggers are ensured. An archive of a version other than "3.0" and "4.0" keeps its
// version and columns. An existing file is checked first (SQLite's quick check reads every page):
// a damaged one is opened read-only and changed in nothing. Given ArchiveCheck::Later, an existing
// file in the current format is opened without its check and left in ArchiveState::Checking. A
// file that is not an archive (not SQLite, truncated, foreign tables) is left untouched and the
// connection closed, so nothing can write into it; so is a file another program holds locked,
// which is reported as locked.
// One outcome, told through the three out-parameters at once: `state` is what opening came to
// (the return value is whether that state may be read: Writable, ReadOnly or Checking), `error`
// the text to report and `failure` the same report as a kind and a reason for the window's own
// wording. Whatever is reported has its text and its kind; a report can come also when the
// archive is readable (a damaged file opened read-only, an upgrade that failed and was undone).
// Before SQLite opens an existing file, an archive whose file, or one of those SQLite keeps beside
// it, the group or others may open (left by an older version, or a copy) is replaced by a copy of
// itself that only its owner can read (failure->replaced): SQLite gives the -journal, -wal and
// -shm files it creates the archive's own mode, and a descriptor another user opened before would
// reach whatever is written into the old files. Such an archive that cannot be replaced (its
// folder cannot be written, a full disk) is opened read-only (ArchiveOpenFailure::Kind::
// ReadableByOthers); one with a file of another user's is not opened. A copy that a crash cut
// short is finished, or removed, first.
// `idsFound`, when given, receives the archived ids (archivedSessionIds) as soon as the file's
// tables are known, before an integrity check and an upgrade that run now: new sessions can be
// kept off them meanwhile.
[[nodiscard]] bool
openSessionArchive(QSqlDatabase& db, const QString& path, QString* error,
                   ArchiveState* state = nullptr, ArchiveCheck check = ArchiveCheck::Now,
                   ArchiveOpenFailure* failure = nullptr,
                   const std::function<void(const std::vector<SessionId>&)>& idsFound = {});

// The reason a statement on the archive `db` just failed, as the system gives it where it has one:
// an archive file that cannot be written ("Permission denied": the messages name the file), a
// folder that cannot be written ("<folder>: Permission denied"), a full disk ("No space left on
// device"); in the program's words for another program's lock and a damaged file; otherwise
// `driverText`. Call it before anything else runs on `db`.
[[nodiscard]] QString archiveFailureReason(const QSqlDatabase& db, const QString& driverText);

// QSQLITE connect options with the read-only flag added.
[[nodiscard]] QString archiveReadOnlyOptions(const QString& options);

// What the integrity check of an archive found.
struct ArchiveCheckVerdict
{
    QString damage; // empty for a sound file, else the first line of what was found
    bool locked = false; // another program's lock kept the check from running
    bool cancelled = false; // stopped through `cancel` before it finished
};

// Runs SQLite's quick check on `db`, a connection of its own on the archive (read-only will do).
// Any thread may run it; while `cancel` is set it stops within a few milliseconds.
[[nodiscard]] ArchiveCheckVerdict checkSessionArchive(QSqlDatabase& db,
                                                      const std::atomic<bool>* cancel = nullptr);

// Takes the verdict of the check of an archive that `db` opened in ArchiveState::Checking: a sound
// file becomes Writable; a damaged one is opened again read-only (ReadOnly) and `error` names the
// file and the damage; one a lock kept from being checked is closed (Locked), to be opened again
// by its next use. Returns whether `db` is open on an archive that may be read.
[[nodiscard]] bool completeArchiveCheck(QSqlDatabase& db, const QString& path,
                                        const ArchiveCheckVerdict& verdict, ArchiveState* state,
                                        QString* error);
// What the verdict makes of an archive in ArchiveState::Checking, for an owner that holds no
// connection: Writable, ReadOnly (a damaged file, to be read read-only) or Locked; `error` as
// completeArchiveCheck gives it.
[[nodiscard]] ArchiveState archiveCheckState(const QString& path,
                                             const ArchiveCheckVerdict& verdict, QString* error);

// Before a use of the archive that reads it (write false) or changes it, on the connection `db`
// that opening left in `*state`: an archive a lock kept closed is opened again at `path` first
// (its check as `check` says), so a lock released since costs nothing, and `*state` follows.
// Returns whether the use may go on; while the archive is being checked a change may go on only
// once completeArchiveCheck has taken the answer, which the caller waits for.
// `message` receives the text to show: why the use may not go on, or, when it may, news of opening
// again that the user should hear (a damaged file opened read-only); empty when there is none.
// `reopened` says whether the archive was opened again (new sessions are then numbered anew).
[[nodiscard]] bool prepareArchiveUse(QSqlDatabase& db, const QString& path, ArchiveState* state,
                                     bool write, QString* message, bool* reopened = nullptr,
                                     ArchiveCheck check = ArchiveCheck::Now);

// The archive's journal while the program writes into it. In SQLite's default rollback mode a
// writer committing a large session holds the exclusive lock while it writes every page, and the
// panel, the comparison and reopening, which read on other connections, wait for it or fail. In
// WAL mode readers see the last commit and never wait for the writer. The mode is kept in the
// file, so it is set only on an archive known sound and writable (the writer does it before it
// writes), and taken back at a clean close, so that the file at rest needs no -wal file beside it
// (a copy of the file alone, or a read-only folder, opens as it always did).
//
// Puts the archive `db` is open on into WAL mode; nothing is written when it already is. Returns
// whether it is in WAL mode now: a read-only file, a file system without shared memory or
// another connection's lock leaves it as it was.
[[nodiscard]] bool useArchiveWal(QSqlDatabase& db);
// Puts the archive back into rollback mode at a clean close, copying what the -wal file holds into
// the file and removing the -wal and -shm files. `db` must be the last connection to the file and
// is not used afterwards: this waits for no lock. Returns whether the file is in rollback mode;
// while another connection (another program) has it open it stays in WAL mode, which SQLite
// opens as well.
[[nodiscard]] bool leaveArchiveWal(QSqlDatabase& db);

// Creates the metadata tables and triggers when missing, in one transaction.
[[nodiscard]] bool ensureArchiveMetadata(QSqlDatabase& db, QString* error);

// The highest archived session id as a number, 0 when there is none. Ids are compared as numbers:
// as text, "10000000" sorts below "9999999". Ids that are not numbers, or above kMaxSessionId,
// are not counted.
[[nodiscard]] SessionId archivedLastId(QSqlDatabase& db);
// Every archived session id that is a number up to kMaxSessionId, ascending, each once: the ids a
// new session must not take, as saving it would collide with the archived row.
[[nodiscard]] std::vector<SessionId> archivedSessionIds(QSqlDatabase& db);

// Whether a row of the archive (a session, a statement, or the metadata of either) carries the id
// text: saving a session under it fails on that row's key.
[[nodiscard]] bool archiveHoldsId(QSqlDatabase& db, const QString& id);
// An id that no row of the archive carries: the lowest one above `floor` and above every archived
// session's id, or, when none is left there up to kMaxSessionId, the lowest one from 1. 0 when
// there is none at all (never reached) or the archive cannot be read.
[[nodiscard]] SessionId freeArchiveId(QSqlDatabase& db, SessionId floor);

// The status text of a session as the session list shows it and the archive keeps it:
// "unavailable" when its capture stopped (captureStatus set), "no" when its login or one of its
// statements failed, "yes" otherwise.
[[nodiscard]] QString sessionStatusText(const SessionData& data);

// The ten texts of a `sessions` row by name, so that nothing picks them by position. Each is the
// column of the same name; `error` holds the session's status text.
struct ArchivedSessionFields
{
    QString id;
    QString datetime;
    QString db;
    QString user;
    QString queries;
    QString elapsed;
    QString rows;
    QString receivedKb;
    QString comment;
    QString error;

    // The fields of a sessions row's ten texts, in the table's column order; a missing text is
    // empty.
    [[nodiscard]] static ArchivedSessionFields fromRow(const QList<QString>& row);
    // The ten texts in the table's column order.
    [[nodiscard]] QList<QString> toRow() const;
};

// What saving one session writes: the texts of its sessions row, its metadata and copies of its
// statements. A value, so that another thread can write it while the session lives on (or
// vanishes) in the registry; copying is cheap as the statements' texts are shared.
struct ArchiveSessionCopy
{
    ArchivedSessionFields fields;
    Engine dbType = Engine::MySQL;
    QString captureStatus;
    bool auth = true;
    bool authKnown = true;
    // Statements relayed but not kept while memory was short: not in `queries`, counted.
    quint64 notKept = 0;
    QList<Query> queries;
};

// The sessions row that saving `data` writes, taken from the session itself: the id text
// (sessionIdText), the start "dd.MM.yy hh:mm", the first database, the user, the number of
// statements, the duration "hh:mm:ss.zzz", the rows, the received KiB written by `system` with
// three decimals, no comment (a null text), and the status text.
[[nodiscard]] ArchivedSessionFields archivedSessionRow(const SessionData& data,
                                                       const QLocale& system = QLocale::system());

// The copy of `data` that saving it under the row `fields` writes.
[[nodiscard]] ArchiveSessionCopy archiveSessionCopy(const SessionData& data,
                                                    const ArchivedSessionFields& fields);

// Writes one session and its statements in one transaction under the id text of its sessions row
// (ten texts). All or nothing: on failure no row of the session remains.
[[nodiscard]] bool saveArchivedSession(QSqlDatabase& db, const ArchiveSessionCopy& session,
                                       QString* error);
[[nodiscard]] bool saveArchivedSession(QSqlDatabase& db, const SessionData& data,
                                       const QList<QString>& sessionRow, QString* error);

// Reads of every archived session and of all statements, metadata columns last with defaults for
// rows written before the metadata existed. No WHERE or ORDER BY: readers append their own.
[[nodiscard]] QString archivedSessionsSelect();
[[nodiscard]] QString archivedQueriesSelect();

// Sets dbType, captureStatus, auth, authKnown and notKept of `data` from the session's metadata
// (defaults when it has none); false, with `data` unchanged, when the id is not archived.
[[nodiscard]] bool readArchivedMetadata(QSqlDatabase& db, const QString& id, SessionData& data);

// The longest comment of a saved session, in characters: the comment dialog takes no more, and the
// archive's session list reads no more of a comment (nor of any other text of a sessions row but
// the id). A note of a few paragraphs fits; a comment that another program wrote longer, 50 MB
// say, is read only this far, so listing the archive costs the same whatever its comments hold.
inline constexpr qsizetype kMaxCommentChars = 2000;

// One row of the archive's session list: the texts of its sessions row and its metadata, each
// text but the id cut to kMaxCommentChars.
struct ArchivedSessionRow
{
    ArchivedSessionFields fields;
    Engine dbType = Engine::MySQL;
    QString captureStatus;
    // Statements relayed but not kept while memory was short (0 for a session saved without the
    // count).
    quint64 notKept = 0;
    // The stored comment is longer than the one read.
    bool commentCut = false;
    // The received KiB: receivedKb read as archivedReceivedKb reads it, with the sum of the
    // session's statement sizes for a text that does not read.
    double receivedKb = 0;
};

// Every archived session, in id order (numeric). False with `error` set when the read failed.
[[nodiscard]] bool readArchivedSessions(QSqlDatabase& db, QList<ArchivedSessionRow>* rows,
                                        QString* error);

// One archived session read back as values, so that another thread can read it: everything
// readArchivedSession restores.
struct ArchivedSessionContent
{
    SessionId id = 0;
    QString dbName;
    QTime duration;
    quint64 totalRows = 0;
    double totalRequestKb = 0;
    double totalResponseKb = 0;
    // The sum and the largest of the statements' elapsed times (the largest never below 1.0),
    // as a captured session's data keeps them while its statements are appended.
    double totalElapsedMs = 0;
    double maxElapsedMs = 1.0;
    Engine dbType = Engine::MySQL;
    QString captureStatus;
    bool auth = true;
    bool authKnown = true;
    quint64 notKept = 0;
    QueryList queries; // in statement-number order
    // The texts its statements share, each once, as a captured session keeps them.
    TextPool texts;
};

// Reads one archived session with its statements in number order; false with `error` set when
// it is not archived or the read failed. Not restored: start, userName, statement times.
[[nodiscard]] bool readArchivedSessionContent(QSqlDatabase& db, const QString& id,
                                              ArchivedSessionContent* content, QString* error);
// The session rebuilt from what was read; the statements move over, nothing is copied.
[[nodiscard]] std::unique_ptr<SessionData> sessionFromArchive(ArchivedSessionContent&& content);
// Both steps at once: null with `error` set when the read failed.
[[nodiscard]] std::unique_ptr<SessionData> readArchivedSession(QSqlDatabase& db, const QString& id,
                                                               QString* error);

// Deletes a session and its statements with their metadata.
[[nodiscard]] bool deleteArchivedSession(QSqlDatabase& db, const QString& id, QString* error);
// Deletes the sessions with all their statements and metadata in one transaction: all of them go,
// or, on failure, none. An id that matches no session row is a failure too (an id text that does
// not name its row as stored, say): success means every session asked for went.
[[nodiscard]] bool deleteArchivedSessions(QSqlDatabase& db, const QStringList& ids, QString* error);
// Empties the archive (every session, statement and metadata row) in one transaction.
[[nodiscard]] bool clearArchivedSessions(QSqlDatabase& db, QString* error);

// The SQL texts of one archived session's statements, in statement-number order.
[[nodiscard]] bool readArchivedStatementTexts(QSqlDatabase& db, const QString& id,
                                              QStringList* texts, QString* error);

// Replaces the comment of an archived session; false when the id is not archived.
[[nodiscard]] bool setArchivedComment(QSqlDatabase& db, const QString& id, const QString& comment,
                                      QString* error);

// The receivedKb text of a sessions row, written with the saving system's grouped number format:
// read with `system`, then the C locale, and when neither reads it, `statementsKb` (the sum of the
// archived statements' response sizes) rather than 0.
[[nodiscard]] double archivedReceivedKb(const QString& text, double statementsKb,
                                        const QLocale& system = QLocale::system());
