#include "explain/branchplanview.h"
#include "explain/explainblockgraph.h"
#include "explain/explainfixture.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QtTest>

namespace {

QList<BranchNode> readNodes(const char* json)
{
    BranchReader reader;
    QList<BranchNode> nodes;
    if (!reader.read(planRoot(QString::fromUtf8(json)), nodes, 0))
        return {};
    return nodes;
}

struct View
{
    ExplainServices services;
    std::unique_ptr<BranchPlanView> view;

    View(const char* json, const QSet<int>& dependent = {})
    {
        view = std::make_unique<BranchPlanView>(readNodes(json), dependent, services.le.get(),
                                                nullptr);
    }

    QTreeWidget* tree() const { return view->planTree(); }
    QTreeWidgetItem* top() const { return tree()->topLevelItem(0); }
    template<typename T>
    T* child(const char* name) const
    {
        return view->findChild<T*>(QString::fromLatin1(name));
    }
};

void dump(const QTreeWidgetItem* item, int depth, QStringList& out)
{
    for (int i = 0; i < item->childCount(); ++i) {
        const QTreeWidgetItem* c = item->child(i);
        QString line = QString(depth * 2, QLatin1Char(' ')) + c->text(0);
        if (!c->text(1).isEmpty())
            line += QStringLiteral(" | ") + c->text(1);
        line += c->childCount() > 0 && c->isExpanded() ? QStringLiteral(" [open]") : QString();
        out.append(line);
        dump(c, depth + 1, out);
    }
}

QString dump(const QTreeWidget* tree)
{
    QStringList out;
    dump(tree->invisibleRootItem(), 0, out);
    return out.join(QLatin1Char('\n'));
}

} // namespace

// The branch view's tree: titles, grouping, initial expansion, correlation notes, summaries, mode
// buttons and palette changes.
class tst_BranchPlanView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    void legendFullyShown_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("result area of an editor tab") << QSize(900, 320);
        QTest::newRow("short") << QSize(700, 220);
        QTest::newRow("tall") << QSize(1200, 700);
    }

    // The access-type legend below the graph was cut at the bottom.
    void legendFullyShown()
    {
        QFETCH(QSize, size);
        View v(R"({"query_block": {"select_id": 1, "table": {"table_name": "a",
                 "access_type": "ALL", "rows": 5000}, "subqueries": [{"query_block":
                 {"select_id": 2, "message": "m"}}]}})");
        v.view->resize(size);
        v.view->show();
        QVERIFY(QTest::qWaitForWindowExposed(v.view.get()));
        QCoreApplication::processEvents();
        auto* legend = v.child<QWidget>("explainAccessLegend");
        QVERIFY(legend);
        QVERIFY(legend->isVisible());
        const QRect inView(legend->mapTo(v.view.get(), QPoint(0, 0)), legend->size());
        QVERIFY(v.view->rect().contains(inView));
        for (QLabel* chip : legend->findChildren<QLabel*>()) {
            QVERIFY(legend->rect().contains(chip->geometry()));
            QVERIFY(chip->height() >= chip->sizeHint().height());
            QVERIFY(chip->width() >= chip->sizeHint().width());
        }
    }

    void trees_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("tree");

        QTest::newRow("block with table and subquery")
            << R"({"query_block": {"select_id": 1, "table": {"table_name": "a",
                 "access_type": "ALL", "rows": 5000}, "subqueries": [{"query_block":
                 {"select_id": 2, "message": "m"}}]}})"
            << "Query block #1 [open]\n  a | Type  ALL \u00b7 Rows  5000\n  Subquery #2\n"
               "    Query block #2 | m";
        QTest::newRow("materialize first stays closed")
            << R"({"materialized": {"query_block": {"select_id": 2, "table":
                 {"table_name": "x", "access_type": "ref", "key": "k"}}}})"
            << "Materialize\n  Query block #2\n    x | Type  ref \u00b7 Key  k";
        QTest::newRow("two subqueries grouped where the first stood")
            << R"({"query_block": {"select_id": 1, "nested_loop": [{"table":
                 {"table_name": "a"}}], "subqueries": [{"query_block": {"select_id": 2,
                 "message": "m"}}, {"query_block": {"select_id": 3, "message": "n"}}]}})"
            << "Query block #1 [open]\n  Table access order\n    a\n  Subqueries (2)\n"
               "    Subquery #2\n      Query block #2 | m\n    Subquery #3\n"
               "      Query block #3 | n";
        QTest::newRow("subquery yielding several nodes has no id")
            << R"({"query_block": {"select_id": 1, "message": "x", "subqueries": [{"table":
                 {"table_name": "a"}, "nested_loop": [{"table": {"table_name": "b"}}]}]}})"
            << "Query block #1 | x [open]\n  Subquery\n    a\n    Table access order\n      b";
        QTest::newRow("union")
            << R"({"query_block": {"union_result": {"query_specifications": [{"query_block":
                 {"select_id": 1, "message": "a"}}, {"query_block": {"select_id": 2,
                 "message": "b"}}]}}})"
            << "Query block [open]\n  UNION [open]\n    Query block #1 | a\n"
               "    Query block #2 | b";
    }

    void trees()
    {
        QFETCH(QString, json);
        QFETCH(QString, tree);
        View v(json.toUtf8().constData());
        QCOMPARE(dump(v.tree()), tree);
        QCOMPARE(v.tree()->currentItem(), v.top());
    }

    void enclosingIds()
    {
        View v(R"({"query_block": {"select_id": 1, "table": {"table_name": "a"},
                 "subqueries": [{"query_block": {"select_id": 3, "table": {"table_name": "b",
                 "attached_subqueries": [{"query_block": {"select_id": 4, "message": "m"}}]}}}]}})");
        QTreeWidgetItem* subquery = v.top()->child(1);
        QTreeWidgetItem* block = subquery->child(0);
        QTreeWidgetItem* table = block->child(0);
        QCOMPARE(v.view->nodeDataOf(subquery).selectId, 3);
        QCOMPARE(v.view->nodeDataOf(subquery).enclosingSelectId, 1);
        QCOMPARE(v.view->nodeDataOf(block).enclosingSelectId, 1);
        QCOMPARE(v.view->nodeDataOf(table).enclosingSelectId, 3);
        QCOMPARE(subquery->data(0, ExplainBlockGraph::kSummaryRole).toString(),
                 QStringLiteral("Enclosing query block #1"));
    }

    void notes_data()
    {
        QTest::addColumn<QString>("path"); // child indexes from the top item
        QTest::addColumn<QString>("note");

        QTest::newRow("correlated subquery") << "1"
                                             << "Uses values from the outer query. Its "
                                                "result depends on the current outer "
                                                "row.\nEnclosing query block #1";
        QTest::newRow("correlated block") << "1.0"
                                          << "Uses values from the outer query. Its "
                                             "result depends on the current outer row.";
        QTest::newRow("correlated table") << "1.0.0"
                                          << "";
        QTest::newRow("uncorrelated block") << ""
                                            << "";
    }

    void notes()
    {
        QFETCH(QString, path);
        QFETCH(QString, note);
        // The subquery says it is not dependent, but the tabular EXPLAIN marks id 2 as dependent.
        View v(R"({"query_block": {"select_id": 1, "table": {"table_name": "a"},
                 "subqueries": [{"dependent": false, "query_block": {"select_id": 2,
                 "table": {"table_name": "b", "dependent": true}}}]}})",
               {2});
        QTreeWidgetItem* item = v.top();
        for (const QString& step : path.split(QLatin1Char('.'), Qt::SkipEmptyParts))
            item = item->child(step.toInt());
        v.tree()->setCurrentItem(item);
        auto* summary = v.child<QLabel>("explainSubquerySummary");
        QCOMPARE(summary->text(), note);
        QCOMPARE(summary->isVisibleTo(v.view.get()), !note.isEmpty());
    }

    void summaries()
    {
        View v(R"({"query_block": {"select_id": 1, "filesort": {"sort_key": "", "table":
                 {"table_name": "a"}}, "nested_loop": [{"table": {"table_name": "b"}},
                 {"table": {"table_name": "c"}}]}})");
        QTreeWidgetItem* sort = v.top()->child(0);
        QTreeWidgetItem* table = sort->child(0);
        QTreeWidgetItem* loop = v.top()->child(1);
        QCOMPARE(sort->data(0, ExplainBlockGraph::kSummaryRole).toString(),
                 QStringLiteral("Branches: 1"));
        QCOMPARE(table->text(1), QString());
        QCOMPARE(table->data(0, ExplainBlockGraph::kSummaryRole).toString(), QString());
        QCOMPARE(loop->data(0, ExplainBlockGraph::kSummaryRole).toString(),
                 QStringLiteral("Tables: 2"));
        QVERIFY(loop->data(0, ExplainBlockGraph::kNestedLoopRole).toBool());
        QVERIFY(!sort->data(0, ExplainBlockGraph::kNestedLoopRole).toBool());
        v.tree()->setCurrentItem(loop);
        QVERIFY(v.child<QTextBrowser>("explainBlockProperties")
                    ->toPlainText()
                    .startsWith(QStringLiteral("Tables: 2")));
    }

    void modes()
    {
        View v(R"({"query_block": {"select_id": 1, "materialized": {"query_block":
                 {"select_id": 2, "table": {"table_name": "x"}}}}})");
        auto* tree = v.child<QPushButton>("explainTreeMode");
        auto* blocks = v.child<QPushButton>("explainBlocksMode");
        auto* fit = v.child<QPushButton>("explainBlocksFit");
        auto* overview = v.child<QPushButton>("explainBlocksOverview");
        QVERIFY(blocks->isChecked());
        QCOMPARE(v.view->modeStack()->currentIndex(), 0);
        tree->click();
        QCOMPARE(v.view->modeStack()->currentIndex(), 1);
        QVERIFY(!fit->isEnabled());
        QVERIFY(overview->isEnabled());
        // In tree mode the user opens the materialization and selects the table inside.
        QTreeWidgetItem* table = v.top()->child(0)->child(0)->child(0);
        v.tree()->setCurrentItem(table);
        v.top()->child(0)->setExpanded(false);
        blocks->click();
        QCOMPARE(v.view->modeStack()->currentIndex(), 0);
        QVERIFY(fit->isEnabled());
        QVERIFY(v.top()->child(0)->isExpanded());
        QVERIFY(v.view->blockGraph()->ensureCurrentVisible);
        QTRY_VERIFY(v.view->blockGraph()->card(table));
        QVERIFY(v.view->blockGraph()->card(table)->isSelected());
    }

    void paletteRecolours()
    {
        View v(R"({"query_block": {"select_id": 1, "materialized": {"query_block":
                 {"select_id": 2, "table": {"table_name": "x", "access_type": "ALL"}}}}})");
        QTreeWidgetItem* mat = v.top()->child(0);
        QTreeWidgetItem* table = mat->child(0)->child(0);
        for (const auto& [lightness, accent, tableColour] :
             {std::tuple {128, "#5b67be", "#b62e3a"}, std::tuple {127, "#a6b3fa", "#ff9198"}}) {
            QPalette p = v.view->palette();
            p.setColor(QPalette::Base, QColor(lightness, lightness, lightness));
            p.setColor(QPalette::Window, QColor(lightness, lightness, lightness));
            v.view->setPalette(p);
            QTRY_COMPARE(mat->data(0, ExplainBlockGraph::kAccentRole).value<QColor>().name(),
                         QString::fromLatin1(accent));
            QCOMPARE(table->foreground(0).color().name(), QString::fromLatin1(tableColour));
        }
    }

    // A palette change posts a relabelling; the view may be gone before it runs.
    void paletteChangeThenDestroyed()
    {
        auto* v = new View(R"({"query_block": {"select_id": 1, "table": {"table_name": "a"}}})");
        QPalette p = v->view->palette();
        p.setColor(QPalette::Base, Qt::black);
        v->view->setPalette(p);
        delete v;
        QCoreApplication::processEvents();
    }

    void languageChangeRelabels()
    {
        View v(R"({"query_block": {"select_id": 1, "table": {"table_name": "a"}}})");
        v.top()->setText(0, QStringLiteral("stale"));
        emit v.services.le->languageChange();
        QCOMPARE(v.top()->text(0), QStringLiteral("Query block #1"));
    }
};

QTEST_MAIN(tst_BranchPlanView)
#include "tst_branchplanview.moc"
