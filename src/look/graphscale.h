#pragma once

#include <QPixmap>
#include <QString>

class QWidget;

// The Y-scale rule the live graphs share: the top is rounded up to 4 times a "nice" step of
// 1, 2, 2.5, 3, 4, 5, 6, 8 or 10 times a power of ten, so the four grid lines carry round labels.
namespace graphscale {

// Eight pushes in a row must want less than this share of the top before the scale shrinks, so a
// single quiet second does not make the graph jump.
constexpr double kShrinkShare = 0.7;
constexpr int kShrinkPushes = 8;
// Head room above the largest value.
constexpr double kHeadroom = 1.12;

// 4 x step x p for a top above 0 (p = 10^floor(log10(tick))), capped at the largest finite double.
[[nodiscard]] double niceTop(double top, double tick);
// m x 1.12, or m itself when the product would leave the finite doubles.
[[nodiscard]] double withHeadroom(double m);
// The number texts of the graphs: 'g' with 4 significant digits from 10^9 on, else 'f'.
[[nodiscard]] QString numberText(double value, int decimals);
// True when the cached layer no longer fits the widget: size ceil(W x dpr) by ceil(H x dpr) and the
// same device pixel ratio (fuzzy).
[[nodiscard]] bool layerFits(const QPixmap& layer, const QWidget* widget);
// A transparent layer of the widget's pixel size and ratio; `layer` is kept when it already fits.
void prepareLayer(QPixmap& layer, const QWidget* widget);

} // namespace graphscale
