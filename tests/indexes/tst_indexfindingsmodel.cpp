#include "indexes/indexfindingsmodel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

namespace {

// One finding row: its table name, the translated text's number and an id in column 2.
struct Finding
{
    QString table;
    int text = 0;
    QString id;
};

// A model over the findings, translated column 1 showing "dup" or "prefix"; a finding without an
// id stays unfilled.
std::unique_ptr<IndexFindingsModel> modelOf(const QList<Finding>& findings)
{
    auto model = std::make_unique<IndexFindingsModel>(1);
    model->setTranslatedTexts({QStringLiteral("dup"), QStringLiteral("prefix")});
    model->resetRows(int(findings.size()));
    for (int r = 0; r < findings.size(); ++r) {
        if (findings.at(r).id.isEmpty())
            continue;
        IndexFindingsModel::Row row;
        row.cells = {findings.at(r).table,
                     QStringLiteral("ignored"),
                     findings.at(r).id,
                     QString(),
                     QString(),
                     QString()};
        row.text = findings.at(r).text;
        model->fillRow(r, row);
    }
    if (!findings.isEmpty())
        model->rowsFilled(0, int(findings.size()) - 1);
    return model;
}

QStringList ids(const IndexFindingsModel& model)
{
    QStringList out;
    for (int r = 0; r < model.rowCount(); ++r)
        out << (model.isFilled(r) ? model.text(r, 2) : QStringLiteral("-"));
    return out;
}

} // namespace

class tst_IndexFindingsModel : public QObject
{
    Q_OBJECT

private slots:
    void sort_data()
    {
        QTest::addColumn<QList<Finding>>("findings");
        QTest::addColumn<int>("column");
        QTest::addColumn<Qt::SortOrder>("order");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("moved");

        const QList<Finding> mixed = {{"orders", 0, "1"},
                                      {"Users", 1, "2"},
                                      {"items", 0, "3"},
                                      {"orders", 1, "4"},
                                      {"items", 1, "5"}};
        QTest::newRow("ascending, ties keep their order")
            << mixed << 0 << Qt::AscendingOrder << QStringList {"2", "3", "5", "1", "4"} << true;
        QTest::newRow("descending, ties keep their order")
            << mixed << 0 << Qt::DescendingOrder << QStringList {"1", "4", "3", "5", "2"} << true;
        QTest::newRow("translated column by its text")
            << mixed << 1 << Qt::AscendingOrder << QStringList {"1", "3", "2", "4", "5"} << true;
        QTest::newRow("already in order moves nothing")
            << QList<Finding> {{"a", 0, "1"}, {"a", 0, "2"}, {"b", 0, "3"}} << 0
            << Qt::AscendingOrder << QStringList {"1", "2", "3"} << false;
        QTest::newRow("unfilled rows stay last")
            << QList<Finding> {{"b", 0, "1"}, {"x", 0, ""}, {"a", 0, "2"}, {"y", 0, ""}} << 0
            << Qt::DescendingOrder << QStringList {"1", "2", "-", "-"} << true;
        QTest::newRow("unfilled rows before filled ones move")
            << QList<Finding> {{"x", 0, ""}, {"a", 0, "1"}} << 0 << Qt::AscendingOrder
            << QStringList {"1", "-"} << true;
        QTest::newRow("column out of range")
            << mixed << 6 << Qt::AscendingOrder << QStringList {"1", "2", "3", "4", "5"} << false;
        QTest::newRow("no rows") << QList<Finding> {} << 0 << Qt::AscendingOrder << QStringList {}
                                 << false;
    }

    void sort()
    {
        QFETCH(QList<Finding>, findings);
        QFETCH(int, column);
        QFETCH(Qt::SortOrder, order);
        auto model = modelOf(findings);
        QAbstractItemModelTester tester(model.get(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy layouts(model.get(), &QAbstractItemModel::layoutChanged);
        model->sort(column, order);
        QTEST(ids(*model), "expected");
        QTEST(layouts.size() == 1, "moved");
    }

    void persistentIndexFollowsItsRow()
    {
        auto model = modelOf({{"c", 0, "1"}, {"a", 0, "2"}, {"b", 0, "3"}});
        QAbstractItemModelTester tester(model.get(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        const QPersistentModelIndex first(model->index(0, 2));
        model->sort(0, Qt::AscendingOrder);
        QCOMPARE(first.row(), 2);
        QCOMPARE(first.column(), 2);
        QCOMPARE(first.data().toString(), QStringLiteral("1"));
    }

    void cellsAndRoles()
    {
        auto model = modelOf({{"t", 1, "1"}, {"u", 0, ""}});
        QAbstractItemModelTester tester(model.get(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model->columnCount(), 6);
        QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("t"));
        QCOMPARE(model->index(0, 0).data(Qt::EditRole).toString(), QStringLiteral("t"));
        QVERIFY(!model->index(0, 0).data(Qt::ToolTipRole).isValid());
        QCOMPARE(model->index(0, 1).data().toString(), QStringLiteral("prefix"));
        QVERIFY(!model->index(1, 0).data().isValid());
        QVERIFY(!model->isFilled(1));
        QCOMPARE(model->text(1, 0), QString());
        QCOMPARE(model->text(5, 0), QString());
        QCOMPARE(model->headerData(0, Qt::Vertical).toInt(), 1);
        model->setHeaderLabels({"A", "B", "C", "D", "E", "F"});
        QCOMPARE(model->headerData(5, Qt::Horizontal).toString(), QStringLiteral("F"));
    }

    void translationChangesOnlyTheTranslatedColumn()
    {
        auto model = modelOf({{"t", 1, "1"}, {"u", 0, "2"}});
        QAbstractItemModelTester tester(model.get(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
        model->setTranslatedTexts({QStringLiteral("dup"), QStringLiteral("prefix")});
        QCOMPARE(changed.size(), 0);
        model->setTranslatedTexts({QStringLiteral("Doppelt"), QStringLiteral("Präfix")});
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(0).toModelIndex(), model->index(0, 1));
        QCOMPARE(changed.at(0).at(1).toModelIndex(), model->index(1, 1));
        QCOMPARE(model->index(0, 1).data().toString(), QStringLiteral("Präfix"));
        QCOMPARE(model->index(1, 1).data().toString(), QStringLiteral("Doppelt"));
    }

    void fillAnnouncesOneBatch()
    {
        IndexFindingsModel model(5);
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.resetRows(3);
        QCOMPARE(reset.size(), 1);
        QCOMPARE(model.rowCount(), 3);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        IndexFindingsModel::Row row;
        row.cells[0] = QStringLiteral("t");
        model.fillRow(0, row);
        model.fillRow(1, row);
        model.fillRow(3, row);
        QCOMPARE(changed.size(), 0);
        model.rowsFilled(0, 1);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(1).toModelIndex(), model.index(1, 5));
        QVERIFY(model.isFilled(1));
        QVERIFY(!model.isFilled(2));
        model.rowsFilled(2, 3);
        QCOMPARE(changed.size(), 1);
    }
};

QTEST_GUILESS_MAIN(tst_IndexFindingsModel)
#include "tst_indexfindingsmodel.moc"
