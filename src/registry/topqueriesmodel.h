#pragma once

#include "look/sorteditems.h"
#include "sessions/capturedtext.h"

#include <QAbstractTableModel>
#include <QCache>
#include <QHash>
#include <QMap>
#include <QString>
#include <QVariant>

#include <array>
#include <deque>
#include <functional>
#include <vector>

// The profiler TOP: one entry per distinct statement text since the last clear, and the table
// that shows them ranked by count. Millions of distinct texts are a normal hour of a load test
// whose statements carry their literals, so an entry is a 40-byte record (the text shared with
// the sessions that sent it, its database and user shared between entries) and a row of the
// table is one 32-bit entry number: nothing else is kept per row.

// One distinct key of the TOP: its count and the texts of its first occurrence.
struct TopEntry
{
    qint64 count = 0; // occurrences since the last clear
    SharedString db; // of the key's first occurrence
    SharedString user; // of the key's first occurrence
    // The model row showing the entry, -1 until the row exists. Rows never move: when an entry
    // overtakes others, the entries move between the rows instead, and this follows.
    qint32 row = -1;
    // Occurrences since the last flush: the row shows count - pending. Non-zero exactly while the
    // entry is listed in TopCache::dirty.
    quint32 pending = 0;
};

// The distinct keys of the TOP. The entries live in one deque, in the order they were first
// seen, so an entry stays where it is while others come and go, and is named by its position
// there. They are found through 64 flat tables of (hash, entry number) slots with linear probing,
// chosen by the hash's top bits: thousands of distinct statements a second each miss and insert,
// and a miss then costs one cache line of slots, without touching any entry whose hash differs.
// Growing a table moves its slots only (no key is hashed again), and each table holds a small
// share of the keys, so no single insertion pays for more than that share. The tables fill
// evenly, so each grows at its own load, between 0.4 and 0.7: their growth spreads over the whole
// time the TOP takes to double instead of falling due together.
class TopEntries
{
public:
    using value_type = std::pair<const SqlText, TopEntry>;
    static constexpr int kShardBits = 6;
    static constexpr std::size_t kShards = std::size_t(1) << kShardBits;

    TopEntries();

    // The number of the entry of `key`, added with a default TopEntry when it is new.
    [[nodiscard]] quint32 findOrAdd(const SqlText& key);
    [[nodiscard]] value_type& at(quint32 number) { return items[number]; }
    [[nodiscard]] const value_type& at(quint32 number) const { return items[number]; }
    [[nodiscard]] std::size_t size() const { return items.size(); }
    void clear();
    // Hands every entry over (to be freed elsewhere) and is left empty.
    [[nodiscard]] TopEntries take();

private:
    struct Slot
    {
        quint32 hash = 0; // the key's own 32-bit hash
        quint32 item = 0; // entry number + 1; 0: the slot is free
    };
    struct Shard
    {
        std::vector<Slot> table; // a power of two in size once anything is stored
        std::size_t used = 0;
        std::size_t limit = 0; // grows before `used` passes this
        float maxLoad = 0.5f;
    };
    static void grow(Shard& shard);

    std::array<Shard, kShards> shards;
    std::deque<value_type> items;
};

// Profiler TOP occurrences counted since the last clear, written to the model at most once per
// tick. `dirty` holds each changed entry once (TopEntry::pending guards it), in first-change
// order.
struct TopCache
{
    TopEntries entries;
    std::vector<quint32> dirty; // entry numbers
    std::vector<quint32> rows; // entry shown by each model row, by row
    // The databases and users of the entries, each text once.
    QHash<QString, SharedString> names;
};

// The table of the profiler TOP. Owned by the registry, which writes `cache` and announces each
// rewrite through the calls below; the model keeps no row of its own (rowCount is what the last
// rewrite announced) and every cell reads the entry its row shows. Columns: 0 rank (the row's
// position + 1), 1 user, 2 the statement as one line of highlighted rich text, bounded, trimmed
// of surrounding white space, 3 database, 4 count (64-bit, as of the last flush), 5 the statement
// as captured. Display and edit role are the same; nothing for other roles unless written from
// outside. The highlighted statement is made when a view reads it and kept for the rows read
// last only: highlighting is far too slow for every new statement, and the TOP grows without
// bound.
//
// As SortedItems, its items are the entries (which rows show them changes at each flush, their
// texts never): the rank and the count sort in the rows' own order (the count's ascending order
// is its reverse), the user, the database and the statement by copies of the entries' texts, the
// statement by the text its cell shows (see look/statementorder.h). A view sorts the TOP through a
// BackgroundSortProxy, which never sorts again when counts change.
class TopQueriesModel : public QAbstractTableModel, public SortedItems
{
public:
    enum Column { kRank, kUser, kStatement, kDb, kCount, kKey, kColumns };
    using Highlight = std::function<QString(const SqlText&)>;

    TopQueriesModel(const TopCache* cache, Highlight highlight, QObject* parent);

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    // Values written from outside (an editor, a caller's setData) stay with the entry the row
    // shows, so they move with it when others overtake it; a count written so gives way to the
    // real one when a flush writes that row again. The rank's stay with the position.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    [[nodiscard]] QMap<int, QVariant> itemData(const QModelIndex& index) const override;
    bool setItemData(const QModelIndex& index, const QMap<int, QVariant>& roles) override;
    bool clearItemData(const QModelIndex& index) override;
    [[nodiscard]] Qt::ItemFlags flags(const QModelIndex& index) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                      int role) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                       int role) override;

    // A flush has written cache->rows: rows `from` to `to` of the `shown` rows show another
    // entry or count, and the rows from `shown` up to the cache's row count are new.
    void rowsRewritten(int from, int to);
    void rowsAppended();
    // The entry's count as written from outside gives way to its real one.
    void dropCountEdit(quint32 entry);
    [[nodiscard]] bool hasEdits() const { return !edits.isEmpty(); }
    // Every row goes (the cache is about to be emptied).
    void removeAll();
    // The highlighter changed: statements are highlighted anew when next read.
    void forgetHighlighted();

    [[nodiscard]] quint32 itemCount() const override { return quint32(shownRows); }
    [[nodiscard]] int rowOfItem(quint32 item) const override;
    [[nodiscard]] quint32 itemOfRow(int row) const override;
    [[nodiscard]] Order sortOrder(int column, Qt::SortOrder order) const override;
    [[nodiscard]] std::shared_ptr<ItemKeys> sortKeys(int column,
                                                     const StatementFilter& filter) const override;
    void extendKeys(ItemKeys& keys, quint32 count) const override;

private:
    // Edits are kept by entry (columns 1 to 5) or by position (the rank), and by role.
    [[nodiscard]] quint64 editKey(int row, int column) const;
    [[nodiscard]] QVariant shown(int row, int column) const;
    [[nodiscard]] bool isCell(const QModelIndex& index) const;

    const TopCache* cache;
    Highlight highlight;
    int shownRows = 0;
    std::array<QVariant, kColumns> headers;
    QHash<quint64, QMap<int, QVariant>> edits;
    mutable QCache<quint32, QString> highlighted;
};
