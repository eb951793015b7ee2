#include "look/tablewidgetdouble.h"
#include "look/tablewidgetint.h"

#include <QTableWidget>
#include <QTest>

// Sorts one column made of the given item class and returns the texts top to bottom.
template<class Item>
QStringList sorted(const QStringList& texts, Qt::SortOrder order = Qt::AscendingOrder)
{
    QTableWidget table(int(texts.size()), 1);
    for (int row = 0; row < texts.size(); ++row)
        table.setItem(row, 0, new Item(texts.at(row), 0));
    table.sortItems(0, order);
    QStringList out;
    for (int row = 0; row < table.rowCount(); ++row)
        out.append(table.item(row, 0)->text());
    return out;
}

class tst_TableWidgetInt : public QObject
{
    Q_OBJECT

private slots:
    void intOrder_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("less");
        QTest::newRow("9 before 12") << "9"
                                     << "12" << true;
        QTest::newRow("12 not before 9") << "12"
                                         << "9" << false;
        QTest::newRow("negative") << "-3"
                                  << "2" << true;
        QTest::newRow("blanks around") << " 7 "
                                       << "8" << true;
        QTest::newRow("fraction is 0") << "7.5"
                                       << "1" << true;
        QTest::newRow("fraction equals 0") << "7.5"
                                           << "0" << false;
        QTest::newRow("0 equals fraction") << "0"
                                           << "7.5" << false;
        QTest::newRow("text is 0") << "abc"
                                   << "1" << true;
        QTest::newRow("empty is 0") << ""
                                    << "1" << true;
        QTest::newRow("out of range is 0") << "99999999999"
                                           << "1" << true;
        QTest::newRow("out of range equals 0") << "99999999999"
                                               << "0" << false;
    }
    void intOrder()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, less);
        const TableWidgetInt itemA(a, 0);
        const QTableWidgetItem plainB(b);
        QCOMPARE(itemA < plainB, less);
    }

    void intSortsTable()
    {
        QCOMPARE(sorted<TableWidgetInt>({"12", "9", "100", "1"}),
                 (QStringList {"1", "9", "12", "100"}));
    }

    void doubleOrder_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("less");
        QTest::newRow("1.5 before 10") << "1.5"
                                       << "10" << true;
        QTest::newRow("exponent") << "1e2"
                                  << "99.5" << false;
        QTest::newRow("comma is 0") << "1,5"
                                    << "0.1" << true;
        QTest::newRow("comma equals 0") << "1,5"
                                        << "0" << false;
        QTest::newRow("empty is 0") << ""
                                    << "0.5" << true;
        QTest::newRow("blanks around") << " 2.5 "
                                       << "3" << true;
        QTest::newRow("NaN never less") << "nan"
                                        << "1" << false;
        QTest::newRow("nothing less than NaN") << "1"
                                               << "nan" << false;
    }
    void doubleOrder()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, less);
        const TableWidgetDouble itemA(a, 0);
        const QTableWidgetItem plainB(b);
        QCOMPARE(itemA < plainB, less);
    }

    void doubleSortsTable()
    {
        QCOMPARE(sorted<TableWidgetDouble>({"10", "1.5", "2"}), (QStringList {"1.5", "2", "10"}));
    }
};

QTEST_MAIN(tst_TableWidgetInt)
#include "tst_tablewidgetint.moc"
