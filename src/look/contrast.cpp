#include "look/contrast.h"

#include <algorithm>
#include <cmath>

namespace {

double linear(double channel)
{
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

} // namespace

double relativeLuminance(const QColor& color)
{
    const QColor rgb = color.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF())
        + 0.0722 * linear(rgb.blueF());
}

double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor mixedColor(const QColor& from, const QColor& to, int percent)
{
    const QColor a = from.toRgb();
    const QColor b = to.toRgb();
    const auto mix = [percent](int x, int y) { return x + (y - x) * percent / 100; };
    return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()));
}

namespace {

// The least blend of text towards `towards` in steps of 5 percent that reaches ratio; 100 when
// only `towards` itself may.
int blendNeeded(const QColor& text, const QColor& background, const QColor& towards, double ratio)
{
    for (int percent = 0; percent < 100; percent += 5) {
        if (contrastRatio(mixedColor(text, towards, percent), background) >= ratio)
            return percent;
    }
    return 100;
}

} // namespace

QColor readableColor(const QColor& text, const QColor& background, const QColor& towards,
                     double ratio)
{
    const int percent = blendNeeded(text, background, towards, ratio);
    return percent == 0 ? text : percent == 100 ? towards : mixedColor(text, towards, percent);
}

QColor readableColorEitherWay(const QColor& text, const QColor& background, const QColor& towards,
                              double ratio)
{
    const QColor opposite
        = relativeLuminance(towards) > 0.5 ? QColor(Qt::black) : QColor(Qt::white);
    const int toward = blendNeeded(text, background, towards, ratio);
    const int away = blendNeeded(text, background, opposite, ratio);
    if (away < toward && contrastRatio(opposite, background) >= ratio)
        return away == 0 ? text : mixedColor(text, opposite, away);
    return readableColor(text, background, towards, ratio);
}
