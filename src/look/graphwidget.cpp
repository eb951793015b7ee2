#include "look/graphwidget.h"

#include "look/graphscale.h"

#include <QPaintEvent>
#include <QPainter>
#include <QToolTip>

GraphWidget::GraphWidget(QWidget* parent) : QWidget(parent)
{
    setMouseTracking(true);
}

void GraphWidget::setStyleEngine(const StyleEngine* se)
{
    styleEngine = se;
    invalidate(true);
}

void GraphWidget::invalidate(bool background)
{
    dirty = true;
    staticDirty = staticDirty || background;
    if (isVisible())
        update();
}

bool GraphWidget::followTop(double candidate)
{
    if (candidate > maxY) {
        maxY = candidate;
        shrinkCount = 0;
        return true;
    }
    if (candidate >= graphscale::kShrinkShare * maxY) {
        shrinkCount = 0;
        return false;
    }
    if (++shrinkCount < graphscale::kShrinkPushes)
        return false;
    maxY = candidate;
    shrinkCount = 0;
    return true;
}

void GraphWidget::drawCard(QPainter& p) const
{
    const QPalette pal = palette();
    QColor outline = pal.color(QPalette::Mid);
    outline.setAlpha(150);
    p.setPen(QPen(outline, 1));
    p.setBrush(pal.color(QPalette::Base));
    p.drawRoundedRect(QRectF(0.5, 0.5, width() - 1, height() - 1), 6, 6);
}

void GraphWidget::refreshLayers()
{
    if (staticDirty) {
        graphscale::prepareLayer(staticPixmap, this);
        QPainter p(&staticPixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setFont(font());
        drawBackground(p);
        staticDirty = false;
    }
    graphscale::prepareLayer(pixmap, this);
    QPainter p(&pixmap);
    p.drawPixmap(0, 0, staticPixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(font());
    drawData(p);
    dirty = false;
}

void GraphWidget::paintEvent(QPaintEvent* event)
{
    if (!graphscale::layerFits(pixmap, this)) {
        dirty = true;
        staticDirty = true;
    }
    if (dirty)
        refreshLayers();
    // Only the exposed part of the composed layer is copied: a hover change may expose thin
    // strips only.
    QPainter p(this);
    const QRect exposed = event->rect();
    const qreal dpr = pixmap.devicePixelRatio();
    p.drawPixmap(QRectF(exposed), pixmap,
                 QRectF(exposed.x() * dpr, exposed.y() * dpr, exposed.width() * dpr,
                        exposed.height() * dpr));
    drawMarks(p);
}

void GraphWidget::leave()
{
    QToolTip::hideText();
    // Called on every mouse move outside the plot: only a cursor a hover set is given back.
    if (testAttribute(Qt::WA_SetCursor))
        unsetCursor();
    if (hover >= 0) {
        hover = -1;
        update();
    }
}

void GraphWidget::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    leave();
}

void GraphWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    hover = -1;
    unsetCursor();
    invalidate(true);
}

void GraphWidget::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::LanguageChange:
    case QEvent::FontChange:
    case QEvent::EnabledChange:
        invalidate(true);
        break;
    default:
        break;
    }
}
