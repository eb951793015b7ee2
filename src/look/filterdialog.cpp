#include "look/filterdialog.h"

#include "look/sortfilterproxymodel.h"
#include "settings/languageengine.h"
#include "ui_filterdialog.h"

#include <QAbstractButton>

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

FilterAsk filterDialogAsk(languageEngine* le, QWidget* parent)
{
    return [le, parent](const FilterChoice& last) -> std::optional<FilterChoice> {
        FilterDialog dialog(le, last.type, last.keyword, parent);
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        return FilterChoice {dialog.type, dialog.keyword()};
    };
}

bool toggleStatementFilter(QAbstractButton* button, FilterChoice& last, const FilterAsk& ask,
                           const FilterApply& apply)
{
    if (!button->isChecked()) {
        apply(nullptr);
        return true;
    }
    const std::optional<FilterChoice> chosen = ask(last);
    if (!chosen) {
        button->setChecked(false);
        return false;
    }
    last = *chosen;
    apply(&last);
    return true;
}

bool toggleStatementFilter(QAbstractButton* button, FilterChoice& last, SortFilterProxyModel* proxy,
                           int statusColumn, const FilterAsk& ask)
{
    return toggleStatementFilter(button, last, ask, [proxy, statusColumn](const FilterChoice* c) {
        if (c)
            proxy->applyFilter(c->type, c->keyword, statusColumn);
        else
            proxy->clearFilter(statusColumn);
    });
}
