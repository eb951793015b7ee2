#pragma once

#include <QPixmap>
#include <QWidget>

class StyleEngine;

// What the live graphs share: two cached layers of the widget's pixel size and ratio, the scale's
// grow-and-shrink rule and the events that make the layers stale. The background layer holds what
// changes only with size, palette, font, language, theme, title or scale; the composed layer is
// the background plus the data. Both are rebuilt lazily at the next paint, so many pushes between
// two paints cost one rebuild, and a layer that no longer fits the widget is rebuilt whatever its
// flags say. Marks that follow the mouse or a selection are painted over the composed layer at
// every paint and never make a layer stale.
class GraphWidget : public QWidget
{
    Q_OBJECT

public:
    // The theme whose colours the graph draws with; without one (null) the defaults are used.
    void setStyleEngine(const StyleEngine* se);

    // The index of the sample or point under the mouse; -1 for none.
    [[nodiscard]] int hoveredIndex() const { return hover; }

protected:
    explicit GraphWidget(QWidget* parent);

    // Marks the composed layer stale, and the background layer too when background is true.
    void invalidate(bool background);
    // The scale rule of the live graphs: a candidate top above the current one is taken at once;
    // one below kShrinkShare of it only after kShrinkPushes such candidates in a row. True when
    // maxY changed.
    bool followTop(double candidate);
    // The rounded card with the palette's base colour and a soft outline, the whole widget large.
    void drawCard(QPainter& p) const;

    // The mouse left the graph: drops the hover mark with the cursor a hover may have set, and
    // hides the tool tip.
    void leave();

    void paintEvent(QPaintEvent* event) override;
    void leaveEvent(QEvent* event) override;
    // Drops the hover mark, its cursor and both layers.
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

    const StyleEngine* styleEngine = nullptr;
    double maxY = 1.0;
    int shrinkCount = 0;
    int hover = -1;
    bool dirty = true;
    bool staticDirty = true;
    // The composed layer and the background layer.
    QPixmap pixmap;
    QPixmap staticPixmap;

private:
    // What the layers and the marks show; called by the base only. The layer painters come
    // antialiased and with the widget's font; the marks painter is the widget's own, over the
    // composed layer, with no hint set.
    virtual void drawBackground(QPainter& p) = 0;
    virtual void drawData(QPainter& p) = 0;
    virtual void drawMarks(QPainter& p) = 0;

    void refreshLayers();
};
