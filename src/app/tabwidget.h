#pragma once

#include <QAbstractButton>
#include <QTabWidget>

// The main window's one tab widget. Per-tab state lives in the tab bar: the tab data holds the
// session colour (a QColor or nothing), the tab bar keeps the text colour and the close button.
// The fixed tabs sit at 0..4 with a disabled spacer at 3; the only rule that knows this layout is
// that a close button never leaves index 3 current.
class TabWidget : public QTabWidget
{
    Q_OBJECT

public:
    enum CloseMode { close = 0, hide = 1 };
    Q_ENUM(CloseMode)

    explicit TabWidget(QWidget* parent = nullptr);

    // The button acts on the page that is at `index` now, found again by pointer when clicked,
    // since tabs move as others come and go.
    void setTabClosable(int index, TabWidget::CloseMode mode);
    // An invalid colour removes the fill.
    void setSessionBackground(int index, const QColor& colour);
    // true: the theme's error text colour (a session still being captured); false: WindowText.
    void setTabColor(int index, bool flag);

signals:
    void tabClose(QWidget* page);
    void tabsChanged();

protected:
    void tabInserted(int index) override;
    void tabRemoved(int index) override;
};

// The small flat close button of a tab, drawn by the style's tab-close indicator.
class CloseButton : public QAbstractButton
{
    Q_OBJECT

public:
    explicit CloseButton(QWidget* parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};
