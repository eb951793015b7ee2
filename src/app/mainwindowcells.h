#pragma once

#include <QBrush>
#include <QString>
#include <QStyledItemDelegate>

// Cell helpers shared by the main window's tables.

// The colour of a session's id cell, shared by the flow, the session list and the session tabs:
// five light or five dark colours in turn, by id. The palette is chosen at every call from the
// application's Base colour, so rows added after a theme switch take the new colours.
[[nodiscard]] QBrush sessionBackground(unsigned long id);

// Deletes a page taken out of the tab widget, once any dialog it runs has closed.
void disposeTabPage(QWidget* page);

// Keeps a cell's own background when its row is selected, so a session's colour stays visible.
class SessionColorDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;
    ~SessionColorDelegate() override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};
