#include "app/profilerwatermark.h"

#include <QPainter>

#include <cmath>

namespace {
// The largest side of the logo, in pixels.
constexpr int kMaxSide = 180;
} // namespace

ProfilerWatermark::ProfilerWatermark(QWidget* parent)
    : QWidget(parent), renderer(QStringLiteral(":/images/vindle.svg"))
{ }

QRect ProfilerWatermark::logoRect(QSize size)
{
    const int w = size.width();
    const int h = size.height();
    const int s = std::min({h - 24, w - 32, kMaxSide});
    if (s <= 0)
        return QRect();
    return QRect((w - s) / 2, h - s - 20, s, s);
}

int ProfilerWatermark::pixmapSide(int side, qreal dpr)
{
    return static_cast<int>(std::ceil(side * dpr));
}

void ProfilerWatermark::paintEvent(QPaintEvent*)
{
    const QRect target = logoRect(size());
    if (target.isEmpty())
        return;
    const qreal dpr = devicePixelRatioF();
    const int n = pixmapSide(target.width(), dpr);
    if (pixmap.width() != n || pixmap.height() != n
        || !qFuzzyCompare(pixmap.devicePixelRatio(), dpr)) {
        pixmap = QPixmap(n, n);
        pixmap.setDevicePixelRatio(dpr);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        renderer.render(&p, QRectF(0, 0, target.width(), target.width()));
    }
    QPainter painter(this);
    painter.setOpacity(palette().color(QPalette::Base).lightness() <= 127 ? 0.14 : 0.2);
    painter.drawPixmap(target.topLeft(), pixmap);
}
