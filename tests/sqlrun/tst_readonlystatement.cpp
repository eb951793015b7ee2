// Which captured statements may run without the user asking: a table of texts per engine.
#include "sqlrun/readonlystatement.h"

#include <QTest>

class tst_ReadOnlyStatement : public QObject
{
    Q_OBJECT

private slots:
    void both_data();
    void both();
    void mysql_data();
    void mysql();
    void postgres_data();
    void postgres();
    void hostileTexts_data();
    void hostileTexts();
    void severalStatements_data();
    void severalStatements();
};

namespace {

void columns()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("readOnly");
}

void row(const char* name, const QString& sql, bool readOnly)
{
    QTest::newRow(name) << sql << readOnly;
}

} // namespace

// Texts that read the same to both engines.
void tst_ReadOnlyStatement::both_data()
{
    columns();
    row("empty", QString(), false);
    row("blanks", QStringLiteral(" \n\t "), false);
    row("comment only", QStringLiteral("/* SELECT 1 */"), false);
    row("semicolon only", QStringLiteral(";"), false);
    row("select", QStringLiteral("SELECT 1"), true);
    row("select lower case", QStringLiteral("select * from t where id = 3"), true);
    row("select with trailing semicolon", QStringLiteral("SELECT 1;"), true);
    row("select with semicolon and blanks", QStringLiteral("SELECT 1 ; \n "), true);
    row("two selects", QStringLiteral("SELECT 1; SELECT 2"), false);
    row("select then update", QStringLiteral("SELECT 1; UPDATE t SET a = 1"), false);
    row("comment after the semicolon", QStringLiteral("SELECT 1; /* done */"), false);
    row("second semicolon", QStringLiteral("SELECT 1;;"), false);
    row("update", QStringLiteral("UPDATE customers SET email=CONCAT(email,'x') WHERE id=3"), false);
    row("insert", QStringLiteral("INSERT INTO t VALUES (1)"), false);
    row("delete", QStringLiteral("DELETE FROM t"), false);
    row("create", QStringLiteral("CREATE TABLE t (a int)"), false);
    row("set", QStringLiteral("SET @a = 1"), false);
    row("begin", QStringLiteral("BEGIN"), false);
    row("call", QStringLiteral("CALL p()"), false);
    row("unknown word", QStringLiteral("SELECTX 1"), false);
    row("leading comment", QStringLiteral("/* app: list */ SELECT 1"), true);
    row("leading line comment", QStringLiteral("-- list\nSELECT 1"), true);
    row("comment between words", QStringLiteral("SELECT /* a */ 1 /* b */ FROM t"), true);
    row("keyword in a string", QStringLiteral("SELECT 'UPDATE t SET a = 1; DELETE FROM t'"), true);
    row("keyword in a comment", QStringLiteral("SELECT 1 /* INTO OUTFILE; DELETE */"), true);
    row("keyword in a line comment", QStringLiteral("SELECT 1 -- FOR UPDATE\n"), true);
    row("semicolon in a string", QStringLiteral("SELECT ';' FROM t"), true);
    row("doubled quote", QStringLiteral("SELECT 'it''s; DELETE' FROM t"), true);
    row("unclosed string", QStringLiteral("SELECT 'abc"), false);
    row("unclosed comment", QStringLiteral("SELECT 1 /* abc"), false);
    row("parenthesised select", QStringLiteral("(SELECT 1)"), true);
    row("nested parentheses", QStringLiteral("((( SELECT 1 ) UNION ( SELECT 2 )))"), true);
    row("comment inside the parentheses", QStringLiteral("( /* c */ (SELECT 1))"), true);
    row("parenthesised update", QStringLiteral("((UPDATE t SET a = 1))"), false);
    row("string first", QStringLiteral("'SELECT' 1"), false);
    row("select into variable", QStringLiteral("SELECT a INTO @x FROM t"), false);
    row("select into table", QStringLiteral("SELECT * INTO t2 FROM t"), false);
    row("select into outfile", QStringLiteral("SELECT * FROM t INTO OUTFILE '/tmp/x'"), false);
    row("for update", QStringLiteral("SELECT * FROM t WHERE id = 1 FOR UPDATE"), false);
    row("for update nowait", QStringLiteral("SELECT * FROM t FOR UPDATE NOWAIT"), false);
    row("for update in a subquery", QStringLiteral("SELECT * FROM (SELECT * FROM t FOR UPDATE) x"),
        false);
    row("for share", QStringLiteral("SELECT * FROM t FOR SHARE"), false);
    row("for no key update", QStringLiteral("SELECT * FROM t FOR NO KEY UPDATE"), false);
    row("for key share", QStringLiteral("SELECT * FROM t FOR KEY SHARE"), false);
    row("for share with a comment between", QStringLiteral("SELECT * FROM t FOR /* c */ SHARE"),
        false);
    row("lock in share mode", QStringLiteral("SELECT * FROM t LOCK IN SHARE MODE"), false);
    row("substring for is no lock", QStringLiteral("SELECT SUBSTRING(a FROM 1 FOR 2) FROM t"),
        true);
    row("function call", QStringLiteral("SELECT now(), count(*) FROM t"), true);
    row("replace function", QStringLiteral("SELECT REPLACE(a, 'x', 'y') FROM t"), true);
    row("column named like a keyword prefix", QStringLiteral("SELECT updated_at, deleted FROM t"),
        true);
    row("with select", QStringLiteral("WITH x AS (SELECT 1 AS a) SELECT a FROM x"), true);
    row("with recursive select",
        QStringLiteral("WITH RECURSIVE c (n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c "
                       "WHERE n < 5) SELECT * FROM c"),
        true);
    row("with two ctes", QStringLiteral("WITH a AS (SELECT 1), b AS (SELECT 2) SELECT * FROM a, b"),
        true);
    row("with update", QStringLiteral("WITH x AS (SELECT 1 AS id) UPDATE t SET a = 1"), false);
    row("with delete", QStringLiteral("WITH x AS (SELECT 1 AS id) DELETE FROM t"), false);
    row("with insert", QStringLiteral("WITH x AS (SELECT 1) INSERT INTO t SELECT * FROM x"), false);
    row("with data-modifying cte",
        QStringLiteral("WITH x AS (DELETE FROM t RETURNING *) SELECT * FROM x"), false);
    row("with updating cte",
        QStringLiteral("WITH x AS (UPDATE t SET a = 1 RETURNING a) SELECT * FROM x"), false);
    row("with without a main statement", QStringLiteral("WITH x AS (SELECT 1)"), false);
    row("parenthesised with", QStringLiteral("(WITH x AS (SELECT 1) SELECT * FROM x)"), true);
    row("values", QStringLiteral("VALUES (1, 'a'), (2, 'b')"), true);
    row("table", QStringLiteral("TABLE t"), true);
    row("show", QStringLiteral("SHOW TABLES"), true);
    row("show variables like", QStringLiteral("SHOW VARIABLES LIKE 'sql_mode'"), true);
    row("describe", QStringLiteral("DESCRIBE t"), true);
    row("desc", QStringLiteral("desc t"), true);
    row("explain select", QStringLiteral("EXPLAIN SELECT * FROM t"), true);
    row("explain update", QStringLiteral("EXPLAIN UPDATE t SET a = 1"), true);
    row("explain analyze", QStringLiteral("EXPLAIN ANALYZE SELECT * FROM t"), false);
    row("explain analyze update", QStringLiteral("EXPLAIN ANALYZE UPDATE t SET a = 1"), false);
    row("explain analyse", QStringLiteral("EXPLAIN ANALYSE DELETE FROM t"), false);
    row("explain (analyze)", QStringLiteral("EXPLAIN (ANALYZE) DELETE FROM t"), false);
    row("explain (analyze true)", QStringLiteral("EXPLAIN (ANALYZE true) DELETE FROM t"), false);
    row("explain (analyze, buffers)",
        QStringLiteral("explain (analyze, buffers, format json) select 1"), false);
    row("explain format json", QStringLiteral("EXPLAIN FORMAT=JSON SELECT 1"), true);
    row("describe analyze", QStringLiteral("DESCRIBE ANALYZE UPDATE t SET a = 1"), false);
    row("analyze", QStringLiteral("ANALYZE UPDATE t SET a = 1"), false);
    row("analyze table", QStringLiteral("ANALYZE TABLE t"), false);
    row("select after a statement in a comment", QStringLiteral("/* DELETE FROM t; */ SELECT 1"),
        true);
    row("quoted name", QStringLiteral("SELECT \"update\" FROM t"), true);
}

void tst_ReadOnlyStatement::both()
{
    QFETCH(QString, sql);
    QFETCH(bool, readOnly);
    QCOMPARE(isReadOnlyStatement(sql, Engine::MariaDB), readOnly);
    QCOMPARE(isReadOnlyStatement(sql, Engine::MySQL), readOnly);
    QCOMPARE(isReadOnlyStatement(sql, Engine::PostgreSQL), readOnly);
}

// The MySQL/MariaDB lexical rules.
void tst_ReadOnlyStatement::mysql_data()
{
    columns();
    row("hash comment", QStringLiteral("# list\nSELECT 1"), true);
    row("hash comment hides nothing after its line",
        QStringLiteral("SELECT 1 # x\n; DELETE FROM t"), false);
    row("dash comment before a line feed", QStringLiteral("SELECT 1 -- ; DELETE FROM t\n"), true);
    row("dash comment at the end", QStringLiteral("SELECT 1 --"), true);
    row("--x is no comment", QStringLiteral("SELECT 1 --1; DELETE FROM t"), false);
    row("--x hides nothing", QStringLiteral("SELECT 1 --x\n"), true);
    row("-- and a control character", QStringLiteral("SELECT 1 --\x01 x\n"), false);
    // A comment to the editor's splitter, a name to a server reading UTF-8.
    row("-- and a non-ASCII space", QStringLiteral("SELECT 1 --\u00a0x"), false);
    row("-- and a tab", QStringLiteral("SELECT 1 --\tx; DELETE FROM t"), true);
    // The editor trims the piece it sends of every space, and the server reads "UPDATE" then.
    row("locking clause before a trailing non-ASCII space",
        QStringLiteral("SELECT * FROM t FOR UPDATE\u00a0"), false);
    row("comment ended by a carriage return at the end", QStringLiteral("SELECT 1 # x\r"), true);
    row("lone carriage return in a comment",
        QStringLiteral("SELECT 1 # \r '\n; DELETE FROM t; -- '"), false);
    row("carriage return and line feed end a comment", QStringLiteral("SELECT 1 # c\r\n"), true);
    row("executable comment", QStringLiteral("SELECT 1 /*!50000 , 2 */"), false);
    row("comment ending in a semicolon", QStringLiteral("SELECT 1 -- x;"), false);
    row("executable comment first", QStringLiteral("/*!40101 SET NAMES utf8 */"), false);
    row("mariadb executable comment", QStringLiteral("SELECT 1 /*M!100100 , 2 */"), false);
    row("optimizer hint", QStringLiteral("SELECT /*+ MAX_EXECUTION_TIME(1000) */ 1"), true);
    row("block comments do not nest", QStringLiteral("/* /* */ DELETE FROM t; /* */ */ SELECT 1"),
        false);
    row("double-quoted string", QStringLiteral("SELECT \"a; DELETE\" FROM t"), true);
    row("backquoted name", QStringLiteral("SELECT `a;b` FROM `update`"), true);
    row("backquoted name with doubled quote", QStringLiteral("SELECT `a``b` FROM t"), true);
    row("backslash in a string reads alike both ways",
        QStringLiteral("SELECT * FROM t WHERE a LIKE 'C:\\\\%'"), true);
    row("escaped quote hides a statement without escapes",
        QStringLiteral("SELECT 'a\\'; DELETE FROM t; -- '"), false);
    row("escaped double quote hides a statement with ANSI quotes",
        QStringLiteral("SELECT \"a\\\"; DELETE FROM t; -- \""), false);
    row("backslash does not escape a backquote", QStringLiteral("SELECT `a\\`, 1 AS `; # `"),
        false);
    row("backquoted name ending in a backslash", QStringLiteral("SELECT `a\\` FROM t"), true);
    row("dollar signs belong to names", QStringLiteral("SELECT a$$b FROM t$1"), true);
    row("hash inside a string", QStringLiteral("SELECT '#'; DELETE FROM t"), false);
    row("charset introducer", QStringLiteral("SELECT _utf8mb4'x' COLLATE utf8mb4_bin"), true);
    row("user variable", QStringLiteral("SELECT @a := 1"), true);
    row("insert function", QStringLiteral("SELECT INSERT('Quadratic', 3, 4, 'What')"), false);
    row("table into", QStringLiteral("TABLE t INTO OUTFILE '/tmp/x'"), false);
    row("explain for connection", QStringLiteral("EXPLAIN FOR CONNECTION 4"), true);
    row("show create table", QStringLiteral("SHOW CREATE TABLE t"), true);
    row("handler", QStringLiteral("HANDLER t READ FIRST"), false);
}

void tst_ReadOnlyStatement::mysql()
{
    QFETCH(QString, sql);
    QFETCH(bool, readOnly);
    QCOMPARE(isReadOnlyStatement(sql, Engine::MariaDB), readOnly);
    QCOMPARE(isReadOnlyStatement(sql, Engine::Percona), readOnly);
}

// The PostgreSQL lexical rules.
void tst_ReadOnlyStatement::postgres_data()
{
    columns();
    row("dash comment without a blank", QStringLiteral("--list\nSELECT 1"), true);
    row("dash comment ends at a carriage return", QStringLiteral("SELECT 1 --x\r; DELETE FROM t"),
        false);
    row("hash is an operator", QStringLiteral("SELECT 5 # 3"), true);
    row("hash comments nothing", QStringLiteral("SELECT 1 #\n; DELETE FROM t"), false);
    row("nested block comment", QStringLiteral("/* /* */ DELETE FROM t; */ SELECT 1"), true);
    row("nested block comment unclosed", QStringLiteral("/* /* */ SELECT 1"), false);
    row("slash-star is no executable comment", QStringLiteral("SELECT 1 /*! x */"), true);
    row("standard string with a backslash", QStringLiteral("SELECT 'a\\' FROM t"), false);
    row("standard string, backslash hides nothing", QStringLiteral("SELECT 'C:\\\\dir' FROM t"),
        true);
    row("escape string", QStringLiteral("SELECT E'a\\'b' FROM t"), true);
    row("escape string hides a statement without escapes",
        QStringLiteral("SELECT E'a\\'; DELETE FROM t; --'"), true);
    row("escape string lower case", QStringLiteral("SELECT e'\\'' FROM t"), true);
    row("letter e inside a word is no escape prefix",
        QStringLiteral("SELECT somee'\\'; DELETE FROM t; --'"), false);
    row("quoted name", QStringLiteral("SELECT \"a\"\"; DELETE\" FROM t"), true);
    row("double quote takes no escapes", QStringLiteral("SELECT \"a\\\" FROM t"), true);
    row("dollar quote", QStringLiteral("SELECT $$; DELETE FROM t$$"), true);
    row("tagged dollar quote", QStringLiteral("SELECT $body$ $$; $x$ $body$"), true);
    row("dollar quote tags are case-sensitive", QStringLiteral("SELECT $a$ x $A$"), false);
    row("unclosed dollar quote", QStringLiteral("SELECT $$; DELETE FROM t"), false);
    row("parameter", QStringLiteral("SELECT * FROM t WHERE id = $1"), true);
    row("parameter then dollar quote", QStringLiteral("SELECT $1$$ ; $$"), true);
    row("dollar inside a name", QStringLiteral("SELECT a$$b FROM t; DELETE FROM t; $$"), false);
    row("number then dollar quote", QStringLiteral("SELECT 1$$; DELETE FROM t$$"), true);
    row("number named with dollars", QStringLiteral("SELECT 1e$$; DELETE FROM t; SELECT 1e$$"),
        false);
    row("exponent", QStringLiteral("SELECT 1.5e-3, 2E10"), true);
    row("data-modifying cte with insert",
        QStringLiteral("WITH n AS (INSERT INTO t VALUES (1) RETURNING *) SELECT * FROM n"), false);
    row("merge", QStringLiteral("MERGE INTO t USING s ON t.id = s.id WHEN MATCHED THEN DELETE"),
        false);
    row("select into temp", QStringLiteral("SELECT * INTO TEMP x FROM t"), false);
    row("show setting", QStringLiteral("SHOW search_path"), true);
    row("explain verbose", QStringLiteral("EXPLAIN VERBOSE SELECT 1"), true);
    row("copy", QStringLiteral("COPY t TO STDOUT"), false);
}

void tst_ReadOnlyStatement::postgres()
{
    QFETCH(QString, sql);
    QFETCH(bool, readOnly);
    QCOMPARE(isReadOnlyStatement(sql, Engine::PostgreSQL), readOnly);
}

// Large texts read in one pass, with the same answers.
void tst_ReadOnlyStatement::hostileTexts_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<int>("engine");
    QTest::addColumn<bool>("readOnly");
    const QString spaces(1 << 20, u' ');
    const QString nested
        = QString(100000, u'(') + QStringLiteral("SELECT 1") + QString(100000, u')');
    for (const Engine engine : {Engine::MariaDB, Engine::PostgreSQL}) {
        const QByteArray tag = engine == Engine::PostgreSQL ? "PostgreSQL: " : "MariaDB: ";
        QTest::newRow(tag + "1 MB of blanks before LIMIT")
            << QStringLiteral("SELECT id FROM t WHERE a = 1") + spaces + QStringLiteral("LIMIT 10")
            << int(engine) << true;
        QTest::newRow(tag + "1 MB unclosed literal")
            << QStringLiteral("SELECT '") + QString(1 << 20, u'x') << int(engine) << false;
        QTest::newRow(tag + "100,000 nested parentheses") << nested << int(engine) << true;
        QTest::newRow(tag + "1 MB of semicolons")
            << QStringLiteral("SELECT 1") + QString(1 << 20, u';') << int(engine) << false;
        QTest::newRow(tag + "1 MB of comments")
            << QStringLiteral("SELECT 1 ") + QStringLiteral("/**/").repeated(1 << 18) << int(engine)
            << true;
    }
}

void tst_ReadOnlyStatement::hostileTexts()
{
    QFETCH(QString, sql);
    QFETCH(int, engine);
    QFETCH(bool, readOnly);
    QCOMPARE(isReadOnlyStatement(sql, Engine(engine)), readOnly);
}

// The guard of the editor's EXPLAIN: whether the server may run more than one statement of a text.
void tst_ReadOnlyStatement::severalStatements_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<bool>("several");
    const auto add = [](const char* name, Engine engine, const QString& sql, bool several) {
        QTest::newRow(name) << sql << engine << several;
    };
    for (const Engine engine : {Engine::MariaDB, Engine::PostgreSQL}) {
        const bool pg = engine == Engine::PostgreSQL;
        add(pg ? "PostgreSQL: no semicolon" : "MariaDB: no semicolon", engine,
            QStringLiteral("SELECT 'a"), false);
        add(pg ? "PostgreSQL: semicolons at the end" : "MariaDB: semicolons at the end", engine,
            QStringLiteral("SELECT 1 ; ;\n"), false);
        add(pg ? "PostgreSQL: semicolon in a literal" : "MariaDB: semicolon in a literal", engine,
            QStringLiteral("SELECT 'a;b'"), false);
        add(pg ? "PostgreSQL: semicolon in a comment" : "MariaDB: semicolon in a comment", engine,
            QStringLiteral("SELECT 1 /* ; */ FROM t"), false);
        add(pg ? "PostgreSQL: two statements" : "MariaDB: two statements", engine,
            QStringLiteral("SELECT 1; SELECT 2"), true);
        add(pg ? "PostgreSQL: comment after the semicolon" : "MariaDB: comment after the semicolon",
            engine, QStringLiteral("SELECT 1; -- x"), true);
        add(pg ? "PostgreSQL: NUL" : "MariaDB: NUL", engine,
            QStringLiteral("SELECT ';") + QChar(0) + QStringLiteral("'"), true);
    }
    const Engine my = Engine::MariaDB;
    add("backslash in a backquoted name", my, QStringLiteral("SELECT 1 AS `a\\`; SET @x = 1; #`"),
        true);
    add("escaped quote read by one sql_mode", my, QStringLiteral("SELECT 'a\\'; SET @x = 1; -- '"),
        true);
    add("lone carriage return in a comment", my,
        QStringLiteral("SELECT 1 # \r '\n; SET @x = 1; -- '"), true);
    add("-- and a non-ASCII space", my, QStringLiteral("SELECT 1 --\u00a0; SET @x = 1"), true);
    add("-- and a tab", my, QStringLiteral("SELECT 1 --\t; SET @x = 1"), false);
    add("executable comment", my, QStringLiteral("SELECT 1 /*!; SET @x = 1 */"), true);
    add("hash comment to the end", my, QStringLiteral("SELECT 1 # ; SET @x = 1"), false);
    // Read as the editor sends it, as the read-only check reads it: the carriage return that
    // ends the last comment is trimmed away and cannot leave the server reading on.
    add("comment ended by a carriage return at the end", my,
        QStringLiteral("SELECT 1 -- x;\r\n# end\r"), false);
    const Engine pg = Engine::PostgreSQL;
    add("dollar quote", pg, QStringLiteral("SELECT $$;$$, $a$ ; $a$"), false);
    add("nested comment", pg, QStringLiteral("SELECT 1 /* /* ; */ ; */"), false);
    add("dollar sign after a name character", pg,
        QStringLiteral("SELECT 1 AS \u20ac$a$; SELECT 2; SELECT 1 AS \u20ac$a$"), true);
    add("standard string with a backslash", pg, QStringLiteral("SELECT 'a\\'; SELECT 2; -- '"),
        true);
    add("escape string", pg, QStringLiteral("SELECT E'a\\';' FROM t"), false);
}

void tst_ReadOnlyStatement::severalStatements()
{
    QFETCH(QString, sql);
    QFETCH(Engine, engine);
    QFETCH(bool, several);
    QCOMPARE(mayHoldSeveralStatements(sql, engine), several);
}

QTEST_GUILESS_MAIN(tst_ReadOnlyStatement)
#include "tst_readonlystatement.moc"
