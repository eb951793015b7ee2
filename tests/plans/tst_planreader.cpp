#include "plans/planreader.h"
#include "plans/plantestsupport.h"
#include "plans/visualplan.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using namespace PlanFixtures;

namespace {

QString json(const char* text)
{
    return QString::fromUtf8(text);
}

struct TreeRead
{
    bool ok = false;
    bool complex = false;
    QString tree;
};

TreeRead readTree(const QString& planText)
{
    BranchReader reader;
    QList<BranchNode> nodes;
    TreeRead r;
    r.ok = reader.read(planRoot(planText), nodes, 0);
    r.complex = reader.complex;
    r.tree = r.ok ? dumpNodes(nodes) : QString();
    return r;
}

// {"query_block": {"select_id": 1, "table": {...}}} nested `levels` query blocks deep through
// "materialized_from_subquery" wrappers, with a table at the bottom.
QString nestedPlan(int objectLevels)
{
    // Every level adds two objects: a table and its materialization wrapper. The innermost
    // object is a table with a name.
    QJsonObject inner {{QStringLiteral("table_name"), QStringLiteral("t")}};
    for (int level = 1; level < objectLevels; ++level) {
        QJsonObject wrapper;
        if (level % 2 == 1)
            wrapper.insert(QStringLiteral("table"), inner);
        else
            wrapper.insert(QStringLiteral("materialized_from_subquery"), inner);
        wrapper.insert(QStringLiteral("table_name"), QStringLiteral("w"));
        inner = wrapper;
    }
    return QString::fromUtf8(QJsonDocument(inner).toJson(QJsonDocument::Compact));
}

// A nested loop of `tables` tables inside one query block: 1 + 1 + 2 × tables objects.
QString wideLoop(int tables)
{
    QJsonArray loop;
    for (int i = 0; i < tables; ++i) {
        loop.append(QJsonObject {
            {QStringLiteral("table"),
             QJsonObject {{QStringLiteral("table_name"), QStringLiteral("t%1").arg(i)}}}});
    }
    const QJsonObject root {
        {QStringLiteral("query_block"),
         QJsonObject {{QStringLiteral("select_id"), 1}, {QStringLiteral("nested_loop"), loop}}}};
    return QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact));
}

} // namespace

// The JSON plan readers: the node tree, the complex flag and the join model of captured and
// hand-written plans, the limits, and plans the readers must refuse without harm.
class tst_PlanReader : public QObject
{
    Q_OBJECT

private slots:
    // Which visual form each recorded plan gets, decided from its table and its JSON plan.
    void visualPlanChoice_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("outcome"); // none, branch, plain (cards only) or flow
        QTest::addColumn<int>("steps"); // cards of the access order
        const QList<std::tuple<const char*, const char*, int>> rows = {
            {"ref_single", "plain", 1},      {"join2", "flow", 2},       {"join3", "flow", 3},
            {"block_nl", "flow", 2},         {"order_by", "flow", 1},    {"distinct", "plain", 1},
            {"derived", "branch", 0},        {"dependent", "branch", 0}, {"union", "branch", 0},
            {"weedout", "none", 0},          {"select_1", "none", 0},    {"where_false", "none", 0},
            {"mysql8_join_sort", "flow", 2},
        };
        for (const auto& [name, outcome, steps] : rows)
            QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(outcome)
                                << steps;
    }
    void visualPlanChoice()
    {
        QFETCH(QString, name);
        QFETCH(QString, outcome);
        QFETCH(int, steps);
        QList<QStringList> lines = PlanFixtures::readTable(name + QStringLiteral(".tsv"));
        QVERIFY(!lines.isEmpty());
        ExplainTable table;
        table.columns = lines.takeFirst();
        table.rows = lines;
        const VisualPlan plan
            = chooseVisualPlan(table, PlanFixtures::read(name + QStringLiteral(".json")));
        QString got = QStringLiteral("none");
        if (plan.kind == VisualPlan::Kind::Branch)
            got = QStringLiteral("branch");
        else if (plan.kind == VisualPlan::Kind::AccessOrder)
            got = plan.flowLayout ? QStringLiteral("flow") : QStringLiteral("plain");
        QCOMPARE(got, outcome);
        QCOMPARE(int(plan.access.size()), steps);
        if (plan.kind == VisualPlan::Kind::Branch)
            QVERIFY(!plan.nodes.isEmpty());
    }

    // The table decides alone where its columns stand and which values count as absent.
    void visualPlanRefusals_data()
    {
        QTest::addColumn<QList<QStringList>>("table");
        QTest::addColumn<bool>("shown");
        const QStringList header {"id", "select_type", "table", "type", "key", "rows", "Extra"};
        QTest::newRow("simple") << QList<QStringList> {header,
                                                       {"1", "SIMPLE", "t", "ALL", "", "5", ""}}
                                << true;
        QTest::newRow("column names in any case")
            << QList<QStringList> {{"ID", "Select_Type", "TABLE", "Type", "KEY", "Rows", "extra"},
                                   {"1", "SIMPLE", "t", "ALL", "", "5", ""}}
            << true;
        QTest::newRow("no Extra column")
            << QList<QStringList> {header.mid(0, 6), {"1", "SIMPLE", "t", "ALL", "", "5"}} << false;
        QTest::newRow("no rows") << QList<QStringList> {header} << false;
        QTest::newRow("id NULL") << QList<QStringList> {header,
                                                        {"NULL", "SIMPLE", "t", "ALL", "", "5", ""}}
                                 << false;
        QTest::newRow("type missing")
            << QList<QStringList> {header, {"1", "SIMPLE", "t", "null", "", "5", ""}} << false;
        QTest::newRow("derived table without materialization")
            << QList<QStringList> {header, {"1", "SIMPLE", "<derived2>", "ALL", "", "5", ""}}
            << false;
        QTest::newRow("second block of a simple plan")
            << QList<QStringList> {header,
                                   {"1", "SIMPLE", "a", "ALL", "", "5", ""},
                                   {"2", "SIMPLE", "b", "ALL", "", "5", ""}}
            << false;
        QTest::newRow("PRIMARY without materialization")
            << QList<QStringList> {header, {"1", "PRIMARY", "t", "ALL", "", "5", ""}} << false;
    }
    void visualPlanRefusals()
    {
        QFETCH(QList<QStringList>, table);
        QFETCH(bool, shown);
        ExplainTable explain;
        explain.columns = table.takeFirst();
        explain.rows = table;
        const VisualPlan plan = chooseVisualPlan(explain, QStringLiteral("{}"));
        QCOMPARE(plan.kind == VisualPlan::Kind::AccessOrder, shown);
        if (shown) {
            QCOMPARE(plan.tableColumn, 2);
            QCOMPARE(plan.extraColumn, 6);
        }
    }

    void fixtures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("complex");
        QTest::addColumn<QString>("tree");
        QTest::addColumn<QString>("flow");

        QTest::newRow("ref_single") << "ref_single" << true << false
                                    << "QueryBlock #1\n  NestedLoop\n    Table xplan_orders"
                                    << "-/-/0/-"
                                       " | 0";
        QTest::newRow("join2") << "join2" << true << false
                               << "QueryBlock #1\n  NestedLoop\n    Table c\n    Table o"
                               << "-/-/0/-; -/-/0/- | 0";
        QTest::newRow("join3") << "join3" << true << false
                               << "QueryBlock #1\n  NestedLoop\n    Table c\n    Table o\n"
                                  "    Table i"
                               << "-/-/0/-; -/-/0/-; -/-/0/- | 0";
        QTest::newRow("block_nl") << "block_nl" << true << false
                                  << "QueryBlock #1\n  NestedLoop\n    Table c\n    Table o"
                                  << "-/-/0/-; BNL/-/0/- | 0";
        QTest::newRow("order_by") << "order_by" << true << false
                                  << "QueryBlock #1\n  NestedLoop\n    Sort\n"
                                     "      Table xplan_orders"
                                  << "-/-/1/- | 0";
        QTest::newRow("group_by") << "group_by" << true << false
                                  << "QueryBlock #1\n  Sort\n    NestedLoop\n"
                                     "      Table xplan_orders"
                                  << "-/-/0/- | 1";
        QTest::newRow("distinct") << "distinct" << true << false
                                  << "QueryBlock #1\n  NestedLoop\n    Table xplan_orders"
                                  << "-/-/0/- | 0";
        QTest::newRow("derived")
            << "derived" << true << true
            << "QueryBlock #1\n  NestedLoop\n    Table <derived2>\n      Materialize\n"
               "        QueryBlock #2\n          NestedLoop\n            Table xplan_orders"
            << "-/-/0/2 | 0";
        QTest::newRow("in_materialize")
            << "in_materialize" << true << true
            << "QueryBlock #1\n  NestedLoop\n    Table xplan_customers\n    Table <subquery2>\n"
               "      Materialize\n        QueryBlock #2\n          NestedLoop\n"
               "            Table xplan_orders"
            << "-/-/0/-; -/-/0/2 | 0";
        QTest::newRow("dependent")
            << "dependent" << true << true
            << "QueryBlock #1\n  NestedLoop\n    Table c\n  Subquery\n    QueryBlock #2\n"
               "      NestedLoop\n        Table o"
            << "-/-/0/- | 0";
        QTest::newRow("union") << "union" << true << true
                               << "QueryBlock\n  Union\n    QueryBlock #1\n      NestedLoop\n"
                                  "        Table xplan_customers\n    QueryBlock #2\n"
                                  "      NestedLoop\n        Table xplan_orders"
                               << "";
        // MariaDB's recursive union is not a key the tree reader knows: the materialization's
        // query block is then not recognised, and the plan falls back to the simpler view.
        QTest::newRow("recursive_cte") << "recursive_cte" << false << true << ""
                                       << "-/-/0/0 | 0";
        QTest::newRow("window")
            << "window" << true << true
            << "QueryBlock #1\n  Window\n    NestedLoop\n      Table xplan_orders\n"
               "    Sort"
            << "";
        // MariaDB's duplicate weedout holds an array where the readers expect an object.
        QTest::newRow("weedout") << "weedout" << false << false << ""
                                 << "";
        QTest::newRow("select_1") << "select_1" << true << false << "QueryBlock #1"
                                  << "";
        QTest::newRow("where_false") << "where_false" << true << false << "QueryBlock #1"
                                     << "";
        QTest::newRow("mysql8_join_sort")
            << "mysql8_join_sort" << true << false
            << "QueryBlock #1\n  Sort\n    Sort\n      NestedLoop\n        Table c\n"
               "        Table o"
            << "-/500/0/-; hash join/250000/0/- | 2";
        QTest::newRow("mysql8_derived")
            << "mysql8_derived" << true << true
            << "QueryBlock #1\n  Table d\n    Materialize\n      QueryBlock #2\n"
               "        Table orders"
            << "-/166/0/2 | 0";
        QTest::newRow("mysql8_subqueries")
            << "mysql8_subqueries" << true << true
            << "QueryBlock #1\n  Table c\n    Subquery\n      QueryBlock #3\n  Subquery\n"
               "    QueryBlock #2\n      Table o"
            << "-/50/0/- | 0";
    }

    void fixtures()
    {
        QFETCH(QString, name);
        QFETCH(bool, ok);
        QFETCH(bool, complex);
        QFETCH(QString, tree);
        QFETCH(QString, flow);
        const QString planText = read(name + QStringLiteral(".json"));
        QVERIFY(!planText.isEmpty());
        const TreeRead r = readTree(planText);
        QCOMPARE(r.ok, ok);
        QCOMPARE(r.complex, complex);
        QCOMPARE(r.tree, tree);
        QCOMPARE(dumpFlow(readPlanOperations(
                     planText, accessTables(readTable(name + QStringLiteral(".tsv"))))),
                 flow);
    }

    void tree_data()
    {
        QTest::addColumn<QString>("plan");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("complex");
        QTest::addColumn<QString>("tree");

        QTest::newRow("invalid json") << json("{\"query_block\": ") << false << false << "";
        QTest::newRow("root array")
            << json("[{\"query_block\": {\"message\": \"x\"}}]") << false << false << "";
        QTest::newRow("block with message only")
            << json(R"({"query_block": {"select_id": 1, "message": "No tables used"}})") << true
            << false << "QueryBlock #1";
        QTest::newRow("block with one table")
            << json(R"({"query_block": {"select_id": 1, "table": {"table_name": "t"}}})") << true
            << false << "QueryBlock #1\n  Table t";
        QTest::newRow("message table adds no node")
            << json(R"({"query_block": {"select_id": 1, "table": {"message": "Impossible"}}})")
            << true << false << "QueryBlock #1";
        QTest::newRow("empty table fails")
            << json(R"({"query_block": {"select_id": 1, "table": {}}})") << false << false << "";
        QTest::newRow("table without name or message fails")
            << json(R"({"query_block": {"select_id": 1, "table": {"rows": 3}}})") << false << false
            << "";
        QTest::newRow("empty filesort fails")
            << json(R"({"query_block": {"select_id": 1, "filesort": {},
                 "table": {"table_name": "t"}}})")
            << false << false << "";
        QTest::newRow("wrapper with array value fails")
            << json(R"({"query_block": {"select_id": 1, "temporary_table": [1]}})") << false
            << false << "";
        QTest::newRow("empty nested loop fails")
            << json(R"({"query_block": {"select_id": 1, "nested_loop": []}})") << false << false
            << "";
        QTest::newRow("nested loop not an array fails")
            << json(R"({"query_block": {"select_id": 1, "nested_loop": {"a": 1}}})") << false
            << false << "";
        QTest::newRow("union of one fails")
            << json(R"({"query_block": {"union_result": {"query_specifications":
                 [{"query_block": {"select_id": 1, "message": "m"}}]}}})")
            << false << false << "";
        QTest::newRow("ordering without filesort adds no node")
            << json(R"({"query_block": {"select_id": 1, "ordering_operation":
                 {"using_filesort": false, "nested_loop": [{"table": {"table_name": "a"}}]}}})")
            << true << false << "QueryBlock #1\n  NestedLoop\n    Table a";
        QTest::newRow("window with filesort is a sort")
            << json(R"({"query_block": {"select_id": 1, "window_functions_computation":
                 {"using_filesort": true, "table": {"table_name": "a"}}}})")
            << true << false << "QueryBlock #1\n  Sort\n    Table a";
        QTest::newRow("empty attached subqueries")
            << json(R"({"query_block": {"select_id": 1, "table": {"table_name": "a",
                 "attached_subqueries": []}}})")
            << true << false << "QueryBlock #1\n  Table a";
        QTest::newRow("one attached subquery under its table")
            << json(R"({"query_block": {"select_id": 1, "table": {"table_name": "a",
                 "attached_subqueries": [{"query_block": {"select_id": 2, "message": "m"}}]}}})")
            << true << true << "QueryBlock #1\n  Table a\n    Subquery\n      QueryBlock #2";
        QTest::newRow("select list subqueries after the loop")
            << json(R"({"query_block": {"select_id": 1, "select_list_subqueries":
                 [{"query_block": {"select_id": 2, "message": "m"}}],
                 "nested_loop": [{"table": {"table_name": "a"}}]}})")
            << true << true
            << "QueryBlock #1\n  NestedLoop\n    Table a\n  Subquery\n    QueryBlock #2";
        QTest::newRow("unknown keys only fail")
            << json(R"({"query_block": {"select_id": 1, "frobnicate": {"x": 1}}})") << false
            << false << "";
        QTest::newRow("unknown keys beside known ones")
            << json(R"({"query_block": {"select_id": 1, "frobnicate": {"x": 1},
                 "table": {"table_name": "a", "zz": [1, {"q": 2}]}}})")
            << true << false << "QueryBlock #1\n  Table a";
        QTest::newRow("duplicates removal array")
            << json(R"({"query_block": {"select_id": 1, "nested_loop": [{"table":
                 {"table_name": "a"}}, {"duplicates_removal": [{"table": {"table_name": "b"}}]}]}})")
            << false << false << "";
        QTest::newRow("materialized table")
            << json(R"({"query_block": {"select_id": 1, "table": {"table_name": "<derived2>",
                 "materialized_from_subquery": {"query_block": {"select_id": 2,
                 "table": {"table_name": "x"}}}}}})")
            << true << true
            << "QueryBlock #1\n  Table <derived2>\n    Materialize\n      QueryBlock #2\n"
               "        Table x";
        QTest::newRow("sorts without a node")
            << json(R"({"query_block": {"select_id": 1, "sorts": [{"filesort": {"sort_key": "a",
                 "table": {"table_name": "x"}}}]}})")
            << true << false << "QueryBlock #1\n  Sort\n    Table x";
        QTest::newRow("empty sorts fail")
            << json(R"({"query_block": {"select_id": 1, "sorts": []}})") << false << false << "";
    }

    void tree()
    {
        QFETCH(QString, plan);
        QFETCH(bool, ok);
        QFETCH(bool, complex);
        QFETCH(QString, tree);
        const TreeRead r = readTree(plan);
        QCOMPARE(r.ok, ok);
        if (ok)
            QCOMPARE(r.complex, complex);
        QCOMPARE(r.tree, tree);
    }

    void depthLimit_data()
    {
        QTest::addColumn<int>("levels");
        QTest::addColumn<bool>("ok");
        // The root is read at depth 0, so `levels` objects reach depth levels - 1.
        QTest::newRow("depth 48") << 49 << true;
        QTest::newRow("depth 49") << 50 << false;
    }

    void depthLimit()
    {
        QFETCH(int, levels);
        QFETCH(bool, ok);
        BranchReader reader;
        QList<BranchNode> nodes;
        QCOMPARE(reader.read(planRoot(nestedPlan(levels)), nodes, 0), ok);
    }

    void objectLimit_data()
    {
        QTest::addColumn<int>("tables");
        QTest::addColumn<bool>("ok");
        // Root, query block, then a wrapper and a table object per table.
        QTest::newRow("1024 objects") << 511 << true;
        QTest::newRow("1025 objects") << 512 << false;
    }

    void objectLimit()
    {
        QFETCH(int, tables);
        QFETCH(bool, ok);
        BranchReader reader;
        QList<BranchNode> nodes;
        QCOMPARE(reader.read(planRoot(wideLoop(tables)), nodes, 0), ok);
        QCOMPARE(reader.readCount, ok ? 2 + 2 * tables : BranchReader::kMaxObjects + 1);
    }

    void unwrap_data()
    {
        QTest::addColumn<QString>("object");
        QTest::addColumn<QStringList>("sortKeys"); // the sort_key of each operation, in order
        QTest::addColumn<QStringList>("innerKeys");

        QTest::newRow("ordering around grouping")
            << json(R"({"ordering_operation": {"using_filesort": true, "sort_key": "outer",
                 "grouping_operation": {"using_filesort": true, "sort_key": "inner",
                 "nested_loop": [{"table": {"table_name": "a"}}]}}})")
            << QStringList {"inner", "outer"}
            << QStringList {"nested_loop", "sort_key", "using_filesort"};
        QTest::newRow("peeled without operations")
            << json(R"({"duplicates_removal": {"temporary_table": {"read_sorted_file":
                 {"table": {"table_name": "a"}}}}})")
            << QStringList {} << QStringList {"table"};
        QTest::newRow("filesort always sorts")
            << json(R"({"filesort": {"sort_key": "k", "table": {"table_name": "a"}}})")
            << QStringList {"k"} << QStringList {"sort_key", "table"};
        QTest::newRow("nothing to peel")
            << json(R"({"frob": {"a": 1}})") << QStringList {} << QStringList {};
        QTest::newRow("block-nl-join stops") << json(R"({"block-nl-join": {"a": 1}})")
                                             << QStringList {} << QStringList {"block-nl-join"};
    }

    void unwrap()
    {
        QFETCH(QString, object);
        QFETCH(QStringList, sortKeys);
        QFETCH(QStringList, innerKeys);
        QList<PlanOperation> ops;
        const QJsonObject inner = unwrapOperations(planRoot(object), ops);
        QStringList keys;
        for (const PlanOperation& op : ops) {
            QCOMPARE(op.kind, PlanOperation::Sort);
            keys.append(op.object.value(QStringLiteral("sort_key")).toString());
        }
        QCOMPARE(keys, sortKeys);
        QCOMPARE(inner.keys(), innerKeys);
    }

    void flow_data()
    {
        QTest::addColumn<QString>("plan");
        QTest::addColumn<QStringList>("tables");
        QTest::addColumn<QString>("flow");

        const QString threeTables = json(R"({"query_block": {"select_id": 1, "nested_loop": [
            {"table": {"table_name": "a"}}, {"table": {"table_name": "b"}},
            {"table": {"table_name": "c"}}]}})");
        QTest::newRow("three entries, two names") << threeTables << QStringList {"a", "b"} << "";
        QTest::newRow("three entries, wrong name")
            << threeTables << QStringList {"a", "x", "c"} << "";
        QTest::newRow("three entries match")
            << threeTables << QStringList {"a", "b", "c"} << "-/-/0/-; -/-/0/-; -/-/0/- | 0";
        QTest::newRow("single table in the block")
            << json(R"({"query_block": {"select_id": 1, "table": {"table_name": "a",
                 "rows_produced_per_join": 0}}})")
            << QStringList {"a"} << "-/0/0/- | 0";
        const char* derived = R"({"query_block": {"select_id": 1, "table": {"table_name": "d",
                 "materialized_from_subquery": {"query_block": {"select_id": %1,
                 "table": {"table_name": "x"}}}}}})";
        QTest::newRow("alias matches derived id 2")
            << json(derived).arg(2) << QStringList {"<derived2>"} << "-/-/0/2 | 0";
        QTest::newRow("alias matches subquery id 2")
            << json(derived).arg(2) << QStringList {"<subquery2>"} << "-/-/0/2 | 0";
        QTest::newRow("select id 0 does not match")
            << json(derived).arg(0) << QStringList {"<derived0>"} << "";
        QTest::newRow("select id absent does not match")
            << json(R"({"query_block": {"select_id": 1, "table": {"table_name": "d",
                 "materialized_from_subquery": {"query_block": {"table": {"table_name": "x"}}}}}})")
            << QStringList {"<derived0>"} << "";
        QTest::newRow("block-nl-join takes its join type")
            << json(R"({"query_block": {"select_id": 1, "nested_loop": [
                 {"table": {"table_name": "a"}}, {"block-nl-join": {"join_type": "BNL",
                 "table": {"table_name": "b", "using_join_buffer": "hash join"}}}]}})")
            << QStringList {"a", "b"} << "-/-/0/-; BNL/-/0/- | 0";
        QTest::newRow("rows as a string or negative are absent")
            << json(R"({"query_block": {"select_id": 1, "nested_loop": [
                 {"table": {"table_name": "a", "rows_produced_per_join": "5"}},
                 {"table": {"table_name": "b", "rows_produced_per_join": -1}}]}})")
            << QStringList {"a", "b"} << "-/-/0/-; -/-/0/- | 0";
        QTest::newRow("invalid json") << json("{") << QStringList {} << "";
        QTest::newRow("root array") << json("[]") << QStringList {} << "";
        QTest::newRow("step sorts")
            << json(R"({"query_block": {"select_id": 1, "nested_loop": [{"filesort":
                 {"sort_key": "k", "table": {"table_name": "a"}}}, {"table": {"table_name": "b"}}]}})")
            << QStringList {"a", "b"} << "-/-/1/-; -/-/0/- | 0";
    }

    void flow()
    {
        QFETCH(QString, plan);
        QFETCH(QStringList, tables);
        QFETCH(QString, flow);
        QCOMPARE(dumpFlow(readPlanOperations(plan, tables)), flow);
    }

    // Deeply nested JSON that Qt's own parser still accepts must neither crash the reader nor take
    // long: the depth limit stops it.
    void hostileNesting()
    {
        QByteArray text;
        for (int i = 0; i < 1000; ++i)
            text += "{\"query_block\":";
        text += "{\"message\":\"x\"}";
        for (int i = 0; i < 1000; ++i)
            text += '}';
        BranchReader reader;
        QList<BranchNode> nodes;
        QVERIFY(!reader.read(planRoot(QString::fromUtf8(text)), nodes, 0));
        QVERIFY(readPlanOperations(QString::fromUtf8(text), {QStringLiteral("x")}).isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_PlanReader)
#include "tst_planreader.moc"
