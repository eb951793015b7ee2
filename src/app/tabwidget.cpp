#include "app/tabwidget.h"

#include "app/themelookup.h"

#include <QPainter>
#include <QPointer>
#include <QStyleOptionTab>
#include <QStylePainter>
#include <QTabBar>

namespace {

// A tab bar that fills a tab's background with its session colour, kept in the tab data.
class SessionTabBar : public QTabBar
{
public:
    using QTabBar::QTabBar;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QTabBar::paintEvent(event);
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

// Channel-wise mix of two colours; halves round upwards, the result is opaque.
QColor mix(const QColor& a, double wa, const QColor& b, double wb)
{
    const auto channel
        = [&](int ca, int cb) { return static_cast<int>(std::floor(ca * wa + cb * wb + 0.5)); };
    return QColor(channel(a.red(), b.red()), channel(a.green(), b.green()),
                  channel(a.blue(), b.blue()));
}

} // namespace

TabWidget::TabWidget(QWidget* parent) : QTabWidget(parent)
{
    auto* bar = new SessionTabBar(this);
    setTabBar(bar);
    QFont font = bar->font();
    font.setPointSize(std::max(font.pointSize() + 1, 10));
    bar->setFont(font);
    setIconSize(QSize(20, 20));

    const QPalette pal = palette();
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

void TabWidget::tabInserted(int index)
{
    QTabWidget::tabInserted(index);
    emit tabsChanged();
}

void TabWidget::tabRemoved(int index)
{
    QTabWidget::tabRemoved(index);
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
