#pragma once

#include <QList>
#include <QPixmap>
#include <QTime>
#include <QWidget>

class StyleEngine;

// A small statistics card: caption, the latest value in large type with its unit, and a sparkline
// of the last 60 values. It has no timer: its owner pushes one value a second. Two cached layers:
// the card and caption (rebuilt on caption, size, palette, language, font and enabled changes),
// and that plus the value and sparkline (rebuilt at the next paint after a push).
class GraphStatistics : public QWidget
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

    // The theme whose colours the graph draws with; without one (null) the defaults are used.
    void setStyleEngine(const StyleEngine* se);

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

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    friend class tst_GraphStatistics;
    friend class tst_DatabaseMonitorPage;
    friend class tst_MainWindowLanguage;

    void refreshPixmap();
    void invalidate(bool background);

    const StyleEngine* styleEngine = nullptr;
    void leave();

    QList<Sample> samples;
    QPixmap pixmap;
    QPixmap staticPixmap;
    QString header;
    QString unit;
    double maxY = 1.0;
    int shrinkCount = 0;
    int hover = -1;
    Metric metric = connections;
    bool dirty = true;
    bool staticDirty = true;
};
