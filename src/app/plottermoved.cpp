#include "app/plottermoved.h"

#include "look/graphscale.h"
#include "look/themelookup.h"

#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <cmath>

namespace {
// Graphs wider than this keep kMaxCapacity samples spread over the whole plot.
constexpr int kWideGraph = 5129;
// Pixels per sample below that width.
constexpr int kSamplePixels = 10;
// The raster engine's cost for one wide shape grows much faster than its width (a 512-sample band
// of a 5200-pixel graph costs several times its pieces together): bands are filled and edges
// stroked in short pieces of this many sample intervals. Fill pieces meet on the sample verticals,
// where their antialiased coverages add up to within one colour level; stroke pieces overlap in
// their round caps, which is how the round joins look anyway.
constexpr qsizetype kFillPiece = 8;
constexpr qsizetype kStrokePiece = 2;

// Calls fn(from, to) for consecutive index ranges [from, to] of n points, each spanning at most
// `size` intervals and sharing its last point with the next; one range [0, 0] for a single point.
template<typename Fn>
void forEachPiece(qsizetype n, qsizetype size, Fn fn)
{
    for (qsizetype from = 0; from < n; from += size) {
        const qsizetype to = std::min(from + size, n - 1);
        fn(from, to);
        if (to >= n - 1)
            break;
    }
}
// Time labels stand at least this far apart.
constexpr double kLabelDistance = 100;

const QString kTransactions = QStringLiteral("transactions/s");
} // namespace

PlotterMoved::PlotterMoved(QWidget* parent) : GraphWidget(parent)
{
    maxY = baseMaxY;
    setMinimumSize(300, 160);
    setFocusPolicy(Qt::NoFocus);
}

int PlotterMoved::capacity() const
{
    if (width() > kWideGraph)
        return kMaxCapacity;
    return std::max(2, width() / kSamplePixels);
}

double PlotterMoved::spacing() const
{
    const int divisor
        = width() > kWideGraph ? kMaxCapacity - 1 : std::max(1, width() / kSamplePixels - 1);
    return plotRect().width() / divisor;
}

QRectF PlotterMoved::plotRect() const
{
    const int a = std::max(28, fontMetrics().horizontalAdvance(graphscale::numberText(maxY, 0)));
    const int left = a + 20;
    return QRectF(left, 36, std::max(1, width() - left - 16), std::max(1, height() - 85));
}

QColor PlotterMoved::color(int index) const
{
    static const struct
    {
        const char* key;
        const char* light;
        const char* dark;
    } series[] = {{"select_clr", "#2876c7", "#83bfff"},
                  {"update_clr", "#a4720b", "#e9c46b"},
                  {"insert_clr", "#c85e70", "#df8897"},
                  {"delete_clr", "#35845a", "#83cda4"},
                  {"other_clr", "#8053b2", "#c3a2ee"}};
    const int i = std::clamp(index, 0, 4);
    return themeSectionColor(styleEngine, ThemeSection::statisticsGraph,
                             QLatin1String(series[i].key), this, series[i].light, series[i].dark);
}

QString PlotterMoved::unitText() const
{
    return rateUnit == kTransactions ? tr("transactions/s") : tr("queries/s");
}

void PlotterMoved::addRates(const StatementRates& rates)
{
    addValues(QList<double> {rates.all, rates.selects, rates.updates, rates.inserts, rates.deletes,
                             rates.other});
}

void PlotterMoved::addValues(QList<double> values)
{
    if (values.size() != kValueCount)
        return;
    for (const double v : std::as_const(values)) {
        if (!std::isfinite(v) || v < 0)
            return;
    }
    samples.append({values, QTime::currentTime()});
    const int cap = capacity();
    if (samples.size() > cap)
        samples.remove(0, samples.size() - cap);

    // The Y labels are part of the background.
    const bool rescaled = followTop(scaleCandidate());
    hover = -1;
    invalidate(rescaled);
}

void PlotterMoved::clearGraph()
{
    samples.clear();
    maxY = baseMaxY;
    shrinkCount = 0;
    hover = -1;
    invalidate(true);
}

void PlotterMoved::setMaxY(int top)
{
    baseMaxY = maxY = std::max(1, top);
    shrinkCount = 0;
    maxY = scaleCandidate();
    invalidate(true);
}

void PlotterMoved::setLabelsGraph(QString text, QString otherName)
{
    if (text == title && (otherName.isEmpty() || otherName == seriesNames.at(4)))
        return;
    title = text;
    if (!otherName.isEmpty())
        seriesNames[4] = otherName;
    invalidate(true);
}

void PlotterMoved::setRateUnit(QString unit)
{
    if (unit == rateUnit)
        return;
    rateUnit = unit;
    invalidate(false);
}

void PlotterMoved::setBreakdownVisible(bool visible)
{
    if (visible == breakdownVisible)
        return;
    breakdownVisible = visible;
    clearGraph();
    invalidate(true);
}

double PlotterMoved::scaleCandidate() const
{
    double m = 0;
    for (const Sample& s : samples)
        m = std::max(m, s.values.at(0));
    const double top = std::max(graphscale::withHeadroom(m), baseMaxY);
    const double tick = top <= 1 ? 0.25 : top / 4;
    return graphscale::niceTop(top, tick);
}

double PlotterMoved::sampleX(qsizetype index, const QRectF& r, double s) const
{
    return r.right() - static_cast<double>(samples.size() - 1 - index) * s;
}

void PlotterMoved::drawBackground(QPainter& p)
{
    const int H = height();
    const QPalette pal = palette();
    const QRectF r = plotRect();
    const QFontMetrics fm = fontMetrics();

    drawCard(p);
    QColor grid = pal.color(QPalette::Mid);
    grid.setAlpha(80);
    const int h = fm.height();
    for (int i = 0; i <= 4; ++i) {
        const double y = r.top() + r.height() - r.height() * i * 0.25;
        p.setPen(QPen(grid, 1));
        p.drawLine(QPointF(r.left(), y), QPointF(r.right(), y));
        p.setPen(pal.color(QPalette::PlaceholderText));
        p.drawText(QRectF(4, y - h / 2.0, r.left() - 12, h), Qt::AlignRight | Qt::AlignVCenter,
                   graphscale::numberText(i * 0.25 * maxY, 0));
    }

    QFont bold = font();
    bold.setWeight(QFont::Bold);
    p.setFont(bold);
    p.setPen(pal.color(QPalette::Text));
    const QString elided
        = QFontMetrics(bold).elidedText(title, Qt::ElideRight, static_cast<int>(0.58 * r.width()));
    p.drawText(QRectF(r.left(), 5, 0.58 * r.width(), 25), Qt::AlignLeft | Qt::AlignVCenter, elided);

    if (breakdownVisible) {
        p.setFont(font());
        double x = r.left();
        for (int j = 0; j < 5; ++j) {
            p.setPen(Qt::NoPen);
            p.setBrush(color(j));
            p.drawEllipse(QPointF(x + 4, H - 14), 3.5, 3.5);
            const int nameWidth = fm.horizontalAdvance(seriesNames.at(j));
            p.setPen(pal.color(QPalette::Text));
            p.setBrush(Qt::NoBrush);
            p.drawText(QRectF(x + 14, H - 24, nameWidth, 20), Qt::AlignVCenter, seriesNames.at(j));
            x += nameWidth + 32;
        }
    }
}

void PlotterMoved::drawData(QPainter& p)
{
    const int W = width();
    const QPalette pal = palette();
    const QRectF r = plotRect();
    const double s = spacing();
    const QFontMetrics fm = fontMetrics();

    const auto n = samples.size();
    const double latest = n > 0 ? samples.last().values.at(0) : 0.0;
    const QString headerText = graphscale::numberText(latest, rateUnit == kTransactions ? 1 : 0)
        + QLatin1Char(' ') + unitText();
    p.setPen(pal.color(QPalette::Text));
    p.drawText(QRectF(r.left() + 0.6 * r.width(), 5, 0.4 * r.width(), 25),
               Qt::AlignRight | Qt::AlignVCenter,
               fm.elidedText(headerText, Qt::ElideRight, static_cast<int>(0.4 * r.width())));

    // Time labels from the newest backwards, at least kLabelDistance apart and never two alike.
    p.setPen(pal.color(QPalette::PlaceholderText));
    const qsizetype stride = std::max(1, static_cast<int>(std::ceil(kLabelDistance / s)));
    int limit = W;
    QString previous;
    const int rLeft = static_cast<int>(r.left());
    const int rRight = static_cast<int>(r.right());
    for (qsizetype i = n - 1; i >= 0; i -= stride) {
        const QString text = samples.at(i).time.toString(QStringLiteral("HH:mm:ss"));
        if (text == previous)
            continue;
        const int t = fm.horizontalAdvance(text);
        int u = rLeft;
        if (rRight - t > u) {
            u = static_cast<int>(std::round(sampleX(i, r, s))) - t / 2;
            u = std::clamp(u, rLeft, rRight - t);
        }
        if (u + t + 9 < limit) {
            p.drawText(QRectF(u, r.bottom() + 2, t, 18), Qt::AlignVCenter, text);
            limit = u;
            previous = text;
        }
    }

    if (n > 0) {
        p.save();
        p.setClipRect(r);
        const auto yOf = [&](double v) { return r.top() + r.height() - v / maxY * r.height(); };
        const int seriesCount = breakdownVisible ? 5 : 1;
        QList<double> baseline(n, 0.0);
        QPolygonF upper(n);
        QPolygonF piece;
        piece.reserve(2 * (kFillPiece + 1));
        for (int j = 0; j < seriesCount; ++j) {
            bool hasHeight = false;
            QPolygonF lower(n);
            for (qsizetype i = 0; i < n; ++i) {
                const QList<double>& v = samples.at(i).values;
                const double x = sampleX(i, r, s);
                lower[i] = QPointF(x, yOf(baseline.at(i)));
                const double top = (!breakdownVisible || j == 4)
                    ? v.at(0)
                    : std::min(v.at(0), baseline.at(i) + v.at(j + 1));
                upper[i] = QPointF(x, yOf(top));
                if (top > baseline.at(i))
                    hasHeight = true;
                baseline[i] = top;
            }
            if (j > 0 && !hasHeight)
                continue;
            const QColor colour = color(j);
            QColor fill = colour;
            fill.setAlpha(32);
            // The band: upper points, then the lower ones backwards.
            p.setPen(Qt::NoPen);
            p.setBrush(fill);
            forEachPiece(n, kFillPiece, [&](qsizetype from, qsizetype to) {
                piece.clear();
                for (qsizetype i = from; i <= to; ++i)
                    piece.append(upper.at(i));
                for (qsizetype i = to; i >= from; --i)
                    piece.append(lower.at(i));
                p.drawPolygon(piece, Qt::OddEvenFill);
            });
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(colour, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            if (n > 1) {
                forEachPiece(n, kStrokePiece, [&](qsizetype from, qsizetype to) {
                    p.drawPolyline(upper.constData() + from, static_cast<int>(to - from + 1));
                });
            }
            if (n == 1 && hasHeight) {
                p.setPen(Qt::NoPen);
                p.setBrush(colour);
                p.drawEllipse(upper.first(), 2, 2);
            }
        }
        p.restore();
    }
}

QRect PlotterMoved::hoverStrip(int index) const
{
    const QRectF r = plotRect();
    const double x = r.right() - spacing() * static_cast<double>(samples.size() - 1 - index);
    return QRect(static_cast<int>(std::floor(x)) - 2, static_cast<int>(std::floor(r.top())) - 1, 5,
                 static_cast<int>(std::ceil(r.height())) + 3);
}

void PlotterMoved::setHover(int index)
{
    if (index == hover)
        return;
    if (hover >= 0 && hover < samples.size())
        update(hoverStrip(hover));
    hover = index;
    if (hover >= 0)
        update(hoverStrip(hover));
}

void PlotterMoved::drawMarks(QPainter& p)
{
    const auto n = samples.size();
    if (hover >= 0 && hover < n) {
        const QRectF r = plotRect();
        const double x = r.right() - spacing() * static_cast<double>(n - 1 - hover);
        QColor line = palette().color(QPalette::Text);
        line.setAlpha(100);
        p.setPen(QPen(line, 1, Qt::DashLine));
        p.drawLine(QPointF(x, r.top()), QPointF(x, r.bottom()));
    }
}

void PlotterMoved::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF pos = event->position();
    const QRectF r = plotRect();
    const auto n = samples.size();
    if (n > 0 && r.contains(pos)) {
        const qsizetype index
            = n - 1 - static_cast<qsizetype>(std::round((r.right() - pos.x()) / spacing()));
        if (index >= 0 && index < n) {
            setHover(static_cast<int>(index));
            const Sample& sample = samples.at(index);
            QString text = sample.time.toString(QStringLiteral("HH:mm:ss")) + QLatin1String("<br>")
                + graphscale::numberText(sample.values.at(0), 0) + QLatin1Char(' ')
                + unitText().toHtmlEscaped();
            if (breakdownVisible) {
                for (int j = 0; j < 5; ++j)
                    text += QLatin1String("<br>") + seriesNames.at(j).toHtmlEscaped()
                        + QLatin1String(": ") + graphscale::numberText(sample.values.at(j + 1), 0);
            }
            QToolTip::showText(event->globalPosition().toPoint(), text, this);
            return;
        }
    }
    leave();
}

void PlotterMoved::resizeEvent(QResizeEvent* event)
{
    const int cap = capacity();
    if (samples.size() > cap)
        samples.remove(0, samples.size() - cap);
    GraphWidget::resizeEvent(event);
}
