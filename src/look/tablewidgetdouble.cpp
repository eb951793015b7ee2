#include "look/tablewidgetdouble.h"

TableWidgetDouble::TableWidgetDouble(const QString& text, int type) : QTableWidgetItem(text, type)
{ }

bool TableWidgetDouble::operator<(const QTableWidgetItem& other) const
{
    // A NaN compares false both ways, so it is neither less nor greater than anything.
    return data(Qt::DisplayRole).toString().toDouble()
        < other.data(Qt::DisplayRole).toString().toDouble();
}
