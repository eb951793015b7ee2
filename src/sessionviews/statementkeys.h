#pragma once

#include "look/sorteditems.h"
#include "look/statementorder.h"
#include "sessions/capturedtext.h"

#include <cstddef>
#include <vector>

struct Query;

// The keys of a session's statements for one sort column and one filter: copies of the values
// the column sorts by and the filter reads, so that a scan thread may read them (see ItemKeys).
// The columns are those of SessionQueryModel.
class StatementKeys : public ItemKeys
{
public:
    enum class Key { None, Number, Failed, Text };

    StatementKeys(int column, const StatementFilter& given);

    // Takes the next statement's keys.
    void add(const Query& query);

    [[nodiscard]] quint32 count() const override { return quint32(size); }
    [[nodiscard]] bool prepare(const std::function<bool()>& outdated) override;
    [[nodiscard]] bool passes(quint32 item) const override;
    [[nodiscard]] int compare(quint32 a, quint32 b) const override;

private:
    static Key keyOf(int column);
    // The share columns are computed from the elapsed time and rise with it: sorted by it, they
    // keep their order however the session's totals move.
    [[nodiscard]] double numberOf(const Query& query) const;

    Key key;
    int column;
    StatementFilter filter;
    bool filtering;
    bool textFilter;
    std::size_t size = 0;
    std::vector<double> numbers;
    std::vector<SqlText> texts;
    std::vector<ShownSpan> spans;
    std::vector<char> failed;
};
