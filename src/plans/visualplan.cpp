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

QList<StripCell> accessStripCells(const VisualPlan& plan)
{
    using Kind = StripCell::Kind;
    QList<StripCell> cells;
    // Appends a cell of `kind` at `row` and `column`; the caller fills in what that kind shows.
    // The reference lasts until the next cell is appended.
    const auto place = [&cells](Kind kind, int row, int column) -> StripCell& {
        StripCell& cell = cells.emplaceBack();
        cell.kind = kind;
        cell.row = row;
        cell.column = column;
        return cell;
    };
    const auto arrow = [&place](int row, int column, bool vertical, std::optional<double> rows) {
        StripCell& cell = place(Kind::Arrow, row, column);
        cell.vertical = vertical;
        cell.rows = rows;
    };
    const auto operation = [&place](int row, int column, const PlanOperation& op) {
        place(Kind::Operation, row, column).operation = op;
    };
    const auto join = [&place](int row, const QString& text, const char* source, bool between) {
        StripCell& cell = place(Kind::Join, row, 4);
        cell.text = text;
        cell.source = source;
        cell.betweenSteps = between;
    };

    const PlanFlow& flow = plan.flow;
    const int n = int(plan.access.size());
    const int stepColumn = plan.flowLayout ? 2 : 4;
    for (int i = 0; i < n; ++i) {
        const JoinStep* step = i < flow.steps.size() ? &flow.steps[i] : nullptr;
        const int row = 2 * i;
        StripCell& card = place(Kind::Step, row, stepColumn);
        card.top = true;
        card.step = i;
        if (!plan.flowLayout) {
            if (i >= 1)
                arrow(row - 1, 4, true, std::nullopt);
            if (step && step->materialization) {
                operation(row, 2, *step->materialization);
                arrow(row, 3, false, std::nullopt);
            }
            continue;
        }
        if (step && step->materialization) {
            operation(row, 0, *step->materialization);
            arrow(row, 1, false, std::nullopt);
        }
        if (step && !step->operations.isEmpty()) {
            place(Kind::Operations, row, 3).operations = step->operations;
        } else {
            arrow(row, 3, false, std::nullopt);
        }
        if (i == 0) {
            join(0, plan.access.at(0).value(plan.tableColumn), nullptr, false);
        } else {
            if (step && !step->joinType.isEmpty())
                join(row, step->joinType, nullptr, true);
            else
                join(row, QString(), "Nested loop", true);
            // The estimate of what the steps above hand on to this one.
            arrow(row - 1, 4, true,
                  i - 1 < flow.steps.size() ? flow.steps[i - 1].outputRows : std::nullopt);
        }
    }
    if (!plan.flowLayout || n == 0)
        return cells;
    const std::optional<double> lastRows
        = flow.steps.isEmpty() ? std::nullopt : flow.steps.last().outputRows;
    const int base = 2 * (n - 1);
    if (!flow.operations.isEmpty()) {
        for (int k = 0; k < flow.operations.size(); ++k) {
            arrow(base + 1 + 2 * k, 4, true, k == 0 ? lastRows : std::nullopt);
            operation(base + 2 + 2 * k, 4, flow.operations[k]);
        }
    } else if (flow.steps.size() >= 2) {
        arrow(base + 1, 4, true, lastRows);
        join(base + 2, QString(), "Join output", false);
    }
    return cells;
}
