// The main window's tables: models, proxies, delegates and widths, the TOP table's rewrite
// handling, their header texts, and the registry connections that feed them while profiling.
#include "app/mainwindow.h"

#include "app/databasemonitorpage.h"
#include "app/flowpage.h"
#include "app/mainwindowcells.h"
#include "app/sessionlistpage.h"
#include "look/sortfilterproxymodel.h"
#include "look/tablebuttondelegate.h"
#include "look/tablequerydelegate.h"
#include "registry/mngrsessions.h"
#include "settings/languageengine.h"
#include "settings/settings.h"
#include "sqleditor/statementhighlighter.h"
#include "ui_mainwindow.h"

#include <QHeaderView>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>

#include <algorithm>

namespace {

// Resizing to contents measures this many rows, so a long table does not cost a full scan.
constexpr int kResizePrecision = 64;

QSortFilterProxyModel* dynamicProxy(QAbstractItemModel* source, QObject* parent)
{
    auto* proxy = new PlainTextSortProxyModel(parent);
    proxy->setDynamicSortFilter(true);
    proxy->setSourceModel(source);
    return proxy;
}

void fitColumns(QTableView* view, int stretch, int precision = -1)
{
    QHeaderView* header = view->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setSectionResizeMode(stretch, QHeaderView::Stretch);
    if (precision > 0)
        header->setResizeContentsPrecision(precision);
}

void setHeaders(QAbstractItemModel* model, const QList<std::pair<int, QString>>& headers)
{
    if (!model)
        return;
    for (const auto& [column, text] : headers)
        model->setHeaderData(column, Qt::Horizontal, text, Qt::EditRole);
}

} // namespace

void MainWindow::createTables()
{
    queryDelegate = new TableQueryDelegate(appServices.highlighter->css(), this);

    // Profiler TOP and the database monitor's tables show the registry's models.
    topCountDelegate = new TableButtonDelegate(appServices.se, this, true);
    topCountDelegate->barColumn = 4;
    ui->tableTopQueries->setItemDelegateForColumn(4, topCountDelegate);
    ui->tableTopQueries->setItemDelegateForColumn(2, queryDelegate);
    ui->tableTopQueriesDb->setItemDelegateForColumn(2, queryDelegate);
    ui->tableProcessesDb->setItemDelegateForColumn(6, queryDelegate);

    if (appServices.mngr) {
        topProxy = dynamicProxy(appServices.mngr->topQueriesModel(), this);
        connect(appServices.mngr, &MngrSessions::profilerTopUpdating, this,
                &MainWindow::onTopUpdating);
        connect(appServices.mngr, &MngrSessions::profilerTopUpdated, this,
                &MainWindow::onTopUpdated);
        ui->tableTopQueries->setModel(topProxy);
        ui->tableTopQueriesDb->setModel(
            dynamicProxy(appServices.mngr->monitorQueriesModel(), this));
        ui->tableTopTablesDb->setModel(dynamicProxy(appServices.mngr->monitorTablesModel(), this));
        ui->tableTopDbDb->setModel(dynamicProxy(appServices.mngr->monitorDatabasesModel(), this));
        ui->tableProcessesDb->setModel(
            dynamicProxy(appServices.mngr->monitorProcessesModel(), this));
        ui->tableTopCmdDb->setModel(dynamicProxy(appServices.mngr->monitorCommandsModel(), this));
        ui->tableTopCmdDb->sortByColumn(1, Qt::DescendingOrder);
        ui->tableTopQueries->hideColumn(3);
        ui->tableTopQueries->hideColumn(5);
        fitColumns(ui->tableTopQueries, 2, kResizePrecision);
        ui->tableTopQueriesDb->hideColumn(3);
        ui->tableTopQueriesDb->hideColumn(5);
        fitColumns(ui->tableTopQueriesDb, 2);
        fitColumns(ui->tableTopDbDb, 1);
        fitColumns(ui->tableTopTablesDb, 1);
        fitColumns(ui->tableProcessesDb, 6);
        fitColumns(ui->tableTopCmdDb, 0);
    }
    // Clicking a header sorts by that column; a second click turns the order round.
    for (QTableView* view : {ui->tableTopQueries, ui->tableTopQueriesDb, ui->tableTopTablesDb,
                             ui->tableTopDbDb, ui->tableProcessesDb, ui->tableTopCmdDb}) {
        connect(view->horizontalHeader(), &QHeaderView::sortIndicatorChanged, view,
                [view](int section, Qt::SortOrder order) { view->sortByColumn(section, order); });
    }
}

void MainWindow::followRegistry(bool follow)
{
    if (!appServices.mngr || follow == followingRegistry)
        return;
    followingRegistry = follow;
    sessionPage->followRegistry(follow);
    if (follow) {
        connect(appServices.mngr, &MngrSessions::newQueriesSession, flowPage,
                &FlowPage::newQueries);
        connect(appServices.mngr, &MngrSessions::queriesNotKeptSession, flowPage,
                &FlowPage::queriesNotKept);
    } else {
        disconnect(appServices.mngr, &MngrSessions::newQueriesSession, flowPage,
                   &FlowPage::newQueries);
        disconnect(appServices.mngr, &MngrSessions::queriesNotKeptSession, flowPage,
                   &FlowPage::queriesNotKept);
    }
}

void MainWindow::onTopUpdating()
{
    // The registry rewrites many counts at once: one repaint and one re-sort at the end. A TOP
    // shown in the registry's own order has nothing to re-sort: resuming would still sort and
    // re-lay out every row, hundreds of thousands with distinct statements, at each flush.
    ui->tableTopQueries->setUpdatesEnabled(false);
    if (topProxy && topProxy->sortColumn() >= 0)
        topProxy->setDynamicSortFilter(false);
}

void MainWindow::onTopUpdated()
{
    refreshTopBarMax();
    if (topProxy && !topProxy->dynamicSortFilter())
        topProxy->setDynamicSortFilter(true);
    ui->tableTopQueries->setUpdatesEnabled(true);
    ui->tableTopQueries->viewport()->update();
}

void MainWindow::refreshTopBarMax()
{
    // A count's bar is its share of every statement counted into the TOP.
    if (topCountDelegate)
        topCountDelegate->barMax = double(
            std::max<qint64>(appServices.mngr ? appServices.mngr->topQueriesTotal() : 0, 1));
}

void MainWindow::openTopStatement(const QTableView* view, const QModelIndex& index)
{
    // Both statement TOPs keep the raw statement in column 5 and its database in column 3.
    const QAbstractItemModel* model = view->model();
    if (!model || !index.isValid())
        return;
    const int row = index.row();
    addSqlTab(model->index(row, 5).data().toString(), EditorCommand::Execute,
              model->index(row, 3).data().toString());
}

void MainWindow::on_tableTopQueries_doubleClicked(const QModelIndex& index)
{
    openTopStatement(ui->tableTopQueries, index);
}

void MainWindow::on_tableTopQueriesDb_doubleClicked(const QModelIndex& index)
{
    openTopStatement(ui->tableTopQueriesDb, index);
}

void MainWindow::retranslateTables()
{
    const auto stat
        = [this](const char* key) { return appServices.le->statistics(QLatin1String(key)); };
    const QList<std::pair<int, QString>> statementTop = {{0, stat("num_col")},
                                                         {1, stat("user_col")},
                                                         {2, stat("query_col")},
                                                         {4, stat("count_col")}};
    setHeaders(ui->tableTopQueries->model(), statementTop);
    setHeaders(ui->tableTopQueriesDb->model(), statementTop);
    setHeaders(ui->tableTopTablesDb->model(),
               {{0, stat("num_col")}, {1, stat("table_col")}, {2, stat("count_col")}});
    setHeaders(ui->tableTopDbDb->model(),
               {{0, stat("num_col")}, {1, stat("database_col")}, {2, stat("count_col")}});
    setHeaders(ui->tableProcessesDb->model(),
               {{0, stat("id_col")},
                {1, stat("user_col")},
                {2, stat("host_col")},
                {3, stat("db_col")},
                {4, stat("command_col")},
                {5, stat("time_col")},
                {6, stat("query_col")}});
    setHeaders(ui->tableTopCmdDb->model(),
               {{0, stat("command_col")},
                {1, stat("count_col")},
                {2, stat("per_hour_col")},
                {3, stat("per_sec_col")},
                {4, stat("percent_col")}});
}
