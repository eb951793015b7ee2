#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>

class languageEngine;
class QAbstractButton;
class SortFilterProxyModel;

namespace Ui {
class FilterDialog;
}

// Picks the request type (0 all, 1 read, 2 write, 3 errors) and a keyword for a query list. Run
// modally; after an accepted exec, type and keyword() hold the answer.
class FilterDialog : public QDialog
{
    Q_OBJECT

public:
    FilterDialog(languageEngine* le, int type, const QString& keyword, QWidget* parent = nullptr);
    ~FilterDialog() override;

    [[nodiscard]] QString keyword() const;

    int type;

public slots:
    void accept() override;

private:
    Ui::FilterDialog* ui;
};

// The last choice of a statement table's filter dialog: the type (as FilterDialog's) and the
// keyword. It outlives the filter itself, so that the dialog opens again with it.
struct FilterChoice
{
    int type = 0;
    QString keyword;
};

// Asks for a new choice, given the last one; none when the user cancelled.
using FilterAsk = std::function<std::optional<FilterChoice>(const FilterChoice& last)>;

// Asks through a modal FilterDialog over `parent`.
[[nodiscard]] FilterAsk filterDialogAsk(languageEngine* le, QWidget* parent);

// Filters a table by a choice, or shows every row again for none.
using FilterApply = std::function<void(const FilterChoice* choice)>;

// What the checkable filter button of a statement table does once a click has toggled it.
// Checked: `ask` is given `last`; a new choice becomes `last` and is applied, a cancelled one
// unchecks the button and leaves the filter as it was. Unchecked: every row shows again and
// `last` stays for the next time. True when the table's filter changed.
bool toggleStatementFilter(QAbstractButton* button, FilterChoice& last, const FilterAsk& ask,
                           const FilterApply& apply);
// The same for a table shown through `proxy` (failures read from `statusColumn`).
bool toggleStatementFilter(QAbstractButton* button, FilterChoice& last, SortFilterProxyModel* proxy,
                           int statusColumn, const FilterAsk& ask);
