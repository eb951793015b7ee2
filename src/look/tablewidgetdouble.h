#pragma once

#include <QTableWidgetItem>

// A cell that shows its text and sorts by its decimal value (C locale, point as separator);
// unreadable text counts as 0.
class TableWidgetDouble : public QTableWidgetItem
{
public:
    TableWidgetDouble(const QString& text, int type);
    bool operator<(const QTableWidgetItem& other) const override;
};
