#pragma once

#include <QRegularExpression>
#include <QSortFilterProxyModel>
#include <QString>

// Sorts and filters a query table. Rows belong to the source model; this proxy only decides
// which of them show. A row passes when one of its columns other than the last has Qt::UserRole
// text (the plain statement, where the display role holds HTML) that matches the filter
// expression and, when keyword is set, contains keyword ignoring case; with errorsOnly, the cell of
// statusColumn must also answer true to kFailedRole (what it displays is never looked at). Writing
// the fields does not re-filter: set the expression or invalidate the filter afterwards.
class SortFilterProxyModel : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    // The role, on a source model's status column, that is true for a failed statement.
    static constexpr int kFailedRole = Qt::UserRole + 64;

    explicit SortFilterProxyModel(QObject* parent = nullptr);

    // The one filter of the statement tables (flow and session tabs), by type: 0 every statement,
    // 1 reading ones, 2 writing ones, 3 failed ones (kFailedRole of statusColumn); a non-empty
    // keyword narrows any of them. Filters again at once.
    void applyFilter(int type, const QString& keyword, int statusColumn);
    // Every row shows again.
    void clearFilter(int statusColumn);
    // The expression matched against a statement's text for a filter type; empty matches all.
    [[nodiscard]] static QString typeExpression(int type);

    bool errorsOnly = false;
    QString keyword;
    int statusColumn = -1; // none until the user names it; errorsOnly then hides every row

protected:
    [[nodiscard]] bool filterAcceptsRow(int sourceRow,
                                        const QModelIndex& sourceParent) const override;

private:
    // Whether a cell without text passes, for the expression and keyword it was worked out for.
    mutable QRegularExpression emptyTextExpression;
    mutable QString emptyTextKeyword;
    mutable bool emptyTextPasses = false;
    mutable bool emptyTextKnown = false;
};
