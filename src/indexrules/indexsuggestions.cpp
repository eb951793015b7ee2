#include "indexrules/indexsuggestions.h"

#include "indexrules/indexrules.h"

#include <QCoreApplication>

#include <optional>

namespace IndexSuggestions {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("IndexAnalyzer", text);
}

bool isNumericType(const QString& type)
{
    static const QSet<QString> types {QStringLiteral("tinyint"),   QStringLiteral("smallint"),
                                      QStringLiteral("mediumint"), QStringLiteral("int"),
                                      QStringLiteral("bigint"),    QStringLiteral("decimal"),
                                      QStringLiteral("float"),     QStringLiteral("double")};
    return types.contains(type);
}

bool isTemporalType(const QString& type)
{
    static const QSet<QString> types {QStringLiteral("date"), QStringLiteral("datetime"),
                                      QStringLiteral("timestamp"), QStringLiteral("time")};
    return types.contains(type);
}

bool isCharacterType(const QString& type)
{
    return type == QLatin1String("char") || type == QLatin1String("varchar");
}

void appendUnique(QStringList& list, const QString& value)
{
    if (!list.contains(value))
        list.append(value);
}

// How far an index serves the equality and range keys: m leading parts match equality keys (a
// prefix part ends the walk), remaining holds the equality keys it did not reach.
struct IndexWalk
{
    QSet<QString> remaining;
    qsizetype matched = 0;
    bool rangeNext = false; // all equality keys matched and the next part is a range key
};

IndexWalk walk(const AnalyzerIndex& index, const QStringList& equalityKeys,
               const QStringList& rangeKeys)
{
    IndexWalk w;
    w.remaining = QSet<QString>(equalityKeys.cbegin(), equalityKeys.cend());
    for (const AnalyzerKeyPart& part : index.parts) {
        if (part.subPart > 0 || w.remaining.isEmpty())
            break;
        const QString key = part.column.toCaseFolded();
        if (!w.remaining.contains(key))
            break;
        w.remaining.remove(key);
        ++w.matched;
    }
    const qsizetype parts = index.parts.size();
    w.rangeNext = w.matched < parts && index.parts.at(w.matched).subPart == 0
        && rangeKeys.contains(index.parts.at(w.matched).column.toCaseFolded())
        && w.remaining.isEmpty();
    return w;
}

// The columns a table's lookups and filters name. Keys are case-folded column names, in
// first-seen order, without duplicates; the range keys hold none of the equality keys.
struct LookupKeys
{
    QStringList equality;
    QStringList range;
    QSet<QString> null; // compared with IS NULL
    QStringList joinNames; // the join columns, quoted
    QStringList filters; // the equality filters as the candidate's text names them
};

// The keys of table's join columns and predicates; nothing, with why in `refusal`, when a
// predicate's column is unknown or compared with a literal of a type it cannot take.
std::optional<LookupKeys> lookupKeys(const QueryTable& table, const QMap<QString, Column>& columns,
                                     QString& refusal)
{
    LookupKeys keys;
    for (const QString& name : table.joinColumns) {
        const QString key = name.toCaseFolded();
        if (keys.equality.contains(key))
            continue;
        keys.equality.append(key);
        keys.joinNames.append(quotedIdentifier(columns.value(key).name));
    }
    for (const Predicate& predicate : table.predicates) {
        const QString key = predicate.column.toCaseFolded();
        const Column column = columns.value(key);
        const bool usable = !column.name.isEmpty()
            && (column.stringLiteral == predicate.quotedLiteral
                || (predicate.quotedNumber && isNumericType(column.dataType)) || predicate.isNull);
        if (!usable) {
            refusal = tr("Cannot suggest an index for %1. The column is unavailable or its type "
                         "does not match a supported literal comparison.")
                          .arg(predicate.column);
            return std::nullopt;
        }
        appendUnique(predicate.equality ? keys.equality : keys.range, key);
        if (predicate.isNull)
            keys.null.insert(key);
        if (predicate.equality)
            appendUnique(keys.filters,
                         quotedIdentifier(column.name)
                             + (predicate.isNull ? QStringLiteral(" IS NULL") : QString()));
    }
    keys.range.removeIf([&](const QString& key) { return keys.equality.contains(key); });
    return keys;
}

// What the join columns add to the advice: a paragraph, or nothing without join columns.
QString joinNote(const QStringList& joinNames)
{
    QString note;
    if (joinNames.size() == 1)
        note = tr("The join supplies a lookup value for %1 when the other table is read first.")
                   .arg(joinNames.first());
    else if (joinNames.size() > 1)
        note = tr("When the other table is read first, a composite key can look up the "
                  "combination (%1) together, narrowing the search to rows that match all join "
                  "columns.")
                   .arg(joinNames.join(QStringLiteral(", ")));
    if (!note.isEmpty())
        note = QStringLiteral("\n\n") + note + QLatin1Char(' ')
            + tr("Check EXPLAIN for the actual join order.");
    return note;
}

// The advice when an eligible index already serves the lookup: the first, by name, whose full
// unique key the equality conditions match, or whose leading columns match them (and the first
// range condition, if there is one). Nothing when no index does.
std::optional<QString> existingIndexAdvice(const QueryTable& table, const LookupKeys& keys,
                                           const QMap<QString, AnalyzerIndex>& indexes)
{
    const QString rangeKey = keys.range.value(0);
    for (auto it = indexes.cbegin(); it != indexes.cend(); ++it) {
        const AnalyzerIndex& index = it.value();
        if (!index.eligible)
            continue;
        const IndexWalk w = walk(index, keys.equality, keys.range);
        const qsizetype parts = index.parts.size();
        const bool uniqueLookup = index.unique && keys.null.isEmpty();
        bool fullUnique = false;
        bool leading = false;
        if (uniqueLookup && w.matched == parts)
            fullUnique = true;
        else if (!rangeKey.isEmpty())
            leading = w.matched < parts && w.rangeNext;
        else
            leading = w.remaining.isEmpty();
        if (!fullUnique && !leading)
            continue;
        const QString reason = fullUnique
            ? tr("Equality conditions match its full unique key, so the server can look up at most "
                 "one row.")
            : tr("Its leading columns match the equality conditions and a range condition, if "
                 "present.");
        QString extra = joinNote(keys.joinNames);
        if (fullUnique && !w.remaining.isEmpty() && !keys.joinNames.isEmpty())
            extra = tr("\n\nThe unique key can find the row first. Remaining join conditions are "
                       "checked on that row. Check EXPLAIN for the actual join order.");
        return tr("Existing index: %1 on %2 (%3).\n\n%4")
                   .arg(it.key(), table.name, keyParts(index), reason)
            + extra;
    }
    return std::nullopt;
}

// Why the candidate's key columns help, a line each.
QStringList candidateReasons(const LookupKeys& keys, const QMap<QString, Column>& columns)
{
    const QString rangeKey = keys.range.value(0);
    QStringList reasons;
    if (!keys.equality.isEmpty())
        reasons << tr("Leading equality columns can narrow the index search to matching values.");
    if (!keys.filters.isEmpty())
        reasons << tr("The key can narrow the search using these filters: %1.")
                       .arg(keys.filters.join(QStringLiteral(", ")));
    if (!rangeKey.isEmpty())
        reasons << tr("The next column, %1, can limit the scan to the requested range.")
                       .arg(columns.value(rangeKey).name);
    if (keys.range.size() > 1)
        reasons << tr("Other range conditions still need to be checked after finding candidate "
                      "rows.");
    reasons << tr("Actual benefit depends on selectivity and workload. Compare EXPLAIN plans "
                  "before adopting the index.");
    return reasons;
}

} // namespace

QString SuggestIndex::operator()(const QueryTable& table, const QMap<QString, Column>& columns,
                                 const QMap<QString, AnalyzerIndex>& indexes, bool& candidate) const
{
    QString refusal;
    const std::optional<LookupKeys> keys = lookupKeys(table, columns, refusal);
    if (!keys)
        return refusal;
    if (keys->equality.isEmpty() && keys->range.isEmpty())
        return leftJoin ? tr("No supported WHERE filter on the left table. The join condition can "
                             "be used to look up matching rows on the right.")
                        : tr("No supported lookup or filter columns for this table.");
    if (std::optional<QString> existing = existingIndexAdvice(table, *keys, indexes))
        return *existing;

    // A new index: the equality columns, then the first range column.
    QStringList keyColumns;
    qint64 keySize = 0;
    QStringList keyNames = keys->equality;
    if (!keys->range.isEmpty())
        keyNames.append(keys->range.first());
    for (const QString& key : std::as_const(keyNames)) {
        const Column column = columns.value(key);
        keyColumns.append(quotedIdentifier(column.name));
        keySize += column.keyBytes;
    }
    if (threeTables && keySize > kThreeTableKeyLimit)
        return tr("No candidate shown because the combined key exceeds the analyzer's 767-byte "
                  "limit.");
    candidate = true;
    return tr("Candidate BTREE index on %1 (%2)\n\n%3")
               .arg(quotedIdentifier(table.name), keyColumns.join(QStringLiteral(", ")),
                    candidateReasons(*keys, columns).join(QLatin1Char('\n')))
        + joinNote(keys->joinNames);
}

QString tableHeading(const QueryTable& table)
{
    if (table.alias == table.name)
        return table.name;
    return tr("%1 (alias: %2)").arg(table.name, table.alias);
}

QString currentIndexesText(const QMap<QString, AnalyzerIndex>& indexes)
{
    if (indexes.isEmpty())
        return tr("No indexes found in the table metadata.");
    QStringList lines;
    for (auto it = indexes.cbegin(); it != indexes.cend(); ++it) {
        const QString kind = it.key() == QLatin1String("PRIMARY") ? tr("primary key")
            : it->unique                                          ? tr("unique index")
                                                                  : tr("non-unique index");
        QString line = tr("%1 (%2) · %3, %4").arg(it.key(), keyParts(it.value()), it->type, kind);
        if (!it->eligible)
            line += tr(" · excluded from matching");
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

QString QueryAdvice::statusText() const
{
    switch (status) {
    case Status::None:
        return QString();
    case Status::Unavailable:
        return tr("Index recommendations are unavailable for this query. Use a SELECT on one table "
                  "with simple WHERE filters, an INNER JOIN of up to three tables, or a LEFT JOIN "
                  "of two tables. Join conditions must use qualified columns.");
    case Status::ColumnError:
        return columnError;
    case Status::JoinUnsupported:
        return tr("Cannot suggest an index for this JOIN. Each pair of join columns must have "
                  "matching supported types and collations.");
    case Status::PlanNote: {
        QStringList sentences;
        if (tables.size() == 3)
            sentences << tr("Suggestions consider a plan that starts with %1 and joins the other "
                            "tables in SQL order. Check EXPLAIN for the actual join order.")
                             .arg(tables.first().alias);
        if (hasOrderBy)
            sentences << tr("ORDER BY is not evaluated by these suggestions.");
        return sentences.join(QLatin1Char(' '));
    }
    }
    return QString();
}

QString QueryAdvice::advice(int i, bool* candidate) const
{
    if (i < 0 || i >= tables.size())
        return QString();
    const QueryTable& table = tables.at(i);
    bool proposed = false;
    QString text = rule(table, columns.value(table.name), indexes.value(table.name), proposed);
    if (unsupportedJoins.contains(i))
        text += tr("\n\nSome join columns have unsupported types, lengths or collations and are "
                   "excluded from this lookup.");
    if (candidate)
        *candidate = proposed;
    return text;
}

QueryAdvice adviseQuery(const IndexAnalysisData& data)
{
    QueryAdvice advice;
    advice.indexes = data.indexes;
    const ParsedQuery& query = data.parsedQuery;
    advice.parsed = query.parsed;
    advice.tables = query.tables;
    if (!advice.parsed) {
        advice.hasOrderBy = false;
        advice.status = QueryAdvice::Status::Unavailable;
        return advice;
    }
    advice.hasOrderBy = query.hasOrderBy;
    const QList<JoinPair>& joins = query.joins;
    const bool leftJoin = query.leftJoin;
    const bool threeTables = advice.tables.size() == 3;
    advice.rule.leftJoin = leftJoin;
    advice.rule.threeTables = threeTables;

    // Columns, once per table name: a table read twice is classified once.
    const qint64 characterLimit = threeTables ? kThreeTableKeyLimit : kCharacterLimit;
    for (const QueryTable& table : std::as_const(advice.tables)) {
        if (advice.columns.contains(table.name))
            continue;
        const SqlResultData result = data.columns.value(table.name);
        if (!result.ok) {
            advice.status = QueryAdvice::Status::ColumnError;
            advice.columnError = result.error.text();
            return advice;
        }
        for (const QList<QVariant>& row : result.rows) {
            const QString dataType = row.value(1).toString();
            const bool character = isCharacterType(dataType);
            const qint64 octets = row.value(2).toLongLong();
            Column column;
            if (isTemporalType(dataType) || (character && octets <= characterLimit))
                column.stringLiteral = true;
            else if (!isNumericType(dataType))
                continue;
            column.name = row.value(0).toString();
            column.columnType = row.value(3).toString();
            column.collation = row.value(4).toString();
            column.dataType = dataType;
            column.keyBytes = character ? octets : 32;
            advice.columns[table.name].insert(column.name.toCaseFolded(), column);
        }
        if (result.error.isValid()) {
            advice.status = QueryAdvice::Status::ColumnError;
            advice.columnError = result.error.text();
            return advice;
        }
    }

    // Join columns become lookup keys only where both sides compare alike.
    for (const JoinPair& pair : std::as_const(joins)) {
        const Column left = advice.columns.value(advice.tables.at(pair.leftTable).name)
                                .value(pair.leftColumn.toCaseFolded());
        const Column right = advice.columns.value(advice.tables.at(pair.rightTable).name)
                                 .value(pair.rightColumn.toCaseFolded());
        const bool bothKnown = !left.name.isEmpty() && !right.name.isEmpty();
        if (threeTables) {
            const bool accepted = bothKnown && left.collation == right.collation
                && (left.columnType == right.columnType
                    || (left.dataType == right.dataType && isCharacterType(left.dataType)));
            if (accepted)
                advice.tables[pair.rightTable].joinColumns.append(pair.rightColumn);
            else
                advice.unsupportedJoins.insert(pair.rightTable);
            continue;
        }
        if (!bothKnown || left.collation != right.collation
            || left.columnType != right.columnType) {
            advice.status = QueryAdvice::Status::JoinUnsupported;
            return advice;
        }
        if (!leftJoin)
            advice.tables[pair.leftTable].joinColumns.append(pair.leftColumn);
        advice.tables[pair.rightTable].joinColumns.append(pair.rightColumn);
    }

    if (threeTables || advice.hasOrderBy)
        advice.status = QueryAdvice::Status::PlanNote;
    advice.advised = true;
    for (int i = 0; i < advice.tables.size(); ++i) {
        bool candidate = false;
        (void)advice.advice(i, &candidate);
        if (candidate)
            ++advice.candidateCount;
    }
    return advice;
}

} // namespace IndexSuggestions
