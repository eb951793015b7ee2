#pragma once

#include <QTableWidgetItem>

// A cell that shows its text and sorts by the text's 32-bit integer value; unreadable text, a
// fraction or a number outside the range counts as 0.
class TableWidgetInt : public QTableWidgetItem
{
public:
    TableWidgetInt(const QString& text, int type);
    bool operator<(const QTableWidgetItem& other) const override;
};
