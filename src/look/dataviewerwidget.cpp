#include "look/dataviewerwidget.h"

#include "app/mainwindow.h"
#include "look/appicons.h"
#include "settings/languageengine.h"
#include "ui_dataviewerwidget.h"

#include <QClipboard>

DataViewerWidget::DataViewerWidget(const QString& text, QWidget* parent)
    : QDialog(parent), ui(new Ui::DataViewerWidget)
{
    ui->setupUi(this);
    AppIcons::apply(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    ui->dataViewer->setPlainText(text);
    setWindowTitle(MainWindow::_le->session(QStringLiteral("data_title")));
    ui->btnCopy->setToolTip(MainWindow::_le->session(QStringLiteral("copy_to_clipboard")));
}

DataViewerWidget::~DataViewerWidget()
{
    delete ui;
}

void DataViewerWidget::on_btnCopy_clicked()
{
    MainWindow::_clipboard->setText(ui->dataViewer->document()->toPlainText(),
                                    QClipboard::Clipboard);
}
