#include "plans/visualplan.h"

using namespace Qt::StringLiterals;

int ExplainTable::column(const QString& name) const
{
    for (qsizetype c = 0; c < columns.size(); ++c) {
        if (columns.at(c).compare(name, Qt::CaseInsensitive) == 0)
            return int(c);
    }
    return -1;
}

bool planValueMissing(const QString& value)
{
    return value.isEmpty() || value.compare("NULL"_L1, Qt::CaseInsensitive) == 0;
}

VisualPlan chooseVisualPlan(const ExplainTable& table, const QString& json)
{
    VisualPlan plan;
    const int idCol = table.column(u"id"_s);
    const int selectTypeCol = table.column(u"select_type"_s);
    const auto cell = [&table](qsizetype row, int column) {
        return column >= 0 ? table.rows.at(row).value(column) : QString();
    };

    if (idCol >= 0 && selectTypeCol >= 0) {
        for (qsizetype r = 0; r < table.rows.size(); ++r) {
            bool ok = false;
            const int id = cell(r, idCol).toInt(&ok, 10);
            if (ok && id > 0
                && cell(r, selectTypeCol).startsWith("DEPENDENT "_L1, Qt::CaseInsensitive))
                plan.dependentIds.insert(id);
        }
    }

    {
        BranchReader reader;
        QList<BranchNode> nodes;
        if (reader.read(planRoot(json), nodes, 0) && reader.complex && !nodes.isEmpty()) {
            plan.kind = VisualPlan::Kind::Branch;
            plan.nodes = std::move(nodes);
            return plan;
        }
    }
    plan.dependentIds.clear();

    const int tableCol = table.column(u"table"_s);
    const int typeCol = table.column(u"type"_s);
    const int keyCol = table.column(u"key"_s);
    const int rowsCol = table.column(u"rows"_s);
    const int extraCol = table.column(u"Extra"_s);
    if (idCol < 0 || selectTypeCol < 0 || tableCol < 0 || typeCol < 0 || keyCol < 0 || rowsCol < 0
        || extraCol < 0 || table.rows.isEmpty())
        return plan;

    const QString firstId = cell(0, idCol);
    const QString firstType = cell(0, selectTypeCol);
    const bool simple = firstType == "SIMPLE"_L1;
    if (!simple && firstType != "PRIMARY"_L1)
        return plan;

    QList<QStringList> access;
    for (qsizetype r = 0; r < table.rows.size(); ++r) {
        if (!simple && cell(r, idCol) != firstId)
            continue;
        QStringList cells;
        for (int c = 0; c < table.columns.size(); ++c)
            cells.append(cell(r, c));
        access.append(cells);
    }
    if (planValueMissing(firstId))
        return plan;

    QStringList tables;
    for (const QStringList& row : std::as_const(access))
        tables.append(row[tableCol]);
    PlanFlow flow = readPlanOperations(json, tables);

    if (!simple) {
        bool materialized = false;
        for (const JoinStep& s : std::as_const(flow.steps))
            materialized = materialized || s.materialization.has_value();
        if (!materialized)
            return plan;
    }
    for (qsizetype k = 0; k < access.size(); ++k) {
        const QStringList& row = access[k];
        if (row[idCol] != firstId || planValueMissing(row[tableCol]))
            return plan;
        // A derived table ("<derived2>") is shown only where the plan says it is materialized.
        if (row[tableCol].startsWith(u'<')
            && (k >= flow.steps.size() || !flow.steps[k].materialization))
            return plan;
        if (planValueMissing(row[typeCol]))
            return plan;
    }

    bool flowLayout = flow.steps.size() >= 2 || !flow.operations.isEmpty();
    for (const JoinStep& s : std::as_const(flow.steps))
        flowLayout = flowLayout || !s.operations.isEmpty();

    plan.kind = VisualPlan::Kind::AccessOrder;
    plan.access = std::move(access);
    plan.flow = std::move(flow);
    plan.flowLayout = flowLayout;
    plan.tableColumn = tableCol;
    plan.typeColumn = typeCol;
    plan.keyColumn = keyCol;
    plan.rowsColumn = rowsCol;
    plan.extraColumn = extraCol;
    return plan;
}
