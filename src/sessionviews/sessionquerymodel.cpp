#include "sessionviews/sessionquerymodel.h"

#include "look/sortfilterproxymodel.h"
#include "look/statementtext.h"
#include "look/styleengine.h"
#include "sessions/sessiondata.h"
#include "sessionviews/statementkeys.h"
#include "sqleditor/codeeditor.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace {

// A tooltip shows at most the first 800 characters of a statement and marks a longer one: this
// many are decoded for it, never a statement of megabytes.
constexpr qsizetype kTooltipSourceChars = 1024;

// A number rounded to `decimals` places the way the table shows it, kept as a number.
double rounded(double value, int decimals)
{
    // Written with the decimals and read back without a string: the table reads this for every
    // number cell it shows, and an export for every number it writes, millions of them for a
    // large session. The exact halves (x.xxx5 held exactly) are rounded up, as QString::number
    // does, where std::to_chars rounds them to even.
    std::array<char, 352> digits {};
    char* const end = digits.data() + digits.size();
    const auto finer
        = std::to_chars(digits.data(), end, value, std::chars_format::fixed, decimals + 1);
    if (finer.ec == std::errc() && finer.ptr[-1] != '5') {
        const auto written
            = std::to_chars(digits.data(), end, value, std::chars_format::fixed, decimals);
        double read = 0;
        std::from_chars(digits.data(), written.ptr, read);
        return read;
    }
    return QString::number(value, 'f', decimals).toDouble();
}

// Sizes in KiB: three decimals, or none for nothing at all.
double roundedKb(double value)
{
    return rounded(value, value > 0 ? 3 : 0);
}

} // namespace

SessionQueryModel::SessionQueryModel(SessionData* data, CodeEditor* highlighter, QObject* parent)
    : QAbstractTableModel(parent), sessionData(data), highlighter(highlighter),
      link(StyleEngine::linkColor()), shownChars(kMaxCellChars)
{ }

SessionQueryModel::~SessionQueryModel() = default;

int SessionQueryModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : rows;
}

int SessionQueryModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : columns;
}

QVariant SessionQueryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && (role == Qt::DisplayRole || role == Qt::EditRole)
        && section >= 0 && section < columns)
        return headers.at(std::size_t(section));
    return QAbstractTableModel::headerData(section, orientation, role);
}

bool SessionQueryModel::setHeaderData(int section, Qt::Orientation orientation,
                                      const QVariant& value, int role)
{
    if (orientation != Qt::Horizontal || (role != Qt::DisplayRole && role != Qt::EditRole)
        || section < 0 || section >= columns)
        return false;
    headers.at(std::size_t(section)) = value;
    emit headerDataChanged(orientation, section, section);
    return true;
}

void SessionQueryModel::appendRows(int count)
{
    if (count <= 0)
        return;
    beginInsertRows({}, rows, rows + count - 1);
    rows += count;
    endInsertRows();
}

void SessionQueryModel::startFullLoad(int count)
{
    beginResetModel();
    rows = 0;
    fullRows = count;
    endResetModel();
}

void SessionQueryModel::clear()
{
    beginResetModel();
    rows = 0;
    fullRows = 0;
    columns = 0;
    headers = {};
    endResetModel();
}

void SessionQueryModel::setCellChars(qsizetype chars)
{
    // The view asks its cells again as it repaints them after the column's change.
    shownChars = std::clamp<qsizetype>(chars, 1, kMaxCellChars);
}

double SessionQueryModel::timeShare(double elapsed, double total)
{
    const double d = total > 0 ? elapsed / total * 100 : 0;
    return rounded(d, d > 0 ? 3 : 0);
}

int SessionQueryModel::slowestShare(double elapsed, double slowest)
{
    return int(std::round(elapsed / slowest * 100));
}

double SessionQueryModel::elapsedCell(double elapsedMs)
{
    return rounded(elapsedMs, 3);
}

double SessionQueryModel::kibCell(float kib)
{
    return roundedKb(double(kib));
}

SortedItems::Order SessionQueryModel::sortOrder(int column, Qt::SortOrder order) const
{
    // The number is the capture order.
    if (column < 0 || (column == 0 && order == Qt::AscendingOrder))
        return Order::Rows;
    if (column == 0)
        return Order::ReversedRows;
    return Order::Keys;
}

std::shared_ptr<ItemKeys> SessionQueryModel::sortKeys(int column,
                                                      const StatementFilter& filter) const
{
    return std::make_shared<StatementKeys>(column, filter);
}

void SessionQueryModel::extendKeys(ItemKeys& keys, quint32 count) const
{
    const SessionData* data = sessionData.data();
    if (!data)
        return;
    auto& statements = static_cast<StatementKeys&>(keys);
    const auto end = std::min<std::size_t>(count, data->queries.size());
    for (std::size_t item = statements.count(); item < end; ++item)
        statements.add(*data->queries[item]);
}

QVariant SessionQueryModel::data(const QModelIndex& index, int role) const
{
    const SessionData* session = sessionData.data();
    if (!session || !index.isValid() || index.row() >= rows || index.column() >= columns
        || index.row() >= int(session->queries.size()))
        return {};
    const int row = index.row();
    const Query& query = *session->queries[std::size_t(row)];
    const int column = index.column();
    // A row's values are read from its statement, which never changes once captured: storing
    // them again in items would only cost the time and memory of a copy per cell.
    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        switch (column) {
        case 0:
            return row + 1;
        case kStatusColumn:
            return query.error ? QStringLiteral("no") : QStringLiteral("yes");
        case kQueryColumn:
            // Highlighting is the costly part of a row: it is done for the rows that are shown,
            // when they are shown (the editor caches the results by text).
            // A bounded line: the whole statement stays in the data and the user role.
            if (!highlighter)
                return cellText(query.query.trimmedHead(kMaxCellChars));
            return highlighter->toHighlightText(
                cellText(query.query.trimmedHead(shownChars), shownChars));
        case kElapsedColumn:
            return elapsedCell(query.elapsedMs);
        case kShareColumn:
            if (role == Qt::DisplayRole)
                return timeShare(query.elapsedMs, session->totalElapsedMs);
            break;
        case kSlowestColumn:
            if (role == Qt::DisplayRole)
                return slowestShare(query.elapsedMs, session->maxElapsedMs);
            break;
        case kRowsColumn:
            return query.rows;
        case kReceivedColumn:
            return kibCell(query.responseKb);
        case kSentColumn:
            return kibCell(query.requestKb);
        default:
            break;
        }
    } else if (column == kStatusColumn && role == SortFilterProxyModel::kFailedRole) {
        return query.error;
    } else if (column == kRowsColumn && role == Qt::TextAlignmentRole) {
        return int(Qt::AlignRight | Qt::AlignVCenter);
    } else if (column == kRowsColumn && role == Qt::ForegroundRole) {
        return link;
    } else if (column == kQueryColumn && role == PlainTextSortProxyModel::kPlainTextRole) {
        return cellText(query.query.trimmedHead(kMaxCellChars));
    } else if (column == kQueryColumn && role == Qt::UserRole) {
        // One line, trimmed, blanks folded: line breaks are blanks like any other. What the
        // filter and the export read; made on read like the rest, as a copy per row would cost
        // as much as the session's own texts.
        return query.query.decodedSimplified();
    } else if (role == Qt::ToolTipRole && column == kQueryColumn) {
        if (row >= fullRows) // appended live: the bare SQLSTATE
            return query.sqlstate.isEmpty() ? QVariant() : QVariant(QString(query.sqlstate));
        QString tip;
        if (!query.sqlstate.isEmpty())
            tip = QStringLiteral("SQLSTATE: ") + query.sqlstate + QStringLiteral("<br/>");
        return tip + toTooltipStr(query.query.left(kTooltipSourceChars));
    } else if (role == Qt::ToolTipRole && column == kStatusColumn && row >= fullRows) {
        return toTooltipStr(query.query.left(kTooltipSourceChars));
    }
    return {};
}
