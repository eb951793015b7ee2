#include "sqlrun/mysqlstatements.h"
#include "sqlrun/postgresstatements.h"

#include <QTest>

class tst_StatementSplitters : public QObject
{
    Q_OBJECT

private slots:
    void mysql_data();
    void mysql();
    void postgres_data();
    void postgres();
    void postgresMasked_data();
    void postgresMasked();
    void clientCopy_data();
    void clientCopy();
};

void tst_StatementSplitters::mysql_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("empty") << QString() << QStringList();
    QTest::newRow("blanks, comments and semicolons only")
        << QStringLiteral(" ;\n -- c;\n# d;\n/* e; */ ;;") << QStringList();
    QTest::newRow("two statements trimmed")
        << QStringLiteral("  SELECT 1 ;\n SELECT 2  ")
        << QStringList {QStringLiteral("SELECT 1"), QStringLiteral("SELECT 2")};
    QTest::newRow("semicolon in apostrophes")
        << QStringLiteral("SELECT ';'; SELECT 2")
        << QStringList {QStringLiteral("SELECT ';'"), QStringLiteral("SELECT 2")};
    QTest::newRow("semicolon in double quotes")
        << QStringLiteral("SELECT \"a;b\"; x")
        << QStringList {QStringLiteral("SELECT \"a;b\""), QStringLiteral("x")};
    QTest::newRow("semicolon in backquotes")
        << QStringLiteral("SELECT `a;b` FROM t; x")
        << QStringList {QStringLiteral("SELECT `a;b` FROM t"), QStringLiteral("x")};
    QTest::newRow("doubled apostrophe")
        << QStringLiteral("SELECT 'it''s;'; x")
        << QStringList {QStringLiteral("SELECT 'it''s;'"), QStringLiteral("x")};
    QTest::newRow("backslash escapes an apostrophe")
        << QStringLiteral("SELECT 'a\\';b'; x")
        << QStringList {QStringLiteral("SELECT 'a\\';b'"), QStringLiteral("x")};
    QTest::newRow("backslash escapes a double quote")
        << QStringLiteral("SELECT \"a\\\";b\"; x")
        << QStringList {QStringLiteral("SELECT \"a\\\";b\""), QStringLiteral("x")};
    QTest::newRow("backquoted name ending in backslash swallows its closing quote")
        << QStringLiteral("SELECT `a\\`; x") << QStringList {QStringLiteral("SELECT `a\\`; x")};
    QTest::newRow("--x is no comment")
        << QStringLiteral("--x; SELECT 1")
        << QStringList {QStringLiteral("--x"), QStringLiteral("SELECT 1")};
    QTest::newRow("-- x is a comment kept before its statement")
        << QStringLiteral("-- x;\nSELECT 1") << QStringList {QStringLiteral("-- x;\nSELECT 1")};
    QTest::newRow("--tab is a comment")
        << QStringLiteral("--\tx;\nSELECT 1") << QStringList {QStringLiteral("--\tx;\nSELECT 1")};
    QTest::newRow("--line break is a comment")
        << QStringLiteral("SELECT 1 --\n; SELECT 2")
        << QStringList {QStringLiteral("SELECT 1 --"), QStringLiteral("SELECT 2")};
    QTest::newRow("-- at the very end is a comment")
        << QStringLiteral("SELECT 1 --") << QStringList {QStringLiteral("SELECT 1 --")};
    QTest::newRow("minus before a digit is content")
        << QStringLiteral("SELECT 1--1; SELECT 2-1")
        << QStringList {QStringLiteral("SELECT 1--1"), QStringLiteral("SELECT 2-1")};
    QTest::newRow("hash comment") << QStringLiteral("#x;\nSELECT 1; # y;")
                                  << QStringList {QStringLiteral("#x;\nSELECT 1")};
    QTest::newRow("executable comment is a statement")
        << QStringLiteral("/*!40101 SET NAMES utf8 */;SELECT 1")
        << QStringList {QStringLiteral("/*!40101 SET NAMES utf8 */"), QStringLiteral("SELECT 1")};
    QTest::newRow("MariaDB executable comment is a statement")
        << QStringLiteral("/*M!100101 SET @a = 1 */;")
        << QStringList {QStringLiteral("/*M!100101 SET @a = 1 */")};
    QTest::newRow("plain block comment is none")
        << QStringLiteral("/* c; */;SELECT 1") << QStringList {QStringLiteral("SELECT 1")};
    QTest::newRow("block comments do not nest")
        << QStringLiteral("/* /* */ SELECT 1; */")
        << QStringList {QStringLiteral("/* /* */ SELECT 1"), QStringLiteral("*/")};
    QTest::newRow("comment after the last semicolon dropped")
        << QStringLiteral("SELECT 1; -- done") << QStringList {QStringLiteral("SELECT 1")};
    QTest::newRow("CRLF") << QStringLiteral("SELECT 1;\r\n-- c\r\nSELECT 2;\r\n")
                          << QStringList {QStringLiteral("SELECT 1"),
                                          QStringLiteral("-- c\r\nSELECT 2")};
    QTest::newRow("unclosed quote swallows the rest")
        << QStringLiteral("SELECT 1; SELECT 'a; SELECT 2")
        << QStringList {QStringLiteral("SELECT 1"), QStringLiteral("SELECT 'a; SELECT 2")};
    QTest::newRow("unclosed block comment swallows the rest")
        << QStringLiteral("SELECT 1 /* a; b") << QStringList {QStringLiteral("SELECT 1 /* a; b")};
    QTest::newRow("backslash as the last unit inside quotes")
        << QStringLiteral("SELECT '\\") << QStringList {QStringLiteral("SELECT '\\")};
    QTest::newRow("lone slash at the end is content")
        << QStringLiteral(";/") << QStringList {QStringLiteral("/")};
    QTest::newRow("non-ASCII text")
        << QStringLiteral("SELECT 'żółw;' AS `名;前`; SELECT 2")
        << QStringList {QStringLiteral("SELECT 'żółw;' AS `名;前`"), QStringLiteral("SELECT 2")};
}

void tst_StatementSplitters::mysql()
{
    QFETCH(QString, sql);
    QFETCH(QStringList, expected);
    QCOMPARE(splitMysqlStatements(sql), expected);
}

void tst_StatementSplitters::postgres_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("empty") << QString() << QStringList();
    QTest::newRow("blanks, comments and semicolons only")
        << QStringLiteral(" ;\n --c;\n/* e; /* f; */ */ ;;") << QStringList();
    QTest::newRow("two statements trimmed")
        << QStringLiteral("  SELECT 1 ;\n SELECT 2  ")
        << QStringList {QStringLiteral("SELECT 1"), QStringLiteral("SELECT 2")};
    QTest::newRow("--x is a comment") << QStringLiteral("--x; SELECT 1") << QStringList();
    QTest::newRow("line comment kept before its statement")
        << QStringLiteral("SELECT 1; --x;\nSELECT 2")
        << QStringList {QStringLiteral("SELECT 1"), QStringLiteral("--x;\nSELECT 2")};
    QTest::newRow("hash is content")
        << QStringLiteral("SELECT 1 # 2; x")
        << QStringList {QStringLiteral("SELECT 1 # 2"), QStringLiteral("x")};
    QTest::newRow("nested block comment")
        << QStringLiteral("/* a /* b */ ; */ SELECT 1; SELECT 2")
        << QStringList {QStringLiteral("/* a /* b */ ; */ SELECT 1"), QStringLiteral("SELECT 2")};
    QTest::newRow("semicolon in quoted identifier with doubled quote")
        << QStringLiteral("SELECT \"a;\"\"b\"; x")
        << QStringList {QStringLiteral("SELECT \"a;\"\"b\""), QStringLiteral("x")};
    QTest::newRow("backquote has no meaning")
        << QStringLiteral("SELECT `a; b`")
        << QStringList {QStringLiteral("SELECT `a"), QStringLiteral("b`")};
    QTest::newRow("backslash does not escape in a plain string")
        << QStringLiteral("SELECT 'a\\'; SELECT 2")
        << QStringList {QStringLiteral("SELECT 'a\\'"), QStringLiteral("SELECT 2")};
    QTest::newRow("doubled apostrophe")
        << QStringLiteral("SELECT 'it''s;'; x")
        << QStringList {QStringLiteral("SELECT 'it''s;'"), QStringLiteral("x")};
    QTest::newRow("E-string escapes")
        << QStringLiteral("SELECT E'a\\';b'; SELECT 2")
        << QStringList {QStringLiteral("SELECT E'a\\';b'"), QStringLiteral("SELECT 2")};
    QTest::newRow("lower-case e-string after a parenthesis")
        << QStringLiteral("SELECT (e'a\\';b'); x")
        << QStringList {QStringLiteral("SELECT (e'a\\';b')"), QStringLiteral("x")};
    QTest::newRow("E-string at the very start")
        << QStringLiteral("E'a\\';b'; x")
        << QStringList {QStringLiteral("E'a\\';b'"), QStringLiteral("x")};
    QTest::newRow("name ending in e is no E-string")
        << QStringLiteral("SELECT some_e'\\'; x")
        << QStringList {QStringLiteral("SELECT some_e'\\'"), QStringLiteral("x")};
    QTest::newRow("empty dollar tag")
        << QStringLiteral("CREATE FUNCTION f() RETURNS int AS $$ SELECT 1; $$ LANGUAGE sql; "
                          "SELECT 2")
        << QStringList {
               QStringLiteral("CREATE FUNCTION f() RETURNS int AS $$ SELECT 1; $$ LANGUAGE sql"),
               QStringLiteral("SELECT 2")};
    QTest::newRow("dollar tags are case-sensitive")
        << QStringLiteral("SELECT $body$ ; $BODY$ ; $body$; x")
        << QStringList {QStringLiteral("SELECT $body$ ; $BODY$ ; $body$"), QStringLiteral("x")};
    QTest::newRow("dollar tag with digits and non-ASCII letters")
        << QStringLiteral("SELECT $ta1ł$ ; $ta1ł$; x")
        << QStringList {QStringLiteral("SELECT $ta1ł$ ; $ta1ł$"), QStringLiteral("x")};
    QTest::newRow("positional parameter opens nothing")
        << QStringLiteral("SELECT $1; SELECT $2")
        << QStringList {QStringLiteral("SELECT $1"), QStringLiteral("SELECT $2")};
    QTest::newRow("dollar inside an identifier opens nothing")
        << QStringLiteral("SELECT a$b$; x")
        << QStringList {QStringLiteral("SELECT a$b$"), QStringLiteral("x")};
    QTest::newRow("question mark operator survives")
        << QStringLiteral("SELECT '{\"a\":1}'::jsonb ? 'a'; SELECT 2")
        << QStringList {QStringLiteral("SELECT '{\"a\":1}'::jsonb ? 'a'"),
                        QStringLiteral("SELECT 2")};
    QTest::newRow("CRLF") << QStringLiteral("SELECT 1;\r\n--c\r\nSELECT 2;\r\n")
                          << QStringList {QStringLiteral("SELECT 1"),
                                          QStringLiteral("--c\r\nSELECT 2")};
    QTest::newRow("unclosed dollar body swallows the rest")
        << QStringLiteral("SELECT $$ a; b") << QStringList {QStringLiteral("SELECT $$ a; b")};
    QTest::newRow("unclosed nested comment swallows the rest")
        << QStringLiteral("SELECT 1 /* /* */ ; x")
        << QStringList {QStringLiteral("SELECT 1 /* /* */ ; x")};
    QTest::newRow("unclosed string swallows the rest")
        << QStringLiteral("SELECT 'a; b") << QStringList {QStringLiteral("SELECT 'a; b")};
    QTest::newRow("lone minus at the end is content")
        << QStringLiteral(";-") << QStringList {QStringLiteral("-")};
}

void tst_StatementSplitters::postgres()
{
    QFETCH(QString, sql);
    QFETCH(QStringList, expected);
    QCOMPARE(splitPostgresStatements(sql, nullptr), expected);
    QString masked = QStringLiteral("previous content");
    QCOMPARE(splitPostgresStatements(sql, &masked), expected);
    QCOMPARE(masked.size(), sql.size());
}

void tst_StatementSplitters::postgresMasked_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("masked");

    QTest::newRow("string keeps its opening quote")
        << QStringLiteral("a'b;c'd") << QStringLiteral("a'    d");
    QTest::newRow("line comment with its line break")
        << QStringLiteral("x--y\nz") << QStringLiteral("x    z");
    QTest::newRow("dollar body keeps its first dollar")
        << QStringLiteral("$t$a;$t$;") << QStringLiteral("$       ;");
    QTest::newRow("nested comment") << QStringLiteral("/*/**/;*/;") << QStringLiteral("         ;");
    QTest::newRow("E-string keeps its E")
        << QStringLiteral("E'\\';';") << QStringLiteral("E'    ;");
    QTest::newRow("quoted identifier")
        << QStringLiteral("\"a;\"\"\";") << QStringLiteral("\"     ;");
}

void tst_StatementSplitters::postgresMasked()
{
    QFETCH(QString, sql);
    QFETCH(QString, masked);
    QString actual;
    (void)splitPostgresStatements(sql, &actual);
    QCOMPARE(actual, masked);
}

void tst_StatementSplitters::clientCopy_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("expected");

    QTest::newRow("from stdin at the start") << QStringLiteral("COPY t FROM STDIN") << true;
    QTest::newRow("mixed case") << QStringLiteral("cOpY t (a, b) fRoM sTdIn;") << true;
    QTest::newRow("to stdout after a semicolon")
        << QStringLiteral("SELECT 1; COPY t TO STDOUT") << true;
    QTest::newRow("after a semicolon and a line break")
        << QStringLiteral("SELECT 1;\ncopy t from stdin with (format csv)") << true;
    QTest::newRow("after a block comment")
        << QStringLiteral("/* load */ COPY t FROM STDIN") << true;
    QTest::newRow("after a line comment") << QStringLiteral("-- load\nCOPY t FROM STDIN") << true;
    QTest::newRow("query with a semicolon in a string")
        << QStringLiteral("COPY (SELECT ';') TO STDOUT") << true;
    QTest::newRow("inside a string") << QStringLiteral("SELECT 'COPY t FROM STDIN'") << false;
    QTest::newRow("after a semicolon inside a string")
        << QStringLiteral("SELECT '; COPY t FROM STDIN'") << false;
    QTest::newRow("inside a dollar body")
        << QStringLiteral("SELECT $$; COPY t FROM STDIN$$") << false;
    QTest::newRow("inside a comment") << QStringLiteral("SELECT 1 -- ; COPY t FROM STDIN") << false;
    QTest::newRow("from a server file") << QStringLiteral("COPY t FROM '/tmp/stdin.csv'") << false;
    QTest::newRow("to a server file") << QStringLiteral("COPY t TO '/tmp/x'") << false;
    QTest::newRow("backslash copy") << QStringLiteral("\\copy t from stdin") << false;
    QTest::newRow("new line without semicolon")
        << QStringLiteral("SELECT 1\nCOPY t FROM STDIN") << false;
    QTest::newRow("empty") << QString() << false;
}

void tst_StatementSplitters::clientCopy()
{
    QFETCH(QString, sql);
    QFETCH(bool, expected);
    QCOMPARE(postgresUsesClientCopy(sql), expected);
}

QTEST_GUILESS_MAIN(tst_StatementSplitters)
#include "tst_statementsplitters.moc"
