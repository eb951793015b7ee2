#include "look/statisticsline.h"

#include "look/statisticlabel.h"

#include <QEvent>
#include <QStyle>

namespace {

// The gap between two statistics where the style names none.
constexpr int kDefaultSpacing = 6;

} // namespace

StatisticsLine::StatisticsLine(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void StatisticsLine::setStatistics(const QList<StatisticLabel*>& leftToRight,
                                   const QList<StatisticLabel*>& byImportance)
{
    line = leftToRight;
    importance = byImportance;
    lastHint = sizeHint();
    updateGeometry();
    arrange();
}

int StatisticsLine::spacing() const
{
    const int gap = style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr, this);
    return gap >= 0 ? gap : kDefaultSpacing;
}

bool StatisticsLine::isWhole(const StatisticLabel* label, int count) const
{
    const qsizetype rank = importance.indexOf(label);
    return rank >= 0 && rank < count;
}

int StatisticsLine::widthWith(int count) const
{
    int width = 0;
    int shown = 0;
    bool inRun = false;
    for (const StatisticLabel* label : line) {
        const bool full = isWhole(label, count);
        if (full || !inRun) {
            width += full ? label->sizeHint().width() : label->minimumSizeHint().width();
            ++shown;
        }
        inRun = !full;
    }
    return width + spacing() * std::max(0, shown - 1);
}

int StatisticsLine::height(const QList<StatisticLabel*>& labels) const
{
    int tallest = 0;
    for (const StatisticLabel* label : labels)
        tallest = std::max(tallest, label->sizeHint().height());
    return tallest;
}

QSize StatisticsLine::sizeHint() const
{
    return {widthWith(int(importance.size())), height(line)};
}

QSize StatisticsLine::minimumSizeHint() const
{
    return {widthWith(0), height(line)};
}

void StatisticsLine::arrange()
{
    int count = 0;
    while (count < importance.size() && widthWith(count + 1) <= width())
        ++count;
    whole = count;
    if (count == 0 && !importance.isEmpty() && importance.first()->sizeHint().width() <= width()) {
        arrangeAlone();
        return;
    }
    const int gap = spacing();
    int x = 0;
    QStringList run;
    for (qsizetype i = 0; i < line.size(); ++i) {
        StatisticLabel* label = line.at(i);
        const bool full = isWhole(label, count);
        const bool runGoesOn = !full && i + 1 < line.size() && !isWhole(line.at(i + 1), count);
        if (full || !runGoesOn) {
            // A statistic whole, or the mark that ends a run.
            const int w = full ? label->sizeHint().width() : label->minimumSizeHint().width();
            label->setGeometry(x, 0, w, QWidget::height());
            label->setLeftOutBefore(run);
            label->setLeftOutAfter({});
            run.clear();
            x += w + gap;
        } else {
            label->setGeometry(x, 0, 0, QWidget::height());
            label->setLeftOutBefore({});
            label->setLeftOutAfter({});
            run.append(label->plainStatistic());
        }
    }
}

void StatisticsLine::arrangeAlone()
{
    // Room for the most important statistic but not for a mark beside it: it is shown whole and
    // its own tooltip holds the others.
    StatisticLabel* first = importance.first();
    whole = 1;
    QStringList others;
    for (StatisticLabel* label : std::as_const(line)) {
        if (label == first)
            continue;
        label->setGeometry(0, 0, 0, QWidget::height());
        label->setLeftOutBefore({});
        label->setLeftOutAfter({});
        others.append(label->plainStatistic());
    }
    first->setGeometry(0, 0, first->sizeHint().width(), QWidget::height());
    first->setLeftOutBefore({});
    first->setLeftOutAfter(others);
}

bool StatisticsLine::event(QEvent* event)
{
    // A label whose statistic changed asks again for its room.
    if (event->type() == QEvent::LayoutRequest) {
        if (const QSize hint = sizeHint(); hint != lastHint) {
            lastHint = hint;
            updateGeometry();
        }
        arrange();
        return true;
    }
    return QWidget::event(event);
}

void StatisticsLine::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    arrange();
}
