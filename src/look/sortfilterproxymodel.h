#pragma once

#include <QRegularExpression>
#include <QSortFilterProxyModel>
#include <QString>

// Sorts as QSortFilterProxyModel does, but a cell that shows a statement as highlighted HTML
// sorts by the statement's plain text, which its model gives for kPlainTextRole: comparing the
// HTML would highlight a statement (a script run) for each comparison, millions of them for a
// large table, and order the rows by markup rather than by what they say.
class PlainTextSortProxyModel : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    // The role of a highlighted cell's plain text, as the cell shows it (one bounded line); other
    // cells give nothing for it.
    static constexpr int kPlainTextRole = Qt::UserRole + 65;

    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    [[nodiscard]] bool lessThan(const QModelIndex& sourceLeft,
                                const QModelIndex& sourceRight) const override;
};

// The filter of the statement tables (the flow and the session tabs): the statement type as an
// expression matched against the statement's plain one-line text, a keyword that text must hold
// (case-insensitive), and failed statements only. A value: a table's scan thread gets a copy.
struct StatementFilter
{
    QRegularExpression expression; // an empty pattern matches every text
    QString keyword;
    bool errorsOnly = false;

    // The filter of a filter dialog's choice: type 0 every statement, 1 reading ones, 2 writing
    // ones, 3 failed ones; a non-empty keyword narrows any of them. The expression ignores case.
    [[nodiscard]] static StatementFilter ofType(int type, const QString& keyword);
    // Every row passes.
    [[nodiscard]] bool isEmpty() const
    {
        return !errorsOnly && keyword.isEmpty() && expression.pattern().isEmpty();
    }
    // Whether a searched cell with this text passes the expression and the keyword.
    [[nodiscard]] bool textPasses(const QString& text) const
    {
        return textPasses(expression, keyword, text);
    }
    [[nodiscard]] static bool textPasses(const QRegularExpression& expression,
                                         const QString& keyword, const QString& text);
    // Whether a statement row passes: its statement's plain text and whether it failed, and
    // whether the row has searched cells without text besides (those pass when an empty text
    // does).
    [[nodiscard]] bool rowPasses(const QString& statement, bool failed, bool emptyCells) const;

    friend bool operator==(const StatementFilter& a, const StatementFilter& b)
    {
        return a.expression == b.expression && a.keyword == b.keyword
            && a.errorsOnly == b.errorsOnly;
    }
};

// Sorts and filters a query table. Rows belong to the source model; this proxy only decides
// which of them show. A row passes when one of its columns other than the last has Qt::UserRole
// text (the plain statement, where the display role holds HTML) that matches the filter
// expression and, when keyword is set, contains keyword ignoring case; with errorsOnly, the cell of
// statusColumn must also answer true to kFailedRole (what it displays is never looked at). Writing
// the fields does not re-filter: set the expression or invalidate the filter afterwards.
class SortFilterProxyModel : public PlainTextSortProxyModel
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
