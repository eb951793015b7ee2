#include "app/databasemonitorpage.h"
#include "app/graphstatistics.h"
#include "app/plottermoved.h"
#include "settings/languageengine.h"

#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QLocale>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

#include <limits>

class tst_DatabaseMonitorPage : public QObject
{
    Q_OBJECT

    // The shipped English texts, as the program reads them beside itself.
    languageEngine* le = nullptr;

    static QJsonObject fixture(const char* name)
    {
        QFile file(QStringLiteral(TESSIVO_TEST_DATA_DIR "/monitor/") + QLatin1String(name));
        if (!file.open(QIODevice::ReadOnly))
            qFatal("missing fixture %s", name);
        return QJsonDocument::fromJson(file.readAll()).object();
    }
    static QString st(languageEngine* engine, const char* key)
    {
        return engine->statistics(QLatin1String(key));
    }
    static QStandardItemModel* model(QTableView* view)
    {
        return qobject_cast<QStandardItemModel*>(view->model());
    }
    static qsizetype samplesOf(const GraphStatistics* card) { return card->samples.size(); }
    static qsizetype samplesOf(const PlotterMoved* graph) { return graph->samples.size(); }

    // A PostgreSQL page, shown at a size that leaves the version label room.
    std::unique_ptr<DatabaseMonitorPage> postgresPage()
    {
        auto page = std::make_unique<DatabaseMonitorPage>(le);
        page->setDbType(3);
        page->setCapturing(true);
        page->configurePostgresMonitor();
        page->resize(1100, 800);
        page->show();
        return page;
    }

private slots:
    void initTestCase()
    {
        QLocale::setDefault(QLocale::c());
        le = new languageEngine(nullptr, this);
        QVERIFY(le->loadLanguage(QStringLiteral("english")));
        QVERIFY(st(le, "pg_restricted") != QLatin1String("no_translate"));
    }

    void uptimeText_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("59") << 59.0 << "0d 00:00:59";
        QTest::newRow("86400") << 86400.0 << "1d 00:00:00";
        QTest::newRow("1d 02:03:04") << 93784.9 << "1d 02:03:04";
        QTest::newRow("negative") << -5.0 << "0d 00:00:00";
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << "0d 00:00:00";
        QTest::newRow("huge") << 1e300 << "106481481481481d 11:33:20";
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity()
                                  << "106481481481481d 11:33:20";
    }

    void uptimeText()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(postgresUptimeText(seconds), text);
    }

    void postgresSnapshot()
    {
        auto page = postgresPage();
        page->postgresStatisticsUpdate(fixture("pg_snapshot.json"));
        QCOMPARE(page->statUptime->text(), QStringLiteral("0d 00:00:59"));
        QCOMPARE(page->statAvg->text(), QLocale::system().toString(12.34, 'f', 1));
        // The version loses its "PostgreSQL " prefix and is elided to the label; the tooltip
        // keeps it whole.
        const QString version = page->lbDbVersion->text();
        QVERIFY2(!version.startsWith(QLatin1String("PostgreSQL")), qPrintable(version));
        QVERIFY(version.startsWith(QLatin1String("15.5"))
                || version == QString::fromUtf8("\u2026"));
        QCOMPARE(page->lbDbVersion->toolTip(),
                 QStringLiteral("PostgreSQL 15.5 (Debian 15.5-0+deb12u1) on x86_64-pc-linux-gnu"));
        QCOMPARE(samplesOf(page->graphDbQueries), 1);
        QCOMPARE(page->graphDbQueries->samples.last().value, 12.34);
        QCOMPARE(samplesOf(page->graphDbConnect), 1);
        QCOMPARE(page->graphDbConnect->samples.last().value, 3.0);
        QCOMPARE(samplesOf(page->databaseActivityGraph), 1);
        QCOMPARE(page->databaseActivityGraph->samples.last().values,
                 (QList<double> {12.34, 0, 0, 0, 0, 0}));
        QVERIFY(!page->databaseActivityGraph->breakdownVisible);
        QCOMPARE(page->databaseActivityGraph->title, st(le, "pg_transactions_rate"));
        QCOMPARE(page->graphDbQueries->header, st(le, "pg_transactions_rate"));

        QStandardItemModel* processes = model(page->tableProcessesDb);
        QCOMPARE(processes->rowCount(), 2);
        QCOMPARE(processes->item(0, 0)->data(Qt::EditRole).toInt(), 4242);
        QCOMPARE(processes->item(0, 4)->text(), QStringLiteral("active"));
        QCOMPARE(processes->item(0, 6)->data(Qt::ToolTipRole).toString(),
                 QStringLiteral("SELECT pg_sleep(5)"));
        // A statement the monitoring user may not see.
        QCOMPARE(processes->item(1, 6)->data(Qt::ToolTipRole).toString(), st(le, "pg_restricted"));
        QVERIFY(processes->item(1, 6)->text().contains(st(le, "pg_restricted").toHtmlEscaped()));
        QVERIFY(processes->item(1, 5)->text().isEmpty());

        QStandardItemModel* tables = model(page->tableTopTablesDb);
        QCOMPARE(tables->rowCount(), 2);
        QCOMPARE(tables->item(0, 0)->data(Qt::EditRole).toInt(), 1);
        QCOMPARE(tables->item(1, 0)->data(Qt::EditRole).toInt(), 2);
        QCOMPARE(tables->item(0, 1)->text(), QStringLiteral("public.orders"));
        QCOMPARE(tables->item(0, 2)->data(Qt::EditRole).toLongLong(), 1200);
        QCOMPARE(tables->item(1, 2)->data(Qt::EditRole).toLongLong(), 0);
        QCOMPARE(page->tablesBarMax, 1200.0);
        // No databases: the bar maximum is 1.
        QCOMPARE(model(page->tableTopDbDb)->rowCount(), 0);
        QCOMPARE(page->databasesBarMax, 1.0);
        QCOMPARE(page->tableTopTablesDb->toolTip(), st(le, "pg_table_scope") + QLatin1Char('\n'));
        QCOMPARE(page->graphDbQueries->toolTip(), QString());
    }

    void postgresSnapshotPointsAndHeader()
    {
        auto page = postgresPage();
        page->postgresStatisticsUpdate(fixture("pg_snapshot.json"));
        QCOMPARE(page->graphDbQueries->unitText(), QStringLiteral("transactions/s"));
        QCOMPARE(page->databaseActivityGraph->unitText(), QStringLiteral("transactions/s"));

        page->postgresStatisticsUpdate(fixture("pg_day.json"));
        QCOMPARE(page->statUptime->text(), QStringLiteral("1d 00:00:00"));
        QCOMPARE(page->statAvg->text(), QStringLiteral("None"));
        QCOMPARE(model(page->tableProcessesDb)->rowCount(), 1);
        QCOMPARE(model(page->tableTopDbDb)->rowCount(), 2);
        QCOMPARE(page->databasesBarMax, 77.0);
        QCOMPARE(page->tablesBarMax, 1.0);
    }

    void unavailableServer()
    {
        auto page = postgresPage();
        page->postgresStatisticsUpdate(fixture("pg_snapshot.json"));
        page->postgresStatisticsUpdate(fixture("pg_unavailable.json"));
        QCOMPARE(page->statUptime->text(), QStringLiteral("None"));
        QCOMPARE(page->statAvg->text(), QStringLiteral("None"));
        QCOMPARE(page->statAvg->toolTip(), QStringLiteral("connection refused"));
        QCOMPARE(model(page->tableProcessesDb)->rowCount(), 0);
        QCOMPARE(model(page->tableTopTablesDb)->rowCount(), 0);
        QCOMPARE(page->tableTopTablesDb->toolTip(),
                 st(le, "pg_table_scope")
                     + QStringLiteral("\npermission denied for table pg_stat_user_tables"));
        // An empty version leaves the label as it was.
        QVERIFY(page->lbDbVersion->toolTip().startsWith(QLatin1String("PostgreSQL 15.5")));
    }

    void droppedWhenNotCapturingOrNotPostgres()
    {
        DatabaseMonitorPage page(le);
        page.setDbType(3);
        page.postgresStatisticsUpdate(fixture("pg_snapshot.json"));
        QCOMPARE(page.statUptime->text(), QStringLiteral("None"));
        page.setCapturing(true);
        page.setDbType(1);
        page.postgresStatisticsUpdate(fixture("pg_snapshot.json"));
        QCOMPARE(page.statUptime->text(), QStringLiteral("None"));
        QCOMPARE(model(page.tableProcessesDb)->rowCount(), 0);
        page.setCapturing(false);
        page.serverStatisticUpdate(QStringLiteral("1 day 02:03"), {1, 1, 0, 0, 0, 0}, {},
                                   {1, 2, 3, 4}, QStringLiteral("10.11.6-MariaDB"));
        QCOMPARE(page.statUptime->text(), QStringLiteral("None"));
    }

    void rateUnavailable()
    {
        auto page = postgresPage();
        QJsonObject snapshot = fixture("pg_snapshot.json");
        snapshot.insert(QStringLiteral("rateAvailable"), false);
        page->postgresStatisticsUpdate(snapshot);
        QCOMPARE(page->statAvg->text(), QStringLiteral("None"));
        // Neither the card nor the graph gets a point; the header says why.
        QCOMPARE(samplesOf(page->graphDbQueries), 0);
        QCOMPARE(samplesOf(page->databaseActivityGraph), 0);
        QCOMPARE(samplesOf(page->graphDbConnect), 1);
        QCOMPARE(page->graphDbQueries->header,
                 st(le, "pg_transactions_rate") + QStringLiteral(": None"));
    }

    void postgresLayoutThenBackToMySql()
    {
        DatabaseMonitorPage page(le);
        QCOMPARE(page.lbHeadAvg->text(), st(le, "stat_avgqueries_str"));
        page.setDbType(3);
        page.configurePostgresMonitor();
        QCOMPARE(page.lbHeadAvg->text(), st(le, "pg_transactions_rate"));
        QVERIFY(!page.graphDbUpload->isEnabled());
        QVERIFY(!page.graphDbDownload->isEnabled());
        QCOMPARE(page.graphDbUpload->toolTip(), st(le, "pg_network_unavailable"));
        QVERIFY(!page.tabsTopDb->isTabEnabled(1));
        QVERIFY(!page.tabsTopDb->isTabEnabled(4));
        QCOMPARE(page.tabsTopDb->tabToolTip(1), st(le, "pg_statement_unavailable"));
        QCOMPARE(page.tabsTopDb->tabText(2), st(le, "pg_tables"));
        QCOMPARE(page.tabsTopDb->tabText(3), st(le, "pg_databases"));
        QCOMPARE(model(page.tableTopTablesDb)->headerData(2, Qt::Horizontal).toString(),
                 st(le, "pg_rows_changed"));
        QCOMPARE(model(page.tableTopDbDb)->headerData(2, Qt::Horizontal).toString(),
                 st(le, "pg_transactions"));
        QCOMPARE(model(page.tableProcessesDb)->headerData(4, Qt::Horizontal).toString(),
                 st(le, "pg_state"));
        QCOMPARE(page.statAvg->toolTip(), st(le, "pg_server_scope"));
        QVERIFY(page.barsWithNumbers);
        QCOMPARE(page.graphDbQueries->unitText(), QStringLiteral("transactions/s"));

        page.setDbType(0);
        page.configurePostgresMonitor();
        QCOMPARE(page.lbHeadAvg->text(), st(le, "stat_avgqueries_str"));
        QVERIFY(page.graphDbUpload->isEnabled());
        QVERIFY(page.graphDbDownload->isEnabled());
        QCOMPARE(page.graphDbUpload->toolTip(), QString());
        QVERIFY(page.tabsTopDb->isTabEnabled(1));
        QVERIFY(page.tabsTopDb->isTabEnabled(4));
        QCOMPARE(page.tabsTopDb->tabToolTip(4), QString());
        QCOMPARE(page.tabsTopDb->tabText(2), st(le, "tables_db_group"));
        QCOMPARE(model(page.tableTopTablesDb)->headerData(2, Qt::Horizontal).toString(),
                 st(le, "count_col"));
        QCOMPARE(model(page.tableProcessesDb)->headerData(4, Qt::Horizontal).toString(),
                 st(le, "command_col"));
        QVERIFY(!page.barsWithNumbers);
        QCOMPARE(page.graphDbQueries->unitText(), QStringLiteral("queries/s"));
        QCOMPARE(page.databaseActivityGraph->unitText(), QStringLiteral("queries/s"));
    }

    void mySqlStatistics()
    {
        DatabaseMonitorPage page(le);
        page.resize(1100, 800);
        page.show();
        page.setCapturing(true);
        page.serverStatisticUpdate(QStringLiteral("2 days 03:04"), {12.25, 10, 1, 1, 0, 0.25}, {},
                                   {12, 3, 4.5, 6.5}, QStringLiteral("PostgreSQL-like 10.11"));
        QCOMPARE(page.statUptime->text(), QStringLiteral("2 days 03:04"));
        QCOMPARE(page.statAvg->text(), QLocale::system().toString(12.25, 'f', 1));
        QCOMPARE(page.lbDbVersion->toolTip(), QStringLiteral("PostgreSQL-like 10.11"));
        QCOMPARE(samplesOf(page.databaseActivityGraph), 1);
        QCOMPARE(page.databaseActivityGraph->title, st(le, "stat_schedule_str"));
        QCOMPARE(page.graphDbQueries->samples.last().value, 12.0);
        QCOMPARE(page.graphDbConnect->samples.last().value, 3.0);
        QCOMPARE(page.graphDbUpload->samples.last().value, 4.5);
        QCOMPARE(page.graphDbDownload->samples.last().value, 6.5);

        // A MySQL profile keeps a "PostgreSQL " prefix: only the PostgreSQL path strips it.
        page.serverStatisticUpdate(QStringLiteral("None"), {}, {}, {},
                                   QStringLiteral("PostgreSQL 15.5"));
        QCOMPARE(page.lbDbVersion->text(), QStringLiteral("PostgreSQL 15.5"));
        QCOMPARE(page.statUptime->text(), QStringLiteral("None"));
        QCOMPARE(page.statAvg->text(), QStringLiteral("None"));
        // No activity rates: the graph empties and says the statistics are unavailable.
        QCOMPARE(samplesOf(page.databaseActivityGraph), 0);
        QCOMPARE(page.databaseActivityGraph->title, st(le, "stat_shedule_no_status_str"));
        QCOMPARE(samplesOf(page.graphDbQueries), 1);

        page.setNoDataText(QStringLiteral("n/a"));
        QCOMPARE(page.statUptime->text(), QStringLiteral("n/a"));
        page.serverStatisticUpdate(QStringLiteral("None"), {}, {}, {}, QStringLiteral("None"));
        QCOMPARE(page.lbDbVersion->text(), QStringLiteral("n/a"));
        QCOMPARE(page.lbDbVersion->toolTip(), QString());
    }
};

QTEST_MAIN(tst_DatabaseMonitorPage)
#include "tst_databasemonitorpage.moc"
