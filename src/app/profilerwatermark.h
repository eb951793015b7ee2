#pragma once

#include <QPixmap>
#include <QSvgRenderer>
#include <QWidget>

// The logo bird, faint, at the bottom of the profiler statistics page's summary column. The SVG is
// rendered only when the pixel size or the device pixel ratio changes.
class ProfilerWatermark : public QWidget
{
public:
    explicit ProfilerWatermark(QWidget* parent = nullptr);

    // Where the logo sits in a widget of this size: a square of side min(h - 24, w - 32), at most
    // 180, centred horizontally, its bottom 20 pixels above the bottom edge; empty when no room.
    [[nodiscard]] static QRect logoRect(QSize size);
    // The kept pixmap's side in device pixels.
    [[nodiscard]] static int pixmapSide(int side, qreal dpr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSvgRenderer renderer;
    QPixmap pixmap;
};
