#include "look/statisticlabel.h"

#include <QEvent>

StatisticLabel::StatisticLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::RichText);
    setWordWrap(false);
    measure();
}

QString StatisticLabel::mark()
{
    return QString(QChar(0x2026));
}

void StatisticLabel::setStatistic(const QString& name, const QString& value)
{
    whole = name + QStringLiteral(" <span style=\"font: bold\">") + value.toHtmlEscaped()
        + QStringLiteral("</span>");
    plain = name + QLatin1Char(' ') + value;
    showToolTip();
    measureWhole();
}

void StatisticLabel::setLeftOutBefore(const QStringList& statistics)
{
    if (statistics == before)
        return;
    before = statistics;
    showToolTip();
}

void StatisticLabel::setLeftOutAfter(const QStringList& statistics)
{
    if (statistics == after)
        return;
    after = statistics;
    showToolTip();
}

void StatisticLabel::showToolTip()
{
    setToolTip((QStringList(before) << plain << after).join(QLatin1Char('\n')));
}

void StatisticLabel::measure()
{
    // QLabel measures the text it holds: the mark is held once to be measured, in each font.
    QLabel::setText(mark());
    markHint = QLabel::sizeHint();
    measureWhole();
}

void StatisticLabel::measureWhole()
{
    QLabel::setText(whole);
    wholeHint = QLabel::sizeHint();
    updateGeometry();
    fit();
}

void StatisticLabel::fit()
{
    // A label not shown yet has no width of its own: it holds the whole text until it has one.
    const bool fits = !isVisible() || width() >= wholeHint.width();
    const QString shown = fits ? whole : mark();
    if (text() != shown)
        QLabel::setText(shown);
}

QSize StatisticLabel::sizeHint() const
{
    return wholeHint;
}

QSize StatisticLabel::minimumSizeHint() const
{
    return markHint;
}

void StatisticLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    fit();
}

void StatisticLabel::showEvent(QShowEvent* event)
{
    QLabel::showEvent(event);
    fit();
}

void StatisticLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        measure();
}
