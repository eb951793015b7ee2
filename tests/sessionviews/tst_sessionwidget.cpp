// The session view on session data of the test's own: table contents and computed columns, live
// appends, selection, the data going away, the filter, the editor hand-over and the export.
#include "app/mainwindow.h"
#include "look/backgroundsortproxy.h"
#include "look/exportdialog.h"
#include "look/sortfilterproxymodel.h"
#include "look/statementtext.h"
#include "look/statisticlabel.h"
#include "look/statuslabel.h"
#include "sessions/sessiondata.h"
#include "sessionviews/sessionquerymodel.h"
#include "sessionviews/sessionwidget.h"
#include "sqleditor/codeeditor.h"
#include "support/exportgate.h"
#include "support/heapbytes.h"
#include "support/modaldriver.h"
#include "support/temphome.h"
#include "support/windowfixture.h"
#include "ui_filterdialog.h"
#include "ui_sessionwidget.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStyle>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <QXmlStreamReader>

#include <memory>

namespace {

struct Statement
{
    Statement(QString sql = QStringLiteral("SELECT 1"), double elapsedMs = 1, bool error = false,
              QString sqlstate = QString(), QString mode = QStringLiteral("simple"),
              quint32 rows = 1, float responseKb = 0.5f, float requestKb = 0.25f)
        : sql(std::move(sql)), elapsedMs(elapsedMs), error(error), sqlstate(std::move(sqlstate)),
          mode(std::move(mode)), rows(rows), responseKb(responseKb), requestKb(requestKb)
    { }
    QString sql;
    double elapsedMs;
    bool error;
    QString sqlstate;
    QString mode;
    quint32 rows;
    float responseKb;
    float requestKb;
};

void append(SessionData& data, const Statement& s)
{
    auto query = std::make_unique<Query>();
    query->query = s.sql;
    query->elapsedMs = s.elapsedMs;
    query->error = s.error;
    query->sqlstate = s.sqlstate;
    query->mode = s.mode;
    query->rows = s.rows;
    query->responseKb = s.responseKb;
    query->requestKb = s.requestKb;
    query->db = QStringLiteral("shop");
    data.append(std::move(query));
}

std::unique_ptr<SessionData> session(const QList<double>& elapsed, Engine dbType = Engine::MariaDB)
{
    auto data = std::make_unique<SessionData>();
    data->id = 42;
    data->dbType = dbType;
    for (int i = 0; i < elapsed.size(); ++i)
        append(*data, {QStringLiteral("SELECT %1").arg(i), elapsed.at(i)});
    return data;
}

// A session of `count` distinct statements, each padded with `padding` characters of a comment,
// so that their texts weigh in memory and in an export.
std::unique_ptr<SessionData> paddedSession(int count, int padding)
{
    const QString pad(padding, QLatin1Char('p'));
    auto data = session({});
    for (int i = 0; i < count; ++i)
        append(*data, {QStringLiteral("SELECT %1 /*%2*/").arg(i).arg(pad), 1.0 + i % 7});
    return data;
}

// Splits one line of the export's CSV (fields in double quotes, quotes doubled, ';' between).
QStringList csvFields(const QString& line)
{
    QStringList fields;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (quoted) {
            if (c == QLatin1Char('"') && i + 1 < line.size()
                && line.at(i + 1) == QLatin1Char('"')) {
                field += c;
                ++i;
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(';')) {
            fields << field;
            field.clear();
        } else {
            field += c;
        }
    }
    fields << field;
    return fields;
}

} // namespace

class tst_SessionWidget : public QObject
{
    Q_OBJECT

    WindowFixture f;

    [[nodiscard]] AppServices services() const
    {
        return AppServices {f.le.get(), f.se.get(), f.settings.get(), f.mngr.get(),
                            nullptr,    nullptr,    nullptr};
    }

    std::unique_ptr<SessionWidget> view(SessionData* data)
    {
        auto v = std::make_unique<SessionWidget>(services(), data);
        v->resize(800, 600);
        return v;
    }

    // A view of `data` at `width`, shown, with every statement loaded; null where it never was.
    std::unique_ptr<SessionWidget> loadedView(SessionData* data, int width)
    {
        auto v = view(data);
        v->resize(width, 600);
        v->show();
        if (!QTest::qWaitForWindowExposed(v.get()))
            return nullptr;
        v->loadQueries();
        if (!QTest::qWaitFor([&v] { return !v->isLoading(); }))
            return nullptr;
        return v;
    }

    static QStringList column(const SessionWidget& v, int c, int role = Qt::DisplayRole)
    {
        QStringList out;
        for (int r = 0; r < v.proxyModel->rowCount(); ++r)
            out << v.proxyModel->index(r, c).data(role).toString();
        return out;
    }

private slots:
    void initTestCase() { QVERIFY(f.build()); }
    void cleanupTestCase() { f.reset(); }
    void init() { failOnUnexpectedWarnings(); }

    void modelPassesTheTester()
    {
        auto data = session({1, 2, 3});
        auto v = view(data.get());
        QAbstractItemModelTester tester(v->queryModel,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QAbstractItemModelTester proxyTester(
            v->proxyModel, QAbstractItemModelTester::FailureReportingMode::QtTest);
        v->loadQueries();
        append(*data, {});
        v->addQueries(42, 3, 1);
        QCOMPARE(v->queryModel->rowCount(), 4);
    }

    void computedColumns_data()
    {
        QTest::addColumn<QList<double>>("elapsed");
        QTest::addColumn<QStringList>("share"); // column 4, by statement
        QTest::addColumn<QStringList>("slowest"); // column 5, by statement
        QTest::newRow("total 0") << QList<double> {0, 0} << QStringList {"0", "0"}
                                 << QStringList {"0", "0"};
        QTest::newRow("all below 1 ms")
            << QList<double> {0.4, 0.8} << QStringList {"33.333", "66.667"}
            << QStringList {"40", "80"};
        QTest::newRow("thirds") << QList<double> {1, 2} << QStringList {"33.333", "66.667"}
                                << QStringList {"50", "100"};
        QTest::newRow("half rounds away from zero")
            << QList<double> {0.125, 0.75} << QStringList {"14.286", "85.714"}
            << QStringList {"13", "75"};
    }

    void computedColumns()
    {
        QFETCH(QList<double>, elapsed);
        QFETCH(QStringList, share);
        QFETCH(QStringList, slowest);
        auto data = session(elapsed);
        auto v = view(data.get());
        v->loadQueries();
        QStringList gotShare;
        QStringList gotSlowest;
        for (int r = 0; r < elapsed.size(); ++r) {
            gotShare << v->queryModel->index(r, 4).data().toString();
            gotSlowest << v->queryModel->index(r, 5).data().toString();
        }
        QCOMPARE(gotShare, share);
        QCOMPARE(gotSlowest, slowest);
    }

    void shareColumnSortsAsANumber()
    {
        // Shares 10.5 % and 9.25 %: as texts "9.25" would sort above "10.5".
        auto data = session({10.5, 9.25, 80.25});
        auto v = view(data.get());
        v->loadQueries();
        v->ui->tableQueries->sortByColumn(4, Qt::DescendingOrder);
        QCOMPARE(column(*v, 4), (QStringList {"80.25", "10.5", "9.25"}));
    }

    void storedValues()
    {
        auto data = session({});
        append(
            *data,
            {"SELECT\r\n\r\n  a,\tb   FROM t\n", 0.12345, true, "42S02", "simple", 7, 1.23456f, 0});
        auto v = view(data.get());
        v->loadQueries();
        const QAbstractItemModel* m = v->queryModel;
        QCOMPARE(m->index(0, 0).data(), QVariant(1));
        QCOMPARE(m->index(0, 1).data().toString(), QStringLiteral("no"));
        QCOMPARE(m->index(0, 2).data(Qt::UserRole).toString(),
                 QStringLiteral("SELECT a, b FROM t"));
        QCOMPARE(
            m->index(0, 2).data().toString(),
            v->ui->queryViewer->toHighlightText(QStringLiteral("SELECT\r\n\r\n  a,\tb   FROM t")));
        QCOMPARE(m->index(0, 3).data().toDouble(), 0.123);
        QCOMPARE(m->index(0, 6).data().toInt(), 7);
        QCOMPARE(m->index(0, 7).data().toDouble(), 1.235);
        QCOMPARE(m->index(0, 8).data().toDouble(), 0.0);
        QVERIFY(m->index(0, 2)
                    .data(Qt::ToolTipRole)
                    .toString()
                    .startsWith(QStringLiteral("SQLSTATE: 42S02<br/>SELECT")));
        QVERIFY(!m->index(0, 1).data(Qt::ToolTipRole).isValid());
        // The live form of the same statement.
        append(*data, {"SELECT 2", 1, true, "HY000"});
        v->addQueries(42, 1, 1);
        QCOMPARE(m->index(1, 2).data(Qt::ToolTipRole).toString(), QStringLiteral("HY000"));
        QCOMPARE(m->index(1, 1).data(Qt::ToolTipRole).toString(), QStringLiteral("SELECT 2"));
        // Exact halves round up, as they are written.
        append(*data, {"SELECT 3", 1.0625, false, {}, "simple", 0, 0.0625f, 2.5f});
        v->addQueries(42, 2, 1);
        QCOMPARE(m->index(2, 3).data().toDouble(), 1.063);
        QCOMPARE(m->index(2, 7).data().toDouble(), 0.063);
        QCOMPARE(m->index(2, 8).data().toDouble(), 2.5);
    }

    // A statement of megabytes was highlighted and laid out whole, for its cell and its tooltip;
    // the cell shows a bounded line, and the whole statement stays for the viewer, the editor,
    // the filter and the export.
    void longStatementsAreShownBounded()
    {
        auto data = session({});
        const QString huge
            = QStringLiteral("  SELECT '") + QString(64 * 1024, QLatin1Char('h')) + "'\n";
        append(*data, {huge, 1.5, true, "42S02"});
        auto v = view(data.get());
        v->loadQueries();
        const QAbstractItemModel* m = v->queryModel;
        // As much as the column can show.
        QVERIFY(v->queryModel->cellChars() <= kMaxCellChars);
        QCOMPARE(m->index(0, 2).data().toString(),
                 v->ui->queryViewer->toHighlightText(
                     cellText(QStringView(huge).trimmed(), v->queryModel->cellChars())));
        QCOMPARE(m->index(0, 2).data(Qt::UserRole).toString(), huge.simplified());
        QVERIFY(m->index(0, 2).data(Qt::ToolTipRole).toString().size() < 2 * kMaxCellChars);
        QCOMPARE(v->ui->queryViewer->toPlainText(), viewerText(huge));
        QString text;
        QString db;
        QVERIFY(v->statementForEditor(&text, &db));
        QCOMPARE(text, huge);
        QCOMPARE(v->exportRows().value(0).value(1), huge.simplified());
        // Appended live, the same.
        append(*data, {huge, 2.5});
        v->addQueries(data->id, 1, 1);
        QCOMPARE(m->index(1, 2).data().toString(), m->index(0, 2).data().toString());
        QVERIFY(m->index(1, 1).data(Qt::ToolTipRole).toString().size() < 2 * kMaxCellChars);
    }

    // A tab copied every statement's text into its table, as one line for the filter and, for
    // statements appended live, once more as a tooltip: opening the tab of a session captured
    // for hours took as much memory again as the session itself.
    void tabKeepsNoCopyOfTheTexts()
    {
        constexpr int kStatements = 4000;
        auto data = paddedSession(kStatements, 1000);
        auto v = view(data.get());
        qint64 before = heapBytesInUse();
        v->loadQueries();
        QTRY_VERIFY(!v->isLoading());
        const qint64 loadedGrowth = heapBytesInUse() - before;
        QCOMPARE(v->queryModel->rowCount(), kStatements);
        // A 1 KiB text copied as one line is 2 KiB of UTF-16.
        QVERIFY2(loadedGrowth < kStatements * 600, qPrintable(QString::number(loadedGrowth)));

        const QString pad(1000, QLatin1Char('p'));
        for (int i = 0; i < kStatements; ++i)
            append(*data, {QStringLiteral("UPDATE t SET a = %1 /*%2*/").arg(i).arg(pad), 2.0});
        before = heapBytesInUse();
        v->addQueries(data->id, kStatements, kStatements);
        const qint64 liveGrowth = heapBytesInUse() - before;
        QCOMPARE(v->queryModel->rowCount(), 2 * kStatements);
        QVERIFY2(liveGrowth < kStatements * 600, qPrintable(QString::number(liveGrowth)));
        // What the copies were for is still there, made when asked for.
        const QAbstractItemModel* m = v->queryModel;
        QCOMPARE(m->index(kStatements, 2).data(Qt::UserRole).toString(),
                 QStringLiteral("UPDATE t SET a = 0 /*%1*/").arg(pad));
        QVERIFY(m->index(kStatements, 1)
                    .data(Qt::ToolTipRole)
                    .toString()
                    .startsWith(QStringLiteral("UPDATE t SET a = 0")));
        v->applyFilter(0, QStringLiteral("UPDATE t SET a = 17 "));
        // A table this large is filtered on a thread of its own.
        QTRY_COMPARE(v->proxyModel->rowCount(), 1);
    }

    // The statement column sorted by the highlighted HTML, highlighting two statements per
    // comparison: a session of a few hundred thousand statements froze the window for hours.
    void statementColumnSortsByPlainText()
    {
        auto data = session({});
        for (const char* sql : {"SELECT 9", "  A1", "t1 <b>", "select 1", "(SELECT 2)", "UPDATE t"})
            append(*data, {QString::fromUtf8(sql)});
        auto v = view(data.get());
        v->loadQueries();
        QTRY_VERIFY(!v->isLoading());
        v->ui->tableQueries->sortByColumn(2, Qt::AscendingOrder);
        QCOMPARE(column(*v, 2, PlainTextSortProxyModel::kPlainTextRole),
                 (QStringList {"(SELECT 2)", "A1", "SELECT 9", "UPDATE t", "select 1", "t1 <b>"}));
        QCOMPARE(column(*v, 0), (QStringList {"5", "2", "1", "6", "4", "3"}));
    }

    // The statistics line's least width was the width of its texts: once a filter made the
    // count "shown N of M" of a large session, the window grew wider by itself, past the screen
    // of a small one. The line is cut instead, and each statistic's tooltip holds it whole.
    void statisticsNeverWidenTheWindow()
    {
        auto data = session({1, 2, 3});
        auto v = view(data.get());
        v->show(); // a hidden label's text leaves the layout as it was
        v->loadQueries();
        QTRY_VERIFY(!v->isLoading());
        QCoreApplication::sendPostedEvents();
        const int least = v->minimumSizeHint().width();
        for (int i = 0; i < 2000; ++i)
            append(*data, {QStringLiteral("UPDATE t SET a = %1").arg(i)});
        data->totalRows = 123456789012;
        v->addQueries(data->id, 3, 2000);
        v->applyFilter(2, QStringLiteral("UPDATE"));
        QTRY_VERIFY(v->ui->statRows->toolTip().endsWith(QStringLiteral("123456789012")));
        QVERIFY(v->ui->statQuery->statistic().contains(QStringLiteral("2000")));
        QVERIFY(v->ui->statQuery->toolTip().contains(QStringLiteral("2003")));
        QCoreApplication::sendPostedEvents();
        QCOMPARE(v->minimumSizeHint().width(), least);
    }

    void percentagesRefreshOncePerBurst()
    {
        auto data = session({1});
        auto v = view(data.get());
        v->loadQueries();
        QSignalSpy changed(v->queryModel, &QAbstractItemModel::dataChanged);
        for (int i = 0; i < 50; ++i) {
            append(*data, {QStringLiteral("SELECT %1").arg(i), double(i)});
            v->addQueries(42, unsigned(data->queries.size() - 1), 1);
        }
        const auto percentChanges = [&changed] {
            int n = 0;
            for (const QList<QVariant>& args : std::as_const(changed))
                n += args.at(0).toModelIndex().column() == 4 ? 1 : 0;
            return n;
        };
        QCOMPARE(percentChanges(), 0);
        QTRY_COMPARE(percentChanges(), 1);
        const QList<QVariant> args = changed.last();
        QCOMPARE(args.at(0).toModelIndex(), v->queryModel->index(0, 4));
        QCOMPARE(args.at(1).toModelIndex(), v->queryModel->index(50, 5));
        QCOMPARE(args.at(2).value<QList<int>>(), QList<int> {Qt::DisplayRole});
        // The burst's one refresh has run and no other is due: the refresh timer is off and
        // nothing else refreshes the percentages.
        QCoreApplication::processEvents();
        QVERIFY(!v->percentRefresh.isActive());
        QCOMPARE(percentChanges(), 1);
    }

    void liveAppend_data()
    {
        QTest::addColumn<int>("loaded"); // statements held at the full load, -1: no full load
        QTest::addColumn<int>("held"); // statements held at the notice
        QTest::addColumn<unsigned long>("id");
        QTest::addColumn<unsigned>("index");
        QTest::addColumn<unsigned>("count");
        QTest::addColumn<int>("rows"); // rows afterwards
        QTest::addColumn<bool>("statsChanged");
        QTest::newRow("clipped to what is held") << 10 << 12 << 42ul << 10u << 5u << 12 << true;
        QTest::newRow("count 0") << 10 << 12 << 42ul << 10u << 0u << 10 << false;
        QTest::newRow("other session") << 10 << 12 << 41ul << 10u << 2u << 10 << false;
        QTest::newRow("index at held") << 10 << 12 << 42ul << 12u << 1u << 10 << false;
        QTest::newRow("gap filled from the data") << 10 << 14 << 42ul << 12u << 2u << 14 << true;
        QTest::newRow("no full load") << -1 << 5 << 42ul << 3u << 2u << 5 << true;
        QTest::newRow("already shown") << 12 << 12 << 42ul << 10u << 2u << 12 << false;
    }

    // Rows only ever grow, from the table's own count, each filled from the data: no blank rows,
    // no shrinking, one graph point per row.
    void liveAppend()
    {
        QFETCH(int, loaded);
        QFETCH(int, held);
        QFETCH(unsigned long, id);
        QFETCH(unsigned, index);
        QFETCH(unsigned, count);
        QFETCH(int, rows);
        QFETCH(bool, statsChanged);
        auto data = session({});
        for (int i = 0; i < std::max(loaded, 0); ++i)
            append(*data, {QStringLiteral("SELECT %1").arg(i), double(i)});
        auto v = view(data.get());
        if (loaded >= 0)
            v->loadQueries();
        while (int(data->queries.size()) < held)
            append(*data, {QStringLiteral("SELECT %1").arg(data->queries.size()), 1});
        const QString stats = v->ui->statQuery->text();
        v->addQueries(id, index, count);
        QCOMPARE(v->queryModel->rowCount(), rows);
        // The statistics line and the graph follow at the next live refresh.
        QTRY_VERIFY(!v->liveRefresh.isActive());
        QCOMPARE(v->plotter.points().size(), rows);
        QCOMPARE(v->ui->statQuery->text() != stats, statsChanged);
        for (int r = 0; r < rows; ++r) {
            QCOMPARE(v->queryModel->index(r, 0).data().toInt(), r + 1);
            QCOMPARE(v->queryModel->index(r, 2).data(Qt::UserRole).toString(),
                     QStringLiteral("SELECT %1").arg(r));
        }
    }

    void followsTheNewestOnlyWhileItIsSelected()
    {
        auto data = session({1, 2, 3});
        auto v = view(data.get());
        v->loadQueries();
        const auto currentStatement = [&v] {
            return v->proxyModel->mapToSource(v->ui->tableQueries->currentIndex()).row();
        };
        QCOMPARE(currentStatement(), 2);
        append(*data, {"SELECT 3", 4});
        v->addQueries(42, 3, 1);
        QTRY_COMPARE(currentStatement(), 3);
        QCOMPARE(v->plotter.selectedPoint(), 3);
        QCOMPARE(v->ui->queryViewer->toPlainText(), QStringLiteral("SELECT 3"));
        // Batches that arrive before the refresh are followed as one.
        for (int i = 4; i < 7; ++i) {
            append(*data, {QStringLiteral("SELECT %1").arg(i), 4});
            v->addQueries(42, unsigned(i), 1);
        }
        QTRY_COMPARE(currentStatement(), 6);
        QCOMPARE(v->plotter.selectedPoint(), 6);
        QCOMPARE(v->ui->queryViewer->toPlainText(), QStringLiteral("SELECT 6"));
        // An older row chosen before the refresh stops the following.
        append(*data, {"SELECT 7", 4});
        v->addQueries(42, 7, 1);
        v->setCurrentQuery(1);
        QTRY_VERIFY(!v->liveRefresh.isActive());
        QCOMPARE(currentStatement(), 1);
        append(*data, {"SELECT 8", 4});
        v->addQueries(42, 8, 1);
        QTRY_VERIFY(!v->liveRefresh.isActive());
        QCOMPARE(currentStatement(), 1);
        QCOMPARE(v->plotter.selectedPoint(), 1);
        QCOMPARE(v->ui->queryViewer->toPlainText(), QStringLiteral("SELECT 1"));
    }

    void graphClickSelectsTheRow()
    {
        auto data = session({1, 2, 3});
        auto v = view(data.get());
        v->loadQueries();
        emit v->plotter.setIndexQuery(0);
        QCOMPARE(v->proxyModel->mapToSource(v->ui->tableQueries->currentIndex()).row(), 0);
        QCOMPARE(v->plotter.selectedPoint(), 0);
        QCOMPARE(v->ui->queryViewer->toPlainText(), QStringLiteral("SELECT 0"));
    }

    // A session larger than one slice of the load: the rows come in over passes of the event
    // loop and end as a load in one go would leave them. `during` is what happens while they
    // come in: nothing, statements captured meanwhile, a statement asked to be current, or a
    // second load.
    void largeLoadInSlices_data()
    {
        QTest::addColumn<QString>("during");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("current");
        QTest::newRow("quiet") << "" << 25000 << 24999;
        QTest::newRow("captured meanwhile") << "append" << 25003 << 25002;
        QTest::newRow("current asked for a row not in yet") << "current" << 25000 << 21000;
        QTest::newRow("current asked for a row already in") << "current early" << 25000 << 5;
        QTest::newRow("second load") << "reload" << 25000 << 24999;
        QTest::newRow("second load after the first ended") << "reload loaded" << 25000 << 24999;
    }

    void largeLoadInSlices()
    {
        QFETCH(QString, during);
        QFETCH(int, rows);
        QFETCH(int, current);
        auto data = std::make_unique<SessionData>();
        data->id = 42;
        data->dbType = Engine::MySQL;
        for (int i = 0; i < 25000; ++i)
            append(*data, {QStringLiteral("SELECT %1").arg(i), double(i % 17)});
        auto v = view(data.get());
        v->show();
        QSignalSpy loaded(v.get(), &SessionWidget::loaded);
        v->loadQueries();
        QVERIFY(v->isLoading());
        QVERIFY(v->queryModel->rowCount() < 25000);
        // No export of part of the rows.
        QVERIFY(!v->ui->btnExport->isEnabled());
        if (during == "append") {
            for (int i = 0; i < 3; ++i) {
                append(*data, {QStringLiteral("SELECT late %1").arg(i), 1});
                v->addQueries(42, unsigned(data->queries.size() - 1), 1);
            }
        } else if (during == "current") {
            v->setCurrentQuery(21000);
        } else if (during == "current early") {
            v->setCurrentQuery(5);
        } else if (during == "reload") {
            v->loadQueries();
        } else if (during == "reload loaded") {
            QTRY_VERIFY(!v->isLoading());
            QVERIFY(v->ui->btnExport->isEnabled());
            v->loadQueries();
            QVERIFY(v->isLoading());
            QVERIFY(!v->ui->btnExport->isEnabled());
        }
        // Statements captured meanwhile show at the live refresh after the load.
        QTRY_VERIFY(!v->isLoading() && !v->liveRefresh.isActive());
        QCOMPARE(loaded.size(), during == "reload loaded" ? 2 : 1);
        QCOMPARE(v->queryModel->rowCount(), rows);
        QCOMPARE(v->proxyModel->rowCount(), rows);
        QCOMPARE(v->plotter.points().size(), rows);
        // Sorted by number, newest first, as the table opens.
        QCOMPARE(v->proxyModel->index(0, 0).data().toInt(), rows);
        QCOMPARE(v->proxyModel->index(rows - 1, 0).data().toInt(), 1);
        QCOMPARE(v->proxyModel->mapToSource(v->ui->tableQueries->currentIndex()).row(), current);
        QCOMPARE(v->plotter.selectedPoint(), current);
        QCOMPARE(v->ui->queryViewer->toPlainText(), data->queries[std::size_t(current)]->query);
        QVERIFY(v->ui->btnExport->isEnabled());
        QCOMPARE(v->queryModel->index(rows - 1, 2).data(Qt::UserRole).toString(),
                 data->queries.back()->query);
    }

    void statementColumnTakesTheFreeWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("statements");
        QTest::newRow("narrow") << 640 << 3;
        QTest::newRow("wide") << 1600 << 3;
        QTest::newRow("loaded in slices") << 1200 << 12000;
    }

    // The full load re-attaches the model, and the header forgot the statement column's stretch:
    // it kept a default width of about a hundred pixels beside an empty right half.
    void statementColumnTakesTheFreeWidth()
    {
        QFETCH(int, width);
        QFETCH(int, statements);
        auto data = std::make_unique<SessionData>();
        data->id = 42;
        for (int i = 0; i < statements; ++i)
            append(*data, {QStringLiteral("SELECT %1 FROM orders").arg(i), 1.5});
        auto v = loadedView(data.get(), width);
        QVERIFY(v);
        QHeaderView* header = v->ui->tableQueries->horizontalHeader();
        QCOMPARE(header->sectionResizeMode(2), QHeaderView::Stretch);
        QCOMPARE(header->sectionResizeMode(1), QHeaderView::Fixed);
        QCOMPARE(header->sectionSize(1), 22);
        // The columns fill the table's width, the statement column taking what the others leave.
        QTRY_COMPARE(header->length(), v->ui->tableQueries->viewport()->width());
        int others = 0;
        for (int c = 0; c < header->count(); ++c) {
            if (c != 2)
                others += header->sectionSize(c);
        }
        QCOMPARE(header->sectionSize(2), v->ui->tableQueries->viewport()->width() - others);
        QVERIFY(header->sectionSize(2) > header->defaultSectionSize());
    }

    void dataGoingAwayStopsTheLoad()
    {
        auto data = std::make_unique<SessionData>();
        data->id = 42;
        for (int i = 0; i < 25000; ++i)
            append(*data, {QStringLiteral("SELECT %1").arg(i), 1});
        auto v = view(data.get());
        v->loadQueries();
        QVERIFY(v->isLoading());
        data.reset();
        QVERIFY(!v->isLoading());
        // No further slice is due, and one that was already due puts nothing in.
        QVERIFY(!v->loadTimer.isActive());
        QCoreApplication::processEvents();
        QCOMPARE(v->queryModel->rowCount(), 0);
    }

    void secondLoadDoesNotDuplicatePoints()
    {
        auto data = session({1, 2, 3});
        auto v = view(data.get());
        v->loadQueries();
        v->loadQueries();
        QCOMPARE(v->plotter.points(), (QList<double> {1, 2, 3}));
        QCOMPARE(v->queryModel->rowCount(), 3);
    }

    void emptySessionLeavesTheButtonsOff()
    {
        auto data = session({});
        auto v = view(data.get());
        v->loadQueries();
        QVERIFY(!v->ui->btnExport->isEnabled());
        QVERIFY(!v->ui->btnTwin->isEnabled());
        QVERIFY(!v->ui->btnFilter->isEnabled());
        QVERIFY(!v->ui->tableQueries->currentIndex().isValid());
        QVERIFY(v->plotter.points().isEmpty());
    }

    void dataGoingAwayBlanksTheView()
    {
        auto data = session({1, 2});
        auto v = view(data.get());
        v->loadQueries();
        const QString stats = v->ui->statQuery->text();
        data.reset();
        QVERIFY(v->isGone());
        QVERIFY(!v->isEnabled());
        QCOMPARE(v->queryModel->columnCount(), 0);
        QCOMPARE(v->queryModel->rowCount(), 0);
        QVERIFY(v->ui->queryViewer->toPlainText().isEmpty());
        QCOMPARE(v->ui->statQuery->text(), stats);
        emit f.le->languageChange();
        QCOMPARE(v->ui->statQuery->text(), stats);
        v->addQueries(42, 0, 1);
        v->loadQueries();
        QCOMPARE(v->queryModel->rowCount(), 0);
    }

    void elapsedStatistic()
    {
        auto data = session({1});
        data->duration = QTime(0, 1, 2, 345);
        auto v = view(data.get());
        QVERIFY(v->ui->statElapsed->text().contains(QStringLiteral("00:01:02.345")));
        v->setFlagActive(true);
        const QString running = f.le->session(QStringLiteral("performed_str"));
        QVERIFY(v->ui->statElapsed->text().contains(running));
        emit f.le->languageChange();
        QVERIFY(v->ui->statElapsed->text().contains(running));
        v->updateElapsedStat();
        emit f.le->languageChange();
        QVERIFY(v->ui->statElapsed->text().contains(QStringLiteral("00:01:02.345")));
    }

    void editorHandOver_data()
    {
        QTest::addColumn<Engine>("sessionType");
        QTest::addColumn<Engine>("profileType");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("handed");
        const Engine my = Engine::MySQL;
        const Engine maria = Engine::MariaDB;
        const Engine pg = Engine::PostgreSQL;
        QTest::newRow("mysql-prepared") << maria << my << "mysql-prepared" << true;
        QTest::newRow("mysql-prepared-incomplete")
            << maria << my << "mysql-prepared-incomplete" << false;
        QTest::newRow("incomplete with response incomplete")
            << maria << my << "mysql-prepared-incomplete-response-incomplete" << true;
        QTest::newRow("simple") << my << maria << "simple" << true;
        QTest::newRow("PostgreSQL session, MySQL profile") << pg << my << "simple" << false;
        QTest::newRow("MySQL session, PostgreSQL profile") << maria << pg << "simple" << false;
        QTest::newRow("both PostgreSQL") << pg << pg << "extended" << true;
    }

    void editorHandOver()
    {
        QFETCH(Engine, sessionType);
        QFETCH(Engine, profileType);
        QFETCH(QString, mode);
        QFETCH(bool, handed);
        const Engine before = f.settings->current()->dbType;
        f.settings->current()->dbType = profileType;
        auto data = session({}, sessionType);
        append(*data, {"SELECT\n 1", 1, false, {}, mode});
        auto v = view(data.get());
        v->loadQueries();
        QString text;
        QString db;
        QCOMPARE(v->statementForEditor(&text, &db), handed);
        if (handed) {
            QCOMPARE(text, QStringLiteral("SELECT\n 1"));
            QCOMPARE(db, QStringLiteral("shop"));
        }
        // The buttons follow the engines only (a MySQL session keeps them on until a live append
        // compares with the profile); the statement itself decides whether anything is handed.
        QCOMPARE(v->ui->btnToSql->isEnabled(),
                 sessionType == Engine::PostgreSQL ? profileType == Engine::PostgreSQL : true);
        QSignalSpy requested(v.get(), &SessionWidget::sqlTabRequested);
        v->on_btnToSql_clicked();
        QCOMPARE(requested.count(), handed ? 1 : 0);
        f.settings->current()->dbType = before;
    }

    void filteredCountSaysShownOfAll_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<int>("shownRows");
        QTest::newRow("failed") << 3 << "" << 2;
        QTest::newRow("reading") << 1 << "" << 3;
        QTest::newRow("keyword") << 0 << "orders" << 1;
        QTest::newRow("nothing left") << 0 << "no such text" << 0;
    }

    // A filtered session tab still said "Queries: 5" while it showed two of them.
    void filteredCountSaysShownOfAll()
    {
        QFETCH(int, mode);
        QFETCH(QString, keyword);
        QFETCH(int, shownRows);
        auto data = session({});
        append(*data, {"SELECT a FROM t", 1});
        append(*data, {"UPDATE t SET a = 1", 1});
        append(*data, {"SELECT b FROM t", 1, true, "42S22"});
        append(*data, {"DELETE FROM u", 1, true, "42S02"});
        append(*data, {"SELECT * FROM orders", 1});
        auto v = view(data.get());
        v->loadQueries();
        const auto count = [&v] {
            QTextDocument document;
            document.setHtml(v->ui->statQuery->text());
            return document.toPlainText();
        };
        const QString queries = f.le->session(QStringLiteral("queries_str"));
        QCOMPARE(count(), queries + QStringLiteral(" 5"));
        v->applyFilter(mode, keyword);
        QCOMPARE(v->proxyModel->rowCount(), shownRows);
        const QString shownOf = f.le->session(QStringLiteral("shown_of_str"));
        QVERIFY(!shownOf.contains(QLatin1String("no_translate")));
        QCOMPARE(count(), queries + QLatin1Char(' ') + shownOf.arg(shownRows).arg(5));
        // Statements captured meanwhile count in both numbers as they pass the filter.
        append(*data, {"SELECT c FROM orders", 1, true, "42S02"});
        v->addQueries(42, 5, 1);
        const int passing = v->proxyModel->rowCount();
        QTRY_COMPARE(count(), queries + QLatin1Char(' ') + shownOf.arg(passing).arg(6));
        v->clearFilter();
        QCOMPARE(count(), queries + QStringLiteral(" 6"));
    }

    void sizesInTheStatisticsLine()
    {
        auto data = session({});
        append(*data, {"SELECT 1", 1, false, {}, "simple", 1, 2048.0f, 0.5f});
        auto v = view(data.get());
        v->loadQueries();
        // Sizes are written in binary units everywhere: "2.0 MiB", not "2048.0 Kb".
        const QLocale locale = QLocale::system();
        QTextDocument document;
        document.setHtml(v->ui->statRecived->text());
        const QString mib = locale.formattedDataSize(2048 * 1024, 1, QLocale::DataSizeIecFormat);
        QVERIFY2(mib.endsWith(QLatin1String(" MiB")), qPrintable(mib));
        QVERIFY2(document.toPlainText().endsWith(QLatin1Char(' ') + mib),
                 qPrintable(document.toPlainText()));
        document.setHtml(v->ui->statSent->text());
        QVERIFY2(document.toPlainText().endsWith(QLatin1String(" 512 bytes")),
                 qPrintable(document.toPlainText()));
    }

    void filterStateMachine()
    {
        auto data = session({});
        append(*data, {"SELECT a FROM t", 1});
        append(*data, {"UPDATE t SET a = 1", 1});
        append(*data, {"SELECT b FROM t", 1, true, "42S22"});
        append(*data, {"DELETE FROM u", 1, true, "42S02"});
        auto v = view(data.get());
        v->loadQueries();
        v->show();
        QPushButton* filter = v->ui->btnFilter;
        const auto shown = [&v] { return column(*v, 2, Qt::UserRole); };

        struct Step
        {
            int choose; // radio button: 0 all, 1 read, 2 write, 3 failed; -1 rejects
            QString keyword;
            QStringList rows;
            bool checked;
        };
        const QList<Step> steps = {
            {1, "", {"SELECT b FROM t", "SELECT a FROM t"}, true},
            {-2,
             "",
             {"DELETE FROM u", "SELECT b FROM t", "UPDATE t SET a = 1", "SELECT a FROM t"},
             false},
            {3, "", {"DELETE FROM u", "SELECT b FROM t"}, true},
            {-2,
             "",
             {"DELETE FROM u", "SELECT b FROM t", "UPDATE t SET a = 1", "SELECT a FROM t"},
             false},
            {-1,
             "",
             {"DELETE FROM u", "SELECT b FROM t", "UPDATE t SET a = 1", "SELECT a FROM t"},
             false},
            {2, "", {"DELETE FROM u", "UPDATE t SET a = 1"}, true},
            {-2,
             "",
             {"DELETE FROM u", "SELECT b FROM t", "UPDATE t SET a = 1", "SELECT a FROM t"},
             false},
            {0, "b from", {"SELECT b FROM t"}, true},
        };
        int presetType = 0;
        QString presetKeyword;
        for (const Step& step : steps) {
            if (step.choose == -2) {
                // Unchecking removes the filter at once, without a dialog.
                filter->click();
            } else {
                ModalDriver driver;
                int seenType = -1;
                QString seenKeyword;
                driver.expectDialog(QStringLiteral("Filter"), [&](QDialog* d) {
                    auto* ui = d->findChild<QLineEdit*>(QStringLiteral("lineEdit"));
                    const QStringList radios = {"rbAll", "rbRead", "rbWrite", "rbError"};
                    for (int i = 0; i < radios.size(); ++i)
                        if (d->findChild<QRadioButton*>(radios.at(i))->isChecked())
                            seenType = i;
                    seenKeyword = ui->text();
                    if (step.choose < 0) {
                        d->reject();
                        return;
                    }
                    d->findChild<QRadioButton*>(radios.at(step.choose))->setChecked(true);
                    ui->setText(step.keyword);
                    d->accept();
                });
                filter->click();
                TESSIVO_VERIFY_MODALS(driver);
                // The dialog starts from the last accepted choice.
                QCOMPARE(seenType, presetType);
                QCOMPARE(seenKeyword, presetKeyword);
                if (step.choose >= 0) {
                    presetType = step.choose;
                    presetKeyword = step.keyword;
                }
            }
            QCOMPARE(filter->isChecked(), step.checked);
            QCOMPARE(shown(), step.rows);
        }
    }

    void setCurrentQueryOnAFilteredRowChangesNothing()
    {
        auto data = session({1, 2, 3});
        auto v = view(data.get());
        v->loadQueries();
        v->proxyModel->setFilter({QRegularExpression(QStringLiteral("SELECT [02]"),
                                                     QRegularExpression::CaseInsensitiveOption),
                                  QString(), false});
        v->setCurrentQuery(2);
        v->setCurrentQuery(1);
        QCOMPARE(v->proxyModel->mapToSource(v->ui->tableQueries->currentIndex()).row(), 2);
        QCOMPARE(v->plotter.selectedPoint(), 2);
    }

    void exportValues()
    {
        auto data = session({});
        append(*data, {"SELECT 1", 0.5, false, {}, "simple", 3, 1.5f, 0.25f});
        append(*data, {"SELECT 2", 12.7, false, {}, "simple", 4, 0, 2});
        auto v = view(data.get());
        v->loadQueries();
        v->ui->tableQueries->sortByColumn(0, Qt::AscendingOrder);
        const QList<QList<QString>> rows = v->exportRows();
        QCOMPARE(rows.size(), 2);
        // Numbers as the table shows them: 12.7 ms is not cut to 13.
        QCOMPARE(rows.at(0),
                 (QList<QString> {"1", "SELECT 1", "0.5", "3.788", "4", "3", "1.5", "0.25"}));
        QCOMPARE(rows.at(1),
                 (QList<QString> {"2", "SELECT 2", "12.7", "96.212", "100", "4", "0", "2"}));
        QCOMPARE(v->exportPath(), QDir::homePath() + QStringLiteral("/0000042.csv"));
        QCOMPARE(v->exportFieldNames().at(1), f.le->session(QStringLiteral("query_col")));
    }

    // Statements with quotes, markup characters, separators and line breaks come back whole from
    // both formats, in the order the filtered and sorted table shows.
    void exportFilesParseBack()
    {
        const QStringList texts
            = {"SELECT \"a\" FROM t WHERE x < 1 & y > 2;", "UPDATE t SET s = 'x;y'\r\nWHERE id = 1",
               "SELECT '<![CDATA[' AS \"q\"\n\n FROM dual", "INSERT INTO t VALUES (1)"};
        auto data = session({});
        for (int i = 0; i < texts.size(); ++i)
            append(*data, {texts.at(i), double(i + 1)});
        auto v = view(data.get());
        v->loadQueries();
        v->ui->tableQueries->sortByColumn(3, Qt::AscendingOrder);
        v->proxyModel->setFilter({QRegularExpression(QStringLiteral("^(SELECT|UPDATE)"),
                                                     QRegularExpression::CaseInsensitiveOption),
                                  QString(), false});
        const QStringList expected
            = {"SELECT \"a\" FROM t WHERE x < 1 & y > 2;", "UPDATE t SET s = 'x;y' WHERE id = 1",
               "SELECT '<![CDATA[' AS \"q\" FROM dual"};

        QTemporaryDir dir;
        const QString csvPath = dir.filePath(QStringLiteral("s.csv"));
        const QString xmlPath = dir.filePath(QStringLiteral("s.xml"));
        const auto rows = [taken = v->exportRows()] {
            return std::shared_ptr<ExportRows>(std::make_shared<ExportTextRows>(taken));
        };
        ExportDialog csv(f.le.get(), nullptr, v->exportFieldNames(), SessionWidget::exportXmlKeys(),
                         rows, csvPath, QStringLiteral("Session"));
        csv.findChild<QPushButton*>(QStringLiteral("pbExport"))->click();
        QCOMPARE(csv.result(), int(QDialog::Accepted));
        ExportDialog xml(f.le.get(), nullptr, v->exportFieldNames(), SessionWidget::exportXmlKeys(),
                         rows, xmlPath, QStringLiteral("Session"));
        xml.findChild<QRadioButton*>(QStringLiteral("rbXml"))->setChecked(true);
        xml.findChild<QPushButton*>(QStringLiteral("pbExport"))->click();
        QCOMPARE(xml.result(), int(QDialog::Accepted));

        QFile csvFile(csvPath);
        QVERIFY(csvFile.open(QIODevice::ReadOnly | QIODevice::Text));
        const QStringList lines
            = QString::fromUtf8(csvFile.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1 + expected.size());
        QCOMPARE(csvFields(lines.at(0)), v->exportFieldNames());
        for (int i = 0; i < expected.size(); ++i) {
            const QStringList fields = csvFields(lines.at(i + 1));
            QCOMPARE(fields.size(), 8);
            QCOMPARE(fields.at(1), expected.at(i));
        }

        QFile xmlFile(xmlPath);
        QVERIFY(xmlFile.open(QIODevice::ReadOnly));
        QXmlStreamReader reader(&xmlFile);
        QStringList sql;
        while (!reader.atEnd()) {
            reader.readNext();
            if (reader.isStartElement() && reader.name() == QLatin1String("Sql_query"))
                sql << reader.readElementText();
        }
        QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
        QCOMPARE(sql, expected);
    }

    void exportKeepsEveryDigit_data()
    {
        QTest::addColumn<double>("elapsedMs");
        QTest::addColumn<float>("responseKb");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("received");
        // In the table's locale, English here: a decimal point, no group separator (as shown).
        QTest::newRow("the fault: 8.381 was written 8") << 8.381 << 0.5f << "8.381"
                                                        << "0.5";
        QTest::newRow("2.763 was written 3") << 2.763 << 0.1f << "2.763"
                                             << "0.1";
        QTest::newRow("thousands keep their decimals") << 1234.567 << 123456.75f << "1234.567"
                                                       << "123456.75";
        QTest::newRow("below 1 ms") << 0.25 << 0.0f << "0.25"
                                    << "0";
    }
    // Regression: times of 1 ms and more were exported as whole milliseconds, and sizes cut to
    // six digits.
    void exportKeepsEveryDigit()
    {
        QFETCH(double, elapsedMs);
        QFETCH(float, responseKb);
        QFETCH(QString, time);
        QFETCH(QString, received);
        auto data = session({});
        append(*data,
               {QStringLiteral("SELECT 1"), elapsedMs, false, QString(), QStringLiteral("simple"),
                1, responseKb});
        auto v = view(data.get());
        v->loadQueries();
        v->ui->tableQueries->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        const QList<QList<QString>> rows = v->exportRows();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().at(2), time);
        // The only statement takes all of the session's time.
        QCOMPARE(rows.first().at(3), QStringLiteral("100"));
        QCOMPARE(rows.first().at(6), received);
    }

    void twinWithoutRepeatsShowsTheNotice()
    {
        auto data = session({1, 2});
        auto v = view(data.get());
        v->loadQueries();
        v->show();
        ModalDriver driver;
        driver.expectBox(QMessageBox::Information, f.le->session(QStringLiteral("twin_btn")),
                         f.le->session(QStringLiteral("not_found")));
        v->ui->btnTwin->click();
        TESSIVO_VERIFY_MODALS(driver);
    }

    void copyEmitsTheViewerText()
    {
        auto data = session({1});
        append(*data, {"SELECT\n  2", 1});
        auto v = view(data.get());
        v->loadQueries();
        QSignalSpy copied(v.get(), &SessionWidget::clickedCopy);
        v->ui->btnCopy->click();
        QCOMPARE(copied.count(), 1);
        QCOMPARE(copied.at(0).at(0).toString(), QStringLiteral("SELECT\n  2"));
    }

    // Regression: selecting a statement of megabytes laid out and highlighted all of it in the
    // viewer, freezing the window; the viewer shows its start and says it is cut, while copying
    // and opening in the editor still take all of it.
    void hugeStatementViewerShowsItsStart()
    {
        auto data = session({1});
        const QString huge = QStringLiteral("SELECT '") + QString(4 * 1024 * 1024, u'h') + u'\'';
        append(*data, {huge, 1});
        auto v = view(data.get());
        v->loadQueries();
        const QString shown = v->ui->queryViewer->toPlainText();
        // One line without a space: its start, as the SQL editor shows a text it cannot lay out.
        QVERIFY(shown.size() < kViewerLongLineChars + 200);
        QVERIFY(shown.startsWith(huge.first(kViewerLongLineChars)));
        QVERIFY(shown.contains(QLocale().toString(huge.size())));
        QSignalSpy copied(v.get(), &SessionWidget::clickedCopy);
        v->ui->btnCopy->click();
        QCOMPARE(copied.count(), 1);
        QCOMPARE(copied.at(0).at(0).toString().size(), huge.size());
        QString text;
        QString db;
        QVERIFY(v->statementForEditor(&text, &db));
        QVERIFY(text == huge);
    }

    // Regression: opening the tab of a saved session with one statement of 16 MiB without a space
    // held the window for seconds: the viewer decoded the whole statement and laid out and
    // highlighted its first 64 Ki characters, one line, up to three times. It shows the start of
    // such a statement as the SQL editor does, laid out once.
    void hugeStatementIsLaidOutOnceWhenTheTabOpens()
    {
        const int perShow = [] {
            CodeEditor editor;
            QSignalSpy changed(editor.document(), &QTextDocument::contentsChanged);
            editor.setPlainText(QStringLiteral("SELECT 1"));
            return int(changed.size());
        }();
        auto data = session({});
        const QString huge = QStringLiteral("select length('")
            + QString(16 * 1024 * 1024, QLatin1Char('a')) + QStringLiteral("') as n;");
        append(*data, {huge, 1});
        auto v = view(data.get());
        v->show();
        QSignalSpy changed(v->ui->queryViewer->document(), &QTextDocument::contentsChanged);
        v->updateElapsedStat();
        v->loadQueries();
        QTRY_VERIFY(!v->isLoading());
        QCoreApplication::processEvents();
        QCOMPARE(changed.size(), perShow);
        const QString shown = v->ui->queryViewer->toPlainText();
        QVERIFY(shown.size() < kViewerLongLineChars + 200);
        QVERIFY(shown.startsWith(huge.first(kViewerLongLineChars)));
        // Selecting the same statement again lays nothing out again.
        v->setCurrentQuery(0);
        QCOMPARE(changed.size(), perShow);
    }

    // A failed statement showed nothing of why in the session tab while the flow showed its
    // SQLSTATE and message: the viewer shows them the same way, above the statement as sent.
    void failureAboveTheStatement_data()
    {
        QTest::addColumn<QString>("sqlstate");
        QTest::addColumn<QString>("message");
        QTest::newRow("code and message") << "42S02"
                                          << "Table 'shop.gone' doesn't exist";
        QTest::newRow("message over lines") << "42601"
                                            << "syntax error at or near \"FORM\"\nLINE 1";
        QTest::newRow("code alone") << "08006"
                                    << "";
        QTest::newRow("message alone") << ""
                                       << "server gone";
    }

    void failureAboveTheStatement()
    {
        QFETCH(QString, sqlstate);
        QFETCH(QString, message);
        auto data = session({1});
        append(*data, {QStringLiteral("SELECT * FROM gone"), 2, true, sqlstate});
        data->queries.back()->errorMessage = message;
        auto v = view(data.get());
        v->loadQueries();
        QLabel* line = v->ui->sessionError;
        // The newest statement, the failed one, is current.
        QCOMPARE(v->ui->queryViewer->toPlainText(), QStringLiteral("SELECT * FROM gone"));
        QVERIFY(!line->isHidden());
        QCOMPARE(line->text(), statementErrorText(sqlstate, message));
        QCOMPARE(line->textFormat(), Qt::PlainText);
        // A statement that did not fail shows no such line.
        v->setCurrentQuery(0);
        QCOMPARE(v->ui->queryViewer->toPlainText(), QStringLiteral("SELECT 0"));
        QVERIFY(line->isHidden());
        v->setCurrentQuery(1);
        QVERIFY(!line->isHidden());
        // Nor does a view whose session went away.
        data.reset();
        QVERIFY(line->isHidden());
    }

    // At the window's default size the export's status line read "Exported" and no more: the
    // whole line is shown, the path shortened in its middle only when it cannot fit, the count
    // always, and the tooltip holds it all.
    void exportStatusIsReadable_data()
    {
        QTest::addColumn<int>("depth");
        QTest::addColumn<bool>("shortened");
        QTest::newRow("a home folder") << 0 << false;
        QTest::newRow("a path wider than the window") << 6 << true;
    }

    void exportStatusIsReadable()
    {
        QFETCH(int, depth);
        QFETCH(bool, shortened);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QString home = root.path();
        for (int i = 0; i < depth; ++i)
            home += QLatin1Char('/') + QString(40, QChar(u'a' + i));
        QVERIFY(QDir().mkpath(home));
        const QByteArray oldHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(home));

        auto data = session({1, 2, 3});
        auto* v = new SessionWidget(services(), data.get());
        const std::unique_ptr<SessionWidget> page(v); // leaves the window's tabs with the test
        v->loadQueries();
        f.window->findChild<QTabWidget*>(QStringLiteral("tabWidget"))
            ->setCurrentIndex(f.window->addSessionTab(v));
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));

        ModalDriver driver;
        driver.expectDialog(
            languageEngine::text(f.le->exportTexts, QStringLiteral("export_title")),
            [](QDialog* d) { d->findChild<QPushButton*>(QStringLiteral("pbExport"))->click(); });
        v->ui->btnExport->click();
        TESSIVO_VERIFY_MODALS(driver);
        qputenv("HOME", oldHome);

        const QString path = QDir::toNativeSeparators(home + QStringLiteral("/0000042.csv"));
        QVERIFY(QFile::exists(path));
        const QString whole = QStringLiteral("Exported 3 rows to %1").arg(path);
        StatusLabel* line = v->ui->lbExport;
        QVERIFY(line->isVisible());
        QCOMPARE(line->status(), whole);
        QCOMPARE(line->toolTip(), whole);
        // What is shown fits the width the line has.
        QTRY_VERIFY2(line->fontMetrics().horizontalAdvance(line->text())
                         <= line->contentsRect().width(),
                     qPrintable(QStringLiteral("%1 in %2 pixels")
                                    .arg(line->text())
                                    .arg(line->contentsRect().width())));
        QVERIFY2(line->text().startsWith(QStringLiteral("Exported 3 rows to ")),
                 qPrintable(line->text()));
        QVERIFY2(line->text().endsWith(QStringLiteral("0000042.csv")), qPrintable(line->text()));
        QCOMPARE(line->text() != whole, shortened);
        f.window->hide();
    }

    void largeSessionIsArrangedOffTheWindow_data()
    {
        QTest::addColumn<int>("sortColumn"); // -1: the filter of writing statements instead
        QTest::newRow("by status") << 1;
        QTest::newRow("by statement") << 2;
        QTest::newRow("by time") << 3;
        QTest::newRow("by share of the time") << 4;
        QTest::newRow("by share of the slowest") << 5;
        QTest::newRow("by rows") << 6;
        QTest::newRow("by received") << 7;
        QTest::newRow("by sent") << 8;
        QTest::newRow("filtered") << -1;
    }

    // Regression: a session tab of a million statements froze the window for seconds at every
    // sort and filter (each comparison read both cells through the model, on the GUI thread).
    // A large tab keeps its rows as they are until the new order is ready, made on a thread of
    // its own, and then shows it whole.
    void largeSessionIsArrangedOffTheWindow()
    {
        QFETCH(int, sortColumn);
        const int count = 6000;
        auto data = session({});
        for (int i = 0; i < count; ++i) {
            const int n = int((quint32(i) * 7919u) % quint32(count));
            append(*data,
                   {(i % 3 ? QStringLiteral("SELECT a FROM t%1")
                           : QStringLiteral("  UPDATE t SET a = %1"))
                        .arg(n),
                    double((i * 31) % 97) / 7, i % 5 == 0, QString(), QStringLiteral("simple"),
                    quint32(i % 13), float(i % 11) * 0.5f, float(i % 4)});
        }
        auto v = view(data.get());
        v->loadQueries();
        QTRY_VERIFY(!v->isLoading());
        const QStringList before = column(*v, 0);
        QCOMPARE(before.first(), QString::number(count));

        // The rows in the order the table must end in: statement numbers.
        QList<int> items;
        for (int i = 0; i < count; ++i)
            items.append(i);
        const QAbstractItemModel* m = v->queryModel;
        if (sortColumn < 0) {
            const QRegularExpression writing(SortFilterProxyModel::typeExpression(2),
                                             QRegularExpression::CaseInsensitiveOption);
            QList<int> kept;
            for (int i = count - 1; i >= 0; --i) {
                if (writing.match(m->index(i, 2).data(Qt::UserRole).toString()).hasMatch())
                    kept.append(i);
            }
            items = kept;
            v->applyFilter(2, QString());
        } else {
            // The share columns sort by the time they are shares of: a stable sort by it.
            const int keyColumn = sortColumn == 4 || sortColumn == 5 ? 3 : sortColumn;
            const int role
                = sortColumn == 2 ? PlainTextSortProxyModel::kPlainTextRole : int(Qt::DisplayRole);
            std::stable_sort(items.begin(), items.end(), [&](int a, int b) {
                const QVariant x = m->index(a, keyColumn).data(role);
                const QVariant y = m->index(b, keyColumn).data(role);
                if (keyColumn == 1 || keyColumn == 2)
                    return x.toString() < y.toString();
                return x.toDouble() < y.toDouble();
            });
            v->ui->tableQueries->sortByColumn(sortColumn, Qt::AscendingOrder);
        }
        // The answer can only arrive through the event loop: the table is as it was.
        QCOMPARE(column(*v, 0), before);
        QStringList expected;
        for (const int i : std::as_const(items))
            expected.append(QString::number(i + 1));
        QTRY_COMPARE_WITH_TIMEOUT(column(*v, 0), expected, 30000);
        // Statements captured meanwhile take their places among the sorted ones.
        for (int i = 0; i < 3; ++i)
            append(*data, {QStringLiteral("UPDATE t SET a = %1").arg(i), 0.05 * i});
        v->addQueries(42, unsigned(count), 3);
        QCOMPARE(v->proxyModel->rowCount(), int(expected.size()) + 3);
    }

    // Regression: Export built every row of the table as text before its dialog showed (13 s and
    // +576 MB for a million statements, even when cancelled). The dialog opens at once holding no
    // row; a large table is written on the dialog's thread while the window goes on, and the file
    // takes its name only once whole.
    void exportOpensAtOnceAndWritesInTheBackground()
    {
        const int count = 8000;
        auto data = paddedSession(count, 400);
        auto v = view(data.get());
        v->loadQueries();
        QTRY_VERIFY(!v->isLoading());
        const TempHome home;
        QVERIFY(home.dir.isValid());
        const QString path = home.filePath(QStringLiteral("0000042.csv"));
        {
            QFile earlier(path);
            QVERIFY(earlier.open(QIODevice::WriteOnly));
            earlier.write("earlier\n");
        }

        const qint64 before = heapBytesInUse();
        qint64 grownAtShow = -1;
        bool stillOpen = false;
        QByteArray targetWhileWriting;
        // The export is held on its thread before its first row while the target is read.
        ExportGate gate(exportseam::Step::FirstRow);
        bool held = false;
        ModalDriver driver;
        driver.expectDialog(languageEngine::text(f.le->exportTexts, QStringLiteral("export_title")),
                            [&](QDialog* d) {
                                grownAtShow = heapBytesInUse() - before;
                                d->findChild<QPushButton*>(QStringLiteral("pbExport"))->click();
                                held = gate.reached();
                                stillOpen = d->isVisible();
                                QFile target(path);
                                if (target.open(QIODevice::ReadOnly))
                                    targetWhileWriting = target.readAll();
                                gate.open();
                                // The dialog closes itself once the file is written.
                                QTRY_VERIFY_WITH_TIMEOUT(!d->isVisible(), 30000);
                            });
        driver.expectBox(QMessageBox::Question,
                         languageEngine::text(f.le->exportTexts, QStringLiteral("export_title")),
                         QStringLiteral("%1 already exists. Do you want to replace it?")
                             .arg(QDir::toNativeSeparators(path)),
                         QMessageBox::Yes);
        v->ui->btnExport->click();
        TESSIVO_VERIFY_MODALS(driver);

        // 8,000 statements of 400 characters as texts are some 7 MB.
        QVERIFY2(grownAtShow >= 0 && grownAtShow < 1024 * 1024,
                 qPrintable(QString::number(grownAtShow)));
        QVERIFY(held);
        QVERIFY(stillOpen);
        QCOMPARE(targetWhileWriting, QByteArray("earlier\n"));
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll().count('\n'), count + 1);
        QCOMPARE(v->ui->lbExport->status(),
                 QStringLiteral("Exported %1 rows to %2")
                     .arg(count)
                     .arg(QDir::toNativeSeparators(path)));
        QCOMPARE(QDir(home.path()).entryList(QDir::Files), QStringList {"0000042.csv"});
    }

    // Regression: an export cancelled while writing left the line of the export before it
    // ("Exported 70000 rows to ..."), which then passed for this one. The line says it was
    // cancelled, and the file of the export before stays whole.
    void cancelledExportSaysSo()
    {
        // More rows than the dialog takes in one pass: the cancel comes while it takes them.
        const int count = int(ExportDialog::kGatherSlice) + 4464;
        auto data = paddedSession(count, 20);
        auto v = view(data.get());
        v->loadQueries();
        QTRY_VERIFY(!v->isLoading());
        const TempHome home;
        QVERIFY(home.dir.isValid());
        const QString path = home.filePath(QStringLiteral("0000042.csv"));
        const QString title
            = languageEngine::text(f.le->exportTexts, QStringLiteral("export_title"));
        ModalDriver driver;
        driver.expectDialog(title, [](QDialog* d) {
            d->findChild<QPushButton*>(QStringLiteral("pbExport"))->click();
            QTRY_VERIFY_WITH_TIMEOUT(!d->isVisible(), 30000);
        });
        bool cancelledWhileWriting = false;
        driver.expectDialog(title, [&cancelledWhileWriting](QDialog* d) {
            d->findChild<QPushButton*>(QStringLiteral("pbExport"))->click();
            cancelledWhileWriting
                = !d->findChild<QProgressBar*>(QStringLiteral("pbProgress"))->isHidden();
            d->findChild<QPushButton*>(QStringLiteral("pbCancel"))->click();
            QTRY_VERIFY_WITH_TIMEOUT(!d->isVisible(), 30000);
        });
        driver.expectBox(QMessageBox::Question, title,
                         QStringLiteral("%1 already exists. Do you want to replace it?")
                             .arg(QDir::toNativeSeparators(path)),
                         QMessageBox::Yes);
        v->ui->btnExport->click();
        QCOMPARE(v->ui->lbExport->status(),
                 QStringLiteral("Exported %1 rows to %2")
                     .arg(count)
                     .arg(QDir::toNativeSeparators(path)));
        v->ui->btnExport->click();
        TESSIVO_VERIFY_MODALS(driver);
        QVERIFY(cancelledWhileWriting);
        QCOMPARE(v->ui->lbExport->status(),
                 QStringLiteral("Export to %1 cancelled").arg(QDir::toNativeSeparators(path)));
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll().count('\n'), count + 1);
        QCOMPARE(QDir(home.path()).entryList(QDir::Files), QStringList {"0000042.csv"});
    }

    void statisticsAreShownWholeOrLeftOut_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("the default window") << 994;
        QTest::newRow("narrow") << 520;
        QTest::newRow("very narrow") << 300;
    }

    // Regression: "shown 19 of 10000(" for 1,000,000, "Rows: 1000(": a statistic cut at the edge
    // of its room showed part of a number, which reads as another number. A statistic is shown
    // whole or left out for a mark, its tooltip holding it.
    void statisticsAreShownWholeOrLeftOut()
    {
        QFETCH(int, width);
        auto data = session({});
        for (int i = 0; i < 2000; ++i)
            append(*data, {QStringLiteral("UPDATE t SET a = %1").arg(i), 1});
        append(*data, {QStringLiteral("SELECT 1"), 1});
        data->totalRows = 1000000000000;
        data->totalResponseKb = 123456789.0;
        data->totalRequestKb = 98765432.0;
        auto v = loadedView(data.get(), width);
        QVERIFY(v);
        v->applyFilter(1, QString());
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        int left = 0;
        for (QLabel* label :
             {static_cast<QLabel*>(v->ui->statQuery), static_cast<QLabel*>(v->ui->statRecived),
              static_cast<QLabel*>(v->ui->statSent), static_cast<QLabel*>(v->ui->statElapsed),
              static_cast<QLabel*>(v->ui->statRows)}) {
            QTextDocument document;
            document.setHtml(label->text());
            const QString shown = document.toPlainText();
            if (label->width() >= label->sizeHint().width()) {
                QCOMPARE(shown, label->toolTip());
            } else {
                QCOMPARE(shown, QString(QChar(0x2026)));
                ++left;
            }
        }
        // A narrow window leaves some out.
        if (width <= 520)
            QVERIFY(left > 0);
        QVERIFY(v->ui->statQuery->toolTip().endsWith(QStringLiteral("1 of 2001")));
        QVERIFY(v->ui->statRows->toolTip().endsWith(QStringLiteral("1000000000000")));
    }

    // The statistics, by importance, and the texts of a set of them.
    static QList<StatisticLabel*> byImportance(const SessionWidget& v)
    {
        return {v.ui->statQuery, v.ui->statElapsed, v.ui->statRows, v.ui->statRecived,
                v.ui->statSent};
    }

    static QString plain(const QString& html)
    {
        QTextDocument document;
        document.setHtml(html);
        return document.toPlainText();
    }

    void statisticsKeepTheMostImportantWhole_data()
    {
        // queries, received, sent, elapsed, rows
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<int>("width");
        // How many statistics, at least, the line has room for whole.
        QTest::addColumn<int>("whole");
        const QStringList small {"3", "1.5 KiB", "0.8 KiB", "00:00:01.250", "3"};
        const QStringList filtered {"shown 1000000 of 1000000", "1234567.8 KiB", "987654.3 KiB",
                                    "01:02:03.456", "1000000"};
        const QStringList huge {"5000000", "123456789.0 KiB", "98765432.1 KiB", "12:34:56.789",
                                "5000000000"};
        for (const int width : {300, 520, 700, 800, 994, 1100, 1600, 2400}) {
            const auto row = [&](const char* set, const QStringList& values, int whole) {
                QTest::addRow("%s at %d px", set, width) << values << width << whole;
            };
            row("a small session", small, width >= 994 ? 5 : width >= 520 ? 1 : 0);
            row("a million rows under a filter", filtered,
                width >= 1600      ? 5
                    : width >= 994 ? 3
                    : width >= 700 ? 1
                                   : 0);
            row("five million rows", huge,
                width >= 1600      ? 5
                    : width >= 994 ? 3
                    : width >= 520 ? 1
                                   : 0);
        }
    }

    // Regression: a line too narrow for every statistic showed none of them ("…" five times), at
    // the default window with a filter on, and for a tab of five million statements without one.
    // As many as fit are whole, the most important first; the others are marks whose tooltips
    // hold them, and a number is never cut.
    void statisticsKeepTheMostImportantWhole()
    {
        QFETCH(QStringList, values);
        QFETCH(int, width);
        QFETCH(int, whole);
        auto data = session({1, 2, 3});
        auto v = loadedView(data.get(), width);
        QVERIFY(v);
        const char* keys[] = {"queries_str", "get_str", "sent_str", "elapsed_str", "rows_str"};
        const QList<StatisticLabel*> line {v->ui->statQuery, v->ui->statRecived, v->ui->statSent,
                                           v->ui->statElapsed, v->ui->statRows};
        for (int i = 0; i < line.size(); ++i)
            v->showStatistic(line.at(i), QLatin1String(keys[i]), values.at(i));
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();

        // Whole or a mark, never a cut number: a whole statistic has its width, inside the line,
        // left of the next one shown.
        const QWidget* row = v->ui->statQuery->parentWidget();
        int right = 0;
        for (const StatisticLabel* label : line) {
            if (label->text() == label->statistic()) {
                QVERIFY(label->width() >= label->sizeHint().width());
            } else {
                QCOMPARE(label->text(), StatisticLabel::mark());
            }
            if (label->width() > 0) {
                QVERIFY2(label->x() >= right, qPrintable(plain(label->statistic())));
                right = label->geometry().right();
            }
        }
        QVERIFY(right < row->width());

        // The whole ones are the most important ones.
        const QList<StatisticLabel*> ranked = byImportance(*v);
        int shown = 0;
        while (shown < ranked.size() && ranked.at(shown)->text() == ranked.at(shown)->statistic())
            ++shown;
        for (int i = shown; i < ranked.size(); ++i)
            QVERIFY2(ranked.at(i)->text() != ranked.at(i)->statistic(),
                     qPrintable(plain(ranked.at(i)->statistic())));
        QVERIFY2(shown >= whole, qPrintable(QStringLiteral("%1 whole").arg(shown)));
        // Regression: with room for the count alone but not for a mark beside it, the line was a
        // single mark and the count went too.
        if (ranked.first()->sizeHint().width() <= row->width())
            QVERIFY2(shown >= 1,
                     qPrintable(QStringLiteral("%1 of %2 px")
                                    .arg(ranked.first()->sizeHint().width())
                                    .arg(row->width())));

        // A tooltip of a label in sight holds each one left out: a mark's, or the one statistic's
        // shown alone.
        QStringList tips;
        for (const StatisticLabel* label : line) {
            if (label->width() > 0)
                tips += label->toolTip().split(QLatin1Char('\n'));
        }
        for (int i = shown; i < ranked.size(); ++i)
            QVERIFY2(tips.contains(plain(ranked.at(i)->statistic())),
                     qPrintable(tips.join(QLatin1Char('|'))));
    }

    // Regression: in a window narrow enough that the line held the count but not a mark beside it
    // (a main window of 700-800 px with a filter on), the line was a single mark and the count
    // went too. The count stays whole there, and resting the pointer on it tells the rest.
    void countStaysWholeWhereNoMarkFitsBesideIt()
    {
        auto data = session({});
        for (int i = 0; i < 2000; ++i)
            append(*data, {QStringLiteral("UPDATE t SET a = %1").arg(i), 1});
        append(*data, {QStringLiteral("SELECT 1"), 1});
        data->totalRows = 1000000000000;
        auto v = loadedView(data.get(), 1200);
        QVERIFY(v);
        v->applyFilter(1, QString());
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        StatisticLabel* count = v->ui->statQuery;
        const QWidget* line = count->parentWidget();
        const int alone = count->sizeHint().width();
        const int mark = count->minimumSizeHint().width();
        // Narrowed as a user drags the window's edge, a pixel at a time, until a mark no longer
        // fits beside the count.
        for (int width = v->width(); width > 100 && line->width() >= alone + mark; --width) {
            v->resize(width, v->height());
            QCoreApplication::processEvents();
        }
        QVERIFY2(line->width() >= alone,
                 qPrintable(QStringLiteral("%1 px for %2").arg(line->width()).arg(alone)));

        QCOMPARE(count->text(), count->statistic());
        QVERIFY(count->width() >= alone);
        QVERIFY(plain(count->text()).endsWith(QStringLiteral("1 of 2001")));
        for (const StatisticLabel* other :
             {v->ui->statRecived, v->ui->statSent, v->ui->statElapsed, v->ui->statRows})
            QCOMPARE(other->width(), 0);

        v->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(v.get()));
        // The tooltip is a window of its own, raised (which the offscreen platform cannot do).
        QTest::ignoreMessage(QtWarningMsg, "This plugin does not support raise()");
        QTest::mouseMove(count, count->rect().center());
        QTRY_VERIFY(QToolTip::isVisible());
        const QStringList told = QToolTip::text().split(QLatin1Char('\n'));
        for (const StatisticLabel* label : byImportance(*v))
            QVERIFY2(told.contains(label->plainStatistic()), qPrintable(QToolTip::text()));
        QToolTip::hideText();
    }

    void statementCellsReachTheirEdge_data()
    {
        QTest::addColumn<QChar>("narrow");
        for (const char c : {'i', 'l', '.', '|', ',', '1'})
            QTest::addRow("%c", c) << QChar::fromLatin1(c);
    }

    // A statement cell highlights only what its column can show, a cost that grows with the text:
    // a tab following a busy session shows new rows all the time. In the narrowest characters the
    // text still reaches the cell's right edge, and a wider column shows more.
    void statementCellsReachTheirEdge()
    {
        QFETCH(QChar, narrow);
        auto data = session({});
        append(*data, {QStringLiteral("SELECT ") + QString(3000, narrow), 1});
        auto v = loadedView(data.get(), 900);
        QVERIFY(v);
        QTableView* table = v->ui->tableQueries;
        const QModelIndex cell = v->proxyModel->index(0, SessionQueryModel::kQueryColumn);
        const qsizetype shown = plain(cell.data().toString()).size();
        QVERIFY2(shown < kMaxCellChars, qPrintable(QString::number(shown)));

        const QRect rect = table->visualRect(cell);
        const QImage image = table->viewport()->grab().toImage();
        const QColor background = image.pixelColor(rect.right() - 1, rect.center().y());
        bool inked = false;
        for (int x = rect.right() - 30; x < rect.right() - 4 && !inked; ++x) {
            for (int y = rect.top() + 2; y < rect.bottom() - 2 && !inked; ++y) {
                const QColor c = image.pixelColor(x, y);
                inked = std::abs(c.red() - background.red())
                        + std::abs(c.green() - background.green())
                        + std::abs(c.blue() - background.blue())
                    > 90;
            }
        }
        QVERIFY2(inked,
                 qPrintable(QStringLiteral("%1 characters in %2 px").arg(shown).arg(rect.width())));

        v->resize(2400, v->height());
        QCoreApplication::processEvents();
        QTRY_VERIFY(plain(cell.data().toString()).size() > shown);
    }

    // Regression: while the slices of a large session went in, the number column was as wide as
    // the largest number in so far: "790000" showed as "790…". It is as wide as the last number
    // of the load from its first slice on.
    void numberColumnIsWideForTheRowsToCome()
    {
        const int count = 100000;
        auto data = session({});
        for (int i = 0; i < count; ++i)
            append(*data, {QStringLiteral("SELECT %1").arg(i), 1});
        auto v = view(data.get());
        v->show();
        QVERIFY(QTest::qWaitForWindowExposed(v.get()));
        const QTableView* table = v->ui->tableQueries;
        const QFontMetrics metrics(table->font());
        const int margins
            = 2 * (table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1);
        int widest = 0;
        for (char digit = '0'; digit <= '9'; ++digit) {
            widest = std::max(widest,
                              metrics.horizontalAdvance(
                                  QString(QString::number(count).size(), QLatin1Char(digit))));
        }
        const int needed = widest + margins;
        v->loadQueries();
        QVERIFY(v->isLoading());
        QVERIFY(v->queryModel->rowCount() < count);
        QVERIFY2(table->horizontalHeader()->sectionSize(0) >= needed,
                 qPrintable(QStringLiteral("%1 < %2")
                                .arg(table->horizontalHeader()->sectionSize(0))
                                .arg(needed)));
        QTRY_VERIFY(!v->isLoading());
        QVERIFY(table->horizontalHeader()->sectionSize(0) >= needed);
    }

    void postgresCaptureStatusInTheViewer()
    {
        auto data = session({}, Engine::PostgreSQL);
        data->captureStatus = QStringLiteral("TLS");
        auto v = view(data.get());
        QCOMPARE(v->ui->queryViewer->toPlainText(),
                 f.le->profiles(QStringLiteral("pg_capture_unavailable"))
                     + QStringLiteral("\nTLS"));
    }
};

QTEST_MAIN(tst_SessionWidget)
#include "tst_sessionwidget.moc"
