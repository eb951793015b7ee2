#include "app/totalsgrowth.h"

#include <QList>
#include <QTest>

#include <optional>

namespace {

using Ticks = QList<TotalsGrowth::Totals>;
// One tick's expected growth; a negative number stands for "no point".
using Expected = QList<QList<double>>;

} // namespace

Q_DECLARE_METATYPE(Ticks)

// The profiler cards' points: each tick's growth of the statement, received and sent totals.
class tst_TotalsGrowth : public QObject
{
    Q_OBJECT

private slots:
    void growth_data()
    {
        QTest::addColumn<Ticks>("ticks");
        QTest::addColumn<Expected>("expected");
        QTest::newRow("first tick counts from zero") << Ticks {{0, 0, 0}} << Expected {{0, 0, 0}};
        QTest::newRow("first tick with totals")
            << Ticks {{100, 1000, 10}} << Expected {{100, 1000, 10}};
        QTest::newRow("per-second differences") << Ticks {{100, 1000.0, 10.0}, {115, 1120.5, 13.25}}
                                                << Expected {{100, 1000, 10}, {15, 120.5, 3.25}};
        QTest::newRow("unchanged totals")
            << Ticks {{7, 7, 7}, {7, 7, 7}} << Expected {{7, 7, 7}, {0, 0, 0}};
        // Totals that went down used to show as a negative (or, for the statement count,
        // wrapped around) rate; such a tick gives no point and the next counts from the new
        // total.
        QTest::newRow("totals going down give no point")
            << Ticks {{500, 50.0, 5.0}, {3, 1.0, 0.5}, {10, 2.0, 0.75}}
            << Expected {{500, 50, 5}, {-1, -1, -1}, {7, 1, 0.25}};
        QTest::newRow("one total going down")
            << Ticks {{10, 10, 10}, {12, 4, 15}} << Expected {{10, 10, 10}, {2, -1, 5}};
    }

    void growth()
    {
        QFETCH(Ticks, ticks);
        QFETCH(Expected, expected);
        TotalsGrowth totals;
        for (qsizetype tick = 0; tick < ticks.size(); ++tick) {
            const TotalsGrowth::Growth growth = totals.next(ticks.at(tick));
            for (std::size_t i = 0; i < growth.size(); ++i) {
                const double want = expected.at(tick).at(qsizetype(i));
                const QByteArray where = "tick " + QByteArray::number(tick) + ", total "
                    + QByteArray::number(qulonglong(i));
                QVERIFY2(growth[i].has_value() == (want >= 0), where.constData());
                if (want >= 0)
                    QVERIFY2(*growth[i] == want, where.constData());
            }
        }
    }
};

QTEST_GUILESS_MAIN(tst_TotalsGrowth)
#include "tst_totalsgrowth.moc"
