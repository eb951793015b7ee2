#pragma once

#include "look/sortfilterproxymodel.h"

#include <functional>
#include <memory>

// The keys of a table's items [0, count()) for one sort and one filter: a copy of what they need
// (numbers, handles to immutable shared texts), so that a scan thread can read them while the
// table goes on growing. One thread at a time owns them: the proxy hands them to a scan and gets
// them back with its result.
class ItemKeys
{
public:
    virtual ~ItemKeys() = default;

    [[nodiscard]] virtual quint32 count() const = 0;
    // Work each item needs once before its keys are read (finding the part of a text a cell
    // shows), for the items added since the last call. outdated, when given, is asked between
    // items; false when it said so and the work stopped.
    [[nodiscard]] virtual bool prepare(const std::function<bool()>& outdated) = 0;
    // Whether the item passes the filter the keys were taken for.
    [[nodiscard]] virtual bool passes(quint32 item) const = 0;
    // Negative, zero or positive as a's key comes before, equals or comes after b's in
    // ascending order.
    [[nodiscard]] virtual int compare(quint32 a, quint32 b) const = 0;
};

// What a BackgroundSortProxy needs of its source model besides the model: the rows show items,
// numbered from 0 in the order they came and never renumbered until the model is reset, whose
// keys never change: a session's statements, the distinct texts of the TOP (which move between
// the TOP's rows as their counts change). Called on the GUI thread only.
class SortedItems
{
public:
    // How a column sorts: in the model's own row order, the reverse of it, or by the items' keys.
    enum class Order { Rows, ReversedRows, Keys };

    virtual ~SortedItems() = default;

    // The items the model's rows show now: [0, itemCount()).
    [[nodiscard]] virtual quint32 itemCount() const = 0;
    [[nodiscard]] virtual int rowOfItem(quint32 item) const = 0;
    [[nodiscard]] virtual quint32 itemOfRow(int row) const = 0;
    [[nodiscard]] virtual Order sortOrder(int column, Qt::SortOrder order) const = 0;
    // Empty keys for sorting by column (-1: none) and filtering by filter.
    [[nodiscard]] virtual std::shared_ptr<ItemKeys>
    sortKeys(int column, const StatementFilter& filter) const = 0;
    // Copies the keys of the items from keys.count() up to count (made by sortKeys here).
    virtual void extendKeys(ItemKeys& keys, quint32 count) const = 0;
};
