#include "indexrules/indexsuggestions.h"

#include "indexmaps.h"

#include <QtTest>

using namespace IndexSuggestions;

namespace {

// Column catalog rows (COLUMN_NAME, DATA_TYPE, CHARACTER_OCTET_LENGTH, COLUMN_TYPE, COLLATION_NAME)
// from "name type octets columnType collation" entries separated by ";"; "-" is NULL.
SqlResultData columnRows(const QString& text)
{
    SqlResultData result;
    result.ok = true;
    for (const QString& entry : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        QList<QVariant> row;
        for (const QString& v : entry.trimmed().split(QLatin1Char(' ')))
            row << (v == QLatin1String("-") ? QVariant() : QVariant(v));
        result.rows << row;
    }
    return result;
}

// Tables used by the statements below: t and u join on int columns; v has a long string column
// for the key limit; w joins with a bigint.
IndexAnalysisData data(const QString& indexes)
{
    IndexAnalysisData d;
    d.indexes = indexMap(indexes);
    d.columns.insert(
        QStringLiteral("t"),
        columnRows(QStringLiteral(
            "id int - int(11) -; n int - int(11) -; m int - int(11) -; d date - date -;"
            "s varchar 40 varchar(40) latin1_swedish_ci;"
            "big varchar 200 varchar(50) utf8mb4_general_ci; txt text 65535 text "
            "utf8mb4_general_ci; dec decimal - decimal(10,2) -; Mixed int - int(11) -")));
    d.columns.insert(QStringLiteral("u"),
                     columnRows(QStringLiteral("id int - int(11) -; tid int - int(11) -;"
                                               "s varchar 40 varchar(40) latin1_swedish_ci")));
    d.columns.insert(QStringLiteral("v"),
                     columnRows(QStringLiteral("id int - int(11) -; uid int - int(11) -;"
                                               "a736 varchar 736 varchar(184) utf8mb4_general_ci;"
                                               "a735 char 735 char(245) utf8_general_ci;"
                                               "s varchar 80 varchar(80) latin1_bin")));
    d.columns.insert(
        QStringLiteral("w"),
        columnRows(QStringLiteral("id bigint - bigint(20) -; tid bigint - bigint(20) -")));
    return d;
}

const QString kBenefit = QStringLiteral(
    "Actual benefit depends on selectivity and workload. Compare EXPLAIN plans before adopting the "
    "index.");
const QString kLeadingEquality
    = QStringLiteral("Leading equality columns can narrow the index search to matching values.");
const QString kLeadingMatch = QStringLiteral(
    "Its leading columns match the equality conditions and a range condition, if present.");
const QString kFullUnique = QStringLiteral(
    "Equality conditions match its full unique key, so the server can look up at most one row.");
const QString kCheckOrder = QStringLiteral("Check EXPLAIN for the actual join order.");

QString filters(const QString& list)
{
    return QStringLiteral("The key can narrow the search using these filters: %1.").arg(list);
}
QString nextColumn(const QString& name)
{
    return QStringLiteral("The next column, %1, can limit the scan to the requested range.")
        .arg(name);
}
QString candidate(const QString& table, const QString& key, const QStringList& reasons)
{
    return QStringLiteral("Candidate BTREE index on %1 (%2)\n\n").arg(table, key)
        + reasons.join(QLatin1Char('\n'));
}
QString existing(const QString& index, const QString& table, const QString& parts,
                 const QString& reason)
{
    return QStringLiteral("Existing index: %1 on %2 (%3).\n\n%4").arg(index, table, parts, reason);
}
QString joinNote(const QString& name)
{
    return QStringLiteral(
               "\n\nThe join supplies a lookup value for %1 when the other table is read "
               "first. ")
               .arg(name)
        + kCheckOrder;
}
QString unsupportedPredicate(const QString& column)
{
    return QStringLiteral("Cannot suggest an index for %1. The column is unavailable or its type "
                          "does not match a supported literal comparison.")
        .arg(column);
}

// The advice for query over d, parsed once as the worker does.
QueryAdvice advise(IndexAnalysisData d, const QString& query)
{
    d.parsedQuery = readQuery(query, QStringLiteral("db"));
    return adviseQuery(d);
}

} // namespace

class tst_IndexSuggestions : public QObject
{
    Q_OBJECT

private slots:
    void advice_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("indexes");
        QTest::addColumn<QStringList>("advice");
        QTest::addColumn<int>("count");

        QTest::newRow("equality and range, no index")
            << "SELECT * FROM t WHERE n = 1 AND d > '2020-01-01'"
            << "t:"
            << QStringList {candidate(
                   "`t`", "`n`, `d`",
                   {kLeadingEquality, filters("`n`"), nextColumn("d"), kBenefit})}
            << 1;
        QTest::newRow("equality and range, matching index")
            << "SELECT * FROM t WHERE n = 1 AND d > '2020-01-01'"
            << "t:k_nd=n,d" << QStringList {existing("k_nd", "t", "n, d", kLeadingMatch)} << 0;
        QTest::newRow("index order by name, first match wins")
            << "SELECT * FROM t WHERE n = 1"
            << "t:z=n;b=n,m;a~=n" << QStringList {existing("b", "t", "n, m", kLeadingMatch)} << 0;
        QTest::newRow("range key not next in the index")
            << "SELECT * FROM t WHERE n = 1 AND d > '2020-01-01'"
            << "t:k=n,m,d"
            << QStringList {candidate(
                   "`t`", "`n`, `d`",
                   {kLeadingEquality, filters("`n`"), nextColumn("d"), kBenefit})}
            << 1;
        QTest::newRow("prefix part never matches")
            << "SELECT * FROM t WHERE s = 'x'"
            << "t:k=s(10)"
            << QStringList {candidate("`t`", "`s`", {kLeadingEquality, filters("`s`"), kBenefit})}
            << 1;
        QTest::newRow("unique key with an extra equality")
            << "SELECT * FROM t WHERE n = 1 AND m = 2"
            << "t:u!=n" << QStringList {existing("u", "t", "n", kFullUnique)} << 0;
        QTest::newRow("IS NULL on the unique column")
            << "SELECT * FROM t WHERE n IS NULL AND m = 2"
            << "t:u!=n"
            << QStringList {candidate("`t`", "`n`, `m`",
                                      {kLeadingEquality, filters("`n` IS NULL, `m`"), kBenefit})}
            << 1;
        QTest::newRow("IS NULL, leading match on a unique index")
            << "SELECT * FROM t WHERE n IS NULL"
            << "t:u!=n,m" << QStringList {existing("u", "t", "n, m", kLeadingMatch)} << 0;
        QTest::newRow("two equalities on one column")
            << "SELECT * FROM t WHERE n = 1 AND n = 2"
            << "t:"
            << QStringList {candidate("`t`", "`n`", {kLeadingEquality, filters("`n`"), kBenefit})}
            << 1;
        QTest::newRow("two range columns")
            << "SELECT * FROM t WHERE n > 1 AND m < 2"
            << "t:"
            << QStringList {candidate(
                   "`t`", "`n`",
                   {nextColumn("n"),
                    "Other range conditions still need to be checked after finding candidate rows.",
                    kBenefit})}
            << 1;
        QTest::newRow("equality and range on one column")
            << "SELECT * FROM t WHERE n = 1 AND n > 0"
            << "t:"
            << QStringList {candidate("`t`", "`n`", {kLeadingEquality, filters("`n`"), kBenefit})}
            << 1;
        QTest::newRow("quoted number on an int column")
            << "SELECT * FROM t WHERE dec = '5.5'"
            << "t:"
            << QStringList {candidate("`t`", "`dec`",
                                      {kLeadingEquality, filters("`dec`"), kBenefit})}
            << 1;
        QTest::newRow("column names fold case")
            << "SELECT * FROM t WHERE mixed = 1"
            << "t:k=MIXED" << QStringList {existing("k", "t", "MIXED", kLeadingMatch)} << 0;
        QTest::newRow("quoted word on an int column")
            << "SELECT * FROM t WHERE n = 'x'"
            << "t:" << QStringList {unsupportedPredicate("n")} << 0;
        QTest::newRow("number on a varchar column")
            << "SELECT * FROM t WHERE s = 5"
            << "t:" << QStringList {unsupportedPredicate("s")} << 0;
        QTest::newRow("200-byte varchar with one table")
            << "SELECT * FROM t WHERE big = 'x'"
            << "t:" << QStringList {unsupportedPredicate("big")} << 0;
        QTest::newRow("text column") << "SELECT * FROM t WHERE txt = 'x'"
                                     << "t:" << QStringList {unsupportedPredicate("txt")} << 0;
        QTest::newRow("unknown column") << "SELECT * FROM t WHERE nope = 1"
                                        << "t:" << QStringList {unsupportedPredicate("nope")} << 0;
        QTest::newRow("inner join")
            << "SELECT * FROM t JOIN u ON u.tid = t.id WHERE t.n = 1"
            << "t:PRIMARY!=id|u:"
            << QStringList {existing("PRIMARY", "t", "id", kFullUnique)
                                + "\n\nThe unique key can find the row first. Remaining join "
                                  "conditions are checked on that row. Check EXPLAIN for the "
                                  "actual "
                                  "join order.",
                            candidate("`u`", "`tid`", {kLeadingEquality, kBenefit})
                                + joinNote("`tid`")}
            << 1;
        QTest::newRow("left join, no filter on the left table")
            << "SELECT * FROM t LEFT JOIN u ON u.tid = t.id"
            << "t:PRIMARY!=id|u:k_tid=tid"
            << QStringList {"No supported WHERE filter on the left table. The join condition can "
                            "be "
                            "used to look up matching rows on the right.",
                            existing("k_tid", "u", "tid", kLeadingMatch) + joinNote("`tid`")}
            << 0;
        QTest::newRow("self-join")
            << "SELECT * FROM t t1 JOIN t t2 ON t2.n = t1.id WHERE t1.m = 3"
            << "t:"
            << QStringList {candidate("`t`", "`id`, `m`",
                                      {kLeadingEquality, filters("`m`"), kBenefit})
                                + joinNote("`id`"),
                            candidate("`t`", "`n`", {kLeadingEquality, kBenefit}) + joinNote("`n`")}
            << 2;
        QTest::newRow("three tables, 768-byte key")
            << "SELECT * FROM t JOIN u ON u.tid = t.id JOIN v ON v.uid = u.id WHERE v.a736 = 'x'"
            << "t:PRIMARY!=id|u:PRIMARY!=id;k=tid|v:"
            << QStringList {"No supported lookup or filter columns for this table.",
                            existing("k", "u", "tid", kLeadingMatch) + joinNote("`tid`"),
                            "No candidate shown because the combined key exceeds the analyzer's "
                            "767-byte limit."}
            << 0;
        QTest::newRow("three tables, 767-byte key")
            << "SELECT * FROM t JOIN u ON u.tid = t.id JOIN v ON v.uid = u.id WHERE v.a735 = 'x'"
            << "t:PRIMARY!=id|u:PRIMARY!=id;k=tid|v:"
            << QStringList {"No supported lookup or filter columns for this table.",
                            existing("k", "u", "tid", kLeadingMatch) + joinNote("`tid`"),
                            candidate("`v`", "`uid`, `a735`",
                                      {kLeadingEquality, filters("`a735`"), kBenefit})
                                + joinNote("`uid`")}
            << 1;
        QTest::newRow("three tables, join over differing collations")
            << "SELECT * FROM t JOIN u ON u.tid = t.id JOIN v ON v.s = u.s AND v.uid = u.id "
               "WHERE v.id = 1"
            << "t:|u:|v:"
            << QStringList {"No supported lookup or filter columns for this table.",
                            candidate("`u`", "`tid`", {kLeadingEquality, kBenefit})
                                + joinNote("`tid`"),
                            candidate("`v`", "`uid`, `id`",
                                      {kLeadingEquality, filters("`id`"), kBenefit})
                                + joinNote("`uid`")
                                + "\n\nSome join columns have unsupported types, lengths or "
                                  "collations and are excluded from this lookup."}
            << 2;
        QTest::newRow("two join columns")
            << "SELECT * FROM t JOIN u ON u.tid = t.id AND u.id = t.n"
            << "t:|u:"
            << QStringList {candidate("`t`", "`id`, `n`", {kLeadingEquality, kBenefit})
                                + "\n\nWhen the other table is read first, a composite key can "
                                  "look up the combination (`id`, `n`) together, narrowing the "
                                  "search to rows that match all join columns. "
                                + kCheckOrder,
                            candidate("`u`", "`tid`, `id`", {kLeadingEquality, kBenefit})
                                + "\n\nWhen the other table is read first, a composite key can "
                                  "look up the combination (`tid`, `id`) together, narrowing the "
                                  "search to rows that match all join columns. "
                                + kCheckOrder}
            << 2;
    }

    void advice()
    {
        QFETCH(QString, query);
        QFETCH(QString, indexes);
        QFETCH(QStringList, advice);
        QFETCH(int, count);
        const QueryAdvice result = advise(data(indexes), query);
        QVERIFY(result.parsed);
        QVERIFY(result.advised);
        QStringList texts;
        for (int i = 0; i < result.tables.size(); ++i)
            texts << result.advice(i);
        QCOMPARE(texts, advice);
        QCOMPARE(result.candidateCount, count);
    }

    void status_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("advised");
        QTest::addColumn<QStringList>("tables");
        QTest::newRow("one table: nothing to say")
            << "SELECT * FROM t WHERE n = 1" << int(QueryAdvice::Status::None) << "" << true
            << QStringList {"t"};
        QTest::newRow("outside the subset")
            << "SELECT * FROM t JOIN u USING (id)" << int(QueryAdvice::Status::Unavailable)
            << "Index recommendations are unavailable for this query. Use a SELECT on one table "
               "with simple WHERE filters, an INNER JOIN of up to three tables, or a LEFT JOIN of "
               "two tables. Join conditions must use qualified columns."
            << false << QStringList {"t", "u"};
        QTest::newRow("two-table join over differing types")
            << "SELECT * FROM t JOIN w ON w.tid = t.id" << int(QueryAdvice::Status::JoinUnsupported)
            << "Cannot suggest an index for this JOIN. Each pair of join columns must have "
               "matching "
               "supported types and collations."
            << false << QStringList {"t", "w"};
        QTest::newRow("two-table join over a missing column")
            << "SELECT * FROM t JOIN u ON u.nope = t.id"
            << int(QueryAdvice::Status::JoinUnsupported)
            << "Cannot suggest an index for this JOIN. Each pair of join columns must have "
               "matching "
               "supported types and collations."
            << false << QStringList {"t", "u"};
        QTest::newRow("ORDER BY") << "SELECT * FROM t WHERE n = 1 ORDER BY d"
                                  << int(QueryAdvice::Status::PlanNote)
                                  << "ORDER BY is not evaluated by these suggestions." << true
                                  << QStringList {"t"};
        QTest::newRow("three tables and ORDER BY")
            << "SELECT * FROM t x JOIN u ON u.tid = x.id JOIN v ON v.uid = u.id ORDER BY x.n"
            << int(QueryAdvice::Status::PlanNote)
            << "Suggestions consider a plan that starts with x and joins the other tables in SQL "
               "order. Check EXPLAIN for the actual join order. ORDER BY is not evaluated by these "
               "suggestions."
            << true << QStringList {"t", "u", "v"};
        QTest::newRow("table without column rows")
            << "SELECT * FROM nothing WHERE a = 1" << int(QueryAdvice::Status::ColumnError) << ""
            << false << QStringList {"nothing"};
    }

    void status()
    {
        QFETCH(QString, query);
        const QueryAdvice result = advise(data(QStringLiteral("t:")), query);
        QTEST(int(result.status), "status");
        QTEST(result.statusText(), "text");
        QTEST(result.advised, "advised");
        QStringList names;
        for (const QueryTable& t : result.tables)
            names << t.name;
        QTEST(names, "tables");
    }

    void columnReadErrorIsShown()
    {
        IndexAnalysisData d = data(QStringLiteral("t:"));
        SqlResultData failed;
        failed.error = QSqlError(QStringLiteral("driver"), QStringLiteral("Lost connection"),
                                 QSqlError::StatementError);
        d.columns.insert(QStringLiteral("t"), failed);
        const QueryAdvice result = advise(d, QStringLiteral("SELECT * FROM t WHERE n = 1"));
        QCOMPARE(result.status, QueryAdvice::Status::ColumnError);
        QCOMPARE(result.statusText(), failed.error.text());
        QVERIFY(!result.advised);
    }

    void texts_data()
    {
        QTest::addColumn<QString>("indexes");
        QTest::addColumn<QString>("text");
        QTest::newRow("no indexes") << "t:"
                                    << "No indexes found in the table metadata.";
        QTest::newRow("kinds")
            << "t:PRIMARY!=id;u!=a,b;k=c(10),d DESC;x~=e"
            << "PRIMARY (id) · BTREE, primary key\nk (c(10), d DESC) · BTREE, non-unique index\n"
               "u (a, b) · BTREE, unique index\nx (e) · BTREE, non-unique index · excluded from "
               "matching";
    }

    void texts()
    {
        QFETCH(QString, indexes);
        QTEST(currentIndexesText(indexMap(indexes).value(QStringLiteral("t"))), "text");
        QueryTable table;
        table.name = QStringLiteral("t");
        table.alias = QStringLiteral("t");
        QCOMPARE(tableHeading(table), QStringLiteral("t"));
        table.alias = QStringLiteral("x");
        QCOMPARE(tableHeading(table), QStringLiteral("t (alias: x)"));
    }
};

QTEST_GUILESS_MAIN(tst_IndexSuggestions)
#include "tst_indexsuggestions.moc"
