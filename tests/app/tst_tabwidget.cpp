#include "app/tabwidget.h"

#include <QHelpEvent>
#include <QImage>
#include <QPointer>
#include <QSignalSpy>
#include <QStyle>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

class tst_TabWidget : public QObject
{
    Q_OBJECT

    // The main window's layout: 0 statistics, 1 flow, 2 sessions, 3 disabled spacer, 4 monitor.
    static void addFixedTabs(TabWidget& tabs)
    {
        for (const char* name : {"statistics", "flow", "sessions", "spacer", "monitor"}) {
            auto* page = new QWidget;
            page->setObjectName(QLatin1String(name));
            tabs.addTab(page, QLatin1String(name));
        }
        tabs.setTabEnabled(3, false);
    }

    static QAbstractButton* closeButton(TabWidget& tabs, int index)
    {
        const auto side = static_cast<QTabBar::ButtonPosition>(
            tabs.style()->styleHint(QStyle::SH_TabBar_CloseButtonPosition, nullptr, tabs.tabBar()));
        return qobject_cast<QAbstractButton*>(tabs.tabBar()->tabButton(index, side));
    }

    // Where a strip shows tab `index` of the tab widget where the user can click it: a visible tab
    // of the same text inside the strip's own area and off its scroll buttons. Null when none does.
    static QRect reachableTab(TabWidget& tabs, int index)
    {
        const QString text = tabs.tabText(index);
        for (QTabBar* bar : tabs.findChildren<QTabBar*>()) {
            if (!bar->isVisible())
                continue;
            QRect free = bar->rect();
            for (QToolButton* scroll : bar->findChildren<QToolButton*>()) {
                if (scroll->isVisible())
                    free.setRight(std::min(free.right(), scroll->geometry().left() - 1));
            }
            for (int i = 0; i < bar->count(); ++i) {
                const QRect r = bar->tabRect(i);
                if (bar->isTabVisible(i) && bar->tabText(i) == text && free.contains(r))
                    return QRect(bar->mapTo(&tabs, r.topLeft()), r.size());
            }
        }
        return {};
    }

    // The main window's tabs with 40 editor tabs after them, the last one current.
    static void addManyTabs(TabWidget& tabs)
    {
        for (int i = 1; i <= 40; ++i) {
            const int index = tabs.addTab(new QWidget, QStringLiteral("SQL %1").arg(i));
            tabs.setTabClosable(index, TabWidget::close);
            tabs.setCurrentIndex(index);
        }
    }

private slots:
    // Opened tabs pushed the profiler, flow and session list tabs out of the scrolling strip.
    void pinnedTabsStayInReach()
    {
        TabWidget tabs;
        addFixedTabs(tabs);
        tabs.pinTabs(3);
        tabs.resize(640, 300);
        tabs.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tabs));
        addManyTabs(tabs);
        QCoreApplication::processEvents();
        QCOMPARE(tabs.currentIndex(), tabs.count() - 1);
        for (int i = 0; i < 3; ++i) {
            const QRect r = reachableTab(tabs, i);
            QVERIFY2(r.isValid(), qPrintable(tabs.tabText(i)));
            QVERIFY(tabs.rect().contains(r));
        }
        // A click on the pinned flow tab shows the flow, and the pinned strip marks it.
        QTabBar* strip = tabs.pinnedBar();
        QVERIFY(strip);
        QTest::mouseClick(strip, Qt::LeftButton, {}, strip->tabRect(1).center());
        QCOMPARE(tabs.currentIndex(), 1);
        QCOMPARE(tabs.currentWidget()->objectName(), QStringLiteral("flow"));
        QCOMPARE(strip->currentIndex(), 1);
        // The scrolling strip keeps the editor tabs within reach as before.
        tabs.setCurrentIndex(20);
        QVERIFY(!strip->isTabVisible(strip->currentIndex()));
        QVERIFY(reachableTab(tabs, 20).isValid());
        QCOMPARE(tabs.tabBar()->currentIndex(), 20);
    }

    // A pinned tab is current and hidden in the scrolling strip: Qt still drew it there, cut, as
    // a stray piece of its text and icon beside the pinned strip.
    void currentPinnedTabLeavesNoTraceInTheScrollingStrip()
    {
        TabWidget tabs;
        addFixedTabs(tabs);
        // Nothing else shown in the scrolling strip: only the spacer, without text.
        tabs.setTabText(3, QString());
        tabs.setTabVisible(4, false);
        tabs.pinTabs(3);
        tabs.resize(640, 300);
        tabs.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tabs));
        tabs.setCurrentIndex(0);
        QCoreApplication::processEvents();
        const QImage image = tabs.tabBar()->grab().toImage();
        QVERIFY(image.width() > 0 && image.height() > 0);
        const QRgb background = image.pixel(image.width() - 1, image.height() / 2);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixel(x, y) != background)
                    QFAIL(qPrintable(QStringLiteral("drawn at %1,%2").arg(x).arg(y)));
            }
        }
    }

    void pinnedTabsFollowTheirTexts()
    {
        TabWidget tabs;
        addFixedTabs(tabs);
        tabs.pinTabs(3);
        tabs.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tabs));
        tabs.setTabText(1, QStringLiteral("Live flow"));
        tabs.setTabToolTip(2, QStringLiteral("Every session"));
        QTabBar* strip = tabs.pinnedBar();
        QCOMPARE(strip->tabText(1), QStringLiteral("Live flow"));
        QHelpEvent help(QEvent::ToolTip, strip->tabRect(2).center(),
                        strip->mapToGlobal(strip->tabRect(2).center()));
        QCoreApplication::sendEvent(strip, &help);
        QCOMPARE(strip->tabToolTip(2), QStringLiteral("Every session"));
        // Indexes stay those of the tab widget; the scrolling strip keeps the pinned tabs hidden.
        QCOMPARE(tabs.tabText(1), QStringLiteral("Live flow"));
        for (int i = 0; i < 3; ++i)
            QVERIFY(!tabs.tabBar()->isTabVisible(i));
        QVERIFY(tabs.tabBar()->isTabVisible(4));
    }

    void keyboardStepsThroughBothStrips()
    {
        TabWidget tabs;
        addFixedTabs(tabs);
        tabs.addTab(new QWidget, QStringLiteral("session"));
        tabs.pinTabs(3);
        tabs.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tabs));
        tabs.setCurrentIndex(5);
        QTest::keyClick(&tabs, Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(tabs.currentIndex(), 0);
        QTest::keyClick(&tabs, Qt::Key_PageDown, Qt::ControlModifier);
        QCOMPARE(tabs.currentIndex(), 1);
        QTest::keyClick(&tabs, Qt::Key_PageUp, Qt::ControlModifier);
        QTest::keyClick(&tabs, Qt::Key_PageUp, Qt::ControlModifier);
        QCOMPARE(tabs.currentIndex(), 5);
        QTest::keyClick(&tabs, Qt::Key_PageUp, Qt::ControlModifier);
        QCOMPARE(tabs.currentIndex(), 4);
        // The disabled spacer is passed over.
        QTest::keyClick(&tabs, Qt::Key_PageUp, Qt::ControlModifier);
        QCOMPARE(tabs.currentIndex(), 2);
    }

    void closingTheLastShownTabFallsBackToAPinnedOne_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("current");
        // As without pinning: a removal passes the spacer on to the first tab, hiding looks left.
        QTest::newRow("close") << int(TabWidget::close) << 0;
        QTest::newRow("hide") << int(TabWidget::hide) << 2;
    }

    // With the pinned tabs hidden in the scrolling strip, closing or hiding its last shown tab
    // must not leave a tab current that no strip shows.
    void closingTheLastShownTabFallsBackToAPinnedOne()
    {
        QFETCH(int, mode);
        QFETCH(int, current);
        TabWidget tabs;
        addFixedTabs(tabs);
        tabs.setTabVisible(4, false);
        tabs.addTab(new QWidget, QStringLiteral("session"));
        tabs.setTabClosable(5, static_cast<TabWidget::CloseMode>(mode));
        tabs.pinTabs(3);
        tabs.show();
        tabs.setCurrentIndex(5);
        closeButton(tabs, 5)->click();
        QCOMPARE(tabs.currentIndex(), current);
        QVERIFY(tabs.currentWidget()->isVisible());
        QCOMPARE(tabs.pinnedBar()->currentIndex(), current);
    }

    void closingByPagePointerAfterIndexesShift()
    {
        TabWidget tabs;
        addFixedTabs(tabs);
        auto* first = new QWidget;
        auto* second = new QWidget;
        tabs.addTab(first, QStringLiteral("first"));
        tabs.addTab(second, QStringLiteral("second"));
        tabs.setTabClosable(5, TabWidget::close);
        tabs.setTabClosable(6, TabWidget::close);
        QAbstractButton* secondButton = closeButton(tabs, 6);
        QVERIFY(secondButton);

        QSignalSpy closed(&tabs, &TabWidget::tabClose);
        QSignalSpy changed(&tabs, &TabWidget::tabsChanged);
        closeButton(tabs, 5)->click();
        QCOMPARE(closed.size(), 1);
        QCOMPARE(closed.at(0).at(0).value<QWidget*>(), first);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(tabs.indexOf(second), 5);

        // The second tab moved to index 5; its own button still closes it and only it.
        QPointer<QWidget> secondGuard = second;
        secondButton->click();
        QCOMPARE(closed.size(), 2);
        QCOMPARE(closed.at(1).at(0).value<QWidget*>(), second);
        QCOMPARE(tabs.count(), 5);
        // Deleted later, once control returns to the event loop.
        QVERIFY(secondGuard);
        QTRY_VERIFY(!secondGuard);
    }

    void pageIsStillATabInsideTabClose()
    {
        TabWidget tabs;
        addFixedTabs(tabs);
        auto* page = new QWidget;
        tabs.addTab(page, QStringLiteral("session"));
        tabs.setTabClosable(5, TabWidget::close);
        int indexSeen = -2;
        connect(&tabs, &TabWidget::tabClose, this,
                [&](QWidget* closing) { indexSeen = tabs.indexOf(closing); });
        closeButton(tabs, 5)->click();
        QCOMPARE(indexSeen, 5);
        QCOMPARE(tabs.indexOf(page), -1);
    }

    void clickAfterPageRemovedByOtherCodeDoesNothing()
    {
        TabWidget tabs;
        addFixedTabs(tabs);
        auto* page = new QWidget;
        tabs.addTab(page, QStringLiteral("session"));
        tabs.setTabClosable(5, TabWidget::close);
        QAbstractButton* button = closeButton(tabs, 5);
        // Another tab takes the page's place before it goes, so the button outlives the tab.
        tabs.insertTab(5, new QWidget, QStringLiteral("other"));
        tabs.tabBar()->setTabButton(5, QTabBar::RightSide, nullptr);
        tabs.removeTab(tabs.indexOf(page));
        QSignalSpy closed(&tabs, &TabWidget::tabClose);
        QSignalSpy changed(&tabs, &TabWidget::tabsChanged);
        const int count = tabs.count();
        button->click();
        QCOMPARE(closed.size(), 0);
        QCOMPARE(changed.size(), 0);
        QCOMPARE(tabs.count(), count);
        delete page;
    }

    void spacerNeverStaysCurrent_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("close") << int(TabWidget::close);
        QTest::newRow("hide") << int(TabWidget::hide);
    }

    void spacerNeverStaysCurrent()
    {
        QFETCH(int, mode);
        TabWidget tabs;
        addFixedTabs(tabs);
        // The monitor tab follows the spacer; closing or hiding it while current moves Qt's
        // current tab back to the spacer, which must give way to index 0.
        tabs.setTabClosable(4, static_cast<TabWidget::CloseMode>(mode));
        tabs.setCurrentIndex(4);
        tabs.show();
        closeButton(tabs, 4)->click();
        QVERIFY(tabs.currentIndex() != 3);
    }

    void spacerGivesWayToTheFirstTab_data() { spacerNeverStaysCurrent_data(); }

    void spacerGivesWayToTheFirstTab()
    {
        QFETCH(int, mode);
        TabWidget tabs;
        addFixedTabs(tabs);
        tabs.addTab(new QWidget, QStringLiteral("session"));
        tabs.setTabClosable(5, static_cast<TabWidget::CloseMode>(mode));
        // Code may make the spacer current; the next close button moves off it.
        tabs.setCurrentIndex(3);
        QCOMPARE(tabs.currentIndex(), 3);
        closeButton(tabs, 5)->click();
        QCOMPARE(tabs.currentIndex(), 0);
    }

    void hidingEmitsTabsChangedOnce()
    {
        TabWidget tabs;
        addFixedTabs(tabs);
        tabs.setTabClosable(4, TabWidget::hide);
        QSignalSpy closed(&tabs, &TabWidget::tabClose);
        QSignalSpy changed(&tabs, &TabWidget::tabsChanged);
        QWidget* monitor = tabs.widget(4);
        closeButton(tabs, 4)->click();
        QCOMPARE(changed.size(), 1);
        QCOMPARE(closed.size(), 0);
        QCOMPARE(tabs.indexOf(monitor), 4);
        QVERIFY(!tabs.isTabVisible(4));
        // The owner shows it again; its button still hides it.
        tabs.setTabVisible(4, true);
        closeButton(tabs, 4)->click();
        QCOMPARE(changed.size(), 2);
        QVERIFY(!tabs.isTabVisible(4));
    }

    void insertionAndRemovalEmitTabsChanged()
    {
        TabWidget tabs;
        QSignalSpy changed(&tabs, &TabWidget::tabsChanged);
        tabs.addTab(new QWidget, QStringLiteral("a"));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(tabs.count(), 1);
        QWidget* page = tabs.widget(0);
        tabs.removeTab(0);
        QCOMPARE(changed.size(), 2);
        delete page;
    }

    void tabTextColour()
    {
        TabWidget tabs;
        addFixedTabs(tabs);
        tabs.setTabColor(1, true);
        QCOMPARE(tabs.tabBar()->tabTextColor(1), QColor(QStringLiteral("#b42335")));
        tabs.setTabColor(1, false);
        QCOMPARE(tabs.tabBar()->tabTextColor(1),
                 tabs.tabBar()->palette().color(QPalette::WindowText));
    }

    void sessionColourFill()
    {
        TabWidget tabs;
        addFixedTabs(tabs);
        tabs.resize(700, 200);
        tabs.setCurrentIndex(0);
        tabs.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tabs));
        const QColor fill(QStringLiteral("#ff0000"));
        tabs.setSessionBackground(2, fill);
        tabs.setSessionBackground(1, QColor());
        QCOMPARE(tabs.tabBar()->tabData(1), QVariant());

        const auto probe = [&](int index) {
            const QImage image = tabs.tabBar()->grab().toImage();
            const QRect r = tabs.tabBar()->tabRect(index);
            const qreal dpr = image.devicePixelRatio();
            // Just inside the rounded fill, left of the label.
            return image.pixelColor(QPoint(int((r.x() + 4) * dpr), int((r.center().y()) * dpr)));
        };
        QCOMPARE(probe(2), fill);
        QVERIFY(probe(1) != fill);

        // A hidden tab is never filled; a shown one is again.
        tabs.setSessionBackground(1, fill);
        QCOMPARE(probe(1), fill);
        tabs.setTabVisible(2, false);
        QVERIFY(tabs.tabBar()->tabData(2).isValid());
        tabs.setSessionBackground(1, QColor());
        QVERIFY(probe(1) != fill);
    }

    void constructionStyle()
    {
        QPalette pal;
        pal.setColor(QPalette::Window, QColor(200, 200, 200));
        pal.setColor(QPalette::Highlight, QColor(0, 0, 101));
        pal.setColor(QPalette::Link, QColor(1, 2, 3));
        QWidget parent;
        parent.setPalette(pal);
        TabWidget tabs(&parent);
        QCOMPARE(tabs.iconSize(), QSize(20, 20));
        const QString sheet = tabs.tabBar()->styleSheet();
        // hover 0.8 W + 0.2 H: 160 + 0, 160, 160 + 20.2 -> #a0a0b4; selected 0.5/0.5: 100, 100,
        // 100 + 50.5 -> 151 (halves upwards).
        QVERIFY2(sheet.contains(QLatin1String("background: #a0a0b4;")), qPrintable(sheet));
        QVERIFY2(
            sheet.contains(QLatin1String("background: #646497; border-bottom-color: #010203;")),
            qPrintable(sheet));
        QVERIFY(tabs.tabBar()->font().pointSize() >= 10);
    }
};

QTEST_MAIN(tst_TabWidget)
#include "tst_tabwidget.moc"
