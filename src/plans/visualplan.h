#pragma once

#include "plans/planreader.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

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

// One cell of the table-access-order strip's grid. The strip reads top to bottom: step i's card
// stands in row 2i, the arrows between steps in the odd rows between them.
struct StripCell
{
    enum class Kind {
        Step, // the card of access row `step`
        Operation, // a Materialize or Sort card for `operation`
        Operations, // the strip of `operations` wrapped around one step, with arrows between
        Arrow, // an arrow, `vertical` or pointing right, with `rows` estimated output rows beside
        Join, // a join node: `text` shown as it is, or `source` translated
    };
    Kind kind = Kind::Arrow;
    int row = 0;
    int column = 0;
    bool top = false; // aligned to the top of its cell; otherwise centred
    int step = -1;
    PlanOperation operation;
    QList<PlanOperation> operations;
    bool vertical = false;
    std::optional<double> rows;
    QString text;
    const char* source = nullptr;
    bool betweenSteps = false; // a Join that joins a step to the steps above it
};

// Where the access-order strip of an AccessOrder plan puts its cards, arrows and join nodes, in
// the order they are built: operation cards are numbered in that order. The flow layout puts the
// steps in column 2, what materializes their input to the left of them, the sorts around each
// step to the right and the join nodes with the output estimates in column 4, followed by the
// sorts of the whole join; the plain layout stacks the cards in column 4 with arrows between
// them and a step's materialization to its left.
[[nodiscard]] QList<StripCell> accessStripCells(const VisualPlan& plan);
