// The live flow and the TOP table of the main window, fed through the real registry by real
// collectors, offscreen.
#include "app/flowmodel.h"
#include "app/mainwindowcells.h"
#include "app/profilerstartwidget.h"
#include "app/sessionlistmodel.h"
#include "app/sessionlistpage.h"
#include "look/sortfilterproxymodel.h"
#include "look/statementtext.h"
#include "look/tablebuttondelegate.h"
#include "support/modaldriver.h"
#include "support/windowfixture.h"
#include "ui_mainwindow.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTest>
#include <QTextDocument>

#include <algorithm>

class tst_MainWindowFlow : public QObject
{
    Q_OBJECT

    WindowFixture f;

    [[nodiscard]] Ui_MainWindow* ui() const { return f.window->ui.get(); }
    [[nodiscard]] QAbstractItemModel* flow() const { return f.window->flowModel; }
    [[nodiscard]] SortFilterProxyModel* shown() const { return f.window->flowProxy; }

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

    // Numbers in column 0 of the flow model, oldest first. For the flow model itself, also
    // checks that the numbers the sorting view compares are the rows' own.
    [[nodiscard]] QList<qulonglong> numbers(const QAbstractItemModel* model) const
    {
        QList<qulonglong> result;
        const auto* flowModel = qobject_cast<const FlowModel*>(model);
        for (int r = 0; r < model->rowCount(); ++r) {
            result << model->index(r, 0).data().toULongLong();
            if (flowModel && flowModel->number(r) != result.last())
                return {};
        }
        return result;
    }

    // The proxy row that shows statement number `number`.
    [[nodiscard]] int rowOfNumber(qulonglong number) const
    {
        for (int r = 0; r < shown()->rowCount(); ++r) {
            if (shown()->index(r, 0).data().toULongLong() == number)
                return r;
        }
        return -1;
    }

    void startProfiling()
    {
        f.window->onClickStartBtn();
        QVERIFY(f.window->capturing);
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
    // its flow cell; the cell shows a bounded line and the whole statement stays in the data.
    void longStatementsAreShownBounded()
    {
        CapturedStatement s;
        s.sql = QStringLiteral("\n  INSERT INTO blobs VALUES ('")
            + QString(8 * 1024 * 1024, QLatin1Char('z')) + QStringLiteral("')");
        f.capture->batch(QStringLiteral("a"), {s});
        QTRY_COMPARE(flow()->rowCount(), 1);
        const QModelIndex cell = flow()->index(0, 3);
        const QString trimmed = s.sql.trimmed();
        QCOMPARE(cell.data().toString(), f.window->toHighlightText(cellText(trimmed)));
        QCOMPARE(cell.data(MainWindow::kFlowTextRole).toString(), trimmed);
        // The TOP cell too, and its key column keeps the statement whole.
        QTRY_COMPARE(f.mngr->topQueriesModel->rowCount(), 1);
        QCOMPARE(f.mngr->topQueriesModel->index(0, 2).data().toString(),
                 f.window->toHighlightText(cellText(trimmed)));
        QCOMPARE(f.mngr->topQueriesModel->index(0, 5).data().toString(), s.sql);
    }

    void initialSorts()
    {
        const auto sorted = [](QTableView* view) {
            return std::pair(view->horizontalHeader()->sortIndicatorSection(),
                             view->horizontalHeader()->sortIndicatorOrder());
        };
        QCOMPARE(sorted(ui()->flowTable), std::pair(0, Qt::DescendingOrder));
        QCOMPARE(sorted(f.window->sessionPage->table()), std::pair(0, Qt::DescendingOrder));
        QCOMPARE(sorted(ui()->tableTopCmdDb), std::pair(1, Qt::DescendingOrder));
        QCOMPARE(f.window->topProxy->sortColumn(), -1);
        QVERIFY(ui()->flowTable->isColumnHidden(7) && ui()->flowTable->isColumnHidden(8));
        QVERIFY(ui()->tableTopQueries->isColumnHidden(3));
        QVERIFY(ui()->tableTopQueries->isColumnHidden(5));
        QCOMPARE(flow()->headerData(3, Qt::Horizontal).toString(), QStringLiteral("Query"));
    }

    void rowsWaitForOneFlush()
    {
        QAbstractItemModelTester tester(flow(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        push(QStringLiteral("a"), 3);
        // Counted at once, shown by the timer's flush.
        QCOMPARE(f.window->windowQueries, 3u);
        QCOMPARE(flow()->rowCount(), 0);
        QVERIFY(f.window->flowTimer.isActive());
        QCOMPARE(f.window->flowTimer.interval(), 100);
        push(QStringLiteral("a"), 2, 4);
        QTRY_COMPARE(flow()->rowCount(), 5);
        QCOMPARE(numbers(flow()), QList<qulonglong>({1, 2, 3, 4, 5}));
        QCOMPARE(ui()->queries->text(), QStringLiteral("5"));
        QCOMPARE(ui()->rows->text(), QStringLiteral("5"));
        QVERIFY(ui()->btnFilter->isEnabled());
        QVERIFY(ui()->btnExport->isEnabled());
    }

    // The statistics line summed the rows of statements into a counter no wider than one
    // statement's count: past 4,294,967,295 rows in a run it started again from zero.
    void rowTotalPastFourBillionDoesNotWrap()
    {
        CapturedStatement large;
        large.rows = 4000000000U;
        f.capture->batch(QStringLiteral("a"), {large, large});
        QTRY_COMPARE(ui()->rows->text(), QStringLiteral("8000000000"));
    }

    void cap_data()
    {
        QTest::addColumn<int>("cap");
        QTest::addColumn<int>("shownBefore");
        QTest::addColumn<int>("burst");
        QTest::addColumn<QList<qulonglong>>("expected");
        QTest::newRow("negative cap acts as 1") << -5 << 0 << 4 << QList<qulonglong> {4};
        QTest::newRow("cap 0 acts as 1") << 0 << 0 << 4 << QList<qulonglong> {4};
        QTest::newRow("cap 1") << 1 << 0 << 4 << QList<qulonglong> {4};
        QTest::newRow("burst at the cap") << 4 << 0 << 4 << QList<qulonglong> {1, 2, 3, 4};
        QTest::newRow("burst one past the cap") << 4 << 0 << 5 << QList<qulonglong> {2, 3, 4, 5};
        QTest::newRow("full table, one more") << 3 << 3 << 1 << QList<qulonglong> {2, 3, 4};
        QTest::newRow("full table, a burst past the cap")
            << 3 << 3 << 7 << QList<qulonglong> {8, 9, 10};
    }
    void cap()
    {
        QFETCH(int, cap);
        QFETCH(int, shownBefore);
        QFETCH(int, burst);
        QFETCH(QList<qulonglong>, expected);
        f.settings->maxLinesFlow = cap;
        if (shownBefore > 0) {
            push(QStringLiteral("a"), shownBefore);
            QTRY_COMPARE(flow()->rowCount(), shownBefore);
        }
        QSignalSpy removed(flow(), &QAbstractItemModel::rowsRemoved);
        push(QStringLiteral("a"), burst, shownBefore + 1);
        QVERIFY(f.window->pendingFlow.size() <= std::max(cap, 1));
        QTRY_COMPARE(numbers(flow()), expected);
        // The totals count every statement, also those that never reached the table.
        QCOMPARE(f.window->windowQueries, quint64(shownBefore + burst));
        QCOMPARE(ui()->queries->text(), QString::number(shownBefore + burst));
        // Surplus rows leave in one removal, from the top.
        const int kept = std::max(cap, 1);
        const int excess = std::min(shownBefore, shownBefore + std::min(burst, kept) - kept);
        QCOMPARE(removed.size(), excess > 0 ? 1 : 0);
        if (excess > 0) {
            QCOMPARE(removed.at(0).at(1).toInt(), 0);
            QCOMPARE(removed.at(0).at(2).toInt(), excess - 1);
        }
    }

    void capAcrossBatchesOfOneInterval()
    {
        f.settings->maxLinesFlow = 3;
        push(QStringLiteral("a"), 2);
        f.capture->open(QStringLiteral("b"));
        push(QStringLiteral("b"), 2, 3);
        QCOMPARE(f.window->pendingFlow.size(), 3);
        QTRY_COMPARE(numbers(flow()), QList<qulonglong>({2, 3, 4}));
    }

    void rowContent()
    {
        CapturedStatement s;
        s.sql = QStringLiteral("  SELECT *\n FROM t  ");
        s.elapsedMs = 1.23456;
        s.responseKb = 0.5;
        s.rows = 42;
        s.sqlstate = QStringLiteral("01000");
        s.mode = QStringLiteral("mysql-prepared");
        f.capture->query(QStringLiteral("a"), s);
        QTRY_COMPARE(flow()->rowCount(), 1);
        const auto cell = [this](int column, int role = Qt::DisplayRole) {
            return flow()->index(0, column).data(role);
        };
        QCOMPARE(cell(0).toULongLong(), 1u);
        QCOMPARE(cell(1).toString(), QStringLiteral("0000001"));
        QCOMPARE(cell(1, Qt::BackgroundRole).value<QBrush>(), sessionBackground(1));
        QCOMPARE(cell(2).toString(), QStringLiteral("yes"));
        QCOMPARE(cell(3, Qt::UserRole).toString(), QStringLiteral("SELECT *\n FROM t"));
        QCOMPARE(cell(3).toString(),
                 f.window->toHighlightText(QStringLiteral("SELECT *\n FROM t")));
        QCOMPARE(cell(3, Qt::ToolTipRole).toString(), QStringLiteral("SQLSTATE 01000"));
        QCOMPARE(cell(3, Qt::UserRole + 1).toString(), QStringLiteral("shop"));
        QCOMPARE(cell(3, Qt::UserRole + 2).toInt(), 1);
        QCOMPARE(cell(3, Qt::UserRole + 3).toString(), QStringLiteral("mysql-prepared"));
        QCOMPARE(cell(4).toDouble(), 1.235);
        QCOMPARE(cell(5).toDouble(), 0.5);
        QCOMPARE(cell(6).toInt(), 42);
        QCOMPARE(cell(6, Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
        QVERIFY(cell(7).toDateTime().isValid());
        QCOMPARE(cell(8).toInt(), 0);
    }

    void capturedTextIsNeverRichText_data()
    {
        QTest::addColumn<QString>("sqlstate");
        QTest::newRow("plain") << "42S02";
        QTest::newRow("markup") << "<b>HY000</b>";
        QTest::newRow("image tag") << "<img src=x>";
    }
    void capturedTextIsNeverRichText()
    {
        QFETCH(QString, sqlstate);
        CapturedStatement s;
        s.error = true;
        s.sqlstate = sqlstate;
        f.capture->query(QStringLiteral("a"), s);
        QTRY_COMPARE(flow()->rowCount(), 1);
        const QString tip = flow()->index(0, 3).data(Qt::ToolTipRole).toString();
        // What a tooltip shows: markup is read as such only when Qt takes the text for rich text.
        QString shownText = tip;
        if (Qt::mightBeRichText(tip)) {
            QTextDocument document;
            document.setHtml(tip);
            shownText = document.toPlainText();
        }
        QCOMPARE(shownText, QLatin1String("SQLSTATE ") + sqlstate);
    }

    void failureWithItsMessage_data()
    {
        QTest::addColumn<QString>("sqlstate");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");
        QTest::newRow("code and message") << "42S02"
                                          << "Table 'shop.gone' doesn't exist"
                                          << "SQLSTATE 42S02: Table 'shop.gone' doesn't exist";
        QTest::newRow("message alone") << ""
                                       << "server gone"
                                       << "server gone";
        QTest::newRow("code alone") << "08006"
                                    << ""
                                    << "SQLSTATE 08006";
        QTest::newRow("message over lines")
            << "42601"
            << "syntax error at or near \"FORM\"\nLINE 1: SELECT * FORM t\n"
            << "SQLSTATE 42601: syntax error at or near \"FORM\" LINE 1: SELECT * FORM t";
        QTest::newRow("markup in the message") << "42000"
                                               << "near '<b>x</b>'"
                                               << "SQLSTATE 42000: near '<b>x</b>'";
    }

    // A failed statement showed a red icon and no message: its tooltip carried the SQLSTATE only
    // and the preview nothing.
    void failureWithItsMessage()
    {
        QFETCH(QString, sqlstate);
        QFETCH(QString, message);
        QFETCH(QString, expected);
        CapturedStatement failed;
        failed.sql = QStringLiteral("SELECT * FROM gone");
        failed.error = true;
        failed.sqlstate = sqlstate;
        failed.errorMessage = message;
        push(QStringLiteral("a"), 1);
        f.capture->query(QStringLiteral("a"), failed);
        QTRY_COMPARE(flow()->rowCount(), 2);
        const QString tip = flow()->index(1, 3).data(Qt::ToolTipRole).toString();
        QString tipText = tip;
        if (Qt::mightBeRichText(tip)) {
            QTextDocument document;
            document.setHtml(tip);
            tipText = document.toPlainText();
        }
        QCOMPARE(tipText, expected);
        // The newest row, the failed one, is selected: the preview tells why, above the statement
        // as it was sent.
        QCOMPARE(ui()->queryViewer->toPlainText(), QStringLiteral("SELECT * FROM gone"));
        QVERIFY(!ui()->flowError->isHidden());
        QCOMPARE(ui()->flowError->text(), expected);
        QCOMPARE(ui()->flowError->textFormat(), Qt::PlainText);
        // A statement that did not fail shows no such line.
        const int other = rowOfNumber(1);
        ui()->flowTable->selectionModel()->setCurrentIndex(shown()->index(other, 0),
                                                           QItemSelectionModel::ClearAndSelect
                                                               | QItemSelectionModel::Rows);
        QCOMPARE(ui()->queryViewer->toPlainText(), QStringLiteral("SELECT 1"));
        QVERIFY(ui()->flowError->isHidden());
        QVERIFY(ui()->flowError->text().isEmpty());
        // Clearing the flow takes it away too.
        ui()->flowTable->selectionModel()->setCurrentIndex(shown()->index(rowOfNumber(2), 0),
                                                           QItemSelectionModel::ClearAndSelect
                                                               | QItemSelectionModel::Rows);
        QVERIFY(!ui()->flowError->isHidden());
        f.window->clearFlow();
        QVERIFY(ui()->flowError->isHidden());
    }

    void failedStatement()
    {
        CapturedStatement failed;
        failed.error = true;
        push(QStringLiteral("a"), 1);
        f.capture->query(QStringLiteral("a"), failed);
        QTRY_COMPARE(flow()->rowCount(), 2);
        QCOMPARE(flow()->index(1, 2).data().toString(), QStringLiteral("no"));
        QCOMPARE(ui()->erQueries->text(), QStringLiteral("1"));
        QCOMPARE(f.window->sessionPage->model()->index(0, 1).data().toString(),
                 QStringLiteral("no"));
        QCOMPARE(f.window->sessionPage->model()->index(0, 5).data().toString(),
                 QStringLiteral("2"));
        QCOMPARE(f.window->sessionPage->model()->index(0, 7).data().toString(),
                 QStringLiteral("2"));
    }

    void newestIsSelectedAndPreviewed_data()
    {
        QTest::addColumn<bool>("newestFirst");
        QTest::newRow("newest first") << true;
        QTest::newRow("oldest first") << false;
    }
    void newestIsSelectedAndPreviewed()
    {
        QFETCH(bool, newestFirst);
        f.window->findChild<QPushButton*>(QStringLiteral("btnFlowOrder"))->setChecked(newestFirst);
        push(QStringLiteral("a"), 4);
        QTRY_COMPARE(flow()->rowCount(), 4);
        const QModelIndex current = ui()->flowTable->currentIndex();
        QCOMPARE(current.row(), newestFirst ? 0 : 3);
        QCOMPARE(shown()->index(current.row(), 0).data().toULongLong(), 4u);
        QVERIFY(ui()->flowTable->selectionModel()->isRowSelected(current.row()));
        QCOMPARE(ui()->queryViewer->toPlainText(), QStringLiteral("SELECT 4"));
        push(QStringLiteral("a"), 1, 5);
        QTRY_COMPARE(ui()->queryViewer->toPlainText(), QStringLiteral("SELECT 5"));
    }

    void runButtonsFollowTheCaptureMode_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("runnable");
        QTest::newRow("incomplete prepared") << "mysql-prepared-incomplete" << false;
        QTest::newRow("prepared") << "mysql-prepared" << true;
        QTest::newRow("simple") << "simple" << true;
        QTest::newRow("further suffix") << "mysql-prepared-incomplete-x" << true;
        QTest::newRow("other case") << "MYSQL-PREPARED-INCOMPLETE" << true;
    }
    void runButtonsFollowTheCaptureMode()
    {
        QFETCH(QString, mode);
        QFETCH(bool, runnable);
        CapturedStatement s;
        s.mode = mode;
        f.capture->query(QStringLiteral("a"), s);
        QTRY_COMPARE(flow()->rowCount(), 1);
        QCOMPARE(ui()->btnExecute->isEnabled(), runnable);
        QCOMPARE(ui()->btnExplay->isEnabled(), runnable);
    }

    void freezeClearUnfreeze()
    {
        auto* freeze = f.window->findChild<QPushButton*>(QStringLiteral("btnFreezeFlow"));
        auto* clear = f.window->findChild<QPushButton*>(QStringLiteral("btnClearFlow"));
        push(QStringLiteral("a"), 2);
        freeze->setChecked(true); // flushes first
        QCOMPARE(shown()->rowCount(), 2);
        const int frozenRow = ui()->flowTable->currentIndex().row();
        push(QStringLiteral("a"), 3, 3);
        QTRY_COMPARE(flow()->rowCount(), 5);
        // Frozen: the table, its selection and the preview stand still; the labels do not.
        QCOMPARE(shown()->rowCount(), 2);
        QCOMPARE(ui()->flowTable->currentIndex().row(), frozenRow);
        QCOMPARE(ui()->queryViewer->toPlainText(), QStringLiteral("SELECT 2"));
        QCOMPARE(ui()->queries->text(), QStringLiteral("5"));

        clear->click();
        QCOMPARE(shown()->rowCount(), 0);
        QCOMPARE(flow()->rowCount(), 0);
        QVERIFY(freeze->isChecked());
        QVERIFY(ui()->queryViewer->toPlainText().isEmpty());
        QVERIFY(!ui()->btnExecute->isEnabled());
        // Clearing keeps the totals.
        QCOMPARE(ui()->queries->text(), QStringLiteral("5"));
        push(QStringLiteral("a"), 1, 6);
        QTRY_COMPARE(flow()->rowCount(), 1);
        QCOMPARE(shown()->rowCount(), 0);

        freeze->setChecked(false);
        QVERIFY(!f.window->frozenFlowModel);
        QCOMPARE(numbers(shown()), QList<qulonglong>({6}));
        QCOMPARE(ui()->flowTable->currentIndex().row(), 0);
    }

    void unknownSessionDoesNothing()
    {
        f.window->newQueries(999, 0, 5);
        f.window->newQueries(0, 0, 5);
        QCOMPARE(f.window->windowQueries, 0u);
        QVERIFY(f.window->pendingFlow.isEmpty());
        QVERIFY(!f.window->flowTimer.isActive());
    }

    void rangeIsClippedToTheSession()
    {
        push(QStringLiteral("a"), 2);
        QTRY_COMPARE(flow()->rowCount(), 2);
        f.window->newQueries(1, 1, 100);
        f.window->newQueries(1, 7, 3);
        f.window->newQueries(1, 1, std::numeric_limits<unsigned>::max());
        QCOMPARE(f.window->windowQueries, 4u);
    }

    void stopShowsPendingRowsAtOnce()
    {
        push(QStringLiteral("a"), 2);
        QCOMPARE(flow()->rowCount(), 0);
        f.window->onClickStartBtn(); // stop
        QCOMPARE(flow()->rowCount(), 2);
        push(QStringLiteral("a"), 1, 3);
        QCOMPARE(f.window->windowQueries, 2u);
        QVERIFY(f.window->pendingFlow.isEmpty());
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
        QTableView* top = ui()->tableTopQueries;
        QCOMPARE(top->model()->rowCount(), 3);
        QCOMPARE(f.window->topCountDelegate->barMax, 6.0);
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
        QHeaderView* flowHeader = ui()->flowTable->horizontalHeader();
        ui()->tabWidget->setCurrentIndex(1);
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
        const QAbstractItemModel* top = f.mngr->topQueriesModel;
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
        QCOMPARE(f.window->topCountDelegate->barMax, 0.0);
        f.mngr->clearProfilerTop();
        QCOMPARE(f.window->topCountDelegate->barMax, 1.0);
        push(QStringLiteral("a"), 3);
        QTRY_COMPARE(f.window->topCountDelegate->barMax, 3.0);
        // The bar of a count equal to every counted statement fills its cell.
        QCOMPARE(TableButtonDelegate::barLength(3, f.window->topCountDelegate->barMax, 100), 100);
    }

    // A TOP shown in the registry's order has nothing to re-sort: only a sorted one pauses.
    void topUpdatingPausesSortAndRepaint_data()
    {
        QTest::addColumn<int>("sortColumn");
        QTest::newRow("in the registry's order") << -1;
        QTest::newRow("sorted by count") << 4;
    }
    void topUpdatingPausesSortAndRepaint()
    {
        QFETCH(int, sortColumn);
        if (sortColumn >= 0)
            ui()->tableTopQueries->sortByColumn(sortColumn, Qt::DescendingOrder);
        QCOMPARE(f.window->topProxy->sortColumn(), sortColumn);
        emit f.mngr->profilerTopUpdating();
        QVERIFY(!ui()->tableTopQueries->updatesEnabled());
        QCOMPARE(f.window->topProxy->dynamicSortFilter(), sortColumn < 0);
        emit f.mngr->profilerTopUpdated();
        QVERIFY(ui()->tableTopQueries->updatesEnabled());
        QVERIFY(f.window->topProxy->dynamicSortFilter());
    }

    // Each flush's rows land in number order among those already shown, in either order of the
    // flow, with the oldest leaving at the cap.
    void shownOrderAcrossFlushes_data()
    {
        QTest::addColumn<bool>("newestFirst");
        QTest::newRow("newest first") << true;
        QTest::newRow("oldest first") << false;
    }
    void shownOrderAcrossFlushes()
    {
        QFETCH(bool, newestFirst);
        f.settings->maxLinesFlow = 5;
        f.window->findChild<QPushButton*>(QStringLiteral("btnFlowOrder"))->setChecked(newestFirst);
        push(QStringLiteral("a"), 3);
        QTRY_COMPARE(flow()->rowCount(), 3);
        push(QStringLiteral("a"), 4, 4);
        QTRY_COMPARE(numbers(flow()), QList<qulonglong>({3, 4, 5, 6, 7}));
        QList<qulonglong> expected {3, 4, 5, 6, 7};
        if (newestFirst)
            std::reverse(expected.begin(), expected.end());
        QCOMPARE(numbers(shown()), expected);
        QCOMPARE(ui()->queryViewer->toPlainText(), QStringLiteral("SELECT 7"));
    }

    // A flush bigger than one slice goes in over several event-loop passes; the table repaints
    // and follows the newest statement once all of it is in, and nothing is lost.
    void largeFlushIsSliced()
    {
        f.settings->maxLinesFlow = 5000;
        QSignalSpy inserted(flow(), &QAbstractItemModel::rowsInserted);
        push(QStringLiteral("a"), 4500);
        QCOMPARE(f.window->windowQueries, 4500u);
        // The timer's flush only queues the slices.
        f.window->flowTimer.stop();
        f.window->startFlowFlush();
        QCOMPARE(flow()->rowCount(), 0);
        QTRY_COMPARE(flow()->rowCount(), 4500);
        QVERIFY(inserted.size() > 1);
        QCOMPARE(numbers(flow()).first(), 1u);
        QCOMPARE(numbers(flow()).last(), 4500u);
        QVERIFY(ui()->flowTable->updatesEnabled());
        QCOMPARE(ui()->flowTable->currentIndex().row(), 0);
        QCOMPARE(ui()->queryViewer->toPlainText(), QStringLiteral("SELECT 4500"));
        QCOMPARE(ui()->queries->text(), QStringLiteral("4500"));
    }

    // Clearing while a sliced flush is under way ends it: the table repaints again and what was
    // still queued is gone.
    void clearDuringASlicedFlush()
    {
        f.settings->maxLinesFlow = 5000;
        push(QStringLiteral("a"), 4500);
        f.window->flowTimer.stop();
        f.window->startFlowFlush();
        f.window->flushFlowSlice(); // the first slice, by hand
        QVERIFY(flow()->rowCount() > 0);
        QVERIFY(flow()->rowCount() < 4500);
        QVERIFY(!ui()->flowTable->updatesEnabled());
        f.window->findChild<QPushButton*>(QStringLiteral("btnClearFlow"))->click();
        QVERIFY(ui()->flowTable->updatesEnabled());
        QCOMPARE(flow()->rowCount(), 0);
        QTest::qWait(50);
        QCOMPARE(flow()->rowCount(), 0);
        push(QStringLiteral("a"), 2, 4501);
        QTRY_COMPARE(numbers(flow()), QList<qulonglong>({4501, 4502}));
        QVERIFY(ui()->flowTable->updatesEnabled());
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
        QStackedWidget* stack = f.window->profilerStack;
        QWidget* startPage = f.window->startPage.data();
        auto* heading = startPage->findChild<QLabel*>(QStringLiteral("profilerStartupHeading"));
        QCOMPARE(stack->currentWidget(), startPage);
        push(QStringLiteral("a"), 1);
        QTRY_COMPARE(stack->currentWidget(), f.window->profilerStatsPage);

        f.window->sessionPage->onClickClearSessionsBtn();
        QCOMPARE(stack->currentWidget(), startPage);
        QCOMPARE(heading->text(), QStringLiteral("History cleared"));
        push(QStringLiteral("a"), 1, 2);
        QTRY_COMPARE(stack->currentWidget(), f.window->profilerStatsPage);
        QVERIFY(!f.window->historyCleared);
    }

    // Accepting the profiles dialog starts over on the new profile: the TOP and the monitor's
    // statement, table, database and command tables are empty and the start page is back. The
    // process list waits for the next snapshot.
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
        QCOMPARE(f.mngr->topQueriesModel->rowCount(), 3);
        QTRY_COMPARE(f.window->profilerStack->currentWidget(), f.window->profilerStatsPage);
        QStandardItemModel* const emptied[]
            = {f.mngr->monitorQueriesModel, f.mngr->monitorTablesModel,
               f.mngr->monitorDatabasesModel, f.mngr->monitorCommandsModel};
        for (QStandardItemModel* model : emptied)
            model->appendRow(new QStandardItem(QStringLiteral("from the last snapshot")));
        f.mngr->monitorProcessesModel->appendRow(new QStandardItem(QStringLiteral("42")));
        if (!profiling)
            f.window->onClickStartBtn(); // stop

        QSignalSpy starts(f.window.get(), &MainWindow::startBtnPress);
        QSignalSpy stops(f.window.get(), &MainWindow::stopBtnPress);
        ModalDriver driver;
        // Accepted as such: the dialog's own accept would test the connection first.
        driver.expectDialog(QStringLiteral("Connection profiles"),
                            [](QDialog* d) { d->QDialog::accept(); });
        ui()->profilesBtn->click();
        TESSIVO_VERIFY_MODALS(driver);

        QCOMPARE(f.mngr->topQueriesModel->rowCount(), 0);
        QCOMPARE(ui()->tableTopQueries->model()->rowCount(), 0);
        for (QStandardItemModel* model : emptied)
            QCOMPARE(model->rowCount(), 0);
        for (QTableView* view : {ui()->tableTopQueriesDb, ui()->tableTopTablesDb,
                                 ui()->tableTopDbDb, ui()->tableTopCmdDb})
            QCOMPARE(view->model()->rowCount(), 0);
        QCOMPARE(f.mngr->monitorProcessesModel->rowCount(), 1);
        QCOMPARE(starts.count(), 1);
        QCOMPARE(stops.count(), profiling ? 1 : 0);
        QVERIFY(f.window->capturing);
        QCOMPARE(f.window->profilerStack->currentWidget(), f.window->startPage.data());
    }

    void colouredCellKeepsItsColourWhenSelected()
    {
        push(QStringLiteral("a"), 1);
        QTRY_COMPARE(flow()->rowCount(), 1);
        QVERIFY(qobject_cast<SessionColorDelegate*>(ui()->flowTable->itemDelegateForColumn(1)));
        QVERIFY(qobject_cast<SessionColorDelegate*>(
            f.window->sessionPage->table()->itemDelegateForColumn(0)));
        // initStyleOption is protected: a subclass opens it.
        struct Probe : SessionColorDelegate
        {
            using SessionColorDelegate::initStyleOption;
            using SessionColorDelegate::SessionColorDelegate;
        } probe;
        QStyleOptionViewItem coloured;
        coloured.state = QStyle::State_Selected;
        probe.initStyleOption(&coloured, shown()->index(0, 1));
        QVERIFY(!(coloured.state & QStyle::State_Selected));
        QStyleOptionViewItem plain;
        plain.state = QStyle::State_Selected;
        probe.initStyleOption(&plain, shown()->index(0, 0));
        QVERIFY(plain.state & QStyle::State_Selected);
    }
};

QTEST_MAIN(tst_MainWindowFlow)
#include "tst_mainwindowflow.moc"
