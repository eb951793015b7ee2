#pragma once

#include "look/graphwidget.h"

#include <QList>
#include <QTime>

// A small statistics card: caption, the latest value in large type with its unit, and a sparkline
// of the last 60 values. It has no timer: its owner pushes one value a second. Two cached layers:
// the card and caption (rebuilt on caption, size, palette, language, font and enabled changes),
// and that plus the value and sparkline (rebuilt at the next paint after a push).
class GraphStatistics : public GraphWidget
{
    Q_OBJECT

public:
    struct Sample
    {
        double value = 0;
        QTime time;
    };
    enum Metric { connections = 0, queries = 1, upload = 2, download = 3 };
    Q_ENUM(Metric)

    // Sixty slots span the band, one a second: a minute of history.
    static constexpr int kMaxSamples = 60;

    explicit GraphStatistics(QWidget* parent = nullptr);

    void setHeader(QString header);
    void setUnit(QString unit);
    void setMetric(GraphStatistics::Metric metric);
    void addPoint(double value);
    void clearGraph();

    [[nodiscard]] QString unitText() const;
    [[nodiscard]] QString valueText(double value) const;
    [[nodiscard]] QRectF plotRect() const;
    [[nodiscard]] QPointF position(int index) const;
    [[nodiscard]] QColor accent() const;

    // The oldest first; at most kMaxSamples.
    [[nodiscard]] const QList<Sample>& history() const { return samples; }
    [[nodiscard]] QString caption() const { return header; }
    [[nodiscard]] Metric currentMetric() const { return metric; }

protected:
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    friend class tst_GraphStatistics;

    void drawBackground(QPainter& p) override;
    void drawData(QPainter& p) override;
    void drawMarks(QPainter& p) override;

    QList<Sample> samples;
    QString header;
    QString unit;
    Metric metric = connections;
};
