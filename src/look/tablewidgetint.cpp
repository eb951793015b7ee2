#include "look/tablewidgetint.h"

TableWidgetInt::TableWidgetInt(const QString& text, int type) : QTableWidgetItem(text, type) { }

bool TableWidgetInt::operator<(const QTableWidgetItem& other) const
{
    // toInt gives 0 for anything it cannot read, which is the order we want for those texts.
    return data(Qt::DisplayRole).toString().toInt()
        < other.data(Qt::DisplayRole).toString().toInt();
}
