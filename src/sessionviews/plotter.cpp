#include "sessionviews/plotter.h"

#include "look/graphscale.h"
#include "look/styleengine.h"

#include <QLocale>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// The five Y labels stand at these shares of the top.
constexpr int kLabelCount = 5;
constexpr double kLabelStep = 0.25;

} // namespace

Plotter::Plotter(StyleEngine* se, QWidget* parent) : GraphWidget(parent)
{
    styleEngine = se;
    maxY = baseMaxY;
    const QColor background
        = StyleEngine::uiColor(QStringLiteral("plot_background_clr"), QColor(Qt::white));
    QPalette pal = palette();
    pal.setBrush(QPalette::All, QPalette::Window, background);
    setPalette(pal);
    setMinimumSize(300, 100);
    setAutoFillBackground(true);
    setFocusPolicy(Qt::NoFocus);
}

bool Plotter::drawable(double value)
{
    return std::isfinite(value) && value >= 0;
}

QString Plotter::labelText(double value)
{
    return QLocale().toString(value, 'g', 4);
}

QColor Plotter::sectionColor(const QString& key, const char* fallback) const
{
    if (styleEngine) {
        const auto it = styleEngine->session_tab.constFind(key);
        if (it != styleEngine->session_tab.constEnd()) {
            const QColor colour = QColor::fromString(*it);
            if (colour.isValid())
                return colour;
        }
    }
    return QColor::fromString(QLatin1String(fallback));
}

void Plotter::addPoint(double point)
{
    addPoints({point});
}

void Plotter::addPoints(QList<double> points)
{
    if (points.isEmpty())
        return;
    const double oldTop = maxY;
    for (const double v : std::as_const(points)) {
        if (drawable(v))
            maxY = std::max(maxY, v);
    }
    values.append(points);
    hover = -1;
    unsetCursor();
    // The Y labels are part of the background; the top only grows here.
    invalidate(maxY > oldTop);
}

void Plotter::clearGraph()
{
    values.clear();
    maxY = baseMaxY;
    selected = -1;
    hover = -1;
    invalidate(true);
}

void Plotter::setMaxY(int top)
{
    baseMaxY = top <= 0 ? 1 : top;
    maxY = baseMaxY;
    for (const double v : std::as_const(values)) {
        if (drawable(v))
            maxY = std::max(maxY, v);
    }
    invalidate(true);
}

void Plotter::setLabelGraph(QString text)
{
    title = std::move(text);
    invalidate(true);
}

void Plotter::setSelectedPoint(int index)
{
    if (index == selected)
        return;
    selected = index;
    update();
}

QRectF Plotter::plotRect() const
{
    const QFontMetrics fm = fontMetrics();
    const double h = fm.height();
    int labelWidth = 0;
    for (int i = 0; i < kLabelCount; ++i)
        labelWidth = std::max(labelWidth, fm.horizontalAdvance(labelText(i * kLabelStep * maxY)));
    const double a = labelWidth;
    return QRectF(a + 10, h + 7, width() - (a + 10) - 8, height() - (h + 7) - 0.5 * h - 3);
}

QPointF Plotter::pointPosition(int index, const QRectF& plot) const
{
    const auto n = double(values.size());
    const double value = values.value(index);
    return {plot.left() + (index + 0.5) * plot.width() / n,
            plot.top() + plot.height() - value / maxY * plot.height()};
}

int Plotter::pointAt(const QPointF& pos) const
{
    const QRectF r = plotRect();
    if (values.isEmpty() || r.width() <= 0 || r.height() <= 0)
        return -1;
    const auto n = values.size();
    const double step = r.width() / double(n);
    const double first = std::ceil((pos.x() - kHitRadius - r.left()) / step - 0.5);
    const double last = std::floor((pos.x() + kHitRadius - r.left()) / step - 0.5);
    if (!(first <= last) || last < 0 || first > double(n - 1))
        return -1;
    const auto from = qsizetype(std::max(first, 0.0));
    const auto to = qsizetype(std::min(last, double(n - 1)));
    int best = -1;
    double bestDistance = kHitRadius * kHitRadius;
    for (qsizetype i = from; i <= to; ++i) {
        if (!drawable(values.at(i)))
            continue;
        const QPointF centre = pointPosition(int(i), r);
        const double dx = centre.x() - pos.x();
        const double dy = centre.y() - pos.y();
        const double d2 = dx * dx + dy * dy;
        // Ascending indexes: the later of two equal distances wins.
        if (d2 <= bestDistance) {
            bestDistance = d2;
            best = int(i);
        }
    }
    return best;
}

void Plotter::drawBackground(QPainter& painter)
{
    painter.fillRect(rect(), palette().color(QPalette::Window));
    const QRectF r = plotRect();
    if (r.width() <= 0 || r.height() <= 0)
        return;

    const double h = fontMetrics().height();
    const QColor text = palette().color(QPalette::WindowText);
    const QColor frame = sectionColor(QStringLiteral("border_graph_clr"), "#808080");
    QColor grid = frame;
    grid.setAlpha(90);

    painter.setPen(text);
    painter.drawText(QRectF(5, 0, width() - 10, r.top() - 3), Qt::AlignLeft | Qt::AlignVCenter,
                     title);

    for (int i = 0; i < kLabelCount; ++i) {
        const double y = r.top() + r.height() - r.height() * (i * kLabelStep);
        painter.setPen(grid);
        painter.drawLine(QPointF(r.left(), y), QPointF(r.right(), y));
        painter.setPen(text);
        painter.drawText(QRectF(2, y - 0.5 * h, r.left() - 6, h), Qt::AlignRight | Qt::AlignVCenter,
                         labelText(maxY * (i * kLabelStep)));
    }

    painter.setPen(frame);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(r);
}

void Plotter::drawData(QPainter& painter)
{
    ++builds;
    const QRectF r = plotRect();
    if (r.width() <= 0 || r.height() <= 0)
        return;

    const qreal dpr = devicePixelRatioF();
    const QColor dot = sectionColor(QStringLiteral("graph_clr"), "#2485fd");
    QColor line = dot;
    line.setAlpha(155);

    // A session can hold far more statements than the graph has pixels. Within one device
    // pixel column the line only needs where it enters, its lowest and highest points and where
    // it leaves; the dots are one pre-drawn stamp, skipped where it would land on the last one.
    const double columnWidth = 1.0 / dpr;
    QPolygonF run;
    QList<QLineF> segments;
    std::vector<qsizetype> column; // drawable indexes of the current pixel column
    qint64 columnKey = std::numeric_limits<qint64>::min();
    const auto closeColumn = [&]() {
        if (column.empty())
            return;
        qsizetype low = column.front();
        qsizetype high = column.front();
        for (const qsizetype i : column) {
            if (values.at(i) < values.at(low))
                low = i;
            if (values.at(i) > values.at(high))
                high = i;
        }
        std::array<qsizetype, 4> keep = {column.front(), low, high, column.back()};
        std::sort(keep.begin(), keep.end());
        for (std::size_t k = 0; k < keep.size(); ++k) {
            if (k == 0 || keep[k] != keep[k - 1])
                run.append(pointPosition(int(keep[k]), r));
        }
        column.clear();
    };
    const auto closeRun = [&]() {
        closeColumn();
        // Segments, not one polyline: a long zig-zag stroked as one outline costs far more to
        // fill than the same segments stroked one by one.
        for (qsizetype k = 1; k < run.size(); ++k)
            segments.append(QLineF(run.at(k - 1), run.at(k)));
        run.clear();
    };
    // With more statements than pixel columns the line is a dense band in which a pen of 1.25
    // and an aliased one of a single device pixel look alike; only the latter is cheap to draw
    // (antialiased, the band of a long session takes the raster engine a good part of a second).
    const bool dense = double(values.size()) > r.width() * dpr;
    QPen linePen(line, dense ? 1.0 : 1.25);
    linePen.setCosmetic(dense);
    painter.setPen(linePen);
    painter.setBrush(Qt::NoBrush);
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (!drawable(values.at(i))) {
            closeRun();
            columnKey = std::numeric_limits<qint64>::min();
            continue;
        }
        const auto key = qint64(std::floor(pointPosition(int(i), r).x() / columnWidth));
        if (key != columnKey)
            closeColumn();
        columnKey = key;
        column.push_back(i);
    }
    closeRun();
    painter.setRenderHint(QPainter::Antialiasing, !dense);
    painter.drawLines(segments);
    painter.setRenderHint(QPainter::Antialiasing);

    constexpr double kDotDiameter = 5.0;
    const int stampSide = int(std::ceil((kDotDiameter + 2) * dpr));
    QPixmap stamp(stampSide, stampSide);
    stamp.setDevicePixelRatio(dpr);
    stamp.fill(Qt::transparent);
    {
        QPainter dotPainter(&stamp);
        dotPainter.setRenderHint(QPainter::Antialiasing);
        dotPainter.setPen(Qt::NoPen);
        dotPainter.setBrush(dot);
        const double half = stampSide / dpr / 2;
        dotPainter.drawEllipse(QPointF(half, half), kDotDiameter / 2, kDotDiameter / 2);
    }
    const double half = stampSide / dpr / 2;
    QPoint lastDevice(std::numeric_limits<int>::min(), 0);
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (!drawable(values.at(i)))
            continue;
        const QPointF centre = pointPosition(int(i), r);
        const QPoint device(int(std::lround(centre.x() * dpr)), int(std::lround(centre.y() * dpr)));
        if (device == lastDevice)
            continue;
        lastDevice = device;
        painter.drawPixmap(QPointF(device.x() / dpr - half, device.y() / dpr - half), stamp);
    }
}

void Plotter::drawMarks(QPainter& painter)
{
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r = plotRect();
    if (r.width() <= 0 || r.height() <= 0)
        return;
    const auto valid = [this](int index) {
        return index >= 0 && index < values.size() && drawable(values.at(index));
    };
    if (valid(hover) && hover != selected) {
        painter.setPen(QPen(sectionColor(QStringLiteral("mouse_line_graph_clr"), "grey"), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(pointPosition(hover, r), 5.0, 5.0);
    }
    if (valid(selected)) {
        const QColor marker = sectionColor(QStringLiteral("line_graph_cur_clr"), "#ff0000");
        painter.setPen(QPen(marker, 2));
        painter.setBrush(marker);
        painter.drawEllipse(pointPosition(selected, r), 4.0, 4.0);
    }
}

void Plotter::mouseMoveEvent(QMouseEvent* event)
{
    const int index = pointAt(event->position());
    if (index == hover)
        return;
    hover = index;
    setCursor(index >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

void Plotter::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const int index = pointAt(event->position());
    if (index >= 0)
        emit setIndexQuery(index);
}
