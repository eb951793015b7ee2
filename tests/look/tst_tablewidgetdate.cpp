#include "look/tablewidgetdate.h"

#include <QTableWidget>
#include <QTest>

#include <ctime>

namespace {

QStringList sortedDates(const QStringList& texts)
{
    QTableWidget table(int(texts.size()), 1);
    for (int row = 0; row < texts.size(); ++row)
        table.setItem(row, 0, new TableWidgetDate(texts.at(row), 0));
    table.sortItems(0, Qt::AscendingOrder);
    QStringList out;
    for (int row = 0; row < table.rowCount(); ++row)
        out.append(table.item(row, 0)->text());
    return out;
}

void setZone(const QByteArray& zone)
{
    qputenv("TZ", zone);
    tzset();
}

} // namespace

class tst_TableWidgetDate : public QObject
{
    Q_OBJECT

    QByteArray savedZone;

private slots:
    void initTestCase() { savedZone = qgetenv("TZ"); }
    void cleanupTestCase()
    {
        if (savedZone.isEmpty())
            qunsetenv("TZ");
        else
            qputenv("TZ", savedZone);
        tzset();
    }

    void parse()
    {
        const auto value = TableWidgetDate::parse(QStringLiteral("05.01.24 09:30"));
        QVERIFY(value.has_value());
        QCOMPARE(value->first, QDate(1924, 1, 5));
        QCOMPARE(value->second, QTime(9, 30));
        QVERIFY(!TableWidgetDate::parse(QString()));
        QVERIFY(!TableWidgetDate::parse(QStringLiteral("2024-01-05 09:30")));
        QVERIFY(!TableWidgetDate::parse(QStringLiteral("05.01.24")));
        QVERIFY(!TableWidgetDate::parse(QStringLiteral("32.01.24 09:30")));
        QVERIFY(!TableWidgetDate::parse(QStringLiteral("05.01.24 24:00")));
    }

    // The order never depends on the machine's time zone; 01.04.90 02:30 does not exist as a
    // local time in New York (clocks went from 02:00 to 03:00), yet it sorts between its
    // neighbours.
    void order_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("less");
        for (const QByteArray& zone : {QByteArray("UTC"), QByteArray("America/New_York")}) {
            const auto row = [&zone](const char* name) {
                return &QTest::newRow(qPrintable(QLatin1String(name) + QLatin1String(" in ")
                                                 + QString::fromLatin1(zone)));
            };
            *row("same day earlier") << zone << "05.01.24 09:30"
                                     << "05.01.24 10:00" << true;
            *row("same day later") << zone << "05.01.24 10:00"
                                   << "05.01.24 09:30" << false;
            *row("after new year's eve") << zone << "31.12.23 23:59"
                                         << "05.01.24 09:30" << true;
            *row("skipped hour after 02:00") << zone << "01.04.90 02:00"
                                             << "01.04.90 02:30" << true;
            *row("skipped hour before 03:00") << zone << "01.04.90 02:30"
                                              << "01.04.90 03:00" << true;
            *row("invalid before valid") << zone << ""
                                         << "01.01.00 00:00" << true;
            *row("valid after invalid") << zone << "01.01.00 00:00"
                                        << "junk" << false;
            *row("invalid equal") << zone << "junk"
                                  << "" << false;
            *row("years keep their order") << zone << "01.01.99 00:00"
                                           << "01.01.00 00:00" << false;
        }
    }
    void order()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, less);
        setZone(zone);
        const TableWidgetDate itemA(a, 0);
        const QTableWidgetItem plainB(b);
        QCOMPARE(itemA < plainB, less);
    }

    void sortsTable_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::newRow("UTC") << QByteArray("UTC");
        QTest::newRow("New York") << QByteArray("America/New_York");
    }
    void sortsTable()
    {
        QFETCH(QByteArray, zone);
        setZone(zone);
        const QStringList texts {"05.01.24 10:00", "bad one", "01.04.90 02:30", "05.01.24 09:30",
                                 "31.12.23 23:59", "bad two", "01.04.90 03:00", "01.04.90 02:00"};
        QCOMPARE(
            sortedDates(texts),
            (QStringList {"bad one", "bad two", "31.12.23 23:59", "05.01.24 09:30",
                          "05.01.24 10:00", "01.04.90 02:00", "01.04.90 02:30", "01.04.90 03:00"}));
    }
};

QTEST_MAIN(tst_TableWidgetDate)
#include "tst_tablewidgetdate.moc"
