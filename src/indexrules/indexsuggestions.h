#pragma once

#include "indexrules/indexanalysis.h"
#include "indexrules/queryparser.h"

#include <QSet>

// Index suggestions for one statement of the parser's subset, in prose: for each table either the
// existing index that already serves the statement's lookups or one candidate BTREE index. It works
// only on the catalog rows of an AnalyzeQuery reply and never sends anything to the server. The
// advice assumes the tables are read in the order the statement writes them.
//
// Texts are translated in the "IndexAnalyzer" context at the moment they are asked for, so a view
// that asks again after a language change gets them in the new language.
namespace IndexSuggestions {

// What the analyser knows of one usable column; a default (empty name) stands for a column that is
// missing or of an unsupported type.
struct Column
{
    QString name; // COLUMN_NAME
    bool stringLiteral = false; // compared with quoted literals: character and temporal types
    QString columnType; // COLUMN_TYPE, the full type text
    QString collation; // COLLATION_NAME; empty for non-character types
    QString dataType; // DATA_TYPE
    qint64 keyBytes = 0; // bytes it adds to a key: the octet length of (var)char, else 32
};

// table name -> case-folded column name -> column; supported columns only.
using ColumnMap = QMap<QString, QMap<QString, Column>>;

// The largest key, in bytes, that a three-table statement may get a candidate for; also the
// longest character column such a statement can use.
constexpr qint64 kThreeTableKeyLimit = 767;
// The longest character column, in bytes, a one- or two-table statement can use.
constexpr qint64 kCharacterLimit = 191;

// The per-table rule.
struct SuggestIndex
{
    bool leftJoin = false; // the statement is a LEFT JOIN
    bool threeTables = false; // the statement reads exactly three tables

    // The advice for table; candidate turns true (and is never cleared) when the text proposes a
    // new index.
    [[nodiscard]] QString operator()(const QueryTable& table, const QMap<QString, Column>& columns,
                                     const QMap<QString, AnalyzerIndex>& indexes,
                                     bool& candidate) const;
};

// The heading of a table: its name, with the alias when it has one.
[[nodiscard]] QString tableHeading(const QueryTable& table);
// One line per index: name, key parts, type and kind, and whether it is left out of matching.
[[nodiscard]] QString currentIndexesText(const QMap<QString, AnalyzerIndex>& indexes);

// Everything the suggestions view shows for one statement.
struct QueryAdvice
{
    enum class Status {
        None, // nothing to say (the view hides its status line)
        Unavailable, // the statement is outside the parser's subset
        ColumnError, // a table's column rows failed: columnError
        JoinUnsupported, // a two-table join over columns of differing types or collations
        PlanNote, // three tables or ORDER BY: how to read the advice
    };

    bool parsed = false;
    QList<QueryTable> tables; // parsed tables with their join columns, else the scan's tables
    bool hasOrderBy = false;
    Status status = Status::None;
    QString columnError;
    bool advised = false; // got as far as the advice: advice() and candidateCount are meaningful
    SuggestIndex rule;
    ColumnMap columns;
    QSet<int> unsupportedJoins; // tables whose join columns were left out of the lookup
    AnalyzerIndexMap indexes;
    int candidateCount = 0; // tables for which a new index is proposed

    // The status line's text for status, translated now.
    [[nodiscard]] QString statusText() const;
    // The advice for table i, translated now.
    [[nodiscard]] QString advice(int i, bool* candidate = nullptr) const;
};

// The advice for the statement an AnalyzeQuery reply parsed (data.parsedQuery): nothing here
// parses again.
[[nodiscard]] QueryAdvice adviseQuery(const IndexAnalysisData& data);

} // namespace IndexSuggestions
