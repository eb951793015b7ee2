// Opens the archive, writes saved sessions into it, changes archived ones (comments, deletes,
// emptying it), lists and reads archived sessions back and checks the archive, off the GUI thread:
// the GUI thread never opens the file, so another program's lock on it never holds the window up.
// The worker that writes (and opens) is the archive's one writer.
// Saving or reopening a session of 100,000 statements takes a second or so of SQLite work; run on
// the GUI thread it froze the window for that long. The GUI thread copies what it saves into a
// request; the worker writes it through a connection of its own on the same file and answers with
// what became of each session. A read answers with the sessions' contents as values.
//
// Each worker is parentless and moved to a thread of its own; requests reach it as queued calls
// and are handled in the order they were made. The owner keeps one worker for the writes, and
// others for reads and for the check, so that neither queues behind a save: reads and checks open
// their connection read-only, and the writer, which is sent work only for an archive known sound
// and writable, puts the archive into WAL mode (useArchiveWal) before it writes, so a read sees the
// last commit without waiting for a save under way. A read asked for on another worker after a
// change is not ordered after it: the owner holds such a read until the change is answered where
// that matters. Each request opens its connection, does its work, and closes and removes the
// connection again, all on the worker's thread, so no connection outlives the request or crosses
// threads.
#pragma once

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <vector>

#include "sessions/sessionarchive.h"

// How long the writer waits for a lock another connection holds on the archive (a reader's, another
// program's). Readers hold their locks for one query only; the writer can afford to wait.
inline constexpr int kArchiveBusyTimeoutMs = 10000;
// How long opening the archive and reading it (the panel's list, comparing, reopening, the check)
// wait for another program's lock before the archive is reported as locked.
inline constexpr int kArchiveReadTimeoutMs = 5000;

// The lock timeouts of the archive's connections; all of them run off the GUI thread, which never
// opens the file.
struct ArchiveTimeouts
{
    int writeMs = kArchiveBusyTimeoutMs;
    int readMs = kArchiveReadTimeoutMs;
};

// Where the worker finds the archive.
struct ArchiveLocation
{
    QString path; // the archive file
    // QSQLITE connect options: a damaged archive is opened read-only (archiveReadOnlyOptions).
    QString connectOptions;
    // How long the request's connection waits for another connection's lock.
    int busyTimeoutMs = kArchiveBusyTimeoutMs;
};

// Opening the archive: creating, upgrading or checking it as openSessionArchive does, on the
// writer's thread, so that the window never waits for the file.
struct ArchiveOpenRequest
{
    quint64 number = 0;
    QString path;
    int busyTimeoutMs = kArchiveReadTimeoutMs;
};

struct ArchiveOpenResult
{
    quint64 number = 0;
    ArchiveState state = ArchiveState::Unusable;
    ArchiveOpenFailure failure; // what opening reported, also when the archive is readable
    std::vector<SessionId> ids; // every archived id (archivedSessionIds) when readable
};

// The archive panel's rows.
struct ArchiveListRequest
{
    quint64 number = 0;
    ArchiveLocation archive;
};

struct ArchiveListResult
{
    quint64 number = 0;
    bool listed = false;
    QString error; // the reason when not listed
    QList<ArchivedSessionRow> rows;
};

// The statement texts of archived sessions, for comparing them.
struct ArchiveTextsRequest
{
    quint64 number = 0;
    ArchiveLocation archive;
    QStringList ids;
};

struct ArchiveTextsResult
{
    quint64 number = 0;
    QStringList ids; // as asked for
    QList<QStringList> texts; // one list per id, in statement-number order, when read
    QString failedId; // the first session that could not be read, empty when all were
    QString error; // and why
};

// The sessions of one save, in the order the user chose them.
struct ArchiveSaveRequest
{
    quint64 number = 0; // the requester's count of its requests, handed back in the result
    ArchiveLocation archive;
    QList<ArchiveSessionCopy> sessions;
    // A session whose id a row of the archive already carries (an archived session of an
    // earlier run, numbered before this run knew the archive's ids) is saved under a free id
    // instead (freeArchiveId above `idFloor`), rather than refused.
    bool freeIdOnConflict = false;
    SessionId idFloor = 0;
};

// What became of one session of a request.
struct ArchiveSaveOutcome
{
    QString id; // the id text of its sessions row, as asked for
    bool saved = false;
    QString error; // the reason when not saved (archiveFailureReason)
    // The id text it was saved under: `id`, or the free one it was given instead.
    QString savedId;
};

struct ArchiveSaveResult
{
    quint64 number = 0;
    QList<ArchiveSaveOutcome> outcomes; // one per session of the request, in its order
};

// Archived sessions to read back, by the id texts the archive holds.
struct ArchiveReadRequest
{
    quint64 number = 0;
    ArchiveLocation archive;
    QStringList ids;
};

// One session read back: its content, or the driver's text of why it could not be read.
struct ArchiveReadOutcome
{
    QString id;
    // Shared so that the record copies as a value while the statements are never copied; the GUI
    // thread moves them into the session it builds.
    std::shared_ptr<ArchivedSessionContent> content; // null when the read failed
    QString error;
};

struct ArchiveReadResult
{
    quint64 number = 0;
    QList<ArchiveReadOutcome> outcomes; // one per id of the request, in its order
};

// A change of sessions already archived: a comment, a delete or emptying the archive.
struct ArchiveChangeRequest
{
    enum class Kind { Comment, Delete, Clear };

    quint64 number = 0;
    ArchiveLocation archive;
    Kind kind = Kind::Comment;
    QStringList ids; // the id texts as archived: the commented session, or those to delete
    QString comment;
};

// What became of a change: all of it was written, or nothing (error says why).
struct ArchiveChangeResult
{
    quint64 number = 0;
    ArchiveChangeRequest::Kind kind = ArchiveChangeRequest::Kind::Comment;
    QStringList ids;
    QString comment;
    bool done = false;
    QString error;
};

// The integrity check of an archive opened without it (ArchiveCheck::Later).
struct ArchiveCheckRequest
{
    quint64 number = 0;
    ArchiveLocation archive;
};

struct ArchiveCheckResult
{
    quint64 number = 0;
    ArchiveCheckVerdict verdict;
};

Q_DECLARE_METATYPE(ArchiveSaveRequest)
Q_DECLARE_METATYPE(ArchiveSaveResult)
Q_DECLARE_METATYPE(ArchiveReadRequest)
Q_DECLARE_METATYPE(ArchiveReadResult)
Q_DECLARE_METATYPE(ArchiveChangeRequest)
Q_DECLARE_METATYPE(ArchiveChangeResult)
Q_DECLARE_METATYPE(ArchiveCheckRequest)
Q_DECLARE_METATYPE(ArchiveCheckResult)
Q_DECLARE_METATYPE(ArchiveOpenRequest)
Q_DECLARE_METATYPE(ArchiveOpenResult)
Q_DECLARE_METATYPE(ArchiveListRequest)
Q_DECLARE_METATYPE(ArchiveListResult)
Q_DECLARE_METATYPE(ArchiveTextsRequest)
Q_DECLARE_METATYPE(ArchiveTextsResult)

class ArchiveWorker : public QObject
{
    Q_OBJECT

public:
    // `cancel`, when given, is the owner's flag that stops a check under way and the reads not
    // begun (the program is closing); the worker only reads it.
    explicit ArchiveWorker(std::shared_ptr<const std::atomic<bool>> cancel = {});

    // Writes the request's sessions, each in a transaction of its own, and emits saved() with
    // their outcomes. The archive is put into WAL mode first. A session whose id the archive
    // holds is refused, or saved under a free id (freeIdOnConflict).
    void save(const ArchiveSaveRequest& request);
    // Reads the request's sessions on a read-only connection and emits sessionsRead() with them;
    // once the owner's cancel flag is set, it reads nothing and emits nothing.
    void read(const ArchiveReadRequest& request);
    // Writes the change in one transaction and emits changed() with what became of it. The
    // archive is put into WAL mode first.
    void change(const ArchiveChangeRequest& request);
    // Runs the integrity check on a read-only connection and emits checked() with its verdict; a
    // file the connection cannot open counts as damaged.
    void check(const ArchiveCheckRequest& request);
    // Opens the archive as openSessionArchive does (its check left for check()), reads the
    // archived ids and emits opened(); the connection is gone again before that. An archive that
    // is checked and upgraded first (an older format) emits idsRead() with its ids before.
    void open(const ArchiveOpenRequest& request);
    // Reads the panel's rows on a read-only connection and emits listed().
    void list(const ArchiveListRequest& request);
    // Reads the statement texts of the request's sessions on a read-only connection and emits
    // textsRead().
    void readTexts(const ArchiveTextsRequest& request);
    // Puts the archive back into rollback mode (leaveArchiveWal) when this is the last connection
    // to it; the program is closing. Emits nothing.
    void leaveWal(const ArchiveLocation& archive);

signals:
    void saved(const ArchiveSaveResult& result);
    void sessionsRead(const ArchiveReadResult& result);
    void changed(const ArchiveChangeResult& result);
    void checked(const ArchiveCheckResult& result);
    void opened(const ArchiveOpenResult& result);
    // The ids of the archive an open() is still working on (state Opening).
    void idsRead(const ArchiveOpenResult& result);
    void listed(const ArchiveListResult& result);
    void textsRead(const ArchiveTextsResult& result);

private:
    // The owner has set the cancel flag: reads not begun are dropped.
    [[nodiscard]] bool cancelled() const { return cancel && cancel->load(); }

    // Names the connection of each request uniquely among every thread's connections.
    QString connectionName;
    std::shared_ptr<const std::atomic<bool>> cancel;
};
