// The main window's wiring of the live flow page and its TOP table, fed through the real
// registry by real collectors, offscreen: the profiler's labels and start page, the session
// list's counts and the TOP follow what the flow page counted. The page itself is tested alone
// (tst_flowpage).
#include "app/flowpage.h"
#include "app/graphstatistics.h"
#include "app/mainwindowcells.h"
#include "app/plottermoved.h"
#include "app/profilerstartwidget.h"
#include "capture/threadsession.h"
#include "look/backgroundsortproxy.h"
#include "look/sortfilterproxymodel.h"
#include "look/statementtext.h"
#include "look/tablebuttondelegate.h"
#include "sqleditor/codeeditor.h"
#include "support/heapbytes.h"
#include "support/modaldriver.h"
#include "support/windowfixture.h"

#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <algorithm>

class tst_MainWindowFlow : public QObject
{
    Q_OBJECT

    WindowFixture f;

    template<class T = QWidget>
    [[nodiscard]] T* child(const char* name) const
    {
        return f.window->findChild<T*>(QLatin1String(name));
    }
    [[nodiscard]] QTableView* table(const char* name) const { return child<QTableView>(name); }
    [[nodiscard]] QString label(const char* name) const { return child<QLabel>(name)->text(); }
    [[nodiscard]] FlowModel* flow() const { return f.window->flow()->model(); }
    [[nodiscard]] QAbstractItemModel* sessions() const { return table("tableSessions")->model(); }
    [[nodiscard]] BackgroundSortProxy* topProxy() const
    {
        return qobject_cast<BackgroundSortProxy*>(table("tableTopQueries")->model());
    }
    [[nodiscard]] TableButtonDelegate* topDelegate() const
    {
        return qobject_cast<TableButtonDelegate*>(
            table("tableTopQueries")->itemDelegateForColumn(4));
    }

    // Statements "S1".."Sn" (numbered from `from`) as one batch of connection `name`.
    void push(const QString& name, int count, int from = 1)
    {
        QList<CapturedStatement> statements;
        for (int i = 0; i < count; ++i) {
            CapturedStatement s;
            s.sql = QStringLiteral("SELECT %1").arg(from + i);
            statements << s;
        }
        f.capture->batch(name, statements);
    }

    void startProfiling()
    {
        f.window->onClickStartBtn();
        QVERIFY(child<QToolButton>("startBtn")->isChecked());
    }

private slots:
    void init()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("^(?!This plugin does not)")));
        QVERIFY(f.build());
        startProfiling();
        f.capture->open(QStringLiteral("a"));
    }

    void cleanup() { f.reset(); }

    // A captured statement of megabytes (16 MiB are legal) was highlighted and laid out whole for
    // its TOP cell; the cell shows a bounded line and the key column keeps the statement whole.
    void longStatementsAreShownBounded()
    {
        CapturedStatement s;
        s.sql = QStringLiteral("\n  INSERT INTO blobs VALUES ('")
            + QString(8 * 1024 * 1024, QLatin1Char('z')) + QStringLiteral("')");
        f.capture->batch(QStringLiteral("a"), {s});
        QTRY_COMPARE(flow()->rowCount(), 1);
        const QString trimmed = s.sql.trimmed();
        QCOMPARE(flow()->index(0, 3).data().toString(),
                 f.window->toHighlightText(cellText(trimmed)));
        QTRY_COMPARE(f.mngr->topQueriesModel()->rowCount(), 1);
        QCOMPARE(f.mngr->topQueriesModel()->index(0, 2).data().toString(),
                 f.window->toHighlightText(cellText(trimmed)));
        QCOMPARE(f.mngr->topQueriesModel()->index(0, 5).data().toString(), s.sql);
    }

    // A statement of hundreds of MiB cost the window more than twice its size on top of the
    // session's own copy: the flow's row and its preview each held it whole as UTF-16. Every view
    // that shows it, shown and painted as a user looks at them, keeps no copy of it.
    void bigStatementIsKeptOnceWithTheWindowOpen()
    {
        constexpr qsizetype kSize = 32 * 1024 * 1024;
        auto* tabs = child<QTabWidget>("tabWidget");
        const auto lookAtViews = [&] {
            for (const int tab : {MainWindow::kProfilerTab, 2, 1}) {
                tabs->setCurrentIndex(tab);
                f.window->repaint();
            }
        };
        // Every view has shown a statement once (the highlighter's engine has started).
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        push(QStringLiteral("a"), 1);
        QTRY_COMPARE(flow()->rowCount(), 1);
        f.mngr->flushProfilerTop();
        lookAtViews();

        const qint64 before = heapBytesInUse();
        {
            StatementRecord record = CapturedStatement().record();
            // The analyser's joined packet: the only copy of the text once handed over.
            record.sql = "SELECT LENGTH('" + QByteArray(kSize - 17, 'a') + "')";
            emit f.capture->relays.value(QStringLiteral("a"))->newQueries({record});
        }
        CaptureDriver::deliver();
        QTRY_COMPARE(flow()->rowCount(), 2);
        f.mngr->flushProfilerTop();
        QCOMPARE(f.mngr->topQueriesModel()->rowCount(), 2);
        lookAtViews();
        const qint64 grown = heapBytesInUse() - before;

        const QString preview = f.window->flow()
                                    ->findChild<CodeEditor*>(QStringLiteral("queryViewer"))
                                    ->toPlainText();
        QVERIFY(preview.startsWith(QLatin1String("SELECT LENGTH('aaaa")));
        QVERIFY(preview.contains(QLocale().toString(kSize)));
        QVERIFY2(grown < kSize + kSize / 5,
                 qPrintable(
                     QStringLiteral("%1 bytes kept for a statement of %2").arg(grown).arg(kSize)));
    }

    void initialSorts()
    {
        const auto sorted = [](QTableView* view) {
            return std::pair(view->horizontalHeader()->sortIndicatorSection(),
                             view->horizontalHeader()->sortIndicatorOrder());
        };
        QCOMPARE(sorted(table("flowTable")), std::pair(0, Qt::DescendingOrder));
        QCOMPARE(sorted(table("tableSessions")), std::pair(0, Qt::DescendingOrder));
        QCOMPARE(sorted(table("tableTopCmdDb")), std::pair(1, Qt::DescendingOrder));
        QCOMPARE(topProxy()->sortColumn(), -1);
        QVERIFY(table("tableTopQueries")->isColumnHidden(3));
        QVERIFY(table("tableTopQueries")->isColumnHidden(5));
    }

    // The flow page sits in the Flow tab, and the registry's statements reach it only while
    // profiling runs.
    void flowPageFollowsProfiling()
    {
        FlowPage* page = f.window->flow();
        QCOMPARE(page->parentWidget(), child("tab_10"));
        QCOMPARE(child<QTabWidget>("tabWidget")->indexOf(child("tab_10")), 1);
        push(QStringLiteral("a"), 2);
        QCOMPARE(page->totals().queries, 2u);
        f.window->onClickStartBtn(); // stop
        push(QStringLiteral("a"), 1, 3);
        QCOMPARE(page->totals().queries, 2u);
    }

    // The profiler's labels show the flow's totals once the rows are in; freezing and clearing
    // the flow leave them.
    void totalsReachTheProfilerLabels()
    {
        push(QStringLiteral("a"), 3);
        QCOMPARE(label("queries"), QStringLiteral("0"));
        QTRY_COMPARE(flow()->rowCount(), 3);
        QCOMPARE(label("queries"), QStringLiteral("3"));
        QCOMPARE(label("rows"), QStringLiteral("3"));
        child<QPushButton>("btnFreezeFlow")->setChecked(true);
        push(QStringLiteral("a"), 2, 4);
        QTRY_COMPARE(flow()->rowCount(), 5);
        QCOMPARE(label("queries"), QStringLiteral("5"));
        child<QPushButton>("btnClearFlow")->click();
        QCOMPARE(label("queries"), QStringLiteral("5"));
    }

    // The statistics line summed the rows of statements into a counter no wider than one
    // statement's count: past 4,294,967,295 rows in a run it started again from zero.
    void rowTotalPastFourBillionDoesNotWrap()
    {
        CapturedStatement large;
        large.rows = 4000000000U;
        f.capture->batch(QStringLiteral("a"), {large, large});
        QTRY_COMPARE(label("rows"), QStringLiteral("8000000000"));
    }

    // A failed statement turns its session's status to "no" and the error total up by one; the
    // session's row counts its statements and rows.
    void failedStatement()
    {
        CapturedStatement failed;
        failed.error = true;
        push(QStringLiteral("a"), 1);
        f.capture->query(QStringLiteral("a"), failed);
        QTRY_COMPARE(flow()->rowCount(), 2);
        QCOMPARE(label("erQueries"), QStringLiteral("1"));
        QCOMPARE(sessions()->index(0, 1).data().toString(), QStringLiteral("no"));
        QCOMPARE(sessions()->index(0, 5).data().toString(), QStringLiteral("2"));
        QCOMPARE(sessions()->index(0, 7).data().toString(), QStringLiteral("2"));
    }

    void stopShowsPendingRowsAtOnce()
    {
        push(QStringLiteral("a"), 2);
        QCOMPARE(flow()->rowCount(), 0);
        f.window->onClickStartBtn(); // stop
        QCOMPARE(flow()->rowCount(), 2);
        push(QStringLiteral("a"), 1, 3);
        QCOMPARE(f.window->flow()->totals().queries, 2u);
        QVERIFY(f.window->flow()->pending().isEmpty());
    }

    void topSortsByHeaderClick()
    {
        for (const char* sql :
             {"SELECT a", "SELECT b", "SELECT b", "SELECT c", "SELECT c", "SELECT c"}) {
            CapturedStatement s;
            s.sql = QLatin1String(sql);
            f.capture->query(QStringLiteral("a"), s);
        }
        f.mngr->flushProfilerTop();
        QTableView* top = table("tableTopQueries");
        QCOMPARE(top->model()->rowCount(), 3);
        QCOMPARE(topDelegate()->barMax, 6.0);
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        QHeaderView* header = top->horizontalHeader();
        const auto counts = [top] {
            QList<qint64> result;
            for (int r = 0; r < top->model()->rowCount(); ++r)
                result << top->model()->index(r, 4).data().toLongLong();
            return result;
        };
        const QPoint count(header->sectionViewportPosition(4) + header->sectionSize(4) / 2,
                           header->height() / 2);
        const QList<qint64> ascending {1, 2, 3};
        const QList<qint64> descending {3, 2, 1};
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, count);
        QCOMPARE(header->sortIndicatorSection(), 4);
        const Qt::SortOrder first = header->sortIndicatorOrder();
        QCOMPARE(counts(), first == Qt::AscendingOrder ? ascending : descending);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, count);
        QVERIFY(header->sortIndicatorOrder() != first);
        QCOMPARE(counts(), first == Qt::AscendingOrder ? descending : ascending);
        // A click on a flow header does not sort.
        QHeaderView* flowHeader = f.window->flow()->table()->horizontalHeader();
        child<QTabWidget>("tabWidget")->setCurrentIndex(1);
        QTest::mouseClick(
            flowHeader->viewport(), Qt::LeftButton, {},
            QPoint(flowHeader->sectionViewportPosition(4) + 5, flowHeader->height() / 2));
        QCOMPARE(flowHeader->sortIndicatorSection(), 0);
    }

    // The TOP's statement cell is highlighted when it is read, not when the row is written; a
    // row that moves takes its statement along.
    void topStatementCellsAreHighlighted()
    {
        for (const char* sql : {"  SELECT 'x' < 1  ", "UPDATE t SET a = 1", "UPDATE t SET a = 1"}) {
            CapturedStatement s;
            s.sql = QLatin1String(sql);
            f.capture->query(QStringLiteral("a"), s);
        }
        f.mngr->flushProfilerTop();
        const QAbstractItemModel* top = f.mngr->topQueriesModel();
        QCOMPARE(top->rowCount(), 2);
        QCOMPARE(top->index(0, 5).data().toString(), QStringLiteral("UPDATE t SET a = 1"));
        QCOMPARE(top->index(0, 2).data().toString(),
                 f.window->toHighlightText(QStringLiteral("UPDATE t SET a = 1")));
        const QString select = top->index(1, 2).data().toString();
        QCOMPARE(select, f.window->toHighlightText(QStringLiteral("SELECT 'x' < 1")));
        QVERIFY2(select.contains(QLatin1String("<span")), qPrintable(select));
        QVERIFY2(select.contains(QLatin1String("&lt;")), qPrintable(select));
    }

    void topBarMaximum()
    {
        QCOMPARE(topDelegate()->barMax, 0.0);
        f.mngr->clearProfilerTop();
        QCOMPARE(topDelegate()->barMax, 1.0);
        push(QStringLiteral("a"), 3);
        QTRY_COMPARE(topDelegate()->barMax, 3.0);
        // The bar of a count equal to every counted statement fills its cell.
        QCOMPARE(TableButtonDelegate::barLength(3, topDelegate()->barMax, 100), 100);
    }

    void topUpdatingPausesRepaintOnly_data()
    {
        QTest::addColumn<int>("sortColumn");
        QTest::newRow("in the registry's order") << -1;
        QTest::newRow("sorted by count") << 4;
        QTest::newRow("sorted by statement") << 2;
    }
    // The registry rewrites many counts at once: the TOP repaints once at the end and is never
    // sorted again for it (its own order is by count; a TOP sorted by a text keeps its order
    // while counts change).
    void topUpdatingPausesRepaintOnly()
    {
        QFETCH(int, sortColumn);
        push(QStringLiteral("a"), 3);
        f.mngr->flushProfilerTop();
        if (sortColumn >= 0)
            table("tableTopQueries")->sortByColumn(sortColumn, Qt::DescendingOrder);
        QCOMPARE(topProxy()->sortColumn(), sortColumn);
        QSignalSpy layouts(topProxy(), &QAbstractItemModel::layoutChanged);
        QSignalSpy resets(topProxy(), &QAbstractItemModel::modelReset);
        emit f.mngr->profilerTopUpdating();
        QVERIFY(!table("tableTopQueries")->updatesEnabled());
        push(QStringLiteral("a"), 2);
        f.mngr->flushProfilerTop();
        QVERIFY(table("tableTopQueries")->updatesEnabled());
        QCOMPARE(layouts.size(), 0);
        QCOMPARE(resets.size(), 0);
    }

    // Regression: the profiler TOP of a load test (millions of distinct statements under
    // pgbench -M simple) was sorted on the GUI thread, at each header click and again at every
    // flush. A large TOP keeps its rows until the new order is ready, made on a thread of its
    // own; new statements then take their places as they come.
    void largeTopIsSortedOffTheWindow()
    {
        // More than a TOP sorted at once on the GUI thread.
        const int count = 6000;
        QList<CapturedStatement> statements;
        for (int i = 0; i < count; ++i) {
            CapturedStatement s;
            s.sql = QStringLiteral("SELECT * FROM t WHERE id = %1").arg((i * 7919) % count);
            statements << s;
        }
        f.capture->batch(QStringLiteral("a"), statements);
        f.mngr->flushProfilerTop();
        QAbstractItemModel* top = table("tableTopQueries")->model();
        QTRY_COMPARE(top->rowCount(), count);
        const auto statementsShown = [top] {
            QStringList shown;
            for (int r = 0; r < top->rowCount(); ++r)
                shown << top->index(r, 5).data().toString();
            return shown;
        };
        const QStringList before = statementsShown();
        table("tableTopQueries")->sortByColumn(2, Qt::AscendingOrder);
        // The answer can only arrive through the event loop: the TOP is as it was.
        QCOMPARE(statementsShown(), before);
        QStringList expected = before;
        std::sort(expected.begin(), expected.end());
        QTRY_COMPARE_WITH_TIMEOUT(statementsShown(), expected, 30000);
        // A new statement takes its place at the next flush.
        CapturedStatement late;
        late.sql = QStringLiteral("SELECT * FROM t WHERE id = 12345x");
        f.capture->query(QStringLiteral("a"), late);
        f.mngr->flushProfilerTop();
        expected.append(late.sql);
        std::sort(expected.begin(), expected.end());
        QTRY_COMPARE(statementsShown(), expected);
    }

    void sessionColours_data()
    {
        QTest::addColumn<qulonglong>("id");
        QTest::addColumn<int>("index");
        QTest::newRow("id 0") << 0ull << 0;
        QTest::newRow("id 1") << 1ull << 0;
        QTest::newRow("id 5") << 5ull << 4;
        QTest::newRow("id 6") << 6ull << 0;
        QTest::newRow("id 7") << 7ull << 1;
        QTest::newRow("large id") << 4294967295ull << 4;
    }
    void sessionColours()
    {
        QFETCH(qulonglong, id);
        QFETCH(int, index);
        const QList<QColor> light = {QColor(0xd7e8ff), QColor(0xd5f0de), QColor(0xfae5bd),
                                     QColor(0xeadffc), QColor(0xf8dde5)};
        const QList<QColor> dark = {QColor(0x294a68), QColor(0x285241), QColor(0x5d4727),
                                    QColor(0x4d3c68), QColor(0x64384a)};
        const QPalette saved = QApplication::palette();
        QPalette palette = saved;
        palette.setColor(QPalette::Base, QColor(0xffffff));
        QApplication::setPalette(palette);
        QCOMPARE(sessionBackground(id).color(), light.at(index));
        palette.setColor(QPalette::Base, QColor(127, 127, 127));
        QApplication::setPalette(palette);
        QCOMPARE(sessionBackground(id).color(), dark.at(index));
        palette.setColor(QPalette::Base, QColor(128, 128, 128));
        QApplication::setPalette(palette);
        QCOMPARE(sessionBackground(id).color(), light.at(index));
        QApplication::setPalette(saved);
    }

    // The profiler tab shows the start page until statements arrive and the statistics page once
    // they are in the flow; a cleared history brings the start page back, saying so, until the
    // next statement.
    void profilerTabShowsStatisticsOnceStatementsArrive()
    {
        QStackedWidget* stack = child<QStackedWidget>("profilerPageStack");
        QWidget* startPage = f.window->findChild<ProfilerStartWidget*>();
        auto* heading = startPage->findChild<QLabel*>(QStringLiteral("profilerStartupHeading"));
        QCOMPARE(stack->currentWidget(), startPage);
        push(QStringLiteral("a"), 1);
        QTRY_COMPARE(stack->currentWidget(), child("profilerStatisticsPage"));

        child<QPushButton>("clearSessionsBtn")->click();
        QCOMPARE(stack->currentWidget(), startPage);
        QCOMPARE(heading->text(), QStringLiteral("History cleared"));
        push(QStringLiteral("a"), 1, 2);
        QTRY_COMPARE(stack->currentWidget(), child("profilerStatisticsPage"));
        QVERIFY(heading->text() != QStringLiteral("History cleared"));
    }

    // Accepting the profiles dialog starts over on the new profile: the TOP and the monitor's
    // statement, table, database and command tables are empty, both tabs' graphs and cards have
    // forgotten the previous server and the start page is back. The process list waits for the
    // next snapshot.
    void acceptedProfileEmptiesTheTopAndMonitorTables_data()
    {
        QTest::addColumn<bool>("profiling");
        QTest::newRow("stopped") << false;
        QTest::newRow("profiling") << true;
    }
    void acceptedProfileEmptiesTheTopAndMonitorTables()
    {
        QFETCH(bool, profiling);
        push(QStringLiteral("a"), 3);
        f.mngr->flushProfilerTop();
        QCOMPARE(f.mngr->topQueriesModel()->rowCount(), 3);
        QTRY_COMPARE(child<QStackedWidget>("profilerPageStack")->currentWidget(),
                     child("profilerStatisticsPage"));
        QStandardItemModel* const emptied[]
            = {f.mngr->monitorQueriesModel(), f.mngr->monitorTablesModel(),
               f.mngr->monitorDatabasesModel(), f.mngr->monitorCommandsModel()};
        for (QStandardItemModel* model : emptied)
            model->appendRow(new QStandardItem(QStringLiteral("from the last snapshot")));
        f.mngr->monitorProcessesModel()->appendRow(new QStandardItem(QStringLiteral("42")));
        const QList<GraphStatistics*> cards = f.window->findChildren<GraphStatistics*>();
        const QList<PlotterMoved*> graphs = f.window->findChildren<PlotterMoved*>();
        QCOMPARE(cards.size(), 8);
        QCOMPARE(graphs.size(), 2);
        for (GraphStatistics* card : cards)
            card->addPoint(5);
        for (PlotterMoved* graph : graphs)
            graph->addValues({5, 1, 1, 1, 1, 1});
        if (!profiling)
            f.window->onClickStartBtn(); // stop

        QSignalSpy starts(f.window.get(), &MainWindow::startBtnPress);
        QSignalSpy stops(f.window.get(), &MainWindow::stopBtnPress);
        ModalDriver driver;
        // Accepted as such: the dialog's own accept would test the connection first.
        driver.expectDialog(QStringLiteral("Connection profiles"),
                            [](QDialog* d) { d->QDialog::accept(); });
        child<QToolButton>("profilesBtn")->click();
        TESSIVO_VERIFY_MODALS(driver);

        QCOMPARE(f.mngr->topQueriesModel()->rowCount(), 0);
        QCOMPARE(table("tableTopQueries")->model()->rowCount(), 0);
        for (QStandardItemModel* model : emptied)
            QCOMPARE(model->rowCount(), 0);
        for (const char* name :
             {"tableTopQueriesDb", "tableTopTablesDb", "tableTopDbDb", "tableTopCmdDb"})
            QCOMPARE(table(name)->model()->rowCount(), 0);
        QCOMPARE(f.mngr->monitorProcessesModel()->rowCount(), 1);
        for (const GraphStatistics* card : cards)
            QVERIFY2(card->history().isEmpty(), qPrintable(card->objectName()));
        for (const PlotterMoved* graph : graphs)
            QVERIFY2(graph->history().isEmpty(), qPrintable(graph->objectName()));
        QCOMPARE(starts.count(), 1);
        QCOMPARE(stops.count(), profiling ? 1 : 0);
        QVERIFY(child<QToolButton>("startBtn")->isChecked());
        QCOMPARE(child<QStackedWidget>("profilerPageStack")->currentWidget(),
                 f.window->findChild<ProfilerStartWidget*>());
    }

    void colouredCellKeepsItsColourWhenSelected()
    {
        push(QStringLiteral("a"), 1);
        QTRY_COMPARE(flow()->rowCount(), 1);
        QVERIFY(qobject_cast<SessionColorDelegate*>(table("flowTable")->itemDelegateForColumn(1)));
        QVERIFY(
            qobject_cast<SessionColorDelegate*>(table("tableSessions")->itemDelegateForColumn(0)));
    }
};

QTEST_MAIN(tst_MainWindowFlow)
#include "tst_mainwindowflow.moc"
