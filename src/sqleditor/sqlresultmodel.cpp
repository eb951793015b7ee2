#include "sqleditor/sqlresultmodel.h"

#include "look/statementtext.h"
#include "services/workerthread.h"
#include "sqlrun/sqlresultstore.h"
#include "sqlrun/sqlsortkeys.h"

#include <QSqlField>

#include <algorithm>
#include <functional>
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

// The worker of a scan thread: runs its one scan when asked, lets go of the scan's copy of the
// result (and so of the spill file) and says it is done. It answers only by that queued signal;
// its thread then ends and deletes it.
class SqlResultScanner : public QObject
{
    Q_OBJECT

public:
    explicit SqlResultScanner(std::function<void()> job) : job(std::move(job)) { }

    void run()
    {
        job();
        job = nullptr;
        emit finished();
    }

signals:
    void finished();

private:
    std::function<void()> job;
};

struct SqlResultModel::ScanResult
{
    QList<int> rowOrder;
    QString error;
};

SqlResultModel::SqlResultModel(SqlResultData data, QObject* parent, WorkerThreads* workers)
    : QAbstractTableModel(parent), result(std::move(data)), workers(workers),
      generation(std::make_shared<std::atomic<quint64>>(0))
{
    if (result.store)
        reader = std::make_unique<SqlResultReader>(result.store);
    loadedRows = std::min(fetchRows, matchingRowCount());
}

SqlResultModel::~SqlResultModel()
{
    // A running scan stops at its next row (the scan thread's stop function outdates it) and the
    // thread is asked to end, never waited for. The scan reads only its own copy of the result,
    // whose store keeps the spill file until the scan lets go of it, writes only into its shared
    // ScanResult, and its thread deletes itself and its worker when it ends; its completion
    // connection goes with the model.
    generation->fetch_add(1);
}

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

QList<QList<QVariant>> SqlResultModel::rowsAt(int first, int count) const
{
    const int matching = matchingRowCount();
    if (first < 0 || count <= 0 || first >= matching)
        return {};
    count = std::min(count, matching - first);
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
    if (viewActive)
        std::sort(visits.begin(), visits.end());
    for (const auto& [source, position] : std::as_const(visits)) {
        rows[position] = reader->row(source);
        if (!reader->errorText().isEmpty()) {
            noteReadError(reader->errorText());
            break;
        }
    }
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
    const quint64 id = generation->fetch_add(1) + 1;

    if (sortColumn < 0 && filterText.isEmpty()) {
        beginResetModel();
        viewActive = false;
        viewRows.clear();
        loadedRows = std::min(fetchRows, matchingRowCount());
        endReset();
        busy = false;
        emit busyChanged(false);
        return;
    }

    busy = true;
    emit busyChanged(true);
    if (scanThread)
        return; // outdated now; its completion starts the scan again

    auto scanResult = std::make_shared<ScanResult>();
    const SqlValueOrder valueOrder = sortColumn >= 0 && sortColumn < result.record.count()
        ? sqlValueOrder(result.record.field(sortColumn), result.dbms)
        : SqlValueOrder::Text;
    auto body = [data = result, filter = filterText, column = sortColumn, valueOrder,
                 order = sortOrder, counter = generation, id, scanResult]() {
        runScan(data, filter, column, valueOrder, order, *counter, id, *scanResult);
    };

    auto* scanner = new SqlResultScanner(std::move(body));
    connect(scanner, &SqlResultScanner::finished, this,
            [this, id, scanResult] { scanFinished(id, scanResult); });
    scanThread = std::make_unique<WorkerThread>(QStringLiteral("Result scan"), workers);
    // Stopping outdates every scan that is running; a new one takes the next generation.
    scanThread->start(scanner, [counter = generation] { counter->fetch_add(1); });
    QMetaObject::invokeMethod(scanner, &SqlResultScanner::run, Qt::QueuedConnection);
}

void SqlResultModel::runScan(const SqlResultData& data, const QString& filter, int column,
                             SqlValueOrder valueOrder, Qt::SortOrder order,
                             const std::atomic<quint64>& counter, quint64 id,
                             ScanResult& scanResult)
{
    std::unique_ptr<SqlResultReader> own;
    if (data.store)
        own = std::make_unique<SqlResultReader>(data.store);
    const int rows = data.rowCount();
    const auto current = [&] { return counter.load(std::memory_order_relaxed) == id; };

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
    if (counter.load() != id)
        return;
    scanResult.rowOrder = keys ? keys->rows() : std::move(matching);
}

void SqlResultModel::scanFinished(quint64 id, const std::shared_ptr<ScanResult>& scanResult)
{
    const bool current = generation->load() == id;
    // Its scan is over: the thread ends and deletes itself and its worker. Stopping it moves the
    // generation on, which no longer matters to this scan.
    scanThread.reset();
    if (!current) {
        if (busy)
            scan();
        return;
    }
    if (!scanResult->error.isEmpty()) {
        if (knownReadError.isEmpty())
            knownReadError = scanResult->error;
        emit readError(scanResult->error);
    } else {
        beginResetModel();
        viewRows = std::move(scanResult->rowOrder);
        viewActive = true;
        loadedRows = std::min(fetchRows, matchingRowCount());
        endReset();
    }
    busy = false;
    emit busyChanged(false);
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

#include "sqlresultmodel.moc"
