#include "indexes/indexfindingsmodel.h"

#include <algorithm>
#include <numeric>

namespace {

const QString& emptyText()
{
    static const QString empty;
    return empty;
}

} // namespace

IndexFindingsModel::IndexFindingsModel(int translatedColumn, QObject* parent)
    : QAbstractTableModel(parent), translated(translatedColumn)
{ }

int IndexFindingsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(entries.size());
}

int IndexFindingsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : columns;
}

QVariant IndexFindingsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    const Entry& entry = entries[size_t(index.row())];
    if (!entry.filled)
        return {};
    return cellText(entry, index.column());
}

QVariant IndexFindingsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0
        && section < headers.size())
        return headers.at(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags IndexFindingsModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

void IndexFindingsModel::sort(int column, Qt::SortOrder order)
{
    if (column < 0 || column >= columns)
        return;
    const auto before = [this, column, order](const Entry& a, const Entry& b) {
        const int c = cellText(a, column).compare(cellText(b, column));
        return order == Qt::AscendingOrder ? c < 0 : c > 0;
    };
    // Filled rows come first, each in order after its predecessor: a stable sort keeps them all.
    const auto firstUnfilled
        = std::find_if(entries.begin(), entries.end(), [](const Entry& e) { return !e.filled; });
    const bool inOrder
        = std::none_of(firstUnfilled, entries.end(), [](const Entry& e) { return e.filled; })
        && std::is_sorted(entries.begin(), firstUnfilled, before);
    if (inOrder)
        return;

    std::vector<int> source(entries.size());
    std::iota(source.begin(), source.end(), 0);
    const auto sortedEnd = std::stable_partition(
        source.begin(), source.end(), [this](int r) { return entries[size_t(r)].filled; });
    std::stable_sort(source.begin(), sortedEnd, [this, &before](int a, int b) {
        return before(entries[size_t(a)], entries[size_t(b)]);
    });

    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<Entry> sorted;
    sorted.reserve(entries.size());
    std::vector<int> target(entries.size());
    for (size_t i = 0; i < source.size(); ++i) {
        sorted.push_back(std::move(entries[size_t(source[i])]));
        target[size_t(source[i])] = int(i);
    }
    entries = std::move(sorted);
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& index : from)
        to.append(this->index(target[size_t(index.row())], index.column()));
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void IndexFindingsModel::setHeaderLabels(const QStringList& labels)
{
    headers = labels;
    emit headerDataChanged(Qt::Horizontal, 0, columns - 1);
}

void IndexFindingsModel::setTranslatedTexts(const QStringList& texts)
{
    if (texts == translatedTexts)
        return;
    translatedTexts = texts;
    if (!entries.empty() && translated >= 0 && translated < columns)
        emit dataChanged(index(0, translated), index(int(entries.size()) - 1, translated),
                         {Qt::DisplayRole, Qt::EditRole});
}

void IndexFindingsModel::resetRows(int count)
{
    beginResetModel();
    entries.assign(size_t(std::max(count, 0)), Entry());
    endResetModel();
}

void IndexFindingsModel::fillRow(int row, Row values)
{
    if (row < 0 || size_t(row) >= entries.size())
        return;
    entries[size_t(row)] = {std::move(values), true};
}

void IndexFindingsModel::rowsFilled(int first, int last)
{
    if (first < 0 || last < first || size_t(last) >= entries.size())
        return;
    emit dataChanged(index(first, 0), index(last, columns - 1), {});
}

bool IndexFindingsModel::isFilled(int row) const
{
    return row >= 0 && size_t(row) < entries.size() && entries[size_t(row)].filled;
}

const QString& IndexFindingsModel::text(int row, int column) const
{
    if (!isFilled(row) || column < 0 || column >= columns)
        return emptyText();
    return cellText(entries[size_t(row)], column);
}

const QString& IndexFindingsModel::cellText(const Entry& entry, int column) const
{
    if (column != translated)
        return entry.row.cells[size_t(column)];
    if (entry.row.text < 0 || entry.row.text >= translatedTexts.size())
        return emptyText();
    return translatedTexts.at(entry.row.text);
}
