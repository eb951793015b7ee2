// The database monitor's TOP tables of the session registry: names and process-list statements
// counted at each monitor sample, the rows kept sorted by count and ranked by position.
#include "registry/mngrsessions.h"

#include "look/sortfilterproxymodel.h"
#include "look/statementtext.h"

#include <QScopedValueRollback>
#include <QSignalBlocker>
#include <QStandardItemModel>

#include <algorithm>
#include <limits>

namespace {

[[nodiscard]] QStandardItem* textItem(const QVariant& value)
{
    auto* item = new QStandardItem;
    item->setData(value, Qt::DisplayRole);
    return item;
}

} // namespace

MngrSessions::MonitorIndex& MngrSessions::monitorIndex(QStandardItemModel* model, int keyColumn,
                                                       int countColumn, int lastColumn)
{
    auto found = monitorIndexes.find(model);
    if (found == monitorIndexes.end()) {
        // Any change that does not come from the counting below (the main window empties the
        // tables or fills them itself for PostgreSQL) makes the index re-read the model first.
        found = monitorIndexes.insert(model, MonitorIndex());
        const auto markStale = [this, model] {
            if (!writingMonitorTop)
                monitorIndexes[model].stale = true;
        };
        connect(model, &QAbstractItemModel::modelReset, this, markStale);
        connect(model, &QAbstractItemModel::layoutChanged, this, markStale);
        connect(model, &QAbstractItemModel::rowsMoved, this, markStale);
        connect(model, &QAbstractItemModel::rowsInserted, this, markStale);
        connect(model, &QAbstractItemModel::rowsRemoved, this, markStale);
        connect(model, &QAbstractItemModel::dataChanged, this, markStale);
        connect(model, &QObject::destroyed, this, [this, model] { monitorIndexes.remove(model); });
    }
    MonitorIndex& index = found.value();
    if (!index.stale)
        return index;

    const QScopedValueRollback writing(writingMonitorTop, true);
    if (model->columnCount() <= lastColumn)
        model->setColumnCount(lastColumn + 1);
    // Counting keeps the rows sorted by count and ranked by position; rows written by someone
    // else are brought into that order first, as the stable sort of every count would.
    const auto countAt = [model, countColumn](int r) {
        const QStandardItem* item = model->item(r, countColumn);
        return item ? item->data(Qt::DisplayRole).toLongLong() : 0;
    };
    const int rows = model->rowCount();
    bool sorted = true;
    for (int r = 1; r < rows && sorted; ++r)
        sorted = countAt(r - 1) >= countAt(r);
    if (!sorted)
        model->sort(countColumn, Qt::DescendingOrder); // QStandardItemModel sorts stably
    for (int r = 0; r < rows; ++r) {
        QStandardItem* rank = model->item(r, 0);
        if (!rank)
            model->setItem(r, 0, textItem(r + 1));
        else if (rank->data(Qt::DisplayRole) != QVariant(r + 1))
            rank->setData(r + 1, Qt::DisplayRole);
    }
    index = MonitorIndex();
    index.entries.resize(std::size_t(rows));
    index.order.resize(std::size_t(rows));
    index.shownCounts.resize(std::size_t(rows));
    for (int r = 0; r < rows; ++r) {
        MonitorIndex::Entry& entry = index.entries[std::size_t(r)];
        for (int c = 1; c <= lastColumn; ++c) {
            const QStandardItem* item = model->item(r, c);
            entry.cells.append(item ? item->data(Qt::DisplayRole) : QVariant());
        }
        entry.key = entry.cells.at(keyColumn - 1).toString();
        entry.count = countAt(r);
        entry.row = r;
        index.order[std::size_t(r)] = r;
        index.shownCounts[std::size_t(r)] = entry.count;
        if (!index.entryOf.contains(entry.key)) // the first row with a key is the one counted
            index.entryOf.insert(entry.key, r);
    }
    index.shown = index.order;
    index.stale = false;
    return index;
}

// Adds one to the entry's count and moves it above the rows it now outnumbers, which is where a
// stable sort by count (descending) would put it. The rows are sorted, so the rows it passes all
// have its old count; they move down by one.
void MngrSessions::countMonitorEntry(MonitorIndex& index, int entry, qint64 count)
{
    MonitorIndex::Entry& moving = index.entries[std::size_t(entry)];
    constexpr qint64 kMaxCount = std::numeric_limits<qint32>::max();
    moving.count = std::min(moving.count + std::clamp<qint64>(count, 0, kMaxCount), kMaxCount);
    const int row = moving.row;
    int target = row;
    while (target > 0
           && index.entries[std::size_t(index.order[std::size_t(target - 1)])].count < moving.count)
        --target;
    if (target != row) {
        const auto first = index.order.begin() + target;
        std::rotate(first, index.order.begin() + row, index.order.begin() + row + 1);
        for (int r = target; r <= row; ++r)
            index.entries[std::size_t(index.order[std::size_t(r)])].row = r;
    }
    index.dirtyFrom = index.dirtyFrom < 0 ? target : std::min(index.dirtyFrom, target);
    index.dirtyTo = std::max(index.dirtyTo, row);
}

// Writes the rows whose entry or count changed since the last write; new rows are inserted at the
// bottom first. Ranks belong to positions: only new rows need one.
void MngrSessions::writeMonitorRows(QStandardItemModel* model, MonitorIndex& index, int countColumn)
{
    if (index.dirtyFrom < 0 || index.stale)
        return;
    const QScopedValueRollback writing(writingMonitorTop, true);
    const int from = index.dirtyFrom;
    const int to = index.dirtyTo;
    index.dirtyFrom = index.dirtyTo = -1;
    const int lastColumn = model->columnCount() - 1;
    const int shownRows = model->rowCount();
    const int rows = int(index.order.size());
    if (rows > shownRows) {
        model->insertRows(shownRows, rows - shownRows);
        index.shown.resize(std::size_t(rows), -1);
        index.shownCounts.resize(std::size_t(rows), 0);
    }
    {
        // One dataChanged for the whole range instead of one per cell.
        const QSignalBlocker blocker(model);
        for (int r = shownRows; r < rows; ++r) {
            model->setItem(r, 0, textItem(r + 1));
            for (int c = 1; c <= lastColumn; ++c)
                model->setItem(r, c, new QStandardItem);
        }
        for (int r = from; r <= to; ++r) {
            const int e = index.order[std::size_t(r)];
            const MonitorIndex::Entry& entry = index.entries[std::size_t(e)];
            if (index.shown[std::size_t(r)] != e) {
                for (int c = 1; c <= lastColumn && c <= entry.cells.size(); ++c) {
                    if (c != countColumn)
                        model->item(r, c)->setData(entry.cells.at(c - 1), Qt::DisplayRole);
                }
                // The statement TOP's statement cell shows highlighted HTML and sorts by the
                // statement's plain text, as the other statement tables do.
                if (model == monitorQueriesModel_)
                    model->item(r, 2)->setData(cellText(QStringView(entry.key).trimmed()),
                                               PlainTextSortProxyModel::kPlainTextRole);
                index.shown[std::size_t(r)] = e;
                index.shownCounts[std::size_t(r)] = -1;
            }
            if (index.shownCounts[std::size_t(r)] != entry.count) {
                model->item(r, countColumn)->setData(qint32(entry.count), Qt::DisplayRole);
                index.shownCounts[std::size_t(r)] = entry.count;
            }
        }
    }
    emit model->dataChanged(model->index(from, 0), model->index(to, lastColumn));
}

void MngrSessions::holdMonitorTops(bool hold)
{
    monitorTopsHeld = hold;
    if (hold)
        return;
    for (auto it = monitorIndexes.begin(); it != monitorIndexes.end(); ++it) {
        // The statement TOP counts in column 4; every other one is rank, name, count.
        writeMonitorRows(it.key(), it.value(), it.key() == monitorQueriesModel_ ? 4 : 2);
    }
}

void MngrSessions::addTop(const QString& name, QStandardItemModel* model, qint64 count)
{
    if (!model)
        return;
    MonitorIndex& index = monitorIndex(model, 1, 2, 2);
    int entry = index.entryOf.value(name, -1);
    if (entry < 0) {
        // A new name enters at the bottom with a count of 0 and is counted like any other, so
        // that it also passes rows someone else wrote with a count below 1.
        entry = int(index.entries.size());
        index.entries.push_back({name, 0, {cellText(name), QVariant()}, int(index.order.size())});
        index.order.push_back(entry);
        index.entryOf.insert(name, entry);
    }
    countMonitorEntry(index, entry, count);
    if (!monitorTopsHeld)
        writeMonitorRows(model, index, 2);
}

void MngrSessions::addTopQueryDb(const QString& query, const QString& db, const QString& user)
{
    QStandardItemModel* model = monitorQueriesModel_;
    MonitorIndex& index = monitorIndex(model, 5, 4, 5);
    int entry = index.entryOf.value(query, -1);
    if (entry < 0) {
        entry = int(index.entries.size());
        index.entries.push_back(
            {query,
             0,
             {cellText(user), highlighted(QStringView(query).trimmed()), db, QVariant(), query},
             int(index.order.size())});
        index.order.push_back(entry);
        index.entryOf.insert(query, entry);
    }
    countMonitorEntry(index, entry);
    if (!monitorTopsHeld)
        writeMonitorRows(model, index, 4);
    ++monitorQueriesTotal_;
}

void MngrSessions::addMonitorTotals(qint64 databases, qint64 tables)
{
    monitorDatabasesTotal_ += databases;
    monitorTablesTotal_ += tables;
}
