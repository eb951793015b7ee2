#include "look/graphscale.h"

#include <QLocale>
#include <QWidget>

#include <cmath>
#include <limits>

namespace graphscale {

double niceTop(double top, double tick)
{
    constexpr double steps[] = {1, 2, 2.5, 3, 4, 5, 6, 8, 10};
    constexpr double kMax = std::numeric_limits<double>::max();
    const double p = std::pow(10.0, std::floor(std::log10(tick)));
    const double e = top / 4 / p;
    double step = 10;
    for (const double s : steps) {
        // A relative tolerance so that e = 2 computed as 2.0000000000000004 still picks 2.
        if (s >= e * (1 - 1e-12)) {
            step = s;
            break;
        }
    }
    const double candidate = 4 * step * p;
    return std::isfinite(candidate) ? std::min(candidate, kMax) : kMax;
}

double withHeadroom(double m)
{
    const double top = m * kHeadroom;
    return std::isfinite(top) ? top : m;
}

QString numberText(double value, int decimals)
{
    if (std::fabs(value) >= 1e9)
        return QLocale().toString(value, 'g', 4);
    return QLocale().toString(value, 'f', decimals);
}

namespace {
QSize pixelSize(const QWidget* widget)
{
    const double dpr = widget->devicePixelRatioF();
    return QSize(static_cast<int>(std::ceil(widget->width() * dpr)),
                 static_cast<int>(std::ceil(widget->height() * dpr)));
}
} // namespace

bool layerFits(const QPixmap& layer, const QWidget* widget)
{
    return !layer.isNull() && layer.size() == pixelSize(widget)
        && qFuzzyCompare(layer.devicePixelRatio(), widget->devicePixelRatioF());
}

void prepareLayer(QPixmap& layer, const QWidget* widget)
{
    if (!layerFits(layer, widget)) {
        layer = QPixmap(pixelSize(widget));
        layer.setDevicePixelRatio(widget->devicePixelRatioF());
    }
    layer.fill(Qt::transparent);
}

} // namespace graphscale
