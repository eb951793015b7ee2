#pragma once

#include <QFrame>

#include <functional>

class QLabel;
class QPushButton;
class QToolButton;

// A line above the tabs that tells the user of something to act on without stopping anything:
// a text, an optional button and a close button. Shown again by the next tell(); closed, it stays
// hidden until then.
class NoticeBar : public QFrame
{
    Q_OBJECT

public:
    explicit NoticeBar(QWidget* parent = nullptr);

    // Shows the bar with text (replacing a text shown before).
    void tell(const QString& text);
    // The button beside the text: its label and what a click does; none without a label.
    void setAction(const QString& label, std::function<void()> action);
    void setCloseToolTip(const QString& tip);
    [[nodiscard]] QString text() const;

private:
    QLabel* label;
    QPushButton* actionButton;
    QToolButton* closeButton;
    std::function<void()> onAction;
};
