// Session tabs of the main window: opened from the session list, found again, following the
// registry, closed; SQL editor tab numbers.
#include "app/sessionlistmodel.h"
#include "app/sessionlistpage.h"
#include "app/tabwidget.h"
#include "look/statisticlabel.h"
#include "sessions/sessiondata.h"
#include "sessionviews/plotter.h"
#include "sessionviews/sessionwidget.h"
#include "sqleditor/codeeditor.h"
#include "sqleditor/sqlwidget.h"
#include "support/capturedriver.h"
#include "support/windowfixture.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTabBar>
#include <QTableView>
#include <QTest>
#include <QTextDocument>

class tst_SessionTabs : public QObject
{
    Q_OBJECT

    WindowFixture f;

    // The statements a session view's table shows.
    static int rows(const SessionWidget* view)
    {
        return view->findChild<QTableView*>(QStringLiteral("tableQueries"))->model()->rowCount();
    }
    // The view's elapsed-time statistic, whole (its line may show less of it): the running text
    // while the session lasts, its duration after.
    static QString elapsed(const SessionWidget* view)
    {
        return view->findChild<StatisticLabel*>(QStringLiteral("statElapsed"))->statistic();
    }

    [[nodiscard]] SessionListPage* page() const { return f.window->findChild<SessionListPage*>(); }
    [[nodiscard]] TabWidget* tabs() const
    {
        return f.window->findChild<TabWidget*>(QStringLiteral("tabWidget"));
    }
    [[nodiscard]] QAbstractButton* button(const char* name) const
    {
        return f.window->findChild<QAbstractButton*>(QLatin1String(name));
    }

    // Selects the session list rows of these ids (as shown, zero-padded) and no others.
    void select(const QStringList& ids)
    {
        page()->flushSessionSelection();
        QItemSelectionModel* selection = page()->table()->selectionModel();
        selection->clearSelection();
        const QAbstractItemModel* model = page()->table()->model();
        for (int r = 0; r < model->rowCount(); ++r) {
            if (ids.contains(model->index(r, 0).data().toString()))
                selection->select(model->index(r, 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }

    [[nodiscard]] SessionWidget* currentView() const
    {
        return qobject_cast<SessionWidget*>(tabs()->currentWidget());
    }

    [[nodiscard]] int sessionTabs() const
    {
        int n = 0;
        for (int i = 0; i < tabs()->count(); ++i)
            n += qobject_cast<SessionWidget*>(tabs()->widget(i)) ? 1 : 0;
        return n;
    }

    [[nodiscard]] bool bold(int id) const
    {
        const SessionListModel* model = page()->model();
        return model->index(model->rowOf(SessionId(id)), 0)
            .data(Qt::FontRole)
            .value<QFont>()
            .bold();
    }

    static void clickClose(TabWidget* widget, int index)
    {
        QWidget* button = widget->tabBar()->tabButton(index, QTabBar::RightSide);
        if (!button)
            button = widget->tabBar()->tabButton(index, QTabBar::LeftSide);
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
    }

private slots:
    void init()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("^(?!This plugin does not)")));
        QVERIFY(f.build());
        f.window->onClickStartBtn();
    }

    void cleanup() { f.reset(); }

    void openFindAgainAndFollow()
    {
        f.capture->open(QStringLiteral("a"));
        f.capture->batch(QStringLiteral("a"), {{}, {}, {}});
        QVERIFY(button("openTabSBtn")->isEnabled());
        select({QStringLiteral("0000001")});
        button("openTabSBtn")->click();
        SessionWidget* view = currentView();
        QVERIFY(view);
        QCOMPARE(view->sessionId, 1u);
        const int index = tabs()->currentIndex();
        QCOMPARE(tabs()->tabText(index), QStringLiteral("1"));
        QCOMPARE(tabs()->tabToolTip(index), f.le->session(QStringLiteral("session_tooltip")));
        QCOMPARE(rows(view), 3);
        QVERIFY(elapsed(view).contains(f.le->session(QStringLiteral("performed_str"))));
        QVERIFY(bold(1));
        QCOMPARE(f.window->sessionTabIndex(1), index);

        // Found again: the list's double-click shows the same tab.
        tabs()->setCurrentIndex(0);
        emit page()->table()->doubleClicked(page()->table()->model()->index(0, 0));
        QCOMPARE(tabs()->currentWidget(), view);
        QCOMPARE(sessionTabs(), 1);

        // Statements captured later reach the open view.
        f.capture->batch(QStringLiteral("a"), {{}, {}});
        QTRY_COMPARE(rows(view), 5);
        QTRY_COMPARE(view->findChild<Plotter*>()->points().size(), 5);

        // The end of the connection shows the duration in the view.
        f.capture->bye(QStringLiteral("a"), QTime(0, 0, 3, 250));
        QVERIFY(!elapsed(view).contains(f.le->session(QStringLiteral("performed_str"))));
        QVERIFY(elapsed(view).contains(QStringLiteral("00:00:03.250")));
    }

    // Under a load of 5,000 statements a second, a tab following its running session laid out
    // its statement viewer again for every batch, with its statistics and graph, until the window
    // stopped answering for seconds at a time. A batch now costs the tab its new rows; the viewer,
    // the statistics and the graph catch up at the next refresh, once for every batch that came in
    // meanwhile.
    void liveTabShowsTheNewestOncePerRefresh()
    {
        const int perShow = [] {
            CodeEditor editor;
            QSignalSpy changed(editor.document(), &QTextDocument::contentsChanged);
            editor.setPlainText(QStringLiteral("SELECT 1"));
            return int(changed.size());
        }();
        f.capture->open(QStringLiteral("a"));
        f.capture->batch(
            QStringLiteral("a"),
            {{.sql = QStringLiteral("SELECT 0")}, {.sql = QStringLiteral("SELECT 1")}});
        select({QStringLiteral("0000001")});
        button("openTabSBtn")->click();
        SessionWidget* view = currentView();
        QVERIFY(view);
        auto* viewer = view->findChild<CodeEditor*>(QStringLiteral("queryViewer"));
        auto* count = view->findChild<StatisticLabel*>(QStringLiteral("statQuery"));
        auto* graph = view->findChild<Plotter*>();
        QVERIFY(viewer && count && graph);
        QTRY_COMPARE(graph->points().size(), 2);
        QCOMPARE(viewer->toPlainText(), QStringLiteral("SELECT 1"));
        const QString counted = count->statistic();

        // Batches of new statements, each taken by the tab as it arrives, one after the other.
        constexpr int kBatches = 40;
        QSignalSpy laidOut(viewer->document(), &QTextDocument::contentsChanged);
        int next = 2;
        for (int b = 0; b < kBatches; ++b) {
            QList<CapturedStatement> batch;
            for (int i = 0; i < 5; ++i, ++next)
                batch.append({.sql = QStringLiteral("SELECT %1").arg(next)});
            f.capture->batch(QStringLiteral("a"), batch);
            CaptureDriver::deliver();
            QCOMPARE(rows(view), next);
        }
        QCOMPARE(laidOut.size(), 0);
        QCOMPARE(count->statistic(), counted);
        QCOMPARE(graph->points().size(), 2);

        // At the refresh the tab shows the newest statement, laid out once.
        QTRY_COMPARE(viewer->toPlainText(), QStringLiteral("SELECT %1").arg(next - 1));
        QCOMPARE(laidOut.size(), perShow);
        QCOMPARE(graph->points().size(), next);
        QCOMPARE(graph->selectedPoint(), next - 1);
        QVERIFY(count->statistic().contains(QString::number(next)));
    }

    // A live tab out of sight (another tab current in a window on screen) shows nothing of what
    // arrives: every open tab of a load laid out its newest statement at every refresh, most of
    // the window's time. Shown again, it shows the newest at once and follows on. A tab opened
    // before its session's first statement has no current row until shown, when its table makes
    // one current by itself: that is not the user choosing a row (it stopped following there).
    void hiddenLiveTabFollowsOnceShownAgain_data()
    {
        QTest::addColumn<bool>("firstBeforeOpening");
        QTest::newRow("a statement current when hidden") << true;
        QTest::newRow("opened before the first statement") << false;
    }
    void hiddenLiveTabFollowsOnceShownAgain()
    {
        QFETCH(bool, firstBeforeOpening);
        f.capture->open(QStringLiteral("a"));
        int sent = 0;
        auto send = [&](int count) {
            for (int i = 0; i < count; ++i, ++sent) {
                f.capture->query(QStringLiteral("a"),
                                 {.sql = QStringLiteral("SELECT %1").arg(sent)});
                CaptureDriver::deliver();
            }
        };
        if (firstBeforeOpening)
            send(1);
        select({QStringLiteral("0000001")});
        button("openTabSBtn")->click();
        SessionWidget* view = currentView();
        QVERIFY(view);
        auto* viewer = view->findChild<CodeEditor*>(QStringLiteral("queryViewer"));
        QVERIFY(viewer);
        QTRY_COMPARE(viewer->toPlainText(),
                     firstBeforeOpening ? QStringLiteral("SELECT 0") : QString());
        const int ownIndex = tabs()->currentIndex();
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        tabs()->setCurrentIndex(0);
        QTRY_VERIFY(!view->isVisible());

        QSignalSpy laidOut(viewer->document(), &QTextDocument::contentsChanged);
        send(20);
        // The live refresh ran while the tab was out of sight: its count shows every statement.
        auto* count = view->findChild<StatisticLabel*>(QStringLiteral("statQuery"));
        QVERIFY(count);
        const auto counted
            = [&] { return count->statistic().contains(QStringLiteral(">%1<").arg(sent)); };
        QTRY_VERIFY(counted());
        QCOMPARE(rows(view), sent);
        QCOMPARE(laidOut.size(), 0);

        tabs()->setCurrentIndex(ownIndex);
        view->findChild<QTableView*>(QStringLiteral("tableQueries"))->setFocus();
        QTRY_COMPARE(viewer->toPlainText(), QStringLiteral("SELECT %1").arg(sent - 1));
        send(10);
        QTRY_VERIFY(counted());
        QTRY_COMPARE(viewer->toPlainText(), QStringLiteral("SELECT %1").arg(sent - 1));
    }

    void severalSelectedOpenEach()
    {
        for (const char* name : {"a", "b", "c"}) {
            f.capture->open(QLatin1String(name));
            f.capture->query(QLatin1String(name));
        }
        f.capture->bye(QStringLiteral("b"));
        select({QStringLiteral("0000001"), QStringLiteral("0000002"), QStringLiteral("0000003")});
        page()->openTabSession();
        QCOMPARE(sessionTabs(), 3);
        QVERIFY(currentView());
        // The ended session shows its duration and a normal tab colour.
        SessionWidget* ended
            = qobject_cast<SessionWidget*>(tabs()->widget(f.window->sessionTabIndex(2)));
        QVERIFY(!elapsed(ended).contains(f.le->session("performed_str")));
        QVERIFY(elapsed(ended).contains(
            QRegularExpression(QStringLiteral("\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d"))));
    }

    void failedLoginIsNotOpened()
    {
        f.capture->open(QStringLiteral("a"), QStringLiteral("app"), QStringLiteral("shop"), false);
        select({QStringLiteral("0000001")});
        page()->openTabSession();
        QCOMPARE(sessionTabs(), 0);
    }

    void closeReleasesTheView()
    {
        f.capture->open(QStringLiteral("a"));
        f.capture->query(QStringLiteral("a"));
        select({QStringLiteral("0000001")});
        page()->openTabSession();
        QPointer<SessionWidget> view = currentView();
        QVERIFY(view);
        clickClose(tabs(), tabs()->indexOf(view));
        QCOMPARE(sessionTabs(), 0);
        QTRY_VERIFY(view.isNull());
        QVERIFY(!bold(1));
        // Statements after the close go nowhere and harm nothing.
        f.capture->query(QStringLiteral("a"));
        QCoreApplication::processEvents();
    }

    // "Clear all" closed every tab: editor tabs with the text typed in them, the archive tab.
    // It closes the tabs of the sessions it clears, live or ended, and nothing else.
    void clearingTheListClosesOnlyTheTabsOfItsSessions_data()
    {
        QTest::addColumn<bool>("profiling");
        QTest::newRow("profiling") << true;
        QTest::newRow("stopped") << false;
    }
    void clearingTheListClosesOnlyTheTabsOfItsSessions()
    {
        QFETCH(bool, profiling);
        f.capture->open(QStringLiteral("a"));
        f.capture->query(QStringLiteral("a"));
        f.capture->bye(QStringLiteral("a"));
        f.capture->open(QStringLiteral("b"));
        f.capture->query(QStringLiteral("b"));
        select({QStringLiteral("0000001"), QStringLiteral("0000002")});
        page()->openTabSession();
        QCOMPARE(sessionTabs(), 2);
        const auto viewOf = [this](unsigned long id) {
            return qobject_cast<SessionWidget*>(tabs()->widget(f.window->sessionTabIndex(id)));
        };
        QPointer<SessionWidget> ended = viewOf(1);
        QPointer<SessionWidget> live = viewOf(2);
        QVERIFY(ended && live);
        f.window->addSqlTab();
        QPointer<SqlWidget> editor = qobject_cast<SqlWidget*>(tabs()->currentWidget());
        QVERIFY(editor);
        editor->findChild<QPlainTextEdit*>()->setPlainText(QStringLiteral("SELECT typed"));
        button("btnArhive")->click();
        QPointer<QWidget> archive = tabs()->currentWidget();
        if (!profiling)
            f.window->onClickStartBtn(); // stop: the window no longer follows the registry
        const int before = tabs()->count();
        page()->onClickClearSessionsBtn();
        QCOMPARE(sessionTabs(), 0);
        QCOMPARE(tabs()->count(), before - 2);
        QTRY_VERIFY(ended.isNull());
        QTRY_VERIFY(live.isNull());
        QVERIFY(editor);
        QVERIFY(tabs()->indexOf(editor) >= 0);
        QCOMPARE(editor->findChild<QPlainTextEdit*>()->toPlainText(),
                 QStringLiteral("SELECT typed"));
        QVERIFY(archive);
        QVERIFY(tabs()->indexOf(archive) >= 0);
    }

    // The registry gave the live session fresh data while the window was not following it: the
    // old view is blank, and opening the session again builds a new tab instead of showing it.
    void aBlankViewIsNotTheSessionsTab()
    {
        f.capture->open(QStringLiteral("a"));
        f.capture->query(QStringLiteral("a"));
        select({QStringLiteral("0000001")});
        page()->openTabSession();
        QPointer<SessionWidget> old = currentView();
        f.window->onClickStartBtn(); // stop: the window no longer follows the registry
        f.mngr->clearAllSessions();
        QVERIFY(old);
        QVERIFY(old->isGone());
        QCOMPARE(f.window->sessionTabIndex(1), -1);
        select({QStringLiteral("0000001")});
        page()->openTabSession();
        SessionWidget* fresh = currentView();
        QVERIFY(fresh);
        QVERIFY(fresh != old);
        QVERIFY(!fresh->isGone());
        QCOMPARE(sessionTabs(), 2);
    }

    void autoOpenedNewSession()
    {
        f.reset();
        QVERIFY(f.build([](Settings& s) { s.autoOpenNewSession = true; }));
        f.window->onClickStartBtn();
        f.capture->open(QStringLiteral("a"));
        SessionWidget* view = currentView();
        QVERIFY(view);
        QCOMPARE(rows(view), 0);
        f.capture->batch(QStringLiteral("a"), {{}, {}});
        QTRY_COMPARE(rows(view), 2);
        QVERIFY(!bold(1));
    }

    // Editor tabs were titled with the bare number, like the session tabs beside them.
    void editorTabNumbers()
    {
        f.window->addSqlTab();
        f.window->addSqlTab();
        f.window->addSqlTab();
        QStringList texts;
        QList<QPointer<QWidget>> editors;
        for (int i = 0; i < tabs()->count(); ++i) {
            if (qobject_cast<SqlWidget*>(tabs()->widget(i))) {
                texts << tabs()->tabText(i);
                editors << tabs()->widget(i);
            }
        }
        QCOMPARE(texts, (QStringList {"SQL 1", "SQL 2", "SQL 3"}));
        QCOMPARE(tabs()->currentWidget(), editors.last().data());
        clickClose(tabs(), tabs()->indexOf(editors.first()));
        QTRY_VERIFY(editors.first().isNull());
        f.window->addSqlTab();
        QCOMPARE(tabs()->tabText(tabs()->currentIndex()), QStringLiteral("SQL 3"));
        // The counter stands at 3: the next editor is numbered 4.
        f.window->addSqlTab();
        QCOMPARE(tabs()->tabText(tabs()->currentIndex()), QStringLiteral("SQL 4"));
    }
};

QTEST_MAIN(tst_SessionTabs)
#include "tst_sessiontabs.moc"
