#include "registry/sessionidallocator.h"

#include <algorithm>
#include <iterator>

void SessionIdAllocator::reserveIds(std::vector<SessionId> ids)
{
    std::sort(ids.begin(), ids.end());
    std::vector<SessionId> merged;
    merged.reserve(reservedIds.size() + ids.size());
    std::merge(reservedIds.begin(), reservedIds.end(), ids.begin(), ids.end(),
               std::back_inserter(merged));
    merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
    // 0 stands for no session and is never given out.
    if (!merged.empty() && merged.front() == 0)
        merged.erase(merged.begin());
    reservedIds = std::move(merged);
    if (!reservedIds.empty())
        last = std::max(last, std::min(reservedIds.back(), kMaxSessionId));
}

bool SessionIdAllocator::isReserved(SessionId id) const
{
    return std::binary_search(reservedIds.begin(), reservedIds.end(), id);
}

SessionId SessionIdAllocator::next(bool* ended)
{
    while (!countEnded && last < kMaxSessionId) {
        const SessionId id = ++last;
        if (!countedIds.empty() && countedIds.back().second + 1 == id)
            countedIds.back().second = id;
        else
            countedIds.emplace_back(id, id);
        if (!isReserved(id))
            return id;
    }
    if (!countEnded) {
        // An archived id at or near the highest there is: counting on would stop capture, and
        // wrapping would give archived ids again.
        countEnded = true;
        if (ended)
            *ended = true;
    }
    // Upward from the lowest id, past the archive's ids and the runs counted earlier; each step
    // skips a whole run, so a call costs the number of runs and archived ids it passes.
    while (freeIdCursor < kMaxSessionId) {
        const SessionId id = freeIdCursor + 1;
        const auto counted
            = std::find_if(countedIds.begin(), countedIds.end(),
                           [id](const auto& run) { return run.first <= id && id <= run.second; });
        if (counted != countedIds.end()) {
            freeIdCursor = counted->second;
            continue;
        }
        freeIdCursor = id;
        if (!isReserved(id))
            return id;
    }
    return 0;
}
