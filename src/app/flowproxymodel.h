#pragma once

#include "look/sortfilterproxymodel.h"

// The live flow's proxy: filters as every query table does, and sorts by the statement number
// (column 0) without going through QVariant. The flow stays sorted while rows arrive, so each
// batch of thousands is placed with tens of thousands of comparisons; a comparison of two flow
// rows by number reads the numbers straight from the FlowModel. Any other column, role or model
// compares as QSortFilterProxyModel does, with the same result.
class FlowProxyModel : public SortFilterProxyModel
{
    Q_OBJECT

public:
    using SortFilterProxyModel::SortFilterProxyModel;

protected:
    [[nodiscard]] bool lessThan(const QModelIndex& sourceLeft,
                                const QModelIndex& sourceRight) const override;
};
