#include "settingsui/interpassdialog.h"

#include "ui_interpassdialog.h"

InterPassDialog::InterPassDialog(const QString& title, QWidget* parent)
    : QDialog(parent), ui(new Ui::InterPassDialog)
{
    ui->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowTitle(title);
}

InterPassDialog::~InterPassDialog()
{
    delete ui;
}

QString InterPassDialog::password() const
{
    return ui->lineEdit->text();
}

void InterPassDialog::on_pushButton_clicked()
{
    accept();
}
