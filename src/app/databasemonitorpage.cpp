#include "app/databasemonitorpage.h"

#include "app/graphstatistics.h"
#include "app/mainwindow.h"
#include "app/plottermoved.h"
#include "settings/languageengine.h"

#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QLocale>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTime>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace {

const QString kPostgresPrefix = QStringLiteral("PostgreSQL ");

QTableView* monitorTable(const char* name)
{
    auto* table = new QTableView;
    table->setObjectName(QLatin1String(name));
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->horizontalHeader()->setHighlightSections(false);
    table->horizontalHeader()->setSortIndicatorShown(true);
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(20);
    return table;
}

QLabel* valueLabel(const char* name)
{
    auto* l = new QLabel;
    l->setObjectName(QLatin1String(name));
    QFont f = l->font();
    f.setWeight(QFont::Bold);
    l->setFont(f);
    return l;
}

// A count the monitor delivers as decimal text; anything else counts as 0.
qint64 countOf(const QJsonValue& value)
{
    bool ok = false;
    const qint64 n = value.toString().toLongLong(&ok, 10);
    return ok ? n : 0;
}

} // namespace

QString postgresUptimeText(double seconds)
{
    // A snapshot may carry NaN or a value beyond 64 bits: converting those is undefined.
    constexpr double kMaxSeconds = 9.2e18;
    qint64 s = 0;
    if (std::isfinite(seconds) && seconds > 0)
        s = seconds >= kMaxSeconds ? static_cast<qint64>(kMaxSeconds)
                                   : static_cast<qint64>(seconds);
    else if (std::isinf(seconds) && seconds > 0)
        s = static_cast<qint64>(kMaxSeconds);
    const int rest = static_cast<int>(s % 86400);
    return QString::number(s / 86400) + QLatin1String("d ")
        + QTime(0, 0, 0).addSecs(rest).toString(QStringLiteral("hh:mm:ss"));
}

DatabaseMonitorPage::DatabaseMonitorPage(languageEngine* engine, QWidget* parent)
    : QWidget(parent), lang(engine)
{
    setObjectName(QStringLiteral("databaseMonitorPage"));
    auto* layout = new QVBoxLayout(this);

    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("frame_2"));
    frame->setMaximumHeight(160);
    frame->setFrameShape(QFrame::NoFrame);
    auto* frameLayout = new QHBoxLayout(frame);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    databaseActivityGraph = new PlotterMoved(frame);
    databaseActivityGraph->setObjectName(QStringLiteral("databaseActivityGraph"));
    databaseActivityGraph->setMaxY(20);
    databaseActivityGraph->setLabelsGraph(
        lang->statistics(QStringLiteral("stat_schedule_str")),
        lang->statistics(QStringLiteral("stat_shedule_other_str")));
    frameLayout->addWidget(databaseActivityGraph);
    layout->addWidget(frame);

    auto* body = new QHBoxLayout;
    auto* sidebar = new QGroupBox;
    sidebar->setObjectName(QStringLiteral("lbl1"));
    sidebar->setFixedWidth(240);
    auto* rows = new QGridLayout(sidebar);
    lbDbVersion = valueLabel("lbDbVersion");
    lbHeadUptime = new QLabel(lang->statistics(QStringLiteral("server_uptime_str")));
    lbHeadUptime->setObjectName(QStringLiteral("lbHeadUptime"));
    statUptime = valueLabel("statUptime");
    lbHeadAvg = new QLabel;
    lbHeadAvg->setObjectName(QStringLiteral("lbHeadAvg"));
    statAvg = valueLabel("statAvg");
    for (QLabel* l : {lbDbVersion, statUptime, statAvg})
        l->setText(noDataText);
    rows->addWidget(lbDbVersion, 0, 0, 1, 2);
    rows->addWidget(lbHeadUptime, 1, 0);
    rows->addWidget(statUptime, 1, 1);
    rows->addWidget(lbHeadAvg, 2, 0);
    rows->addWidget(statAvg, 2, 1);
    rows->setRowStretch(3, 1);
    body->addWidget(sidebar);

    auto* column = new QVBoxLayout;
    auto* cards = new QGroupBox;
    cards->setObjectName(QStringLiteral("groupBox"));
    auto* grid = new QGridLayout(cards);
    grid->setHorizontalSpacing(12);
    const auto card = [&](const char* name, GraphStatistics::Metric metric, int row, int col) {
        auto* c = new GraphStatistics;
        c->setObjectName(QLatin1String(name));
        c->setMetric(metric);
        c->setMinimumHeight(88);
        grid->addWidget(c, row, col);
        return c;
    };
    graphDbConnect = card("graphDbConnect", GraphStatistics::connections, 0, 0);
    graphDbQueries = card("graphDbQueries", GraphStatistics::queries, 0, 1);
    graphDbUpload = card("graphDbUpload", GraphStatistics::upload, 1, 0);
    graphDbDownload = card("graphDbDownload", GraphStatistics::download, 1, 1);
    graphDbConnect->setHeader(lang->statistics(QStringLiteral("connections_graph_str")));
    graphDbQueries->setUnit(QStringLiteral("queries/s"));
    graphDbUpload->setUnit(QStringLiteral("Kb/s"));
    graphDbDownload->setUnit(QStringLiteral("Kb/s"));
    column->addWidget(cards);

    tabsTopDb = new QTabWidget;
    tabsTopDb->setObjectName(QStringLiteral("tabsTopDb"));
    tableProcessesDb = monitorTable("tableProcessesDb");
    tableTopQueriesDb = monitorTable("tableTopQueriesDb");
    tableTopTablesDb = monitorTable("tableTopTablesDb");
    tableTopDbDb = monitorTable("tableTopDbDb");
    tableTopCmdDb = monitorTable("tableTopCmdDb");
    tabsTopDb->addTab(tableProcessesDb, lang->statistics(QStringLiteral("processes_group")));
    tabsTopDb->addTab(tableTopQueriesDb, lang->statistics(QStringLiteral("queries_db_group")));
    tabsTopDb->addTab(tableTopTablesDb, QString());
    tabsTopDb->addTab(tableTopDbDb, QString());
    tabsTopDb->addTab(tableTopCmdDb, lang->statistics(QStringLiteral("commands_db_group")));
    column->addWidget(tabsTopDb, 1);
    body->addLayout(column, 1);
    layout->addLayout(body, 1);

    setModels(nullptr, nullptr, nullptr, nullptr, nullptr);
    configurePostgresMonitor();
}

void DatabaseMonitorPage::setModels(QStandardItemModel* processes, QStandardItemModel* queries,
                                    QStandardItemModel* tables, QStandardItemModel* databases,
                                    QStandardItemModel* commands)
{
    const auto pick = [this](QStandardItemModel* given, QStandardItemModel*& slot, int columns,
                             QTableView* view) {
        if (given) {
            slot = given;
        } else if (!slot || slot->parent() != this) {
            slot = new QStandardItemModel(0, columns, this);
        }
        view->setModel(slot);
    };
    pick(processes, processesModel, 7, tableProcessesDb);
    pick(queries, queriesModel, 6, tableTopQueriesDb);
    pick(tables, tablesModel, 3, tableTopTablesDb);
    pick(databases, databasesModel, 3, tableTopDbDb);
    pick(commands, commandsModel, 5, tableTopCmdDb);
}

void DatabaseMonitorPage::setCapturing(bool on)
{
    capturing = on;
}

void DatabaseMonitorPage::setDbType(int type)
{
    dbType = type;
}

void DatabaseMonitorPage::setNoDataText(const QString& text)
{
    for (QLabel* l : {lbDbVersion, statUptime, statAvg}) {
        if (l->text() == noDataText)
            l->setText(text);
    }
    noDataText = text;
}

void DatabaseMonitorPage::configurePostgresMonitor()
{
    const bool pg = postgres();

    graphDbQueries->setUnit(pg ? QStringLiteral("transactions/s") : QStringLiteral("queries/s"));
    databaseActivityGraph->setRateUnit(pg ? QStringLiteral("transactions/s")
                                          : QStringLiteral("queries/s"));
    lbHeadAvg->setText(pg ? lang->statistics(QStringLiteral("pg_transactions_rate"))
                          : lang->statistics(QStringLiteral("stat_avgqueries_str")));
    graphDbQueries->setHeader(pg ? lang->statistics(QStringLiteral("pg_transactions_rate"))
                                 : lang->statistics(QStringLiteral("queries_graph_str")));
    for (GraphStatistics* c : {graphDbUpload, graphDbDownload}) {
        c->setEnabled(!pg);
        c->setToolTip(pg ? lang->statistics(QStringLiteral("pg_network_unavailable")) : QString());
    }
    graphDbUpload->setHeader(pg ? lang->statistics(QStringLiteral("pg_network_unavailable"))
                                : lang->statistics(QStringLiteral("upload_graph_str")));
    graphDbDownload->setHeader(pg ? lang->statistics(QStringLiteral("pg_network_unavailable"))
                                  : lang->statistics(QStringLiteral("download_graph_str")));
    statAvg->setToolTip(pg ? lang->statistics(QStringLiteral("pg_server_scope")) : QString());
    tablesModel->setHeaderData(2, Qt::Horizontal,
                               pg ? lang->statistics(QStringLiteral("pg_rows_changed"))
                                  : lang->statistics(QStringLiteral("count_col")),
                               Qt::EditRole);
    databasesModel->setHeaderData(2, Qt::Horizontal,
                                  pg ? lang->statistics(QStringLiteral("pg_transactions"))
                                     : lang->statistics(QStringLiteral("count_col")),
                                  Qt::EditRole);
    processesModel->setHeaderData(4, Qt::Horizontal,
                                  pg ? lang->statistics(QStringLiteral("pg_state"))
                                     : lang->statistics(QStringLiteral("command_col")),
                                  Qt::EditRole);
    for (int page : {1, 4}) {
        tabsTopDb->setTabEnabled(page, !pg);
        tabsTopDb->setTabToolTip(
            page, pg ? lang->statistics(QStringLiteral("pg_statement_unavailable")) : QString());
    }
    tabsTopDb->setTabText(2,
                          pg ? lang->statistics(QStringLiteral("pg_tables"))
                             : lang->statistics(QStringLiteral("tables_db_group")));
    tabsTopDb->setTabText(3,
                          pg ? lang->statistics(QStringLiteral("pg_databases"))
                             : lang->statistics(QStringLiteral("databases_db_group")));
    tableTopTablesDb->setToolTip(pg ? lang->statistics(QStringLiteral("pg_table_scope"))
                                    : QString());
    tableTopDbDb->setToolTip(pg ? lang->statistics(QStringLiteral("pg_server_scope")) : QString());
    barsWithNumbers = pg;
    databaseActivityGraph->setBreakdownVisible(!pg);
    if (pg)
        databaseActivityGraph->setLabelsGraph(
            lang->statistics(QStringLiteral("pg_transactions_rate")), QString());
}

void DatabaseMonitorPage::showVersion(const QString& version, bool stripPostgresPrefix)
{
    lbDbVersion->setToolTip(version);
    QString shown = version;
    if (stripPostgresPrefix && shown.startsWith(kPostgresPrefix))
        shown.remove(0, kPostgresPrefix.size());
    lbDbVersion->setText(lbDbVersion->fontMetrics().elidedText(
        shown, Qt::ElideRight, lbDbVersion->contentsRect().width()));
}

void DatabaseMonitorPage::serverStatisticUpdate(QString uptime, QList<double> params,
                                                QList<double> /*paramsFlow*/,
                                                QList<double> paramsGraph, QString version)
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
        databaseActivityGraph->setLabelsGraph(lang->statistics(QStringLiteral("stat_schedule_str")),
                                              QString());
    } else {
        databaseActivityGraph->setLabelsGraph(
            lang->statistics(QStringLiteral("stat_shedule_no_status_str")), QString());
        databaseActivityGraph->clearGraph();
    }
    if (paramsGraph.size() >= 4) {
        graphDbQueries->addPoint(paramsGraph.at(0));
        graphDbConnect->addPoint(paramsGraph.at(1));
        graphDbUpload->addPoint(paramsGraph.at(2));
        graphDbDownload->addPoint(paramsGraph.at(3));
    }
}

void DatabaseMonitorPage::postgresStatisticsUpdate(QJsonObject statistics)
{
    if (!capturing || !postgres())
        return;
    configurePostgresMonitor();

    const QString version = statistics.value(QLatin1String("version")).toString();
    if (!version.isEmpty())
        showVersion(version, true);
    tableProcessesDb->setToolTip(statistics.value(QLatin1String("processError")).toString());
    tableTopTablesDb->setToolTip(lang->statistics(QStringLiteral("pg_table_scope"))
                                 + QLatin1Char('\n')
                                 + statistics.value(QLatin1String("tableError")).toString());
    processesModel->setRowCount(0);
    tablesModel->setRowCount(0);
    databasesModel->setRowCount(0);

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
    graphDbQueries->setHeader(lang->statistics(QStringLiteral("pg_transactions_rate"))
                              + (rateAvailable ? QString() : QLatin1String(": ") + noDataText));
    if (rateAvailable) {
        graphDbQueries->addPoint(tps);
        databaseActivityGraph->addValues({tps, 0, 0, 0, 0, 0});
    }
    graphDbConnect->addPoint(statistics.value(QLatin1String("connections")).toDouble(0));

    const QJsonArray processes = statistics.value(QLatin1String("processes")).toArray();
    for (const QJsonValue& entry : processes) {
        const QJsonArray process = entry.toArray();
        QList<QStandardItem*> row;
        for (int c = 0; c < 6; ++c) {
            auto* item = new QStandardItem;
            if (c < process.size())
                item->setData(process.at(c).toVariant(), Qt::EditRole);
            row.append(item);
        }
        auto* statement = new QStandardItem;
        if (process.size() > 6) {
            const QJsonValue sql = process.at(6);
            const QString s
                = sql.isNull() ? lang->statistics(QStringLiteral("pg_restricted")) : sql.toString();
            statement->setData(MainWindow::_singleton ? MainWindow::_singleton->toHighlightText(s)
                                                      : s.toHtmlEscaped(),
                               Qt::EditRole);
            statement->setData(s, Qt::ToolTipRole);
        }
        row.append(statement);
        processesModel->appendRow(row);
    }

    const auto fillTop
        = [](QStandardItemModel* model, const QJsonArray& entries, QLatin1String countKey) {
              qint64 top = 1;
              int rank = 0;
              for (const QJsonValue& entry : entries) {
                  const QJsonObject object = entry.toObject();
                  const qint64 count = countOf(object.value(countKey));
                  auto* rankItem = new QStandardItem;
                  rankItem->setData(++rank, Qt::EditRole);
                  auto* name = new QStandardItem(object.value(QLatin1String("name")).toString());
                  auto* value = new QStandardItem;
                  value->setData(count, Qt::EditRole);
                  model->appendRow({rankItem, name, value});
                  top = std::max(top, count);
              }
              return top;
          };
    tablesBarMax = static_cast<double>(fillTop(tablesModel,
                                               statistics.value(QLatin1String("tables")).toArray(),
                                               QLatin1String("changed")));
    databasesBarMax = static_cast<double>(
        fillTop(databasesModel, statistics.value(QLatin1String("databases")).toArray(),
                QLatin1String("transactions")));
}
