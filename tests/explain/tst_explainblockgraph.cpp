#include "explain/explainblockgraph.h"

#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QTreeWidget>
#include <QtTest>

namespace {

QTreeWidgetItem* addItem(QTreeWidgetItem* parent, const QString& title, bool nestedLoop = false)
{
    auto* item = new QTreeWidgetItem(parent, QStringList {title});
    item->setData(0, ExplainBlockGraph::kSummaryRole, QStringLiteral("summary"));
    item->setData(0, ExplainBlockGraph::kAccentRole, QColor(Qt::blue));
    item->setData(0, ExplainBlockGraph::kNestedLoopRole, nestedLoop);
    return item;
}

// The connectors' paths as lists of points, in the order they were added.
QList<QPolygonF> connectorPaths(const QGraphicsScene* scene)
{
    QList<QPolygonF> paths;
    const QList<QGraphicsItem*> items = scene->items(Qt::AscendingOrder);
    for (const QGraphicsItem* i : items) {
        if (const auto* p = qgraphicsitem_cast<const QGraphicsPathItem*>(i))
            paths.append(p->path().toFillPolygon());
    }
    return paths;
}

// A tree of one root with `children` leaves; the root expanded and flagged as a nested loop when
// asked.
struct Fixture
{
    QTreeWidget tree;
    QTreeWidgetItem* root = nullptr;
    QList<QTreeWidgetItem*> leaves;
    ExplainBlockGraph* graph = nullptr;

    Fixture(int children, bool nestedLoop)
    {
        root = addItem(tree.invisibleRootItem(), QStringLiteral("root"), nestedLoop);
        for (int i = 0; i < children; ++i)
            leaves.append(addItem(root, QStringLiteral("leaf %1").arg(i)));
        root->setExpanded(true);
        graph = new ExplainBlockGraph(&tree, nullptr);
        graph->resize(800, 600);
    }
    ~Fixture() { delete graph; }

    QPointF at(QTreeWidgetItem* item) const { return graph->card(item)->pos(); }
};

void settle(ExplainBlockGraph* graph)
{
    QTRY_VERIFY(!graph->relayoutPending);
}

} // namespace

// The block graph's geometry (cards, connectors, scene rectangle), its coalesced relayouts, zoom
// limits and keyboard walk, over hand-built trees.
class tst_ExplainBlockGraph : public QObject
{
    Q_OBJECT

private slots:
    void oneLeaf()
    {
        Fixture f(0, false);
        settle(f.graph);
        QCOMPARE(f.at(f.root), QPointF(12, 12));
        QCOMPARE(f.graph->scene()->sceneRect(), QRectF(0, 0, 264, 124));
        QCOMPARE(f.graph->order(), QList<QTreeWidgetItem*> {f.root});
    }

    void children_data()
    {
        QTest::addColumn<int>("children");
        QTest::addColumn<bool>("nestedLoop");
        QTest::addColumn<QPointF>("rootAt");
        QTest::addColumn<QList<QPointF>>("leavesAt");
        QTest::addColumn<QList<QPolygonF>>("connectors");

        // Side by side: the root centred over 3 × 240 + 2 × 28 = 776 units.
        QTest::newRow("three side by side")
            << 3 << false << QPointF(280, 12) << QList<QPointF> {{12, 140}, {280, 140}, {548, 140}}
            << QList<QPolygonF> {QPolygonF({{400, 112}, {400, 126}, {132, 126}, {132, 140}}),
                                 QPolygonF({{400, 112}, {400, 126}, {400, 140}}),
                                 QPolygonF({{400, 112}, {400, 126}, {668, 126}, {668, 140}})};
        // Stacked and indented by 28 under a subtree of width 268; elbows along x = 12 + 9.
        QTest::newRow("four stacked")
            << 4 << false << QPointF(26, 12)
            << QList<QPointF> {{40, 140}, {40, 268}, {40, 396}, {40, 524}}
            << QList<QPolygonF> {
                   QPolygonF({{146, 112}, {146, 126}, {21, 126}, {21, 190}, {40, 190}}),
                   QPolygonF({{146, 112}, {146, 126}, {21, 126}, {21, 318}, {40, 318}}),
                   QPolygonF({{146, 112}, {146, 126}, {21, 126}, {21, 446}, {40, 446}}),
                   QPolygonF({{146, 112}, {146, 126}, {21, 126}, {21, 574}, {40, 574}})};
        // A nested loop stacks even two and chains them: root to the first straight down, then the
        // first's bottom to the second's left side.
        QTest::newRow("nested-loop chain")
            << 2 << true << QPointF(26, 12) << QList<QPointF> {{40, 140}, {40, 268}}
            << QList<QPolygonF> {
                   QPolygonF({{146, 112}, {146, 126}, {160, 126}, {160, 140}}),
                   QPolygonF({{160, 240}, {160, 254}, {21, 254}, {21, 318}, {40, 318}})};
    }

    void children()
    {
        QFETCH(int, children);
        QFETCH(bool, nestedLoop);
        QFETCH(QPointF, rootAt);
        QFETCH(QList<QPointF>, leavesAt);
        QFETCH(QList<QPolygonF>, connectors);
        Fixture f(children, nestedLoop);
        settle(f.graph);
        QCOMPARE(f.at(f.root), rootAt);
        QList<QPointF> at;
        for (QTreeWidgetItem* leaf : f.leaves)
            at.append(f.at(leaf));
        QCOMPARE(at, leavesAt);
        QList<QPolygonF> paths = connectorPaths(f.graph->scene());
        // toFillPolygon closes each path back to its start (a straight connector between centres
        // on one vertical has no zero-length middle segment).
        for (QPolygonF& p : paths)
            p.removeLast();
        QCOMPARE(paths, connectors);
        QCOMPARE(f.graph->order().size(), children + 1);
    }

    void collapsedNodeIsOneCard()
    {
        Fixture f(3, false);
        f.root->setExpanded(false);
        settle(f.graph);
        QCOMPARE(f.graph->order().size(), 1);
        QCOMPARE(f.graph->scene()->sceneRect(), QRectF(0, 0, 264, 124));
        QCOMPARE(f.graph->card(f.leaves[0]), nullptr);
    }

    void requestsCoalesce()
    {
        Fixture f(2, false);
        settle(f.graph);
        const int before = f.graph->relayoutCount();
        for (int i = 0; i < 5; ++i)
            f.graph->schedule(false);
        QCOMPARE(f.graph->relayoutCount(), before);
        settle(f.graph);
        QCOMPARE(f.graph->relayoutCount(), before + 1);
    }

    void expandingRelayoutsOnceAfterTheEvent()
    {
        Fixture f(2, false);
        f.root->setExpanded(false);
        settle(f.graph);
        const int before = f.graph->relayoutCount();
        f.tree.setCurrentItem(f.root);
        QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
        QCoreApplication::sendEvent(f.graph, &right);
        QVERIFY(f.root->isExpanded());
        QCOMPARE(f.graph->relayoutCount(), before);
        settle(f.graph);
        QCOMPARE(f.graph->relayoutCount(), before + 1);
        QCOMPARE(f.graph->order().size(), 3);
    }

    void zoomLimits()
    {
        Fixture f(1, false);
        settle(f.graph);
        for (int i = 0; i < 20; ++i)
            f.graph->zoom(1.2);
        QCOMPARE(f.graph->transform().m11(), 2.5);
        for (int i = 0; i < 40; ++i)
            f.graph->zoom(1 / 1.2);
        QCOMPARE(f.graph->transform().m11(), 0.15);
        // Below the floor already (after a fit of a large plan): no further out, but in again.
        f.graph->resetTransform();
        f.graph->scale(0.1, 0.1);
        f.graph->zoom(1 / 1.2);
        QCOMPARE(f.graph->transform().m11(), 0.1);
        f.graph->zoom(1.2);
        QVERIFY(qFuzzyCompare(f.graph->transform().m11(), 0.12));
    }

    void fitNeverEnlargesAndSkipsTinyViews()
    {
        Fixture f(0, false);
        f.graph->show();
        settle(f.graph);
        f.graph->fit();
        QCOMPARE(f.graph->transform().m11(), 1.0);
        f.graph->scale(0.5, 0.5);
        f.graph->resize(19, 300);
        f.graph->fit();
        QCOMPARE(f.graph->transform().m11(), 0.5);
    }

    void keyboardWalk_data()
    {
        QTest::addColumn<int>("start"); // index into cardOrder, -1 for a hidden item
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("end");

        QTest::newRow("up at the first stays") << 0 << int(Qt::Key_Up) << 0;
        QTest::newRow("down at the last stays") << 3 << int(Qt::Key_Down) << 3;
        QTest::newRow("down from the first") << 0 << int(Qt::Key_Down) << 1;
        QTest::newRow("up from a hidden item") << -1 << int(Qt::Key_Up) << 0;
        QTest::newRow("down from a hidden item") << -1 << int(Qt::Key_Down) << 0;
    }

    void keyboardWalk()
    {
        QFETCH(int, start);
        QFETCH(int, key);
        QFETCH(int, end);
        Fixture f(3, false);
        QTreeWidgetItem* hidden = addItem(f.leaves[0], QStringLiteral("hidden"));
        settle(f.graph);
        f.tree.setCurrentItem(start < 0 ? hidden : f.graph->order().at(start));
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(f.graph, &press);
        QCOMPARE(f.tree.currentItem(), f.graph->order().at(end));
        QVERIFY(f.graph->card(f.tree.currentItem())->isSelected());
    }

    void paletteChangeRecolours()
    {
        Fixture f(1, false);
        settle(f.graph);
        QPalette p = f.graph->palette();
        p.setColor(QPalette::Window, QColor(10, 20, 30));
        f.graph->setPalette(p);
        QCOMPARE(f.graph->backgroundBrush().color(), QColor(10, 20, 30));
        QVERIFY(f.graph->relayoutPending);
        settle(f.graph);
        QCOMPARE(f.graph->card(f.root)->palette.color(QPalette::Window), QColor(10, 20, 30));
    }

    void deletedBeforeTheTimer()
    {
        auto* f = new Fixture(2, false);
        QVERIFY(f->graph->relayoutPending);
        delete f;
        // The pending relayout had the graph as its context and never runs.
        QCoreApplication::processEvents();
    }
};

QTEST_MAIN(tst_ExplainBlockGraph)
#include "tst_explainblockgraph.moc"
