#include "sqleditor/finddialog.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

FindDialog::FindDialog(const QString& buttonText, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FindDialog"));
    resize(316, 74);
    auto* layout = new QVBoxLayout(this);
    edFind = new QLineEdit(this);
    edFind->setObjectName(QStringLiteral("edFind"));
    layout->addWidget(edFind);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* button = new QPushButton(buttonText, this);
    button->setObjectName(QStringLiteral("btnFind"));
    button->setDefault(true);
    row->addWidget(button);
    layout->addLayout(row);
    QMetaObject::connectSlotsByName(this);
}

QString FindDialog::substring() const
{
    return edFind->text();
}

void FindDialog::on_btnFind_clicked()
{
    accept();
}
