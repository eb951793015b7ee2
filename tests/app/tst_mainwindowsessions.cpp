// The session list of the main window, fed through the real registry by real collectors,
// offscreen.
#include "app/flowpage.h"
#include "app/mainwindowcells.h"
#include "support/windowfixture.h"
#include "ui_mainwindow.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTest>

class tst_MainWindowSessions : public QObject
{
    Q_OBJECT

    WindowFixture f;

    [[nodiscard]] Ui_MainWindow* ui() const { return f.window->ui.get(); }
    [[nodiscard]] QStandardItemModel* sessions() const { return f.window->sessionsModel; }
    [[nodiscard]] QString cell(int row, int column, int role = Qt::DisplayRole) const
    {
        return sessions()->index(row, column).data(role).toString();
    }
    // Ids of the selected rows of the session list, as shown.
    [[nodiscard]] QStringList selectedIds() const
    {
        QStringList ids;
        const QModelIndexList rows = ui()->tableSessions->selectionModel()->selectedRows(0);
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
        QCOMPARE(ui()->sessions->text(), QStringLiteral("1"));
        QVERIFY(ui()->clearSessionsBtn->isEnabled());
        QCOMPARE(sessions()->headerData(6, Qt::Horizontal).toString(), QStringLiteral("Duration"));

        f.capture->query(QStringLiteral("a"));
        QCOMPARE(cell(0, 5), QStringLiteral("1"));
        QCOMPARE(cell(0, 8), QLocale::system().toString(0.2, 'f', 3));
    }

    void firstSessionIsSelectedAtOnce()
    {
        f.capture->open(QStringLiteral("a"));
        QCOMPARE(selectedIds(), QStringList {QStringLiteral("0000001")});
        QVERIFY(!f.window->selectionTimer.isActive());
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
            ui()->tabWidget->setCurrentWidget(ui()->sessionsTab);
            QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        }
        f.capture->open(QStringLiteral("first"));
        // No intermediate selection: the first one stays until the newest is selected, once.
        for (int i = 0; i < 10; ++i)
            f.capture->open(QStringLiteral("c%1").arg(i));
        QVERIFY(f.window->selectionTimer.isActive());
        QCOMPARE(selectedIds(), QStringList {QStringLiteral("0000001")});
        QTRY_COMPARE(selectedIds(), QStringList {QStringLiteral("0000011")});
        QVERIFY(!f.window->selectionTimer.isActive());
    }

    void pressCancelsTheWaitingSelection()
    {
        f.capture->open(QStringLiteral("first"));
        f.window->show();
        ui()->tabWidget->setCurrentWidget(ui()->sessionsTab);
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        f.capture->open(QStringLiteral("second"));
        QVERIFY(f.window->selectionTimer.isActive());
        // Rows are newest first: the first session is the second row.
        QTableView* view = ui()->tableSessions;
        const QRect first = view->visualRect(view->model()->index(1, 3));
        QTest::mousePress(view->viewport(), Qt::LeftButton, {}, first.center());
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, first.center());
        QVERIFY(!f.window->selectionTimer.isActive());
        QVERIFY(!f.window->pendingSelection.isValid());
        f.window->flushSessionSelection();
        QCOMPARE(selectedIds(), QStringList {QStringLiteral("0000001")});
    }

    void hiddenListIsSelectedWithoutItsSignals()
    {
        f.capture->open(QStringLiteral("a"));
        QVERIFY(!ui()->tableSessions->isVisible());
        f.capture->open(QStringLiteral("b"));
        QSignalSpy selections(ui()->tableSessions->selectionModel(),
                              &QItemSelectionModel::selectionChanged);
        f.window->flushSessionSelection();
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
        ui()->tableSessions->sortByColumn(0, Qt::AscendingOrder);
        for (int i = 0; i < opened; ++i)
            f.capture->open(QStringLiteral("c%1").arg(i));
        QStringList shown;
        for (int r = 0; r < sessions()->rowCount(); ++r)
            shown << cell(r, 0);
        QCOMPARE(shown, ids);
        for (auto it = f.window->sessionRows.cbegin(); it != f.window->sessionRows.cend(); ++it)
            QVERIFY(it->isValid());
        QCOMPARE(f.window->sessionRows.size(), ids.size());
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
                 ui()->tableSessions->palette().color(QPalette::WindowText));
        QCOMPARE(sessions()->index(1, 6).data(MainWindow::kSessionStateRole).toBool(), false);
        for (int column = 0; column < 10; ++column) {
            const QBrush background
                = sessions()->index(1, column).data(Qt::BackgroundRole).value<QBrush>();
            if (auth)
                QVERIFY(background.color() != QColor(0xeeeeee));
            else
                QCOMPARE(background.color(), QColor(0xeeeeee));
        }
        QCOMPARE(ui()->erCon->text(), QString::number(auth ? 0 : 1));
        QCOMPARE(f.window->windowConnectErrors, quint64(auth ? 0 : 1));
        // Another session still runs.
        QVERIFY(!ui()->clearSessionsBtn->isEnabled());
        f.capture->bye(QStringLiteral("live"));
        QVERIFY(ui()->clearSessionsBtn->isEnabled());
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
        f.window->removeSession(1);
        QCOMPARE(sessions()->rowCount(), 1);
        QCOMPARE(cell(0, 0), QStringLiteral("0000002"));
        QVERIFY(!f.window->sessionRows.contains(1));
        QVERIFY(f.window->sessionRows.value(2).isValid());
    }

    void unknownSessionDoesNothing()
    {
        f.capture->open(QStringLiteral("a"));
        f.window->addSession(77);
        f.window->setDbName(77, QStringLiteral("x"));
        f.window->closeSession(77);
        f.window->removeSession(77);
        f.window->setHighlightSession(77, true);
        QCOMPARE(sessions()->rowCount(), 1);
        QCOMPARE(cell(0, 6), QStringLiteral("In progress"));
    }

    void savedAndRunningAreStatesNotTexts()
    {
        // A language whose saved and running texts read alike must not turn every row saved.
        f.capture->open(QStringLiteral("a"));
        f.capture->open(QStringLiteral("b"));
        f.capture->bye(QStringLiteral("b"));
        sessions()->item(0, 9)->setData(true, MainWindow::kSessionStateRole);
        f.window->savedTexts = {QStringLiteral("Same"), QStringLiteral("Same")};
        f.window->activeSessionText = QStringLiteral("00:00:01.000");
        f.window->retranslateTables();
        f.window->savedTexts = {QStringLiteral("Oui"), QStringLiteral("Non")};
        f.window->activeSessionText = QStringLiteral("En cours");
        f.window->retranslateTables();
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
        QTRY_COMPARE(f.window->flow()->model()->rowCount(), 2);
        // Its button is off while a session is live: the action itself is tested.
        f.window->onClickClearSessionsBtn();
        QCOMPARE(sessions()->rowCount(), 0);
        QVERIFY(f.window->sessionRows.isEmpty());
        QCOMPARE(f.mngr->history.size(), 0u);
        QCOMPARE(f.window->flow()->model()->rowCount(), 0);
        QCOMPARE(f.window->flow()->totals().queries, 0u);
        QCOMPARE(f.window->windowConnectErrors, 0u);
        for (QLabel* label : {ui()->queries, ui()->rows, ui()->erCon, ui()->erQueries})
            QCOMPARE(label->text(), QStringLiteral("0"));
        QCOMPARE(ui()->receivedKb->text(),
                 QLocale::system().formattedDataSize(0, 1, QLocale::DataSizeIecFormat));
        QVERIFY(!ui()->clearSessionsBtn->isEnabled());
        QVERIFY(!f.window->findChild<QWidget*>(QStringLiteral("btnExport"))->isEnabled());
        QVERIFY(f.window->historyCleared);
        QVERIFY(!f.window->profilerHasData);
        // The live session carries on under its id and comes back with its next statement.
        f.capture->query(QStringLiteral("a"));
        QCOMPARE(sessions()->rowCount(), 1);
        QCOMPARE(cell(0, 0), QStringLiteral("0000001"));
        QTRY_COMPARE(f.window->flow()->model()->rowCount(), 1);
        QCOMPARE(f.window->flow()->model()->index(0, 0).data().toULongLong(), 1u);
    }
};

QTEST_MAIN(tst_MainWindowSessions)
#include "tst_mainwindowsessions.moc"
