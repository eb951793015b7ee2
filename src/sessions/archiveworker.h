// Writes saved sessions into the archive, changes archived ones (comments, deletes, emptying it),
// reads archived sessions back and checks the archive, off the GUI thread. The worker that writes
// is the archive's one writer once the program has started: the GUI thread's connection only
// reads.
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

#include "sessions/sessionarchive.h"

// Where the worker finds the archive.
struct ArchiveLocation
{
    QString path; // the archive file
    // The QSQLITE connect options of the GUI thread's archive connection: a file that connection
    // opened read-only is opened read-only here too. Without a busy timeout of their own the
    // worker waits kArchiveBusyTimeoutMs for locks.
    QString connectOptions;
};

// The sessions of one save, in the order the user chose them.
struct ArchiveSaveRequest
{
    quint64 number = 0; // the requester's count of its requests, handed back in the result
    ArchiveLocation archive;
    QList<ArchiveSessionCopy> sessions;
};

// What became of one session of a request.
struct ArchiveSaveOutcome
{
    QString id; // the id text of its sessions row
    bool saved = false;
    QString error; // the driver's text when not saved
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

// The integrity check of an archive the GUI thread opened without it.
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

// How long the worker waits for a lock another connection holds on the archive (the GUI thread
// reading the panel, another program). Readers hold their locks for one query only; a worker can
// afford to wait longer than the GUI thread's own connection would.
inline constexpr int kArchiveBusyTimeoutMs = 10000;

class ArchiveWorker : public QObject
{
    Q_OBJECT

public:
    // `cancel`, when given, is the owner's flag that stops a check under way and the reads not
    // begun (the program is closing); the worker only reads it.
    explicit ArchiveWorker(std::shared_ptr<const std::atomic<bool>> cancel = {});

    // Writes the request's sessions, each in a transaction of its own, and emits saved() with
    // their outcomes. The archive is put into WAL mode first.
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

signals:
    void saved(const ArchiveSaveResult& result);
    void sessionsRead(const ArchiveReadResult& result);
    void changed(const ArchiveChangeResult& result);
    void checked(const ArchiveCheckResult& result);

private:
    // Names the connection of each request uniquely among every thread's connections.
    QString connectionName;
    std::shared_ptr<const std::atomic<bool>> cancel;
};
