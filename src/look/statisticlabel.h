#pragma once

#include <QLabel>
#include <QSize>
#include <QString>
#include <QStringList>

// One statistic of a statistics line, "name value" with the value in bold ("Queries: 1000000"),
// shown whole or not at all: where its row leaves it less width than its text needs, it shows
// only a mark (an ellipsis) and its tooltip holds it whole: part of a number, cut at the label's
// edge, would read as another number ("shown 19 of 10000" for 1,000,000). Its size hint is the
// whole text's and its least width the mark's, so a growing number never widens the window.
// A StatisticsLine decides which of its labels get their whole width.
class StatisticLabel : public QLabel
{
    Q_OBJECT

public:
    explicit StatisticLabel(QWidget* parent = nullptr);

    // The whole statistic; text() is it or the mark.
    void setStatistic(const QString& name, const QString& value);
    [[nodiscard]] const QString& statistic() const { return whole; }
    // The statistic as plain text, "Queries: 1000000".
    [[nodiscard]] const QString& plainStatistic() const { return plain; }
    // Statistics left out just before this label, whose marks give way to its own: its tooltip
    // lists them, then its own statistic.
    void setLeftOutBefore(const QStringList& statistics);
    // Statistics left out that this label, shown whole, stands for: its tooltip lists them after
    // its own statistic.
    void setLeftOutAfter(const QStringList& statistics);
    // What a label too narrow for its statistic shows.
    [[nodiscard]] static QString mark();

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The sizes the mark and the whole statistic ask for, in the label's font.
    void measure();
    void measureWhole();
    void fit();
    void showToolTip();

    QString whole;
    QString plain;
    QStringList before;
    QStringList after;
    QSize wholeHint;
    QSize markHint;
};
