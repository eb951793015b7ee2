#pragma once

#include "sqlrun/sqlresultdata.h"
#include "sqlrun/sqlsortkeys.h"

#include "services/scanrunner.h"

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>

#include <memory>

class WorkerThreads;
class SqlResultReader;

// The rows of a result grid's view at one moment, for a reader on another thread: the result and
// the view's row order, both copies that share what nothing changes afterwards.
struct SqlResultView
{
    SqlResultData result;
    QList<int> order; // source rows in view order, when ordered
    bool ordered = false; // false: every row in result order

    [[nodiscard]] int count() const { return ordered ? int(order.size()) : result.rowCount(); }
    // The values of count view rows from first on, in view order, as the driver returned them;
    // spilled rows are read through `reader` (one of the result's store, used on this thread
    // only) in file order, each page once. Reading stops at the reader's first error, leaving the
    // remaining rows empty.
    [[nodiscard]] QList<QList<QVariant>> rows(int first, int count,
                                              const SqlResultReader* reader) const;
};

// The table behind a result grid of the SQL editor: one result set shown read-only as display
// texts, its rows exposed 512 at a time, sorted and filtered over every row (also those in the
// spill file) on a short-lived scan thread.
//
// Rows: the model owns its SqlResultData copy; in-memory rows live in it, spilled rows in its store
// and are read through the model's own reader on the GUI thread. The row order is the source order,
// or viewRows once a sort or filter has been applied; the rows vanish with the model (and the spill
// file with the last store reference). Roles: DisplayRole gives the cell text ("(null)" for a SQL
// NULL, nothing for a row the spill file could not give back), ToolTipRole the tooltip form of the
// text's first 4,096 characters; every other role is empty.
class SqlResultModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    // workers: the registry that shut-down stops and waits for scan threads through; may be null.
    explicit SqlResultModel(SqlResultData result, QObject* parent = nullptr,
                            WorkerThreads* workers = nullptr);
    ~SqlResultModel() override;

    [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                      int role) const override;
    void fetchMore(const QModelIndex& parent) override;
    [[nodiscard]] bool canFetchMore(const QModelIndex& parent) const override;
    // Exposes every matching row at once, in one insertion (a jump to the last row needs it).
    void fetchAll();
    void sort(int column, Qt::SortOrder order) override;

    void setFilter(const QString& text);

    // The cell text by view row, for any matching row, loaded or not: "(null)" for a SQL NULL; an
    // invalid QVariant out of range and for a row that the spill file could not give back.
    [[nodiscard]] QVariant valueAt(int row, int column) const;
    // The cell's value as the driver returned it, by view row (the exports write bytes as hex).
    [[nodiscard]] QVariant rawValueAt(int row, int column) const;

    // The values of count view rows from first on, in view order, as the driver returned them; a
    // row the spill file could not give back is empty. Spilled rows are read in file order, each
    // page once, so that a sorted view costs no more than an unsorted one.
    [[nodiscard]] QList<QList<QVariant>> rowsAt(int first, int count) const;

    // The current view's rows as they are now, for an export on another thread.
    [[nodiscard]] SqlResultView view() const { return {result, viewRows, viewActive}; }

    // Rows of the current sort and filter view, or every row when no view is active.
    [[nodiscard]] int matchingRowCount() const
    {
        return viewActive ? int(viewRows.size()) : result.rowCount();
    }
    [[nodiscard]] bool isBusy() const { return scans.isBusy(); }
    // The first spill-file read error met while showing or scanning; empty when none.
    [[nodiscard]] const QString& readErrorText() const { return knownReadError; }

    // How the scans compare two texts of a text column: UTF-16 code unit order, case-sensitive.
    // Numeric and temporal columns sort by value (SqlSortKeys), NULL first in every column.
    [[nodiscard]] static bool sortsBefore(const QString& a, const QString& b, Qt::SortOrder order);

    // Rows handed to a view per fetch.
    static constexpr int fetchRows = 512;
    // A tooltip is built from at most this many characters of the cell text.
    static constexpr int tooltipChars = 4096;

signals:
    void busyChanged(bool busy);
    void readError(QString error);

private:
    struct ScanResult;

    void scan();
    // The scan body, on the scan thread: reads every row of its own copy of the result, keeps
    // the matching ones and sorts them; leaves the row order or a read error in scanResult.
    static void runScan(const SqlResultData& data, const QString& filter, int column,
                        SqlValueOrder valueOrder, Qt::SortOrder order,
                        const ScanRunner::Current& current, ScanResult& scanResult);
    void scanFinished(ScanResult& scanResult);
    // The values of a view row, without a copy: valid until the next read; null when unreadable.
    [[nodiscard]] const QList<QVariant>* sourceRow(int viewRow) const;
    [[nodiscard]] int sourceIndex(int viewRow) const
    {
        return viewActive ? viewRows.at(viewRow) : viewRow;
    }
    void noteReadError(const QString& error) const;
    void endReset();

    SqlResultData result;
    std::unique_ptr<SqlResultReader> reader;
    QList<int> viewRows;
    int loadedRows = 0;
    int sortColumn = -1;
    Qt::SortOrder sortOrder = Qt::AscendingOrder;
    QString filterText;
    bool viewActive = false;
    bool announcing = false; // inside an insertion or reset: no rows are inserted meanwhile
    mutable bool readErrorReported = false;
    mutable QString knownReadError;
    // The "Result scan" threads, one at a time.
    ScanRunner scans;
};

// The proxy between a result model and its grid: sorting goes to the model's background scan, so
// the proxy itself never sorts (nor filters) a result model's rows.
class SqlResultProxy : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
};
