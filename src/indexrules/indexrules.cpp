#include "indexrules/indexrules.h"

#include <QCoreApplication>
#include <QSqlRecord>

namespace {

// The fixed columns of the STATISTICS read, in the order it selects them.
enum StatisticsColumn : int {
    TableName,
    IndexName,
    NonUnique,
    IndexType,
    ColumnName,
    SubPart,
    Collation
};

const QString kPrimary = QStringLiteral("PRIMARY");

QVariant valueAt(const QList<QVariant>& row, int column)
{
    return column >= 0 && column < row.size() ? row.at(column) : QVariant();
}

bool samePrefix(const AnalyzerIndex& a, const AnalyzerIndex& b, qsizetype length)
{
    for (qsizetype i = 0; i < length; ++i) {
        if (!(a.parts.at(i) == b.parts.at(i)))
            return false;
    }
    return true;
}

// The finding for A and B (A's name sorts first), if the pair is one.
bool comparePair(const QString& nameA, const AnalyzerIndex& a, const QString& nameB,
                 const AnalyzerIndex& b, IndexOverlap& finding)
{
    const qsizetype countA = a.parts.size();
    const qsizetype countB = b.parts.size();
    if (countA == countB) {
        // Same key: the unique index serves every lookup the non-unique one does, so beside a
        // unique index the non-unique one is the redundant one; of two alike, A is reported.
        const bool bRedundant = b.unique != a.unique && a.unique;
        finding.index = bRedundant ? nameB : nameA;
        finding.matchingIndex = bRedundant ? nameA : nameB;
        finding.duplicate = true;
    } else {
        const bool aShorter = countA < countB;
        // A unique shorter index enforces a constraint the longer one does not.
        if ((aShorter ? a : b).unique)
            return false;
        finding.index = aShorter ? nameA : nameB;
        finding.matchingIndex = aShorter ? nameB : nameA;
        finding.duplicate = false;
    }
    return samePrefix(a, b, std::min(countA, countB));
}

} // namespace

void addIndexRows(AnalyzerIndexMap& indexes, const QSqlRecord& record,
                  const QList<QList<QVariant>>& rows, const std::function<bool()>& current)
{
    const int visible = record.indexOf(QStringLiteral("IS_VISIBLE"));
    const int ignored = record.indexOf(QStringLiteral("IGNORED"));
    for (const QList<QVariant>& row : rows) {
        if (current && !current())
            return;
        AnalyzerIndex& index
            = indexes[valueAt(row, TableName).toString()][valueAt(row, IndexName).toString()];
        index.unique = valueAt(row, NonUnique).toInt() == 0;
        const QString type = valueAt(row, IndexType).toString();
        index.type = type;
        const QString column = valueAt(row, ColumnName).toString();
        if (index.eligible) {
            if (type != QLatin1String("BTREE") || column.isEmpty()
                || (visible >= 0 && valueAt(row, visible).toString() != QLatin1String("YES")))
                index.eligible = false;
            else if (ignored >= 0)
                index.eligible = valueAt(row, ignored).toString() == QLatin1String("NO");
        }
        AnalyzerKeyPart part;
        part.column = column;
        part.subPart = valueAt(row, SubPart).toInt();
        part.collation = valueAt(row, Collation).toString();
        index.parts.append(part);
    }
}

QList<IndexOverlap> findIndexOverlaps(const AnalyzerIndexMap& indexes,
                                      const std::function<bool()>& current)
{
    QList<IndexOverlap> overlaps;
    for (auto table = indexes.cbegin(); table != indexes.cend(); ++table) {
        const QMap<QString, AnalyzerIndex>& byName = table.value();
        for (auto a = byName.cbegin(); a != byName.cend(); ++a) {
            if (current && !current())
                return overlaps;
            if (!a->eligible || a.key() == kPrimary)
                continue;
            for (auto b = std::next(a); b != byName.cend(); ++b) {
                if (current && !current())
                    return overlaps;
                if (!b->eligible || b.key() == kPrimary)
                    continue;
                IndexOverlap finding;
                finding.table = table.key();
                if (comparePair(a.key(), a.value(), b.key(), b.value(), finding))
                    overlaps.append(finding);
            }
        }
    }
    return overlaps;
}

QList<IndexUnused> findUnusedIndexes(const AnalyzerIndexMap& indexes, const IndexUsage& usage,
                                     const std::function<bool()>& current, bool& complete)
{
    QList<IndexUnused> unused;
    complete = false;
    for (auto table = indexes.cbegin(); table != indexes.cend(); ++table) {
        const quint64 tableReads = usage.readsByTable.value(table.key(), 0);
        if (tableReads == 0)
            continue;
        const QMap<QString, quint64> indexReads = usage.readsByIndex.value(table.key());
        const QSet<QString> foreignKeys = usage.foreignKeyColumns.value(table.key());
        for (auto index = table->cbegin(); index != table->cend(); ++index) {
            if (current && !current())
                return unused;
            if (!index->eligible || index->unique)
                continue;
            // An index without any counter row is never reported: the server may not track it.
            const auto reads = indexReads.constFind(index.key());
            if (reads == indexReads.cend() || *reads != 0)
                continue;
            const QString first = index->parts.isEmpty() ? QString() : index->parts.first().column;
            if (foreignKeys.contains(first))
                continue;
            unused.append(IndexUnused {table.key(), index.key(), tableReads});
        }
    }
    complete = true;
    return unused;
}

QString keyParts(const AnalyzerIndex& index)
{
    QStringList partTexts;
    for (const AnalyzerKeyPart& part : index.parts) {
        QString partText = part.column.isEmpty()
            ? QCoreApplication::translate("IndexAnalyzer", "expression")
            : part.column;
        if (part.subPart > 0)
            partText += QStringLiteral("(%1)").arg(part.subPart);
        if (part.collation == QLatin1String("D"))
            partText += QStringLiteral(" DESC");
        partTexts.append(partText);
    }
    return partTexts.join(QStringLiteral(", "));
}
