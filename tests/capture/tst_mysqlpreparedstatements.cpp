#include "capture/mysqlpreparedstatements.h"
#include "support/mysqlpackets.h"

#include <QtTest>

#include <bit>
#include <clocale>
#include <limits>

using namespace MysqlPackets;

namespace {

constexpr quint16 Unsigned = 0x8000;

QByteArray f32(float v)
{
    return u32(std::bit_cast<quint32>(v));
}
QByteArray f64(double v)
{
    return u64(std::bit_cast<quint64>(v));
}
QByteArray marker()
{
    return QByteArray(MysqlPreparedStatements::Marker);
}

} // namespace

// The prepared-statement registry: literals of every binary type, the placeholder walk and the
// commands that change the registry.
class tst_MysqlPreparedStatements : public QObject
{
    Q_OBJECT

    // Prepares `sql` as statement `id` with `params` placeholders.
    static void prepare(MysqlPreparedStatements& ps, quint32 id, const QByteArray& sql,
                        quint16 params)
    {
        bool starts = false, complete = false;
        (void)ps.client(comPrepare(sql), starts, complete);
        QVERIFY(!starts);
        ps.server(prepareOk(id, 1, params));
    }

    static QByteArray run(MysqlPreparedStatements& ps, const QByteArray& payload, bool* complete)
    {
        bool starts = false;
        const QByteArray text = ps.client(payload, starts, *complete);
        return starts ? text : QByteArray("<no statement>");
    }

private slots:
    void literals_data()
    {
        QTest::addColumn<quint16>("type");
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<QByteArray>("literal");
        QTest::addColumn<bool>("ok");

        QTest::newRow("decimal") << quint16(0) << lenencString("-12.50") << QByteArray("-12.50")
                                 << true;
        QTest::newRow("newdecimal")
            << quint16(246) << lenencString("+1.5") << QByteArray("+1.5") << true;
        QTest::newRow("decimal empty") << quint16(246) << lenencString("") << QByteArray() << false;
        QTest::newRow("decimal with a letter")
            << quint16(246) << lenencString("1e5") << QByteArray() << false;
        QTest::newRow("tiny signed")
            << quint16(1) << QByteArray(1, char(0xFF)) << QByteArray("-1") << true;
        QTest::newRow("tiny unsigned")
            << quint16(1 | Unsigned) << QByteArray(1, char(0xFF)) << QByteArray("255") << true;
        QTest::newRow("short signed") << quint16(2) << u16(0x8000) << QByteArray("-32768") << true;
        QTest::newRow("short unsigned")
            << quint16(2 | Unsigned) << u16(0x8000) << QByteArray("32768") << true;
        QTest::newRow("year") << quint16(13) << u16(2024) << QByteArray("2024") << true;
        QTest::newRow("long signed") << quint16(3) << u32(0xFFFFFFFE) << QByteArray("-2") << true;
        QTest::newRow("long unsigned")
            << quint16(3 | Unsigned) << u32(0xFFFFFFFE) << QByteArray("4294967294") << true;
        QTest::newRow("int24") << quint16(9) << u32(70000) << QByteArray("70000") << true;
        QTest::newRow("longlong min") << quint16(8) << u64(0x8000000000000000ULL)
                                      << QByteArray("-9223372036854775808") << true;
        QTest::newRow("longlong unsigned max")
            << quint16(8 | Unsigned) << u64(~0ULL) << QByteArray("18446744073709551615") << true;
        QTest::newRow("longlong short read") << quint16(8) << u32(1) << QByteArray("0") << false;
        QTest::newRow("float 0.1") << quint16(4) << f32(0.1f) << QByteArray("0.100000001") << true;
        QTest::newRow("float 1.5") << quint16(4) << f32(1.5f) << QByteArray("1.5") << true;
        QTest::newRow("double 0.1")
            << quint16(5) << f64(0.1) << QByteArray("0.10000000000000001") << true;
        QTest::newRow("double 1e300")
            << quint16(5) << f64(1e300) << QByteArray("1.0000000000000001e+300") << true;
        QTest::newRow("double -0") << quint16(5) << f64(-0.0) << QByteArray("-0") << true;
        QTest::newRow("double 5e-324")
            << quint16(5) << f64(5e-324) << QByteArray("4.9406564584124654e-324") << true;
        QTest::newRow("double 100") << quint16(5) << f64(100.0) << QByteArray("100") << true;
        QTest::newRow("double infinite")
            << quint16(5) << f64(std::numeric_limits<double>::infinity()) << QByteArray() << false;
        QTest::newRow("float nan")
            << quint16(4) << f32(std::numeric_limits<float>::quiet_NaN()) << QByteArray() << false;
        QTest::newRow("null type") << quint16(6) << QByteArray() << QByteArray("NULL") << true;
        QTest::newRow("date zero length")
            << quint16(10) << QByteArray(1, '\0') << QByteArray("'0000-00-00'") << true;
        QTest::newRow("date") << quint16(10) << QByteArray(1, char(4)) + u16(987) + "\x01\x02"
                              << QByteArray("'0987-01-02'") << true;
        QTest::newRow("datetime of 7")
            << quint16(12) << QByteArray(1, char(7)) + u16(2024) + "\x01\x05\x06\x07\x08"
            << QByteArray("'2024-01-05 06:07:08'") << true;
        QTest::newRow("timestamp of 11")
            << quint16(7) << QByteArray(1, char(11)) + u16(2024) + "\x01\x05\x06\x07\x08" + u32(5)
            << QByteArray("'2024-01-05 06:07:08.000005'") << true;
        QTest::newRow("date of length 5")
            << quint16(10) << QByteArray(1, char(5)) + "12345" << QByteArray() << false;
        QTest::newRow("date cut short")
            << quint16(10) << QByteArray(1, char(4)) + u16(2024) << QByteArray() << false;
        QTest::newRow("time zero length")
            << quint16(11) << QByteArray(1, '\0') << QByteArray("'00:00:00'") << true;
        QTest::newRow("time missing length")
            << quint16(11) << QByteArray() << QByteArray("'00:00:00'") << false;
        QTest::newRow("negative time")
            << quint16(11) << QByteArray(1, char(8)) + "\x01" + u32(1) + "\x02\x03\x04"
            << QByteArray("'-26:03:04'") << true;
        QTest::newRow("time with micro")
            << quint16(11)
            << QByteArray(1, char(12)) + QByteArray(1, '\0') + u32(0) + "\x01\x02\x03" + u32(123)
            << QByteArray("'01:02:03.000123'") << true;
        QTest::newRow("time of many days")
            << quint16(11)
            << QByteArray(1, char(8)) + QByteArray(1, '\0') + u32(0xFFFFFFFF) + QByteArray(3, '\0')
            << QByteArray("'103079215080:00:00'") << true;
        QTest::newRow("time of length 9")
            << quint16(11) << QByteArray(1, char(9)) + QByteArray(9, '\0') << QByteArray() << false;
        QTest::newRow("varchar") << quint16(15) << lenencString("abc") << QByteArray("'abc'")
                                 << true;
        QTest::newRow("string with quote")
            << quint16(254) << lenencString("it's") << QByteArray("'it''s'") << true;
        QTest::newRow("string with line feed")
            << quint16(253) << lenencString("a\nb") << QByteArray("X'610a62'") << true;
        QTest::newRow("string with backslash")
            << quint16(253) << lenencString("a\\b") << QByteArray("X'615c62'") << true;
        QTest::newRow("string high bytes")
            << quint16(253) << lenencString("\xc3\xa9") << QByteArray("'\xc3\xa9'") << true;
        QTest::newRow("json") << quint16(245) << lenencString("{}") << QByteArray("'{}'") << true;
        QTest::newRow("enum") << quint16(247) << lenencString("x") << QByteArray("'x'") << true;
        QTest::newRow("set") << quint16(248) << lenencString("") << QByteArray("''") << true;
        QTest::newRow("string cut short")
            << quint16(253) << QByteArray(1, char(5)) + "ab" << QByteArray("''") << false;
        QTest::newRow("string null marker")
            << quint16(253) << QByteArray(1, char(0xFB)) << QByteArray("''") << false;
        QTest::newRow("blob") << quint16(252) << lenencString(QByteArray("\x00\xff", 2))
                              << QByteArray("X'00ff'") << true;
        QTest::newRow("bit") << quint16(16) << lenencString("\x05") << QByteArray("X'05'") << true;
        QTest::newRow("geometry empty")
            << quint16(255) << lenencString("") << QByteArray("X''") << true;
        QTest::newRow("tiny blob")
            << quint16(249) << lenencString("a") << QByteArray("X'61'") << true;
        QTest::newRow("medium blob")
            << quint16(250) << lenencString("a") << QByteArray("X'61'") << true;
        QTest::newRow("long blob")
            << quint16(251) << lenencString("a") << QByteArray("X'61'") << true;
        QTest::newRow("newdate") << quint16(14) << QByteArray(4, '\0') << QByteArray() << false;
        QTest::newRow("unknown code")
            << quint16(100) << QByteArray(4, '\0') << QByteArray() << false;
        QTest::newRow("lenenc of 2 bytes")
            << quint16(253) << QByteArray(1, char(0xFC)) + u16(3) + "xyz" << QByteArray("'xyz'")
            << true;
        QTest::newRow("lenenc of 8 bytes, huge")
            << quint16(253) << QByteArray(1, char(0xFE)) + u64(~0ULL) << QByteArray("''") << false;
    }

    void literals()
    {
        QFETCH(quint16, type);
        QFETCH(QByteArray, wire);
        QFETCH(QByteArray, literal);
        QFETCH(bool, ok);

        MysqlPreparedStatements::Reader r(wire);
        QCOMPARE(MysqlPreparedStatements::parameter(r, type), literal);
        QCOMPARE(r.ok(), ok);
        if (ok)
            QVERIFY(r.atEnd());
    }

    // The program sets the C locale from the environment: a comma locale must not leak in.
    void literalsIgnoreLocale()
    {
        const char* old = std::setlocale(LC_NUMERIC, nullptr);
        const QByteArray saved = old ? QByteArray(old) : QByteArray("C");
        if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")
            && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
            QSKIP("no comma locale installed");
        const QByteArray wire = f64(1.25);
        MysqlPreparedStatements::Reader r(wire);
        const QByteArray literal = MysqlPreparedStatements::parameter(r, 5);
        std::setlocale(LC_NUMERIC, saved.constData());
        QCOMPARE(literal, QByteArray("1.25"));
    }

    void hexLiteral()
    {
        QCOMPARE(MysqlPreparedStatements::hexLiteral(QByteArray()), QByteArray("X''"));
        QCOMPARE(MysqlPreparedStatements::hexLiteral(QByteArray("\x01\xAB", 2)),
                 QByteArray("X'01ab'"));
    }

    void executes_data()
    {
        QTest::addColumn<QByteArray>("sql");
        QTest::addColumn<quint16>("paramCount");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("complete");

        const Param one {8, u64(1)};
        const Param two {8, u64(2)};
        QTest::newRow("two longlongs")
            << QByteArray("SELECT ? + ?") << quint16(2) << comExecute(1, {one, two})
            << QByteArray("SELECT 1 + 2") << true;
        QTest::newRow("quotes, backticks and comments")
            << QByteArray("SELECT '?', `a?`, ?, -- ?") << quint16(1) << comExecute(1, {one})
            << QByteArray("SELECT '?', `a?`, 1, -- ?") << true;
        QTest::newRow("dashes without blank")
            << QByteArray("SELECT 1--?") << quint16(1) << comExecute(1, {one})
            << QByteArray("SELECT 1--1") << true;
        QTest::newRow("dashes at the end")
            << QByteArray("SELECT ? --") << quint16(1) << comExecute(1, {one})
            << QByteArray("SELECT 1 --") << true;
        QTest::newRow("hash comment ends at line feed")
            << QByteArray("SELECT # ?\n?") << quint16(1) << comExecute(1, {one})
            << QByteArray("SELECT # ?\n1") << true;
        QTest::newRow("block comment")
            << QByteArray("SELECT /* ? */ ?") << quint16(1) << comExecute(1, {one})
            << QByteArray("SELECT /* ? */ 1") << true;
        QTest::newRow("escaped quote in string")
            << QByteArray("SELECT 'a\\'?', \"b\"\"?\", ?") << quint16(1) << comExecute(1, {one})
            << QByteArray("SELECT 'a\\'?', \"b\"\"?\", 1") << true;
        QTest::newRow("null value")
            << QByteArray("SELECT ?") << quint16(1) << comExecute(1, {Param {8, {}, true}})
            << QByteArray("SELECT NULL") << true;
        QTest::newRow("string value") << QByteArray("SELECT ?") << quint16(1)
                                      << comExecute(1, {Param {253, lenencString("it's")}})
                                      << QByteArray("SELECT 'it''s'") << true;
        QTest::newRow("no parameters") << QByteArray("SELECT 1") << quint16(0) << comExecute(1, {})
                                       << QByteArray("SELECT 1") << true;
        QTest::newRow("newdate is incomplete")
            << QByteArray("SELECT ?") << quint16(1) << comExecute(1, {Param {14, u32(0)}})
            << marker() + "\nSELECT ?" << false;
        QTest::newRow("infinite double is incomplete")
            << QByteArray("SELECT ?") << quint16(1)
            << comExecute(1, {Param {5, f64(std::numeric_limits<double>::infinity())}})
            << marker() + "\nSELECT ?" << false;
        QTest::newRow("more placeholders than values")
            << QByteArray("SELECT ?, ?") << quint16(1) << comExecute(1, {one})
            << marker() + "\nSELECT ?, ?" << false;
        QTest::newRow("fewer placeholders than values")
            << QByteArray("SELECT ?") << quint16(2) << comExecute(1, {one, two})
            << marker() + "\nSELECT ?" << false;
        QTest::newRow("bytes left over")
            << QByteArray("SELECT ?") << quint16(1) << comExecute(1, {one}) + "x"
            << marker() + "\nSELECT ?" << false;
        QTest::newRow("iteration count 2")
            << QByteArray("SELECT 1") << quint16(0)
            << QByteArray(1, char(0x17)) + u32(1) + QByteArray(1, '\0') + u32(2)
            << marker() + "\nSELECT 1" << false;
        QTest::newRow("missing header bytes")
            << QByteArray("SELECT 1") << quint16(0) << QByteArray(1, char(0x17)) + u32(1)
            << marker() + "\nSELECT 1" << false;
        QTest::newRow("unbound types right after prepare")
            << QByteArray("SELECT ?") << quint16(1) << comExecute(1, {one}, false)
            << marker() + "\nSELECT ?" << false;
        QTest::newRow("unknown id")
            << QByteArray("SELECT ?") << quint16(1) << comExecute(7, {one}) << marker() << false;
    }

    void executes()
    {
        QFETCH(QByteArray, sql);
        QFETCH(quint16, paramCount);
        QFETCH(QByteArray, payload);
        QFETCH(QByteArray, text);
        QFETCH(bool, complete);

        MysqlPreparedStatements ps;
        prepare(ps, 1, sql, paramCount);
        bool isComplete = false;
        QCOMPARE(run(ps, payload, &isComplete), text);
        QCOMPARE(isComplete, complete);
    }

    void typesKeptFromEarlierExecute()
    {
        MysqlPreparedStatements ps;
        prepare(ps, 1, "SELECT ?", 1);
        bool complete = false;
        QCOMPARE(run(ps, comExecute(1, {Param {8, u64(5)}}), &complete), QByteArray("SELECT 5"));
        QVERIFY(complete);
        QCOMPARE(run(ps, comExecute(1, {Param {8, u64(6)}}, false), &complete),
                 QByteArray("SELECT 6"));
        QVERIFY(complete);
    }

    void longDataReplacesTheValue()
    {
        MysqlPreparedStatements ps;
        prepare(ps, 1, "INSERT INTO t VALUES (?, ?)", 2);
        bool starts = false, complete = false;
        (void)ps.client(comLongData(1, 0, "ab"), starts, complete);
        (void)ps.client(comLongData(1, 0, "\n"), starts, complete);
        // The long-data parameter sends no value in the execute itself.
        QByteArray execute = QByteArray(1, char(0x17)) + u32(1) + QByteArray(1, '\0') + u32(1)
            + QByteArray(1, '\0') + QByteArray(1, char(1)) + u16(252) + u16(8) + u64(3);
        QCOMPARE(run(ps, execute, &complete), QByteArray("INSERT INTO t VALUES (X'61620a', 3)"));
        QVERIFY(complete);
        // Long data serves one execute: the next one must send its value.
        QCOMPARE(run(ps, execute, &complete), marker() + "\nINSERT INTO t VALUES (?, ?)");
        QVERIFY(!complete);
    }

    // The server takes a parameter's long data even when the client sets its NULL bit, as
    // libmariadb does: the text showed NULL for a value the server received.
    void longDataWinsOverTheNullBit()
    {
        MysqlPreparedStatements ps;
        prepare(ps, 1, "SELECT LENGTH(?)", 1);
        bool starts = false, complete = false;
        (void)ps.client(comLongData(1, 0, "ab"), starts, complete);
        const QByteArray execute = QByteArray(1, char(0x17)) + u32(1) + QByteArray(1, '\0') + u32(1)
            + QByteArray(1, char(1)) + QByteArray(1, char(1)) + u16(252);
        QCOMPARE(run(ps, execute, &complete), QByteArray("SELECT LENGTH(X'6162')"));
        QVERIFY(complete);
    }

    void longDataLimits()
    {
        MysqlPreparedStatements ps;
        prepare(ps, 1, "SELECT ?", 1);
        bool starts = false, complete = false;
        const QByteArray half(MysqlPreparedStatements::MaxLongDataPerStatement / 2, 'x');
        const QByteArray execute = QByteArray(1, char(0x17)) + u32(1) + QByteArray(1, '\0') + u32(1)
            + QByteArray(1, '\0') + QByteArray(1, char(1)) + u16(252);
        (void)ps.client(comLongData(1, 0, half), starts, complete);
        (void)ps.client(comLongData(1, 0, half), starts, complete);
        QByteArray text = run(ps, execute, &complete);
        QVERIFY(complete);
        QCOMPARE(text.size(), qsizetype(7 + 3 + 2 * 2 * half.size()));
        // One byte past the limit: the next execute is incomplete, the one after may be whole.
        (void)ps.client(comLongData(1, 0, half), starts, complete);
        (void)ps.client(comLongData(1, 0, half), starts, complete);
        (void)ps.client(comLongData(1, 0, "y"), starts, complete);
        QCOMPARE(run(ps, execute, &complete), marker() + "\nSELECT ?");
        QVERIFY(!complete);
        QCOMPARE(run(ps, comExecute(1, {Param {8, u64(1)}}), &complete), QByteArray("SELECT 1"));
        QVERIFY(complete);
        QCOMPARE(ps.longDataBytes, 0);
    }

    void longDataConnectionBudget()
    {
        MysqlPreparedStatements ps;
        const qint64 perStatement = MysqlPreparedStatements::MaxLongDataPerStatement;
        const int statements
            = int(MysqlPreparedStatements::MaxLongDataPerConnection / perStatement);
        const QByteArray chunk(perStatement, 'x');
        bool starts = false, complete = false;
        for (int i = 1; i <= statements + 1; ++i) {
            prepare(ps, quint32(i), "SELECT ?", 1);
            (void)ps.client(comLongData(quint32(i), 0, chunk), starts, complete);
        }
        QCOMPARE(ps.longDataBytes, MysqlPreparedStatements::MaxLongDataPerConnection);
        QVERIFY(!ps.statements[1].longDataOverflow);
        QVERIFY(ps.statements[quint32(statements + 1)].longDataOverflow);
        // Closing a statement gives its share back.
        (void)ps.client(comClose(1), starts, complete);
        QCOMPARE(ps.longDataBytes,
                 MysqlPreparedStatements::MaxLongDataPerConnection - perStatement);
    }

    void resetClearsLongData()
    {
        MysqlPreparedStatements ps;
        prepare(ps, 1, "SELECT ?", 1);
        bool starts = false, complete = false;
        (void)ps.client(comLongData(1, 0, "ab"), starts, complete);
        (void)ps.client(comReset(1), starts, complete);
        QVERIFY(ps.statements[1].longData.isEmpty());
        QCOMPARE(ps.longDataBytes, 0);
    }

    void parameterLimit_data()
    {
        QTest::addColumn<quint16>("params");
        QTest::addColumn<bool>("registered");
        QTest::newRow("4096") << quint16(4096) << true;
        QTest::newRow("4097") << quint16(4097) << false;
    }

    void parameterLimit()
    {
        QFETCH(quint16, params);
        QFETCH(bool, registered);
        MysqlPreparedStatements ps;
        prepare(ps, 3, "SELECT 1", params);
        QCOMPARE(ps.statements.contains(3), registered);
    }

    void prepareReplies()
    {
        MysqlPreparedStatements ps;
        bool starts = false, complete = false;
        (void)ps.client(comPrepare("SELECT 1"), starts, complete);
        ps.server(err(1064, "42000", "bad"));
        QVERIFY(ps.statements.isEmpty());
        QVERIFY(ps.pendingPrepare.isEmpty());
        // Only the first packet after a prepare is examined.
        ps.server(prepareOk(1, 0, 0));
        QVERIFY(ps.statements.isEmpty());
        (void)ps.client(comPrepare("SELECT 2"), starts, complete);
        ps.server(prepareOk(1, 0, 0).left(11));
        QVERIFY(ps.statements.isEmpty());
        (void)ps.client(comPrepare("SELECT 3"), starts, complete);
        ps.server(prepareOk(1, 0, 0));
        QCOMPARE(ps.statements.value(1).sql, QByteArray("SELECT 3"));
        // The same id again replaces the statement.
        (void)ps.client(comPrepare("SELECT 4"), starts, complete);
        ps.server(prepareOk(1, 0, 0));
        QCOMPARE(ps.statements.size(), 1);
        QCOMPARE(ps.statements.value(1).sql, QByteArray("SELECT 4"));
        QCOMPARE(ps.preparedTextBytes, 8);
    }

    void evictionAt1024()
    {
        MysqlPreparedStatements ps;
        for (quint32 id = 1; id <= 1024; ++id)
            prepare(ps, id, "SELECT " + QByteArray::number(id), 0);
        QCOMPARE(ps.statements.size(), 1024);
        prepare(ps, 5000, "SELECT last", 0);
        QCOMPARE(ps.statements.size(), 1024);
        QVERIFY(ps.statements.contains(5000));
        quint32 dropped = 0;
        for (quint32 id = 1; id <= 1024; ++id) {
            if (!ps.statements.contains(id))
                dropped = id;
        }
        QVERIFY(dropped != 0);
        bool complete = true;
        QCOMPARE(run(ps, comExecute(dropped, {}), &complete), marker());
        QVERIFY(!complete);
    }

    void changeUserAndResetForgetEverything_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::newRow("change user") << QByteArray(1, char(0x11)) + "u\0";
        QTest::newRow("reset connection") << QByteArray(1, char(0x1F));
    }

    void changeUserAndResetForgetEverything()
    {
        QFETCH(QByteArray, command);
        MysqlPreparedStatements ps;
        prepare(ps, 1, "SELECT 1", 0);
        bool starts = false, complete = true;
        (void)ps.client(command, starts, complete);
        QVERIFY(ps.statements.isEmpty());
        QCOMPARE(ps.preparedTextBytes, 0);
        QCOMPARE(run(ps, comExecute(1, {}), &complete), marker());
        QVERIFY(!complete);
    }

    void closeRemoves()
    {
        MysqlPreparedStatements ps;
        prepare(ps, 1, "SELECT 1", 0);
        bool starts = false, complete = true;
        (void)ps.client(comClose(1), starts, complete);
        QVERIFY(ps.statements.isEmpty());
        (void)ps.client(QByteArray(1, char(0x19)), starts, complete); // too short: id 0
    }

    // MariaDB's execute-direct names the statement prepared last with id 0xFFFFFFFF.
    void lastPreparedId()
    {
        MysqlPreparedStatements ps;
        prepare(ps, 7, "SELECT ?", 1);
        bool complete = false;
        QCOMPARE(run(ps, comExecute(0xFFFFFFFF, {Param {1, QByteArray(1, char(9))}}), &complete),
                 QByteArray("SELECT 9"));
        QVERIFY(complete);
        // A failed prepare leaves no statement to name.
        bool starts = false;
        (void)ps.client(comPrepare("SELECT bad"), starts, complete);
        ps.server(err(1064, "42000", "bad"));
        QCOMPARE(run(ps, comExecute(0xFFFFFFFF, {}), &complete), marker());
        QVERIFY(!complete);
    }

    void preparedTextBudget()
    {
        MysqlPreparedStatements ps;
        const QByteArray big(MysqlPreparedStatements::MaxPreparedTextPerConnection / 4, 'x');
        for (quint32 id = 1; id <= 4; ++id)
            prepare(ps, id, "SELECT 1 -- " + big.left(big.size() - 12), 0);
        QCOMPARE(ps.preparedTextBytes, MysqlPreparedStatements::MaxPreparedTextPerConnection);
        prepare(ps, 5, "SELECT 5", 0);
        QVERIFY(ps.statements.value(5).textDropped);
        bool complete = true;
        QCOMPARE(run(ps, comExecute(5, {}), &complete), marker());
        QVERIFY(!complete);
        QVERIFY(run(ps, comExecute(1, {}), &complete).startsWith("SELECT 1"));
        QVERIFY(complete);
        // Closing a statement frees its share of the budget.
        bool starts = false;
        (void)ps.client(comClose(1), starts, complete);
        prepare(ps, 6, "SELECT 6", 0);
        QVERIFY(!ps.statements.value(6).textDropped);
    }

    void queryAttributesInExecute()
    {
        MysqlPreparedStatements ps;
        ps.capabilities = ClientQueryAttributes;
        prepare(ps, 1, "SELECT ?", 1);
        // Two values: the parameter, then an attribute named "trace" (with names, as the
        // capability requires).
        QByteArray execute = QByteArray(1, char(0x17)) + u32(1) + QByteArray(1, char(0x08)) + u32(1)
            + lenenc(2) + QByteArray(1, '\0') + QByteArray(1, char(1)) + u16(8) + lenencString("")
            + u16(253) + lenencString("trace") + u64(42) + lenencString("x");
        bool complete = false;
        QCOMPARE(run(ps, execute, &complete), QByteArray("SELECT 42"));
        QVERIFY(complete);
    }

    void queryAttributesInQuery_data()
    {
        QTest::addColumn<quint64>("capabilities");
        QTest::addColumn<QByteArray>("afterCommand");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("ok");
        const QByteArray attrs = lenenc(1) + lenenc(1) + QByteArray(1, '\0')
            + QByteArray(1, char(1)) + u16(253) + lenencString("a") + lenencString("1");
        QTest::newRow("not negotiated")
            << quint64(0) << QByteArray("SELECT 1") << QByteArray("SELECT 1") << true;
        QTest::newRow("no attributes")
            << ClientQueryAttributes << lenenc(0) + lenenc(1) + "SELECT 1" << QByteArray("SELECT 1")
            << true;
        QTest::newRow("one attribute")
            << ClientQueryAttributes << attrs + "SELECT 2" << QByteArray("SELECT 2") << true;
        QTest::newRow("null attribute") << ClientQueryAttributes
                                        << lenenc(1) + lenenc(1) + QByteArray(1, char(1))
                + QByteArray(1, char(1)) + u16(253) + lenencString("a") + "SELECT 3"
                                        << QByteArray("SELECT 3") << true;
        QTest::newRow("malformed") << ClientQueryAttributes << QByteArray(1, char(0xFF))
                                   << QByteArray(1, char(0xFF)) << false;
    }

    void queryAttributesInQuery()
    {
        QFETCH(quint64, capabilities);
        QFETCH(QByteArray, afterCommand);
        QFETCH(QByteArray, text);
        QFETCH(bool, ok);
        QByteArrayView out;
        QCOMPARE(MysqlPreparedStatements::queryText(afterCommand, capabilities, out), ok);
        QCOMPARE(out.toByteArray(), text);
    }

    void otherCommandsStartNothing()
    {
        MysqlPreparedStatements ps;
        bool starts = true, complete = false;
        QVERIFY(ps.client(QByteArray(), starts, complete).isEmpty());
        QVERIFY(!starts);
        QVERIFY(complete);
        QVERIFY(ps.client(comQuery("SELECT 1"), starts, complete).isEmpty());
        QVERIFY(!starts);
        QVERIFY(ps.client(comFetch(1, 10), starts, complete).isEmpty());
        QVERIFY(!starts);
    }
};

QTEST_GUILESS_MAIN(tst_MysqlPreparedStatements)
#include "tst_mysqlpreparedstatements.moc"
