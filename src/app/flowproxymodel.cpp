#include "app/flowproxymodel.h"

#include "app/flowmodel.h"

bool FlowProxyModel::lessThan(const QModelIndex& sourceLeft, const QModelIndex& sourceRight) const
{
    if (sourceLeft.column() == 0 && sourceRight.column() == 0
        && sourceLeft.model() == sourceRight.model()
        && (sortRole() == Qt::DisplayRole || sortRole() == Qt::EditRole)) {
        if (const auto* flow = qobject_cast<const FlowModel*>(sourceLeft.model()))
            return flow->number(sourceLeft.row()) < flow->number(sourceRight.row());
    }
    return SortFilterProxyModel::lessThan(sourceLeft, sourceRight);
}
