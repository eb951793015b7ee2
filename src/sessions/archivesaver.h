// Writes saved sessions into the archive off the GUI thread. Saving a session of 100,000
// statements takes about a second of SQLite work; run on the GUI thread it froze the window for
// that long. The GUI thread copies what it saves into a request; the worker writes it through a
// connection of its own on the same file and answers with what became of each session.
//
// The worker is parentless and moved to its own thread; requests reach it as queued calls and are
// written in the order they were made. Each request opens its connection, writes every session in
// a transaction of its own, and closes and removes the connection again, all on the worker's
// thread, so no connection outlives the request or crosses threads.
#pragma once

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

#include "sessions/sessionarchive.h"

// The sessions of one save, in the order the user chose them.
struct ArchiveSaveRequest
{
    quint64 number = 0; // the requester's count of its requests, handed back in the result
    QString path; // the archive file
    // The QSQLITE connect options of the GUI thread's archive connection: a file that connection
    // opened read-only is opened read-only here too. Without a busy timeout of their own the
    // worker waits kArchiveSaveBusyTimeoutMs for locks.
    QString connectOptions;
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

Q_DECLARE_METATYPE(ArchiveSaveRequest)
Q_DECLARE_METATYPE(ArchiveSaveResult)

// How long a save waits for a lock another connection holds on the archive (the GUI thread
// reading the panel, another program). Readers hold their locks for one query only; a worker can
// afford to wait longer than the GUI thread's own connection would.
inline constexpr int kArchiveSaveBusyTimeoutMs = 10000;

class ArchiveSaver : public QObject
{
    Q_OBJECT

public:
    ArchiveSaver();

    // Writes the request's sessions and emits saved() with their outcomes. Runs on the worker's
    // thread.
    void save(const ArchiveSaveRequest& request);

signals:
    void saved(const ArchiveSaveResult& result);

private:
    // Names the connection of each request uniquely among every thread's connections.
    QString connectionName;
};
