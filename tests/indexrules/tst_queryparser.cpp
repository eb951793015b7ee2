#include "indexrules/queryparser.h"

#include "indexfixture.h"

#include <QRegularExpression>
#include <QtTest>

#include <atomic>
#include <cstdint>

#include <dlfcn.h>

namespace {

// Code units that the regular expression engine read to check the text for valid UTF-16 before
// its matches (counted by the engine's match entry point below).
std::atomic<qint64> engineCheckedUnits = 0;

} // namespace

// The engine's match entry point, as QRegularExpression calls it, passed on to the engine after
// counting: unless a match says that the text was checked already (PCRE2_NO_UTF_CHECK), the engine
// reads the text from the match's start to its end (less a character or two of look-behind)
// before matching. Counting that shows how much text a parse walks over, without timing it.
extern "C" int pcre2_match_16(const void* code, const char16_t* subject, size_t length,
                              size_t offset, std::uint32_t options, void* matchData, void* context)
{
    using Match
        = int (*)(const void*, const char16_t*, size_t, size_t, std::uint32_t, void*, void*);
    static const auto engine = reinterpret_cast<Match>(::dlsym(RTLD_NEXT, "pcre2_match_16"));
    constexpr std::uint32_t kNoUtfCheck = 0x40000000u;
    if ((options & kNoUtfCheck) == 0)
        engineCheckedUnits += qint64(length - offset);
    return engine(code, subject, length, offset, options, matchData, context);
}

namespace {

// The database every statement below is parsed against, and the scratch database on the MariaDB
// test server in which the accepted ones are explained.
const QString kDb = QStringLiteral("ixdb");

// A parse outcome as one line: tables as name/alias[filters], a filter as its column followed by
// "=" (equality), "<" (range) or " null", then ' for a quoted literal and # for a quoted number;
// joins as leftTable.leftColumn=rightTable.rightColumn.
QString describeTables(const QList<QueryTable>& tables)
{
    QStringList out;
    for (const QueryTable& t : tables) {
        QStringList filters;
        for (const Predicate& p : t.predicates) {
            QString f = p.column
                + (p.isNull ? QStringLiteral(" null")
                            : (p.equality ? QStringLiteral("=") : QStringLiteral("<")));
            if (p.quotedLiteral)
                f += QLatin1Char('\'');
            if (p.quotedNumber)
                f += QLatin1Char('#');
            filters << f;
        }
        out << t.name + QLatin1Char('/') + t.alias + QLatin1Char('[')
                + filters.join(QLatin1Char(',')) + QLatin1Char(']');
    }
    return out.join(QLatin1Char(' '));
}

QString describeJoins(const QList<JoinPair>& joins)
{
    QStringList out;
    for (const JoinPair& j : joins)
        out << QStringLiteral("%1.%2=%3.%4")
                   .arg(QString::number(j.leftTable), j.leftColumn, QString::number(j.rightTable),
                        j.rightColumn);
    return out.join(QLatin1Char(' '));
}

QString describeSources(const QList<QueryTable>& tables)
{
    QStringList out;
    for (const QueryTable& t : tables)
        out << t.name + QLatin1Char('/') + t.alias;
    return out.join(QLatin1Char(' '));
}

struct StatementRow
{
    const char* name;
    const char* sql;
    bool accepted;
    const char* tables; // for accepted rows
    const char* joins;
    bool leftJoin;
    bool hasOrderBy;
};

// Accepted forms, and one rejected example per form the parser refuses.
const StatementRow kStatements[] = {
    {"one table equality", "SELECT * FROM t WHERE a = 1", true, "t/t[a=]", "", false, false},
    {"projection, schema and alias", "select a, x.b from ixdb.t x where x.a >= '5' and b is null;",
     true, "t/x[a<'#,b null]", "", false, false},
    {"AS alias, signed fraction", "select * from t as q where q.a < -1.5", true, "t/q[a<]", "",
     false, false},
    {"quoted date is no number", "SELECT * FROM t WHERE created > '2020-01-01'", true,
     "t[created<']", "", false, false},
    {"doubled quote in literal", "SELECT id FROM t WHERE nm = 'it''s' AND a <= +2", true,
     "t/t[nm=',a<]", "", false, false},
    {"quoted names", "SELECT `x`.`a`, `x`.* FROM `ixdb`.`we``ird` AS `x` WHERE `x`.`nm` = 'a'",
     true, "we`ird/x[nm=']", "", false, false},
    {"line breaks and tabs", "SELECT\n\tid\nFROM\tt\nWHERE\ta\t=\t1\n;\n", true, "t/t[a=]", "",
     false, false},
    {"join without filter", "SELECT * FROM a JOIN b ON b.x = a.y", true, "a/a[] b/b[]", "0.y=1.x",
     false, false},
    {"inner join with filters",
     "SELECT a.* FROM a INNER JOIN b ON a.id = b.aid WHERE a.x = 1 AND b.y > 2", true,
     "a/a[x=] b/b[y<]", "0.id=1.aid", false, false},
    {"join literal in ON", "SELECT * FROM a JOIN b ON b.aid = a.id AND b.x = 5", true,
     "a/a[] b/b[x=]", "0.id=1.aid", false, false},
    {"left join with filter", "SELECT * FROM a LEFT JOIN b ON a.id = b.aid WHERE b.x = 1", true,
     "a/a[] b/b[x=]", "0.id=1.aid", true, false},
    {"left outer join, IS NULL on the left table",
     "SELECT * FROM a LEFT OUTER JOIN b ON b.aid = a.id WHERE a.x IS NULL", true,
     "a/a[x null] b/b[]", "0.id=1.aid", true, false},
    {"three inner joins",
     "SELECT a.*, c.nm FROM a INNER JOIN b ON b.aid = a.id JOIN c ON c.pid = b.id AND c.aid = a.id "
     "WHERE a.x = 1",
     true, "a/a[x=] b/b[] c/c[]", "0.id=1.aid 1.id=2.pid 0.id=2.aid", false, false},
    {"self-join", "SELECT * FROM t t1 JOIN t t2 ON t1.id = t2.pid", true, "t/t1[] t/t2[]",
     "0.id=1.pid", false, false},
    {"order by", "SELECT * FROM t WHERE a = 1 ORDER BY a DESC, t.b;", true, "t/t[a=]", "", false,
     true},
    {"order by on a join", "SELECT * FROM a JOIN b ON b.aid = a.id ORDER BY b.x ASC", true,
     "a/a[] b/b[]", "0.id=1.aid", false, true},

    {"no filter", "SELECT * FROM t", false, "", "", false, false},
    {"other schema", "SELECT * FROM other.t WHERE a = 1", false, "", "", false, false},
    {"schema in other case", "SELECT * FROM IXDB.t WHERE a = 1", false, "", "", false, false},
    {"comma join", "SELECT * FROM a, b WHERE a.id = 1", false, "", "", false, false},
    {"STRAIGHT_JOIN between tables",
     "SELECT * FROM a STRAIGHT_JOIN b ON b.aid = a.id WHERE a.x = 1", false, "", "", false, false},
    {"STRAIGHT_JOIN in the head", "SELECT STRAIGHT_JOIN * FROM t WHERE a = 1", false, "", "", false,
     false},
    {"USE INDEX", "SELECT * FROM t USE INDEX (PRIMARY) WHERE a = 1", false, "", "", false, false},
    {"FORCE INDEX", "SELECT * FROM t x FORCE INDEX (PRIMARY) WHERE x.a = 1", false, "", "", false,
     false},
    {"left join IS NULL", "SELECT * FROM a LEFT JOIN b ON a.id = b.aid WHERE b.x IS NULL", false,
     "", "", false, false},
    {"inner then left join",
     "SELECT * FROM a JOIN b ON b.aid = a.id LEFT JOIN c ON c.aid = b.id WHERE a.x = 1", false, "",
     "", false, false},
    {"left then inner join",
     "SELECT * FROM a LEFT JOIN b ON b.aid = a.id JOIN c ON c.aid = a.id WHERE a.x = 1", false, "",
     "", false, false},
    {"fourth table",
     "SELECT * FROM a JOIN b ON b.aid = a.id JOIN c ON c.aid = a.id JOIN t ON t.aid = a.id", false,
     "", "", false, false},
    {"same alias twice", "SELECT * FROM t JOIN t ON t.id = t.pid", false, "", "", false, false},
    {"ON within one table", "SELECT * FROM a JOIN b ON a.y = a.z", false, "", "", false, false},
    {"ON unknown alias", "SELECT * FROM a JOIN b ON c.x = a.y", false, "", "", false, false},
    {"ON without join equality", "SELECT * FROM a JOIN b ON b.x = 5", false, "", "", false, false},
    {"range in ON", "SELECT * FROM a JOIN b ON b.aid = a.id AND b.x > 5", false, "", "", false,
     false},
    {"unqualified filter in ON", "SELECT * FROM a JOIN b ON b.aid = a.id AND x = 5", false, "", "",
     false, false},
    {"ON filter on the earlier table", "SELECT * FROM a JOIN b ON b.aid = a.id AND a.x = 5", false,
     "", "", false, false},
    {"unqualified filter in a join", "SELECT * FROM a JOIN b ON b.aid = a.id WHERE x = 1", false,
     "", "", false, false},
    {"unknown alias in WHERE", "SELECT * FROM t q WHERE t.a = 1", false, "", "", false, false},
    {"right join", "SELECT * FROM a RIGHT JOIN b ON b.aid = a.id WHERE a.x = 1", false, "", "",
     false, false},
    {"cross join", "SELECT * FROM a CROSS JOIN b WHERE a.x = 1", false, "", "", false, false},
    {"not equal", "SELECT * FROM t WHERE a <> 1", false, "", "", false, false},
    {"bang equal", "SELECT * FROM t WHERE a != 1", false, "", "", false, false},
    {"column compared with column", "SELECT * FROM t WHERE a = b", false, "", "", false, false},
    {"IN list", "SELECT * FROM t WHERE a IN (1)", false, "", "", false, false},
    {"backslash in literal", "SELECT * FROM t WHERE nm = 'a\\'b'", false, "", "", false, false},
    {"OR", "SELECT * FROM t WHERE a = 1 OR b = 2", false, "", "", false, false},
    {"BETWEEN", "SELECT * FROM t WHERE a BETWEEN 1 AND 2", false, "", "", false, false},
    {"LIKE", "SELECT * FROM t WHERE nm LIKE 'a%'", false, "", "", false, false},
    {"IS NOT NULL", "SELECT * FROM t WHERE a IS NOT NULL", false, "", "", false, false},
    {"GROUP BY", "SELECT a FROM t WHERE a = 1 GROUP BY a", false, "", "", false, false},
    {"LIMIT after ORDER BY", "SELECT * FROM t WHERE a = 1 ORDER BY a LIMIT 5", false, "", "", false,
     false},
    {"LIMIT", "SELECT * FROM t WHERE a = 1 LIMIT 5", false, "", "", false, false},
    {"UNION", "SELECT * FROM t WHERE a = 1 UNION SELECT * FROM t WHERE a = 2", false, "", "", false,
     false},
    {"subquery", "SELECT * FROM t WHERE a = (SELECT 1)", false, "", "", false, false},
    {"derived table", "SELECT * FROM (SELECT * FROM t) d WHERE d.a = 1", false, "", "", false,
     false},
    {"DISTINCT", "SELECT DISTINCT a FROM t WHERE a = 1", false, "", "", false, false},
    {"function in projection", "SELECT COUNT(*) FROM t WHERE a = 1", false, "", "", false, false},
    {"projection alias", "SELECT a AS b FROM t WHERE a = 1", false, "", "", false, false},
    {"two semicolons", "SELECT * FROM t WHERE a = 1;;", false, "", "", false, false},
    {"trailing clause", "SELECT * FROM t WHERE a = 1 FOR UPDATE", false, "", "", false, false},
    {"not a SELECT", "DELETE FROM t WHERE a = 1", false, "", "", false, false},
};

} // namespace

class tst_QueryParser : public QObject
{
    Q_OBJECT

private slots:
    void parse_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("tables");
        QTest::addColumn<QString>("joins");
        QTest::addColumn<bool>("leftJoin");
        QTest::addColumn<bool>("hasOrderBy");
        for (const StatementRow& row : kStatements) {
            QString tables = QString::fromUtf8(row.tables);
            // "t[...]" is short for "t/t[...]"
            tables.replace(QRegularExpression(QStringLiteral(R"(^(\w+)\[)")),
                           QStringLiteral("\\1/\\1["));
            QTest::newRow(row.name)
                << QString::fromUtf8(row.sql) << row.accepted << tables
                << QString::fromUtf8(row.joins) << row.leftJoin << row.hasOrderBy;
        }
    }

    void parse()
    {
        QFETCH(QString, sql);
        QFETCH(bool, accepted);
        QList<QueryTable> tables;
        QList<JoinPair> joins;
        bool leftJoin = false;
        bool hasOrderBy = false;
        QCOMPARE(parseQuery(sql, kDb, tables, joins, leftJoin, hasOrderBy), accepted);
        if (!accepted)
            return;
        QTEST(describeTables(tables), "tables");
        QTEST(describeJoins(joins), "joins");
        QTEST(leftJoin, "leftJoin");
        QTEST(hasOrderBy, "hasOrderBy");
        for (const QueryTable& t : std::as_const(tables))
            QVERIFY(t.joinColumns.isEmpty());
    }

    // What the parser accepts is SQL the server runs: every accepted statement above passes
    // EXPLAIN against tables that have the columns it names.
    void acceptedStatementsExplain()
    {
        TESSIVO_REQUIRE_SERVER(Engine::MariaDB);
        AdminConnection admin;
        QVERIFY2(admin.isOpen(), qPrintable(admin.error()));
        QVERIFY2(admin.createDatabase(kDb, QStringLiteral("parser.sql")),
                 qPrintable(admin.error()));
        int explained = 0;
        for (const StatementRow& row : kStatements) {
            if (!row.accepted)
                continue;
            QVERIFY2(
                admin.exec(QStringLiteral("EXPLAIN ") + QString::fromUtf8(row.sql)),
                qPrintable(QString::fromUtf8(row.name) + QStringLiteral(": ") + admin.error()));
            ++explained;
        }
        admin.dropDatabase(kDb);
        QVERIFY(explained > 10);
    }

    void scan_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("sources");
        const QString db = kDb;
        QTest::newRow("plain") << "SELECT * FROM t" << db << "t/t";
        QTest::newRow("lower case, alias") << "select * from t q where q.a = 1" << db << "t/q";
        QTest::newRow("AS alias") << "SELECT * FROM t AS q" << db << "t/q";
        QTest::newRow("FROM inside a subquery")
            << "SELECT (SELECT 1 FROM x) FROM y WHERE z" << db << "y/y";
        QTest::newRow("FROM inside a string") << "SELECT 'FROM a' FROM b" << db << "b/b";
        QTest::newRow("FROM inside a double-quoted string")
            << "SELECT \"x\"\" FROM a\" FROM b" << db << "b/b";
        QTest::newRow("escaped quote in a string") << "SELECT 'x\\' FROM a' FROM b" << db << "b/b";
        QTest::newRow("FROM inside a block comment")
            << "SELECT /* FROM a */ * FROM b" << db << "b/b";
        QTest::newRow("FROM inside a dash comment") << "SELECT -- FROM a\n * FROM b" << db << "b/b";
        QTest::newRow("dashes without a blank") << "SELECT --x FROM a" << db << "a/a";
        QTest::newRow("FROM inside a hash comment") << "SELECT # FROM a\n * FROM b" << db << "b/b";
        QTest::newRow("comment before SELECT")
            << "/* c */ -- d\n# e\nSELECT * FROM t" << db << "t/t";
        QTest::newRow("WITH") << "WITH q AS (SELECT 1) SELECT * FROM q" << db << "";
        QTest::newRow("INSERT") << "INSERT INTO t SELECT * FROM u" << db << "";
        QTest::newRow("comma list") << "SELECT * FROM a, b" << db << "a/a";
        QTest::newRow("every join kind")
            << "SELECT * FROM a x LEFT JOIN b y ON x.id = y.id RIGHT JOIN c ON 1 CROSS JOIN d" << db
            << "a/x b/y c/c d/d";
        QTest::newRow("duplicates kept") << "SELECT * FROM t JOIN t" << db << "t/t t/t";
        QTest::newRow("schema of the database") << "SELECT * FROM ixdb.t" << db << "t/t";
        QTest::newRow("other schema") << "SELECT * FROM other.t JOIN u" << db << "u/u";
        QTest::newRow("schema in other case") << "SELECT * FROM IXDB.t" << db << "";
        QTest::newRow("derived table") << "SELECT * FROM (SELECT * FROM t) d" << db << "";
        QTest::newRow("stops at UNION") << "SELECT * FROM t UNION SELECT * FROM u" << db << "t/t";
        QTest::newRow("stops at a semicolon") << "SELECT * FROM t; SELECT * FROM u" << db << "t/t";
        QTest::newRow("stops at GROUP")
            << "SELECT * FROM t GROUP BY a HAVING 1 JOIN u" << db << "t/t";
        QTest::newRow("quoted names") << "SELECT * FROM `ixdb`.`a``b` AS `q`" << db << "a`b/q";
        QTest::newRow("line breaks after FROM") << "SELECT * FROM\n\t t" << db << "t/t";
        QTest::newRow("no-break space after FROM")
            << QStringLiteral("SELECT * FROM") + QChar(0xa0) + QStringLiteral("t") << db << "t/t";
        QTest::newRow("unbalanced parenthesis") << "SELECT f(a)) FROM t" << db << "";
        QTest::newRow("unclosed comment after the table")
            << "SELECT * FROM t /* FROM u" << db << "t/t";
        QTest::newRow("unclosed comment before FROM") << "SELECT * /* FROM u" << db << "";
        QTest::newRow("unclosed string before FROM") << "SELECT 'x FROM u" << db << "u/u";
        QTest::newRow("string closed after a doubled quote at the end")
            << "SELECT 'x'' FROM u" << db << "u/u";
        QTest::newRow("unclosed comments everywhere")
            << QStringLiteral("SELECT * FROM t ") + QStringLiteral("/*").repeated(50000) << db
            << "t/t";
        QTest::newRow("unclosed escaped strings everywhere") << QStringLiteral("SELECT * FROM t ")
                + QStringLiteral("'\\").repeated(50000) << db << "t/t";
        QTest::newRow("empty") << "" << db << "";
    }

    void scan()
    {
        QFETCH(QString, sql);
        QFETCH(QString, database);
        QTEST(describeSources(findQuerySources(sql, database)), "sources");
    }

    void queryTables_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QStringList>("tables");
        QTest::newRow("self-join names its table once")
            << "SELECT * FROM t t1 JOIN t t2 ON t1.id = t2.pid" << QStringList {"t"};
        QTest::newRow("rejected statement falls back to the scan")
            << "SELECT * FROM t" << QStringList {"t"};
        QTest::newRow("scan duplicates dropped")
            << "SELECT * FROM a JOIN b USING (id) JOIN a" << QStringList {"a", "b"};
        QTest::newRow("names are case-sensitive")
            << "SELECT * FROM Shop JOIN shop" << QStringList {"Shop", "shop"};
        QTest::newRow("nothing") << "SHOW TABLES" << QStringList {};
    }

    void queryTables()
    {
        QFETCH(QString, sql);
        QTEST(indexQueryTables(sql, kDb), "tables");
    }

    // Megabytes of blanks before a mismatch, or one unclosed quote, froze the analyser: the parse
    // gave matched runs back one character at a time. Each of these now reads in one pass (a
    // statement like them used to take minutes, past the test's time limit).
    void hostileStatements_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<bool>("parsed");
        QTest::addColumn<QString>("tables");
        const int mb = 1 << 20;
        const QString blanks(mb, u' ');
        const QString where = QStringLiteral("SELECT id FROM t WHERE a = 1");
        QTest::newRow("1 MB of blanks before LIMIT")
            << where + blanks + QStringLiteral("LIMIT 10") << false << "t/t[]";
        QTest::newRow("1 MB of blanks before the semicolon")
            << where + blanks + QStringLiteral(";") + blanks << true << "t/t[a=]";
        QTest::newRow("1 MB of blanks between the words") << QStringLiteral("SELECT") + blanks
                + QStringLiteral("id FROM t WHERE") + blanks + QStringLiteral("a = 1 ORDER BY")
                + blanks + QStringLiteral("a") << true << "t/t[a=]";
        QTest::newRow("1 MB of blanks before a comma")
            << QStringLiteral("SELECT id") + blanks + QStringLiteral("x FROM t WHERE a = 1")
            << false << "t/t[]";
        QTest::newRow("1 MB unclosed literal") << QStringLiteral("SELECT id FROM t WHERE a = '")
                + QString(mb, u'x') << false << "t/t[]";
        QTest::newRow("1 MB unclosed literal of doubled quotes")
            << QStringLiteral("SELECT id FROM t WHERE a = 'x")
                + QStringLiteral("''").repeated(mb / 2)
            << false << "t/t[]";
        QTest::newRow("1 MB literal") << QStringLiteral("SELECT id FROM t WHERE a = '")
                + QString(mb, u'x') + QStringLiteral("'")
                                      << true << "t/t[a=']";
        QTest::newRow("1 MB unclosed back-quoted name")
            << QStringLiteral("SELECT id FROM `") + QString(mb, u'x') << false << "";
        QTest::newRow("1 MB unclosed back-quoted column")
            << QStringLiteral("SELECT id FROM t WHERE `") + QString(mb, u'x') << false << "t/t[]";
        QTest::newRow("1 MB name") << QStringLiteral("SELECT id FROM t WHERE ") + QString(mb, u'a')
                + QStringLiteral(" = 1")
                                   << true << QStringLiteral("t/t[%1=]").arg(QString(mb, u'a'));
        QTest::newRow("100,000 nested parentheses in WHERE") << where + QStringLiteral(" AND b = ")
                + QString(100000, u'(') + QStringLiteral("1")
                + QString(100000, u')') << false << "t/t[]";
        QTest::newRow("100,000 nested parentheses before FROM") << QStringLiteral("SELECT ")
                + QString(100000, u'(') + QStringLiteral("1") + QString(100000, u')')
                + QStringLiteral(" FROM t") << false << "t/t[]";
        QTest::newRow("100,000 unclosed parentheses")
            << QStringLiteral("SELECT ") + QString(100000, u'(') + QStringLiteral("1 FROM t")
            << false << "";
    }

    void hostileStatements()
    {
        QFETCH(QString, sql);
        const ParsedQuery query = readQuery(sql, kDb);
        QTEST(query.parsed, "parsed");
        QTEST(describeTables(query.tables), "tables");
    }

    // 40,000 conjunctions took 20 s to parse and 20,000 joins 4 s: before each of its matches the
    // engine checked the whole rest of the statement again. The text is now checked once, and a
    // parse reads each part of it a bounded number of times however many conditions it holds.
    void manyConditionsParseInLinearWork_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<bool>("parsed");
        QTest::addColumn<int>("tables");
        QTest::addColumn<int>("predicates");
        const auto conjunctions = [](int count) {
            QString sql = QStringLiteral("SELECT * FROM t WHERE a = 1");
            for (int i = 1; i <= count; ++i)
                sql += QStringLiteral(" AND c%1 = 1").arg(i);
            return sql;
        };
        const auto joins = [](int count) {
            QString sql = QStringLiteral("SELECT * FROM t0");
            for (int i = 1; i <= count; ++i)
                sql += QStringLiteral(" JOIN t%1 ON t%1.id = t%2.id").arg(i).arg(i - 1);
            return sql + QStringLiteral(" WHERE t0.a = 1");
        };
        const auto onConditions = [](int count) {
            QString sql = QStringLiteral("SELECT * FROM a JOIN b ON b.id = a.id");
            for (int i = 1; i <= count; ++i)
                sql += QStringLiteral(" AND b.c%1 = 1").arg(i);
            return sql + QStringLiteral(" WHERE a.x = 1");
        };
        QTest::newRow("40,000 conjunctions") << conjunctions(40000) << true << 1 << 40001;
        QTest::newRow("20,000 joins") << joins(20000) << false << 20001 << 0;
        QTest::newRow("20,000 conditions in ON") << onConditions(20000) << true << 2 << 20001;
    }

    void manyConditionsParseInLinearWork()
    {
        QFETCH(QString, sql);
        engineCheckedUnits = 0;
        const ParsedQuery query = readQuery(sql, kDb);
        const qint64 checked = engineCheckedUnits;
        QTEST(query.parsed, "parsed");
        QTEST(int(query.tables.size()), "tables");
        int predicates = 0;
        for (const QueryTable& table : query.tables)
            predicates += int(table.predicates.size());
        QTEST(predicates, "predicates");
        QVERIFY2(checked <= sql.size(),
                 qPrintable(QStringLiteral("%1 code units checked in a text of %2")
                                .arg(checked)
                                .arg(sql.size())));
    }

    void identifiers_data()
    {
        QTest::addColumn<QString>("quoted");
        QTest::addColumn<QString>("plain");
        QTest::newRow("plain word") << "abc"
                                    << "abc";
        QTest::newRow("quoted") << "`abc`"
                                << "abc";
        QTest::newRow("doubled backtick") << "`a``b`"
                                          << "a`b";
        QTest::newRow("blank and dot") << "`a b.c`"
                                       << "a b.c";
        QTest::newRow("only a backtick") << "````"
                                         << "`";
    }

    void identifiers()
    {
        QFETCH(QString, quoted);
        QFETCH(QString, plain);
        QCOMPARE(identifier(quoted), plain);
        if (quoted.startsWith(QLatin1Char('`')))
            QCOMPARE(quotedIdentifier(plain), quoted);
    }

    void sourcePatternGroups()
    {
        const QRegularExpressionMatch m = querySourcePattern().match(QStringLiteral("`s`.t AS x"));
        QVERIFY(m.hasMatch());
        QCOMPARE(m.captured(1), QStringLiteral("`s`"));
        QCOMPARE(m.captured(2), QStringLiteral("t"));
        QCOMPARE(m.captured(3), QStringLiteral("x"));
        const QRegularExpressionMatch keyword
            = querySourcePattern().match(QStringLiteral("t where a = 1"));
        QVERIFY(keyword.hasMatch());
        QCOMPARE(keyword.captured(3), QString());
    }
};

QTEST_GUILESS_MAIN(tst_QueryParser)
#include "tst_queryparser.moc"
