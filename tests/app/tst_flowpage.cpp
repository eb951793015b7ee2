// The live flow page on its own, without a main window: statements fed through the real registry
// by real collectors, offscreen. What the window does with the page's signals (the profiler's
// labels, session tabs, editor tabs) is tested with the window (tst_mainwindowflow,
// tst_flowactions).
#include "app/flowpage.h"

#include "app/mainwindowcells.h"
#include "look/sortfilterproxymodel.h"
#include "look/statementtext.h"
#include "registry/mngrsessions.h"
#include "settings/languageengine.h"
#include "settings/settings.h"
#include "sqleditor/codeeditor.h"
#include "sqleditor/statementhighlighter.h"
#include "support/capturedriver.h"
#include "support/flowcases.h"
#include "support/modaldriver.h"
#include "support/servicesfixture.h"

#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

#include <algorithm>
#include <limits>
#include <memory>

class tst_FlowPage : public QObject, ServicesFixture
{
    Q_OBJECT

    std::unique_ptr<FlowPage> page;
    std::unique_ptr<CaptureDriver> capture;

    // Settings on a temporary data directory, the shipped language and a registry whose
    // announcements reach the page as the window connects them while profiling.
    [[nodiscard]] bool build()
    {
        if (!buildServices())
            return false;
        page = std::make_unique<FlowPage>(services());
        connect(mngr.get(), &MngrSessions::newQueriesSession, page.get(), &FlowPage::newQueries);
        capture = std::make_unique<CaptureDriver>(*mngr);
        return true;
    }

    [[nodiscard]] FlowModel* flow() const { return page->model(); }
    [[nodiscard]] SortFilterProxyModel* shown() const { return page->proxy(); }
    template<class T = QWidget>
    [[nodiscard]] T* child(const char* name) const
    {
        return page->findChild<T*>(QLatin1String(name));
    }
    [[nodiscard]] QTableView* table() const { return page->table(); }
    [[nodiscard]] CodeEditor* preview() const { return child<CodeEditor>("queryViewer"); }
    [[nodiscard]] QPushButton* button(const char* name) const { return child<QPushButton>(name); }

    // Statements "S1".."Sn" (numbered from `from`) as one batch of connection `name`.
    void push(const QString& name, int count, int from = 1)
    {
        QList<CapturedStatement> statements;
        for (int i = 0; i < count; ++i) {
            CapturedStatement s;
            s.sql = QStringLiteral("SELECT %1").arg(from + i);
            statements << s;
        }
        capture->batch(name, statements);
    }

    // Statements of one connection that has ended, in the table at once.
    void session(const QString& name, const QList<CapturedStatement>& statements)
    {
        capture->open(name, QStringLiteral("app"), QStringLiteral("shop"), true);
        if (!statements.isEmpty())
            capture->batch(name, statements);
        capture->bye(name);
        page->flushFlow();
    }
    static CapturedStatement statement(const QString& sql, bool error = false,
                                       const QString& mode = QStringLiteral("simple"))
    {
        CapturedStatement s;
        s.sql = sql;
        s.error = error;
        s.mode = mode;
        return s;
    }

    // Numbers in column 0 of a flow model, oldest first. For the flow model itself, also checks
    // that the numbers the sorting view compares are the rows' own.
    [[nodiscard]] static QList<qulonglong> numbers(const QAbstractItemModel* model)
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

    [[nodiscard]] QStringList shownStatements() const
    {
        QStringList texts;
        for (int r = 0; r < shown()->rowCount(); ++r)
            texts << shown()->index(r, 3).data(FlowModel::kFlowTextRole).toString();
        texts.sort();
        return texts;
    }

    void makeCurrent(int row)
    {
        table()->selectionModel()->setCurrentIndex(shown()->index(row, 0),
                                                   QItemSelectionModel::ClearAndSelect
                                                       | QItemSelectionModel::Rows);
    }

    [[nodiscard]] static QString shownTipText(const QString& tip)
    {
        // What a tooltip shows: markup is read as such only when Qt takes the text for rich text.
        if (!Qt::mightBeRichText(tip))
            return tip;
        QTextDocument document;
        document.setHtml(tip);
        return document.toPlainText();
    }

private slots:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(QStringLiteral("Tessivo 5"));
        QCoreApplication::setOrganizationName(QStringLiteral("Orvo"));
    }

    void init()
    {
        failOnUnexpectedWarnings();
        QVERIFY(build());
        capture->open(QStringLiteral("a"));
    }

    void cleanup()
    {
        capture.reset();
        page.reset();
        resetServices();
    }

    void initialState()
    {
        QVERIFY(page->flushTimer().isSingleShot());
        QVERIFY(!page->flushTimer().isActive());
        QCOMPARE(page->flushTimer().interval(), 100);
        for (const char* name : {"btnFilter", "btnExport", "btnExecute", "btnExplay"})
            QVERIFY2(!button(name)->isEnabled(), name);
        QVERIFY(button("btnCopy")->isEnabled());
        QVERIFY(button("btnFreezeFlow")->isCheckable());
        QVERIFY(button("btnFlowOrder")->isChecked());
        QCOMPARE(button("btnFlowOrder")->text(), QStringLiteral("Newest first"));
        QCOMPARE(table()->horizontalHeader()->sortIndicatorSection(), 0);
        QCOMPARE(table()->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
        QVERIFY(table()->isColumnHidden(7) && table()->isColumnHidden(8));
        QCOMPARE(flow()->headerData(3, Qt::Horizontal, Qt::DisplayRole).toString(),
                 QStringLiteral("Query"));
        QCOMPARE(page->totals().queries, 0u);
    }

    // The row reads clear, freeze, order, the line on statements not kept, the export line, the
    // spacer, filter, export; the preview's header ends with its close button.
    void toolbarOrder()
    {
        auto* row = child<QHBoxLayout>("horizontalLayout_13");
        QVERIFY(row);
        QStringList names;
        for (int i = 0; i < row->count(); ++i)
            names << (row->itemAt(i)->widget() ? row->itemAt(i)->widget()->objectName()
                                               : QStringLiteral("spacer"));
        QCOMPARE(names,
                 QStringList({"btnClearFlow", "btnFreezeFlow", "btnFlowOrder", "lbFlowNotKept",
                              "lbFlowExport", "spacer", "btnFilter", "btnExport"}));
        auto* header = child<QHBoxLayout>("horizontalLayout_3");
        QVERIFY(header);
        QCOMPARE(header->itemAt(header->count() - 1)->widget()->objectName(),
                 QStringLiteral("btnClosePreview"));
    }

    // A captured statement of megabytes (16 MiB are legal) was highlighted and laid out whole for
    // its flow cell; the cell shows a bounded line and the whole statement stays in the data.
    void longStatementsAreShownBounded()
    {
        CapturedStatement s;
        s.sql = QStringLiteral("\n  INSERT INTO blobs VALUES ('")
            + QString(8 * 1024 * 1024, QLatin1Char('z')) + QStringLiteral("')");
        capture->batch(QStringLiteral("a"), {s});
        QTRY_COMPARE(flow()->rowCount(), 1);
        const QModelIndex cell = flow()->index(0, 3);
        const QString trimmed = s.sql.trimmed();
        QCOMPARE(cell.data().toString(), highlighter->toHighlightText(cellText(trimmed)));
        QCOMPARE(cell.data(FlowModel::kFlowTextRole).toString(), trimmed);
    }

    void rowsWaitForOneFlush()
    {
        QAbstractItemModelTester tester(flow(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy shownAnew(page.get(), &FlowPage::flowShown);
        push(QStringLiteral("a"), 3);
        // Counted at once, shown by the timer's flush.
        QCOMPARE(page->totals().queries, 3u);
        QCOMPARE(flow()->rowCount(), 0);
        QVERIFY(page->flushTimer().isActive());
        push(QStringLiteral("a"), 2, 4);
        QTRY_COMPARE(flow()->rowCount(), 5);
        QCOMPARE(numbers(flow()), QList<qulonglong>({1, 2, 3, 4, 5}));
        QCOMPARE(page->totals().rows, 5u);
        QCOMPARE(shownAnew.size(), 1);
        QVERIFY(button("btnFilter")->isEnabled());
        QVERIFY(button("btnExport")->isEnabled());
    }

    // Every call of newQueries tells what it counted of which session, even an empty range, so
    // that the session list follows.
    void countedStatementsAreAnnounced()
    {
        QSignalSpy counted(page.get(), &FlowPage::statementsCounted);
        CapturedStatement failed;
        failed.error = true;
        push(QStringLiteral("a"), 2);
        capture->query(QStringLiteral("a"), failed);
        page->newQueries(1, 3, 5);
        QCOMPARE(counted.size(), 3);
        QCOMPARE(counted.at(0).at(0).toULongLong(), 1u);
        QCOMPARE(counted.at(0).at(1).value<qsizetype>(), qsizetype(2));
        QCOMPARE(counted.at(0).at(2).toBool(), false);
        QCOMPARE(counted.at(1).at(1).value<qsizetype>(), qsizetype(1));
        QCOMPARE(counted.at(1).at(2).toBool(), true);
        QCOMPARE(counted.at(2).at(1).value<qsizetype>(), qsizetype(0));
        QCOMPARE(page->totals().failedQueries, 1u);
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
        settings->maxLinesFlow = cap;
        if (shownBefore > 0) {
            push(QStringLiteral("a"), shownBefore);
            QTRY_COMPARE(flow()->rowCount(), shownBefore);
        }
        QSignalSpy removed(flow(), &QAbstractItemModel::rowsRemoved);
        push(QStringLiteral("a"), burst, shownBefore + 1);
        QVERIFY(page->pending().size() <= std::max(cap, 1));
        QTRY_COMPARE(numbers(flow()), expected);
        // The totals count every statement, also those that never reached the table.
        QCOMPARE(page->totals().queries, quint64(shownBefore + burst));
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
        settings->maxLinesFlow = 3;
        push(QStringLiteral("a"), 2);
        capture->open(QStringLiteral("b"));
        push(QStringLiteral("b"), 2, 3);
        QCOMPARE(page->pending().size(), 3);
        QTRY_COMPARE(numbers(flow()), QList<qulonglong>({2, 3, 4}));
    }

    // A lowered cap takes the oldest rows away at once.
    void trimToCapKeepsTheNewest_data()
    {
        QTest::addColumn<int>("cap");
        QTest::addColumn<QList<qulonglong>>("kept");
        QTest::newRow("below the rows") << 2 << QList<qulonglong> {4, 5};
        QTest::newRow("at the rows") << 5 << QList<qulonglong> {1, 2, 3, 4, 5};
        QTest::newRow("0 acts as 1") << 0 << QList<qulonglong> {5};
    }
    void trimToCapKeepsTheNewest()
    {
        QFETCH(int, cap);
        QFETCH(QList<qulonglong>, kept);
        push(QStringLiteral("a"), 5);
        page->flushFlow();
        settings->maxLinesFlow = cap;
        page->trimToCap();
        QCOMPARE(numbers(flow()), kept);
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
        capture->query(QStringLiteral("a"), s);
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
                 highlighter->toHighlightText(QStringLiteral("SELECT *\n FROM t")));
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
        capture->query(QStringLiteral("a"), s);
        QTRY_COMPARE(flow()->rowCount(), 1);
        QCOMPARE(shownTipText(flow()->index(0, 3).data(Qt::ToolTipRole).toString()),
                 QLatin1String("SQLSTATE ") + sqlstate);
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
        capture->query(QStringLiteral("a"), failed);
        QTRY_COMPARE(flow()->rowCount(), 2);
        QCOMPARE(shownTipText(flow()->index(1, 3).data(Qt::ToolTipRole).toString()), expected);
        // The newest row, the failed one, is selected: the preview tells why, above the statement
        // as it was sent.
        auto* error = child<QLabel>("flowError");
        QCOMPARE(preview()->toPlainText(), QStringLiteral("SELECT * FROM gone"));
        QVERIFY(!error->isHidden());
        QCOMPARE(error->text(), expected);
        QCOMPARE(error->textFormat(), Qt::PlainText);
        // A statement that did not fail shows no such line.
        makeCurrent(rowOfNumber(1));
        QCOMPARE(preview()->toPlainText(), QStringLiteral("SELECT 1"));
        QVERIFY(error->isHidden());
        QVERIFY(error->text().isEmpty());
        // Clearing the flow takes it away too.
        makeCurrent(rowOfNumber(2));
        QVERIFY(!error->isHidden());
        page->clearFlow();
        QVERIFY(error->isHidden());
    }

    // A long SQL error widened the main window past the screen: the line above the preview asked
    // for the width of its longest word. It takes the width it is given, and its tooltip holds
    // the whole message in lines.
    void longFailureNeverWidensThePage()
    {
        page->resize(900, 600);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        const int before = page->minimumSizeHint().width();
        QVERIFY(before < 900);
        CapturedStatement failed;
        failed.sql = QStringLiteral("SELECT * FROM gone");
        failed.error = true;
        failed.sqlstate = QStringLiteral("42S02");
        failed.errorMessage
            = QStringLiteral("Table 'shop.%1' doesn't exist").arg(QString(400, QLatin1Char('t')));
        capture->query(QStringLiteral("a"), failed);
        QTRY_COMPARE(flow()->rowCount(), 1);
        auto* error = child<QLabel>("flowError");
        QVERIFY(!error->isHidden());
        QVERIFY(error->text().endsWith(QLatin1String("t' doesn't exist")));
        // Each layout up to the window hears of the new line in an event of its own.
        for (int i = 0; i < 8; ++i)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCOMPARE(page->minimumSizeHint().width(), before);
        QCOMPARE(page->width(), 900);
        QVERIFY(error->toolTip().contains(QLatin1Char('\n')));
    }

    void failedStatement()
    {
        CapturedStatement failed;
        failed.error = true;
        push(QStringLiteral("a"), 1);
        capture->query(QStringLiteral("a"), failed);
        QTRY_COMPARE(flow()->rowCount(), 2);
        QCOMPARE(flow()->index(1, 2).data().toString(), QStringLiteral("no"));
        QCOMPARE(page->totals().failedQueries, 1u);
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
        button("btnFlowOrder")->setChecked(newestFirst);
        push(QStringLiteral("a"), 4);
        QTRY_COMPARE(flow()->rowCount(), 4);
        const QModelIndex current = table()->currentIndex();
        QCOMPARE(current.row(), newestFirst ? 0 : 3);
        QCOMPARE(shown()->index(current.row(), 0).data().toULongLong(), 4u);
        QVERIFY(table()->selectionModel()->isRowSelected(current.row()));
        QCOMPARE(preview()->toPlainText(), QStringLiteral("SELECT 4"));
        push(QStringLiteral("a"), 1, 5);
        QTRY_COMPARE(preview()->toPlainText(), QStringLiteral("SELECT 5"));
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
        capture->query(QStringLiteral("a"), s);
        QTRY_COMPARE(flow()->rowCount(), 1);
        QCOMPARE(button("btnExecute")->isEnabled(), runnable);
        QCOMPARE(button("btnExplay")->isEnabled(), runnable);
    }

    void freezeClearUnfreeze()
    {
        QPushButton* freeze = button("btnFreezeFlow");
        QPushButton* clear = button("btnClearFlow");
        push(QStringLiteral("a"), 2);
        freeze->setChecked(true); // flushes first
        QVERIFY(page->isFrozen());
        QCOMPARE(shown()->rowCount(), 2);
        const int frozenRow = table()->currentIndex().row();
        push(QStringLiteral("a"), 3, 3);
        QTRY_COMPARE(flow()->rowCount(), 5);
        // Frozen: the table, its selection and the preview stand still; the totals do not.
        QCOMPARE(shown()->rowCount(), 2);
        QCOMPARE(table()->currentIndex().row(), frozenRow);
        QCOMPARE(preview()->toPlainText(), QStringLiteral("SELECT 2"));
        QCOMPARE(page->totals().queries, 5u);

        clear->click();
        QCOMPARE(shown()->rowCount(), 0);
        QCOMPARE(flow()->rowCount(), 0);
        QVERIFY(freeze->isChecked());
        QVERIFY(preview()->toPlainText().isEmpty());
        QVERIFY(!button("btnExecute")->isEnabled());
        // Clearing keeps the totals.
        QCOMPARE(page->totals().queries, 5u);
        push(QStringLiteral("a"), 1, 6);
        QTRY_COMPARE(flow()->rowCount(), 1);
        QCOMPARE(shown()->rowCount(), 0);

        freeze->setChecked(false);
        QVERIFY(!page->isFrozen());
        QCOMPARE(numbers(shown()), QList<qulonglong>({6}));
        QCOMPARE(table()->currentIndex().row(), 0);
    }

    // A reset (the session list was cleared) counts from 0 again, empties the flow and leaves
    // nothing to filter or export.
    void resetStartsOver()
    {
        push(QStringLiteral("a"), 3);
        page->flushFlow();
        QVERIFY(button("btnExport")->isEnabled());
        page->reset();
        QCOMPARE(page->totals().queries, 0u);
        QCOMPARE(page->totals().rows, 0u);
        QCOMPARE(flow()->rowCount(), 0);
        QVERIFY(!button("btnFilter")->isEnabled());
        QVERIFY(!button("btnExport")->isEnabled());
        push(QStringLiteral("a"), 1, 4);
        QTRY_COMPARE(numbers(flow()), QList<qulonglong>({1}));
    }

    // While memory was short the flow fell silent without a word on what was still relayed: the
    // page counts the statements not kept apart from the others and says so above the table;
    // a reset (the list cleared) starts over.
    void statementsNotKeptAreSaid()
    {
        connect(mngr.get(), &MngrSessions::queriesNotKeptSession, page.get(),
                &FlowPage::queriesNotKept);
        auto* line = child<QLabel>("lbFlowNotKept");
        QVERIFY(line);
        QVERIFY(line->isHidden());
        push(QStringLiteral("a"), 2);
        mngr->setKeepStatements(false);
        push(QStringLiteral("a"), 3, 3);
        push(QStringLiteral("a"), 1, 6);
        QCOMPARE(page->totals().notKept, 4u);
        QCOMPARE(page->totals().queries, 2u);
        QTRY_VERIFY(!line->isHidden());
        QCOMPARE(line->text(),
                 QStringLiteral("4 statements relayed but not kept: memory was short"));
        QTRY_COMPARE(flow()->rowCount(), 2);
        page->reset();
        QVERIFY(line->isHidden());
        QCOMPARE(page->totals().notKept, 0u);
    }

    void unknownSessionDoesNothing()
    {
        QSignalSpy counted(page.get(), &FlowPage::statementsCounted);
        page->newQueries(999, 0, 5);
        page->newQueries(0, 0, 5);
        QCOMPARE(page->totals().queries, 0u);
        QVERIFY(page->pending().isEmpty());
        QVERIFY(!page->flushTimer().isActive());
        QCOMPARE(counted.size(), 0);
    }

    void rangeIsClippedToTheSession()
    {
        push(QStringLiteral("a"), 2);
        QTRY_COMPARE(flow()->rowCount(), 2);
        page->newQueries(1, 1, 100);
        page->newQueries(1, 7, 3);
        page->newQueries(1, 1, std::numeric_limits<unsigned>::max());
        QCOMPARE(page->totals().queries, 4u);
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
        settings->maxLinesFlow = 5;
        button("btnFlowOrder")->setChecked(newestFirst);
        push(QStringLiteral("a"), 3);
        QTRY_COMPARE(flow()->rowCount(), 3);
        push(QStringLiteral("a"), 4, 4);
        QTRY_COMPARE(numbers(flow()), QList<qulonglong>({3, 4, 5, 6, 7}));
        QList<qulonglong> expected {3, 4, 5, 6, 7};
        if (newestFirst)
            std::reverse(expected.begin(), expected.end());
        QCOMPARE(numbers(shown()), expected);
        QCOMPARE(preview()->toPlainText(), QStringLiteral("SELECT 7"));
    }

    // The order is written to the settings file at once, and the table and button follow it.
    void flowOrderIsWrittenAtOnce_data()
    {
        QTest::addColumn<bool>("newestFirst");
        QTest::newRow("oldest first") << false;
        QTest::newRow("newest first again") << true;
    }
    void flowOrderIsWrittenAtOnce()
    {
        QFETCH(bool, newestFirst);
        QPushButton* order = button("btnFlowOrder");
        if (newestFirst)
            order->setChecked(false);
        const QString ini = QDir(dataDir->path()).filePath(QStringLiteral("settings.ini"));
        QFile::remove(ini);
        order->setChecked(newestFirst);
        QCOMPARE(settings->flowNewestFirst, newestFirst);
        QSettings file(ini, QSettings::IniFormat);
        QCOMPARE(file.value(QStringLiteral("General/FlowNewestFirst")).toBool(), newestFirst);
        QCOMPARE(order->text(),
                 newestFirst ? QStringLiteral("Newest first") : QStringLiteral("Oldest first"));
        QCOMPARE(table()->horizontalHeader()->sortIndicatorOrder(),
                 newestFirst ? Qt::DescendingOrder : Qt::AscendingOrder);
    }

    // The stored order is shown when the page is built and not written back by it.
    void storedFlowOrderIsShown()
    {
        page.reset();
        settings->flowNewestFirst = false;
        const QString ini = QDir(dataDir->path()).filePath(QStringLiteral("settings.ini"));
        QFile::remove(ini);
        page = std::make_unique<FlowPage>(
            AppServices {le.get(), nullptr, settings.get(), mngr.get(), nullptr, nullptr, nullptr});
        QVERIFY(!button("btnFlowOrder")->isChecked());
        QCOMPARE(button("btnFlowOrder")->text(), QStringLiteral("Oldest first"));
        QCOMPARE(table()->horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);
        QVERIFY(!QFile::exists(ini));
    }

    void previewFrameShowsOnAFlowClick()
    {
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        QWidget* frame = child("frame_3");
        button("btnClosePreview")->click();
        QVERIFY(frame->isHidden());
        emit table()->clicked(QModelIndex());
        QVERIFY(!frame->isHidden());
    }

    // A flush bigger than one slice goes in over several event-loop passes; the table repaints
    // and follows the newest statement once all of it is in, and nothing is lost.
    void largeFlushIsSliced()
    {
        settings->maxLinesFlow = 5000;
        QSignalSpy inserted(flow(), &QAbstractItemModel::rowsInserted);
        push(QStringLiteral("a"), 4500);
        QCOMPARE(page->totals().queries, 4500u);
        // The timer's flush only queues the slices.
        page->flushTimer().stop();
        page->startFlowFlush();
        QCOMPARE(flow()->rowCount(), 0);
        QTRY_COMPARE(flow()->rowCount(), 4500);
        QVERIFY(inserted.size() > 1);
        QCOMPARE(numbers(flow()).first(), 1u);
        QCOMPARE(numbers(flow()).last(), 4500u);
        QVERIFY(table()->updatesEnabled());
        QCOMPARE(table()->currentIndex().row(), 0);
        QCOMPARE(preview()->toPlainText(), QStringLiteral("SELECT 4500"));
    }

    // Clearing while a sliced flush is under way ends it: the table repaints again and what was
    // still queued is gone.
    void clearDuringASlicedFlush()
    {
        settings->maxLinesFlow = 5000;
        push(QStringLiteral("a"), 4500);
        page->flushTimer().stop();
        page->startFlowFlush();
        page->flushFlowSlice(); // the first slice, by hand
        QVERIFY(flow()->rowCount() > 0);
        QVERIFY(flow()->rowCount() < 4500);
        QVERIFY(!table()->updatesEnabled());
        button("btnClearFlow")->click();
        QVERIFY(table()->updatesEnabled());
        QCOMPARE(flow()->rowCount(), 0);
        // The slice queued before the clear runs now, and a slice it queued in turn on the second
        // call: they find nothing due and the flow stays empty, with nothing queued or timed.
        for (int pass = 0; pass < 2; ++pass) {
            QCoreApplication::sendPostedEvents(page.get(), QEvent::MetaCall);
            QCOMPARE(flow()->rowCount(), 0);
            QVERIFY(table()->updatesEnabled());
        }
        QVERIFY(page->pending().isEmpty());
        QVERIFY(!page->flushTimer().isActive());
        push(QStringLiteral("a"), 2, 4501);
        QTRY_COMPARE(numbers(flow()), QList<qulonglong>({4501, 4502}));
        QVERIFY(table()->updatesEnabled());
    }

    void colouredCellKeepsItsColourWhenSelected()
    {
        push(QStringLiteral("a"), 1);
        QTRY_COMPARE(flow()->rowCount(), 1);
        QVERIFY(qobject_cast<SessionColorDelegate*>(table()->itemDelegateForColumn(1)));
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

    // A double click asks for the statement's tab: its session and its index in the session.
    void doubleClickAsksForTheStatementsSession()
    {
        session(QStringLiteral("b"),
                {statement(QStringLiteral("SELECT 1")), statement(QStringLiteral("SELECT 2"))});
        QSignalSpy asked(page.get(), &FlowPage::sessionStatementRequested);
        const int row = rowOfNumber(2);
        emit table()->doubleClicked(shown()->index(row, 3));
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.at(0).at(0).toULongLong(), 2u);
        QCOMPARE(asked.at(0).at(1).toInt(), 1);
        emit table()->doubleClicked(QModelIndex());
        QCOMPARE(asked.size(), 1);
    }

    void copyPutsThePreviewOnTheClipboard()
    {
        session(QStringLiteral("b"), {statement(QStringLiteral("SELECT 'é'\n  FROM t"))});
        makeCurrent(0);
        QGuiApplication::clipboard()->clear();
        button("btnCopy")->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("SELECT 'é'\n  FROM t"));
    }

    // A statement of megabytes: the preview lays out its start and says how long it is; copy and
    // the editor take the whole statement.
    void hugeStatementPreviewShowsItsStart()
    {
        const QString huge = QStringLiteral("SELECT '") + QString(4 * 1024 * 1024, u'h') + u'\'';
        session(QStringLiteral("b"), {statement(huge)});
        makeCurrent(0);
        const QString shown = preview()->toPlainText();
        QVERIFY(shown.size() < kMaxViewerChars + 200);
        QVERIFY(shown.startsWith(huge.first(kMaxViewerChars)));
        QVERIFY(shown.contains(QLocale().toString(huge.size())));
        QGuiApplication::clipboard()->clear();
        button("btnCopy")->click();
        QVERIFY(QGuiApplication::clipboard()->text() == huge);
        QSignalSpy asked(page.get(), &FlowPage::sqlTabRequested);
        page->openFlowStatementInEditor(EditorCommand::Execute);
        QCOMPARE(asked.size(), 1);
        QVERIFY(asked.at(0).at(0).toString() == huge);
    }

    void editorOpensOnlyForItsEngineFamily_data() { flowcases::editorEngineFamilyData(); }
    void editorOpensOnlyForItsEngineFamily()
    {
        QFETCH(Engine, profileType);
        QFETCH(QString, mode);
        QFETCH(bool, opens);
        session(QStringLiteral("b"), {statement(QStringLiteral("SELECT 1"), false, mode)});
        settings->current()->dbType = profileType;
        makeCurrent(0);
        QSignalSpy asked(page.get(), &FlowPage::sqlTabRequested);
        for (const EditorCommand command : {EditorCommand::Execute, EditorCommand::Explain}) {
            page->openFlowStatementInEditor(command);
            if (opens) {
                QCOMPARE(asked.size(), command == EditorCommand::Execute ? 1 : 2);
                QCOMPARE(asked.last().at(0).toString(), QStringLiteral("SELECT 1"));
                QCOMPARE(asked.last().at(1).value<EditorCommand>(), command);
                QCOMPARE(asked.last().at(2).toString(), QStringLiteral("shop"));
            }
        }
        QCOMPARE(asked.size(), opens ? 2 : 0);
    }

    void filterByType_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<QStringList>("expected");
        const QStringList all {"CREATE TABLE t (a int)", "DELETE FROM t", "SELECT * FROM t",
                               "select broken", "show tables"};
        QTest::newRow("all") << 0 << "" << all;
        QTest::newRow("read") << 1 << ""
                              << QStringList {"SELECT * FROM t", "select broken", "show tables"};
        QTest::newRow("write") << 2 << ""
                               << QStringList {"CREATE TABLE t (a int)", "DELETE FROM t"};
        QTest::newRow("errors") << 3 << "" << QStringList {"select broken"};
        QTest::newRow("read with keyword") << 1 << "TABLES" << QStringList {"show tables"};
    }
    void filterByType()
    {
        QFETCH(int, type);
        QFETCH(QString, keyword);
        QFETCH(QStringList, expected);
        session(QStringLiteral("b"),
                {statement(QStringLiteral("CREATE TABLE t (a int)")),
                 statement(QStringLiteral("DELETE FROM t")),
                 statement(QStringLiteral("SELECT * FROM t")),
                 statement(QStringLiteral("select broken"), true),
                 statement(QStringLiteral("show tables"))});
        QPushButton* filter = button("btnFilter");
        QVERIFY(filter->isEnabled());
        ModalDriver driver;
        driver.expectDialog(QStringLiteral("Filter"), [&](QDialog* d) {
            const QList<QRadioButton*> radios = d->findChildren<QRadioButton*>();
            QCOMPARE(radios.size(), 4);
            const char* names[] = {"rbAll", "rbRead", "rbWrite", "rbError"};
            for (QRadioButton* radio : radios) {
                if (radio->objectName() == QLatin1String(names[type]))
                    radio->setChecked(true);
            }
            d->findChild<QLineEdit*>()->setText(keyword);
            d->accept();
        });
        filter->click();
        TESSIVO_VERIFY_MODALS(driver);
        QVERIFY(filter->isChecked());
        QCOMPARE(shownStatements(), expected);
        QCOMPARE(page->filterChoice().type, type);
        // Unchecked: every row again, the choice remembered.
        filter->click();
        QCOMPARE(shown()->rowCount(), 5);
        QCOMPARE(page->filterChoice().type, type);
        QCOMPARE(page->filterChoice().keyword, keyword);
    }

    // The next filter asks with the last choice; a cancelled one leaves the rows as they were and
    // the button unchecked.
    void cancelledFilterLeavesTheRows()
    {
        session(
            QStringLiteral("b"),
            {statement(QStringLiteral("SELECT 1")), statement(QStringLiteral("DELETE FROM t"))});
        QPushButton* filter = button("btnFilter");
        filter->setChecked(true);
        page->toggleFilter([](const FilterChoice&) { return FilterChoice {2, QString()}; });
        QCOMPARE(shownStatements(), QStringList {"DELETE FROM t"});
        filter->setChecked(false);
        page->toggleFilter([](const FilterChoice&) -> std::optional<FilterChoice> {
            QTest::qFail("an unchecked button asks nothing", __FILE__, __LINE__);
            return std::nullopt;
        });
        QCOMPARE(shown()->rowCount(), 2);

        filter->setChecked(true);
        FilterChoice askedWith;
        page->toggleFilter([&askedWith](const FilterChoice& last) -> std::optional<FilterChoice> {
            askedWith = last;
            return std::nullopt;
        });
        QCOMPARE(askedWith.type, 2);
        QVERIFY(!filter->isChecked());
        QCOMPARE(shown()->rowCount(), 2);
        QCOMPARE(page->filterChoice().type, 2);
    }

    void exportWritesTheRowsShown()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QByteArray oldHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(home.path()));
        CapturedStatement quoted = statement(QStringLiteral("SELECT \"a\" FROM t"));
        quoted.elapsedMs = 0.25;
        quoted.rows = 3;
        CapturedStatement slow = statement(QStringLiteral("SELECT 2"));
        slow.elapsedMs = 12.7;
        session(QStringLiteral("b"), {quoted, slow});
        table()->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        ModalDriver driver;
        driver.expectDialog(
            languageEngine::text(le->exportTexts, QStringLiteral("export_title")),
            [](QDialog* d) { d->findChild<QPushButton*>(QStringLiteral("pbExport"))->click(); });
        button("btnExport")->click();
        TESSIVO_VERIFY_MODALS(driver);
        qputenv("HOME", oldHome);
        QFile file(home.filePath(QStringLiteral("flow.csv")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString csv = QString::fromUtf8(file.readAll());
        // Quoted once, as CSV wants: the statement's own quotes doubled, nothing more.
        QVERIFY2(csv.contains(QStringLiteral("\"SELECT \"\"a\"\" FROM t\"")), qPrintable(csv));
        QVERIFY2(!csv.contains(QStringLiteral("\"\"\"\"")), qPrintable(csv));
        // Times as the table shows them.
        QVERIFY2(csv.contains(QStringLiteral("\"0.25\"")), qPrintable(csv));
        QVERIFY2(csv.contains(QStringLiteral("\"12.7\"")), qPrintable(csv));
        QVERIFY2(csv.contains(QStringLiteral("0000002")), qPrintable(csv));
        // The flow page says where the rows went.
        QCOMPARE(
            child<QLabel>("lbFlowExport")->text(),
            QStringLiteral("Exported 2 rows to %1").arg(QDir::toNativeSeparators(file.fileName())));
    }

    void exportKeepsEveryDigit_data()
    {
        QTest::addColumn<double>("elapsedMs");
        QTest::addColumn<double>("responseKb");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("received");
        // In the table's locale, English here: a decimal point, no group separator (as shown).
        QTest::newRow("below 1 ms") << 0.25 << 0.2 << "0.25"
                                    << "0.2";
        QTest::newRow("the fault: 8.381 was written 8") << 8.381 << 1.5 << "8.381"
                                                        << "1.5";
        QTest::newRow("2.763 was written 3") << 2.763 << 0.0 << "2.763"
                                             << "0";
        QTest::newRow("thousands keep their decimals") << 1234.567 << 123456.789 << "1234.567"
                                                       << "123456.789";
        QTest::newRow("rounded to the table's three decimals") << 5.0004 << 1000000.0 << "5"
                                                               << "1000000";
    }
    // Regression: times of 1 ms and more were exported as whole milliseconds.
    void exportKeepsEveryDigit()
    {
        QFETCH(double, elapsedMs);
        QFETCH(double, responseKb);
        QFETCH(QString, time);
        QFETCH(QString, received);
        CapturedStatement s = statement(QStringLiteral("SELECT 1"));
        s.elapsedMs = elapsedMs;
        s.responseKb = responseKb;
        session(QStringLiteral("b"), {s});
        table()->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        const QList<QList<QString>> rows = page->flowExportRows();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().at(3), time);
        QCOMPARE(rows.first().at(4), received);
    }

    // The page follows the language engine on its own.
    void languageSwitchRelabelsThePage()
    {
        QVERIFY(le->loadLanguage(QStringLiteral("english")));
        emit le->languageChange();
        QCOMPARE(button("btnClearFlow")->text(), le->flow(QStringLiteral("clear_btn")));
        QCOMPARE(flow()->headerData(4, Qt::Horizontal, Qt::DisplayRole).toString(),
                 le->flow(QStringLiteral("time_ms_col")));
    }
};

QTEST_MAIN(tst_FlowPage)
#include "tst_flowpage.moc"
