#include "app/archivereadscheduler.h"

#include <algorithm>
#include <utility>

ArchiveReadScheduler::ArchiveReadScheduler(std::function<void(ArchiveReadRequest)> send)
    : send(std::move(send))
{ }

void ArchiveReadScheduler::read(ArchiveReadRequest request)
{
    if (stopped)
        return;
    if (waitsForRemoval(request))
        heldReads << std::move(request);
    else
        send(std::move(request));
}

bool ArchiveReadScheduler::waitsForRemoval(const ArchiveReadRequest& request) const
{
    if (clearing > 0)
        return true;
    return std::any_of(request.ids.cbegin(), request.ids.cend(),
                       [this](const QString& id) { return removingIds.contains(id); });
}

void ArchiveReadScheduler::removalAsked(ArchiveChangeRequest::Kind kind, const QStringList& ids)
{
    count(kind, ids, 1);
}

void ArchiveReadScheduler::removalEnded(ArchiveChangeRequest::Kind kind, const QStringList& ids)
{
    count(kind, ids, -1);
    if (stopped || kind == ArchiveChangeRequest::Kind::Comment)
        return;
    // In the order they were asked for; those that still wait keep their place.
    QList<ArchiveReadRequest> waiting;
    waiting.swap(heldReads);
    for (ArchiveReadRequest& request : waiting)
        read(std::move(request));
}

void ArchiveReadScheduler::count(ArchiveChangeRequest::Kind kind, const QStringList& ids, int step)
{
    switch (kind) {
    case ArchiveChangeRequest::Kind::Comment:
        return;
    case ArchiveChangeRequest::Kind::Delete:
        for (const QString& id : ids) {
            if ((removingIds[id] += step) <= 0)
                removingIds.remove(id);
        }
        return;
    case ArchiveChangeRequest::Kind::Clear:
        clearing = std::max(0, clearing + step);
        return;
    }
}

void ArchiveReadScheduler::stop()
{
    stopped = true;
    heldReads.clear();
}
