#include "registry/topqueriesmodel.h"

#include "look/sortfilterproxymodel.h"
#include "look/statementorder.h"
#include "look/statementtext.h"

#include <algorithm>
#include <limits>

namespace {

// Bytes of highlighted statements kept for the rows read last: a screenful of rows many times
// over, however long the TOP grows.
constexpr qsizetype kHighlightedBytes = 2 * 1024 * 1024;
// What the cache spends on a statement besides its characters: its string's header, the cache's
// node and the hash's slot.
constexpr qsizetype kHighlightedOverhead = 128;

// Edits of the rank are kept by position: this bit sets their keys apart from the entries'.
constexpr quint64 kPositionKey = quint64(1) << 63;

[[nodiscard]] bool isShownRole(int role)
{
    return role == Qt::DisplayRole || role == Qt::EditRole;
}

// The keys of the TOP's entries for sorting by one of their texts: copies of the handles to the
// shared texts (see ItemKeys).
class TopKeys : public ItemKeys
{
public:
    explicit TopKeys(int column) : column(column) { }

    void add(const TopEntries::value_type& item)
    {
        if (column == TopQueriesModel::kUser)
            names.push_back(item.second.user);
        else if (column == TopQueriesModel::kDb)
            names.push_back(item.second.db);
        else
            texts.push_back(item.first);
    }

    [[nodiscard]] quint32 count() const override
    {
        return quint32(std::max(names.size(), texts.size()));
    }

    [[nodiscard]] bool prepare(const std::function<bool()>& outdated) override
    {
        spans.reserve(texts.size());
        for (std::size_t item = spans.size(); item < texts.size(); ++item) {
            if (item % 4096 == 0 && outdated && outdated())
                return false;
            spans.push_back(shownSpan(texts[item]));
        }
        return true;
    }

    [[nodiscard]] bool passes(quint32 /*item*/) const override { return true; }

    [[nodiscard]] int compare(quint32 a, quint32 b) const override
    {
        if (!names.empty())
            return names[a].toString().compare(names[b].toString(), Qt::CaseSensitive);
        return compareShown(texts[a], spans[a], texts[b], spans[b]);
    }

private:
    int column;
    std::vector<SharedString> names;
    std::vector<SqlText> texts;
    std::vector<ShownSpan> spans;
};

} // namespace

// ---- TopEntries ------------------------------------------------------------------------------

TopEntries::TopEntries()
{
    for (std::size_t i = 0; i < kShards; ++i)
        shards[i].maxLoad = 0.4f + 0.3f * float(i) / float(kShards);
}

quint32 TopEntries::findOrAdd(const SqlText& key)
{
    const auto hash = quint32(key.hash());
    // Spread the 32-bit hash over 64 bits: the table comes from the top bits of one mix, the slot
    // from the low bits of another, so the two choices stay independent.
    const std::size_t mixed = std::size_t(hash) * std::size_t(0xFF51AFD7ED558CCD);
    Shard& shard = shards[(mixed * std::size_t(0x9E3779B97F4A7C15)) >> (64 - kShardBits)];
    std::size_t mask = shard.table.size() - 1;
    std::size_t i = mixed & mask;
    if (!shard.table.empty()) {
        for (;; i = (i + 1) & mask) {
            const Slot& slot = shard.table[i];
            if (!slot.item)
                break;
            if (slot.hash == hash && items[slot.item - 1].first == key)
                return slot.item - 1;
        }
    }
    if (shard.used >= shard.limit) {
        grow(shard);
        mask = shard.table.size() - 1;
        i = mixed & mask;
        while (shard.table[i].item)
            i = (i + 1) & mask;
    }
    Q_ASSERT(items.size() < std::numeric_limits<quint32>::max());
    items.emplace_back(std::piecewise_construct, std::forward_as_tuple(key), std::tuple<>());
    const auto number = quint32(items.size() - 1);
    shard.table[i] = {hash, number + 1};
    ++shard.used;
    return number;
}

void TopEntries::grow(Shard& shard)
{
    const std::size_t size = std::max<std::size_t>(16, shard.table.size() * 2);
    std::vector<Slot> table(size);
    const std::size_t mask = size - 1;
    for (const Slot& slot : shard.table) {
        if (!slot.item)
            continue;
        std::size_t i = (std::size_t(slot.hash) * std::size_t(0xFF51AFD7ED558CCD)) & mask;
        while (table[i].item)
            i = (i + 1) & mask;
        table[i] = slot;
    }
    shard.table = std::move(table);
    // At least one slot always stays free, so a probe always ends.
    shard.limit = std::min(std::size_t(float(size) * shard.maxLoad), size - 1);
}

void TopEntries::clear()
{
    for (Shard& shard : shards) {
        std::vector<Slot>().swap(shard.table);
        shard.used = 0;
        shard.limit = 0;
    }
    items.clear();
    items.shrink_to_fit();
}

TopEntries TopEntries::take()
{
    TopEntries taken = std::move(*this);
    clear();
    return taken;
}

// ---- TopQueriesModel -------------------------------------------------------------------------

TopQueriesModel::TopQueriesModel(const TopCache* cache, Highlight highlight, QObject* parent)
    : QAbstractTableModel(parent), cache(cache), highlight(std::move(highlight)),
      highlighted(kHighlightedBytes)
{ }

int TopQueriesModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : shownRows;
}

int TopQueriesModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

bool TopQueriesModel::isCell(const QModelIndex& index) const
{
    return index.isValid() && index.model() == this && index.row() < shownRows
        && index.column() < kColumns;
}

quint64 TopQueriesModel::editKey(int row, int column) const
{
    if (column == kRank)
        return kPositionKey | quint64(row);
    return quint64(cache->rows[std::size_t(row)]) * kColumns + quint64(column);
}

// What the cell shows, as written by the TOP: a field of the entry, or the row's rank.
QVariant TopQueriesModel::shown(int row, int column) const
{
    if (column == kRank)
        return QVariant(row + 1);
    const quint32 number = cache->rows[std::size_t(row)];
    const TopEntries::value_type& item = cache->entries.at(number);
    const TopEntry& entry = item.second;
    switch (column) {
    case kUser:
        return QVariant(cellText(entry.user.toString()));
    case kStatement: {
        if (const QString* html = highlighted.object(number))
            return QVariant(*html);
        auto* html = new QString(highlight(item.first));
        const QVariant value(*html);
        highlighted.insert(number, html,
                           html->size() * qsizetype(sizeof(QChar)) + kHighlightedOverhead);
        return value;
    }
    case kDb:
        return QVariant(entry.db.toString());
    case kCount:
        return QVariant::fromValue<qint64>(entry.count - qint64(entry.pending));
    default:
        return QVariant(item.first.toString());
    }
}

QVariant TopQueriesModel::data(const QModelIndex& index, int role) const
{
    if (!isCell(index))
        return {};
    if (!edits.isEmpty()) {
        const auto edited = edits.constFind(editKey(index.row(), index.column()));
        if (edited != edits.constEnd()) {
            const auto value = edited->constFind(isShownRole(role) ? int(Qt::DisplayRole) : role);
            if (value != edited->constEnd())
                return value.value();
        }
    }
    if (role == PlainTextSortProxyModel::kPlainTextRole && index.column() == kStatement) {
        // An edited statement cell sorts by what it shows instead.
        if (!edits.isEmpty()) {
            const auto edited = edits.constFind(editKey(index.row(), index.column()));
            if (edited != edits.constEnd() && edited->contains(Qt::DisplayRole))
                return {};
        }
        const quint32 number = cache->rows[std::size_t(index.row())];
        return cache->entries.at(number).first.trimmedHead(kMaxCellChars);
    }
    if (!isShownRole(role))
        return {};
    return shown(index.row(), index.column());
}

bool TopQueriesModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!isCell(index))
        return false;
    edits[editKey(index.row(), index.column())].insert(
        isShownRole(role) ? int(Qt::DisplayRole) : role, value);
    emit dataChanged(index, index);
    return true;
}

QMap<int, QVariant> TopQueriesModel::itemData(const QModelIndex& index) const
{
    if (!isCell(index))
        return {};
    QMap<int, QVariant> roles = edits.value(editKey(index.row(), index.column()));
    const QVariant shownValue = data(index, Qt::DisplayRole);
    if (shownValue.isValid())
        roles.insert(Qt::DisplayRole, shownValue);
    else
        roles.remove(Qt::DisplayRole);
    return roles;
}

bool TopQueriesModel::setItemData(const QModelIndex& index, const QMap<int, QVariant>& roles)
{
    if (!isCell(index))
        return false;
    QMap<int, QVariant>& own = edits[editKey(index.row(), index.column())];
    for (auto it = roles.constBegin(); it != roles.constEnd(); ++it) {
        // The edit role is the display role here; a display value given too wins.
        if (it.key() == Qt::EditRole && roles.contains(Qt::DisplayRole))
            continue;
        own.insert(isShownRole(it.key()) ? int(Qt::DisplayRole) : it.key(), it.value());
    }
    emit dataChanged(index, index);
    return true;
}

bool TopQueriesModel::clearItemData(const QModelIndex& index)
{
    if (!isCell(index))
        return false;
    edits.insert(editKey(index.row(), index.column()), {{Qt::DisplayRole, QVariant()}});
    emit dataChanged(index, index);
    return true;
}

Qt::ItemFlags TopQueriesModel::flags(const QModelIndex& index) const
{
    if (!isCell(index))
        return Qt::ItemIsDropEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable | Qt::ItemIsDragEnabled
        | Qt::ItemIsDropEnabled;
}

QVariant TopQueriesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && isShownRole(role) && section >= 0 && section < kColumns
        && headers.at(std::size_t(section)).isValid())
        return headers.at(std::size_t(section));
    return QAbstractTableModel::headerData(section, orientation, role);
}

bool TopQueriesModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                                    int role)
{
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumns || !isShownRole(role))
        return false;
    headers.at(std::size_t(section)) = value;
    emit headerDataChanged(orientation, section, section);
    return true;
}

void TopQueriesModel::rowsRewritten(int from, int to)
{
    to = std::min(to, shownRows - 1);
    if (from <= to)
        emit dataChanged(index(from, 0), index(to, kColumns - 1));
}

void TopQueriesModel::rowsAppended()
{
    const int total = int(cache->rows.size());
    if (total <= shownRows)
        return;
    beginInsertRows({}, shownRows, total - 1);
    shownRows = total;
    endInsertRows();
}

void TopQueriesModel::dropCountEdit(quint32 entry)
{
    const auto edited = edits.find(quint64(entry) * kColumns + kCount);
    if (edited == edits.end())
        return;
    edited->remove(Qt::DisplayRole);
    if (edited->isEmpty())
        edits.erase(edited);
}

void TopQueriesModel::removeAll()
{
    if (shownRows > 0) {
        beginRemoveRows({}, 0, shownRows - 1);
        shownRows = 0;
        endRemoveRows();
    }
    edits.clear();
    highlighted.clear();
}

void TopQueriesModel::forgetHighlighted()
{
    // Rows read from now on are highlighted anew. Nothing is announced: the window hands its
    // highlighter in before it shows the TOP and takes it back as it goes, and announcing every
    // row of a TOP of millions would cost a sorting view a pass over them all.
    highlighted.clear();
}

int TopQueriesModel::rowOfItem(quint32 item) const
{
    return cache->entries.at(item).second.row;
}

quint32 TopQueriesModel::itemOfRow(int row) const
{
    return cache->rows[std::size_t(row)];
}

SortedItems::Order TopQueriesModel::sortOrder(int column, Qt::SortOrder order) const
{
    // The rows stand ranked by count, largest first, each count's first to reach it first.
    if (column < 0 || (column == kRank && order == Qt::AscendingOrder)
        || (column == kCount && order == Qt::DescendingOrder))
        return Order::Rows;
    if (column == kRank || column == kCount)
        return Order::ReversedRows;
    return Order::Keys;
}

std::shared_ptr<ItemKeys> TopQueriesModel::sortKeys(int column,
                                                    const StatementFilter& /*filter*/) const
{
    return std::make_shared<TopKeys>(column);
}

void TopQueriesModel::extendKeys(ItemKeys& keys, quint32 count) const
{
    auto& entries = static_cast<TopKeys&>(keys);
    const quint32 end = std::min(count, itemCount());
    for (quint32 item = entries.count(); item < end; ++item)
        entries.add(cache->entries.at(item));
}
