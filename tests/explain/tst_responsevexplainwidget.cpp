#include "explain/explainfixture.h"
#include "explain/responsevexplainwidget.h"

#include <QTreeWidget>
#include <QtTest>

namespace {

// The tree as indented text: one line per item, two blanks per level.
void dump(const QTreeWidgetItem* item, int depth, QStringList& out)
{
    for (int i = 0; i < item->childCount(); ++i) {
        const QTreeWidgetItem* c = item->child(i);
        out.append(QString(depth * 2, QLatin1Char(' ')) + c->text(0));
        dump(c, depth + 1, out);
    }
}

QString dump(const QTreeWidget* tree)
{
    QStringList out;
    dump(tree->invisibleRootItem(), 0, out);
    return out.join(QLatin1Char('\n'));
}

// The labels only (the text before ": "), for plans whose values change from run to run.
QString dumpLabels(const QTreeWidget* tree)
{
    QStringList lines = dump(tree).split(QLatin1Char('\n'));
    for (QString& line : lines)
        line = line.section(QStringLiteral(": "), 0, 0);
    return lines.join(QLatin1Char('\n'));
}

int expandedDepth(const QTreeWidgetItem* item, int depth)
{
    int deepest = -1;
    for (int i = 0; i < item->childCount(); ++i) {
        const QTreeWidgetItem* c = item->child(i);
        if (c->isExpanded())
            deepest = std::max({deepest, depth, expandedDepth(c, depth + 1)});
    }
    return deepest;
}

} // namespace

// The PostgreSQL plan tree: captured plans dumped as indented text, odd documents, the first
// levels open, and a live EXPLAIN (ANALYZE, BUFFERS, FORMAT JSON).
class tst_ResponseVExplainWidget : public QObject
{
    Q_OBJECT

private slots:
    void documents_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("tree");

        QTest::newRow("plain plan")
            << QVariant(PlanFixtures::read(QStringLiteral("pg_plain.json")))
            << "JSON\n  [0]\n    Plan\n      Alias: orders\n      Async Capable: false\n"
               "      Node Type: Bitmap Heap Scan\n      Parallel Aware: false\n"
               "      Plan Rows: 10\n      Plan Width: 15\n      Plans\n        [0]\n"
               "          Async Capable: false\n          Index Cond: (customer_id = 5)\n"
               "          Index Name: orders_customer\n          Node Type: Bitmap Index Scan\n"
               "          Parallel Aware: false\n          Parent Relationship: Outer\n"
               "          Plan Rows: 10\n          Plan Width: 0\n          Startup Cost: 0\n"
               "          Total Cost: 4.36\n      Recheck Cond: (customer_id = 5)\n"
               "      Relation Name: orders\n      Startup Cost: 4.36\n      Total Cost: 25.18";
        QTest::newRow("members in key order")
            << QVariant(QStringLiteral(R"({"b": 1, "a": [true, null, "x"], "c": {}})"))
            << "JSON\n  a\n    [0]: true\n    [1]: null\n    [2]: x\n  b: 1\n  c";
        QTest::newRow("empty array") << QVariant(QStringLiteral("[]")) << "JSON";
        QTest::newRow("shortest numbers")
            << QVariant(QStringLiteral(R"([1.50, 2.0, -0.25, 12345678901])"))
            << "JSON\n  [0]: 1.5\n  [1]: 2\n  [2]: -0.25\n  [3]: 12345678901";
        QTest::newRow("not json") << QVariant(QStringLiteral("Seq Scan on t")) << "";
        QTest::newRow("scalar document") << QVariant(QStringLiteral("42")) << "";
        QTest::newRow("null value") << QVariant(QMetaType(QMetaType::QString)) << "";
        QTest::newRow("markup stays text")
            << QVariant(QStringLiteral(R"({"Filter": "<b>x</b>"})")) << "JSON\n  Filter: <b>x</b>";
    }

    void documents()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, tree);
        ResponseVExplainWidget w(singleValue(value), nullptr);
        QCOMPARE(dump(w.tree()), tree);
        QVERIFY(w.tree()->isHeaderHidden());
    }

    void emptyResults()
    {
        SqlResultData noRows = singleValue(QStringLiteral("[]"));
        noRows.rows.clear();
        ResponseVExplainWidget a(noRows, nullptr);
        QCOMPARE(a.tree()->topLevelItemCount(), 0);
        SqlResultData noColumns = noRows;
        noColumns.rows.append(QList<QVariant> {});
        ResponseVExplainWidget b(noColumns, nullptr);
        QCOMPARE(b.tree()->topLevelItemCount(), 0);
    }

    void firstFourLevelsOpen()
    {
        ResponseVExplainWidget w(
            singleValue(PlanFixtures::read(QStringLiteral("pg_hash_join.json"))), nullptr);
        // JSON (0), [0] (1), Plan (2) and Plan's members (3) are open; the plans below are not.
        QCOMPARE(expandedDepth(w.tree()->invisibleRootItem(), 0), 3);
        const QTreeWidgetItem* plans = nullptr;
        const QTreeWidgetItem* plan = w.tree()->topLevelItem(0)->child(0)->child(0);
        for (int i = 0; i < plan->childCount(); ++i) {
            if (plan->child(i)->text(0) == QLatin1String("Plans"))
                plans = plan->child(i);
        }
        QVERIFY(plans);
        QVERIFY(plans->isExpanded());
        QVERIFY(!plans->child(0)->isExpanded());
    }

    void appendOverPartitions()
    {
        ResponseVExplainWidget w(
            singleValue(PlanFixtures::read(QStringLiteral("pg_append_partitions.json"))), nullptr);
        const QString text = dump(w.tree());
        QCOMPARE(text.count(QStringLiteral("Node Type: Seq Scan")), 40);
        QVERIFY(text.contains(QStringLiteral("Node Type: Append")));
    }

    void liveAnalyzeBuffers()
    {
        TESSIVO_REQUIRE_SERVER(Engine::PostgreSQL);
        LiveConnection c(Engine::PostgreSQL);
        QVERIFY(c.db().isOpen());
        const SqlResultData data = c.read(QStringLiteral(
            "EXPLAIN (ANALYZE, BUFFERS, FORMAT JSON) SELECT n FROM generate_series(1, 3) n"));
        QVERIFY2(data.ok, qPrintable(data.error.text()));
        ResponseVExplainWidget w(data, nullptr);
        QCOMPARE(dumpLabels(w.tree()),
                 QStringLiteral("JSON\n  [0]\n    Execution Time\n    Plan\n"
                                "      Actual Loops\n      Actual Rows\n"
                                "      Actual Startup Time\n      Actual Total Time\n"
                                "      Alias\n      Async Capable\n      Function Name\n"
                                "      Local Dirtied Blocks\n      Local Hit Blocks\n"
                                "      Local Read Blocks\n      Local Written Blocks\n"
                                "      Node Type\n      Parallel Aware\n      Plan Rows\n"
                                "      Plan Width\n      Shared Dirtied Blocks\n"
                                "      Shared Hit Blocks\n      Shared Read Blocks\n"
                                "      Shared Written Blocks\n      Startup Cost\n"
                                "      Temp Read Blocks\n      Temp Written Blocks\n"
                                "      Total Cost\n    Planning\n"
                                "      Local Dirtied Blocks\n      Local Hit Blocks\n"
                                "      Local Read Blocks\n      Local Written Blocks\n"
                                "      Shared Dirtied Blocks\n      Shared Hit Blocks\n"
                                "      Shared Read Blocks\n      Shared Written Blocks\n"
                                "      Temp Read Blocks\n      Temp Written Blocks\n"
                                "    Planning Time\n    Triggers"));
    }
};

QTEST_MAIN(tst_ResponseVExplainWidget)
#include "tst_responsevexplainwidget.moc"
