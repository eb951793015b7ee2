#pragma once

#include <QFrame>
#include <QList>

#include <functional>
#include <vector>

class QLabel;
class QPushButton;
class QToolButton;

class QScrollArea;

// A line above the tabs that tells the user of something to act on without stopping anything:
// a text, the buttons of what can be done about it and a close button. Shown again by the next
// tell(); closed, it stays hidden until then.
//
// While it shows, its height stays that of kShownLines lines of text, whatever its text: a notice
// whose figures change under the pointer must not push the window's controls (or its own buttons)
// down while the user is about to click one. A longer text scrolls within the bar.
class NoticeBar : public QFrame
{
    Q_OBJECT

public:
    // The lines of text the bar has room for: the longest notice, in a window of common width.
    static constexpr int kShownLines = 4;

    explicit NoticeBar(QWidget* parent = nullptr);

    // Shows the bar with text (replacing a text shown before).
    void tell(const QString& text);
    // A button beside the text: its label, its object name and what a click does.
    struct Action
    {
        QString label;
        QString name;
        std::function<void()> run;
    };
    // The buttons beside the text, in this order; none for an empty list. A click may set the
    // buttons anew.
    void setActions(const QList<Action>& actions);
    void setCloseToolTip(const QString& tip);
    [[nodiscard]] QString text() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    // Fixes the bar's height to kShownLines lines of the text's font, or to the buttons' height
    // where that is more.
    void fixHeight();

    QLabel* label;
    QScrollArea* textArea;
    // Made as many are needed and then kept: those beyond the current actions are hidden, so a
    // click that sets the buttons anew never deletes the button it came from.
    std::vector<QPushButton*> actionButtons;
    QToolButton* closeButton;
    QList<Action> actions;
};
