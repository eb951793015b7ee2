#include "sessionviews/statementkeys.h"

#include "sessions/sessiondata.h"
#include "sessionviews/sessionquerymodel.h"

StatementKeys::StatementKeys(int column, const StatementFilter& given)
    : key(keyOf(column)), column(column),
      // An expression of its own: a scan thread matches with it while the view keeps its
      // filter.
      filter {QRegularExpression(given.expression.pattern(), given.expression.patternOptions()),
              given.keyword, given.errorsOnly},
      filtering(!given.isEmpty()),
      textFilter(!given.keyword.isEmpty() || !given.expression.pattern().isEmpty())
{ }

void StatementKeys::add(const Query& query)
{
    if (key == Key::Number)
        numbers.push_back(numberOf(query));
    if (key == Key::Text || textFilter)
        texts.push_back(query.query);
    if (key == Key::Failed || filter.errorsOnly)
        failed.push_back(query.error ? 1 : 0);
    ++size;
}

bool StatementKeys::prepare(const std::function<bool()>& outdated)
{
    if (key != Key::Text)
        return true;
    spans.reserve(size);
    for (std::size_t item = spans.size(); item < size; ++item) {
        if (item % 4096 == 0 && outdated && outdated())
            return false;
        spans.push_back(shownSpan(texts[item]));
    }
    return true;
}

bool StatementKeys::passes(quint32 item) const
{
    if (!filtering)
        return true;
    const bool itemFailed = !failed.empty() && failed[item];
    if (filter.errorsOnly && !itemFailed)
        return false;
    if (!textFilter)
        return true;
    // The statement as one line, as the table's user role gives it; every other cell of the
    // row has no text to search.
    return filter.rowPasses(texts[item].decodedSimplified(), itemFailed, true);
}

int StatementKeys::compare(quint32 a, quint32 b) const
{
    switch (key) {
    case Key::Number:
        return numbers[a] < numbers[b] ? -1 : (numbers[b] < numbers[a] ? 1 : 0);
    case Key::Failed:
        // "no" before "yes": failed statements first.
        return failed[a] == failed[b] ? 0 : (failed[a] ? -1 : 1);
    case Key::Text:
        return compareShown(texts[a], spans[a], texts[b], spans[b]);
    case Key::None:
        break;
    }
    return 0;
}

StatementKeys::Key StatementKeys::keyOf(int column)
{
    using Model = SessionQueryModel;
    switch (column) {
    case Model::kStatusColumn:
        return Key::Failed;
    case Model::kQueryColumn:
        return Key::Text;
    case Model::kElapsedColumn:
    case Model::kShareColumn:
    case Model::kSlowestColumn:
    case Model::kRowsColumn:
    case Model::kReceivedColumn:
    case Model::kSentColumn:
        return Key::Number;
    default:
        return Key::None;
    }
}

double StatementKeys::numberOf(const Query& query) const
{
    switch (column) {
    case SessionQueryModel::kRowsColumn:
        return query.rows;
    case SessionQueryModel::kReceivedColumn:
        return query.responseKb;
    case SessionQueryModel::kSentColumn:
        return query.requestKb;
    default:
        return query.elapsedMs;
    }
}
