#include "look/statuslabel.h"

#include <QFontMetrics>
#include <QResizeEvent>

#include <algorithm>

StatusLabel::StatusLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

void StatusLabel::setStatus(const QString& text, const QString& elidable)
{
    full = text;
    part = elidable;
    setToolTip(text);
    fit();
}

QSize StatusLabel::sizeHint() const
{
    QSize size = QLabel::sizeHint();
    const QMargins frame = contentsMargins();
    size.setWidth(fontMetrics().horizontalAdvance(full) + 2 * margin() + frame.left()
                  + frame.right());
    return size;
}

QSize StatusLabel::minimumSizeHint() const
{
    QSize size = QLabel::minimumSizeHint();
    size.setWidth(std::min(size.width(), fontMetrics().averageCharWidth() * 4));
    return size;
}

void StatusLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    fit();
}

void StatusLabel::fit()
{
    const QFontMetrics metrics(font());
    const int room = contentsRect().width() - 2 * margin();
    const qsizetype at = part.isEmpty() ? -1 : full.lastIndexOf(part);
    QString shown = full;
    if (at >= 0 && metrics.horizontalAdvance(full) > room) {
        const QString head = full.left(at);
        const QString tail = full.mid(at + part.size());
        const int left = room - metrics.horizontalAdvance(head + tail);
        shown = head + metrics.elidedText(part, Qt::ElideMiddle, std::max(left, 0)) + tail;
    }
    if (text() != shown)
        setText(shown);
}
