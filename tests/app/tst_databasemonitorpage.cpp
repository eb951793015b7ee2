#include "app/databasemonitorpage.h"
#include "app/graphstatistics.h"
#include "app/plottermoved.h"
#include "look/styleengine.h"
#include "look/tablebuttondelegate.h"
#include "proxy/monitortables.h"
#include "settings/languageengine.h"
#include "settings/settings.h"
#include "support/modaldriver.h"
#include "support/monitorfixtures.h"
#include "support/windowfixture.h"

#include <QAbstractProxyModel>
#include <QFile>
#include <QGroupBox>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QLabel>
#include <QLocale>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>

#include <limits>
#include <memory>

// The statistics pages of a real main window (its form, texts and settings on a temporary data
// directory), fed as the proxy feeds them.
class tst_DatabaseMonitorPage : public QObject
{
    Q_OBJECT

    WindowFixture f;

    static QJsonObject fixture(const char* name)
    {
        QFile file(QStringLiteral(TESSIVO_TEST_DATA_DIR "/monitor/") + QLatin1String(name));
        if (!file.open(QIODevice::ReadOnly))
            qFatal("missing fixture %s", name);
        return QJsonDocument::fromJson(file.readAll()).object();
    }
    QString st(const char* key) const { return f.le->statistics(QLatin1String(key)); }
    // The rows a monitor table shows, under the proxy that sorts them.
    static QStandardItemModel* model(QTableView* view)
    {
        QAbstractItemModel* shown = view->model();
        while (auto* proxy = qobject_cast<QAbstractProxyModel*>(shown))
            shown = proxy->sourceModel();
        return qobject_cast<QStandardItemModel*>(shown);
    }
    static QList<double> values(const GraphStatistics* card)
    {
        QList<double> out;
        for (const auto& s : card->history())
            out.append(s.value);
        return out;
    }
    static qsizetype samplesOf(const GraphStatistics* card) { return card->history().size(); }
    static qsizetype samplesOf(const PlotterMoved* graph) { return graph->history().size(); }

    // A snapshot as the proxy passes an accepted one on: its rows written to the registry's
    // monitor tables, then shown by the window.
    void feed(const MonitorSnapshot& statistics)
    {
        MonitorTables(f.mngr.get(), f.le.get()).apply(statistics);
        f.window->monitorStatisticsUpdate(statistics);
    }
    void feed(const QJsonObject& json) { feed(monitorSnapshotFromJson(json)); }
    // A MySQL/MariaDB sample with its uptime, rates, gauges and version; without rates and gauges
    // one that has no server data.
    static MonitorSnapshot mysqlStatistics(quint64 uptimeSeconds, const StatementRates& rates,
                                           const MysqlGauges& gauges, const QString& version)
    {
        MonitorSnapshot statistics;
        statistics.available = true;
        statistics.version = version;
        statistics.body = MysqlMonitorBody {uptimeSeconds, rates, gauges, {}, {}, {}};
        return statistics;
    }
    static MonitorSnapshot mysqlUnavailable(const QString& version)
    {
        MonitorSnapshot statistics;
        statistics.version = version;
        return statistics;
    }

    DatabaseMonitorPage* page() const { return f.window->findChild<DatabaseMonitorPage*>(); }
    // A widget of the window's form, by its object name.
    template<typename T = QWidget>
    T* ui(const char* name) const
    {
        return f.window->findChild<T*>(QLatin1String(name));
    }
    PlotterMoved* profilerGraph() const { return ui<PlotterMoved>("profilerActivityGraph"); }
    // Profiling as the window shows it: the start button stays down while it runs.
    bool profiling() const { return ui<QToolButton>("startBtn")->isChecked(); }
    // The value bars of a monitor TOP table: the statements' count is column 4, the tables' and
    // databases' column 2.
    TableButtonDelegate* bars(QTableView* view) const
    {
        const int column = view == ui<QTableView>("tableTopQueriesDb") ? 4 : 2;
        return qobject_cast<TableButtonDelegate*>(view->itemDelegateForColumn(column));
    }
    double barMax(QTableView* view) const
    {
        const TableButtonDelegate* delegate = bars(view);
        return delegate ? delegate->barMax : -1;
    }
    // Whether each value bar of the TOP statements, tables and databases carries its number.
    bool barsCarryNumbers() const
    {
        for (QTableView* view :
             {ui<QTableView>("tableTopQueriesDb"), ui<QTableView>("tableTopTablesDb"),
              ui<QTableView>("tableTopDbDb")}) {
            const TableButtonDelegate* delegate = bars(view);
            if (!delegate || !delegate->drawText)
                return false;
        }
        return true;
    }

    void setEngine(Engine dbType)
    {
        f.settings->current()->dbType = dbType;
        f.window->settingsUpdate();
    }
    // Profiling on, as the start button turns it on; the monitor tab shown and laid out, so the
    // version label has its real width.
    void startCapturing()
    {
        f.window->resize(1400, 900);
        f.window->show();
        ui<QToolButton>("btnDatabaseMonitor")->click();
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        QCoreApplication::processEvents();
        f.window->onClickStartBtn();
        QVERIFY(profiling());
    }

private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    void init()
    {
        failOnUnexpectedWarnings();
        QVERIFY(f.build());
        QVERIFY(st("pg_restricted") != QLatin1String("no_translate"));
    }

    void cleanup() { f.reset(); }

    void graphsAreCreatedInTheirFrames()
    {
        PlotterMoved* db = page()->activityGraph();
        PlotterMoved* prof = profilerGraph();
        QVERIFY(db && prof);
        QCOMPARE(db->objectName(), QStringLiteral("databaseActivityGraph"));
        QCOMPARE(prof->objectName(), QStringLiteral("profilerActivityGraph"));
        QCOMPARE(db->parentWidget(), ui<QFrame>("frame_2"));
        QCOMPARE(prof->parentWidget(), ui<QFrame>("frame_4"));
        QCOMPARE(db->baseTop(), 20.0);
        // No statistics arrived yet: the window's texts leave the "not available" title.
        QCOMPARE(db->caption(), st("stat_shedule_no_status_str"));
        QCOMPARE(db->seriesName(4), st("stat_shedule_other_str"));
        QCOMPARE(prof->caption(), f.le->flow(QStringLiteral("stat_schedule_str")));
        QCOMPARE(prof->seriesName(4), f.le->flow(QStringLiteral("stat_shedule_other_str")));
        for (GraphStatistics* card :
             {ui<GraphStatistics>("graphDbConnect"), ui<GraphStatistics>("graphDbQueries"),
              ui<GraphStatistics>("graphDbUpload"), ui<GraphStatistics>("graphDbDownload"),
              ui<GraphStatistics>("graphProfConnect"), ui<GraphStatistics>("graphProfQueries"),
              ui<GraphStatistics>("graphProfUpload"), ui<GraphStatistics>("graphProfDownload")})
            QCOMPARE(card->minimumHeight(), 88);
        // Every traffic card in the program's one unit of data.
        for (GraphStatistics* card :
             {ui<GraphStatistics>("graphProfUpload"), ui<GraphStatistics>("graphProfDownload"),
              ui<GraphStatistics>("graphDbUpload"), ui<GraphStatistics>("graphDbDownload")})
            QCOMPARE(card->unitText(), QStringLiteral("KiB/s"));
        QCOMPARE(ui<GraphStatistics>("graphDbQueries")->unitText(), QStringLiteral("queries/s"));
        QCOMPARE(ui<GraphStatistics>("graphDbDownload")->currentMetric(),
                 GraphStatistics::download);
    }

    void uptimeText_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("59") << 59.0 << "0d 00:00:59";
        QTest::newRow("86399") << 86399.0 << "0d 23:59:59";
        QTest::newRow("86400") << 86400.0 << "1d 00:00:00";
        QTest::newRow("1d 02:03:04") << 93784.9 << "1d 02:03:04";
        QTest::newRow("zero") << 0.0 << "0d 00:00:00";
        QTest::newRow("negative") << -5.0 << "0d 00:00:00";
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << "0d 00:00:00";
        QTest::newRow("huge") << 1e300 << "106481481481481d 11:33:20";
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity()
                                  << "106481481481481d 11:33:20";
    }

    // A NaN or huge uptime in a snapshot used to reach the integer conversion unclamped.
    void uptimeText()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(postgresUptimeText(seconds), text);
    }

    void postgresSnapshot()
    {
        setEngine(Engine::PostgreSQL);
        startCapturing();
        feed(fixture("pg_snapshot.json"));
        QCOMPARE(ui<QLabel>("statUptime")->text(), QStringLiteral("0d 00:00:59"));
        QCOMPARE(ui<QLabel>("statAvg")->text(), QLocale::system().toString(12.34, 'f', 1));
        // The version loses its "PostgreSQL " prefix and is elided to the label; the tooltip
        // keeps it whole.
        const QString version = ui<QLabel>("lbDbVersion")->text();
        QVERIFY2(!version.startsWith(QLatin1String("PostgreSQL")), qPrintable(version));
        QVERIFY2(version.startsWith(QLatin1String("15")), qPrintable(version));
        QCOMPARE(ui<QLabel>("lbDbVersion")->toolTip(),
                 QStringLiteral("PostgreSQL 15.5 (Debian 15.5-0+deb12u1) on x86_64-pc-linux-gnu"));
        QCOMPARE(values(ui<GraphStatistics>("graphDbQueries")), (QList<double> {12.34}));
        QCOMPARE(values(ui<GraphStatistics>("graphDbConnect")), (QList<double> {3}));
        PlotterMoved* graph = page()->activityGraph();
        QCOMPARE(samplesOf(graph), 1);
        QCOMPARE(graph->history().last().values, (QList<double> {12.34, 0, 0, 0, 0, 0}));
        QVERIFY(!graph->isBreakdownVisible());
        QCOMPARE(graph->caption(), st("pg_transactions_rate"));
        QCOMPARE(graph->unitText(), QStringLiteral("transactions/s"));
        QCOMPARE(ui<GraphStatistics>("graphDbQueries")->caption(), st("pg_transactions_rate"));
        QCOMPARE(ui<GraphStatistics>("graphDbQueries")->unitText(),
                 QStringLiteral("transactions/s"));

        QStandardItemModel* processes = model(ui<QTableView>("tableProcessesDb"));
        QVERIFY(processes);
        QCOMPARE(processes->rowCount(), 2);
        QCOMPARE(processes->item(0, 0)->data(Qt::EditRole).toInt(), 4242);
        QCOMPARE(processes->item(0, 4)->text(), QStringLiteral("active"));
        QCOMPARE(processes->item(0, 6)->data(Qt::ToolTipRole).toString(),
                 QStringLiteral("SELECT pg_sleep(5)"));
        QCOMPARE(processes->item(0, 6)->text(),
                 f.window->toHighlightText(QStringLiteral("SELECT pg_sleep(5)")));
        // A statement the monitoring user may not see: the server sends null.
        QCOMPARE(processes->item(1, 6)->data(Qt::ToolTipRole).toString(), st("pg_restricted"));
        QCOMPARE(processes->item(1, 6)->text(), f.window->toHighlightText(st("pg_restricted")));
        QVERIFY(processes->item(1, 5)->text().isEmpty());

        QStandardItemModel* tables = model(ui<QTableView>("tableTopTablesDb"));
        QCOMPARE(tables->rowCount(), 2);
        QCOMPARE(tables->item(0, 0)->data(Qt::EditRole).toInt(), 1);
        QCOMPARE(tables->item(1, 0)->data(Qt::EditRole).toInt(), 2);
        QCOMPARE(tables->item(0, 1)->text(), QStringLiteral("public.orders"));
        QCOMPARE(tables->item(0, 2)->data(Qt::EditRole).toLongLong(), 1200);
        // A count that is not decimal text counts as 0.
        QCOMPARE(tables->item(1, 2)->data(Qt::EditRole).toLongLong(), 0);
        QCOMPARE(barMax(ui<QTableView>("tableTopTablesDb")), 1200.0);
        // No databases: the bar maximum is 1.
        QCOMPARE(model(ui<QTableView>("tableTopDbDb"))->rowCount(), 0);
        QCOMPARE(barMax(ui<QTableView>("tableTopDbDb")), 1.0);
        QCOMPARE(ui<QTableView>("tableTopTablesDb")->toolTip(),
                 st("pg_table_scope") + QLatin1Char('\n'));
    }

    void secondSnapshotReplacesTheRows()
    {
        setEngine(Engine::PostgreSQL);
        startCapturing();
        feed(fixture("pg_snapshot.json"));
        feed(fixture("pg_day.json"));
        QCOMPARE(ui<QLabel>("statUptime")->text(), QStringLiteral("1d 00:00:00"));
        QCOMPARE(ui<QLabel>("statAvg")->text(), QStringLiteral("None"));
        // A process row of two values leaves the other cells empty.
        QStandardItemModel* processes = model(ui<QTableView>("tableProcessesDb"));
        QCOMPARE(processes->rowCount(), 1);
        QCOMPARE(processes->item(0, 1)->text(), QStringLiteral("u"));
        QVERIFY(processes->item(0, 6)->text().isEmpty());
        QCOMPARE(model(ui<QTableView>("tableTopDbDb"))->rowCount(), 2);
        QCOMPARE(model(ui<QTableView>("tableTopDbDb"))->item(0, 2)->data(Qt::EditRole).toLongLong(),
                 77);
        QCOMPARE(barMax(ui<QTableView>("tableTopDbDb")), 77.0);
        QCOMPARE(barMax(ui<QTableView>("tableTopTablesDb")), 1.0);
        QCOMPARE(model(ui<QTableView>("tableTopTablesDb"))->rowCount(), 0);
        // The version keeps the label short: "PostgreSQL " removed.
        QCOMPARE(ui<QLabel>("lbDbVersion")->text(), QStringLiteral("15.5"));
    }

    void unavailableServer()
    {
        setEngine(Engine::PostgreSQL);
        startCapturing();
        feed(fixture("pg_snapshot.json"));
        feed(fixture("pg_unavailable.json"));
        QCOMPARE(ui<QLabel>("statUptime")->text(), QStringLiteral("None"));
        QCOMPARE(ui<QLabel>("statAvg")->text(), QStringLiteral("None"));
        QCOMPARE(ui<QLabel>("statAvg")->toolTip(), QStringLiteral("connection refused"));
        QCOMPARE(model(ui<QTableView>("tableProcessesDb"))->rowCount(), 0);
        QCOMPARE(model(ui<QTableView>("tableTopTablesDb"))->rowCount(), 0);
        QCOMPARE(ui<QTableView>("tableTopTablesDb")->toolTip(),
                 st("pg_table_scope")
                     + QStringLiteral("\npermission denied for table pg_stat_user_tables"));
        // The graphs get nothing from an unavailable snapshot.
        QCOMPARE(samplesOf(ui<GraphStatistics>("graphDbConnect")), 1);
        QCOMPARE(samplesOf(page()->activityGraph()), 1);
        // An empty version leaves the label as it was.
        QVERIFY(ui<QLabel>("lbDbVersion")->toolTip().startsWith(QLatin1String("PostgreSQL 15.5")));
    }

    void droppedWhenNotCapturingOrNotPostgres()
    {
        setEngine(Engine::PostgreSQL);
        const QString before = ui<QLabel>("statUptime")->text();
        // The window alone: while profiling is off the proxy passes nothing on.
        f.window->monitorStatisticsUpdate(monitorSnapshotFromJson(fixture("pg_snapshot.json")));
        f.window->monitorStatisticsUpdate(mysqlStatistics(93780, {1, 1, 0, 0, 0, 0}, {1, 2, 3, 4},
                                                          QStringLiteral("10.11.6-MariaDB")));
        f.window->updateProfilerActivity({1, 1, 0, 0, 0, 0});
        QCOMPARE(ui<QLabel>("statUptime")->text(), before);
        QCOMPARE(samplesOf(page()->activityGraph()), 0);
        QCOMPARE(samplesOf(profilerGraph()), 0);
        QCOMPARE(samplesOf(ui<GraphStatistics>("graphDbConnect")), 0);

        // PostgreSQL statistics while a MySQL profile is current.
        setEngine(Engine::MariaDB);
        startCapturing();
        f.window->monitorStatisticsUpdate(monitorSnapshotFromJson(fixture("pg_snapshot.json")));
        QCOMPARE(ui<QLabel>("statUptime")->text(), before);
        QCOMPARE(model(ui<QTableView>("tableProcessesDb"))->rowCount(), 0);
    }

    void rateUnavailable()
    {
        setEngine(Engine::PostgreSQL);
        startCapturing();
        QJsonObject snapshot = fixture("pg_snapshot.json");
        snapshot.insert(QStringLiteral("rateAvailable"), false);
        feed(snapshot);
        QCOMPARE(ui<QLabel>("statAvg")->text(), QStringLiteral("None"));
        // Neither the card nor the graph gets a point; the header says why.
        QCOMPARE(samplesOf(ui<GraphStatistics>("graphDbQueries")), 0);
        QCOMPARE(samplesOf(page()->activityGraph()), 0);
        QCOMPARE(samplesOf(ui<GraphStatistics>("graphDbConnect")), 1);
        QCOMPARE(ui<GraphStatistics>("graphDbQueries")->caption(),
                 st("pg_transactions_rate") + QStringLiteral(": None"));
    }

    void postgresLayoutThenBackToMySql()
    {
        QCOMPARE(ui<QLabel>("lbHeadAvg")->text(), st("stat_avgqueries_str"));
        setEngine(Engine::PostgreSQL);
        QCOMPARE(ui<QLabel>("lbHeadAvg")->text(), st("pg_transactions_rate"));
        QCOMPARE(ui<GraphStatistics>("graphDbQueries")->caption(), st("pg_transactions_rate"));
        QVERIFY(!ui<GraphStatistics>("graphDbUpload")->isEnabled());
        QVERIFY(!ui<GraphStatistics>("graphDbDownload")->isEnabled());
        QCOMPARE(ui<GraphStatistics>("graphDbUpload")->toolTip(), st("pg_network_unavailable"));
        QCOMPARE(ui<GraphStatistics>("graphDbDownload")->caption(), st("pg_network_unavailable"));
        QVERIFY(!ui<QTabWidget>("tabsTopDb")->isTabEnabled(1));
        QVERIFY(!ui<QTabWidget>("tabsTopDb")->isTabEnabled(4));
        QCOMPARE(ui<QTabWidget>("tabsTopDb")->tabToolTip(1), st("pg_statement_unavailable"));
        QCOMPARE(ui<QTabWidget>("tabsTopDb")->tabText(2), st("pg_tables"));
        QCOMPARE(ui<QTabWidget>("tabsTopDb")->tabText(3), st("pg_databases"));
        QCOMPARE(
            model(ui<QTableView>("tableTopTablesDb"))->headerData(2, Qt::Horizontal).toString(),
            st("pg_rows_changed"));
        QCOMPARE(model(ui<QTableView>("tableTopDbDb"))->headerData(2, Qt::Horizontal).toString(),
                 st("pg_transactions"));
        QCOMPARE(
            model(ui<QTableView>("tableProcessesDb"))->headerData(4, Qt::Horizontal).toString(),
            st("pg_state"));
        QCOMPARE(ui<QLabel>("statAvg")->toolTip(), st("pg_server_scope"));
        QCOMPARE(ui<QTableView>("tableTopDbDb")->toolTip(), st("pg_server_scope"));
        QVERIFY(barsCarryNumbers());
        QVERIFY(!page()->activityGraph()->isBreakdownVisible());
        QCOMPARE(page()->activityGraph()->caption(), st("pg_transactions_rate"));

        // A language change applies the layout again after the window's own texts.
        f.le->languageChange();
        QCOMPARE(ui<QLabel>("lbHeadAvg")->text(), st("pg_transactions_rate"));
        QCOMPARE(ui<QTabWidget>("tabsTopDb")->tabText(2), st("pg_tables"));

        setEngine(Engine::MySQL);
        QCOMPARE(ui<QLabel>("lbHeadAvg")->text(), st("stat_avgqueries_str"));
        QCOMPARE(ui<GraphStatistics>("graphDbQueries")->caption(), st("queries_graph_str"));
        QVERIFY(ui<GraphStatistics>("graphDbUpload")->isEnabled());
        QVERIFY(ui<GraphStatistics>("graphDbDownload")->isEnabled());
        QCOMPARE(ui<GraphStatistics>("graphDbUpload")->toolTip(), QString());
        QCOMPARE(ui<GraphStatistics>("graphDbUpload")->caption(), st("upload_graph_str"));
        QVERIFY(ui<QTabWidget>("tabsTopDb")->isTabEnabled(1));
        QVERIFY(ui<QTabWidget>("tabsTopDb")->isTabEnabled(4));
        QCOMPARE(ui<QTabWidget>("tabsTopDb")->tabToolTip(4), QString());
        QCOMPARE(ui<QTabWidget>("tabsTopDb")->tabText(2), st("tables_db_group"));
        QCOMPARE(ui<QTabWidget>("tabsTopDb")->tabText(3), st("databases_db_group"));
        QCOMPARE(
            model(ui<QTableView>("tableTopTablesDb"))->headerData(2, Qt::Horizontal).toString(),
            st("count_col"));
        QCOMPARE(
            model(ui<QTableView>("tableProcessesDb"))->headerData(4, Qt::Horizontal).toString(),
            st("command_col"));
        QCOMPARE(ui<QLabel>("statAvg")->toolTip(), QString());
        // The MySQL counts show their numbers over the bars as well.
        QVERIFY(barsCarryNumbers());
        QVERIFY(page()->activityGraph()->isBreakdownVisible());
        QCOMPARE(ui<GraphStatistics>("graphDbQueries")->unitText(), QStringLiteral("queries/s"));
        QCOMPARE(page()->activityGraph()->unitText(), QStringLiteral("queries/s"));
    }

    void mySqlStatistics()
    {
        setEngine(Engine::MariaDB);
        startCapturing();
        feed(mysqlStatistics(2 * 86400 + 3 * 3600 + 4 * 60, {12.25, 10, 1, 1, 0, 0.25},
                             {12, 3, 4.5, 6.5}, QStringLiteral("PostgreSQL-like 10.11")));
        QCOMPARE(ui<QLabel>("statUptime")->text(), QStringLiteral("2d 03:04:00"));
        QCOMPARE(ui<QLabel>("statAvg")->text(), QLocale::system().toString(12.25, 'f', 1));
        QCOMPARE(ui<QLabel>("lbDbVersion")->toolTip(), QStringLiteral("PostgreSQL-like 10.11"));
        QCOMPARE(samplesOf(page()->activityGraph()), 1);
        QCOMPARE(page()->activityGraph()->caption(), st("stat_schedule_str"));
        QCOMPARE(values(ui<GraphStatistics>("graphDbQueries")), (QList<double> {12}));
        QCOMPARE(values(ui<GraphStatistics>("graphDbConnect")), (QList<double> {3}));
        QCOMPARE(values(ui<GraphStatistics>("graphDbUpload")), (QList<double> {4.5}));
        QCOMPARE(values(ui<GraphStatistics>("graphDbDownload")), (QList<double> {6.5}));

        // A MySQL profile keeps a "PostgreSQL " prefix: only a PostgreSQL profile strips it.
        feed(mysqlUnavailable(QStringLiteral("PostgreSQL 15.5")));
        QCOMPARE(ui<QLabel>("lbDbVersion")->text(), QStringLiteral("PostgreSQL 15.5"));
        QCOMPARE(ui<QLabel>("statUptime")->text(), QStringLiteral("None"));
        QCOMPARE(ui<QLabel>("statAvg")->text(), QStringLiteral("None"));
        // No activity rates: the graph empties and says the statistics are unavailable.
        QCOMPARE(samplesOf(page()->activityGraph()), 0);
        QCOMPARE(page()->activityGraph()->caption(), st("stat_shedule_no_status_str"));
        QCOMPARE(samplesOf(ui<GraphStatistics>("graphDbQueries")), 1);

        // Every gauge feeds its card; a sample without a version shows the placeholder.
        feed(mysqlStatistics(300, {1, 0, 0, 0, 0, 1}, {7, 2, 0, 0.5}, QString()));
        QCOMPARE(values(ui<GraphStatistics>("graphDbQueries")), (QList<double> {12, 7}));
        QCOMPARE(values(ui<GraphStatistics>("graphDbConnect")), (QList<double> {3, 2}));
        QCOMPARE(values(ui<GraphStatistics>("graphDbUpload")), (QList<double> {4.5, 0}));
        QCOMPARE(values(ui<GraphStatistics>("graphDbDownload")), (QList<double> {6.5, 0.5}));
        QCOMPARE(ui<QLabel>("lbDbVersion")->text(), QStringLiteral("None"));
        QCOMPARE(ui<QLabel>("lbDbVersion")->toolTip(), QString());
    }

    // Regression: the monitor's statement TOP (and its process list) sorted by the highlighted
    // HTML of the statements: "SELECT 1", coloured, began with a tag and sorted before "A = 1".
    // Both sort by the statement's plain text, as the other statement tables do.
    void monitorStatementsSortByPlainText()
    {
        setEngine(Engine::MariaDB);
        startCapturing();
        MonitorSnapshot sample
            = mysqlStatistics(300, {1, 0, 0, 0, 0, 1}, {7, 2, 0, 0.5}, QStringLiteral("10.11"));
        auto& body = std::get<MysqlMonitorBody>(sample.body);
        qint64 id = 0;
        for (const char* info : {"SELECT 1", "A = 1", "  b = 2", "(SELECT 3)"})
            body.processes.append({++id, QStringLiteral("app"), QStringLiteral("localhost"),
                                   QStringLiteral("shop"), QStringLiteral("Query"), 1, QString(),
                                   QString::fromLatin1(info)});
        feed(sample);
        const QStringList plainOrder = {"(SELECT 3)", "A = 1", "SELECT 1", "b = 2"};
        for (const auto& [name, column] :
             {std::pair("tableTopQueriesDb", 2), std::pair("tableProcessesDb", 6)}) {
            QTableView* view = ui<QTableView>(name);
            view->sortByColumn(column, Qt::AscendingOrder);
            QStringList shown;
            for (int r = 0; r < view->model()->rowCount(); ++r) {
                QTextDocument document;
                document.setHtml(view->model()->index(r, column).data().toString());
                shown << document.toPlainText();
            }
            QCOMPARE(shown, plainOrder);
        }
    }

    void versionShownWhole_data()
    {
        QTest::addColumn<Engine>("dbType");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("shown");
        QTest::newRow("MariaDB") << Engine::MariaDB
                                 << "10.11.6-MariaDB-0+deb12u1 (debian-linux-gnu)"
                                 << "10.11.6-MariaDB-0+deb12u1 (debian-linux-gnu)";
        QTest::newRow("MySQL") << Engine::MySQL << "8.0.36-0ubuntu0.22.04.1 (Linux)"
                               << "8.0.36-0ubuntu0.22.04.1 (Linux)";
        QTest::newRow("PostgreSQL")
            << Engine::PostgreSQL
            << "PostgreSQL 15.5 (Debian 15.5-0+deb12u1) on x86_64-pc-linux-gnu, compiled by gcc "
               "(Debian 12.2.0-14) 12.2.0, 64-bit"
            << "15.5 (Debian 15.5-0+deb12u1) on x86_64-pc-linux-gnu, compiled by gcc (Debian "
               "12.2.0-14) 12.2.0, 64-bit";
    }

    // The version was elided to the label's width, which followed its own elided text: a few
    // characters and "..." for good.
    void versionShownWhole()
    {
        QFETCH(Engine, dbType);
        QFETCH(QString, version);
        QFETCH(QString, shown);
        setEngine(dbType);
        startCapturing();
        if (dbType == Engine::PostgreSQL) {
            QJsonObject snapshot = fixture("pg_snapshot.json");
            snapshot.insert(QStringLiteral("version"), version);
            feed(snapshot);
        } else {
            feed(mysqlStatistics(300, {1, 0, 0, 0, 0, 1}, {1, 2, 0, 0}, version));
        }
        QCoreApplication::processEvents();
        QLabel* label = ui<QLabel>("lbDbVersion");
        QCOMPARE(label->text(), shown);
        QCOMPARE(label->toolTip(), version);
        QVERIFY(label->isVisible());
        // Tall enough for its lines at its width, and inside the sidebar's group.
        QVERIFY(label->height() >= label->heightForWidth(label->width()));
        QWidget* group = ui<QGroupBox>("lbl1");
        const QRect box(label->mapTo(group, QPoint(0, 0)), label->size());
        QVERIFY(group->contentsRect().contains(box));
        const QFontMetrics metrics(label->font());
        for (const QString& word : shown.split(QLatin1Char(' ')))
            QVERIFY2(metrics.horizontalAdvance(word) <= label->contentsRect().width(),
                     qPrintable(word));
    }

    void mySqlVersionOfAPostgresProfileIsStripped()
    {
        setEngine(Engine::PostgreSQL);
        startCapturing();
        feed(mysqlUnavailable(QStringLiteral("PostgreSQL 15.5")));
        QCOMPARE(ui<QLabel>("lbDbVersion")->text(), QStringLiteral("15.5"));
        QCOMPARE(ui<QLabel>("lbDbVersion")->toolTip(), QStringLiteral("PostgreSQL 15.5"));
    }

    // The window's own timer ticks the cards once a second, profiling or not; with nothing
    // counted each tick is a 0. How much each point is (the totals' growth) is TotalsGrowth's.
    void profilerCardsTickWithoutProfiling()
    {
        QVERIFY(!profiling());
        const auto* timer = ui<QTimer>("graphTimer");
        QVERIFY(timer);
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 1000);
        QTRY_VERIFY_WITH_TIMEOUT(samplesOf(ui<GraphStatistics>("graphProfConnect")) >= 2, 5000);
        for (const char* name :
             {"graphProfConnect", "graphProfQueries", "graphProfUpload", "graphProfDownload"})
            QCOMPARE(values(ui<GraphStatistics>(name)).mid(0, 2), (QList<double> {0, 0}));
    }

    void profilerActivityOnlyWhileCapturing()
    {
        f.window->updateProfilerActivity({1, 1, 0, 0, 0, 0});
        QCOMPARE(samplesOf(profilerGraph()), 0);
        startCapturing();
        f.window->updateProfilerActivity({3, 1, 1, 1, 0, 0});
        QCOMPARE(samplesOf(profilerGraph()), 1);
        // Each rate in its own series, in the graph's order.
        QCOMPARE(profilerGraph()->history().last().values, (QList<double> {3, 1, 1, 1, 0, 0}));
        f.window->updateProfilerActivity({6, 1, 2, 0, 3, 0});
        QCOMPARE(profilerGraph()->history().last().values, (QList<double> {6, 1, 2, 0, 3, 0}));
        // Stopping freezes the graph.
        f.window->onClickStartBtn();
        f.window->updateProfilerActivity({3, 1, 1, 1, 0, 0});
        QCOMPARE(samplesOf(profilerGraph()), 2);
    }
};

QTEST_MAIN(tst_DatabaseMonitorPage)
#include "tst_databasemonitorpage.moc"
