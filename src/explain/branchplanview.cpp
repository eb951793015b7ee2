#include "explain/branchplanview.h"

#include "explain/explainblockgraph.h"
#include "explain/planproperties.h"
#include "plans/planreader.h"
#include "settings/languageengine.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

bool isTrue(const QJsonObject& o, QLatin1StringView key)
{
    const QJsonValue v = o.value(key);
    return v.isBool() && v.toBool();
}

constexpr double kZoomStep = 1.2;
constexpr int kZoomButtonWidth = 32;

} // namespace

BranchPlanView::BranchPlanView(const QList<BranchNode>& nodes, const QSet<int>& dependentIds,
                               languageEngine* le, QWidget* parent)
    : QSplitter(Qt::Horizontal, parent), dependentIds(dependentIds)
{
    tree = new QTreeWidget;
    tree->setObjectName("explainBranchTree"_L1);
    details = new QGroupBox;
    properties = new QTextBrowser(details);
    properties->setObjectName("explainBlockProperties"_L1);
    subquerySummary = new QLabel(details);
    subquerySummary->setObjectName("explainSubquerySummary"_L1);
    // Notes are built from plan texts: never read them as markup.
    subquerySummary->setTextFormat(Qt::PlainText);

    tree->setHeaderHidden(true);
    tree->setUniformRowHeights(true);
    tree->setAllColumnsShowFocus(true);
    tree->setColumnCount(2);
    tree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);

    auto* detailsLayout = new QVBoxLayout(details);
    subquerySummary->setWordWrap(true);
    detailsLayout->addWidget(subquerySummary);
    properties->setOpenLinks(false);
    properties->setFrameShape(QFrame::NoFrame);
    detailsLayout->addWidget(properties);

    auto* left = new QWidget;
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(4, 4, 4, 4);
    leftLayout->setSpacing(4);
    auto* buttons = new QHBoxLayout;
    blocksButton = new QPushButton(left);
    blocksButton->setObjectName("explainBlocksMode"_L1);
    treeButton = new QPushButton(left);
    treeButton->setObjectName("explainTreeMode"_L1);
    overviewButton = new QPushButton(left);
    overviewButton->setObjectName("explainBlocksOverview"_L1);
    zoomOutButton = new QPushButton(u"\u2212"_s, left);
    zoomInButton = new QPushButton(u"+"_s, left);
    fitButton = new QPushButton(left);
    fitButton->setObjectName("explainBlocksFit"_L1);
    zoomOutButton->setMaximumWidth(kZoomButtonWidth);
    zoomInButton->setMaximumWidth(kZoomButtonWidth);
    blocksButton->setCheckable(true);
    treeButton->setCheckable(true);
    auto* modes = new QButtonGroup(left);
    modes->addButton(blocksButton, 0);
    modes->addButton(treeButton, 1);
    blocksButton->setChecked(true);
    buttons->addWidget(blocksButton);
    buttons->addWidget(treeButton);
    buttons->addStretch();
    buttons->addWidget(overviewButton);
    buttons->addWidget(zoomOutButton);
    buttons->addWidget(zoomInButton);
    buttons->addWidget(fitButton);
    leftLayout->addLayout(buttons);
    hint = new QLabel(left);
    hint->setWordWrap(true);
    leftLayout->addWidget(hint);
    stack = new QStackedWidget(left);
    graph = new ExplainBlockGraph(tree, stack);
    stack->addWidget(graph);
    stack->addWidget(tree);
    leftLayout->addWidget(stack, 1);
    leftLayout->addWidget(createAccessTypeLegend(left));

    connect(modes, &QButtonGroup::idClicked, this, [this](int id) { showMode(id); });
    connect(zoomOutButton, &QPushButton::clicked, this, [this] { graph->zoom(1 / kZoomStep); });
    connect(zoomInButton, &QPushButton::clicked, this, [this] { graph->zoom(kZoomStep); });
    connect(fitButton, &QPushButton::clicked, this, [this] { fitGraph(); });
    connect(overviewButton, &QPushButton::clicked, this, [this] {
        initialExpansion();
        graph->schedule(true);
    });

    addWidget(left);
    addWidget(details);
    setChildrenCollapsible(false);
    setStretchFactor(0, 2);
    setStretchFactor(1, 1);
    setSizes({620, 310});

    for (const BranchNode& node : nodes)
        addNode(node, tree->invisibleRootItem(), 0);
    connect(tree, &QTreeWidget::currentItemChanged, this, [this] { updateDetails(); });
    initialExpansion();

    bindTranslation(le, this, [this] {
        blocksButton->setText(explainTr("Blocks"));
        treeButton->setText(explainTr("Tree"));
        overviewButton->setText(explainTr("Overview"));
        fitButton->setText(explainTr("Fit"));
        zoomOutButton->setToolTip(explainTr("Zoom out"));
        zoomInButton->setToolTip(explainTr("Zoom in"));
        hint->setText(
            explainTr("Lines show plan nesting. Click a block for details; +/\u2212 expands "
                      "branches. Ctrl+wheel zooms."));
        relabelAll();
        updateDetails();
    });
}

BranchPlanView::~BranchPlanView() = default;

void BranchPlanView::initialExpansion()
{
    tree->collapseAll();
    QTreeWidgetItem* item = tree->topLevelItem(0);
    while (item) {
        const int kind = nodeData.value(item).kind;
        if (kind == BranchNode::Subquery || kind == BranchNode::NestedLoop
            || kind == BranchNode::Materialize || kind == kSubqueryGroup)
            break;
        item->setExpanded(true);
        item = item->childCount() > 0 ? item->child(0) : nullptr;
    }
    tree->setCurrentItem(tree->topLevelItem(0));
}

void BranchPlanView::addNode(const BranchNode& node, QTreeWidgetItem* parent, int enclosing)
{
    auto* item = new QTreeWidgetItem(parent);

    const BranchNode* reached = &node;
    while (reached->kind != BranchNode::QueryBlock && reached->children.size() == 1)
        reached = &reached->children.first();
    const int selectId = reached->kind == BranchNode::QueryBlock
        ? wholeNumber(reached->object.value("select_id"_L1))
        : 0;
    const QString outerRef = reached->object.value("outer_ref_condition"_L1).toString();
    const bool correlated = dependentIds.contains(selectId) || isTrue(node.object, "dependent"_L1)
        || isTrue(reached->object, "dependent"_L1) || !outerRef.isEmpty();
    nodeData.insert(item, NodeData {node.kind, node.object, selectId, enclosing, correlated});

    int subqueries = 0;
    for (const BranchNode& child : node.children)
        subqueries += child.kind == BranchNode::Subquery ? 1 : 0;
    const int childEnclosing
        = node.kind == BranchNode::QueryBlock && selectId > 0 ? selectId : enclosing;

    QTreeWidgetItem* group = nullptr;
    for (const BranchNode& child : node.children) {
        if (child.kind == BranchNode::Subquery && subqueries >= 2) {
            if (!group) {
                group = new QTreeWidgetItem(item);
                QJsonArray grouped;
                for (const BranchNode& c : node.children) {
                    if (c.kind == BranchNode::Subquery)
                        grouped.append(c.object);
                }
                nodeData.insert(group,
                                NodeData {kSubqueryGroup, QJsonObject {{"subqueries"_L1, grouped}},
                                          0, childEnclosing, false});
            }
            addNode(child, group, childEnclosing);
        } else {
            addNode(child, item, childEnclosing);
        }
    }
}

namespace {

// What a node's row says: its title and, for the kinds that have one, its detail column.
struct NodeTitle
{
    QString title;
    std::optional<QString> detail;
};

NodeTitle nodeTitle(const BranchPlanView::NodeData& data, int childCount)
{
    const QJsonObject& o = data.object;
    switch (data.kind) {
    case BranchNode::QueryBlock: {
        const int selectId = wholeNumber(o.value("select_id"_L1));
        return {selectId > 0 ? explainTr("Query block #%1").arg(selectId)
                             : explainTr("Query block"),
                o.value("message"_L1).toString()};
    }
    case BranchNode::Union:
        return {u"UNION"_s, std::nullopt};
    case BranchNode::Subquery:
        if (data.correlated)
            return {data.selectId > 0 ? explainTr("Correlated subquery #%1").arg(data.selectId)
                                      : explainTr("Correlated subquery"),
                    std::nullopt};
        return {data.selectId > 0 ? explainTr("Subquery #%1").arg(data.selectId)
                                  : explainTr("Subquery"),
                std::nullopt};
    case BranchNode::Table: {
        QStringList parts;
        const QString access = o.value("access_type"_L1).toString();
        if (!access.isEmpty())
            parts.append(explainTr("Type  %1").arg(access));
        const QString key = o.value("key"_L1).toString();
        if (!key.isEmpty())
            parts.append(explainTr("Key  %1").arg(key));
        QJsonValue rows = o.value("rows_examined_per_scan"_L1);
        if (!rows.isDouble())
            rows = o.value("rows"_L1);
        if (rows.isDouble())
            parts.append(explainTr("Rows  %1").arg(QLocale().toString(rows.toDouble(), 'g', 12)));
        return {o.value("table_name"_L1).toString(), parts.join(u" \u00b7 "_s)};
    }
    case BranchNode::NestedLoop:
        return {explainTr("Table access order"), std::nullopt};
    case BranchNode::Sort:
        return {explainTr("Sort"), std::nullopt};
    case BranchNode::Materialize:
        return {explainTr("Materialize"), std::nullopt};
    case BranchNode::WindowFunctions:
        return {explainTr("Window functions"), std::nullopt};
    case BranchPlanView::kSubqueryGroup:
        return {explainTr("Subqueries (%1)").arg(childCount), std::nullopt};
    default:
        return {};
    }
}

// The block graph's summary of a node: the plan's message, unless the kind has one of its own;
// else how many branches it has. detail is the text of the node's detail column.
QString nodeSummary(const BranchPlanView::NodeData& data, const QString& detail, int childCount)
{
    QString summary = data.object.value("message"_L1).toString();
    switch (data.kind) {
    case BranchNode::Table:
        summary = QString(detail).replace(u" \u00b7 "_s, u"\n"_s);
        break;
    case BranchNode::Sort:
        summary = data.object.value("sort_key"_L1).toString();
        break;
    case BranchNode::Materialize:
        if (data.selectId > 0)
            summary = explainTr("Query block #%1").arg(data.selectId);
        break;
    case BranchNode::Subquery:
    case BranchPlanView::kSubqueryGroup:
        if (data.enclosingSelectId > 0)
            summary = explainTr("Enclosing query block #%1").arg(data.enclosingSelectId);
        break;
    case BranchNode::NestedLoop:
        summary = explainTr("Tables: %1").arg(childCount);
        break;
    default:
        break;
    }
    if (summary.isEmpty() && childCount > 0)
        summary = explainTr("Branches: %1").arg(childCount);
    return summary;
}

// The colour a node's block is drawn in: a pair per kind for light and dark bases, a table's
// access-type colour, the link colour for the rest.
QColor nodeAccent(const BranchPlanView::NodeData& data, const QPalette& palette)
{
    const bool darkBase
        = palette.color(QPalette::Current, QPalette::Base).lightness() < kDarkWindowLightness;
    switch (data.kind) {
    case BranchNode::Subquery:
    case BranchPlanView::kSubqueryGroup:
        return QColor::fromString(darkBase ? "#c7a2f2"_L1 : "#7851a8"_L1);
    case BranchNode::Sort:
        return QColor::fromString(darkBase ? "#e4b65d"_L1 : "#916114"_L1);
    case BranchNode::Materialize:
        return QColor::fromString(darkBase ? "#a6b3fa"_L1 : "#5b67be"_L1);
    case BranchNode::WindowFunctions:
        return QColor::fromString(darkBase ? "#75cfde"_L1 : "#167585"_L1);
    case BranchNode::Table:
        return QColor::fromString(
            accessTypeColor(data.object.value("access_type"_L1).toString(), palette));
    default:
        return palette.color(QPalette::Current, QPalette::Link);
    }
}

} // namespace

void BranchPlanView::setLabel(QTreeWidgetItem* item, const NodeData& data)
{
    const int children = item->childCount();
    const NodeTitle label = nodeTitle(data, children);
    const QColor accent = nodeAccent(data, tree->palette());
    // Every change below emits itemChanged; the block graph coalesces them into one relayout.
    if (data.kind == BranchNode::Table)
        item->setForeground(0, QBrush(accent));
    item->setText(0, label.title);
    if (label.detail)
        item->setText(1, *label.detail);
    item->setData(0, ExplainBlockGraph::kSummaryRole,
                  nodeSummary(data, label.detail.value_or(item->text(1)), children));
    item->setData(0, ExplainBlockGraph::kAccentRole, accent);
    item->setData(0, ExplainBlockGraph::kNestedLoopRole, data.kind == BranchNode::NestedLoop);
}

void BranchPlanView::relabelAll()
{
    for (auto it = nodeData.cbegin(); it != nodeData.cend(); ++it)
        setLabel(it.key(), it.value());
}

void BranchPlanView::updateDetails()
{
    QTreeWidgetItem* item = tree->currentItem();
    if (!item)
        return;
    const NodeData data = nodeData.value(item);
    details->setTitle(item->text(0));
    QString note;
    bool skipEnclosing = false;
    if (data.correlated) {
        if (data.kind == BranchNode::QueryBlock || data.kind == BranchNode::Subquery)
            note = explainTr(
                "Uses values from the outer query. Its result depends on the current outer "
                "row.");
        else
            skipEnclosing = true;
    }
    if (!skipEnclosing && data.kind == BranchNode::Subquery && data.enclosingSelectId > 0) {
        if (!note.isEmpty())
            note += u'\n';
        note += explainTr("Enclosing query block #%1").arg(data.enclosingSelectId);
    }
    subquerySummary->setText(note);
    subquerySummary->setVisible(!note.isEmpty());
    QStringList intro;
    if (data.kind == BranchNode::NestedLoop)
        intro.append(explainTr("Tables: %1").arg(item->childCount()));
    else if (item->childCount() > 0)
        intro.append(explainTr("Branches: %1").arg(item->childCount()));
    properties->setHtml(planProperties(data.object, intro));
}

void BranchPlanView::showMode(int id)
{
    stack->setCurrentIndex(id);
    const bool blocks = id == 0;
    zoomOutButton->setEnabled(blocks);
    zoomInButton->setEnabled(blocks);
    fitButton->setEnabled(blocks);
    hint->setVisible(blocks);
    if (blocks) {
        for (QTreeWidgetItem* p = tree->currentItem() ? tree->currentItem()->parent() : nullptr; p;
             p = p->parent())
            p->setExpanded(true);
        graph->ensureCurrentVisible = true;
        graph->schedule(false);
    }
}

void BranchPlanView::fitGraph()
{
    graph->fit();
}

void BranchPlanView::changeEvent(QEvent* event)
{
    QSplitter::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        // Deferred with the view as context: it never runs once the view is gone.
        QTimer::singleShot(0, this, [this] {
            relabelAll();
            graph->schedule(false);
        });
    }
}
