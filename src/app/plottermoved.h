#pragma once

#include <QList>
#include <QPixmap>
#include <QStringList>
#include <QTime>
#include <QWidget>

class StyleEngine;

// The scrolling per-second activity graph: one pushed sample of six rates a second [total, SELECT,
// UPDATE, INSERT, DELETE, other], newest at the right edge, drawn as stacked translucent bands by
// statement type (or one band of the total). No timer of its own. Two cached layers: the
// background (card, grid, Y labels, title, legend) survives pushes unless the scale changes; the
// composed layer adds the data and is rebuilt lazily at the next paint, so many pushes between two
// paints cost one rebuild. Mouse movement only draws the hover line over the composed layer.
class PlotterMoved : public QWidget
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

    // The theme whose colours the graph draws with; without one (null) the defaults are used.
    void setStyleEngine(const StyleEngine* se);

    void setMaxY(int top);
    void setLabelsGraph(QString title, QString otherName);
    void setRateUnit(QString unit);
    void setBreakdownVisible(bool visible);

    [[nodiscard]] int capacity() const;
    [[nodiscard]] double spacing() const;
    [[nodiscard]] QRectF plotRect() const;
    [[nodiscard]] QColor color(int index) const;
    [[nodiscard]] QString unitText() const;

public slots:
    void addValues(QList<double> values);
    void clearGraph();

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    friend class tst_PlotterMoved;
    friend class tst_DatabaseMonitorPage;
    friend class tst_MainWindowLanguage;

    void refreshPixmap();
    void invalidate(bool background);

    const StyleEngine* styleEngine = nullptr;
    void leave();
    [[nodiscard]] double scaleCandidate() const;
    [[nodiscard]] double sampleX(qsizetype index, const QRectF& r, double s) const;
    // The strip that the hover line of a sample covers; a hover change repaints only the old and
    // the new strip over the cached layer.
    [[nodiscard]] QRect hoverStrip(int index) const;
    void setHover(int index);

    QList<Sample> samples;
    QPixmap pixmap;
    QPixmap staticPixmap;
    QString title;
    QString rateUnit = QStringLiteral("queries/s");
    QStringList seriesNames
        = {QStringLiteral("SELECT"), QStringLiteral("UPDATE"), QStringLiteral("INSERT"),
           QStringLiteral("DELETE"), QStringLiteral("Other")};
    double maxY = 20;
    double baseMaxY = 20;
    int shrinkCount = 0;
    int hover = -1;
    bool breakdownVisible = true;
    bool dirty = true;
    bool staticDirty = true;
};
