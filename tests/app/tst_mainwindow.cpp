#include "app/archivecontroller.h"
#include "app/flowpage.h"
#include "app/mainwindow.h"
#include "app/noticebar.h"
#include "app/profilerstartwidget.h"
#include "app/sessionlistmodel.h"
#include "app/sessionlistpage.h"
#include "app/tabwidget.h"
#include "indexes/indexanalyzerpage.h"
#include "look/displayunits.h"
#include "look/styleengine.h"
#include "services/memorywatch.h"
#include "sessionviews/archivewidget.h"
#include "settings/languageengine.h"
#include "settings/settings.h"
#include "sqleditor/sqlwidget.h"
#include "support/modaldriver.h"
#include "support/windowfixture.h"
#include "ui_flowpage.h"
#include "ui_mainwindow.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QSplitter>
#include <QSqlQuery>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>

// The window with its real services on a temporary data directory and the shipped language file.
class tst_MainWindow : public QObject
{
    Q_OBJECT

    WindowFixture f;

    [[nodiscard]] QString iniPath() const
    {
        return f.dataDir->filePath(QStringLiteral("settings.ini"));
    }

    template<typename T = QWidget>
    T* child(const char* name) const
    {
        return f.window->findChild<T*>(QLatin1String(name));
    }

    QLayout* layout(const char* name) const
    {
        return f.window->findChild<QLayout*>(QLatin1String(name));
    }

    TabWidget* tabs() const { return child<TabWidget>("tabWidget"); }
    ProfilerStartWidget* startPage() const
    {
        return child<ProfilerStartWidget>("profilerStartPage");
    }
    // The window built anew on the services with watch, shown; its memory notice.
    NoticeBar* windowWithWatch(MemoryWatch& watch)
    {
        f.window.reset();
        AppServices services = f.windowServices();
        services.memoryWatch = &watch;
        f.window = std::make_unique<MainWindow>(services);
        f.window->show();
        return child<NoticeBar>("memoryNotice");
    }

    // Profiling as the window shows it: the start button stays down while it runs.
    bool profiling() const { return child<QToolButton>("startBtn")->isChecked(); }

    // The button a tab carries on the style's close side.
    QAbstractButton* closeButton(int index) const
    {
        const auto side = static_cast<QTabBar::ButtonPosition>(tabs()->style()->styleHint(
            QStyle::SH_TabBar_CloseButtonPosition, nullptr, tabs()->tabBar()));
        return qobject_cast<QAbstractButton*>(tabs()->tabBar()->tabButton(index, side));
    }

    // A text of the start page, by the object name of its label, button or line edit.
    QString startText(const char* name) const
    {
        QWidget* widget = startPage()->findChild<QWidget*>(QLatin1String(name));
        if (auto* label = qobject_cast<QLabel*>(widget))
            return label->text();
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            return button->text();
        if (auto* edit = qobject_cast<QLineEdit*>(widget))
            return edit->text();
        return QStringLiteral("<no %1>").arg(QLatin1String(name));
    }

private slots:
    void init()
    {
        failOnUnexpectedWarnings();
        QVERIFY(f.build());
    }

    void cleanup() { f.reset(); }

    // Capture filled the machine's memory until the system ended the program, and every
    // captured session with it, without a word: the window now says so, with the figures, once
    // the watch reads little memory left.
    void lowMemoryIsToldInTheWindow()
    {
        constexpr qint64 kGiB = 1024 * 1024 * 1024;
        MemoryReading now {1 * kGiB, 16 * kGiB, 8 * kGiB};
        MemoryWatch watch([&now] { return now; });
        auto* notice = windowWithWatch(watch);
        QVERIFY(notice);
        watch.check();
        QVERIFY(!notice->isVisible());

        now = {6 * kGiB, 16 * kGiB, 1 * kGiB};
        watch.check();
        QVERIFY(notice->isVisible());
        QCOMPARE(notice->text(),
                 languageEngine::text(f.le->errorTexts, QStringLiteral("memory_low_str"))
                     .arg(byteSizeText(6 * kGiB), byteSizeText(1 * kGiB), byteSizeText(16 * kGiB)));
        // Closed, it stays closed while memory stays low; given back and low again, it returns.
        notice->findChild<QToolButton*>(QStringLiteral("noticeClose"))->click();
        watch.check();
        QVERIFY(!notice->isVisible());
        now = {300 * 1024 * 1024, 16 * kGiB, 9 * kGiB};
        watch.check();
        QVERIFY(!notice->isVisible());
        now = {6 * kGiB, 16 * kGiB, 1 * kGiB};
        watch.check();
        QVERIFY(notice->isVisible());
    }

    // Under a load test the notice advised saving the sessions and clearing the list while
    // "Clear all" was grey and every session of the load was still being captured (so "Save
    // session" refused them all). It now names only what can be done at the moment, offers it
    // with its buttons, and its "Clear all" clears the list; the advice follows the list.
    void memoryNoticeOffersWhatCanBeDone_data()
    {
        QTest::addColumn<int>("live"); // sessions still open
        QTest::addColumn<int>("ended"); // sessions that ended
        QTest::addColumn<int>("saved"); // of those, how many are saved
        QTest::addColumn<QString>("advice"); // the advice's key; none for an empty list
        QTest::newRow("empty list") << 0 << 0 << 0 << QString();
        QTest::newRow("only live sessions") << 2 << 0 << 0 << QStringLiteral("memory_clear_str");
        QTest::newRow("live sessions and one ended")
            << 2 << 1 << 0 << QStringLiteral("memory_save_clear_str");
        QTest::newRow("every ended one saved") << 1 << 2 << 2 << QStringLiteral("memory_clear_str");
        QTest::newRow("one ended of two not saved")
            << 1 << 2 << 1 << QStringLiteral("memory_save_clear_str");
        QTest::newRow("only an ended one")
            << 0 << 1 << 0 << QStringLiteral("memory_save_clear_str");
    }
    void memoryNoticeOffersWhatCanBeDone()
    {
        QFETCH(int, live);
        QFETCH(int, ended);
        QFETCH(int, saved);
        QFETCH(QString, advice);
        constexpr qint64 kGiB = 1024 * 1024 * 1024;
        MemoryReading now {1 * kGiB, 16 * kGiB, 8 * kGiB};
        MemoryWatch watch([&now] { return now; });
        auto* notice = windowWithWatch(watch);
        QVERIFY(notice);
        f.window->onClickStartBtn();
        for (int i = 0; i < live + ended; ++i) {
            f.capture->open(QStringLiteral("c%1").arg(i));
            f.capture->query(QStringLiteral("c%1").arg(i));
        }
        auto* page = f.window->findChild<SessionListPage*>();
        for (int i = live; i < live + ended; ++i) {
            f.capture->bye(QStringLiteral("c%1").arg(i));
            if (i - live < saved)
                page->setSessionSaved(SessionId(i + 1), true);
        }
        now = {6 * kGiB, 16 * kGiB, 1 * kGiB};
        watch.check();
        QVERIFY(notice->isVisible());
        const QString low
            = languageEngine::text(f.le->errorTexts, QStringLiteral("memory_low_str"))
                  .arg(byteSizeText(6 * kGiB), byteSizeText(1 * kGiB), byteSizeText(16 * kGiB));
        const auto button = [notice](const char* name) {
            return notice->findChild<QPushButton*>(QLatin1String(name));
        };
        const auto offered
            = [&button](const char* name) { return button(name) && button(name)->isVisible(); };
        QCOMPARE(notice->text(),
                 advice.isEmpty()
                     ? low
                     : low + QLatin1Char(' ') + languageEngine::text(f.le->errorTexts, advice));
        QCOMPARE(offered("noticeClearAll"), !advice.isEmpty());
        QCOMPARE(offered("noticeShowSessions"), advice == QLatin1String("memory_save_clear_str"));
        QCOMPARE(child("clearSessionsBtn")->isEnabled(), !advice.isEmpty());
        if (advice.isEmpty())
            return;
        if (offered("noticeShowSessions")) {
            button("noticeShowSessions")->click();
            QCOMPARE(tabs()->currentWidget(), child("sessionsTab"));
        }

        button("noticeClearAll")->click();
        QCOMPARE(page->model()->rowCount(), 0);
        QCOMPARE(f.mngr->history().size(), 0u);
        QVERIFY(notice->isVisible());
        QCOMPARE(notice->text(), low);
        QVERIFY(!offered("noticeClearAll"));
        // The sessions still open carry on under their ids: back in the list with their next
        // statements, they can be cleared again.
        for (int i = 0; i < live; ++i)
            f.capture->query(QStringLiteral("c%1").arg(i));
        QCOMPARE(page->model()->rowCount(), live);
        watch.check();
        QCOMPARE(offered("noticeClearAll"), live > 0);
        QVERIFY(!offered("noticeShowSessions"));
    }

    // Under a load test the notice came at a fixed mark and kept its first figures ("244.5 MiB
    // left") until the kernel ended the program, seconds later. It now comes minutes ahead at the
    // last minute's rate, its figures follow every reading, it says when new statements are no
    // longer kept (with how many so far) and when they are kept again, and the registry stops
    // and resumes keeping with it.
    void memoryNoticeFollowsTheWatch()
    {
        constexpr qint64 kMiB = 1024 * 1024;
        constexpr qint64 kGroup = 1536 * kMiB; // marks: low 256 MiB, stop 128 MiB
        qint64 nowMs = 0;
        MemoryReading now {400 * kMiB, kGroup, 1024 * kMiB};
        MemoryWatch watch([&now] { return now; }, [&nowMs] { return nowMs; });
        auto* notice = windowWithWatch(watch);
        QVERIFY(notice);
        const auto error = [this](const char* key) {
            return languageEngine::text(f.le->errorTexts, QLatin1String(key));
        };
        const auto size = [](qint64 bytes) { return byteSizeText(bytes); };
        watch.check();
        QVERIFY(!notice->isVisible());

        // 944 MiB left after shrinking 8 MiB/s for ten seconds: keeping stops in 92 seconds.
        nowMs = 10000;
        now = {480 * kMiB, kGroup, 944 * kMiB};
        watch.check();
        QVERIFY(notice->isVisible());
        QCOMPARE(notice->text(),
                 error("memory_low_rate_str")
                     .arg(size(480 * kMiB), size(944 * kMiB), size(kGroup),
                          error("memory_seconds_str").arg(92)));
        QVERIFY(f.mngr->keepsStatements());

        // Every reading brings the figures up to date.
        nowMs = 70000;
        now = {1000 * kMiB, kGroup, 464 * kMiB};
        watch.check();
        QCOMPARE(notice->text(),
                 error("memory_low_rate_str")
                     .arg(size(1000 * kMiB), size(464 * kMiB), size(kGroup),
                          error("memory_seconds_str").arg(32)));

        // Short: new statements are no longer kept, and the notice counts them.
        nowMs = 71000;
        now = {1400 * kMiB, kGroup, 100 * kMiB};
        watch.check();
        QVERIFY(!f.mngr->keepsStatements());
        f.capture->open(QStringLiteral("a"));
        f.capture->batch(QStringLiteral("a"), {{}, {}, {}});
        QCOMPARE(f.mngr->sessionById(1)->queries.size(), std::size_t(0));
        nowMs = 72000;
        watch.check();
        QCOMPARE(notice->text(),
                 error("memory_not_kept_str")
                     .arg(size(1400 * kMiB), size(100 * kMiB), size(kGroup), QStringLiteral("3")));

        // Closed, new figures do not bring it back.
        notice->findChild<QToolButton*>(QStringLiteral("noticeClose"))->click();
        nowMs = 73000;
        watch.check();
        QVERIFY(!notice->isVisible());

        // The list cleared: kept again, and said so.
        nowMs = 74000;
        now = {200 * kMiB, kGroup, 1200 * kMiB};
        watch.check();
        QVERIFY(f.mngr->keepsStatements());
        QVERIFY(notice->isVisible());
        QCOMPARE(notice->text(), error("memory_kept_again_str").arg(QStringLiteral("3")));
        f.capture->query(QStringLiteral("a"));
        QCOMPARE(f.mngr->sessionById(1)->queries.size(), std::size_t(1));
    }

    // The notice grew from one line to four as its figures and advice changed, and pushed
    // everything below it down while the user was about to click: a click meant for the notice's
    // own "Clear all" missed, another landed on the archive's header instead of "Open in tab".
    // While it shows, the notice keeps its height and the controls below stay where they are.
    void memoryNoticeKeepsTheControlsInPlace()
    {
        constexpr qint64 kMiB = 1024 * 1024;
        constexpr qint64 kGroup = 1536 * kMiB; // marks: low 256 MiB, stop 128 MiB
        qint64 nowMs = 0;
        MemoryReading now {400 * kMiB, kGroup, 1024 * kMiB};
        MemoryWatch watch([&now] { return now; }, [&nowMs] { return nowMs; });
        auto* notice = windowWithWatch(watch);
        QVERIFY(notice);
        f.window->resize(1400, 900);
        watch.check();
        QVERIFY(!notice->isVisible());
        const auto settle = [] {
            for (int i = 0; i < 3; ++i)
                QCoreApplication::processEvents();
        };
        const auto at
            = [this](const QWidget* widget) { return widget->mapTo(f.window.get(), QPoint(0, 0)); };
        auto* text = notice->findChild<QLabel*>(QStringLiteral("noticeText"));
        QVERIFY(text);
        const auto textHeight = [text] { return text->heightForWidth(text->width()); };

        // Little memory left at the last minute's rate: one line.
        nowMs = 10000;
        now = {480 * kMiB, kGroup, 944 * kMiB};
        watch.check();
        QVERIFY(notice->isVisible());
        settle();
        const int lines = textHeight();
        const QPoint tabsAt = at(tabs());
        const QPoint closeAt = at(notice->findChild<QToolButton*>(QStringLiteral("noticeClose")));

        // Sessions to save and clear: the notice advises it, with its buttons.
        f.window->onClickStartBtn();
        f.capture->open(QStringLiteral("live"));
        f.capture->query(QStringLiteral("live"));
        f.capture->open(QStringLiteral("ended"));
        f.capture->query(QStringLiteral("ended"));
        f.capture->bye(QStringLiteral("ended"));
        nowMs = 20000;
        now = {560 * kMiB, kGroup, 864 * kMiB};
        watch.check();
        settle();
        auto* clearAll = notice->findChild<QPushButton*>(QStringLiteral("noticeClearAll"));
        QVERIFY(clearAll && clearAll->isVisible());
        const QPoint clearAllAt = at(clearAll);
        QCOMPARE(at(tabs()), tabsAt);

        // No more statements kept: the notice says much more.
        nowMs = 71000;
        now = {1400 * kMiB, kGroup, 100 * kMiB};
        watch.check();
        settle();
        QVERIFY2(textHeight() >= lines + text->fontMetrics().lineSpacing(),
                 qPrintable(QStringLiteral("text %1 px, was %2 px").arg(textHeight()).arg(lines)));
        QCOMPARE(at(tabs()), tabsAt);
        QCOMPARE(at(notice->findChild<QToolButton*>(QStringLiteral("noticeClose"))), closeAt);
        QCOMPARE(at(clearAll), clearAllAt);
    }

    // At the open-files limit the proxy made new clients wait in silence: the window says why and
    // what to do.
    void openFilesLimitIsToldInTheWindow()
    {
        f.window->show();
        auto* notice = child<NoticeBar>("openFilesNotice");
        QVERIFY(notice);
        QVERIFY(!notice->isVisible());
        f.window->onOpenFilesExhausted(1024);
        QVERIFY(notice->isVisible());
        QCOMPARE(notice->text(),
                 languageEngine::text(f.le->errorTexts, QStringLiteral("open_files_str"))
                     .arg(QStringLiteral("1024")));
        QVERIFY(notice->text().contains(QStringLiteral("ulimit -n")));
    }

    void initialState()
    {
        QCOMPARE(tabs()->currentIndex(), MainWindow::kProfilerTab);
        QCOMPARE(tabs()->count(), 5);
        QVERIFY(!tabs()->isTabEnabled(MainWindow::kSpacerTab));
        QVERIFY(!tabs()->isTabVisible(MainWindow::kDatabaseMonitorTab));
        QVERIFY(
            tabs()->styleSheet().contains(QStringLiteral("QTabBar::tab:disabled {width: 20px;")));
        QVERIFY(closeButton(MainWindow::kDatabaseMonitorTab));

        const char* const sidebar[]
            = {"profilesBtn",      "startBtn",  "btnSql",      "btnDatabaseMonitor",
               "btnIndexAnalyzer", "btnArhive", "settingsBtn", "helpBtn"};
        for (const char* name : sidebar) {
            auto* button = child<QToolButton>(name);
            QVERIFY2(button, name);
            QVERIFY2(button->isCheckable(), name);
            QVERIFY2(!button->isChecked(), name);
            QCOMPARE(button->size(), QSize(44, 44));
        }
        for (const char* name : {"btnFilter", "btnExport", "btnExecute", "btnExplay", "openTabSBtn",
                                 "saveBtn", "btnCompareSessions", "clearSessionsBtn"})
            QVERIFY2(!child(name)->isEnabled(), name);
        QVERIFY(child("btnCopy")->isEnabled());
        for (const char* name : {"btnSql", "btnIndexAnalyzer", "btnArhive"})
            QVERIFY2(child(name)->isEnabled(), name);

        QCOMPARE(child<QToolButton>("startBtn")->text(), QStringLiteral("Start"));
        QCOMPARE(child<QLabel>("lbProfState")->text(), QStringLiteral("Stopped"));
        QCOMPARE(child<QLabel>("lbState")->text(), QStringLiteral("Stopped"));
        QCOMPARE(child<QLabel>("lbProfPort")->text(), QStringLiteral("4040"));
        QCOMPARE(child<QLabel>("lbDbHost")->text(), QStringLiteral("127.0.0.1:"));
        QCOMPARE(child<QLabel>("lbDbPort")->text(), QStringLiteral("3306"));
        QCOMPARE(child<QLabel>("lbDbType")->text(), QStringLiteral("MySQL"));
        const auto* graphTimer = child<QTimer>("graphTimer");
        QVERIFY(graphTimer);
        QVERIFY(graphTimer->isActive());
        QCOMPARE(graphTimer->interval(), 1000);
        QTimer& flowTimer = f.window->flow()->flushTimer();
        QVERIFY(flowTimer.isSingleShot() && !flowTimer.isActive());
        const auto* selectionTimer = f.window->findChild<QTimer*>(QStringLiteral("selectionTimer"));
        QVERIFY(selectionTimer);
        QVERIFY(selectionTimer->isSingleShot() && !selectionTimer->isActive());
        QCOMPARE(flowTimer.interval(), 100);
        QCOMPARE(selectionTimer->interval(), 100);
        QVERIFY(!profiling());
    }

    void monitorTabFollowsItsButton()
    {
        auto* button = child<QToolButton>("btnDatabaseMonitor");
        button->click();
        QVERIFY(tabs()->isTabVisible(MainWindow::kDatabaseMonitorTab));
        QCOMPARE(tabs()->currentWidget(), child("databaseMonitorTab"));
        QVERIFY(button->isChecked());

        closeButton(MainWindow::kDatabaseMonitorTab)->click();
        QVERIFY(!tabs()->isTabVisible(MainWindow::kDatabaseMonitorTab));
        QVERIFY(!button->isChecked());
        QCOMPARE(tabs()->indexOf(child("databaseMonitorTab")), MainWindow::kDatabaseMonitorTab);

        button->click();
        QCOMPARE(tabs()->currentWidget(), child("databaseMonitorTab"));
        QVERIFY(button->isChecked());
    }

    void toolTabsCheckTheirButtons_data()
    {
        QTest::addColumn<QString>("buttonName");
        QTest::addColumn<int>("kind");
        QTest::newRow("archive") << QStringLiteral("btnArhive") << 0;
        QTest::newRow("index analyser") << QStringLiteral("btnIndexAnalyzer") << 1;
    }

    void toolTabsCheckTheirButtons()
    {
        QFETCH(QString, buttonName);
        QFETCH(int, kind);
        auto* button = f.window->findChild<QToolButton*>(buttonName);
        const auto make = [this, kind]() -> QWidget* {
            AppServices services;
            services.le = f.le.get();
            if (kind == 0)
                return new ArchiveWidget(services);
            return new IndexAnalyzerPage(services, Profile());
        };
        QWidget* first = make();
        QWidget* second = make();
        tabs()->addTab(first, QStringLiteral("one"));
        QVERIFY(button->isChecked());
        tabs()->addTab(second, QStringLiteral("two"));
        tabs()->setTabClosable(tabs()->indexOf(first), TabWidget::close);
        tabs()->setTabClosable(tabs()->indexOf(second), TabWidget::close);
        closeButton(tabs()->indexOf(first))->click();
        QVERIFY(button->isChecked());
        closeButton(tabs()->indexOf(second))->click();
        QVERIFY(!button->isChecked());
        // Nothing else follows a tab's presence.
        QVERIFY(!child<QToolButton>("btnSql")->isChecked());
    }

    void sqlButtonFollowsTheCurrentTab()
    {
        auto* button = child<QToolButton>("btnSql");
        auto* editor = new SqlWidget(f.windowServices(), 1, QString(), nullptr);
        tabs()->addTab(editor, QStringLiteral("SQL 1"));
        QVERIFY(!button->isChecked());
        tabs()->setCurrentWidget(editor);
        QVERIFY(button->isChecked());
        tabs()->setCurrentIndex(1);
        QVERIFY(!button->isChecked());
        tabs()->setCurrentWidget(editor);
        QVERIFY(button->isChecked());
        delete editor;
        QVERIFY(!button->isChecked());
    }

    // Each Explain from the flow opens an editor tab; enough of them scrolled the profiler, flow
    // and session list tabs out of the strip.
    void fixedTabsStayInReachOfManyEditors()
    {
        f.window->resize(1000, 700);
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        for (int i = 0; i < 25; ++i)
            f.window->addSqlTab();
        QCoreApplication::processEvents();
        QCOMPARE(tabs()->tabText(tabs()->currentIndex()), QStringLiteral("SQL 25"));
        QCOMPARE(tabs()->pinnedCount(), 3);
        for (int i = 0; i < 3; ++i) {
            const QString text = tabs()->tabText(i);
            bool reachable = false;
            for (QTabBar* bar : tabs()->findChildren<QTabBar*>()) {
                if (!bar->isVisible())
                    continue;
                QRect free = bar->rect();
                for (QToolButton* scroll : bar->findChildren<QToolButton*>()) {
                    if (scroll->isVisible())
                        free.setRight(std::min(free.right(), scroll->geometry().left() - 1));
                }
                for (int t = 0; t < bar->count(); ++t) {
                    if (bar->isTabVisible(t) && bar->tabText(t) == text
                        && free.contains(bar->tabRect(t))
                        && tabs()->rect().contains(bar->geometry()))
                        reachable = true;
                }
            }
            QVERIFY2(reachable, qPrintable(text));
        }
        QTabBar* strip = tabs()->pinnedBar();
        QTest::mouseClick(strip, Qt::LeftButton, {}, strip->tabRect(2).center());
        QCOMPARE(tabs()->currentIndex(), 2);
        QCOMPARE(tabs()->currentWidget(), child("sessionsTab"));
    }

    void moveToCenter()
    {
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        f.window->resize(500, available.height() + 200);
        f.window->moveToCenter();
        QCOMPARE(f.window->height(), std::max(available.height() - 40, f.window->minimumHeight()));
        QCOMPARE(f.window->width(), 500);
        QCOMPARE(f.window->frameGeometry().center(), available.center());

        // A window that fits keeps its size.
        f.window->resize(300, 200);
        f.window->moveToCenter();
        QCOMPARE(f.window->size(), QSize(300, 200));
        QCOMPARE(f.window->frameGeometry().center(), available.center());
    }

    void closingSavesTheGeneralSection()
    {
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        QFile::remove(iniPath());
        f.settings->maxLinesFlow = 123;
        QVERIFY(f.window->close());
        QSettings ini(iniPath(), QSettings::IniFormat);
        QCOMPARE(ini.value(QStringLiteral("General/MaxLinesFlow")).toInt(), 123);
    }

    void formObjectNamesAreUnique()
    {
        QWidget bare;
        Ui_MainWindow form;
        form.setupUi(&bare);
        QStringList seen;
        const QList<QObject*> objects = bare.findChildren<QObject*>();
        for (QObject* object : objects) {
            const QString name = object->objectName();
            // Qt's own helpers carry names beginning with "qt_", or none, or sit in a tab bar
            // (its scroll buttons).
            if (name.isEmpty() || name.startsWith(QLatin1String("qt_"))
                || qobject_cast<QTabBar*>(object->parent()))
                continue;
            QVERIFY2(!seen.contains(name), qPrintable(name));
            seen << name;
        }
        QVERIFY(seen.contains(QStringLiteral("tableTopCmdDb")));
        QCOMPARE(bare.objectName(), QStringLiteral("MainWindow"));
        QCOMPARE(form.tabWidget->currentIndex(), 1);
        QCOMPARE(bare.size(), QSize(994, 780));
        // The flow page's form shares the window's names.
        QWidget flowPage;
        Ui_FlowPage flowForm;
        flowForm.setupUi(&flowPage);
        for (QObject* object : flowPage.findChildren<QObject*>()) {
            const QString name = object->objectName();
            if (name.isEmpty() || name.startsWith(QLatin1String("qt_")))
                continue;
            QVERIFY2(!seen.contains(name), qPrintable(name));
            seen << name;
        }

        for (const char* name :
             {"btnClearFlow", "btnFreezeFlow", "btnFlowOrder", "btnClosePreview"})
            QCOMPARE(f.window->findChildren<QObject*>(QLatin1String(name)).size(), 1);
    }

    void flowSplitterDoesNotCollapse()
    {
        auto* splitter = child<QSplitter>("flowSplitter");
        QCOMPARE(splitter->orientation(), Qt::Vertical);
        QVERIFY(!splitter->childrenCollapsible());
        QCOMPARE(splitter->handleWidth(), 7);
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        tabs()->setCurrentIndex(1);
        splitter->setSizes({splitter->height(), 0});
        QVERIFY(splitter->sizes().at(1) > 0);
        splitter->setSizes({0, splitter->height()});
        QVERIFY(splitter->sizes().at(0) > 0);
    }

    void serverAndDatabaseStates()
    {
        f.window->onServerStateChanged(true);
        QCOMPARE(child<QLabel>("lbProfState")->text(), QStringLiteral("Running"));
        const QString pill = QStringLiteral("\u25CF  ");
        QCOMPARE(startText("profilerStartupState"), pill + QStringLiteral("Profiler running"));
        f.window->onDatabaseStateChanged(false, QStringLiteral("Access denied"));
        QCOMPARE(child<QLabel>("lbState")->text(), QStringLiteral("Stopped"));
        QCOMPARE(child<QLabel>("lbState")->toolTip(), QStringLiteral("Access denied"));
        f.window->onDatabaseStateChanged(true, QString());
        QCOMPARE(child<QLabel>("lbState")->text(), QStringLiteral("Running"));
        QVERIFY(child<QLabel>("lbState")->toolTip().isEmpty());
        // The server stopping takes the database state with it.
        f.window->onServerStateChanged(false);
        QCOMPARE(child<QLabel>("lbProfState")->text(), QStringLiteral("Stopped"));
        QCOMPARE(child<QLabel>("lbState")->text(), QStringLiteral("Stopped"));
        // No proxy reported a port: the profile's proxy port is shown.
        QCOMPARE(startText("profilerStartupAddress"), QStringLiteral("127.0.0.1:4040"));
    }

    void profileLabels_data()
    {
        QTest::addColumn<Engine>("dbType");
        QTest::addColumn<int>("method");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("port");
        QTest::newRow("mysql") << Engine::MySQL << 0 << QStringLiteral("MySQL")
                               << QStringLiteral("3310");
        QTest::newRow("mariadb socket")
            << Engine::MariaDB << 1 << QStringLiteral("MariaDB") << QStringLiteral("None");
        QTest::newRow("percona") << Engine::Percona << 0 << QStringLiteral("Percona Server")
                                 << QStringLiteral("3310");
        QTest::newRow("postgresql")
            << Engine::PostgreSQL << 0 << QStringLiteral("PostgreSQL") << QStringLiteral("3310");
        // An unknown engine leaves the engine labels as they were.
        QTest::newRow("unknown") << Engine(7) << 0 << QStringLiteral("MySQL")
                                 << QStringLiteral("3310");
    }

    void profileLabels()
    {
        QFETCH(Engine, dbType);
        QFETCH(int, method);
        QFETCH(QString, type);
        QFETCH(QString, port);
        Profile* profile = f.settings->current();
        profile->dbType = dbType;
        profile->connectionMethod = method;
        profile->port = 3310;
        profile->profilerPort = 4141;
        profile->host = QStringLiteral("db.example");
        profile->user = QStringLiteral("shop");
        emit f.window->changedProfileSettings();
        QCOMPARE(child<QLabel>("lbDbType")->text(), type);
        QCOMPARE(child<QLabel>("lbDbPort")->text(), port);
        QCOMPARE(child<QLabel>("lbDbHost")->text(), QStringLiteral("db.example:"));
        QCOMPARE(child<QLabel>("lbDbUser")->text(), QStringLiteral("shop"));
        QCOMPARE(child<QLabel>("lbProfPort")->text(), QStringLiteral("4141"));
    }

    // The profiler tab is a stack of the start page and the statistics page, which took over the
    // tab's form layout; the logo watermark sits where the summary column's spacer was.
    void profilerTabHoldsTheStartPageAndTheStatistics()
    {
        auto* stack = child<QStackedWidget>("profilerPageStack");
        QVERIFY(stack);
        QLayout* tabLayout = child("statisticsTab")->layout();
        QCOMPARE(tabLayout->count(), 1);
        QCOMPARE(tabLayout->itemAt(0)->widget(), stack);
        QCOMPARE(tabLayout->contentsMargins(), QMargins());
        QCOMPARE(stack->count(), 2);
        QCOMPARE(stack->widget(0), startPage());
        QCOMPARE(stack->widget(0)->objectName(), QStringLiteral("profilerStartPage"));
        QWidget* statistics = stack->widget(1);
        QCOMPARE(statistics->objectName(), QStringLiteral("profilerStatisticsPage"));
        QCOMPARE(stack->currentIndex(), 0);
        QCOMPARE(statistics->layout(), layout("verticalLayout_7"));
        for (const char* name : {"frame_4", "widget_5", "tabsStat", "lbProfState"})
            QVERIFY2(statistics->isAncestorOf(child(name)), name);

        auto* summary = qobject_cast<QVBoxLayout*>(layout("verticalLayout_8"));
        QVERIFY(summary);
        auto* watermark = child("profilerVindleWatermark");
        QVERIFY(watermark);
        QCOMPARE(watermark->parentWidget(), child("widget_5"));
        QCOMPARE(summary->itemAt(summary->count() - 1)->widget(), watermark);
        QCOMPARE(summary->stretch(summary->count() - 1), 1);
        for (int i = 0; i < summary->count(); ++i)
            QVERIFY(!summary->itemAt(i)->spacerItem());
        QVERIFY(watermark->testAttribute(Qt::WA_TransparentForMouseEvents));
        QCOMPARE(watermark->focusPolicy(), Qt::NoFocus);
        QCOMPARE(watermark->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
        QCOMPARE(watermark->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
    }

    // The start page follows the window: stopped, starting after a click on start, running
    // once the proxy reports it, stopped again after the stop.
    void startPageFollowsTheProfilerState()
    {
        const QString pill = QStringLiteral("\u25CF  ");
        QCOMPARE(startText("profilerStartupHeading"),
                 QStringLiteral("Start capturing SQL queries"));
        QCOMPARE(startText("profilerStartupState"), pill + QStringLiteral("Profiler stopped"));
        QCOMPARE(startText("profilerStartupProfileName"), f.settings->current()->name);
        QCOMPARE(startText("profilerStartupServer"),
                 QStringLiteral("MySQL  \u00B7  127.0.0.1:3306"));
        // No proxy reported a port: the profile's proxy port is shown.
        QCOMPARE(startText("profilerStartupAddress"), QStringLiteral("127.0.0.1:4040"));

        child<QToolButton>("startBtn")->click();
        QCOMPARE(startText("profilerStartupState"), pill + QStringLiteral("Starting Profiler"));
        f.window->onServerStateChanged(true);
        QCOMPARE(startText("profilerStartupState"), pill + QStringLiteral("Profiler running"));
        QCOMPARE(startText("profilerStartupHeading"), QStringLiteral("Ready to capture queries"));
        // Not reported by a proxy: no port of its own.
        QCOMPARE(startText("profilerStartupAddress"), QStringLiteral("127.0.0.1:4040"));
        child<QToolButton>("startBtn")->click();
        QCOMPARE(startText("profilerStartupState"), pill + QStringLiteral("Profiler stopped"));
        QCOMPARE(child<QStackedWidget>("profilerPageStack")->currentWidget(), startPage());
    }

    // Each start-page button clicks its sidebar button.
    void startPageButtonsClickTheSidebar_data()
    {
        QTest::addColumn<QString>("pageButton");
        QTest::addColumn<QString>("sidebarButton");
        QTest::newRow("start") << QStringLiteral("profilerStartupStart")
                               << QStringLiteral("startBtn");
        QTest::newRow("connection")
            << QStringLiteral("profilerStartupConnection") << QStringLiteral("profilesBtn");
        QTest::newRow("sql") << QStringLiteral("profilerStartupSql") << QStringLiteral("btnSql");
        QTest::newRow("monitor") << QStringLiteral("profilerStartupMonitor")
                                 << QStringLiteral("btnDatabaseMonitor");
        QTest::newRow("indexes") << QStringLiteral("profilerStartupIndexes")
                                 << QStringLiteral("btnIndexAnalyzer");
    }

    void startPageButtonsClickTheSidebar()
    {
        QFETCH(QString, pageButton);
        QFETCH(QString, sidebarButton);
        auto* sidebar = f.window->findChild<QToolButton*>(sidebarButton);
        QSignalSpy clicks(sidebar, &QAbstractButton::clicked);
        ModalDriver driver;
        if (sidebarButton == QLatin1String("profilesBtn"))
            driver.expectDialog(QStringLiteral("Connection profiles"),
                                [](QDialog* d) { d->reject(); });
        startPage()->findChild<QPushButton*>(pageButton)->click();
        TESSIVO_VERIFY_MODALS(driver);
        QCOMPARE(clicks.count(), 1);
        if (sidebarButton == QLatin1String("startBtn"))
            QVERIFY(profiling());
        else if (sidebarButton == QLatin1String("btnDatabaseMonitor"))
            QCOMPARE(tabs()->currentWidget(), child("databaseMonitorTab"));
        else if (sidebarButton == QLatin1String("btnSql"))
            QVERIFY(qobject_cast<SqlWidget*>(tabs()->currentWidget()));
        else if (sidebarButton == QLatin1String("btnIndexAnalyzer"))
            QVERIFY(qobject_cast<IndexAnalyzerPage*>(tabs()->currentWidget()));
    }

    // A PostgreSQL profile has no index analyser: the sidebar button is off, so the start
    // page's request does nothing.
    void indexAnalyzerFollowsTheEngine_data()
    {
        QTest::addColumn<Engine>("dbType");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("mysql") << Engine::MySQL << true;
        QTest::newRow("mariadb") << Engine::MariaDB << true;
        QTest::newRow("percona") << Engine::Percona << true;
        QTest::newRow("postgresql") << Engine::PostgreSQL << false;
        QTest::newRow("unknown") << Engine(7) << true;
    }

    // On a PostgreSQL profile the sidebar button did nothing at all: it now says why.
    void indexAnalyzerFollowsTheEngine()
    {
        QFETCH(Engine, dbType);
        QFETCH(bool, enabled);
        auto* indexes = child<QToolButton>("btnIndexAnalyzer");
        auto* sql = child<QToolButton>("btnSql");
        // From a PostgreSQL profile with the SQL button off.
        f.settings->current()->dbType = Engine::PostgreSQL;
        emit f.window->changedProfileSettings();
        QVERIFY(indexes->isEnabled());
        sql->setEnabled(false);
        f.settings->current()->dbType = dbType;
        emit f.window->changedProfileSettings();
        QVERIFY(indexes->isEnabled());
        QVERIFY(sql->isEnabled());
        QCOMPARE(sql->toolTip(), QStringLiteral("SQL Query"));
        auto* pageButton
            = startPage()->findChild<QPushButton*>(QStringLiteral("profilerStartupIndexes"));
        QCOMPARE(pageButton->isVisibleTo(startPage()), enabled);

        const int before = tabs()->count();
        QSignalSpy clicks(indexes, &QAbstractButton::clicked);
        indexes->click();
        QCOMPARE(clicks.count(), 1);
        QCOMPARE(tabs()->count(), enabled ? before + 1 : before);
        auto* note = f.window->findChild<QMessageBox*>(QStringLiteral("indexAnalyzerUnavailable"));
        QCOMPARE(note != nullptr, !enabled);
        if (note) {
            QVERIFY(note->isVisible());
            QVERIFY(note->text().contains(QLatin1String("MySQL and MariaDB")));
            QVERIFY(!indexes->isChecked());
            const QPointer<QMessageBox> guard(note);
            note->accept();
            QTRY_VERIFY(!guard);
        }
    }

    // Lowering the caps trims the flow and the session list from the top; a cap of 0 or below
    // from a hand-edited file keeps one row, as a cap of 1 does.
    void settingsDialogTrimsFromTheTop_data()
    {
        QTest::addColumn<int>("cap");
        QTest::addColumn<int>("kept");
        QTest::newRow("negative") << -5 << 1;
        QTest::newRow("zero") << 0 << 1;
        QTest::newRow("one") << 1 << 1;
        QTest::newRow("below the rows") << 3 << 3;
        QTest::newRow("at the rows") << 5 << 5;
        QTest::newRow("above the rows") << 9 << 5;
    }

    void settingsDialogTrimsFromTheTop()
    {
        QFETCH(int, cap);
        QFETCH(int, kept);
        // The flow's rows are statements numbered 0 to 4, the session list's sessions 0 to 4.
        QList<FlowQuery> statements;
        for (int i = 0; i < 5; ++i) {
            FlowQuery statement;
            statement.number = quint64(i);
            statements << statement;
        }
        f.window->flow()->model()->append(statements);
        SessionListModel* sessions = f.window->findChild<SessionListPage*>()->model();
        for (int i = 0; i < 5; ++i) {
            SessionData data;
            data.id = SessionId(i);
            sessions->appendSession(data);
        }
        f.settings->maxLinesFlow = cap;
        f.settings->maxSessions = cap;
        ModalDriver driver;
        driver.expectDialog(QStringLiteral("Settings"), [](QDialog* d) { d->reject(); });
        child<QToolButton>("settingsBtn")->click();
        TESSIVO_VERIFY_MODALS(driver);
        // The newest rows stay.
        FlowModel* flow = f.window->flow()->model();
        QCOMPARE(flow->rowCount(), kept);
        QCOMPARE(flow->index(kept - 1, 0).data().toString(), QStringLiteral("4"));
        QCOMPARE(sessions->rowCount(), kept);
        QCOMPARE(sessions->sessionId(kept - 1), 4u);
    }

    // Closing the dialog, accepted or not, opens and closes the listeners once while stopped;
    // while profiling it asks nothing of the proxy.
    void settingsDialogRestartsTheListeners_data()
    {
        QTest::addColumn<bool>("profiling");
        QTest::addColumn<bool>("accept");
        QTest::newRow("stopped, cancelled") << false << false;
        QTest::newRow("stopped, accepted") << false << true;
        QTest::newRow("profiling, cancelled") << true << false;
        QTest::newRow("profiling, accepted") << true << true;
    }

    void settingsDialogRestartsTheListeners()
    {
        QFETCH(bool, profiling);
        QFETCH(bool, accept);
        if (profiling)
            f.window->onClickStartBtn();
        QSignalSpy starts(f.window.get(), &MainWindow::startBtnPress);
        QSignalSpy stops(f.window.get(), &MainWindow::stopBtnPress);
        QList<int> order;
        connect(f.window.get(), &MainWindow::startBtnPress, this, [&order] { order << 1; });
        connect(f.window.get(), &MainWindow::stopBtnPress, this, [&order] { order << 0; });
        auto* button = child<QToolButton>("settingsBtn");
        bool checkedMeanwhile = false;
        ModalDriver driver;
        driver.expectDialog(QStringLiteral("Settings"), [&](QDialog* d) {
            checkedMeanwhile = button->isChecked();
            if (accept)
                d->accept();
            else
                d->reject();
        });
        button->click();
        TESSIVO_VERIFY_MODALS(driver);
        QVERIFY(checkedMeanwhile);
        QVERIFY(!button->isChecked());
        QCOMPARE(order, profiling ? QList<int>() : QList<int>({1, 0}));
        QCOMPARE(this->profiling(), profiling);
        QCOMPARE(child<QToolButton>("startBtn")->isChecked(), profiling);
    }

    void settingsDialogStayOnTop()
    {
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        for (bool onTop : {true, true, false, false}) {
            f.settings->stayOnTop = onTop;
            ModalDriver driver;
            driver.expectDialog(QStringLiteral("Settings"), [](QDialog* d) { d->reject(); });
            child<QToolButton>("settingsBtn")->click();
            TESSIVO_VERIFY_MODALS(driver);
            QCOMPARE(f.window->windowFlags().testFlag(Qt::WindowStaysOnTopHint), onTop);
            QVERIFY(f.window->isVisible());
        }
    }

    // Cancelling the profiles dialog leaves profiling as it was and still refreshes the profile
    // labels.
    void cancelledProfilesDialogChangesNothing_data()
    {
        QTest::addColumn<bool>("profiling");
        QTest::newRow("stopped") << false;
        QTest::newRow("profiling") << true;
    }

    void cancelledProfilesDialogChangesNothing()
    {
        QFETCH(bool, profiling);
        if (profiling)
            f.window->onClickStartBtn();
        QSignalSpy starts(f.window.get(), &MainWindow::startBtnPress);
        QSignalSpy stops(f.window.get(), &MainWindow::stopBtnPress);
        QSignalSpy changed(f.window.get(), &MainWindow::changedProfileSettings);
        auto* button = child<QToolButton>("profilesBtn");
        bool checkedMeanwhile = false;
        ModalDriver driver;
        driver.expectDialog(QStringLiteral("Connection profiles"), [&](QDialog* d) {
            checkedMeanwhile = button->isChecked();
            f.settings->current()->user = QStringLiteral("edited");
            d->reject();
        });
        button->click();
        TESSIVO_VERIFY_MODALS(driver);
        QVERIFY(checkedMeanwhile);
        QVERIFY(!button->isChecked());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(starts.count(), 0);
        QCOMPARE(stops.count(), 0);
        QCOMPARE(this->profiling(), profiling);
        QCOMPARE(child<QLabel>("lbDbUser")->text(), QStringLiteral("root"));
    }

    // Start and stop without a proxy: the window's own state, button and signals.
    void startButtonToggles()
    {
        QSignalSpy starts(f.window.get(), &MainWindow::startBtnPress);
        QSignalSpy stops(f.window.get(), &MainWindow::stopBtnPress);
        auto* button = child<QToolButton>("startBtn");
        f.settings->current()->profilerPort = 4555;
        button->click();
        QVERIFY(profiling());
        const QString pill = QStringLiteral("\u25CF  ");
        QCOMPARE(startText("profilerStartupState"), pill + QStringLiteral("Starting Profiler"));
        QVERIFY(button->isChecked());
        QCOMPARE(button->text(), QStringLiteral("Stop"));
        QCOMPARE(button->toolTip(), QStringLiteral("Stop"));
        QCOMPARE(button->accessibleName(), QStringLiteral("Stop"));
        QCOMPARE(child<QLabel>("lbProfPort")->text(), QStringLiteral("4555"));
        QCOMPARE(starts.count(), 1);
        button->click();
        QVERIFY(!profiling());
        QCOMPARE(startText("profilerStartupState"), pill + QStringLiteral("Profiler stopped"));
        QVERIFY(!button->isChecked());
        QCOMPARE(button->text(), QStringLiteral("Start"));
        QCOMPARE(stops.count(), 1);
    }

    // With the shipped language file no text the user can see reads the missing-key marker.
    void noMissingTextsWithTheShippedLanguage()
    {
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        QStringList missing;
        const QString marker = QStringLiteral("no_translate");
        const auto check = [&](const QString& where, const QString& text) {
            if (text.contains(marker))
                missing << where;
        };
        QList<QWidget*> widgets = f.window->findChildren<QWidget*>();
        widgets << f.window.get();
        for (QWidget* w : std::as_const(widgets)) {
            const QString name = w->objectName();
            check(name + QStringLiteral(" tooltip"), w->toolTip());
            check(name + QStringLiteral(" accessible name"), w->accessibleName());
            check(name + QStringLiteral(" title"), w->windowTitle());
            if (auto* b = qobject_cast<QAbstractButton*>(w))
                check(name, b->text());
            if (auto* l = qobject_cast<QLabel*>(w))
                check(name, l->text());
            if (auto* g = qobject_cast<QGroupBox*>(w))
                check(name, g->title());
            if (auto* t = qobject_cast<QTabWidget*>(w)) {
                for (int i = 0; i < t->count(); ++i) {
                    check(name + QStringLiteral(" tab"), t->tabText(i));
                    check(name + QStringLiteral(" tab tooltip"), t->tabToolTip(i));
                }
            }
            if (auto* h = qobject_cast<QHeaderView*>(w); h && h->model()) {
                for (int i = 0; i < h->count(); ++i)
                    check(name + QStringLiteral(" header"),
                          h->model()->headerData(i, h->orientation()).toString());
            }
        }
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QStringLiteral(", "))));
    }
};

QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
