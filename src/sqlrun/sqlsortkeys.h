#pragma once

#include <QList>
#include <QSqlDriver>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

class QSqlField;

// How the values of a result column are ordered when a grid is sorted by it. In every order a SQL
// NULL comes first (ascending) and values that cannot be read as the column's kind come next.
enum class SqlValueOrder {
    // By the value's text, case-sensitive UTF-16 code unit order.
    Text,
    // By value: integers and decimal texts exactly, whatever their size; floats as the numbers they
    // are; -infinity first, then negative numbers, zero, positive numbers, +infinity and NaN last.
    Number,
    // Dates, times of day, timestamps and MySQL TIME texts (signed hours beyond 24) by value.
    Temporal,
};

// The order of a column from its driver type: numeric and temporal columns by value, every other
// column (text, bytes, booleans, intervals, JSON, ...) by text. MySQL TIME columns reach Qt as text
// and BIT columns as bytes: dbms says how the field's typeID() is to be read.
[[nodiscard]] SqlValueOrder sqlValueOrder(const QSqlField& field, QSqlDriver::DbmsType dbms);

// The sort keys of one column of a result, built row by row on a scan thread and sorted there.
// Each key keeps the row number, a 64-bit head that orders most pairs by itself and, where the head
// cannot hold all of a value (long texts, numbers of more than ten significant digits), the rest
// of it in a pool of large blocks: the values themselves are not kept, so the rows they came from
// can be freed as the scan goes.
class SqlSortKeys
{
public:
    explicit SqlSortKeys(SqlValueOrder order);
    ~SqlSortKeys();
    SqlSortKeys(const SqlSortKeys&) = delete;
    SqlSortKeys& operator=(const SqlSortKeys&) = delete;

    void reserve(qsizetype rows);
    // Adds a row with its value of the sort column (a missing value counts as NULL).
    void add(int row, const QVariant& value);
    // Sorts the keys stably: equal values keep the order in which they were added, in both
    // directions. outdated is asked before the first step of the sort and between its steps;
    // once it answers true the sort ends there and returns false, every row still present once
    // but in no useful order.
    [[nodiscard]] bool sort(Qt::SortOrder order, const std::function<bool()>& outdated = {});
    // The rows in key order.
    [[nodiscard]] QList<int> rows() const;
    [[nodiscard]] qsizetype size() const { return qsizetype(keys.size()); }

    // Negative, zero or positive as a comes before, with or after b in ascending order.
    [[nodiscard]] static int compare(SqlValueOrder order, const QVariant& a, const QVariant& b);

    // The sort looks at outdated once per step of at most this many keys sorted or merged.
    static constexpr unsigned outdatedCheckInterval = 4096;

    struct Key
    {
        int row;
        quint32 size; // text: characters and flags; number: digits held in the pool (0: none)
        const void* rest; // where the pool holds the rest of the value; null when it holds none
        quint64 head;
    };

private:
    void addText(int row, const QVariant& value);
    void addNumber(int row, const QVariant& value);
    void addTemporal(int row, const QVariant& value);
    [[nodiscard]] char* reserveBytes(qsizetype bytes, qsizetype alignment);
    [[nodiscard]] int compareKeys(const Key& a, const Key& b) const;
    template<typename Less>
    [[nodiscard]] bool sortInSteps(Less less, const std::function<bool()>& outdated);

    SqlValueOrder order;
    std::vector<Key> keys;
    std::vector<std::unique_ptr<char[]>> pool;
    char* poolNext = nullptr;
    qsizetype poolLeft = 0;
    std::string scratch; // digits of the number being added
};
