// When a read of archived sessions for their tabs may go to the archive's reader. Reads run beside
// the writer, so a read of a session whose delete (or the clearing of the archive) has been asked
// for and not yet answered would find it still there: such a read is held until the writer has
// answered, and then finds the session gone, as the user asked. Other reads go at once. GUI thread
// only.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

#include "sessions/archiveworker.h"

class ArchiveReadScheduler
{
public:
    // Reads go out through `send`.
    explicit ArchiveReadScheduler(std::function<void(ArchiveReadRequest)> send);

    // Sends the read now, or holds it until the removals asked for before it have been answered.
    void read(ArchiveReadRequest request);
    // A change of this kind (a delete of `ids`, a clear) has been asked for. Comments are not
    // counted: reading a session back does not read its comment.
    void removalAsked(ArchiveChangeRequest::Kind kind, const QStringList& ids);
    // A change counted by removalAsked has been answered or dropped: the reads that no longer
    // wait go out, in the order they were asked for.
    void removalEnded(ArchiveChangeRequest::Kind kind, const QStringList& ids);
    // Drops the reads held and sends none from now on: nobody is left to see them.
    void stop();

private:
    [[nodiscard]] bool waitsForRemoval(const ArchiveReadRequest& request) const;
    void count(ArchiveChangeRequest::Kind kind, const QStringList& ids, int step);

    std::function<void(ArchiveReadRequest)> send;
    // Reads waiting, in the order they were asked for; per id text the deletes not answered yet,
    // and the number of clears not answered yet.
    QList<ArchiveReadRequest> heldReads;
    QHash<QString, int> removingIds;
    int clearing = 0;
    bool stopped = false;
};
