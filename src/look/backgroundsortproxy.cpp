#include "look/backgroundsortproxy.h"

#include "sqlrun/stepsort.h"

#include <algorithm>
#include <iterator>

namespace {

// A scan asks whether it is still wanted once per this many items.
constexpr quint32 kCheckEvery = 4096;

} // namespace

BackgroundSortProxy::BackgroundSortProxy(QString threadName, WorkerThreads* workers,
                                         QObject* parent)
    : QAbstractProxyModel(parent), scans(std::move(threadName), workers)
{
    connect(&scans, &ScanRunner::busyChanged, this, &BackgroundSortProxy::updateBusy);
    copyTimer.setSingleShot(true);
    copyTimer.setInterval(0);
    connect(&copyTimer, &QTimer::timeout, this, &BackgroundSortProxy::copySlice);
}

BackgroundSortProxy::~BackgroundSortProxy() = default;

void BackgroundSortProxy::setSourceModel(QAbstractItemModel* source)
{
    beginResetModel();
    for (const QMetaObject::Connection& c : std::as_const(sourceConnections))
        disconnect(c);
    sourceConnections.clear();
    QAbstractProxyModel::setSourceModel(source);
    items = dynamic_cast<SortedItems*>(source);
    if (items) {
        const auto about = [this] {
            if (!resetting) {
                resetting = true;
                beginResetModel();
            }
        };
        const auto done = [this] { onSourceReset(); };
        sourceConnections << connect(source, &QObject::destroyed, this, [this] {
            beginResetModel();
            items = nullptr;
            resetArrangement();
            endResetModel();
        });
        // The source only ever appends rows; anything else changes everything.
        sourceConnections
            << connect(source, &QAbstractItemModel::dataChanged, this,
                       &BackgroundSortProxy::onSourceDataChanged)
            << connect(source, &QAbstractItemModel::rowsInserted, this,
                       &BackgroundSortProxy::onSourceRowsInserted)
            << connect(source, &QAbstractItemModel::headerDataChanged, this,
                       &QAbstractItemModel::headerDataChanged)
            << connect(source, &QAbstractItemModel::modelAboutToBeReset, this, about)
            << connect(source, &QAbstractItemModel::modelReset, this, done)
            << connect(source, &QAbstractItemModel::rowsAboutToBeRemoved, this, about)
            << connect(source, &QAbstractItemModel::rowsRemoved, this, done)
            << connect(source, &QAbstractItemModel::rowsAboutToBeMoved, this, about)
            << connect(source, &QAbstractItemModel::rowsMoved, this, done)
            << connect(source, &QAbstractItemModel::columnsAboutToBeInserted, this, about)
            << connect(source, &QAbstractItemModel::columnsInserted, this, done)
            << connect(source, &QAbstractItemModel::columnsAboutToBeRemoved, this, about)
            << connect(source, &QAbstractItemModel::columnsRemoved, this, done)
            << connect(source, &QAbstractItemModel::layoutAboutToBeChanged, this, about)
            << connect(source, &QAbstractItemModel::layoutChanged, this, done);
    }
    resetArrangement();
    if (items)
        placeNew(true);
    endResetModel();
}

QModelIndex BackgroundSortProxy::index(int row, int column, const QModelIndex& parent) const
{
    if (parent.isValid() || row < 0 || column < 0 || row >= rowCount() || column >= columnCount())
        return {};
    return createIndex(row, column);
}

QModelIndex BackgroundSortProxy::parent(const QModelIndex& /*child*/) const
{
    return {};
}

int BackgroundSortProxy::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() || !items)
        return 0;
    return mode == Mode::Listed ? int(listed.size()) : shown;
}

int BackgroundSortProxy::columnCount(const QModelIndex& parent) const
{
    if (parent.isValid() || !sourceModel())
        return 0;
    return sourceModel()->columnCount();
}

bool BackgroundSortProxy::hasChildren(const QModelIndex& parent) const
{
    return !parent.isValid() && rowCount() > 0 && columnCount() > 0;
}

QModelIndex BackgroundSortProxy::sibling(int row, int column, const QModelIndex& idx) const
{
    return idx.isValid() ? index(row, column) : QModelIndex();
}

quint32 BackgroundSortProxy::itemAtRow(int row) const
{
    switch (mode) {
    case Mode::Rows:
        return items->itemOfRow(row);
    case Mode::ReversedRows:
        return items->itemOfRow(shown - 1 - row);
    case Mode::Listed:
        break;
    }
    return listed[std::size_t(row)];
}

QModelIndex BackgroundSortProxy::mapToSource(const QModelIndex& proxyIndex) const
{
    if (!proxyIndex.isValid() || proxyIndex.model() != this || !items
        || proxyIndex.row() >= rowCount())
        return {};
    const int row = proxyIndex.row();
    int sourceRow = row;
    if (mode == Mode::ReversedRows)
        sourceRow = shown - 1 - row;
    else if (mode == Mode::Listed)
        sourceRow = items->rowOfItem(listed[std::size_t(row)]);
    return sourceModel()->index(sourceRow, proxyIndex.column());
}

QModelIndex BackgroundSortProxy::mapFromSource(const QModelIndex& sourceIndex) const
{
    if (!sourceIndex.isValid() || !items || sourceIndex.model() != sourceModel())
        return {};
    const int row = rowOf(items->itemOfRow(sourceIndex.row()));
    return row < 0 ? QModelIndex() : index(row, sourceIndex.column());
}

QVariant BackgroundSortProxy::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (!sourceModel())
        return {};
    if (orientation == Qt::Horizontal)
        return sourceModel()->headerData(section, orientation, role);
    if (role == Qt::DisplayRole && section >= 0 && section < rowCount())
        return section + 1;
    return {};
}

bool BackgroundSortProxy::setHeaderData(int section, Qt::Orientation orientation,
                                        const QVariant& value, int role)
{
    return orientation == Qt::Horizontal && sourceModel()
        && sourceModel()->setHeaderData(section, orientation, value, role);
}

qint64 BackgroundSortProxy::itemAt(int row) const
{
    return row >= 0 && row < rowCount() ? qint64(itemAtRow(row)) : -1;
}

int BackgroundSortProxy::rowOf(quint32 item) const
{
    if (!items)
        return -1;
    if (mode == Mode::Listed)
        return item < rowOfListed.size() ? rowOfListed[item] : -1;
    if (item >= items->itemCount())
        return -1;
    const int sourceRow = items->rowOfItem(item);
    if (sourceRow < 0 || sourceRow >= shown)
        return -1;
    return mode == Mode::Rows ? sourceRow : shown - 1 - sourceRow;
}

void BackgroundSortProxy::indexListed(std::size_t from)
{
    if (from == 0)
        rowOfListed.assign(covered, -1);
    else
        rowOfListed.resize(covered, -1);
    for (std::size_t row = from; row < listed.size(); ++row)
        rowOfListed[listed[row]] = int(row);
}

std::vector<quint32> BackgroundSortProxy::shownItems() const
{
    std::vector<quint32> shownList;
    if (!items)
        return shownList;
    if (mode == Mode::Listed)
        return listed;
    shownList.reserve(std::size_t(shown));
    for (int row = 0; row < shown; ++row)
        shownList.push_back(itemAtRow(row));
    return shownList;
}

void BackgroundSortProxy::sort(int sortColumn, Qt::SortOrder sortOrder)
{
    if (sortColumn == column && sortOrder == order)
        return;
    column = sortColumn;
    order = sortOrder;
    arrange();
}

void BackgroundSortProxy::setFilter(const StatementFilter& filter)
{
    if (filter == rowFilter)
        return;
    rowFilter = filter;
    arrange();
}

void BackgroundSortProxy::arrange()
{
    if (!items || resetting)
        return;
    const SortedItems::Order sorted = items->sortOrder(column, order);
    if (rowFilter.isEmpty() && sorted != SortedItems::Order::Keys) {
        // The source's order or its reverse: nothing to scan.
        scans.cancel();
        copying.reset();
        copyTimer.stop();
        scanPending = false;
        updateBusy();
        changeLayout([this, sorted] {
            mode = sorted == SortedItems::Order::Rows ? Mode::Rows : Mode::ReversedRows;
            listed = {};
            rowOfListed = {};
            keys.reset();
            covered = 0;
            shown = int(items->itemCount());
        });
        return;
    }
    const quint32 count = items->itemCount();
    std::shared_ptr<ItemKeys> fresh = items->sortKeys(column, rowFilter);
    if (count > kInPlaceItems) {
        collectAndScan(std::move(fresh));
        return;
    }
    items->extendKeys(*fresh, count);
    scans.cancel();
    copying.reset();
    copyTimer.stop();
    scanPending = false;
    updateBusy();
    std::vector<quint32> rows;
    (void)arrangeItems(*fresh, sorted, order, !rowFilter.isEmpty(), {}, rows);
    apply(Mode::Listed, std::move(rows), std::move(fresh));
}

bool BackgroundSortProxy::arrangeItems(ItemKeys& keys, SortedItems::Order sorted,
                                       Qt::SortOrder order, bool filtering,
                                       const std::function<bool()>& outdated,
                                       std::vector<quint32>& rows)
{
    const auto stale = [&outdated] { return outdated && outdated(); };
    if (!keys.prepare(outdated))
        return false;
    const quint32 count = keys.count();
    rows.clear();
    rows.reserve(count);
    for (quint32 item = 0; item < count; ++item) {
        if (item % kCheckEvery == 0 && stale())
            return false;
        if (!filtering || keys.passes(item))
            rows.push_back(item);
    }
    switch (sorted) {
    case SortedItems::Order::Rows:
        break;
    case SortedItems::Order::ReversedRows:
        std::reverse(rows.begin(), rows.end());
        break;
    case SortedItems::Order::Keys:
        // Stable in both directions: equal keys keep the items' own order.
        if (order == Qt::AscendingOrder) {
            if (!stableSortInSteps(
                    rows, [&keys](quint32 a, quint32 b) { return keys.compare(a, b) < 0; },
                    outdated, kCheckEvery))
                return false;
        } else if (!stableSortInSteps(
                       rows, [&keys](quint32 a, quint32 b) { return keys.compare(a, b) > 0; },
                       outdated, kCheckEvery)) {
            return false;
        }
        break;
    }
    return !stale();
}

void BackgroundSortProxy::collectAndScan(std::shared_ptr<ItemKeys> fresh)
{
    // A scan still running is of no use any more: the new one starts once the keys are taken.
    copying = std::move(fresh);
    scanPending = true;
    scans.cancel();
    updateBusy();
    copySlice();
}

void BackgroundSortProxy::copySlice()
{
    if (!copying || !items)
        return;
    const quint32 count = items->itemCount();
    items->extendKeys(*copying, std::min(count, copying->count() + kCopySlice));
    if (copying->count() < count) {
        copyTimer.start();
        return;
    }
    runScan(std::exchange(copying, nullptr));
}

void BackgroundSortProxy::updateBusy()
{
    const bool now = copying != nullptr || scans.isBusy();
    if (now == busy)
        return;
    busy = now;
    emit busyChanged(busy);
}

void BackgroundSortProxy::runScan(std::shared_ptr<ItemKeys> scanKeys)
{
    const SortedItems::Order sorted = items->sortOrder(column, order);
    scanPending = true;
    scans.run([this, scanKeys, sorted, sortOrder = order, filtering = !rowFilter.isEmpty()](
                  const ScanRunner::Current& current) -> ScanRunner::Done {
        auto rows = std::make_shared<std::vector<quint32>>();
        if (!arrangeItems(
                *scanKeys, sorted, sortOrder, filtering, [&current] { return !current(); }, *rows))
            return {};
        return [this, rows, scanKeys] {
            scanPending = false;
            apply(Mode::Listed, std::move(*rows), scanKeys);
        };
    });
}

void BackgroundSortProxy::changeLayout(const std::function<void()>& change)
{
    // Views and selection models keep what they need as persistent indexes when told a change
    // is coming; those follow their items to the rows they have afterwards.
    emit layoutAboutToBeChanged();
    const QModelIndexList from = persistentIndexList();
    std::vector<qint64> fromItems;
    fromItems.reserve(std::size_t(from.size()));
    for (const QModelIndex& index : from) {
        fromItems.push_back(
            index.isValid() && index.row() < rowCount() ? qint64(itemAtRow(index.row())) : -1);
    }
    change();
    QModelIndexList to;
    to.reserve(from.size());
    for (qsizetype i = 0; i < from.size(); ++i) {
        const qint64 item = fromItems[std::size_t(i)];
        const int row = item < 0 ? -1 : rowOf(quint32(item));
        to.append(row >= 0 ? index(row, from.at(i).column()) : QModelIndex());
    }
    changePersistentIndexList(from, to);
    emit layoutChanged();
}

void BackgroundSortProxy::apply(Mode next, std::vector<quint32> rows,
                                std::shared_ptr<ItemKeys> newKeys)
{
    changeLayout([&] {
        mode = next;
        listed = std::move(rows);
        keys = std::move(newKeys);
        covered = keys ? keys->count() : 0;
        indexListed(0);
        shown = 0;
        placeNew(true);
    });
}

void BackgroundSortProxy::placeNew(bool inLayoutChange)
{
    const quint32 count = items->itemCount();
    if (mode != Mode::Listed) {
        const int n = int(count);
        if (n <= shown)
            return;
        if (inLayoutChange) {
            shown = n;
            return;
        }
        if (mode == Mode::Rows)
            beginInsertRows({}, shown, n - 1);
        else
            beginInsertRows({}, 0, n - shown - 1);
        shown = n;
        endInsertRows();
        return;
    }
    // Held back while a scan of this arrangement has the keys, or while a newer arrangement is
    // on its way: that one places them when it comes.
    if (!keys || covered >= count || scanPending)
        return;
    if (count - covered > kMergeItems && count > kInPlaceItems) {
        // Many at once (a large load): sorted again with the others, off the GUI thread.
        items->extendKeys(*keys, count);
        runScan(std::exchange(keys, nullptr));
        return;
    }
    items->extendKeys(*keys, count);
    (void)keys->prepare({});
    const bool filtering = !rowFilter.isEmpty();
    std::vector<quint32> added;
    for (quint32 item = covered; item < count; ++item) {
        if (!filtering || keys->passes(item))
            added.push_back(item);
    }
    covered = count;
    if (added.empty())
        return;
    const int first = int(listed.size());
    const int last = first + int(added.size()) - 1;
    switch (items->sortOrder(column, order)) {
    case SortedItems::Order::Rows:
        if (!inLayoutChange)
            beginInsertRows({}, first, last);
        listed.insert(listed.end(), added.begin(), added.end());
        indexListed(std::size_t(first));
        if (!inLayoutChange)
            endInsertRows();
        return;
    case SortedItems::Order::ReversedRows:
        if (!inLayoutChange)
            beginInsertRows({}, 0, int(added.size()) - 1);
        listed.insert(listed.begin(), added.rbegin(), added.rend());
        indexListed(0);
        if (!inLayoutChange)
            endInsertRows();
        return;
    case SortedItems::Order::Keys:
        break;
    }
    const ItemKeys& k = *keys;
    const bool ascending = order == Qt::AscendingOrder;
    const auto less = [&k, ascending](quint32 a, quint32 b) {
        const int c = k.compare(a, b);
        return ascending ? c < 0 : c > 0;
    };
    const auto merge = [&] {
        std::stable_sort(added.begin(), added.end(), less);
        // Of equal keys the placed item goes first: it came first.
        std::vector<quint32> merged;
        merged.reserve(listed.size() + added.size());
        std::merge(listed.begin(), listed.end(), added.begin(), added.end(),
                   std::back_inserter(merged), less);
        listed.swap(merged);
        indexListed(0);
    };
    if (inLayoutChange)
        merge();
    else
        changeLayout(merge);
}

void BackgroundSortProxy::resetArrangement()
{
    scans.cancel();
    copying.reset();
    copyTimer.stop();
    scanPending = false;
    updateBusy();
    listed = {};
    rowOfListed = {};
    keys.reset();
    covered = 0;
    shown = 0;
    mode = Mode::Rows;
    if (!items)
        return;
    const SortedItems::Order sorted = items->sortOrder(column, order);
    if (rowFilter.isEmpty() && sorted != SortedItems::Order::Keys) {
        mode = sorted == SortedItems::Order::Rows ? Mode::Rows : Mode::ReversedRows;
        return;
    }
    mode = Mode::Listed;
    keys = items->sortKeys(column, rowFilter);
}

void BackgroundSortProxy::onSourceDataChanged(const QModelIndex& topLeft,
                                              const QModelIndex& bottomRight,
                                              const QList<int>& roles)
{
    if (!topLeft.isValid() || !bottomRight.isValid() || resetting)
        return;
    const int rows = rowCount();
    if (rows == 0)
        return;
    int first = 0;
    int last = rows - 1;
    if (mode == Mode::Rows) {
        first = topLeft.row();
        last = std::min(bottomRight.row(), shown - 1);
    } else if (mode == Mode::ReversedRows) {
        first = std::max(0, shown - 1 - bottomRight.row());
        last = shown - 1 - topLeft.row();
    }
    // A listed arrangement shows the changed rows anywhere: the whole table is told, which costs
    // a view one repaint of what it shows.
    if (first > last || first >= rows || last < 0)
        return;
    emit dataChanged(index(first, topLeft.column()), index(last, bottomRight.column()), roles);
}

void BackgroundSortProxy::onSourceRowsInserted()
{
    if (!resetting)
        placeNew(false);
}

void BackgroundSortProxy::onSourceReset()
{
    if (!resetting) {
        resetting = true;
        beginResetModel();
    }
    resetArrangement();
    placeNew(true);
    resetting = false;
    endResetModel();
}
