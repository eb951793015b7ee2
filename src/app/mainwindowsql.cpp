// The main window's SQL editor tabs: opened empty from the sidebar, or with a captured statement
// (flow, session tabs, TOP tables) that runs or is explained at once when doing so only reads.

#include "app/mainwindow.h"
#include "app/tabwidget.h"
#include "look/appicons.h"
#include "look/sortfilterproxymodel.h"
#include "settings/settings.h"
#include "sqleditor/sqlwidget.h"
#include "ui_mainwindow.h"

#include <QClipboard>

void MainWindow::addSqlTab(QString query, EditorCommand command, QString dbName)
{
    ui->btnSql->setChecked(true);
    ++sqlTabCounter;
    auto* editor = new SqlWidget(services(), sqlTabCounter, query, this);
    connect(editor, &QObject::destroyed, this, &MainWindow::deleteTabSql);
    // Titled apart from session tabs, which carry the bare session number.
    const int index = ui->tabWidget->addTab(editor, AppIcons::icon(QStringLiteral("fish"), {}),
                                            tr("SQL %1").arg(sqlTabCounter));
    const QPointer<SqlWidget> page(editor);
    const auto updateTip = [this, page] {
        const int at = page ? ui->tabWidget->indexOf(page) : -1;
        if (at >= 0)
            ui->tabWidget->setTabToolTip(at, page->tabToolTip());
    };
    connect(editor, &SqlWidget::tabPreviewChanged, this, updateTip);
    updateTip();
    ui->tabWidget->setTabClosable(index, TabWidget::close);
    ui->tabWidget->setCurrentIndex(index);
    editor->setFocus(Qt::OtherFocusReason);
    if (!dbName.isEmpty())
        editor->setDbName(dbName);
    if (command != EditorCommand::None)
        editor->runCaptured(command);
}

void MainWindow::deleteTabSql()
{
    if (sqlTabCounter > 0)
        --sqlTabCounter;
}
