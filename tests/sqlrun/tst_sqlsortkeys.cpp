// The order of result values when a grid is sorted by their column: numbers and decimal texts by
// exact value, floats as numbers, dates and times by value, texts by code unit, NULL first; and
// which columns take which order, from the driver's type and the server kind.
#include "sqlrun/sqlsortkeys.h"

#include <QDate>
#include <QDateTime>
#include <QSqlField>
#include <QTest>
#include <QTime>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using Values = QList<QVariant>;

QVariant null(QMetaType::Type type)
{
    return QVariant(QMetaType(type));
}

QVariant text(const char* value)
{
    return QVariant(QString::fromUtf8(value));
}

// The rows of values sorted in order, as the scans sort them.
QList<int> sorted(SqlValueOrder valueOrder, const Values& values, Qt::SortOrder order)
{
    SqlSortKeys keys(valueOrder);
    for (qsizetype i = 0; i < values.size(); ++i)
        keys.add(int(i), values.at(i));
    if (!keys.sort(order))
        return {-1};
    return keys.rows();
}

QString describe(const Values& values, const QList<int>& rows)
{
    QStringList texts;
    for (int row : rows)
        texts << (row >= 0 && row < values.size() ? (
                      values.at(row).isNull() ? QStringLiteral("NULL") : values.at(row).toString())
                                                  : QStringLiteral("?"));
    return texts.join(QStringLiteral(" | "));
}

} // namespace

Q_DECLARE_METATYPE(SqlValueOrder)

class tst_SqlSortKeys : public QObject
{
    Q_OBJECT

private slots:
    void ascending_data();
    void ascending();
    void equalValues_data();
    void equalValues();
    void descendingReversesAndKeepsTies();
    void outdatedSortStops();
    void stableAcrossSteps_data();
    void stableAcrossSteps();
    void outdatedSortKeepsEveryRow_data();
    void outdatedSortKeepsEveryRow();
    void outdatedBeforeTheFirstStepChangesNothing();
    void valueOrderOfColumn_data();
    void valueOrderOfColumn();
};

void tst_SqlSortKeys::ascending_data()
{
    QTest::addColumn<SqlValueOrder>("valueOrder");
    // Values listed in ascending order; the test feeds them shuffled.
    QTest::addColumn<Values>("values");

    const qlonglong big = qlonglong(1) << 53;
    QTest::newRow("integers, the fault: by value, not as text")
        << SqlValueOrder::Number << Values {100317, 1003149, 1003156, 1003163};
    QTest::newRow("integers beyond 2^53, exactly")
        << SqlValueOrder::Number
        << Values {std::numeric_limits<qlonglong>::min(),
                   -big - 1,
                   -big,
                   qlonglong(-1),
                   qlonglong(0),
                   big,
                   big + 1,
                   big + 2,
                   std::numeric_limits<qlonglong>::max(),
                   qulonglong(std::numeric_limits<qlonglong>::max()) + 1,
                   std::numeric_limits<qulonglong>::max()};
    QTest::newRow("small integer types")
        << SqlValueOrder::Number
        << Values {QVariant::fromValue<short>(-300), QVariant::fromValue<signed char>(-5),
                   QVariant::fromValue<uchar>(7), QVariant::fromValue<ushort>(300), 70000u};
    QTest::newRow("decimal texts, exactly")
        << SqlValueOrder::Number
        << Values {text("-10.5"),     text("-0.5"), text("-0.05"), text("0.000"), text("0.25"),
                   text("0.2500001"), text("9.99"), text("10.0"),  text("10.01"), text("100")};
    QTest::newRow("decimal texts beyond 2^64 and 2^128")
        << SqlValueOrder::Number
        << Values {text("-340282366920938463463374607431768211457"),
                   text("-340282366920938463463374607431768211456"),
                   text("18446744073709551615"),
                   text("18446744073709551616"),
                   text("18446744073709551616.000000000000000000001"),
                   text("18446744073709551617"),
                   text("340282366920938463463374607431768211456")};
    QTest::newRow("long fractions that share their first ten digits")
        << SqlValueOrder::Number
        << Values {text("-1.23456789012"), text("-1.2345678901"), text("1.2345678901"),
                   text("1.23456789012"),  text("1.23456789013"), text("1.2345678902")};
    QTest::newRow("exponents in texts")
        << SqlValueOrder::Number << Values {text("-1e3"), text("-2E2"), text("5e-1"),  text("0.6"),
                                            text("1e+1"), text("99"),   text("1.5e2"), text("1e3")};
    QTest::newRow("exponents beyond every range")
        << SqlValueOrder::Number
        << Values {text("-1e9999999"), text("-2e-9999999"), text("-1e-9999999"), text("1e-9999999"),
                   text("2e-9999999"), text("1e-999"),      text("1e999"),       text("9e9999998"),
                   text("1e9999999"),  text("1.5e9999999")};
    QTest::newRow("floats as numbers")
        << SqlValueOrder::Number
        << Values {-std::numeric_limits<double>::infinity(),  -1e300,      -1.5, -1e-300, 0.0,
                   std::numeric_limits<double>::denorm_min(), 1e-300,      0.1,  1.5,     2.25e300,
                   std::numeric_limits<double>::infinity(),   std::nan("")};
    QTest::newRow("floats beside integers and decimal texts")
        << SqlValueOrder::Number
        << Values {text("-2"),   -1.5, qlonglong(-1), 0.5,          text("0.75"),
                   qlonglong(1), 1.25, text("1.3"),   qulonglong(2)};
    QTest::newRow("NULL first, then unreadable texts, then numbers, NaN last")
        << SqlValueOrder::Number
        << Values {null(QMetaType::Double),
                   text("abc"),
                   text("-Infinity"),
                   text("-1"),
                   text("0"),
                   text(" 2 "),
                   text("inf"),
                   text("NaN")};
    QTest::newRow("BIT bytes as unsigned numbers")
        << SqlValueOrder::Number
        << Values {QVariant(QByteArray("\x00\x00", 2)), QVariant(QByteArray("\x00\x05", 2)),
                   QVariant(QByteArray("\x01\x00", 2)), QVariant(QByteArray("\xff\xff", 2))};

    QTest::newRow("dates") << SqlValueOrder::Temporal
                           << Values {null(QMetaType::QDate),        QVariant(QDate()),
                                      QVariant(QDate(-4713, 1, 1)),  QVariant(QDate(1, 1, 1)),
                                      QVariant(QDate(1999, 12, 31)), QVariant(QDate(2024, 1, 5)),
                                      QVariant(QDate(9999, 12, 31))};
    QTest::newRow("timestamps")
        << SqlValueOrder::Temporal
        << Values {null(QMetaType::QDateTime),
                   QVariant(QDateTime()),
                   QVariant(QDateTime(QDate(2023, 12, 31), QTime(23, 59, 59, 999))),
                   QVariant(QDateTime(QDate(2024, 1, 5), QTime(9, 30))),
                   QVariant(QDateTime(QDate(2024, 1, 5), QTime(9, 30, 0, 1))),
                   QVariant(QDateTime(QDate(2024, 1, 5), QTime(10, 0)))};
    QTest::newRow("timestamps in UTC")
        << SqlValueOrder::Temporal
        << Values {QVariant(QDateTime(QDate(2024, 1, 5), QTime(9, 30), Qt::UTC)),
                   QVariant(QDateTime(QDate(2024, 1, 5), QTime(10, 0), Qt::UTC))};
    QTest::newRow("times of day") << SqlValueOrder::Temporal
                                  << Values {
                                         null(QMetaType::QTime), QVariant(QTime()),
                                         QVariant(QTime(0, 0)),  QVariant(QTime(9, 5)),
                                         QVariant(QTime(10, 0)), QVariant(QTime(23, 59, 59, 999))};
    QTest::newRow("MySQL TIME texts beyond a day and below zero")
        << SqlValueOrder::Temporal
        << Values {null(QMetaType::QString), text("x"),           text("-838:59:59"),
                   text("-01:00:00"),        text("-00:00:00.5"), text("00:00:00"),
                   text("00:00:00.000001"),  text("09:00:00"),    text("10:00:00"),
                   text("24:00:00"),         text("100:00:00"),   text("838:59:59")};

    QTest::newRow("texts by code unit, NULL before the empty text and the text (null)")
        << SqlValueOrder::Text
        << Values {null(QMetaType::QString),
                   text(""),
                   text("(null)"),
                   text("10"),
                   text("9"),
                   text("A"),
                   text("a"),
                   text("\u00e9"),
                   text("\U0001F600")};
    QTest::newRow("texts ending in U+0000 and sharing four characters")
        << SqlValueOrder::Text
        << Values {text(""),          QVariant(QString(QChar(0))),
                   text("abc"),       QVariant(QStringLiteral("abc") + QChar(0)),
                   text("abcd"),      text("abcda"),
                   text("abcd\u0100")};
}

void tst_SqlSortKeys::ascending()
{
    QFETCH(SqlValueOrder, valueOrder);
    QFETCH(Values, values);
    // Fed in a fixed shuffle: reversed, then every second one moved to the front.
    QList<int> feed;
    for (int i = int(values.size()) - 1; i >= 0; i -= 2)
        feed << i;
    for (int i = int(values.size()) - 2; i >= 0; i -= 2)
        feed << i;
    Values shuffled;
    for (int i : std::as_const(feed))
        shuffled << values.at(i);
    const QList<int> rows = sorted(valueOrder, shuffled, Qt::AscendingOrder);
    QList<int> order;
    for (int row : rows)
        order << (row >= 0 && row < feed.size() ? feed.at(row) : -1);
    QList<int> expected;
    for (int i = 0; i < values.size(); ++i)
        expected << i;
    QVERIFY2(order == expected, qPrintable(describe(shuffled, rows)));

    for (qsizetype i = 0; i + 1 < values.size(); ++i) {
        QCOMPARE(SqlSortKeys::compare(valueOrder, values.at(i), values.at(i + 1)), -1);
        QCOMPARE(SqlSortKeys::compare(valueOrder, values.at(i + 1), values.at(i)), 1);
        QCOMPARE(SqlSortKeys::compare(valueOrder, values.at(i), values.at(i)), 0);
    }
}

void tst_SqlSortKeys::equalValues_data()
{
    QTest::addColumn<SqlValueOrder>("valueOrder");
    QTest::addColumn<QVariant>("a");
    QTest::addColumn<QVariant>("b");

    QTest::newRow("1e3 and 1000.00") << SqlValueOrder::Number << text("1e3") << text("1000.00");
    QTest::newRow("10.0 and 10") << SqlValueOrder::Number << text("10.0") << QVariant(10);
    QTest::newRow("-0 and 0") << SqlValueOrder::Number << QVariant(-0.0) << text("0");
    QTest::newRow("0.5 as float and as text")
        << SqlValueOrder::Number << QVariant(0.5) << text("0.50");
    QTest::newRow("2^64 as text and as an exponent")
        << SqlValueOrder::Number << text("18446744073709551616")
        << text("1.8446744073709551616e19");
    QTest::newRow("a long fraction with trailing zeros")
        << SqlValueOrder::Number << text("-1.234567890123000") << text("-001.234567890123");
    QTest::newRow("NULL and NULL")
        << SqlValueOrder::Number << null(QMetaType::Int) << null(QMetaType::Double);
    QTest::newRow("a missing value is NULL")
        << SqlValueOrder::Number << QVariant() << null(QMetaType::LongLong);
    QTest::newRow("NaN and NaN") << SqlValueOrder::Number << QVariant(std::nan("")) << text("nan");
    QTest::newRow("unreadable texts") << SqlValueOrder::Number << text("abc") << text("");
    QTest::newRow("invalid dates")
        << SqlValueOrder::Temporal << QVariant(QDate()) << QVariant(QDateTime());
    QTest::newRow("NULL texts") << SqlValueOrder::Text << null(QMetaType::QString) << QVariant();
}

void tst_SqlSortKeys::equalValues()
{
    QFETCH(SqlValueOrder, valueOrder);
    QFETCH(QVariant, a);
    QFETCH(QVariant, b);
    QCOMPARE(SqlSortKeys::compare(valueOrder, a, b), 0);
    QCOMPARE(SqlSortKeys::compare(valueOrder, b, a), 0);
}

void tst_SqlSortKeys::descendingReversesAndKeepsTies()
{
    // Rows 0 and 3 hold equal values, as do 1 and 4: each pair keeps its order in both directions.
    const Values values {text("10"),   null(QMetaType::QString), text("9"),
                         text("10.0"), null(QMetaType::Double),  text("1e1"),
                         text("-1")};
    QCOMPARE(sorted(SqlValueOrder::Number, values, Qt::AscendingOrder),
             (QList<int> {1, 4, 6, 2, 0, 3, 5}));
    QCOMPARE(sorted(SqlValueOrder::Number, values, Qt::DescendingOrder),
             (QList<int> {0, 3, 5, 2, 6, 1, 4}));
}

void tst_SqlSortKeys::outdatedSortStops()
{
    SqlSortKeys keys(SqlValueOrder::Number);
    const int rows = int(SqlSortKeys::outdatedCheckInterval) * 4;
    for (int i = 0; i < rows; ++i)
        keys.add(i, QVariant(qlonglong((i * 7919) % rows)));
    int asked = 0;
    QVERIFY(!keys.sort(Qt::AscendingOrder, [&] { return ++asked == 2; }));
    QCOMPARE(asked, 2);
    QCOMPARE(keys.size(), qsizetype(rows));
}

// Sizes around the sort's steps, with many equal values: the order is std::stable_sort's.
void tst_SqlSortKeys::stableAcrossSteps_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("distinct");
    QTest::addColumn<Qt::SortOrder>("order");
    const int step = int(SqlSortKeys::outdatedCheckInterval);
    for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
        const char* direction = order == Qt::AscendingOrder ? "ascending" : "descending";
        for (const int rows : {0, 1, step - 1, step, step + 1, 2 * step, 3 * step + 5, 9 * step}) {
            for (const int distinct : {1, 7, 100000}) {
                QTest::addRow("%s, %d rows, %d values", direction, rows, distinct)
                    << rows << distinct << order;
            }
        }
    }
}

void tst_SqlSortKeys::stableAcrossSteps()
{
    QFETCH(int, rows);
    QFETCH(int, distinct);
    QFETCH(Qt::SortOrder, order);
    SqlSortKeys keys(SqlValueOrder::Number);
    QList<std::pair<qlonglong, int>> reference;
    for (int i = 0; i < rows; ++i) {
        const qlonglong value = (qlonglong(i) * 7919) % distinct;
        keys.add(i, QVariant(value));
        reference.append({value, i});
    }
    std::stable_sort(reference.begin(), reference.end(), [order](const auto& a, const auto& b) {
        return order == Qt::AscendingOrder ? a.first < b.first : a.first > b.first;
    });
    QList<int> expected;
    for (const auto& [value, row] : reference)
        expected.append(row);
    QVERIFY(keys.sort(order, [] { return false; }));
    QCOMPARE(keys.rows(), expected);
}

// Cancelled at any step, the keys still hold every row exactly once.
void tst_SqlSortKeys::outdatedSortKeepsEveryRow_data()
{
    QTest::addColumn<int>("askedTrue");
    for (const int asked : {2, 3, 8, 9, 10, 12, 16})
        QTest::addRow("outdated at ask %d", asked) << asked;
}

void tst_SqlSortKeys::outdatedSortKeepsEveryRow()
{
    QFETCH(int, askedTrue);
    SqlSortKeys keys(SqlValueOrder::Number);
    const int rows = int(SqlSortKeys::outdatedCheckInterval) * 8;
    for (int i = 0; i < rows; ++i)
        keys.add(i, QVariant(qlonglong((i * 7919) % rows)));
    int asked = 0;
    QVERIFY(!keys.sort(Qt::AscendingOrder, [&] { return ++asked == askedTrue; }));
    QCOMPARE(asked, askedTrue);
    QList<int> present = keys.rows();
    std::sort(present.begin(), present.end());
    for (int i = 0; i < rows; ++i)
        QCOMPARE(present.at(i), i);
}

// The sort was stopped by a comparator that, once outdated, called every pair equal: a comparison
// changing its answers in the middle of std::stable_sort, which the standard leaves undefined,
// and the keys were already moved before the first question. The question now comes between
// steps of the sort, the first one before any key moves.
void tst_SqlSortKeys::outdatedBeforeTheFirstStepChangesNothing()
{
    SqlSortKeys keys(SqlValueOrder::Number);
    const int rows = int(SqlSortKeys::outdatedCheckInterval) * 4;
    QList<int> added;
    for (int i = 0; i < rows; ++i) {
        keys.add(i, QVariant(qlonglong((i * 7919) % rows)));
        added.append(i);
    }
    int asked = 0;
    QVERIFY(!keys.sort(Qt::AscendingOrder, [&] { return ++asked == 1; }));
    QCOMPARE(asked, 1);
    QCOMPARE(keys.rows(), added);
}

void tst_SqlSortKeys::valueOrderOfColumn_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("typeId");
    QTest::addColumn<int>("dbms");
    QTest::addColumn<SqlValueOrder>("expected");

    const int mysql = QSqlDriver::MySqlServer;
    const int pg = QSqlDriver::PostgreSQL;
    // The MySQL column type codes of TIME, BIT, LONG and VAR_STRING; PostgreSQL OIDs.
    QTest::newRow("int") << int(QMetaType::Int) << 3 << mysql << SqlValueOrder::Number;
    QTest::newRow("BIGINT UNSIGNED")
        << int(QMetaType::ULongLong) << 8 << mysql << SqlValueOrder::Number;
    QTest::newRow("DECIMAL") << int(QMetaType::Double) << 246 << mysql << SqlValueOrder::Number;
    QTest::newRow("numeric") << int(QMetaType::Double) << 1700 << pg << SqlValueOrder::Number;
    QTest::newRow("smallint") << int(QMetaType::Short) << 21 << pg << SqlValueOrder::Number;
    QTest::newRow("date") << int(QMetaType::QDate) << 1082 << pg << SqlValueOrder::Temporal;
    QTest::newRow("time") << int(QMetaType::QTime) << 1083 << pg << SqlValueOrder::Temporal;
    QTest::newRow("timestamp") << int(QMetaType::QDateTime) << 12 << mysql
                               << SqlValueOrder::Temporal;
    QTest::newRow("MySQL TIME as text")
        << int(QMetaType::QString) << 11 << mysql << SqlValueOrder::Temporal;
    QTest::newRow("MySQL BIT as bytes")
        << int(QMetaType::QByteArray) << 16 << mysql << SqlValueOrder::Number;
    QTest::newRow("MySQL VARCHAR")
        << int(QMetaType::QString) << 253 << mysql << SqlValueOrder::Text;
    QTest::newRow("MySQL VARBINARY")
        << int(QMetaType::QByteArray) << 253 << mysql << SqlValueOrder::Text;
    QTest::newRow("a PostgreSQL text type whose OID is 11 elsewhere")
        << int(QMetaType::QString) << 11 << pg << SqlValueOrder::Text;
    QTest::newRow("bytea") << int(QMetaType::QByteArray) << 17 << pg << SqlValueOrder::Text;
    QTest::newRow("boolean") << int(QMetaType::Bool) << 16 << pg << SqlValueOrder::Text;
    QTest::newRow("interval") << int(QMetaType::QString) << 1186 << pg << SqlValueOrder::Text;
    QTest::newRow("unknown server")
        << int(QMetaType::QString) << 11 << int(QSqlDriver::UnknownDbms) << SqlValueOrder::Text;
}

void tst_SqlSortKeys::valueOrderOfColumn()
{
    QFETCH(int, type);
    QFETCH(int, typeId);
    QFETCH(int, dbms);
    QFETCH(SqlValueOrder, expected);
    QSqlField field(QStringLiteral("c"), QMetaType(type));
    field.setSqlType(typeId);
    QCOMPARE(sqlValueOrder(field, QSqlDriver::DbmsType(dbms)), expected);
}

QTEST_GUILESS_MAIN(tst_SqlSortKeys)
#include "tst_sqlsortkeys.moc"
