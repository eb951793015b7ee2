#include "explain/explainblockgraph.h"

#include <QApplication>
#include <QGraphicsPathItem>
#include <QGraphicsPolygonItem>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimer>
#include <QTreeWidget>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

constexpr qreal kRowStep = ExplainBlockCard::kHeight + ExplainBlockGraph::kGap; // 128
// Children are stacked instead of side by side from this many on.
constexpr int kStackFrom = 4;
// The elbow connectors' trunk runs this far right of the subtree's left edge.
constexpr qreal kTrunkOffset = 9;
constexpr int kSummaryLines = 3;
// Margins around a card brought into view.
constexpr int kVisibleMargin = 50;
constexpr int kZoomVisibleMargin = 24;
// Arrow colour: the Mid colour, unless it is so light that it would vanish on the background.
constexpr int kMidTooLight = 200;

bool isNestedLoop(const QTreeWidgetItem* item)
{
    return item && item->data(0, ExplainBlockGraph::kNestedLoopRole).toBool();
}

bool stacks(const QTreeWidgetItem* item)
{
    return isNestedLoop(item) || item->childCount() >= kStackFrom;
}

} // namespace

ExplainBlockCard::ExplainBlockCard(QTreeWidgetItem* item, const QPalette& palette,
                                   std::function<void()> select, std::function<void()> toggle)
    : item(item), palette(palette), select(std::move(select)), toggle(std::move(toggle))
{
    setFlag(ItemIsSelectable);
    setCursor(Qt::PointingHandCursor);
    const QString title = item->text(0);
    const QString summary = item->data(0, ExplainBlockGraph::kSummaryRole).toString();
    setData(0, title);
    setData(1, item->childCount() > 0);
    setData(2, item->isExpanded());
    // Plan texts go into the tooltip escaped: a table or condition is never read as markup.
    QString tip = (title + u'\n' + summary).toHtmlEscaped();
    tip.replace(u'\n', "<br/>"_L1);
    setToolTip("<p>"_L1 + tip + "</p>"_L1);
}

QRectF ExplainBlockCard::boundingRect() const
{
    return QRectF(0, 0, kWidth, kHeight);
}

void ExplainBlockCard::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    painter->setRenderHint(QPainter::Antialiasing, true);
    const QColor accent = item->data(0, ExplainBlockGraph::kAccentRole).value<QColor>();
    const bool hasChildren = item->childCount() > 0;

    QPen frame(isSelected() ? palette.color(QPalette::Link) : accent, isSelected() ? 2.8 : 1.4,
               Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    painter->setPen(frame);
    painter->setBrush(palette.color(QPalette::Base));
    painter->drawRoundedRect(QRectF(2, 2, 236, 96), 5, 5);

    QColor tint = accent;
    tint.setAlpha(18);
    painter->setPen(Qt::NoPen);
    painter->setBrush(tint);
    painter->drawRoundedRect(QRectF(3, 3, 234, 94), 4, 4);
    painter->fillRect(QRectF(3, 10, 3, 80), accent);

    QFont font = QApplication::font();
    font.setWeight(QFont::Bold);
    painter->setFont(font);
    painter->setPen(accent);
    QString title = item->text(0);
    if (isNestedLoop(item->parent()))
        title = QString::number(item->parent()->indexOfChild(item) + 1) + ". "_L1 + title;
    const int titleWidth = hasChildren ? 188 : 212;
    painter->drawText(QRectF(14, 11, titleWidth, 24), Qt::AlignLeft | Qt::AlignVCenter,
                      painter->fontMetrics().elidedText(title, Qt::ElideRight, titleWidth));

    font.setWeight(QFont::Normal);
    painter->setFont(font);
    painter->setPen(palette.color(QPalette::Text));
    const QStringList lines
        = item->data(0, ExplainBlockGraph::kSummaryRole).toString().split(u'\n');
    for (int k = 0; k < std::min<int>(kSummaryLines, int(lines.size())); ++k) {
        painter->drawText(QRectF(14, 38 + 18 * k, 212, 18), Qt::AlignLeft | Qt::AlignVCenter,
                          painter->fontMetrics().elidedText(lines[k], Qt::ElideRight, 212));
    }

    if (hasChildren) {
        painter->setPen(QPen(accent, 1.2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(QRectF(210, 13, 17, 17));
        painter->drawLine(QPointF(214.5, 21.5), QPointF(222.5, 21.5));
        if (!item->isExpanded())
            painter->drawLine(QPointF(218.5, 17.5), QPointF(218.5, 25.5));
    }
}

void ExplainBlockCard::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // Either callback may end in a relayout that deletes this card, but only later, from the
    // graph's timer: the card is still alive here.
    select();
    if (item->childCount() > 0 && QRectF(206, 7, 28, 29).contains(event->pos()))
        toggle();
    event->accept();
}

void ExplainBlockCard::mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && item->childCount() > 0)
        toggle();
    event->accept();
}

ExplainBlockGraph::ExplainBlockGraph(QTreeWidget* tree, QWidget* parent)
    : QGraphicsView(parent), tree(tree)
{
    setObjectName("explainBlockGraph"_L1);
    setScene(new QGraphicsScene(this));
    setRenderHint(QPainter::Antialiasing, true);
    setFrameShape(QFrame::NoFrame);
    setBackgroundBrush(palette().color(QPalette::Window));
    setDragMode(QGraphicsView::ScrollHandDrag);
    setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    setFocusPolicy(Qt::StrongFocus);
    connect(tree, &QTreeWidget::itemExpanded, this, [this] { schedule(false); });
    connect(tree, &QTreeWidget::itemCollapsed, this, [this] { schedule(false); });
    connect(tree, &QTreeWidget::itemChanged, this, [this] { schedule(false); });
    connect(tree, &QTreeWidget::currentItemChanged, this, [this] { syncSelection(); });
    schedule(false);
}

void ExplainBlockGraph::schedule(bool fitNext)
{
    if (fitNext)
        fitPending = true;
    if (relayoutPending)
        return;
    relayoutPending = true;
    // The view is the timer's context: a graph destroyed before the timer fires is never touched.
    QTimer::singleShot(0, this, [this] { relayout(); });
}

QSizeF ExplainBlockGraph::measure(QTreeWidgetItem* item)
{
    QSizeF size(ExplainBlockCard::kWidth, ExplainBlockCard::kHeight);
    const int n = item->childCount();
    if (item->isExpanded() && n > 0) {
        qreal sumW = 0, sumH = 0, maxW = 0, maxH = 0;
        for (int i = 0; i < n; ++i) {
            const QSizeF c = measure(item->child(i));
            sumW += c.width();
            sumH += kGap + c.height();
            maxW = std::max(maxW, c.width());
            maxH = std::max(maxH, c.height());
        }
        if (stacks(item)) {
            size = QSizeF(std::max(maxW + kGap, ExplainBlockCard::kWidth),
                          ExplainBlockCard::kHeight + sumH);
        } else {
            size = QSizeF(std::max(sumW + kGap * (n - 1), ExplainBlockCard::kWidth),
                          ExplainBlockCard::kHeight + kGap + maxH);
        }
    }
    sizes.insert(item, size);
    return size;
}

QRectF ExplainBlockGraph::place(QTreeWidgetItem* item, QPointF origin)
{
    const qreal w = sizes.value(item).width();
    const QPointF at(origin.x() + (w - ExplainBlockCard::kWidth) / 2, origin.y());
    auto* card = new ExplainBlockCard(
        item, palette(), [this, item] { tree->setCurrentItem(item); },
        [item] { item->setExpanded(!item->isExpanded()); });
    card->setPos(at);
    scene()->addItem(card);
    cards.insert(item, card);
    cardOrder.append(item);
    const QRectF rect(at, QSizeF(ExplainBlockCard::kWidth, ExplainBlockCard::kHeight));

    if (item->isExpanded() && item->childCount() > 0) {
        const QPointF bottom(rect.center().x(), rect.bottom());
        if (stacks(item)) {
            const bool chain = isNestedLoop(item);
            const qreal trunkX = origin.x() + kTrunkOffset;
            qreal y = origin.y() + kRowStep;
            QRectF previous;
            for (int k = 0; k < item->childCount(); ++k) {
                QTreeWidgetItem* child = item->child(k);
                const QRectF c = place(child, QPointF(origin.x() + kGap, y));
                const QPointF leftMiddle(c.left(), c.center().y());
                if (chain && k == 0)
                    arrow(bottom, QPointF(c.center().x(), c.top()), false, 0);
                else if (chain)
                    arrow(QPointF(previous.center().x(), previous.bottom()), leftMiddle, true,
                          trunkX);
                else
                    arrow(bottom, leftMiddle, true, trunkX);
                previous = c;
                y += sizes.value(child).height() + kGap;
            }
        } else {
            qreal x = origin.x();
            for (int k = 0; k < item->childCount(); ++k) {
                QTreeWidgetItem* child = item->child(k);
                const QRectF c = place(child, QPointF(x, origin.y() + kRowStep));
                arrow(bottom, QPointF(c.center().x(), c.top()), false, 0);
                x += sizes.value(child).width() + kGap;
            }
        }
    }
    return rect;
}

void ExplainBlockGraph::arrow(const QPointF& from, const QPointF& to, bool elbow, double trunkX)
{
    QPainterPath path(from);
    if (elbow) {
        path.lineTo(from.x(), from.y() + 14);
        path.lineTo(trunkX, from.y() + 14);
        path.lineTo(trunkX, to.y());
    } else {
        const qreal m = (from.y() + to.y()) / 2;
        path.lineTo(from.x(), m);
        path.lineTo(to.x(), m);
    }
    path.lineTo(to);
    QColor colour = palette().color(QPalette::Mid);
    if (colour.lightness() > kMidTooLight)
        colour = palette().color(QPalette::Text);
    auto* line = scene()->addPath(
        path, QPen(colour, 1.4, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin), Qt::NoBrush);
    line->setZValue(-1);
    QPolygonF head;
    if (elbow)
        head << to << QPointF(to.x() - 7, to.y() - 4) << QPointF(to.x() - 7, to.y() + 4);
    else
        head << to << QPointF(to.x() - 4, to.y() - 7) << QPointF(to.x() + 4, to.y() - 7);
    auto* tip = scene()->addPolygon(head, Qt::NoPen, colour);
    tip->setZValue(-1);
}

void ExplainBlockGraph::relayout()
{
    relayoutPending = false;
    ++relayouts;
    const QPointF centre = mapToScene(viewport()->rect().center());
    cards.clear();
    cardOrder.clear();
    sizes.clear();
    scene()->clear();

    qreal x = kMargin;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = tree->topLevelItem(i);
        const QSizeF s = measure(top);
        place(top, QPointF(x, kMargin));
        x += s.width() + kGap;
    }
    scene()->setSceneRect(
        scene()->itemsBoundingRect().adjusted(-kMargin, -kMargin, kMargin, kMargin));
    syncSelection();

    if (fitPending) {
        fitPending = false;
        fit();
    } else {
        centerOn(centre);
    }
    if (ensureCurrentVisible) {
        ensureCurrentVisible = false;
        if (ExplainBlockCard* c = cards.value(tree->currentItem()))
            ensureVisible(c, kVisibleMargin, kVisibleMargin);
    }
}

void ExplainBlockGraph::syncSelection()
{
    QTreeWidgetItem* current = tree->currentItem();
    for (auto it = cards.cbegin(); it != cards.cend(); ++it)
        it.value()->setSelected(it.key() == current);
}

void ExplainBlockGraph::fit()
{
    const QSize vp = viewport()->size();
    if (scene()->items().isEmpty() || vp.width() < 20 || vp.height() < 20)
        return;
    resetTransform();
    const QRectF r = sceneRect();
    const double s
        = std::min({(vp.width() - 12) / r.width(), (vp.height() - 12) / r.height(), 1.0});
    scale(s, s);
    centerOn(r.center());
}

void ExplainBlockGraph::zoom(double factor)
{
    ExplainBlockCard* current = cards.value(tree->currentItem());
    const bool wasVisible = current
        && mapFromScene(current->sceneBoundingRect()).boundingRect().intersects(viewport()->rect());
    const double m = transform().m11();
    const double target = std::clamp(factor * m, std::min(kMinScale, m), kMaxScale);
    scale(target / m, target / m);
    if (wasVisible)
        ensureVisible(current, kZoomVisibleMargin, kZoomVisibleMargin);
}

void ExplainBlockGraph::wheelEvent(QWheelEvent* event)
{
    if (event->modifiers() & Qt::ControlModifier) {
        zoom(std::pow(1.0015, event->angleDelta().y()));
        event->accept();
        return;
    }
    QGraphicsView::wheelEvent(event);
}

void ExplainBlockGraph::keyPressEvent(QKeyEvent* event)
{
    QTreeWidgetItem* current = tree->currentItem();
    const int key = event->key();
    if (current
        && (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Left
            || key == Qt::Key_Right)) {
        if (key == Qt::Key_Left)
            current->setExpanded(false);
        else if (key == Qt::Key_Right)
            current->setExpanded(true);
        else
            current->setExpanded(!current->isExpanded());
        event->accept();
        return;
    }
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
        event->accept();
        if (cardOrder.isEmpty())
            return;
        qsizetype i = cardOrder.indexOf(current);
        i += key == Qt::Key_Up ? -1 : 1;
        i = std::clamp<qsizetype>(i, 0, cardOrder.size() - 1);
        tree->setCurrentItem(cardOrder[i]);
        if (ExplainBlockCard* c = cards.value(cardOrder[i]))
            ensureVisible(c, kVisibleMargin, kVisibleMargin);
        return;
    }
    QGraphicsView::keyPressEvent(event);
}

void ExplainBlockGraph::showEvent(QShowEvent* event)
{
    QGraphicsView::showEvent(event);
    if (fitOnFirstShow) {
        fitOnFirstShow = false;
        schedule(true);
    }
}

void ExplainBlockGraph::changeEvent(QEvent* event)
{
    QGraphicsView::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        setBackgroundBrush(palette().color(QPalette::Window));
        schedule(false);
    }
}
