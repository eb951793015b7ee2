#include "look/tablebuttondelegate.h"

#include "look/styleengine.h"

#include <QApplication>
#include <QGlyphRun>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace {

QColor sqlTabColor(const StyleEngine* se, const QString& key, const char* fallback)
{
    const QString text = se ? se->sql_tab.value(key) : QString();
    return QColor::fromString(text.isEmpty() ? QString::fromLatin1(fallback) : text);
}

QColor generalColor(const StyleEngine* se, const QString& key, const char* fallback)
{
    const QString text = se ? se->general.value(key) : QString();
    return QColor::fromString(text.isEmpty() ? QString::fromLatin1(fallback) : text);
}

bool fits(const QString& text, const QFontMetrics& metrics, int cellWidth, int* advance = nullptr)
{
    const int width = metrics.horizontalAdvance(text);
    if (advance)
        *advance = width;
    return width < cellWidth - TableButtonDelegate::kFitMargin;
}

// A text longer than this many characters is first measured by a prefix of a few times the
// characters that fill the cell, so that a huge value costs no more to paint than the cell shows.
constexpr int fullMeasureChars = 256;
// Eliding looks at this many characters past the guessed end of what fits.
constexpr qsizetype elideSpareChars = 4;
// The prefix holds this many times the characters of average width that fill the cell.
constexpr int prefixWidthFactor = 4;

// Whether text fits a cell, as fits() says; measured is set to the text that decided: a prefix too
// wide for the cell decides for the whole text (and what the cell shows lies within it), while a
// prefix that fits (narrow or zero-width characters) says nothing, and the whole text is measured.
bool fitsCell(const QString& text, const QFontMetrics& metrics, int cellWidth, QString* measured,
              int* advance = nullptr)
{
    if (text.size() > fullMeasureChars) {
        const qsizetype prefix
            = std::max<qsizetype>(fullMeasureChars,
                                  qsizetype(prefixWidthFactor) * std::max(cellWidth, 1)
                                      / std::max(metrics.averageCharWidth(), 1));
        if (prefix < text.size()) {
            *measured = text.left(prefix);
            if (!fits(*measured, metrics, cellWidth, advance))
                return false;
        }
    }
    *measured = text;
    return fits(text, metrics, cellWidth, advance);
}

bool startsUpperCase(const QString& text)
{
    if (text.isEmpty())
        return false;
    const QChar first = text.front();
    if (first.unicode() < 128)
        return first >= QLatin1Char('A') && first <= QLatin1Char('Z');
    return first.category() == QChar::Letter_Uppercase;
}

void setTextRole(QPalette& palette, const QColor& color)
{
    palette.setColor(QPalette::All, QPalette::Text, color);
}

// Fills a selected cell's background and sets the pen for its text, in the colour group of the
// cell's state, as the item delegate does.
void prepareTextPen(QPainter* painter, const QStyleOptionViewItem& option, const QRect& rect)
{
    QPalette::ColorGroup group
        = option.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
    if (group == QPalette::Normal && !(option.state & QStyle::State_Active))
        group = QPalette::Inactive;
    if (option.state & QStyle::State_Selected) {
        painter->fillRect(rect, option.palette.brush(group, QPalette::Highlight));
        painter->setPen(option.palette.color(group, QPalette::HighlightedText));
    } else {
        painter->setPen(option.palette.color(group, QPalette::Text));
    }
}

} // namespace

TableButtonDelegate::TableButtonDelegate(const StyleEngine* se, QObject* parent, bool drawText)
    : QItemDelegate(parent), buttonState(QStyle::State_Enabled), drawText(drawText), se(se)
{ }

void TableButtonDelegate::setTextColor(const QColor& color)
{
    textColor = color;
}

QString TableButtonDelegate::cutText(const QString& text, const QFontMetrics& metrics,
                                     int cellWidth, bool* clipped)
{
    QString measured;
    int advance = 0;
    const bool cut = !fitsCell(text, metrics, cellWidth, &measured, &advance);
    if (clipped)
        *clipped = cut;
    if (!cut)
        return text;
    // Elision keeps the longest start that fits with the ellipsis, so it needs no more of the
    // text than a start wider than the cell: one guessed from the text's own average advance,
    // with a few characters to spare. A guess that still fits is no use; then the whole text.
    QString shown;
    const qsizetype guess = advance > 0
        ? qsizetype(qint64(measured.size()) * cellWidth / advance) + elideSpareChars
        : measured.size();
    if (guess < measured.size()) {
        const QString start = measured.left(guess);
        shown = metrics.elidedText(start, Qt::ElideRight, cellWidth - 10);
        if (shown == start)
            shown.clear();
    }
    if (shown.isEmpty())
        shown = metrics.elidedText(measured, Qt::ElideRight, cellWidth - 10);
    if (shown.size() >= 3)
        shown.chop(3);
    return shown;
}

QRect TableButtonDelegate::buttonRect(const QRect& cell)
{
    return QRect(cell.left() + cell.width() - 21, cell.top(), 20, cell.height());
}

QRect TableButtonDelegate::barRect(const QRect& inner, int length, const QFontMetrics& metrics)
{
    // A bar behind the digits cut them where it ended ("1|21981") and dimmed those on it: it is a
    // strip along the cell's bottom, below the line of text centred in the cell.
    const int textBottom = inner.top() + (inner.height() + metrics.height()) / 2;
    const int height = std::clamp(inner.bottom() - textBottom, kMinBarHeight, kMaxBarHeight);
    return QRect(inner.left(), inner.bottom() + 1 - height, length, height);
}

int TableButtonDelegate::barLength(double value, double barMax, int innerWidth)
{
    // A bar needs a positive scale and a real value: 0 or a negative maximum, NaN or infinity
    // would otherwise reach an int conversion that is undefined.
    if (innerWidth <= 0 || !(barMax > 0.0) || !std::isfinite(barMax) || !std::isfinite(value))
        return 0;
    const double length = value * innerWidth / barMax;
    if (!std::isfinite(length) || length >= innerWidth)
        return innerWidth;
    if (length <= 0.0)
        return 0;
    return int(length);
}

void TableButtonDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const
{
    bool clipped = false;
    const QString whole = index.data(Qt::DisplayRole).toString();
    qsizetype shown = 0;
    const bool laidOut = drawText && layOutLine(whole, option, &clipped, &shown);
    const QString text = laidOut
        ? (clipped ? whole.left(shown) : whole)
        : cutText(whole, option.fontMetrics, option.rect.width(), &clipped);

    QStyleOptionViewItem opt = option;
    if (textColor)
        opt.palette = textPalette(option.palette, *textColor);
    if (colourNulls && text == QLatin1String("(null)"))
        setTextRole(opt.palette, sqlTabColor(se, QStringLiteral("data_null_txt_clr"), "#8cc7c3"));
    if (upperColumn != -1 && upperColumn == index.column() && startsUpperCase(text))
        setTextRole(opt.palette,
                    sqlTabColor(se, QStringLiteral("profile_upper_txt_clr"), "#800000"));

    drawBackground(painter, opt, index);

    if (barColumn != -1 && barColumn == index.column()) {
        const QColor bar = generalColor(se, QStringLiteral("table_bar_clr"), "#58b3e3");
        painter->setBrush(bar);
        painter->setPen(bar);
        const QRect inner = option.rect.adjusted(2, 2, -2, -2);
        bool ok = false;
        double value = index.data(barRole).toDouble(&ok);
        if (!ok)
            value = 0.0;
        const int length = barLength(value, barMax, inner.width());
        if (length > 0)
            painter->drawRoundedRect(barRect(inner, length, option.fontMetrics), 1.0, 1.0,
                                     Qt::AbsoluteSize);
    }

    if (laidOut)
        drawLine(painter, opt, option.rect, clipped ? shown : -1);
    else if (drawText)
        drawCellText(painter, opt, option.rect, text);
    drawFocus(painter, opt, option.rect);

    if (clipped)
        painter->drawPixmap(buttonRect(option.rect).topLeft(),
                            buttonPixmap(buttonRect(option.rect).size(), painter));
}

void TableButtonDelegate::drawCellText(QPainter* painter, const QStyleOptionViewItem& option,
                                       const QRect& rect, const QString& text) const
{
    // The text is drawn as QItemDelegate::drawDisplay draws it, but from a layout that keeps its
    // glyphs: drawDisplay's layout drops them when the layout ends and shapes the text a second
    // time to draw it. Texts with line breaks, texts being edited and texts that need eliding are
    // left to drawDisplay.
    if ((option.state & QStyle::State_Editing) || text.contains(u'\n')
        || text.contains(QChar::LineSeparator)) {
        drawDisplay(painter, option, rect, text);
        return;
    }
    prepareTextPen(painter, option, rect);
    if (text.isEmpty())
        return;

    const QWidget* widget = option.widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect textRect = rect.adjusted(margin, 0, -margin, 0);
    QTextOption textOption;
    textOption.setWrapMode(option.features & QStyleOptionViewItem::WrapText
                               ? QTextOption::WordWrap
                               : QTextOption::ManualWrap);
    textOption.setTextDirection(option.direction);
    textOption.setAlignment(QStyle::visualAlignment(option.direction, option.displayAlignment));
    textLayout.setCacheEnabled(true);
    textLayout.setTextOption(textOption);
    textLayout.setFont(option.font);
    textLayout.setText(text);
    qreal height = 0;
    qreal widthUsed = 0;
    textLayout.beginLayout();
    for (QTextLine line = textLayout.createLine(); line.isValid(); line = textLayout.createLine()) {
        line.setLineWidth(textRect.width());
        line.setPosition(QPointF(0, height));
        height += line.height();
        widthUsed = std::max(widthUsed, line.naturalTextWidth());
    }
    textLayout.endLayout();
    if (textRect.width() < widthUsed || textRect.height() < height) {
        drawDisplay(painter, option, rect, text);
        return;
    }
    const QRect layoutRect = QStyle::alignedRect(option.direction, option.displayAlignment,
                                                 QSize(textRect.width(), int(height)), textRect);
    textLayout.draw(painter, layoutRect.topLeft(), {}, layoutRect);
}

bool TableButtonDelegate::layOutLine(const QString& text, const QStyleOptionViewItem& option,
                                     bool* clipped, qsizetype* shown) const
{
    // One shaping of the whole text serves measuring, cutting and drawing it, for the common cell:
    // one line, left to right and left-aligned, of characters that are each a grapheme of their
    // own and take part in no bidirectional reordering (U+0020 to U+02FF). The cut follows
    // QFontMetrics::elidedText: the longest start that leaves room for the ellipsis, of which
    // cutText then drops the ellipsis and two characters.
    const Qt::Alignment horizontal = option.displayAlignment & Qt::AlignHorizontal_Mask;
    if ((option.state & QStyle::State_Editing) || option.direction != Qt::LeftToRight
        || (horizontal != Qt::AlignLeft && horizontal != Qt::AlignLeading)
        || text.size() > fullMeasureChars)
        return false;
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x2FF)
            return false;
    }
    const QChar ellipsis(0x2026);
    if (!option.fontMetrics.inFont(ellipsis))
        return false;

    const QRect textRect = cellTextRect(option, option.rect);
    QTextOption textOption;
    textOption.setWrapMode(QTextOption::ManualWrap);
    textOption.setTextDirection(Qt::LeftToRight);
    textOption.setAlignment(QStyle::visualAlignment(option.direction, option.displayAlignment));
    textLayout.setCacheEnabled(true);
    textLayout.setTextOption(textOption);
    textLayout.setFont(option.font);
    textLayout.setText(text);
    textLayout.beginLayout();
    QTextLine line = textLayout.createLine();
    if (!line.isValid()) {
        textLayout.endLayout();
        return false;
    }
    line.setLineWidth(textRect.width());
    line.setPosition(QPointF(0, 0));
    textLayout.endLayout();

    // A line higher than the cell, or a fitting text a fraction of a pixel too wide for the
    // cell's text area, is elided by drawDisplay: that stays drawDisplay's business.
    if (line.height() > textRect.height())
        return false;
    const int width = option.rect.width();
    *clipped = qRound(line.horizontalAdvance()) >= width - kFitMargin;
    if (!*clipped)
        return line.naturalTextWidth() <= textRect.width();
    const qreal available = (width - 10) - QFontMetricsF(option.font).horizontalAdvance(ellipsis);
    if (available < 0)
        return false;
    // The first character end at or past the available width (or the text's last character);
    // the ends grow from left to right, so a binary search finds it.
    const qreal start = line.cursorToX(0);
    qsizetype low = 1;
    qsizetype high = text.size();
    while (low < high) {
        const qsizetype middle = low + (high - low) / 2;
        if (line.cursorToX(int(middle)) - start < available)
            low = middle + 1;
        else
            high = middle;
    }
    const qsizetype kept = low - 1;
    if (kept + 1 < 3)
        return false;
    *shown = kept - 2;
    return true;
}

QRect TableButtonDelegate::cellTextRect(const QStyleOptionViewItem& option, const QRect& rect)
{
    const QWidget* widget = option.widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    return rect.adjusted(margin, 0, -margin, 0);
}

void TableButtonDelegate::drawLine(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QRect& rect, qsizetype shown) const
{
    prepareTextPen(painter, option, rect);
    if (textLayout.text().isEmpty() || shown == 0)
        return;
    const QRect textRect = cellTextRect(option, rect);
    const QTextLine line = textLayout.lineAt(0);
    const QRect layoutRect
        = QStyle::alignedRect(option.direction, option.displayAlignment,
                              QSize(textRect.width(), int(line.height())), textRect);
    if (shown < 0) {
        textLayout.draw(painter, layoutRect.topLeft(), {}, layoutRect);
        return;
    }
    // The glyphs of the start the cell shows, as shaped within the whole text.
    for (const QGlyphRun& run : textLayout.glyphRuns(0, int(shown)))
        painter->drawGlyphRun(layoutRect.topLeft(), run);
}

const QPalette& TableButtonDelegate::textPalette(const QPalette& base, const QColor& color) const
{
    // Setting a colour copies the whole palette; a grid of cells shares one copy per palette.
    if (!palettes.valid || palettes.baseKey != base.cacheKey() || palettes.color != color) {
        palettes.coloured = base;
        setTextRole(palettes.coloured, color);
        palettes.baseKey = base.cacheKey();
        palettes.color = color;
        palettes.valid = true;
    }
    return palettes.coloured;
}

const QPixmap& TableButtonDelegate::buttonPixmap(const QSize& size, const QPainter* painter) const
{
    // The style draws the same button for every clipped cell of a row height and state: drawn once
    // into a pixmap, each cell only copies it.
    QStyle* style = QApplication::style();
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    if (button.pixmap.isNull() || button.size != size || button.state != buttonState
        || button.style != style || button.ratio != ratio) {
        button.pixmap = QPixmap(size * ratio);
        button.pixmap.setDevicePixelRatio(ratio);
        button.pixmap.fill(Qt::transparent);
        QStyleOptionButton option;
        option.text = QStringLiteral("...");
        option.rect = QRect(QPoint(0, 0), size);
        option.state = QStyle::State(buttonState) | QStyle::State_Enabled;
        QPainter into(&button.pixmap);
        style->drawControl(QStyle::CE_PushButton, &option, &into, nullptr);
        button.size = size;
        button.state = buttonState;
        button.style = style;
        button.ratio = ratio;
    }
    return button.pixmap;
}

bool TableButtonDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                      const QStyleOptionViewItem& option, const QModelIndex& index)
{
    QString measured;
    if (!model
        || fitsCell(model->data(index, Qt::DisplayRole).toString(), option.fontMetrics,
                    option.rect.width(), &measured))
        return false;
    const bool press = event->type() == QEvent::MouseButtonPress;
    const bool release = event->type() == QEvent::MouseButtonRelease;
    if (!press && !release) {
        buttonState = QStyle::State_Raised;
        return true;
    }
    const QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
    if (buttonRect(option.rect).contains(pos)) {
        if (press) {
            buttonState = QStyle::State_Sunken;
        } else {
            buttonState = QStyle::State_Raised;
            emit buttonClicked(index);
        }
    } else {
        buttonState = QStyle::State_Raised;
    }
    return true;
}
