// libFuzzer target for the JSON plan readers. The input is a plan text; the fixtures in
// tests/data/plans are the seed corpus. The join model is asked for the tables the tree holds, in
// tree order, so that matching plans reach the step reader too.
//
// Whatever the text, neither reader may crash, run past its limits or give a join model whose step
// count differs from the names it was given.
#include "plans/planreader.h"

#include <cstddef>
#include <cstdint>

namespace {

void collectTables(const QList<BranchNode>& nodes, QStringList& names)
{
    for (const BranchNode& n : nodes) {
        if (n.kind == BranchNode::Table)
            names.append(n.object.value(QLatin1String("table_name")).toString());
        collectTables(n.children, names);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    BranchReader reader;
    QList<BranchNode> nodes;
    (void)reader.read(planRoot(text), nodes, 0);
    if (reader.readCount > BranchReader::kMaxObjects + 1)
        __builtin_trap();

    QStringList names;
    collectTables(nodes, names);
    const PlanFlow flow = readPlanOperations(text, names);
    if (!flow.steps.isEmpty() && flow.steps.size() != names.size())
        __builtin_trap();
    return 0;
}
