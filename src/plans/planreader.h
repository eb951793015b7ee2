#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The two readers of a MySQL/MariaDB "EXPLAIN FORMAT=JSON" plan: a tree of plan nodes for the
// branch view, and the join order of the top query block for the table-access-order view. Both are
// pure functions of the plan; neither reports anything beyond its result. Keys are matched exactly;
// keys the readers do not know travel on inside the node objects for display.

// A JSON number that is a whole number in int range, else 0 (plans write ids and counts as numbers
// that may be fractional, huge or missing).
[[nodiscard]] int wholeNumber(const QJsonValue& v);

// One node of the plan tree. The kind numbers are stored in tree items and tested by number.
struct BranchNode
{
    enum Kind : int {
        QueryBlock = 0,
        Union = 1,
        Subquery = 2,
        Table = 3,
        NestedLoop = 4,
        Sort = 5,
        Materialize = 6,
        WindowFunctions = 7,
    };

    Kind kind = QueryBlock;
    QJsonObject object;
    QList<BranchNode> children;
};

// The state of one read of one plan, passed through every recursive call.
struct BranchReader
{
    // Deeper plans are not drawn: the recursion stays well inside the GUI thread's stack, and no
    // optimizer nests query blocks this far in practice.
    static constexpr int kMaxDepth = 48;
    // More objects than this make the picture unreadable and would cost noticeable time on the GUI
    // thread; such a plan is not drawn.
    static constexpr int kMaxObjects = 1024;

    // Appends the nodes read from obj to list. False: the plan has no usable tree (the caller then
    // ignores whatever was appended).
    [[nodiscard]] bool read(const QJsonObject& obj, QList<BranchNode>& list, int depth);

    bool complex = false;
    int readCount = 0;

private:
    [[nodiscard]] bool readNode(BranchNode::Kind kind, const QJsonObject& value,
                                QList<BranchNode>& list, int depth);
};

struct PlanOperation
{
    enum Kind : int { Sort = 0, Materialize = 1 };
    Kind kind = Sort;
    QJsonObject object;
};

// One table of the join order.
struct JoinStep
{
    QString joinType;
    std::optional<double> outputRows;
    QList<PlanOperation> operations; // sorts wrapped around this step's table, innermost first
    std::optional<PlanOperation> materialization;
};

// The join model of the top query block. Empty (no steps, no operations): the plan gives none.
struct PlanFlow
{
    QList<JoinStep> steps;
    QList<PlanOperation> operations; // sorts wrapped around the whole join, innermost first

    [[nodiscard]] bool isEmpty() const { return steps.isEmpty() && operations.isEmpty(); }
};

// The plan text parsed as a JSON object; an unparsable text or a root that is not an object gives
// an empty object.
[[nodiscard]] QJsonObject planRoot(const QString& planText);

// Peels sort wrappers off obj, inserting their Sort operations at the front of ops; returns what is
// left inside.
[[nodiscard]] QJsonObject unwrapOperations(QJsonObject obj, QList<PlanOperation>& ops);

// The join model of the plan, matched one to one against the tables the tabular EXPLAIN shows in
// join order ("<derived%1>" / "<subquery%1>" for materialized ones); empty when they disagree.
[[nodiscard]] PlanFlow readPlanOperations(const QString& planText, const QStringList& tables);
