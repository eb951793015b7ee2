#include "app/databasemonitorpage.h"

#include "app/graphstatistics.h"
#include "app/plottermoved.h"
#include "look/displayunits.h"
#include "look/statementtext.h"
#include "look/tablebuttondelegate.h"
#include "registry/mngrsessions.h"
#include "settings/languageengine.h"
#include "ui_mainwindow.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QJsonArray>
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

// A count the monitor delivers as decimal text; anything else counts as 0.
qint64 countOf(const QJsonValue& value)
{
    bool ok = false;
    const qint64 n = value.toString().toLongLong(&ok, 10);
    return ok ? n : 0;
}

// Ranked rows [rank, name, count] in the snapshot's order; returns the largest count, at least 1.
qint64 fillTop(QStandardItemModel* model, const QJsonArray& entries, QLatin1String countKey)
{
    qint64 top = 1;
    int rank = 0;
    for (const QJsonValue& entry : entries) {
        const QJsonObject object = entry.toObject();
        const qint64 count = countOf(object.value(countKey));
        auto* rankItem = new QStandardItem;
        rankItem->setData(++rank, Qt::EditRole);
        auto* name = new QStandardItem;
        name->setData(cellText(object.value(QLatin1String("name")).toString()), Qt::EditRole);
        auto* value = new QStandardItem;
        value->setData(count, Qt::EditRole);
        model->appendRow({rankItem, name, value});
        top = std::max(top, count);
    }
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
                                         Highlighter highlighter, QObject* parent)
    : QObject(parent), graphDbConnect(ui->graphDbConnect), graphDbQueries(ui->graphDbQueries),
      graphDbUpload(ui->graphDbUpload), graphDbDownload(ui->graphDbDownload),
      lbDbVersion(ui->lbDbVersion), statUptime(ui->statUptime), lbHeadAvg(ui->lbHeadAvg),
      statAvg(ui->statAvg), tabsTopDb(ui->tabsTopDb), tableProcessesDb(ui->tableProcessesDb),
      tableTopTablesDb(ui->tableTopTablesDb), tableTopDbDb(ui->tableTopDbDb), lang(services.le),
      registry(services.mngr), highlight(std::move(highlighter))
{
    graphDbConnect->setMetric(GraphStatistics::connections);
    graphDbQueries->setMetric(GraphStatistics::queries);
    graphDbQueries->setUnit(kQueriesUnit);
    graphDbUpload->setMetric(GraphStatistics::upload);
    graphDbUpload->setUnit(kibPerSecondUnit());
    graphDbDownload->setMetric(GraphStatistics::download);
    graphDbDownload->setUnit(kibPerSecondUnit());
    for (GraphStatistics* card : {graphDbConnect, graphDbQueries, graphDbUpload, graphDbDownload})
        card->setMinimumHeight(88);

    auto* layout = new QHBoxLayout(ui->frame_2);
    layout->setContentsMargins(0, 0, 0, 0);
    databaseActivityGraph = new PlotterMoved(ui->frame_2);
    databaseActivityGraph->setStyleEngine(services.se);
    databaseActivityGraph->setObjectName(QStringLiteral("databaseActivityGraph"));
    databaseActivityGraph->setMaxY(20);
    databaseActivityGraph->setLabelsGraph(text("stat_schedule_str"),
                                          text("stat_shedule_other_str"));
    layout->addWidget(databaseActivityGraph);
    lbDbVersion->installEventFilter(this);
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
    return modelOf(tableProcessesDb, registry ? registry->monitorProcessesModel : nullptr,
                   kProcessColumns);
}

QStandardItemModel* DatabaseMonitorPage::tablesModel()
{
    return modelOf(tableTopTablesDb, registry ? registry->monitorTablesModel : nullptr,
                   kTopColumns);
}

QStandardItemModel* DatabaseMonitorPage::databasesModel()
{
    return modelOf(tableTopDbDb, registry ? registry->monitorDatabasesModel : nullptr, kTopColumns);
}

void DatabaseMonitorPage::setContext(bool on, Engine type, const QString& noData)
{
    capturing = on;
    dbType = type;
    noDataText = noData;
}

void DatabaseMonitorPage::setBarDelegates(TableButtonDelegate* queries, TableButtonDelegate* tables,
                                          TableButtonDelegate* databases)
{
    queriesDelegate = queries;
    tablesDelegate = tables;
    databasesDelegate = databases;
    applyBars();
}

void DatabaseMonitorPage::applyBars()
{
    if (queriesDelegate)
        queriesDelegate->barMax = queriesBarMax;
    for (TableButtonDelegate* d : {queriesDelegate, tablesDelegate, databasesDelegate}) {
        if (d)
            d->drawText = barsWithNumbers;
    }
    if (tablesDelegate)
        tablesDelegate->barMax = tablesBarMax;
    if (databasesDelegate)
        databasesDelegate->barMax = databasesBarMax;
}

void DatabaseMonitorPage::configurePostgresMonitor()
{
    const bool pg = postgres();

    graphDbQueries->setUnit(pg ? kTransactionsUnit : kQueriesUnit);
    databaseActivityGraph->setRateUnit(pg ? kTransactionsUnit : kQueriesUnit);
    lbHeadAvg->setText(pg ? text("pg_transactions_rate") : text("stat_avgqueries_str"));
    graphDbQueries->setHeader(pg ? text("pg_transactions_rate") : text("queries_graph_str"));
    for (GraphStatistics* card : {graphDbUpload, graphDbDownload}) {
        card->setEnabled(!pg);
        card->setToolTip(pg ? text("pg_network_unavailable") : QString());
    }
    graphDbUpload->setHeader(pg ? text("pg_network_unavailable") : text("upload_graph_str"));
    graphDbDownload->setHeader(pg ? text("pg_network_unavailable") : text("download_graph_str"));
    statAvg->setToolTip(pg ? text("pg_server_scope") : QString());
    tablesModel()->setHeaderData(2, Qt::Horizontal,
                                 pg ? text("pg_rows_changed") : text("count_col"), Qt::EditRole);
    databasesModel()->setHeaderData(2, Qt::Horizontal,
                                    pg ? text("pg_transactions") : text("count_col"), Qt::EditRole);
    processesModel()->setHeaderData(4, Qt::Horizontal, pg ? text("pg_state") : text("command_col"),
                                    Qt::EditRole);
    for (int page : {1, 4}) {
        tabsTopDb->setTabEnabled(page, !pg);
        tabsTopDb->setTabToolTip(page, pg ? text("pg_statement_unavailable") : QString());
    }
    tabsTopDb->setTabText(2, pg ? text("pg_tables") : text("tables_db_group"));
    tabsTopDb->setTabText(3, pg ? text("pg_databases") : text("databases_db_group"));
    tableTopTablesDb->setToolTip(pg ? text("pg_table_scope") : QString());
    tableTopDbDb->setToolTip(pg ? text("pg_server_scope") : QString());
    // A bar alone does not say how much it stands for: the counts are shown for both engines.
    barsWithNumbers = true;
    applyBars();
    databaseActivityGraph->setBreakdownVisible(!pg);
    if (pg)
        databaseActivityGraph->setLabelsGraph(text("pg_transactions_rate"), QString());
}

void DatabaseMonitorPage::showVersion(const QString& version, bool stripPostgresPrefix)
{
    lbDbVersion->setToolTip(version);
    QString shown = version;
    if (stripPostgresPrefix && shown.startsWith(kPostgresPrefix))
        shown.remove(0, kPostgresPrefix.size());
    // Whole, over as many lines as the sidebar needs: a version cut to the label's width was cut
    // for good, the label's width following its own shortened text.
    lbDbVersion->setText(shown);
    fitVersionHeight();
}

void DatabaseMonitorPage::fitVersionHeight()
{
    // A wrapped label asks for one line at least; the sidebar, short of room, gave it no more.
    // Its lines at its width are what it needs.
    const int needed = std::max(lbDbVersion->heightForWidth(lbDbVersion->width()), 0);
    if (lbDbVersion->minimumHeight() != needed)
        lbDbVersion->setMinimumHeight(needed);
}

bool DatabaseMonitorPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == lbDbVersion && event->type() == QEvent::Resize)
        fitVersionHeight();
    return QObject::eventFilter(watched, event);
}

void DatabaseMonitorPage::serverStatisticUpdate(const QString& uptime, const QList<double>& params,
                                                const QList<double>& paramsGraph,
                                                const QString& version)
{
    if (!capturing)
        return;
    const QString none = QStringLiteral("None");
    statUptime->setText(uptime == none ? noDataText : uptime);
    statAvg->setText(params.isEmpty() ? noDataText
                                      : QLocale::system().toString(params.at(0), 'f', 1));
    if (version == none) {
        lbDbVersion->setToolTip(QString());
        lbDbVersion->setText(noDataText);
    } else {
        showVersion(version, postgres());
    }
    if (!params.isEmpty()) {
        databaseActivityGraph->addValues(params);
        databaseActivityGraph->setLabelsGraph(text("stat_schedule_str"), QString());
    } else {
        databaseActivityGraph->setLabelsGraph(text("stat_shedule_no_status_str"), QString());
        databaseActivityGraph->clearGraph();
    }
    // Gauges in the order [statements/s, connected threads, KiB sent/s, KiB received/s]; a short
    // list feeds only the cards it reaches.
    GraphStatistics* const gauges[]
        = {graphDbQueries, graphDbConnect, graphDbUpload, graphDbDownload};
    for (qsizetype i = 0; i < std::min<qsizetype>(paramsGraph.size(), 4); ++i)
        gauges[i]->addPoint(paramsGraph.at(i));
    if (const MngrSessions* mngr = registry) {
        queriesBarMax = static_cast<double>(mngr->monitorQueriesTotal);
        tablesBarMax = static_cast<double>(mngr->monitorTablesTotal);
        databasesBarMax = static_cast<double>(mngr->monitorDatabasesTotal);
        applyBars();
    }
}

void DatabaseMonitorPage::postgresStatisticsUpdate(const QJsonObject& statistics)
{
    if (!capturing || !postgres())
        return;
    configurePostgresMonitor();

    const QString version = statistics.value(QLatin1String("version")).toString();
    if (!version.isEmpty())
        showVersion(version, true);
    tableProcessesDb->setToolTip(statistics.value(QLatin1String("processError")).toString());
    tableTopTablesDb->setToolTip(text("pg_table_scope") + QLatin1Char('\n')
                                 + statistics.value(QLatin1String("tableError")).toString());
    QStandardItemModel* processes = processesModel();
    QStandardItemModel* tables = tablesModel();
    QStandardItemModel* databases = databasesModel();
    processes->setRowCount(0);
    tables->setRowCount(0);
    databases->setRowCount(0);

    if (!statistics.value(QLatin1String("available")).toBool(false)) {
        statUptime->setText(noDataText);
        statAvg->setText(noDataText);
        statAvg->setToolTip(statistics.value(QLatin1String("error")).toString());
        return;
    }

    statUptime->setText(
        postgresUptimeText(statistics.value(QLatin1String("uptimeSeconds")).toDouble(0)));
    const bool rateAvailable = statistics.value(QLatin1String("rateAvailable")).toBool(false);
    const double tps = statistics.value(QLatin1String("transactionsPerSecond")).toDouble(0);
    statAvg->setText(rateAvailable ? QLocale::system().toString(tps, 'f', 1) : noDataText);
    graphDbQueries->setHeader(text("pg_transactions_rate")
                              + (rateAvailable ? QString() : QLatin1String(": ") + noDataText));
    if (rateAvailable) {
        graphDbQueries->addPoint(tps);
        databaseActivityGraph->addValues({tps, 0, 0, 0, 0, 0});
    }
    graphDbConnect->addPoint(statistics.value(QLatin1String("connections")).toDouble(0));

    // Rows [pid, user, client address, database, state, seconds active, statement].
    const QJsonArray processList = statistics.value(QLatin1String("processes")).toArray();
    for (const QJsonValue& entry : processList) {
        const QJsonArray process = entry.toArray();
        QList<QStandardItem*> row;
        for (int c = 0; c < kProcessColumns - 1; ++c) {
            auto* item = new QStandardItem;
            if (c < process.size()) {
                const QJsonValue value = process.at(c);
                item->setData(value.isString() ? QVariant(cellText(value.toString()))
                                               : value.toVariant(),
                              Qt::EditRole);
            }
            row.append(item);
        }
        auto* statement = new QStandardItem;
        if (process.size() >= kProcessColumns) {
            // The monitoring user may not see other users' statements: the server sends null.
            const QJsonValue sql = process.at(kProcessColumns - 1);
            const QString s = sql.isNull() ? text("pg_restricted") : sql.toString();
            // A bounded line, and the start of the statement as its tooltip.
            const QString shown = cellText(s);
            statement->setData(highlight ? highlight(shown) : shown.toHtmlEscaped(), Qt::EditRole);
            statement->setData(toTooltipStr(s), Qt::ToolTipRole);
        }
        row.append(statement);
        processes->appendRow(row);
    }

    tablesBarMax = static_cast<double>(fillTop(
        tables, statistics.value(QLatin1String("tables")).toArray(), QLatin1String("changed")));
    databasesBarMax = static_cast<double>(
        fillTop(databases, statistics.value(QLatin1String("databases")).toArray(),
                QLatin1String("transactions")));
    applyBars();
}
