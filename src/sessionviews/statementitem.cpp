#include "sessionviews/statementitem.h"

#include "look/statementtext.h"
#include "sqleditor/codeeditor.h"

StatementItem::StatementItem(QString trimmed, CodeEditor* highlighter)
    : QTableWidgetItem(UserType), text(std::move(trimmed)), highlighter(highlighter)
{ }

QVariant StatementItem::data(int role) const
{
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return QTableWidgetItem::data(role);
    if (!highlighted) {
        // A bounded line; the viewer shows the whole statement.
        const QString shown = cellText(text);
        html = highlighter ? highlighter->toHighlightText(shown) : shown.toHtmlEscaped();
        highlighted = true;
    }
    return html;
}

bool StatementItem::operator<(const QTableWidgetItem& other) const
{
    if (other.type() == UserType)
        return text < static_cast<const StatementItem&>(other).text;
    return QTableWidgetItem::operator<(other);
}
