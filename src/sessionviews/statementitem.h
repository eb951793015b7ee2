#pragma once

#include <QString>
#include <QTableWidgetItem>
#include <QVariant>

class CodeEditor;

// A statement cell of a statement table (the comparison, the repeated statements). Its display
// text is the statement, trimmed, as one line of highlighted HTML, made the first time it is asked
// for: only the rows that are painted pay for highlighting, so a table of tens of thousands of
// statements opens at once. It sorts by the trimmed text. Other roles are kept as any item's.
class StatementItem : public QTableWidgetItem
{
public:
    // `highlighter` is the table's code viewer, which must outlive the item; without one the text
    // is shown escaped.
    StatementItem(QString trimmed, CodeEditor* highlighter);

    [[nodiscard]] QVariant data(int role) const override;
    bool operator<(const QTableWidgetItem& other) const override;

private:
    QString text;
    CodeEditor* highlighter;
    mutable QString html;
    mutable bool highlighted = false;
};
