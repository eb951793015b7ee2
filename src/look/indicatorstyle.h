#pragma once

#include <QProxyStyle>

// Fusion, with radio buttons and check boxes whose indicators can be seen on either theme.
//
// Fusion outlines an indicator in the window colour made darker and fills it with the base
// colour. On a dark window both are nearly the window itself, so an unchecked radio button or
// check box all but vanished. Here the outline lies between the window and its text colour, as
// close to the window as still gives it a contrast of kOutlineContrast against the window; the
// rest (fill, mark, focus, pressed and disabled looks) follows Fusion's own.
//
// A header's sort arrow points up over an ascending column and down over a descending one, as
// people read it elsewhere: Fusion on Linux draws the reverse (QHeaderView calls an ascending
// order SortDown), so a list with its newest row on top said "ascending".
class IndicatorStyle : public QProxyStyle
{
    Q_OBJECT

public:
    // Takes over base (Fusion), like QProxyStyle.
    explicit IndicatorStyle(QStyle* base);

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;

    // The outline of an indicator for a palette (its current colour group).
    [[nodiscard]] static QColor outlineColor(const QPalette& palette);

    // WCAG asks 3:1 of a control's boundary; a little more, since the antialiased circle of a
    // radio button covers most of its pixels only in part.
    static constexpr double kOutlineContrast = 3.6;
};
