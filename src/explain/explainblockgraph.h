#pragma once

#include <QGraphicsObject>
#include <QGraphicsView>
#include <QHash>
#include <QList>
#include <QPalette>
#include <QSizeF>

#include <functional>

class QTreeWidget;
class QTreeWidgetItem;

// The card of one tree item in the block graph: title, up to three summary lines, an accent colour
// and, for items with children, a toggle box. It draws what the item holds when the card is made;
// every relayout makes new cards.
class ExplainBlockCard : public QGraphicsObject
{
public:
    static constexpr qreal kWidth = 240;
    static constexpr qreal kHeight = 100;

    ExplainBlockCard(QTreeWidgetItem* item, const QPalette& palette, std::function<void()> select,
                     std::function<void()> toggle);

    [[nodiscard]] QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    QTreeWidgetItem* item;
    QPalette palette;
    std::function<void()> select;
    std::function<void()> toggle;

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) override;
};

// The plan tree of the branch view drawn as top-down blocks. It mirrors a QTreeWidget and holds no
// plan data of its own: the items' texts and roles are the model (title in the display role,
// summary in UserRole + 1, accent colour in UserRole + 2, nested-loop flag in UserRole + 3). Only
// items whose ancestors are all expanded get a card. Changes to the tree request a relayout, which
// runs once from a zero-delay timer however many requests came before it.
class ExplainBlockGraph : public QGraphicsView
{
public:
    static constexpr int kSummaryRole = Qt::UserRole + 1;
    static constexpr int kAccentRole = Qt::UserRole + 2;
    static constexpr int kNestedLoopRole = Qt::UserRole + 3;
    // Space between sibling subtrees and between a card and its children.
    static constexpr qreal kGap = 28;
    // Margin around the whole diagram.
    static constexpr qreal kMargin = 12;
    static constexpr double kMaxScale = 2.5;
    static constexpr double kMinScale = 0.15;

    ExplainBlockGraph(QTreeWidget* tree, QWidget* parent);

    void schedule(bool fit);
    void zoom(double factor);
    void fit();

    [[nodiscard]] QSizeF measure(QTreeWidgetItem* item);
    QRectF place(QTreeWidgetItem* item, QPointF origin);
    void arrow(const QPointF& from, const QPointF& to, bool elbow, double trunkX);

    // How many relayouts have run (the tests count them).
    [[nodiscard]] int relayoutCount() const { return relayouts; }
    [[nodiscard]] ExplainBlockCard* card(QTreeWidgetItem* item) const { return cards.value(item); }
    [[nodiscard]] const QList<QTreeWidgetItem*>& order() const { return cardOrder; }

    QTreeWidget* tree;
    QHash<QTreeWidgetItem*, QSizeF> sizes;
    QHash<QTreeWidgetItem*, ExplainBlockCard*> cards;
    QList<QTreeWidgetItem*> cardOrder;
    bool relayoutPending = false;
    bool fitPending = false;
    bool fitOnFirstShow = true;
    bool ensureCurrentVisible = false;

protected:
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void relayout();
    void syncSelection();

    int relayouts = 0;
};
