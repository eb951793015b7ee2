#pragma once

#include "plans/planreader.h"

#include <QFile>
#include <QJsonValue>
#include <QString>
#include <QStringList>

// Reading the plan fixtures of tests/data/plans and writing plan trees as text.
namespace PlanFixtures {

inline QString path(const QString& name)
{
    return QStringLiteral(TESSIVO_TEST_DATA_DIR "/plans/") + name;
}

inline QString read(const QString& name)
{
    QFile f(path(name));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

// A .tsv fixture as rows of cells, the header first. The word NULL stays as it is.
inline QList<QStringList> readTable(const QString& name)
{
    QList<QStringList> rows;
    const QStringList lines = read(name).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines)
        rows.append(line.split(QLatin1Char('\t')));
    return rows;
}

inline QString kindName(int kind)
{
    static const char* const names[] = {"QueryBlock", "Union", "Subquery",    "Table",
                                        "NestedLoop", "Sort",  "Materialize", "Window"};
    return kind >= 0 && kind < 8 ? QString::fromLatin1(names[kind]) : QStringLiteral("?");
}

// One line per node, two blanks of indent per level: the kind, then the table name of a table or
// "#" and the select id of a query block.
inline void dumpNodes(const QList<BranchNode>& nodes, int depth, QStringList& out)
{
    for (const BranchNode& n : nodes) {
        QString line = QString(depth * 2, QLatin1Char(' ')) + kindName(n.kind);
        if (n.kind == BranchNode::Table)
            line += QLatin1Char(' ') + n.object.value(QLatin1String("table_name")).toString();
        else if (n.kind == BranchNode::QueryBlock && n.object.contains(QLatin1String("select_id")))
            line += QStringLiteral(" #")
                + QString::number(n.object.value(QLatin1String("select_id")).toInt());
        out.append(line);
        dumpNodes(n.children, depth + 1, out);
    }
}

inline QString dumpNodes(const QList<BranchNode>& nodes)
{
    QStringList out;
    dumpNodes(nodes, 0, out);
    return out.join(QLatin1Char('\n'));
}

// "step; step | N" where a step is "joinType/rows/sorts/select id of its materialization" with "-"
// for what is absent, and N the number of sorts around the whole join. Empty for an empty flow.
inline QString dumpFlow(const PlanFlow& flow)
{
    if (flow.isEmpty())
        return QString();
    QStringList steps;
    for (const JoinStep& s : flow.steps) {
        const QString rows = s.outputRows ? QString::number(*s.outputRows) : QStringLiteral("-");
        QString mat = QStringLiteral("-");
        if (s.materialization) {
            mat = QString::number(s.materialization->object.value(QLatin1String("query_block"))
                                      .toObject()
                                      .value(QLatin1String("select_id"))
                                      .toInt());
        }
        steps.append(QStringLiteral("%1/%2/%3/%4")
                         .arg(s.joinType.isEmpty() ? QStringLiteral("-") : s.joinType, rows,
                              QString::number(s.operations.size()), mat));
    }
    return steps.join(QStringLiteral("; ")) + QStringLiteral(" | ")
        + QString::number(flow.operations.size());
}

// The table column of a .tsv fixture for the rows the view draws: every row of a SIMPLE plan, the
// rows with row 0's id for a PRIMARY plan.
inline QStringList accessTables(const QList<QStringList>& table)
{
    QStringList names;
    if (table.size() < 2)
        return names;
    const QStringList& header = table.first();
    const qsizetype idCol = header.indexOf(QLatin1String("id"));
    const qsizetype tableCol = header.indexOf(QLatin1String("table"));
    for (qsizetype r = 1; r < table.size(); ++r) {
        if (table[r].value(idCol) == table[1].value(idCol))
            names.append(table[r].value(tableCol));
    }
    return names;
}

} // namespace PlanFixtures
