// The saves and changes asked of the archive, on their way to its writer in the order the user
// asked for them. A save is copied out of the registry a slice of statements per pass of the event
// loop, so that a session of a few 100,000 statements never holds the window up; a comment, delete
// or clear asked for meanwhile waits behind the saves before it, so the writer takes everything in
// the user's order. While the archive is being opened or checked (`held`) nothing is handed on:
// resume() goes on once it may. GUI thread only.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>

#include "sessions/archiveworker.h"
#include "sessions/sessiondata.h"

// Statements copied per pass of the event loop: about 20 ms of the GUI thread (fresh memory is most
// of it).
inline constexpr qsizetype kArchiveCopySlice = 20000;

class ArchiveSaveQueue : public QObject
{
    Q_OBJECT

public:
    // A save being copied out of the registry, or a change waiting for the saves before it.
    struct Job
    {
        std::optional<ArchiveChangeRequest> change;
        ArchiveSaveRequest request; // statements appended as they are copied
        QList<QPointer<SessionData>> sources; // one per session of the request
        QStringList gone; // ids that left the registry before they were copied whole
        qsizetype current = 0; // the session being copied
    };

    // Where the queue hands its work on.
    struct Handlers
    {
        // Nothing may be handed on now (the archive is being opened or checked).
        std::function<bool()> held;
        // A save copied whole, with at least one session left in it.
        std::function<void(ArchiveSaveRequest)> save;
        // A change whose saves before it have been handed on.
        std::function<void(ArchiveChangeRequest)> change;
        // The session `id` left the registry before it was copied whole: it is not saved.
        std::function<void(const QString& id)> gone;
        // A save has been copied and handed on (`written`) or found empty; `gone` lists the
        // sessions left out of it. Not called by flush().
        std::function<void(const QStringList& gone, bool written)> copied;
    };

    // `slice` statements are copied per pass of the event loop (at least one).
    ArchiveSaveQueue(qsizetype slice, Handlers handlers, QObject* parent = nullptr);

    // Queues a save of the sessions of `request`, their statements to be copied from `sources`
    // (one per session); the first slice is copied at once.
    void addSave(ArchiveSaveRequest request, QList<QPointer<SessionData>> sources);
    // Hands `request` on at once when nothing is queued or held; else queues it behind the rest.
    void addChange(ArchiveChangeRequest request);
    // Goes on copying and handing on once the hold is gone.
    void resume();
    [[nodiscard]] bool isEmpty() const { return jobs.isEmpty(); }
    [[nodiscard]] qsizetype size() const { return jobs.size(); }
    // Takes every queued job out, unsent (the archive refused them).
    [[nodiscard]] QList<Job> takeAll();
    // Copies every queued save whole and hands everything on now, in order; nobody is told of
    // sessions that went meanwhile.
    void flush();

private:
    // Copies up to `budget` statements of the first job; true when it is copied whole.
    [[nodiscard]] bool copyStatements(qsizetype budget);
    // Takes the sessions gone from the registry out of the first job, at its current session.
    void dropGone(Job& job);
    void copySlice();
    void postSlice();
    // Hands on the jobs at the front that are ready: changes, and saves copied whole.
    void sendReadyJobs(qsizetype budget);
    void finishSave(Job job);

    const qsizetype slice;
    Handlers handlers;
    QList<Job> jobs; // the first is being copied or sent
    bool slicePosted = false;
};
