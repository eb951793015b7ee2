// The flow page's actions: a double click opens the statement in its session's tab, the preview
// copies the statement or opens it in an SQL editor tab, the flow is filtered and exported. They
// act on the rows as shown (filtered, sorted, or the frozen copy), read through flowProxy.
#include "app/mainwindow.h"

#include "app/flowmodel.h"
#include "app/tabwidget.h"
#include "look/exportdialog.h"
#include "look/filterdialog.h"
#include "look/sortfilterproxymodel.h"
#include "registry/mngrsessions.h"
#include "sessionviews/sessionwidget.h"
#include "settings/settings.h"
#include "sqleditor/codeeditor.h"
#include "ui_mainwindow.h"

#include <QClipboard>
#include <QDir>
#include <QLocale>
#include <QStandardPaths>

void MainWindow::on_flowTable_doubleClicked(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    const unsigned long id = flowProxy->index(index.row(), 1).data().toString().toULong();
    const int statement = flowProxy->index(index.row(), 8).data().toInt();
    const int position = _mngr->getSessionIndex(id);
    if (position < 0)
        return;
    SessionData* data = _mngr->getSessionData(unsigned(position));
    if (!data || !data->auth)
        return;
    const int tab = sessionTabIndex(id);
    if (tab >= 0) {
        ui->tabWidget->setCurrentIndex(tab);
        if (auto* view = qobject_cast<SessionWidget*>(ui->tabWidget->widget(tab)))
            view->setCurrentQuery(statement);
        return;
    }
    setHighlightSession(id, true);
    SessionWidget* view = createSessionView(data);
    view->loadQueries();
    view->setCurrentQuery(statement);
    const int i = addSessionTab(view);
    ui->tabWidget->setCurrentIndex(i);
    if (_mngr->checkActiveSession(id)) {
        ui->tabWidget->setTabColor(i, true);
        view->setFlagActive(true);
    } else {
        view->updateElapsedStat();
    }
}

void MainWindow::on_btnCopy_clicked()
{
    if (_clipboard)
        _clipboard->setText(ui->queryViewer->document()->toPlainText(), QClipboard::Clipboard);
}

void MainWindow::openFlowStatementInEditor(int command)
{
    const QModelIndex cell = flowProxy->index(ui->flowTable->currentIndex().row(), 3);
    if (!cell.isValid())
        return;
    if (cell.data(kFlowModeRole).toString() == QLatin1String("mysql-prepared-incomplete"))
        return;
    // A statement opens only in an editor of its own engine family.
    const Profile* profile = _settings->current();
    const bool profilePostgres = profile && profile->isPostgres();
    if ((Engine(cell.data(kFlowDbTypeRole).toInt()) == Engine::PostgreSQL) != profilePostgres)
        return;
    addSqlTab(cell.data(kFlowTextRole).toString(), command, cell.data(kFlowDbRole).toString());
}

void MainWindow::on_btnExecute_clicked()
{
    openFlowStatementInEditor(1);
}

void MainWindow::on_btnExplay_clicked()
{
    openFlowStatementInEditor(2);
}

void MainWindow::on_btnFilter_clicked()
{
    // The click has already toggled the button.
    if (ui->btnFilter->isChecked()) {
        FilterDialog dialog(_le, flowFilterType, flowFilterKeyword, this);
        if (dialog.exec() != QDialog::Accepted) {
            ui->btnFilter->setChecked(false);
            return;
        }
        flowFilterType = dialog.type;
        flowFilterKeyword = dialog.keyword();
        // The flow's failure marker stands in its third column.
        flowProxy->applyFilter(flowFilterType, flowFilterKeyword, flowFilterType == 3 ? 2 : 1);
        return;
    }
    flowProxy->clearFilter(1);
}

QList<QList<QString>> MainWindow::flowExportRows() const
{
    // Numbers as the table shows them, every digit of them.
    const QLocale locale = ui->flowTable->locale();
    QList<QList<QString>> rows;
    rows.reserve(flowProxy->rowCount());
    for (int row = 0; row < flowProxy->rowCount(); ++row) {
        const auto value = [&](int column, int role = Qt::DisplayRole) {
            return flowProxy->index(row, column).data(role);
        };
        rows << QList<QString> {
            value(0).toString(),
            value(1).toString(),
            // As captured: the export dialog escapes it for the chosen format.
            value(3, kFlowTextRole).toString(),
            ExportDialog::numberText(value(4).toDouble(), locale),
            ExportDialog::numberText(value(5).toDouble(), locale),
            value(6).toString(),
        };
    }
    return rows;
}

void MainWindow::on_btnExport_clicked()
{
    flushFlow();
    QList<QString> fields;
    for (const int column : {0, 1, 3, 4, 5, 6})
        fields << flowModel->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    const QList<QString> keys
        = {QStringLiteral("Number"),  QStringLiteral("Number_session"), QStringLiteral("Sql_query"),
           QStringLiteral("Time_ms"), QStringLiteral("Get_Kb"),         QStringLiteral("Rows")};
    const QList<QList<QString>> rows = flowExportRows();
    ExportDialog dialog(_le, this, fields, keys, rows,
                        QStandardPaths::writableLocation(QStandardPaths::HomeLocation)
                            + QStringLiteral("/flow.csv"),
                        QStringLiteral("Flow"));
    if (dialog.exec() == QDialog::Accepted) {
        const QString written = dialog.writtenText(rows.size());
        ui->lbFlowExport->setText(written);
        ui->lbFlowExport->setToolTip(written);
    }
}
