#include "look/indicatorstyle.h"

#include "look/contrast.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>

namespace {

// How far the pressed fill leans from the base colour towards the text, and the mark's opacity:
// Fusion's own values.
constexpr int kPressedPercent = 15;
constexpr int kMarkAlpha = 200;

QColor markColor(const QPalette& palette)
{
    QColor mark = palette.color(QPalette::Text).darker(120);
    mark.setAlpha(kMarkAlpha);
    return mark;
}

bool keyboardFocus(const QStyleOption& option)
{
    return (option.state & QStyle::State_HasFocus)
        && (option.state & QStyle::State_KeyboardFocusChange);
}

QColor fillColor(const QStyleOption& option)
{
    const QColor base = option.palette.color(QPalette::Base);
    return (option.state & QStyle::State_Sunken)
        ? mixedColor(base, option.palette.color(QPalette::WindowText), kPressedPercent)
        : base;
}

QColor penColor(const QStyleOption& option)
{
    return keyboardFocus(option) ? option.palette.color(QPalette::Highlight)
                                 : IndicatorStyle::outlineColor(option.palette);
}

void drawRadio(const QStyleOption& option, QPainter* painter)
{
    const QRectF rect(option.rect);
    const qreal side = std::min(rect.width(), rect.height());
    // The outline runs through the centres of the outermost pixels, so that it covers them
    // whole where it is widest instead of sharing them half with the background.
    const QPointF center = rect.center();
    const qreal radius = side / 2.0 - 0.5;
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(QPen(penColor(option), 1.0));
    painter->setBrush(fillColor(option));
    painter->drawEllipse(center, radius, radius);
    if (option.state & QStyle::State_On) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(markColor(option.palette));
        const qreal dot = radius / 2.2;
        painter->drawEllipse(center, dot, dot);
    }
}

void drawCheck(const QStyleOption& option, QPainter* painter)
{
    // Whole pixels for the square, as Fusion draws it: crisp lines on the pixel grid.
    const int side = std::min(option.rect.width(), option.rect.height());
    const QRectF rect(
        QRectF(option.rect.topLeft(), QSizeF(side, side)).adjusted(0.5, 0.5, -0.5, -0.5));
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(QPen(penColor(option), 1.0));
    painter->setBrush(fillColor(option));
    painter->drawRect(rect);
    const QColor mark = markColor(option.palette);
    if (option.state & QStyle::State_NoChange) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(mark);
        const qreal inset = side * 0.25;
        painter->drawRect(rect.adjusted(inset, side * 0.4, -inset, -side * 0.4));
    } else if (option.state & QStyle::State_On) {
        const qreal padding = 1 + side * 0.13;
        painter->setPen(QPen(mark, padding, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        painter->setBrush(Qt::NoBrush);
        QPainterPath path;
        path.moveTo(padding + side * 0.11, side * 0.47);
        path.lineTo(side * 0.5, side - padding);
        path.lineTo(side - padding, padding);
        painter->drawPath(path.translated(option.rect.topLeft()));
    }
}

// Fusion's sort arrow: 9 by 5 pixels in the header's text colour, a little faded.
constexpr int kArrowWidth = 9;
constexpr int kArrowHeight = 5;
constexpr int kArrowAlpha = 180;

void drawSortArrow(const QStyleOptionHeader& header, QPainter* painter)
{
    // QHeaderView hands Qt::AscendingOrder over as SortDown and Qt::DescendingOrder as SortUp.
    const bool ascending = header.sortIndicator & QStyleOptionHeader::SortDown;
    if (!ascending && !(header.sortIndicator & QStyleOptionHeader::SortUp))
        return;
    const QRectF box(QPointF(header.rect.center().x() - kArrowWidth / 2.0 + 0.5,
                             header.rect.center().y() - kArrowHeight / 2.0 + 0.5),
                     QSizeF(kArrowWidth, kArrowHeight));
    QPainterPath path;
    if (ascending) {
        path.moveTo(box.bottomLeft());
        path.lineTo(box.center().x(), box.top());
        path.lineTo(box.bottomRight());
    } else {
        path.moveTo(box.topLeft());
        path.lineTo(box.center().x(), box.bottom());
        path.lineTo(box.topRight());
    }
    path.closeSubpath();
    QColor colour = header.palette.color(QPalette::WindowText);
    colour.setAlpha(kArrowAlpha);
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(Qt::NoPen);
    painter->setBrush(colour);
    painter->drawPath(path);
}

} // namespace

IndicatorStyle::IndicatorStyle(QStyle* base) : QProxyStyle(base) { }

QColor IndicatorStyle::outlineColor(const QPalette& palette)
{
    const QColor window = palette.color(QPalette::Window);
    const QColor text = palette.color(QPalette::WindowText);
    for (int percent = 30; percent < 100; percent += 5) {
        const QColor outline = mixedColor(window, text, percent);
        if (contrastRatio(outline, window) >= kOutlineContrast)
            return outline;
    }
    return text;
}

void IndicatorStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                   QPainter* painter, const QWidget* widget) const
{
    const auto* header = qstyleoption_cast<const QStyleOptionHeader*>(option);
    const bool ours = element == PE_IndicatorRadioButton || element == PE_IndicatorCheckBox
        || (element == PE_IndicatorHeaderArrow && header);
    if (!option || !painter || !ours) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    painter->save();
    if (element == PE_IndicatorRadioButton)
        drawRadio(*option, painter);
    else if (element == PE_IndicatorCheckBox)
        drawCheck(*option, painter);
    else
        drawSortArrow(*header, painter);
    painter->restore();
}
