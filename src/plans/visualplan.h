#pragma once

#include "plans/planreader.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

// What the "Visual" tab of a MySQL/MariaDB plan shows, decided from the tabular EXPLAIN the server
// sent and its JSON plan; the widgets are built from the result and read nothing back.

// A tabular EXPLAIN as the server sent it: its column names and every row's values as text, in
// the server's order (a NULL value as an empty text or the word NULL).
struct ExplainTable
{
    QStringList columns;
    QList<QStringList> rows;

    // The first column whose name equals name ignoring case; -1 for none.
    [[nodiscard]] int column(const QString& name) const;
};

struct VisualPlan
{
    enum class Kind { None, Branch, AccessOrder };
    Kind kind = Kind::None;

    // Branch: the plan's node tree, and the ids of the query blocks the table calls DEPENDENT.
    QList<BranchNode> nodes;
    QSet<int> dependentIds;

    // AccessOrder: the table's rows of the first query block, every column, in the server's order;
    // the join model read from the JSON plan for their tables; whether the strip shows the flow
    // (operation cards and output estimates on arrows) or only the cards; and where the columns
    // the cards show stand in each row.
    QList<QStringList> access;
    PlanFlow flow;
    bool flowLayout = false;
    int tableColumn = -1;
    int typeColumn = -1;
    int keyColumn = -1;
    int rowsColumn = -1;
    int extraColumn = -1;
};

// Whether a plan value is absent: an empty text or NULL in any letter case.
[[nodiscard]] bool planValueMissing(const QString& value);

// The branch view when the JSON plan reads as a complex plan; else the table-access-order view
// when the table has every column it shows and describes one query block (SIMPLE, or a PRIMARY
// block that materializes) whose tables and access types are all given; else nothing.
[[nodiscard]] VisualPlan chooseVisualPlan(const ExplainTable& table, const QString& json);
