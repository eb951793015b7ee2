#include "explain/branchplanview.h"
#include "explain/explainfixture.h"
#include "explain/responseexplainwidget.h"

#include <QAbstractButton>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QtTest>

namespace {

QString outcome(QWidget* visual)
{
    if (!visual)
        return QStringLiteral("none");
    if (qobject_cast<QSplitter*>(visual) && dynamic_cast<BranchPlanView*>(visual))
        return QStringLiteral("branch");
    const auto* caption = visual->findChild<QLabel*>(QStringLiteral("explainCaption"));
    if (!caption)
        return QStringLiteral("?");
    return caption->text().startsWith(QLatin1String("Cards show")) ? QStringLiteral("flow")
                                                                   : QStringLiteral("plain");
}

QGridLayout* stepGrid(QWidget* visual)
{
    auto* scroll = visual->findChild<QScrollArea*>(QStringLiteral("explainGraphScroll"));
    if (!scroll || !scroll->widget())
        return nullptr;
    auto* column = qobject_cast<QVBoxLayout*>(scroll->widget()->layout());
    return column ? qobject_cast<QGridLayout*>(column->itemAt(1)->layout()) : nullptr;
}

// Every widget of the step grid as "row,column name", in row and column order: the object name,
// a plain label's text in quotes, and an estimate label's text in brackets.
QStringList gridCells(QGridLayout* grid)
{
    QMap<QPair<int, int>, QString> cells;
    for (int i = 0; i < grid->count(); ++i) {
        int row, column, rs, cs;
        grid->getItemPosition(i, &row, &column, &rs, &cs);
        QWidget* w = grid->itemAt(i)->widget();
        QString name = w->objectName();
        if (const auto* label = qobject_cast<QLabel*>(w); label && name.isEmpty())
            name = QLatin1Char('"') + label->text() + QLatin1Char('"');
        else if (label)
            name += QStringLiteral(" \"") + label->text() + QLatin1Char('"');
        if (const auto* estimate = w->findChild<QLabel*>(QStringLiteral("explainJoinOutput")))
            name += QStringLiteral(" [") + estimate->text() + QLatin1Char(']');
        cells.insert({row, column}, name);
    }
    QStringList out;
    for (auto it = cells.cbegin(); it != cells.cend(); ++it)
        out.append(QStringLiteral("%1,%2 %3").arg(it.key().first).arg(it.key().second).arg(*it));
    return out;
}

struct Visual
{
    ExplainServices services;
    std::unique_ptr<ResponseExplainWidget> table;
    QWidget parent;
    QWidget* visual = nullptr;

    Visual(const SqlResultData& data, const QString& json)
    {
        table = std::make_unique<ResponseExplainWidget>(data, services.services(), nullptr);
        visual = table->createVisualPlan(json, &parent);
    }
};

} // namespace

// What the "Visual" tab shows for the captured MariaDB plans and the hand-written MySQL 8 ones,
// where the table-access-order view puts its cards, and what its detail panel shows.
class tst_VisualPlan : public QObject
{
    Q_OBJECT

private slots:
    // Estimates follow the default locale; the C locale writes them without grouping.
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    void outcomes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("outcome");

        const QList<std::pair<const char*, const char*>> rows = {
            {"ref_single", "plain"},
            {"join2", "flow"},
            {"join3", "flow"},
            {"block_nl", "flow"},
            {"order_by", "flow"},
            {"group_by", "flow"},
            {"distinct", "plain"},
            {"derived", "branch"},
            {"in_materialize", "branch"},
            {"dependent", "branch"},
            {"union", "branch"},
            {"recursive_cte", "plain"},
            {"window", "branch"},
            {"weedout", "none"},
            {"select_1", "none"},
            {"where_false", "none"},
            {"mysql8_join_sort", "flow"},
            {"mysql8_derived", "branch"},
            {"mysql8_subqueries", "branch"},
        };
        for (const auto& [name, result] : rows)
            QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(result);
    }

    void outcomes()
    {
        QFETCH(QString, name);
        QFETCH(QString, outcome);
        Visual v(resultFromFixture(name + QStringLiteral(".tsv")),
                 PlanFixtures::read(name + QStringLiteral(".json")));
        QCOMPARE(::outcome(v.visual), outcome);
        if (v.visual)
            QCOMPARE(v.visual->parent(), &v.parent);
    }

    void grid_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("json"); // empty: the fixture's own plan
        QTest::addColumn<QStringList>("cells");

        QTest::newRow("join2") << "join2"
                               << ""
                               << QStringList {"0,2 explainStepCard",
                                               "0,3 explainConnector",
                                               "0,4 \"c\"",
                                               "1,4 explainConnector",
                                               "2,2 explainStepCard",
                                               "2,3 explainConnector",
                                               "2,4 explainJoinNode \"Nested loop\"",
                                               "3,4 explainConnector",
                                               "4,4 \"Join output\""};
        QTest::newRow("block_nl")
            << "block_nl"
            << ""
            << QStringList {
                   "0,2 explainStepCard",         "0,3 explainConnector", "0,4 \"c\"",
                   "1,4 explainConnector",        "2,2 explainStepCard",  "2,3 explainConnector",
                   "2,4 explainJoinNode \"BNL\"", "3,4 explainConnector", "4,4 \"Join output\""};
        QTest::newRow("group_by sorts the join")
            << "group_by"
            << ""
            << QStringList {"0,2 explainStepCard", "0,3 explainConnector", "0,4 \"xplan_orders\"",
                            "1,4 explainConnector", "2,4 explainSortNode"};
        QTest::newRow("order_by sorts the step")
            << "order_by"
            << ""
            << QStringList {"0,2 explainStepCard", "0,3 explainOperations", "0,4 \"xplan_orders\""};
        QTest::newRow("recursive_cte materializes")
            << "recursive_cte"
            << ""
            << QStringList {"0,2 explainMaterializeNode", "0,3 explainConnector",
                            "0,4 explainStepCard"};
        QTest::newRow("ref_single") << "ref_single"
                                    << "" << QStringList {"0,4 explainStepCard"};
        // The JSON plan does not match the rows: the cards come from the grid alone, and the
        // plain layout indexes no step of the empty join model.
        QTest::newRow("join2 without a join model")
            << "join2"
            << "{}"
            << QStringList {"0,4 explainStepCard", "1,4 explainConnector", "2,4 explainStepCard"};
        QTest::newRow("mysql8 estimates and query sorts")
            << "mysql8_join_sort"
            << ""
            << QStringList {"0,2 explainStepCard",
                            "0,3 explainConnector",
                            "0,4 \"c\"",
                            "1,4 explainConnector [\u2248 500 rows]",
                            "2,2 explainStepCard",
                            "2,3 explainConnector",
                            "2,4 explainJoinNode \"hash join\"",
                            "3,4 explainConnector [\u2248 250000 rows]",
                            "4,4 explainSortNode",
                            "5,4 explainConnector",
                            "6,4 explainSortNode"};
    }

    void grid()
    {
        QFETCH(QString, name);
        QFETCH(QString, json);
        QFETCH(QStringList, cells);
        Visual v(resultFromFixture(name + QStringLiteral(".tsv")),
                 json.isEmpty() ? PlanFixtures::read(name + QStringLiteral(".json")) : json);
        QVERIFY(v.visual);
        QGridLayout* grid = stepGrid(v.visual);
        QVERIFY(grid);
        QCOMPARE(gridCells(grid), cells);
    }

    void refusals_data()
    {
        QTest::addColumn<QStringList>("lines");

        QTest::newRow("no rows") << QStringList {};
        QTest::newRow("other select type")
            << QStringList {"1\tDERIVED\tt\tALL\tNULL\tNULL\tNULL\tNULL\t5\t"};
        QTest::newRow("simple rows of different ids")
            << QStringList {"1\tSIMPLE\tt\tALL\tNULL\tNULL\tNULL\tNULL\t5\t",
                            "2\tSIMPLE\tu\tALL\tNULL\tNULL\tNULL\tNULL\t5\t"};
        QTest::newRow("type NULL")
            << QStringList {"1\tSIMPLE\tt\tNULL\tNULL\tNULL\tNULL\tNULL\t5\t"};
        QTest::newRow("derived table without materialization")
            << QStringList {"1\tSIMPLE\t<derived2>\tALL\tNULL\tNULL\tNULL\tNULL\t5\t"};
        QTest::newRow("id missing")
            << QStringList {"NULL\tSIMPLE\tt\tALL\tNULL\tNULL\tNULL\tNULL\t5\t"};
    }

    void refusals()
    {
        QFETCH(QStringList, lines);
        QList<QStringList> table {
            QStringLiteral(
                "id\tselect_type\ttable\ttype\tpossible_keys\tkey\tkey_len\tref\trows\tExtra")
                .split(QLatin1Char('\t'))};
        for (const QString& l : lines)
            table.append(l.split(QLatin1Char('\t')));
        Visual v(resultFromTable(table), QStringLiteral("{}"));
        QCOMPARE(v.visual, nullptr);
    }

    void missingColumn()
    {
        Visual v(resultFromTable({{"id", "select_type", "table", "type", "key", "rows"},
                                  {"1", "SIMPLE", "t", "ALL", "k", "5"}}),
                 QStringLiteral("{}"));
        QCOMPARE(v.visual, nullptr);
    }

    // The visual plan was read back out of the grid: with the grid sorted by the user, the cards
    // followed the sorted rows instead of the order in which the server accesses the tables.
    void sortedGridKeepsTheAccessOrder()
    {
        Visual v(resultFromTable({{"id", "select_type", "table", "type", "key", "rows", "Extra"},
                                  {"1", "SIMPLE", "b", "ALL", "NULL", "9", ""},
                                  {"1", "SIMPLE", "a", "ref", "k", "1", ""}}),
                 QStringLiteral("{}"));
        v.table->table()->sortByColumn(2, Qt::AscendingOrder);
        QCOMPARE(v.table->table()->item(0, 2)->text(), QStringLiteral("a"));
        QWidget* visual = v.table->createVisualPlan(QStringLiteral("{}"), &v.parent);
        QVERIFY(visual);
        const QList<QPushButton*> cards
            = visual->findChildren<QPushButton*>(QStringLiteral("explainStepCard"));
        QCOMPARE(cards.size(), 2);
        QVERIFY(cards[0]->text().startsWith(QStringLiteral("1. b\n")));
        QVERIFY(cards[1]->text().startsWith(QStringLiteral("2. a\n")));
    }

    void stepCardTexts()
    {
        const QString extra40 = QStringLiteral("Using where;  Using\nindex condition; abcdefgh");
        QVERIFY(extra40.simplified().size() > 32);
        Visual v(resultFromTable({{"id", "select_type", "table", "type", "key", "rows", "Extra"},
                                  {"1", "SIMPLE", "a<b", "eq_ref", "NULL", "7", extra40},
                                  {"1", "SIMPLE", "t", "fulltext", "k", "8",
                                   "12345678901234567890123456789012"}}),
                 QStringLiteral("{}"));
        QVERIFY(v.visual);
        const QList<QPushButton*> cards
            = v.visual->findChildren<QPushButton*>(QStringLiteral("explainStepCard"));
        QCOMPARE(cards.size(), 2);
        QCOMPARE(cards[0]->text(),
                 QStringLiteral("1. a<b\nType  eq_ref\nRows  7\nExtra  ")
                     + extra40.simplified().left(31) + QStringLiteral("\u2026"));
        QCOMPARE(cards[1]->text(),
                 QStringLiteral("2. t\nType  fulltext\nKey  k\nRows  8\n"
                                "Extra  12345678901234567890123456789012"));
        const auto* body = cards[0]->findChild<QLabel*>(QStringLiteral("explainStepBody"));
        QVERIFY(body->text().startsWith(
            QStringLiteral("Type  <span style=\"color: #155aa4\">eq_ref</span><br>")));
        // A type in no group takes the palette's ButtonText colour.
        const QString buttonText = cards[1]->palette().color(QPalette::ButtonText).name();
        QVERIFY(cards[1]
                    ->findChild<QLabel*>(QStringLiteral("explainStepBody"))
                    ->text()
                    .contains(buttonText));
        QVERIFY(cards[0]->isChecked());
    }

    void detailPanel()
    {
        Visual v(resultFromFixture(QStringLiteral("group_by.tsv")),
                 PlanFixtures::read(QStringLiteral("group_by.json")));
        QVERIFY(v.visual);
        auto* box = v.visual->findChild<QGroupBox*>(QStringLiteral("explainStepDetails"));
        auto* properties
            = v.visual->findChild<QTextBrowser*>(QStringLiteral("explainBlockProperties"));
        QVERIFY(box && properties);
        QCOMPARE(box->title(), QStringLiteral("Step #1"));
        QVERIFY(box->styleSheet().contains(QStringLiteral("#b62e3a")));
        auto* sort = v.visual->findChild<QPushButton*>(QStringLiteral("explainSortNode"));
        QVERIFY(sort);
        sort->click();
        QCOMPARE(box->title(), QStringLiteral("Sort"));
        QVERIFY(box->styleSheet().isEmpty());
        QVERIFY(properties->toPlainText().contains(QStringLiteral("xplan_orders.note")));
        auto* form = qobject_cast<QFormLayout*>(box->layout());
        QVERIFY(!form->isRowVisible(0));
        QVERIFY(form->isRowVisible(properties));
        v.visual->findChildren<QPushButton*>(QStringLiteral("explainStepCard")).first()->click();
        QCOMPARE(box->title(), QStringLiteral("Step #1"));
        QVERIFY(form->isRowVisible(0));
        QVERIFY(!form->isRowVisible(properties));
    }

    void languageChangeRetranslates()
    {
        Visual v(resultFromFixture(QStringLiteral("join2.tsv")),
                 PlanFixtures::read(QStringLiteral("join2.json")));
        QVERIFY(v.visual);
        auto* box = v.visual->findChild<QGroupBox*>(QStringLiteral("explainStepDetails"));
        box->setTitle(QString());
        emit v.services.le->languageChange();
        QCOMPARE(box->title(), QStringLiteral("Step #1"));
    }

    void dependentIdsMakeCorrelated()
    {
        Visual v(resultFromFixture(QStringLiteral("dependent.tsv")),
                 PlanFixtures::read(QStringLiteral("dependent.json")));
        auto* view = dynamic_cast<BranchPlanView*>(v.visual);
        QVERIFY(view);
        QTreeWidgetItem* block = view->planTree()->topLevelItem(0);
        QTreeWidgetItem* subquery = block->child(1);
        QCOMPARE(subquery->text(0), QStringLiteral("Correlated subquery #2"));
        QVERIFY(view->nodeDataOf(subquery).correlated);
    }
};

QTEST_MAIN(tst_VisualPlan)
#include "tst_visualplan.moc"
