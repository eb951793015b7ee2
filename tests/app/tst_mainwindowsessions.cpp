// The session list page inside the main window, fed through the real registry by real
// collectors, offscreen; read through the page's interface and the window's widgets by name.
#include "app/flowpage.h"
#include "app/mainwindowcells.h"
#include "app/profilerstartwidget.h"
#include "app/sessionlistmodel.h"
#include "app/sessionlistpage.h"
#include "app/tabwidget.h"
#include "support/windowfixture.h"

#include <QAbstractItemModelTester>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>

class tst_MainWindowSessions : public QObject
{
    Q_OBJECT

    WindowFixture f;

    template<typename T = QWidget>
    [[nodiscard]] T* child(const char* name) const
    {
        return f.window->findChild<T*>(QLatin1String(name));
    }
    [[nodiscard]] SessionListPage* page() const { return f.window->findChild<SessionListPage*>(); }
    [[nodiscard]] SessionListModel* sessions() const { return page()->model(); }
    [[nodiscard]] QTableView* table() const { return page()->table(); }
    [[nodiscard]] QTimer* selectionTimer() const
    {
        return page()->findChild<QTimer*>(QStringLiteral("selectionTimer"));
    }
    [[nodiscard]] QAbstractItemModel* flow() const
    {
        return child<QTableView>("flowTable")->model();
    }
    [[nodiscard]] QString cell(int row, int column, int role = Qt::DisplayRole) const
    {
        return sessions()->index(row, column).data(role).toString();
    }
    // Ids of the selected rows of the session list, as shown.
    [[nodiscard]] QStringList selectedIds() const
    {
        QStringList ids;
        const QModelIndexList rows = table()->selectionModel()->selectedRows(0);
        for (const QModelIndex& index : rows)
            ids << index.data().toString();
        return ids;
    }

private slots:
    void init()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("^(?!This plugin does not)")));
        QVERIFY(f.build());
        f.window->onClickStartBtn();
    }

    void cleanup() { f.reset(); }

    void rowLayout()
    {
        QAbstractItemModelTester tester(sessions(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        f.capture->open(QStringLiteral("a"), QStringLiteral("ann"), QStringLiteral("shop"));
        QCOMPARE(sessions()->rowCount(), 1);
        QCOMPARE(cell(0, 0), QStringLiteral("0000001"));
        QCOMPARE(sessions()->index(0, 0).data(Qt::BackgroundRole).value<QBrush>(),
                 sessionBackground(1));
        QCOMPARE(cell(0, 1), QStringLiteral("yes"));
        QCOMPARE(cell(0, 2),
                 f.mngr->sessionById(1)->start.toString(QStringLiteral("dd.MM.yy hh:mm")));
        QCOMPARE(cell(0, 3), QStringLiteral("shop"));
        QCOMPARE(cell(0, 4), QStringLiteral("ann"));
        QCOMPARE(cell(0, 5), QStringLiteral("0"));
        QCOMPARE(sessions()->index(0, 5).data(Qt::TextAlignmentRole).toInt(), 130);
        QCOMPARE(cell(0, 6), QStringLiteral("In progress"));
        QCOMPARE(sessions()->index(0, 6).data(Qt::ForegroundRole).value<QBrush>().color(),
                 QColor(0xd15257));
        QCOMPARE(cell(0, 7), QStringLiteral("0"));
        QCOMPARE(cell(0, 9), QStringLiteral("No"));
        QVERIFY(cell(0, 0, Qt::ToolTipRole).isEmpty());
        QCOMPARE(child<QLabel>("sessions")->text(), QStringLiteral("1"));
        QVERIFY(child("clearSessionsBtn")->isEnabled());
        QCOMPARE(sessions()->headerData(6, Qt::Horizontal).toString(), QStringLiteral("Duration"));

        f.capture->query(QStringLiteral("a"));
        QCOMPARE(cell(0, 5), QStringLiteral("1"));
        QCOMPARE(cell(0, 8), QLocale::system().toString(0.2, 'f', 3));
    }

    void firstSessionIsSelectedAtOnce()
    {
        f.capture->open(QStringLiteral("a"));
        QCOMPARE(selectedIds(), QStringList {QStringLiteral("0000001")});
        QVERIFY(!selectionTimer()->isActive());
    }

    void burstIsSelectedOnceOnTheNewest_data()
    {
        QTest::addColumn<bool>("shown");
        QTest::newRow("list hidden") << false;
        // New rows move the selection of a shown list; that is not the user choosing a row.
        QTest::newRow("list shown") << true;
    }
    void burstIsSelectedOnceOnTheNewest()
    {
        QFETCH(bool, shown);
        if (shown) {
            f.window->show();
            child<TabWidget>("tabWidget")->setCurrentWidget(child("sessionsTab"));
            QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        }
        f.capture->open(QStringLiteral("first"));
        // No intermediate selection: the first one stays until the newest is selected, once. The
        // wait is made to outlast the burst however slowly a loaded machine runs it (ten sessions
        // in a shown window can take longer than the program's wait), then ends.
        const int wait = selectionTimer()->interval();
        selectionTimer()->setInterval(3600 * 1000);
        for (int i = 0; i < 10; ++i)
            f.capture->open(QStringLiteral("c%1").arg(i));
        QVERIFY(selectionTimer()->isActive());
        QCOMPARE(selectedIds(), QStringList {QStringLiteral("0000001")});
        selectionTimer()->setInterval(wait); // restarts it
        QTRY_COMPARE(selectedIds(), QStringList {QStringLiteral("0000011")});
        QVERIFY(!selectionTimer()->isActive());
    }

    void pressCancelsTheWaitingSelection()
    {
        f.capture->open(QStringLiteral("first"));
        f.window->show();
        child<TabWidget>("tabWidget")->setCurrentWidget(child("sessionsTab"));
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        f.capture->open(QStringLiteral("second"));
        QVERIFY(selectionTimer()->isActive());
        // Rows are newest first: the first session is the second row.
        QTableView* view = table();
        const QRect first = view->visualRect(view->model()->index(1, 3));
        QTest::mousePress(view->viewport(), Qt::LeftButton, {}, first.center());
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, first.center());
        QVERIFY(!selectionTimer()->isActive());
        QVERIFY(!page()->selectionPending());
        page()->flushSessionSelection();
        QCOMPARE(selectedIds(), QStringList {QStringLiteral("0000001")});
    }

    void hiddenListIsSelectedWithoutItsSignals()
    {
        f.capture->open(QStringLiteral("a"));
        QVERIFY(!table()->isVisible());
        f.capture->open(QStringLiteral("b"));
        QSignalSpy selections(table()->selectionModel(), &QItemSelectionModel::selectionChanged);
        page()->flushSessionSelection();
        QCOMPARE(selections.size(), 0);
        QCOMPARE(selectedIds(), QStringList {QStringLiteral("0000002")});
    }

    void cap_data()
    {
        QTest::addColumn<int>("maxSessions");
        QTest::addColumn<int>("opened");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("negative acts as 1") << -2 << 3 << QStringList {"0000003"};
        QTest::newRow("zero acts as 1") << 0 << 2 << QStringList {"0000002"};
        QTest::newRow("at the cap") << 3 << 3 << QStringList {"0000001", "0000002", "0000003"};
        QTest::newRow("one past the cap")
            << 3 << 4 << QStringList {"0000002", "0000003", "0000004"};
    }
    void cap()
    {
        QFETCH(int, maxSessions);
        QFETCH(int, opened);
        QFETCH(QStringList, ids);
        f.settings->maxSessions = maxSessions;
        // The view's order does not decide which row goes: the oldest added does.
        table()->sortByColumn(0, Qt::AscendingOrder);
        for (int i = 0; i < opened; ++i)
            f.capture->open(QStringLiteral("c%1").arg(i));
        QStringList shown;
        for (int r = 0; r < sessions()->rowCount(); ++r)
            shown << cell(r, 0);
        QCOMPARE(shown, ids);
        // Every session still listed is found at its row; the ones that made room are not.
        for (SessionId id = 1; id <= SessionId(opened); ++id)
            QCOMPARE(sessions()->rowOf(id), int(ids.indexOf(sessionIdText(id))));
    }

    void databaseIsFilledOnce()
    {
        f.capture->open(QStringLiteral("a"), QStringLiteral("app"), QString());
        QVERIFY(cell(0, 3).isEmpty());
        f.capture->database(QStringLiteral("a"), QStringLiteral("first"));
        QCOMPARE(cell(0, 3), QStringLiteral("first"));
        f.capture->database(QStringLiteral("a"), QStringLiteral("second"));
        QCOMPARE(cell(0, 3), QStringLiteral("first"));
    }

    void closeFinishesTheRow_data()
    {
        QTest::addColumn<bool>("auth");
        QTest::newRow("login succeeded") << true;
        QTest::newRow("login failed") << false;
    }
    void closeFinishesTheRow()
    {
        QFETCH(bool, auth);
        f.capture->open(QStringLiteral("live"));
        f.capture->open(QStringLiteral("a"), QStringLiteral("app"), QStringLiteral("shop"), auth);
        QCOMPARE(cell(1, 1), auth ? QStringLiteral("yes") : QStringLiteral("no"));
        f.capture->bye(QStringLiteral("a"), QTime(0, 1, 2, 345));
        QCOMPARE(cell(1, 6), QStringLiteral("00:01:02.345"));
        QCOMPARE(sessions()->index(1, 6).data(Qt::ForegroundRole).value<QBrush>().color(),
                 table()->palette().color(QPalette::WindowText));
        QCOMPARE(sessions()->index(1, 6).data(SessionListModel::kSessionStateRole).toBool(), false);
        for (int column = 0; column < 10; ++column) {
            const QBrush background
                = sessions()->index(1, column).data(Qt::BackgroundRole).value<QBrush>();
            if (auth)
                QVERIFY(background.color() != QColor(0xeeeeee));
            else
                QCOMPARE(background.color(), QColor(0xeeeeee));
        }
        QCOMPARE(child<QLabel>("erCon")->text(), QString::number(auth ? 0 : 1));
        QCOMPARE(page()->connectErrors(), quint64(auth ? 0 : 1));
        QVERIFY(child("clearSessionsBtn")->isEnabled());
        f.capture->bye(QStringLiteral("live"));
        QVERIFY(child("clearSessionsBtn")->isEnabled());
    }

    // Under a load test "Clear all" went grey as soon as one connection closed while others
    // were open, and stayed so until every connection had closed: the memory notice's advice to
    // clear could not be followed. It is on whenever the list has a row; the live sessions
    // carry on under their ids and come back with their next statements.
    void clearAllStaysOnWhileSessionsRun_data()
    {
        QTest::addColumn<int>("live");
        QTest::addColumn<bool>("tabOfTheClosedOne");
        QTest::newRow("one of two closes") << 2 << false;
        QTest::newRow("one of five closes") << 5 << false;
        QTest::newRow("one of two closes, its tab open") << 2 << true;
        QTest::newRow("the only one closes") << 1 << false;
    }
    void clearAllStaysOnWhileSessionsRun()
    {
        QFETCH(int, live);
        QFETCH(bool, tabOfTheClosedOne);
        auto* clear = child<QPushButton>("clearSessionsBtn");
        QVERIFY(!clear->isEnabled());
        for (int i = 0; i < live; ++i) {
            f.capture->open(QStringLiteral("c%1").arg(i));
            f.capture->query(QStringLiteral("c%1").arg(i));
            QVERIFY(clear->isEnabled());
        }
        if (tabOfTheClosedOne) {
            // The newest row waits to be selected; that goes first.
            page()->flushSessionSelection();
            const QModelIndex first
                = table()
                      ->model()
                      ->match(table()->model()->index(0, 0), Qt::DisplayRole, sessionIdText(1))
                      .value(0);
            table()->selectRow(first.row());
            QCOMPARE(selectedIds(), QStringList {sessionIdText(1)});
            page()->openTabSession();
            QVERIFY(f.window->sessionTabIndex(1) >= 0);
        }
        f.capture->bye(QStringLiteral("c0"));
        QVERIFY(clear->isEnabled());
        f.capture->open(QStringLiteral("short"));
        f.capture->bye(QStringLiteral("short"));
        QVERIFY(clear->isEnabled());

        clear->click();
        QCOMPARE(sessions()->rowCount(), 0);
        QCOMPARE(f.mngr->history().size(), 0u);
        QVERIFY(!clear->isEnabled());
        // The sessions still open come back under their ids, and can be cleared again.
        for (int i = 1; i < live; ++i)
            f.capture->query(QStringLiteral("c%1").arg(i));
        QCOMPARE(sessions()->rowCount(), live - 1);
        if (live > 1) {
            QCOMPARE(cell(0, 0), sessionIdText(2));
            QVERIFY(clear->isEnabled());
        } else {
            QVERIFY(!clear->isEnabled());
        }
    }

    void sessionsEndingAfterTheStopKeepRunning()
    {
        f.capture->open(QStringLiteral("a"));
        f.window->onClickStartBtn(); // stop
        f.capture->bye(QStringLiteral("a"));
        QCOMPARE(cell(0, 6), QStringLiteral("In progress"));
    }

    void removedSessionLeavesTheList()
    {
        f.capture->open(QStringLiteral("a"));
        f.capture->open(QStringLiteral("b"));
        page()->removeSession(1);
        QCOMPARE(sessions()->rowCount(), 1);
        QCOMPARE(cell(0, 0), QStringLiteral("0000002"));
        QCOMPARE(sessions()->rowOf(1), -1);
        QCOMPARE(sessions()->rowOf(2), 0);
    }

    void unknownSessionDoesNothing()
    {
        f.capture->open(QStringLiteral("a"));
        page()->addSession(77);
        page()->setDbName(77, QStringLiteral("x"));
        page()->closeSession(77);
        page()->removeSession(77);
        page()->setHighlightSession(77, true);
        page()->setSessionSaved(77, true);
        QCOMPARE(sessions()->rowCount(), 1);
        QCOMPARE(cell(0, 6), QStringLiteral("In progress"));
    }

    void savedAndRunningAreStatesNotTexts()
    {
        // A language whose saved and running texts read alike must not turn every row saved.
        f.capture->open(QStringLiteral("a"));
        f.capture->open(QStringLiteral("b"));
        f.capture->bye(QStringLiteral("b"));
        page()->setSessionSaved(1, true);
        sessions()->setStateTexts(QStringLiteral("00:00:01.000"), QStringLiteral("Same"),
                                  QStringLiteral("Same"));
        sessions()->setStateTexts(QStringLiteral("En cours"), QStringLiteral("Oui"),
                                  QStringLiteral("Non"));
        QCOMPARE(cell(0, 9), QStringLiteral("Oui"));
        QCOMPARE(cell(1, 9), QStringLiteral("Non"));
        QCOMPARE(cell(0, 6), QStringLiteral("En cours"));
        QCOMPARE(cell(1, 6), QStringLiteral("00:00:01.000"));
    }

    void highlightMakesTheRowBold()
    {
        f.capture->open(QStringLiteral("a"));
        f.window->setHighlightSession(1, true);
        for (int column = 0; column < 10; ++column)
            QCOMPARE(sessions()->index(0, column).data(Qt::FontRole).value<QFont>().weight(),
                     QFont::Bold);
        f.window->setHighlightSession(1, false);
        QCOMPARE(sessions()->index(0, 4).data(Qt::FontRole).value<QFont>().weight(), QFont::Normal);
    }

    void clearEmptiesListHistoryAndTotals()
    {
        f.capture->open(QStringLiteral("a"));
        CapturedStatement failed;
        failed.error = true;
        f.capture->batch(QStringLiteral("a"), {CapturedStatement {}, failed});
        f.capture->open(QStringLiteral("b"), QStringLiteral("x"), QString(), false);
        f.capture->bye(QStringLiteral("b"));
        QTRY_COMPARE(flow()->rowCount(), 2);
        QCOMPARE(page()->connectErrors(), 1u);
        // A session is still live: the button is on all the same.
        QSignalSpy cleared(page(), &SessionListPage::cleared);
        child<QPushButton>("clearSessionsBtn")->click();
        QCOMPARE(cleared.size(), 1);
        QCOMPARE(sessions()->rowCount(), 0);
        QCOMPARE(sessions()->rowOf(1), -1);
        QCOMPARE(f.mngr->history().size(), 0u);
        QCOMPARE(flow()->rowCount(), 0);
        QCOMPARE(page()->connectErrors(), 0u);
        QCOMPARE(f.window->flow()->totals().queries, 0u);
        for (const char* name : {"queries", "rows", "erCon", "erQueries"})
            QCOMPARE(child<QLabel>(name)->text(), QStringLiteral("0"));
        QCOMPARE(child<QLabel>("receivedKb")->text(),
                 QLocale::system().formattedDataSize(0, 1, QLocale::DataSizeIecFormat));
        QVERIFY(!child("clearSessionsBtn")->isEnabled());
        QVERIFY(!child("btnExport")->isEnabled());
        // No statement since: the profiler tab shows its start page, which says the history went.
        auto* start = f.window->findChild<ProfilerStartWidget*>();
        QVERIFY(start);
        QCOMPARE(child<QStackedWidget>("profilerPageStack")->currentWidget(), start);
        QCOMPARE(start->findChild<QLabel*>(QStringLiteral("profilerStartupHeading"))->text(),
                 QStringLiteral("History cleared"));
        // The live session carries on under its id and comes back with its next statement.
        f.capture->query(QStringLiteral("a"));
        QCOMPARE(sessions()->rowCount(), 1);
        QCOMPARE(cell(0, 0), QStringLiteral("0000001"));
        QTRY_COMPARE(flow()->rowCount(), 1);
        QCOMPARE(flow()->index(0, 0).data().toULongLong(), 1u);
    }
};

QTEST_MAIN(tst_MainWindowSessions)
#include "tst_mainwindowsessions.moc"
