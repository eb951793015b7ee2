#pragma once

#include <QList>
#include <QSize>
#include <QWidget>

class StatisticLabel;

// A row of statistics (its StatisticLabel children) that shows as many of them whole as its width
// holds, taken by importance: the first in importance is whole before any other. Each run of
// statistics left out side by side shows one mark, on the run's last label, whose tooltip lists
// the run; the run's other labels take no width. The labels keep their order left to right and
// sit from the line's left edge; what width is left over stays at its right. Where the most
// important statistic fits alone but not beside a mark, it is shown whole and its own tooltip
// lists the others. Its size hint is
// every statistic whole, its least width a single mark, so a growing number never widens the
// window.
class StatisticsLine : public QWidget
{
    Q_OBJECT

public:
    explicit StatisticsLine(QWidget* parent = nullptr);

    // The line's labels left to right, and the same labels by importance.
    void setStatistics(const QList<StatisticLabel*>& leftToRight,
                       const QList<StatisticLabel*>& byImportance);
    // How many statistics, the first by importance, are shown whole.
    [[nodiscard]] int wholeCount() const { return whole; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    [[nodiscard]] int spacing() const;
    // Whether the label is among the first `count` by importance.
    [[nodiscard]] bool isWhole(const StatisticLabel* label, int count) const;
    // The width the labels take with the first `count` by importance whole.
    [[nodiscard]] int widthWith(int count) const;
    [[nodiscard]] int height(const QList<StatisticLabel*>& labels) const;
    void arrange();
    // The most important statistic alone, whole, with the others in its tooltip.
    void arrangeAlone();

    QList<StatisticLabel*> line;
    QList<StatisticLabel*> importance;
    int whole = 0;
    QSize lastHint;
};
