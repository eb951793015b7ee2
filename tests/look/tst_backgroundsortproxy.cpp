// The proxy that sorts and filters large tables off the GUI thread: small tables at once, large
// ones by a scan whose result arrives later in one layout change, rows appended meanwhile placed
// among the others, the current row kept on its item.
#include "look/backgroundsortproxy.h"
#include "services/workerthreads.h"

#include <QAbstractItemModelTester>
#include <QAbstractTableModel>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <optional>

namespace {

// A table of numbered values, rows in the order they came: column 0 the row's number, column 1
// its value (sorted by keys), column 2 a text "odd"/"even" that the filter's keyword reads.
class Numbers : public QAbstractTableModel, public SortedItems
{
public:
    void append(const QList<int>& more)
    {
        if (more.isEmpty())
            return;
        beginInsertRows({}, int(values.size()), int(values.size() + more.size()) - 1);
        values += more;
        endInsertRows();
    }
    void clear()
    {
        beginResetModel();
        values.clear();
        endResetModel();
    }

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : int(values.size());
    }
    [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : 3;
    }
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || role != Qt::DisplayRole)
            return {};
        if (index.column() == 0)
            return index.row();
        if (index.column() == 1)
            return values.at(index.row());
        return values.at(index.row()) % 2 ? QStringLiteral("odd") : QStringLiteral("even");
    }

    [[nodiscard]] quint32 itemCount() const override { return quint32(values.size()); }
    [[nodiscard]] int rowOfItem(quint32 item) const override { return int(item); }
    [[nodiscard]] quint32 itemOfRow(int row) const override { return quint32(row); }
    [[nodiscard]] Order sortOrder(int column, Qt::SortOrder order) const override
    {
        if (column <= 0)
            return column == 0 && order == Qt::DescendingOrder ? Order::ReversedRows : Order::Rows;
        return Order::Keys;
    }
    [[nodiscard]] std::shared_ptr<ItemKeys> sortKeys(int column,
                                                     const StatementFilter& filter) const override
    {
        return std::make_shared<Keys>(column, filter);
    }
    void extendKeys(ItemKeys& keys, quint32 count) const override
    {
        auto& own = static_cast<Keys&>(keys);
        for (quint32 item = own.count(); item < count; ++item)
            own.values.push_back(values.at(item));
    }

    QList<int> values;

private:
    struct Keys : ItemKeys
    {
        Keys(int column, const StatementFilter& filter) : column(column), filter(filter) { }
        [[nodiscard]] quint32 count() const override { return quint32(values.size()); }
        [[nodiscard]] bool prepare(const std::function<bool()>&) override { return true; }
        [[nodiscard]] bool passes(quint32 item) const override
        {
            return filter.rowPasses(
                values[item] % 2 ? QStringLiteral("odd") : QStringLiteral("even"), false, false);
        }
        [[nodiscard]] int compare(quint32 a, quint32 b) const override
        {
            // Column 2 sorts by the value's last digit, so that many are equal.
            const int x = column == 2 ? values[a] % 10 : values[a];
            const int y = column == 2 ? values[b] % 10 : values[b];
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        int column;
        StatementFilter filter;
        std::vector<int> values;
    };
};

// Values that sort in another order than they came, with many equal ones.
QList<int> scrambled(int count, int from = 0)
{
    QList<int> values;
    for (int i = from; i < from + count; ++i)
        values.append(int((quint32(i) * 2654435761u) % 100003u));
    return values;
}

// The items the proxy shows, in row order.
QList<int> shownRows(const BackgroundSortProxy& proxy)
{
    QList<int> rows;
    for (int r = 0; r < proxy.rowCount(); ++r)
        rows.append(proxy.index(r, 0).data().toInt());
    return rows;
}

// Whether rowOf and mapFromSource find every item at the row that shows it, and no row for an
// item that is filtered out or past the source's end; says which item they miss.
bool rowsAndItemsAgree(const BackgroundSortProxy& proxy, const Numbers& numbers)
{
    const std::vector<quint32> shown = proxy.shownItems();
    std::vector<int> expected(numbers.itemCount() + 1, -1);
    for (std::size_t row = 0; row < shown.size(); ++row)
        expected[shown[row]] = int(row);
    for (quint32 item = 0; item < quint32(expected.size()); ++item) {
        const int row = proxy.rowOf(item);
        const int mapped = item < numbers.itemCount()
            ? proxy.mapFromSource(numbers.index(int(item), 1)).row()
            : -1;
        if (row != expected[item] || mapped != expected[item]) {
            qWarning("item %u: row %d, mapped to %d, shown at %d", item, row, mapped,
                     expected[item]);
            return false;
        }
    }
    return true;
}

// The items of values in the order a stable sort by `key` would give them.
QList<int> stableOrder(const QList<int>& values, Qt::SortOrder order, bool lastDigit = false,
                       const std::function<bool(int)>& keep = {})
{
    QList<int> items;
    for (int i = 0; i < values.size(); ++i) {
        if (!keep || keep(values.at(i)))
            items.append(i);
    }
    const auto key = [&](int item) { return lastDigit ? values.at(item) % 10 : values.at(item); };
    std::stable_sort(items.begin(), items.end(), [&](int a, int b) {
        return order == Qt::AscendingOrder ? key(a) < key(b) : key(a) > key(b);
    });
    return items;
}

StatementFilter keyword(const QString& word)
{
    return {QRegularExpression(), word, false};
}

// A large table behind a proxy that scans on threads of its own, checked by a model tester.
struct ThreadedProxy
{
    explicit ThreadedProxy(int rows)
    {
        numbers.append(scrambled(rows));
        proxy.setSourceModel(&numbers);
        tester.emplace(&proxy, QAbstractItemModelTester::FailureReportingMode::QtTest);
    }

    WorkerThreads workers;
    Numbers numbers;
    BackgroundSortProxy proxy {QStringLiteral("Test sort"), &workers};
    // Made once the proxy has its rows, as a window's view meets it.
    std::optional<QAbstractItemModelTester> tester;
};

} // namespace

class tst_BackgroundSortProxy : public QObject
{
    Q_OBJECT

private slots:
    void ordersOfASmallTable_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("order");
        QTest::newRow("source order") << -1 << int(Qt::AscendingOrder);
        QTest::newRow("reversed") << 0 << int(Qt::DescendingOrder);
        QTest::newRow("by value, ascending") << 1 << int(Qt::AscendingOrder);
        QTest::newRow("by value, descending") << 1 << int(Qt::DescendingOrder);
        QTest::newRow("equal keys keep their order, ascending") << 2 << int(Qt::AscendingOrder);
        QTest::newRow("equal keys keep their order, descending") << 2 << int(Qt::DescendingOrder);
    }

    // A small table is arranged at once, exactly as a stable sort.
    void ordersOfASmallTable()
    {
        QFETCH(int, column);
        QFETCH(int, order);
        Numbers numbers;
        numbers.append(scrambled(300));
        BackgroundSortProxy proxy(QStringLiteral("Test sort"));
        QAbstractItemModelTester tester(&proxy,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        proxy.setSourceModel(&numbers);
        proxy.sort(column, Qt::SortOrder(order));
        QVERIFY(!proxy.isBusy());
        QList<int> expected;
        if (column < 0) {
            for (int i = 0; i < 300; ++i)
                expected.append(i);
        } else if (column == 0) {
            for (int i = 299; i >= 0; --i)
                expected.append(i);
        } else {
            expected = stableOrder(numbers.values, Qt::SortOrder(order), column == 2);
        }
        QCOMPARE(shownRows(proxy), expected);
        QVERIFY(rowsAndItemsAgree(proxy, numbers));
        // Rows appended to a sorted table take their places, in both directions.
        numbers.append(scrambled(40, 300));
        if (column == 1 || column == 2)
            expected = stableOrder(numbers.values, Qt::SortOrder(order), column == 2);
        else if (column < 0)
            for (int i = 300; i < 340; ++i)
                expected.append(i);
        else
            for (int i = 300; i < 340; ++i)
                expected.prepend(i);
        QCOMPARE(shownRows(proxy), expected);
        QVERIFY(rowsAndItemsAgree(proxy, numbers));
    }

    // Sorting a large table never holds the window: the rows keep their order until the scan's
    // arrives, then take it at once, the current row staying on its item.
    void largeTableIsSortedOnAThreadOfItsOwn()
    {
        const int count = int(BackgroundSortProxy::kInPlaceItems) * 4;
        ThreadedProxy fixture(count);
        auto& [workers, numbers, proxy, tester] = fixture;
        const QPersistentModelIndex current = proxy.index(17, 1);
        QSignalSpy busy(&proxy, &BackgroundSortProxy::busyChanged);
        proxy.sort(1, Qt::DescendingOrder);
        // The scan's answer can only arrive through the event loop: nothing has changed yet.
        QVERIFY(proxy.isBusy());
        QCOMPARE(proxy.index(0, 0).data().toInt(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!proxy.isBusy(), 30000);
        QCOMPARE(shownRows(proxy), stableOrder(numbers.values, Qt::DescendingOrder));
        QVERIFY(rowsAndItemsAgree(proxy, numbers));
        QCOMPARE(current.row(), proxy.rowOf(17));
        QCOMPARE(current.data().toInt(), numbers.values.at(17));
        QCOMPARE(busy.size(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(workers.count(), 0, 30000);
    }

    // Requests that follow each other quickly: only the last one's rows are shown.
    void aNewerRequestOutdatesTheScanRunning()
    {
        ThreadedProxy fixture(int(BackgroundSortProxy::kInPlaceItems) * 4);
        auto& [workers, numbers, proxy, tester] = fixture;
        QSignalSpy layouts(&proxy, &QAbstractItemModel::layoutChanged);
        proxy.sort(1, Qt::AscendingOrder);
        proxy.setFilter(keyword(QStringLiteral("odd")));
        proxy.sort(2, Qt::DescendingOrder);
        QTRY_VERIFY_WITH_TIMEOUT(!proxy.isBusy(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(workers.count(), 0, 30000);
        QCoreApplication::sendPostedEvents(&proxy);
        QCOMPARE(layouts.size(), 1);
        QCOMPARE(shownRows(proxy),
                 stableOrder(numbers.values, Qt::DescendingOrder, true,
                             [](int v) { return v % 2 == 1; }));
    }

    void rowsAppendedWhileSorted_data()
    {
        QTest::addColumn<int>("added");
        QTest::newRow("a live append, placed at once") << 50;
        QTest::newRow("at the merge limit") << int(BackgroundSortProxy::kMergeItems);
        QTest::newRow("past it: sorted again on the thread")
            << int(BackgroundSortProxy::kMergeItems) + 1;
    }

    // Rows the source appends to a large sorted and filtered table end where a sort of all of
    // them would put them.
    void rowsAppendedWhileSorted()
    {
        QFETCH(int, added);
        const int count = int(BackgroundSortProxy::kInPlaceItems) * 2;
        ThreadedProxy fixture(count);
        auto& [workers, numbers, proxy, tester] = fixture;
        proxy.setFilter(keyword(QStringLiteral("even")));
        proxy.sort(1, Qt::AscendingOrder);
        QTRY_VERIFY_WITH_TIMEOUT(!proxy.isBusy(), 30000);
        numbers.append(scrambled(added, count));
        const auto even = [](int v) { return v % 2 == 0; };
        if (added <= int(BackgroundSortProxy::kMergeItems)) {
            QVERIFY(!proxy.isBusy());
        } else {
            QVERIFY(proxy.isBusy());
            QTRY_VERIFY_WITH_TIMEOUT(!proxy.isBusy(), 30000);
        }
        QCOMPARE(shownRows(proxy), stableOrder(numbers.values, Qt::AscendingOrder, false, even));
        QVERIFY(rowsAndItemsAgree(proxy, numbers));
    }

    // A filter in the source's order: rows appended pass it or not, at the end or (reversed) at
    // the top, announced as inserted rows.
    void filterInTheSourcesOrder()
    {
        Numbers numbers;
        numbers.append({1, 2, 3, 4});
        BackgroundSortProxy proxy(QStringLiteral("Test sort"));
        proxy.setSourceModel(&numbers);
        QAbstractItemModelTester tester(&proxy,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        proxy.sort(0, Qt::DescendingOrder);
        proxy.setFilter(keyword(QStringLiteral("EVEN")));
        QCOMPARE(shownRows(proxy), (QList<int> {3, 1}));
        QVERIFY(rowsAndItemsAgree(proxy, numbers));
        QSignalSpy inserted(&proxy, &QAbstractItemModel::rowsInserted);
        numbers.append({5, 6, 8});
        QCOMPARE(shownRows(proxy), (QList<int> {6, 5, 3, 1}));
        QVERIFY(rowsAndItemsAgree(proxy, numbers));
        QCOMPARE(inserted.size(), 1);
        proxy.setFilter({});
        QCOMPARE(shownRows(proxy), (QList<int> {6, 5, 4, 3, 2, 1, 0}));
        QCOMPARE(proxy.mapToSource(proxy.index(1, 1)).row(), 5);
        QCOMPARE(proxy.mapFromSource(numbers.index(5, 1)).row(), 1);
    }

    // A source that starts again (a reload, a clear) leaves nothing of the old rows, and a scan
    // of them still running never shows.
    void sourceResetDropsTheScan()
    {
        ThreadedProxy fixture(int(BackgroundSortProxy::kInPlaceItems) * 4);
        auto& [workers, numbers, proxy, tester] = fixture;
        proxy.sort(1, Qt::AscendingOrder);
        QVERIFY(proxy.isBusy());
        numbers.clear();
        QVERIFY(!proxy.isBusy());
        QCOMPARE(proxy.rowCount(), 0);
        numbers.append({9, 7, 8});
        QCOMPARE(shownRows(proxy), (QList<int> {1, 2, 0}));
        QTRY_COMPARE_WITH_TIMEOUT(workers.count(), 0, 30000);
        QCoreApplication::sendPostedEvents(&proxy);
        QCOMPARE(shownRows(proxy), (QList<int> {1, 2, 0}));
    }
};

QTEST_GUILESS_MAIN(tst_BackgroundSortProxy)
#include "tst_backgroundsortproxy.moc"
