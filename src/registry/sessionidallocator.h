#pragma once

#include "sessions/sessiondata.h"

#include <utility>
#include <vector>

// Gives out session ids: counted from 1 upward, never one the archive holds, never one twice in a
// run. Once the count has reached kMaxSessionId (an archive may hold ids up there), the lowest ids
// that neither the archive nor this run has used are given instead. Used by the session registry
// on its thread.
class SessionIdAllocator
{
public:
    // The ids the archive holds (any order, repeats allowed): none of them is given out, as saving
    // such a session would collide with the archived row. Raises lastId to the highest, so the
    // count goes on above them.
    void reserveIds(std::vector<SessionId> ids);
    // The next free id; 0 when no id is left at all (never reached: that takes 2^63 sessions).
    // `countEnded` becomes true on the call at which the count ends and free ids are looked for
    // below instead; it is left as it is otherwise.
    [[nodiscard]] SessionId next(bool* countEnded);
    // The last id counted up to; the count goes on above it while there are ids.
    [[nodiscard]] SessionId lastId() const { return last; }

private:
    [[nodiscard]] bool isReserved(SessionId id) const;

    SessionId last = 0;
    std::vector<SessionId> reservedIds; // ascending, each once
    // The ids counted up to in this run, as runs [first, last]: one run per raise of `last`. The
    // free ids are looked for outside them, so no id is given twice.
    std::vector<std::pair<SessionId, SessionId>> countedIds;
    bool countEnded = false; // ids come from freeIdCursor up
    SessionId freeIdCursor = 0; // the last free id given
};
