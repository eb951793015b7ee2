#include "sessions/sessiondata.h"

SessionData::~SessionData() = default;

void SessionData::append(std::unique_ptr<Query> query)
{
    totalRows += query->rows;
    totalResponseKb += double(query->responseKb);
    totalRequestKb += double(query->requestKb);
    totalElapsedMs += query->elapsedMs;
    maxElapsedMs = std::max(maxElapsedMs, query->elapsedMs);
    if (query->error)
        ++failedQueries;
    queries.push_back(std::move(query));
}
