#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QRegularExpression;

// One filter of a statement on one table: `column <op> literal` or `column IS NULL`.
struct Predicate
{
    QString column; // unquoted column name
    bool equality = false; // "=" or IS NULL
    bool quotedLiteral = false; // the literal starts with a single quote
    bool isNull = false; // IS NULL
    bool quotedNumber = false; // the literal is a number written inside single quotes
};

// One table a statement reads, in statement order.
struct QueryTable
{
    QString name; // unquoted table name
    QString alias; // unquoted alias; the name when the statement gives none
    QList<QString> joinColumns; // left empty by the parser; the suggestions fill it
    QList<Predicate> predicates; // filters on this table, in statement order
};

// One `a.x = b.y` of a JOIN's ON clause, stored with the table joined earlier on the left.
struct JoinPair
{
    int leftTable = 0; // index of the earlier table in the table list
    int rightTable = 0; // index of the table its JOIN introduced
    QString leftColumn;
    QString rightColumn;
};

// Accepts the small SELECT subset the index suggestions understand: one table with WHERE filters,
// up to three INNER-joined tables or two tables under a LEFT JOIN, ON clauses of qualified column
// equalities, WHERE conjunctions of comparisons with literals and IS NULL, an optional ORDER BY.
// The caller passes empty lists and false flags; on false they hold whatever was read before the
// failing step. A table qualified with a schema is accepted only when the schema is database.
[[nodiscard]] bool parseQuery(const QString& sql, const QString& database,
                              QList<QueryTable>& tables, QList<JoinPair>& joins, bool& leftJoin,
                              bool& hasOrderBy);

// The tolerant fallback for any SELECT: the tables named directly after FROM and JOIN at the top
// level, in order of appearance (name and alias only; duplicates kept).
[[nodiscard]] QList<QueryTable> findQuerySources(const QString& sql, const QString& database);

// A statement as the index suggestions read it.
struct ParsedQuery
{
    bool parsed = false; // inside the parser's subset: tables, joins and both flags are its
    QList<QueryTable> tables; // the parser's tables, else the scan's (name and alias only)
    QList<JoinPair> joins;
    bool leftJoin = false;
    bool hasOrderBy = false;
};

// Parses a statement once: parseQuery, and findQuerySources when the statement is outside the
// subset. Linear in the length of the text, whatever it holds.
[[nodiscard]] ParsedQuery readQuery(const QString& sql, const QString& database);

// The distinct table names of a parsed statement, in order.
[[nodiscard]] QStringList queryTableNames(const ParsedQuery& query);

// The distinct table names a statement reads: the parser's tables, or the scan's when the
// statement is outside the subset.
[[nodiscard]] QStringList indexQueryTables(const QString& sql, const QString& database);

// `na``me` -> na`me; text not starting with a backtick is returned unchanged.
[[nodiscard]] QString identifier(const QString& text);
// na`me -> `na``me`
[[nodiscard]] QString quotedIdentifier(QString name);

// One table reference where the match starts (\G): groups 1 schema, 2 table, 3 alias.
// Case-insensitive; compiled once.
[[nodiscard]] const QRegularExpression& querySourcePattern();
