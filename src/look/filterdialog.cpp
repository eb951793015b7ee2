#include "look/filterdialog.h"

#include "settings/languageengine.h"
#include "ui_filterdialog.h"

FilterDialog::FilterDialog(languageEngine* le, int type, const QString& keyword, QWidget* parent)
    : QDialog(parent), type(type), ui(new Ui::FilterDialog)
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    ui->groupBox->setTitle(le->session(QStringLiteral("filter_type_str")));
    ui->rbAll->setText(le->session(QStringLiteral("filter_all_str")));
    ui->rbRead->setText(le->session(QStringLiteral("filter_read_str")));
    ui->rbWrite->setText(le->session(QStringLiteral("filter_write_str")));
    ui->rbError->setText(le->session(QStringLiteral("filter_error_str")));
    ui->label->setText(le->session(QStringLiteral("filter_keyword_str")));

    switch (type) {
    case 1:
        ui->rbRead->setChecked(true);
        break;
    case 2:
        ui->rbWrite->setChecked(true);
        break;
    case 3:
        ui->rbError->setChecked(true);
        break;
    default:
        break;
    }
    ui->lineEdit->setText(keyword);
}

FilterDialog::~FilterDialog()
{
    delete ui;
}

QString FilterDialog::keyword() const
{
    return ui->lineEdit->text();
}

void FilterDialog::accept()
{
    if (ui->rbAll->isChecked())
        type = 0;
    else if (ui->rbRead->isChecked())
        type = 1;
    else if (ui->rbWrite->isChecked())
        type = 2;
    else
        type = 3;
    QDialog::accept();
}
