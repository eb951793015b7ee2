#include "plans/planreader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <array>
#include <cmath>

namespace {

using namespace Qt::StringLiterals;

// Keys that wrap an object around the rest of the plan, in the order a read visits them. The order
// decides the order of the nodes, never the order of the keys in the JSON text.
const std::array<QLatin1StringView, 17> kWrapperKeys = {
    "query_block"_L1,
    "table"_L1,
    "materialized_from_subquery"_L1,
    "materialized"_L1,
    "materialization"_L1,
    "expression_cache"_L1,
    "expression-cache"_L1,
    "subquery_cache"_L1,
    "block-nl-join"_L1,
    "ordering_operation"_L1,
    "grouping_operation"_L1,
    "duplicates_removal"_L1,
    "filesort"_L1,
    "temporary_table"_L1,
    "read_sorted_file"_L1,
    "buffer_result"_L1,
    "window_functions_computation"_L1,
};

// Keys whose arrays hold subqueries, one query block per element.
const std::array<QLatin1StringView, 7> kSubqueryKeys = {
    "subqueries"_L1,
    "attached_subqueries"_L1,
    "select_list_subqueries"_L1,
    "having_subqueries"_L1,
    "order_by_subqueries"_L1,
    "group_by_subqueries"_L1,
    "optimized_away_subqueries"_L1,
};

// Wrappers that may stand around the join of a query block or around one of its tables.
const std::array<QLatin1StringView, 6> kSortWrapperKeys = {
    "ordering_operation"_L1, "grouping_operation"_L1, "duplicates_removal"_L1,
    "filesort"_L1,           "temporary_table"_L1,    "read_sorted_file"_L1,
};

bool usesFilesort(const QJsonObject& obj)
{
    const QJsonValue v = obj.value("using_filesort"_L1);
    return v.isBool() && v.toBool();
}

} // namespace

int wholeNumber(const QJsonValue& v)
{
    if (!v.isDouble())
        return 0;
    const double d = v.toDouble();
    if (!std::isfinite(d) || d != std::floor(d) || d < -2147483648.0 || d > 2147483647.0)
        return 0;
    return static_cast<int>(d);
}

QJsonObject planRoot(const QString& planText)
{
    const QJsonDocument doc = QJsonDocument::fromJson(planText.toUtf8());
    return doc.isObject() ? doc.object() : QJsonObject();
}

bool BranchReader::readNode(BranchNode::Kind kind, const QJsonObject& value,
                            QList<BranchNode>& list, int depth)
{
    BranchNode node;
    node.kind = kind;
    node.object = value;
    if (!read(value, node.children, depth + 1))
        return false;
    list.append(std::move(node));
    return true;
}

bool BranchReader::read(const QJsonObject& obj, QList<BranchNode>& list, int depth)
{
    if (obj.isEmpty() || depth > kMaxDepth)
        return false;
    if (++readCount > kMaxObjects)
        return false;

    bool recognised = obj.value("message"_L1).isString() || obj.value("sort_key"_L1).isString();

    for (const QLatin1StringView key : kWrapperKeys) {
        const auto it = obj.constFind(key);
        if (it == obj.constEnd())
            continue;
        const QJsonObject value = it->toObject();
        if (value.isEmpty())
            return false;
        if (key == "query_block"_L1) {
            if (!readNode(BranchNode::QueryBlock, value, list, depth))
                return false;
        } else if (key == "table"_L1) {
            if (value.value("table_name"_L1).isString()) {
                if (!readNode(BranchNode::Table, value, list, depth))
                    return false;
            } else if (!value.value("message"_L1).isString()) {
                return false;
            }
        } else if (key == "materialized_from_subquery"_L1 || key == "materialized"_L1
                   || key == "materialization"_L1) {
            complex = true;
            if (!readNode(BranchNode::Materialize, value, list, depth))
                return false;
        } else if (key == "filesort"_L1) {
            if (!readNode(BranchNode::Sort, value, list, depth))
                return false;
        } else if (usesFilesort(value)) {
            if (!readNode(BranchNode::Sort, value, list, depth))
                return false;
        } else if (key == "window_functions_computation"_L1) {
            complex = true;
            if (!readNode(BranchNode::WindowFunctions, value, list, depth))
                return false;
        } else if (!read(value, list, depth + 1)) {
            return false;
        }
        recognised = true;
    }

    if (const auto it = obj.constFind("nested_loop"_L1); it != obj.constEnd()) {
        const QJsonArray entries = it->toArray();
        if (!it->isArray() || entries.isEmpty())
            return false;
        BranchNode loop;
        loop.kind = BranchNode::NestedLoop;
        loop.object = obj;
        for (const QJsonValue entry : entries) {
            if (!read(entry.toObject(), loop.children, depth + 1))
                return false;
        }
        list.append(std::move(loop));
        recognised = true;
    }

    if (const auto it = obj.constFind("sorts"_L1); it != obj.constEnd()) {
        const QJsonArray sorts = it->toArray();
        if (!it->isArray() || sorts.isEmpty())
            return false;
        for (const QJsonValue sort : sorts) {
            if (!read(sort.toObject(), list, depth + 1))
                return false;
        }
        recognised = true;
    }

    if (const auto it = obj.constFind("union_result"_L1); it != obj.constEnd()) {
        const QJsonObject u = it->toObject();
        const QJsonArray specs = u.value("query_specifications"_L1).toArray();
        if (specs.size() < 2)
            return false;
        BranchNode node;
        node.kind = BranchNode::Union;
        node.object = u;
        for (const QJsonValue block : specs) {
            if (!read(block.toObject(), node.children, depth + 1))
                return false;
        }
        list.append(std::move(node));
        complex = true;
        recognised = true;
    }

    for (const QLatin1StringView key : kSubqueryKeys) {
        const auto it = obj.constFind(key);
        if (it == obj.constEnd() || !it->isArray())
            continue;
        for (const QJsonValue element : it->toArray()) {
            if (!readNode(BranchNode::Subquery, element.toObject(), list, depth))
                return false;
            complex = true;
            recognised = true;
        }
    }

    if (!recognised)
        recognised = obj.value("table_name"_L1).isString();
    return recognised;
}

QJsonObject unwrapOperations(QJsonObject obj, QList<PlanOperation>& ops)
{
    // Each pass peels one wrapper; a wrapper is a strictly smaller object than the one holding it,
    // so the loop ends.
    while (true) {
        if (obj.isEmpty() || obj.contains("nested_loop"_L1) || obj.contains("table"_L1)
            || obj.contains("block-nl-join"_L1))
            return obj;
        QLatin1StringView found;
        QJsonObject inner;
        for (const QLatin1StringView key : kSortWrapperKeys) {
            inner = obj.value(key).toObject();
            if (!inner.isEmpty()) {
                found = key;
                break;
            }
        }
        if (inner.isEmpty())
            return QJsonObject();
        if (found == "filesort"_L1 || usesFilesort(inner))
            ops.prepend(PlanOperation {PlanOperation::Sort, inner});
        obj = inner;
    }
}

PlanFlow readPlanOperations(const QString& planText, const QStringList& tables)
{
    PlanFlow flow;
    const QJsonObject root = planRoot(planText);
    const QJsonObject body
        = unwrapOperations(root.value("query_block"_L1).toObject(), flow.operations);
    QJsonArray entries = body.value("nested_loop"_L1).toArray();
    if (entries.isEmpty() && body.contains("table"_L1))
        entries = QJsonArray {body};
    if (entries.size() != tables.size())
        return PlanFlow();

    for (qsizetype i = 0; i < entries.size(); ++i) {
        JoinStep step;
        const QJsonObject element = unwrapOperations(entries.at(i).toObject(), step.operations);
        const QJsonObject bnl = element.value("block-nl-join"_L1).toObject();
        const QJsonObject& source = bnl.isEmpty() ? element : bnl;
        const QJsonObject table = source.value("table"_L1).toObject();
        QJsonObject mat = table.value("materialized_from_subquery"_L1).toObject();
        if (mat.isEmpty())
            mat = table.value("materialized"_L1).toObject();

        const QString& expected = tables.at(i);
        bool matches = table.value("table_name"_L1).toString() == expected
            && table.value("table_name"_L1).isString();
        if (!matches) {
            const int id
                = wholeNumber(mat.value("query_block"_L1).toObject().value("select_id"_L1));
            matches = id > 0
                && (expected == u"<derived%1>"_s.arg(id) || expected == u"<subquery%1>"_s.arg(id));
        }
        if (!matches)
            return PlanFlow();

        step.joinType = bnl.isEmpty() ? table.value("using_join_buffer"_L1).toString()
                                      : bnl.value("join_type"_L1).toString();
        const QJsonValue rows = table.value("rows_produced_per_join"_L1);
        if (rows.isDouble() && std::isfinite(rows.toDouble()) && rows.toDouble() >= 0)
            step.outputRows = rows.toDouble();
        if (!mat.isEmpty())
            step.materialization = PlanOperation {PlanOperation::Materialize, mat};
        flow.steps.append(std::move(step));
    }
    return flow;
}
