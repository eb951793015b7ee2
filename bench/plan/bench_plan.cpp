// Times the EXPLAIN views on generated plans, each against a small plan of the same shape in the
// same run: reading a 500-node plan into the branch view with every item expanded and its block
// graph laid out (against 10 nodes); building and laying out a 61-table join strip (against 10
// tables); the PostgreSQL tree of an Append over 1,000 partitions (against 10). Prints one line:
// "layout500_ms=N ref_layout10_ms=N strip61_ms=N ref_strip10_ms=N pgtree1000_ms=N
// ref_pgtree10_ms=N".
#include "explain/branchplanview.h"
#include "explain/explainblockgraph.h"
#include "explain/responseexplainwidget.h"
#include "explain/responsevexplainwidget.h"
#include "look/styleengine.h"
#include "settings/languageengine.h"
#include "sqlrun/sqlresultdata.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlField>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

constexpr int kRounds = 7;

QString compact(const QJsonValue& v)
{
    const QJsonDocument doc
        = v.isArray() ? QJsonDocument(v.toArray()) : QJsonDocument(v.toObject());
    return QString::fromUtf8(doc.toJson(QJsonDocument::Compact));
}

// A query block whose nested loop joins `subqueryTables` tables that each carry an attached
// subquery, then `plainTables` tables: 2 + 3 × subqueryTables + plainTables nodes.
QString branchPlan(int subqueryTables, int plainTables)
{
    QJsonArray loop;
    for (int i = 0; i < subqueryTables + plainTables; ++i) {
        QJsonObject table {{"table_name", QStringLiteral("t%1").arg(i)},
                           {"access_type", i % 2 ? "ref" : "ALL"},
                           {"rows", 1000 + i},
                           {"attached_condition", QStringLiteral("t%1.a > %2").arg(i).arg(i)}};
        if (i < subqueryTables) {
            table.insert("attached_subqueries",
                         QJsonArray {QJsonObject {
                             {"dependent", i % 3 == 0},
                             {"query_block",
                              QJsonObject {{"select_id", i + 2}, {"message", "No tables used"}}}}});
        }
        loop.append(QJsonObject {{"table", table}});
    }
    return compact(
        QJsonObject {{"query_block", QJsonObject {{"select_id", 1}, {"nested_loop", loop}}}});
}

// A SIMPLE join of n tables: the tabular EXPLAIN and its JSON plan with output estimates.
std::pair<SqlResultData, QString> stripPlan(int n)
{
    SqlResultData data;
    data.ok = true;
    for (const char* name : {"id", "select_type", "table", "type", "possible_keys", "key",
                             "key_len", "ref", "rows", "Extra"})
        data.record.append(QSqlField(QString::fromLatin1(name), QMetaType(QMetaType::QString)));
    QJsonArray loop;
    for (int i = 0; i < n; ++i) {
        const QString table = QStringLiteral("t%1").arg(i);
        data.rows.append(
            {QVariant(QStringLiteral("1")), QVariant(QStringLiteral("SIMPLE")), QVariant(table),
             QVariant(i ? QStringLiteral("eq_ref") : QStringLiteral("ALL")),
             QVariant(QStringLiteral("PRIMARY")), QVariant(QStringLiteral("PRIMARY")),
             QVariant(QStringLiteral("4")), QVariant(QStringLiteral("const")),
             QVariant(QString::number(i ? 1 : 5000)), QVariant(QStringLiteral("Using where"))});
        loop.append(QJsonObject {{"table",
                                  QJsonObject {{"table_name", table},
                                               {"access_type", i ? "eq_ref" : "ALL"},
                                               {"rows_produced_per_join", 5000}}}});
    }
    return {data,
            compact(QJsonObject {
                {"query_block", QJsonObject {{"select_id", 1}, {"nested_loop", loop}}}})};
}

// EXPLAIN (FORMAT JSON) of a count over a table with n partitions.
SqlResultData appendPlan(int n)
{
    QJsonArray children;
    for (int i = 0; i < n; ++i) {
        children.append(QJsonObject {{"Node Type", "Seq Scan"},
                                     {"Parent Relationship", "Member"},
                                     {"Parallel Aware", false},
                                     {"Async Capable", false},
                                     {"Relation Name", QStringLiteral("events_%1").arg(i)},
                                     {"Alias", QStringLiteral("events_%1").arg(i)},
                                     {"Startup Cost", 0.0},
                                     {"Total Cost", 2.25},
                                     {"Plan Rows", 10},
                                     {"Plan Width", 0},
                                     {"Filter", "(payload ~~ 'p1%'::text)"}});
    }
    const QJsonObject append {{"Node Type", "Append"},   {"Parent Relationship", "Outer"},
                              {"Parallel Aware", false}, {"Startup Cost", 0.0},
                              {"Total Cost", 2.25 * n},  {"Plan Rows", 10 * n},
                              {"Plans", children}};
    const QJsonObject aggregate {
        {"Node Type", "Aggregate"}, {"Strategy", "Plain"}, {"Plans", QJsonArray {append}}};
    SqlResultData data;
    data.ok = true;
    data.record.append(QSqlField(QStringLiteral("QUERY PLAN"), QMetaType(QMetaType::QString)));
    data.rows.append({QVariant(compact(QJsonArray {QJsonObject {{"Plan", aggregate}}}))});
    return data;
}

// The median of kRounds runs of f, in milliseconds, after one run that warms caches up (fonts,
// styles, the first window).
double median(const std::function<void()>& f)
{
    f();
    QList<double> times;
    for (int i = 0; i < kRounds; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        times.append(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[kRounds / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    languageEngine le(nullptr);
    StyleEngine se;
    AppServices services;
    services.le = &le;
    services.se = &se;
    const auto [stripSmall, stripSmallJson] = stripPlan(10);
    const auto [stripLarge, stripLargeJson] = stripPlan(61);
    ResponseExplainWidget branchGrid(stripSmall, services, nullptr);

    bool failed = false;
    const auto layout = [&](const QString& json, int nodes) {
        return median([&] {
            QWidget host;
            host.resize(1200, 800);
            QWidget* visual = branchGrid.createVisualPlan(json, &host);
            auto* view = dynamic_cast<BranchPlanView*>(visual);
            if (!view) {
                failed = true;
                return;
            }
            view->resize(1200, 800);
            view->planTree()->expandAll();
            host.show();
            while (view->blockGraph()->relayoutPending)
                QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents();
            if (view->blockGraph()->order().size() != nodes)
                failed = true;
        });
    };
    const auto strip = [&](const SqlResultData& data, const QString& json) {
        return median([&] {
            ResponseExplainWidget grid(data, services, nullptr);
            QWidget host;
            host.resize(1200, 800);
            QWidget* visual = grid.createVisualPlan(json, &host);
            if (!visual) {
                failed = true;
                return;
            }
            visual->resize(1200, 800);
            host.show();
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        });
    };
    const auto pgtree = [&](const SqlResultData& data) {
        return median([&] {
            ResponseVExplainWidget tree(data, nullptr);
            tree.resize(1200, 800);
            tree.show();
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        });
    };

    const double layout10 = layout(branchPlan(2, 2), 10);
    const double layout500 = layout(branchPlan(166, 0), 500);
    const double strip10 = strip(stripSmall, stripSmallJson);
    const double strip61 = strip(stripLarge, stripLargeJson);
    const double pg10 = pgtree(appendPlan(10));
    const double pg1000 = pgtree(appendPlan(1000));
    if (failed) {
        std::fprintf(stderr, "a plan did not give the expected view\n");
        return 1;
    }
    std::printf("layout500_ms=%.1f ref_layout10_ms=%.1f strip61_ms=%.1f ref_strip10_ms=%.1f "
                "pgtree1000_ms=%.1f ref_pgtree10_ms=%.1f\n",
                layout500, layout10, strip61, strip10, pg1000, pg10);
    return 0;
}
