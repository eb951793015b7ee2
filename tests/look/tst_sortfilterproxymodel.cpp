#include "look/sortfilterproxymodel.h"

#include <QAbstractItemModelTester>
#include <QStandardItemModel>
#include <QTest>

namespace {

// Rows of a small query table: statement (plain text in the user role, HTML in the display
// role), database, status (display text, and whether the statement failed), and a last column
// that is never searched.
struct Row
{
    const char* statement;
    const char* database;
    const char* status;
    bool failed;
    const char* last;
};

const Row kRows[] = {
    {"SELECT * FROM users", "shop", "yes", false, "Tail users"},
    {"UPDATE orders SET paid = 1", "shop", "no", true, "x"},
    {"INSERT INTO Users VALUES (1)", "crm", "unavailable", false, "x"},
    {"DELETE FROM logs", "users_db", "No", false, "x"},
    {"select now()", "", "no", true, "x"},
};

void fill(QStandardItemModel& model)
{
    model.setColumnCount(4);
    for (const Row& r : kRows) {
        QList<QStandardItem*> items;
        for (const char* text : {r.statement, r.database, r.status, r.last}) {
            auto* item = new QStandardItem;
            item->setData(QString::fromUtf8(text), Qt::UserRole);
            item->setData(QString::fromUtf8(text), Qt::DisplayRole);
            items.append(item);
        }
        items[0]->setData(QStringLiteral("<b>html</b>"), Qt::DisplayRole);
        // The status cell keeps its text in the display role only.
        items[2]->setData(QVariant(), Qt::UserRole);
        items[2]->setData(r.failed, SortFilterProxyModel::kFailedRole);
        model.appendRow(items);
    }
}

QList<int> shownRows(const SortFilterProxyModel& proxy)
{
    QList<int> rows;
    for (int r = 0; r < proxy.rowCount(); ++r)
        rows.append(proxy.mapToSource(proxy.index(r, 0)).row());
    return rows;
}

} // namespace

class tst_SortFilterProxyModel : public QObject
{
    Q_OBJECT

private slots:
    void defaults()
    {
        SortFilterProxyModel proxy;
        QVERIFY(!proxy.errorsOnly);
        QVERIFY(proxy.keyword.isEmpty());
        QCOMPARE(proxy.statusColumn, -1);
    }

    void filter_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("caseInsensitive");
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<bool>("errorsOnly");
        QTest::addColumn<int>("statusColumn");
        QTest::addColumn<QList<int>>("rows");
        QTest::newRow("everything")
            << "" << false << "" << false << 2 << QList<int> {0, 1, 2, 3, 4};
        QTest::newRow("expression on statement")
            << "^SELECT" << false << "" << false << 2 << QList<int> {0};
        QTest::newRow("expression ignoring case")
            << "^select" << true << "" << false << 2 << QList<int> {0, 4};
        QTest::newRow("expression on database")
            << "^shop$" << false << "" << false << 2 << QList<int> {0, 1};
        QTest::newRow("keyword ignores case")
            << "" << false << "USERS" << false << 2 << QList<int> {0, 2, 3};
        QTest::newRow("keyword ignores case with a case-sensitive expression")
            << "Users" << false << "uSeRs" << false << 2 << QList<int> {2};
        QTest::newRow("keyword only in the last column")
            << "" << false << "Tail" << false << 2 << QList<int> {};
        QTest::newRow("expression and keyword in different cells")
            << "^shop$" << false << "users" << false << 2 << QList<int> {};
        QTest::newRow("errors only") << "" << false << "" << true << 2 << QList<int> {1, 4};
        QTest::newRow("errors only with keyword")
            << "" << false << "orders" << true << 2 << QList<int> {1};
        QTest::newRow("errors only without a status column")
            << "" << false << "" << true << -1 << QList<int> {};
        QTest::newRow("expression that does not compile")
            << "(" << false << "" << false << 2 << QList<int> {};
        QTest::newRow("HTML of the display role is not searched")
            << "html" << false << "" << false << 2 << QList<int> {};
        QTest::newRow("expression matching an empty cell")
            << "^$" << false << "" << false << 2 << QList<int> {0, 1, 2, 3, 4};
        QTest::newRow("an empty cell never holds the keyword")
            << "^$" << false << "shop" << false << 2 << QList<int> {};
    }
    void filter()
    {
        QFETCH(QString, pattern);
        QFETCH(bool, caseInsensitive);
        QFETCH(QString, keyword);
        QFETCH(bool, errorsOnly);
        QFETCH(int, statusColumn);
        QFETCH(QList<int>, rows);

        QStandardItemModel model;
        fill(model);
        SortFilterProxyModel proxy;
        QAbstractItemModelTester tester(&proxy,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        proxy.setSourceModel(&model);
        proxy.keyword = keyword;
        proxy.errorsOnly = errorsOnly;
        proxy.statusColumn = statusColumn;
        proxy.setFilterRegularExpression(
            QRegularExpression(pattern,
                               caseInsensitive ? QRegularExpression::CaseInsensitiveOption
                                               : QRegularExpression::NoPatternOption));
        QCOMPARE(shownRows(proxy), rows);
    }

    void fieldsNeedRefilter()
    {
        QStandardItemModel model;
        fill(model);
        SortFilterProxyModel proxy;
        QAbstractItemModelTester tester(&proxy,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        proxy.setSourceModel(&model);
        proxy.statusColumn = 2;
        proxy.errorsOnly = true;
        QCOMPARE(proxy.rowCount(), 5);
        proxy.invalidate();
        QCOMPARE(proxy.rowCount(), 2);
        // Rows appended later are filtered as they arrive.
        auto* statement = new QStandardItem;
        statement->setData(QStringLiteral("SELECT 2"), Qt::UserRole);
        auto* status = new QStandardItem(QStringLiteral("no"));
        status->setData(true, SortFilterProxyModel::kFailedRole);
        model.appendRow({statement, new QStandardItem, status, new QStandardItem});
        QCOMPARE(proxy.rowCount(), 3);
    }

    // "Errors only" kept the rows whose status cell read the English word "no": it now keeps the
    // rows whose status says they failed, whatever the cell shows.
    void errorsOnlyReadsTheFailedFlagNotTheWord_data()
    {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<bool>("kept");
        QTest::newRow("failed, shown in another language") << "nein" << true << true;
        QTest::newRow("failed, shown as an icon") << "" << true << true;
        QTest::newRow("the word no, not failed") << "no" << false << false;
        QTest::newRow("no flag at all") << "no" << false << false;
    }
    void errorsOnlyReadsTheFailedFlagNotTheWord()
    {
        QFETCH(QString, shown);
        QFETCH(bool, failed);
        QFETCH(bool, kept);
        QStandardItemModel model;
        auto* statement = new QStandardItem;
        statement->setData(QStringLiteral("SELECT 1"), Qt::UserRole);
        auto* status = new QStandardItem(shown);
        if (failed || QByteArray(QTest::currentDataTag()) != "no flag at all")
            status->setData(failed, SortFilterProxyModel::kFailedRole);
        model.appendRow({statement, status, new QStandardItem});
        SortFilterProxyModel proxy;
        QAbstractItemModelTester tester(&proxy,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        proxy.setSourceModel(&model);
        proxy.statusColumn = 1;
        proxy.errorsOnly = true;
        proxy.invalidate();
        QCOMPARE(proxy.rowCount(), kept ? 1 : 0);
    }

    // Whether an empty cell passes follows the expression and the keyword as they change.
    void emptyCellsFollowTheFilter()
    {
        QStandardItemModel model;
        fill(model);
        SortFilterProxyModel proxy;
        QAbstractItemModelTester tester(&proxy,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        proxy.setSourceModel(&model);
        proxy.setFilterRegularExpression(QRegularExpression(QStringLiteral("^$")));
        QCOMPARE(proxy.rowCount(), 5);
        proxy.keyword = QStringLiteral("x");
        proxy.invalidate();
        QCOMPARE(proxy.rowCount(), 0);
        proxy.keyword.clear();
        proxy.invalidate();
        QCOMPARE(proxy.rowCount(), 5);
        proxy.setFilterRegularExpression(QRegularExpression(QStringLiteral("^SELECT")));
        QCOMPARE(shownRows(proxy), QList<int>({0}));
    }

    void narrowModels_data()
    {
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("shown");
        QTest::newRow("no columns") << 0 << 0;
        QTest::newRow("one column") << 1 << 0;
        QTest::newRow("two columns") << 2 << 3;
    }
    void narrowModels()
    {
        QFETCH(int, columns);
        QFETCH(int, shown);
        QStandardItemModel model(3, columns);
        SortFilterProxyModel proxy;
        QAbstractItemModelTester tester(&proxy,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        proxy.setSourceModel(&model);
        QCOMPARE(proxy.rowCount(), columns == 0 ? 0 : shown);
    }

    void sorts()
    {
        QStandardItemModel model;
        fill(model);
        SortFilterProxyModel proxy;
        QAbstractItemModelTester tester(&proxy,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        proxy.setSourceModel(&model);
        proxy.setSortRole(Qt::UserRole);
        proxy.sort(1);
        QCOMPARE(proxy.index(0, 1).data(Qt::UserRole).toString(), QString());
        QCOMPARE(proxy.index(4, 1).data(Qt::UserRole).toString(), QStringLiteral("users_db"));
    }
};

QTEST_MAIN(tst_SortFilterProxyModel)
#include "tst_sortfilterproxymodel.moc"
