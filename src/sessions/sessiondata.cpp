#include "sessions/sessiondata.h"

#include <new>

SessionData::~SessionData() = default;

void SessionData::append(Query&& query)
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

void QueryList::push_back(Query&& query)
{
    const Slot s = slotOf(count);
    if (s.block == blocks.size()) {
        std::unique_ptr<Query, FreeBlock> block(
            static_cast<Query*>(::operator new(sizeof(Query) * blockSize(s.block))));
        blocks.push_back(std::move(block));
    }
    new (blocks[s.block].get() + s.offset) Query(std::move(query));
    ++count;
}

void QueryList::clear()
{
    for (std::size_t i = 0; i < count; ++i)
        (*this)[i]->~Query();
    blocks.clear();
    count = 0;
}
