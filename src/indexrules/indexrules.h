#pragma once

#include "indexrules/indexanalysis.h"

#include <QSet>

#include <functional>

class QSqlRecord;

// The index rules as pure functions over catalog rows and index maps. current is asked before each
// step; once it answers false the function returns what it has so far.

// Adds the rows of the STATISTICS read to indexes. The record names the columns: TABLE_NAME,
// INDEX_NAME, NON_UNIQUE, INDEX_TYPE, COLUMN_NAME, SUB_PART, COLLATION in positions 0 to 6, and,
// where the server has them, IS_VISIBLE (MySQL) and IGNORED (MariaDB) anywhere after. Rows arrive
// in SEQ_IN_INDEX order, so every index's parts end up in key order.
void addIndexRows(AnalyzerIndexMap& indexes, const QSqlRecord& record,
                  const QList<QList<QVariant>>& rows, const std::function<bool()>& current);

// Duplicate and left-prefix pairs among the eligible indexes of each table, PRIMARY excluded:
// tables by name, then pairs by the name of the first index, then of the second.
[[nodiscard]] QList<IndexOverlap> findIndexOverlaps(const AnalyzerIndexMap& indexes,
                                                    const std::function<bool()>& current);

// The counters the unused-index check gathers from the server, keyed by exact name.
struct IndexUsage
{
    QMap<QString, quint64> readsByTable; // every COUNT_READ of the table, summed
    QMap<QString, QMap<QString, quint64>> readsByIndex; // table -> index -> COUNT_READ
    QMap<QString, QSet<QString>> foreignKeyColumns; // table -> columns on either side of an FK
};

// The eligible non-unique indexes of tables that were read whose own counter is 0 and whose first
// column is no foreign-key column. complete turns false when current stopped the walk.
[[nodiscard]] QList<IndexUnused> findUnusedIndexes(const AnalyzerIndexMap& indexes,
                                                   const IndexUsage& usage,
                                                   const std::function<bool()>& current,
                                                   bool& complete);

// The key parts as text: "name(10), created DESC"; a part over an expression reads as the
// translated word "expression".
[[nodiscard]] QString keyParts(const AnalyzerIndex& index);
