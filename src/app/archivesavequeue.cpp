#include "app/archivesavequeue.h"

#include <algorithm>
#include <limits>
#include <utility>

ArchiveSaveQueue::ArchiveSaveQueue(qsizetype slice, Handlers handlers, QObject* parent)
    : QObject(parent), slice(std::max<qsizetype>(slice, 1)), handlers(std::move(handlers))
{ }

void ArchiveSaveQueue::addSave(ArchiveSaveRequest request, QList<QPointer<SessionData>> sources)
{
    Job job;
    job.request = std::move(request);
    job.sources = std::move(sources);
    jobs << std::move(job);
    // The first slice now: a small session goes to the writer at once.
    if (!slicePosted)
        copySlice();
}

void ArchiveSaveQueue::addChange(ArchiveChangeRequest request)
{
    // Behind the saves still being copied: the writer takes changes in the order they were made.
    // Nothing is written before the opening and the integrity check have cleared the archive.
    if (jobs.isEmpty() && !handlers.held()) {
        handlers.change(std::move(request));
        return;
    }
    Job job;
    job.change = std::move(request);
    jobs << std::move(job);
}

void ArchiveSaveQueue::resume()
{
    if (!jobs.isEmpty())
        copySlice();
}

QList<ArchiveSaveQueue::Job> ArchiveSaveQueue::takeAll()
{
    QList<Job> taken;
    taken.swap(jobs);
    return taken;
}

void ArchiveSaveQueue::flush()
{
    while (!jobs.isEmpty()) {
        if (jobs.first().change) {
            handlers.change(std::move(*jobs.takeFirst().change));
            continue;
        }
        (void)copyStatements(std::numeric_limits<qsizetype>::max());
        Job copied = jobs.takeFirst();
        if (!copied.request.sessions.isEmpty())
            handlers.save(std::move(copied.request));
    }
}

void ArchiveSaveQueue::dropGone(Job& job)
{
    // Gone from the registry (history trimmed, list cleared) before it was copied whole.
    while (job.current < job.request.sessions.size() && !job.sources.at(job.current)) {
        const QString id = job.request.sessions.at(job.current).fields.id;
        job.gone << id;
        handlers.gone(id);
        job.request.sessions.removeAt(job.current);
        job.sources.removeAt(job.current);
    }
}

bool ArchiveSaveQueue::copyStatements(qsizetype budget)
{
    Job& job = jobs.first();
    dropGone(job);
    while (budget > 0 && job.current < job.request.sessions.size()) {
        ArchiveSessionCopy& copy = job.request.sessions[job.current];
        const SessionData* source = job.sources.at(job.current);
        // A session is saved only once it has ended, so its statements no longer change.
        const qsizetype total = qsizetype(source->queries.size());
        const qsizetype begin = copy.queries.size();
        const qsizetype end = begin + std::min(budget, total - begin);
        budget -= end - begin;
        for (qsizetype at = begin; at < end; ++at)
            copy.queries.append(*source->queries[std::size_t(at)]);
        if (copy.queries.size() >= total)
            ++job.current;
        dropGone(job);
    }
    return job.current >= job.request.sessions.size();
}

void ArchiveSaveQueue::sendReadyJobs(qsizetype budget)
{
    while (!jobs.isEmpty()) {
        if (jobs.first().change) {
            handlers.change(std::move(*jobs.takeFirst().change));
            continue;
        }
        if (!copyStatements(budget))
            return;
        // Taken off the queue before its messages are shown: a box's event loop runs slices.
        finishSave(jobs.takeFirst());
        budget = 0;
    }
}

void ArchiveSaveQueue::copySlice()
{
    slicePosted = false;
    // Held until the opening and the integrity check answer (resume() goes on).
    if (handlers.held())
        return;
    sendReadyJobs(slice);
    if (!jobs.isEmpty())
        postSlice();
}

void ArchiveSaveQueue::postSlice()
{
    if (slicePosted)
        return;
    slicePosted = true;
    QMetaObject::invokeMethod(this, &ArchiveSaveQueue::copySlice, Qt::QueuedConnection);
}

void ArchiveSaveQueue::finishSave(Job job)
{
    const bool writing = !job.request.sessions.isEmpty();
    if (writing)
        handlers.save(std::move(job.request));
    handlers.copied(job.gone, writing);
}
