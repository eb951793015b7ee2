#include "app/databasemonitorpage.h"
#include "app/graphstatistics.h"
#include "app/mainwindow.h"
#include "app/plottermoved.h"
#include "look/styleengine.h"
#include "look/tablebuttondelegate.h"
#include "settings/languageengine.h"
#include "settings/settings.h"
#include "support/modaldriver.h"
#include "support/monitorfixtures.h"
#include "ui_mainwindow.h"

#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QLabel>
#include <QLocale>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <limits>
#include <memory>

// The statistics pages of a real main window (its form, texts and settings on a temporary data
// directory), fed as the proxy feeds them.
class tst_DatabaseMonitorPage : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dataDir;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<languageEngine> le;
    std::unique_ptr<StyleEngine> se;
    std::unique_ptr<MainWindow> window;

    static QJsonObject fixture(const char* name)
    {
        QFile file(QStringLiteral(TESSIVO_TEST_DATA_DIR "/monitor/") + QLatin1String(name));
        if (!file.open(QIODevice::ReadOnly))
            qFatal("missing fixture %s", name);
        return QJsonDocument::fromJson(file.readAll()).object();
    }
    QString st(const char* key) const { return le->statistics(QLatin1String(key)); }
    static QStandardItemModel* model(QTableView* view)
    {
        return qobject_cast<QStandardItemModel*>(view->model());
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

    DatabaseMonitorPage* page() const { return window->monitorPage; }
    // The value bars of a monitor TOP table: the statements' count is column 4, the tables' and
    // databases' column 2.
    TableButtonDelegate* bars(QTableView* view) const
    {
        const int column = view == ui()->tableTopQueriesDb ? 4 : 2;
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
             {ui()->tableTopQueriesDb, ui()->tableTopTablesDb, ui()->tableTopDbDb}) {
            const TableButtonDelegate* delegate = bars(view);
            if (!delegate || !delegate->drawText)
                return false;
        }
        return true;
    }
    Ui_MainWindow* ui() const { return window->ui.get(); }

    void setEngine(Engine dbType)
    {
        settings->current()->dbType = dbType;
        window->settingsUpdate();
    }
    // Profiling on, as the start button turns it on; the monitor tab shown and laid out, so the
    // version label has its real width.
    void startCapturing()
    {
        window->resize(1400, 900);
        window->show();
        window->showDatabaseMonitor();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QCoreApplication::processEvents();
        window->onClickStartBtn();
        QVERIFY(window->capturing);
    }

private slots:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(QStringLiteral("Tessivo 5"));
        QCoreApplication::setOrganizationName(QStringLiteral("Orvo"));
        QLocale::setDefault(QLocale::c());
    }

    void init()
    {
        failOnUnexpectedWarnings();
        dataDir = std::make_unique<QTemporaryDir>();
        QVERIFY(dataDir->isValid());
        qputenv("ORVO_PROFILE_DATA_DIR", QFile::encodeName(dataDir->path()));
        settings = std::make_unique<Settings>();
        le = std::make_unique<languageEngine>(settings.get());
        QVERIFY(le->loadLanguage(QStringLiteral("english")));
        QVERIFY(st("pg_restricted") != QLatin1String("no_translate"));
        se = std::make_unique<StyleEngine>();
        window = std::make_unique<MainWindow>(le.get(), se.get(), settings.get(), nullptr,
                                              QGuiApplication::clipboard());
    }

    void cleanup()
    {
        window.reset();
        se.reset();
        le.reset();
        settings.reset();
        dataDir.reset();
        qunsetenv("ORVO_PROFILE_DATA_DIR");
    }

    void graphsAreCreatedInTheirFrames()
    {
        PlotterMoved* db = page()->activityGraph();
        PlotterMoved* prof = window->profilerActivityGraph;
        QVERIFY(db && prof);
        QCOMPARE(db->objectName(), QStringLiteral("databaseActivityGraph"));
        QCOMPARE(prof->objectName(), QStringLiteral("profilerActivityGraph"));
        QCOMPARE(db->parentWidget(), ui()->frame_2);
        QCOMPARE(prof->parentWidget(), ui()->frame_4);
        QCOMPARE(db->baseTop(), 20.0);
        // No statistics arrived yet: the window's texts leave the "not available" title.
        QCOMPARE(db->caption(), st("stat_shedule_no_status_str"));
        QCOMPARE(db->seriesName(4), st("stat_shedule_other_str"));
        QCOMPARE(prof->caption(), le->flow(QStringLiteral("stat_schedule_str")));
        QCOMPARE(prof->seriesName(4), le->flow(QStringLiteral("stat_shedule_other_str")));
        for (GraphStatistics* card :
             {ui()->graphDbConnect, ui()->graphDbQueries, ui()->graphDbUpload,
              ui()->graphDbDownload, ui()->graphProfConnect, ui()->graphProfQueries,
              ui()->graphProfUpload, ui()->graphProfDownload})
            QCOMPARE(card->minimumHeight(), 88);
        // Every traffic card in the program's one unit of data.
        for (GraphStatistics* card : {ui()->graphProfUpload, ui()->graphProfDownload,
                                      ui()->graphDbUpload, ui()->graphDbDownload})
            QCOMPARE(card->unitText(), QStringLiteral("KiB/s"));
        QCOMPARE(ui()->graphDbQueries->unitText(), QStringLiteral("queries/s"));
        QCOMPARE(ui()->graphDbDownload->currentMetric(), GraphStatistics::download);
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
        window->postgresStatisticsUpdate(monitorSnapshotFromJson(fixture("pg_snapshot.json")));
        QCOMPARE(ui()->statUptime->text(), QStringLiteral("0d 00:00:59"));
        QCOMPARE(ui()->statAvg->text(), QLocale::system().toString(12.34, 'f', 1));
        // The version loses its "PostgreSQL " prefix and is elided to the label; the tooltip
        // keeps it whole.
        const QString version = ui()->lbDbVersion->text();
        QVERIFY2(!version.startsWith(QLatin1String("PostgreSQL")), qPrintable(version));
        QVERIFY2(version.startsWith(QLatin1String("15")), qPrintable(version));
        QCOMPARE(ui()->lbDbVersion->toolTip(),
                 QStringLiteral("PostgreSQL 15.5 (Debian 15.5-0+deb12u1) on x86_64-pc-linux-gnu"));
        QCOMPARE(values(ui()->graphDbQueries), (QList<double> {12.34}));
        QCOMPARE(values(ui()->graphDbConnect), (QList<double> {3}));
        PlotterMoved* graph = page()->activityGraph();
        QCOMPARE(samplesOf(graph), 1);
        QCOMPARE(graph->history().last().values, (QList<double> {12.34, 0, 0, 0, 0, 0}));
        QVERIFY(!graph->isBreakdownVisible());
        QCOMPARE(graph->caption(), st("pg_transactions_rate"));
        QCOMPARE(graph->unitText(), QStringLiteral("transactions/s"));
        QCOMPARE(ui()->graphDbQueries->caption(), st("pg_transactions_rate"));
        QCOMPARE(ui()->graphDbQueries->unitText(), QStringLiteral("transactions/s"));

        QStandardItemModel* processes = model(ui()->tableProcessesDb);
        QVERIFY(processes);
        QCOMPARE(processes->rowCount(), 2);
        QCOMPARE(processes->item(0, 0)->data(Qt::EditRole).toInt(), 4242);
        QCOMPARE(processes->item(0, 4)->text(), QStringLiteral("active"));
        QCOMPARE(processes->item(0, 6)->data(Qt::ToolTipRole).toString(),
                 QStringLiteral("SELECT pg_sleep(5)"));
        QCOMPARE(processes->item(0, 6)->text(),
                 window->toHighlightText(QStringLiteral("SELECT pg_sleep(5)")));
        // A statement the monitoring user may not see: the server sends null.
        QCOMPARE(processes->item(1, 6)->data(Qt::ToolTipRole).toString(), st("pg_restricted"));
        QCOMPARE(processes->item(1, 6)->text(), window->toHighlightText(st("pg_restricted")));
        QVERIFY(processes->item(1, 5)->text().isEmpty());

        QStandardItemModel* tables = model(ui()->tableTopTablesDb);
        QCOMPARE(tables->rowCount(), 2);
        QCOMPARE(tables->item(0, 0)->data(Qt::EditRole).toInt(), 1);
        QCOMPARE(tables->item(1, 0)->data(Qt::EditRole).toInt(), 2);
        QCOMPARE(tables->item(0, 1)->text(), QStringLiteral("public.orders"));
        QCOMPARE(tables->item(0, 2)->data(Qt::EditRole).toLongLong(), 1200);
        // A count that is not decimal text counts as 0.
        QCOMPARE(tables->item(1, 2)->data(Qt::EditRole).toLongLong(), 0);
        QCOMPARE(barMax(ui()->tableTopTablesDb), 1200.0);
        // No databases: the bar maximum is 1.
        QCOMPARE(model(ui()->tableTopDbDb)->rowCount(), 0);
        QCOMPARE(barMax(ui()->tableTopDbDb), 1.0);
        QCOMPARE(ui()->tableTopTablesDb->toolTip(), st("pg_table_scope") + QLatin1Char('\n'));
    }

    void secondSnapshotReplacesTheRows()
    {
        setEngine(Engine::PostgreSQL);
        startCapturing();
        window->postgresStatisticsUpdate(monitorSnapshotFromJson(fixture("pg_snapshot.json")));
        window->postgresStatisticsUpdate(monitorSnapshotFromJson(fixture("pg_day.json")));
        QCOMPARE(ui()->statUptime->text(), QStringLiteral("1d 00:00:00"));
        QCOMPARE(ui()->statAvg->text(), QStringLiteral("None"));
        // A process row of two values leaves the other cells empty.
        QStandardItemModel* processes = model(ui()->tableProcessesDb);
        QCOMPARE(processes->rowCount(), 1);
        QCOMPARE(processes->item(0, 1)->text(), QStringLiteral("u"));
        QVERIFY(processes->item(0, 6)->text().isEmpty());
        QCOMPARE(model(ui()->tableTopDbDb)->rowCount(), 2);
        QCOMPARE(model(ui()->tableTopDbDb)->item(0, 2)->data(Qt::EditRole).toLongLong(), 77);
        QCOMPARE(barMax(ui()->tableTopDbDb), 77.0);
        QCOMPARE(barMax(ui()->tableTopTablesDb), 1.0);
        QCOMPARE(model(ui()->tableTopTablesDb)->rowCount(), 0);
        // The version keeps the label short: "PostgreSQL " removed.
        QCOMPARE(ui()->lbDbVersion->text(), QStringLiteral("15.5"));
    }

    void unavailableServer()
    {
        setEngine(Engine::PostgreSQL);
        startCapturing();
        window->postgresStatisticsUpdate(monitorSnapshotFromJson(fixture("pg_snapshot.json")));
        window->postgresStatisticsUpdate(monitorSnapshotFromJson(fixture("pg_unavailable.json")));
        QCOMPARE(ui()->statUptime->text(), QStringLiteral("None"));
        QCOMPARE(ui()->statAvg->text(), QStringLiteral("None"));
        QCOMPARE(ui()->statAvg->toolTip(), QStringLiteral("connection refused"));
        QCOMPARE(model(ui()->tableProcessesDb)->rowCount(), 0);
        QCOMPARE(model(ui()->tableTopTablesDb)->rowCount(), 0);
        QCOMPARE(ui()->tableTopTablesDb->toolTip(),
                 st("pg_table_scope")
                     + QStringLiteral("\npermission denied for table pg_stat_user_tables"));
        // The graphs get nothing from an unavailable snapshot.
        QCOMPARE(samplesOf(ui()->graphDbConnect), 1);
        QCOMPARE(samplesOf(page()->activityGraph()), 1);
        // An empty version leaves the label as it was.
        QVERIFY(ui()->lbDbVersion->toolTip().startsWith(QLatin1String("PostgreSQL 15.5")));
    }

    void droppedWhenNotCapturingOrNotPostgres()
    {
        setEngine(Engine::PostgreSQL);
        const QString before = ui()->statUptime->text();
        window->postgresStatisticsUpdate(monitorSnapshotFromJson(fixture("pg_snapshot.json")));
        window->serverStatisticUpdate(QStringLiteral("1 day 02:03"), {1, 1, 0, 0, 0, 0}, {},
                                      {1, 2, 3, 4}, QStringLiteral("10.11.6-MariaDB"));
        window->updateProfilerActivity({1, 1, 0, 0, 0, 0});
        QCOMPARE(ui()->statUptime->text(), before);
        QCOMPARE(samplesOf(page()->activityGraph()), 0);
        QCOMPARE(samplesOf(window->profilerActivityGraph), 0);
        QCOMPARE(samplesOf(ui()->graphDbConnect), 0);

        // PostgreSQL statistics while a MySQL profile is current.
        setEngine(Engine::MariaDB);
        startCapturing();
        window->postgresStatisticsUpdate(monitorSnapshotFromJson(fixture("pg_snapshot.json")));
        QCOMPARE(ui()->statUptime->text(), before);
        QCOMPARE(model(ui()->tableProcessesDb)->rowCount(), 0);
    }

    void rateUnavailable()
    {
        setEngine(Engine::PostgreSQL);
        startCapturing();
        QJsonObject snapshot = fixture("pg_snapshot.json");
        snapshot.insert(QStringLiteral("rateAvailable"), false);
        window->postgresStatisticsUpdate(monitorSnapshotFromJson(snapshot));
        QCOMPARE(ui()->statAvg->text(), QStringLiteral("None"));
        // Neither the card nor the graph gets a point; the header says why.
        QCOMPARE(samplesOf(ui()->graphDbQueries), 0);
        QCOMPARE(samplesOf(page()->activityGraph()), 0);
        QCOMPARE(samplesOf(ui()->graphDbConnect), 1);
        QCOMPARE(ui()->graphDbQueries->caption(),
                 st("pg_transactions_rate") + QStringLiteral(": None"));
    }

    void postgresLayoutThenBackToMySql()
    {
        QCOMPARE(ui()->lbHeadAvg->text(), st("stat_avgqueries_str"));
        setEngine(Engine::PostgreSQL);
        QCOMPARE(ui()->lbHeadAvg->text(), st("pg_transactions_rate"));
        QCOMPARE(ui()->graphDbQueries->caption(), st("pg_transactions_rate"));
        QVERIFY(!ui()->graphDbUpload->isEnabled());
        QVERIFY(!ui()->graphDbDownload->isEnabled());
        QCOMPARE(ui()->graphDbUpload->toolTip(), st("pg_network_unavailable"));
        QCOMPARE(ui()->graphDbDownload->caption(), st("pg_network_unavailable"));
        QVERIFY(!ui()->tabsTopDb->isTabEnabled(1));
        QVERIFY(!ui()->tabsTopDb->isTabEnabled(4));
        QCOMPARE(ui()->tabsTopDb->tabToolTip(1), st("pg_statement_unavailable"));
        QCOMPARE(ui()->tabsTopDb->tabText(2), st("pg_tables"));
        QCOMPARE(ui()->tabsTopDb->tabText(3), st("pg_databases"));
        QCOMPARE(model(ui()->tableTopTablesDb)->headerData(2, Qt::Horizontal).toString(),
                 st("pg_rows_changed"));
        QCOMPARE(model(ui()->tableTopDbDb)->headerData(2, Qt::Horizontal).toString(),
                 st("pg_transactions"));
        QCOMPARE(model(ui()->tableProcessesDb)->headerData(4, Qt::Horizontal).toString(),
                 st("pg_state"));
        QCOMPARE(ui()->statAvg->toolTip(), st("pg_server_scope"));
        QCOMPARE(ui()->tableTopDbDb->toolTip(), st("pg_server_scope"));
        QVERIFY(barsCarryNumbers());
        QVERIFY(!page()->activityGraph()->isBreakdownVisible());
        QCOMPARE(page()->activityGraph()->caption(), st("pg_transactions_rate"));

        // A language change applies the layout again after the window's own texts.
        le->languageChange();
        QCOMPARE(ui()->lbHeadAvg->text(), st("pg_transactions_rate"));
        QCOMPARE(ui()->tabsTopDb->tabText(2), st("pg_tables"));

        setEngine(Engine::MySQL);
        QCOMPARE(ui()->lbHeadAvg->text(), st("stat_avgqueries_str"));
        QCOMPARE(ui()->graphDbQueries->caption(), st("queries_graph_str"));
        QVERIFY(ui()->graphDbUpload->isEnabled());
        QVERIFY(ui()->graphDbDownload->isEnabled());
        QCOMPARE(ui()->graphDbUpload->toolTip(), QString());
        QCOMPARE(ui()->graphDbUpload->caption(), st("upload_graph_str"));
        QVERIFY(ui()->tabsTopDb->isTabEnabled(1));
        QVERIFY(ui()->tabsTopDb->isTabEnabled(4));
        QCOMPARE(ui()->tabsTopDb->tabToolTip(4), QString());
        QCOMPARE(ui()->tabsTopDb->tabText(2), st("tables_db_group"));
        QCOMPARE(ui()->tabsTopDb->tabText(3), st("databases_db_group"));
        QCOMPARE(model(ui()->tableTopTablesDb)->headerData(2, Qt::Horizontal).toString(),
                 st("count_col"));
        QCOMPARE(model(ui()->tableProcessesDb)->headerData(4, Qt::Horizontal).toString(),
                 st("command_col"));
        QCOMPARE(ui()->statAvg->toolTip(), QString());
        // The MySQL counts show their numbers over the bars as well.
        QVERIFY(barsCarryNumbers());
        QVERIFY(page()->activityGraph()->isBreakdownVisible());
        QCOMPARE(ui()->graphDbQueries->unitText(), QStringLiteral("queries/s"));
        QCOMPARE(page()->activityGraph()->unitText(), QStringLiteral("queries/s"));
    }

    void mySqlStatistics()
    {
        setEngine(Engine::MariaDB);
        startCapturing();
        window->serverStatisticUpdate(QStringLiteral("2 days 03:04"), {12.25, 10, 1, 1, 0, 0.25},
                                      {}, {12, 3, 4.5, 6.5},
                                      QStringLiteral("PostgreSQL-like 10.11"));
        QCOMPARE(ui()->statUptime->text(), QStringLiteral("2 days 03:04"));
        QCOMPARE(ui()->statAvg->text(), QLocale::system().toString(12.25, 'f', 1));
        QCOMPARE(ui()->lbDbVersion->toolTip(), QStringLiteral("PostgreSQL-like 10.11"));
        QCOMPARE(samplesOf(page()->activityGraph()), 1);
        QCOMPARE(page()->activityGraph()->caption(), st("stat_schedule_str"));
        QCOMPARE(values(ui()->graphDbQueries), (QList<double> {12}));
        QCOMPARE(values(ui()->graphDbConnect), (QList<double> {3}));
        QCOMPARE(values(ui()->graphDbUpload), (QList<double> {4.5}));
        QCOMPARE(values(ui()->graphDbDownload), (QList<double> {6.5}));

        // A MySQL profile keeps a "PostgreSQL " prefix: only a PostgreSQL profile strips it.
        window->serverStatisticUpdate(QStringLiteral("None"), {}, {}, {},
                                      QStringLiteral("PostgreSQL 15.5"));
        QCOMPARE(ui()->lbDbVersion->text(), QStringLiteral("PostgreSQL 15.5"));
        QCOMPARE(ui()->statUptime->text(), QStringLiteral("None"));
        QCOMPARE(ui()->statAvg->text(), QStringLiteral("None"));
        // No activity rates: the graph empties and says the statistics are unavailable.
        QCOMPARE(samplesOf(page()->activityGraph()), 0);
        QCOMPARE(page()->activityGraph()->caption(), st("stat_shedule_no_status_str"));
        QCOMPARE(samplesOf(ui()->graphDbQueries), 1);

        // A short gauge list feeds only the cards it reaches.
        window->serverStatisticUpdate(QStringLiteral("0 days 00:05"), {1, 0, 0, 0, 0, 1}, {},
                                      {7, 2}, QStringLiteral("None"));
        QCOMPARE(values(ui()->graphDbQueries), (QList<double> {12, 7}));
        QCOMPARE(values(ui()->graphDbConnect), (QList<double> {3, 2}));
        QCOMPARE(samplesOf(ui()->graphDbUpload), 1);
        QCOMPARE(ui()->lbDbVersion->text(), QStringLiteral("None"));
        QCOMPARE(ui()->lbDbVersion->toolTip(), QString());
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
            window->postgresStatisticsUpdate(monitorSnapshotFromJson(snapshot));
        } else {
            window->serverStatisticUpdate(QStringLiteral("0 days 00:05"), {1, 0, 0, 0, 0, 1}, {},
                                          {1, 2, 0, 0}, version);
        }
        QCoreApplication::processEvents();
        QLabel* label = ui()->lbDbVersion;
        QCOMPARE(label->text(), shown);
        QCOMPARE(label->toolTip(), version);
        QVERIFY(label->isVisible());
        // Tall enough for its lines at its width, and inside the sidebar's group.
        QVERIFY(label->height() >= label->heightForWidth(label->width()));
        QWidget* group = ui()->lbl1;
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
        window->serverStatisticUpdate(QStringLiteral("None"), {}, {}, {},
                                      QStringLiteral("PostgreSQL 15.5"));
        QCOMPARE(ui()->lbDbVersion->text(), QStringLiteral("15.5"));
        QCOMPARE(ui()->lbDbVersion->toolTip(), QStringLiteral("PostgreSQL 15.5"));
    }

    void profilerCardsTickWithoutProfiling()
    {
        QVERIFY(!window->capturing);
        window->updateProfilerGraphs();
        window->updateProfilerGraphs();
        QCOMPARE(values(ui()->graphProfConnect), (QList<double> {0, 0}));
        QCOMPARE(values(ui()->graphProfQueries), (QList<double> {0, 0}));
        QCOMPARE(values(ui()->graphProfUpload), (QList<double> {0, 0}));
        QCOMPARE(values(ui()->graphProfDownload), (QList<double> {0, 0}));
        // The window's own timer drives them.
        QVERIFY(window->graphTimer.isActive());
        QCOMPARE(window->graphTimer.interval(), 1000);
        QTRY_VERIFY_WITH_TIMEOUT(samplesOf(ui()->graphProfConnect) >= 3, 5000);
    }

    void profilerCardsShowPerSecondDifferences()
    {
        window->addProfilerPoints(0, 100, 1000.0, 10.0);
        window->addProfilerPoints(0, 115, 1120.5, 13.25);
        QCOMPARE(ui()->graphProfQueries->history().last().value, 15.0);
        QCOMPARE(ui()->graphProfUpload->history().last().value, 120.5);
        QCOMPARE(ui()->graphProfDownload->history().last().value, 3.25);
        QCOMPARE(window->previousTotals, (QList<double> {115, 1120.5, 13.25}));
    }

    // Totals that went down used to show as a negative (or, for the statement count, wrapped
    // around) rate; such a tick now pushes no point and the next one counts from the new total.
    void profilerTotalsGoingDownPushNoPoint()
    {
        window->addProfilerPoints(0, 500, 50.0, 5.0);
        window->addProfilerPoints(0, 3, 1.0, 0.5);
        QCOMPARE(values(ui()->graphProfQueries), (QList<double> {500}));
        QCOMPARE(values(ui()->graphProfUpload), (QList<double> {50}));
        QCOMPARE(values(ui()->graphProfDownload), (QList<double> {5}));
        QCOMPARE(samplesOf(ui()->graphProfConnect), 2);
        window->addProfilerPoints(0, 10, 2.0, 0.75);
        QCOMPARE(ui()->graphProfQueries->history().last().value, 7.0);
        QCOMPARE(ui()->graphProfDownload->history().last().value, 0.25);
    }

    void profilerActivityOnlyWhileCapturing()
    {
        window->updateProfilerActivity({1, 1, 0, 0, 0, 0});
        QCOMPARE(samplesOf(window->profilerActivityGraph), 0);
        startCapturing();
        window->updateProfilerActivity({1, 1, 0, 0, 0});
        window->updateProfilerActivity({1, 1, 0, 0, 0, 0, 0});
        QCOMPARE(samplesOf(window->profilerActivityGraph), 0);
        window->updateProfilerActivity({3, 1, 1, 1, 0, 0});
        QCOMPARE(samplesOf(window->profilerActivityGraph), 1);
        // Stopping freezes the graph.
        window->onClickStartBtn();
        window->updateProfilerActivity({3, 1, 1, 1, 0, 0});
        QCOMPARE(samplesOf(window->profilerActivityGraph), 1);
    }
};

QTEST_MAIN(tst_DatabaseMonitorPage)
#include "tst_databasemonitorpage.moc"
