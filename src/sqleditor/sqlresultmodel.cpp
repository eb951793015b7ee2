#include "sqleditor/sqlresultmodel.h"

#include "look/statementtext.h"
#include "sqlrun/sqlresultstore.h"
#include "sqlrun/sqlsortkeys.h"

#include <QSqlField>

#include <algorithm>
#include <optional>

namespace {

const QString& nullText()
{
    static const QString text = QStringLiteral("(null)");
    return text;
}

// The text a scan filters and sorts by, and the grid shows.
QString cellText(const QVariant& value)
{
    return value.isNull() ? nullText() : value.toString();
}

} // namespace

struct SqlResultModel::ScanResult
{
    QList<int> rowOrder;
    QString error;
};

SqlResultModel::SqlResultModel(SqlResultData data, QObject* parent, WorkerThreads* workers)
    : QAbstractTableModel(parent), result(std::move(data)),
      scans(QStringLiteral("Result scan"), workers)
{
    if (result.store)
        reader = std::make_unique<SqlResultReader>(result.store);
    loadedRows = std::min(fetchRows, matchingRowCount());
    connect(&scans, &ScanRunner::busyChanged, this, &SqlResultModel::busyChanged);
}

// A running scan stops at its next row once the runner goes, and its thread is never waited for.
// The scan reads only its own copy of the result, whose store keeps the spill file until the scan
// lets go of it.
SqlResultModel::~SqlResultModel() = default;

int SqlResultModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : loadedRows;
}

int SqlResultModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : result.record.count();
}

QVariant SqlResultModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= loadedRows)
        return {};
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    const QVariant value = valueAt(index.row(), index.column());
    if (role == Qt::DisplayRole || !value.isValid())
        return value;
    return toTooltipStr(value.toString().left(tooltipChars));
}

QVariant SqlResultModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || section < 0)
        return {};
    if (orientation == Qt::Horizontal)
        return section < result.record.count() ? QVariant(result.record.fieldName(section))
                                               : QVariant();
    return section + 1;
}

bool SqlResultModel::canFetchMore(const QModelIndex& parent) const
{
    // Nothing is inserted while an insertion or a reset is being announced: a view or tester that
    // asks for more from inside those signals would insert rows twice. Views fetch again later.
    return !parent.isValid() && !announcing && loadedRows < matchingRowCount();
}

void SqlResultModel::fetchMore(const QModelIndex& parent)
{
    if (!canFetchMore(parent))
        return;
    const int n = std::min(fetchRows, matchingRowCount() - loadedRows);
    announcing = true;
    beginInsertRows(QModelIndex(), loadedRows, loadedRows + n - 1);
    loadedRows += n;
    endInsertRows();
    announcing = false;
}

void SqlResultModel::fetchAll()
{
    if (!canFetchMore(QModelIndex()))
        return;
    announcing = true;
    beginInsertRows(QModelIndex(), loadedRows, matchingRowCount() - 1);
    loadedRows = matchingRowCount();
    endInsertRows();
    announcing = false;
}

const QList<QVariant>* SqlResultModel::sourceRow(int viewRow) const
{
    const int source = sourceIndex(viewRow);
    if (!reader)
        return source < result.rows.size() ? &result.rows.at(source) : nullptr;
    const QList<QVariant>* values = reader->rowData(source);
    if (!reader->errorText().isEmpty())
        noteReadError(reader->errorText());
    return values;
}

namespace {

// count view rows from first on (first and count within the view), by the order given or in
// result order when there is none; as SqlResultView::rows.
QList<QList<QVariant>> readViewRows(const SqlResultData& result, const QList<int>* order,
                                    const SqlResultReader* reader, int first, int count)
{
    const auto sourceIndex = [order](int viewRow) { return order ? order->at(viewRow) : viewRow; };
    QList<QList<QVariant>> rows(count);
    if (!reader) {
        for (int i = 0; i < count; ++i) {
            const int source = sourceIndex(first + i);
            if (source < result.rows.size())
                rows[i] = result.rows.at(source);
        }
        return rows;
    }
    // (source row, position in the answer), visited in source order: the reader then decodes each
    // page once and serves its other rows from the cache.
    QList<std::pair<int, int>> visits;
    visits.reserve(count);
    for (int i = 0; i < count; ++i)
        visits.append({sourceIndex(first + i), i});
    if (order)
        std::sort(visits.begin(), visits.end());
    for (const auto& [source, position] : std::as_const(visits)) {
        rows[position] = reader->row(source);
        if (!reader->errorText().isEmpty())
            break;
    }
    return rows;
}

} // namespace

QList<QList<QVariant>> SqlResultView::rows(int first, int count,
                                           const SqlResultReader* reader) const
{
    if (first < 0 || count <= 0 || first >= this->count())
        return {};
    return readViewRows(result, ordered ? &order : nullptr, reader, first,
                        std::min(count, this->count() - first));
}

QList<QList<QVariant>> SqlResultModel::rowsAt(int first, int count) const
{
    const int matching = matchingRowCount();
    if (first < 0 || count <= 0 || first >= matching)
        return {};
    QList<QList<QVariant>> rows
        = readViewRows(result, viewActive ? &viewRows : nullptr, reader.get(), first,
                       std::min(count, matching - first));
    if (reader && !reader->errorText().isEmpty())
        noteReadError(reader->errorText());
    return rows;
}

void SqlResultModel::noteReadError(const QString& error) const
{
    if (knownReadError.isEmpty())
        knownReadError = error;
    if (readErrorReported)
        return;
    readErrorReported = true;
    // Reading a cell is logically const; telling the views about the damaged file is not.
    emit const_cast<SqlResultModel*>(this)->readError(error);
}

QVariant SqlResultModel::rawValueAt(int row, int column) const
{
    if (row < 0 || column < 0 || row >= matchingRowCount() || column >= columnCount())
        return {};
    const QList<QVariant>* values = sourceRow(row);
    return values && column < values->size() ? values->at(column) : QVariant();
}

QVariant SqlResultModel::valueAt(int row, int column) const
{
    if (row < 0 || column < 0 || row >= matchingRowCount() || column >= columnCount())
        return {};
    const QList<QVariant>* values = sourceRow(row);
    // A row the spill file could not give back is shorter than the record: its cells have no text
    // at all, so that nothing shows or copies it as a row of NULLs.
    if (!values || column >= values->size())
        return {};
    return cellText(values->at(column));
}

void SqlResultModel::sort(int column, Qt::SortOrder order)
{
    if (column == sortColumn && order == sortOrder)
        return;
    sortColumn = column;
    sortOrder = order;
    scan();
}

void SqlResultModel::setFilter(const QString& text)
{
    if (text == filterText)
        return;
    filterText = text;
    scan();
}

bool SqlResultModel::sortsBefore(const QString& a, const QString& b, Qt::SortOrder order)
{
    const int c = QString::compare(a, b, Qt::CaseSensitive);
    return order == Qt::AscendingOrder ? c < 0 : c > 0;
}

void SqlResultModel::scan()
{
    if (sortColumn < 0 && filterText.isEmpty()) {
        scans.cancel();
        beginResetModel();
        viewActive = false;
        viewRows.clear();
        loadedRows = std::min(fetchRows, matchingRowCount());
        endReset();
        return;
    }

    const SqlValueOrder valueOrder = sortColumn >= 0 && sortColumn < result.record.count()
        ? sqlValueOrder(result.record.field(sortColumn), result.dbms)
        : SqlValueOrder::Text;
    scans.run([this, data = result, filter = filterText, column = sortColumn, valueOrder,
               order = sortOrder](const ScanRunner::Current& current) -> ScanRunner::Done {
        auto scanResult = std::make_shared<ScanResult>();
        runScan(data, filter, column, valueOrder, order, current, *scanResult);
        return [this, scanResult] { scanFinished(*scanResult); };
    });
}

void SqlResultModel::runScan(const SqlResultData& data, const QString& filter, int column,
                             SqlValueOrder valueOrder, Qt::SortOrder order,
                             const ScanRunner::Current& current, ScanResult& scanResult)
{
    std::unique_ptr<SqlResultReader> own;
    if (data.store)
        own = std::make_unique<SqlResultReader>(data.store);
    const int rows = data.rowCount();

    // The keys keep what the sort needs of each value, not the values: every decoded row can be
    // freed at once.
    std::optional<SqlSortKeys> keys;
    QList<int> matching;
    if (column >= 0) {
        keys.emplace(valueOrder);
        if (filter.isEmpty())
            keys->reserve(rows);
    }
    static const QList<QVariant> noValues;
    for (int r = 0; r < rows; ++r) {
        if (!current())
            return;
        const QList<QVariant>* row
            = own ? own->rowData(r) : (r < data.rows.size() ? &data.rows.at(r) : &noValues);
        if (own && !own->errorText().isEmpty()) {
            scanResult.error = own->errorText();
            return;
        }
        const QList<QVariant>& values = row ? *row : noValues;
        if (!filter.isEmpty()) {
            const bool match = std::any_of(values.cbegin(), values.cend(), [&](const QVariant& v) {
                return cellText(v).contains(filter, Qt::CaseInsensitive);
            });
            if (!match)
                continue;
        }
        if (keys)
            keys->add(r, column < values.size() ? values.at(column) : QVariant());
        else
            matching.append(r);
    }
    if (keys && !keys->sort(order, [&] { return !current(); }))
        return;
    if (!current())
        return;
    scanResult.rowOrder = keys ? keys->rows() : std::move(matching);
}

void SqlResultModel::scanFinished(ScanResult& scanResult)
{
    if (!scanResult.error.isEmpty()) {
        if (knownReadError.isEmpty())
            knownReadError = scanResult.error;
        emit readError(scanResult.error);
        return;
    }
    beginResetModel();
    viewRows = std::move(scanResult.rowOrder);
    viewActive = true;
    loadedRows = std::min(fetchRows, matchingRowCount());
    endReset();
}

void SqlResultModel::endReset()
{
    announcing = true;
    endResetModel();
    announcing = false;
}

void SqlResultProxy::sort(int column, Qt::SortOrder order)
{
    if (auto* model = qobject_cast<SqlResultModel*>(sourceModel())) {
        model->sort(column, order);
        return;
    }
    QSortFilterProxyModel::sort(column, order);
}
