#include "app/databasemonitorpage.h"

#include "app/graphstatistics.h"
#include "app/plottermoved.h"
#include "look/displayunits.h"
#include "look/tablebuttondelegate.h"
#include "registry/mngrsessions.h"
#include "settings/languageengine.h"
#include "ui_mainwindow.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>

#include <algorithm>
#include <cmath>

namespace {

const QString kPostgresPrefix = QStringLiteral("PostgreSQL ");
const QString kQueriesUnit = QStringLiteral("queries/s");
const QString kTransactionsUnit = QStringLiteral("transactions/s");

// Columns of the monitor tables' models when the page has to make its own.
constexpr int kProcessColumns = 7;
constexpr int kTopColumns = 3;

// The largest count of a ranked table, at least 1: the full length of its value bars.
template<typename Entry>
qint64 largestCount(const QList<Entry>& entries, qint64 Entry::*count)
{
    qint64 top = 1;
    for (const Entry& entry : entries)
        top = std::max(top, entry.*count);
    return top;
}

} // namespace

QString postgresUptimeText(double seconds)
{
    // Converting NaN or a value beyond 64 bits to an integer is undefined: clamp first.
    constexpr double kMaxSeconds = 9.2e18;
    qint64 s = 0;
    if (seconds > 0) // false for NaN
        s = static_cast<qint64>(std::min(seconds, kMaxSeconds));
    return uptimeText(quint64(s));
}

DatabaseMonitorPage::DatabaseMonitorPage(Ui_MainWindow* ui, const AppServices& services,
                                         QObject* parent)
    : QObject(parent), ui(ui), lang(services.le), registry(services.mngr)
{
    ui->graphDbConnect->setMetric(GraphStatistics::connections);
    ui->graphDbQueries->setMetric(GraphStatistics::queries);
    ui->graphDbQueries->setUnit(kQueriesUnit);
    ui->graphDbUpload->setMetric(GraphStatistics::upload);
    ui->graphDbUpload->setUnit(kibPerSecondUnit());
    ui->graphDbDownload->setMetric(GraphStatistics::download);
    ui->graphDbDownload->setUnit(kibPerSecondUnit());
    for (GraphStatistics* card : cards())
        card->setMinimumHeight(88);

    auto* layout = new QHBoxLayout(ui->frame_2);
    layout->setContentsMargins(0, 0, 0, 0);
    graph = new PlotterMoved(ui->frame_2);
    graph->setStyleEngine(services.se);
    graph->setObjectName(QStringLiteral("databaseActivityGraph"));
    graph->setMaxY(20);
    graph->setLabelsGraph(text("stat_schedule_str"), text("stat_shedule_other_str"));
    layout->addWidget(graph);
    ui->lbDbVersion->installEventFilter(this);

    const auto bars = [&](QTableView* view, int column) {
        auto* delegate = new TableButtonDelegate(services.se, view, true);
        delegate->barColumn = column;
        view->setItemDelegateForColumn(column, delegate);
        return delegate;
    };
    queriesBars = bars(ui->tableTopQueriesDb, 4);
    tablesBars = bars(ui->tableTopTablesDb, 2);
    databasesBars = bars(ui->tableTopDbDb, 2);
    setBarScales(0, 1, 1);
    // A command's bar is its share in percent.
    bars(ui->tableTopCmdDb, 4)->barMax = 100;
}

QString DatabaseMonitorPage::text(const char* key) const
{
    return lang->statistics(QLatin1String(key));
}

QStandardItemModel* DatabaseMonitorPage::modelOf(QTableView* view, QStandardItemModel* registry,
                                                 int columns)
{
    if (registry)
        return registry;
    if (auto* shown = qobject_cast<QStandardItemModel*>(view->model()))
        return shown;
    const QString name = view->objectName() + QLatin1String("Model");
    auto* own = findChild<QStandardItemModel*>(name, Qt::FindDirectChildrenOnly);
    if (!own) {
        own = new QStandardItemModel(0, columns, this);
        own->setObjectName(name);
    }
    if (!view->model())
        view->setModel(own);
    return own;
}

QStandardItemModel* DatabaseMonitorPage::processesModel()
{
    return modelOf(ui->tableProcessesDb, registry ? registry->monitorProcessesModel() : nullptr,
                   kProcessColumns);
}

QStandardItemModel* DatabaseMonitorPage::tablesModel()
{
    return modelOf(ui->tableTopTablesDb, registry ? registry->monitorTablesModel() : nullptr,
                   kTopColumns);
}

QStandardItemModel* DatabaseMonitorPage::databasesModel()
{
    return modelOf(ui->tableTopDbDb, registry ? registry->monitorDatabasesModel() : nullptr,
                   kTopColumns);
}

void DatabaseMonitorPage::setContext(bool on, Engine type, const QString& noData)
{
    capturing = on;
    dbType = type;
    noDataText = noData;
}

void DatabaseMonitorPage::setBarScales(double queries, double tables, double databases)
{
    queriesBars->barMax = queries;
    tablesBars->barMax = tables;
    databasesBars->barMax = databases;
}

std::array<GraphStatistics*, 4> DatabaseMonitorPage::cards() const
{
    return {ui->graphDbConnect, ui->graphDbQueries, ui->graphDbUpload, ui->graphDbDownload};
}

void DatabaseMonitorPage::clearGraphs()
{
    graph->clearGraph();
    for (GraphStatistics* card : cards())
        card->clearGraph();
}

void DatabaseMonitorPage::configurePostgresMonitor()
{
    const bool pg = postgres();

    ui->graphDbQueries->setUnit(pg ? kTransactionsUnit : kQueriesUnit);
    graph->setRateUnit(pg ? kTransactionsUnit : kQueriesUnit);
    ui->lbHeadAvg->setText(pg ? text("pg_transactions_rate") : text("stat_avgqueries_str"));
    ui->graphDbQueries->setHeader(pg ? text("pg_transactions_rate") : text("queries_graph_str"));
    for (GraphStatistics* card : {ui->graphDbUpload, ui->graphDbDownload}) {
        card->setEnabled(!pg);
        card->setToolTip(pg ? text("pg_network_unavailable") : QString());
    }
    ui->graphDbUpload->setHeader(pg ? text("pg_network_unavailable") : text("upload_graph_str"));
    ui->graphDbDownload->setHeader(pg ? text("pg_network_unavailable")
                                      : text("download_graph_str"));
    ui->statAvg->setToolTip(pg ? text("pg_server_scope") : QString());
    tablesModel()->setHeaderData(2, Qt::Horizontal,
                                 pg ? text("pg_rows_changed") : text("count_col"), Qt::EditRole);
    databasesModel()->setHeaderData(2, Qt::Horizontal,
                                    pg ? text("pg_transactions") : text("count_col"), Qt::EditRole);
    processesModel()->setHeaderData(4, Qt::Horizontal, pg ? text("pg_state") : text("command_col"),
                                    Qt::EditRole);
    for (int page : {1, 4}) {
        ui->tabsTopDb->setTabEnabled(page, !pg);
        ui->tabsTopDb->setTabToolTip(page, pg ? text("pg_statement_unavailable") : QString());
    }
    ui->tabsTopDb->setTabText(2, pg ? text("pg_tables") : text("tables_db_group"));
    ui->tabsTopDb->setTabText(3, pg ? text("pg_databases") : text("databases_db_group"));
    ui->tableTopTablesDb->setToolTip(pg ? text("pg_table_scope") : QString());
    ui->tableTopDbDb->setToolTip(pg ? text("pg_server_scope") : QString());
    graph->setBreakdownVisible(!pg);
    if (pg)
        graph->setLabelsGraph(text("pg_transactions_rate"), QString());
}

void DatabaseMonitorPage::showVersion(const QString& version, bool stripPostgresPrefix)
{
    ui->lbDbVersion->setToolTip(version);
    QString shown = version;
    if (stripPostgresPrefix && shown.startsWith(kPostgresPrefix))
        shown.remove(0, kPostgresPrefix.size());
    // Whole, over as many lines as the sidebar needs: a version cut to the label's width was cut
    // for good, the label's width following its own shortened text.
    ui->lbDbVersion->setText(shown);
    fitHeight(ui->lbDbVersion);
}

void DatabaseMonitorPage::fitHeight(QLabel* label)
{
    // A wrapped label asks for one line at least; the sidebar, short of room, gave it no more.
    // Its lines at its width are what it needs.
    const int needed = std::max(label->heightForWidth(label->width()), 0);
    if (label->minimumHeight() != needed)
        label->setMinimumHeight(needed);
}

bool DatabaseMonitorPage::eventFilter(QObject* watched, QEvent* event)
{
    // The version label is the one object watched. The window's form is gone before its widgets
    // are, so the label is taken from the event, not from the form.
    if (event->type() == QEvent::Resize) {
        if (auto* label = qobject_cast<QLabel*>(watched))
            fitHeight(label);
    }
    return QObject::eventFilter(watched, event);
}

void DatabaseMonitorPage::monitorStatisticsUpdate(const MonitorSnapshot& statistics)
{
    if (!capturing)
        return;
    if (const auto* pg = std::get_if<PgMonitorBody>(&statistics.body))
        showPostgres(statistics, *pg);
    else if (const auto* mysql = std::get_if<MysqlMonitorBody>(&statistics.body))
        showMysql(statistics, *mysql);
}

void DatabaseMonitorPage::showMysql(const MonitorSnapshot& statistics, const MysqlMonitorBody& body)
{
    const bool available = statistics.available;
    ui->statUptime->setText(available ? uptimeText(body.uptimeSeconds) : noDataText);
    const StatementRates& rates = body.rates;
    ui->statAvg->setText(available ? QLocale::system().toString(rates.all, 'f', 1) : noDataText);
    // An unavailable sample still carries the version this start last read; without one (none
    // read yet) the placeholder shows.
    if (statistics.version.isEmpty()) {
        ui->lbDbVersion->setToolTip(QString());
        ui->lbDbVersion->setText(noDataText);
    } else {
        showVersion(statistics.version, postgres());
    }
    if (available) {
        graph->addRates(rates);
        graph->setLabelsGraph(text("stat_schedule_str"), QString());
        const MysqlGauges& gauges = body.gauges;
        ui->graphDbQueries->addPoint(gauges.statementsPerSecond);
        ui->graphDbConnect->addPoint(gauges.threadsConnected);
        ui->graphDbUpload->addPoint(gauges.kibSentPerSecond);
        ui->graphDbDownload->addPoint(gauges.kibReceivedPerSecond);
    } else {
        graph->setLabelsGraph(text("stat_shedule_no_status_str"), QString());
        graph->clearGraph();
    }
    if (const MngrSessions* mngr = registry) {
        setBarScales(static_cast<double>(mngr->monitorQueriesTotal()),
                     static_cast<double>(mngr->monitorTablesTotal()),
                     static_cast<double>(mngr->monitorDatabasesTotal()));
    }
}

void DatabaseMonitorPage::showPostgres(const MonitorSnapshot& statistics, const PgMonitorBody& body)
{
    if (!postgres())
        return;
    configurePostgresMonitor();
    if (!statistics.version.isEmpty())
        showVersion(statistics.version, true);
    ui->tableProcessesDb->setToolTip(body.processError);
    ui->tableTopTablesDb->setToolTip(text("pg_table_scope") + QLatin1Char('\n') + body.tableError);

    if (!statistics.available) {
        ui->statUptime->setText(noDataText);
        ui->statAvg->setText(noDataText);
        ui->statAvg->setToolTip(statistics.error);
        return;
    }

    ui->statUptime->setText(postgresUptimeText(body.uptimeSeconds));
    const bool rateAvailable = body.rateAvailable;
    const double tps = rateAvailable ? body.transactionsPerSecond : 0.0;
    ui->statAvg->setText(rateAvailable ? QLocale::system().toString(tps, 'f', 1) : noDataText);
    ui->graphDbQueries->setHeader(text("pg_transactions_rate")
                                  + (rateAvailable ? QString() : QLatin1String(": ") + noDataText));
    if (rateAvailable) {
        ui->graphDbQueries->addPoint(tps);
        graph->addValues({tps, 0, 0, 0, 0, 0});
    }
    ui->graphDbConnect->addPoint(double(body.connections));
    setBarScales(queriesBars->barMax,
                 static_cast<double>(largestCount(body.tables, &PgTable::changed)),
                 static_cast<double>(largestCount(body.databases, &PgDatabase::transactions)));
}
