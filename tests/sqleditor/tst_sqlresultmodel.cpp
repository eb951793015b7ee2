#include "resultfixtures.h"
#include "services/workerthreads.h"
#include "sqleditor/sqlresultmodel.h"
#include "sqlrun/spillfiles.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QPointer>
#include <QSemaphore>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>

using namespace ResultFixtures;

namespace {

// The column texts of every matching row, in view order, through valueAt.
QStringList column(const SqlResultModel& model, int c)
{
    QStringList list;
    for (int r = 0; r < model.matchingRowCount(); ++r)
        list.append(model.valueAt(r, c).toString());
    return list;
}

// A cell value whose text a scan cannot read while the test holds the gate: once armed, the first
// scan thread that asks for such a text stops there until the test opens the gate. Texts asked
// for on the GUI thread never wait.
struct GatedCell
{
    qint32 n = 0;
};

QDataStream& operator<<(QDataStream& out, const GatedCell& cell)
{
    return out << cell.n;
}

QDataStream& operator>>(QDataStream& in, GatedCell& cell)
{
    return in >> cell.n;
}

struct Gate
{
    std::atomic<bool> armed = false;
    QSemaphore entered; // the scan thread has reached the gate
    QSemaphore opened; // the test lets it go on
    std::atomic<QThread*> thread = nullptr; // the scan thread held at the gate
};

Gate& gate()
{
    static Gate g;
    return g;
}

QString gatedText(const GatedCell& cell)
{
    Gate& g = gate();
    if (QThread::currentThread() != QCoreApplication::instance()->thread()
        && g.armed.exchange(false)) {
        g.thread = QThread::currentThread();
        g.entered.release();
        g.opened.acquire();
    }
    return QString::number(cell.n);
}

// Three rows of gated cells; a filter or sort on them holds its scan at the first row.
SqlResultData gatedRows(bool spill)
{
    QList<Row> rows;
    for (qint32 i = 0; i < 3; ++i)
        rows.append(Row {QVariant::fromValue(GatedCell {i})});
    return result({QStringLiteral("g")}, std::move(rows), spill);
}

// Arms the gate and starts a filter scan; the scan thread once it waits at the gate, or null.
QThread* holdScan(SqlResultModel& model)
{
    gate().armed = true;
    model.setFilter(QStringLiteral("1"));
    if (!gate().entered.tryAcquire(1, 20000))
        return nullptr;
    return gate().thread.load();
}

// Waits until the model has applied its last request.
[[nodiscard]] bool settle(const SqlResultModel& model)
{
    return QTest::qWaitFor([&] { return !model.isBusy(); }, 20000);
}

} // namespace

class tst_SqlResultModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void fetching_data();
    void fetching();
    void sorting_data();
    void sorting();
    void filtering_data();
    void filtering();
    void nullCells_data();
    void nullCells();
    void columnsOfNumbersAndDatesSortByValue_data();
    void columnsOfNumbersAndDatesSortByValue();
    void fetchAllExposesEveryRow();
    void unchangedRequestsDoNothing();
    void burstEndsWithOneNotBusy_data();
    void burstEndsWithOneNotBusy();
    void clearingReturnsToSourceOrderAtOnce();
    void headers();
    void tooltipCut();
    void unreadableRowsAreNotNull();
    void scanReadErrorKeepsView();
    void destroyedMidScanDoesNotWait_data();
    void destroyedMidScanDoesNotWait();
    void shutDownWaitsForScans();
    void proxyHandsSortToModel();
    void testerOverView_data();
    void testerOverView();

private:
    QTemporaryDir tempDir;
};

void tst_SqlResultModel::initTestCase()
{
    qRegisterMetaType<GatedCell>();
    const bool converts = QMetaType::registerConverter<GatedCell, QString>(gatedText);
    QVERIFY(converts);
    QVERIFY(tempDir.isValid());
    qputenv("TMPDIR", QFile::encodeName(tempDir.path()));
}

void tst_SqlResultModel::cleanup()
{
    // A scan still running when its model went lets go of the spill file when it ends.
    QTRY_COMPARE_WITH_TIMEOUT(filesIn(tempDir.path()), QStringList(), 10000);
}

void tst_SqlResultModel::fetching_data()
{
    QTest::addColumn<bool>("spill");
    QTest::newRow("in memory") << false;
    QTest::newRow("spilled") << true;
}

void tst_SqlResultModel::fetching()
{
    QFETCH(bool, spill);
    // No tester here: it fetches by itself.
    SqlResultModel model(numbered(1300, spill));
    QCOMPARE(model.rowCount(), 512);
    QCOMPARE(model.columnCount(), 2);
    QCOMPARE(model.matchingRowCount(), 1300);
    QVERIFY(model.canFetchMore(QModelIndex()));
    QVERIFY(!model.canFetchMore(model.index(0, 0)));
    QCOMPARE(model.rowCount(model.index(0, 0)), 0);
    // valueAt reaches rows not yet loaded; data does not.
    QCOMPARE(model.valueAt(1299, 1), QVariant(QStringLiteral("text 1299")));
    QCOMPARE(model.data(model.index(511, 0), Qt::DisplayRole), QVariant(QStringLiteral("511")));
    QCOMPARE(model.data(model.index(511, 0), Qt::EditRole), QVariant());
    model.fetchMore(QModelIndex());
    QCOMPARE(model.rowCount(), 1024);
    model.fetchMore(QModelIndex());
    QCOMPARE(model.rowCount(), 1300);
    QVERIFY(!model.canFetchMore(QModelIndex()));
    model.fetchMore(QModelIndex());
    QCOMPARE(model.rowCount(), 1300);
    QCOMPARE(model.valueAt(1300, 0), QVariant());
    QCOMPARE(model.valueAt(0, 2), QVariant());
    QCOMPARE(model.valueAt(-1, 0), QVariant());
}

void tst_SqlResultModel::sorting_data()
{
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<int>("order");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("spill");

    for (bool spill : {false, true}) {
        const char* where = spill ? "spilled" : "in memory";
        QTest::addRow("numbers as text, ascending, %s", where)
            << QStringList {"9", "10", "100"} << int(Qt::AscendingOrder)
            << QStringList {"10", "100", "9"} << spill;
        QTest::addRow("numbers as text, descending, %s", where)
            << QStringList {"9", "10", "100"} << int(Qt::DescendingOrder)
            << QStringList {"9", "100", "10"} << spill;
        // Case-sensitive code unit order: upper case before lower case, accents after both.
        QTest::addRow("case rules, %s", where)
            << QStringList {"b", "B", "a", "\u00e9", "A"} << int(Qt::AscendingOrder)
            << QStringList {"A", "B", "a", "b", "\u00e9"} << spill;
        // Texts below U+0100 and wider ones compared with each other, prefixes included.
        const QStringList mixed {"\u0100a", "\u00ff",   "ab\u0100",  "z",
                                 "\uffff",  "\u00ffa",  "",          "ab",
                                 "\u0100",  "ab\u00e9", "\U0001F600"};
        const QStringList mixedOrder {"",        "ab",         "ab\u00e9", "ab\u0100",
                                      "z",       "\u00ff",     "\u00ffa",  "\u0100",
                                      "\u0100a", "\U0001F600", "\uffff"};
        QTest::addRow("narrow and wide texts, ascending, %s", where)
            << mixed << int(Qt::AscendingOrder) << mixedOrder << spill;
        QList<QString> reversed(mixedOrder.crbegin(), mixedOrder.crend());
        QTest::addRow("narrow and wide texts, descending, %s", where)
            << mixed << int(Qt::DescendingOrder) << QStringList(reversed) << spill;
        // Texts that agree in their first four characters, or end in U+0000.
        const QString nulEnd = QStringLiteral("abc") + QChar(0);
        QTest::addRow("common starts, %s", where)
            << QStringList {"abcdz", "ab\u0100", "abcd", nulEnd, "abcd\u0100", "abcda", "abc"}
            << int(Qt::AscendingOrder)
            << QStringList {"abc", nulEnd, "abcd", "abcda", "abcdz", "abcd\u0100", "ab\u0100"}
            << spill;
    }
}

void tst_SqlResultModel::sorting()
{
    QFETCH(QStringList, values);
    QFETCH(int, order);
    QFETCH(QStringList, expected);
    QFETCH(bool, spill);
    SqlResultModel model(texts(values, spill));
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.sort(0, Qt::SortOrder(order));
    QVERIFY(model.isBusy());
    QVERIFY(settle(model));
    QCOMPARE(column(model, 0), expected);
}

void tst_SqlResultModel::filtering_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("case-insensitive") << "TEXT 1" << QStringList {"1", "10", "11", "12"};
    QTest::newRow("any column") << "2" << QStringList {"2", "12"};
    QTest::newRow("nothing matches") << "zzz" << QStringList();
    QTest::newRow("blanks are not trimmed") << " 1" << QStringList {"1", "10", "11", "12"};
    QTest::newRow("a trailing blank counts") << "1 " << QStringList();
}

void tst_SqlResultModel::filtering()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, expected);
    SqlResultModel model(numbered(13, true));
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy busy(&model, &SqlResultModel::busyChanged);
    model.setFilter(filter);
    QVERIFY(settle(model));
    QCOMPARE(column(model, 0), expected);
    QCOMPARE(model.rowCount(), int(expected.size()));
    QCOMPARE(busy.size(), 2);
    QCOMPARE(busy.last().at(0).toBool(), false);
}

void tst_SqlResultModel::nullCells_data()
{
    QTest::addColumn<bool>("spill");
    QTest::newRow("in memory") << false;
    QTest::newRow("spilled") << true;
}

void tst_SqlResultModel::nullCells()
{
    QFETCH(bool, spill);
    const QStringList values {"zz", QString(), "(null", "(nulm)", "A"};
    SqlResultModel model(texts(values, spill));
    QCOMPARE(model.valueAt(1, 0), QVariant(QStringLiteral("(null)")));
    QCOMPARE(model.data(model.index(1, 0), Qt::DisplayRole), QVariant(QStringLiteral("(null)")));
    model.sort(0, Qt::AscendingOrder);
    QVERIFY(settle(model));
    // NULL comes first, before every text, the text "(null" included.
    QCOMPARE(column(model, 0), (QStringList {"(null)", "(null", "(nulm)", "A", "zz"}));
    model.setFilter(QStringLiteral("nULl)"));
    QVERIFY(settle(model));
    QCOMPARE(column(model, 0), QStringList {"(null)"});
}

void tst_SqlResultModel::columnsOfNumbersAndDatesSortByValue_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QList<QVariant>>("values");
    QTest::addColumn<int>("order");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("spill");

    for (bool spill : {false, true}) {
        const char* where = spill ? "spilled" : "in memory";
        QTest::addRow("integers, the fault, %s", where)
            << int(QMetaType::LongLong)
            << QList<QVariant> {qlonglong(1003149), qlonglong(100317), qlonglong(1003156),
                                QVariant(QMetaType::fromType<qlonglong>()), qlonglong(-7)}
            << int(Qt::AscendingOrder)
            << QStringList {"(null)", "-7", "100317", "1003149", "1003156"} << spill;
        QTest::addRow("integers descending, NULL last, %s", where)
            << int(QMetaType::LongLong)
            << QList<QVariant> {qlonglong(9), QVariant(QMetaType::fromType<qlonglong>()),
                                qlonglong(10), qlonglong(100)}
            << int(Qt::DescendingOrder) << QStringList {"100", "10", "9", "(null)"} << spill;
        QTest::addRow("decimal texts, %s", where)
            << int(QMetaType::Double)
            << QList<QVariant> {QStringLiteral("10.0"),
                                QStringLiteral("-0.5"),
                                QStringLiteral("9.5"),
                                QStringLiteral("0.25"),
                                QStringLiteral("18446744073709551617"),
                                QStringLiteral("1e3"),
                                QStringLiteral("18446744073709551616")}
            << int(Qt::AscendingOrder) << QStringList {"-0.5",
                                                       "0.25",
                                                       "9.5",
                                                       "10.0",
                                                       "1e3",
                                                       "18446744073709551616",
                                                       "18446744073709551617"}
            << spill;
        QTest::addRow("dates, %s", where)
            << int(QMetaType::QDate)
            << QList<QVariant> {QDate(2024, 1, 5), QDate(1999, 12, 31), QDate(2024, 1, 10)}
            << int(Qt::AscendingOrder) << QStringList {"1999-12-31", "2024-01-05", "2024-01-10"}
            << spill;
    }
}

// Regression: numbers sorted as texts (1003149 before 100317).
void tst_SqlResultModel::columnsOfNumbersAndDatesSortByValue()
{
    QFETCH(int, type);
    QFETCH(QList<QVariant>, values);
    QFETCH(int, order);
    QFETCH(QStringList, expected);
    QFETCH(bool, spill);
    QList<Row> rows;
    for (const QVariant& v : std::as_const(values))
        rows.append(Row {v});
    SqlResultData data = result({QStringLiteral("v")}, std::move(rows), spill);
    data.record = QSqlRecord();
    data.record.append(QSqlField(QStringLiteral("v"), QMetaType(type)));
    SqlResultModel model(data);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.sort(0, Qt::SortOrder(order));
    QVERIFY(settle(model));
    QCOMPARE(column(model, 0), expected);
}

void tst_SqlResultModel::fetchAllExposesEveryRow()
{
    SqlResultModel model(numbered(1300, true));
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QCOMPARE(model.rowCount(), 512);
    model.fetchAll();
    QCOMPARE(model.rowCount(), 1300);
    QCOMPARE(inserted.size(), 1);
    QCOMPARE(inserted.first().at(1).toInt(), 512);
    QCOMPARE(inserted.first().at(2).toInt(), 1299);
    model.fetchAll();
    QCOMPARE(inserted.size(), 1);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
}

void tst_SqlResultModel::unchangedRequestsDoNothing()
{
    SqlResultModel model(numbered(20, false));
    model.sort(1, Qt::DescendingOrder);
    model.setFilter(QStringLiteral("1"));
    QVERIFY(settle(model));
    QSignalSpy busy(&model, &SqlResultModel::busyChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.sort(1, Qt::DescendingOrder);
    model.setFilter(QStringLiteral("1"));
    QCOMPARE(busy.size(), 0);
    QCOMPARE(reset.size(), 0);
    QVERIFY(!model.isBusy());
    // Nor does an unchanged request on a fresh model.
    SqlResultModel fresh(numbered(5, false));
    QSignalSpy freshBusy(&fresh, &SqlResultModel::busyChanged);
    fresh.sort(-1, Qt::AscendingOrder);
    fresh.setFilter(QString());
    QCOMPARE(freshBusy.size(), 0);
}

void tst_SqlResultModel::burstEndsWithOneNotBusy_data()
{
    QTest::addColumn<bool>("spill");
    QTest::newRow("in memory") << false;
    QTest::newRow("spilled") << true;
}

void tst_SqlResultModel::burstEndsWithOneNotBusy()
{
    QFETCH(bool, spill);
    WorkerThreads workers;
    SqlResultModel model(numbered(20000, spill), nullptr, &workers);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy busy(&model, &SqlResultModel::busyChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.sort(1, Qt::AscendingOrder);
    model.setFilter(QStringLiteral("1"));
    model.sort(1, Qt::DescendingOrder);
    model.setFilter(QStringLiteral("99"));
    model.sort(0, Qt::DescendingOrder);
    QVERIFY(settle(model));
    // Every scan thread has ended: a scan's completion is queued before its thread's end, so
    // every outdated completion has arrived by now, and nothing more may come.
    QTRY_COMPARE_WITH_TIMEOUT(workers.count(), 0, 20000);
    QCoreApplication::sendPostedEvents(&model);
    int notBusy = 0;
    for (const auto& args : busy)
        notBusy += args.at(0).toBool() ? 0 : 1;
    QCOMPARE(notBusy, 1);
    QCOMPARE(busy.last().at(0).toBool(), false);
    // Only the last request's result was applied: rows holding 99, by their number's text, in
    // descending order.
    QCOMPARE(reset.size(), 1);
    QStringList expected;
    for (int i = 0; i < 20000; ++i) {
        if (QString::number(i).contains(QLatin1String("99")))
            expected.append(QString::number(i));
    }
    std::stable_sort(expected.begin(), expected.end(),
                     [](const QString& a, const QString& b) { return a > b; });
    QCOMPARE(column(model, 0), expected);
}

void tst_SqlResultModel::clearingReturnsToSourceOrderAtOnce()
{
    SqlResultModel model(numbered(600, true));
    model.sort(1, Qt::DescendingOrder);
    model.setFilter(QStringLiteral("5"));
    QVERIFY(settle(model));
    QVERIFY(model.matchingRowCount() < 600);
    QSignalSpy busy(&model, &SqlResultModel::busyChanged);
    model.setFilter(QString());
    QVERIFY(settle(model));
    model.sort(-1, Qt::DescendingOrder);
    // No thread: the source order is back before control returns.
    QVERIFY(!model.isBusy());
    QCOMPARE(busy.last().at(0).toBool(), false);
    QCOMPARE(model.matchingRowCount(), 600);
    QCOMPARE(model.rowCount(), 512);
    QCOMPARE(model.valueAt(0, 0), QVariant(QStringLiteral("0")));
    QCOMPARE(model.valueAt(599, 0), QVariant(QStringLiteral("599")));
}

void tst_SqlResultModel::headers()
{
    SqlResultModel model(texts({"b", "c", "a"}, false));
    QCOMPARE(model.headerData(0, Qt::Horizontal, Qt::DisplayRole), QVariant(QStringLiteral("v")));
    QCOMPARE(model.headerData(1, Qt::Horizontal, Qt::DisplayRole), QVariant());
    QCOMPARE(model.headerData(0, Qt::Horizontal, Qt::ToolTipRole), QVariant());
    model.sort(0, Qt::AscendingOrder);
    QVERIFY(settle(model));
    QCOMPARE(column(model, 0), (QStringList {"a", "b", "c"}));
    // Positions in the view, not source rows.
    for (int r = 0; r < 3; ++r)
        QCOMPARE(model.headerData(r, Qt::Vertical, Qt::DisplayRole), QVariant(r + 1));
}

void tst_SqlResultModel::tooltipCut()
{
    const QString longText = QString(4096, u'a') + QString(100, u'b');
    SqlResultModel model(texts({longText, QStringLiteral("short\tone")}, false));
    const QString tip = model.data(model.index(0, 0), Qt::ToolTipRole).toString();
    QVERIFY(!tip.contains(u'b'));
    QVERIFY(tip.endsWith(QLatin1String("[...]")));
    QCOMPARE(model.data(model.index(1, 0), Qt::ToolTipRole), QVariant(QStringLiteral("short one")));
}

void tst_SqlResultModel::unreadableRowsAreNotNull()
{
    SqlResultData data = numbered(600, true);
    // The file loses everything after its first page.
    QVERIFY(QFile::resize(data.store->filePath, data.store->pageOffsets.at(1)));
    SqlResultModel model(std::move(data));
    QSignalSpy errors(&model, &SqlResultModel::readError);
    QCOMPARE(model.valueAt(5, 1), QVariant(QStringLiteral("text 5")));
    QCOMPARE(errors.size(), 0);
    QCOMPARE(model.readErrorText(), QString());
    // A row of a lost page has no text at all, neither a value nor "(null)".
    QCOMPARE(model.valueAt(300, 1), QVariant());
    QCOMPARE(model.data(model.index(300, 0), Qt::DisplayRole), QVariant());
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().at(0).toString(),
             QStringLiteral("Cannot read SQL result temporary file"));
    QCOMPARE(model.readErrorText(), QStringLiteral("Cannot read SQL result temporary file"));
    // Reported once per model; the reader stays failed.
    QCOMPARE(model.valueAt(301, 1), QVariant());
    QCOMPARE(model.valueAt(5, 1), QVariant());
    QCOMPARE(errors.size(), 1);
}

void tst_SqlResultModel::scanReadErrorKeepsView()
{
    SqlResultData data = numbered(600, true);
    QVERIFY(QFile::resize(data.store->filePath, data.store->pageOffsets.at(2)));
    SqlResultModel model(std::move(data));
    QSignalSpy errors(&model, &SqlResultModel::readError);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.sort(1, Qt::DescendingOrder);
    QVERIFY(settle(model));
    QCOMPARE(errors.size(), 1);
    QCOMPARE(reset.size(), 0);
    QCOMPARE(model.matchingRowCount(), 600);
    QCOMPARE(model.valueAt(0, 0), QVariant(QStringLiteral("0")));
    QCOMPARE(model.readErrorText(), QStringLiteral("Cannot read SQL result temporary file"));
}

void tst_SqlResultModel::destroyedMidScanDoesNotWait_data()
{
    QTest::addColumn<bool>("spill");
    QTest::newRow("in memory") << false;
    QTest::newRow("spilled") << true;
}

// Regression: destroying a model waited for its scan thread, so closing a result tab mid-sort
// froze the window until the scan noticed. The scan now goes on with its own copy of the result
// (the spill file stays until it lets go) and deletes its thread when it ends.
void tst_SqlResultModel::destroyedMidScanDoesNotWait()
{
    QFETCH(bool, spill);
    auto model = std::make_unique<SqlResultModel>(gatedRows(spill));
    QCOMPARE(filesIn(tempDir.path()).size(), spill ? 1 : 0);
    const QPointer<QThread> thread = holdScan(*model);
    QVERIFY(thread);

    model.reset();
    QVERIFY(thread);
    QVERIFY(thread->isRunning());
    QCOMPARE(filesIn(tempDir.path()).size(), spill ? 1 : 0);

    gate().opened.release();
    QTRY_VERIFY_WITH_TIMEOUT(!thread, 20000);
    QCOMPARE(filesIn(tempDir.path()), QStringList());
}

// At program end a scan still running is stopped and waited for with every other worker thread,
// and its thread deleted, before the event loop's last turn is gone.
void tst_SqlResultModel::shutDownWaitsForScans()
{
    WorkerThreads workers;
    auto model = std::make_unique<SqlResultModel>(gatedRows(true), nullptr, &workers);
    const QPointer<QThread> thread = holdScan(*model);
    QVERIFY(thread);
    // The scan runs on a worker thread of its own, under the name the thread list gives it.
    QCOMPARE(thread->objectName(), QStringLiteral("Result scan"));
    QCOMPARE(workers.count(), 1);
    // Shut-down runs on the GUI thread, so the gate is opened from a thread of the test's own.
    std::thread opener([] { gate().opened.release(); });
    const bool ended = workers.stopAll(20000);
    opener.join();
    QVERIFY(ended);
    QVERIFY(!thread);
    model.reset();
    QCOMPARE(filesIn(tempDir.path()), QStringList());
}

void tst_SqlResultModel::proxyHandsSortToModel()
{
    SqlResultModel model(texts({"b", "c", "a"}, false));
    SqlResultProxy proxy;
    proxy.setSourceModel(&model);
    proxy.setDynamicSortFilter(true);
    QAbstractItemModelTester tester(&proxy, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QTableView view;
    view.setModel(&proxy);
    view.setSortingEnabled(true);
    view.sortByColumn(0, Qt::DescendingOrder);
    QVERIFY(settle(model));
    QCOMPARE(proxy.sortColumn(), -1);
    QStringList shown;
    for (int r = 0; r < proxy.rowCount(); ++r)
        shown.append(proxy.index(r, 0).data().toString());
    QCOMPARE(shown, (QStringList {"c", "b", "a"}));
}

void tst_SqlResultModel::testerOverView_data()
{
    QTest::addColumn<bool>("spill");
    QTest::newRow("in memory") << false;
    QTest::newRow("spilled") << true;
}

void tst_SqlResultModel::testerOverView()
{
    // The model under the tester while a view scrolls, sorts and filters it.
    QFETCH(bool, spill);
    SqlResultModel model(numbered(2000, spill));
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    SqlResultProxy proxy;
    proxy.setSourceModel(&model);
    QTableView view;
    view.setModel(&proxy);
    view.setSortingEnabled(true);
    view.resize(400, 300);
    view.show();
    view.scrollToBottom();
    QTRY_VERIFY(model.rowCount() > 512);
    view.sortByColumn(1, Qt::AscendingOrder);
    QVERIFY(settle(model));
    QCOMPARE(proxy.index(2, 1).data(), QVariant(QStringLiteral("text 10")));
    model.setFilter(QStringLiteral("text 19"));
    QVERIFY(settle(model));
    QCOMPARE(model.matchingRowCount(), 111);
    QCOMPARE(proxy.rowCount(), 111);
    model.setFilter(QString());
    view.sortByColumn(-1, Qt::AscendingOrder);
    QVERIFY(settle(model));
    QCOMPARE(model.valueAt(1999, 0), QVariant(QStringLiteral("1999")));
}

QTEST_MAIN(tst_SqlResultModel)
#include "tst_sqlresultmodel.moc"
