#pragma once

#include <QAbstractButton>
#include <QTabWidget>

class QTabBar;

// The main window's one tab widget. Per-tab state lives in the tab bar: the tab data holds the
// session colour (a QColor or nothing), the tab bar keeps the text colour and the close button.
// The fixed tabs sit at 0..4 with a disabled spacer at 3; the only rule that knows this layout is
// that a close button never leaves index 3 current.
//
// Pinned tabs (pinTabs) are shown in a strip of their own at the left, which never scrolls, so
// that however many tabs are open they stay one click away; the scrolling strip beside it holds
// the other tabs, and holds the pinned ones too, hidden. Indexes, texts, icons and the current
// tab stay those of the tab widget: the pinned strip only mirrors them.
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
    // Pins the first `count` tabs (once, after they were added); they cannot be closed or hidden.
    void pinTabs(int count);
    [[nodiscard]] int pinnedCount() const { return pinnedTabs; }
    // The strip of the pinned tabs; null before pinTabs.
    [[nodiscard]] QTabBar* pinnedBar() const { return pinned; }

signals:
    void tabClose(QWidget* page);
    void tabsChanged();

protected:
    void tabInserted(int index) override;
    void tabRemoved(int index) override;
    // Ctrl+Tab and Ctrl+PgDown (and back) step through the tabs of both strips.
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Whether a strip shows the tab: a pinned one, or a visible and enabled one.
    [[nodiscard]] bool isShown(int index) const;
    // Copies the pinned tabs' texts, icons, tooltips and enabled states into the pinned strip.
    void syncPinnedTabs();
    // The pinned strip marks the current tab when it is a pinned one, and none otherwise.
    void showPinnedCurrent(int index);
    // After a tab went away or was hidden: a current tab that no strip shows gives way to the
    // nearest shown one, to the right first.
    void settleCurrent(int from);

    // Puts the pinned strip over its place in the corner, as high as the scrolling strip.
    void placePinned();

    QTabBar* pinned = nullptr;
    QWidget* place = nullptr;
    int pinnedTabs = 0;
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
