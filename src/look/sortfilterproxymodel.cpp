#include "look/sortfilterproxymodel.h"

QString SortFilterProxyModel::typeExpression(int type)
{
    switch (type) {
    case 1:
        return QStringLiteral("(SELECT|SHOW|DESCRIBE)\\s+");
    case 2:
        return QStringLiteral("(INSERT|DELETE|UPDATE|^CREATE|DROP|ALTER|TRUNCATE|REPLACE)\\s+");
    default:
        return QString();
    }
}

StatementFilter StatementFilter::ofType(int type, const QString& keyword)
{
    return {QRegularExpression(SortFilterProxyModel::typeExpression(type),
                               QRegularExpression::CaseInsensitiveOption),
            keyword, type == 3};
}

bool StatementFilter::textPasses(const QRegularExpression& expression, const QString& keyword,
                                 const QString& text)
{
    return expression.match(text).hasMatch()
        && (keyword.isEmpty() || text.contains(keyword, Qt::CaseInsensitive));
}

bool StatementFilter::rowPasses(const QString& statement, bool failed, bool emptyCells) const
{
    if (isEmpty())
        return true;
    if (errorsOnly && !failed)
        return false;
    if (!statement.isEmpty() && textPasses(statement))
        return true;
    return (emptyCells || statement.isEmpty()) && keyword.isEmpty()
        && expression.match(QString()).hasMatch();
}

void SortFilterProxyModel::applyFilter(int type, const QString& keyword, int statusColumn)
{
    this->keyword = keyword;
    errorsOnly = type == 3;
    this->statusColumn = statusColumn;
    // The text form keeps the proxy's case-insensitive matching.
    setFilterRegularExpression(typeExpression(type));
    // The expression may be unchanged while the fields changed: filter again in any case.
    invalidate();
}

void SortFilterProxyModel::clearFilter(int statusColumn)
{
    applyFilter(0, QString(), statusColumn);
}

bool PlainTextSortProxyModel::lessThan(const QModelIndex& sourceLeft,
                                       const QModelIndex& sourceRight) const
{
    const QVariant left = sourceLeft.data(kPlainTextRole);
    if (left.isValid()) {
        const QVariant right = sourceRight.data(kPlainTextRole);
        if (right.isValid()) {
            if (isSortLocaleAware())
                return left.toString().localeAwareCompare(right.toString()) < 0;
            return left.toString().compare(right.toString(), sortCaseSensitivity()) < 0;
        }
    }
    return QSortFilterProxyModel::lessThan(sourceLeft, sourceRight);
}

SortFilterProxyModel::SortFilterProxyModel(QObject* parent) : PlainTextSortProxyModel(parent) { }

bool SortFilterProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    const QAbstractItemModel* source = sourceModel();
    if (!source)
        return false;
    const QRegularExpression& expression = filterRegularExpression();
    // Most cells have no Qt::UserRole text. Whether an empty text passes depends only on the
    // expression and the keyword, so it is matched once for them rather than once per cell: rows
    // are checked thousands at a time as they arrive.
    if (!emptyTextKnown || emptyTextExpression != expression || emptyTextKeyword != keyword) {
        emptyTextExpression = expression;
        emptyTextKeyword = keyword;
        emptyTextPasses = keyword.isEmpty() && expression.match(QString()).hasMatch();
        emptyTextKnown = true;
    }
    const int columns = source->columnCount();
    // No filter: every row with a column to search passes, and no cell's text needs to be read
    // (a statement table's texts are made when asked for).
    if (!errorsOnly && keyword.isEmpty() && expression.pattern().isEmpty())
        return columns > 1;
    // The last column (the statement's status or a similar marker) is never searched.
    bool matched = false;
    for (int column = 0; column < columns - 1 && !matched; ++column) {
        const QString text
            = source->index(sourceRow, column, sourceParent).data(Qt::UserRole).toString();
        if (text.isEmpty()) {
            matched = emptyTextPasses;
            continue;
        }
        matched = StatementFilter::textPasses(expression, keyword, text);
    }
    if (!matched)
        return false;
    if (!errorsOnly)
        return true;
    const QModelIndex status = source->index(sourceRow, statusColumn, sourceParent);
    return status.isValid() && status.data(kFailedRole).toBool();
}
