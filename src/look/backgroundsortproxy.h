#pragma once

#include "look/sorteditems.h"
#include "services/scanrunner.h"

#include <QAbstractProxyModel>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class WorkerThreads;

// Sorts and filters a large table off the GUI thread. The order of the rows shown is the source's
// own, its reverse (both without a scan: a session tab opens newest first), or a list of items
// that a scan thread sorted and filtered on copies of their keys while the window went on. A
// small table is arranged at once; a scan's result replaces the arrangement in one layout change
// that keeps the current row and the selection on their items. The proxy owns only the list of
// items it shows and its inverse, the row of each item (8 bytes an item, none in the source's
// order); the rows belong to the source.
//
// Rows the source adds while the table is sorted or filtered are placed among the others on the
// GUI thread when few come at once (a live append), else by a new scan (a large load), during
// which they are held back. Roles are the source's; a row's data is its item's source row's.
class BackgroundSortProxy : public QAbstractProxyModel
{
    Q_OBJECT

public:
    // Tables of at most this many items are sorted and filtered at once: the work takes a few
    // milliseconds, less than a thread's start.
    static constexpr quint32 kInPlaceItems = 5000;
    // At most this many new items are placed among sorted rows on the GUI thread (each is
    // filtered and found its place by binary search, and the list is merged once).
    static constexpr quint32 kMergeItems = 4096;
    // The keys of a large table are copied this many items per pass of the event loop (a few
    // milliseconds), so that a table of millions never holds the window while they are taken.
    static constexpr quint32 kCopySlice = 65536;

    // threadName: the scan threads' name; workers: the registry that shut-down waits through.
    explicit BackgroundSortProxy(QString threadName, WorkerThreads* workers = nullptr,
                                 QObject* parent = nullptr);
    ~BackgroundSortProxy() override;

    // The source must be a SortedItems too.
    void setSourceModel(QAbstractItemModel* source) override;

    [[nodiscard]] QModelIndex index(int row, int column,
                                    const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] QModelIndex parent(const QModelIndex& child) const override;
    [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] QModelIndex sibling(int row, int column, const QModelIndex& idx) const override;
    [[nodiscard]] QModelIndex mapToSource(const QModelIndex& proxyIndex) const override;
    [[nodiscard]] QModelIndex mapFromSource(const QModelIndex& sourceIndex) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                      int role = Qt::DisplayRole) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                       int role = Qt::EditRole) override;

    // Sorts by column (-1: the source's order); the rows take the new order when it is ready.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    [[nodiscard]] int sortColumn() const { return column; }
    [[nodiscard]] Qt::SortOrder sortOrder() const { return order; }
    // Shows only the rows that pass, once they are known.
    void setFilter(const StatementFilter& filter);
    [[nodiscard]] const StatementFilter& filter() const { return rowFilter; }
    // A sort or filter asked for is not shown yet.
    [[nodiscard]] bool isBusy() const { return busy; }

    // The item a row shows, and the row showing an item (-1 when it is not shown).
    [[nodiscard]] qint64 itemAt(int row) const;
    [[nodiscard]] int rowOf(quint32 item) const;
    // The items shown, in row order.
    [[nodiscard]] std::vector<quint32> shownItems() const;

signals:
    void busyChanged(bool busy);

private:
    enum class Mode { Rows, ReversedRows, Listed };

    // Applies the sort column and filter: at once when they need no keys or the table is small,
    // else by a scan.
    void arrange();
    // Sorts and filters `keys`' items (on any thread); false when outdated.
    [[nodiscard]] static bool arrangeItems(ItemKeys& keys, SortedItems::Order sorted,
                                           Qt::SortOrder order, bool filtering,
                                           const std::function<bool()>& outdated,
                                           std::vector<quint32>& rows);
    // Shows an arrangement in one layout change, the current row and selection kept on their
    // items.
    void apply(Mode next, std::vector<quint32> rows, std::shared_ptr<ItemKeys> keys);
    // Places the source's items that are not placed yet.
    void placeNew(bool inLayoutChange);
    // The item shown at row in the current arrangement.
    [[nodiscard]] quint32 itemAtRow(int row) const;
    // Listed: rowOfListed made the inverse of listed again from row `from` on, after the rows
    // from there changed (those before it kept their items).
    void indexListed(std::size_t from);
    // A layout change in which `change` rearranges the rows: persistent indexes follow their
    // items.
    void changeLayout(const std::function<void()>& change);
    // Takes the keys of every item in slices (copySlice), then sorts and filters them on a scan
    // thread, for the current column and filter.
    void collectAndScan(std::shared_ptr<ItemKeys> fresh);
    void copySlice();
    void runScan(std::shared_ptr<ItemKeys> scanKeys);
    void updateBusy();
    // The arrangement of the current column and filter, with nothing placed yet.
    void resetArrangement();

    void onSourceDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                             const QList<int>& roles);
    void onSourceRowsInserted();
    void onSourceAboutToBeReset();
    void onSourceReset();

    SortedItems* items = nullptr;
    Mode mode = Mode::Rows;
    // Rows and ReversedRows: the source rows shown, [0, shown).
    int shown = 0;
    // Listed: the items shown, in row order, and how many of the source's items were placed
    // (shown, or filtered out); the rest are placed next.
    std::vector<quint32> listed;
    quint32 covered = 0;
    // Listed: the row of each placed item, by item (-1: filtered out). Every item in listed is
    // below covered, and rowOfListed covers at least the items in listed.
    std::vector<int> rowOfListed;
    // Listed: the keys of the items placed, null while a scan of this arrangement holds them.
    std::shared_ptr<ItemKeys> keys;
    int column = -1;
    Qt::SortOrder order = Qt::AscendingOrder;
    StatementFilter rowFilter;
    bool resetting = false;
    // A scan's arrangement is on its way: new items wait for it.
    bool scanPending = false;
    // The keys being copied for the next scan, a slice per pass of the event loop.
    std::shared_ptr<ItemKeys> copying;
    QTimer copyTimer;
    bool busy = false;
    ScanRunner scans;
    QList<QMetaObject::Connection> sourceConnections;
};
