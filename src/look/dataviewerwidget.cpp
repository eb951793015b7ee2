#include "look/dataviewerwidget.h"

#include "look/appicons.h"
#include "settings/languageengine.h"
#include "ui_dataviewerwidget.h"

#include <QClipboard>

DataViewerWidget::DataViewerWidget(languageEngine* le, QClipboard* clipboard, const QString& text,
                                   QWidget* parent)
    : QDialog(parent), ui(new Ui::DataViewerWidget), clipboard(clipboard)
{
    ui->setupUi(this);
    AppIcons::apply(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    ui->dataViewer->setPlainText(text);
    setWindowTitle(le->session(QStringLiteral("data_title")));
    ui->btnCopy->setToolTip(le->session(QStringLiteral("copy_to_clipboard")));
}

DataViewerWidget::~DataViewerWidget()
{
    delete ui;
}

void DataViewerWidget::on_btnCopy_clicked()
{
    clipboard->setText(ui->dataViewer->document()->toPlainText(), QClipboard::Clipboard);
}
