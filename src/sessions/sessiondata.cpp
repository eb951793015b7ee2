#include "sessions/sessiondata.h"

SessionData::~SessionData() = default;

void SessionData::append(Query query)
{
    totalRows += query.rows;
    totalResponseKb += double(query.responseKb);
    totalRequestKb += double(query.requestKb);
    totalElapsedMs += query.elapsedMs;
    maxElapsedMs = std::max(maxElapsedMs, query.elapsedMs);
    if (query.error)
        ++failedQueries;
    queries.push_back(std::move(query));
}

void QueryList::push_back(Query query)
{
    const Slot s = slotOf(count);
    if (s.block == blocks.size())
        blocks.push_back(std::make_unique<Query[]>(blockSize(s.block)));
    blocks[s.block][s.offset] = std::move(query);
    ++count;
}

void QueryList::clear()
{
    blocks.clear();
    count = 0;
}
