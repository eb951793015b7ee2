#pragma once

#include "look/graphwidget.h"
#include "sessions/monitorsnapshot.h"

#include <QList>
#include <QStringList>
#include <QTime>

// The scrolling per-second activity graph: one pushed sample of six rates a second [total, SELECT,
// UPDATE, INSERT, DELETE, other], newest at the right edge, drawn as stacked translucent bands by
// statement type (or one band of the total). No timer of its own. Two cached layers: the
// background (card, grid, Y labels, title, legend) survives pushes unless the scale changes; the
// composed layer adds the data and is rebuilt lazily at the next paint, so many pushes between two
// paints cost one rebuild. Mouse movement only draws the hover line over the composed layer.
class PlotterMoved : public GraphWidget
{
    Q_OBJECT

public:
    struct Sample
    {
        QList<double> values;
        QTime time;
    };

    // Samples a push carries: the total and the five statement types.
    static constexpr int kValueCount = 6;
    // One sample per 10 pixels; the widest graph keeps this many seconds.
    static constexpr int kMaxCapacity = 512;

    explicit PlotterMoved(QWidget* parent = nullptr);

    void setMaxY(int top);
    void setLabelsGraph(QString title, QString otherName);
    void setRateUnit(QString unit);
    void setBreakdownVisible(bool visible);

    [[nodiscard]] int capacity() const;
    [[nodiscard]] double spacing() const;
    [[nodiscard]] QRectF plotRect() const;
    [[nodiscard]] QColor color(int index) const;
    [[nodiscard]] QString unitText() const;

    // The oldest first; at most capacity().
    [[nodiscard]] const QList<Sample>& history() const { return samples; }
    [[nodiscard]] QString caption() const { return title; }
    // The legend's name of a statement type, 0 (SELECT) to 4 (the others).
    [[nodiscard]] QString seriesName(int index) const { return seriesNames.value(index); }
    [[nodiscard]] bool isBreakdownVisible() const { return breakdownVisible; }
    // The least top the scale keeps (setMaxY).
    [[nodiscard]] double baseTop() const { return baseMaxY; }

    // One sample of the six rates in the graph's order.
    void addRates(const StatementRates& rates);

public slots:
    void addValues(QList<double> values);
    void clearGraph();

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    // Keeps the newest samples the new width has room for.
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class tst_PlotterMoved;

    [[nodiscard]] double scaleCandidate() const;
    [[nodiscard]] double sampleX(qsizetype index, const QRectF& r, double s) const;
    // The strip that the hover line of a sample covers; a hover change repaints only the old and
    // the new strip over the cached layer.
    [[nodiscard]] QRect hoverStrip(int index) const;
    void setHover(int index);
    void drawBackground(QPainter& p) override;
    void drawData(QPainter& p) override;
    void drawMarks(QPainter& p) override;

    QList<Sample> samples;
    QString title;
    QString rateUnit = QStringLiteral("queries/s");
    QStringList seriesNames
        = {QStringLiteral("SELECT"), QStringLiteral("UPDATE"), QStringLiteral("INSERT"),
           QStringLiteral("DELETE"), QStringLiteral("Other")};
    double baseMaxY = 20;
    bool breakdownVisible = true;
};
