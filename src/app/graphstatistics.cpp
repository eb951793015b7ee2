#include "app/graphstatistics.h"

#include "look/displayunits.h"

#include "look/graphscale.h"
#include "look/themelookup.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <cmath>

namespace {
// Top, height and side margins of the sparkline band, in pixels.
constexpr int kBandMargin = 12;
constexpr int kBandHeight = 18;
constexpr int kBandBottom = 29;
} // namespace

GraphStatistics::GraphStatistics(QWidget* parent) : GraphWidget(parent)
{
    setMinimumSize(160, 88);
}

void GraphStatistics::setHeader(QString text)
{
    if (text == header)
        return;
    header = text;
    invalidate(true);
}

void GraphStatistics::setUnit(QString text)
{
    if (text == unit)
        return;
    unit = text;
    invalidate(false);
}

void GraphStatistics::setMetric(GraphStatistics::Metric value)
{
    if (value == metric)
        return;
    metric = value;
    invalidate(false);
}

void GraphStatistics::addPoint(double value)
{
    if (!std::isfinite(value) || value < 0)
        return;
    samples.append({value, QTime::currentTime()});
    while (samples.size() > kMaxSamples)
        samples.removeFirst();

    double m = 0;
    for (const Sample& s : std::as_const(samples))
        m = std::max(m, s.value);
    const double top = graphscale::withHeadroom(m);
    followTop(top <= 1 ? 1.0 : graphscale::niceTop(top, top / 4));
    hover = -1;
    invalidate(false);
}

void GraphStatistics::clearGraph()
{
    samples.clear();
    maxY = 1.0;
    shrinkCount = 0;
    hover = -1;
    invalidate(false);
}

namespace {

// The traffic cards' unit; "KB/s" and "Kb/s" were earlier names of the same KiB per second.
[[nodiscard]] bool isDataRate(const QString& unit)
{
    return unit == kibPerSecondUnit() || unit == QLatin1String("KB/s")
        || unit == QLatin1String("Kb/s");
}

} // namespace

QString GraphStatistics::unitText() const
{
    if (isDataRate(unit))
        return tr("KiB/s");
    if (unit == QLatin1String("queries/s"))
        return tr("queries/s");
    if (unit == QLatin1String("transactions/s"))
        return tr("transactions/s");
    return unit;
}

QString GraphStatistics::valueText(double value) const
{
    int decimals = 0;
    if (isDataRate(unit))
        decimals = 2;
    else if (unit == QLatin1String("transactions/s"))
        decimals = 1;
    return graphscale::numberText(value, decimals);
}

QRectF GraphStatistics::plotRect() const
{
    const int w = std::max(1, width() - 2 * kBandMargin);
    return QRectF(kBandMargin, height() - kBandBottom, w, kBandHeight);
}

QPointF GraphStatistics::position(int index) const
{
    const QRectF band = plotRect();
    const double w = band.width();
    const auto n = samples.size();
    const double x = kBandMargin + w - static_cast<double>(n - 1 - index) * w / (kMaxSamples - 1);
    const double y
        = (height() - kBandBottom) + kBandHeight - samples.at(index).value / maxY * kBandHeight;
    return QPointF(x, y);
}

QColor GraphStatistics::accent() const
{
    static const struct
    {
        const char* key;
        const char* light;
        const char* dark;
    } accents[] = {{"connections_clr", "#2876c7", "#83bfff"},
                   {"queries_clr", "#087e83", "#68d6d0"},
                   {"upload_clr", "#8053b2", "#c3a2ee"},
                   {"download_clr", "#a4720b", "#e9c46b"}};
    const int i = std::clamp(static_cast<int>(metric), 0, 3);
    return themeSectionColor(styleEngine, ThemeSection::statisticsMiniGraph,
                             QLatin1String(accents[i].key), this, accents[i].light,
                             accents[i].dark);
}

void GraphStatistics::drawBackground(QPainter& p)
{
    drawCard(p);
    p.setPen(palette().color(QPalette::PlaceholderText));
    const int w = static_cast<int>(plotRect().width());
    const QString elided = fontMetrics().elidedText(header, Qt::ElideRight, w);
    p.drawText(QRect(QPoint(12, 7), QPoint(width() - 13, 26)), Qt::AlignLeft | Qt::AlignVCenter,
               elided);
}

void GraphStatistics::drawData(QPainter& p)
{
    const int W = width();
    const int H = height();
    const QPalette pal = palette();

    const QColor colour = accent();
    if (!samples.isEmpty() && isEnabled()) {
        QPolygonF points;
        points.reserve(samples.size() + 2);
        for (int i = 0; i < samples.size(); ++i)
            points.append(position(i));
        QPolygonF fill = points;
        fill.append(QPointF(points.last().x(), H - 11));
        fill.append(QPointF(points.first().x(), H - 11));
        QColor fillColour = colour;
        fillColour.setAlpha(28);
        p.setPen(Qt::NoPen);
        p.setBrush(fillColour);
        p.drawPolygon(fill, Qt::OddEvenFill);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(colour, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(points);
        if (samples.size() == 1) {
            p.setPen(Qt::NoPen);
            p.setBrush(colour);
            p.drawEllipse(points.first(), 2, 2);
        }
    }

    QString value;
    QString unitShown;
    if (!isEnabled()) {
        value = QStringLiteral("\u2014");
    } else {
        value = valueText(samples.isEmpty() ? 0.0 : samples.last().value);
        unitShown = unitText();
    }
    // The largest value type that leaves room for the unit, never below a readable size.
    constexpr int kValueMaxPixels = 27;
    constexpr int kValueMinPixels = 14;
    const int unitWidth = fontMetrics().horizontalAdvance(unitShown);
    QFont valueFont = font();
    int size = kValueMaxPixels;
    valueFont.setPixelSize(size);
    while (size > kValueMinPixels
           && QFontMetrics(valueFont).horizontalAdvance(value) + unitWidth + 33 >= W) {
        --size;
        valueFont.setPixelSize(size);
    }
    const int valueWidth = QFontMetrics(valueFont).horizontalAdvance(value);
    p.setFont(valueFont);
    p.setPen(pal.color(QPalette::Text));
    p.drawText(QRect(QPoint(12, 27), QPoint(12 + valueWidth, 56)), Qt::AlignVCenter, value);
    p.setFont(font());
    p.setPen(pal.color(QPalette::PlaceholderText));
    p.drawText(QRect(QPoint(valueWidth + 20, 29),
                     QPoint(valueWidth + 19 + std::max(0, W - valueWidth - 32), 54)),
               Qt::AlignVCenter, unitShown);
}

void GraphStatistics::drawMarks(QPainter& p)
{
    if (hover >= 0 && hover < samples.size()) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(accent(), 1.5));
        p.setBrush(palette().color(QPalette::Base));
        p.drawEllipse(position(hover), 3, 3);
    }
}

void GraphStatistics::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF pos = event->position();
    const QRectF band = plotRect();
    const auto n = samples.size();
    if (n == 0 || !isEnabled() || !band.contains(pos)) {
        leave();
        return;
    }
    const double w = band.width();
    const double d = static_cast<double>(n - 1) - (kMaxSamples - 1) * (12 + w - pos.x()) / w;
    if (d < -0.5 || d > static_cast<double>(n) - 0.5) {
        leave();
        return;
    }
    hover = std::clamp(static_cast<int>(std::round(d)), 0, static_cast<int>(n - 1));
    const Sample& s = samples.at(hover);
    const QString text = header.toHtmlEscaped() + QLatin1String("<br>")
        + s.time.toString(QStringLiteral("HH:mm:ss")) + QString::fromUtf8(" \u00b7 ")
        + valueText(s.value).toHtmlEscaped() + QLatin1Char(' ') + unitText().toHtmlEscaped();
    QToolTip::showText(event->globalPosition().toPoint(), text, this);
    update();
}
