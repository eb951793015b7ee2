#include "app/tabwidget.h"

#include "look/themelookup.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QSignalBlocker>
#include <QStyleOptionTab>
#include <QStylePainter>
#include <QTabBar>

#include <functional>

namespace {

// A tab bar that fills a tab's background with its session colour, kept in the tab data.
class SessionTabBar : public QTabBar
{
public:
    using QTabBar::QTabBar;

    // Runs whenever the tabs were laid out anew, which every change of a text or an icon causes.
    std::function<void()> layoutChanged;

protected:
    void tabLayoutChange() override
    {
        QTabBar::tabLayoutChange();
        if (layoutChanged)
            layoutChanged();
    }

    void paintEvent(QPaintEvent* event) override
    {
        const int current = currentIndex();
        if (current < 0 || isTabVisible(current)) {
            QTabBar::paintEvent(event);
        } else {
            // A pinned tab is current: it is hidden here, and QTabBar would still draw it, cut,
            // at the strip's left end. Only the visible tabs are drawn.
            QStylePainter tabs(this);
            for (int i = 0; i < count(); ++i) {
                if (!isTabVisible(i))
                    continue;
                QStyleOptionTab option;
                initStyleOption(&option, i);
                if (option.rect.intersects(event->rect()))
                    tabs.drawControl(QStyle::CE_TabBarTab, option);
            }
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setRenderHint(QPainter::Antialiasing);
        for (int i = 0; i < count(); ++i) {
            const QVariant data = tabData(i);
            if (!data.canConvert<QColor>())
                continue;
            const QColor colour = data.value<QColor>();
            if (!colour.isValid() || !isTabVisible(i))
                continue;
            QStyleOptionTab option;
            initStyleOption(&option, i);
            painter.setPen(Qt::NoPen);
            painter.setBrush(colour);
            const QRect r = option.rect;
            painter.drawRoundedRect(QRect(r.x() + 1, r.y() + 1, r.width() - 4, r.height() - 4), 4,
                                    4, Qt::AbsoluteSize);
            style()->drawControl(QStyle::CE_TabBarTabLabel, &option, &painter, this);
        }
    }
};

// The strip of the pinned tabs: one tab per pinned tab, then a hidden one that is current while a
// tab of the scrolling strip is. Tooltips are read from the tab widget when asked for, since
// setting one relays nothing the strip could follow.
class PinnedTabBar : public QTabBar
{
public:
    using QTabBar::QTabBar;

    std::function<QString(int)> toolTipOf;
    // Runs whenever the strip's tabs were laid out anew (a text, an icon, the font).
    std::function<void()> layoutChanged;

protected:
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::ToolTip && toolTipOf) {
            for (int i = 0; i + 1 < count(); ++i)
                setTabToolTip(i, toolTipOf(i));
        }
        return QTabBar::event(event);
    }

    void tabLayoutChange() override
    {
        QTabBar::tabLayoutChange();
        if (layoutChanged)
            layoutChanged();
    }
};

// Holds the place of the pinned strip in the tab widget's top left corner, so that the scrolling
// strip starts beside it. The tab widget keeps a corner lower than its tab bar, so the strip
// itself is placed over this place at the tab bar's height.
class PinnedPlace : public QWidget
{
public:
    PinnedPlace(QTabBar* strip, QWidget* parent) : QWidget(parent), strip(strip) { }

    [[nodiscard]] QSize sizeHint() const override { return QSize(strip->sizeHint().width(), 1); }

private:
    QTabBar* strip;
};

// Channel-wise mix of two colours; halves round upwards, the result is opaque.
QColor mix(const QColor& a, double wa, const QColor& b, double wb)
{
    const auto channel
        = [&](int ca, int cb) { return static_cast<int>(std::floor(ca * wa + cb * wb + 0.5)); };
    return QColor(channel(a.red(), b.red()), channel(a.green(), b.green()),
                  channel(a.blue(), b.blue()));
}

// The look of both strips: a larger font and flat tabs underlined while selected.
void styleTabBar(QTabBar* bar, const QPalette& pal)
{
    QFont font = bar->font();
    font.setPointSize(std::max(font.pointSize() + 1, 10));
    bar->setFont(font);

    const QColor window = pal.color(QPalette::Window);
    const QColor highlight = pal.color(QPalette::Highlight);
    const QColor link = pal.color(QPalette::Link);
    const QColor hover = mix(window, 0.8, highlight, 0.2);
    const QColor selected = mix(window, 0.5, highlight, 0.5);
    bar->setStyleSheet(
        QStringLiteral(
            "QTabBar::tab { min-height: 28px; padding: 3px 11px; margin-right: 2px; border: none; "
            "border-bottom: 3px solid transparent; border-top-left-radius: 4px; "
            "border-top-right-radius: 4px; background: transparent; }"
            "QTabBar::tab:hover:!selected:enabled { background: %1; }"
            "QTabBar::tab:selected { background: %2; border-bottom-color: %3; }"
            "QTabBar::tab:disabled { background: transparent; border-bottom-color: transparent; }")
            .arg(hover.name(QColor::HexRgb), selected.name(QColor::HexRgb),
                 link.name(QColor::HexRgb)));
}

} // namespace

TabWidget::TabWidget(QWidget* parent) : QTabWidget(parent)
{
    auto* bar = new SessionTabBar(this);
    setTabBar(bar);
    styleTabBar(bar, palette());
    setIconSize(QSize(20, 20));
}

void TabWidget::pinTabs(int count)
{
    if (pinned || count <= 0)
        return;
    pinnedTabs = std::min(count, this->count());
    auto* strip = new PinnedTabBar(this);
    strip->toolTipOf = [this](int index) { return tabToolTip(index); };
    strip->setDrawBase(false);
    strip->setExpanding(false);
    strip->setUsesScrollButtons(false);
    strip->setElideMode(Qt::ElideNone);
    styleTabBar(strip, palette());
    strip->setIconSize(iconSize());
    for (int i = 0; i <= pinnedTabs; ++i)
        strip->addTab(QString());
    strip->setTabVisible(pinnedTabs, false);
    pinned = strip;
    syncPinnedTabs();

    // The scrolling strip keeps the pinned tabs, hidden; the tab widget's current tab stays.
    QTabBar* bar = tabBar();
    const int current = currentIndex();
    {
        const QSignalBlocker blocker(bar);
        for (int i = 0; i < pinnedTabs; ++i)
            bar->setTabVisible(i, false);
        bar->setCurrentIndex(current);
    }
    showPinnedCurrent(current);
    place = new PinnedPlace(strip, this);
    setCornerWidget(place, Qt::TopLeftCorner);
    strip->show();
    strip->raise();
    strip->layoutChanged = [this] {
        place->updateGeometry();
        placePinned();
    };
    placePinned();

    connect(strip, &QTabBar::currentChanged, this, [this](int index) {
        if (index >= 0 && index < pinnedTabs)
            setCurrentIndex(index);
    });
    connect(this, &QTabWidget::currentChanged, this, &TabWidget::showPinnedCurrent);
    static_cast<SessionTabBar*>(bar)->layoutChanged = [this] { syncPinnedTabs(); };
}

void TabWidget::placePinned()
{
    if (!pinned || !place)
        return;
    const QTabBar* bar = tabBar();
    pinned->setGeometry(place->x(), bar->y(), pinned->sizeHint().width(), bar->height());
}

bool TabWidget::event(QEvent* event)
{
    const bool done = QTabWidget::event(event);
    // The tab widget lays out its tab bar and corner on a layout request.
    if (event->type() == QEvent::LayoutRequest)
        placePinned();
    return done;
}

void TabWidget::resizeEvent(QResizeEvent* event)
{
    QTabWidget::resizeEvent(event);
    placePinned();
}

void TabWidget::showEvent(QShowEvent* event)
{
    QTabWidget::showEvent(event);
    placePinned();
}

void TabWidget::syncPinnedTabs()
{
    if (!pinned)
        return;
    for (int i = 0; i < pinnedTabs && i < count(); ++i) {
        if (pinned->tabText(i) != tabText(i))
            pinned->setTabText(i, tabText(i));
        const QIcon icon = tabIcon(i);
        if (pinned->tabIcon(i).cacheKey() != icon.cacheKey())
            pinned->setTabIcon(i, icon);
        pinned->setTabToolTip(i, tabToolTip(i));
        if (pinned->isTabEnabled(i) != isTabEnabled(i))
            pinned->setTabEnabled(i, isTabEnabled(i));
    }
}

void TabWidget::showPinnedCurrent(int index)
{
    if (!pinned)
        return;
    const QSignalBlocker blocker(pinned);
    pinned->setCurrentIndex(index >= 0 && index < pinnedTabs ? index : pinnedTabs);
}

void TabWidget::settleCurrent(int from)
{
    const int current = currentIndex();
    if (count() == 0 || (current >= 0 && (current < pinnedTabs || isTabVisible(current))))
        return;
    int next = -1;
    for (int i = std::max(from, 0); i < count() && next < 0; ++i) {
        if (i != current && isShown(i))
            next = i;
    }
    for (int i = std::min(from, count()) - 1; i >= 0 && next < 0; --i) {
        if (i != current && isShown(i))
            next = i;
    }
    if (next >= 0)
        setCurrentIndex(next);
}

void TabWidget::setTabClosable(int index, TabWidget::CloseMode mode)
{
    QTabBar* bar = tabBar();
    const auto side = static_cast<QTabBar::ButtonPosition>(
        style()->styleHint(QStyle::SH_TabBar_CloseButtonPosition, nullptr, bar));
    auto* button = new CloseButton(bar);
    QPointer<QWidget> page = widget(index);
    connect(button, &QAbstractButton::clicked, this, [this, page, mode]() {
        const int at = page ? indexOf(page) : -1;
        if (at < 0)
            return;
        if (mode == hide) {
            setTabVisible(at, false);
            settleCurrent(at);
            emit tabsChanged();
        } else {
            emit tabClose(page);
            // A receiver may have removed or deleted the page itself.
            const int now = page ? indexOf(page) : -1;
            if (now >= 0)
                removeTab(now);
            if (page)
                page->deleteLater();
        }
        if (currentIndex() == 3)
            setCurrentIndex(0);
    });
    bar->setTabButton(index, side, button);
    update();
}

void TabWidget::setSessionBackground(int index, const QColor& colour)
{
    tabBar()->setTabData(index, colour.isValid() ? QVariant(colour) : QVariant());
    tabBar()->update(tabBar()->tabRect(index));
}

void TabWidget::setTabColor(int index, bool flag)
{
    if (flag)
        tabBar()->setTabTextColor(
            index, themeUiColor(QStringLiteral("error_txt_clr"), QColor(0xb4, 0x23, 0x35)));
    else
        tabBar()->setTabTextColor(index, tabBar()->palette().color(QPalette::WindowText));
}

bool TabWidget::isShown(int index) const
{
    return index >= 0 && index < count()
        && (index < pinnedTabs || (isTabVisible(index) && isTabEnabled(index)));
}

void TabWidget::keyPressEvent(QKeyEvent* event)
{
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    int step = 0;
    if (ctrl && (event->key() == Qt::Key_Tab || event->key() == Qt::Key_PageDown))
        step = 1;
    else if (ctrl && (event->key() == Qt::Key_Backtab || event->key() == Qt::Key_PageUp))
        step = -1;
    if (!pinned || step == 0 || count() == 0) {
        QTabWidget::keyPressEvent(event);
        return;
    }
    int index = currentIndex();
    for (int tried = 0; tried < count(); ++tried) {
        index = (index + step + count()) % count();
        if (isShown(index)) {
            setCurrentIndex(index);
            break;
        }
    }
    event->accept();
}

void TabWidget::tabInserted(int index)
{
    QTabWidget::tabInserted(index);
    emit tabsChanged();
}

void TabWidget::tabRemoved(int index)
{
    QTabWidget::tabRemoved(index);
    settleCurrent(index);
    emit tabsChanged();
}

CloseButton::CloseButton(QWidget* parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    ensurePolished();
    resize(sizeHint());
}

QSize CloseButton::sizeHint() const
{
    ensurePolished();
    const int w = style()->pixelMetric(QStyle::PM_TabCloseIndicatorWidth, nullptr, this);
    const int h = style()->pixelMetric(QStyle::PM_TabCloseIndicatorHeight, nullptr, this);
    return QSize(w, h);
}

void CloseButton::enterEvent(QEnterEvent* event)
{
    if (isEnabled())
        update();
    QAbstractButton::enterEvent(event);
}

void CloseButton::leaveEvent(QEvent* event)
{
    if (isEnabled())
        update();
    QAbstractButton::leaveEvent(event);
}

void CloseButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    option.state |= QStyle::State_AutoRaise;
    if (isEnabled() && underMouse() && !isChecked() && !isDown())
        option.state |= QStyle::State_Raised;
    if (isChecked())
        option.state |= QStyle::State_On;
    if (isDown())
        option.state |= QStyle::State_Sunken;
    if (const auto* bar = qobject_cast<const QTabBar*>(parentWidget())) {
        const auto side = static_cast<QTabBar::ButtonPosition>(
            style()->styleHint(QStyle::SH_TabBar_CloseButtonPosition, nullptr, bar));
        if (bar->tabButton(bar->currentIndex(), side) == this)
            option.state |= QStyle::State_Selected;
    }
    style()->drawPrimitive(QStyle::PE_IndicatorTabClose, &option, &painter, this);
}
