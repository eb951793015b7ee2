#pragma once

#include "look/graphwidget.h"

#include <QList>
#include <QString>

// The per-statement time graph of a session view: one point per statement in statement order,
// its height the statement's elapsed milliseconds. No timer: the owner pushes values. Everything
// that depends only on the data and the size lives in the cached layers, which a push only marks
// stale; the next paint rebuilds them once, however many pushes came in between. Mouse movement
// repaints only the hover ring and the selection marker over them.
class Plotter : public GraphWidget
{
    Q_OBJECT

public:
    // The hit radius around a point's centre, in pixels.
    static constexpr double kHitRadius = 9.0;

    // se supplies the theme's session colours; without one the defaults are used.
    explicit Plotter(StyleEngine* se = nullptr, QWidget* parent = nullptr);

    void addPoints(QList<double> points);
    void setMaxY(int top);
    void setLabelGraph(QString text);
    void setSelectedPoint(int index);

    [[nodiscard]] QRectF plotRect() const;
    // The index of the drawable point within kHitRadius of pos (the nearest; the higher index on
    // a tie), or -1.
    [[nodiscard]] int pointAt(const QPointF& pos) const;
    [[nodiscard]] QPointF pointPosition(int index, const QRectF& plot) const;
    // The text of a Y-axis label for a value, in the default locale.
    [[nodiscard]] static QString labelText(double value);
    // Finite and not negative: a point that is drawn, hovered and clicked.
    [[nodiscard]] static bool drawable(double value);

    [[nodiscard]] const QList<double>& points() const { return values; }
    [[nodiscard]] double top() const { return maxY; }
    [[nodiscard]] int selectedPoint() const { return selected; }
    [[nodiscard]] int hoveredPoint() const { return hoveredIndex(); }
    [[nodiscard]] QString labelGraph() const { return title; }
    // How many times the composed layer has been drawn (tests count rebuilds with it).
    [[nodiscard]] int layerBuilds() const { return builds; }

public slots:
    void addPoint(double point);
    void clearGraph();

signals:
    void setIndexQuery(int index);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void drawBackground(QPainter& p) override;
    void drawData(QPainter& p) override;
    void drawMarks(QPainter& p) override;
    [[nodiscard]] QColor sectionColor(const QString& key, const char* fallback) const;

    QList<double> values;
    int baseMaxY = 5;
    QString title;
    int selected = -1;
    int builds = 0;
};
