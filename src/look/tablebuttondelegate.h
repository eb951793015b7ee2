#pragma once

#include <QColor>
#include <QItemDelegate>
#include <QPalette>
#include <QPixmap>
#include <QTextLayout>

#include <optional>

class QStyle;
class StyleEngine;

// Plain text cells of the query tables. A text that does not fit is cut and gets a small "..."
// push button at the cell's right edge; releasing the mouse on it emits buttonClicked so that the
// view can show the whole value. Can also colour "(null)" markers and upper-case words and draw a
// proportional value bar behind the text.
class TableButtonDelegate : public QItemDelegate
{
    Q_OBJECT

public:
    // se supplies the theme colours; without one (null) the defaults are drawn.
    explicit TableButtonDelegate(const StyleEngine* se, QObject* parent = nullptr,
                                 bool drawText = true);

    void setTextColor(const QColor& color);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    // The text of a cell whose advance is at least the cell width less this does not fit.
    static constexpr int kFitMargin = 6;
    // The text a cell shows: the whole text when it fits, else the text elided to the width less
    // 10 with the ellipsis and the two characters before it dropped (the button stands in for
    // them). clipped tells which.
    [[nodiscard]] static QString cutText(const QString& text, const QFontMetrics& metrics,
                                         int cellWidth, bool* clipped);
    // Where the "..." button sits: 20 pixels wide, one pixel short of the cell's right edge.
    [[nodiscard]] static QRect buttonRect(const QRect& cell);
    // The length of the value bar in a cell of the given inner width; 0 when nothing is drawn.
    [[nodiscard]] static int barLength(double value, double barMax, int innerWidth);
    // The value bar of that length in a cell of the given inner rectangle: a strip along the
    // bottom, below the cell's line of text, kMinBarHeight to kMaxBarHeight pixels high.
    [[nodiscard]] static QRect barRect(const QRect& inner, int length, const QFontMetrics& metrics);
    // Thin enough to stay below the digits of a cell of the usual row height, thick enough to see.
    static constexpr int kMinBarHeight = 3;
    static constexpr int kMaxBarHeight = 6;

    int buttonState; // QStyle::State of the "..." button, shared by every clipped cell
    std::optional<QColor> textColor;
    bool colourNulls = false;
    bool drawText;
    int barColumn = -1;
    int barRole = Qt::DisplayRole;
    double barMax = 0.0;
    int upperColumn = -1;

    // Draws a cell's text exactly as drawDisplay does, shaping a plain one-line text only once.
    void drawCellText(QPainter* painter, const QStyleOptionViewItem& option, const QRect& rect,
                      const QString& text) const;

signals:
    void buttonClicked(const QModelIndex& index);

private:
    // Lays a one-line cell text out in textLayout when it is simple enough to be measured, cut
    // and drawn from that one layout; false otherwise. Sets clipped as cutText does, and shown to
    // the number of characters cutText would keep.
    [[nodiscard]] bool layOutLine(const QString& text, const QStyleOptionViewItem& option,
                                  bool* clipped, qsizetype* shown) const;
    // Draws the text of layOutLine as drawDisplay would draw the cut text: all of it for a shown
    // of -1, else its first shown characters.
    void drawLine(QPainter* painter, const QStyleOptionViewItem& option, const QRect& rect,
                  qsizetype shown) const;
    [[nodiscard]] static QRect cellTextRect(const QStyleOptionViewItem& option, const QRect& rect);
    // The view's palette with the text role in color, kept for the next cells.
    [[nodiscard]] const QPalette& textPalette(const QPalette& base, const QColor& color) const;
    // The "..." button of the given size in the current button state, kept for the next cells.
    [[nodiscard]] const QPixmap& buttonPixmap(const QSize& size, const QPainter* painter) const;

    const StyleEngine* se;
    mutable QTextLayout textLayout;
    mutable struct
    {
        QPalette coloured;
        qint64 baseKey = 0;
        QColor color;
        bool valid = false;
    } palettes;
    mutable struct
    {
        QPixmap pixmap;
        QSize size;
        int state = 0;
        const QStyle* style = nullptr;
        qreal ratio = 1.0;
    } button;
};
