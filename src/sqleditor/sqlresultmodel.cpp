#include "sqleditor/sqlresultmodel.h"

#include "look/statementtext.h"
#include "services/workerthreads.h"
#include "sqlrun/sqlresultstore.h"

#include <QThread>

#include <algorithm>
#include <cstring>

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

// A scan stops sorting (its comparisons turn trivial) once it is outdated; it looks at the
// generation once per this many comparisons.
constexpr unsigned generationCheckInterval = 4096;
// A scan packs its sort texts into blocks of this many bytes (2 MiB).
constexpr qsizetype textPoolBlockBytes = qsizetype(1) << 21;

} // namespace

struct SqlResultModel::ScanResult
{
    QList<int> rowOrder;
    QString error;
};

SqlResultModel::SqlResultModel(SqlResultData data, QObject* parent)
    : QAbstractTableModel(parent), result(std::move(data)),
      generation(std::make_shared<std::atomic<quint64>>(0))
{
    if (result.store)
        reader = std::make_unique<SqlResultReader>(result.store);
    loadedRows = std::min(fetchRows, matchingRowCount());
}

SqlResultModel::~SqlResultModel()
{
    // A running scan stops at its next row. It reads only its own copy of the result, whose store
    // keeps the spill file until the scan lets go of it, writes only into its shared ScanResult and
    // deletes its thread when it ends; its completion connection goes with the model.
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
    auto body = [data = result, filter = filterText, column = sortColumn, order = sortOrder,
                 counter = generation, id,
                 scanResult]() { runScan(data, filter, column, order, *counter, id, *scanResult); };

    scanThread = QThread::create(std::move(body));
    connect(scanThread, &QThread::finished, this,
            [this, id, scanResult] { scanFinished(id, scanResult); });
    connect(scanThread, &QThread::finished, scanThread, &QObject::deleteLater);
    WorkerThreads::add(scanThread, [counter = generation] { counter->fetch_add(1); });
    scanThread->start();
}

void SqlResultModel::runScan(const SqlResultData& data, const QString& filter, int column,
                             Qt::SortOrder order, const std::atomic<quint64>& counter, quint64 id,
                             ScanResult& scanResult)
{
    std::unique_ptr<SqlResultReader> own;
    if (data.store)
        own = std::make_unique<SqlResultReader>(data.store);
    const int rows = data.rowCount();
    const auto current = [&] { return counter.load(std::memory_order_relaxed) == id; };

    // The sort texts are copied into a pool of large blocks rather than kept as strings shared with
    // the decoded rows: every decoded row can then be freed at once, and the scan allocates a few
    // large blocks instead of one string per row. A text whose characters all lie below U+0100
    // is kept as Latin-1, one byte a character: fresh memory costs page faults, and most sort
    // texts are ASCII. Both forms compare by UTF-16 code unit, as sortsBefore does.
    // A key also holds the text's first four UTF-16 units, packed so that comparing them as one
    // number orders them as the texts: most comparisons end there, without reaching the pool.
    struct Key
    {
        int row;
        quint32 size; // characters; the top bit is set for a Latin-1 text
        const void* text;
        quint64 head; // units 0 to 3 from the most significant end; zero past the end
    };
    const auto headOf = [](QStringView text) {
        quint64 head = 0;
        for (qsizetype i = 0; i < 4; ++i)
            head = (head << 16) | (i < text.size() ? text.utf16()[i] : 0u);
        return head;
    };
    constexpr quint32 latin1Flag = 0x80000000u;
    std::vector<std::unique_ptr<char[]>> pool;
    qsizetype poolLeft = 0;
    char* poolNext = nullptr;
    const auto reserve = [&](qsizetype bytes) {
        if (bytes > poolLeft) {
            const qsizetype block = std::max<qsizetype>(textPoolBlockBytes, bytes);
            pool.push_back(std::make_unique_for_overwrite<char[]>(size_t(block)));
            poolNext = pool.back().get();
            poolLeft = block;
        }
        char* at = poolNext;
        poolNext += bytes;
        poolLeft -= bytes;
        return at;
    };
    const auto keep = [&](int row, QStringView text) {
        if (QtPrivate::isLatin1(text)) {
            char* at = reserve(text.size());
            std::transform(text.utf16(), text.utf16() + text.size(), at,
                           [](char16_t c) { return char(uchar(c)); });
            return Key {row, quint32(text.size()) | latin1Flag, at, headOf(text)};
        }
        // UTF-16 units stay aligned: every Latin-1 text before may have had an odd length.
        if (poolLeft % 2 != 0)
            (void)reserve(1);
        char* at = reserve(text.size() * 2);
        std::memcpy(at, text.utf16(), size_t(text.size()) * 2);
        return Key {row, quint32(text.size()), at, headOf(text)};
    };
    const auto compare = [](const Key& a, const Key& b) {
        // Equal heads of texts that differ later, or of a text that ends in U+0000 and a shorter
        // one, are told apart by the whole texts.
        if (a.head != b.head)
            return a.head < b.head ? -1 : 1;
        const qsizetype aSize = a.size & ~latin1Flag;
        const qsizetype bSize = b.size & ~latin1Flag;
        const bool aLatin1 = a.size & latin1Flag;
        const bool bLatin1 = b.size & latin1Flag;
        const QLatin1StringView aL(static_cast<const char*>(a.text), aSize);
        const QLatin1StringView bL(static_cast<const char*>(b.text), bSize);
        const QStringView aU(static_cast<const char16_t*>(a.text), aSize);
        const QStringView bU(static_cast<const char16_t*>(b.text), bSize);
        if (aLatin1)
            return bLatin1 ? QtPrivate::compareStrings(aL, bL) : QtPrivate::compareStrings(aL, bU);
        return bLatin1 ? QtPrivate::compareStrings(aU, bL) : QtPrivate::compareStrings(aU, bU);
    };

    QList<Key> keys;
    if (filter.isEmpty())
        keys.reserve(rows);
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
        if (column < 0) {
            keys.append(Key {r, 0, nullptr, 0});
            continue;
        }
        keys.append(keep(r, column < values.size() ? cellText(values.at(column)) : nullText()));
    }
    if (column >= 0) {
        unsigned compared = 0;
        bool outdated = false;
        std::stable_sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
            if (outdated)
                return false;
            if (++compared % generationCheckInterval == 0 && !current()) {
                outdated = true;
                return false;
            }
            const int c = compare(a, b);
            return order == Qt::AscendingOrder ? c < 0 : c > 0;
        });
    }
    if (counter.load() != id)
        return;
    scanResult.rowOrder.reserve(keys.size());
    for (const Key& key : std::as_const(keys))
        scanResult.rowOrder.append(key.row);
}

void SqlResultModel::scanFinished(quint64 id, const std::shared_ptr<ScanResult>& scanResult)
{
    scanThread = nullptr;
    if (generation->load() != id) {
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
